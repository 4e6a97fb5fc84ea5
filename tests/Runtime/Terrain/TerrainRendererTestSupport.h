/*
 * Collects the patches a renderer has marked as drawn and, for each one beside a hidden patch,
 * climbs to the patch covering that spot to check that drawn neighbours, also across terrains, lie
 * within one level.
 */
#pragma once

// Checks over terrain renderers shared by the recording and the frame tests.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Runtime/Terrain/TerrainRenderer.h"

namespace terraintest
{
// The pointers lead into the renderer's node array and end with it, for example at ReloadAll.
inline std::vector<const QuadTreeNode*> Drawn(const TerrainRenderer& renderer)
{
    std::vector<const QuadTreeNode*> result;
    for (const QuadTreeNode& node : renderer.GetNodes())
        if (node.state == QuadTreeNode::kDrawn)
            result.push_back(&node);
    return result;
}

// Every drawn patch whose same-level neighbour is covered by a coarser patch: that patch is one level up.
inline void ExpectTransitionsWithinOneLevel(const std::vector<std::unique_ptr<TerrainRenderer>>& renderers)
{
    for (const auto& renderer : renderers)
        for (const QuadTreeNode* node : Drawn(*renderer))
            for (int direction = 0; direction < 4; ++direction)
            {
                TerrainRenderer* owner = nullptr;
                const QuadTreeNode* neighbor = renderer->FindNeighborAndRenderer(*node, direction, owner);
                // A split neighbour is finer, and its own drawn patches make the check from their
                // side.
                if (neighbor == nullptr || neighbor->state != QuadTreeNode::kNotDrawn)
                    continue;
                const QuadTreeNode* cover = neighbor;
                // Halving the coordinates gives the parent: (5, 2, 0), (2, 1, 1), (1, 0, 2). The
                // owner is asked because indices count within its terrain.
                while (cover != nullptr && cover->state == QuadTreeNode::kNotDrawn)
                    cover = owner->GetNode(cover->x / 2, cover->y / 2, cover->level + 1);
                ASSERT_NE(cover, nullptr);
                EXPECT_EQ(cover->state, QuadTreeNode::kDrawn);
                EXPECT_EQ(cover->level, node->level + 1)
                    << "patch (" << node->x << ", " << node->y << ", " << node->level << ") direction " << direction;
            }
}
}
