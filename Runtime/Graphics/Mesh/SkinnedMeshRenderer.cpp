/*
 * Deforms skinned meshes by bones and blend shapes, on the GPU or in CPU jobs, and draws the
 * result in place of the mesh's stream 0. UpdateAllSkinnedMeshes walks the global renderer list.
 * PrepareSkinCommon fills one SkinMeshInfo per renderer, and SkinMesh then either skins on the GPU
 * at once or queues a geometry job that Render later syncs. Renderers with cloth take a separate
 * pass into CPU memory, which UploadCloths copies to the vertex buffer. Bone matrices come from
 * the bone transforms or, when there are none, from a cached animator binding whose fence guards
 * the arrays its job reads.
 */
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/IAnimation.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/Cloth.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshBlendShape.h"
#include "Runtime/Graphics/Mesh/MeshBuffers.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Jobs/JobBatchDispatcher.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Math/Matrix4x4Simd.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/TestProbe.h"
#include "Runtime/Utilities/TextUtilities.h"

// May be null, so each caller tests it before use and gives up on animator-driven skinning when it
// is not set.
JobFunc gCalculateAnimatorSkinMatricesFunc = nullptr;
SkinnedMeshRendererList gActiveSkinnedMeshes;

namespace
{
// A blend shape weight must exceed this to count as active.
const float kSkinnedBlendShapeEpsilon = 0.0001f;
const int kAnimatorClassID = 95;
const int kAnimatorModifiedEvent = 3;

void SkinnedMeshGeometryJob(void* userData, unsigned)
{
    DeformSkinnedMeshJob(static_cast<SkinMeshInfo*>(userData));
}

// Does not free the record: UpdateAllSkinnedMeshes still reads its output pointers after the fence
// and deallocates it there.
void SkinnedMeshClothJob(void* userData, unsigned)
{
    DeformSkinnedMesh(*static_cast<SkinMeshInfo*>(userData));
}

// The Animator component nearest to the game object, this one included, of exactly that class.
Korva::Component* FindSkinnedMeshAnimator(Korva::GameObject& gameObject)
{
    Transform* transform = gameObject.QueryComponentTransform();
    if (transform == nullptr)
        return gameObject.QueryComponentExactTypeImplementation(kAnimatorClassID);
    // Starts at the object itself, so its own animator wins over one on a parent. A transform
    // without a game object is passed over.
    for (Transform* t = transform; t != nullptr; t = t->GetParent())
    {
        Korva::GameObject* owner = t->GetGameObjectPtr();
        if (owner == nullptr)
            continue;
        if (Korva::Component* animator = owner->QueryComponentExactTypeImplementation(kAnimatorClassID))
            return animator;
    }
    return nullptr;
}

// The animator is only known as a component here; it is an Object at the same address.
inline Object* SkinnedMeshAnimatorObject(Animator* animator)
{
    return reinterpret_cast<Object*>(animator);
}

inline Korva::Component* SkinnedMeshAnimatorComponent(Animator* animator)
{
    return static_cast<Korva::Component*>(SkinnedMeshAnimatorObject(animator));
}
}

SkinnedMeshRenderer::SkinnedMeshRenderer(MemLabelId label, ObjectCreationMode mode)
    : Renderer(label, mode), m_CurrentSkinningJob(0), m_CachedMesh(nullptr), m_Bones(label),
      m_CachedSkeletonIndices(label), m_RootSkeletonIndex(0), m_CachedAnimator(nullptr), m_BlendShapeCount(0),
      m_BlendShapeWeights(label), m_AABB(Vector3f::zero, Vector3f::zero), m_DirtyAABB(true), m_Quality(0),
      m_VertexBuffer(nullptr), m_SkinnedVertices(label), m_CachedChannelMask(0), m_Cloth(nullptr),
      m_GPUSkinPoseBuffer(nullptr), m_VertexBufferMode(-1), m_VertexBufferSize(0), m_PoseBufferRequested(false),
      m_VisibleThisFrame(false), m_SkinnedBufferWritten(false), m_ActiveNode(this)
{
    // Links the renderer from construction on. UpdateAllSkinnedMeshes finds its work only through
    // this list.
    gActiveSkinnedMeshes.push_back(m_ActiveNode);
}

SkinnedMeshRenderer::~SkinnedMeshRenderer()
{
    m_ActiveNode.RemoveFromList();
}

