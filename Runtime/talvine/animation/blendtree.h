#pragma once

#include <cstdint>

#include "Runtime/Math/Vector2.h"
#include "Runtime/talvine/generic/valuearray.h"
#include "Runtime/talvine/memory.h"

namespace talvine
{
namespace animation
{
struct AnimationSet;

enum BlendTreeType
{
    kSimple1D = 0,
    kSimpleDirectional2D = 1,
    kFreeformDirectional2D = 2,
    kFreeformCartesian2D = 3,
    kDirect = 4
};

// Stored constants, read-only at evaluation.
struct Blend1dDataConstant
{
    uint32_t m_ChildThresholdCount;
    OffsetPtr<float> m_ChildThresholdArray; // ascending

    Blend1dDataConstant() : m_ChildThresholdCount(0) {}
};

struct MotionNeighborList
{
    uint32_t m_NeighborCount;
    OffsetPtr<uint32_t> m_NeighborArray;

    MotionNeighborList() : m_NeighborCount(0) {}
};

// Pair arrays hold entry i + j * n for the ordered pair (i, j).
struct Blend2dDataConstant
{
    uint32_t m_ChildPositionCount;
    OffsetPtr<Vector2f> m_ChildPositionArray;
    uint32_t m_ChildMagnitudeCount;
    OffsetPtr<float> m_ChildMagnitudeArray;
    uint32_t m_ChildPairVectorCount;
    OffsetPtr<Vector2f> m_ChildPairVectorArray;
    uint32_t m_ChildPairAvgMagInvCount;
    OffsetPtr<float> m_ChildPairAvgMagInvArray;
    uint32_t m_ChildNeighborListCount;
    OffsetPtr<MotionNeighborList> m_ChildNeighborListArray;

    Blend2dDataConstant()
        : m_ChildPositionCount(0), m_ChildMagnitudeCount(0), m_ChildPairVectorCount(0), m_ChildPairAvgMagInvCount(0),
          m_ChildNeighborListCount(0)
    {
    }
};

struct BlendDirectDataConstant
{
    uint32_t m_ChildBlendEventIDCount;
    OffsetPtr<uint32_t> m_ChildBlendEventIDArray; // -1 for none
    bool m_NormalizedBlendValues;

    BlendDirectDataConstant() : m_ChildBlendEventIDCount(0), m_NormalizedBlendValues(false) {}
};

struct BlendTreeNodeConstant
{
    uint32_t m_BlendType;
    uint32_t m_BlendEventID;
    uint32_t m_BlendEventYID;
    uint32_t m_ChildCount;
    OffsetPtr<uint32_t> m_ChildIndices;
    OffsetPtr<Blend1dDataConstant> m_Blend1dData;
    OffsetPtr<Blend2dDataConstant> m_Blend2dData;
    OffsetPtr<BlendDirectDataConstant> m_BlendDirectData;
    uint32_t m_ClipID; // -1 marks a blend node
    float m_Duration;  // a leaf plays at 1 / m_Duration (1 when 0) and counts m_Duration clip lengths
    float m_CycleOffset;
    bool m_Mirror;

    BlendTreeNodeConstant()
        : m_BlendType(0), m_BlendEventID(0xFFFFFFFFu), m_BlendEventYID(0xFFFFFFFFu), m_ChildCount(0),
          m_ClipID(0xFFFFFFFFu), m_Duration(0.0f), m_CycleOffset(0.0f), m_Mirror(false)
    {
    }
};

// Node 0 is the root; children come after their parents.
struct BlendTreeConstant
{
    uint32_t m_NodeCount;
    OffsetPtr<OffsetPtr<BlendTreeNodeConstant>> m_NodeArray;

    BlendTreeConstant() : m_NodeCount(0) {}
};

// Per-instance records.
struct BlendTreeInput
{
    const ValueArrayConstant* m_ValueConstant;
    const ValueArray* m_ParameterValues;

