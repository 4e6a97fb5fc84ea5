// The dynamic glyph atlas: glyphs rendered on demand are packed into the font's Alpha8 texture, page by page; a
// full atlas is rebuilt with the glyphs of the current frame, growing when they crowd it.
#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/TextRendering/DynamicFontFreeType.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextFormatting.h"
#include "Runtime/Utilities/LogAssert.h"

namespace TextRenderingPrivate
{
namespace
{
const int kMaxDynamicTextureSize = 4096;
// Clear buffers up to this size live on the stack.
const int kStackClearBufferSize = 2000;
const float kGrowthThreshold = 0.8f;

unsigned int NextPowerOfTwo(unsigned int value)
{
    unsigned int result = 1;
    // A value of 100 gives 128 and 0 gives 1. The second test stops at the top bit, since one more
    // shift would give 0.
    while (result < value && result < 0x80000000u)
        result <<= 1;
    return result;
}

// Glyphs go to the texture image instead of straight to the device.
bool UsesImageMode()
{
    return gGraphicsCaps.fontAtlasFlag;
}

Texture2D* AsTexture2D(Texture* texture)
{
    return texture != nullptr && Object::IsDerivedFromClassID(texture->GetClassID(), ClassID(Texture2D)) ? static_cast<Texture2D*>(texture)
                                                                            : nullptr;
}
}

int Font::s_FontRebuildNesting = 0;

// Coordinates are relative to the current page. Rectangles that only touch are free: one ending at
// x 10 leaves x 10 open to the next.
bool Font::IsRectFree(const IntRect& r) const
{
    if (r.x < 0 || r.y < 0 || r.x + r.width > (int)m_PageSize || r.y + r.height > (int)m_PageSize)
        return false;
    for (const IntRect& u : m_IntRects)
        if (r.x < u.x + u.width && r.y < u.y + u.height && u.x < r.x + r.width && u.y < r.y + r.height)
            return false;
    return true;
}

void Font::ResetPackingData()
{
    m_TexturePositions.clear();
    m_TexturePositions.insert(TexturePosition{0, 0});
    m_TexturePositionsSearchStart = m_TexturePositions.begin();
    m_IntRects.clear();
}

// Doubles the shorter side, or the height when both are equal: 256 by 256, 256 by 512, 512 by 512.
// ResetCachedTexture later checks the limit and resizes the texture.
void Font::GrowTexture(int size)
{
    if (m_TexWidth < m_TexHeight)
        m_TexWidth *= 2;
    else
        m_TexHeight *= 2;
    // A glyph size of 40 asks for pages of 4 * 40 = 160, rounded up to 256.
    const unsigned int wanted = NextPowerOfTwo(4u * (unsigned int)std::max(size, 0));
    m_PageSize = std::min((unsigned int)m_TexWidth, std::max(m_PageSize, wanted));
}

void Font::CollectAllUsedCharacters(const UTF16* text, int& length, std::vector<UTF16>& characters,
                                    std::vector<int>& sizes, std::vector<int>& styles)
{
    const int frame = GetCurrentFrameForFonts();
    // The text stays in front and in order, because the positions in its format changes still
    // index it.
    characters.assign(text, text + length);
    sizes.assign((size_t)length, -1);
    styles.assign((size_t)length, -1);
    auto collect = [&](const CharacterInfo& info) {
        if (info.lastUsedInFrame != frame)
            return;
        characters.push_back((UTF16)info.index);
        sizes.push_back(info.size);
        styles.push_back(info.style);
    };
    // Unfilled table slots carry frame 0, so without the width test they would all be collected
    // during frame 0.
    for (const CharacterInfo& info : m_AsciiCache)
        if (info.width != 0.0f)
            collect(info);
    for (const CharacterInfo& info : m_UnicodeCache)
        collect(info);
    length = (int)characters.size();
}

bool Font::AddCharacterToTexture(unsigned int character, int size, unsigned int style)
{
    unsigned int w = 0, h = 0, pitch = 0;
    Rectf quad;
    float advance = 0.0f;
    // The font's default style goes into the rendering only; the record made at the end keeps the
    // requested style, which is what lookups compare.
    uint8_t* bitmap = GetCharacterBitmap(w, h, pitch, quad, advance, character, size, style | m_DefaultStyle);
    // A size without pixels becomes an empty glyph with no advance, while a null bitmap of zero
    // size keeps its advance.
    if (bitmap == nullptr && (w != 0 || h != 0))
    {
        w = h = 0;
        advance = 0.0f;
    }

    // Wide glyphs are stored turned, so that packing sees mostly tall rectangles.
    std::vector<uint8_t> copy;
    bool flipped = false;
    if (bitmap != nullptr && w > h)
    {
        copy.resize((size_t)w * h);
        const unsigned int newWidth = h, newHeight = w;
        // The picture is mirrored across a diagonal: rows abc, def become fc, eb, da. The flipped
        // flag in the record tells readers of the uv rectangle about it.
        for (unsigned int row = 0; row < newHeight; ++row)
            for (unsigned int column = 0; column < newWidth; ++column)
                copy[(size_t)row * newWidth + column] = bitmap[(size_t)(h - 1 - column) * pitch + (w - 1 - row)];
        w = newWidth;
        h = newHeight;
        pitch = w;
        flipped = true;
        bitmap = copy.data();
    }
    else if (bitmap != nullptr && pitch > w)
    {
        copy.resize((size_t)w * h);
        for (unsigned int row = 0; row < h; ++row)
            std::memcpy(&copy[(size_t)row * w], bitmap + (size_t)row * pitch, w);
        pitch = w;
        bitmap = copy.data();
    }

    const int p = m_CharacterPadding;
    quad.x -= (float)p;
    quad.y += (float)p;
    quad.width += (float)(2 * p);
    quad.height -= (float)(2 * p);

    // Padding counts on both sides, spacing once: 10 pixels with padding 2 and spacing 1 take 15.
    const int rectWidth = (int)w + m_CharacterSpacing + 2 * p;
    const int rectHeight = (int)h + m_CharacterSpacing + 2 * p;
    IntRect placed = {0, 0, rectWidth, rectHeight};
    bool found = false;
    while (!found)
    {
        // A search that began midway has not tried the earlier corners, so the page counts as full
        // only after a pass that started from the first one.
        const bool fromFirst = m_TexturePositionsSearchStart == m_TexturePositions.begin();
        for (TexturePositions::iterator it = m_TexturePositionsSearchStart; it != m_TexturePositions.end(); ++it)
        {
            IntRect r = {it->x, it->y, rectWidth, rectHeight};
            if (!IsRectFree(r))
                continue;
            // Slides the rectangle towards smaller x, then smaller y, one pixel at a time while it
            // stays free, which closes gaps beside earlier glyphs. Neither loop moves below 1.
            for (IntRect moved = r; --moved.x >= 1 && IsRectFree(moved);)
                r.x = moved.x;
            for (IntRect moved = r; --moved.y >= 1 && IsRectFree(moved);)
                r.y = moved.y;
            m_IntRects.push_back(r);
            // The used corner gives way to two new ones: an 11 by 20 rectangle at the origin
            // offers (11, 0) and (0, 20). The next search resumes at the corner after the erased
            // one.
            m_TexturePositionsSearchStart = m_TexturePositions.erase(it);
            m_TexturePositions.insert(TexturePosition{r.x + r.width, r.y});
            m_TexturePositions.insert(TexturePosition{r.x, r.y + r.height});
            placed = r;
            found = true;
            break;
        }
        if (found)
            break;
        if (fromFirst)
        {
            // A 512 by 256 texture with pages of 128 has 4 * 2 = 8 pages. Moving on forgets the
            // rectangles of the page left behind, so no later glyph goes there.
            const int pages = (int)((unsigned int)m_TexWidth / m_PageSize) * (int)((unsigned int)m_TexHeight / m_PageSize);
            if (m_Page + 1 >= pages)
                return false;
            ++m_Page;
            ResetPackingData();
        }
        else
            m_TexturePositionsSearchStart = m_TexturePositions.begin();
    }

    // Pages run along x first, then y. On a 512-wide texture with pages of 128, page 5 has offset
    // 640, which is x 128 and y 128.
    const int pageOffset = m_Page * (int)m_PageSize;
    const int tx = pageOffset % m_TexWidth + placed.x;
    const int ty = (int)m_PageSize * (pageOffset / m_TexWidth) + placed.y;

    Texture2D* texture = AsTexture2D(GetTexture());
    if (bitmap != nullptr && texture != nullptr && w * h != 0)
    {
        if (!UsesImageMode())
            GetGfxDevice().UploadTextureSubData2D(texture->GetTextureID(), bitmap, (int)(w * h), 0, tx + p, ty + p,
                                                  (int)w, (int)h, kTexFormatAlpha8,
                                                  texture->GetActiveTextureColorSpace());
        else if (uint8_t* image = texture->GetRawImageData())
        {
            // The copy is clipped to the texture's real size: at x 250 in a 256-wide image, a
            // glyph 10 wide copies 6 columns.
            const int imageWidth = texture->GetDataWidth();
            const int imageHeight = texture->GetDataHeight();
            for (int row = 0; row < (int)h; ++row)
            {
                const int y = ty + p + row;
                if (y < 0 || y >= imageHeight)
                    continue;
                const int x = tx + p;
                const int first = std::max(0, -x);
                const int last = std::min((int)w, imageWidth - x);
                if (last > first)
                    std::memcpy(image + (size_t)y * imageWidth + x + first, bitmap + (size_t)row * w + first,
                                (size_t)(last - first));
            }
        }
    }

    const float texWidth = (float)m_TexWidth;
    const float texHeight = (float)m_TexHeight;
    // Covers glyph and padding to match the quad, but not the spacing. With no padding, a 10 by 16
    // glyph at (128, 0) in a 256 by 256 texture gets y 0.0625 and height -0.0625.
    const Rectf uv((float)tx / texWidth, (float)(ty + (int)h + 2 * p) / texHeight, (float)((int)w + 2 * p) / texWidth,
                   -(float)((int)h + 2 * p) / texHeight);
    AddCharacterInfoEntry(uv, quad, advance, (int)character, flipped, size, (int)style);
    return true;
}

bool Font::ResetCachedTexture()
{
    if (!IsDynamic())
        return true;
    m_CharacterRects.clear();
    CacheRects();

    const int limit = std::min(gGraphicsCaps.maxTextureSize, kMaxDynamicTextureSize);
    if (m_TexWidth > limit || m_TexHeight > limit)
    {
        ErrorString("Failed to generate dynamic font texture, because all the needed characters do not fit onto a "
                    "single texture. Try using less text or a smaller font size.");
        m_TexWidth = limit;
        m_TexHeight = limit;
        return false;
    }

    Texture2D* texture = AsTexture2D(GetTexture());
    if (texture == nullptr)
        return false;
    const bool imageMode = UsesImageMode();
    if (imageMode)
        texture->SetIsReadable(true);
    else
        texture->SetIsUnreloadable(true);

    if (texture->GetDataWidth() != m_TexWidth || texture->GetDataHeight() != m_TexHeight || !texture->IsUploaded())
    {
        if (!texture->InitTexture(m_TexWidth, m_TexHeight, kTexFormatAlpha8, 0, 1))
            return false;
        texture->UpdateImageData();
    }

    // Glyph uploads write just the glyph's own pixels, so without this clearing old ones would
    // show through in the padding.
    const size_t size = (size_t)m_TexWidth * (size_t)m_TexHeight;
    if (imageMode)
    {
        if (uint8_t* image = texture->GetRawImageData())
            std::memset(image, 0, std::min(size, (size_t)texture->GetDataWidth() * texture->GetDataHeight()));
        texture->UpdateImageData();
    }
    else
    {
        uint8_t stackBuffer[kStackClearBufferSize];
        uint8_t* buffer = stackBuffer;
        if (size > sizeof(stackBuffer))
            buffer = static_cast<uint8_t*>(KORVA_MALLOC(kMemTempAlloc, size));
        std::memset(buffer, 0, size);
        GetGfxDevice().UploadTextureSubData2D(texture->GetTextureID(), buffer, (int)size, 0, 0, 0, m_TexWidth,
                                              m_TexHeight, kTexFormatAlpha8, texture->GetActiveTextureColorSpace());
        if (buffer != stackBuffer)
            KORVA_FREE(kMemTempAlloc, buffer);
    }

    ResetPackingData();
    m_Page = 0;
    // For a font size of 20, 8 * 20 = 160 gives pages of 256. A larger page chosen by GrowTexture
    // is kept, up to the texture width.
    const unsigned int wanted = NextPowerOfTwo(8u * (unsigned int)std::max(m_FontSize, 0));
    m_PageSize = std::min((unsigned int)m_TexWidth, std::max(m_PageSize, wanted));
    return true;
}

// Walks the text and renders each missing glyph. When one does not fit, the walk starts over on an
// emptied atlas with the text plus the glyphs used this frame. Every further failure enlarges the
// texture, so the restarts end either in success or at the size limit.
bool Font::CacheFontForText(const UTF16* text, int length, int size, int style,
                            const std::vector<TextFormatChange>& formatChanges)
{
    if (!IsDynamic())
        return true;
    if (GetTexture() == nullptr)
    {
        ResetCachedTexture();
        return false;
    }

    std::vector<UTF16> collected;
    std::vector<int> collectedSizes, collectedStyles;
    const UTF16* characters = text;
    int count = length;
    bool rebuilding = false;
    bool added = false;
    int largestSize = 0;

    for (bool restart = true; restart;)
    {
        restart = false;
        FormatStack formats(ColorRGBA32(255, 255, 255, 255), size, style);
        size_t nextFormat = 0;
        for (int i = 0; i < count; ++i)
        {
            // Jumps over markup, several changes in a row if need be: a change at 0 with skip 3
            // makes character 3 the next one examined. The changes have to be ordered by start.
            while (nextFormat < formatChanges.size() && i >= formatChanges[nextFormat].start && i < count)
            {
                i += formatChanges[nextFormat].skip;
                formats.PushFormat(formatChanges[nextFormat]);
                ++nextFormat;
            }
            if (i >= count)
                break;
            int wantedSize = formats.Current().size;
            int wantedStyle = formats.Current().style;
            // Glyphs carried over from the caches bring their own size and style; those marked -1
            // follow the formats.
            if (rebuilding && collectedSizes[(size_t)i] != -1)
            {
                wantedSize = collectedSizes[(size_t)i];
                wantedStyle = collectedStyles[(size_t)i];
            }
            if (wantedSize == 0)
                wantedSize = m_FontSize;
            largestSize = std::max(largestSize, wantedSize);

            const UTF16 character = characters[i];
            // A cached glyph is also stamped as used here, so it survives a rebuild caused by a
            // later character.
            if (character < 0x20 || HasCharacterInTexture(character, wantedSize, wantedStyle))
                continue;
            if (AddCharacterToTexture(character, wantedSize, (unsigned int)wantedStyle))
            {
                added = true;
                continue;
            }

            // The atlas is full: start over with this frame's glyphs, in a larger texture when they crowd it.
            if (!rebuilding)
            {
                rebuilding = true;
                // Collecting must come before ResetCachedTexture wipes the caches, and happens
                // only once for that reason. With 100 records, 85 collected entries enlarge the
                // texture, while 50 rebuild it at the same size.
                const size_t records = m_CharacterRects.size();
                count = length;
                CollectAllUsedCharacters(text, count, collected, collectedSizes, collectedStyles);
                characters = collected.data();
                if ((float)count > kGrowthThreshold * (float)records)
                    GrowTexture(largestSize);
            }
            else
                GrowTexture(largestSize);
            if (!ResetCachedTexture())
                return false;
            restart = true;
            break;
        }
    }

    if (UsesImageMode() && added)
        if (Texture2D* texture = AsTexture2D(GetTexture()))
            texture->UpdateImageData();

    if (rebuilding)
    {
        collected.clear();
        // Glyphs have moved, so text meshes need new texture coordinates. If building them sets
        // off another rebuild, the raised counter leaves the script call to the outermost one.
        ++s_FontRebuildNesting;
        ApplyToMeshes();
        --s_FontRebuildNesting;
        if (s_FontRebuildNesting == 0)
            InvokeFontTextureRebuiltCallback();
    }
    return true;
}
}
