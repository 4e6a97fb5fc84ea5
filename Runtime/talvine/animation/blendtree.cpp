/*
 * Weighs the clips of a blend tree for given parameter values and works out the tree's duration.
 * EvaluateBlendTree walks the node array once from the front: a node's weight, already set by its
 * parent, is split among its children by the GetWeights functions, and weighted leaves go to the
 * output. That needs children to come after their parent, which IsValidBlendTreeConstant checks
 * along with the array sizes the weight functions index by. Output and workspace record a capacity
 * of 0 when an array could not be allocated, and evaluation respects that.
 */
#include "Runtime/talvine/animation/blendtree.h"

#include <cmath>
#include <vector>

#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/clipmuscle.h"

namespace talvine
{
namespace animation
{
namespace blendtree_detail
{
const uint32_t kNone = 0xFFFFFFFFu;
const float kInvPi = 0.318309886f;

inline bool IsZero(const Vector2f& v)
{
    return v.x == 0.0f && v.y == 0.0f;
}

inline float Dot2(const Vector2f& a, const Vector2f& b)
{
    return a.x * b.x + a.y * b.y;
}

inline float Cross2(const Vector2f& a, const Vector2f& b)
{
    return a.x * b.y - a.y * b.x;
}

inline float Length2(const Vector2f& v)
{
    return std::sqrt(Dot2(v, v));
}

// A float parameter by ID; false when it is not there.
bool FloatParameter(const BlendTreeInput& input, uint32_t id, float& value)
{
    // Two lookups: the ID gives an entry in the value table, and that entry's m_Index gives the
    // slot among the floats. On failure, value keeps what the caller put in it.
    const uint32_t index = FindValueIndex(input.m_ValueConstant, id);
    if (index == kNone || input.m_ParameterValues == nullptr)
        return false;
    const uint32_t slot = input.m_ValueConstant->m_ValueArray[index].m_Index;
    if (slot >= input.m_ParameterValues->m_FloatCount)
        return false;
    value = input.m_ParameterValues->m_FloatValues[slot];
    return true;
}

// Scales the weights to a sum of 1, so 1 and 3 become 0.25 and 0.75. When the sum is 0 there is
// nothing to scale, and each child gets 1 / count instead.
void NormalizeWeights(float* weights, uint32_t count)
{
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
        sum += weights[i];
    if (sum > 0.0f)
    {
        const float inverse = 1.0f / sum;
        for (uint32_t i = 0; i < count; ++i)
            weights[i] *= inverse;
    }
    else
    {
        for (uint32_t i = 0; i < count; ++i)
            weights[i] = 1.0f / float(count);
    }
}

template<class T>
inline void FreeArray(T* array, memory::Allocator& alloc)
{
    if (array != nullptr)
        alloc.Deallocate(array);
}

inline uint32_t SaturatingAdd(uint32_t a, uint32_t b)
{
    // Comparing against the maximum minus b detects the overflow without causing it.
    return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b;
}

// The number of leaves each node can weight at once, in one pass from the last node back: children come after their
// node, so their counts are known when the node is reached. A child at or before its node, or outside the tree,
// counts nothing.
std::vector<uint32_t> MaxBlendCounts(const BlendTreeConstant& tree)
{
    std::vector<uint32_t> counts(tree.m_NodeCount, 0u);
    for (uint32_t n = tree.m_NodeCount; n-- > 0;)
    {
        const BlendTreeNodeConstant& node = *tree.m_NodeArray[n];
        const uint32_t start = node.m_ClipID != kNone ? 1u : 0u;
        uint32_t best = start;
        uint32_t previous = 0;
        uint32_t sum = start;
        for (uint32_t k = 0; k < node.m_ChildCount; ++k)
        {
            const uint32_t child = node.m_ChildIndices[k];
            const uint32_t count = child > n && child < tree.m_NodeCount ? counts[child] : 0u;
            // A 1D node weights at most two neighbouring children, so its count is the largest sum
            // over adjacent pairs: child counts 1, 3 and 2 give 1, 4 and 5, hence 5. Other types
            // may weight all their children at once, which gives 6 here.
            if (node.m_BlendType == kSimple1D)
            {
                const uint32_t pair = SaturatingAdd(previous, count);
                best = pair > best ? pair : best;
                previous = count;
            }
            else
                sum = SaturatingAdd(sum, count);
        }
        counts[n] = node.m_BlendType == kSimple1D ? best : sum;
    }
    return counts;
}
} // namespace blendtree_detail

BlendTreeInput* CreateBlendTreeInput(memory::Allocator& alloc)
{
    return alloc.Construct<BlendTreeInput>();
}

void DestroyBlendTreeInput(BlendTreeInput* input, memory::Allocator& alloc)
{
    if (input != nullptr)
        alloc.Deallocate(input);
}

// If the array cannot be allocated the capacity becomes 0, so EvaluateBlendTree writes no entries
// but still works out the duration. The caller still owns an output to destroy.
BlendTreeOutput* CreateBlendTreeOutput(uint32_t maxBlendCount, memory::Allocator& alloc)
{
    BlendTreeOutput* output = alloc.Construct<BlendTreeOutput>();
    if (output == nullptr)
        return nullptr;
    output->m_NodeOutputArray = alloc.ConstructArray<BlendTreeNodeOutput>(maxBlendCount);
    output->m_MaxBlendCount = output->m_NodeOutputArray != nullptr ? maxBlendCount : 0;
    return output;
}

void DestroyBlendTreeOutput(BlendTreeOutput* output, memory::Allocator& alloc)
{
    if (output == nullptr)
        return;
    blendtree_detail::FreeArray(output->m_NodeOutputArray, alloc);
    alloc.Deallocate(output);
}

// nodeCount is enough for the per-child arrays too, since a node of a valid tree has fewer
// children than the tree has nodes. If one array fails, m_NodeCount becomes 0 and
// EvaluateBlendTree takes its early exit; DestroyBlendTreeWorkspace frees the arrays that did
// succeed.
BlendTreeWorkspace* CreateBlendTreeWorkspace(uint32_t nodeCount, memory::Allocator& alloc)
{
    BlendTreeWorkspace* workspace = alloc.Construct<BlendTreeWorkspace>();
    if (workspace == nullptr)
        return nullptr;
    workspace->m_NodeWeightArray = alloc.ConstructArray<float>(nodeCount);
    workspace->m_ChildWeightArray = alloc.ConstructArray<float>(nodeCount);
    workspace->m_ClosestChildArray = alloc.ConstructArray<int32_t>(nodeCount);
    workspace->m_ChildVectorArray = alloc.ConstructArray<Vector2f>(nodeCount);
    const bool complete = workspace->m_NodeWeightArray != nullptr && workspace->m_ChildWeightArray != nullptr
        && workspace->m_ClosestChildArray != nullptr && workspace->m_ChildVectorArray != nullptr;
    workspace->m_NodeCount = complete ? nodeCount : 0;
    if (complete)
        for (uint32_t i = 0; i < nodeCount; ++i)
        {
            // EvaluateBlendTree sets a node's weight only through its parent, apart from the root,
            // so a node that no parent lists keeps the value it finds here.
            workspace->m_NodeWeightArray[i] = 0.0f;
            workspace->m_ChildWeightArray[i] = 0.0f;
            workspace->m_ClosestChildArray[i] = -1;
        }
    return workspace;
}

void DestroyBlendTreeWorkspace(BlendTreeWorkspace* workspace, memory::Allocator& alloc)
{
    if (workspace == nullptr)
        return;
    blendtree_detail::FreeArray(workspace->m_NodeWeightArray, alloc);
    blendtree_detail::FreeArray(workspace->m_ChildWeightArray, alloc);
    blendtree_detail::FreeArray(workspace->m_ClosestChildArray, alloc);
    blendtree_detail::FreeArray(workspace->m_ChildVectorArray, alloc);
    alloc.Deallocate(workspace);
}

void EvaluateBlendTree(const BlendTreeConstant& tree, const BlendTreeInput& input, BlendTreeOutput& output,
    BlendTreeWorkspace& workspace, const AnimationSet& animationSet, uint32_t leafIndexOffset)
{
    using blendtree_detail::kNone;
    // Clearing the clip IDs marks the entries that are not filled below as unused; their other
    // fields keep old values.
    for (uint32_t i = 0; i < output.m_MaxBlendCount; ++i)
        output.m_NodeOutputArray[i].m_ClipID = kNone;
    output.m_TreeDuration = 0.0f;
    if (tree.m_NodeCount == 0 || workspace.m_NodeCount < tree.m_NodeCount)
    {
        output.m_TreeDuration = 1.0f;
        return;
    }
    float* nodeWeights = workspace.m_NodeWeightArray;
    float* childWeights = workspace.m_ChildWeightArray;
    nodeWeights[0] = 1.0f;

    uint32_t leafOrdinal = 0;
    uint32_t position = 0;
    float leafWeightSum = 0.0f;
    for (uint32_t n = 0; n < tree.m_NodeCount; ++n)
    {
        const BlendTreeNodeConstant& node = *tree.m_NodeArray[n];
        const float weight = nodeWeights[n];
        if (node.m_ClipID != kNone)
        {
            if (weight > 0.0f)
            {
                // The ordinal counts leaves of zero weight too, so each leaf keeps its place in
                // the animation set: at offset 4 the third leaf uses slot 6, whatever the first
                // two weigh. A slot without a clip adds length 0, yet its weight still counts.
                const uint32_t slot = leafOrdinal + leafIndexOffset;
                const ClipMuscleConstant* clip
                    = slot < animationSet.m_ClipCount ? animationSet.m_ClipArray[slot].m_ClipConstant : nullptr;
                const float length = clip != nullptr ? clip->m_StopTime - clip->m_StartTime : 0.0f;
                // A tree with more weighted leaves than its output holds still counts them toward the duration.
                if (position < output.m_MaxBlendCount)
                {
                    BlendTreeNodeOutput& out = output.m_NodeOutputArray[position];
                    out.m_Weight = weight;
                    out.m_ClipID = node.m_ClipID;
                    // m_Duration multiplies the clip's length, so 0.5 gives a time scale of 2. A
                    // value of 0 has no inverse and falls back to 1.
                    out.m_TimeScale = node.m_Duration == 0.0f ? 1.0f : 1.0f / node.m_Duration;
                    out.m_CycleOffset = node.m_CycleOffset;
                    out.m_Mirror = node.m_Mirror;
                    ++position;
                }
                // A clip of length 2 with m_Duration 0.5 and weight 0.25 adds 0.25. The absolute
                // value lets a negative m_Duration lengthen the tree like a positive one.
                output.m_TreeDuration += std::fabs(length * node.m_Duration) * weight;
                leafWeightSum += weight;
            }
            ++leafOrdinal;
            continue;
        }
        if (node.m_ChildCount == 0)
            continue;
        // Relies on the order of the enumerators: the 1D and 2D types must not lie above
        // kFreeformCartesian2D, and kDirect must.
        if (node.m_BlendType <= kFreeformCartesian2D)
        {
            float x = 0.0f, y = 0.0f;
            bool found = blendtree_detail::FloatParameter(input, node.m_BlendEventID, x);
            if (node.m_BlendType != kSimple1D)
                found = blendtree_detail::FloatParameter(input, node.m_BlendEventYID, y) && found;
            if (found)
                GetWeights(node, workspace, childWeights, x, y);
            else
                // A missing blend parameter weights no child.
                for (uint32_t k = 0; k < node.m_ChildCount; ++k)
                    childWeights[k] = 0.0f;
        }
        else if (node.m_BlendType == kDirect && !node.m_BlendDirectData.IsNull())
        {
            const BlendDirectDataConstant& direct = *node.m_BlendDirectData;
            float rawSum = 0.0f;
            for (uint32_t k = 0; k < node.m_ChildCount; ++k)
            {
                float value = 0.0f;
                const uint32_t id = k < direct.m_ChildBlendEventIDCount ? direct.m_ChildBlendEventIDArray[k] : kNone;
                if (id == kNone || !blendtree_detail::FloatParameter(input, id, value))
                    value = 0.0f;
                childWeights[k] = value > 0.0f ? value : 0.0f;
                rawSum += value;
            }
            // Weights are scaled down but not up: 1 and 3 become 0.25 and 0.75, while 0.2 and 0.3
            // stay as they are.
            if (direct.m_NormalizedBlendValues && rawSum > 1.0f)
                for (uint32_t k = 0; k < node.m_ChildCount; ++k)
                    childWeights[k] /= rawSum;
        }
        else
        {
            for (uint32_t k = 0; k < node.m_ChildCount; ++k)
                childWeights[k] = 0.0f;
        }
        // childWeights goes by child order and is reused for the next node, so the shares move to
        // nodeWeights, which goes by tree node, right away. Multiplying by the node's own weight
        // nests them: a share of 0.5 under a node at 0.5 gives 0.25.
        for (uint32_t k = 0; k < node.m_ChildCount; ++k)
        {
            const uint32_t child = node.m_ChildIndices[k];
            if (child < tree.m_NodeCount)
                nodeWeights[child] = childWeights[k] * weight;
        }
    }
    // Weights that sum to less than 1 would shorten the duration, so it is turned back into an
    // average: one leaf of length 2 at weight 0.5 gives 1 / 0.5 = 2. A sum above 1, which direct
    // blending can produce, is left alone. Without a weighted leaf the duration is 1.
    if (leafWeightSum == 0.0f)
        output.m_TreeDuration = 1.0f;
    else if (leafWeightSum < 1.0f)
        output.m_TreeDuration /= leafWeightSum;
}

// Weights are written in child order. None are written when the node's blend data is null, a case
// IsValidBlendTreeConstant refuses for nodes that have children and no clip.
void GetWeights(const BlendTreeNodeConstant& node, BlendTreeWorkspace& workspace, float* weights, float x, float y)
{
    switch (node.m_BlendType)
    {
        case kSimple1D:
            if (!node.m_Blend1dData.IsNull())
                GetWeights1d(*node.m_Blend1dData, weights, x);
            break;
        case kSimpleDirectional2D:
            if (!node.m_Blend2dData.IsNull())
                GetWeightsSimpleDirectional(*node.m_Blend2dData, weights, workspace.m_ClosestChildArray,
                    workspace.m_ChildVectorArray, x, y, false);
            break;
        case kFreeformDirectional2D:
            if (!node.m_Blend2dData.IsNull())
                GetWeightsFreeformDirectional(*node.m_Blend2dData, weights, workspace.m_ClosestChildArray,
                    workspace.m_ChildVectorArray, x, y, false);
            break;
        case kFreeformCartesian2D:
            if (!node.m_Blend2dData.IsNull())
                GetWeightsFreeformCartesian(*node.m_Blend2dData, weights, workspace.m_ClosestChildArray,
                    workspace.m_ChildVectorArray, x, y, false);
            break;
        case kDirect:
            for (uint32_t k = 0; k < node.m_ChildCount; ++k)
                weights[k] = 0.0f;
            break;
        default:
            break;
    }
}

void GetWeights1d(const Blend1dDataConstant& data, float* weights, float x)
{
    const uint32_t count = data.m_ChildThresholdCount;
    if (count == 0)
        return;
    const float* thresholds = data.m_ChildThresholdArray.Get();
    // Outside the thresholds the end child takes everything: with thresholds 0, 1 and 2, an x of 5
    // becomes 2.
    float blend = x < thresholds[0] ? thresholds[0] : x;
    blend = blend > thresholds[count - 1] ? thresholds[count - 1] : blend;
    for (uint32_t i = 0; i < count; ++i)
        weights[i] = WeightForIndex(thresholds, count, i, blend);
}

// Interpolates between the child's threshold and its neighbour's on the side where the blend value
// lies. With thresholds 0, 1, 2 and blend 0.25, child 0 gets (0.25 - 1) / (0 - 1) = 0.75, child 1
// gets 0.25, and child 2 gets 0 because its lower neighbour already lies above the blend.
float WeightForIndex(const float* thresholds, uint32_t count, uint32_t index, float blend)
{
    const float v = thresholds[index];
    float u;
    if (blend >= v)
    {
        if (index + 1 == count)
            return 1.0f;
        u = thresholds[index + 1];
        if (u < blend)
            return 0.0f;
    }
    else
    {
        if (index == 0)
            return 1.0f;
        u = thresholds[index - 1];
        if (u > blend)
            return 0.0f;
    }
    // Equal neighbouring thresholds: the later child of the pair takes the weight.
    if (v - u == 0.0f)
        return 0.0f;
    return (blend - u) / (v - u);
}

// Blends the child nearest in angle on each side of the blend direction with a child at the
// origin, if there is one. A position at the origin has no direction, so there the centre child
// takes all, or all children share equally.
void GetWeightsSimpleDirectional(const Blend2dDataConstant& data, float* weights, int32_t*, Vector2f*, float x, float y,
    bool)
{
    using blendtree_detail::IsZero;
    const uint32_t count = data.m_ChildPositionCount;
    if (weights == nullptr || data.m_ChildPositionArray.IsNull() || count == 0)
        return;
    const Vector2f* positions = data.m_ChildPositionArray.Get();
    for (uint32_t i = 0; i < count; ++i)
        weights[i] = 0.0f;
    if (count == 1)
    {
        weights[0] = 1.0f;
        return;
    }
    const Vector2f b(x, y);
    if (IsZero(b))
    {
        for (uint32_t i = 0; i < count; ++i)
            if (IsZero(positions[i]))
            {
                weights[i] = 1.0f;
                return;
            }
        for (uint32_t i = 0; i < count; ++i)
            weights[i] = 1.0f / float(count);
        return;
    }

    int32_t centre = -1;
    int32_t sideA = -1, sideB = -1;
    float bestA = -100000.0f, bestB = -100000.0f;
    for (uint32_t i = 0; i < count; ++i)
    {
        const Vector2f& p = positions[i];
        if (IsZero(p))
        {
            // Two centre children leave every weight 0.
            if (centre >= 0)
                return;
            centre = int32_t(i);
            continue;
        }
        const float length = blendtree_detail::Length2(p);
        const Vector2f d(p.x / length, p.y / length);
        const float dot = blendtree_detail::Dot2(d, b);
        // A positive cross product means b lies counterclockwise from the child. Each side keeps
        // the child with the largest dot product, the closest in angle; b is not normalised, but
        // that scales all candidates alike. A child exactly in line with b falls to side A.
        if (blendtree_detail::Cross2(d, b) > 0.0f)
        {
            if (dot > bestB)
            {
                bestB = dot;
                sideB = int32_t(i);
            }
        }
        else if (dot > bestA)
        {
            bestA = dot;
            sideA = int32_t(i);
        }
    }

    // Stays 1 when one side has no child, which hands the full weight to the centre or spreads it
    // equally.
    float c = 1.0f;
    if (sideA >= 0 && sideB >= 0)
    {
        const Vector2f& pa = positions[sideA];
        const Vector2f& pb = positions[sideB];
        const float determinant = pa.x * pb.y - pa.y * pb.x;
        // Collinear best children (two opposite ones, b off their line) span nothing: as if a side had no child.
        if (determinant != 0.0f)
        {
            // Solves b = a * pa + e * pb, and c is what remains for the centre. For pa (0, 1), pb
            // (1, 0) and b (0.25, 0.5) the determinant is -1, which gives a = 0.5, e = 0.25 and c
            // = 0.25.
            float a = (b.x * pb.y - b.y * pb.x) / determinant;
            float e = (pa.x * b.y - pa.y * b.x) / determinant;
            c = 1.0f - a - e;
            if (c < 0.0f)
            {
                // b lies beyond the line through the two children, so they share the full weight
                // in proportion: a = e = 1 becomes 0.5 each.
                const float sum = a + e;
                a /= sum;
                e /= sum;
                c = 0.0f;
            }
            else if (c > 1.0f)
            {
                // Here a + e is negative: b lies on the far side of the origin from the two
                // children, and the centre takes everything.
                a = 0.0f;
                e = 0.0f;
                c = 1.0f;
            }
            weights[sideA] = a;
            weights[sideB] = e;
        }
    }
    // Without a centre child its share is split over all children, the two sides included, hence
    // the addition: with just two children, 0.5 and 0.25 with c = 0.25 end as 0.625 and 0.375.
    if (centre >= 0)
        weights[centre] = c;
    else
        for (uint32_t i = 0; i < count; ++i)
            weights[i] += c / float(count);
}

// Describes the blend position as seen from each child by a signed angle and a difference in
// magnitude, then lets other children limit that child's weight. With precompute the result goes
// to closestChild and weights stays untouched; without it, the reverse.
void GetWeightsFreeformDirectional(const Blend2dDataConstant& data, float* weights, int32_t* closestChild,
    Vector2f* vectors, float x, float y, bool precompute)
{
    using blendtree_detail::IsZero;
    const uint32_t count = data.m_ChildPositionCount;
    if (count == 0)
        return;
    const Vector2f* positions = data.m_ChildPositionArray.Get();
    const float* magnitudes = data.m_ChildMagnitudeArray.Get();
    const Vector2f b(x, y);
    const float bLength = blendtree_detail::Length2(b);
    for (uint32_t i = 0; i < count; ++i)
    {
        float angle = 0.0f;
        if (!IsZero(b) && !IsZero(positions[i]))
        {
            const float pLength = blendtree_detail::Length2(positions[i]);
            float cosine = (positions[i].x * b.x + positions[i].y * b.y) / (pLength * bLength);
            // Rounding can push the cosine slightly past 1 or -1, where acos returns NaN.
            cosine = cosine < -1.0f ? -1.0f : (cosine > 1.0f ? 1.0f : cosine);
            angle = std::acos(cosine);
            if (blendtree_detail::Cross2(positions[i], b) < 0.0f)
                angle = -angle;
        }
        vectors[i] = Vector2f(angle, bLength - magnitudes[i]);
    }

    // The starting value falls in steps of whole radians: an angle of 2.5 gives 1 - 2 / pi, about
    // 0.363, and one below 1 radian gives 1.
    for (uint32_t i = 0; i < count; ++i)
    {
        // 1 - k / pi with k the angle in whole radians.
        const float initial = 1.0f - std::trunc(std::fabs(vectors[i].x)) * blendtree_detail::kInvPi;
        if (precompute)
        {
            float best = initial;
            // Stays -1 if no other child pushes the value below its start. It is also reset to -1
            // as soon as one pair gives 0 or less, since the child then has no weight at this
            // position.
            closestChild[i] = -1;
            for (uint32_t j = 0; j < count; ++j)
            {
                if (j == i)
                    continue;
                const float w = GetWeightFreeformDirectional(data, vectors, int32_t(i), int32_t(j), b);
                if (w <= 0.0f)
                {
                    closestChild[i] = -1;
                    break;
                }
                if (w < best)
                {
                    best = w;
                    closestChild[i] = int32_t(j);
                }
            }
            continue;
        }
        float weight = initial;
        // Only the listed neighbours are tested, so the result depends on the lists naming the
        // children that limit this one. The smallest pair value becomes the weight, and one at or
        // below 0 settles it early.
        const MotionNeighborList& list = data.m_ChildNeighborListArray[i];
        for (uint32_t k = 0; k < list.m_NeighborCount; ++k)
        {
            const float w = GetWeightFreeformDirectional(data, vectors, int32_t(i), int32_t(list.m_NeighborArray[k]), b);
            if (w <= 0.0f)
            {
                weight = 0.0f;
                break;
            }
            weight = w < weight ? w : weight;
        }
        weights[i] = weight;
    }
    if (!precompute)
        blendtree_detail::NormalizeWeights(weights, count);
}

// Measures how far the blend position has moved from child i toward child j: q is projected onto
// the pair vector v, giving 1 while q is zero and 0 once it reaches v. With v (0, 2) and q (0,
// 0.5) the result is 1 - 1 / 4 = 0.75. The pair tables keep this entry at i + j * n, so swapping i
// and j reads a different one.
float GetWeightFreeformDirectional(const Blend2dDataConstant& data, const Vector2f* vectors, int32_t i, int32_t j,
    const Vector2f& blendPosition)
{
    using blendtree_detail::IsZero;
    const uint32_t n = data.m_ChildPositionCount;
    const uint32_t pair = uint32_t(i) + uint32_t(j) * n;
    Vector2f v = data.m_ChildPairVectorArray[pair];
    const float f = data.m_ChildPairAvgMagInvArray[pair];
    Vector2f q(vectors[i].x, f * vectors[i].y);
    const Vector2f* positions = data.m_ChildPositionArray.Get();
    // A child at the origin has no direction, so the stored angle gives way to the one between the
    // blend position and the other child. If the blend position itself is at the origin, the angle
    // counts as fully turned.
    if (IsZero(positions[i]))
        v.x = vectors[j].x;
    else if (IsZero(positions[j]))
        v.x = vectors[i].x;
    else if (v.x == 0.0f)
        q.x = 0.0f;
    else if (IsZero(blendPosition))
        q.x = v.x;
    return 1.0f - (v.x * q.x + v.y * q.y) / (v.x * v.x + v.y * v.y);
}

// Works like the directional version, but on plain offsets from each child to the blend position,
// and with 1 as the starting value.
void GetWeightsFreeformCartesian(const Blend2dDataConstant& data, float* weights, int32_t* closestChild,
    Vector2f* vectors, float x, float y, bool precompute)
{
    const uint32_t count = data.m_ChildPositionCount;
    if (count == 0)
        return;
    const Vector2f* positions = data.m_ChildPositionArray.Get();
    for (uint32_t i = 0; i < count; ++i)
        vectors[i] = Vector2f(x - positions[i].x, y - positions[i].y);
    auto pairValue = [&](uint32_t i, uint32_t j) {
        const uint32_t pair = i + j * count;
        // The stored factor takes the place of a division: with offset (0.5, 0), pair vector (2,
        // 0) and factor 0.25 the value is 1 - 0.25 * 1 = 0.75.
        return 1.0f - data.m_ChildPairAvgMagInvArray[pair] * blendtree_detail::Dot2(vectors[i], data.m_ChildPairVectorArray[pair]);
    };
    for (uint32_t i = 0; i < count; ++i)
    {
        if (precompute)
        {
            float best = 1.0f;
            closestChild[i] = -1;
            for (uint32_t j = 0; j < count; ++j)
            {
                if (j == i)
                    continue;
                const float value = pairValue(i, j);
                if (value <= 0.0f)
                {
                    closestChild[i] = -1;
                    break;
                }
                if (value < best)
                {
                    best = value;
                    closestChild[i] = int32_t(j);
                }
            }
            continue;
        }
        float weight = 1.0f;
        const MotionNeighborList& list = data.m_ChildNeighborListArray[i];
        for (uint32_t k = 0; k < list.m_NeighborCount; ++k)
        {
            const uint32_t j = list.m_NeighborArray[k];
            if (j == i)
                continue;
            const float value = pairValue(i, j);
            // Exactly 0 needs no early exit, because the minimum below makes the weight 0 anyway.
            if (value < 0.0f)
            {
                weight = 0.0f;
                break;
            }
            weight = value < weight ? value : weight;
        }
        weights[i] = weight;
    }
    if (!precompute)
        blendtree_detail::NormalizeWeights(weights, count);
}

// In a valid tree the root's count is an upper bound on the leaves weighted under it, so it suits
// CreateBlendTreeOutput as maxBlendCount.
uint32_t GetMaxBlendCount(const BlendTreeConstant& tree)
{
    return tree.m_NodeCount == 0 ? 0u : blendtree_detail::MaxBlendCounts(tree)[0];
}

// Finds the node by address, so a copy of a node yields 0.
uint32_t GetMaxBlendCount(const BlendTreeConstant& tree, const BlendTreeNodeConstant& node)
{
    for (uint32_t i = 0; i < tree.m_NodeCount; ++i)
        if (tree.m_NodeArray[i].Get() == &node)
            return blendtree_detail::MaxBlendCounts(tree)[i];
    return 0;
}

bool IsValidBlendTreeConstant(const BlendTreeConstant& tree)
{
    if (tree.m_NodeCount != 0 && tree.m_NodeArray.IsNull())
        return false;
    std::vector<bool> hasParent(tree.m_NodeCount, false);
    for (uint32_t n = 0; n < tree.m_NodeCount; ++n)
    {
        if (tree.m_NodeArray[n].IsNull())
            return false;
        const BlendTreeNodeConstant& node = *tree.m_NodeArray[n];
        const uint32_t children = node.m_ChildCount;
        // Distinct children after the node: at most the nodes that follow it (the workspace holds one weight each).
        if ((children != 0 && node.m_ChildIndices.IsNull()) || children > tree.m_NodeCount - n - 1)
            return false;
        for (uint32_t k = 0; k < children; ++k)
        {
            const uint32_t child = node.m_ChildIndices[k];
            if (child <= n || child >= tree.m_NodeCount)
                return false;
            // A tree: a node listed twice, or under two parents, would be weighted and counted once per listing.
            if (hasParent[child])
                return false;
            hasParent[child] = true;
        }
        // EvaluateBlendTree does not read the blend data of clip nodes or childless nodes, so it
        // is not checked for them.
        if (children == 0 || node.m_ClipID != blendtree_detail::kNone)
            continue;
        switch (node.m_BlendType)
        {
            case kSimple1D:
            {
                if (node.m_Blend1dData.IsNull())
                    return false;
                const Blend1dDataConstant& data = *node.m_Blend1dData;
                if (data.m_ChildThresholdCount != children || data.m_ChildThresholdArray.IsNull())
                    return false;
                // Equal neighbours are allowed, descending ones are not; the negated comparison
                // also refuses NaN.
                for (uint32_t k = 1; k < children; ++k)
                    if (!(data.m_ChildThresholdArray[k - 1] <= data.m_ChildThresholdArray[k]))
                        return false;
                break;
            }
            case kSimpleDirectional2D:
            case kFreeformDirectional2D:
            case kFreeformCartesian2D:
            {
                if (node.m_Blend2dData.IsNull())
                    return false;
                const Blend2dDataConstant& data = *node.m_Blend2dData;
                if (data.m_ChildPositionCount != children || data.m_ChildPositionArray.IsNull())
                    return false;
                if (node.m_BlendType == kSimpleDirectional2D)
                    break;
                // The product needs 64 bits: 65536 children squared would wrap to 0 in 32 bits and
                // match an empty table.
                const uint64_t pairs = uint64_t(children) * children;
                if (data.m_ChildMagnitudeCount != children || data.m_ChildMagnitudeArray.IsNull()
                    || data.m_ChildPairVectorCount != pairs || data.m_ChildPairVectorArray.IsNull()
                    || data.m_ChildPairAvgMagInvCount != pairs || data.m_ChildPairAvgMagInvArray.IsNull()
                    || data.m_ChildNeighborListCount != children || data.m_ChildNeighborListArray.IsNull())
                    return false;
                for (uint32_t k = 0; k < children; ++k)
                {
                    const MotionNeighborList& list = data.m_ChildNeighborListArray[k];
                    if (list.m_NeighborCount != 0 && list.m_NeighborArray.IsNull())
                        return false;
                    // Neighbours are used as child indices into the offsets and the pair tables,
                    // so each must be below the child count.
                    for (uint32_t m = 0; m < list.m_NeighborCount; ++m)
                        if (list.m_NeighborArray[m] >= children)
                            return false;
                }
                break;
            }
            case kDirect:
            {
                if (node.m_BlendDirectData.IsNull())
                    return false;
                const BlendDirectDataConstant& data = *node.m_BlendDirectData;
                if (data.m_ChildBlendEventIDCount != children || data.m_ChildBlendEventIDArray.IsNull())
                    return false;
                break;
            }
            // Other types pass; for one above kFreeformCartesian2D, EvaluateBlendTree gives the
            // children weight 0.
            default:
                break;
        }
    }
    return true;
}
} // namespace animation
} // namespace talvine
