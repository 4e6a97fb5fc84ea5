#pragma once

// KorvaEngine.TextGenerator: lays a text out through the engine's generator and caches its last input and result;
// the settings record it takes, the caret and line records it hands out, and the layout enumerations.
#include <cstdint>

#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/Color.h"
#include "KorvaEngine/Font.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
enum class TextAnchor : int32_t
{
    UpperLeft = 0,
    UpperCenter = 1,
    UpperRight = 2,
    MiddleLeft = 3,
    MiddleCenter = 4,
    MiddleRight = 5,
    LowerLeft = 6,
    LowerCenter = 7,
    LowerRight = 8
};

enum class HorizontalWrapMode : int32_t
{
    Wrap = 0,
    Overflow = 1
};

enum class VerticalWrapMode : int32_t
{
    Truncate = 0,
    Overflow = 1
};

// The caret position before a character and its width (12 bytes).
struct UICharInfo
{
    Vector2 cursorPos;
    float charWidth;

    static BrannocClass* s_Class;
};
static_assert(sizeof(UICharInfo) == 12, "UICharInfo is the 12-byte record");

// The index of a line's first character and the line's height (8 bytes).
struct UILineInfo
{
    int32_t startCharIdx;
    int32_t height;

    static BrannocClass* s_Class;
};
static_assert(sizeof(UILineInfo) == 8, "UILineInfo is the 8-byte record");

// How a text is laid out. The font reference comes first; the fields follow in their declared order.
struct TextGenerationSettings
{
    Font* font = nullptr;
    Color color;
    int32_t fontSize = 0;
    float lineSpacing = 0.0f;
    bool richText = false;
    FontStyle fontStyle = FontStyle::Normal;
    TextAnchor textAnchor = TextAnchor::UpperLeft;
    bool resizeTextForBestFit = false;
    int32_t resizeTextMinSize = 0;
    int32_t resizeTextMaxSize = 0;
    bool updateBounds = false;
    VerticalWrapMode verticalOverflow = VerticalWrapMode::Truncate;
    HorizontalWrapMode horizontalOverflow = HorizontalWrapMode::Wrap;
    Vector2 generationExtents;
    Vector2 pivot;
    bool generateOutOfBounds = false;

    static BrannocClass* s_Class;

    // Every field but generateOutOfBounds, the font last (engine-object equality).
    bool Equals(const TextGenerationSettings& other) const;
    // Equal when their 8-bit conversions are.
    static bool CompareColors(const Color& left, const Color& right);
    static bool CompareVector2(const Vector2& left, const Vector2& right);
};

// A List<T> of a value record in the runtime's layout.
template<class T>
struct TextRecordList : BrannocObject
{
    BrannocArray* _items;
    int32_t _size;
    int32_t _version;

    int32_t Count() const { return _size; }
    int32_t Capacity() const { return _items != nullptr ? (int32_t)brannoc_array_length(_items) : 0; }
    T& At(int32_t index)
    {
        return *reinterpret_cast<T*>(ScriptArrayElementAddress(_items, sizeof(T), (size_t)index));
    }
};

typedef TextRecordList<UICharInfo> UICharInfoList;
typedef TextRecordList<UILineInfo> UILineInfoList;
static_assert(sizeof(TextRecordList<UIVertex>) == sizeof(UIVertexList), "one list layout");

// m_Ptr owns the engine's generator record from the constructor until Dispose or finalization.
struct TextGenerator : BrannocObject
{
    void* m_Ptr;
    BrannocString* m_LastString;
    TextGenerationSettings m_LastSettings;
    bool m_HasGenerated;
    bool m_LastValid;
    UIVertexList* m_Verts;
    UICharInfoList* m_Characters;
    UILineInfoList* m_Lines;
    bool m_CachedVerts;
    bool m_CachedCharacters;
    bool m_CachedLines;

    static BrannocClass* s_Class;

    static TextGenerator* New();
    static TextGenerator* New(int32_t initialCapacity);
    void Ctor(int32_t initialCapacity);

    void Dispose();
    static void Finalize(BrannocObject* self);

    void Invalidate() { m_HasGenerated = false; }
    // Lays out only when the text or the settings differ from the last generation's.
    bool Populate(BrannocString* str, const TextGenerationSettings& settings);
    bool PopulateAlways(BrannocString* str, const TextGenerationSettings& settings);
    float GetPreferredWidth(BrannocString* str, const TextGenerationSettings& settings);
    float GetPreferredHeight(BrannocString* str, const TextGenerationSettings& settings);

    // The cached lists, filled on first access after a generation.
    UIVertexList* verts();
    UICharInfoList* characters();
    UILineInfoList* lines();
    // A null list raises ArgumentException.
    void GetVertices(BrannocObject* vertices) { GetVerticesInternal(vertices); }
    void GetCharacters(BrannocObject* characters) { GetCharactersInternal(characters); }
    void GetLines(BrannocObject* lines) { GetLinesInternal(lines); }
    BrannocArray* GetVerticesArray();
    BrannocArray* GetCharactersArray();
    BrannocArray* GetLinesArray();

    Rect rectExtents();
    int32_t vertexCount();
    int32_t characterCount();
    int32_t lineCount();
    int32_t fontSizeUsedForBestFit();
    // Characters of the last text that have quads (none for an empty text).
    int32_t characterCountVisible();

    // Overrides a non-dynamic font cannot honour are logged and cleared.
    TextGenerationSettings ValidatedSettings(const TextGenerationSettings& settings);

    void Init();
    void Dispose_cpp();
    bool Populate_Internal(BrannocString* str, Font* font, const Color& color, int32_t fontSize, float lineSpacing,
                           FontStyle style, bool richText, bool resizeTextForBestFit, int32_t resizeTextMinSize,
                           int32_t resizeTextMaxSize, VerticalWrapMode verticalOverFlow,
                           HorizontalWrapMode horizontalOverflow, bool updateBounds, TextAnchor anchor,
                           const Vector2& extents, const Vector2& pivot, bool generateOutOfBounds);
    bool Populate_Internal_cpp(BrannocString* str, Font* font, const Color& color, int32_t fontSize,
                               float lineSpacing, FontStyle style, bool richText, bool resizeTextForBestFit,
                               int32_t resizeTextMinSize, int32_t resizeTextMaxSize, VerticalWrapMode verticalOverFlow,
                               HorizontalWrapMode horizontalOverflow, bool updateBounds, TextAnchor anchor,
                               float extentsX, float extentsY, float pivotX, float pivotY, bool generateOutOfBounds);
    void GetVerticesInternal(BrannocObject* vertices);
    void GetCharactersInternal(BrannocObject* characters);
    void GetLinesInternal(BrannocObject* lines);
};

void RegisterTextGenerator(BrannocImage* image);
}
