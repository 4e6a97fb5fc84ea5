#pragma once

// The depth sort of a canvas's draw items: each item's depth rises by one over every overlapping item below it drawn
// with another material or texture, so that items of one material and texture can be drawn together without
// changing what covers what.
#include <cstdint>

#include "Runtime/UI/CanvasData.h"

namespace UI
{
struct DepthSortEntry
{
    int32_t depth;     // -1: not drawn
    int32_t itemIndex; // position in the canvas's item list
    int32_t sortIndex;
    int32_t material;
    int32_t texture;
};

// Ascending by depth, then material, texture and sort index.
bool CompareDepthSortEntries(const DepthSortEntry& a, const DepthSortEntry& b);
// Touching edges overlap.
bool CanvasRectanglesOverlap(const Rectf& a, const Rectf& b);

// Each item's depth, from a grid over the rectangles for long lists and from a scan of the earlier items for
// short ones; both give the same entries.
void PrepareDepthEntries(const UIInstruction* items, unsigned count, DepthSortEntry* entries);
void PrepareDepthEntriesByScan(const UIInstruction* items, unsigned count, DepthSortEntry* entries);
void PrepareDepthEntriesByGrid(const UIInstruction* items, unsigned count, DepthSortEntry* entries);

// Which search PrepareDepthEntries uses (auto: by the list's length), for comparing the two.
enum DepthSortSearch
{
    kDepthSortSearchAuto,
    kDepthSortSearchScan,
    kDepthSortSearchGrid
};
void SetDepthSortSearch(DepthSortSearch search);
// The items that are drawn, in depth order, into out (room for count); returns how many.
unsigned SortForBatching(const UIInstruction* items, unsigned count, UIInstruction* out);
}