// Releases what needs the main thread or the device. Running jobs are finished first because they
// may still write the vertex buffer or read the skeleton indices.
void SkinnedMeshRenderer::MainThreadCleanup()
{
    m_ActiveNode.RemoveFromList();
    EndCurrentSkinningInstance();
    ClearCachedAnimatorBinding();
    if (m_SkinMatricesFence.HasGroup())
        CompleteFenceInternal(m_SkinMatricesFence);
    if (GfxDevice* device = IsGfxDevice() ? &GetGfxDevice() : nullptr)
    {
        if (m_VertexBuffer != nullptr)
            device->DeleteVertexBuffer(m_VertexBuffer);
        if (m_GPUSkinPoseBuffer != nullptr)
            device->DeleteGPUSkinPoseBuffer(m_GPUSkinPoseBuffer);
    }
    // Reset even without a device, so no stale pointer survives and a later prepare creates its
    // buffers again.
    m_VertexBuffer = nullptr;
    m_GPUSkinPoseBuffer = nullptr;
    m_VertexBufferMode = -1;
    m_VertexBufferSize = 0;
    m_PoseBufferRequested = false;
    m_SkinnedBufferWritten = false;
    Renderer::MainThreadCleanup();
}

void SkinnedMeshRenderer::SetMesh(PPtr<Mesh> mesh)
{
    // Compared before the assignment, since the cached skeleton indices were looked up from the
    // old mesh's bone names.
    if (mesh.GetInstanceID() != m_Mesh.GetInstanceID())
        ClearCachedAnimatorBinding();
    m_Mesh = mesh;
    m_CachedMesh = m_Mesh;
    // SetBlendShapeWeight checks its index against this count, so it is refreshed here and not
    // only at the next prepare.
    m_BlendShapeCount = m_CachedMesh != nullptr ? (uint32_t)m_CachedMesh->GetBlendShapeData().channels.size() : 0;
    m_DirtyAABB = true;
    BoundsChanged();
}

Mesh* SkinnedMeshRenderer::GetMesh() const
{
    return m_Mesh;
}

// Bone matrices.

bool SkinnedMeshRenderer::CalculateAnimatedPoses(Matrix4x4f* out, int count)
{
    Mesh* mesh = m_CachedMesh;
    // Without bone transforms the poses come from the animator, computed on the calling thread by
    // a direct call to the job function.
    if (m_Bones.empty() && mesh != nullptr && !mesh->GetBindPose().empty())
    {
        if (m_CachedAnimator == nullptr || gCalculateAnimatorSkinMatricesFunc == nullptr ||
            m_CachedSkeletonIndices.empty())
            return false;
        CalculateSkinMatricesTask* task = static_cast<CalculateSkinMatricesTask*>(
            KORVA_MALLOC(kMemTempJobAlloc, sizeof(CalculateSkinMatricesTask)));
        task->animator = m_CachedAnimator;
        task->skeletonIndices = m_CachedSkeletonIndices.data();
        task->rootSkeletonIndex = m_RootSkeletonIndex;
        task->boneCount = count;
        // No mesh data is passed here, as CalculateSkinningMatrices applies the bind poses itself
        // afterwards.
        task->sharedMeshData = nullptr;
        task->outPose = out;
        gCalculateAnimatorSkinMatricesFunc(task, 0);
        return true;
    }
    if (count < 1 || (size_t)count > m_Bones.size())
        return false;
    bool anyBone = false;
    for (int i = 0; i < count; ++i)
    {
        Transform* bone = m_Bones[(size_t)i];
        if (bone != nullptr)
        {
            out[i] = bone->GetLocalToWorldMatrix();
            anyBone = true;
        }
        else
            out[i] = Matrix4x4f::identity;
    }
    return anyBone;
}

// Returns false with nothing usable in out when there is no mesh, too few bind poses or no pose
// source. The cast turns a negative count into a huge one, which the size test rejects.
bool SkinnedMeshRenderer::CalculateSkinningMatrices(const Matrix4x4f& rootWorldToLocal, Matrix4x4f* out, int count)
{
    Mesh* mesh = m_CachedMesh;
    if (mesh == nullptr || (size_t)count > mesh->GetBindPose().size())
        return false;
    if (!CalculateAnimatedPoses(out, count))
        return false;
    // Works in place: out holds the animated poses on entry and the skinning matrices afterwards.
    MultiplyMatrixArrayWithBase4x4_NEON(&rootWorldToLocal, out, mesh->GetBindPose().data(), out, count);
    return true;
}

// Uses the assigned root bone if it resolves to a Transform, otherwise the renderer's own
// transform. Null is returned only when neither is available, and callers here then use the
// identity.
Transform* SkinnedMeshRenderer::GetActualRootBoneFromAnyThread() const
{
    if (m_RootBone.GetInstanceID() != 0)
    {
        Object* object = Object::IDToPointer(m_RootBone.GetInstanceID());
        if (Transform* root = dynamic_cast<Transform*>(object))
            return root;
    }
    return GetGameObjectPtr() != nullptr ? GetTransform() : nullptr;
}

