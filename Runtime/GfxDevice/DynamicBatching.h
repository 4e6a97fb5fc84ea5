#pragma once

// Limits and helpers of dynamic batching; the batch protocol itself is GfxDevice's Begin/Batch/EndDynamicBatching.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class Mesh;

enum
{
    kDynamicBatchingMaxVerticesPerMesh = 300,
    kDynamicBatchingMaxAttributesPerMesh = 900, // vertices x channels in the batch's mask
    kDynamicBatchingMaxVertices = 65535,        // summed vertices stay below 65,536
    kDynamicBatchingMaxIndices = 32000,         // summed indices, 3 more per joined strip
    kDynamicBatchingMaxIndicesPerMesh = 31999
};

// Whether a mesh's sub-mesh of vertexCount vertices may join a dynamic batch over the channels of the mask: it
// needs its index and vertex data on the CPU.
bool CanUseDynamicBatching(const Mesh& mesh, uint32_t channelMask, uint32_t vertexCount);

// Writes count source indices (from byteOffset) moved from firstVertex to baseVertex (16-bit arithmetic). A strip
// that is not the batch's first (baseVertex != 0) is joined to the previous one by two repeated indices, the
// previous last (dst[-1]) and its own first; an odd strip repeats its last index to keep the next one's winding.
// Returns the indices written, joins included.
uint32_t TransformIndices(uint16_t* dst, const void* src, uint32_t byteOffset, uint32_t count, uint32_t firstVertex,
                          uint32_t baseVertex, bool isStrip);

// Primitives drawn by count indices of the topology; quads count as two triangles each when quadsAsTriangles.
uint32_t GetPrimitiveCountForIndices(uint32_t indexCount, GfxPrimitiveType topology, bool quadsAsTriangles);
