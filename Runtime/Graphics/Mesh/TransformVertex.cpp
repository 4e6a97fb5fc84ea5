/*
 * Moves vertices through a 4x4 matrix on the CPU and writes them one after another into a packed
 * output stream. TransformVertices turns a channel mask into offsets plus one block to copy;
 * TransformVerticesStridedARM then asks ChooseTransformLoop whether a fixed-layout loop fits and
 * otherwise falls back on the reference loop. Sprites take a shorter path: TransformSprite writes
 * the vertices with one shared normal, tangent and colour, then rebases the indices. Nothing is
 * kept between calls, and the caller must supply destinations large enough for the resulting
 * vertex size.
 */
#include "Runtime/Graphics/Mesh/TransformVertex.h"

#include <cstring>

#include "Runtime/Graphics/Mesh/MeshBuffers.h"
#include "Runtime/Graphics/SpriteVertex.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"

namespace
{
// Source and destination bytes carry no alignment promise: every access goes through memcpy.
inline void Load3(const uint8_t* p, float out[3]) { std::memcpy(out, p, 12); }
// Moves dst past the floats it writes. As dst is taken by reference, the order of the Store and
// CopyWords calls is what defines the output vertex layout.
inline void Store(uint8_t*& dst, const float* values, size_t count)
{
    std::memcpy(dst, values, count * sizeof(float));
    dst += count * sizeof(float);
}
inline void CopyWords(uint8_t*& dst, const uint8_t* src, int words)
{
    std::memcpy(dst, src, (size_t)words * 4);
    dst += (size_t)words * 4;
}

// (m00 x + m01 y) + m02 z + m03: the reference order.
inline void RefPoint(const float* m, const float v[3], float out[3])
{
    // Matrices are column-major: row r of column c is m[c * 4 + r], so m[12 + r] is the
    // translation. FastPoint adds the same terms in another order, so the two can differ in the
    // last bits of a float.
    for (int r = 0; r < 3; ++r)
        out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r];
}
// The matrix here is a packed 3x3, so its columns are three floats apart rather than four.
inline void RefVector3(const float* m3, const float v[3], float out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m3[r] * v[0] + m3[3 + r] * v[1] + m3[6 + r] * v[2];
}

// ((m03 + m00 x) + m01 y) + m02 z: the order of the fixed-layout loops, which keep the translation as the
// accumulator's start.
inline void FastPoint(const float* m, const float v[3], float out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = ((m[12 + r] + m[r] * v[0]) + m[4 + r] * v[1]) + m[8 + r] * v[2];
}
// Reads the 3x3 part straight from the 4x4 matrix, skipping the translation. This is the plain
// matrix, so normals that need the inverse transpose cannot come through here.
inline void FastVector(const float* m, const float v[3], float out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = (m[r] * v[0] + m[4 + r] * v[1]) + m[8 + r] * v[2];
}

// Reference loop: offsets and strides are runtime values, so it handles layouts the fixed loops do
// not. Normals go through n3 and tangents through m3, which differ once the inverse transpose is
// asked for. The template flags keep the negative offset of an absent channel from being used.
template<bool kNormals, bool kTangents>
void TransformVerticesInnerLoop(uint8_t* dst, const float* m, const float* n3, const float* m3, uint32_t count,
                                const uint8_t* src, int normalOffset, int tangentOffset, int srcStride,
                                const uint8_t* copySrc, int copyStride, int copyWords)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        float v[3], out[3];
        Load3(src, v);
        RefPoint(m, v, out);
        Store(dst, out, 3);
        if (kNormals)
        {
            Load3(src + normalOffset, v);
            RefVector3(n3, v, out);
            Store(dst, out, 3);
        }
        // The block has its own stride because it may come from another stream than the position.
        // A null copySrc leaves no gap in the output.
        if (copySrc != nullptr)
        {
            CopyWords(dst, copySrc, copyWords);
            copySrc += copyStride;
        }
        // The fourth component is not part of the direction, so it is copied unchanged.
        if (kTangents)
        {
            float t[4];
            std::memcpy(t, src + tangentOffset, 16);
            RefVector3(m3, t, out);
            Store(dst, out, 3);
            Store(dst, t + 3, 1);
        }
        src += srcStride;
    }
}

