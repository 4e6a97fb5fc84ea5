/*
 * Checks value arrays, which keep floats, ints, bools, positions, quaternions and scales in
 * separate groups, together with the masks that select slots in them. A constant describes the
 * entries by type, ID and slot within the group, and both arrays and masks are sized from it.
 * Tests first assign the fixture's constant, then create arrays and masks with its helpers, run
 * one operation and compare single slots. The tables for blending and adding carry hand-computed
 * results, so a change in how weights, defaults or masks are applied shows up as a wrong number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/talvine/generic/valuearray.h"

namespace
{
using math::float4;
using talvine::ValueArray;
using talvine::ValueArrayConstant;
using talvine::ValueArrayMask;

// A constant with the given entry types, indices dense per group (bools and triggers share one), IDs 100 + i.
ValueArrayConstant* ValueArrayTestConstant(const std::vector<uint32_t>& types, talvine::memory::Allocator& alloc)
{
    // The type passed here is only a starting value; the loop below overwrites the type, ID and
    // index of each entry.
    ValueArrayConstant* c = talvine::CreateValueArrayConstant(talvine::kLastType, uint32_t(types.size()), alloc);
    // One slot counter per type code from 0 to 10, each starting at zero, so that indices within a
    // group have no gaps.
    uint32_t next[11] = {};
    for (size_t i = 0; i < types.size(); ++i)
    {
        // Triggers draw from the bool counter because they are stored among the bools. In the
        // mixed list below, the bool at entry 2 gets index 0 and the trigger at entry 6 gets index
        // 1.
        const uint32_t group = types[i] == talvine::kTriggerType ? uint32_t(talvine::kBoolType) : types[i];
        c->m_ValueArray[i].m_Type = types[i];
        c->m_ValueArray[i].m_ID = uint32_t(100 + i);
        // The bound keeps a type code of 11 or more from reaching past the counters; such an entry
        // simply gets index 0.
        c->m_ValueArray[i].m_Index = group < 11 ? next[group]++ : 0;
    }
    return c;
}

// Float, int, bool, position, quaternion, scale, trigger and the three storage-less codes.
const std::vector<uint32_t> kValueArrayMixedTypes = {1, 3, 4, 6, 7, 8, 9, 2, 5, 10, 1, 6};

// Compares all four lanes, including w, which positions leave at 0 and scales at 1. A tolerance of
// 0 asks for exact equality.
void ValueArrayExpectNear4(const float4& a, const float4& b, float tolerance)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(a[i], b[i], tolerance) << "lane " << i;
}

float4 ValueArrayAxisAngle(float x, float y, float z, float angle)
{
    const float l = std::sqrt(x * x + y * y + z * z);
    const float s = std::sin(angle * 0.5f) / l;
    return float4(x * s, y * s, z * s, std::cos(angle * 0.5f));
}

// The constant is null until a test assigns it, and Values and Mask both read it, so assign it
// first. Arrays made before and after a change of constant can have different layouts and must not
// be mixed.
class ValueArrayTest : public ::testing::Test
{
protected:
    ValueArrayTest() : alloc(4096) {}

    ValueArray* Values() { return talvine::CreateValueArray(constant, alloc); }
    ValueArrayMask* Mask(bool value)
    {
        ValueArrayMask* m = talvine::CreateValueArrayMask(constant, alloc);
        talvine::SetValueMask(m, value);
        return m;
    }
    // Gives the slots values that differ from the initial ones, so a copy can be told from an
    // untouched slot. A base of 5 gives floats 5 and 6, int 5, position (5, 6, 7, 0) and scale (5,
    // 10, 15, 1). Quaternions are left at the identity, and all positions get the same value.
    void Fill(ValueArray* v, float base)
    {
        for (uint32_t i = 0; i < v->m_FloatCount; ++i)
            v->m_FloatValues[i] = base + float(i);
        for (uint32_t i = 0; i < v->m_IntCount; ++i)
            v->m_IntValues[i] = int32_t(base) + int32_t(i);
        for (uint32_t i = 0; i < v->m_PositionCount; ++i)
            v->m_PositionValues[i] = float4(base, base + 1, base + 2, 0);
        for (uint32_t i = 0; i < v->m_ScaleCount; ++i)
            v->m_ScaleValues[i] = float4(base, 2 * base, 3 * base, 1);
        for (uint32_t i = 0; i < v->m_BoolCount; ++i)
            v->m_BoolValues[i] = true;
    }

    talvine::memory::ChainedAllocator alloc;
    ValueArrayConstant* constant = nullptr;
};

// Covers both ends: a constant without entries, which must give null groups instead of empty
// allocations, and the mixed constant, whose twelve entries fill only nine slots because three
// types have no storage.
TEST_F(ValueArrayTest, LayoutCountsAndInitialValues)
{
    ValueArrayConstant* empty = talvine::CreateValueArrayConstant(talvine::kFloatType, 0, alloc);
    EXPECT_TRUE(empty->m_ValueArray.IsNull());
    ValueArray* none = talvine::CreateValueArray(empty, alloc);
    ValueArrayMask* noMask = talvine::CreateValueArrayMask(empty, alloc);
    EXPECT_EQ(none->m_BoolCount + none->m_IntCount + none->m_FloatCount + none->m_PositionCount
            + none->m_QuaternionCount + none->m_ScaleCount, 0u);
    EXPECT_TRUE(none->m_BoolValues.IsNull() && none->m_IntValues.IsNull() && none->m_FloatValues.IsNull()
        && none->m_PositionValues.IsNull() && none->m_QuaternionValues.IsNull() && none->m_ScaleValues.IsNull());
    EXPECT_TRUE(noMask->m_IntValues.IsNull() && noMask->m_FloatValues.IsNull() && noMask->m_PositionValues.IsNull()
        && noMask->m_QuaternionValues.IsNull() && noMask->m_ScaleValues.IsNull());

    constant = ValueArrayTestConstant(kValueArrayMixedTypes, alloc);
    ValueArray* v = Values();
    EXPECT_EQ(v->m_BoolCount, 2u) << "bools and triggers share the bool group";
    EXPECT_EQ(v->m_IntCount, 1u);
    EXPECT_EQ(v->m_FloatCount, 2u);
    EXPECT_EQ(v->m_PositionCount, 2u);
    EXPECT_EQ(v->m_QuaternionCount, 1u);
    EXPECT_EQ(v->m_ScaleCount, 1u);
    // A new array starts from neutral values: false and zero, but the identity for rotations and
    // one for scales, as zero there would not be a usable transform.
    EXPECT_FALSE(v->m_BoolValues[0]);
    EXPECT_EQ(v->m_IntValues[0], 0);
    EXPECT_EQ(v->m_FloatValues[1], 0.0f);
    ValueArrayExpectNear4(v->m_PositionValues[1], float4(0, 0, 0, 0), 0);
    ValueArrayExpectNear4(v->m_QuaternionValues[0], float4(0, 0, 0, 1), 0);
    ValueArrayExpectNear4(v->m_ScaleValues[0], float4(1, 1, 1, 1), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v->m_PositionValues.Get()) % 16, 0u);

    ValueArrayMask* m = talvine::CreateValueArrayMask(constant, alloc);
    // Masks carry no bool group even though this constant has two bool slots. The masked copy test
    // depends on this.
    EXPECT_EQ(m->m_BoolCount, 0u);
    EXPECT_TRUE(m->m_BoolValues.IsNull());
    EXPECT_EQ(m->m_FloatCount, 2u);
    EXPECT_FALSE(m->m_FloatValues[0]);
}

// Follows one mask through the operations in sequence, so each step depends on the one before. It
// starts with float 0 set, while b has float 1 and position 0.
TEST_F(ValueArrayTest, MaskOperations)
{
    constant = ValueArrayTestConstant(kValueArrayMixedTypes, alloc);
    ValueArrayMask* a = Mask(false);
    ValueArrayMask* b = Mask(false);
    a->m_FloatValues[0] = true;
    b->m_FloatValues[1] = true;
    b->m_PositionValues[0] = true;
    talvine::OrValueMask(a, b);
    EXPECT_TRUE(a->m_FloatValues[0] && a->m_FloatValues[1] && a->m_PositionValues[0]);
    EXPECT_FALSE(a->m_PositionValues[1]);
    // The mask now holds float 0, float 1 and position 0; the AND with b drops float 0 and keeps
    // the other two.
    talvine::AndValueMask(a, b);
    EXPECT_FALSE(a->m_FloatValues[0]);
    EXPECT_TRUE(a->m_FloatValues[1]);
    // Inverting flips every slot of every group, so the int, quaternion and scale slots that were
    // never set come on, along with float 0 and position 1.
    talvine::InvertValueMask(a);
    EXPECT_TRUE(a->m_FloatValues[0]);
    EXPECT_FALSE(a->m_FloatValues[1]);
    EXPECT_TRUE(a->m_IntValues[0] && a->m_QuaternionValues[0] && a->m_ScaleValues[0] && a->m_PositionValues[1]);
    // Copying replaces the whole mask and does not merge: float 0 and the int slot, set by the
    // inversion, must be off again.
    talvine::CopyValueMask(a, b);
    EXPECT_FALSE(a->m_FloatValues[0]);
    EXPECT_TRUE(a->m_FloatValues[1]);
    EXPECT_FALSE(a->m_IntValues[0]);
}

TEST_F(ValueArrayTest, MaskedCopiesNeverTouchBools)
{
    constant = ValueArrayTestConstant(kValueArrayMixedTypes, alloc);
    ValueArray* src = Values();
    Fill(src, 5);
    ValueArray* dst = Values();
    ValueArrayMask* mask = Mask(false);
    mask->m_FloatValues[1] = true;
    mask->m_PositionValues[0] = true;
    // Float 1 and position 0 are selected and take the source values 6 and (5, 6, 7, 0); the other
    // slots keep the initial values of the destination.
    talvine::ValueArrayCopy(src, dst, mask);
    EXPECT_EQ(dst->m_FloatValues[0], 0.0f);
    EXPECT_EQ(dst->m_FloatValues[1], 6.0f);
    ValueArrayExpectNear4(dst->m_PositionValues[0], float4(5, 6, 7, 0), 0);
    ValueArrayExpectNear4(dst->m_PositionValues[1], float4(0, 0, 0, 0), 0);
    EXPECT_FALSE(dst->m_BoolValues[0]);

    ValueArray* inv = Values();
    // The same mask now selects the opposite slots: float 0 and the int arrive, float 1 does not.
    // Bools stay behind here as well, since with no mask slots there is nothing to invert.
    talvine::ValueArrayCopyInverseMask(src, inv, mask);
    EXPECT_EQ(inv->m_FloatValues[0], 5.0f);
    EXPECT_EQ(inv->m_FloatValues[1], 0.0f);
    EXPECT_EQ(inv->m_IntValues[0], 5);
    EXPECT_FALSE(inv->m_BoolValues[0]) << "an empty mask group selects nothing";
    EXPECT_FALSE(inv->m_BoolValues[1]);

    ValueArray* all = Values();
    // The copy without a mask is the one that also carries bools across.
    talvine::ValueArrayCopy(src, all);
    EXPECT_TRUE(all->m_BoolValues[1]);
    EXPECT_EQ(all->m_FloatValues[1], 6.0f);
}

TEST_F(ValueArrayTest, IndexMapCopiesSkipMissingAndMismatchedEntries)
{
    // Source: float, int, position, bool. Destination: position, float (no source), int (mapped to the float:
    // mismatch), bool, float.
    ValueArrayConstant* sc = ValueArrayTestConstant({1, 3, 6, 4}, alloc);
    ValueArrayConstant* dc = ValueArrayTestConstant({6, 1, 3, 4, 1}, alloc);
    ValueArray* src = talvine::CreateValueArray(sc, alloc);
    src->m_FloatValues[0] = 1.5f;
    src->m_IntValues[0] = 42;
    src->m_PositionValues[0] = float4(1, 2, 3, 0);
    src->m_BoolValues[0] = true;
    ValueArray* dst = talvine::CreateValueArray(dc, alloc);
    // The forward map has one element per destination entry and names the source entry to read, or
    // -1 for none. Element 4 is 0, so the last destination float, slot 1 of its group, takes 1.5
    // from source float 0. The same source is named for the int at element 2, where the types
    // differ and the int stays 0.
    const int32_t forward[5] = {2, -1, 0, 3, 0};
    talvine::ValueArrayCopy(sc, src, dc, dst, forward);
    ValueArrayExpectNear4(dst->m_PositionValues[0], float4(1, 2, 3, 0), 0);
    EXPECT_EQ(dst->m_FloatValues[0], 0.0f);
    EXPECT_EQ(dst->m_IntValues[0], 0);
    EXPECT_TRUE(dst->m_BoolValues[0]);
    EXPECT_EQ(dst->m_FloatValues[1], 1.5f);

    ValueArray* dst2 = talvine::CreateValueArray(dc, alloc);
    const int32_t reverse[4] = {4, 1, 0, -1}; // float -> float 1; int -> float (mismatch); position -> position
    // Here the map is indexed by source entry and names the destination entry. Source 0 goes to
    // entry 4, which is float slot 1, not slot 4: entries are mapped first and then resolved to
    // slots through the constant.
    talvine::ValueArrayReverseCopy(sc, src, dc, dst2, reverse);
    EXPECT_EQ(dst2->m_FloatValues[1], 1.5f);
    EXPECT_EQ(dst2->m_FloatValues[0], 0.0f);
    ValueArrayExpectNear4(dst2->m_PositionValues[0], float4(1, 2, 3, 0), 0);
    EXPECT_FALSE(dst2->m_BoolValues[0]);
}

TEST_F(ValueArrayTest, FindValueIndex)
{
    constant = ValueArrayTestConstant({1, 1, 1}, alloc);
    // Entries 1 and 2 now share ID 101, and the lookup has to return the first of them.
    constant->m_ValueArray[2].m_ID = 101;
    EXPECT_EQ(talvine::FindValueIndex(constant, 101), 1u);
    EXPECT_EQ(talvine::FindValueIndex(constant, 100), 0u);
    // An unknown ID, a null constant and a constant without entries all give 0xFFFFFFFF, so
    // callers must test for it before indexing.
    EXPECT_EQ(talvine::FindValueIndex(constant, 7), 0xFFFFFFFFu);
    EXPECT_EQ(talvine::FindValueIndex(nullptr, 100), 0xFFFFFFFFu);
    ValueArrayConstant* empty = talvine::CreateValueArrayConstant(talvine::kFloatType, 0, alloc);
    EXPECT_EQ(talvine::FindValueIndex(empty, 0), 0xFFFFFFFFu);

    // The count limits the copy to the leading entries: two of three are kept with their IDs, and
    // a count of 0 gives a null entry array.
    ValueArrayConstant* copy = talvine::CreateValueArrayConstantCopy(constant, 2, alloc);
    ASSERT_EQ(copy->m_Count, 2u);
    EXPECT_EQ(copy->m_ValueArray[1].m_ID, 101u);
    EXPECT_TRUE(talvine::CreateValueArrayConstantCopy(constant, 0, alloc)->m_ValueArray.IsNull());
}

// Blends are plain weighted sums that are not normalised; when defaults are given, they take the
// weight missing to 1. Ints cannot be mixed, so the input with the largest weight supplies its
// value.
TEST_F(ValueArrayTest, BlendTable)
{
    constant = ValueArrayTestConstant({1, 3, 6, 7, 8}, alloc);
    ValueArray* defaults = Values();
    defaults->m_FloatValues[0] = 10.0f;
    defaults->m_PositionValues[0] = float4(2, 4, 6, 0);
    defaults->m_ScaleValues[0] = float4(2, 2, 2, 1);
    ValueArray* a = Values();
    ValueArray* b = Values();
    ValueArray* c = Values();
    a->m_FloatValues[0] = 1.0f;
    b->m_FloatValues[0] = 3.0f;
    a->m_PositionValues[0] = float4(1, 0, 0, 0);
    b->m_PositionValues[0] = float4(0, 1, 0, 0);
    a->m_IntValues[0] = 1;
    b->m_IntValues[0] = 2;
    c->m_IntValues[0] = 3;
    const float4 q = ValueArrayAxisAngle(1, 2, 3, 0.8f);
    a->m_QuaternionValues[0] = q;
    // The same rotation with the opposite sign: added up without aligning signs, equal weights
    // would cancel to zero.
    b->m_QuaternionValues[0] = -q;
    ValueArrayMask* all = Mask(true);

    struct Case
    {
        bool withDefaults;
        float weights[3];
        uint32_t count;
        float expectFloat;
        float4 expectPosition;
        float4 expectScale;
        int32_t expectInt;
    };
    // In the first row the weights sum to 0.5, so the defaults get the other 0.5: the float is
    // 0.25 * 1 + 0.25 * 3 + 0.5 * 10 = 6. The second row has no defaults and stays at 1, with
    // scale 0.5 in all lanes, w included. The int is 1 in the first row although the defaults hold
    // 0 at the larger share, so they do not compete for it. On equal weights the earlier input
    // wins: 0.3, 0.3, 0.2 gives 1, and 0.1, 0.3, 0.3 gives 2.
    const Case cases[] = {
        {true, {0.25f, 0.25f, 0}, 2, 0.25f + 0.75f + 5.0f, float4(1.25f, 2.25f, 3, 0), float4(1.5f, 1.5f, 1.5f, 1),
            1},
        {false, {0.25f, 0.25f, 0}, 2, 1.0f, float4(0.25f, 0.25f, 0, 0), float4(0.5f, 0.5f, 0.5f, 0.5f), 1},
        {false, {0.3f, 0.3f, 0.2f}, 3, 1.2f, float4(0.3f, 0.3f, 0, 0), float4(0.8f, 0.8f, 0.8f, 0.8f), 1},
        {false, {0.1f, 0.3f, 0.3f}, 3, 1.0f, float4(0.1f, 0.3f, 0, 0), float4(0.7f, 0.7f, 0.7f, 0.7f), 2},
    };
    const ValueArray* inputs[3] = {a, b, c};
    for (const Case& k : cases)
    {
        ValueArray* out = Values();
        talvine::ValueArrayBlend(k.withDefaults ? defaults : nullptr, out, inputs, k.weights, k.count, all);
        EXPECT_NEAR(out->m_FloatValues[0], k.expectFloat, 1e-6f);
        ValueArrayExpectNear4(out->m_PositionValues[0], k.expectPosition, 1e-6f);
        ValueArrayExpectNear4(out->m_ScaleValues[0], k.expectScale, 1e-6f);
        EXPECT_EQ(out->m_IntValues[0], k.expectInt);
    }

    // q and -q blend to q's rotation.
    ValueArray* out = Values();
    const float half[2] = {0.5f, 0.5f};
    talvine::ValueArrayBlend(nullptr, out, inputs, half, 2, all);
    // The result may come out as q or -q, which are the same rotation, so it is brought to the
    // sign of q before the lanes are compared.
    ValueArrayExpectNear4(math::align(out->m_QuaternionValues[0], q), q, 1e-6f);

    // Unmasked outputs keep their content.
    ValueArrayMask* none = Mask(false);
    // These values match neither the inputs nor the defaults; a blend that ignored the mask would
    // write float 2 here.
    out->m_FloatValues[0] = 77.0f;
    out->m_IntValues[0] = 9;
    talvine::ValueArrayBlend(defaults, out, inputs, half, 2, none);
    EXPECT_EQ(out->m_FloatValues[0], 77.0f);
    EXPECT_EQ(out->m_IntValues[0], 9);
}

TEST_F(ValueArrayTest, BlendOfZeroWeightsGivesTheIdentityRotation)
{
    constant = ValueArrayTestConstant({7}, alloc);
    ValueArray* a = Values();
    a->m_QuaternionValues[0] = ValueArrayAxisAngle(0, 1, 0, 1.0f);
    ValueArray* out = Values();
    // A new array already holds the identity, so the output is overwritten first; otherwise a
    // blend that wrote nothing would pass.
    out->m_QuaternionValues[0] = float4(1, 2, 3, 4);
    const ValueArray* inputs[2] = {a, a};
    const float zero[2] = {0, 0};
    // With every weight zero and no defaults the quaternion sum is zero, and normalising that
    // would divide by zero. The identity is expected exactly.
    talvine::ValueArrayBlend(nullptr, out, inputs, zero, 2, Mask(true));
    const float4 r = out->m_QuaternionValues[0];
    EXPECT_FALSE(std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.z) || std::isnan(r.w));
    ValueArrayExpectNear4(r, float4(0, 0, 0, 1), 0);
}

// Adds a layer onto an output in override and additive mode, then checks that Sub undoes an
// additive Add and that Loop closes a clip.
TEST_F(ValueArrayTest, AddSubAndLoopTable)
{
    constant = ValueArrayTestConstant({1, 3, 6, 7, 8}, alloc);
    ValueArray* defaults = Values();
    defaults->m_FloatValues[0] = 100.0f;
    defaults->m_IntValues[0] = 100;
    defaults->m_PositionValues[0] = float4(100, 0, 0, 0);
    ValueArray* layer = Values();
    layer->m_FloatValues[0] = 4.0f;
    layer->m_IntValues[0] = 7;
    layer->m_PositionValues[0] = float4(4, 2, 0, 0);
    layer->m_ScaleValues[0] = float4(2, 2, 2, 1);
    const float4 lq = ValueArrayAxisAngle(0, 0, 1, 0.6f);
    layer->m_QuaternionValues[0] = lq;

    struct Case
    {
        float weight;
        bool additive;
        bool outputMaskSet;
        float expectFloat;
        float4 expectPosition;
        int32_t expectInt;
        float expectAngle;
    };
    // The output starts at float 2, int 1, position (2, 0, 0), rotation identity.
    const Case cases[] = {
        {1.0f, false, false, 4.0f, float4(4, 2, 0, 0), 7, 0.6f},
        {0.5f, true, false, 4.0f, float4(4, 1, 0, 0), 1, 0.3f},
        {0.5f, false, false, 3.0f, float4(3, 1, 0, 0), 1, 0.3f},
        {0.5f, true, true, 102.0f, float4(102, 1, 0, 0), 100, 0.3f},
        {0.51f, false, false, 0.51f * 4 + 0.49f * 2, float4(2 + 0.51f * 2, 0.51f * 2, 0, 0), 7, 0.6f * 0.51f},
    };
    for (const Case& k : cases)
    {
        ValueArray* out = Values();
        out->m_FloatValues[0] = 2.0f;
        out->m_IntValues[0] = 1;
        out->m_PositionValues[0] = float4(2, 0, 0, 0);
        ValueArrayMask* outMask = Mask(k.outputMaskSet);
        talvine::ValueArrayAdd(defaults, layer, Mask(true), k.weight, k.additive, out, outMask);
        EXPECT_NEAR(out->m_FloatValues[0], k.expectFloat, 1e-5f);
        ValueArrayExpectNear4(out->m_PositionValues[0], k.expectPosition, 1e-5f);
        EXPECT_EQ(out->m_IntValues[0], k.expectInt);
        const float4 r = out->m_QuaternionValues[0];
        // Both rotations are about z, so z and w alone give the angle back. A quaternion of the
        // opposite sign would read as the angle minus a full turn and fail, so the sign is checked
        // too. The wide tolerance leaves room for interpolation that does not divide the angle
        // exactly.
        EXPECT_NEAR(2.0f * std::atan2(r.z, r.w), k.expectAngle, 2e-2f);
        // The output mask is cleared in every row, also where it started set. A following layer
        // therefore builds on the result so far and does not start from the defaults again.
        EXPECT_FALSE(outMask->m_FloatValues[0] || outMask->m_IntValues[0] || outMask->m_PositionValues[0]
            || outMask->m_QuaternionValues[0] || outMask->m_ScaleValues[0]);
    }

    // Sub then additive Add with weight 1 restores the values.
    ValueArray* values = Values();
    values->m_FloatValues[0] = 3.5f;
    values->m_PositionValues[0] = float4(1, 2, 3, 0);
    values->m_QuaternionValues[0] = ValueArrayAxisAngle(1, 0, 1, 1.1f);
    values->m_ScaleValues[0] = float4(3, 2, 1, 1);
    ValueArray* reference = Values();
    reference->m_FloatValues[0] = 1.0f;
    reference->m_PositionValues[0] = float4(0.5f, 0.5f, 0.5f, 0);
    reference->m_QuaternionValues[0] = ValueArrayAxisAngle(0, 1, 0, 0.4f);
    reference->m_ScaleValues[0] = float4(1, 1, 1, 1);
    ValueArray* diff = Values();
    talvine::ValueArrayCopy(values, diff);
    // Sub works in place, so diff begins as a copy of the values and ends as their difference from
    // the reference: the float goes from 3.5 to 2.5. Adding it to a copy of the reference gives 1
    // + 2.5 = 3.5. The output mask must be false there, or the defaults would replace the
    // reference as the base.
    talvine::ValueArraySub(reference, diff, Mask(true));
    ValueArray* restored = Values();
    talvine::ValueArrayCopy(reference, restored);
    talvine::ValueArrayAdd(defaults, diff, Mask(true), 1.0f, true, restored, Mask(false));
    EXPECT_NEAR(restored->m_FloatValues[0], 3.5f, 1e-6f);
    ValueArrayExpectNear4(restored->m_PositionValues[0], values->m_PositionValues[0], 1e-6f);
    ValueArrayExpectNear4(restored->m_ScaleValues[0], values->m_ScaleValues[0], 1e-6f);
    ValueArrayExpectNear4(math::align(restored->m_QuaternionValues[0], values->m_QuaternionValues[0]),
        values->m_QuaternionValues[0], 1e-6f);

    // Loop with weight 1 turns stop values into start values.
    ValueArray* start = Values();
    ValueArray* stop = Values();
    start->m_FloatValues[0] = 1.0f;
    start->m_PositionValues[0] = float4(0, 0, 1, 0);
    start->m_QuaternionValues[0] = ValueArrayAxisAngle(0, 1, 0, 0.2f);
    stop->m_FloatValues[0] = 5.0f;
    stop->m_PositionValues[0] = float4(3, 0, 1, 0);
    stop->m_QuaternionValues[0] = ValueArrayAxisAngle(0, 1, 0, 1.4f);
    stop->m_IntValues[0] = 8;
    // Loop also changes its output in place, so it is given the stop values to correct. At full
    // weight the whole drift between start and stop goes: the float drops from 5 to 1 and position
    // x from 3 to 0. The int stays 8 although start holds 0.
    ValueArray* looped = Values();
    talvine::ValueArrayCopy(stop, looped);
    talvine::ValueArrayLoop(start, stop, looped, 1.0f, Mask(true));
    EXPECT_NEAR(looped->m_FloatValues[0], 1.0f, 1e-6f);
    ValueArrayExpectNear4(looped->m_PositionValues[0], start->m_PositionValues[0], 1e-6f);
    ValueArrayExpectNear4(math::align(looped->m_QuaternionValues[0], start->m_QuaternionValues[0]),
        start->m_QuaternionValues[0], 1e-6f);
    EXPECT_EQ(looped->m_IntValues[0], 8) << "integers are untouched";
}
} // namespace