Transform& SkinnedMeshRenderer::GetActualRootBone()
{
    // Dereferences without a test, so call it only when a root bone or a game object exists.
    return *GetActualRootBoneFromAnyThread();
}

// Animator binding.

void SkinnedMeshRenderer::CreateCachedAnimatorBinding()
{
    // Clearing first means that each early return below leaves the renderer unbound rather than
    // half bound to the old animator.
    ClearCachedAnimatorBinding();
    Mesh* mesh = m_CachedMesh;
    if (mesh == nullptr)
        return;
    // Skeleton indices are matched to bind poses by position, so there must be one name hash for
    // each bind pose.
    if (mesh->GetBoneNameHashes().size() != mesh->GetBindPose().size())
    {
        DebugStringToFile("Bones do not match bindpose.", 0, __FILE__, __LINE__, kError, mesh->GetInstanceID());
        return;
    }
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return;
    Korva::Component* animatorComponent = FindSkinnedMeshAnimator(*gameObject);
    IAnimation* animation = GetIAnimation();
    if (animatorComponent == nullptr || animation == nullptr)
        return;
    Animator* animator = reinterpret_cast<Animator*>(static_cast<Object*>(animatorComponent));

    if (m_SkinMatricesFence.HasGroup())
        CompleteFenceInternal(m_SkinMatricesFence);

    // Zero stands when the animator sits on this very game object. Otherwise the root is looked up
    // in the animator's skeleton.
    int rootIndex = 0;
    if (animatorComponent->GetGameObjectPtr() != gameObject)
    {
        uint32_t hash = mesh->GetRootBoneNameHash();
        // Without a stored hash, the CRC of this object's path relative to the animator is used as
        // the root's name.
        if (hash == 0)
        {
            Transform* own = gameObject->QueryComponentTransform();
            Transform* animatorTransform = animatorComponent->GetGameObjectPtr()->QueryComponentTransform();
            if (own != nullptr)
            {
                const KorvaStr path = CalculateTransformPath(*own, animatorTransform);
                hash = CRCDone(CRCFeed(CRCBegin(), path.c_str(), path.size()));
            }
        }
        uint16_t index = 0;
        if (hash == 0 || !animation->PathHashesToIndices(*animatorComponent, &hash, 1, &index))
            return;
        rootIndex = index;
    }
    m_RootSkeletonIndex = rootIndex;

    const dynamic_array<uint32_t>& hashes = mesh->GetBoneNameHashes();
    m_CachedSkeletonIndices.resize_uninitialized(hashes.size());
    if (!hashes.empty() &&
        !animation->PathHashesToIndices(*animatorComponent, hashes.data(), hashes.size(),
                                       m_CachedSkeletonIndices.data()))
        m_CachedSkeletonIndices.clear();

    m_CachedAnimator = animator;
    // Paired with the RemoveEvent in ClearCachedAnimatorBinding, which relies on m_CachedAnimator
    // being set whenever the event is registered.
    SkinnedMeshAnimatorObject(animator)->AddEvent(AnimatorModifiedCallback, this);
}

// Can be called with nothing bound. The event is removed while the animator pointer is still
// known.
void SkinnedMeshRenderer::ClearCachedAnimatorBinding()
{
    if (m_CachedAnimator != nullptr)
        SkinnedMeshAnimatorObject(m_CachedAnimator)->RemoveEvent(AnimatorModifiedCallback, this);
    // Must come before the clear: a running job reads the skeleton indices through a raw pointer
    // into this array.
    if (m_SkinMatricesFence.HasGroup())
        CompleteFenceInternal(m_SkinMatricesFence);
    m_CachedSkeletonIndices.clear();
    m_CachedAnimator = nullptr;
}

void SkinnedMeshRenderer::AnimatorModifiedCallback(void* userData, void* sender, int eventKind)
{
    // Other events are ignored. A renderer without bone transforms binds again when
    // PrepareSkinCommon next finds the indices empty.
    if (eventKind == kAnimatorModifiedEvent)
        static_cast<SkinnedMeshRenderer*>(userData)->ClearCachedAnimatorBinding();
}

// Preparation.

bool SkinnedMeshRenderer::DoesQualifyForGPUSkinning() const
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return m_Cloth == nullptr && m_GPUSkinPoseBuffer != nullptr && settings != nullptr && settings->gpuSkinning &&
           gGraphicsCaps.hasGPUSkinning;
}

