/*
 * Lays a string out with a font and turns it into quads, index lists for each material and caret
 * positions. Setup must run first: it parses the tags, caches the glyphs and sizes the arrays that
 * ProcessString fills. ProcessString walks the text with a pen, placing characters as if lines
 * were left-aligned and of plain height; a line is aligned and shifted down once it ends and its
 * width and height are known. Character position p owns vertices 4p to 4p + 3 and caret p, also
 * for spaces and tags, so the arrays can be indexed alike. GetBounds and SetMeshData read the
 * finished result.
 */
#include "Runtime/TextRendering/NativeTextGenerator.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace TextRenderingPrivate
{
namespace
{
// Hide flags of objects the engine makes for its own use.
const int kEngineObjectHideFlags = 61;
// Position, colour and first texture coordinate.
const uint32_t kTextChannelMask = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) |
                                  (1u << kShaderChannelTexCoord0);

// Rounds halves up, toward positive infinity: 0.5 gives 1 and -0.5 gives 0.
float RoundPixel(float v)
{
    return std::floor(v + 0.5f);
}
}

// Moves whole characters, four vertices and one caret for each. Both pointers must refer to the
// same character; a null caret pointer moves the vertices alone.
void OffsetCharacters(const Vector2f& offset, UI::UIVertex* firstVertex, Vector2f* firstCaret, int count)
{
    for (int i = 0; i < 4 * count; ++i)
    {
        firstVertex[i].position.x += offset.x;
        firstVertex[i].position.y += offset.y;
    }
    if (firstCaret == nullptr)
        return;
    for (int i = 0; i < count; ++i)
    {
        firstCaret[i].x += offset.x;
        firstCaret[i].y += offset.y;
    }
}

// A font size of 0 selects the font's own size. The scale factor is applied before rounding, so
// size 13 at scale 1.5 is 19.5 and becomes 20. The format stack starts from m_EffectiveSize, which
// therefore has to be declared, and so initialised, before it. A previous character of -1 means
// that none has been placed yet.
NativeTextGenerator::NativeTextGenerator(const UTF16String& text, Font& font, ColorRGBA32 color, int fontSize,
                                         Vector2f extents, bool richText, int fontStyle, float lineSpacing,
                                         int alignment, int tabSize, bool pixelCorrect, float scaleFactor, bool,
                                         bool generateOutOfBounds, dynamic_array<UI::UIVertex>& vertices)
    : m_Text(text),
      m_Font(font),
      m_Color(color),
      m_EffectiveSize(
          SaturatedInt(std::floor(scaleFactor * (float)(fontSize != 0 ? fontSize : font.GetFontSize()) + 0.5f))),
      m_Extents(extents),
      m_RichText(richText),
      m_FontStyle(fontStyle),
      m_LineSpacing(lineSpacing),
      m_Alignment(alignment),
      m_TabSize(tabSize),
      m_PixelCorrect(pixelCorrect),
      m_ScaleFactor(scaleFactor),
      m_GenerateOutOfBounds(generateOutOfBounds),
      m_Vertices(vertices),
      m_NextFormat(0),
      m_FormatStack(color, m_EffectiveSize, fontStyle),
      m_MaterialCount(1),
      m_MinFormatSize(0.0f),
      m_Position(0),
      m_PenX(0.0f),
      m_PenY(0.0f),
      m_LineHeight(0.0f),
      m_DefaultLineHeight(0.0f),
      m_WidestLine(0.0f),
      m_LineStart(0),
      m_LineWidth(0.0f),
      m_WordStart(0),
      m_WordStartX(0.0f),
      m_WordWidth(0.0f),
      m_LastWordEndX(0.0f),
      m_PendingSpaceWidth(0.0f),
      m_PendingSpaceCount(0),
      m_PreviousCharacter(-1),
      m_CharacterCount(0),
      m_Fits(true),
      m_TabStopWidth(0.0f)
{
}

float NativeTextGenerator::Round(float v) const
{
    return m_PixelCorrect ? RoundPixel(v) : v;
}

