/*
 * Keeps a font's glyph records and answers lookups for quad, texture rectangle, width and
 * presence. Stored or newly rendered records gather in m_CharacterRects, and AddRectToCache copies
 * them into a 256-entry table or a list sorted by glyph number, size and style, which the lookups
 * search. A lookup normalises size and style, then turns the character into a glyph number.
 * AwakeFromLoad converts old grid records before CacheRects copies them, and a dynamic font opens
 * its faces before its atlas is reset. After glyph textures change, ApplyToMeshes rebuilds the
 * text meshes.
 */
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"

#include <algorithm>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/TextRendering/DynamicFontFreeType.h"
#include "Runtime/TextRendering/TextFormatting.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_FULL(Font, TextRenderingPrivate::Font, ClassListIsAbstract(ClassID(Font)),
                     &TextRenderingPrivate::Font::InitializeClass, nullptr, &TextRenderingPrivate::Font::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(TextRenderingPrivate::Font)

namespace TextRenderingPrivate
{
namespace
{
const int kAsciiCacheSize = 256;
const int kInitialDynamicTextureSize = 256;

int gApplyToMeshesCount = 0;


// Order of the sorted glyph list: glyph number, then size, then style.
bool CharacterInfoLess(const Font::CharacterInfo& a, const Font::CharacterInfo& b)
{
    if (a.index != b.index)
        return a.index < b.index;
    if (a.size != b.size)
        return a.size < b.size;
    return a.style < b.style;
}
}

Font::Font(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode)
    , m_AsciiStartOffset(0)
    , m_Kerning(1.0f)
    , m_LineSpacing(0.1f)
    , m_CharacterSpacing(1)
    , m_CharacterPadding(0)
    , m_ConvertCase(0)
    , m_PixelScale(0.1f)
    , m_FontSize(0)
    , m_Ascent(0.0f)
    , m_DefaultStyle(0)
    , m_FontRenderingMode(0)
    , m_AsciiCache(kAsciiCacheSize)
    , m_TexWidth(kInitialDynamicTextureSize)
    , m_TexHeight(kInitialDynamicTextureSize)
    , m_PageSize(1)
    , m_Page(0)
    , m_DynamicData(nullptr)
{
    ResetPackingData();
}

Font::~Font()
{
    KORVA_DELETE(m_DynamicData, kMemFont);
}

void Font::Reset()
{
    Super::Reset();
    m_AsciiStartOffset = 0;
    m_Kerning = 1.0f;
    m_LineSpacing = 0.1f;
    m_ConvertCase = 0;
}

void Font::TransferOldForms(SafeBinaryRead& transfer)
{
    // In this oldest form the stored spacing lacks 1, so a stored 0.1 becomes 1.1.
    if (transfer.IsVersionSmallerOrEqual(0))
        m_LineSpacing += 1.0f;
    if (!transfer.IsVersionSmallerOrEqual(3))
        return;
    bool gridFont = false;
    transfer.Transfer(gridFont, "m_GridFont");
    if (!gridFont)
        return;
    int countX = 0;
    int countY = 0;
    std::vector<std::pair<int, float> > perCharacterKerning;
    transfer.Transfer(countX, "m_FontCountX");
    transfer.Transfer(countY, "m_FontCountY");
    transfer.Transfer(perCharacterKerning, "m_PerCharacterKerning");
    ConvertOldGridFont(countX, countY, perCharacterKerning);
}

void Font::ConvertOldGridFont(int countX, int countY, const std::vector<std::pair<int, float> >& perCharacterKerning)
{
    // A grid of more cells than there are UTF-16 codes is not a font.
    const int64_t kMaxGridCells = 65536;
    // The product is taken in 64 bits because 65536 by 65536 would overflow an int. Past this
    // check the int products below fit.
    if (countX <= 0 || countY <= 0 || (int64_t)countX * countY > kMaxGridCells)
    {
        ErrorString("Font grid size is out of range.");
        return;
    }
    // The negative sign marks the font for AwakeFromLoad, which divides this column count by the
    // texture width.
    m_PixelScale = -(float)countX;
    m_CharacterRects.clear();
    m_CharacterRects.resize((size_t)countX * (size_t)countY);
    for (int i = 0; i < countX * countY; ++i)
    {
        CharacterInfo& info = m_CharacterRects[(size_t)i];
        const int row = i / countX;
        const int column = i % countX;
        info.index = (unsigned int)i;
        // v runs upward while cells are numbered from the top row down. In a 16 by 16 grid, cell
        // 17 is row 1, column 1, giving x 0.0625 and y 1 - 0.0625 - 0.0625 = 0.875.
        info.uv = Rectf((float)column / (float)countX, 1.0f - (float)row / (float)countY - 1.0f / (float)countY,
                        1.0f / (float)countX, 1.0f / (float)countY);
        info.vert = Rectf(0.0f, 0.0f, 1.0f, -1.0f);
        info.width = 1.0f;
        // Kerning entries name character codes, so the start offset comes off first: with offset
        // 32, code 65 sets cell 33. The first match wins.
        for (const std::pair<int, float>& kerning : perCharacterKerning)
            if ((int64_t)kerning.first - m_AsciiStartOffset == i)
            {
                info.width = kerning.second;
                break;
            }
    }
}

void Font::AwakeFromLoad(AwakeFromLoadMode awakeMode)
{
    Super::AwakeFromLoad(awakeMode);

    // A negative scale marks a grid font: its cells become glyph quads one texture-pixel-scale wide.
    if (m_PixelScale < 0.0f)
    {
        float scale = 1.0f;
        if (Texture* texture = GetTexture())
            if (texture->GetDataWidth() > 0)
                scale = -m_PixelScale / (float)texture->GetDataWidth();
        // Storing the positive scale keeps a later AwakeFromLoad from converting the same records
        // twice. For 16 columns on a 256-pixel-wide texture it is 0.0625, and each quad becomes 16
        // units wide.
        m_PixelScale = scale;
        for (CharacterInfo& info : m_CharacterRects)
        {
            info.vert = Rectf(0.0f, 0.0f, 1.0f / scale, -1.0f / scale);
            info.width = info.width / scale;
        }
        m_LineSpacing = m_LineSpacing / scale;
    }

    CacheRects();

    const bool loadedFromDisk = (awakeMode & kDidLoadFromDisk) != 0;
    if (IsDynamic())
    {
        if (m_FontNames.empty())
        {
            ErrorString("Font does not contain font names!");
            m_FontNames.push_back("Arial");
        }
        SetupDynamicFont();
        ResetCachedTexture();
        if (loadedFromDisk)
            InvokeFontTextureRebuiltCallback();
        else
            ApplyToMeshes();
    }
    else if (!loadedFromDisk)
        ApplyToMeshes();
}

int Font::GetGlyphNo(int character) const
{
    if (m_ConvertCase == kLowerCase && character >= 'A' && character <= 'Z')
        character += 'a' - 'A';
    else if (m_ConvertCase == kUpperCase && character >= 'a' && character <= 'z')
        character -= 'a' - 'A';
    // Unsigned arithmetic gives a character just below the offset a huge number, so it cannot land
    // in the 256-entry table: with offset 32, code 65 gives 33 but code 10 gives 0xFFFFFFEA.
    return (int)((unsigned int)character - (unsigned int)m_AsciiStartOffset);
}

void Font::NormalizeSizeAndStyle(int& size, int& style) const
{
    // This comes before the static font check, so that asking a static font for its own size is
    // not logged as an override.
    if (size == m_FontSize)
        size = 0;
    if (!IsDynamic() && (size != 0 || style != 0))
    {
        ErrorString("Font size and style overrides are only supported for dynamic fonts.");
        size = 0;
        style = 0;
    }
}

// Do not hold the returned pointer across an added glyph or a cache rebuild, as either may move
// the records.
Font::CharacterInfo* Font::FindCharacterInfo(int character, int size, int style)
{
    CharacterInfo key;
    key.index = (unsigned int)GetGlyphNo(character);
    key.size = size;
    key.style = style;
    if (key.index < (unsigned int)kAsciiCacheSize && size == 0 && style == 0)
    {
        if (m_AsciiCache.size() != (size_t)kAsciiCacheSize)
            return nullptr;
        CharacterInfo& entry = m_AsciiCache[key.index];
        return entry.width != 0.0f ? &entry : nullptr;
    }
    CharacterInfos::iterator found =
        std::lower_bound(m_UnicodeCache.begin(), m_UnicodeCache.end(), key, CharacterInfoLess);
    // lower_bound stops at the first record not less than the key, which may be a different glyph;
    // the second test leaves only an exact match.
    if (found == m_UnicodeCache.end() || CharacterInfoLess(key, *found))
        return nullptr;
    return &*found;
}

void Font::GetCharacterRenderInfo(int character, int size, int style, Rectf& vert, Rectf& uv, bool& flipped)
{
    NormalizeSizeAndStyle(size, style);
    if (const CharacterInfo* info = FindCharacterInfo(character, size, style))
    {
        vert = info->vert;
        uv = info->uv;
        flipped = info->flipped;
        return;
    }
    vert = Rectf();
    uv = Rectf();
    flipped = false;
}

float Font::GetCharacterWidth(int character, int size, int style)
{
    NormalizeSizeAndStyle(size, style);
    const CharacterInfo* info = FindCharacterInfo(character, size, style);
    return info != nullptr ? m_Kerning * info->width : 0.0f;
}

bool Font::HasCharacterInTexture(int character, int size, int style)
{
    NormalizeSizeAndStyle(size, style);
    CharacterInfo* info = FindCharacterInfo(character, size, style);
    if (info == nullptr)
        return false;
    // The stamp lets CollectAllUsedCharacters carry this glyph over when a full atlas is rebuilt
    // in the same frame.
    info->lastUsedInFrame = GetCurrentFrameForFonts();
    return true;
}

bool Font::HasCharacter(int character, int size, int style)
{
    // A dynamic font claims every code from 0x20 up without asking its faces; CacheFontForText
    // skips the codes below that.
    if (IsDynamic())
        return character >= 0x20;
    return HasCharacterInTexture(character, size, style);
}

// Glyphs are cached first because an unrendered one has no width and would end the count with -1.
// With a width of 12 and characters 5 wide, the total runs 5, 10, 15 and the result is 2.
int Font::GetNumCharactersThatFitWithinWidth(const UTF16* text, int length, float width, int size, int style)
{
    const std::vector<TextFormatChange> noFormatChanges;
    CacheFontForText(text, length, size, style, noFormatChanges);
    float total = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        const float characterWidth = GetCharacterWidth(text[i], size, style);
        if (characterWidth == 0.0f)
            return -1;
        total += characterWidth;
        if (total > width)
            return i;
    }
    return length;
}

