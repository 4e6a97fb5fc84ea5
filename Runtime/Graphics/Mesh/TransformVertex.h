#pragma once

// CPU transformation of mesh and sprite vertices into one interleaved stream, for dynamic batching. Output vertex:
// position (3 floats), normal (3 floats, when asked), the copied block (whole 32-bit words), tangent (4 floats,
// when asked); tightly packed. Nothing is normalised.
#include <cstddef>
#include <cstdint>

class Matrix4x4f;
struct SpriteVertex;
struct VertexBufferData;

enum GfxTransformVerticesFlags
{
    kGfxTransformVerticesPlain = 0,
    // Normals go through the inverse transpose of the matrix's 3x3 part.
    kGfxTransformVerticesInverseTransposeNormals = 16
};

// Which loop TransformVerticesStridedARM runs.
enum TransformLoopKind
{
    kTransformLoopReference = 0,
    kTransformLoopXYZ,
    kTransformLoopXYZN,
    kTransformLoopXYZNT
};

struct TransformLoopChoice
{
    TransformLoopKind kind;
    int entry; // ⌊copySize / 4⌋ for the fixed-layout families; 0 for the reference loop
};

// Bytes of one output vertex.
inline uint32_t GetTransformedVertexSize(bool hasNormal, uint32_t copySize, bool hasTangent)
{
    return 12u + (hasNormal ? 12u : 0u) + 4u * (copySize / 4u) + (hasTangent ? 16u : 0u);
}

TransformLoopChoice ChooseTransformLoop(int normalOffset, int tangentOffset, int srcStride, const void* copySrc,
                                        int copyStride, uint32_t copySize, uint32_t flags);

// Transforms vertexCount vertices of the data from firstVertex: the NORMAL (bit 1) and TANGENT (bit 7) of the mask
// are transformed, its COLOR and TEXCOORD..TEXCOORD3 channels are copied as one block. Returns vertexCount.
uint32_t TransformVertices(void* dst, const Matrix4x4f& matrix, const VertexBufferData& vertexData,
                           uint32_t firstVertex, uint32_t vertexCount, uint32_t channelMask, uint32_t flags);

// Runs the fixed-layout loop that fits, else the reference loop. An offset below 0 means no such channel.
void TransformVerticesStridedARM(void* dst, const Matrix4x4f& matrix, uint32_t count, const void* src,
                                 int normalOffset, int tangentOffset, int srcStride, const void* copySrc,
                                 int copyStride, uint32_t copySize, uint32_t flags);
void TransformVerticesStridedREF(void* dst, const Matrix4x4f& matrix, uint32_t count, const void* src,
                                 int normalOffset, int tangentOffset, int srcStride, const void* copySrc,
                                 int copyStride, uint32_t copySize, uint32_t flags);

// The fixed-layout families, indexed by the number of copied words (0..5). XYZN and XYZNT read the normal right
// after the position; the copy source advances by srcStride.
namespace TransformNEON
{
typedef void (*TransformFunc)(const void* src, const void* srcEnd, const void* copySrc, const float* matrix,
                              void* dst, int srcStride);
typedef void (*TransformTangentFunc)(const void* src, const void* srcEnd, const void* copySrc, const float* matrix,
                                     void* dst, int srcStride, const void* tangent);
extern const TransformFunc TransformXYZ[6];
extern const TransformFunc TransformXYZN[6];
extern const TransformTangentFunc TransformXYZNT[6];
}

// Sprite vertices: position, normal M3 x (0, 0, -1) when hasNormal, the colour, the texture coordinate, tangent
// M3 x (1, 0, 0) with w -1 when both flags are set. 24, 36 or 52 bytes a vertex. byteCount = vertices x 20.
void TransformSpriteVerticesNEON(void* dst, const Matrix4x4f& matrix, uint32_t byteCount, const SpriteVertex* src,
                                 uint32_t color, bool hasNormal, bool hasTangent);
// The vertices as above (normal from bit 1 of the mask, tangent from bit 7), then the indices offset by baseVertex.
void TransformSprite(void* dstVertices, uint16_t* dstIndices, uint32_t channelMask, const Matrix4x4f& matrix,
                     const SpriteVertex* srcVertices, uint32_t vertexCount, const uint16_t* srcIndices,
                     uint32_t indexCount, uint32_t color, uint32_t baseVertex);
inline uint32_t GetTransformedSpriteVertexSize(bool hasNormal, bool hasTangent)
{
    return hasNormal ? (hasTangent ? 52u : 36u) : 24u;
}
