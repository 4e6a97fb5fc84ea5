/*
 * Fills a table with known names and flags of system font faces. AddSystemFontPresets picks one
 * list of rows by the running system's version, and AddMetadataItem stores each row under its key
 * and face index. The table is filled only while empty, so repeated calls change nothing.
 * ToLowerInplace stands apart as a text helper.
 */
#include "PlatformDependent/iPhonePlayer/FontPresets.h"

#include <cstdlib>

#include "Runtime/Misc/SystemInfo.h"

namespace
{
// One face of a font: key and face locate the entry, and the other fields are copied into it. In
// styleFlags the Arial rows show 1 for italic, 2 for bold and 3 for both.
struct FontPresetRow
{
    const char* key;
    int face;
    const char* family;
    const char* style;
    long styleFlags;
    long faceFlags;
};

// Only the rows whose values are known are carried; every other file is read through the font library. The lists
// of the systems before 8.2 each end with the dingbats font under its older name.
#define KORVA_FONT_PRESET_OLD_DINGBATS { "_H_ZapfDingbats", 0, "Zapf Dingbats", "Regular", 0, 0x819 }
const FontPresetRow kFontPresetsBefore70[] = { KORVA_FONT_PRESET_OLD_DINGBATS };
const FontPresetRow kFontPresets70[] = { KORVA_FONT_PRESET_OLD_DINGBATS };
const FontPresetRow kFontPresets80[] = { KORVA_FONT_PRESET_OLD_DINGBATS };
const FontPresetRow kFontPresets81[] = { KORVA_FONT_PRESET_OLD_DINGBATS };
#undef KORVA_FONT_PRESET_OLD_DINGBATS

// Serves 8.2 and all later versions. Avenir has twelve rows under one key, told apart by face
// indexes 0 to 11.
const FontPresetRow kFontPresets82[] = {
    { "Arial", 0, "Arial", "Regular", 0, 0x859 },
    { "ArialBold", 0, "Arial", "Bold", 2, 0x859 },
    { "ArialItalic", 0, "Arial", "Italic", 1, 0x859 },
    { "ArialBoldItalic", 0, "Arial", "Bold Italic", 3, 0x859 },
    { "AppleColorEmoji_1x", 0, "Apple Color Emoji", "Regular", 0, 0x839 },
    { "AppleColorEmoji_2x", 0, "Apple Color Emoji", "Regular", 0, 0x839 },
    { "AppleGothic", 0, "AppleGothic", "Regular", 0, 0x219 },
    { "AppleSDGothicNeo-Regular", 0, "Apple SD Gothic Neo", "Regular", 0, 0x39 },
    { "Avenir", 0, "Avenir", "Book", 0, 0x859 },
    { "Avenir", 1, "Avenir", "Book Oblique", 1, 0x859 },
    { "Avenir", 2, "Avenir", "Black", 2, 0x859 },
    { "Avenir", 3, "Avenir", "Black Oblique", 3, 0x859 },
    { "Avenir", 4, "Avenir", "Heavy", 2, 0x859 },
    { "Avenir", 5, "Avenir", "Heavy Oblique", 3, 0x859 },
    { "Avenir", 6, "Avenir", "Light", 0, 0x859 },
    { "Avenir", 7, "Avenir", "Light Oblique", 1, 0x859 },
    { "Avenir", 8, "Avenir", "Medium", 0, 0x859 },
    { "Avenir", 9, "Avenir", "Medium Oblique", 1, 0x859 },
    { "Avenir", 10, "Avenir", "Oblique", 1, 0x859 },
    { "Avenir", 11, "Avenir", "Roman", 0, 0x859 },
    { "Cochin", 0, "Cochin", "Regular", 0, 0x85b },
    { "LastResort", 0, ".LastResort", "Regular", 0, 0x819 },
    { "Menlo", 0, "Menlo", "Regular", 0, 0x81d },
    { "ZapfDingbats", 0, "Zapf Dingbats", "Regular", 0, 0x819 },
    { "Zapfino", 0, "Zapfino", "Regular", 1, 0x819 },
};

// The row count N is deduced from the array, so lists of different lengths need no separate count
// that could fall out of step.
template<size_t N> void AddFontPresetRows(KorvaFontPreset& preset, const FontPresetRow (&rows)[N])
{
    for (const FontPresetRow& row : rows)
        AddMetadataItem(preset, row.key, row.face, row.family, row.style, row.styleFlags, row.faceFlags);
}

// The running system's version as (major, minor); the text is read as leading numbers separated by dots.
bool FontSystemAtLeast(const KorvaStr& version, int major, int minor)
{
    const char* text = version.c_str();
    char* end = nullptr;
    // strtol stops at the first character that is not a digit: "8.1.3" gives 8, then 1, and the
    // rest is ignored. "9" has no dot and keeps minor 0. Empty text reads as 0.0 and so counts as
    // older than every bound.
    const long systemMajor = std::strtol(text, &end, 10);
    long systemMinor = 0;
    if (end != nullptr && *end == '.')
        systemMinor = std::strtol(end + 1, nullptr, 10);
    // The minor number matters only when the majors are equal: 9.0 is at least 8.2 although 0 is
    // less than 2.
    return systemMajor > major || (systemMajor == major && systemMinor >= minor);
}
}

void AddMetadataItem(KorvaFontPreset& preset, const char* key, int faceIndex, const char* family, const char* style,
                     long styleFlags, long faceFlags)
{
    // A second call with the same key and face overwrites the four fields of the first.
    KorvaFontInfo& info = preset[key][faceIndex];
    info.family = family;
    info.styleName = style;
    info.styleFlags = styleFlags;
    info.faceFlags = faceFlags;
}

void AddSystemFontPresets(KorvaFontPreset& preset)
{
    // Any existing entry stops the fill, even one the caller added itself.
    if (!preset.empty())
        return;
    const KorvaStr version = systeminfo::GetDeviceSystemVersion();
    // The bounds must be tested in rising order, since each branch relies on the earlier ones
    // having failed. Version 8.1.3 passes the checks for 7.0, 8.0 and 8.1, fails the one for 8.2
    // and so gets the 8.1 list.
    if (!FontSystemAtLeast(version, 7, 0))
        AddFontPresetRows(preset, kFontPresetsBefore70);
    else if (!FontSystemAtLeast(version, 8, 0))
        AddFontPresetRows(preset, kFontPresets70);
    else if (!FontSystemAtLeast(version, 8, 1))
        AddFontPresetRows(preset, kFontPresets80);
    // The 8.1 and 8.2 lists share a head of five files whose values are not carried here.
    else if (!FontSystemAtLeast(version, 8, 2))
        AddFontPresetRows(preset, kFontPresets81);
    else
        AddFontPresetRows(preset, kFontPresets82);
}

// Changes only A to Z, whatever the locale. Bytes of multi-byte UTF-8 characters lie outside that
// range and stay as they are, so the text keeps its length and encoding.
void ToLowerInplace(KorvaStr& text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}