// Builds the record for one renderer, or returns null when the mesh is missing, has no submeshes,
// has bad bone indices or yields no pose. The caller owns the returned record and must pass it on
// or deallocate it. With animator-driven bones the matrices may still be in progress on return, so
// wait for info->fence before reading cachedPose.
SkinMeshInfo* SkinnedMeshRenderer::PrepareSkinCommon(int flags, JobBatchDispatcher* dispatcher)
{
    // Cleared up front so that, if this update fails, Render draws the mesh's own vertices instead
    // of an earlier result.
    m_VisibleThisFrame = false;
    m_SkinnedBufferWritten = false;
    m_CachedMesh = m_Mesh;
    Mesh* mesh = m_CachedMesh;
    if (mesh == nullptr || mesh->GetSubMeshCount() == 0)
        return nullptr;

    GfxDevice& device = GetGfxDevice();
    // Asked for once only. If the device returns null, the request is not repeated until
    // MainThreadCleanup resets the flag.
    if (!m_PoseBufferRequested)
    {
        m_PoseBufferRequested = true;
        m_GPUSkinPoseBuffer = device.CreateGPUSkinPoseBuffer();
    }

    m_BlendShapeCount = (uint32_t)mesh->GetBlendShapeData().channels.size();
    int boneCount = (int)mesh->GetBindPose().size();
    int activeBlendShapes = 0;
    // Either side may be longer: weights are allocated lazily, and a new mesh may have fewer
    // shapes than the old one.
    const size_t weightBound = std::min<size_t>(m_BlendShapeCount, m_BlendShapeWeights.size());
    // Scans down to the last active shape and keeps the count up to it. Weights 0, 50, 0 give 2,
    // so index 0 is carried along with weight 0.
    for (size_t i = weightBound; i > 0; --i)
        if (m_BlendShapeWeights[i - 1] > kSkinnedBlendShapeEpsilon)
        {
            activeBlendShapes = (int)i;
            break;
        }

    bool skin = false;
    if (boneCount >= 1)
    {
        // A bone index out of range would read past the matrix array during skinning, so such a
        // mesh is refused with an error.
        if (!mesh->VerifyBoneIndices(boneCount))
        {
            DebugStringToFile("Bone influences do not match bones.", 0, __FILE__, __LINE__, kError, GetInstanceID());
            return nullptr;
        }
        skin = mesh->HasSkinWeights();
        if (skin && m_Bones.empty())
        {
            // Binds on first need. If the binding fails, the mesh is still prepared, but without
            // bones.
            if (m_CachedSkeletonIndices.empty())
                CreateCachedAnimatorBinding();
            skin = !m_CachedSkeletonIndices.empty();
        }
    }
    bool blend;
    bool gpu;
    if (skin)
    {
        blend = activeBlendShapes > 0;
        // An active blend shape forces the CPU path even when the renderer otherwise qualifies for
        // the GPU.
        gpu = !blend && (flags & kPrepareAllowGPUSkinning) != 0 && DoesQualifyForGPUSkinning();
    }
    else
    {
        // No bones take part, though blend shapes may still deform the mesh.
        boneCount = 0;
        gpu = false;
        blend = activeBlendShapes != 0;
    }

    m_CachedChannelMask = mesh->GetAvailableChannels();
    SkinMeshInfo* info = SkinMeshInfo::Allocate(boneCount, activeBlendShapes);
    info->boneCount = boneCount;
    info->blendshapeCount = activeBlendShapes;
    info->vertexCount = (int)mesh->GetVertexCount();
    info->skinOnGPU = gpu;

    if (skin)
    {
        // A renderer quality of 0 defers to the current quality settings, and 4 bones per vertex
        // are used when there are none.
        int bonesPerVertex = m_Quality;
        if (bonesPerVertex == 0)
        {
            const QualitySettings* quality = GetQualitySettingsPtr();
            bonesPerVertex = quality != nullptr ? quality->GetCurrent().blendWeights : 4;
        }
        info->bonesPerVertex = bonesPerVertex;
        info->compactSkin = mesh->GetSkinInfluence(bonesPerVertex);
        if (!m_Bones.empty())
        {
            // Relative to the root bone, so moving the whole character does not change the skinned
            // vertices.
            Transform* root = GetActualRootBoneFromAnyThread();
            const Matrix4x4f rootWorldToLocal =
                root != nullptr ? root->GetWorldToLocalMatrixNoScale() : Matrix4x4f::identity;
            if (!CalculateSkinningMatrices(rootWorldToLocal, info->cachedPose, boneCount))
            {
                // The record has not been handed to anyone yet, so a failure here has to free it.
                SkinMeshInfo::Deallocate(info);
                return nullptr;
            }
        }
        else
        {
            IAnimation* animation = GetIAnimation();
            if (animation == nullptr || gCalculateAnimatorSkinMatricesFunc == nullptr || m_CachedAnimator == nullptr)
            {
                SkinMeshInfo::Deallocate(info);
                return nullptr;
            }
            CalculateSkinMatricesTask* task = static_cast<CalculateSkinMatricesTask*>(
                KORVA_MALLOC(kMemTempJobAlloc, sizeof(CalculateSkinMatricesTask)));
            task->animator = m_CachedAnimator;
            task->skeletonIndices = m_CachedSkeletonIndices.data();
            task->rootSkeletonIndex = m_RootSkeletonIndex;
            task->boneCount = boneCount;
            // Takes a reference so the job can go on reading the bind poses if the main thread
            // edits or drops the mesh meanwhile.
            task->sharedMeshData = mesh->AcquireSharedMeshData();
            task->outPose = info->cachedPose;
            // A reference to the animator's own fence: it is the dependency of the job below and
            // is then replaced by the job's fence.
            JobFence& poseFence =
                animation->GetReadWriteGlobalSpaceSkeletonPoseFence(SkinnedMeshAnimatorComponent(m_CachedAnimator));
            // With a dispatcher the job joins the batch that the caller must kick. Without one it
            // is scheduled directly.
            if (dispatcher != nullptr)
                dispatcher->ScheduleJobDependsInternal(m_SkinMatricesFence, gCalculateAnimatorSkinMatricesFunc, task,
                                                       poseFence);
            else
                ScheduleJobDependsInternal(m_SkinMatricesFence, gCalculateAnimatorSkinMatricesFunc, task, poseFence,
                                           kNormalJobPriority);
            // Later users of the skeleton pose wait for the skin matrices too.
            poseFence = m_SkinMatricesFence;
            // Lets SkinMesh wait for the matrices. The bone transform path leaves it unset because
            // its matrices are already complete.
            info->fence = m_SkinMatricesFence;
        }
    }
    else if (m_Cloth != nullptr)
    {
        Transform* root = GetActualRootBoneFromAnyThread();
        info->cachedPose[0] = root != nullptr ? Matrix4x4f(root->GetWorldScale()) : Matrix4x4f::identity;
    }
    else
    {
        info->cachedPose = nullptr;
    }

    if (blend)
    {
        // Copied, so later SetBlendShapeWeight calls cannot change a deformation that is already
        // queued.
        std::memcpy(info->blendshapeWeights, m_BlendShapeWeights.data(), sizeof(float) * (size_t)activeBlendShapes);
        info->blendshapes = &mesh->GetBlendShapeData();
    }

    // Only stream 0 is deformed. The output keeps its stride, which lets Render swap in the
    // skinned buffer without a new declaration.
    const VertexData& vertexData = mesh->GetVertexData();
    const StreamInfo& stream = vertexData.GetStream(0);
    info->inVertices = vertexData.GetDataPtr() != nullptr ? vertexData.GetDataPtr() + stream.offset : nullptr;
    info->inStride = stream.stride;
    info->outStride = stream.stride;

    if ((flags & kPrepareDontTouchVertexBuffer) == 0)
    {
        if (m_VertexBuffer == nullptr)
        {
            m_VertexBuffer = device.CreateVertexBuffer();
            m_VertexBufferMode = -1;
            m_VertexBufferSize = 0;
        }
        // The GPU path needs a buffer that stream-out can write, while the CPU path needs one that
        // can be rewritten often.
        const int mode = gpu ? kGfxBufferModeStreamOut
                             : (device.GetRenderer() != 0 ? kGfxBufferModeDynamic : kGfxBufferModeCircular);
        const size_t size = (size_t)info->vertexCount * info->outStride;
        // Reallocates only on a change of mode or size. 1000 vertices of 32 bytes need 32000
        // bytes, and the same mesh next frame reuses them.
        if (m_VertexBuffer != nullptr && (mode != m_VertexBufferMode || size != m_VertexBufferSize))
        {
            device.UpdateVertexBuffer(m_VertexBuffer, (GfxBufferMode)mode, (GfxBufferLabel)0, size, nullptr, 0);
            m_VertexBufferMode = mode;
            m_VertexBufferSize = size;
        }
    }

    // The fields below describe CPU output, which GPU skinning does not use.
    if (gpu)
        return info;

    const ChannelInfo& normal = vertexData.GetChannel(kShaderChannelNormal);
    const ChannelInfo& tangent = vertexData.GetChannel(kShaderChannelTangent);
    // Normals and tangents in another stream lie outside the skinned data, so their offsets would
    // point at the wrong bytes.
    info->skinNormals = normal.IsValid() && normal.stream == 0;
    info->skinTangents = tangent.IsValid() && tangent.stream == 0;
    info->normalOffset = normal.offset;
    info->tangentOffset = tangent.offset;
    if ((flags & kPrepareKeepCPUCopyForCloth) != 0)
    {
        // The record points into this array, so it must not be resized again until the deformation
        // job has finished.
        m_SkinnedVertices.resize_uninitialized((size_t)info->outStride * info->vertexCount);
        info->outVertices = m_SkinnedVertices.data();
    }
    return info;
}

