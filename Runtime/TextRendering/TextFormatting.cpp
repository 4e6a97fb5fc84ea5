/*
 * Turns the markup tags of a UTF-16 text into a list of format changes and applies such changes to
 * a stack of formats. GetFormatString scans for tags, reads their values and records where each
 * starts and how many code units it covers. The parsing helpers share one index passed by
 * reference: a recognised name leaves it on the character after the name, and a value leaves it on
 * the character that ended it. Changes count only as a whole, so one badly nested or unclosed tag
 * empties the list. PushFormat later takes the changes one by one in text order.
 */
#include "Runtime/TextRendering/TextFormatting.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

// A name's place here is the tag number that GetTag and GetImageTag return, so the order must
// agree with the kTag constants and with kTagFlags. Names must be lower case, because only the
// text side is folded when comparing.
const char* const kFormattingTagStrings[kTagCount] = {"b",        "i",    "color", "size", "material",
                                                      "quad",     "x",    "y",     "width", "height"};

const char* const kFormattingHTMLColorStrings[kFormattingHTMLColorCount] = {
    "red",   "cyan",  "blue",  "darkblue", "lightblue", "purple", "yellow", "lime",  "fuchsia", "white", "silver",
    "grey",  "black", "orange", "brown",   "maroon",    "green",  "olive",  "navy",  "teal",    "aqua",  "magenta"};

// Parallel to the names above: entry i is the colour of name i, so both arrays must be changed
// together.
const ColorRGBA32 kFormattingHTMLColorValues[kFormattingHTMLColorCount] = {
    ColorRGBA32(255, 0, 0, 255),     ColorRGBA32(0, 255, 255, 255),   ColorRGBA32(0, 0, 255, 255),
    ColorRGBA32(0, 0, 160, 255),     ColorRGBA32(173, 216, 230, 255), ColorRGBA32(128, 0, 128, 255),
    ColorRGBA32(255, 255, 0, 255),   ColorRGBA32(0, 255, 0, 255),     ColorRGBA32(255, 0, 255, 255),
    ColorRGBA32(255, 255, 255, 255), ColorRGBA32(192, 192, 192, 255), ColorRGBA32(128, 128, 128, 255),
    ColorRGBA32(0, 0, 0, 255),       ColorRGBA32(255, 165, 0, 255),   ColorRGBA32(165, 42, 42, 255),
    ColorRGBA32(128, 0, 0, 255),     ColorRGBA32(0, 128, 0, 255),     ColorRGBA32(128, 128, 0, 255),
    ColorRGBA32(0, 0, 128, 255),     ColorRGBA32(0, 128, 128, 255),   ColorRGBA32(0, 255, 255, 255),
    ColorRGBA32(255, 0, 255, 255)};

namespace
{
// The flag of each tag's change; x, y, width and height change nothing on their own.
const int kTagFlags[kTagCount] = {kFormatBold, kFormatItalic, kFormatColor, kFormatSize, kFormatMaterial,
                                  kFormatImage, 0, 0, 0, 0};

const ColorRGBA32 kWhite(255, 255, 255, 255);

// Names compare on the low 8 bits of a code unit, with A-Z folded to a-z.
int FoldedByte(unsigned value)
{
    value &= 0xFF;
    return value >= 'A' && value <= 'Z' ? (int)(value + ('a' - 'A')) : (int)value;
}

// The length of name when it matches at text[index] before the text ends, else -1.
int MatchName(const UTF16* text, int length, int index, const char* name)
{
    const int nameLength = (int)std::strlen(name);
    // Tested before the loop, so no code unit past the end is read.
    if (index < 0 || nameLength > length - index)
        return -1;
    for (int i = 0; i < nameLength; ++i)
        if (FoldedByte(text[index + i]) != name[i])
            return -1;
    return nameLength;
}

// One hexadecimal digit; other characters give some nibble without complaint.
int HexNibble(char c)
{
    // Lower case is tested first because those letters also lie above 'A'. The mask keeps the
    // result within 0 to 15: 'g' gives 16, which becomes 0.
    if (c >= 'a')
        return (c - 'a' + 10) & 0xF;
    if (c >= 'A')
        return (c - 'A' + 10) & 0xF;
    return (c - '0') & 0xF;
}

// Reads two characters from at, so the caller must have checked the length; "8f" gives 8 * 16 + 15
// = 143.
uint8_t HexByte(const std::string& value, size_t at)
{
    return (uint8_t)(HexNibble(value[at]) * 16 + HexNibble(value[at + 1]));
}

// Leading decimal digits after optional spaces and sign, 0 when there are none; values beyond the int range stop
// at its ends.
int ParseDecimal(const std::string& value)
{
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        negative = value[i++] == '-';
    int64_t magnitude = 0;
    // One more than INT_MAX, so that INT_MIN can be reached with a minus sign; a positive value is
    // brought back to INT_MAX at the end.
    const int64_t limit = (int64_t)INT_MAX + 1;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
    {
        magnitude = magnitude * 10 + (value[i] - '0');
        // Capping after each digit keeps the 64-bit product from overflowing however long the
        // number is.
        if (magnitude > limit)
            magnitude = limit;
    }
    const int64_t result = negative ? -magnitude : magnitude;
    return result > INT_MAX ? INT_MAX : (int)result;
}

// floor(v + 0.5), kept inside the int range.
int RoundToClampedInt(float v)
{
    const float rounded = std::floor(v + 0.5f);
    // Only a NaN differs from itself. It has to be caught here, since it would pass both range
    // tests and converting it to int is undefined.
    if (rounded != rounded)
        return 0;
    if (rounded <= -2147483648.0f)
        return INT_MIN;
    // INT_MAX has no exact float, so the test uses the next power of two, the first value that no
    // longer fits.
    if (rounded >= 2147483648.0f)
        return INT_MAX;
    return (int)rounded;
}

float ParseFloat(const std::string& value, float current)
{
    float parsed;
    // Text after a leading number is ignored, so "1.5px" gives 1.5; without a number the current
    // value stays.
    return std::sscanf(value.c_str(), "%f", &parsed) == 1 ? parsed : current;
}
}

