#pragma once

// The renderer that deforms its mesh every frame by bone matrices and blend-shape weights, on job threads into a
// vertex buffer of its own or on the GPU, and hands the skinned vertices to an attached cloth. The class has no
// stored form and is made in code only; the active ones are walked once a frame by UpdateAllSkinnedMeshes.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/Graphics/Mesh/MeshSkinning.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/UniqueIDGenerator.h"
#include "Runtime/Utilities/dynamic_array.h"

class Animator;
class GfxDevice;
class JobBatchDispatcher;
class Mesh;
class SharedMeshData;
class Transform;
class VertexBuffer;
struct GPUSkinPoseBuffer;
namespace Korva
{
class Cloth;
}

// Handed to the animation module's skin-matrix function, which frees it (kMemTempJobAlloc).
struct CalculateSkinMatricesTask
{
    Animator* animator;
    const uint16_t* skeletonIndices;
    int rootSkeletonIndex;
    int boneCount;
    SharedMeshData* sharedMeshData; // null: plain global poses; else multiplied by the bind poses, then released
    Matrix4x4f* outPose;
};

class SkinnedMeshRenderer;
typedef List<ListNode<SkinnedMeshRenderer> > SkinnedMeshRendererList;
extern SkinnedMeshRendererList gActiveSkinnedMeshes;

class SkinnedMeshRenderer : public Renderer
{
public:
    // Preparation flags.
    enum
    {
        kPrepareDontTouchVertexBuffer = 1,
        kPrepareKeepCPUCopyForCloth = 2,
        kPrepareAllowGPUSkinning = 8
    };
    // Update types of UpdateAllSkinnedMeshes.
    enum UpdateType
    {
        kUpdateCloth = 0,
        kUpdateRendering = 1
    };
    // Instructions for more renderers than fit in this many bytes come from temporary memory.
    static const size_t kMaxStackInstructionBytes = 2000;

    SkinnedMeshRenderer(MemLabelId label, ObjectCreationMode mode);
    ~SkinnedMeshRenderer() override;

    void MainThreadCleanup() override;
    // Draws the mesh's indices over the skinned vertex buffer once this frame's skinning wrote it, else the mesh
    // as it is.
    void Render(int subsetIndex, const ChannelAssigns& channels) override;
    // The bounds a cloth gave; otherwise the mesh's rest bounds grown to hold any turn about their centre.
    void UpdateLocalAABB() override;

    // The per-frame pipeline over gActiveSkinnedMeshes.
    static void UpdateAllSkinnedMeshes(UpdateType type, dynamic_array<SkinnedMeshRenderer*>* processed);
    static void UploadCloths(const dynamic_array<SkinnedMeshRenderer*>& renderers);

    SkinMeshInfo* PrepareSkinGPU(int flags, JobBatchDispatcher* dispatcher);
    SkinMeshInfo* PrepareSkinCommon(int flags, JobBatchDispatcher* dispatcher);
    void SkinMesh(SkinMeshInfo* info, bool lastGPUSkinThisFrame, GfxDevice& device,
                  GeometryJobInstruction* instructions, int& instructionCount);
    void EndCurrentSkinningInstance();
    bool DoesQualifyForGPUSkinning() const;
    void ReadSkinningDataForCloth(const SkinMeshInfo& info, bool readBack);

    // rootWorldToLocal * pose[i] * bindPose[i] for count bones; false when the poses are not available.
    bool CalculateSkinningMatrices(const Matrix4x4f& rootWorldToLocal, Matrix4x4f* out, int count);
    bool CalculateAnimatedPoses(Matrix4x4f* out, int count);

    Transform& GetActualRootBone();
    Transform* GetActualRootBoneFromAnyThread() const;

    void CreateCachedAnimatorBinding();
    void ClearCachedAnimatorBinding();
    static void AnimatorModifiedCallback(void* userData, void* sender, int eventKind);

    // Mesh, bones and settings.
    void SetMesh(PPtr<Mesh> mesh);
    PPtr<Mesh> GetMeshReference() const { return m_Mesh; }
    Mesh* GetMesh() const;
    Mesh* GetCachedMesh() const { return m_CachedMesh; }
    void SetBones(const dynamic_array<PPtr<Transform> >& bones) { m_Bones = bones; }
    const dynamic_array<PPtr<Transform> >& GetBones() const { return m_Bones; }
    void SetRootBone(PPtr<Transform> rootBone) { m_RootBone = rootBone; }
    PPtr<Transform> GetRootBone() const { return m_RootBone; }
    void SetQuality(int quality) { m_Quality = quality; }
    int GetQuality() const { return m_Quality; }
    void SetCloth(Korva::Cloth* cloth) { m_Cloth = cloth; }
    Korva::Cloth* GetCloth() const { return m_Cloth; }

    // Blend shapes.
    void SetBlendShapeWeight(unsigned index, float weight);
    float GetBlendShapeWeight(unsigned index) const;
    uint32_t GetBlendShapeCount() const { return m_BlendShapeCount; }
    const dynamic_array<float>& GetBlendShapeWeights() const { return m_BlendShapeWeights; }

    // What the pipeline keeps.
    VertexBuffer* GetVertexBuffer() const { return m_VertexBuffer; }
    const dynamic_array<uint8_t>& GetSkinnedVertices() const { return m_SkinnedVertices; }
    GPUSkinPoseBuffer* GetGPUSkinPoseBuffer() const { return m_GPUSkinPoseBuffer; }
    UniqueSmallID GetCurrentSkinningJob() const { return m_CurrentSkinningJob; }
    const dynamic_array<uint16_t>& GetCachedSkeletonIndices() const { return m_CachedSkeletonIndices; }
    int GetRootSkeletonIndex() const { return m_RootSkeletonIndex; }
    Animator* GetCachedAnimator() const { return m_CachedAnimator; }
    JobFence& GetSkinMatricesFence() { return m_SkinMatricesFence; }
    uint32_t GetCachedChannelMask() const { return m_CachedChannelMask; }
    const AABB& GetSkinnedLocalAABB() const { return m_AABB; }
    bool IsSkinnedAABBDirty() const { return m_DirtyAABB; }
    bool IsSkinnedBufferWritten() const { return m_SkinnedBufferWritten; }

private:
    JobFence m_SkinMatricesFence;
    UniqueSmallID m_CurrentSkinningJob;
    PPtr<Mesh> m_Mesh;
    Mesh* m_CachedMesh;
    dynamic_array<PPtr<Transform> > m_Bones;
    PPtr<Transform> m_RootBone;
    dynamic_array<uint16_t> m_CachedSkeletonIndices;
    int m_RootSkeletonIndex;
    Animator* m_CachedAnimator;
    uint32_t m_BlendShapeCount;
    dynamic_array<float> m_BlendShapeWeights;
    AABB m_AABB;
    bool m_DirtyAABB;
    int m_Quality;
    VertexBuffer* m_VertexBuffer;
    dynamic_array<uint8_t> m_SkinnedVertices;
    uint32_t m_CachedChannelMask;
    Korva::Cloth* m_Cloth;
    GPUSkinPoseBuffer* m_GPUSkinPoseBuffer;

    // The vertex buffer's storage as last specified.
    int m_VertexBufferMode;
    size_t m_VertexBufferSize;
    bool m_PoseBufferRequested;
    bool m_VisibleThisFrame; // the per-frame marker
    bool m_SkinnedBufferWritten; // this frame's skinning went into the vertex buffer
    ListNode<SkinnedMeshRenderer> m_ActiveNode;
};
