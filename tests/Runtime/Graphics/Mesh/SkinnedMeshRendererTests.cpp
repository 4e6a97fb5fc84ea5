// The skinned mesh renderer on the recording device: preparation of a record, the per-frame pipeline, blend-shape
// weights and the animator binding through a recording animation module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Animation/IAnimation.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Dynamics/Cloth.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshBlendShape.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "fakes/RecordingGfxDevice.h"

// A component of the animator's class (95, listed by the engine without a class of its own), made in code.
class SkinTestAnimator : public Korva::Component
{
    // The binding test asserts this ID on the finished object before it checks that the renderer
    // found the component among the parents of its game object.
    REGISTER_DERIVED_CLASS_WITH_ID(SkinTestAnimator, Korva::Component, 95)
public:
    SkinTestAnimator(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
};

namespace
{

// A cloth component made in code without a game object: the renderer only reads its bounds.
struct SkinRendererTestCloth
{
    Korva::Cloth* cloth;
    // The holder owns the cloth from construction to destruction. A renderer given this pointer
    // must let go of it with SetCloth(nullptr) before the holder leaves scope, as the tests below
    // do.
    SkinRendererTestCloth() : cloth(KORVA_NEW(Korva::Cloth, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault))
    {
        Object::AllocateAndAssignInstanceID(cloth);
    }
    ~SkinRendererTestCloth() { DestroySingleObject(cloth); }
    // Copying is ruled out because two holders of one pointer would destroy the same cloth twice.
    SkinRendererTestCloth(const SkinRendererTestCloth&) = delete;
    SkinRendererTestCloth& operator=(const SkinRendererTestCloth&) = delete;
};
struct SkinTestPoseBuffer : GPUSkinPoseBuffer
{
    // The count stays 0 whatever is uploaded. Tests read the uploaded matrices from
    // SkinTestDevice::poseUpdates instead.
    int GetBoneCount() const override { return 0; }
};

// Records the GPU skinning calls; gives pose buffers when asked to.
class SkinTestDevice : public RecordingGfxDevice
{
public:
    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override
    {
        // Counts requests, not buffers: the counter also goes up when null is returned. That lets
        // a test prove that a renderer asks only once.
        ++poseBuffersCreated;
        return givePoseBuffers ? new SkinTestPoseBuffer() : nullptr;
    }
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer) override
    {
        // The buffer was made with new in CreateGPUSkinPoseBuffer, so it is freed here. The
        // counter lets a test see that destroying a renderer's game object hands its buffer back.
        ++poseBuffersDeleted;
        delete buffer;
    }
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* matrices, int count) override
    {
        // Copies the matrices, so a test can still read them after UpdateAllSkinnedMeshes has
        // returned, whatever the caller does with its array.
        poseUpdates.push_back({buffer, std::vector<Matrix4x4f>(matrices, matrices + count)});
    }
    void SkinOnGPU(const VertexStreamSource& source, VertexBuffer* sourceSkin, GPUSkinPoseBuffer* pose,
                   VertexBuffer* destination, int vertexCount, int bonesPerVertex, uint32_t channelMask,
                   bool last) override
    {
        gpuSkins.push_back({pose, destination, vertexCount, bonesPerVertex, channelMask, last});
    }
    struct PoseUpdate
    {
        GPUSkinPoseBuffer* buffer;
        std::vector<Matrix4x4f> matrices;
    };
    // SkinOnGPU fills this with a brace list, so the values go in by declaration order. Swapping
    // the two int members here would swap vertex and bone counts without a compile error.
    struct GpuSkin
    {
        GPUSkinPoseBuffer* pose;
        VertexBuffer* destination;
        int vertexCount, bonesPerVertex;
        uint32_t channelMask;
        bool last;
    };
    // Off by default, which keeps renderers on the CPU path until a test calls EnableGPUSkinning.
    bool givePoseBuffers = false;
    int poseBuffersCreated = 0, poseBuffersDeleted = 0;
    std::vector<PoseUpdate> poseUpdates;
    std::vector<GpuSkin> gpuSkins;
};

// Records what the renderer asks of the animation module.
class SkinTestAnimation : public IAnimation
{
public:
    void RegisterIAnimationBinding(ClassIDType, int, IAnimationBinding*) override {}
    bool PathHashesToIndices(Korva::Component&, const uint32_t* hashes, unsigned long count, uint16_t* indices) override
    {
        // Recorded before the failure check, so a refused request shows up in the list too.
        requests.push_back(std::vector<uint32_t>(hashes, hashes + count));
        // Failure is chosen by the number of hashes. The renderer asks for the root with one hash
        // and for the bones with one per bone, so a value of 2 fails the bones of a two-bone mesh
        // while the root still succeeds. The default of -1 matches no real request. The output
        // array is left unwritten on failure.
        if (failOnCount == (long)count)
            return false;
        for (unsigned long i = 0; i < count; ++i)
            indices[i] = (uint16_t)(10 + i);
        return true;
    }
    // Hands out a reference, so a fence the renderer stores through it lands in poseFence, where
    // the test can compare it.
    JobFence& GetReadWriteGlobalSpaceSkeletonPoseFence(Korva::Component*) override { return poseFence; }

    std::vector<std::vector<uint32_t> > requests;
    int failOnCount = -1;
    JobFence poseFence;
};