Texture* Font::GetTexture() const
{
    if (Texture* texture = m_Texture)
        return texture;
    if (Korva::Material* material = m_DefaultMaterial)
    {
        static Vireshold::FastPropertyName mainTex;
        if (!mainTex.IsCurrent())
            mainTex.Init("_MainTex");
        return material->GetTexture(mainTex);
    }
    return nullptr;
}

void Font::CacheRects()
{
    // Clearing before resizing matters: resize alone would keep the old records, while new entries
    // start with width 0 and so count as absent.
    m_AsciiCache.clear();
    m_AsciiCache.resize(kAsciiCacheSize);
    m_UnicodeCache.clear();
    for (size_t i = 0; i < m_CharacterRects.size(); ++i)
    {
        CharacterInfo& info = m_CharacterRects[i];
        if (info.index == 0xFFFFFFFFu)
            info.index = (unsigned int)i;
        AddRectToCache(info);
    }
}

// Duplicates fare differently in the two stores: in the table the last record wins, in the sorted
// list the first one stays.
void Font::AddRectToCache(CharacterInfo& info)
{
    if (info.index < (unsigned int)kAsciiCacheSize && info.size == 0 && info.style == 0)
    {
        m_AsciiCache[info.index] = info;
        return;
    }
    CharacterInfos::iterator at = std::lower_bound(m_UnicodeCache.begin(), m_UnicodeCache.end(), info, CharacterInfoLess);
    if (at != m_UnicodeCache.end() && !CharacterInfoLess(info, *at))
        return;
    m_UnicodeCache.insert(at, info);
}

