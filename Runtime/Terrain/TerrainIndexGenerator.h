#pragma once

// Triangle index lists of one terrain patch (17 × 17 vertices, vertex 17x + y) for each of the 16 edge masks: a set
// bit draws that edge at full resolution, a clear bit stitches it to a coarser neighbour with slivers that use only
// its even vertices. Bits: 0 x = 0, 1 x = 16, 2 y = 16, 3 y = 0. The strips of the lists are cached for the process.
#include <cstdint>

namespace TerrainIndexGenerator
{
enum
{
    kPatchVertices = 17,
    kMaxIndices = 1536,
    kIndexBufferBytes = 6936
};

// A new list of 32-bit indices (kIndexBufferBytes under kMemVertexData) the caller frees with kMemVertexData.
uint32_t* GetIndexBuffer(uint32_t mask, uint32_t& count);
// The cache's runtime pair: 16 empty entries; every strip and entry freed.
void InitializeIndexStripCache();
void CleanupIndexStripCache();
// The cached 16-bit strip of mask & 15, built on first use; null (count 0) outside the runtime.
const uint16_t* GetOptimizedIndexStrip(uint32_t mask, uint32_t& count);
}
