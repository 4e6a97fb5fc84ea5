#pragma once

// FreeType over the engine allocator, and the per-font and process-wide records of dynamic fonts.
#include <map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYSTEM_H

#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/FontTestHooks.h"
#include "PlatformDependent/iPhonePlayer/FontPresets.h"
#include "Runtime/Utilities/KorvaStr.h"

namespace TextRenderingPrivate
{
// Allocation hooks of the library: 16-byte aligned blocks under the "Font" label.
void* FTAlloc(FT_Memory memory, long size);
void* FTRealloc(FT_Memory memory, long currentSize, long newSize, void* block);
void FTFree(FT_Memory memory, void* block);

// The memory record the class set-up hands to Korva_FT_Init_FreeType (the hooks above).
extern FT_MemoryRec_ gFreeTypeMemory;
// The library of the font class; null while FreeType is not running.
FT_Library GetFreeTypeLibrary();

// Engine style bits: bold 1, italic 2.
enum
{
    kStyleBold = 1,
    kStyleItalic = 2
};
// FreeType's style flags (italic 1, bold 2) as engine style bits.
int StyleBitsFromFreeTypeFlags(long styleFlags);
// A bitmap whose rows are stored bottom-up (negative pitch) turned top-down in place, as the atlas packs them.
void MakeGlyphRowsTopDown(FT_Bitmap& bitmap);
// Whether a bitmap's buffer holds its rows: a bitmap font's glyph may come with a size but a null buffer or a pitch
// too short for its width.
bool GlyphBitmapHoldsItsRows(const FT_Bitmap& bitmap);

// A family and style; ordered by name bytes (a shorter prefix first), then by style.
struct FontRef
{
    KorvaStr family;
    int style = 0;

    FontRef() = default;
    FontRef(const KorvaStr& name, int styleBits) : family(name), style(styleBits) {}
    bool operator<(const FontRef& other) const
    {
        const int order = family.compare(other.family);
        return order != 0 ? order < 0 : style < other.style;
    }
    bool operator==(const FontRef& other) const { return style == other.style && family == other.family; }
};

// One face of a system font file.
struct OSFont
{
    KorvaStr path;
    int index = 0;

    OSFont() = default;
    OSFont(const KorvaStr& file, int faceIndex) : path(file), index(faceIndex) {}
    bool operator==(const OSFont& other) const { return index == other.index && path == other.path; }
    bool operator!=(const OSFont& other) const { return !(*this == other); }
};

typedef std::map<FontRef, FT_Face, std::less<FontRef>, stl_allocator<std::pair<const FontRef, FT_Face>, kFontLabelNumber> >
    FaceMap;
typedef std::map<FontRef, OSFont, std::less<FontRef>, stl_allocator<std::pair<const FontRef, OSFont>, kFontLabelNumber> >
    DynamicFontMap;
typedef std::vector<KorvaStr, stl_allocator<KorvaStr, kFontLabelNumber> > FontPaths;

// The open faces of one dynamic font. A face may be null: a system face that failed to open.
struct DynamicFontData
{
    FaceMap faces;

    ~DynamicFontData();

    FT_Face GetFaceForFontRef(const FontRef& ref, const Font::FallbackFonts& fallbackFonts);
    FT_Face GetFaceForCharacterIfAvailableInFont(const FontRef& ref, const Font::FallbackFonts& fallbackFonts,
                                                 unsigned int character);
    // The fallback chain: the names (each also with " Bold"/" Italic" turned into style bits), then the fallback
    // family names.
    FT_Face GetFaceForCharacter(const Font::FontNames& names, const Font::FallbackFonts& fallbackFonts, int style,
                                unsigned int character);
    bool GetFontMetricsForFace(const Font::FontNames& names, int size, const Font::FallbackFonts& fallbackFonts,
                               float& ascent, float& lineSpacing);
};

// What is known of one face of a font file without opening it, keyed by file name without folder and extension
// (the engine's system font presets).
typedef KorvaFontInfo FontFaceMetadata;
typedef KorvaFontFaces FontFaceMetadataByIndex;
typedef KorvaFontPreset FontMetadataPreset;

// The font manager lists: the system font folders, the metadata preset and the fallback family names.
struct FontsManager
{
    std::vector<KorvaStr> fontDirs;
    FontMetadataPreset metadataPreset;
    Font::FontNames fallbacks;
};
// Null outside the font class's life.
FontsManager* GetFontsManager();
void CreateFontsManager();
void DestroyFontsManager();
// Fills an empty preset with the running system's list; one with entries stays as it is.
void InitFontMetadataPreset(FontMetadataPreset& preset);

// The fallback family names, last resort of every dynamic font.
const Font::FontNames& GetFallbacks();

// The system font map: null until the first scan (ReadFontFiles), which builds it once.
DynamicFontMap* GetDynamicFontMap();
void ReadFontFiles();
void DestroyDynamicFontMap();
// Font files under the platform's font folders and their sub-folders, folder by folder in listing order.
void GetFontPaths(FontPaths& paths);
// The preset's answer for a file key (filled on first use): false, outputs untouched, when the key is not listed;
// else true with the face count (highest listed index + 1) and, when the face is listed (found), its values.
bool GetFontMetadataPreset(const KorvaStr& key, KorvaStr& family, KorvaStr& styleName, long& styleFlags,
                           long& faceFlags, int faceIndex, int& faceCount, bool& found);
bool GetFontMetadata(const KorvaStr& path, KorvaStr& family, KorvaStr& styleName, long& styleFlags, long& faceFlags,
                     int faceIndex, int& faceCount);
// Whether a path has a system font extension ("ttf", "ttc", "otf", "dfont", any case).
bool IsFontFileExtension(const KorvaStr& path);

// FreeType load flags for a rendering mode: 0 and 3 no hinting, 1 default, 2 monochrome; others log
// "Unknown font rendering mode." and use no hinting.
FT_Int32 GetLoadTarget(int mode);

// Starts FreeType for the font class; false after logging "Could not initialize FreeType".
bool InitializeFreeTypeForFonts();
void CleanupFreeTypeForFonts();

}

// Creates a library whose allocations go through a copy of memory. 0 on success, else the FreeType error (7, out of
// memory, when the copy cannot be made).
FT_Error Korva_FT_Init_FreeType(FT_Library* library, FT_MemoryRec_* memory);
// Destroys a library made by Korva_FT_Init_FreeType and frees its memory record.
FT_Error Korva_FT_Done_FreeType(FT_Library library);
