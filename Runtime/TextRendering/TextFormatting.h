#pragma once

// Rich-text tags (<b>, <i>, <color=...>, <size=...>, <material=...>, <quad ...>): found in a text, kept in it, and
// turned into a list of format changes that layout applies through a stack of formats.
#include <string>
#include <vector>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Utilities/UTF8.h"

// Flags of a format change.
enum TextFormatFlags
{
    kFormatBold = 1,
    kFormatItalic = 2,
    kFormatColor = 4,
    kFormatSize = 8,
    kFormatMaterial = 16,
    kFormatImage = 32,
    kFormatPop = 0x8000 // a closing tag
};

// Tag numbers, the order of kFormattingTagStrings.
enum TextFormatTag
{
    kTagBold,
    kTagItalic,
    kTagColor,
    kTagSize,
    kTagMaterial,
    kTagQuad,
    kTagX,
    kTagY,
    kTagWidth,
    kTagHeight,
    kTagCount
};

extern const char* const kFormattingTagStrings[kTagCount];
enum { kFormattingHTMLColorCount = 22 };
extern const char* const kFormattingHTMLColorStrings[kFormattingHTMLColorCount];
extern const ColorRGBA32 kFormattingHTMLColorValues[kFormattingHTMLColorCount];

// One tag of a text.
struct TextFormatChange
{
    int start = 0;  // index of the tag's '<'
    int skip = 0;   // characters from '<' to the tag's last character
    ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255);
    int size = 0;
    int material = 0;
    Rectf imageRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f); // texture coordinates of a quad
    int flags = 0;
};

// One level of the format stack; style bits 1 bold, 2 italic; size 0 is the font's.
struct TextFormat
{
    int style;
    ColorRGBA32 color;
    int size;
    int material;
};

// The formats in effect while walking a text; the last is the current one. Starts with one base level.
class FormatStack : public std::vector<TextFormat>
{
public:
    FormatStack(ColorRGBA32 color, int size, int style);

    // A closing change returns to the format before its tag; any other change adds a level.
    void PushFormat(const TextFormatChange& change);
    const TextFormat& Current() const { return back(); }
};

// The format changes of the whole text; empty when its tags do not nest. Sizes are scaled by scale.
void GetFormatString(const UTF16* text, int length, std::vector<TextFormatChange>& changes, float scale = 1.0f);

// The tag starting at text[index] ('<'): its number, with index moved to the character after its name and closing
// telling "</"; -1 and index unchanged when there is none.
int GetTag(const UTF16* text, int length, int& index, bool& closing);
// The image parameter name at index followed by '=': its tag number with index on the '='; -1 when none.
int GetImageTag(const UTF16* text, int length, int& index);
// The value after the '=' at index, up to '>', the end or (image mode) a space, with index on that terminator;
// quotes around a value longer than two characters are dropped. Empty when text[index] is not '='.
std::string GetParameter(const UTF16* text, int length, int& index, bool imageMode);
// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" or a colour name; opaque white otherwise.
ColorRGBA32 ParseHTMLColor(const std::string& value);
// The parameters of a quad tag up to its '>', into change.
void ParseImageParameters(const UTF16* text, int length, int& index, TextFormatChange& change);
// Whether every closing change closes the latest open one of the same flags and nothing stays open.
bool ValidateFormat(const std::vector<TextFormatChange>& changes);
