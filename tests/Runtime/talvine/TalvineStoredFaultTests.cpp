// Stored blend trees and streamed clip cursors that could hang, overflow the stack or stay stuck: shared and repeated
// children are refused, leaf counts take one pass, and a NaN sample time leaves the cursor where a seek can start.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/talvine/animation/blendtree.h"
#include "Runtime/talvine/animation/clip.h"
#include "TalvineClipBuilder.h"
#include "TalvineStateMachineBuilder.h"

namespace
{
namespace animation = talvine::animation;
using talvine_test::MakeTestDirect;
using talvine_test::MakeTestLeaf;
using talvine_test::MakeTestTree;

const uint32_t kFaultParameter = 101;

// Direct nodes 0 .. n-2, node i weighting nodes i + 1 and i + 2 (the last one only i + 1), then one leaf: every node
// but the first two is shared by two parents, and the paths to the leaf double with every node.
animation::BlendTreeConstant* SharedChain(talvine::memory::Allocator& alloc, uint32_t n)
{
    std::vector<animation::BlendTreeNodeConstant*> nodes;
    for (uint32_t i = 0; i + 1 < n; ++i)
    {
        std::vector<uint32_t> children = {i + 1};
        if (i + 2 < n)
            children.push_back(i + 2);
        nodes.push_back(MakeTestDirect(alloc, children, std::vector<uint32_t>(children.size(), kFaultParameter), false));
    }
    nodes.push_back(MakeTestLeaf(alloc, 0));
    return MakeTestTree(alloc, nodes);
}

// A chain of `n` direct nodes of one child each, ending in a leaf: a tree, as deep as it has nodes.
animation::BlendTreeConstant* DeepChain(talvine::memory::Allocator& alloc, uint32_t n)
{
    std::vector<animation::BlendTreeNodeConstant*> nodes;
    for (uint32_t i = 0; i + 1 < n; ++i)
        nodes.push_back(MakeTestDirect(alloc, {i + 1}, {kFaultParameter}, false));
    nodes.push_back(MakeTestLeaf(alloc, 0));
    return MakeTestTree(alloc, nodes);
}
} // namespace

TEST(TalvineStoredFaults, BlendTreesWithSharedOrRepeatedChildrenAreRefused)
{
    talvine::memory::ChainedAllocator alloc(1 << 16);
    auto direct = [&](const std::vector<uint32_t>& children) {
        return MakeTestDirect(alloc, children, std::vector<uint32_t>(children.size(), kFaultParameter), false);
    };
    const struct
    {
        const char* name;
        animation::BlendTreeConstant* tree;
        bool valid;
    } cases[] = {
        {"a tree of two levels", MakeTestTree(alloc, {direct({1, 2}), direct({3, 4}), MakeTestLeaf(alloc, 0),
                                                      MakeTestLeaf(alloc, 1), MakeTestLeaf(alloc, 2)}),
         true},
        {"a child listed twice by its node",
         MakeTestTree(alloc, {direct({1, 1}), MakeTestLeaf(alloc, 0), MakeTestLeaf(alloc, 1)}), false},
        {"a child under two parents", MakeTestTree(alloc, {direct({1, 2}), direct({3}), direct({3}),
                                                           MakeTestLeaf(alloc, 0)}),
         false},
        {"a chain of shared children", SharedChain(alloc, 40), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(animation::IsValidBlendTreeConstant(*c.tree), c.valid) << c.name;
}

// Leaf counts of trees the check refuses are still bounded: one pass, saturating rather than wrapping; a tree as deep
// as it is long needs no stack of its depth.
TEST(TalvineStoredFaults, LeafCountsTakeOnePassOverTheNodes)
{
    talvine::memory::ChainedAllocator alloc(1 << 20);
    // Two to the power of about 0.7 n paths: counted one by one this would not end.
    animation::BlendTreeConstant* shared = SharedChain(alloc, 160);
    EXPECT_EQ(animation::GetMaxBlendCount(*shared), 0xFFFFFFFFu) << "saturated";
    animation::BlendTreeConstant* small = SharedChain(alloc, 5);
    // Leaf 1; node 3 -> 1; node 2 -> 1 + 1 = 2; node 1 -> 2 + 1 = 3; node 0 -> 3 + 2 = 5.
    EXPECT_EQ(animation::GetMaxBlendCount(*small), 5u);
    EXPECT_EQ(animation::GetMaxBlendCount(*small, *small->m_NodeArray[2]), 2u);

    animation::BlendTreeConstant* deep = DeepChain(alloc, 100000);
    ASSERT_TRUE(animation::IsValidBlendTreeConstant(*deep));
    EXPECT_EQ(animation::GetMaxBlendCount(*deep), 1u);
}

// A NaN time neither reads frames nor leaves the cursor unable to see the next backward seek.
TEST(TalvineStoredFaults, ANanSampleTimeKeepsBackwardSeeksWorking)
{
    talvine_test::ClipBuilderDescription d;
    d.streamedCurveCount = 1;
    d.frames = {{0.0f, {{0, 0.0f, 0.0f, 0.0f, 1.0f}}},
                {1.0f, {{0, 0.0f, 0.0f, 0.0f, 2.0f}}},
                {2.0f, {{0, 0.0f, 0.0f, 0.0f, 3.0f}}}};
    talvine::memory::ChainedAllocator alloc(4096);
    animation::Clip* clip = talvine_test::BuildTestClip(d, alloc);
    animation::ClipMemory* memory = animation::CreateClipMemory(clip, 1, alloc);
    animation::ClipOutput* output = animation::CreateClipOutput(1, alloc);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float time;
        float expected; // NaN: any value, the sample only must not disturb the cursor
    } steps[] = {{1.5f, 2.0f}, {nan, nan}, {0.5f, 1.0f}, {2.0f, 3.0f}, {nan, nan}, {nan, nan}, {0.0f, 1.0f}};
    for (const auto& step : steps)
    {
        animation::ClipInput input;
        input.m_Time = step.time;
        animation::EvaluateClip(*clip, input, *memory, *output);
        if (!std::isnan(step.expected))
            EXPECT_EQ(output->m_Values[0], step.expected) << "t " << step.time;
    }
}
