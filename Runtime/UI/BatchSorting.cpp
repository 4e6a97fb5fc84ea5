#include "Runtime/UI/BatchSorting.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace UI
{
namespace
{
// Earlier items are searched 16 at a time; a group whose union does not overlap is skipped whole.
const unsigned kBatchSortGroupSize = 16;

Rectf BatchSortUnion(const Rectf& a, const Rectf& b)
{
    const float x = std::min(a.x, b.x);
    const float y = std::min(a.y, b.y);
    return Rectf(x, y, std::max(a.GetXMax(), b.GetXMax()) - x, std::max(a.GetYMax(), b.GetYMax()) - y);
}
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

void PrepareDepthEntries(const UIInstruction* items, unsigned count, DepthSortEntry* entries)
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
        entry.itemIndex = (int32_t)i;
        entry.sortIndex = item.sortIndex;
        entry.material = item.material.GetInstanceID();
        entry.texture = item.texture;
        const bool hasVertices = item.vertices != nullptr && item.vertexCount > 0;
        if (!item.isNestedCanvas && (!hasVertices || entry.material == 0))
        {
            entry.depth = -1;
            continue;
        }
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
