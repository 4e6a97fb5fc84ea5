// Faces of dynamic fonts: from the font data, from fallback fonts and from the system font folders; glyphs are
// rendered to 8-bit bitmaps through FreeType.
#include <algorithm>
#include <cmath>

#include "Runtime/TextRendering/DynamicFontFreeType.h"
#include FT_BITMAP_H
#include FT_OUTLINE_H

#include "PlatformDependent/iPhonePlayer/iPhoneMisc.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/TextRendering/DynamicFontFreeType.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace TextRenderingPrivate
{
namespace
{
// Larger glyphs could never enter the atlas; FreeType is not asked to render them.
const int kMaxGlyphPixelSize = 4096;
// Tested against a face's flags in ReadFontFiles; a face without this bit is not entered in the
// system font map.
const long kScalableFaceFlag = 1;
const FT_Fixed kSyntheticBoldScale = 81920;   // 1.25 in 16.16
const FT_Fixed kSyntheticItalicShear = 16384; // 0.25 in 16.16
// Indexed by engine style bits, so the order is fixed: 0 plain, 1 bold, 2 italic, 3 both.
const char* const kUsualStyleNames[4] = {"Regular", "Bold", "Italic", "Bold Italic"};

DynamicFontMap* gDynamicFontMap = nullptr;
// One conversion target shared by all fonts. GetCharacterBitmap can return its buffer, so those
// pixels last only until the next glyph that needs converting.
FT_Bitmap gConversionBitmap;
bool gConversionBitmapReady = false;
CharacterBitmapHook gCharacterBitmapHook = nullptr;
PixelSizeObserver gPixelSizeObserver = nullptr;
FontFileOpenObserver gFontFileOpenObserver = nullptr;

void SetPixelSizes(FT_Face face, int size)
{
    if (gPixelSizeObserver != nullptr)
        gPixelSizeObserver(size);
    // A height of 0 tells FreeType to use the width for both, so the em becomes size by size
    // pixels.
    FT_Set_Pixel_Sizes(face, (FT_UInt)size, 0);
}

// Whether a glyph bitmap of this size can enter the atlas; a larger one (outline points far outside the em) is
// reported.
bool GlyphFitsTheAtlas(unsigned int character, long width, long height)
{
    if (width <= kMaxGlyphPixelSize && height <= kMaxGlyphPixelSize)
        return true;
    ErrorString(Format("The font's glyph of character %u would be a %ldx%ld bitmap, larger than any font texture; "
                       "it is left out.",
                       character, width, height)
                    .c_str());
    return false;
}

// On success the caller takes over the face: GetFontMetadata closes it again at once, while
// GetFaceForFontRef stores it for ~DynamicFontData to close. Null covers a stopped FreeType as
// well as a file that will not open.
FT_Face OpenFaceFromFile(const KorvaStr& path, int index)
{
    if (gFontFileOpenObserver != nullptr)
        gFontFileOpenObserver(path.c_str());
    FT_Library library = GetFreeTypeLibrary();
    FT_Face face = nullptr;
    if (library == nullptr || FT_New_Face(library, path.c_str(), index, &face) != 0)
        return nullptr;
    return face;
}

// FreeType answers index 0 for a character the face does not map. A null face counts as having no
// glyph, so callers can pass a failed lookup straight in.
bool HasGlyph(FT_Face face, unsigned int character)
{
    return face != nullptr && FT_Get_Char_Index(face, character) != 0;
}

// File name without folder and extension.
KorvaStr BaseFileName(const KorvaStr& path)
{
    // The folder is cut off first, so a dot in a folder name is not taken for the extension:
    // "/Fonts.d/Arial.ttf" becomes "Arial.ttf", then "Arial".
    const size_t slash = path.rfind('/');
    KorvaStr name = slash == KorvaStr::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == KorvaStr::npos ? name : name.substr(0, dot);
}

void CollectFontFiles(const KorvaStr& folder, FontPaths& paths, int depth)
{
    // Links between font folders must not recurse forever.
    const int kMaxFolderDepth = 16;
    // GetFontPaths starts at depth 0, so a folder at depth 16 is still listed and one at 17 is
    // not.
    if (depth > kMaxFolderDepth)
        return;
    PathSet entries;
    GetFolderContentsAtPath(folder, entries);
    for (const KorvaStr& entry : entries)
    {
        if (IsDirectoryCreated(entry))
            CollectFontFiles(entry, paths, depth + 1);
        else if (IsFontFileExtension(entry))
            paths.push_back(entry);
    }
}

Font* BuiltinFont()
{
    BuiltinResourceManager* manager = GetBuiltinResourceManagerPtr();
    if (manager == nullptr)
        return nullptr;
    PPtr<Font> font;
    font.SetInstanceID(manager->GetResourceInstanceID(ClassID(Font), "Arial.ttf"));
    return font.Resolve();
}
}

int StyleBitsFromFreeTypeFlags(long styleFlags)
{
    // The two numberings are crossed, so the flags are tested one by one: FreeType's bold, 2,
    // becomes 1 and its italic, 1, becomes 2.
    int bits = 0;
    if ((styleFlags & FT_STYLE_FLAG_BOLD) != 0)
        bits |= kStyleBold;
    if ((styleFlags & FT_STYLE_FLAG_ITALIC) != 0)
        bits |= kStyleItalic;
    return bits;
}

// The map owns its faces. A handle may sit under one key of one font only, otherwise it would be
// closed twice.
DynamicFontData::~DynamicFontData()
{
    // Stopping FreeType already closed every face of its library.
    if (GetFreeTypeLibrary() == nullptr)
        return;
    for (FaceMap::value_type& entry : faces)
        if (entry.second != nullptr)
            FT_Done_Face(entry.second);
}

// Searches this font's open faces, then those of the fallback fonts, then the system font map. The
// face stays owned by the DynamicFontData whose map holds it, so callers must not close it.
FT_Face DynamicFontData::GetFaceForFontRef(const FontRef& ref, const Font::FallbackFonts& fallbackFonts)
{
    FaceMap::iterator own = faces.find(ref);
    if (own != faces.end())
        return own->second;
    for (const PPtr<Font>& fallback : fallbackFonts)
    {
        Font* font = fallback;
        DynamicFontData* data = font != nullptr ? font->GetDynamicData() : nullptr;
        if (data == nullptr || data == this)
            continue;
        // Only faces the fallback font already has open are found here. A borrowed face is not
        // copied into this font's map, because both destructors would then close it.
        FaceMap::iterator found = data->faces.find(ref);
        if (found != data->faces.end())
            return found->second;
    }
    // The first lookup to get this far pays for the scan of the system font folders; later ones
    // reuse the map.
    if (gDynamicFontMap == nullptr)
        ReadFontFiles();
    DynamicFontMap::iterator system = gDynamicFontMap->find(ref);
    if (system == gDynamicFontMap->end())
        return nullptr;
    FT_Face face = OpenFaceFromFile(system->second.path, system->second.index);
    // A null result is stored too, so a file that failed to open is not tried again for this ref.
    faces[ref] = face;
    return face;
}

FT_Face DynamicFontData::GetFaceForCharacterIfAvailableInFont(const FontRef& ref,
                                                              const Font::FallbackFonts& fallbackFonts,
                                                              unsigned int character)
{
    FT_Face face = GetFaceForFontRef(ref, fallbackFonts);
    if (HasGlyph(face, character))
        return face;
    // Only the exact style and the plain one are tried: style 3 falls back to 0, not to 1 or 2.
    // GetCharacterBitmap then makes up the missing bold or italic with a transform.
    if (ref.style != 0)
    {
        FT_Face plain = GetFaceForFontRef(FontRef(ref.family, 0), fallbackFonts);
        if (HasGlyph(plain, character))
            return plain;
    }
    return nullptr;
}

FT_Face DynamicFontData::GetFaceForCharacter(const Font::FontNames& names, const Font::FallbackFonts& fallbackFonts,
                                             int style, unsigned int character)
{
    // The order of names outranks style: a plain face of the first name is taken before a true
    // bold face of the second.
    for (const KorvaStr& name : names)
    {
        if (FT_Face face = GetFaceForCharacterIfAvailableInFont(FontRef(name, style), fallbackFonts, character))
            return face;
        KorvaStr derived = name;
        int derivedStyle = style;
        // Moves style words from the name into bits. "Helvetica Bold Italic" with style 0 loses 5
        // characters to become "Helvetica Italic" with style 1, then 7 more to become "Helvetica"
        // with style 3.
        size_t at = derived.find(" Bold");
        if (at != KorvaStr::npos)
        {
            derived.erase(at, 5);
            derivedStyle |= kStyleBold;
        }
        at = derived.find(" Italic");
        if (at != KorvaStr::npos)
        {
            derived.erase(at, 7);
            derivedStyle |= kStyleItalic;
        }
        if (FT_Face face =
                GetFaceForCharacterIfAvailableInFont(FontRef(derived, derivedStyle), fallbackFonts, character))
            return face;
    }
    for (const KorvaStr& name : GetFallbacks())
        if (FT_Face face = GetFaceForCharacterIfAvailableInFont(FontRef(name, style), fallbackFonts, character))
            return face;
    return nullptr;
}

bool DynamicFontData::GetFontMetricsForFace(const Font::FontNames& names, int size,
                                            const Font::FallbackFonts& fallbackFonts, float& ascent,
                                            float& lineSpacing)
{
    // The first name with a face decides, in plain style whatever the font's own style. When no
    // name has one, the outputs keep their old values, so the caller can try another list.
    for (const KorvaStr& name : names)
    {
        FT_Face face = GetFaceForFontRef(FontRef(name, 0), fallbackFonts);
        if (face == nullptr)
            continue;
        SetPixelSizes(face, size);
        const float pixelsPerEm = (float)face->size->metrics.y_ppem;
        // Font units become pixels through the em: an ascender of 1600 in a 2000-unit em at 20
        // pixels gives 1600 * 20 / 2000 = 16. An em of 0 is replaced by 1 to avoid dividing by
        // zero.
        const float unitsPerEm = face->units_per_EM != 0 ? (float)face->units_per_EM : 1.0f;
        ascent = (float)face->ascender * pixelsPerEm / unitsPerEm;
        lineSpacing = pixelsPerEm * (float)face->height / unitsPerEm;
        return true;
    }
    return false;
}

const Font::FontNames& GetFallbacks()
{
    // Gives the returned reference something lasting to point at when there is no manager.
    static const Font::FontNames none;
    return GetFontsManager() != nullptr ? GetFontsManager()->fallbacks : none;
}

DynamicFontMap* GetDynamicFontMap()
{
    return gDynamicFontMap;
}

void DestroyDynamicFontMap()
{
    KORVA_DELETE(gDynamicFontMap, kMemFont);
}

bool IsFontFileExtension(const KorvaStr& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, so "/a.ttf/readme" has no extension.
    if (dot == KorvaStr::npos || (slash != KorvaStr::npos && dot < slash))
        return false;
    KorvaStr extension = path.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return extension == "ttf" || extension == "ttc" || extension == "otf" || extension == "dfont";
}

void GetFontPaths(FontPaths& paths)
{
    std::vector<KorvaStr> folders;
    if (const char* const* dirs = iphone::GetFontDirs())
        for (; *dirs != nullptr; ++dirs)
            folders.push_back(*dirs);
    // The manager gets the whole list, including folders that the loop below skips because they do
    // not exist.
    if (FontsManager* manager = GetFontsManager())
        manager->fontDirs = folders;
    for (const KorvaStr& folder : folders)
        if (IsDirectoryCreated(folder))
            CollectFontFiles(folder, paths, 0);
}

bool GetFontMetadataPreset(const KorvaStr& key, KorvaStr& family, KorvaStr& styleName, long& styleFlags,
                           long& faceFlags, int faceIndex, int& faceCount, bool& found)
{
    FontsManager* manager = GetFontsManager();
    if (manager == nullptr)
        return false;
    InitFontMetadataPreset(manager->metadataPreset);
    FontMetadataPreset::const_iterator file = manager->metadataPreset.find(key);
    if (file == manager->metadataPreset.end() || file->second.empty())
        return false;
    // The map is ordered by index, so its last key gives the count. With faces 0 and 2 listed the
    // count is 3, and asking for face 1 returns true with `found` false.
    faceCount = file->second.rbegin()->first + 1;
    FontFaceMetadataByIndex::const_iterator face = file->second.find(faceIndex);
    found = face != file->second.end();
    if (found)
    {
        family = face->second.family;
        styleName = face->second.styleName;
        styleFlags = face->second.styleFlags;
        faceFlags = face->second.faceFlags;
    }
    return true;
}

bool GetFontMetadata(const KorvaStr& path, KorvaStr& family, KorvaStr& styleName, long& styleFlags, long& faceFlags,
                     int faceIndex, int& faceCount)
{
    bool found = false;
    // The preset's answer is final: a listed file is not opened, even when the wanted face is
    // missing from the list and the result is false.
    if (GetFontMetadataPreset(BaseFileName(path), family, styleName, styleFlags, faceFlags, faceIndex, faceCount, found))
        return found;
    FT_Face face = OpenFaceFromFile(path, faceIndex);
    if (face == nullptr)
        return false;
    faceCount = (int)face->num_faces;
    // A face without a family name cannot be keyed. The result is then false, but faceCount is
    // already set, so ReadFontFiles still goes on to the file's next face.
    const bool named = face->family_name != nullptr;
    if (named)
    {
        family = face->family_name;
        styleName = face->style_name != nullptr ? face->style_name : "";
        styleFlags = face->style_flags;
        faceFlags = face->face_flags;
    }
    // The name strings belong to the face, so they have to be copied out before it is closed.
    FT_Done_Face(face);
    return named;
}

void ReadFontFiles()
{
    // Made before the scan, so even a scan that finds no fonts leaves a non-null map and
    // GetFaceForFontRef does not scan again.
    if (gDynamicFontMap == nullptr)
        gDynamicFontMap = KORVA_NEW(DynamicFontMap, kMemFont)();
    FontPaths paths;
    GetFontPaths(paths);
    for (const KorvaStr& path : paths)
    {
        int faceCount = 1;
        // The bound is learned inside the loop: it starts at 1 so that face 0 is asked for, and a
        // reported count of 3 carries it on to faces 1 and 2. A file that fails to open reports 0,
        // which ends the loop.
        for (int index = 0; index < std::max(faceCount, 1); ++index)
        {
            KorvaStr family, styleName;
            long styleFlags = 0, faceFlags = 0;
            int count = 0;
            const bool found = GetFontMetadata(path, family, styleName, styleFlags, faceFlags, index, count);
            faceCount = count;
            if (!found || (faceFlags & kScalableFaceFlag) == 0)
                continue;
            const int bits = StyleBitsFromFreeTypeFlags(styleFlags);
            const FontRef key(family, bits);
            const OSFont value(path, index);
            DynamicFontMap::iterator existing = gDynamicFontMap->find(key);
            if (existing == gDynamicFontMap->end())
                gDynamicFontMap->insert(std::make_pair(key, value));
            else if (existing->second != value && styleName == kUsualStyleNames[bits])
                existing->second = value;
        }
    }
}

FT_Int32 GetLoadTarget(int mode)
{
    switch (mode)
    {
        case 0:
        case 3:
            return FT_LOAD_NO_HINTING;
        case 1:
            return FT_LOAD_DEFAULT;
        case 2:
            // This value also carries the render mode, which GetCharacterBitmap reads back to ask
            // for a one-bit bitmap.
            return FT_LOAD_TARGET_MONO;
        default:
            ErrorString("Unknown font rendering mode.");
            return FT_LOAD_NO_HINTING;
    }
}

void ReleaseConversionBitmap()
{
    // Freeing the bitmap needs a running library, so this must come before the library is
    // destroyed. Clearing the flag makes the next conversion initialise the bitmap afresh.
    if (gConversionBitmapReady && GetFreeTypeLibrary() != nullptr)
        FT_Bitmap_Done(GetFreeTypeLibrary(), &gConversionBitmap);
    gConversionBitmapReady = false;
}

void SetCharacterBitmapHook(CharacterBitmapHook hook)
{
    gCharacterBitmapHook = hook;
}

void SetPixelSizeObserver(PixelSizeObserver observer)
{
    gPixelSizeObserver = observer;
}

void SetFontFileOpenObserver(FontFileOpenObserver observer)
{
    gFontFileOpenObserver = observer;
}

void Font::SetupDynamicFont()
{
    FT_Library library = GetFreeTypeLibrary();
    if (m_DynamicData == nullptr)
        m_DynamicData = KORVA_NEW(DynamicFontData, kMemFont)();
    // Opens the embedded data only while the font has no faces. FreeType does not copy the bytes,
    // so m_FontData must stay in place and unchanged as long as these faces are open.
    if (library != nullptr && !m_FontData.empty() && m_DynamicData->faces.empty())
    {
        const FT_Byte* bytes = reinterpret_cast<const FT_Byte*>(m_FontData.data());
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(library, bytes, (FT_Long)m_FontData.size(), 0, &face) != 0)
            ErrorString("Failed to load font from memory");
        else
        {
            const KorvaStr family = face->family_name != nullptr ? face->family_name : "Unreadeable font name.";
            // Putting the embedded family first makes name lookups reach this face before those of
            // the other names.
            if (m_FontNames.empty() || m_FontNames.front() != family)
                m_FontNames.insert(m_FontNames.begin(), family);
            const int bits = StyleBitsFromFreeTypeFlags(face->style_flags);
            m_DynamicData->faces[FontRef(family, bits)] = face;
            FT_Face plain = nullptr;
            // A bold or italic font is also entered as plain, since GetFontMetricsForFace and the
            // style fallback ask for style 0. It is opened a second time because each key must own
            // its own handle.
            if (bits != 0 && FT_New_Memory_Face(library, bytes, (FT_Long)m_FontData.size(), 0, &plain) == 0)
            {
                FT_Face& slot = m_DynamicData->faces[FontRef(family, 0)];
                if (slot != nullptr)
                    FT_Done_Face(slot);
                slot = plain;
            }
        }
    }
    // An ascent of 0 counts as not measured yet. The font's own names are tried first, then the
    // fallback families.
    if (m_Ascent == 0.0f && library != nullptr)
        if (!m_DynamicData->GetFontMetricsForFace(m_FontNames, m_FontSize, m_FallbackFonts, m_Ascent, m_LineSpacing))
            m_DynamicData->GetFontMetricsForFace(GetFallbacks(), m_FontSize, m_FallbackFonts, m_Ascent,
                                                 m_LineSpacing);
}

