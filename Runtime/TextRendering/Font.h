#pragma once

// The font asset: a static bitmap font whose glyph rectangles are stored with it, or a dynamic font that renders
// its glyphs on demand from font data or system fonts into a growing alpha texture.
#include <cstdint>
#include <map>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/UTF8.h"

class Texture;
struct TextFormatChange;

namespace TextRenderingPrivate
{
// Memory label number of "Font", for the containers declared here.
enum { kFontLabelNumber = 27 };

struct DynamicFontData;

class Font : public NamedObject
{
    REGISTER_DERIVED_CLASS(Font, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    // m_ConvertCase of a dynamic font; 1 and 2 convert to upper and lower case.
    enum
    {
        kDynamicFont = -2,
        kUpperCase = 1,
        kLowerCase = 2
    };

    // One glyph: its texture and quad rectangles, advance and orientation, and at run time the size and style it
    // was rendered at and the frame it was last used in.
    struct CharacterInfo
    {
        unsigned int index = 0; // glyph number; 0xFFFFFFFF in a stored list stands for the list position
        Rectf uv;
        Rectf vert;
        float width = 0.0f;
        int size = 0;
        int style = 0;
        int lastUsedInFrame = 0;
        bool flipped = false;

        static const char* GetTypeString() { return "CharacterInfo"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer);
    };

    // Kerning pairs keyed by the two UTF-16 codes, first then second.
    typedef std::pair<uint16_t, uint16_t> KerningPair;
    struct KerningCompare
    {
        bool operator()(const KerningPair& a, const KerningPair& b) const
        {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        }
    };
    typedef std::map<KerningPair, float, KerningCompare,
                     stl_allocator<std::pair<const KerningPair, float>, kFontLabelNumber> >
        KerningValues;

    typedef std::vector<CharacterInfo, stl_allocator<CharacterInfo, kFontLabelNumber> > CharacterInfos;
    typedef std::vector<KorvaStr, stl_allocator<KorvaStr, kFontLabelNumber> > FontNames;
    typedef std::vector<PPtr<Font>, stl_allocator<PPtr<Font>, kFontLabelNumber> > FallbackFonts;
    typedef std::vector<char, stl_allocator<char, kFontLabelNumber> > FontData;

    Font(MemLabelId label, ObjectCreationMode mode);
    ~Font() override;

    void AwakeFromLoad(AwakeFromLoadMode awakeMode) override;
    void Reset() override;

    static void InitializeClass();
    static void CleanupClass();
    // Every loaded font drops its cached glyphs, then the text meshes are rebuilt.
    static void LoadAllFonts();

    bool IsDynamic() const { return m_ConvertCase == kDynamicFont; }

    // The glyph number of a character: case converted as m_ConvertCase says, less m_AsciiStartOffset.
    int GetGlyphNo(int character) const;

    // Lookups. A size equal to m_FontSize counts as 0 (the font's own); static fonts accept no size or style.
    void GetCharacterRenderInfo(int character, int size, int style, Rectf& vert, Rectf& uv, bool& flipped);
    float GetCharacterWidth(int character, int size = 0, int style = 0);
    bool HasCharacter(int character, int size = 0, int style = 0);
    // Whether the glyph is cached; marks it used in this frame.
    bool HasCharacterInTexture(int character, int size = 0, int style = 0);

    float GetFontSizeFromSpacing(float spacing) const { return spacing * (float)m_FontSize / m_LineSpacing; }
    // How many characters fit in width: the index of the first that exceeds it, the length when all fit, -1 when a
    // character has no width.
    int GetNumCharactersThatFitWithinWidth(const UTF16* text, int length, float width, int size, int style);

    // The glyph texture: m_Texture, else the default material's "_MainTex", else null.
    Texture* GetTexture() const;

    // Rebuilds the glyph table and the sorted glyph list from m_CharacterRects.
    void CacheRects();
    void AddRectToCache(CharacterInfo& info);
    void AddCharacterInfoEntry(const Rectf& uv, const Rectf& vert, float advance, int character, bool flipped,
                               int size = 0, int style = 0);

    // A candidate top-left corner of the packing; ordered by x + y, then x.
    struct TexturePosition
    {
        int x;
        int y;
        bool operator<(const TexturePosition& other) const
        {
            const int sum = x + y;
            const int otherSum = other.x + other.y;
            return sum != otherSum ? sum < otherSum : x < other.x;
        }
    };
    struct IntRect
    {
        int x;
        int y;
        int width;
        int height;
    };
    typedef std::set<TexturePosition> TexturePositions;
    typedef std::vector<IntRect> IntRects;

    // The dynamic glyph atlas. CacheFontForText is false only when the atlas cannot be made.
    bool CacheFontForText(const UTF16* text, int length, int size, int style,
                          const std::vector<TextFormatChange>& formatChanges);
    // False when the glyph does not fit.
    bool AddCharacterToTexture(unsigned int character, int size, unsigned int style);
    bool ResetCachedTexture();
    void GrowTexture(int size);
    void ResetPackingData();
    bool IsRectFree(const IntRect& rect) const;
    // The text followed by every glyph used in this frame; sizes and styles of the text's characters are -1 (the
    // format in effect). length becomes the new length.
    void CollectAllUsedCharacters(const UTF16* text, int& length, std::vector<UTF16>& characters,
                                  std::vector<int>& sizes, std::vector<int>& styles);
    int GetTextureWidth() const { return m_TexWidth; }
    int GetTextureHeight() const { return m_TexHeight; }
    unsigned int GetPageSize() const { return m_PageSize; }
    int GetPage() const { return m_Page; }
    const IntRects& GetUsedRects() const { return m_IntRects; }
    const TexturePositions& GetTexturePositions() const { return m_TexturePositions; }

    // Opens the faces of a dynamic font.
    void SetupDynamicFont();
    // The glyph's 8-bit pixels (null for none) with their size, pitch, quad rectangle and advance.
    uint8_t* GetCharacterBitmap(unsigned int& width, unsigned int& height, unsigned int& pitch, Rectf& quadRect,
                                float& advance, unsigned int character, int size, unsigned int style);
    // The open faces; null before SetupDynamicFont.
    DynamicFontData* GetDynamicData() const { return m_DynamicData; }

    // Tells the script side that the glyph texture was rebuilt.
    void InvokeFontTextureRebuiltCallback();

    int GetAsciiStartOffset() const { return m_AsciiStartOffset; }
    void SetAsciiStartOffset(int offset) { m_AsciiStartOffset = offset; }
    float GetKerning() const { return m_Kerning; }
    void SetKerning(float kerning) { m_Kerning = kerning; }
    float GetLineSpacing() const { return m_LineSpacing; }
    void SetLineSpacing(float spacing) { m_LineSpacing = spacing; }
    int GetCharacterSpacing() const { return m_CharacterSpacing; }
    void SetCharacterSpacing(int spacing) { m_CharacterSpacing = spacing; }
    int GetCharacterPadding() const { return m_CharacterPadding; }
    void SetCharacterPadding(int padding) { m_CharacterPadding = padding; }
    int GetConvertCase() const { return m_ConvertCase; }
    void SetConvertCase(int convertCase) { m_ConvertCase = convertCase; }
    PPtr<Korva::Material> GetMaterial() const { return m_DefaultMaterial; }
    void SetMaterial(PPtr<Korva::Material> material) { m_DefaultMaterial = material; }
    CharacterInfos& GetCharacterRects() { return m_CharacterRects; }
    const CharacterInfos& GetCharacterRects() const { return m_CharacterRects; }
    PPtr<Texture> GetTexturePPtr() const { return m_Texture; }
    void SetTexture(PPtr<Texture> texture) { m_Texture = texture; }
    KerningValues& GetKerningValues() { return m_KerningValues; }
    float GetPixelScale() const { return m_PixelScale; }
    void SetPixelScale(float scale) { m_PixelScale = scale; }
    FontData& GetFontData() { return m_FontData; }
    int GetFontSize() const { return m_FontSize; }
    void SetFontSize(int size) { m_FontSize = size; }
    float GetAscent() const { return m_Ascent; }
    void SetAscent(float ascent) { m_Ascent = ascent; }
    unsigned int GetDefaultStyle() const { return m_DefaultStyle; }
    void SetDefaultStyle(unsigned int style) { m_DefaultStyle = style; }
    FontNames& GetFontNames() { return m_FontNames; }
    FallbackFonts& GetFallbackFonts() { return m_FallbackFonts; }
    int GetFontRenderingMode() const { return m_FontRenderingMode; }
    void SetFontRenderingMode(int mode) { m_FontRenderingMode = mode; }

    // The cached glyph of the 256-entry table (glyph numbers 0..255 at size 0, style 0).
    const CharacterInfo& GetCachedTableEntry(int glyph) const { return m_AsciiCache[(size_t)glyph]; }
    const CharacterInfos& GetCachedCharacters() const { return m_UnicodeCache; }

private:
    // A cached glyph record, or null. Size and style are already normalised.
    CharacterInfo* FindCharacterInfo(int character, int size, int style);
    // A size equal to the font's counts as 0; static fonts log overrides and drop them.
    void NormalizeSizeAndStyle(int& size, int& style) const;
    // Grid fonts of old files: the character rects generated from the grid.
    void ConvertOldGridFont(int countX, int countY, const std::vector<std::pair<int, float> >& perCharacterKerning);

    template<class TransferFunction>
    void TransferCharacterRects(TransferFunction& transfer);
    void TransferOldForms(SafeBinaryRead& transfer);

    int m_AsciiStartOffset;
    float m_Kerning;
    float m_LineSpacing;
    int m_CharacterSpacing;
    int m_CharacterPadding;
    int m_ConvertCase;
    PPtr<Korva::Material> m_DefaultMaterial;
    CharacterInfos m_CharacterRects;
    PPtr<Texture> m_Texture;
    KerningValues m_KerningValues;
    float m_PixelScale;
    FontData m_FontData;
    int m_FontSize;
    float m_Ascent;
    unsigned int m_DefaultStyle;
    FontNames m_FontNames;
    FallbackFonts m_FallbackFonts;
    int m_FontRenderingMode;

    // Glyphs 0..255 at size 0 and style 0; a width of 0 marks an absent entry.
    CharacterInfos m_AsciiCache;
    // Every other glyph, sorted by (glyph number, size, style).
    CharacterInfos m_UnicodeCache;
    // The dynamic texture's size and its packing.
    int m_TexWidth;
    int m_TexHeight;
    unsigned int m_PageSize;
    int m_Page;
    TexturePositions m_TexturePositions;
    TexturePositions::iterator m_TexturePositionsSearchStart;
    IntRects m_IntRects;
    DynamicFontData* m_DynamicData;
    // Rebuilds in progress across fonts; the outermost one calls the scripts.
    static int s_FontRebuildNesting;
};

template<class TransferFunction>
void Font::CharacterInfo::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(index, "index");
    transfer.Transfer(uv, "uv");
    transfer.Transfer(vert, "vert");
    transfer.Transfer(width, "width");
    transfer.Transfer(flipped, "flipped");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
        if (transfer.IsOldVersion(1))
            width = vert.width;
}

// Dynamic fonts store no glyph table: it is written empty and read into a list that is dropped.
template<class TransferFunction>
void Font::TransferCharacterRects(TransferFunction& transfer)
{
    if (!IsDynamic())
    {
        transfer.Transfer(m_CharacterRects, "m_CharacterRects");
        return;
    }
    CharacterInfos discarded;
    transfer.Transfer(discarded, "m_CharacterRects");
}

template<class TransferFunction>
void Font::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
    {
        transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
        transfer.Transfer(m_Texture, "m_Texture");
        transfer.Transfer(m_FallbackFonts, "m_FallbackFonts");
    }
    else
    {
        transfer.SetVersion(4);
        transfer.Transfer(m_AsciiStartOffset, "m_AsciiStartOffset");
        transfer.Transfer(m_Kerning, "m_Kerning");
        transfer.Transfer(m_LineSpacing, "m_LineSpacing");
        transfer.Transfer(m_CharacterSpacing, "m_CharacterSpacing");
        transfer.Transfer(m_CharacterPadding, "m_CharacterPadding");
        transfer.Transfer(m_ConvertCase, "m_ConvertCase");
        transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
        TransferCharacterRects(transfer);
        transfer.Transfer(m_Texture, "m_Texture");
        transfer.Transfer(m_KerningValues, "m_KerningValues");
        transfer.Transfer(m_PixelScale, "m_PixelScale");
        transfer.Align();
        transfer.Transfer(m_FontData, "m_FontData");
        transfer.Align();
        // A float in the file, a whole pixel count in memory.
        float fontSize = (float)m_FontSize;
        transfer.Transfer(fontSize, "m_FontSize");
        if (transfer.IsReading() && transfer.DidReadLastProperty())
            m_FontSize = fontSize >= -2147483520.0f && fontSize <= 2147483520.0f ? (int)fontSize : 0;
        transfer.Transfer(m_Ascent, "m_Ascent");
        transfer.Transfer(m_DefaultStyle, "m_DefaultStyle");
        transfer.Transfer(m_FontNames, "m_FontNames");
        transfer.Transfer(m_FallbackFonts, "m_FallbackFonts");
        transfer.Align();
        transfer.Transfer(m_FontRenderingMode, "m_FontRenderingMode");
        if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
            TransferOldForms(transfer);
    }
}

// The frame count glyph use is stamped with (0 without a time manager).
int GetCurrentFrameForFonts();
// Rebuilds every text mesh after glyph textures changed.
void ApplyToMeshes();
// How many times ApplyToMeshes ran in this process.
int GetApplyToMeshesCount();
}

namespace TextRendering
{
// The font as other modules name it.
typedef TextRenderingPrivate::Font Font;
}

void RegisterClass_Font();
