#include "Runtime/UI/BatchSorting.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace UI
{
namespace
{
// Earlier items are searched 16 at a time; a group whose union does not overlap is skipped whole.
const unsigned kBatchSortGroupSize = 16;
// Shorter lists take the scan; the grid has at most this many cells a side, and coarsens while the items' cell
// lists would hold more than this many references per item.
const unsigned kBatchSortGridMinItems = 64;
const unsigned kBatchSortMaxCellsPerAxis = 256;
const uint64_t kBatchSortReferencesPerItem = 16;
// A cell side in average item sides.
const double kBatchSortCellItems = 2.0;

DepthSortSearch g_DepthSortSearch = kDepthSortSearchAuto;

typedef float BatchFloat8 __attribute__((vector_size(32)));
typedef int32_t BatchInt8 __attribute__((vector_size(32)));
// Lanes of the depth search; the columns have as many spare values after their end, which it reads and never counts.
const uint32_t kBatchSortLanes = 8;

// The items of every grid cell in index order, in columns.
struct BatchSortColumns
{
    const float* xMins;
    const float* yMins;
    const float* xMaxs;
    const float* yMaxs;
    const int32_t* materials;
    const int32_t* textures;
    const int32_t* depths;
    const uint32_t* cellStart;
    const uint32_t* cellDone; // items of each cell that come before the one searched for
    unsigned cellsX;
};

template<class Vector, class T>
inline void BatchSortLoad(Vector& v, const T* p)
{
    std::memcpy(&v, p, sizeof(v));
}

// The depth of an item from the earlier items of the cells it spans, eight at a time and without a branch on the
// overlaps (they are unpredictable). Edges are finite here, so a >= b is the negation of the overlap test's a < b.
// Made for AVX2 too where the processor has it; the comparisons are exact either way.
__attribute__((target_clones("avx2", "default"))) int32_t BatchSortDepth(const BatchSortColumns& columns,
                                                                          const Rectf& rect, int32_t material,
                                                                          int32_t texture, const uint32_t* span)
{
    const float xMin = rect.x, yMin = rect.y, xMax = rect.GetXMax(), yMax = rect.GetYMax();
    const BatchFloat8 xMin8 = BatchFloat8{} + xMin, yMin8 = BatchFloat8{} + yMin;
    const BatchFloat8 xMax8 = BatchFloat8{} + xMax, yMax8 = BatchFloat8{} + yMax;
    const BatchInt8 material8 = BatchInt8{} + material, texture8 = BatchInt8{} + texture;
    const BatchInt8 lanes = {0, 1, 2, 3, 4, 5, 6, 7};
    BatchInt8 best = {};
    for (uint32_t cy = span[2]; cy <= span[3]; ++cy)
        for (uint32_t cx = span[0]; cx <= span[1]; ++cx)
        {
            const unsigned cell = cy * columns.cellsX + cx;
            const uint32_t first = columns.cellStart[cell];
            const int32_t count = (int32_t)columns.cellDone[cell];
            for (int32_t k = 0; k < count; k += (int32_t)kBatchSortLanes)
            {
                const uint32_t at = first + (uint32_t)k;
                BatchFloat8 xMins, yMins, xMaxs, yMaxs;
                BatchSortLoad(xMins, columns.xMins + at);
                BatchSortLoad(yMins, columns.yMins + at);
                BatchSortLoad(xMaxs, columns.xMaxs + at);
                BatchSortLoad(yMaxs, columns.yMaxs + at);
                BatchInt8 materials, textures, depths;
                BatchSortLoad(materials, columns.materials + at);
                BatchSortLoad(textures, columns.textures + at);
                BatchSortLoad(depths, columns.depths + at);
                const BatchInt8 overlaps = ((lanes + k) < count) & (xMaxs >= xMin8) & (xMax8 >= xMins) &
                                           (yMaxs >= yMin8) & (yMax8 >= yMins);
                // Comparisons give -1 for true: subtracting "differs" adds one.
                const BatchInt8 differs = (materials != material8) | (textures != texture8);
                const BatchInt8 above = (depths - differs) & overlaps;
                best = best > above ? best : above;
            }
        }
    int32_t depth = 0;
    for (uint32_t lane = 0; lane < kBatchSortLanes; ++lane)
        depth = std::max(depth, (int32_t)best[lane]);
    return depth;
}

Rectf BatchSortUnion(const Rectf& a, const Rectf& b)
{
    const float x = std::min(a.x, b.x);
    const float y = std::min(a.y, b.y);
    return Rectf(x, y, std::max(a.GetXMax(), b.GetXMax()) - x, std::max(a.GetYMax(), b.GetYMax()) - y);
}

// Every field but the depth; depth 0 for a drawn item, -1 for one that is not drawn.
void FillDepthEntry(const UIInstruction& item, unsigned index, DepthSortEntry& entry)
{
    entry.itemIndex = (int32_t)index;
    entry.sortIndex = item.sortIndex;
    entry.material = item.material.GetInstanceID();
    entry.texture = item.texture;
    const bool hasVertices = item.vertices != nullptr && item.vertexCount > 0;
    entry.depth = !item.isNestedCanvas && (!hasVertices || entry.material == 0) ? -1 : 0;
}
}

void SetDepthSortSearch(DepthSortSearch search)
{
    g_DepthSortSearch = search;
}

bool CompareDepthSortEntries(const DepthSortEntry& a, const DepthSortEntry& b)
{
    if (a.depth != b.depth)
        return a.depth < b.depth;
    if (a.material != b.material)
        return a.material < b.material;
    if (a.texture != b.texture)
        return a.texture < b.texture;
    return a.sortIndex < b.sortIndex;
}

bool CanvasRectanglesOverlap(const Rectf& a, const Rectf& b)
{
    return !(a.GetXMax() < b.x || b.GetXMax() < a.x || a.GetYMax() < b.y || b.GetYMax() < a.y);
}

void PrepareDepthEntriesByScan(const UIInstruction* items, unsigned count, DepthSortEntry* entries)
{
    const unsigned groupCount = (count + kBatchSortGroupSize - 1) / kBatchSortGroupSize;
    dynamic_array<Rectf> groups(kMemTempAlloc);
    dynamic_array<bool> groupUsed(kMemTempAlloc);
    groups.resize_initialized(groupCount);
    groupUsed.resize_initialized(groupCount, false);

    for (unsigned i = 0; i < count; ++i)
    {
        const UIInstruction& item = items[i];
        DepthSortEntry& entry = entries[i];
        FillDepthEntry(item, i, entry);
        if (entry.depth == -1)
            continue;
        int32_t depth = 0;
        const unsigned ownGroup = i / kBatchSortGroupSize;
        for (unsigned g = 0; g <= ownGroup; ++g)
        {
            if (!groupUsed[g] || !CanvasRectanglesOverlap(groups[g], item.canvasRect))
                continue;
            const unsigned end = std::min(i, (g + 1) * kBatchSortGroupSize);
            for (unsigned j = g * kBatchSortGroupSize; j < end; ++j)
            {
                const DepthSortEntry& below = entries[j];
                if (below.depth == -1 || !CanvasRectanglesOverlap(items[j].canvasRect, item.canvasRect))
                    continue;
                const bool same = below.material == entry.material && below.texture == entry.texture;
                depth = std::max(depth, same ? below.depth : below.depth + 1);
            }
        }
        entry.depth = depth;
        groups[ownGroup] = groupUsed[ownGroup] ? BatchSortUnion(groups[ownGroup], item.canvasRect) : item.canvasRect;
        groupUsed[ownGroup] = true;
    }
}

// Cells of a grid over the drawn rectangles, each listing the items that touch it in index order. Two rectangles
// that overlap share a cell, so an item's depth is the highest over the earlier items in its cells that overlap it;
// an item met in several cells only repeats a comparison.
void PrepareDepthEntriesByGrid(const UIInstruction* items, unsigned count, DepthSortEntry* entries)
{
    unsigned drawn = 0;
    float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
    double sumWidth = 0.0, sumHeight = 0.0;
    for (unsigned i = 0; i < count; ++i)
    {
        const UIInstruction& item = items[i];
        DepthSortEntry& entry = entries[i];
        FillDepthEntry(item, i, entry);
        if (entry.depth == -1)
            continue;
        const Rectf& r = item.canvasRect;
        const float xMax = r.GetXMax(), yMax = r.GetYMax();
        // Negative sizes and non-finite rectangles do not bound their overlaps: those lists take the scan.
        if (!(r.width >= 0.0f && r.height >= 0.0f && std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(xMax) &&
              std::isfinite(yMax)))
        {
            PrepareDepthEntriesByScan(items, count, entries);
            return;
        }
        minX = drawn == 0 ? r.x : std::min(minX, r.x);
        minY = drawn == 0 ? r.y : std::min(minY, r.y);
        maxX = drawn == 0 ? xMax : std::max(maxX, xMax);
        maxY = drawn == 0 ? yMax : std::max(maxY, yMax);
        sumWidth += r.width;
        sumHeight += r.height;
        ++drawn;
    }
    if (drawn == 0)
        return;
    const double extentX = (double)maxX - (double)minX;
    const double extentY = (double)maxY - (double)minY;

    // Cells about two average items wide (longer lists suit the eight-wide search), no more cells than twice the
    // items, fewer while the lists grow long.
    auto cellsAlong = [&](double extent, double sum) {
        const double average = sum / drawn;
        const double cells = average > 0.0 ? std::ceil(extent / (kBatchSortCellItems * average))
                                           : (double)kBatchSortMaxCellsPerAxis;
        return (unsigned)std::max(1.0, std::min(cells, (double)kBatchSortMaxCellsPerAxis));
    };
    unsigned cellsX = extentX > 0.0 ? cellsAlong(extentX, sumWidth) : 1u;
    unsigned cellsY = extentY > 0.0 ? cellsAlong(extentY, sumHeight) : 1u;
    while ((uint64_t)cellsX * cellsY > 2ull * drawn + 1)
    {
        cellsX = std::max(1u, cellsX / 2);
        cellsY = std::max(1u, cellsY / 2);
    }

    dynamic_array<uint32_t> spans(kMemTempAlloc); // per item: first and last cell on each axis
    spans.resize_uninitialized(4 * (size_t)count);
    dynamic_array<uint32_t> cellStart(kMemTempAlloc);
    for (;;)
    {
        const double scaleX = extentX > 0.0 ? cellsX / extentX : 0.0;
        const double scaleY = extentY > 0.0 ? cellsY / extentY : 0.0;
        auto cellOf = [](float v, float origin, double scale, unsigned cells) {
            const double t = ((double)v - (double)origin) * scale;
            return (uint32_t)std::min((double)(cells - 1), std::floor(t));
        };
        uint64_t references = 0;
        for (unsigned i = 0; i < count; ++i)
        {
            if (entries[i].depth == -1)
                continue;
            const Rectf& r = items[i].canvasRect;
            uint32_t* span = &spans[4 * (size_t)i];
            span[0] = cellOf(r.x, minX, scaleX, cellsX);
            span[1] = cellOf(r.GetXMax(), minX, scaleX, cellsX);
            span[2] = cellOf(r.y, minY, scaleY, cellsY);
            span[3] = cellOf(r.GetYMax(), minY, scaleY, cellsY);
            references += (uint64_t)(span[1] - span[0] + 1) * (span[3] - span[2] + 1);
        }
        if (references <= kBatchSortReferencesPerItem * (uint64_t)drawn || (cellsX == 1 && cellsY == 1))
        {
            const unsigned cells = cellsX * cellsY;
            cellStart.resize_initialized(cells + 1, 0u);
            for (unsigned i = 0; i < count; ++i)
            {
                if (entries[i].depth == -1)
                    continue;
                // Locals: the stores below could alias the spans.
                const uint32_t* span = &spans[4 * (size_t)i];
                const uint32_t x0 = span[0], x1 = span[1], y0 = span[2], y1 = span[3];
                for (uint32_t cy = y0; cy <= y1; ++cy)
                    for (uint32_t cx = x0; cx <= x1; ++cx)
                        ++cellStart[cy * cellsX + cx + 1];
            }
            for (unsigned c = 0; c < cells; ++c)
                cellStart[c + 1] += cellStart[c];
            break;
        }
        cellsX = std::max(1u, cellsX / 2);
        cellsY = std::max(1u, cellsY / 2);
    }

    // Each cell's items in index order, in columns: edges, material, texture and (once found) depth. Items are taken
    // in index order, so the items of a cell below item i are the first cellDone of its list, and item i's own place
    // in the list comes right after them.
    const unsigned cells = cellsX * cellsY;
    const uint32_t references = cellStart[cells];
    // Spare values after the last column: the search reads eight at a time.
    dynamic_array<float> edges(kMemTempAlloc); // xMin, yMin, xMax, yMax columns
    edges.resize_initialized(4 * (size_t)references + kBatchSortLanes, 0.0f);
    dynamic_array<int32_t> values(kMemTempAlloc); // material, texture, depth columns
    values.resize_initialized(3 * (size_t)references + kBatchSortLanes, 0);
    float* const xMins = edges.data();
    float* const yMins = xMins + references;
    float* const xMaxs = yMins + references;
    float* const yMaxs = xMaxs + references;
    int32_t* const materials = values.data();
    int32_t* const textures = materials + references;
    int32_t* const depths = textures + references;
    dynamic_array<uint32_t> cellDone(kMemTempAlloc);
    cellDone.resize_initialized(cells, 0u);
    for (unsigned i = 0; i < count; ++i)
    {
        const DepthSortEntry& entry = entries[i];
        if (entry.depth == -1)
            continue;
        // Locals: the stores below could alias the rectangle, the entry and the spans.
        const Rectf& r = items[i].canvasRect;
        const float xMin = r.x, yMin = r.y, xMax = r.GetXMax(), yMax = r.GetYMax();
        const int32_t material = entry.material, texture = entry.texture;
        const uint32_t* span = &spans[4 * (size_t)i];
        const uint32_t x0 = span[0], x1 = span[1], y0 = span[2], y1 = span[3];
        for (uint32_t cy = y0; cy <= y1; ++cy)
            for (uint32_t cx = x0; cx <= x1; ++cx)
            {
                const unsigned cell = cy * cellsX + cx;
                const uint32_t at = cellStart[cell] + cellDone[cell]++;
                xMins[at] = xMin;
                yMins[at] = yMin;
                xMaxs[at] = xMax;
                yMaxs[at] = yMax;
                materials[at] = material;
                textures[at] = texture;
            }
    }
    std::fill(cellDone.begin(), cellDone.end(), 0u);
    const BatchSortColumns columns = {xMins,  yMins,  xMaxs,            yMaxs,           materials,
                                      textures, depths, cellStart.data(), cellDone.data(), cellsX};

    for (unsigned i = 0; i < count; ++i)
    {
        DepthSortEntry& entry = entries[i];
        if (entry.depth == -1)
            continue;
        const Rectf& rect = items[i].canvasRect;
        const uint32_t* span = &spans[4 * (size_t)i];
        const int32_t depth = BatchSortDepth(columns, rect, entry.material, entry.texture, span);
        entry.depth = depth;
        const uint32_t x0 = span[0], x1 = span[1], y0 = span[2], y1 = span[3];
        for (uint32_t cy = y0; cy <= y1; ++cy)
            for (uint32_t cx = x0; cx <= x1; ++cx)
            {
                const unsigned cell = cy * cellsX + cx;
                depths[cellStart[cell] + cellDone[cell]++] = depth;
            }
    }
}

void PrepareDepthEntries(const UIInstruction* items, unsigned count, DepthSortEntry* entries)
{
    const bool grid = g_DepthSortSearch == kDepthSortSearchGrid ||
                      (g_DepthSortSearch == kDepthSortSearchAuto && count >= kBatchSortGridMinItems);
    if (grid)
        PrepareDepthEntriesByGrid(items, count, entries);
    else
        PrepareDepthEntriesByScan(items, count, entries);
}

namespace
{
struct PackedDepthEntry
{
    uint64_t key;
    uint32_t index;
};

// Bits that hold value - low for every value in [low, high].
unsigned BatchKeyBits(int32_t low, int32_t high)
{
    uint64_t range = (uint64_t)((int64_t)high - (int64_t)low);
    unsigned bits = 0;
    while (range != 0)
    {
        ++bits;
        range >>= 1;
    }
    return bits;
}

// Sorts the entries in their ordering by a radix sort of keys that pack the four fields (offsets from their lowest
// values, depth highest), when those fit 64 bits and no two entries are equal: then only one order exists, the one
// std::sort gives too. Returns false, the entries as they were, otherwise.
bool SortDepthEntriesByKey(DepthSortEntry* entries, unsigned count)
{
    int32_t low[4], high[4];
    for (unsigned f = 0; f < 4; ++f)
        low[f] = high[f] = 0;
    auto fields = [](const DepthSortEntry& e, int32_t* out) {
        out[0] = e.depth;
        out[1] = e.material;
        out[2] = e.texture;
        out[3] = e.sortIndex;
    };
    for (unsigned i = 0; i < count; ++i)
    {
        int32_t v[4];
        fields(entries[i], v);
        for (unsigned f = 0; f < 4; ++f)
        {
            low[f] = i == 0 ? v[f] : std::min(low[f], v[f]);
            high[f] = i == 0 ? v[f] : std::max(high[f], v[f]);
        }
    }
    unsigned bits[4], total = 0;
    for (unsigned f = 0; f < 4; ++f)
        total += bits[f] = BatchKeyBits(low[f], high[f]);
    if (total > 64)
        return false;

    dynamic_array<PackedDepthEntry> packed(kMemTempAlloc);
    packed.resize_uninitialized(2 * (size_t)count);
    PackedDepthEntry* from = packed.data();
    PackedDepthEntry* to = from + count;
    for (unsigned i = 0; i < count; ++i)
    {
        int32_t v[4];
        fields(entries[i], v);
        uint64_t key = 0;
        for (unsigned f = 0; f < 4; ++f)
            key = key << bits[f] | (uint64_t)((int64_t)v[f] - (int64_t)low[f]);
        from[i] = {key, i};
    }
    const unsigned kDigitBits = 8;
    for (unsigned shift = 0; shift < total; shift += kDigitBits)
    {
        uint32_t starts[(1u << kDigitBits) + 1] = {};
        for (unsigned i = 0; i < count; ++i)
            ++starts[((from[i].key >> shift) & 0xFF) + 1];
        for (unsigned d = 0; d < (1u << kDigitBits); ++d)
            starts[d + 1] += starts[d];
        for (unsigned i = 0; i < count; ++i)
            to[starts[(from[i].key >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    for (unsigned i = 1; i < count; ++i)
        if (from[i].key == from[i - 1].key)
            return false;
    dynamic_array<DepthSortEntry> unsorted(kMemTempAlloc);
    unsorted.assign(entries, entries + count);
    for (unsigned i = 0; i < count; ++i)
        entries[i] = unsorted[from[i].index];
    return true;
}
}

unsigned SortForBatching(const UIInstruction* items, unsigned count, UIInstruction* out)
{
    dynamic_array<DepthSortEntry> entries(kMemTempAlloc);
    entries.resize_uninitialized(count);
    PrepareDepthEntries(items, count, entries.data());
    // Equal entries (or fields too wide to pack) take std::sort, whose order of equal entries is its own.
    if (!SortDepthEntriesByKey(entries.data(), count))
        std::sort(entries.begin(), entries.end(), CompareDepthSortEntries);
    unsigned kept = 0;
    for (const DepthSortEntry& entry : entries)
        if (entry.depth != -1)
            out[kept++] = items[entry.itemIndex];
    return kept;
}
}
