/*
 * Deforms mesh vertices on the CPU from one SkinMeshInfo record, and creates and frees that
 * record. DeformSkinnedMeshJob picks the output, runs DeformSkinnedMesh and frees the record.
 * DeformSkinnedMesh waits for the fence, writes blend shapes into a temporary buffer that becomes
 * the skinning input, then tries SkinMeshOptimizedMobile and falls back to SkinMesh when that
 * declines. Both end in SkinOneVertex, so they differ in how they step through memory, not in the
 * arithmetic. The vertex loops are templates on bone count and channels, which settles those
 * choices once per mesh instead of once per vertex.
 */
#include "Runtime/Graphics/Mesh/MeshSkinning.h"

#include <algorithm>
#include <cstring>
#include <xmmintrin.h>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Mesh/MeshBlendShape.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Jobs/Jobs.h"

// Record, palette and weights share one block, so a single free returns all three. With 20 bones
// and 3 blend shapes the size is the palette offset plus 20 * 64 + 3 * 4 = 1292 bytes. The counts
// only shape the layout here; the caller still has to set boneCount and blendshapeCount in the
// record.
SkinMeshInfo* SkinMeshInfo::Allocate(int boneCount, int blendShapeCount)
{
    int matrixCount = boneCount;
    if (boneCount == 0 && blendShapeCount == 0)
        matrixCount = 1; // room for the cloth's root scale
    const size_t size = kSkinMeshInfoPaletteOffset + sizeof(Matrix4x4f) * (size_t)matrixCount +
                        sizeof(float) * (size_t)blendShapeCount;
    uint8_t* block = static_cast<uint8_t*>(KORVA_MALLOC_ALIGNED(kMemTempJobAlloc, size, 64));
    // Clears only the bytes in front of the palette. The matrices and weights are uninitialised
    // until the caller fills them.
    std::memset(block, 0, kSkinMeshInfoPaletteOffset);
    SkinMeshInfo* info = new (block) SkinMeshInfo();
    Matrix4x4f* palette = reinterpret_cast<Matrix4x4f*>(block + kSkinMeshInfoPaletteOffset);
    // With blend shapes but no bones there is no matrix at all, so cachedPose stays null and the
    // weights start right at the palette offset.
    if (matrixCount > 0)
        info->cachedPose = palette;
    if (blendShapeCount > 0)
        info->blendshapeWeights = reinterpret_cast<float*>(palette + matrixCount);
    return info;
}

void SkinMeshInfo::Deallocate(SkinMeshInfo* info)
{
    if (info == nullptr)
        return;
    // The wait comes first, so that work behind the fence has ended before the mesh data and the
    // block are let go.
    if (info->fence.HasGroup())
        CompleteFenceInternal(info->fence);
    if (info->sharedMeshData != nullptr)
        info->sharedMeshData->Release(kMemVertexData);
    // The record was built with placement new, so its destructor has to be called by hand before
    // the raw block is freed.
    info->~SkinMeshInfo();
    KORVA_FREE(kMemTempJobAlloc, info);
}

