/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, through a simple form that
 * reports a count and a form that moves source and target pointers along. The simple form is
 * lenient: it replaces or passes on values that are well formed but not allowed, and fails on
 * malformed bytes. The pointer form takes the mode as an argument and returns a result code. Where
 * it stops, its pointers tell how much was read and written.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Utilities/UTF8.h"

namespace
{
struct ToUTF16Case
{
    std::string bytes;
    bool ok;
    std::vector<UTF16> units;
};

TEST(UTF8, ToUTF16)
{
    // Well-formed sequences for disallowed values turn into 0xFFFD and still succeed, and a
    // sequence cut off at the end is dropped. Malformed bytes fail the whole call, so even the
    // leading "A" of the overlong row is not reported. For the pair, 0x1F600 - 0x10000 = 0xF600;
    // its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00. The literal
    // before "B" is split because the hex escape would otherwise take in the B.
    const ToUTF16Case cases[] = {
        {"A\xE2\x82\xAC", true, {0x41, 0x20AC}},
        {"\xF0\x9F\x98\x80", true, {0xD83D, 0xDE00}},         // outside the BMP: a surrogate pair
        {"\xED\xA0\x80" "B", true, {0xFFFD, 0x42}},           // encoded surrogate
        {"\xF4\x90\x80\x80", true, {0xFFFD}},                 // above U+10FFFF
        {"A\xE2\x82", true, {0x41}},                          // truncated last sequence
        {"\x80", false, {}},                                  // lone continuation byte
        {"A\xC0\x80", false, {}},                             // overlong
        {"\xE0\x80\x80", false, {}},                          // overlong
        {"\xE2\x28\xA1", false, {}},                          // bad continuation byte
        {"\xF8\x88\x80\x80\x80", false, {}},                  // five-byte form
    };
    for (const ToUTF16Case& c : cases)
    {
        // A sequence never yields more units than it has bytes, so this is large enough for every
        // row.
        std::vector<UTF16> out(c.bytes.size() + 1, 0xEEEE);
        int count = -1;
        EXPECT_EQ(ConvertUTF8toUTF16(c.bytes.data(), (int)c.bytes.size(), out.data(), count), c.ok);
        out.resize(count < 0 ? 0 : count);
        EXPECT_EQ(out, c.units);
    }
}

TEST(UTF8, FromUTF16)
{
    struct Case { std::vector<UTF16> units; std::string bytes; };
    // An unpaired surrogate is encoded by itself in three bytes, except for a high one at the very
    // end, which is dropped as half of a pair. The last row sits on the boundary: 0x7FF is the
    // largest value with two bytes, 0x800 the smallest with three.
    const Case cases[] = {
        {{0x41, 0x20AC}, "A\xE2\x82\xAC"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0xDC00}, "\xED\xB0\x80"},          // unpaired low surrogate: 3 bytes
        {{0xD800, 0x41}, "\xED\xA0\x80" "A"}, // unpaired high surrogate
        {{0x41, 0xD800}, "A"},                 // pair cut at the end
        {{0x7FF, 0x800}, "\xDF\xBF\xE0\xA0\x80"},
    };
    for (const Case& c : cases)
    {
        std::string out(4 * c.units.size(), '\0');
        int count = -1;
        EXPECT_TRUE(ConvertUTF16toUTF8(c.units.data(), (int)c.units.size(), out.data(), count));
        out.resize(count);
        EXPECT_EQ(out, c.bytes);
    }
}

TEST(UTF8, StrictModeRejectsSurrogatesAndOutOfRangeValues)
{
    const std::string surrogate = "\xED\xA0\x80";
    const UTF8* source = (const UTF8*)surrogate.data();
    UTF16 target[4];
    UTF16* out = target;
    EXPECT_EQ(ConvertUTF8toUTF16(&source, source + 3, &out, target + 4, strictConversion), sourceIllegal);
    // The rejected sequence has written nothing, so the output pointer has not moved.
    EXPECT_EQ(out, target);

    const UTF16 lone[] = {0x41, 0xDC00};
    const UTF16* in = lone;
    UTF8 bytes[8];
    UTF8* outBytes = bytes;
    EXPECT_EQ(ConvertUTF16toUTF8(&in, lone + 2, &outBytes, bytes + 8, strictConversion), sourceIllegal);
    // The source stops on the offending unit, after the valid 0x41 has been converted.
    EXPECT_EQ(in, lone + 1);
    EXPECT_EQ(outBytes, bytes + 1);

    // A target too small stops before the sequence that does not fit.
    const std::string pair = "A\xF0\x9F\x98\x80";
    source = (const UTF8*)pair.data();
    out = target;
    // Room for two units: "A" takes one, and the surrogate pair needs two. Half a pair is not
    // written, and the source stays at the first byte of the sequence, so a caller can go on from
    // there with a fresh target.
    EXPECT_EQ(ConvertUTF8toUTF16(&source, source + pair.size(), &out, target + 2, lenientConversion),
              targetExhausted);
    EXPECT_EQ(out, target + 1);
    EXPECT_EQ(source, (const UTF8*)pair.data() + 1);
}
}