// The animation module's skin-matrix function as a test stand: translation by the root index plus the bone, and
// the task's life ended as the module does.
std::vector<int> gSkinTestTaskBones;
void SkinTestSkinMatrices(void* userData, unsigned)
{
    CalculateSkinMatricesTask* task = static_cast<CalculateSkinMatricesTask*>(userData);
    // This runs as a job, so the vector may be written from another thread. The test reads it only
    // after SkinMeshInfo::Deallocate has waited for the job.
    gSkinTestTaskBones.push_back(task->boneCount);
    // The skeleton index goes into x and the root index into y. With the indices 10 and 11 and the
    // root 10 that SkinTestAnimation hands out, the two matrices translate by (10, 10, 0) and (11,
    // 10, 0).
    for (int i = 0; i < task->boneCount; ++i)
        task->outPose[i].SetTranslate(Vector3f((float)task->skeletonIndices[i], (float)task->rootSkeletonIndex, 0));
    // The task holds a reference to the mesh data when this pointer is set. It must be released
    // before the task is freed, since the pointer is read from the task itself.
    if (task->sharedMeshData != nullptr)
        task->sharedMeshData->Release(kMemVertexData);
    // The function owns the task it was given, so the caller must not touch it once the job has
    // run. The label has to match the one it was allocated with.
    KORVA_FREE(kMemTempJobAlloc, task);
}