void MakeGlyphRowsTopDown(FT_Bitmap& bitmap)
{
    if (bitmap.pitch >= 0)
        return;
    // Three rows with pitch -4 give rowBytes 4: rows 0 and 2 change places, the middle one stays,
    // and the pitch becomes 4.
    const size_t rowBytes = (size_t)-(long)bitmap.pitch;
    if (bitmap.buffer != nullptr)
    {
        // The buffer starts with the bottom row: swap rows end for end.
        for (unsigned int top = 0, bottom = bitmap.rows > 0 ? bitmap.rows - 1 : 0; top < bottom; ++top, --bottom)
            std::swap_ranges(bitmap.buffer + top * rowBytes, bitmap.buffer + (top + 1) * rowBytes,
                             bitmap.buffer + bottom * rowBytes);
    }
    bitmap.pitch = (int)rowBytes;
}

bool GlyphBitmapHoldsItsRows(const FT_Bitmap& bitmap)
{
    // An empty bitmap passes, so that a blank glyph such as a space still gets its advance.
    if (bitmap.width == 0 || bitmap.rows == 0)
        return true;
    size_t rowBytes = bitmap.width;
    switch (bitmap.pixel_mode)
    {
    // Packed formats round up to whole bytes: a 10-pixel row takes (10 + 7) / 8 = 2 bytes at one
    // bit per pixel. The default is one byte per pixel.
    case FT_PIXEL_MODE_MONO: rowBytes = ((size_t)bitmap.width + 7) / 8; break;
    case FT_PIXEL_MODE_GRAY2: rowBytes = ((size_t)bitmap.width + 3) / 4; break;
    case FT_PIXEL_MODE_GRAY4: rowBytes = ((size_t)bitmap.width + 1) / 2; break;
    case FT_PIXEL_MODE_BGRA: rowBytes = (size_t)bitmap.width * 4; break;
    default: break;
    }
    return bitmap.buffer != nullptr && (size_t)std::abs((long)bitmap.pitch) >= rowBytes;
}

