#pragma once

#include <map>

#include "Runtime/Utilities/KorvaStr.h"

// What a system font file holds for one face, without opening it: family, style name, style flags (1 italic,
// 2 bold) and the font library's face flags.
struct KorvaFontInfo
{
    KorvaStr family;
    KorvaStr styleName;
    long styleFlags = 0;
    long faceFlags = 0;
};

// Keyed by the font file's name without folder and extension, then by face index; both ordered.
typedef std::map<int, KorvaFontInfo> KorvaFontFaces;
typedef std::map<KorvaStr, KorvaFontFaces> KorvaFontPreset;

// preset[key][faceIndex] := the values (replacing an earlier entry).
void AddMetadataItem(KorvaFontPreset& preset, const char* key, int faceIndex, const char* family, const char* style,
                     long styleFlags, long faceFlags);

// Adds the list of the running system's font files (chosen by its version: before 7.0, 7.0, 8.0, 8.1, 8.2 or newer)
// when the preset is empty; does nothing otherwise.
void AddSystemFontPresets(KorvaFontPreset& preset);

// Lower-cases the ASCII letters A to Z; every other byte stays.
void ToLowerInplace(KorvaStr& text);