    BlendTreeInput() : m_ValueConstant(nullptr), m_ParameterValues(nullptr) {}
};

struct BlendTreeNodeOutput
{
    float m_Weight;
    uint32_t m_ClipID; // -1 ends the list
    float m_TimeScale;
    bool m_Mirror;
    float m_CycleOffset;

    BlendTreeNodeOutput() : m_Weight(0.0f), m_ClipID(0), m_TimeScale(1.0f), m_Mirror(false), m_CycleOffset(0.0f) {}
};

struct BlendTreeOutput
{
    BlendTreeNodeOutput* m_NodeOutputArray;
    uint32_t m_MaxBlendCount;
    float m_TreeDuration;

    BlendTreeOutput() : m_NodeOutputArray(nullptr), m_MaxBlendCount(0), m_TreeDuration(0.0f) {}
};

struct BlendTreeWorkspace
{
    float* m_NodeWeightArray;
    float* m_ChildWeightArray;
    int32_t* m_ClosestChildArray;
    Vector2f* m_ChildVectorArray;
    uint32_t m_NodeCount;

    BlendTreeWorkspace()
        : m_NodeWeightArray(nullptr), m_ChildWeightArray(nullptr), m_ClosestChildArray(nullptr),
          m_ChildVectorArray(nullptr), m_NodeCount(0)
    {
    }
};

BlendTreeInput* CreateBlendTreeInput(memory::Allocator& alloc);
void DestroyBlendTreeInput(BlendTreeInput* input, memory::Allocator& alloc);
BlendTreeOutput* CreateBlendTreeOutput(uint32_t maxBlendCount, memory::Allocator& alloc);
void DestroyBlendTreeOutput(BlendTreeOutput* output, memory::Allocator& alloc);
BlendTreeWorkspace* CreateBlendTreeWorkspace(uint32_t nodeCount, memory::Allocator& alloc);
void DestroyBlendTreeWorkspace(BlendTreeWorkspace* workspace, memory::Allocator& alloc);

// The weighted leaves of the tree and its duration; leaf slots of the animation set start at leafIndexOffset. No
// entry at or past the output's capacity is written.
void EvaluateBlendTree(const BlendTreeConstant& tree, const BlendTreeInput& input, BlendTreeOutput& output,
    BlendTreeWorkspace& workspace, const AnimationSet& animationSet, uint32_t leafIndexOffset);

void GetWeights(const BlendTreeNodeConstant& node, BlendTreeWorkspace& workspace, float* weights, float x, float y);
void GetWeights1d(const Blend1dDataConstant& data, float* weights, float x);
float WeightForIndex(const float* thresholds, uint32_t count, uint32_t index, float blend);
void GetWeightsSimpleDirectional(const Blend2dDataConstant& data, float* weights, int32_t* unusedClosest,
    Vector2f* unusedVectors, float x, float y, bool unusedPrecompute);
void GetWeightsFreeformDirectional(const Blend2dDataConstant& data, float* weights, int32_t* closestChild,
    Vector2f* vectors, float x, float y, bool precompute);
float GetWeightFreeformDirectional(const Blend2dDataConstant& data, const Vector2f* vectors, int32_t i, int32_t j,
    const Vector2f& blendPosition);
void GetWeightsFreeformCartesian(const Blend2dDataConstant& data, float* weights, int32_t* closestChild,
    Vector2f* vectors, float x, float y, bool precompute);

uint32_t GetMaxBlendCount(const BlendTreeConstant& tree);
uint32_t GetMaxBlendCount(const BlendTreeConstant& tree, const BlendTreeNodeConstant& node);

// Structure of stored data: child indices after their node and inside the tree, per-child arrays of the child
// count, ascending thresholds, neighbours inside the children, pair arrays of n * n, the data a node type reads.
// Stored controllers are checked with it at load; evaluation then trusts the tree.
bool IsValidBlendTreeConstant(const BlendTreeConstant& tree);
} // namespace animation
} // namespace talvine