// Gives each test its own job queue and recording device. The helpers note the root objects,
// meshes and managers they make in the members, and TearDown destroys them from there, so a test
// body frees only what it makes outside the helpers.
class SkinnedMeshRendererTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Runs once for the whole suite, before the first SetUp, because the class registration is
        // shared by all its tests.
        InitializeGameObjectTestClasses();
    }

    void SetUp() override
    {
        CreateJobQueue(2);
        // The caps are a global that tests overwrite, for example through EnableGPUSkinning. The
        // copy is written back in TearDown so that no change leaks into the next test.
        m_SavedCaps = gGraphicsCaps;
        m_Device = new SkinTestDevice();
        SetGfxDevice(m_Device);
        SetRealGfxDevice(m_Device);
    }

    void TearDown() override
    {
        // Game objects go first, while the meshes and the device still exist: destroying a
        // renderer returns its pose buffer through DeleteGPUSkinPoseBuffer, which needs a live
        // device.
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyHierarchy(gameObject);
        for (Mesh* mesh : m_Meshes)
            DestroySingleObject(mesh);
        if (m_PlayerSettings != nullptr)
        {
            // The context entry is cleared before the object is destroyed, so no lookup can find a
            // dead manager. The quality settings below follow the same order.
            SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
            DestroySingleObject(m_PlayerSettings);
        }
        if (m_Quality != nullptr)
        {
            SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
            DestroySingleObject(m_Quality);
        }
        SetIAnimation(nullptr);
        gCalculateAnimatorSkinMatricesFunc = nullptr;
        // Both global device pointers are cleared before the delete, so neither is left pointing
        // at freed memory. The job queue was made before the device and goes after it.
        SetRealGfxDevice(nullptr);
        SetGfxDevice(nullptr);
        delete m_Device;
        gGraphicsCaps = m_SavedCaps;
        DestroyJobQueue();
    }

    // vertexCount vertices with normals, every vertex on bone v % bones with weight 1, bind poses identity.
    Mesh* NewSkinnedMesh(int vertexCount, int bones, int shapes = 0, bool withNormals = true)
    {
        Mesh* mesh = CreateObjectFromCode<Mesh>();
        std::vector<Vector3f> positions, normals;
        for (int i = 0; i < vertexCount; ++i)
        {
            // x is the vertex number, so a skinned x tells directly how far its bone moved the
            // vertex. With normals, a vertex takes 12 + 12 = 24 bytes, the stride the tests
            // expect.
            positions.push_back(Vector3f((float)i, 1.0f, 0.0f));
            normals.push_back(Vector3f(0, 0, 1));
        }
        mesh->SetVertices(positions.data(), positions.size());
        if (withNormals)
            mesh->SetNormals(normals.data(), normals.size());
        std::vector<uint16_t> indices;
        // Only whole triangles are made. Six vertices give (0, 1, 2) and (3, 4, 5), and one or two
        // left-over vertices would belong to no triangle.
        for (int i = 0; i + 2 < vertexCount; i += 3)
            indices.insert(indices.end(), {(uint16_t)i, (uint16_t)(i + 1), (uint16_t)(i + 2)});
        mesh->SetSubMeshCount(1);
        mesh->SetIndices(indices.data(), (uint32_t)indices.size(), 0, kPrimitiveTriangles);
        // With no bones the mesh gets neither influences nor bind poses, which makes it a
        // blend-only mesh when shapes are asked for.
        if (bones > 0)
        {
            dynamic_array<BoneInfluence>& skin = mesh->GetSkinForWriting();
            // The resize leaves the entries undefined, so the loop must write every one. Six
            // vertices on two bones get the bones 0, 1, 0, 1, 0, 1.
            skin.resize_uninitialized((size_t)vertexCount);
            for (int i = 0; i < vertexCount; ++i)
                skin[(size_t)i] = {{1, 0, 0, 0}, {i % bones, 0, 0, 0}};
            mesh->GetBindPoseForWriting().resize_initialized((size_t)bones, Matrix4x4f::identity);
            // There must be as many hashes as bind poses, or CreateCachedAnimatorBinding logs an
            // error and binds nothing. The values 1000, 1001 and so on are just easy to recognise
            // in the recorded requests.
            mesh->GetBoneNameHashesForWriting().clear();
            for (int b = 0; b < bones; ++b)
                mesh->GetBoneNameHashesForWriting().push_back(1000u + b);
        }
        // Every shape moves vertex 0 by one unit in z and has a single frame. Shape s therefore
        // owns entry s of the shared vertex list, and channel s points at frame s with a full
        // weight of 100.
        for (int s = 0; s < shapes; ++s)
        {
            BlendShapeData& data = mesh->GetBlendShapeData();
            BlendShapeVertex entry;
            entry.vertex = Vector3f(0, 0, 1);
            entry.index = 0;
            data.vertices.push_back(entry);
            data.shapes.push_back({(uint32_t)s, 1, false, false});
            BlendShapeChannel channel;
            channel.name.assign(("shape" + std::to_string(s)).c_str(), kMemString);
            channel.frameIndex = s;
            channel.frameCount = 1;
            data.channels.push_back(channel);
            data.fullWeights.push_back(100.0f);
        }
        // Hands the mesh to TearDown, so tests must not destroy it themselves.
        m_Meshes.push_back(mesh);
        return mesh;
    }

    Korva::GameObject& NewObject(const char* name, Korva::GameObject* parent = nullptr)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform(name, parent);
        // Only roots are listed. TearDown destroys whole hierarchies, so a listed child would be
        // destroyed a second time.
        if (parent == nullptr)
            m_GameObjects.push_back(gameObject);
        return *gameObject;
    }

    // A renderer made in code on its own game object (or on the given one).
    SkinnedMeshRenderer& NewRenderer(Mesh* mesh, Korva::GameObject* owner = nullptr)
    {
        Korva::GameObject& gameObject = owner != nullptr ? *owner : NewObject("Skinned");
        SkinnedMeshRenderer* renderer =
            KORVA_NEW(SkinnedMeshRenderer, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(renderer);
        renderer->Reset();
        // The component is reset and has its instance ID before it joins the game object. The mesh
        // is set last and may be null, which the refusal tests use.
        gameObject.AddComponentInternal(renderer);
        renderer->SetMesh(PPtr<Mesh>(mesh));
        // A fixed quality of one bone per vertex keeps tests independent of any quality settings,
        // which a quality of 0 would consult.
        renderer->SetQuality(1);
        return *renderer;
    }

    // Bone game objects at x = 0, 1, ... (nothing for a null entry in missing).
    void GiveBones(SkinnedMeshRenderer& renderer, int count, int missing = -1)
    {
        // The default of -1 matches no bone, so all entries are set. For a missing bone the game
        // object is still made and only its entry in the list is null, so the other bones keep
        // their numbers.
        dynamic_array<PPtr<Transform> > bones(kMemTempAlloc);
        for (int b = 0; b < count; ++b)
        {
            Korva::GameObject& bone = NewObject("Bone");
            bone.QueryComponentTransform()->SetLocalPosition(Vector3f((float)b, 0, 0));
            bones.push_back(b == missing ? PPtr<Transform>() : PPtr<Transform>(bone.QueryComponentTransform()));
        }
        renderer.SetBones(bones);
    }

    void EnableGPUSkinning()
    {
        // Pose buffers from the device, the caps flag and the player setting are all needed for
        // GPU skinning, as GPUSkinningQualification checks one by one. Call this before the first
        // PrepareSkinGPU, since a renderer asks for its pose buffer only once, and at most once
        // per test, since a second call would lose the first settings object.
        m_Device->givePoseBuffers = true;
        gGraphicsCaps.hasGPUSkinning = true;
        m_PlayerSettings = static_cast<PlayerSettings*>(
            Object::Produce(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kPlayerSettings, m_PlayerSettings);
        m_PlayerSettings->gpuSkinning = true;
    }

    int CountCalls(const std::string& name) const
    {
        // A match at position 0 makes this a prefix test, so recorded arguments after the call
        // name do not matter. A name that begins another call's name would count that call as
        // well.
        int count = 0;
        for (const std::string& call : m_Device->Calls())
            count += call.rfind(name, 0) == 0;
        return count;
    }

    GraphicsCaps m_SavedCaps;
    SkinTestDevice* m_Device = nullptr;
    PlayerSettings* m_PlayerSettings = nullptr;
    QualitySettings* m_Quality = nullptr;
    std::vector<Korva::GameObject*> m_GameObjects;
    std::vector<Mesh*> m_Meshes;
};

TEST_F(SkinnedMeshRendererTest, PreparationFillsTheRecordFromMeshBonesAndWeights)
{
    Mesh* mesh = NewSkinnedMesh(6, 2, 3);
    SkinnedMeshRenderer& renderer = NewRenderer(mesh);
    GiveBones(renderer, 2);
    EXPECT_EQ(renderer.GetBlendShapeCount(), 3u);

    // All weights at or below 0.0001: no blend shapes.
    renderer.SetBlendShapeWeight(2, 0.0001f);
    SkinMeshInfo* info = renderer.PrepareSkinGPU(SkinnedMeshRenderer::kPrepareAllowGPUSkinning, nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->blendshapeCount, 0);
    EXPECT_EQ(info->boneCount, 2);
    EXPECT_EQ(info->vertexCount, 6);
    EXPECT_EQ(info->bonesPerVertex, 1);
    // A quality of 1 limits each vertex to one bone, and the record points at the mesh's own
    // compact influences for that count instead of a copy.
    EXPECT_EQ(info->compactSkin, mesh->GetSkinInfluence(1));
    // Position and normal are three floats each, so the stride is 24 bytes and the normal starts
    // at byte 12. There are no tangents to add to it.
    EXPECT_EQ(info->inStride, 24);
    EXPECT_EQ(info->outStride, 24);
    EXPECT_TRUE(info->skinNormals);
    EXPECT_FALSE(info->skinTangents);
    EXPECT_EQ(info->normalOffset, 12);
    EXPECT_EQ(info->outVertices, nullptr) << "the geometry job gives the output";
    EXPECT_FALSE(info->skinOnGPU);
    EXPECT_EQ(renderer.GetCachedChannelMask(), mesh->GetAvailableChannels());
    // Bone b sits at x = b: pose * bind pose (identity), root without scale (the renderer's own transform).
    EXPECT_EQ(info->cachedPose[1][12], 1.0f);
    SkinMeshInfo::Deallocate(info);

    // The highest active weight sets the count; its weights are copied.
    renderer.SetBlendShapeWeight(1, 40.0f);
    info = renderer.PrepareSkinGPU(0, nullptr);
    ASSERT_NE(info, nullptr);
    // The count is the highest active index plus one. Shape 1 at 40 gives 2, so the inactive shape
    // 0 is included, while shape 2 at 0.0001 is not.
    EXPECT_EQ(info->blendshapeCount, 2);
    EXPECT_EQ(info->blendshapeWeights[1], 40.0f);
    EXPECT_EQ(info->blendshapes, &mesh->GetBlendShapeData());
    SkinMeshInfo::Deallocate(info);

    // Weights past the mesh's shape count are ignored: the mesh now has one channel.
    mesh->GetBlendShapeData().channels.resize(1);
    info = renderer.PrepareSkinGPU(0, nullptr);
    ASSERT_NE(info, nullptr);
    // The renderer still holds the 40 for shape 1, but only shape 0 exists in the mesh now and its
    // weight is 0, so the count drops to 0.
    EXPECT_EQ(renderer.GetBlendShapeCount(), 1u);
    EXPECT_EQ(info->blendshapeCount, 0);
    SkinMeshInfo::Deallocate(info);
}

TEST_F(SkinnedMeshRendererTest, PreparationRefusesBadMeshesAndBones)
{
    {
        SkinnedMeshRenderer& renderer = NewRenderer(nullptr);
        EXPECT_EQ(renderer.PrepareSkinGPU(0, nullptr), nullptr) << "no mesh";
    }
    {
        Mesh* mesh = NewSkinnedMesh(6, 2);
        // Vertices, influences and bones stay valid, so the missing sub-mesh is the only reason
        // left for the refusal.
        mesh->SetSubMeshCount(0);
        SkinnedMeshRenderer& renderer = NewRenderer(mesh);
        GiveBones(renderer, 2);
        EXPECT_EQ(renderer.PrepareSkinGPU(0, nullptr), nullptr) << "no sub-mesh";
    }
    {
        Mesh* mesh = NewSkinnedMesh(6, 2);
        // Vertex 3 now names bone 7, while the two bind poses allow only 0 and 1.
        mesh->GetSkinForWriting()[3].boneIndex[0] = 7;
        SkinnedMeshRenderer& renderer = NewRenderer(mesh);
        GiveBones(renderer, 2);
        // Created after the set-up, so the single expected entry can only come from the
        // preparation. It must carry the renderer's ID, not the mesh's.
        LogRecorder log;
        EXPECT_EQ(renderer.PrepareSkinGPU(0, nullptr), nullptr);
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].text, "Bone influences do not match bones.");
        EXPECT_EQ(log.Entries()[0].instanceID, renderer.GetInstanceID());
    }
    {
        // Fewer bone transforms than bind poses: the matrices cannot be made.
        Mesh* mesh = NewSkinnedMesh(6, 3);
        SkinnedMeshRenderer& renderer = NewRenderer(mesh);
        GiveBones(renderer, 2);
        EXPECT_EQ(renderer.PrepareSkinGPU(0, nullptr), nullptr);
    }
    {
        // A missing bone counts as identity while another exists.
        Mesh* mesh = NewSkinnedMesh(6, 3);
        SkinnedMeshRenderer& renderer = NewRenderer(mesh);
        GiveBones(renderer, 3, 1);
        SkinMeshInfo* info = renderer.PrepareSkinGPU(0, nullptr);
        ASSERT_NE(info, nullptr);
        // A tolerance of zero works because the renderer's own transform serves as root and sits
        // at the origin, so nothing shifts the identity matrix.
        EXPECT_TRUE(CompareApproximately(info->cachedPose[1], Matrix4x4f::identity, 0.0f));
        // Element 12 is the x translation. Bone 2 stays at x = 2, which shows that the gap at
        // index 1 did not shift the later bones.
        EXPECT_EQ(info->cachedPose[2][12], 2.0f);
        SkinMeshInfo::Deallocate(info);
    }
}