// Scales the font's line spacing by the size ratio, then by the line spacing setting: a font of
// size 16 with spacing 18 gives 36 at size 32, and 54 with a setting of 1.5. If either size is 0
// the ratio is left out, which also avoids dividing by zero.
float NativeTextGenerator::FormatLineHeight(int size) const
{
    const float fontLineSpacing = m_Font.GetLineSpacing();
    const int fontSize = m_Font.GetFontSize();
    const float height =
        size != 0 && fontSize != 0 ? fontLineSpacing * (float)size / (float)fontSize : fontLineSpacing;
    return Round(height * m_LineSpacing);
}

// Returns whether at least one line of the default height fits into the extents. The arrays are
// sized either way.
bool NativeTextGenerator::Setup()
{
    if (m_RichText && m_Text.length > 0)
        GetFormatString(m_Text.text, m_Text.length, m_Format, m_ScaleFactor);

    // Sizes of the changes already carry the scale factor.
    bool anySize = false;
    float minSize = 0.0f;
    m_MaterialCount = 1;
    for (TextFormatChange& change : m_Format)
    {
        // Closing tags bring no size of their own, so they are left out of the minimum. An opening
        // tag with size 0 counts as the effective size.
        if ((change.flags & kFormatPop) == 0 && (change.flags & kFormatSize) != 0)
        {
            const float size = change.size != 0 ? (float)change.size : (float)m_EffectiveSize;
            minSize = anySize ? std::min(minSize, size) : size;
            anySize = true;
        }
        if ((change.flags & (kFormatMaterial | kFormatImage)) != 0 && (change.flags & kFormatPop) == 0)
        {
            // Negative indices would address lists below the first one.
            if (change.material < 0 || change.material >= kMaxMaterials)
            {
                WarningString(Format("Only %d materials are allowed per TextMesh.", (int)kMaxMaterials).c_str());
                change.material = 0;
            }
            // The count is the highest index used plus one, so a text using just material 2 still
            // gets three lists and the list index stays equal to the material index.
            m_MaterialCount = std::max(m_MaterialCount, change.material + 1);
        }
    }
    m_MinFormatSize = minSize;

    {
        // The earlier setting is kept and put back, rather than cleared, so a caller that had
        // already turned it on does not lose it.
        const bool previous = GetDisableImmediateDestruction();
        SetDisableImmediateDestruction(true);
        const UTF16 space = ' ';
        const std::vector<TextFormatChange> noChanges;
        // The space is cached by itself because the tab stop below measures it even when the text
        // contains none.
        m_Font.CacheFontForText(&space, 1, m_EffectiveSize, m_FontStyle, noChanges);
        m_Font.CacheFontForText(m_Text.text, m_Text.length, m_EffectiveSize, m_FontStyle, m_Format);
        SetDisableImmediateDestruction(previous);
    }

    const float spaceWidth = m_Font.GetCharacterWidth(' ', m_EffectiveSize, m_FontStyle);
    // Four pixels stand in for a space without width. With tab size 4, a space of 4.5 gives stops
    // 18 apart and a space of 0 gives 16.
    m_TabStopWidth = std::trunc((float)m_TabSize * (spaceWidth != 0.0f ? spaceWidth : 4.0f));

    // The default height follows the smallest size in use, so a line of small text can be low;
    // larger characters raise their line as they are placed. With effective size 20, a tag of size
    // 10 and a font of size 16 with spacing 18, it is 11.25, or 11 when pixel-correct.
    float m = (float)m_EffectiveSize;
    if (anySize)
        m = std::min(m, minSize);
    const float fontLineSpacing = m_Font.GetLineSpacing();
    const int fontSize = m_Font.GetFontSize();
    m_DefaultLineHeight =
        Round((m != 0.0f && fontSize != 0 ? fontLineSpacing * m / (float)fontSize : fontLineSpacing) * m_LineSpacing);
    m_LineHeight = m_DefaultLineHeight;

    m_CharacterCount = m_Text.length;
    // Indices are 16 bits wide, and one position beyond the text needs four vertices as well.
    // 16382 characters need 65532 vertices and pass; 16383 need 65536 and are cut.
    if (4 * m_CharacterCount + 4 > 65535)
    {
        ErrorString("String too long for TextMeshGenerator. Cutting off characters.");
        m_CharacterCount = kMaxCharacters;
    }

    // The extra position holds the caret after the last character and the closing line break.
    // Everything starts at zero, so positions that are not reached when the layout stops early
    // still hold defined values.
    const size_t positions = (size_t)m_CharacterCount + 1;
    m_Cursors.resize_initialized(positions, Vector2f());
    m_CharacterWidths.resize_initialized(positions, 0.0f);
    m_PositionHeights.resize_initialized(positions, 0.0f);
    m_Vertices.resize_initialized(4 * positions, UI::UIVertex());
    // A height of 0 does not mean unlimited here, unlike a wrap width of 0.
    m_Fits = m_Extents.y >= m_DefaultLineHeight;
    return m_Fits;
}

