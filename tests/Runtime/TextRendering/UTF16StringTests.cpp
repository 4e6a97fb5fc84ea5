// The UTF-16 text of the GUI and text code: conversion, copies, borrowing script strings.
#include <gtest/gtest.h>

#include "FontTestSupport.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/IMGUI/UTF16String.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

TEST(UTF16String, ConvertsCopiesAndCompares)
{
    struct Case
    {
        const char* utf8;
        std::vector<UTF16> units;
    };
    // A null pointer and an empty string both give a text without a buffer. Two- and three-byte
    // sequences become one unit each, while a four-byte one becomes a surrogate pair: 0x1F600 -
    // 0x10000 = 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
    const Case cases[] = {
        {nullptr, {}},
        {"", {}},
        {"Ab", {'A', 'b'}},
        {"\xC3\xA9\xE4\xB8\xAD", {0x00E9, 0x4E2D}},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.units.size());
        UTF16String text(c.utf8);
        ASSERT_EQ((int)c.units.size(), text.length);
        if (c.units.empty())
        {
            EXPECT_EQ(nullptr, text.text); // no buffer
        }
        EXPECT_EQ(!c.units.empty(), text.owns);
        EXPECT_EQ(c.units, std::vector<UTF16>(text.text, text.text + text.length));

        UTF16String copy(text);
        EXPECT_TRUE(copy == text);
        if (!c.units.empty())
        {
            // Each copy needs a buffer of its own, as both objects own their characters.
            EXPECT_NE(copy.text, text.text);
        }
        // Starts with text of its own, so the assignment has to replace an existing buffer, also
        // when the source is empty.
        UTF16String assigned("zz");
        assigned = text;
        EXPECT_TRUE(assigned == text);
    }
    EXPECT_TRUE(UTF16String("ab") != UTF16String("ac"));
    EXPECT_TRUE(UTF16String("ab") != UTF16String("abc"));
}

TEST(UTF16String, BorrowsScriptStringsWithoutCopying)
{
    InitializeFontTestClasses();
    BrannocString* script = brannoc_string_new_utf16(brannoc_domain_get(), reinterpret_cast<const uint16_t*>(u"Hi!"), 3);
    ASSERT_NE(nullptr, script);
    // Owns a buffer at first, which borrowing has to replace.
    UTF16String text("owned");
    text.BorrowString(static_cast<ScriptingString*>(script));
    EXPECT_EQ(3, text.length);
    EXPECT_FALSE(text.owns);
    // The same address: the characters still belong to the script string.
    EXPECT_EQ(brannoc_string_chars(script), text.text);

    // A copy of a borrowed text owns its characters.
    UTF16String copy(text);
    EXPECT_TRUE(copy.owns);
    EXPECT_TRUE(copy == text);

    text.BorrowString(nullptr);
    EXPECT_EQ(0, text.length);
    EXPECT_EQ(nullptr, text.text);
}
