/*
 * Builds a patch's triangle list from three parts that together cover it without overlap: slivers
 * along stitched edges, corner pieces where a stitched edge ends, and plain grid cells for the
 * rest. GetOptimizedIndexStrip turns such a list into a strip once per mask and keeps it in
 * gCachedStrips. The cache gives out strips only between InitializeIndexStripCache and
 * CleanupIndexStripCache. All triangles are wound the same way, which any new piece must keep.
 */
#include "Runtime/Terrain/TerrainIndexGenerator.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Mesh/MeshUtility.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
struct CachedStrip
{
    // Number of indices in the strip, not of triangles or bytes.
    uint32_t count;
    uint16_t* strip;
};

// A null entry means the cache is not set up; an entry with a null strip means that mask has not
// been asked for yet.
CachedStrip* gCachedStrips[16] = {};

struct Vertex
{
    int x, y;
};
typedef Vertex Triangle[3];

// Corner pieces: for each corner, the triangles when only its first edge, only its second edge, or both are
// stitched.
struct CornerPiece
{
    // Bit numbers in the edge mask, not masks: 2 stands for the value 4.
    int firstBit, secondBit;
    Triangle first[3];
    Triangle second[3];
    Triangle both[4];
};

// In the first corner, at (0, 16), the stitched x = 0 edge leaves out vertex (0, 15), the stitched
// y = 16 edge leaves out (1, 16), and the last set leaves out both. Using a skipped vertex would
// open a crack against the coarser neighbour.
const CornerPiece kCorners[4] = {
    {0, 2,
     {{{1, 15}, {1, 14}, {0, 14}}, {{0, 16}, {1, 15}, {0, 14}}, {{1, 15}, {0, 16}, {1, 16}}},
     {{{0, 16}, {1, 15}, {0, 15}}, {{1, 15}, {2, 16}, {2, 15}}, {{2, 16}, {1, 15}, {0, 16}}},
     {{{0, 14}, {1, 15}, {1, 14}}, {{1, 15}, {2, 16}, {2, 15}}, {{0, 16}, {1, 15}, {0, 14}},
      {{2, 16}, {1, 15}, {0, 16}}}},
    {1, 2,
     {{{15, 14}, {15, 15}, {16, 14}}, {{15, 15}, {16, 16}, {16, 14}}, {{16, 16}, {15, 15}, {15, 16}}},
     {{{15, 15}, {16, 16}, {16, 15}}, {{14, 16}, {15, 15}, {14, 15}}, {{15, 15}, {14, 16}, {16, 16}}},
     {{{15, 15}, {16, 14}, {15, 14}}, {{14, 16}, {15, 15}, {14, 15}}, {{15, 15}, {16, 16}, {16, 14}},
      {{15, 15}, {14, 16}, {16, 16}}}},
    {0, 3,
     {{{1, 2}, {1, 1}, {0, 2}}, {{1, 1}, {0, 0}, {0, 2}}, {{0, 0}, {1, 1}, {1, 0}}},
     {{{1, 1}, {0, 0}, {0, 1}}, {{2, 0}, {1, 1}, {2, 1}}, {{1, 1}, {2, 0}, {0, 0}}},
     {{{1, 1}, {0, 2}, {1, 2}}, {{2, 0}, {1, 1}, {2, 1}}, {{1, 1}, {0, 0}, {0, 2}}, {{1, 1}, {2, 0}, {0, 0}}}},
    {1, 3,
     {{{15, 1}, {15, 2}, {16, 2}}, {{16, 0}, {15, 1}, {16, 2}}, {{15, 1}, {16, 0}, {15, 0}}},
     {{{16, 0}, {15, 1}, {16, 1}}, {{15, 1}, {14, 0}, {14, 1}}, {{14, 0}, {15, 1}, {16, 0}}},
     {{{16, 2}, {15, 1}, {15, 2}}, {{15, 1}, {14, 0}, {14, 1}}, {{16, 0}, {15, 1}, {16, 2}},
      {{14, 0}, {15, 1}, {16, 0}}}},
};

class ListWriter
{
public:
    explicit ListWriter(uint32_t* out) : m_Out(out), m_Count(0) {}
    void Add(int x0, int y0, int x1, int y1, int x2, int y2)
    {
        // Vertex (1, 2) becomes 17 + 2 = 19. The largest index is 17 * 16 + 16 = 288, so the
        // values also fit the 16-bit strips.
        m_Out[m_Count++] = (uint32_t)(17 * x0 + y0);
        m_Out[m_Count++] = (uint32_t)(17 * x1 + y1);
        m_Out[m_Count++] = (uint32_t)(17 * x2 + y2);
    }
    void Add(const Triangle& t) { Add(t[0].x, t[0].y, t[1].x, t[1].y, t[2].x, t[2].y); }
    uint32_t GetCount() const { return m_Count; }

private:
    uint32_t* m_Out;
    uint32_t m_Count;
};