// Adds the GPU source buffer to a record that chose GPU skinning. CPU records and null pass
// through unchanged.
SkinMeshInfo* SkinnedMeshRenderer::PrepareSkinGPU(int flags, JobBatchDispatcher* dispatcher)
{
    SkinMeshInfo* info = PrepareSkinCommon(flags, dispatcher);
    if (info != nullptr && info->skinOnGPU)
        info->gpuSourceBuffer = m_CachedMesh->QueryGpuSkinSourceBuffer(info->bonesPerVertex);
    return info;
}

// The pipeline.

void SkinnedMeshRenderer::EndCurrentSkinningInstance()
{
    if (m_CurrentSkinningJob == 0)
        return;
    if (GfxDevice* device = IsGfxDevice() ? &GetGfxDevice() : nullptr)
        device->SyncGeometryJob(m_CurrentSkinningJob);
    m_CurrentSkinningJob = 0;
}

// Consumes the record. The GPU path skins at once and frees it here, while the CPU path appends an
// instruction that carries it to the geometry job. instructions needs room for one entry per CPU
// record.
void SkinnedMeshRenderer::SkinMesh(SkinMeshInfo* info, bool lastGPUSkinThisFrame, GfxDevice& device,
                                   GeometryJobInstruction* instructions, int& instructionCount)
{
    // The previous job may still be writing the vertex buffer that this update is about to fill.
    EndCurrentSkinningInstance();
    Mesh* mesh = m_CachedMesh;
    if (info->skinOnGPU)
    {
        // The animator job fills cachedPose, so it must finish before the matrices are uploaded.
        if (info->fence.HasGroup())
            CompleteFenceInternal(info->fence);
        device.UpdateSkinPoseBuffer(m_GPUSkinPoseBuffer, info->cachedPose, info->boneCount);
        MeshBuffers buffers;
        // Asking only for stream 0's channels makes vertexStreams[0] the source that matches the
        // skinned layout.
        const uint32_t channelMask = mesh->GetVertexData().GetStream(0).channelMask;
        mesh->GetMeshBuffers(buffers, channelMask);
        device.SkinOnGPU(buffers.vertexStreams[0], info->gpuSourceBuffer, m_GPUSkinPoseBuffer, m_VertexBuffer,
                         info->vertexCount, info->bonesPerVertex, channelMask, lastGPUSkinThisFrame);
        device.GetFrameStats().AddSkinnedMesh(info->vertexCount);
        SkinMeshInfo::Deallocate(info);
        m_SkinnedBufferWritten = m_VertexBuffer != nullptr;
        return;
    }
    // Keeps the source vertices alive for the job, because inVertices points straight into the
    // mesh data.
    info->sharedMeshData = mesh->AcquireSharedMeshData();
    m_CurrentSkinningJob = device.CreateGeometryJobID();
    GeometryJobInstruction& instruction = instructions[instructionCount++];
    instruction.jobID = m_CurrentSkinningJob;
    instruction.data = info;
    instruction.vertexBuffer = m_VertexBuffer;
    instruction.offset = 0;
    instruction.size = m_VertexBufferSize;
    // An empty buffer does not count as written, so Render keeps the mesh's own stream.
    m_SkinnedBufferWritten = m_VertexBuffer != nullptr && m_VertexBufferSize > 0;
}

