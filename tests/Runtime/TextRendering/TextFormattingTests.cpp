/*
 * Feeds strings of rich text markup to the formatting functions and compares the changes,
 * parameter values and end positions with fixed expectations. Whole strings go through Format,
 * which converts them to UTF-16 and calls GetFormatString; Summary then cuts the result down to
 * the numbers that a table can state. Other tests call the tag, parameter, color and validation
 * functions directly, each on a fragment of its own. The last test joins the two halves: it parses
 * a nested string and pushes its changes into a FormatStack in text order. Apart from the constant
 * kWhite the tests share no data.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "FontTestSupport.h"
#include "Runtime/TextRendering/TextFormatting.h"

namespace
{
// The part of a TextFormatChange that the tables compare. The start is an index into the text with
// its tags still in place, skip is the length of the tag there, and 0x8000 in flags marks a
// closing change.
struct Change
{
    int start;
    int skip;
    int flags;
    bool operator==(const Change& o) const { return start == o.start && skip == o.skip && flags == o.flags; }
};

// Lets gtest print a failed comparison readably. It has to stay in the namespace of Change, where
// argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Change& c)
{
    // Hex output is sticky on a stream, so dec is restored for the numbers of the next change.
    return out << "(" << c.start << ", " << c.skip << ", 0x" << std::hex << c.flags << std::dec << ")";
}

std::vector<TextFormatChange> Format(const char* text, float scale = 1.0f)
{
    const std::vector<UTF16> units = ToUTF16(text);
    std::vector<TextFormatChange> changes;
    GetFormatString(units.data(), (int)units.size(), changes, scale);
    return changes;
}

// Drops color, size, material and image rectangle; the parameter tests check those on the full
// changes.
std::vector<Change> Summary(const std::vector<TextFormatChange>& changes)
{
    std::vector<Change> summary;
    for (const TextFormatChange& c : changes)
        summary.push_back({c.start, c.skip, c.flags});
    return summary;
}

// Expected both where a tag carries no color and where its color can't be read, so a change alone
// doesn't tell these two apart.
const ColorRGBA32 kWhite(255, 255, 255, 255);

TEST(TextFormatting, TaggedStringsGiveTheirChanges)
{
    struct Case
    {
        const char* text;
        std::vector<Change> changes;
    };
    // Positions count the markup before them: in the third case the tags start at 0, 3, 7 and 11.
    // A quad needs no closing tag in the text, as it yields two changes at one start, the second
    // with skip 0. Flags combine, so 48 is image 32 plus material 16. An empty list means the
    // whole string stays unformatted, even if some of its tags are well formed.
    const Case cases[] = {
        {"<b>bold</b> text", {{0, 3, 1}, {7, 4, 0x8001}}},
        {"<B>x</b>", {{0, 3, 1}, {4, 4, 0x8001}}},
        {"<i><b>x</b></i>", {{0, 3, 2}, {3, 3, 1}, {7, 4, 0x8001}, {11, 4, 0x8002}}},
        {"<color=red>r</color>", {{0, 11, 4}, {12, 8, 0x8004}}},
        {"a<size=12>b</size>c", {{1, 9, 8}, {11, 7, 0x8008}}},
        {"<material=2>m</material>", {{0, 12, 16}, {13, 11, 0x8010}}},
        {"<quad>", {{0, 6, 32}, {0, 0, 0x8020}}},
        {"x<quad material=1 x=0 y=0 width=0.5 height=1>y", {{1, 44, 48}, {1, 0, 0x8030}}},
        {"\xC5\x82x</b>", {}},                  // U+0142: its low byte folds to 'b', but no '<'
        {"<\xC5\x82>x</b>", {{0, 3, 1}, {4, 4, 0x8001}}}, // names compare on the low 8 bits
        // Improper nesting or an unclosed tag anywhere: no formatting at all.
        {"<b><i>x</b></i>", {}},
        {"<b>x", {}},
        {"x</b>", {}},
        {"<b>x</b=1>", {}},  // a closing tag takes no parameter: not a tag
        {"<x>y</x>", {}},    // image parameter names alone never validate
        {"<width=2>", {}},
        // Not tags at all.
        {"<bold>x</bold>", {}},
        {"<b >x</b >", {}},
        {"<color red>", {}},
        {"a <", {}},
        {"<", {}},
        {"", {}},
        {"plain text", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.changes, Summary(Format(c.text))) << c.text;
}

TEST(TextFormatting, TagParametersAreRead)
{
    struct Case
    {
        const char* text;
        float scale;
        ColorRGBA32 color;
        int size;
        int material;
    };
    // Numbers are read from their leading part, so 7px is 7 and abc is 0. A size is then
    // multiplied by scale and rounded: 15 at 0.3 gives 4.5 and ends as 5. The int range is applied
    // before scaling, which is why the huge size at 0.5 gives 1073741824 and not INT_MAX, and
    // again after it, as the cases at 4.0 show.
    const Case cases[] = {
        {"<color=#f00>x</color>", 1.0f, ColorRGBA32(255, 0, 0, 255), 0, 0},
        {"<color=#ff000080>x</color>", 1.0f, ColorRGBA32(255, 0, 0, 128), 0, 0},
        {"<color='blue'>x</color>", 1.0f, ColorRGBA32(0, 0, 255, 255), 0, 0},
        {"<color=\"navy\">x</color>", 1.0f, ColorRGBA32(0, 0, 128, 255), 0, 0},
        {"<color=nosuch>x</color>", 1.0f, kWhite, 0, 0},
        {"<size=20>x</size>", 0.5f, kWhite, 10, 0},
        {"<size=15>x</size>", 0.3f, kWhite, 5, 0},
        {"<size=abc>x</size>", 1.0f, kWhite, 0, 0},
        {"<size=-4>x</size>", 1.0f, kWhite, -4, 0},
        {"<material='3'>x</material>", 1.0f, kWhite, 0, 3},
        {"<material=''>x</material>", 1.0f, kWhite, 0, 0},
        {"<material=7px>x</material>", 1.0f, kWhite, 0, 7},
        // Values beyond the int range stop at its ends.
        {"<size=99999999999999999999>x</size>", 1.0f, kWhite, INT_MAX, 0},
        {"<size=99999999999999999999>x</size>", 4.0f, kWhite, INT_MAX, 0},
        {"<size=-99999999999999999999>x</size>", 4.0f, kWhite, INT_MIN, 0},
        {"<size=99999999999999999999>x</size>", 0.5f, kWhite, 1073741824, 0},
        {"<material=-99999999999999999999>x</material>", 1.0f, kWhite, 0, INT_MIN},
        {"<material=2147483648>x</material>", 1.0f, kWhite, 0, INT_MAX},
    };
    for (const Case& c : cases)
    {
        // Names the case in any failure below, since the checks themselves don't print the text.
        SCOPED_TRACE(c.text);
        const std::vector<TextFormatChange> changes = Format(c.text, c.scale);
        // Must be an ASSERT: with fewer than two changes the indexing below would run past the
        // end. It leaves the whole test, so later cases don't run.
        ASSERT_EQ(2u, changes.size());
        EXPECT_EQ(c.color, changes[0].color);
        EXPECT_EQ(c.size, changes[0].size);
        EXPECT_EQ(c.material, changes[0].material);
        // A closing tag reads nothing.
        EXPECT_EQ(kWhite, changes[1].color);
        EXPECT_EQ(0, changes[1].size);
    }
}

TEST(TextFormatting, QuadParametersFillTheImageChange)
{
    std::vector<TextFormatChange> changes = Format("<quad material=1 x=0 y=0 width=0.5 height=1>");
    ASSERT_EQ(2u, changes.size());
    // Only material adds a flag of its own here; x, y, width and height go into the rectangle and
    // leave the flags alone.
    EXPECT_EQ(kFormatImage | kFormatMaterial, changes[0].flags);
    EXPECT_EQ(1, changes[0].material);
    EXPECT_EQ(Rectf(0.0f, 0.0f, 0.5f, 1.0f), changes[0].imageRect);
    // The closing copy ends the image's format right after its tag.
    EXPECT_EQ(changes[0].flags | kFormatPop, changes[1].flags);
    // The first change already skips the whole tag, so a second nonzero skip at the same start
    // would count its characters twice.
    EXPECT_EQ(0, changes[1].skip);
    EXPECT_EQ(changes[0].start, changes[1].start);
    EXPECT_EQ(Rectf(0.0f, 0.0f, 0.5f, 1.0f), changes[1].imageRect);

    // Mixes good, unreadable and unknown parameters. Height comes after bogus and is still read,
    // so an unknown name doesn't end the parsing of the tag.
    changes = Format("<quad size=30 color=#00ff00 x=0.25 y=oops bogus=1 height=0.5>");
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ(kFormatImage | kFormatSize | kFormatColor, changes[0].flags);
    EXPECT_EQ(30, changes[0].size); // not scaled
    EXPECT_EQ(ColorRGBA32(0, 255, 0, 255), changes[0].color);
    // Each part falls back by itself: y=oops leaves 0, the absent width stays 1, while x and
    // height take their given values.
    EXPECT_EQ(Rectf(0.25f, 0.0f, 1.0f, 0.5f), changes[0].imageRect);

    // Without parameters the rectangle is the whole texture.
    changes = Format("<quad>");
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ(Rectf(0.0f, 0.0f, 1.0f, 1.0f), changes[0].imageRect);
}

TEST(TextFormatting, HtmlColors)
{
    struct Case
    {
        const char* value;
        ColorRGBA32 color;
    };
    // Three or four hex digits are doubled, so the final a of #F00a becomes 0xaa, or 170; six
    // digits get alpha 255. Other lengths give white. Names ignore case but must match in full, so
    // neither "re" nor "reds" finds red. The values are the table's own: darkblue has blue 160,
    // where CSS has 139.
    const Case cases[] = {
        {"#f00", ColorRGBA32(255, 0, 0, 255)},        {"#F00a", ColorRGBA32(255, 0, 0, 170)},
        {"#00ff00", ColorRGBA32(0, 255, 0, 255)},     {"#12345678", ColorRGBA32(0x12, 0x34, 0x56, 0x78)},
        {"#ff000080", ColorRGBA32(255, 0, 0, 128)},   {"#12345", kWhite},
        {"#1234567", kWhite},                         {"#", kWhite},
        {"", kWhite},                                 {"red", ColorRGBA32(255, 0, 0, 255)},
        {"Blue", ColorRGBA32(0, 0, 255, 255)},        {"NAVY", ColorRGBA32(0, 0, 128, 255)},
        {"darkblue", ColorRGBA32(0, 0, 160, 255)},    {"lightblue", ColorRGBA32(173, 216, 230, 255)},
        {"orange", ColorRGBA32(255, 165, 0, 255)},    {"brown", ColorRGBA32(165, 42, 42, 255)},
        {"grey", ColorRGBA32(128, 128, 128, 255)},    {"magenta", ColorRGBA32(255, 0, 255, 255)},
        {"aqua", ColorRGBA32(0, 255, 255, 255)},      {"green", ColorRGBA32(0, 128, 0, 255)},
        {"gray", kWhite},                             {"reds", kWhite},
        {"re", kWhite},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.color, ParseHTMLColor(c.value)) << c.value;
    // Adding or removing a color name means changing this count too.
    EXPECT_EQ(22, kFormattingHTMLColorCount);
}

TEST(TextFormatting, ParametersEndAtTheirTerminator)
{
    struct Case
    {
        const char* text;
        bool imageMode;
        std::string value;
        int end;
    };
    // The index starts on '=' and ends on the terminator, or at the text's length if there is
    // none. A matching pair of quotes is removed only if something stands between them, so ''
    // comes back as two quotes, and a mismatched pair is kept. A space ends the value in image
    // mode only: "=a b>" gives "a" and 2 there, but "a b" and 4 otherwise. Without '=' the index
    // doesn't move.
    const Case cases[] = {
        {"=abc>", false, "abc", 4},    {"='3'>", false, "3", 4},      {"=''>", false, "''", 3},
        {"=\"x\">", false, "x", 4},    {"='x\">", false, "'x\"", 4}, {"=a b>", false, "a b", 4},
        {"=a b>", true, "a", 2},       {"=abc", false, "abc", 4},     {"x=1>", false, "", 0},
        {"=>", false, "", 1},
    };
    for (const Case& c : cases)
    {
        const std::vector<UTF16> text = ToUTF16(c.text);
        int index = 0;
        EXPECT_EQ(c.value, GetParameter(text.data(), (int)text.size(), index, c.imageMode)) << c.text;
        EXPECT_EQ(c.end, index) << c.text;
    }
}

TEST(TextFormatting, TagAndImageNamesAreFoundInTableOrder)
{
    struct Case
    {
        const char* text;
        bool image;
        int tag;
        int end;
        bool closing;
    };
    // On success the index stands just after the name, on '>', '=' or a space: 2 for "<b>", 3 for
    // "</I>". On failure it stays 0, so a caller can go on from where it was. GetTag accepts "<x>"
    // although x is an image parameter; such a tag is turned down later, as "<x>y</x>" shows in
    // the first test. GetImageTag wants '=' right after the name.
    const Case cases[] = {
        {"<b>", false, kTagBold, 2, false},        {"</I>", false, kTagItalic, 3, true},
        {"<color=red>", false, kTagColor, 6, false}, {"</color=red>", false, -1, 0, true},
        {"<quad x=1>", false, kTagQuad, 5, false}, {"</quad >", false, kTagQuad, 6, true},
        {"<x>", false, kTagX, 2, false},          {"<b", false, -1, 0, false},
        {"b>", false, -1, 0, false},              {"width=1", true, kTagWidth, 5, false},
        {"HEIGHT=2", true, kTagHeight, 6, false}, {"quad=1", true, kTagQuad, 4, false},
        {"width 1", true, -1, 0, false},          {"bogus=1", true, -1, 0, false},
    };
    for (const Case& c : cases)
    {
        const std::vector<UTF16> text = ToUTF16(c.text);
        int index = 0;
        bool closing = false;
        const int tag = c.image ? GetImageTag(text.data(), (int)text.size(), index)
                                : GetTag(text.data(), (int)text.size(), index, closing);
        EXPECT_EQ(c.tag, tag) << c.text;
        EXPECT_EQ(c.end, index) << c.text;
        // The closing flag is compared only for a tag that was found, so its value in the -1 rows
        // has no effect.
        if (!c.image && tag >= 0)
            EXPECT_EQ(c.closing, closing) << c.text;
    }
}

TEST(TextFormatting, ValidationNeedsMatchingClosingChanges)
{
    // Sets flags alone; start and skip play no part in these cases.
    auto change = [](int flags) {
        TextFormatChange c;
        c.flags = flags;
        return c;
    };
    EXPECT_TRUE(ValidateFormat({}));
    // Changes close in reverse order: 0x8004 matches the innermost open 4, then 0x8001 matches 1.
    // Swapping the two, as in the next check, fails at the first closing change.
    EXPECT_TRUE(ValidateFormat({change(1), change(4), change(0x8004), change(0x8001)}));
    EXPECT_FALSE(ValidateFormat({change(1), change(4), change(0x8001), change(0x8004)}));
    EXPECT_FALSE(ValidateFormat({change(0x8001)}));
    EXPECT_FALSE(ValidateFormat({change(1)}));
    EXPECT_FALSE(ValidateFormat({change(0x8000)}));
    // A combined value closes as a whole: 48 needs 0x8030, not one closing change per bit.
    EXPECT_TRUE(ValidateFormat({change(48), change(0x8030)}));
}

TEST(TextFormatting, FormatStackFollowsTheChanges)
{
    const ColorRGBA32 base(10, 20, 30, 255);
    FormatStack stack(base, 14, 2);
    ASSERT_EQ(1u, stack.size());
    EXPECT_EQ(2, stack.Current().style);
    EXPECT_EQ(base, stack.Current().color);
    EXPECT_EQ(14, stack.Current().size);
    EXPECT_EQ(0, stack.Current().material);

    const std::vector<TextFormatChange> changes =
        Format("<b><color=#00ff00><size=30><material=2><quad x=0.5>x</material></size></color></b>");
    // Four opening tags, two changes for the quad and four closing tags. The indexes below rely on
    // this count.
    ASSERT_EQ(10u, changes.size());
    stack.PushFormat(changes[0]);
    // Bold's bit 1 is added to the base style 2 and doesn't replace it.
    EXPECT_EQ(3, stack.Current().style);
    stack.PushFormat(changes[1]);
    EXPECT_EQ(ColorRGBA32(0, 255, 0, 255), stack.Current().color);
    stack.PushFormat(changes[2]);
    EXPECT_EQ(30, stack.Current().size);
    stack.PushFormat(changes[3]);
    EXPECT_EQ(2, stack.Current().material);
    // A quad changes nothing but itself; its closing copy returns to the same format.
    const TextFormat beforeQuad = stack.Current();
    stack.PushFormat(changes[4]);
    // The quad takes a level of its own, the sixth, although its format equals the one below; its
    // closing copy needs a level to remove.
    EXPECT_EQ(6u, stack.size());
    EXPECT_EQ(beforeQuad.style, stack.Current().style);
    EXPECT_EQ(beforeQuad.color, stack.Current().color);
    EXPECT_EQ(beforeQuad.size, stack.Current().size);
    EXPECT_EQ(beforeQuad.material, stack.Current().material);
    stack.PushFormat(changes[5]);
    EXPECT_EQ(5u, stack.size());
    // Each closing tag returns to the format before its opening one.
    stack.PushFormat(changes[6]);
    EXPECT_EQ(0, stack.Current().material);
    stack.PushFormat(changes[7]);
    EXPECT_EQ(14, stack.Current().size);
    stack.PushFormat(changes[8]);
    EXPECT_EQ(base, stack.Current().color);
    stack.PushFormat(changes[9]);
    EXPECT_EQ(2, stack.Current().style);
    ASSERT_EQ(1u, stack.size());
    // The base level stays.
    stack.PushFormat(changes[9]);
    // A surplus closing change finds just the base and leaves it, so Current still has a level to
    // return.
    EXPECT_EQ(1u, stack.size());
}
}