void Font::AddCharacterInfoEntry(const Rectf& uv, const Rectf& vert, float advance, int character, bool flipped,
                                 int size, int style)
{
    CharacterInfo info;
    info.index = (unsigned int)character - (unsigned int)m_AsciiStartOffset;
    info.uv = uv;
    info.vert = vert;
    info.width = advance;
    info.flipped = flipped;
    // Lookups turn the font's own size into 0, so the record has to be stored that way or it would
    // never be found.
    info.size = size == m_FontSize ? 0 : size;
    info.style = style;
    info.lastUsedInFrame = GetCurrentFrameForFonts();
    m_CharacterRects.push_back(info);
    AddRectToCache(m_CharacterRects.back());
}

void Font::InvokeFontTextureRebuiltCallback()
{
    if (GetCachedScriptingObject() == nullptr)
        return;
    // The script class may not define the method: then there is nobody to tell.
    const ScriptingMethod method = GetCommonScriptingClasses().fontInvokeTextureRebuilt;
    if (method.IsNull())
        return;
    Scripting::CallVoidInstanceMethod(method, this);
}

// Static fonts pass through ResetCachedTexture unchanged. The meshes are rebuilt once after the
// loop, when the dynamic fonts have dropped their old glyphs.
void Font::LoadAllFonts()
{
    std::vector<Object*> fonts;
    Object::FindObjectsOfType(ClassID(Font), &fonts, false);
    for (Object* object : fonts)
        static_cast<Font*>(object)->ResetCachedTexture();
    ApplyToMeshes();
}

void Font::InitializeClass()
{
    CreateFontsManager();
    InitializeFreeTypeForFonts();
}

void Font::CleanupClass()
{
    CleanupFreeTypeForFonts();
    DestroyFontsManager();
}

int GetCurrentFrameForFonts()
{
    const TimeManager* time = GetTimeManagerPtr();
    return time != nullptr ? time->GetFrameCount() : 0;
}

// CacheFontForText calls this after rebuilding an atlas, when texture coordinates taken earlier no
// longer match the glyphs.
void ApplyToMeshes()
{
    ++gApplyToMeshesCount;
    TextMeshGenerator::Flush();
    std::vector<Object*> textMeshes;
    Object::FindObjectsOfType(ClassID(TextMesh), &textMeshes, false);
    for (Object* object : textMeshes)
        static_cast<TextMesh*>(object)->ApplyToMesh();
}

int GetApplyToMeshesCount()
{
    return gApplyToMeshesCount;
}
}