// Lets the first material's list write into the caller's buffer, which must stay alive while the
// list is used. The capacity counts indices, six for each drawn character. The resize to 0 makes
// the first appended index land at the start of the buffer.
void NativeTextGenerator::SetIndexStorage(uint16_t* storage, int capacity)
{
    m_Indices[0].assign_external(storage, storage + capacity);
    m_Indices[0].resize_uninitialized(0);
}

// Returns whether the text fitted. When characters out of bounds are wanted, the walk goes on to
// the end and just the result turns false; otherwise it stops at the first line that has no room.
bool NativeTextGenerator::ProcessString()
{
    m_Position = 0;
    // The loop includes the position after the last character, where a line break is made up to
    // close the last line: "ab" is handled as a, b, break.
    while (m_Position <= m_CharacterCount)
    {
        // Must come before the character is read, since it can move m_Position past tags.
        ProcessFormatForPosition();
        const UTF16 character = m_Position < m_CharacterCount ? m_Text.text[m_Position] : (UTF16)'\n';
        m_Cursors[m_Position] = Vector2f(m_PenX, m_PenY);
        switch (character)
        {
            case '\t':
                if (!InsertTab())
                    return false;
                break;
            case ' ':
                InsertSpace();
                break;
            case '\n':
                if (!InsertLineBreak())
                {
                    // A failed break means there is no room for another line. That does not matter
                    // at the closing break, as no line follows it. For "a\nb" in a height of one
                    // line the break at position 1 fails, 1 is not 3, and the text does not fit.
                    m_Fits = m_Fits && m_Position == m_CharacterCount;
                    if (!m_GenerateOutOfBounds)
                        return m_Fits;
                }
                break;
            default:
                if (!InsertCharacter(character))
                    return false;
                break;
        }
        ++m_Position;
    }
    return m_Fits;
}

// Collapses the quad to a point at the pen and adds no indices, so nothing is drawn while the
// position keeps its four vertices.
void NativeTextGenerator::WriteInvisibleQuad(int position)
{
    UI::UIVertex* quad = &m_Vertices[4 * (size_t)position];
    for (int i = 0; i < 4; ++i)
    {
        quad[i].position = Vector3f(m_PenX, m_PenY, 0.0f);
        quad[i].color = m_FormatStack.Current().color;
        quad[i].uv0 = Vector2f();
    }
}

// Splits the quad into two triangles that share the edge between corners 0 and 2. A first vertex
// of 8 appends 9, 10, 8 and 10, 11, 8. The length limit in Setup keeps the sums within 16 bits.
void NativeTextGenerator::AddQuadIndices(int material, int firstVertex)
{
    IndexList& list = m_Indices[material];
    const uint16_t order[6] = {1, 2, 0, 2, 3, 0};
    for (uint16_t corner : order)
        list.push_back((uint16_t)(firstVertex + corner));
}