// Draws one submesh with stream 0 replaced by the skinned vertices. If nothing was written, or the
// strides differ, the undeformed mesh is drawn.
void SkinnedMeshRenderer::Render(int subsetIndex, const ChannelAssigns& channels)
{
    Mesh* mesh = m_CachedMesh;
    if (mesh == nullptr)
        return;
    // The geometry job unmaps the buffer when it is synced.
    EndCurrentSkinningInstance();
    MeshBuffers buffers;
    if (!mesh->GetMeshBuffers(buffers, channels.GetSourceMap()))
        return;
    // The skinned vertices keep stream 0's layout.
    if (m_SkinnedBufferWritten && buffers.streamCount > 0 &&
        buffers.vertexStreams[0].stride == mesh->GetVertexData().GetStream(0).stride)
        buffers.vertexStreams[0].buffer = m_VertexBuffer;
    if (MaterialPropertyBlock* properties = GetCustomProperties())
        GetGfxDevice().SetMaterialProperties(*properties);
    DrawUtil::DrawMeshBuffersRaw(buffers, *mesh, channels, subsetIndex);
}

// Uses the box stored by UploadCloths when there is one, otherwise an estimate from the mesh's
// rest bounds, or an empty box without a mesh.
void SkinnedMeshRenderer::UpdateLocalAABB()
{
    AABB& local = m_TransformInfo.localAABB;
    if (!m_DirtyAABB)
    {
        local = m_AABB;
        return;
    }
    Mesh* mesh = m_Mesh;
    if (mesh == nullptr)
    {
        local = AABB(Vector3f::zero, Vector3f::zero);
        return;
    }
    const AABB& rest = mesh->GetLocalAABB();
    // The radius reaches the corners of the rest box, so the box still fits when turned about its
    // centre. An extent of (3, 4, 0) gives 5 on each axis.
    const float radius = Magnitude(rest.GetExtent());
    local = AABB(rest.GetCenter(), Vector3f(radius, radius, radius));
}

