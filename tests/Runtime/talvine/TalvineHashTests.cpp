/*
 * Checks the name hash, the reserved keyword table and the fixed-size bitset against independent
 * references. zlib's CRC-32 serves as the oracle for the hashes, and literal words fix the
 * bitset's layout. The hash tests set up the shared CRC table before they hash anything.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>

#include "Runtime/talvine/bitset.h"
#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/generic/stringtable.h"

namespace
{
// Starts from zlib's initial value 0 and takes the length from the string, so bytes above 0x7F
// count like the others.
uint32_t TalvineHashZlib(const std::string& text)
{
    return static_cast<uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(text.data()),
        static_cast<uInt>(text.size())));
}

TEST(TalvineCrc32, NameIDsAreTheStandardCrc)
{
    talvine::crc32::init_table();
    EXPECT_EQ(talvine::crc32::calculate("123456789"), 0xCBF43926u);
    EXPECT_EQ(talvine::crc32::calculate(""), 0u);
    // The last name starts with byte 0xFF, which would give a wrong table index if a signed char
    // were widened with its sign.
    const char* names[] = {"Hips", "LeftFoot", "Armature/Hips/Spine", "a", "GravityWeight", "\xff\x01 bytes"};
    for (const char* name : names)
        EXPECT_EQ(talvine::crc32::calculate(name), TalvineHashZlib(name)) << name;
}

TEST(TalvineCrc32, StateContinuesAcrossFeeds)
{
    talvine::crc32::init_table();
    talvine::crc32 state;
    state.process_string("Left");
    // The copy carries the running state, so feeding it must leave the original at the hash of
    // "Left".
    talvine::crc32 copy = state;
    copy.process_string("Foot");
    EXPECT_EQ(copy.checksum(), talvine::crc32::calculate("LeftFoot"));
    EXPECT_EQ(state.checksum(), talvine::crc32::calculate("Left"));
}

TEST(TalvineCrc32, TableInitialisationIsIdempotent)
{
    typedef talvine::crc32::table_t Table;
    Table::init_table();
    uint32_t before[256];
    // A snapshot is needed because table() returns the shared storage that the second call could
    // rewrite.
    std::memcpy(before, Table::table(), sizeof(before));
    Table::init_table();
    EXPECT_TRUE(Table::is_initialized());
    EXPECT_EQ(std::memcmp(before, Table::table(), sizeof(before)), 0);
    EXPECT_EQ(Table::get(0), 0u);
    EXPECT_EQ(Table::get(1), 0x77073096u);
    EXPECT_EQ(Table::get(255), 0x2D02EF8Du);
}

TEST(TalvineKeywords, EveryKeywordIDMatchesItsName)
{
    talvine::crc32::init_table();
    const talvine::ReserveKeyword* table = talvine::ReserveKeywordTable();
    // Recomputes the IDs from the names, so an edited keyword with a stale ID fails and its index
    // is printed.
    for (int k = 0; k < talvine::eLastString; ++k)
    {
        ASSERT_NE(table[k].m_Keyword, nullptr);
        EXPECT_EQ(table[k].m_ID, TalvineHashZlib(table[k].m_Keyword)) << k;
    }
    EXPECT_STREQ(table[0].m_Keyword, "T");
    EXPECT_STREQ(table[66].m_Keyword, "RootX");
    EXPECT_STREQ(table[67].m_Keyword, "LeftFoot.WeightT");
    EXPECT_STREQ(table[92].m_Keyword, "PositionX");
    EXPECT_STREQ(table[102].m_Keyword, "DynamicCurve");
    EXPECT_EQ(talvine::CRCKey(talvine::eGravityWeight), TalvineHashZlib("GravityWeight"));
    // Entry 43 has to be the one eGravityWeight names, which ties the enum's order to the table's.
    EXPECT_EQ(talvine::CRCKey(static_cast<talvine::eString>(43)), TalvineHashZlib("GravityWeight"));
    EXPECT_EQ(talvine::ReserveKeywordTable(), table);
}

TEST(TalvineBitset, LayoutOfFiftyNineBits)
{
    talvine::bitset<59> bits;
    EXPECT_EQ(talvine::bitset<59>::kWordCount, 2u);
    // Bit n lives in word n / 32 at position n % 32: bit 58 is word 1, bit 26.
    bits.set(0).set(31).set(32).set(58);
    EXPECT_EQ(bits.word(0), 0x80000001u);
    EXPECT_EQ(bits.word(1), (1u << 0) | (1u << 26));
    EXPECT_TRUE(bits.test(58));
    EXPECT_FALSE(bits.test(57));
    // One past the last valid bit: the call must be ignored, although word 1 has room for it.
    bits.set(59);
    EXPECT_FALSE(bits.test(59));
    bits.set();
    // Word 1 holds 59 - 32 = 27 valid bits.
    EXPECT_EQ(bits.word(1), (1u << 27) - 1u) << "bits at and above 59 stay clear";
    EXPECT_EQ(bits.count(), 59u);
    bits.reset(31);
    EXPECT_EQ(bits.word(0), 0x7FFFFFFFu);
    // Bit 31 was the one clear bit, so after the flip it is the one set bit, and the unused high
    // bits of word 1 must not turn on.
    bits.flip();
    EXPECT_EQ(bits.count(), 1u);
    EXPECT_EQ(bits.word(1), 0u);
}
} // namespace
