/*
 * Checks the buffer of common strings, the pointers into it, the lookup by text and the hash. The
 * names lie end to end, each with its terminator, so a name is identified by its offset. Lookup by
 * text needs the table, which the fixture builds before each of its tests and removes afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Runtime/Utilities/CommonString.h"
#include "Runtime/Utilities/CommonStringTable.h"

namespace
{
using namespace Korva::CommonString;

class CommonStringTest : public ::testing::Test
{
protected:
    void SetUp() override { CommonStringTable::StaticInitialize(); }
    void TearDown() override { CommonStringTable::StaticCleanup(); }
};

TEST_F(CommonStringTest, BufferLayout)
{
    EXPECT_EQ(BufferEnd - BufferBegin, 1052);
    EXPECT_EQ(BufferBegin, gStringBuffer);

    struct Case { const char* text; int offset; };
    const Case cases[] = {{"AABB", 0}, {"AnimationClip", 5}, {"int", 225}, {"m_Name", 433},
                          {"m_ScriptingClassIdentifier", 1024}};
    for (const Case& c : cases)
        EXPECT_STREQ(BufferBegin + c.offset, c.text);

    // The last name starts at 1024 and has 26 characters, so its terminator is at 1050. The byte
    // after it, 1051, is the empty string and ends the 1052 bytes.
    EXPECT_EQ(gLiteralEmpty, BufferBegin + 1051);
    EXPECT_EQ(*gLiteralEmpty, '\0');
    EXPECT_EQ(BufferBegin[1050], '\0');

    int strings = 0;
    // Each step skips a name and its terminator. Stopping at the empty string keeps it out of the
    // count.
    for (const char* s = BufferBegin; s < gLiteralEmpty; s += std::strlen(s) + 1)
        ++strings;
    EXPECT_EQ(strings, 99);
}

TEST_F(CommonStringTest, LiteralPointersPointIntoTheBuffer)
{
#define CHECK_LITERAL(name, text) \
    EXPECT_TRUE(IsInBuffer(gLiteral_##name)) << text; \
    EXPECT_STREQ(gLiteral_##name, text);
    KORVA_COMMON_STRING_LITERALS(CHECK_LITERAL)
#undef CHECK_LITERAL
    EXPECT_EQ(GetOffset(gLiteral_int), 225u);
    EXPECT_STREQ(gLiteral_PPtr_Material, "PPtr<Material>");
    EXPECT_STREQ(gLiteral_unsigned_int, "unsigned int");
}

TEST_F(CommonStringTest, FindCommonString)
{
    std::string copy = "m_Name";
    // The copy has another address, so only a comparison of the text can find it.
    EXPECT_EQ(FindCommonString(copy.c_str()), BufferBegin + 433);
    const char* inside = BufferBegin + 227; // the tail of "int"
    // A pointer into the buffer comes back as it is, even from the middle of a name.
    EXPECT_EQ(FindCommonString(inside), inside);
    EXPECT_EQ(FindCommonString("m_NotAName"), nullptr);
    EXPECT_EQ(FindCommonString("m_Nam"), nullptr);
    EXPECT_EQ(FindCommonString(nullptr), nullptr);

    // Every name of the buffer is found from a copy.
    for (const char* s = BufferBegin; s < gLiteralEmpty; s += std::strlen(s) + 1)
    {
        std::string name = s;
        EXPECT_EQ(FindCommonString(name.c_str()), s) << s;
    }
}

// Runs without the fixture and removes the table itself, so the result does not depend on which
// tests ran before.
TEST(CommonStringTableLifetime, WithoutTableOnlyBufferPointersAreFound)
{
    CommonStringTable::StaticCleanup();
    EXPECT_EQ(GetCommonStringTable(), nullptr);
    std::string copy = "int";
    EXPECT_EQ(FindCommonString(copy.c_str()), nullptr);
    EXPECT_EQ(FindCommonString(gLiteral_int), gLiteral_int);
}

// PJW folds the top four bits back in and clears them, so these values stay below 0x10000000.
TEST(CommonStringHash, Is32BitPJW)
{
    EXPECT_EQ(CommonStringHash(""), 0u);
    EXPECT_EQ(CommonStringHash("printf"), 0x077905A6u);
    EXPECT_EQ(CommonStringHash("m_Name"), 0x07344835u);
    EXPECT_EQ(CommonStringHash("m_ScriptingClassIdentifier"), 0x03761A22u);
}
}
