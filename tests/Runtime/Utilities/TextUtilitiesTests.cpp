/*
 * Checks the string helpers for version packing, splitting, number parsing, comparison, hex
 * conversion and formatting. Helpers with many edge cases are run from tables, the others by
 * single expectations. Several rows fix what happens when the input ends early or is longer than
 * allowed, which callers cannot tell from the signatures.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Utilities/TextUtilities.h"

namespace
{
TEST(TextUtilities, GetNumericVersion)
{
    struct Case { const char* text; uint32_t version; };
    // From the top, the hex digits hold two for the major number, one for the minor, one for the
    // third number, one for the release letter and three for the build. Decimal digits are stored
    // as they are written: "2.3.7b12" packs as 02, 3, 7, 6 for b, then 012. A missing letter, or
    // text that ends right after one, gives 8, the same as f; an unknown letter gives 0. Empty
    // text gives 0 as a whole.
    const Case cases[] = {
        {"2.3.7b12", 0x02376012u},
        {"1.0.0p1", 0x0100A001u},
        {"3", 0x03008000u},
        {"", 0u},
        {"10.2.1f3", 0x10218003u},  // two-digit major
        {"9.1", 0x09108000u},       // ends after the minor digit
        {"4.5.6a123", 0x04564123u},  // three build digits
        {"4.5.6d1234", 0x04562123u}, // at most three build digits
        {"4.5.6x7", 0x04560007u},    // unknown release letter
        {"4.5.6R", 0x04568000u},
        {"5.", 0x05008000u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetNumericVersion(c.text), c.version) << c.text;
}

TEST(TextUtilities, Split)
{
    struct Case { const char* text; int maxParts; std::vector<std::string> pieces; };
    // Empty pieces are dropped, and a limit of 0 or below means no limit. With a limit, the last
    // piece is the remaining text untouched: for ",a,,b," and 2, the first piece is "a", the comma
    // after it is consumed, and ",b," is left with its own commas.
    const Case cases[] = {
        {",a,,b,", 0, {"a", "b"}},
        {",a,,b,", 2, {"a", ",b,"}},
        {",a,,b,", 1, {",a,,b,"}},
        {"a,b,c", 2, {"a", "b,c"}},
        {"a,b,c", -1, {"a", "b", "c"}},
        {"abc", 0, {"abc"}},
        {",,,", 0, {}},
        {"", 3, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<KorvaStr> out;
        // Split must append to the vector and not clear it, so the pieces are read from index 1.
        out.emplace_back("kept");
        Split(c.text, ',', out, c.maxParts);
        std::vector<std::string> pieces;
        for (size_t i = 1; i < out.size(); ++i)
            pieces.emplace_back(out[i].c_str());
        EXPECT_EQ(out[0], "kept");
        EXPECT_EQ(pieces, c.pieces) << c.text << " " << c.maxParts;
    }
}

TEST(TextUtilities, SimpleStringToFloat)
{
    struct Case { const char* text; float value; int chars; };
    // The second output counts the characters used, with the sign and a trailing dot included. For
    // "x" it is 0, which tells a failed parse from a real zero. The values are exact in binary, so
    // they can be compared with EXPECT_EQ.
    const Case cases[] = {
        {"-12.5x", -12.5f, 5},
        {"+3", 3.0f, 2},
        {"0.125", 0.125f, 5},
        {"7.", 7.0f, 2},
        {"1e5", 1.0f, 1}, // no exponent
        {"x", 0.0f, 0},
    };
    for (const Case& c : cases)
    {
        // Starts at a value no parse can give, so a count that was never written shows up.
        int chars = -1;
        EXPECT_EQ(SimpleStringToFloat(c.text, &chars), c.value) << c.text;
        EXPECT_EQ(chars, c.chars) << c.text;
    }
    EXPECT_EQ(SimpleStringToFloat("2.5"), 2.5f);
}

TEST(TextUtilities, Comparisons)
{
    EXPECT_EQ(StrICmp("ABC", "abc"), 0);
    EXPECT_LT(StrICmp("abc", "ABD"), 0);
    EXPECT_GT(StrICmp("abcd", "ABC"), 0);
    EXPECT_NE(StrICmp("\xC4", "\xE4"), 0); // only A-Z fold
    // These two characters differ by 32, just as upper and lower case letters do. Folding by that
    // bit without checking for a letter would make them equal.
    EXPECT_EQ(StrICmp("[", "{"), '[' - '{');
    EXPECT_EQ(StrCmp("abc", "abc"), 0);
    EXPECT_EQ(StrCmp("abc", "abd"), 'c' - 'd');
    // The shorter text ends first, so its terminator, 0, is compared with 'c'.
    EXPECT_EQ(StrCmp("ab", "abc"), -'c');
    EXPECT_GT(StrCmp("\xFF", "a"), 0); // bytes compare unsigned
    EXPECT_TRUE(BeginsWith("prefix.rest", "prefix"));
    EXPECT_FALSE(BeginsWith("pre", "prefix"));
    EXPECT_TRUE(BeginsWith("anything", ""));
}

TEST(TextUtilities, HexRoundTrip)
{
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F, 0xFF, 0x10};
    EXPECT_EQ(BytesToHexString(bytes, sizeof(bytes)), "00ab7fff10");
    unsigned char back[5] = {};
    // The length counts bytes, not digits: 5 bytes read 10 characters. Either letter case is
    // accepted here, while the output above is lower case.
    HexStringToBytes("00AB7fFF10", 5, back);
    EXPECT_EQ(0, memcmp(back, bytes, sizeof(bytes)));
}

TEST(TextUtilities, ConcatenationAndFormatting)
{
    EXPECT_EQ(ConcatWithSeparator("a", "/", "b"), "a/b");
    EXPECT_EQ(ConcatWithSeparator("", "/", "b"), "b");
    EXPECT_EQ(ConcatWithSeparator("a", "/", ""), "a");
    EXPECT_EQ(Append("ab", KorvaStr("cd")), "abcd");
    EXPECT_EQ(IntToString(-42), "-42");
    EXPECT_EQ(StringToInt("123abc"), 123);
    EXPECT_EQ(Format("%d-%s", 7, "x"), "7-x");
    // 2.25 is exact in binary and lies halfway, so it rounds to the even digit, 2.2, and is then
    // padded with zeros to five characters.
    EXPECT_EQ(FormatString("%05.1f", 2.25), "002.2");

    std::string longText(20000, 'z');
    KorvaStr cut = Format("%s", longText.c_str());
    // Longer output is cut and not refused; one place of the buffer goes to the terminator.
    EXPECT_EQ(cut.size(), (size_t)kFormatBufferSize - 1);
}
}
