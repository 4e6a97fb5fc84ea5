/*
 * Checks skeleton creation, node lookup and pose conversion between local and global transforms.
 * Make builds a skeleton from a list of parent indices, Pose allocates a matching pose, and Random
 * fills transforms for round trips. The conversion tests compute a global pose from a local one,
 * go back along chains of parents, and compare the results with the source or with a full
 * conversion. They also cover working in place, stopping part way up a chain, and the variants
 * that change rotations alone. Memory for skeletons and poses comes from the fixture's allocator.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Runtime/talvine/skeleton/skeleton.h"

namespace
{
using math::float4;
using math::xform;
using talvine::skeleton::Skeleton;
using talvine::skeleton::SkeletonPose;

// A tolerance of 0 demands equal values in all four lanes, including w. A mismatch does not stop
// the loop, so one call can report several lanes.
void SkeletonExpectNear4(const float4& a, const float4& b, float tolerance)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(a[i], b[i], tolerance) << "lane " << i;
}

void SkeletonExpectSameXform(const xform& a, const xform& b, float tolerance)
{
    SkeletonExpectNear4(a.t, b.t, tolerance);
    // q and -q are the same rotation but differ in every non-zero lane, so a.q is aligned with b.q
    // before the lanes are compared.
    SkeletonExpectNear4(math::align(a.q, b.q), b.q, tolerance);
    SkeletonExpectNear4(a.s, b.s, tolerance);
}

class SkeletonTest : public ::testing::Test
{
protected:
    SkeletonTest() : alloc(4096) {}

    // parents[i] for each node.
    Skeleton* Make(const std::vector<int32_t>& parents)
    {
        Skeleton* s = talvine::skeleton::CreateSkeleton(int32_t(parents.size()), 0, alloc);
        for (size_t i = 0; i < parents.size(); ++i)
        {
            s->m_Node[i].m_ParentId = parents[i];
            // IDs start at 500 and differ per node. Tests that need duplicate or matching IDs
            // overwrite them afterwards.
            s->m_ID[i] = uint32_t(500 + i);
        }
        return s;
    }
    SkeletonPose* Pose(const Skeleton* s) { return talvine::skeleton::CreateSkeletonPose(s, alloc); }

    // Scales stay between 0.5 and 2, so no scale is zero and the way back to local can undo it.
    // The order in which function arguments draw from rng is unspecified in C++, so the values can
    // differ between compilers and tests must not depend on particular ones.
    xform Random(std::mt19937& rng)
    {
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        std::uniform_real_distribution<float> sd(0.5f, 2.0f);
        return xform(math::position(d(rng), d(rng), d(rng)),
            math::normalize(float4(d(rng), d(rng), d(rng), d(rng))), math::scale(sd(rng), sd(rng), sd(rng)));
    }

    talvine::memory::ChainedAllocator alloc;
};

TEST_F(SkeletonTest, CreationDefaultsAndLookup)
{
    Skeleton* s = talvine::skeleton::CreateSkeleton(3, 2, alloc);
    ASSERT_EQ(s->m_Count, 3u);
    ASSERT_EQ(s->m_AxesCount, 2u);
    for (int i = 0; i < 3; ++i)
    {
        // -1 stands for no parent and no axes, so a new skeleton consists of separate roots until
        // the links are set.
        EXPECT_EQ(s->m_Node[i].m_ParentId, -1);
        EXPECT_EQ(s->m_Node[i].m_AxesId, -1);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->m_AxesArray.Get()) % 16, 0u);
    EXPECT_EQ(s->m_AxesArray[1].m_Type, 3u);
    EXPECT_EQ(s->m_AxesArray[1].m_Length, 1.0f);
    // The default limits have min above max, 1 against -1. The DoF tests use the same pair as
    // their default limits.
    SkeletonExpectNear4(s->m_AxesArray[1].m_Limit.m_Min, float4(1, 1, 1, 1), 0);
    SkeletonExpectNear4(s->m_AxesArray[1].m_Limit.m_Max, float4(-1, -1, -1, -1), 0);
    SkeletonExpectNear4(s->m_AxesArray[0].m_PreQ, float4(0, 0, 0, 1), 0);

    SkeletonPose* p = Pose(s);
    ASSERT_EQ(p->m_Count, 3u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p->m_X.Get()) % 16, 0u);
    SkeletonExpectNear4(p->m_X[2].t, float4(0, 0, 0, 0), 0);
    SkeletonExpectNear4(p->m_X[2].q, float4(0, 0, 0, 1), 0);
    SkeletonExpectNear4(p->m_X[2].s, float4(1, 1, 1, 1), 0);

    Skeleton* empty = talvine::skeleton::CreateSkeleton(0, 0, alloc);
    SkeletonPose* emptyPose = Pose(empty);
    // A count of zero leaves the arrays null, and the calls below must cope with that.
    EXPECT_TRUE(empty->m_Node.IsNull());
    EXPECT_TRUE(emptyPose->m_X.IsNull());
    talvine::skeleton::SkeletonPoseComputeGlobal(empty, emptyPose, emptyPose); // nothing to do
    talvine::skeleton::DestroySkeletonPose(nullptr, alloc);

    s->m_ID[0] = 7;
    s->m_ID[1] = 9;
    s->m_ID[2] = 9;
    // Nodes 1 and 2 share ID 9 and the lower index is returned. An ID that is not there gives -1.
    EXPECT_EQ(talvine::skeleton::SkeletonFindNode(s, 9), 1);
    EXPECT_EQ(talvine::skeleton::SkeletonFindNode(s, 8), -1);

    // Two source nodes with the same ID map onto one destination node: the higher source wins.
    Skeleton* src = Make({-1, 0, 0});
    src->m_ID[0] = 9;
    src->m_ID[1] = 1;
    src->m_ID[2] = 9;
    int32_t index[3];
    talvine::skeleton::SkeletonBuildIndexArray(index, src, s);
    // The index array has one entry per source node, holding the destination node with the same
    // ID. Source IDs 9, 1, 9 against destination IDs 7, 9, 9 give 1, -1, 1.
    EXPECT_EQ(index[0], 1);
    EXPECT_EQ(index[1], -1);
    EXPECT_EQ(index[2], 1);
    // The reverse array has one entry per destination node. The filler 5 would show up in an entry
    // that the call leaves unwritten. Sources 0 and 2 both map to destination 1, so that entry
    // becomes 2 and the others become -1.
    int32_t reverse[3] = {5, 5, 5};
    talvine::skeleton::SkeletonBuildReverseIndexArray(reverse, index, src, s);
    EXPECT_EQ(reverse[0], -1);
    EXPECT_EQ(reverse[1], 2);
    EXPECT_EQ(reverse[2], -1);

    Skeleton* copy = talvine::skeleton::CreateSkeleton(3, 2, alloc);
    s->m_AxesArray[1].m_Type = 2;
    s->m_Node[2].m_AxesId = 1;
    talvine::skeleton::SkeletonCopy(s, copy);
    EXPECT_EQ(copy->m_ID[2], 9u);
    EXPECT_EQ(copy->m_Node[2].m_AxesId, 1);
    EXPECT_EQ(copy->m_AxesArray[1].m_Type, 2u);
}

TEST_F(SkeletonTest, PoseCopiesBetweenSizes)
{
    Skeleton* small = Make({-1, 0});
    Skeleton* big = Make({-1, 0, 1, 2});
    SkeletonPose* a = Pose(small);
    SkeletonPose* b = Pose(big);
    a->m_X[0].t = math::position(1, 0, 0);
    a->m_X[1].t = math::position(2, 0, 0);
    b->m_X[3].t = math::position(9, 0, 0);
    // Between poses of different size, only the nodes that both have are copied: nodes 0 and 1
    // here. Node 3 of the big pose therefore keeps its 9.
    talvine::skeleton::SkeletonPoseCopy(a, b);
    EXPECT_EQ(b->m_X[1].t.x, 2.0f);
    EXPECT_EQ(b->m_X[2].t.x, 0.0f);
    EXPECT_EQ(b->m_X[3].t.x, 9.0f);
    b->m_X[0].t = math::position(5, 0, 0);
    talvine::skeleton::SkeletonPoseCopy(b, a);
    EXPECT_EQ(a->m_X[0].t.x, 5.0f);

    // Entry i of the map names the destination of source node i: node 0 with x = 5 goes to node 3,
    // and node 1 with x = 2 goes to node 2.
    const int32_t map[2] = {3, 2};
    talvine::skeleton::SkeletonPoseCopy(a, b, 2, map);
    EXPECT_EQ(b->m_X[3].t.x, 5.0f);
    EXPECT_EQ(b->m_X[2].t.x, 2.0f);
}

TEST_F(SkeletonTest, ConversionsTable)
{
    // Single node: global equals local.
    Skeleton* one = Make({-1});
    SkeletonPose* local = Pose(one);
    SkeletonPose* global = Pose(one);
    std::mt19937 rng(3);
    local->m_X[0] = Random(rng);
    talvine::skeleton::SkeletonPoseComputeGlobal(one, local, global);
    SkeletonExpectSameXform(global->m_X[0], local->m_X[0], 0);

    // Child at (1, 0, 0) under a parent of scale (2, 1, 1).
    Skeleton* two = Make({-1, 0});
    SkeletonPose* l2 = Pose(two);
    SkeletonPose* g2 = Pose(two);
    l2->m_X[0].s = math::scale(2, 1, 1);
    l2->m_X[1].t = math::position(1, 0, 0);
    talvine::skeleton::SkeletonPoseComputeGlobal(two, l2, g2);
    // The parent's scale stretches the child's offset, 1 * 2 = 2, and the scales multiply lane by
    // lane. Going back divides both again, which gives 1.
    SkeletonExpectNear4(g2->m_X[1].t, float4(2, 0, 0, 0), 1e-6f);
    SkeletonExpectNear4(g2->m_X[1].s, float4(2, 1, 1, 1), 0);
    SkeletonPose* back = Pose(two);
    talvine::skeleton::SkeletonPoseComputeLocal(two, g2, back, 1, -1);
    SkeletonExpectNear4(back->m_X[1].t, float4(1, 0, 0, 0), 1e-6f);
    SkeletonExpectNear4(back->m_X[1].s, float4(1, 1, 1, 1), 1e-6f);
}

TEST_F(SkeletonTest, RandomTreeRoundTripsAndInPlaceMatches)
{
    //        0
    //      1   2
    //     3 4   5
    //    6       7
    Skeleton* s = Make({-1, 0, 0, 1, 1, 2, 3, 5});
    std::mt19937 rng(17);
    SkeletonPose* local = Pose(s);
    for (uint32_t i = 0; i < s->m_Count; ++i)
        local->m_X[i] = Random(rng);
    SkeletonPose* global = Pose(s);
    talvine::skeleton::SkeletonPoseComputeGlobal(s, local, global);
    for (uint32_t i = 0; i < s->m_Count; ++i)
    {
        // Composing transforms must leave the w lanes at their rest values, 0 for translation and
        // 1 for scale.
        EXPECT_EQ(global->m_X[i].t.w, 0.0f);
        EXPECT_EQ(global->m_X[i].s.w, 1.0f);
    }

    // Back to local along each leaf's chain to the root.
    SkeletonPose* back = Pose(s);
    // The chains 4-1-0, 6-3-1-0 and 7-5-2-0 together cover all eight nodes. Nodes on two chains
    // are computed again with the same result, because the global pose is a separate input that
    // does not change.
    for (int32_t leaf : {4, 6, 7})
        talvine::skeleton::SkeletonPoseComputeLocal(s, global, back, leaf, -1);
    for (uint32_t i = 0; i < s->m_Count; ++i)
        SkeletonExpectSameXform(back->m_X[i], local->m_X[i], 1e-5f);

    // In place equals into a second pose: whole, chain global, chain local.
    SkeletonPose* inPlace = Pose(s);
    talvine::skeleton::SkeletonPoseCopy(local, inPlace);
    // Input and output are the same pose, so a node must be combined with its parent's new global
    // transform and its own old local one. A tolerance of 0 asks for the same result as with two
    // poses.
    talvine::skeleton::SkeletonPoseComputeGlobal(s, inPlace, inPlace);
    for (uint32_t i = 0; i < s->m_Count; ++i)
        SkeletonExpectSameXform(inPlace->m_X[i], global->m_X[i], 0);

    SkeletonPose* chain = Pose(s);
    talvine::skeleton::SkeletonPoseComputeGlobal(s, local, chain, 7, -1);
    SkeletonPose* chainInPlace = Pose(s);
    talvine::skeleton::SkeletonPoseCopy(local, chainInPlace);
    talvine::skeleton::SkeletonPoseComputeGlobal(s, chainInPlace, chainInPlace, 7, -1);
    // Only nodes 7, 5, 2 and 0 lie on the chain. The others are not recomputed, so they are left
    // out of the comparison.
    for (int32_t i : {0, 2, 5, 7})
    {
        SkeletonExpectSameXform(chain->m_X[i], global->m_X[i], 0);
        SkeletonExpectSameXform(chainInPlace->m_X[i], global->m_X[i], 0);
    }

    SkeletonPose* localInPlace = Pose(s);
    talvine::skeleton::SkeletonPoseCopy(global, localInPlace);
    // In place, the global transform of node 3 is needed for node 6 before it is replaced by a
    // local one. A single chain is converted here, since a second one through node 0 or 1 would
    // treat their local transforms as global.
    talvine::skeleton::SkeletonPoseComputeLocal(s, localInPlace, localInPlace, 6, -1);
    for (int32_t i : {0, 1, 3, 6})
        SkeletonExpectSameXform(localInPlace->m_X[i], back->m_X[i], 0);
}

TEST_F(SkeletonTest, ChainStopsTable)
{
    Skeleton* s = Make({-1, 0, 1, 2});
    std::mt19937 rng(5);
    SkeletonPose* local = Pose(s);
    for (uint32_t i = 0; i < s->m_Count; ++i)
        local->m_X[i] = Random(rng);
    SkeletonPose* reference = Pose(s);
    talvine::skeleton::SkeletonPoseComputeGlobal(s, local, reference);

    // A marker transform: untouched entries keep it.
    const xform marker(math::position(42, 42, 42), float4(0, 1, 0, 0), math::scale(3, 3, 3));
    struct Case
    {
        int32_t node;
        int32_t stop;
        // Listed from the top of the chain down, because the loop below takes the first entry as
        // the topmost node.
        std::vector<int32_t> recomputed;
    };
    const Case cases[] = {
        {3, 3, {3}},          // node = stop: that node alone from its parent's current global
        {3, 1, {1, 2, 3}},    // stop included
        {3, -1, {0, 1, 2, 3}}, // stop off the chain: to the root
        {2, 3, {0, 1, 2}},    // stop below the node: to the root
        {0, 0, {0}},          // a root is copied
    };
    for (const Case& c : cases)
    {
        SkeletonPose* g = Pose(s);
        for (uint32_t i = 0; i < s->m_Count; ++i)
            g->m_X[i] = marker;
        // The parent of the topmost recomputed node holds its true global transform.
        const int32_t top = c.recomputed.front();
        // A chain that starts below the root builds on the global transform already stored for its
        // parent. For node 3 with stop 1 that parent is node 0. When the chain reaches the root
        // there is no parent to fill in.
        if (s->m_Node[top].m_ParentId >= 0)
            g->m_X[s->m_Node[top].m_ParentId] = reference->m_X[s->m_Node[top].m_ParentId];
        talvine::skeleton::SkeletonPoseComputeGlobal(s, local, g, c.node, c.stop);
        for (int32_t i = 0; i < int32_t(s->m_Count); ++i)
        {
            const bool inChain = std::find(c.recomputed.begin(), c.recomputed.end(), i) != c.recomputed.end();
            if (inChain)
            {
                SkeletonExpectSameXform(g->m_X[i], reference->m_X[i], 1e-5f);
            }
            else if (i != s->m_Node[top].m_ParentId)
            {
                // The parent filled in above is skipped because it no longer holds the marker.
                EXPECT_EQ(g->m_X[i].t.x, 42.0f) << "node " << i << " of case " << c.node << "/" << c.stop;
            }
        }

        // The Q variant changes rotations only.
        SkeletonPose* gq = Pose(s);
        for (uint32_t i = 0; i < s->m_Count; ++i)
            gq->m_X[i] = marker;
        if (s->m_Node[top].m_ParentId >= 0)
            gq->m_X[s->m_Node[top].m_ParentId] = reference->m_X[s->m_Node[top].m_ParentId];
        talvine::skeleton::SkeletonPoseComputeGlobalQ(s, local, gq, c.node, c.stop);
        for (int32_t i : c.recomputed)
        {
            SkeletonExpectNear4(math::align(gq->m_X[i].q, reference->m_X[i].q), reference->m_X[i].q, 1e-5f);
            if (i != s->m_Node[top].m_ParentId)
            {
                EXPECT_EQ(gq->m_X[i].t.x, 42.0f);
            }
        }

        // Local chain: the stop node is included, nodes above it untouched.
        SkeletonPose* l = Pose(s);
        for (uint32_t i = 0; i < s->m_Count; ++i)
            l->m_X[i] = marker;
        // The input is the complete reference pose, so no parent has to be filled in, and every
        // node outside the chain must still hold the marker.
        talvine::skeleton::SkeletonPoseComputeLocal(s, reference, l, c.node, c.stop);
        for (int32_t i = 0; i < int32_t(s->m_Count); ++i)
        {
            const bool inChain = std::find(c.recomputed.begin(), c.recomputed.end(), i) != c.recomputed.end();
            if (inChain)
            {
                SkeletonExpectSameXform(l->m_X[i], local->m_X[i], 1e-5f);
            }
            else
            {
                EXPECT_EQ(l->m_X[i].t.x, 42.0f);
            }
        }
        SkeletonPose* lq = Pose(s);
        for (uint32_t i = 0; i < s->m_Count; ++i)
            lq->m_X[i] = marker;
        talvine::skeleton::SkeletonPoseComputeLocalQ(s, reference, lq, c.node, c.stop);
        for (int32_t i : c.recomputed)
        {
            SkeletonExpectNear4(math::align(lq->m_X[i].q, local->m_X[i].q), local->m_X[i].q, 1e-5f);
            // Translation and scale still hold the marker, so the rotation is the only part
            // written.
            EXPECT_EQ(lq->m_X[i].t.x, 42.0f);
            EXPECT_EQ(lq->m_X[i].s.x, 3.0f);
        }
    }
}
} // namespace