void NativeTextGenerator::ProcessFormatForPosition()
{
    // Adjacent tags are handled in one call, because skipping one can reach the start of the next:
    // in "<b><i>x" the position goes from 0 to 3 and then to 6.
    while (m_NextFormat < m_Format.size() && m_Position >= m_Format[m_NextFormat].start)
    {
        const TextFormatChange& change = m_Format[m_NextFormat];
        const int first = m_Position;
        m_Position += change.skip;
        if (m_Position > m_CharacterCount)
        {
            // The tag runs past the characters laid out.
            for (int position = first; position < m_CharacterCount; ++position)
            {
                WriteInvisibleQuad(position);
                m_Cursors[position] = Vector2f(m_PenX, m_PenY);
                m_PositionHeights[position] = m_LineHeight;
            }
            m_Position = m_CharacterCount;
            m_PositionHeights[m_Position] = m_LineHeight;
            // Drops the remaining changes, as they would start beyond the text that is laid out.
            m_NextFormat = m_Format.size();
            return;
        }
        for (int position = first; position < m_Position; ++position)
        {
            WriteInvisibleQuad(position);
            // Tag characters keep the caret where the text continues, so carets stay in reading order.
            m_Cursors[position] = Vector2f(m_PenX, m_PenY);
            m_PositionHeights[position] = m_LineHeight;
        }
        m_FormatStack.PushFormat(change);

        // The image takes over the quad of its tag's last character. The tag must have skipped at
        // least one, or p - 1 would be the quad of the character before it, or -1 at the start.
        if ((change.flags & kFormatImage) != 0 && (change.flags & kFormatPop) == 0 && m_Position > first)
        {
            const TextFormat& format = m_FormatStack.Current();
            const float ascent = m_Font.GetAscent();
            const int fontSize = m_Font.GetFontSize();
            const int size = format.size != 0 ? format.size : fontSize;
            // The image is as high as the ascent at the current size, and its width keeps the
            // aspect of the rectangle. An ascent of 15 at font size 16 gives 30 at size 32, and a
            // rectangle twice as wide as high then gives a width of 60.
            const float v = fontSize != 0 ? ascent * (float)size / (float)fontSize : ascent;
            const Rectf& image = change.imageRect;
            // An image without height has no aspect: the quad takes no width.
            float w = image.height > 0.0f ? v * (image.width / image.height) : 0.0f;
            // Dividing by a tiny height can overflow, and such a width would spoil the pen for the
            // rest of the line.
            if (!std::isfinite(w))
                w = 0.0f;
            const int p = m_Position;
            UI::UIVertex* quad = &m_Vertices[4 * (size_t)(p - 1)];
            quad[0].position = Vector3f(m_PenX, m_PenY + ascent - v, 0.0f);
            quad[1].position = Vector3f(m_PenX + w, m_PenY + ascent - v, 0.0f);
            quad[2].position = Vector3f(m_PenX + w, m_PenY + ascent, 0.0f);
            quad[3].position = Vector3f(m_PenX, m_PenY + ascent, 0.0f);
            quad[0].uv0 = Vector2f(image.x, image.y + image.height);
            quad[1].uv0 = Vector2f(image.x + image.width, image.y + image.height);
            quad[2].uv0 = Vector2f(image.x + image.width, image.y);
            quad[3].uv0 = Vector2f(image.x, image.y);
            for (int i = 0; i < 4; ++i)
                quad[i].color = format.color;
            m_PenX += Round(w);
            m_LineWidth = m_PenX;
            m_LineHeight = std::max(m_LineHeight, w);
            AddQuadIndices(format.material, 4 * p - 4);
        }
        ++m_NextFormat;
    }
    // InsertCharacter and the break checks read this height, so it is set here, after the tags and
    // before the character is placed.
    m_PositionHeights[m_Position] = FormatLineHeight(m_FormatStack.Current().size);
}

// Covers first up to but not including last; an empty range gives 0.
float NativeTextGenerator::MaxHeight(int first, int last) const
{
    float height = 0.0f;
    for (int position = first; position < last; ++position)
        height = std::max(height, m_PositionHeights[position]);
    return height;
}