// Positions, then (kNormal) normals, the K words copied from copySrc and (kTangent) tangents read from `tangent`,
// all with the source's stride.
template<int K, bool kNormal, bool kTangent>
void TransformStridedLoop(const void* src, const void* srcEnd, const void* copySrc, const float* m, void* dst,
                          int srcStride, const void* tangent)
{
    const uint8_t* s = static_cast<const uint8_t*>(src);
    const uint8_t* c = static_cast<const uint8_t*>(copySrc);
    const uint8_t* t = static_cast<const uint8_t*>(tangent);
    uint8_t* d = static_cast<uint8_t*>(dst);
    // The end is a source address, not a count. With no vertices both pointers are equal and
    // nothing is written.
    for (; s < static_cast<const uint8_t*>(srcEnd); s += srcStride)
    {
        float v[3], out[3];
        Load3(s, v);
        FastPoint(m, v, out);
        Store(d, out, 3);
        if (kNormal)
        {
            Load3(s + 12, v);
            FastVector(m, v, out);
            Store(d, out, 3);
        }
        if (K > 0)
        {
            // The block advances by the vertex stride, which is why ChooseTransformLoop insists on
            // equal strides. K, not the pointer, decides whether to copy, so copySrc must be valid
            // when K is above 0.
            CopyWords(d, c, K);
            c += srcStride;
        }
        if (kTangent)
        {
            float tw[4];
            std::memcpy(tw, t, 16);
            FastVector(m, tw, out);
            Store(d, out, 3);
            Store(d, tw + 3, 1);
            t += srcStride;
        }
    }
}

// Wraps one loop instance in a plain function whose address fits the tables below. K is pasted
// into the name as well as used as the template argument, so it must be a literal number.
#define KORVA_TRANSFORM_FAMILY(FAMILY, NORMAL, K)                                                                  \
    void s_TransformVertices_Strided_##FAMILY##_##K##_NEON(const void* src, const void* srcEnd, const void* copySrc, \
                                                            const float* m, void* dst, int srcStride)             \
    {                                                                                                              \
        TransformStridedLoop<K, NORMAL, false>(src, srcEnd, copySrc, m, dst, srcStride, nullptr);                  \
    }
#define KORVA_TRANSFORM_FAMILY_T(K)                                                                                \
    void s_TransformVertices_Strided_XYZNT_##K##_NEON(const void* src, const void* srcEnd, const void* copySrc,    \
                                                       const float* m, void* dst, int srcStride, const void* t)  \
    {                                                                                                              \
        TransformStridedLoop<K, true, true>(src, srcEnd, copySrc, m, dst, srcStride, t);                           \
    }

// The positions-only, with-normals and with-tangents functions for K copied words.
#define KORVA_TRANSFORM_FAMILIES(K)          \
    KORVA_TRANSFORM_FAMILY(XYZ, false, K)    \
    KORVA_TRANSFORM_FAMILY(XYZN, true, K)    \
    KORVA_TRANSFORM_FAMILY_T(K)
// Variants for 0 to 5 words, matching the six entries of each table and the largest entry
// ChooseTransformLoop returns for them.
KORVA_TRANSFORM_FAMILIES(0)
KORVA_TRANSFORM_FAMILIES(1)
KORVA_TRANSFORM_FAMILIES(2)
KORVA_TRANSFORM_FAMILIES(3)
KORVA_TRANSFORM_FAMILIES(4)
KORVA_TRANSFORM_FAMILIES(5)
#undef KORVA_TRANSFORM_FAMILIES
#undef KORVA_TRANSFORM_FAMILY
#undef KORVA_TRANSFORM_FAMILY_T

template<bool kNormal, bool kTangent>
void TransformSpriteLoop(uint8_t* d, const float* m, uint32_t count, const SpriteVertex* src, uint32_t color)
{
    // One normal and one tangent serve the whole call, so they are computed before the loop: the
    // negated third matrix column and the first column. Scale in the matrix therefore shows in
    // their length.
    float normal[3], tangent[4];
    if (kNormal)
        for (int r = 0; r < 3; ++r)
            normal[r] = -m[8 + r];
    if (kTangent)
    {
        for (int r = 0; r < 3; ++r)
            tangent[r] = m[r];
        tangent[3] = -1.0f;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        float v[3] = { src[i].pos.x, src[i].pos.y, src[i].pos.z }, out[3];
        FastPoint(m, v, out);
        Store(d, out, 3);
        if (kNormal)
            Store(d, normal, 3);
        std::memcpy(d, &color, 4);
        d += 4;
        const float uv[2] = { src[i].uv.x, src[i].uv.y };
        Store(d, uv, 2);
        if (kTangent)
            Store(d, tangent, 4);
    }
}

void s_TransformSpriteVertices_XYZ_NEON(uint8_t* d, const float* m, uint32_t count, const SpriteVertex* src,
                                        uint32_t color)
{
    TransformSpriteLoop<false, false>(d, m, count, src, color);
}
void s_TransformSpriteVertices_XYZN_NEON(uint8_t* d, const float* m, uint32_t count, const SpriteVertex* src,
                                         uint32_t color)
{
    TransformSpriteLoop<true, false>(d, m, count, src, color);
}
void s_TransformSpriteVertices_XYZNT_NEON(uint8_t* d, const float* m, uint32_t count, const SpriteVertex* src,
                                          uint32_t color)
{
    TransformSpriteLoop<true, true>(d, m, count, src, color);
}
}