// Finds a face, renders the glyph and describes it. The returned pixels belong to the face's glyph
// slot or to gConversionBitmap, so the caller must copy them before asking for another glyph and
// must not free them.
uint8_t* Font::GetCharacterBitmap(unsigned int& width, unsigned int& height, unsigned int& pitch, Rectf& quadRect,
                                  float& advance, unsigned int character, int size, unsigned int style)
{
    if (size == 0)
        size = m_FontSize;
    // The hook replaces all that follows. It receives the size with 0 already resolved, but
    // outputs that have not been cleared.
    if (gCharacterBitmapHook != nullptr)
        return gCharacterBitmapHook(width, height, pitch, quadRect, advance, character, size, style);
    width = height = pitch = 0;
    quadRect = Rectf();
    advance = 0.0f;
    if (size <= 0 || size > kMaxGlyphPixelSize || GetFreeTypeLibrary() == nullptr)
        return nullptr;

    if (m_DynamicData == nullptr)
        m_DynamicData = KORVA_NEW(DynamicFontData, kMemFont)();
    FT_Face face = m_DynamicData->GetFaceForCharacter(m_FontNames, m_FallbackFonts, (int)style, character);
    if (face == nullptr)
    {
        // Last resort, skipped when this font is the built-in one, whose names have just been
        // tried.
        Font* builtin = BuiltinFont();
        if (builtin != nullptr && builtin != this)
        {
            if (builtin->m_DynamicData == nullptr)
                builtin->m_DynamicData = KORVA_NEW(DynamicFontData, kMemFont)();
            face = builtin->m_DynamicData->GetFaceForCharacter(builtin->m_FontNames, builtin->m_FallbackFonts,
                                                               (int)style, character);
        }
    }
    if (face == nullptr)
        return nullptr;

    const int faceBits = StyleBitsFromFreeTypeFlags(face->style_flags);
    FT_Matrix transform;
    // A style is made up only if the face lacks it: style 3 on a bold face keeps xx at 0x10000 and
    // sets the shear. The transform stays on the face, which other requests share, so it is set
    // each time, even to identity.
    transform.xx = (style & kStyleBold) != 0 && (faceBits & kStyleBold) == 0 ? kSyntheticBoldScale : 0x10000;
    transform.xy = (style & kStyleItalic) != 0 && (faceBits & kStyleItalic) == 0 ? kSyntheticItalicShear : 0;
    transform.yx = 0;
    transform.yy = 0x10000;
    FT_Set_Transform(face, &transform, nullptr);

    if (gPixelSizeObserver != nullptr)
        gPixelSizeObserver(size);
    // The size is in 1/64 points, and at 72 dpi a point is a pixel: 16 * 64 = 1024 gives a
    // 16-pixel em.
    FT_Set_Char_Size(face, (FT_F26Dot6)size * 64, 0, 72, 72);

    const FT_UInt glyph = FT_Get_Char_Index(face, character);
    if (glyph == 0)
        return nullptr;
    const FT_Int32 loadFlags = GetLoadTarget(m_FontRenderingMode);
    if (FT_Load_Glyph(face, glyph, loadFlags) != 0)
        return nullptr;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE)
    {
        // The bitmap rendering would give: the outline's control box out to whole pixels.
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        // Checked before rendering, so that a huge bitmap is not allocated. The edges are in 1/64
        // pixels: xMin -10 goes down to -64 and xMax 130 up to 192, which makes (192 + 64) / 64 =
        // 4 pixels.
        if (!GlyphFitsTheAtlas(character, (((box.xMax + 63) & -64) - (box.xMin & -64)) / 64,
                               (((box.yMax + 63) & -64) - (box.yMin & -64)) / 64))
            return nullptr;
    }
    if (slot->format != FT_GLYPH_FORMAT_BITMAP)
        if (FT_Render_Glyph(slot, FT_LOAD_TARGET_MODE(loadFlags) == FT_RENDER_MODE_MONO ? FT_RENDER_MODE_MONO
                                                                                       : FT_RENDER_MODE_NORMAL) != 0)
            return nullptr;

    FT_Bitmap* bitmap = &slot->bitmap;
    if (!GlyphBitmapHoldsItsRows(*bitmap))
    {
        ErrorString(Format("The font's glyph of character %u is a %ux%u bitmap without its pixels; it is left out.",
                           character, bitmap->width, bitmap->rows)
                        .c_str());
        return nullptr;
    }
    // Glyphs that came as bitmaps skipped the outline check, so the final size is tested here as
    // well.
    if (!GlyphFitsTheAtlas(character, (long)bitmap->width, (long)bitmap->rows))
        return nullptr;
    if (bitmap->pixel_mode != FT_PIXEL_MODE_GRAY)
    {
        if (!gConversionBitmapReady)
        {
            FT_Bitmap_Init(&gConversionBitmap);
            gConversionBitmapReady = true;
        }
        if (FT_Bitmap_Convert(GetFreeTypeLibrary(), bitmap, &gConversionBitmap, 4) != 0)
            return nullptr;
        bitmap = &gConversionBitmap;
        // Converted pixels hold grey levels, not coverage up to 255. With 2 levels the scale is
        // 255, so 1 becomes 255; with 16 it is 17, so 15 becomes 255.
        if (bitmap->num_grays != 256 && bitmap->num_grays > 1)
        {
            const float scale = 255.0f / (float)(bitmap->num_grays - 1);
            for (unsigned int row = 0; row < bitmap->rows; ++row)
            {
                unsigned char* line = bitmap->buffer + (size_t)row * (size_t)std::abs(bitmap->pitch);
                for (unsigned int column = 0; column < bitmap->width; ++column)
                    line[column] = (unsigned char)std::trunc(scale * (float)line[column]);
            }
        }
    }

    MakeGlyphRowsTopDown(*bitmap);
    width = bitmap->width;
    height = bitmap->rows;
    pitch = (unsigned int)bitmap->pitch;
    // The top is measured from the ascent line and the height runs downwards: bitmap_top 12,
    // ascent 14.5 and height 12 give y -2.5 and a lower edge of -14.5.
    quadRect = Rectf((float)slot->bitmap_left, (float)slot->bitmap_top - m_Ascent, (float)width, -(float)height);
    // The advance is in 1/64 pixels and is rounded to the nearest whole one: 650 / 64 is about
    // 10.16 and gives 10.
    advance = std::floor((float)slot->advance.x / 64.0f + 0.5f);
    // Null here can also mean a blank glyph, which still has a valid advance. The product cannot
    // overflow, as both sides are at most 4096.
    return width * height != 0 ? bitmap->buffer : nullptr;
}
}