TEST_F(SkinnedMeshRendererTest, RootBoneMatrixHasNoScale)
{
    Mesh* mesh = NewSkinnedMesh(3, 1);
    SkinnedMeshRenderer& renderer = NewRenderer(mesh);
    GiveBones(renderer, 1);
    Korva::GameObject& root = NewObject("Root");
    root.QueryComponentTransform()->SetLocalPosition(Vector3f(0, 5, 0));
    // The scale is there to be ignored. If it were inverted along with the position, element 13
    // would be -5 / 4 = -1.25 and element 0 would be 0.25, not -5 and 1.
    root.QueryComponentTransform()->SetLocalScale(Vector3f(4, 4, 4));
    renderer.SetRootBone(PPtr<Transform>(root.QueryComponentTransform()));
    EXPECT_EQ(&renderer.GetActualRootBone(), root.QueryComponentTransform());
    SkinMeshInfo* info = renderer.PrepareSkinGPU(0, nullptr);
    ASSERT_NE(info, nullptr);
    // Bone 0 at the origin, seen from the root at y = 5 without its scale.
    EXPECT_NEAR(info->cachedPose[0][13], -5.0f, 1e-6f);
    EXPECT_NEAR(info->cachedPose[0][0], 1.0f, 1e-6f);
    SkinMeshInfo::Deallocate(info);
}