// The entry pushed here is the base format. PushFormat never removes it, so back() is valid at all
// times.
FormatStack::FormatStack(ColorRGBA32 color, int size, int style)
{
    push_back(TextFormat{style, color, size, 0});
}

void FormatStack::PushFormat(const TextFormatChange& change)
{
    if ((change.flags & kFormatPop) != 0)
    {
        // The base level stays whatever the changes say.
        if (size() > 1)
            pop_back();
        return;
    }
    // A new level starts as a copy of the top one, so nested tags inherit what they don't set.
    // Bold around italic gives style 1 and then 3, and popping returns to 1 without any undo step.
    TextFormat format = back();
    if ((change.flags & kFormatBold) != 0)
        format.style |= 1;
    if ((change.flags & kFormatItalic) != 0)
        format.style |= 2;
    if ((change.flags & kFormatColor) != 0)
        format.color = change.color;
    if ((change.flags & kFormatSize) != 0)
        format.size = change.size;
    if ((change.flags & kFormatMaterial) != 0)
        format.material = change.material;
    push_back(format);
}

// On success index moves to the character after the name; on failure it stays put. For "</b>" at
// 0, closing is true, the name starts at 2 and index ends at 3.
int GetTag(const UTF16* text, int length, int& index, bool& closing)
{
    if (index < 0 || index + 1 >= length || text[index] != '<')
        return -1;
    closing = text[index + 1] == '/';
    const int nameStart = index + (closing ? 2 : 1);
    for (int tag = 0; tag < kTagCount; ++tag)
    {
        const int matched = MatchName(text, length, nameStart, kFormattingTagStrings[tag]);
        // A name that runs up to the end of the text has no character after it to confirm the tag,
        // so it doesn't count.
        if (matched < 0 || nameStart + matched >= length)
            continue;
        const int after = nameStart + matched;
        const UTF16 c = text[after];
        // The following character rules out longer words: "<bold>" matches "b" but goes on with
        // 'o'. A closing tag takes no value, and only quad may be followed by a space, which
        // begins its parameter list.
        if ((c == '=' && !closing) || (c == ' ' && tag == kTagQuad) || c == '>')
        {
            index = after;
            return tag;
        }
    }
    return -1;
}

// Expects a bare name at index, without '<', and accepts it only with '=' right behind. Index is
// then left on that '=', where GetParameter needs it.
int GetImageTag(const UTF16* text, int length, int& index)
{
    for (int tag = 0; tag < kTagCount; ++tag)
    {
        const int matched = MatchName(text, length, index, kFormattingTagStrings[tag]);
        if (matched >= 0 && index + matched < length && text[index + matched] == '=')
        {
            index += matched;
            return tag;
        }
    }
    return -1;
}

std::string GetParameter(const UTF16* text, int length, int& index, bool imageMode)
{
    std::string value;
    // Without a '=' at index the value is empty and index doesn't move, which is how "<size>" ends
    // up with an empty value.
    if (index < 0 || index >= length || text[index] != '=')
        return value;
    ++index;
    // The ending character is not consumed, so index still points at '>' for the caller. In image
    // mode a space ends the value too, even inside quotes.
    while (index < length && text[index] != '>' && !(imageMode && text[index] == ' '))
        value.push_back((char)(text[index++] & 0xFF));
    // Quotes come off only as a matching pair around at least one character: "'red'" becomes
    // "red", while a pair with nothing inside stays as it is.
    if (value.size() > 2 && value.front() == value.back() && (value.front() == '\'' || value.front() == '"'))
        value = value.substr(1, value.size() - 2);
    return value;
}

