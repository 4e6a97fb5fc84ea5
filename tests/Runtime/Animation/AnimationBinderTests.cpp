/*
 * Checks the identity of an animation curve and the table that numbers identities. The hash is
 * computed in a separate step before an identity is inserted. The table hands out dense indices,
 * and an equal identity gets back the index it already has.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "Runtime/Animation/AnimationBinder.h"

TEST(CurveIDTest, Hash)
{
    // Results 0 and 1 are replaced by 2: class 4 gives 4 ^ 4 = 0 with "\x04" and 4 ^ 5 = 1 with
    // "\x05". The signed byte -128 enters as 0xFFFFFF80; folding its top nibble back as 0xF0 and
    // clearing it leaves 0x0FFFFF70.
    const struct
    {
        const char* path;
        const char* attribute;
        uint32_t hash;
    } cases[] = {
        {"", "", 4u},
        {"", "\x04", 2u},              // cancels to 0
        {"\x05", "", 2u},              // cancels to 1
        {"ab", "", 0x672u ^ 4u},       // (0x61 << 4) + 0x62
        {"", "ab", 0x672u ^ 4u},
        {"\x80", "", 0x0FFFFF70u ^ 4u}, // bytes taken signed: -128
        {"ab", "ab", 4u},
    };
    for (const auto& c : cases)
    {
        CurveID id(c.path, 4, c.attribute, nullptr, 0);
        id.CalculateHash();
        EXPECT_EQ(c.hash, id.hash) << c.path << "|" << c.attribute;
    }
    // The top nibble folds back: 8 characters reach it.
    EXPECT_EQ(CurveIDElfHash("abcdefgh") & 0xF0000000u, 0u);
}

TEST(CurveIDTest, LookupGivesDenseIndicesInFirstInsertionOrder)
{
    // A made-up address that must never be dereferenced; identities compare the pointer alone.
    BrannocScript* script = reinterpret_cast<BrannocScript*>(0x1000);
    CurveID ids[] = {CurveID("Arm", 4, "m_LocalPosition", nullptr, 0), CurveID("Arm", 4, "m_LocalRotation", nullptr, 0),
                     CurveID("Arm", 114, "speed", script, 0), CurveID("Arm", 114, "speed", nullptr, 0),
                     CurveID("Arm/Hand", 4, "m_LocalPosition", nullptr, 0), CurveID("Arm", 23, "m_LocalPosition", nullptr, 0)};
    for (CurveID& id : ids)
        id.CalculateHash();
    CurveIDLookup lookup;
    AnimationBinder::InitCurveIDLookup(lookup);
    EXPECT_GE(lookup.bucket_count(), 1024u / lookup.max_load_factor());
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(i, AnimationBinder::InsertCurveIDIntoLookup(lookup, ids[i])) << i;
    // Equal identities from other strings find the first index.
    char path[] = "Arm";
    char attribute[] = "speed";
    CurveID again(path, 114, attribute, script, 0);
    again.CalculateHash();
    EXPECT_EQ(2u, AnimationBinder::InsertCurveIDIntoLookup(lookup, again));
    EXPECT_EQ(0u, AnimationBinder::InsertCurveIDIntoLookup(lookup, ids[0]));
    EXPECT_EQ(6u, lookup.size());
    EXPECT_FALSE(ids[2] == ids[3]); // the script differs
    EXPECT_FALSE(ids[0] == ids[5]); // the class differs
}