// Points the cloth at the skinned positions, normals and tangents in the CPU copy. Normals and
// tangents are null when stream 0 lacks them or there is no output.
void SkinnedMeshRenderer::ReadSkinningDataForCloth(const SkinMeshInfo& info, bool readBack)
{
    IPhysics* physics = GetIPhysics();
    if (physics == nullptr || m_Cloth == nullptr)
        return;
    uint8_t* output = static_cast<uint8_t*>(info.outVertices);
    void* normals = info.skinNormals && output != nullptr ? output + info.normalOffset : nullptr;
    void* tangents = info.skinTangents && output != nullptr ? output + info.tangentOffset : nullptr;
    physics->SetUpSkinnedBuffersOnSkinnedCloth(*m_Cloth, output, normals, tangents, (size_t)info.outStride,
                                               readBack);
}

// Runs one pass over the active renderers: those without cloth for kUpdateRendering, those with
// cloth for kUpdateCloth. Records are all prepared before any is consumed, so animator jobs can
// run in parallel. If processed is given, it receives the renderers that were prepared, or is
// emptied when there were none.
void SkinnedMeshRenderer::UpdateAllSkinnedMeshes(UpdateType type, dynamic_array<SkinnedMeshRenderer*>* processed)
{
    testprobe::Trace("SkinnedMeshRenderer::UpdateAllSkinnedMeshes");
    const int flags = type == kUpdateRendering ? kPrepareAllowGPUSkinning : kPrepareKeepCPUCopyForCloth;
    // Counted first so both arrays can reserve their largest possible size.
    size_t listed = 0;
    for (SkinnedMeshRendererList::iterator it = gActiveSkinnedMeshes.begin(); it != gActiveSkinnedMeshes.end(); ++it)
        ++listed;

    dynamic_array<SkinnedMeshRenderer*> renderers(kMemTempAlloc);
    dynamic_array<SkinMeshInfo*> records(kMemTempAlloc);
    renderers.reserve(listed);
    records.reserve(listed);
    JobBatchDispatcher dispatcher(kNormalJobPriority, kJobBatchSizeManual);

    SkinMeshInfo* lastGPURecord = nullptr;
    for (SkinnedMeshRendererList::iterator it = gActiveSkinnedMeshes.begin(); it != gActiveSkinnedMeshes.end(); ++it)
    {
        SkinnedMeshRenderer* renderer = it->GetData();
        const bool hasCloth = renderer->m_Cloth != nullptr;
        if (hasCloth != (type == kUpdateCloth))
            continue;
        SkinMeshInfo* info = renderer->PrepareSkinGPU(flags, &dispatcher);
        if (info == nullptr)
            continue;
        renderers.push_back(renderer);
        records.push_back(info);
        // Ends up as the last GPU record of the pass, so SkinMesh can tell the device which GPU
        // skinning call is the final one.
        if (info->skinOnGPU)
            lastGPURecord = info;
    }
    // Must come before SkinMesh, which blocks on the fences of the jobs batched here.
    dispatcher.KickJobs();

    if (records.empty())
    {
        if (processed != nullptr)
            processed->clear();
        return;
    }

    if (type == kUpdateRendering)
    {
        GfxDevice& device = GetGfxDevice();
        const size_t bytes = sizeof(GeometryJobInstruction) * records.size();
        alignas(16) uint8_t stackInstructions[kMaxStackInstructionBytes];
        void* heapInstructions = nullptr;
        GeometryJobInstruction* instructions = reinterpret_cast<GeometryJobInstruction*>(stackInstructions);
        // A small batch stays on the stack. One that needs exactly the stack size or more goes to
        // the heap, with the same 16-byte alignment.
        if (bytes >= kMaxStackInstructionBytes)
        {
            heapInstructions = KORVA_MALLOC_ALIGNED(kMemTempAlloc, bytes, 16);
            instructions = static_cast<GeometryJobInstruction*>(heapInstructions);
        }
        int count = 0;
        // count advances only for CPU records, so the instructions stay contiguous even when GPU
        // records lie between them.
        for (size_t i = 0; i < records.size(); ++i)
            renderers[i]->SkinMesh(records[i], records[i] == lastGPURecord, device, instructions, count);
        if (count > 0)
            device.ScheduleGeometryJobsInternal(SkinnedMeshGeometryJob, instructions, (uint32_t)count);
        if (heapInstructions != nullptr)
            KORVA_FREE(kMemTempAlloc, heapInstructions);
    }
    else
    {
        dynamic_array<JobFence> fences(kMemTempAlloc);
        // Sized before scheduling, so the fence references handed to the dispatcher do not move.
        fences.resize_initialized(records.size(), JobFence());
        JobBatchDispatcher clothDispatcher(kNormalJobPriority, kJobBatchSizeManual);
        for (size_t i = 0; i < records.size(); ++i)
            clothDispatcher.ScheduleJobDependsInternal(fences[i], SkinnedMeshClothJob, records[i], JobFence());
        clothDispatcher.KickJobs();
        for (size_t i = 0; i < records.size(); ++i)
        {
            // Each record's job has to finish before the cloth is given its output and before the
            // record is freed.
            CompleteFenceInternal(fences[i]);
            renderers[i]->ReadSkinningDataForCloth(*records[i], false);
            SkinMeshInfo::Deallocate(records[i]);
        }
    }

    if (processed != nullptr)
        processed->assign(renderers.begin(), renderers.end());
}