TEST_F(SkinnedMeshRendererTest, QualityZeroTakesTheLevelsBlendWeights)
{
    m_Quality = static_cast<QualitySettings*>(
        Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
    m_Quality->Reset();
    SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Quality);
    // One level with two blend weights is the whole list, so the value 2 found in the record below
    // can only come from it.
    QualitySettings::QualitySettingsList levels(1);
    levels[0].blendWeights = 2;
    m_Quality->SetQualitySettings(levels, 0);

    Mesh* mesh = NewSkinnedMesh(6, 2);
    SkinnedMeshRenderer& renderer = NewRenderer(mesh);
    GiveBones(renderer, 2);
    // NewRenderer sets the quality to 1, so it has to be put back to 0 for the level's value to be
    // used.
    renderer.SetQuality(0);
    SkinMeshInfo* info = renderer.PrepareSkinGPU(0, nullptr);
    ASSERT_NE(info, nullptr);
    // Two influences per vertex are taken even though each vertex has just one with a weight. The
    // count follows the setting, not the data.
    EXPECT_EQ(info->bonesPerVertex, 2);
    EXPECT_EQ(info->compactSkin, mesh->GetSkinInfluence(2));
    SkinMeshInfo::Deallocate(info);
}

TEST_F(SkinnedMeshRendererTest, VertexBufferModeFollowsThePathAndIsRespecifiedOnlyOnChange)
{
    EnableGPUSkinning();
    Mesh* mesh = NewSkinnedMesh(6, 2);
    SkinnedMeshRenderer& renderer = NewRenderer(mesh);
    GiveBones(renderer, 2);
    struct Step
    {
        int flags;
        GfxDeviceRenderer deviceRenderer;
        bool gpu;
        int mode;
        int updates; // UpdateVertexBuffer calls of the step
    };
    // The steps share one renderer and build on each other, so their order matters. A step
    // repeated with the same path must not update the buffer again. The last step asks not to
    // touch it, so it stays circular although the same renderer without that flag got a dynamic
    // buffer two steps earlier.
    const Step steps[] = {
        {SkinnedMeshRenderer::kPrepareAllowGPUSkinning, kGfxRendererOpenGLES30, true, kGfxBufferModeStreamOut, 1},
        {SkinnedMeshRenderer::kPrepareAllowGPUSkinning, kGfxRendererOpenGLES30, true, kGfxBufferModeStreamOut, 0},
        {0, kGfxRendererOpenGLES30, false, kGfxBufferModeDynamic, 1},
        {0, kGfxRendererOpenGLES30, false, kGfxBufferModeDynamic, 0},
        {0, (GfxDeviceRenderer)0, false, kGfxBufferModeCircular, 1},
        {SkinnedMeshRenderer::kPrepareDontTouchVertexBuffer, kGfxRendererOpenGLES30, false, kGfxBufferModeCircular, 0},
    };
    // The mesh's influence buffer is made once, apart from the renderer's.
    VertexBuffer* influences = mesh->QueryGpuSkinSourceBuffer(1);
    ASSERT_NE(influences, nullptr);
    // Taken after the influence buffer was made, so the difference at the end counts only the
    // renderer's own vertex buffer.
    const int created = CountCalls("CreateVertexBuffer");
    for (const Step& step : steps)
    {
        m_Device->SetRenderer(step.deviceRenderer);
        const int before = CountCalls("UpdateVertexBuffer");
        SkinMeshInfo* info = renderer.PrepareSkinGPU(step.flags, nullptr);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->skinOnGPU, step.gpu);
        EXPECT_EQ(CountCalls("UpdateVertexBuffer") - before, step.updates) << "flags " << step.flags;
        ASSERT_NE(renderer.GetVertexBuffer(), nullptr);
        EXPECT_EQ(RecordingGfxDevice::BufferMode(renderer.GetVertexBuffer()), step.mode);
        // Six vertices of 24 bytes make 144 bytes, the same size in every mode.
        EXPECT_EQ(renderer.GetVertexBuffer()->GetBufferSize(), 6u * 24u);
        if (step.gpu)
            EXPECT_EQ(info->gpuSourceBuffer, influences);
        SkinMeshInfo::Deallocate(info);
    }
    // Changing modes respecifies the same buffer: four different modes were never four buffers,
    // and even the switches between paths add no creation.
    EXPECT_EQ(CountCalls("CreateVertexBuffer") - created, 1) << "one buffer, made on first use";
    EXPECT_EQ(m_Device->poseBuffersCreated, 1) << "asked once";
}