namespace TransformNEON
{
const TransformFunc TransformXYZ[6] = {
    s_TransformVertices_Strided_XYZ_0_NEON, s_TransformVertices_Strided_XYZ_1_NEON,
    s_TransformVertices_Strided_XYZ_2_NEON, s_TransformVertices_Strided_XYZ_3_NEON,
    s_TransformVertices_Strided_XYZ_4_NEON, s_TransformVertices_Strided_XYZ_5_NEON,
};
const TransformFunc TransformXYZN[6] = {
    s_TransformVertices_Strided_XYZN_0_NEON, s_TransformVertices_Strided_XYZN_1_NEON,
    s_TransformVertices_Strided_XYZN_2_NEON, s_TransformVertices_Strided_XYZN_3_NEON,
    s_TransformVertices_Strided_XYZN_4_NEON, s_TransformVertices_Strided_XYZN_5_NEON,
};
const TransformTangentFunc TransformXYZNT[6] = {
    s_TransformVertices_Strided_XYZNT_0_NEON, s_TransformVertices_Strided_XYZNT_1_NEON,
    s_TransformVertices_Strided_XYZNT_2_NEON, s_TransformVertices_Strided_XYZNT_3_NEON,
    s_TransformVertices_Strided_XYZNT_4_NEON, s_TransformVertices_Strided_XYZNT_5_NEON,
};
}

// The fixed loops have neither a second stride nor a separate normal matrix, so a block with
// another stride or a non-zero flag rules them out. Copy sizes up to 23 pass because 23 / 4 is 5;
// 24 would give entry 6, past the end of the tables.
TransformLoopChoice ChooseTransformLoop(int normalOffset, int tangentOffset, int srcStride, const void* copySrc,
                                        int copyStride, uint32_t copySize, uint32_t flags)
{
    const int k = (int)(copySize / 4);
    if (copySize <= 23 && (copySrc == nullptr || copyStride == srcStride) && flags == 0)
    {
        if (tangentOffset < 0)
            return { normalOffset < 0 ? kTransformLoopXYZ : kTransformLoopXYZN, k };
        // A tangent without a normal has no fixed family and goes on to the reference loop.
        if (normalOffset >= 0)
            return { kTransformLoopXYZNT, k };
    }
    return { kTransformLoopReference, 0 };
}

void TransformVerticesStridedREF(void* dst, const Matrix4x4f& matrix, uint32_t count, const void* src,
                                 int normalOffset, int tangentOffset, int srcStride, const void* copySrc,
                                 int copyStride, uint32_t copySize, uint32_t flags)
{
    // m3 stays the plain 3x3 part for the tangents, while n3 may be inverted and transposed. For a
    // scale of (2, 1, 1) a normal's x is then halved and a tangent's x doubled, which keeps
    // normals perpendicular to the scaled surface.
    Matrix3x3f m3(matrix);
    Matrix3x3f n3 = m3;
    if ((flags & kGfxTransformVerticesInverseTransposeNormals) != 0)
        n3.InvertTranspose();
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    const uint8_t* c = static_cast<const uint8_t*>(copySrc);
    const int words = (int)(copySize / 4);
    const float* m = matrix.GetPtr();
    if (normalOffset >= 0 && tangentOffset >= 0)
        TransformVerticesInnerLoop<true, true>(d, m, n3.GetPtr(), m3.GetPtr(), count, s, normalOffset, tangentOffset,
                                               srcStride, c, copyStride, words);
    else if (normalOffset >= 0)
        TransformVerticesInnerLoop<true, false>(d, m, n3.GetPtr(), m3.GetPtr(), count, s, normalOffset,
                                                tangentOffset, srcStride, c, copyStride, words);
    else if (tangentOffset >= 0)
        TransformVerticesInnerLoop<false, true>(d, m, n3.GetPtr(), m3.GetPtr(), count, s, normalOffset,
                                                tangentOffset, srcStride, c, copyStride, words);
    else
        TransformVerticesInnerLoop<false, false>(d, m, n3.GetPtr(), m3.GetPtr(), count, s, normalOffset,
                                                 tangentOffset, srcStride, c, copyStride, words);
}