// Copies the CPU-skinned vertices of each renderer to its vertex buffer and refreshes the bounds
// from the cloth. Renderers without a CPU copy are skipped.
void SkinnedMeshRenderer::UploadCloths(const dynamic_array<SkinnedMeshRenderer*>& renderers)
{
    GfxDevice& device = GetGfxDevice();
    for (SkinnedMeshRenderer* renderer : renderers)
    {
        if (renderer->m_SkinnedVertices.empty())
            continue;
        if (renderer->m_VertexBuffer != nullptr)
        {
            void* mapped = device.BeginWriteVertices(renderer->m_VertexBuffer, 0, 0);
            if (mapped != nullptr)
            {
                // The copy is limited to the smaller of the two sizes, since either could have
                // changed since the last prepare.
                std::memcpy(mapped, renderer->m_SkinnedVertices.data(),
                            std::min(renderer->m_SkinnedVertices.size(), renderer->m_VertexBuffer->GetBufferSize()));
                device.EndWriteVertices(renderer->m_VertexBuffer, renderer->m_VertexBuffer->GetBufferSize());
                // From here on Render uses this buffer in place of the mesh's stream 0.
                renderer->m_SkinnedBufferWritten = true;
            }
        }
        if (renderer->m_Cloth != nullptr)
        {
            Transform* root = renderer->GetActualRootBoneFromAnyThread();
            const Matrix4x4f worldToLocal = root != nullptr ? root->GetWorldToLocalMatrix() : Matrix4x4f::identity;
            // The cloth reports its box in world space, while the renderer stores bounds relative
            // to the root bone.
            TransformAABB(renderer->m_Cloth->GetWorldBoundingBox(), worldToLocal, renderer->m_AABB);
            // Makes UpdateLocalAABB return this box instead of the rest estimate, until SetMesh
            // marks it dirty again.
            renderer->m_DirtyAABB = false;
            renderer->BoundsChanged();
        }
    }
}

// Blend shapes.

void SkinnedMeshRenderer::SetBlendShapeWeight(unsigned index, float weight)
{
    if (index < m_BlendShapeCount)
    {
        // Grows straight to the mesh's full shape count. With 5 shapes and no weights yet, setting
        // index 2 creates 5 entries, the other four 0.
        if (m_BlendShapeWeights.size() < (size_t)index + 1)
            m_BlendShapeWeights.resize_initialized(m_BlendShapeCount, 0.0f);
        m_BlendShapeWeights[index] = weight;
        return;
    }
    DebugStringToFile(FormatString("Array index (%d) is out of bounds (size=%d)", (int)index,
                                   (int)m_BlendShapeWeights.size())
                          .c_str(),
                      0, __FILE__, __LINE__, kError, GetInstanceID());
}

// An index past the stored weights reads as 0 without an error, which also covers shapes whose
// weight was never set.
float SkinnedMeshRenderer::GetBlendShapeWeight(unsigned index) const
{
    return index < m_BlendShapeWeights.size() ? m_BlendShapeWeights[index] : 0.0f;
}