TEST_F(SkinnedMeshRendererTest, GPUSkinningQualification)
{
    Mesh* mesh = NewSkinnedMesh(3, 1);
    struct Case
    {
        bool cloth, poseBuffer, setting, caps, expected;
    };
    // The first case meets all conditions. Each of the others breaks exactly one, so a failure
    // points to the condition that is not checked.
    const Case cases[] = {{false, true, true, true, true},  {true, true, true, true, false},
                          {false, false, true, true, false}, {false, true, false, true, false},
                          {false, true, true, false, false}};
    EnableGPUSkinning();
    for (const Case& c : cases)
    {
        m_Device->givePoseBuffers = c.poseBuffer;
        m_PlayerSettings->gpuSkinning = c.setting;
        gGraphicsCaps.hasGPUSkinning = c.caps;
        // Each case needs a fresh renderer, because one that already asked for its pose buffer
        // would keep the answer from the previous case.
        SkinnedMeshRenderer& renderer = NewRenderer(mesh);
        GiveBones(renderer, 1);
        SkinRendererTestCloth clothHolder;
    Korva::Cloth& cloth = *clothHolder.cloth;
        renderer.SetCloth(c.cloth ? &cloth : nullptr);
        SkinMeshInfo::Deallocate(renderer.PrepareSkinGPU(0, nullptr)); // asks for the pose buffer
        EXPECT_EQ(renderer.DoesQualifyForGPUSkinning(), c.expected)
            << c.cloth << c.poseBuffer << c.setting << c.caps;
        // The cloth is destroyed with clothHolder at the end of this iteration, while the renderer
        // lives on until TearDown.
        renderer.SetCloth(nullptr);
    }
    // Without player settings nothing qualifies.
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
    // Everything else GPU skinning needs from the device and the caps is set again, since the last
    // case turned the caps flag off.
    m_Device->givePoseBuffers = true;
    gGraphicsCaps.hasGPUSkinning = true;
    SkinnedMeshRenderer& renderer = NewRenderer(mesh);
    SkinMeshInfo::Deallocate(renderer.PrepareSkinGPU(0, nullptr));
    EXPECT_FALSE(renderer.DoesQualifyForGPUSkinning());
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, m_PlayerSettings);
}

TEST_F(SkinnedMeshRendererTest, PipelineTypesTakeTheirRenderersInListOrder)
{
    Mesh* mesh = NewSkinnedMesh(6, 2);
    SkinRendererTestCloth clothHolder;
    Korva::Cloth& cloth = *clothHolder.cloth;
    std::vector<SkinnedMeshRenderer*> plain, clothed;
    // Renderers 0 and 2 stay plain, 1 and 3 get the cloth. Interleaving them shows that each
    // update type picks its own and keeps their order.
    for (int i = 0; i < 4; ++i)
    {
        SkinnedMeshRenderer& renderer = NewRenderer(mesh);
        GiveBones(renderer, 2);
        if (i % 2 == 1)
        {
            renderer.SetCloth(&cloth);
            clothed.push_back(&renderer);
        }
        else
            plain.push_back(&renderer);
    }
    // A renderer that prepares nothing is left out.
    NewRenderer(nullptr);

    dynamic_array<SkinnedMeshRenderer*> processed(kMemTempAlloc);
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRendering, &processed);
    EXPECT_EQ(std::vector<SkinnedMeshRenderer*>(processed.begin(), processed.end()), plain);
    for (SkinnedMeshRenderer* renderer : plain)
        EXPECT_TRUE(m_Device->IsGeometryJobLive(renderer->GetCurrentSkinningJob()));
    // A job ID of 0 means that no geometry job was given: the rendering update leaves clothed
    // renderers alone.
    for (SkinnedMeshRenderer* renderer : clothed)
        EXPECT_EQ(renderer->GetCurrentSkinningJob(), 0u);

    // The list still holds the plain renderers from the first update. The exact comparison below
    // shows that it is replaced and not appended to.
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateCloth, &processed);
    EXPECT_EQ(std::vector<SkinnedMeshRenderer*>(processed.begin(), processed.end()), clothed);
    for (SkinnedMeshRenderer* renderer : clothed)
    {
        // Vertex x = i moved by bone i % 2 at x = i % 2.
        const float* out = reinterpret_cast<const float*>(renderer->GetSkinnedVertices().data());
        // Clothed renderers are skinned into memory that can be read here, with six floats per
        // vertex. Vertex 3, for example, is on bone 1 and ends at x = 3 + 1 = 4.
        ASSERT_EQ(renderer->GetSkinnedVertices().size(), 6u * 24u);
        for (int v = 0; v < 6; ++v)
            EXPECT_EQ(out[v * 6], (float)v + (float)(v % 2));
    }

    // Nothing prepared: the list is emptied.
    for (SkinnedMeshRenderer* renderer : clothed)
        renderer->SetCloth(nullptr);
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateCloth, &processed);
    EXPECT_TRUE(processed.empty());
    // Ends the job frame while the renderers and their buffers still exist, since TearDown
    // destroys them right after the test.
    m_Device->EndGeometryJobFrame();
}

TEST_F(SkinnedMeshRendererTest, GeometryJobsWriteTheBufferAndAreSyncedBeforeTheNext)
{
    Mesh* mesh = NewSkinnedMesh(6, 2);
    // Enough renderers that the instructions pass 2000 bytes.
    const size_t count = SkinnedMeshRenderer::kMaxStackInstructionBytes / sizeof(GeometryJobInstruction) + 5;
    std::vector<SkinnedMeshRenderer*> renderers;
    for (size_t i = 0; i < count; ++i)
    {
        SkinnedMeshRenderer& renderer = NewRenderer(mesh);
        GiveBones(renderer, 2);
        renderers.push_back(&renderer);
    }
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRendering, nullptr);
    // The IDs are copied now because the second update overwrites each renderer's current job.
    std::vector<UniqueSmallID> first;
    for (SkinnedMeshRenderer* renderer : renderers)
        first.push_back(renderer->GetCurrentSkinningJob());
    // The next frame's preparation syncs each renderer's previous job before giving it a new one.
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRendering, nullptr);
    for (size_t i = 0; i < count; ++i)
    {
        EXPECT_FALSE(m_Device->IsGeometryJobLive(first[i]));
        EXPECT_TRUE(m_Device->IsGeometryJobLive(renderers[i]->GetCurrentSkinningJob()));
    }
    // The jobs fill the vertex buffers, so the frame is ended before the bytes are read.
    m_Device->EndGeometryJobFrame();
    // The last renderer is checked because its instruction lies beyond the stack limit, where a
    // wrongly handled large list would show.
    const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(renderers.back()->GetVertexBuffer());
    ASSERT_EQ(bytes.size(), 6u * 24u);
    const float* out = reinterpret_cast<const float*>(bytes.data());
    for (int v = 0; v < 6; ++v)
    {
        EXPECT_EQ(out[v * 6], (float)v + (float)(v % 2));
        // The normal starts at float 3, so float 5 is its z. It stays 1 because the bones only
        // translate.
        EXPECT_EQ(out[v * 6 + 5], 1.0f) << "normal";
    }
}