// Lowers the characters of a finished line to suit its height h, which is not known while they are
// being placed. Carets move along with the quads.
void NativeTextGenerator::ShiftDown(float h, int first, int count)
{
    const float shift = GetFontAscentForSize(h);
    if (shift != 0.0f && count > 0)
        OffsetCharacters(Vector2f(0.0f, shift), &m_Vertices[4 * (size_t)first], &m_Cursors[first], count);
}

// Places the character at the pen first and tests the wrap width afterwards, moving the current
// word to a new line if needed. Returns false when that line has no room and characters out of
// bounds are not wanted.
bool NativeTextGenerator::InsertCharacter(UTF16 character)
{
    const TextFormat& format = m_FormatStack.Current();
    const int i = m_Position;
    Rectf r, u;
    bool flipped = false;
    m_Font.GetCharacterRenderInfo(character, format.size, format.style, r, u, flipped);
    float a = m_Font.GetCharacterWidth(character, format.size, format.style);
    if (m_PixelCorrect)
    {
        a = RoundPixel(a);
        r = Rectf(RoundPixel(r.x), RoundPixel(r.y), RoundPixel(r.width), RoundPixel(r.height));
    }
    m_CharacterWidths[i] = a;

    Font::KerningValues& kerning = m_Font.GetKerningValues();
    if (!kerning.empty() && m_PreviousCharacter != -1)
    {
        Font::KerningValues::const_iterator found =
            kerning.find(Font::KerningPair((uint16_t)m_PreviousCharacter, (uint16_t)character));
        if (found != kerning.end())
        {
            // Kerning scales with the ratio of sizes: a value of -1 in a font of size 16 becomes
            // -2 at effective size 32.
            const int fontSize = m_Font.GetFontSize();
            const float scale = fontSize != 0 ? (float)m_EffectiveSize / (float)fontSize : 1.0f;
            m_PenX += Round(found->second * scale);
        }
    }

    UI::UIVertex* quad = &m_Vertices[4 * (size_t)i];
    const float px = m_PenX, py = m_PenY;
    // The glyph rectangle's y runs against the layout's, which grows downward, hence the
    // subtraction.
    quad[0].position = Vector3f(px + r.x, py - r.y, 0.0f);
    quad[1].position = Vector3f(px + r.x + r.width, py - r.y, 0.0f);
    quad[2].position = Vector3f(px + r.x + r.width, py - (r.y + r.height), 0.0f);
    quad[3].position = Vector3f(px + r.x, py - (r.y + r.height), 0.0f);
    quad[0].uv0 = Vector2f(u.x, u.y + u.height);
    quad[1].uv0 = Vector2f(u.x + u.width, u.y + u.height);
    quad[2].uv0 = Vector2f(u.x + u.width, u.y);
    quad[3].uv0 = Vector2f(u.x, u.y);
    // Swapping two opposite corners transposes the texture, so a glyph stored on its side in the
    // atlas appears upright.
    if (flipped)
        std::swap(quad[0].uv0, quad[2].uv0);
    for (int corner = 0; corner < 4; ++corner)
        quad[corner].color = format.color;
    IndexList& list = m_Indices[format.material];
    AddQuadIndices(format.material, 4 * i);

    m_LineHeight = std::max(m_LineHeight, m_PositionHeights[i]);

    const float wrapWidth = m_Extents.x;
    // Spaces do not cause a wrap themselves; the test is made by the next character. With a wrap
    // width of 100, a pen at 96 and an advance of 6 go over.
    if (wrapWidth > 0.0f && m_PenX + a > wrapWidth)
    {
        if (m_WordStart == m_LineStart)
        {
            // A word longer than the line breaks at this character.
            m_WordStart = i;
            m_WordStartX = m_PenX;
            m_WordWidth = 0.0f;
            m_LastWordEndX = m_PenX;
            m_PendingSpaceWidth = 0.0f;
            m_PendingSpaceCount = 0;
        }
        // The first character of a line stays on it, however wide.
        if (m_WordStart > m_LineStart)
        {
            // The finished line is measured without the word that leaves it, and the new line from
            // that word, but at least at the default height. With a height of 40 and lines of 18,
            // the second line needs 36 and fits, while the third needs 54 and does not.
            float finished = MaxHeight(m_LineStart, m_WordStart);
            const float next = std::max(m_DefaultLineHeight, MaxHeight(m_WordStart, i + 1));
            if (m_Extents.y < m_PenY + finished + next)
            {
                m_Fits = false;
                if (!m_GenerateOutOfBounds)
                {
                    // The word now stays on this line as far as it got, so the height is taken
                    // again with it. The refused character loses the six indices added above and
                    // its quad collapses, then the line is closed without it.
                    finished = MaxHeight(m_LineStart, i + 1);
                    list.resize_uninitialized(list.size() - 6);
                    WriteInvisibleQuad(i);
                    const int lineCount = i - m_LineStart;
                    ShiftDown(finished, m_LineStart, lineCount);
                    FixLineOffset(m_PenX - m_PendingSpaceWidth, m_LineStart, lineCount - m_PendingSpaceCount);
                    m_WidestLine = std::max(m_WidestLine, m_PenX);
                    m_PenY += finished;
                    return false;
                }
            }
            ShiftDown(finished, m_LineStart, m_WordStart - m_LineStart);
            m_LineStarts.push_back(m_LineStart);
            m_LineHeights.push_back(finished);
            // The width ends at the last word, so trailing spaces do not push centred or
            // right-aligned text aside.
            FixLineOffset(m_LastWordEndX, m_LineStart, m_WordStart - m_LineStart);
            m_WidestLine = std::max(m_WidestLine, m_WordStartX);
            m_PenY += finished;
            // Carries the word, including the current character, to the start of the next line.
            // For a word starting at x 60 and a finished height of 18 it moves by -60 and 18, and
            // a pen at 96 goes to 36. The word is not yet aligned or lowered; that happens when
            // its own line ends. m_WordStartX may be cleared only after these uses.
            OffsetCharacters(Vector2f(-m_WordStartX, finished), &m_Vertices[4 * (size_t)m_WordStart],
                             &m_Cursors[m_WordStart], i + 1 - m_WordStart);
            m_PenX -= m_WordStartX;
            // The spaces before the moved word end the finished line; they do not widen the new one.
            m_PendingSpaceWidth = 0.0f;
            m_PendingSpaceCount = 0;
            m_LineWidth = m_WordWidth;
            m_LineStart = m_WordStart;
            m_WordStartX = 0.0f;
            m_LineHeight = next;
        }
    }

    m_WordWidth += a;
    m_PenX += a;
    // Spaces count toward the line width once a character follows them. With letters 10 wide and
    // spaces 5 wide, "ab " has a line width of 20 while the pen is at 25.
    m_LineWidth += a + m_PendingSpaceWidth;
    m_PendingSpaceWidth = 0.0f;
    m_PendingSpaceCount = 0;
    m_PreviousCharacter = character;
    return true;
}