namespace skinning_detail
{
// The blended matrix's four columns.
struct BlendedColumns
{
    __m128 c[4];
};

// Columns lie one after another, four floats each, so column 3, the translation, starts at float
// 12. The unaligned load means a matrix need not sit on a 16-byte boundary.
inline __m128 LoadColumn(const Matrix4x4f& m, int column)
{
    return _mm_loadu_ps(m.GetPtr() + column * 4);
}

// A one-bone record carries no weight; the matrix is taken unscaled, as if the weight were 1.
inline void BlendOne(const Matrix4x4f* palette, int bone, BlendedColumns& out)
{
    for (int k = 0; k < 4; ++k)
        out.c[k] = LoadColumn(palette[bone], k);
}

// M = sum of w_k * palette[i_k]; the first term is a product, the rest are added in order.
template<int Bones>
inline void BlendMatrices(const Matrix4x4f* palette, const float* weights, const int* indices, BlendedColumns& out)
{
    // Weights are used as given, so they have to add up to 1. With 0.5 and 0.3 on two identical
    // bones the vertex would land at 0.8 of its position; Mesh::GetSkinInfluence rescales its
    // two-bone weights for this reason.
    const __m128 w0 = _mm_set1_ps(weights[0]);
    for (int k = 0; k < 4; ++k)
        out.c[k] = _mm_mul_ps(LoadColumn(palette[indices[0]], k), w0);
    for (int b = 1; b < Bones; ++b)
    {
        const __m128 w = _mm_set1_ps(weights[b]);
        for (int k = 0; k < 4; ++k)
            out.c[k] = _mm_add_ps(out.c[k], _mm_mul_ps(LoadColumn(palette[indices[b]], k), w));
    }
}

// Treats p as having a fourth component of 1, so the translation column is added whole.
inline __m128 TransformPoint(const BlendedColumns& m, const float* p)
{
    __m128 r = _mm_mul_ps(m.c[0], _mm_set1_ps(p[0]));
    r = _mm_add_ps(r, _mm_mul_ps(m.c[1], _mm_set1_ps(p[1])));
    r = _mm_add_ps(r, _mm_mul_ps(m.c[2], _mm_set1_ps(p[2])));
    return _mm_add_ps(r, m.c[3]);
}

// Directions take no translation, so the fourth column is left out. The result is not normalised
// again.
inline __m128 TransformVector(const BlendedColumns& m, const float* v)
{
    __m128 r = _mm_mul_ps(m.c[0], _mm_set1_ps(v[0]));
    r = _mm_add_ps(r, _mm_mul_ps(m.c[1], _mm_set1_ps(v[1])));
    return _mm_add_ps(r, _mm_mul_ps(m.c[2], _mm_set1_ps(v[2])));
}

inline void Store3(float* out, __m128 v)
{
    // Goes through a local array because a direct 16-byte store would spill four bytes into the
    // next channel, or past the buffer at the last vertex.
    float lanes[4];
    _mm_storeu_ps(lanes, v);
    std::memcpy(out, lanes, sizeof(float) * 3);
}

// The influence record of one vertex as weights and indices.
template<int Bones>
struct InfluenceReader;

template<>
struct InfluenceReader<1>
{
    // The record is the bare bone index, four bytes per vertex.
    typedef int Record;
    static void Blend(const Matrix4x4f* palette, const Record& r, BlendedColumns& out) { BlendOne(palette, r, out); }
};

template<>
struct InfluenceReader<2>
{
    typedef BoneInfluence2 Record;
    static void Blend(const Matrix4x4f* palette, const Record& r, BlendedColumns& out)
    {
        BlendMatrices<2>(palette, r.weight, r.boneIndex, out);
    }
};

template<>
struct InfluenceReader<4>
{
    typedef BoneInfluence Record;
    static void Blend(const Matrix4x4f* palette, const Record& r, BlendedColumns& out)
    {
        BlendMatrices<4>(palette, r.weight, r.boneIndex, out);
    }
};

// One vertex: position, then normal and tangent when asked, read and written at the given offsets.
template<int Bones, bool Normals, bool Tangents>
inline void SkinOneVertex(const Matrix4x4f* palette, const typename InfluenceReader<Bones>::Record& influence,
                          const uint8_t* in, uint8_t* out, int normalOffset, int tangentOffset)
{
    BlendedColumns m;
    InfluenceReader<Bones>::Blend(palette, influence, m);
    // Each channel is read in full before it is written, so in and out may point at the same
    // vertex.
    Store3(reinterpret_cast<float*>(out), TransformPoint(m, reinterpret_cast<const float*>(in)));
    if (Normals)
        Store3(reinterpret_cast<float*>(out + normalOffset),
               TransformVector(m, reinterpret_cast<const float*>(in + normalOffset)));
    if (Tangents)
    {
        const float* t = reinterpret_cast<const float*>(in + tangentOffset);
        float* to = reinterpret_cast<float*>(out + tangentOffset);
        // The tangent's fourth component is not part of the direction, so it is carried over
        // untouched.
        const float w = t[3];
        Store3(to, TransformVector(m, t));
        to[3] = w;
    }
}

// Input and output advance by their own strides, but the normal and tangent offsets are shared, so
// both layouts must hold those channels at the same place.
template<int Bones, bool Normals, bool Tangents>
void SkinGeneric(SkinMeshInfo& info)
{
    typedef typename InfluenceReader<Bones>::Record Record;
    const Record* influences = static_cast<const Record*>(info.compactSkin);
    const uint8_t* in = static_cast<const uint8_t*>(info.inVertices);
    uint8_t* out = static_cast<uint8_t*>(info.outVertices);
    for (int v = 0; v < info.vertexCount; ++v)
    {
        SkinOneVertex<Bones, Normals, Tangents>(info.cachedPose, influences[v], in, out, info.normalOffset,
                                                info.tangentOffset);
        in += info.inStride;
        out += info.outStride;
    }
}

// The tight layout: position, normal, tangent packed; the output written contiguously.
template<int Bones, bool Normals, bool Tangents>
void SkinTight(const Matrix4x4f* palette, const uint8_t* begin, const uint8_t* end, const void* influences,
               uint8_t* output)
{
    typedef typename InfluenceReader<Bones>::Record Record;
    // Gives 12, 24 or 40 bytes. Three vertices with normals span 72 bytes, and the loop visits
    // offsets 0, 24 and 48. The fixed offsets 12 and 24 passed below hold only if tangents come
    // together with normals.
    const size_t stride = 12 + (Normals ? 12 : 0) + (Tangents ? 16 : 0);
    const Record* influence = static_cast<const Record*>(influences);
    for (const uint8_t* in = begin; in < end; in += stride, output += stride, ++influence)
    {
        // Only a hint: it may run past the end of the input on the last vertices without faulting.
        __builtin_prefetch(in + 256);
        SkinOneVertex<Bones, Normals, Tangents>(palette, *influence, in, output, 12, 24);
    }
}
}