ColorRGBA32 ParseHTMLColor(const std::string& value)
{
    if (!value.empty() && value[0] == '#')
    {
        std::string digits = value;
        // Short forms double each digit: "#f80" becomes "#ff8800", which is (255, 136, 0) with
        // alpha 255. A fourth digit supplies the alpha in the same way.
        if (digits.size() == 4 || digits.size() == 5)
        {
            digits = "#";
            for (size_t i = 1; i < value.size(); ++i)
                digits.append(2, value[i]);
        }
        // This length check is what lets HexByte read its pairs without running past the string.
        if (digits.size() != 7 && digits.size() != 9)
            return kWhite;
        return ColorRGBA32(HexByte(digits, 1), HexByte(digits, 3), HexByte(digits, 5),
                           digits.size() == 9 ? HexByte(digits, 7) : (uint8_t)255);
    }
    for (int i = 0; i < kFormattingHTMLColorCount; ++i)
    {
        const char* name = kFormattingHTMLColorStrings[i];
        // Equal lengths are required first, so a name can't match as a mere prefix, and name[j]
        // below stays inside the name.
        if (std::strlen(name) != value.size())
            continue;
        size_t j = 0;
        while (j < value.size() && FoldedByte((unsigned char)value[j]) == name[j])
            ++j;
        if (j == value.size())
            return kFormattingHTMLColorValues[i];
    }
    return kWhite;
}

void ParseImageParameters(const UTF16* text, int length, int& index, TextFormatChange& change)
{
    // Every turn moves index forward, so the loop ends at '>' or at the end of the text. A
    // parameter is read past its '=' and value; anything unrecognised, spaces included, is stepped
    // over one code unit at a time.
    while (index < length && text[index] != '>')
    {
        switch (GetImageTag(text, length, index))
        {
            case kTagColor:
                change.flags |= kFormatColor;
                change.color = ParseHTMLColor(GetParameter(text, length, index, true));
                break;
            case kTagSize:
                change.flags |= kFormatSize;
                change.size = ParseDecimal(GetParameter(text, length, index, true));
                break;
            case kTagMaterial:
                change.flags |= kFormatMaterial;
                change.material = ParseDecimal(GetParameter(text, length, index, true));
                break;
            case kTagX:
                // An unreadable number leaves the rectangle's field at the value it already had.
                change.imageRect.x = ParseFloat(GetParameter(text, length, index, true), change.imageRect.x);
                break;
            case kTagY:
                change.imageRect.y = ParseFloat(GetParameter(text, length, index, true), change.imageRect.y);
                break;
            case kTagWidth:
                change.imageRect.width = ParseFloat(GetParameter(text, length, index, true), change.imageRect.width);
                break;
            case kTagHeight:
                change.imageRect.height =
                    ParseFloat(GetParameter(text, length, index, true), change.imageRect.height);
                break;
            case -1:
                ++index;
                break;
            default:
                // Other names are not image parameters; the '=' they stopped on is passed over next.
                break;
        }
    }
}

// Tags must close in reverse order of opening. For "<b><i></b></i>" the first closing tag carries
// the bold flag while italic is on top, so the whole list is refused; an empty list passes.
bool ValidateFormat(const std::vector<TextFormatChange>& changes)
{
    std::vector<int> open;
    for (const TextFormatChange& change : changes)
    {
        if ((change.flags & kFormatPop) == 0)
        {
            open.push_back(change.flags);
            continue;
        }
        // All flags except the pop mark are compared, so a closing change must carry the very set
        // its opening change had.
        if (open.empty() || open.back() != (change.flags & ~kFormatPop))
            return false;
        open.pop_back();
    }
    return open.empty();
}

void GetFormatString(const UTF16* text, int length, std::vector<TextFormatChange>& changes, float scale)
{
    changes.clear();
    for (int start = 0; start < length; ++start)
    {
        int index = start;
        bool closing = false;
        const int tag = GetTag(text, length, index, closing);
        if (tag < 0)
            continue;
        TextFormatChange change;
        // x, y, width and height alone are closing-marked and so never validate.
        change.flags = kTagFlags[tag] == 0 ? kFormatPop : kTagFlags[tag] | (closing ? kFormatPop : 0);
        if (!closing)
        {
            switch (tag)
            {
                case kTagColor:
                    change.color = ParseHTMLColor(GetParameter(text, length, index, false));
                    break;
                case kTagSize:
                    change.size =
                        RoundToClampedInt(scale * (float)ParseDecimal(GetParameter(text, length, index, false)));
                    break;
                case kTagMaterial:
                    change.material = ParseDecimal(GetParameter(text, length, index, false));
                    break;
                case kTagQuad:
                    ParseImageParameters(text, length, index, change);
                    break;
                default:
                    break;
            }
        }
        change.start = start;
        // Index stands on the tag's last code unit here, hence the 1. For "<size=20>" at 0 the
        // name ends at 5, the value at 8, and skip is 9.
        change.skip = index - start + 1;
        changes.push_back(change);
        // An opening quad brings its own end: a second change at the same start that pops the
        // format and skips nothing. It copies the flags after the parameters were read, so
        // ValidateFormat sees an exact match.
        if (tag == kTagQuad && !closing)
        {
            TextFormatChange end = change;
            end.flags |= kFormatPop;
            end.skip = 0;
            changes.push_back(end);
        }
        // Scanning resumes after the tag, so a '<' inside a value is not taken for another tag.
        start = index;
    }
    if (!ValidateFormat(changes))
        changes.clear();
}
