#pragma once

// CPU skinning: one record per mesh and frame, filled by the skinned mesh renderer and run on a job thread. Blend
// shapes are added first, then each vertex is moved by the weighted sum of its bones' matrices.
#include <cstddef>
#include <cstdint>

#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Math/Matrix4x4.h"

struct BlendShapeData;
class SharedMeshData;
class VertexBuffer;

// The geometry job's output pointer comes first (GeometryJobData).
struct SkinMeshInfo : GeometryJobData
{
    int bonesPerVertex;
    const void* compactSkin; // BoneInfluence, BoneInfluence2 or int per vertex
    int boneCount;
    const void* inVertices;
    void* outVertices;
    int inStride;
    int outStride;
    int normalOffset;
    int tangentOffset;
    bool skinNormals;
    bool skinTangents;
    int vertexCount;
    Matrix4x4f* cachedPose;
    float* blendshapeWeights;
    int blendshapeCount;
    const BlendShapeData* blendshapes;
    JobFence fence;
    bool skinOnGPU;
    VertexBuffer* gpuSourceBuffer;
    SharedMeshData* sharedMeshData;

    // One zeroed block (kMemTempJobAlloc, 64-byte aligned): the record, the palette, then the weights.
    static SkinMeshInfo* Allocate(int boneCount, int blendShapeCount);
    // Waits for the fence, releases the shared mesh data and frees the block; null is fine.
    static void Deallocate(SkinMeshInfo* info);
};

// Offset of the palette inside an allocated record's block.
const size_t kSkinMeshInfoPaletteOffset = (sizeof(SkinMeshInfo) + 63) & ~(size_t)63;

void DeformSkinnedMesh(SkinMeshInfo& info);
// The geometry job: output from the mapped region, deform, free the record.
void DeformSkinnedMeshJob(SkinMeshInfo* info);
// The tight-layout family (12, 24 or 40 bytes a vertex); false when it declines the record.
bool SkinMeshOptimizedMobile(SkinMeshInfo& info);
// The generic family: any stride and channel offsets.
void SkinMesh(SkinMeshInfo& info);