void TransformVerticesStridedARM(void* dst, const Matrix4x4f& matrix, uint32_t count, const void* src,
                                 int normalOffset, int tangentOffset, int srcStride, const void* copySrc,
                                 int copyStride, uint32_t copySize, uint32_t flags)
{
    const TransformLoopChoice choice =
        ChooseTransformLoop(normalOffset, tangentOffset, srcStride, copySrc, copyStride, copySize, flags);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    const void* srcEnd = s + (size_t)count * (size_t)srcStride;
    switch (choice.kind)
    {
    case kTransformLoopXYZ:
        TransformNEON::TransformXYZ[choice.entry](src, srcEnd, copySrc, matrix.GetPtr(), dst, srcStride);
        break;
    case kTransformLoopXYZN:
        TransformNEON::TransformXYZN[choice.entry](src, srcEnd, copySrc, matrix.GetPtr(), dst, srcStride);
        break;
    case kTransformLoopXYZNT:
        TransformNEON::TransformXYZNT[choice.entry](src, srcEnd, copySrc, matrix.GetPtr(), dst, srcStride,
                                                    s + tangentOffset);
        break;
    default:
        TransformVerticesStridedREF(dst, matrix, count, src, normalOffset, tangentOffset, srcStride, copySrc,
                                    copyStride, copySize, flags);
        break;
    }
}

uint32_t TransformVertices(void* dst, const Matrix4x4f& matrix, const VertexBufferData& vertexData,
                           uint32_t firstVertex, uint32_t vertexCount, uint32_t channelMask, uint32_t flags)
{
    // Position, normal and tangent are read from stream 0, which is taken to start at the
    // beginning of the buffer with the position first in the vertex.
    const uint32_t stride = vertexData.streams[0].stride;
    const uint8_t* src = vertexData.buffer + (size_t)firstVertex * stride;
    const int normalOffset = (channelMask & (1u << 1)) != 0 ? vertexData.channels[1].offset : -1;
    const int tangentOffset = (channelMask & (1u << 7)) != 0 ? vertexData.channels[7].offset : -1;

    const uint8_t* copySrc = nullptr;
    int copyStride = 0;
    uint32_t copySize = 0;
    // The first selected channel fixes the block's start and stride, and later ones just add their
    // size, so the selected channels must lie next to each other in one stream. A 4-byte colour
    // and a two-float TEXCOORD give a 12-byte block, hence entry 3 of a fixed family.
    for (int channel = 2; channel <= 6; ++channel)
    {
        if ((channelMask & (1u << channel)) == 0)
            continue;
        const ChannelInfo& info = vertexData.channels[channel];
        if (copySrc == nullptr)
        {
            const StreamInfo& stream = vertexData.streams[info.stream];
            copySrc = vertexData.buffer + stream.offset + info.offset + (size_t)firstVertex * stream.stride;
            copyStride = stream.stride;
        }
        copySize += info.GetElementSize();
    }
    // Without bytes to copy, a leftover pointer would let its stride rule out the fixed loops for
    // no reason.
    if (copySize == 0)
        copySrc = nullptr;

    TransformVerticesStridedARM(dst, matrix, vertexCount, src, normalOffset, tangentOffset, (int)stride, copySrc,
                                copyStride, copySize, flags);
    return vertexCount;
}

void TransformSpriteVerticesNEON(void* dst, const Matrix4x4f& matrix, uint32_t byteCount, const SpriteVertex* src,
                                 uint32_t color, bool hasNormal, bool hasTangent)
{
    const uint32_t count = byteCount / sizeof(SpriteVertex);
    uint8_t* d = static_cast<uint8_t*>(dst);
    // A tangent without a normal is dropped, in step with GetTransformedSpriteVertexSize, which
    // returns 24 bytes for that case.
    if (hasNormal && hasTangent)
        s_TransformSpriteVertices_XYZNT_NEON(d, matrix.GetPtr(), count, src, color);
    else if (hasNormal)
        s_TransformSpriteVertices_XYZN_NEON(d, matrix.GetPtr(), count, src, color);
    else
        s_TransformSpriteVertices_XYZ_NEON(d, matrix.GetPtr(), count, src, color);
}

void TransformSprite(void* dstVertices, uint16_t* dstIndices, uint32_t channelMask, const Matrix4x4f& matrix,
                     const SpriteVertex* srcVertices, uint32_t vertexCount, const uint16_t* srcIndices,
                     uint32_t indexCount, uint32_t color, uint32_t baseVertex)
{
    TransformSpriteVerticesNEON(dstVertices, matrix, vertexCount * (uint32_t)sizeof(SpriteVertex), srcVertices, color,
                                (channelMask & (1u << 1)) != 0, (channelMask & (1u << 7)) != 0);
    // Returns before either index pointer is used, so both may be null when there are no indices.
    if (indexCount == 0)
        return;
    if (baseVertex == 0)
    {
        std::memcpy(dstIndices, srcIndices, (size_t)indexCount * sizeof(uint16_t));
        return;
    }
    // Indices move up by the number of vertices already in the shared buffer: index 3 with
    // baseVertex 4 becomes 7. The sum must stay within 65535 to fit a 16-bit index.
    for (uint32_t i = 0; i < indexCount; ++i)
        dstIndices[i] = (uint16_t)(srcIndices[i] + baseVertex);
}