// These wrappers give the template instances one plain signature, so that SkinMeshOptimizedMobile
// can keep them in a table. Whatever the suffix says, the work is done by the _mm intrinsics
// above.
static void s_SkinVertices_NoNormals_NEON(const Matrix4x4f* palette, const uint8_t* begin, const uint8_t* end,
                                          const void* influences, uint8_t* output)
{
    skinning_detail::SkinTight<1, false, false>(palette, begin, end, influences, output);
}
static void s_SkinVertices_NEON(const Matrix4x4f* palette, const uint8_t* begin, const uint8_t* end,
                                const void* influences, uint8_t* output)
{
    skinning_detail::SkinTight<1, true, false>(palette, begin, end, influences, output);
}
static void s_SkinVertices_Tangents_NEON(const Matrix4x4f* palette, const uint8_t* begin, const uint8_t* end,
                                         const void* influences, uint8_t* output)
{
    skinning_detail::SkinTight<1, true, true>(palette, begin, end, influences, output);
}
static void s_SkinVertices2Bones_NoNormals_NEON(const Matrix4x4f* palette, const uint8_t* begin,
                                                const uint8_t* end, const void* influences, uint8_t* output)
{
    skinning_detail::SkinTight<2, false, false>(palette, begin, end, influences, output);
}
static void s_SkinVertices2Bones_NEON(const Matrix4x4f* palette, const uint8_t* begin, const uint8_t* end,
                                      const void* influences, uint8_t* output)
{
    skinning_detail::SkinTight<2, true, false>(palette, begin, end, influences, output);
}
static void s_SkinVertices2Bones_Tangents_NEON(const Matrix4x4f* palette, const uint8_t* begin,
                                               const uint8_t* end, const void* influences, uint8_t* output)
{
    skinning_detail::SkinTight<2, true, true>(palette, begin, end, influences, output);
}
static void s_SkinVertices4Bones_NoNormals_NEON(const Matrix4x4f* palette, const uint8_t* begin,
                                                const uint8_t* end, const void* influences, uint8_t* output)
{
    skinning_detail::SkinTight<4, false, false>(palette, begin, end, influences, output);
}
static void s_SkinVertices4Bones_NEON(const Matrix4x4f* palette, const uint8_t* begin, const uint8_t* end,
                                      const void* influences, uint8_t* output)
{
    skinning_detail::SkinTight<4, true, false>(palette, begin, end, influences, output);
}
static void s_SkinVertices4Bones_Tangents_NEON(const Matrix4x4f* palette, const uint8_t* begin,
                                               const uint8_t* end, const void* influences, uint8_t* output)
{
    skinning_detail::SkinTight<4, true, true>(palette, begin, end, influences, output);
}

// Warms the cache, then picks one routine by bone count and channels. Returning true means the
// record is finished and SkinMesh must not run; false means nothing has been written.
bool SkinMeshOptimizedMobile(SkinMeshInfo& info)
{
    // The packed layout has no form with tangents but no normals. SkinMesh takes such a record and
    // skins positions only.
    if (info.skinTangents && !info.skinNormals)
        return false;

    const uint8_t* palette = reinterpret_cast<const uint8_t*>(info.cachedPose);
    // Capped at 4096 bytes, the first 64 matrices: 10 bones give 640 bytes and 20 hints, 100 bones
    // stop at 128 hints.
    const int paletteBytes = std::min(info.boneCount * 64, 4096);
    for (int i = 0; i < paletteBytes; i += 32)
        __builtin_prefetch(palette + i);
    const uint8_t* source = static_cast<const uint8_t*>(info.inVertices);
    // Covers the vertices after the first, up to 512 bytes. One vertex gives 0, so no hint is
    // issued; 10 vertices of 24 bytes give 216.
    const int sourceBytes = info.vertexCount > 0 ? std::min(info.inStride * (info.vertexCount - 1), 512) : 0;
    for (int i = 0; i < sourceBytes; i += 32)
        __builtin_prefetch(source + info.inStride + i);

    const uint8_t* end = source + (size_t)info.vertexCount * info.inStride;
    uint8_t* output = static_cast<uint8_t*>(info.outVertices);
    // Column of the table: 0 for positions, 1 with normals, 2 with normals and tangents.
    const int channels = info.skinNormals ? (info.skinTangents ? 2 : 1) : 0;
    typedef void (*TightRoutine)(const Matrix4x4f*, const uint8_t*, const uint8_t*, const void*, uint8_t*);
    static const TightRoutine kRoutines[3][3] = {
        {s_SkinVertices_NoNormals_NEON, s_SkinVertices_NEON, s_SkinVertices_Tangents_NEON},
        {s_SkinVertices2Bones_NoNormals_NEON, s_SkinVertices2Bones_NEON, s_SkinVertices2Bones_Tangents_NEON},
        {s_SkinVertices4Bones_NoNormals_NEON, s_SkinVertices4Bones_NEON, s_SkinVertices4Bones_Tangents_NEON}};
    // Stays -1 for a bone count other than 1, 2 or 4. No routine runs then, and SkinMesh has no
    // case for such counts either.
    int row = -1;
    if (info.bonesPerVertex == 1)
        row = 0;
    else if (info.bonesPerVertex == 2)
        row = 1;
    else if (info.bonesPerVertex == 4)
        row = 2;
    if (row >= 0)
        kRoutines[row][channels](info.cachedPose, source, end, info.compactSkin, output);
    return true;
}

