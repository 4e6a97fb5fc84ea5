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

void PrepareDepthEntries(const UIInstruction* items, unsigned count, DepthSortEntry* entries);
// The items that are drawn, in depth order, into out (room for count); returns how many.
unsigned SortForBatching(const UIInstruction* items, unsigned count, UIInstruction* out);
}
