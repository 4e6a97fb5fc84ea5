#pragma once

// One light of an object's light list: the index of its active light and its importance for that object. Each
// object's list is sorted by descending sort value.
#include <cstdint>

struct CulledLight
{
    uint32_t lightIndex = 0;
    float sortValue = 0.0f;
};

// About this many light-node tests make one job.
const int kPerObjectLightTestsPerJob = 500;

// Fewest nodes one per-object light job handles, for nodeCount nodes and lightCount lights.
int PerObjectLightCullingMinimumNodesPerJob(int nodeCount, int lightCount);
