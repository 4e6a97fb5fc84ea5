/*
 * Tests the arithmetic on whole human poses: copy, clear, subtract, add, weight, blend, mirror,
 * and the override and additive layers. The helpers fill poses from a seed, so two seeds give
 * different poses, and mark the look-at, goal weight, hint and grab fields with known values that
 * the operations have to leave alone. Most tests run an operation on such poses and compare the
 * result with an expected value written out from the math functions. Where the tolerance is 0 the
 * expected expression has to round exactly as the operation does, so its order of calculation
 * matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Runtime/talvine/human/hand.h"
#include "Runtime/talvine/human/human.h"
#include "TalvineHumanoid.h"

namespace
{
using math::float4;
namespace human = talvine::human;
const int kPoseArithFingers = talvine::hand::kHandDoFCount;

void PoseArithExpectVec(const float4& got, const float4& expected, float tolerance, const std::string& what)
{
    // Lanes are compared as they are, so q and -q count as different even though they are the same
    // rotation. Tolerance 0 asks for equal values.
    for (int i = 0; i < 4; ++i)
    {
        if (tolerance == 0.0f)
            EXPECT_EQ(got[i], expected[i]) << what << " lane " << i;
        else
            EXPECT_NEAR(got[i], expected[i], tolerance) << what << " lane " << i;
    }
}

void PoseArithExpectXform(const math::xform& got, const math::xform& expected, float tolerance, const std::string& what)
{
    PoseArithExpectVec(got.t, expected.t, tolerance, what + " t");
    PoseArithExpectVec(got.q, expected.q, tolerance, what + " q");
    PoseArithExpectVec(got.s, expected.s, tolerance, what + " s");
}

// Root, goal transforms, muscles and fingers.
void PoseArithExpectPose(const human::HumanPose& got, const human::HumanPose& expected, float tolerance,
    const std::string& what)
{
    // Leaves out the look-at, weight, hint and grab fields; PoseArithExpectExtras checks those.
    PoseArithExpectXform(got.m_RootX, expected.m_RootX, tolerance, what + " root");
    for (int g = 0; g < human::kLastGoal; ++g)
        PoseArithExpectXform(got.m_GoalArray[g].m_X, expected.m_GoalArray[g].m_X, tolerance,
            what + " goal " + std::to_string(g));
    // Muscles and fingers go through EXPECT_NEAR even at tolerance 0, where a difference of 0 is
    // the only one accepted.
    for (int i = 0; i < human::kLastDoF; ++i)
        EXPECT_NEAR(got.m_DoFArray[i], expected.m_DoFArray[i], tolerance) << what << " muscle " << i;
    for (int i = 0; i < kPoseArithFingers; ++i)
    {
        EXPECT_NEAR(got.m_LeftHandPose.m_DoFArray[i], expected.m_LeftHandPose.m_DoFArray[i], tolerance)
            << what << " left finger " << i;
        EXPECT_NEAR(got.m_RightHandPose.m_DoFArray[i], expected.m_RightHandPose.m_DoFArray[i], tolerance)
            << what << " right finger " << i;
    }
}

// Values no arithmetic may touch.
void PoseArithMarkExtras(human::HumanPose* pose)
{
    pose->m_LookAtPosition = float4(1, 2, 3, 4);
    pose->m_LookAtWeight = float4(5, 6, 7, 8);
    // Adding the goal's number makes the marks differ from goal to goal, so a mirror that swapped
    // these fields along with the transforms would fail.
    for (int g = 0; g < human::kLastGoal; ++g)
    {
        pose->m_GoalArray[g].m_WeightT = 0.1f + float(g);
        pose->m_GoalArray[g].m_WeightR = 0.2f + float(g);
        pose->m_GoalArray[g].m_HintT = float4(9, 10, 11, float(g));
        pose->m_GoalArray[g].m_HintWeightT = 0.3f + float(g);
    }
    for (talvine::hand::HandPose* hand : {&pose->m_LeftHandPose, &pose->m_RightHandPose})
    {
        hand->m_GrabX.t = float4(12, 13, 14, 0);
        hand->m_Override = 15;
        hand->m_CloseOpen = 16;
        hand->m_InOut = 17;
        hand->m_Grab = 18;
    }
}

void PoseArithExpectExtras(const human::HumanPose& pose, const std::string& what)
{
    PoseArithExpectVec(pose.m_LookAtPosition, float4(1, 2, 3, 4), 0.0f, what + " look-at");
    PoseArithExpectVec(pose.m_LookAtWeight, float4(5, 6, 7, 8), 0.0f, what + " look-at weight");
    for (int g = 0; g < human::kLastGoal; ++g)
    {
        EXPECT_EQ(pose.m_GoalArray[g].m_WeightT, 0.1f + float(g)) << what;
        EXPECT_EQ(pose.m_GoalArray[g].m_WeightR, 0.2f + float(g)) << what;
        PoseArithExpectVec(pose.m_GoalArray[g].m_HintT, float4(9, 10, 11, float(g)), 0.0f, what + " hint");
        EXPECT_EQ(pose.m_GoalArray[g].m_HintWeightT, 0.3f + float(g)) << what;
    }
    for (const talvine::hand::HandPose* hand : {&pose.m_LeftHandPose, &pose.m_RightHandPose})
    {
        EXPECT_EQ(hand->m_GrabX.t.z, 14.0f) << what;
        // The marks 15 + 16 + 17 + 18 add up to 66, a sum that single precision holds exactly.
        EXPECT_EQ(hand->m_Override + hand->m_CloseOpen + hand->m_InOut + hand->m_Grab, 66.0f) << what;
    }
}

human::HumanPose PoseArithFilled(float seed)
{
    human::HumanPose pose;
    talvine_test::FillTestHumanPose(&pose, seed);
    // The marks go on last, so they hold whatever the filler wrote to those fields.
    PoseArithMarkExtras(&pose);
    return pose;
}

float4 PoseArithAxisAngle(float x, float y, float z, float angle)
{
    // Divides by the axis length, so the axis may have any length except 0.
    const float l = std::sqrt(x * x + y * y + z * z);
    const float s = std::sin(angle * 0.5f) / l;
    return float4(x * s, y * s, z * s, std::cos(angle * 0.5f));
}

// Bits follow the pose mask: 0 is the root, i + 1 is muscle i, 53 + g is goal g, and 57 and 58 are
// the left and right fingers.
human::HumanPoseMask PoseArithMask(std::initializer_list<int> bits)
{
    human::HumanPoseMask mask;
    for (int b : bits)
        mask.set(size_t(b));
    return mask;
}

TEST(HumanPoseArithmetic, CopyTable)
{
    const human::HumanPose source = PoseArithFilled(1.0f);
    const human::HumanPose start = PoseArithFilled(5.0f);
    human::HumanPoseMask full;
    full.set();
    // The mask has 59 bits: 32 fill the first word and 27 the second, giving 0x07FFFFFF. set()
    // must leave the 5 spare bits clear.
    EXPECT_EQ(full.word(0), 0xFFFFFFFFu);
    EXPECT_EQ(full.word(1), 0x07FFFFFFu);

    human::HumanPose plain = start;
    // The overload with a bool copies everything when it is false, and only muscles and fingers
    // when it is true. The overload with a mask selects part by part.
    human::HumanPoseCopy(&plain, &source, false);
    PoseArithExpectPose(plain, source, 0.0f, "plain copy");

    human::HumanPose masked = start;
    human::HumanPoseCopy(&masked, &source, full);
    PoseArithExpectPose(masked, plain, 0.0f, "full mask");
    PoseArithExpectExtras(masked, "full mask");

    human::HumanPoseMask noRoot = full;
    noRoot.reset(0);
    human::HumanPose rootless = start;
    human::HumanPoseCopy(&rootless, &source, noRoot);
    // A part whose bit is missing is reset, not kept: the root becomes the identity instead of
    // staying at the start pose's value.
    PoseArithExpectXform(rootless.m_RootX, math::xform(), 0.0f, "no root bit");
    PoseArithExpectXform(rootless.m_GoalArray[3].m_X, source.m_GoalArray[3].m_X, 0.0f, "no root bit, goal");
    EXPECT_EQ(rootless.m_DoFArray[51], source.m_DoFArray[51]);

    // Muscles 0-9, the left hand goal and the right fingers selected; everything else cleared.
    human::HumanPoseMask some = PoseArithMask({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 55, 58});
    human::HumanPose partial = start;
    human::HumanPoseCopy(&partial, &source, some);
    // Bits 1 to 10 select muscles 0 to 9, since muscle i has bit i + 1. Writing 0 to 9 in the mask
    // would have selected the root and missed muscle 9.
    for (int i = 0; i < human::kLastDoF; ++i)
        EXPECT_EQ(partial.m_DoFArray[i], i < 10 ? source.m_DoFArray[i] : 0.0f) << i;
    // Bit 55 is 53 + 2, so only goal 2 is taken from the source; the other goals become the
    // identity.
    for (int g = 0; g < human::kLastGoal; ++g)
        PoseArithExpectXform(partial.m_GoalArray[g].m_X, g == 2 ? source.m_GoalArray[2].m_X : math::xform(), 0.0f,
            "masked goal " + std::to_string(g));
    PoseArithExpectXform(partial.m_RootX, math::xform(), 0.0f, "masked root");
    for (int i = 0; i < kPoseArithFingers; ++i)
    {
        EXPECT_EQ(partial.m_LeftHandPose.m_DoFArray[i], 0.0f);
        EXPECT_EQ(partial.m_RightHandPose.m_DoFArray[i], source.m_RightHandPose.m_DoFArray[i]);
    }
    PoseArithExpectExtras(partial, "masked");

    human::HumanPose musclesOnly = start;
    // Unlike a mask, this form keeps the parts it does not copy: root and goals still hold the
    // start pose's values.
    human::HumanPoseCopy(&musclesOnly, &source, true);
    PoseArithExpectXform(musclesOnly.m_RootX, start.m_RootX, 0.0f, "muscles only, root");
    PoseArithExpectXform(musclesOnly.m_GoalArray[1].m_X, start.m_GoalArray[1].m_X, 0.0f, "muscles only, goal");
    EXPECT_EQ(musclesOnly.m_DoFArray[30], source.m_DoFArray[30]);
    EXPECT_EQ(musclesOnly.m_LeftHandPose.m_DoFArray[19], source.m_LeftHandPose.m_DoFArray[19]);

    human::HumanPose cleared = start;
    // Clearing gives the same root, goals, muscles and fingers as a new pose, but the marked
    // fields survive.
    human::HumanPoseClear(&cleared);
    PoseArithExpectPose(cleared, human::HumanPose(), 0.0f, "clear");
    PoseArithExpectExtras(cleared, "clear");
}

TEST(HumanPoseArithmetic, SubThenAddRestores)
{
    const human::HumanPose pose = PoseArithFilled(0.6f);
    human::HumanPose reference = PoseArithFilled(2.1f);
    // Filled with other values first, so anything the subtraction fails to write shows up in the
    // result.
    human::HumanPose difference = PoseArithFilled(9.0f);
    human::HumanPoseSub(&difference, &pose, &reference);
    // The difference is expressed in the reference's frame: the offset is turned by the inverse
    // reference rotation, and that inverse multiplies the pose's rotation from the left. The scale
    // is always 1.
    PoseArithExpectXform(difference.m_GoalArray[0].m_X,
        math::xform(math::rotate(math::qconj(reference.m_GoalArray[0].m_X.q),
                        pose.m_GoalArray[0].m_X.t - reference.m_GoalArray[0].m_X.t),
            math::normalize(math::qmul(math::qconj(reference.m_GoalArray[0].m_X.q), pose.m_GoalArray[0].m_X.q)),
            float4(1, 1, 1, 1)),
        0.0f, "difference");
    human::HumanPose back = PoseArithFilled(7.0f);
    // Adding takes the reference before the difference. The order matters, because the rotations
    // are multiplied and swapping them gives another result.
    human::HumanPoseAdd(&back, &reference, &difference);
    PoseArithExpectPose(back, pose, 2e-6f, "restored");
    PoseArithExpectExtras(back, "restored");
}

TEST(HumanPoseArithmetic, ResultsMayAliasInputs)
{
    const human::HumanPose a = PoseArithFilled(0.3f);
    const human::HumanPose b = PoseArithFilled(1.9f);
    struct Case
    {
        const char* name;
        void (*apply)(human::HumanPose*, const human::HumanPose*, const human::HumanPose*);
    };
    const Case cases[] = {
        {"add", [](human::HumanPose* r, const human::HumanPose* x, const human::HumanPose* y) { human::HumanPoseAdd(r, x, y); }},
        {"sub", [](human::HumanPose* r, const human::HumanPose* x, const human::HumanPose* y) { human::HumanPoseSub(r, x, y); }},
        {"weight", [](human::HumanPose* r, const human::HumanPose* x, const human::HumanPose*) { human::HumanPoseWeight(r, x, 0.35f); }},
    };
    for (const Case& c : cases)
    {
        // The result in a separate pose is the standard for the two runs that follow. They must
        // match it exactly, which fails if an operation writes a field before it has finished
        // reading it.
        human::HumanPose separate = PoseArithFilled(4.0f);
        c.apply(&separate, &a, &b);
        human::HumanPose first = a;
        c.apply(&first, &first, &b);
        PoseArithExpectPose(first, separate, 0.0f, std::string(c.name) + " into the first");
        human::HumanPose second = b;
        // Weighting ignores its third argument, so for that case this run simply overwrites
        // another pose; for add and sub the result really is the second input.
        c.apply(&second, &a, &second);
        PoseArithExpectPose(second, separate, 0.0f, std::string(c.name) + " into the second");
        PoseArithExpectExtras(first, c.name);
    }

    human::HumanPose weighted = PoseArithFilled(4.0f);
    human::HumanPoseWeight(&weighted, &a, 0.35f);
    // Weighting scales the translation, shrinks the angle of the rotation and sets the scale to 1.
    PoseArithExpectXform(weighted.m_RootX,
        math::xform(a.m_RootX.t * 0.35f, math::qweight(a.m_RootX.q, 0.35f), float4(1, 1, 1, 1)), 0.0f, "weight");
    EXPECT_EQ(weighted.m_DoFArray[12], 0.35f * a.m_DoFArray[12]);
}

TEST(HumanPoseArithmetic, BlendTable)
{
    const float4 q = math::normalize(float4(0.3f, -0.2f, 0.1f, 0.9f));
    const float4 t = math::position(1.0f, -2.0f, 0.5f);
    human::HumanPose p = PoseArithFilled(0.0f);
    human::HumanPose n = PoseArithFilled(0.0f);
    p.m_RootX = math::xform(t, q, float4(2, 2, 2, 2));
    // The same rotation as p's with every sign turned. Summed without bringing the signs together,
    // the two halves would cancel to zero.
    n.m_RootX = math::xform(t, -q, float4(2, 2, 2, 2));
    p.m_DoFArray[3] = 0.8f;
    n.m_DoFArray[3] = 0.4f;
    const human::HumanPose* both[2] = {&p, &n};
    const float halves[2] = {0.5f, 0.5f};

    human::HumanPose r = PoseArithFilled(3.0f);
    human::HumanPoseBlend(&r, both, halves, 2);
    PoseArithExpectVec(r.m_RootX.q, q, 1e-6f, "q and -q");
    PoseArithExpectVec(r.m_RootX.t, t, 1e-6f, "q and -q t");
    // Both inputs have a scale of 2 and the result has 1, so scale takes no part in blending.
    PoseArithExpectVec(r.m_RootX.s, float4(1, 1, 1, 1), 0.0f, "blend s");
    // 0.5 * 0.8 + 0.5 * 0.4 = 0.6.
    EXPECT_FLOAT_EQ(r.m_DoFArray[3], 0.6f);
    PoseArithExpectExtras(r, "blend");

    // With a total weight of 0.5, the missing half of the rotation is filled up with the identity,
    // hence the added 0.5 in w. Translation and muscles are only scaled: 0.5 * 0.8 = 0.4.
    human::HumanPoseBlend(&r, both, halves, 1);
    PoseArithExpectVec(r.m_RootX.q, math::normalize(0.5f * q + float4(0, 0, 0, 0.5f)), 1e-6f, "one at half");
    PoseArithExpectVec(r.m_RootX.t, 0.5f * t, 0.0f, "one at half t");
    EXPECT_EQ(r.m_DoFArray[3], 0.4f);

    // A count of 0 still writes the result: root and goals become the identity, muscles and
    // fingers 0. Nothing is left over from the blend before.
    human::HumanPoseBlend(&r, both, halves, 0);
    human::HumanPose empty;
    for (int g = 0; g < human::kLastGoal; ++g)
        empty.m_GoalArray[g].m_X = math::xform();
    PoseArithExpectPose(r, empty, 0.0f, "none");

    // Rotations that cancel at full weight: the identity, not NaN. Weights 1 and -1 of one rotation do that.
    const human::HumanPose* same[2] = {&p, &p};
    const float cancel[2] = {1.0f, -1.0f};
    human::HumanPoseBlend(&r, same, cancel, 2);
    PoseArithExpectVec(r.m_RootX.q, math::quatIdentity(), 0.0f, "cancelled");
    EXPECT_EQ(r.m_DoFArray[3], 0.0f);
}

// A pose whose rotations are exact unit quaternions, so that every normalisation is exact.
human::HumanPose PoseArithExactPose()
{
    human::HumanPose pose = PoseArithFilled(1.3f);
    const float4 exact[5] = {float4(0.5f, 0.5f, 0.5f, 0.5f), float4(0.0f, 0.6f, 0.0f, 0.8f),
        float4(-0.5f, 0.5f, 0.5f, -0.5f), float4(0.0f, 0.0f, 0.6f, -0.8f), float4(0.8f, 0.0f, 0.0f, 0.6f)};
    // The root takes the last entry, whose x is 0.8. The mirror test uses that value to recognize
    // this pose.
    pose.m_RootX.q = exact[4];
    for (int g = 0; g < human::kLastGoal; ++g)
        pose.m_GoalArray[g].m_X.q = exact[g];
    return pose;
}

TEST(HumanPoseArithmetic, MirrorTwiceIsTheStart)
{
    for (const human::HumanPose& start : {PoseArithExactPose(), PoseArithFilled(0.8f)})
    {
        human::HumanPose pose = start;
        // Both calls work in place, so this also covers a result that is its own input.
        human::HumanPoseMirror(&pose, &pose);
        human::HumanPoseMirror(&pose, &pose);
        // Only the pose with exact rotations has to come back unchanged. The other one is
        // normalized on the way and may differ by rounding.
        const bool exact = start.m_RootX.q.x == 0.8f;
        PoseArithExpectPose(pose, start, exact ? 0.0f : 1e-6f, exact ? "exact" : "general");
        PoseArithExpectExtras(pose, "mirror");
    }
}

TEST(HumanPoseArithmetic, MirrorOnce)
{
    const human::HumanPose start = PoseArithFilled(0.8f);
    human::HumanPose pose = start;
    human::HumanPoseMirror(&pose, &pose);
    // Expected signs for muscles 0 to 5, which lie on the body's middle line. A front-back muscle
    // such as muscle 0 keeps its value, while movements to the side or around the axis change
    // sign.
    const float body[6] = {1, -1, -1, 1, -1, -1};
    // Signs for muscles 6 to 17. The first six repeat the pattern of three; after that the signs
    // alternate.
    const float head[12] = {1, -1, -1, 1, -1, -1, 1, -1, 1, -1, 1, -1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(pose.m_DoFArray[i], body[i] * start.m_DoFArray[i]) << i;
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(pose.m_DoFArray[6 + i], head[i] * start.m_DoFArray[6 + i]) << 6 + i;
    // The limbs have no sign change and trade places instead: the 9 muscles from 34 swap with the
    // 9 from 43, and below, the 8 from 18 swap with the 8 from 26. With the 18 middle muscles that
    // accounts for all 52.
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ(pose.m_DoFArray[34 + i], start.m_DoFArray[43 + i]);
        EXPECT_EQ(pose.m_DoFArray[43 + i], start.m_DoFArray[34 + i]);
    }
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(pose.m_DoFArray[18 + i], start.m_DoFArray[26 + i]);
        EXPECT_EQ(pose.m_DoFArray[26 + i], start.m_DoFArray[18 + i]);
    }
    // Goals 0 and 1 are the feet and 2 and 3 the hands, so each goal takes its value from its
    // partner.
    const int other[4] = {1, 0, 3, 2};
    // Half turns, around y for the feet and around z for the hands. A reflection alone would leave
    // the goal's own axes facing the wrong way for the other side.
    const float4 halfTurn[4] = {float4(0, 1, 0, 0), float4(0, 1, 0, 0), float4(0, 0, 1, 0), float4(0, 0, 1, 0)};
    for (int g = 0; g < human::kLastGoal; ++g)
    {
        const math::xform& from = start.m_GoalArray[other[g]].m_X;
        // Reflecting in the plane x = 0 negates x in the translation and y and z in the
        // quaternion. The half turn is multiplied from the right, so it acts in the goal's own
        // frame.
        const math::xform expected(from.t * float4(-1, 1, 1, 1),
            math::normalize(math::qmul(from.q * float4(1, -1, -1, 1), halfTurn[g])), from.s);
        PoseArithExpectXform(pose.m_GoalArray[g].m_X, expected, 0.0f, "goal " + std::to_string(g));
    }
    // The root has no partner and needs no half turn; it is only reflected.
    PoseArithExpectXform(pose.m_RootX,
        math::xform(start.m_RootX.t * float4(-1, 1, 1, 1), start.m_RootX.q * float4(1, -1, -1, 1), start.m_RootX.s),
        0.0f, "root");
    for (int i = 0; i < kPoseArithFingers; ++i)
    {
        // Fingers swap sides with their signs unchanged, spread included.
        EXPECT_EQ(pose.m_LeftHandPose.m_DoFArray[i], start.m_RightHandPose.m_DoFArray[i]);
        EXPECT_EQ(pose.m_RightHandPose.m_DoFArray[i], start.m_LeftHandPose.m_DoFArray[i]);
    }
    PoseArithExpectExtras(pose, "mirror once");
}

TEST(HumanPoseArithmetic, OverrideLayers)
{
    const human::HumanPose base = PoseArithFilled(0.2f);
    const human::HumanPose layer = PoseArithFilled(3.7f);
    human::HumanPoseMask all;
    all.set();

    // Weight 1 with bit 57: the left fingers replaced, nothing else.
    human::HumanPose pose = base;
    human::HumanPoseAddOverrideLayer(&pose, &layer, 1.0f, PoseArithMask({57}));
    for (int i = 0; i < kPoseArithFingers; ++i)
    {
        EXPECT_EQ(pose.m_LeftHandPose.m_DoFArray[i], layer.m_LeftHandPose.m_DoFArray[i]);
        EXPECT_EQ(pose.m_RightHandPose.m_DoFArray[i], base.m_RightHandPose.m_DoFArray[i]);
    }
    EXPECT_EQ(pose.m_DoFArray[0], base.m_DoFArray[0]);
    PoseArithExpectXform(pose.m_RootX, base.m_RootX, 0.0f, "root kept");

    // Weight 0 or below changes nothing, even where masked.
    for (float w : {0.0f, -0.5f})
    {
        human::HumanPose same = base;
        human::HumanPoseAddOverrideLayer(&same, &layer, w, all);
        PoseArithExpectPose(same, base, 0.0f, "override weight " + std::to_string(w));
        // The same pose can be used again, because the override before it has just been shown to
        // change nothing.
        human::HumanPoseAddAdditiveLayer(&same, &layer, w, all);
        PoseArithExpectPose(same, base, 0.0f, "additive weight " + std::to_string(w));
    }

    // Half: muscles mixed, goals nlerped, the unmasked muscles kept.
    human::HumanPose half = base;
    // Selects the root, muscle 4 (bit 5), goal 0 and goal 3.
    human::HumanPoseMask some = PoseArithMask({0, 5, 53, 56});
    human::HumanPoseAddOverrideLayer(&half, &layer, 0.5f, some);
    // A mix of both poses, in contrast to the additive layer, which keeps the whole base and adds
    // to it.
    EXPECT_EQ(half.m_DoFArray[4], 0.5f * layer.m_DoFArray[4] + 0.5f * base.m_DoFArray[4]);
    EXPECT_EQ(half.m_DoFArray[5], base.m_DoFArray[5]);
    for (int g : {0, 3})
    {
        const math::xform& a = base.m_GoalArray[g].m_X;
        const math::xform& b = layer.m_GoalArray[g].m_X;
        // Translation and scale are written as a + w * (b - a), but the muscles above as w * b +
        // (1 - w) * a. The two forms can round differently, and the comparison is exact, so each
        // has to stay as it is.
        PoseArithExpectXform(half.m_GoalArray[g].m_X,
            math::xform(a.t + 0.5f * (b.t - a.t), math::nlerp(a.q, b.q, 0.5f), a.s + 0.5f * (b.s - a.s)), 0.0f,
            "half goal " + std::to_string(g));
    }
    PoseArithExpectXform(half.m_GoalArray[1].m_X, base.m_GoalArray[1].m_X, 0.0f, "unmasked goal");
    PoseArithExpectVec(half.m_RootX.q, math::nlerp(base.m_RootX.q, layer.m_RootX.q, 0.5f), 0.0f, "half root");
    PoseArithExpectExtras(half, "override");
}

TEST(HumanPoseArithmetic, AdditiveLayers)
{
    human::HumanPose base = PoseArithFilled(0.2f);
    // A scale that differs along each axis, so the result shows that the layer's translation is
    // scaled by the base and that this happens before the rotation.
    base.m_GoalArray[2].m_X.s = math::scale(2.0f, 1.0f, 0.5f);
    human::HumanPose layer = PoseArithFilled(3.7f);
    const float4 q = PoseArithAxisAngle(0.3f, 1.0f, -0.2f, 0.9f);
    // Replaces the filled rotation by one of 0.9 radians with a known axis, which the qweight
    // checks below rely on.
    layer.m_GoalArray[2].m_X.q = q;
    human::HumanPose pose = base;
    // Selects muscle 1 (bit 2), goal 2 (bit 55) and the right fingers. The neighbours muscle 0,
    // goal 0 and the left fingers must stay as they were.
    human::HumanPoseAddAdditiveLayer(&pose, &layer, 0.5f, PoseArithMask({2, 53 + 2, 58}));
    const math::xform& a = base.m_GoalArray[2].m_X;
    const math::xform& b = layer.m_GoalArray[2].m_X;
    // The layer's translation is halved, scaled and turned by the base and then added, so it
    // counts as a movement in the base's own frame. The base's scale is kept and the layer's is
    // ignored.
    PoseArithExpectXform(pose.m_GoalArray[2].m_X,
        math::xform(a.t + math::rotate(a.q, a.s * (b.t * 0.5f)), math::normalize(math::qmul(a.q, math::qweight(q, 0.5f))),
            a.s),
        0.0f, "hand goal");
    // qweight keeps the layer's axis and shrinks its angle.
    const float4 weighted = math::qweight(q, 0.5f);
    EXPECT_NEAR(weighted.x / weighted.y, q.x / q.y, 1e-6f);
    // w is the cosine of half the angle, so it grows towards 1 as the angle shrinks.
    EXPECT_GT(weighted.w, q.w);
    EXPECT_EQ(pose.m_DoFArray[1], base.m_DoFArray[1] + 0.5f * layer.m_DoFArray[1]);
    EXPECT_EQ(pose.m_DoFArray[0], base.m_DoFArray[0]);
    EXPECT_EQ(pose.m_RightHandPose.m_DoFArray[7], base.m_RightHandPose.m_DoFArray[7] + 0.5f * layer.m_RightHandPose.m_DoFArray[7]);
    EXPECT_EQ(pose.m_LeftHandPose.m_DoFArray[7], base.m_LeftHandPose.m_DoFArray[7]);
    PoseArithExpectXform(pose.m_RootX, base.m_RootX, 0.0f, "root unmasked");
    PoseArithExpectXform(pose.m_GoalArray[0].m_X, base.m_GoalArray[0].m_X, 0.0f, "foot unmasked");
    PoseArithExpectExtras(pose, "additive");
}
} // namespace