// Moves the pen without testing the wrap width. The first space of a run records where the word
// before it ended, and each space moves the start of the next word behind itself.
void NativeTextGenerator::InsertSpace()
{
    const TextFormat& format = m_FormatStack.Current();
    WriteInvisibleQuad(m_Position);
    const float width = Round(m_Font.GetCharacterWidth(' ', format.size, format.style));
    m_CharacterWidths[m_Position] = width;
    if (m_PendingSpaceCount == 0)
        m_LastWordEndX = m_PenX;
    m_PendingSpaceWidth += width;
    ++m_PendingSpaceCount;
    m_WordStart = m_Position + 1;
    m_WordWidth = 0.0f;
    m_PenX += width;
    m_WordStartX = m_PenX;
}

// Moves the pen to the next tab stop, or ends the line if that stop lies beyond the wrap width.
// With stops 16 apart a pen at 20 goes to 32, and so does one exactly at 16.
bool NativeTextGenerator::InsertTab()
{
    if (m_PendingSpaceCount == 0)
        m_LastWordEndX = m_PenX;
    // The line width is set to the stop below, which already covers any spaces before the tab.
    m_PendingSpaceWidth = 0.0f;
    m_PendingSpaceCount = 0;
    m_CharacterWidths[m_Position] = 0.0f;
    // Without a stop width a tab does not move the pen.
    const float stop =
        m_TabStopWidth > 0.0f ? m_TabStopWidth * (std::floor(m_PenX / m_TabStopWidth) + 1.0f) : m_PenX;
    const float wrapWidth = m_Extents.x;
    if (wrapWidth <= 0.0f || stop <= wrapWidth)
    {
        m_PenX = stop;
        m_LineWidth = stop;
        WriteInvisibleQuad(m_Position);
        m_WordStart = m_Position + 1;
        m_WordStartX = m_PenX;
        m_WordWidth = 0.0f;
        return true;
    }

    // The tab becomes the last character of the line it ends, so the new line begins after it.
    WriteInvisibleQuad(m_Position);
    const int count = m_Position + 1 - m_LineStart;
    FixLineOffset(m_LineWidth, m_LineStart, count);
    ShiftDown(m_LineHeight, m_LineStart, count);
    m_LineStarts.push_back(m_LineStart);
    m_LineHeights.push_back(m_LineHeight);
    m_WidestLine = std::max(m_WidestLine, m_LineWidth);
    m_PenY += m_LineHeight;
    // The next line's characters are not known yet, so the height at the tab stands in for them.
    if (m_Extents.y < m_PenY + m_PositionHeights[m_Position])
    {
        m_Fits = false;
        if (!m_GenerateOutOfBounds)
            return false;
    }
    m_LineHeight = m_DefaultLineHeight;
    m_PenX = 0.0f;
    m_LineWidth = 0.0f;
    m_LineStart = m_WordStart = m_Position + 1;
    m_WordStartX = 0.0f;
    m_WordWidth = 0.0f;
    return true;
}