void AddSlivers(ListWriter& out, int edge)
{
    // Each step covers two cells with three triangles and skips the odd edge vertex between them.
    // For edge 0 and k = 1 these are 19, 2, 20, then 2, 4, 20, then 4, 21, 20, without index 3.
    // The steps span 2 to 14; the two cells at either end belong to the corner pieces.
    for (int k = 1; k <= 6; ++k)
    {
        const int s = 2 * k;
        switch (edge)
        {
        case 0:
            out.Add(1, s, 0, s, 1, s + 1);
            out.Add(0, s, 0, s + 2, 1, s + 1);
            out.Add(0, s + 2, 1, s + 2, 1, s + 1);
            break;
        case 1:
            out.Add(15, s, 15, s + 1, 16, s);
            out.Add(16, s, 15, s + 1, 16, s + 2);
            out.Add(16, s + 2, 15, s + 1, 15, s + 2);
            break;
        case 2:
            out.Add(s, 16, s + 1, 15, s, 15);
            out.Add(s + 1, 15, s, 16, s + 2, 16);
            out.Add(s + 2, 16, s + 2, 15, s + 1, 15);
            break;
        default:
            out.Add(s, 0, s, 1, s + 1, 1);
            out.Add(s + 1, 1, s + 2, 0, s, 0);
            out.Add(s + 2, 0, s + 1, 1, s + 2, 1);
            break;
        }
    }
}
}

void TerrainIndexGenerator::InitializeIndexStripCache()
{
    // Entries that exist already are kept, so a repeated call loses no strips.
    for (CachedStrip*& entry : gCachedStrips)
        if (entry == nullptr)
            entry = KORVA_NEW(CachedStrip, kMemVertexData)(CachedStrip{0, nullptr});
}

void TerrainIndexGenerator::CleanupIndexStripCache()
{
    for (CachedStrip*& entry : gCachedStrips)
    {
        if (entry == nullptr)
            continue;
        // The strip is an allocation of its own and has to go before the entry that points to it.
        if (entry->strip != nullptr)
            KORVA_FREE(kMemVertexData, entry->strip);
        KORVA_DELETE(entry, kMemVertexData);
    }
}

// In this translation unit so that linking GetOptimizedIndexStrip links the registration.
static RegisterRuntimeInitializeAndCleanup
    s_TerrainIndexCacheCallbacks(TerrainIndexGenerator::InitializeIndexStripCache,
                                 TerrainIndexGenerator::CleanupIndexStripCache);

uint32_t* TerrainIndexGenerator::GetIndexBuffer(uint32_t mask, uint32_t& count)
{
    mask &= 15;
    // The size holds the longest list: mask 15 has 16 * 16 cells of 6 indices, 1536 in all or 6144
    // bytes. Stitching shortens it; mask 0 gives 1440.
    uint32_t* indices = static_cast<uint32_t*>(KORVA_MALLOC_ALIGNED(kMemVertexData, kIndexBufferBytes, 16));
    ListWriter out(indices);
    for (int edge = 0; edge < 4; ++edge)
        if ((mask & (1u << edge)) == 0)
            AddSlivers(out, edge);
    // A corner between two full edges needs no piece, as the grid loop below reaches into it.
    for (const CornerPiece& corner : kCorners)
    {
        const bool firstFull = (mask & (1u << corner.firstBit)) != 0;
        const bool secondFull = (mask & (1u << corner.secondBit)) != 0;
        if (firstFull && secondFull)
            continue;
        if (!firstFull && !secondFull)
            for (const Triangle& t : corner.both)
                out.Add(t);
        else
            for (const Triangle& t : firstFull ? corner.second : corner.first)
                out.Add(t);
    }
    // Each stitched edge pulls the grid in by one row or column, leaving that strip to the slivers
    // and corner pieces. With mask 0 the cells run from 1 to 14 both ways.
    const int x0 = (mask & 1) ? 0 : 1, x1 = (mask & 2) ? 16 : 15;
    const int y0 = (mask & 8) ? 0 : 1, y1 = (mask & 4) ? 16 : 15;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
        {
            out.Add(x, y, x, y + 1, x + 1, y + 1);
            out.Add(x, y, x + 1, y + 1, x + 1, y);
        }
    count = out.GetCount();
    return indices;
}

const uint16_t* TerrainIndexGenerator::GetOptimizedIndexStrip(uint32_t mask, uint32_t& count)
{
    // The returned strip belongs to the cache: callers must not free it or use it after the
    // clean-up.
    CachedStrip* entry = gCachedStrips[mask & 15];
    count = 0;
    if (entry == nullptr)
        return nullptr;
    if (entry->strip == nullptr)
    {
        uint32_t listCount = 0;
        uint32_t* list = GetIndexBuffer(mask, listCount);
        dynamic_array<uint32_t> strip(kMemTempAlloc);
        const bool built = Stripify(list, (int)listCount, strip);
        KORVA_FREE(kMemVertexData, list);
        if (!built)
        {
            // The entry is still untouched here, so the caller gets null with count 0 and the next
            // call for this mask tries again.
            ErrorString("Terrain patch indices could not be made into one strip");
            return nullptr;
        }
        // The strip lives in temporary memory as 32-bit values; the copy narrows it to 16 bits,
        // two bytes each, in memory that lasts.
        uint16_t* copy = static_cast<uint16_t*>(KORVA_MALLOC_ALIGNED(kMemVertexData, strip.size() * 2, 16));
        for (size_t i = 0; i < strip.size(); ++i)
            copy[i] = (uint16_t)strip[i];
        entry->strip = copy;
        entry->count = (uint32_t)strip.size();
    }
    count = entry->count;
    return entry->strip;
}
