/*
 * Lays out text as meshes and shares each result among callers that ask for the same text, font
 * and settings. Get normalises the request, searches a process-wide list and, on a miss, builds an
 * entry whose Generate runs NativeTextGenerator. GetTextOffset places the finished block in a
 * rectangle, and the two cursor methods build on it to convert between character indices and
 * points. Entries are stamped with the frame of their last use; GarbageCollect deletes stale ones
 * and Flush deletes the whole list, so a pointer from Get is borrowed and must not be held across
 * either.
 */
#include "Runtime/TextRendering/TextMeshGenerator.h"

#include <cfloat>
#include <cmath>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/NativeTextGenerator.h"
#include "Runtime/Utilities/LogAssert.h"

// Indexed by anchor: the three columns repeat for each row, so anchor 5 gives kRight.
const int kTextAnchorToAlignment[9] = {kLeft, kCenter, kRight, kLeft, kCenter, kRight, kLeft, kCenter, kRight};

namespace TextRenderingPrivate
{
namespace
{
// Entries frames without use survive collection.
const int kUnusedFramesKept = 5;
// Index storage below this many bytes lives on the stack.
const size_t kStackIndexBytes = 2000;

// Never destroyed: players clean up from exit handlers, after function statics made later are gone.
std::vector<TextMeshGenerator*>& Cache()
{
    static std::vector<TextMeshGenerator*>* cache = new std::vector<TextMeshGenerator*>();
    return *cache;
}

int CurrentFrame()
{
    const TimeManager* time = GetTimeManagerPtr();
    // Without a time manager the frame is 0, so entries stamped earlier with a higher frame get a
    // negative age and survive collection.
    return time != nullptr ? time->GetFrameCount() : 0;
}
}

Font* GetBuiltinFont()
{
    // Kept by instance ID, so that a destroyed font is looked up again.
    static PPtr<Font> builtin;
    Font* font = builtin.Resolve();
    if (font != nullptr)
        return font;
    BuiltinResourceManager* manager = GetBuiltinResourceManagerPtr();
    if (manager == nullptr)
        return nullptr;
    font = ObjectCast<Font>(manager->GetResource(ClassID(Font), "Arial.ttf"));
    // A failed lookup leaves nothing to resolve, so the next call asks the manager again.
    builtin = PPtr<Font>(font);
    return font;
}

TextMeshGenerator::TextMeshGenerator(const UTF16String& text, Font& font, int anchor, int alignment, float wrapWidth,
                                     float tabSize, float lineSpacing, bool richText, bool pixelCorrect,
                                     ColorRGBA32 color, int fontSize, int fontStyle)
    : m_Mesh(nullptr),
      m_MeshInstanceID(0),
      m_Font(&font),
      m_Anchor(anchor),
      m_PixelCorrect(pixelCorrect),
      m_WrapWidth(wrapWidth),
      m_Alignment(alignment),
      m_LineSpacing(lineSpacing),
      m_TabSize(tabSize),
      m_RichText(richText),
      m_FontSize(fontSize),
      m_FontStyle(fontStyle),
      m_Color(color),
      m_Text(text),
      m_LastUsedFrame(0)
{
}

TextMeshGenerator::~TextMeshGenerator()
{
    // The mesh may have been destroyed elsewhere, leaving m_Mesh dangling. Looking it up by ID and
    // comparing addresses detects that without touching the object.
    if (m_Mesh != nullptr && Object::IDToPointer(m_MeshInstanceID) == m_Mesh)
        DestroySingleObject(m_Mesh);
}

Font* TextMeshGenerator::GetFont() const
{
    return m_Font.Resolve();
}

const std::vector<TextMeshGenerator*>& TextMeshGenerator::GetCache()
{
    return Cache();
}

bool TextMeshGenerator::Matches(const UTF16String& text, int fontID, int anchor, int alignment, float wrapWidth,
                                float tabSize, float lineSpacing, bool richText, bool pixelCorrect, ColorRGBA32 color,
                                int fontSize, int fontStyle) const
{
    // The font is compared by instance ID, so it need not be loaded. kDontCareAnchor skips the
    // alignment test as well as the anchor test, and the floats must be exactly equal.
    return m_Font.GetInstanceID() == fontID &&
           (anchor == kDontCareAnchor || (m_Anchor == anchor && m_Alignment == alignment)) &&
           m_WrapWidth == wrapWidth && m_TabSize == tabSize && m_LineSpacing == lineSpacing && m_Text == text &&
           m_FontSize == fontSize && m_FontStyle == fontStyle && m_RichText == richText &&
           m_PixelCorrect == pixelCorrect && m_Color.r == color.r && m_Color.g == color.g && m_Color.b == color.b &&
           m_Color.a == color.a;
}

TextMeshGenerator* TextMeshGenerator::Get(const UTF16String& text, Font* font, int anchor, int alignment,
                                          float wrapWidth, float tabSize, float lineSpacing, bool richText,
                                          bool pixelCorrect, ColorRGBA32 color, int fontSize, int fontStyle)
{
    if (font == nullptr)
        font = GetBuiltinFont();
    if (font == nullptr)
    {
        ErrorString("Text cannot be laid out: no font was given and the built-in font is missing.");
        return nullptr;
    }

    bool droppedOverride = false;
    // Both adjustments must come before the search, because entries store the adjusted values. For
    // a font that is not dynamic, requests with size 20 and size 0 therefore share one entry.
    if (!font->IsDynamic())
    {
        droppedOverride = fontSize != 0 || fontStyle != 0;
        fontSize = 0;
        fontStyle = 0;
    }
    // The range test guards the table lookup; with an anchor outside 0 to 8, kAuto is passed on
    // unchanged.
    if (alignment == kAuto && anchor >= 0 && anchor <= 8)
        alignment = kTextAnchorToAlignment[anchor];

    const int fontID = font->GetInstanceID();
    const int frame = CurrentFrame();
    for (TextMeshGenerator* entry : Cache())
    {
        if (entry->Matches(text, fontID, anchor, alignment, wrapWidth, tabSize, lineSpacing, richText, pixelCorrect,
                           color, fontSize, fontStyle))
        {
            // A hit renews the stamp, which keeps a text that is requested every frame out of
            // collection.
            entry->m_LastUsedFrame = frame;
            return entry;
        }
    }

    // Given only on a miss, so a text requested each frame does not repeat the warning while its
    // entry stays cached.
    if (droppedOverride)
        WarningString("Font size and style overrides are only supported for dynamic fonts.");
    TextMeshGenerator* entry =
        new TextMeshGenerator(text, *font, anchor == kDontCareAnchor ? 0 : anchor, alignment, wrapWidth, tabSize,
                              lineSpacing, richText, pixelCorrect, color, fontSize, fontStyle);
    entry->Generate();
    entry->m_LastUsedFrame = frame;
    Cache().push_back(entry);
    return entry;
}

void TextMeshGenerator::Generate()
{
    Font* font = GetFont();
    if (font == nullptr)
        return;
    dynamic_array<UI::UIVertex> vertices(kMemTempAlloc);
    NativeTextGenerator generator(m_Text, *font, m_Color, m_FontSize, Vector2f(m_WrapWidth, FLT_MAX), m_RichText,
                                  m_FontStyle, m_LineSpacing, m_Alignment, SaturatedInt(m_TabSize), m_PixelCorrect, 1.0f,
                                  false, false, vertices);
    // Setup comes before the character count is read, because the index storage is sized from that
    // count.
    generator.Setup();

    // Six indices per character, two triangles for each quad. 166 characters need 1992 bytes and
    // fit on the stack; 167 need 2004 and go to the heap.
    const size_t capacity = 6 * (size_t)generator.GetCharacterCount();
    const size_t bytes = capacity * sizeof(uint16_t);
    uint16_t stackIndices[kStackIndexBytes / sizeof(uint16_t)];
    uint16_t* indices = stackIndices;
    if (bytes >= kStackIndexBytes)
        indices = static_cast<uint16_t*>(KORVA_MALLOC(kMemTempAlloc, bytes));
    generator.SetIndexStorage(indices, (int)capacity);

    generator.ProcessString();
    m_Bounds = generator.GetBounds();
    // The generator works in the borrowed index storage, so the mesh data is taken before that
    // storage is released.
    generator.SetMeshData(*this);

    if (indices != stackIndices)
        KORVA_FREE(kMemTempAlloc, indices);
}

float TextMeshGenerator::Round(float v) const
{
    // Halves round up: 2.5 becomes 3 and -2.5 becomes -2.
    return m_PixelCorrect ? std::floor(v + 0.5f) : v;
}

Vector2f TextMeshGenerator::GetTextOffset(const Rectf& rect) const
{
    // Only the block's height enters the offset; x is the left edge, centre or right edge of the
    // rectangle, and the line alignment places the glyphs around it. With y 20, height 100 and a
    // block 30 high, middleY is (20 + 120 - 30) / 2 = 55 and lowerY is 90.
    const float h = m_Bounds.height;
    const float middleY = (rect.y + (rect.y + rect.height) - h) * 0.5f;
    const float lowerY = rect.y + rect.height - h;
    Vector2f offset;
    switch (m_Anchor)
    {
        case kUpperLeft: offset = Vector2f(rect.x, rect.y); break;
        case kUpperCenter: offset = Vector2f(rect.x + rect.width * 0.5f, rect.y); break;
        case kUpperRight: offset = Vector2f(rect.x + rect.width, rect.y); break;
        case kMiddleLeft: offset = Vector2f(rect.x, middleY); break;
        case kMiddleCenter: offset = Vector2f(rect.x + rect.width * 0.5f, middleY); break;
        case kMiddleRight: offset = Vector2f(rect.x + rect.width, middleY); break;
        case kLowerLeft: offset = Vector2f(rect.x, lowerY); break;
        case kLowerCenter: offset = Vector2f((rect.x + (rect.x + rect.width)) * 0.5f, lowerY); break;
        case kLowerRight: offset = Vector2f(rect.x + rect.width, lowerY); break;
        default: return Vector2f(0.0f, 0.0f);
    }
    return Vector2f(Round(offset.x), Round(offset.y));
}

Vector2f TextMeshGenerator::GetCursorPosition(const Rectf& rect, int index) const
{
    if (index < 0)
        index = 0;
    else
    {
        // An index equal to the text length is allowed and means the caret after the last
        // character.
        index = std::min(index, m_Text.length);
        // Each character takes four vertices and indices are 16 bits wide. Index 16382 gives 65532
        // and passes; 16383 gives 65536 and is replaced by the generator's limit.
        if (4 * index + 4 > 65535)
            index = NativeTextGenerator::kMaxCharacters;
    }
    const Vector2f offset = GetTextOffset(rect);
    // With no caret recorded for the index, the block's own offset is returned.
    if (index >= (int)m_CursorPositions.size())
        return offset;
    const Vector2f& caret = m_CursorPositions[index];
    return Vector2f(offset.x + caret.x, offset.y + caret.y);
}

int TextMeshGenerator::GetCursorIndexAtPosition(const Rectf& rect, const Vector2f& point) const
{
    const int n = (int)m_CursorPositions.size();
    const Vector2f offset = GetTextOffset(rect);
    // Stored carets are relative to the block, so the point is moved into the same space.
    const Vector2f p(point.x - offset.x, point.y - offset.y);

    float lineHeight = 0.0f;
    if (const Font* font = GetFont())
    {
        const int fontSize = font->GetFontSize();
        // Line spacing belongs to the font's own size and is scaled for an override: spacing 18 at
        // size 16 becomes 36 at size 32.
        lineHeight = m_FontSize != 0 && fontSize != 0 ? font->GetLineSpacing() * (float)m_FontSize / (float)fontSize
                                                      : font->GetLineSpacing();
    }
    lineHeight = Round(lineHeight);

    const dynamic_array<Vector2f>& cursors = m_CursorPositions;
    // Binary search that relies on carets being ordered by line and, within a line, by x. With no
    // carets hi starts at -1 and the result is 0.
    int lo = 0, hi = n - 1;
    while (lo <= hi)
    {
        const int mid = (lo + hi) / 2;
        const float y = cursors[mid].y;
        // A line covers y up to, but not including, y + lineHeight; points below it search later
        // carets, points above it earlier ones.
        if (p.y - lineHeight >= y)
            lo = mid + 1;
        else if (p.y < y)
            hi = mid - 1;
        else
        {
            // Within a line, the caret whose half-way marks enclose the point wins. For carets at
            // x 0, 10 and 24, the middle one takes 5 to 17. A neighbour on another line counts as
            // 10000 away, so a line's first and last carets also catch points far beyond its ends.
            const int nextIndex = mid + 1 < n ? mid + 1 : mid;
            const float xn = cursors[nextIndex].y == y ? cursors[nextIndex].x : 10000.0f;
            if (p.x > (cursors[mid].x + xn) / 2.0f)
            {
                lo = mid + 1;
                continue;
            }
            const int previousIndex = mid > 0 ? mid - 1 : 0;
            const float xp = cursors[previousIndex].y == y ? cursors[previousIndex].x : -10000.0f;
            if (p.x >= (cursors[mid].x + xp) / 2.0f)
                return mid;
            hi = mid - 1;
        }
    }
    // Without a direct hit, hi is the last caret before the point: a point below the text gives
    // the final caret, one above it gives 0.
    return hi < 0 ? 0 : hi;
}

void TextMeshGenerator::GarbageCollect()
{
    std::vector<TextMeshGenerator*>& cache = Cache();
    const int frame = CurrentFrame();
    // Walking backwards means an erase shifts only entries that were already visited.
    for (size_t i = cache.size(); i-- > 0;)
    {
        // An entry last used in frame 10 is kept through frame 15 and deleted in frame 16.
        if (frame - cache[i]->m_LastUsedFrame > kUnusedFramesKept)
        {
            delete cache[i];
            cache.erase(cache.begin() + (std::ptrdiff_t)i);
        }
    }
}

void TextMeshGenerator::Flush()
{
    std::vector<TextMeshGenerator*>& cache = Cache();
    while (!cache.empty())
    {
        // Deletes entries whatever their age; each destructor looks its mesh up by ID, so the
        // object table must still be usable at this point.
        delete cache.back();
        cache.pop_back();
    }
}
}
