/*
 * Checks how blend trees turn float parameters into clip weights and a tree duration. The weight
 * functions for 1D and 2D nodes are first called directly with hand-computed figures, then whole
 * trees are evaluated from the root down to the leaves. The fixture supplies the parameters, found
 * by ID, and clip slots of known length, which a leaf reaches through its ordinal plus an offset.
 * Parameters have to be set before a tree is evaluated; the output then stays in the fixture, so
 * the duration can be read after the leaves. The last tests cover output capacity, record defaults
 * and the structure check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/blendtree.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "TalvineClipBuilder.h"
#include "TalvineStateMachineBuilder.h"

namespace
{
namespace animation = talvine::animation;
using talvine_test::MakeTest1d;
using talvine_test::MakeTest2d;
using talvine_test::MakeTestDirect;
using talvine_test::MakeTestLeaf;
using talvine_test::MakeTestTree;

// The parameter IDs just have to differ from each other; tree nodes name them and the fixture's
// value constant lists them.
const uint32_t kBlendX = 101;
const uint32_t kBlendY = 102;
const uint32_t kBlendA = 103;
const uint32_t kBlendB = 104;
// Used in two ways: as a parameter ID that matches nothing, and as the clip ID that ends the list
// of leaves in an output.
const uint32_t kBlendNone = 0xFFFFFFFFu;

// The length of expected sets how many entries are read, so got must hold at least that many. The
// separate finiteness check names a NaN or an infinity directly instead of leaving it as a failed
// distance.
void BlendExpectWeights(const float* got, const std::vector<float>& expected, float tolerance, const std::string& what)
{
    float sum = 0.0f;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_TRUE(std::isfinite(got[i])) << what << " child " << i;
        EXPECT_NEAR(got[i], expected[i], tolerance) << what << " child " << i;
        sum += got[i];
    }
}

// Float parameters x, y, a, b and the clip slots of the leaves.
class BlendTreeTest : public ::testing::Test
{
protected:
    BlendTreeTest() : alloc(4096)
    {
        // The order of the IDs fixes which float slot belongs to which parameter, and Set has to
        // write the slots in this same order.
        constant = talvine::CreateValueArrayConstant(talvine::kFloatType, 4, alloc);
        const uint32_t ids[4] = {kBlendX, kBlendY, kBlendA, kBlendB};
        for (uint32_t i = 0; i < 4; ++i)
            constant->m_ValueArray[i].m_ID = ids[i];
        values = talvine::CreateValueArray(constant, alloc);
        input.m_ValueConstant = constant;
        input.m_ParameterValues = values;
        // Six clip slots of lengths 1, 2, 3, 4, 5, 6 seconds; slot 6 empty.
        for (int i = 0; i < 6; ++i)
        {
            animation::ClipMuscleConstant* clip = alloc.Construct<animation::ClipMuscleConstant>(16);
            // Starting at 0.5 instead of 0 makes the length stop minus start: slot 2 runs from 0.5
            // to 3.5 and lasts 3 s, and reading the stop time alone would be wrong by half a
            // second.
            clip->m_StartTime = 0.5f;
            clip->m_StopTime = 0.5f + float(i + 1);
            slots[i].m_ClipConstant = clip;
        }
        // Seven slots are announced although six have clips, so slot 6 is inside the range and
        // still has no clip.
        set.m_ClipCount = 7;
        set.m_ClipArray = slots;
    }
    // a and b fall back to 0 when left out, so a call with just x and y also clears the direct
    // weights of an earlier call.
    void Set(float x, float y, float a = 0.0f, float b = 0.0f)
    {
        values->m_FloatValues[0] = x;
        values->m_FloatValues[1] = y;
        values->m_FloatValues[2] = a;
        values->m_FloatValues[3] = b;
    }
    // Evaluates into an output of `capacity` entries; returns the leaves written.
    std::vector<animation::BlendTreeNodeOutput> Evaluate(const animation::BlendTreeConstant& tree, uint32_t capacity = 8,
        uint32_t offset = 0)
    {
        // The output is kept in a member, so a test can read m_TreeDuration after the call; the
        // next Evaluate replaces the pointer.
        output = animation::CreateBlendTreeOutput(capacity, alloc);
        // Room for 16 nodes is enough for the trees evaluated through this helper, the largest of
        // which has six.
        animation::BlendTreeWorkspace* workspace = animation::CreateBlendTreeWorkspace(16, alloc);
        animation::EvaluateBlendTree(tree, input, *output, *workspace, set, offset);
        std::vector<animation::BlendTreeNodeOutput> leaves;
        // A fresh output has clip ID 0 in its entries, so stopping here depends on the evaluation
        // marking the entry after the last leaf with kBlendNone. A completely filled output has no
        // such mark, and the capacity test ends the loop.
        for (uint32_t i = 0; i < capacity && output->m_NodeOutputArray[i].m_ClipID != kBlendNone; ++i)
            leaves.push_back(output->m_NodeOutputArray[i]);
        return leaves;
    }

    // Declared first, so it is constructed before the members that are filled from it in the
    // constructor and destroyed after them.
    talvine::memory::ChainedAllocator alloc;
    talvine::ValueArrayConstant* constant;
    talvine::ValueArray* values;
    animation::BlendTreeInput input;
    // The set points into this array, so both have to live equally long, as members of the same
    // fixture do.
    animation::AnimationSet::Clip slots[7];
    animation::AnimationSet set;
    animation::BlendTreeOutput* output = nullptr;
};

TEST_F(BlendTreeTest, Weights1d)
{
    struct Case
    {
        std::vector<float> thresholds;
        float x;
        std::vector<float> weights;
    };
    // Between two thresholds the weight moves linearly: at x 1.5 between 1 and 2, the lower child
    // gets (2 - 1.5) / (2 - 1) = 0.5 and the upper one the rest. Below the first or above the last
    // threshold, the end child takes everything.
    const Case cases[] = {
        {{0, 1, 2}, 1.5f, {0, 0.5f, 0.5f}},
        {{0, 1, 2}, -3.0f, {1, 0, 0}},
        {{0, 1, 2}, 7.0f, {0, 0, 1}},
        {{0, 1, 2}, 0.0f, {1, 0, 0}},
        {{0, 1, 2}, 2.0f, {0, 0, 1}},
        // Equal neighbouring thresholds: the later child of the pair takes the weight, nothing infinite.
        {{0, 1, 1, 2}, 1.0f, {0, 0, 1, 0}},
        {{0, 1, 1, 2}, 1.5f, {0, 0, 0.5f, 0.5f}},
        {{0, 1, 1, 2}, 0.5f, {0.5f, 0.5f, 0, 0}},
    };
    for (const Case& c : cases)
    {
        animation::Blend1dDataConstant data;
        talvine_test::SetTestArray(alloc, data.m_ChildThresholdCount, data.m_ChildThresholdArray, c.thresholds);
        // 9 is no possible weight here, so a child the function failed to write shows up as an
        // error.
        float weights[4] = {9, 9, 9, 9};
        animation::GetWeights1d(data, weights, c.x);
        float sum = 0.0f;
        for (size_t i = 0; i < c.thresholds.size(); ++i)
            sum += weights[i];
        BlendExpectWeights(weights, c.weights, 1e-6f, "1D x " + std::to_string(c.x));
        // The 1D weights have to add up to 1 for each x in the table, also outside the thresholds
        // and at a duplicated one.
        EXPECT_NEAR(sum, 1.0f, 1e-6f) << c.x;
    }
}

TEST_F(BlendTreeTest, SimpleDirectional)
{
    struct Case
    {
        const char* name;
        std::vector<Vector2f> positions;
        Vector2f b;
        std::vector<float> weights;
    };
    const std::vector<Vector2f> cross = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
    const std::vector<Vector2f> crossCentre = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}, {0, 0}};
    // The point is split between the two children on either side of its direction. At (0.25, 0)
    // the child (1, 0) earns 0.25 and 0.75 is left over. With a centre child the remainder goes
    // there; without one it is spread evenly, 0.1875 each, which makes 0.4375 for (1, 0). At (2,
    // 2) the raw weights 2 and 2 exceed 1 together and are divided by their sum.
    const Case cases[] = {
        {"between two", cross, {0.5f, 0.5f}, {0.5f, 0.5f, 0, 0}},
        {"inside, spread", cross, {0.25f, 0}, {0.1875f, 0.4375f, 0.1875f, 0.1875f}},
        {"inside, centre", crossCentre, {0.25f, 0}, {0, 0.25f, 0, 0, 0.75f}},
        {"origin with centre", crossCentre, {0, 0}, {0, 0, 0, 0, 1}},
        {"origin without centre", cross, {0, 0}, {0.25f, 0.25f, 0.25f, 0.25f}},
        {"outside: scaled down", cross, {2, 2}, {0.5f, 0.5f, 0, 0}},
        {"one child", {{3, 4}}, {1, 1}, {1}},
        {"two centres", {{0, 0}, {0, 0}}, {1, 0}, {0, 0}},
        // Opposite children with b off their line: their determinant is 0 and c is 1, never NaN.
        {"opposite, up", {{1, 0}, {-1, 0}}, {0, 1}, {0.5f, 0.5f}},
        {"opposite, down", {{1, 0}, {-1, 0}}, {0, -1}, {0.5f, 0.5f}},
        {"opposite, up, centre", {{1, 0}, {-1, 0}, {0, 0}}, {0, 1}, {0, 0, 1}},
        {"opposite, down, centre", {{1, 0}, {-1, 0}, {0, 0}}, {0, -1}, {0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        animation::Blend2dDataConstant data;
        talvine_test::SetTestArray(alloc, data.m_ChildPositionCount, data.m_ChildPositionArray, c.positions);
        // Five entries, because the cross with a centre has five children.
        float weights[5] = {9, 9, 9, 9, 9};
        // The closest-child and vector arguments may be null for this blend type; it gets by with
        // positions and the blend point.
        animation::GetWeightsSimpleDirectional(data, weights, nullptr, nullptr, c.b.x, c.b.y, false);
        BlendExpectWeights(weights, c.weights, 1e-6f, c.name);
    }
}

TEST_F(BlendTreeTest, FreeformCartesian)
{
    // Built through the tree helper rather than by hand, because this blend type also reads pair
    // data and neighbour lists.
    animation::BlendTreeNodeConstant* node = MakeTest2d(alloc, animation::kFreeformCartesian2D, kBlendX, kBlendY,
        {1, 2, 3}, {{0, 0}, {1, 0}, {0, 1}}, true);
    const animation::Blend2dDataConstant& data = *node->m_Blend2dData;
    struct Case
    {
        Vector2f b;
        std::vector<float> weights;
    };
    // Each child starts from its smallest pair value, 1 - dot(b - p, q - p) / |q - p|^2 over the
    // other children q. At (0.25, 0.25) that gives 0.75 for the origin and 0.25 for each of the
    // others; divided by the sum 1.25 they become 0.6, 0.2 and 0.2.
    const Case cases[] = {{{0, 0}, {1, 0, 0}}, {{1, 0}, {0, 1, 0}}, {{0, 1}, {0, 0, 1}}, {{0.5f, 0}, {0.5f, 0.5f, 0}},
        {{0.25f, 0.25f}, {0.6f, 0.2f, 0.2f}}};
    for (const Case& c : cases)
    {
        float weights[3] = {9, 9, 9};
        int32_t closest[3];
        Vector2f vectors[3];
        animation::GetWeightsFreeformCartesian(data, weights, closest, vectors, c.b.x, c.b.y, false);
        BlendExpectWeights(weights, c.weights, 1e-6f, "cartesian " + std::to_string(c.b.x) + "," + std::to_string(c.b.y));
    }
    // Precompute: the closest child by pair value, -1 once a value is 0 or less; no weights written.
    float weights[3] = {9, 9, 9};
    // 7 is neither a child index nor -1, so each of the three entries has to be written for the
    // checks below to pass.
    int32_t closest[3] = {7, 7, 7};
    Vector2f vectors[3];
    // The final true selects the precompute pass, which fills the closest-child indices and leaves
    // the weights at 9.
    animation::GetWeightsFreeformCartesian(data, weights, closest, vectors, 0.25f, 0.0f, true);
    EXPECT_EQ(weights[0], 9.0f);
    EXPECT_EQ(closest[0], 1); // 1 - 0.25 against 1 - 0
    // From child 1 the value towards child 0 is 1 - 0.75 = 0.25, and towards child 2 it is 1 -
    // 0.75 / 2 = 0.625; the smaller one decides.
    EXPECT_EQ(closest[1], 0);
    EXPECT_EQ(closest[2], -1); // towards child 0: 1 - f * dot((0.25, -1), (0, -1)) = 0
}

TEST_F(BlendTreeTest, FreeformDirectional)
{
    // Children at angles 0 and 1.1 rad on the unit circle, with empty neighbour lists: their initial values.
    animation::BlendTreeNodeConstant* node = MakeTest2d(alloc, animation::kFreeformDirectional2D, kBlendX, kBlendY,
        {1, 2}, {{1, 0}, {std::cos(1.1f), std::sin(1.1f)}}, true);
    animation::Blend2dDataConstant& data = *node->m_Blend2dData;
    // With no neighbours listed, no pair comparison can lower a child's value, so the initial
    // value taken from the angle can be observed alone.
    for (uint32_t i = 0; i < 2; ++i)
        data.m_ChildNeighborListArray[i].m_NeighborCount = 0;
    float weights[2];
    int32_t closest[2];
    Vector2f vectors[2];
    animation::GetWeightsFreeformDirectional(data, weights, closest, vectors, 1.0f, 0.0f, false);
    // Angles 0 and -1.1: 1 and 1 - 1/pi before normalisation.
    EXPECT_NEAR(vectors[1].x, -1.1f, 1e-6f);
    // Normalising divides both weights by the same sum, 1.68169, giving about 0.5946 and 0.4054.
    // Their ratio stays at the value before normalisation, which is why the ratio is compared.
    EXPECT_NEAR(weights[1] / weights[0], 1.0f - 0.318309886f, 1e-6f);
    EXPECT_NEAR(weights[0] + weights[1], 1.0f, 1e-6f);
    // At 0.55 rad from both, both keep 1: an even split.
    animation::GetWeightsFreeformDirectional(data, weights, closest, vectors, std::cos(0.55f), std::sin(0.55f), false);
    EXPECT_NEAR(weights[0], 0.5f, 1e-6f);
    EXPECT_NEAR(weights[1], 0.5f, 1e-6f);

    // Pair values with the centre-child substitutions: a child at the origin takes the other child's angle.
    animation::BlendTreeNodeConstant* centred = MakeTest2d(alloc, animation::kFreeformDirectional2D, kBlendX, kBlendY,
        {1, 2, 3}, {{0, 0}, {1, 0}, {0, 1}}, true);
    animation::Blend2dDataConstant& c = *centred->m_Blend2dData;
    // Directional pair data: x the angle between the children, y the difference of magnitudes.
    const float angles[3] = {0.0f, 0.0f, 1.5707964f};
    // Entry i + j * 3 describes the step from child i to child j. From 1 to 2 it is index 7 with
    // an angle of pi/2 and no change of magnitude; from 0 to 1 it is index 3 with no angle and a
    // magnitude change of 1. The factors are set to 1 so that they leave the pair products
    // unscaled.
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j)
        {
            c.m_ChildPairVectorArray[i + j * 3] = Vector2f(angles[j] - angles[i], c.m_ChildMagnitudeArray[j] - c.m_ChildMagnitudeArray[i]);
            c.m_ChildPairAvgMagInvArray[i + j * 3] = 1.0f;
        }
    float w3[3];
    int32_t closest3[3];
    Vector2f vectors3[3];
    // The three exact queries move along the x axis: on child 1, at the centre and halfway
    // between, where the magnitude 0.5 shares the weight equally and child 2, a right angle away,
    // gets nothing.
    animation::GetWeightsFreeformDirectional(c, w3, closest3, vectors3, 1.0f, 0.0f, false);
    BlendExpectWeights(w3, {0, 1, 0}, 1e-6f, "on the child at (1, 0)");
    animation::GetWeightsFreeformDirectional(c, w3, closest3, vectors3, 0.0f, 0.0f, false);
    BlendExpectWeights(w3, {1, 0, 0}, 1e-6f, "at the centre");
    animation::GetWeightsFreeformDirectional(c, w3, closest3, vectors3, 0.5f, 0.0f, false);
    BlendExpectWeights(w3, {0.5f, 0.5f, 0}, 1e-6f, "halfway out");
    float sum = 0.0f;
    // A point between the axes, where the angle and the magnitude both matter. Only finiteness and
    // the sum are checked here, not single weights.
    animation::GetWeightsFreeformDirectional(c, w3, closest3, vectors3, 0.3f, 0.6f, false);
    for (float w : w3)
    {
        EXPECT_TRUE(std::isfinite(w));
        sum += w;
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    // Precompute: the closest by pair value, weights untouched.
    w3[0] = 9.0f;
    // At (0.5, 0) children 0 and 1 limit each other, so each names the other as its closest.
    animation::GetWeightsFreeformDirectional(c, w3, closest3, vectors3, 0.5f, 0.0f, true);
    EXPECT_EQ(w3[0], 9.0f);
    EXPECT_EQ(closest3[0], 1);
    EXPECT_EQ(closest3[1], 0);
}

TEST_F(BlendTreeTest, DirectWeights)
{
    // a and b are the parameter values, ids says which parameter drives each child, and weights
    // are the results expected for the two leaves.
    struct Case
    {
        float a, b;
        bool normalized;
        std::vector<uint32_t> ids;
        std::vector<float> weights;
    };
    // With 0.5 and 0.8 the sum 1.3 scales the weights to about 0.385 and 0.615, but only when
    // normalising is on. A negative value becomes weight 0 yet still counts in the sum: -0.5 + 1.2
    // = 0.7, whereas the clamped values would add up to 1.2. IDs absent from the parameters give
    // weight 0.
    const Case cases[] = {
        {0.5f, 0.8f, true, {kBlendA, kBlendB}, {0.5f / 1.3f, 0.8f / 1.3f}},
        {0.5f, 0.8f, false, {kBlendA, kBlendB}, {0.5f, 0.8f}},
        {-0.5f, 1.2f, true, {kBlendA, kBlendB}, {0.0f, 1.2f}}, // raw sum 0.7: not normalised
        {0.5f, 0.8f, true, {kBlendNone, 999}, {0.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        // The tree is rebuilt for each row because the IDs and the normalise flag are stored in
        // its root node.
        animation::BlendTreeConstant* tree = MakeTestTree(alloc,
            {MakeTestDirect(alloc, {1, 2}, c.ids, c.normalized), MakeTestLeaf(alloc, 11), MakeTestLeaf(alloc, 12)});
        Set(0, 0, c.a, c.b);
        const std::vector<animation::BlendTreeNodeOutput> leaves = Evaluate(*tree);
        // Starts at 0 because a leaf without weight may be absent from the output. Clip IDs 11 and
        // 12 minus 11 give the child's position.
        std::vector<float> got(2, 0.0f);
        for (const animation::BlendTreeNodeOutput& leaf : leaves)
            got[leaf.m_ClipID - 11] = leaf.m_Weight;
        BlendExpectWeights(got.data(), c.weights, 1e-6f, "direct " + std::to_string(c.a) + "," + std::to_string(c.b));
    }
}

TEST_F(BlendTreeTest, EvaluateTable)
{
    // An empty tree: duration 1, no leaves.
    animation::BlendTreeConstant empty;
    // With no node to visit, the evaluation still has to set a duration: a fresh output holds 0,
    // and 1 is expected here.
    EXPECT_TRUE(Evaluate(empty).empty());
    EXPECT_EQ(output->m_TreeDuration, 1.0f);

    // 1D over leaves of clip slots 0, 1, 2 (1, 2 and 3 s); x 1.5 weights the second and third halves.
    auto tree1d = [this](float durationFactor) {
        // Node 0 is the 1D root and nodes 1 to 3 are its leaves, using clip slots 0 to 2 in that
        // order. The duration factor, the cycle offset 0.25 and the mirror flag belong to the
        // second leaf, so they can be followed into the first output entry at x 1.5.
        return MakeTestTree(alloc, {MakeTest1d(alloc, kBlendX, {1, 2, 3}, {0, 1, 2}), MakeTestLeaf(alloc, 10),
                                       MakeTestLeaf(alloc, 20, durationFactor, 0.25f, true), MakeTestLeaf(alloc, 30)});
    };
    Set(1.5f, 0);
    std::vector<animation::BlendTreeNodeOutput> leaves = Evaluate(*tree1d(1.0f));
    // The first leaf has weight 0 and takes up no output entry. The check is fatal because entries
    // 0 and 1 are indexed next.
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0].m_ClipID, 20u);
    EXPECT_EQ(leaves[0].m_Weight, 0.5f);
    EXPECT_TRUE(leaves[0].m_Mirror);
    EXPECT_EQ(leaves[0].m_CycleOffset, 0.25f);
    EXPECT_EQ(leaves[1].m_ClipID, 30u);
    EXPECT_FLOAT_EQ(output->m_TreeDuration, 0.5f * 2.0f + 0.5f * 3.0f);
    // The duration factor 2: time scale 0.5 and twice the length.
    leaves = Evaluate(*tree1d(2.0f));
    EXPECT_EQ(leaves[0].m_TimeScale, 0.5f);
    // The 2 s clip counts as 4 s, so the duration grows from 2.5 to 3.5.
    EXPECT_FLOAT_EQ(output->m_TreeDuration, 0.5f * 4.0f + 0.5f * 3.0f);
    // Factor 0 plays at speed 1 and counts no length.
    leaves = Evaluate(*tree1d(0.0f));
    EXPECT_EQ(leaves[0].m_TimeScale, 1.0f);
    // Factor 0 would mean dividing by zero for the time scale, so 1 is used instead; the third
    // leaf alone contributes 0.5 * 3 = 1.5 s.
    EXPECT_FLOAT_EQ(output->m_TreeDuration, 0.5f * 3.0f);
    // The leaf offset moves the slots: 3 and 4 s; slot 6 has no clip and counts 0.
    leaves = Evaluate(*tree1d(1.0f), 8, 2);
    // The slot is the leaf's ordinal plus the offset: leaves 1 and 2 read slots 3 and 4, which
    // last 4 and 5 s and give 4.5.
    EXPECT_FLOAT_EQ(output->m_TreeDuration, 0.5f * 4.0f + 0.5f * 5.0f);
    leaves = Evaluate(*tree1d(1.0f), 8, 4);
    // With offset 4 the leaves read slots 5 and 6. The first lasts 6 s and the second has no clip,
    // so 3 s remain.
    EXPECT_FLOAT_EQ(output->m_TreeDuration, 0.5f * 6.0f);

    // Direct weights summing to 0.5 double the duration; all at 0 give 1.
    animation::BlendTreeConstant* direct = MakeTestTree(alloc,
        {MakeTestDirect(alloc, {1, 2}, {kBlendA, kBlendB}, false), MakeTestLeaf(alloc, 11), MakeTestLeaf(alloc, 12)});
    Set(0, 0, 0.25f, 0.25f);
    Evaluate(*direct);
    // The weighted lengths add up to 0.75 and are divided by the weight sum 0.5, giving 1.5 s. The
    // result is an average length even when direct weights do not sum to 1.
    EXPECT_FLOAT_EQ(output->m_TreeDuration, (0.25f * 1.0f + 0.25f * 2.0f) / 0.5f);
    // A weight sum of 0 cannot be divided by, so the duration falls back to 1, as it does for the
    // empty tree.
    Set(0, 0, 0.0f, 0.0f);
    EXPECT_TRUE(Evaluate(*direct).empty());
    EXPECT_EQ(output->m_TreeDuration, 1.0f);

    // A missing blend parameter weights nothing.
    animation::BlendTreeConstant* missing = MakeTestTree(alloc,
        {MakeTest1d(alloc, 999, {1, 2}, {0, 1}), MakeTestLeaf(alloc, 10), MakeTestLeaf(alloc, 20)});
    // ID 999 is not among the four parameters, so neither child gets a weight; the node does not
    // fall back to a blend value of 0, which would have chosen the first leaf.
    EXPECT_TRUE(Evaluate(*missing).empty());
    EXPECT_EQ(output->m_TreeDuration, 1.0f);

    // Unweighted leaves still advance the ordinal: the third leaf's slot gives its length.
    Set(2.0f, 0);
    leaves = Evaluate(*tree1d(1.0f));
    ASSERT_EQ(leaves.size(), 1u);
    // x 2 lies on the last threshold, so one leaf remains with weight 1. Its ordinal is still 2,
    // which selects the 3 s clip; counting weighted leaves alone would have read slot 0 and given
    // 1 s.
    EXPECT_FLOAT_EQ(output->m_TreeDuration, 3.0f);

    // The tree's bytes are the same after evaluation.
    animation::BlendTreeConstant* nested = MakeTestTree(alloc,
        {MakeTest1d(alloc, kBlendX, {1, 2}, {0, 1}), MakeTestLeaf(alloc, 10),
            MakeTest2d(alloc, animation::kFreeformCartesian2D, kBlendX, kBlendY, {3, 4, 5}, {{0, 0}, {1, 0}, {0, 1}}, true),
            MakeTestLeaf(alloc, 20), MakeTestLeaf(alloc, 30), MakeTestLeaf(alloc, 40)});
    // Copies the record of the inner 2D node. The byte comparison reaches the record itself but
    // not the arrays behind its pointers, so one pair factor is saved separately.
    const animation::BlendTreeNodeConstant before = *nested->m_NodeArray[2];
    const float pairBefore = nested->m_NodeArray[2]->m_Blend2dData->m_ChildPairAvgMagInvArray[1];
    // x 0.5 gives half to clip 10 and half to the 2D node. That node weights its children 0.4, 0.4
    // and 0.2 at (0.5, 0.25), so the leaves get 0.5, 0.2, 0.2 and 0.1: four entries with sum 1.
    Set(0.5f, 0.25f);
    leaves = Evaluate(*nested);
    EXPECT_EQ(std::memcmp(&before, nested->m_NodeArray[2].Get(), sizeof(before)), 0);
    EXPECT_EQ(nested->m_NodeArray[2]->m_Blend2dData->m_ChildPairAvgMagInvArray[1], pairBefore);
    float sum = 0.0f;
    for (const animation::BlendTreeNodeOutput& leaf : leaves)
        sum += leaf.m_Weight;
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    EXPECT_EQ(leaves.size(), 4u);
}

TEST_F(BlendTreeTest, MaxBlendCountAndCapacity)
{
    animation::BlendTreeConstant empty;
    EXPECT_EQ(animation::GetMaxBlendCount(empty), 0u);
    EXPECT_EQ(animation::GetMaxBlendCount(*MakeTestTree(alloc, {MakeTestLeaf(alloc, 1)})), 1u);
    animation::BlendTreeConstant* oneD = MakeTestTree(alloc, {MakeTest1d(alloc, kBlendX, {1, 2, 3, 4}, {0, 1, 2, 3}),
        MakeTestLeaf(alloc, 1), MakeTestLeaf(alloc, 2), MakeTestLeaf(alloc, 3), MakeTestLeaf(alloc, 4)});
    // A 1D node gives weight to at most two neighbouring children, however many it has.
    EXPECT_EQ(animation::GetMaxBlendCount(*oneD), 2u);
    animation::BlendTreeConstant* freeform = MakeTestTree(alloc,
        {MakeTest2d(alloc, animation::kFreeformCartesian2D, kBlendX, kBlendY, {1, 2, 3, 4},
             {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, true),
            MakeTestLeaf(alloc, 1), MakeTestLeaf(alloc, 2), MakeTestLeaf(alloc, 3), MakeTestLeaf(alloc, 4)});
    // A freeform node can weight all its children at once, so the bound is the full count of four.
    EXPECT_EQ(animation::GetMaxBlendCount(*freeform), 4u);
    const std::vector<Vector2f> three = {{0, 0}, {1, 0}, {0, 1}};
    animation::BlendTreeConstant* nested = MakeTestTree(alloc,
        {MakeTest1d(alloc, kBlendX, {1, 5}, {0, 1}),
            MakeTest2d(alloc, animation::kFreeformCartesian2D, kBlendX, kBlendY, {2, 3, 4}, three, true),
            MakeTestLeaf(alloc, 1), MakeTestLeaf(alloc, 2), MakeTestLeaf(alloc, 3),
            MakeTest2d(alloc, animation::kFreeformCartesian2D, kBlendX, kBlendY, {6, 7, 8}, three, true),
            MakeTestLeaf(alloc, 4), MakeTestLeaf(alloc, 5), MakeTestLeaf(alloc, 6)});
    // The 1D root can mix both of its children, and each is a freeform node over three leaves: 3 +
    // 3 = 6. The overload that takes a node counts just the subtree below it.
    EXPECT_EQ(animation::GetMaxBlendCount(*nested), 6u);
    EXPECT_EQ(animation::GetMaxBlendCount(*nested, *nested->m_NodeArray[5]), 3u);

    // Unsorted thresholds weight more leaves than the bound: nothing is written past the output.
    animation::BlendTreeConstant* unsorted = MakeTestTree(alloc, {MakeTest1d(alloc, kBlendX, {1, 2, 3, 4}, {0, 2, 1, 3}),
        MakeTestLeaf(alloc, 1), MakeTestLeaf(alloc, 2), MakeTestLeaf(alloc, 3), MakeTestLeaf(alloc, 4)});
    // x 1.5 lies between 0 and 2 as well as between 1 and 3, so more than one pair of neighbouring
    // children claims it.
    Set(1.5f, 0);
    talvine_test::TalvineGuardAllocator guard;
    // Capacity 2 is what GetMaxBlendCount reports for a sorted 1D node; the workspace has room for
    // the tree's five nodes.
    animation::BlendTreeOutput* small = animation::CreateBlendTreeOutput(2, guard);
    animation::BlendTreeWorkspace* workspace = animation::CreateBlendTreeWorkspace(5, guard);
    animation::EvaluateBlendTree(*unsorted, input, *small, *workspace, set, 0);
    // Weights beyond the capacity have to be dropped rather than stored. The loop below then shows
    // that the entries that do fit were still filled.
    EXPECT_TRUE(guard.GuardsIntact());
    float weighted = 0.0f;
    for (uint32_t i = 0; i < 2; ++i)
        weighted += small->m_NodeOutputArray[i].m_Weight;
    EXPECT_GT(weighted, 0.0f);
    // The structure check refuses this tree, and the evaluation above nevertheless has to stay
    // within its buffers.
    EXPECT_FALSE(animation::IsValidBlendTreeConstant(*unsorted));
    animation::DestroyBlendTreeOutput(small, guard);
    animation::DestroyBlendTreeWorkspace(workspace, guard);
    EXPECT_EQ(guard.LiveBlocks(), 0u);
}

TEST_F(BlendTreeTest, RecordsAndStructureCheck)
{
    talvine_test::TalvineGuardAllocator guard;
    animation::BlendTreeOutput* out = animation::CreateBlendTreeOutput(3, guard);
    EXPECT_EQ(out->m_MaxBlendCount, 3u);
    // A fresh output has duration 0, unlike an evaluated empty tree, which reports 1.
    EXPECT_EQ(out->m_TreeDuration, 0.0f);
    const animation::BlendTreeNodeOutput& first = out->m_NodeOutputArray[0];
    EXPECT_EQ(first.m_Weight, 0.0f);
    EXPECT_EQ(first.m_ClipID, 0u);
    // The time scale starts at 1, normal speed, while weight, clip ID and cycle offset start at 0.
    EXPECT_EQ(first.m_TimeScale, 1.0f);
    EXPECT_FALSE(first.m_Mirror);
    EXPECT_EQ(first.m_CycleOffset, 0.0f);
    animation::BlendTreeOutput* none = animation::CreateBlendTreeOutput(0, guard);
    // A count of 0 gives a usable record with null arrays, for the output and for the workspace;
    // destroying such records has to work too.
    EXPECT_EQ(none->m_NodeOutputArray, nullptr);
    animation::BlendTreeWorkspace* ws = animation::CreateBlendTreeWorkspace(4, guard);
    EXPECT_EQ(ws->m_ChildVectorArray[3].x, 0.0f);
    animation::BlendTreeWorkspace* wsNone = animation::CreateBlendTreeWorkspace(0, guard);
    EXPECT_TRUE(wsNone->m_NodeWeightArray == nullptr && wsNone->m_ChildVectorArray == nullptr);
    animation::BlendTreeInput* in = animation::CreateBlendTreeInput(guard);
    // A new input refers to no parameters; whoever creates it has to attach the constant and the
    // values before evaluating, as the fixture does with its own.
    EXPECT_EQ(in->m_ValueConstant, nullptr);
    animation::DestroyBlendTreeOutput(out, guard);
    animation::DestroyBlendTreeOutput(none, guard);
    animation::DestroyBlendTreeWorkspace(ws, guard);
    animation::DestroyBlendTreeWorkspace(wsNone, guard);
    animation::DestroyBlendTreeInput(in, guard);
    // Null may be passed to each of the three destroy functions, and the block count afterwards
    // has to be 0.
    animation::DestroyBlendTreeOutput(nullptr, guard);
    animation::DestroyBlendTreeWorkspace(nullptr, guard);
    animation::DestroyBlendTreeInput(nullptr, guard);
    EXPECT_EQ(guard.LiveBlocks(), 0u);

    // Structure check: the well-formed trees above pass, each fault fails.
    const std::vector<Vector2f> three = {{0, 0}, {1, 0}, {0, 1}};
    // Each call builds a new tree, because the cases below damage theirs in place. The trees come
    // from the fixture's allocator, not from the guard allocator.
    auto freeform = [&]() {
        return MakeTestTree(alloc, {MakeTest2d(alloc, animation::kFreeformDirectional2D, kBlendX, kBlendY, {1, 2, 3},
                                        three, true),
                                       MakeTestLeaf(alloc, 1), MakeTestLeaf(alloc, 2), MakeTestLeaf(alloc, 3)});
    };
    auto oneD = [&]() {
        return MakeTestTree(alloc, {MakeTest1d(alloc, kBlendX, {1, 2}, {0, 1}), MakeTestLeaf(alloc, 1), MakeTestLeaf(alloc, 2)});
    };
    auto direct = [&]() {
        return MakeTestTree(alloc, {MakeTestDirect(alloc, {1, 2}, {kBlendA, kBlendB}, true), MakeTestLeaf(alloc, 1),
                                       MakeTestLeaf(alloc, 2)});
    };
    struct Case
    {
        const char* name;
        animation::BlendTreeConstant* tree;
        bool valid;
    };
    // The untouched trees come first, so a check that refuses everything would fail here. A tree
    // without nodes counts as valid.
    std::vector<Case> cases = {{"freeform", freeform(), true}, {"1D", oneD(), true}, {"direct", direct(), true},
        {"empty", MakeTestTree(alloc, {}), true}};
    animation::BlendTreeConstant* t;
    t = oneD();
    // Index 0 is the root itself, so following this child would lead back to its parent without
    // end.
    t->m_NodeArray[0]->m_ChildIndices[0] = 0;
    cases.push_back({"child index at its own", t, false});
    t = oneD();
    // The tree has nodes 0 to 2, so index 3 is the first one past the end.
    t->m_NodeArray[0]->m_ChildIndices[1] = 3;
    cases.push_back({"child index past the nodes", t, false});
    t = oneD();
    t->m_NodeArray[0]->m_Blend1dData->m_ChildThresholdCount = 1;
    cases.push_back({"thresholds of the wrong count", t, false});
    t = oneD();
    // The thresholds become 2 and 1, the kind of descending pair that weights too many children in
    // the capacity test.
    t->m_NodeArray[0]->m_Blend1dData->m_ChildThresholdArray[0] = 2.0f;
    cases.push_back({"descending thresholds", t, false});
    t = oneD();
    // The node still says it blends in 1D while the thresholds it needs are gone.
    t->m_NodeArray[0]->m_Blend1dData.Reset();
    cases.push_back({"1D without data", t, false});
    t = freeform();
    // Neighbour entries are positions among the node's three children, 0 to 2, not node indices,
    // so 3 is out of range even though a node 3 exists.
    t->m_NodeArray[0]->m_Blend2dData->m_ChildNeighborListArray[1].m_NeighborArray[0] = 3;
    cases.push_back({"neighbour past the children", t, false});
    t = freeform();
    // Three children need 3 * 3 = 9 pair entries; 8 is one short, and the 3 given to the pair
    // factors next is n instead of n^2.
    t->m_NodeArray[0]->m_Blend2dData->m_ChildPairVectorCount = 8;
    cases.push_back({"pair vectors not n^2", t, false});
    t = freeform();
    t->m_NodeArray[0]->m_Blend2dData->m_ChildPairAvgMagInvCount = 3;
    cases.push_back({"pair factors not n^2", t, false});
    t = freeform();
    t->m_NodeArray[0]->m_Blend2dData->m_ChildPositionCount = 2;
    cases.push_back({"positions of the wrong count", t, false});
    t = freeform();
    // A count that is too large has to fail as well as one that is too small: 4 magnitudes for
    // three children here, 2 positions in the case before.
    t->m_NodeArray[0]->m_Blend2dData->m_ChildMagnitudeCount = 4;
    cases.push_back({"magnitudes of the wrong count", t, false});
    t = freeform();
    t->m_NodeArray[0]->m_Blend2dData->m_ChildNeighborListCount = 2;
    cases.push_back({"neighbour lists of the wrong count", t, false});
    t = direct();
    t->m_NodeArray[0]->m_BlendDirectData->m_ChildBlendEventIDCount = 3;
    cases.push_back({"direct IDs of the wrong count", t, false});
    t = direct();
    // Both child entries now name node 1, so that leaf would be visited twice and node 2 would
    // have no parent.
    t->m_NodeArray[0]->m_ChildIndices[1] = 1;
    cases.push_back({"a child twice", t, false});
    t = direct();
    // Three children cannot fit below the root in a tree of three nodes, since the root takes one
    // of them.
    t->m_NodeArray[0]->m_ChildCount = 3;
    cases.push_back({"more children than nodes", t, false});
    t = oneD();
    // The root still lists node 1 as a child, so the missing node would be reached during
    // evaluation.
    t->m_NodeArray[1].Reset();
    cases.push_back({"null node", t, false});
    // The result is compared with the expected flag and reported under the case's name, so one
    // failing case does not hide the others.
    for (const Case& c : cases)
        EXPECT_EQ(animation::IsValidBlendTreeConstant(*c.tree), c.valid) << c.name;
}
} // namespace
