#include "Runtime/UI/BatchSorting.h"

#include <algorithm>
#include <cmath>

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

DepthSortSearch g_DepthSortSearch = kDepthSortSearchAuto;

// An item in a grid cell's list, with its rectangle's edges.
struct GridItem
{
    uint32_t index;
    float xMin, yMin, xMax, yMax;
};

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

    // About one cell per average item, no more cells than twice the items, fewer while the lists grow long.
    auto cellsAlong = [&](double extent, double sum) {
        const double average = sum / drawn;
        const double cells = average > 0.0 ? std::ceil(extent / average) : (double)kBatchSortMaxCellsPerAxis;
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
                const uint32_t* span = &spans[4 * (size_t)i];
                for (uint32_t cy = span[2]; cy <= span[3]; ++cy)
                    for (uint32_t cx = span[0]; cx <= span[1]; ++cx)
                        ++cellStart[cy * cellsX + cx + 1];
            }
            for (unsigned c = 0; c < cells; ++c)
                cellStart[c + 1] += cellStart[c];
            break;
        }
        cellsX = std::max(1u, cellsX / 2);
        cellsY = std::max(1u, cellsY / 2);
    }

    const unsigned cells = cellsX * cellsY;
    dynamic_array<GridItem> cellItems(kMemTempAlloc);
    cellItems.resize_uninitialized(cellStart[cells]);
    dynamic_array<uint32_t> cellFill(kMemTempAlloc);
    cellFill.assign(cellStart.begin(), cellStart.end() - 1);
    for (unsigned i = 0; i < count; ++i)
    {
        if (entries[i].depth == -1)
            continue;
        const Rectf& r = items[i].canvasRect;
        const GridItem gridItem = {i, r.x, r.y, r.GetXMax(), r.GetYMax()};
        const uint32_t* span = &spans[4 * (size_t)i];
        for (uint32_t cy = span[2]; cy <= span[3]; ++cy)
            for (uint32_t cx = span[0]; cx <= span[1]; ++cx)
                cellItems[cellFill[cy * cellsX + cx]++] = gridItem;
    }

    for (unsigned i = 0; i < count; ++i)
    {
        DepthSortEntry& entry = entries[i];
        if (entry.depth == -1)
            continue;
        const Rectf& rect = items[i].canvasRect;
        const float xMin = rect.x, yMin = rect.y, xMax = rect.GetXMax(), yMax = rect.GetYMax();
        const uint32_t* span = &spans[4 * (size_t)i];
        int32_t depth = 0;
        for (uint32_t cy = span[2]; cy <= span[3]; ++cy)
            for (uint32_t cx = span[0]; cx <= span[1]; ++cx)
            {
                const unsigned cell = cy * cellsX + cx;
                for (uint32_t k = cellStart[cell]; k < cellStart[cell + 1]; ++k)
                {
                    const GridItem& other = cellItems[k];
                    if (other.index >= i)
                        break;
                    // CanvasRectanglesOverlap on the stored edges.
                    if (other.xMax < xMin || xMax < other.xMin || other.yMax < yMin || yMax < other.yMin)
                        continue;
                    const DepthSortEntry& below = entries[other.index];
                    const bool same = below.material == entry.material && below.texture == entry.texture;
                    depth = std::max(depth, same ? below.depth : below.depth + 1);
                }
            }
        entry.depth = depth;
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

unsigned SortForBatching(const UIInstruction* items, unsigned count, UIInstruction* out)
{
    dynamic_array<DepthSortEntry> entries(kMemTempAlloc);
    entries.resize_uninitialized(count);
    PrepareDepthEntries(items, count, entries.data());
    std::sort(entries.begin(), entries.end(), CompareDepthSortEntries);
    unsigned kept = 0;
    for (const DepthSortEntry& entry : entries)
        if (entry.depth != -1)
            out[kept++] = items[entry.itemIndex];
    return kept;
}
}