// Ends the line with the break as its last character and starts the next. False means that another
// line has no room; ProcessString decides whether that matters. Without out-of-bounds characters
// the line state is left as it is then, since the walk stops.
bool NativeTextGenerator::InsertLineBreak()
{
    WriteInvisibleQuad(m_Position);
    m_CharacterWidths[m_Position] = 0.0f;
    const int count = m_Position + 1 - m_LineStart;
    FixLineOffset(m_LineWidth, m_LineStart, count);
    ShiftDown(m_LineHeight, m_LineStart, count);
    m_LineStarts.push_back(m_LineStart);
    m_LineHeights.push_back(m_LineHeight);
    m_WidestLine = std::max(m_WidestLine, m_LineWidth);
    m_PenY += m_LineHeight;
    bool result = true;
    if (m_Extents.y < m_PenY + m_PositionHeights[m_Position])
    {
        if (!m_GenerateOutOfBounds)
            return false;
        result = false;
    }
    m_LineHeight = m_DefaultLineHeight;
    m_PenX = 0.0f;
    m_LineWidth = 0.0f;
    m_PendingSpaceWidth = 0.0f;
    m_PendingSpaceCount = 0;
    m_LineStart = m_WordStart = m_Position + 1;
    m_WordStartX = 0.0f;
    m_WordWidth = 0.0f;
    return result;
}

float NativeTextGenerator::GetFontAscentForSize(float h) const
{
    // A font that is not dynamic moves down by just the height beyond the default line.
    if (!m_Font.IsDynamic())
        return h - m_DefaultLineHeight;
    // For a dynamic font the shift is 0 at the font's own spacing and grows with the height: an
    // ascent of 15 and a spacing of 18 give 15 for a line of 36. The zero test guards the
    // division.
    const float spacing = m_LineSpacing * m_Font.GetLineSpacing();
    if (spacing == 0.0f)
        return 0.0f;
    return Round(m_Font.GetAscent() * (h / spacing - 1.0f));
}