TEST_F(SkinnedMeshRendererTest, GPURecordsGoToTheDeviceWithLastOnTheLastOne)
{
    EnableGPUSkinning();
    Mesh* mesh = NewSkinnedMesh(6, 2);
    // The blended mesh sits between the two GPU renderers in creation order, so the test also
    // shows that a CPU record in the middle does not disturb the marking of the last GPU one.
    Mesh* blended = NewSkinnedMesh(6, 2, 1);
    SkinnedMeshRenderer& first = NewRenderer(mesh);
    GiveBones(first, 2);
    SkinnedMeshRenderer& cpu = NewRenderer(blended); // blend shapes keep it on the CPU
    GiveBones(cpu, 2);
    cpu.SetBlendShapeWeight(0, 50.0f);
    SkinnedMeshRenderer& second = NewRenderer(mesh);
    GiveBones(second, 2);
    // The vertex total is compared as a difference from this value, so only this update counts.
    const int drawnVertices = m_Device->GetFrameStats().GetDrawStats().skinnedVertices;

    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRendering, nullptr);
    ASSERT_EQ(m_Device->gpuSkins.size(), 2u);
    EXPECT_EQ(m_Device->gpuSkins[0].pose, first.GetGPUSkinPoseBuffer());
    EXPECT_EQ(m_Device->gpuSkins[0].destination, first.GetVertexBuffer());
    EXPECT_FALSE(m_Device->gpuSkins[0].last);
    EXPECT_EQ(m_Device->gpuSkins[1].pose, second.GetGPUSkinPoseBuffer());
    EXPECT_TRUE(m_Device->gpuSkins[1].last);
    EXPECT_EQ(m_Device->gpuSkins[1].vertexCount, 6);
    EXPECT_EQ(m_Device->gpuSkins[1].bonesPerVertex, 1);
    EXPECT_EQ(m_Device->gpuSkins[1].channelMask, mesh->GetVertexData().GetStream(0).channelMask);
    ASSERT_EQ(m_Device->poseUpdates.size(), 2u);
    EXPECT_EQ(m_Device->poseUpdates[0].matrices.size(), 2u);
    EXPECT_EQ(m_Device->poseUpdates[0].matrices[1][12], 1.0f);
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().skinnedMeshes, 2);
    // Two GPU renderers with six vertices each give 12. The CPU renderer's six are not in this
    // number.
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().skinnedVertices - drawnVertices, 12);
    // Each record takes one path only: the blended renderer gets a geometry job, while those
    // skinned on the device keep the job ID 0.
    EXPECT_NE(cpu.GetCurrentSkinningJob(), 0u);
    EXPECT_EQ(first.GetCurrentSkinningJob(), 0u);
    m_Device->EndGeometryJobFrame();

    // Clean-up gives the pose buffer back.
    const int deleted = m_Device->poseBuffersDeleted;
    Korva::GameObject* owner = first.GetGameObjectPtr();
    DestroyHierarchy(owner);
    // The object is gone already, so it must leave the list, or TearDown would destroy it a second
    // time.
    m_GameObjects.erase(std::remove(m_GameObjects.begin(), m_GameObjects.end(), owner), m_GameObjects.end());
    EXPECT_EQ(m_Device->poseBuffersDeleted, deleted + 1);
}

TEST_F(SkinnedMeshRendererTest, SetBlendShapeWeightGrowsTheArrayOrLogs)
{
    Mesh* mesh = NewSkinnedMesh(3, 0, 4);
    SkinnedMeshRenderer& renderer = NewRenderer(mesh);
    // Setting one weight grows the empty array to the mesh's four shapes and fills the others with
    // 0, so it does not stop at index 2.
    renderer.SetBlendShapeWeight(2, 30.0f);
    ASSERT_EQ(renderer.GetBlendShapeWeights().size(), 4u);
    EXPECT_EQ(renderer.GetBlendShapeWeights()[0], 0.0f);
    EXPECT_EQ(renderer.GetBlendShapeWeights()[2], 30.0f);
    EXPECT_EQ(renderer.GetBlendShapeWeights()[3], 0.0f);

    LogRecorder log;
    // Index 4 is the first one out of range for four shapes, which checks the boundary itself.
    renderer.SetBlendShapeWeight(4, 1.0f);
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].text, "Array index (4) is out of bounds (size=4)");
    EXPECT_EQ(log.Entries()[0].mode & 1, 1);

    SkinnedMeshRenderer& fresh = NewRenderer(mesh);
    LogRecorder freshLog;
    // The reported size is 0 although the mesh has four shapes: a refused index does not grow the
    // array, and the message gives the array's size.
    fresh.SetBlendShapeWeight(7, 1.0f);
    ASSERT_EQ(freshLog.Entries().size(), 1u);
    EXPECT_EQ(freshLog.Entries()[0].text, "Array index (7) is out of bounds (size=0)");

    // Without bones a blend-only record: blended copy, no matrices.
    SkinMeshInfo* info = renderer.PrepareSkinGPU(0, nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->boneCount, 0);
    // Shape 2 at 30 is the highest active one, so the count is 3. The refused index 4 left no
    // trace.
    EXPECT_EQ(info->blendshapeCount, 3);
    SkinMeshInfo::Deallocate(info);
}