void SkinMesh(SkinMeshInfo& info)
{
    const bool normals = info.skinNormals;
    // Tangents count only together with normals, so just three channel sets need instances.
    const bool tangents = info.skinNormals && info.skinTangents;
    switch (info.bonesPerVertex)
    {
    case 1:
        if (tangents)
            skinning_detail::SkinGeneric<1, true, true>(info);
        else if (normals)
            skinning_detail::SkinGeneric<1, true, false>(info);
        else
            skinning_detail::SkinGeneric<1, false, false>(info);
        break;
    case 2:
        if (tangents)
            skinning_detail::SkinGeneric<2, true, true>(info);
        else if (normals)
            skinning_detail::SkinGeneric<2, true, false>(info);
        else
            skinning_detail::SkinGeneric<2, false, false>(info);
        break;
    case 4:
        if (tangents)
            skinning_detail::SkinGeneric<4, true, true>(info);
        else if (normals)
            skinning_detail::SkinGeneric<4, true, false>(info);
        else
            skinning_detail::SkinGeneric<4, false, false>(info);
        break;
    default:
        break;
    }
}

// Handles four cases: plain copy or cloth scale, blend shapes alone, bones alone, and both. With
// both, the blended vertices are the input to the skinning.
void DeformSkinnedMesh(SkinMeshInfo& info)
{
    if (info.fence.HasGroup())
        CompleteFenceInternal(info.fence);
    if (info.outVertices == nullptr)
        return;

    const size_t bytes = (size_t)info.inStride * info.vertexCount;
    if (info.boneCount == 0 && info.blendshapeCount == 0)
    {
        // The whole vertices are copied first so that the other channels arrive too; the scaled
        // positions then overwrite the copied ones.
        std::memcpy(info.outVertices, info.inVertices, bytes);
        // Cloth without bones: slot 0 holds the root bone's world scale.
        if (info.cachedPose != nullptr)
            TransformPoints3x3(info.cachedPose[0], static_cast<const Vector3f*>(info.inVertices), info.inStride,
                               static_cast<Vector3f*>(info.outVertices), info.outStride, info.vertexCount);
        return;
    }

    uint8_t* blended = nullptr;
    if (info.blendshapeCount > 0 && info.blendshapes != nullptr)
    {
        // An empty mesh still asks for 16 bytes, so the allocation size is never zero.
        blended = static_cast<uint8_t*>(KORVA_MALLOC_ALIGNED(kMemTempAlloc, bytes > 0 ? bytes : 16, 16));
        ApplyBlendShapes(info, blended);
        // With bones the blended copy replaces the input, and skinning writes the output. Without
        // bones the blended copy is already the result.
        if (info.boneCount > 0)
            info.inVertices = blended;
        else
            std::memcpy(info.outVertices, blended, bytes);
    }
    else if (info.boneCount == 0)
    {
        std::memcpy(info.outVertices, info.inVertices, bytes);
    }

    // Skinning has to finish before the free below, because inVertices may point into the blended
    // buffer.
    if (info.boneCount > 0 && !SkinMeshOptimizedMobile(info))
        SkinMesh(info);

    if (blended != nullptr)
        KORVA_FREE(kMemTempAlloc, blended);
}

// Takes ownership of the record: it is gone on return, even when there was no output to write. A
// set outputVertexData replaces whatever outVertices held.
void DeformSkinnedMeshJob(SkinMeshInfo* info)
{
    if (info->outputVertexData != nullptr)
        info->outVertices = info->outputVertexData;
    DeformSkinnedMesh(*info);
    SkinMeshInfo::Deallocate(info);
}
