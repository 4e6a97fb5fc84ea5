/*
 * Turns an Animator's global-space skeleton pose into one matrix per bone, relative to the root
 * node and combined with the mesh's bind poses where there are any. The order matters: the base
 * matrix and bone matrices are built from the pose, the pose is handed back, the bind poses are
 * multiplied in, and then the mesh data and the task are let go. The job function is a thin entry
 * to the same work.
 */
#include "Runtime/Animation/CalculateAnimatorSkinMatrices.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Matrix4x4Simd.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/talvine/math.h"
#include "Runtime/talvine/skeleton/skeleton.h"

namespace
{
Vector3f SkinMatrixVector(const math::float4& v)
{
    return Vector3f(v.x, v.y, v.z);
}

Quaternionf SkinMatrixRotation(const math::float4& q)
{
    return Quaternionf(q.x, q.y, q.z, q.w);
}
} // namespace

void DoCalculateAnimatorSkinMatrices(CalculateSkinMatricesTask* task)
{
    const int boneCount = task->boneCount;
    Matrix4x4f* output = task->outPose;
    Matrix4x4f base;
    // Stays identity when the root index names no node, so the bones then keep the pose's global
    // space.
    base.SetIdentity();

    talvine::skeleton::SkeletonPose* toFree = nullptr;
    const talvine::skeleton::SkeletonPose* pose = task->animator->GetGlobalSpaceSkeletonPose(&toFree);
    if (pose != nullptr)
    {
        // Indices kept from an earlier avatar, or 0xFFFF from a failed mapping, name no node: identities.
        const uint32_t nodeCount = pose->m_Count;
        const int rootIndex = task->rootSkeletonIndex;
        if (rootIndex >= 0 && (uint32_t)rootIndex < nodeCount)
        {
            const math::xform& root = pose->m_X[rootIndex];
            // Inverts the root's rotation and translation; its scale is not undone. An unrotated
            // root at (0, 1, 0) gives a base translation of (0, -1, 0).
            const math::float4 inverse = math::qconj(root.q);
            const math::float4 t = math::rotate(inverse, -root.t);
            base.SetTRS(SkinMatrixVector(t), SkinMatrixRotation(math::normalize(inverse)), Vector3f(1.0f, 1.0f, 1.0f));
        }
        for (int i = 0; i < boneCount; ++i)
        {
            const uint16_t node = task->skeletonIndices[i];
            if (node >= nodeCount)
            {
                output[i].SetIdentity();
                continue;
            }
            const math::xform& x = pose->m_X[node];
            output[i].SetTRS(SkinMatrixVector(x.t), SkinMatrixRotation(math::normalize(x.q)), SkinMatrixVector(x.s));
        }
    }
    else
    {
        DebugStringToFile("no animated pose. thread failure.", 0, __FILE__, __LINE__, kError);
        for (int i = 0; i < boneCount; ++i)
            output[i].SetIdentity();
    }
    task->animator->FreeGlobalSpaceSkeletonPose(toFree);

    if (task->sharedMeshData != nullptr)
    {
        // Only bones that have a bind pose are multiplied.
        const dynamic_array<Matrix4x4f>& bindPoses = task->sharedMeshData->m_Skinning.m_BindPose;
        // With 5 bones and 3 bind poses, bones 3 and 4 keep the matrices written above, without
        // the base applied.
        const int count = (size_t)boneCount < bindPoses.size() ? boneCount : (int)bindPoses.size();
        if (count > 0)
            MultiplyMatrixArrayWithBase4x4_NEON(&base, output, bindPoses.data(), output, count);
        // Must follow the multiplication, because bindPoses refers into this data.
        task->sharedMeshData->Release(kMemVertexData);
    }
    KORVA_FREE(kMemTempJobAlloc, task);
}

void CalculateAnimatorSkinMatricesJob(void* task, unsigned)
{
    DoCalculateAnimatorSkinMatrices(static_cast<CalculateSkinMatricesTask*>(task));
}