TEST_F(SkinnedMeshRendererTest, AnimatorBindingMapsBonesThroughTheModule)
{
    // The module is a local of this test, so the bindings made through it are cleared before the
    // body ends.
    SkinTestAnimation animation;
    SetIAnimation(&animation);
    gCalculateAnimatorSkinMatricesFunc = SkinTestSkinMatrices;
    // This global outlives a single test, so old entries are dropped before the job adds its own.
    gSkinTestTaskBones.clear();

    // Animator on "Rig"; the renderer on "Rig/Body/Mesh"; the mesh has no root-bone hash.
    Korva::GameObject& rig = NewObject("Rig");
    SkinTestAnimator* animator =
        KORVA_NEW(SkinTestAnimator, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndAssignInstanceID(animator);
    rig.AddComponentInternal(animator);
    ASSERT_EQ(animator->GetClassID(), 95);
    Korva::GameObject& body = NewObject("Body", &rig);
    Korva::GameObject& owner = NewObject("Mesh", &body);
    Mesh* mesh = NewSkinnedMesh(6, 2);
    SkinnedMeshRenderer& renderer = NewRenderer(mesh, &owner);

    // No binding was made by hand: the preparation looks for the animator and asks the module
    // itself, once for the root and once for the bones.
    SkinMeshInfo* info = renderer.PrepareSkinGPU(0, nullptr);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(animation.requests.size(), 2u);
    const std::string path = "Body/Mesh";
    // The path is relative to the animator's game object, so "Rig" is not part of it. It is hashed
    // because the mesh has no root-bone hash to use.
    EXPECT_EQ(animation.requests[0], std::vector<uint32_t>{CRCDone(CRCFeed(CRCBegin(), path.data(), path.size()))});
    EXPECT_EQ(animation.requests[1], (std::vector<uint32_t>{1000, 1001}));
    // Only the address is compared. The test component is not a real Animator, so the cast pointer
    // must not be used to reach members.
    EXPECT_EQ(renderer.GetCachedAnimator(), reinterpret_cast<Animator*>(static_cast<Object*>(animator)));
    // The module numbers each request from 10, so the single root hash gets 10 and the two bones
    // get 10 and 11.
    EXPECT_EQ(renderer.GetRootSkeletonIndex(), 10);
    EXPECT_EQ(renderer.GetCachedSkeletonIndices().size(), 2u);
    // The skin matrices come from a job after the pose fence, which now names that job.
    EXPECT_TRUE(info->fence.HasGroup());
    EXPECT_EQ(animation.poseFence.group, renderer.GetSkinMatricesFence().group);
    SkinMeshInfo::Deallocate(info); // waits for the job
    EXPECT_EQ(gSkinTestTaskBones, std::vector<int>{2});

    // Event 3 clears the binding.
    Object* animatorObject = animator;
    // Event 2 is sent first to show that the binding does not react to just any event from the
    // animator.
    animatorObject->InvokeEvent(2);
    EXPECT_NE(renderer.GetCachedAnimator(), nullptr);
    animatorObject->InvokeEvent(3);
    EXPECT_EQ(renderer.GetCachedAnimator(), nullptr);
    EXPECT_TRUE(renderer.GetCachedSkeletonIndices().empty());

    // A failed bone mapping leaves no indices, and the renderer is prepared as not skinning.
    animation.failOnCount = 2;
    // Event 3 dropped the binding, so this preparation asks the module again. The root request
    // with one hash succeeds and the bone request with two fails. A record still comes back, but
    // without bones.
    info = renderer.PrepareSkinGPU(0, nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(renderer.GetCachedSkeletonIndices().empty());
    EXPECT_EQ(info->boneCount, 0);
    SkinMeshInfo::Deallocate(info);

    // Hash and bind-pose counts that differ: logged with the mesh, no binding.
    animation.failOnCount = -1;
    // Makes three hashes against two bind poses. The message then carries the mesh's ID, because
    // the mismatch lies in the mesh.
    mesh->GetBoneNameHashesForWriting().push_back(7);
    LogRecorder log;
    renderer.CreateCachedAnimatorBinding();
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].text, "Bones do not match bindpose.");
    EXPECT_EQ(log.Entries()[0].instanceID, mesh->GetInstanceID());
    EXPECT_EQ(renderer.GetCachedAnimator(), nullptr);
    // Drops the extra hash and keeps the first two, so the mesh is valid again for the last part.
    mesh->GetBoneNameHashesForWriting().resize_uninitialized(2);

    // On the animator's own game object the root index is 0, and the mesh's root hash is not asked.
    animation.requests.clear();
    SkinnedMeshRenderer& onRig = NewRenderer(mesh, &rig);
    onRig.CreateCachedAnimatorBinding();
    // The only request is for the bones. A renderer on the animator's object is its own root, so
    // there is no path to look up.
    ASSERT_EQ(animation.requests.size(), 1u);
    EXPECT_EQ(onRig.GetRootSkeletonIndex(), 0);
    // Both renderers outlive the local module and are destroyed only in TearDown, so their
    // bindings are cleared here.
    onRig.ClearCachedAnimatorBinding();
    renderer.ClearCachedAnimatorBinding();
}
}