// Aligns a finished line around x = 0: a width of 50 moves by -25 when centred and by -50 when
// right-aligned. Left-aligned lines stay where they are.
void NativeTextGenerator::FixLineOffset(float width, int first, int count)
{
    if (count <= 0)
        return;
    float offset;
    if (m_Alignment == 1)
        offset = Round(-width * 0.5f);
    else if (m_Alignment == 2)
        offset = -width;
    else
        return;
    OffsetCharacters(Vector2f(offset, 0.0f), &m_Vertices[4 * (size_t)first], &m_Cursors[first], count);
}

// Matches the shifts made by FixLineOffset, using the widest line. The height is the sum of the
// lines closed so far. A pixel-correct centred text 101 wide runs from -51 to 50; an unknown
// alignment gets no width.
Rectf NativeTextGenerator::GetBounds() const
{
    const float widest = Round(m_WidestLine);
    const float half = Round(m_WidestLine * 0.5f);
    switch (m_Alignment)
    {
        case 0:
            return Rectf(0.0f, 0.0f, widest, m_PenY);
        case 1:
            return Rectf(-half, 0.0f, widest, m_PenY);
        case 2:
            return Rectf(-widest, 0.0f, widest, m_PenY);
        default:
            return Rectf(0.0f, 0.0f, 0.0f, m_PenY);
    }
}

// Copies the layout into the entry's mesh, creating it the first time and reusing it later. Call
// it after ProcessString.
void NativeTextGenerator::SetMeshData(TextMeshGenerator& entry)
{
    Mesh* mesh = entry.m_Mesh;
    if (mesh != nullptr)
        mesh->Clear(true);
    else
    {
        mesh = CreateObjectFromCode<Mesh>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
        mesh->SetHideFlags(kEngineObjectHideFlags);
        // Regenerated whenever its text changes: dynamic buffers from the start.
        mesh->MarkDynamic();
        entry.m_Mesh = mesh;
        entry.m_MeshInstanceID = mesh->GetInstanceID();
    }

    const size_t vertexCount = m_Vertices.size();
    mesh->ResizeVertices((uint32_t)vertexCount, kTextChannelMask);
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    dynamic_array<ColorRGBA32> colors(kMemTempAlloc);
    dynamic_array<Vector2f> uvs(kMemTempAlloc);
    // Left uninitialised because the loop below writes every element.
    positions.resize_uninitialized(vertexCount);
    colors.resize_uninitialized(vertexCount);
    uvs.resize_uninitialized(vertexCount);
    for (size_t v = 0; v < vertexCount; ++v)
    {
        positions[v] = m_Vertices[v].position;
        colors[v] = m_Vertices[v].color;
        uvs[v] = m_Vertices[v].uv0;
    }
    mesh->SetVertices(positions.data(), vertexCount);
    mesh->SetColors(colors.data(), vertexCount);
    mesh->SetUv(0, uvs.data(), vertexCount);
    mesh->SetBufferLabel(gGraphicsCaps.textMeshBufferFlag ? kGfxBufferLabelInternal : kGfxBufferLabelDefault);

    mesh->SetSubMeshCount((uint32_t)m_MaterialCount);
    for (int material = 0; material < m_MaterialCount; ++material)
    {
        const IndexList& list = m_Indices[material];
        // A material that no character uses keeps its submesh without indices, so later submeshes
        // still match their material numbers.
        if (!list.empty())
            mesh->SetIndicesComplex(list.data(), (uint32_t)list.size(), (uint32_t)material, kPrimitiveTriangles,
                                    kIndicesAre16Bit);
    }

    // The bounds come from the layout, not the vertices, so they span whole lines, including the
    // room around the glyphs.
    const Rectf bounds = GetBounds();
    mesh->SetBounds(AABB(MinMaxAABB(Vector3f(bounds.x, bounds.y, 0.0f),
                                    Vector3f(bounds.x + bounds.width, bounds.y + bounds.height, 0.0f))));
    mesh->SetChannelsDirty(kTextChannelMask, true);

    // The entry gets its own copy of the carets, one more than there are characters laid out.
    entry.m_CursorPositions.assign(m_Cursors.begin(), m_Cursors.end());
}
}
