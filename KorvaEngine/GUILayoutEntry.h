#pragma once

// KorvaEngine.GUILayoutEntry, GUILayoutGroup, GUIScrollGroup, GUIWordWrapSizer and GUILayoutOption: the items of
// the GUI's automatic layout. A size pass per axis runs bottom-up (CalcWidth, CalcHeight: minimum, maximum and
// stretch weight), a placement pass per axis top-down (SetHorizontal, SetVertical: the rectangles); all widths
// are solved before any height. The eight virtual members dispatch on the item's class from C++ as from scripts.
#include <cstdint>

#include "KorvaEngine/Geometry.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct GUIContent;
struct GUIStyle;
struct RectOffset;

// A size request of a control: the type and its boxed value (a float for sizes, an int for stretch and spacing).
struct GUILayoutOption : BrannocObject
{
    enum Type : int32_t
    {
        fixedWidth = 0,
        fixedHeight = 1,
        minWidth = 2,
        maxWidth = 3,
        minHeight = 4,
        maxHeight = 5,
        stretchWidth = 6,
        stretchHeight = 7,
        alignStart = 8,
        alignMiddle = 9,
        alignEnd = 10,
        alignJustify = 11,
        equalSize = 12,
        spacing = 13
    };

    int32_t type;
    BrannocObject* value;

    static BrannocClass* s_Class;
    static BrannocClass* s_TypeClass;
    static GUILayoutOption* New(int32_t type, BrannocObject* value);
};

struct GUILayoutEntry : BrannocObject
{
    float minWidth;
    float maxWidth;
    float minHeight;
    float maxHeight;
    Rect rect;
    int32_t stretchWidth;
    int32_t stretchHeight;
    GUIStyle* m_Style;

    static BrannocClass* s_Class;
    static Rect kDummyRect; // (0, 0, 1, 1)
    static int32_t indent;  // of ToString

    // A null style becomes the empty style.
    static GUILayoutEntry* New(float minWidth, float maxWidth, float minHeight, float maxHeight, GUIStyle* style);
    // The style as given (null raises in ApplyStyleSettings), then the options.
    static GUILayoutEntry* New(float minWidth, float maxWidth, float minHeight, float maxHeight, GUIStyle* style,
                               BrannocArray* options);
    static void Construct(GUILayoutEntry* self, float minWidth, float maxWidth, float minHeight, float maxHeight,
                          GUIStyle* style);

    GUIStyle* style() const { return m_Style; }
    void set_style(GUIStyle* value);

    // Virtual: dispatched on the class.
    BrannocString* ToString();
    RectOffset* margin();
    void CalcWidth();
    void CalcHeight();
    void SetHorizontal(float x, float width);
    void SetVertical(float y, float height);
    void ApplyStyleSettings(GUIStyle* style);
    void ApplyOptions(BrannocArray* options);

    // This class's own versions.
    BrannocString* EntryToString();
    RectOffset* EntryMargin();
    void EntrySetHorizontal(float x, float width);
    void EntrySetVertical(float y, float height);
    void EntryApplyStyleSettings(GUIStyle* style);
    void EntryApplyOptions(BrannocArray* options);
};

struct GUILayoutGroup : GUILayoutEntry
{
    BrannocObject* entries; // List<GUILayoutEntry>
    bool isVertical;
    bool resetCoords;
    float spacing;
    bool isWindow;
    int32_t windowID;
    int32_t cursor;
    int32_t stretchableCountX;
    int32_t stretchableCountY;
    bool userSpecifiedWidth;
    bool userSpecifiedHeight;
    float childMinWidth;
    float childMaxWidth;
    float childMinHeight;
    float childMaxHeight;
    RectOffset* m_Margin;

    static BrannocClass* s_Class;

    static GUILayoutGroup* New();
    // Of a class derived from GUILayoutGroup, with the group's construction values.
    static GUILayoutGroup* NewOfClass(BrannocClass* klass);
    static GUILayoutGroup* New(GUIStyle* style, BrannocArray* options);
    static void Construct(GUILayoutGroup* self);

    int32_t Count() const;
    GUILayoutEntry* Child(int32_t index) const;
    void Add(GUILayoutEntry* entry);
    void ResetCursor() { cursor = 0; }
    // The next child; past the end an ArgumentException naming the current event's raw type.
    GUILayoutEntry* GetNext();

    BrannocString* GroupToString();
    void GroupCalcWidth();
    void GroupCalcHeight();
    void GroupSetHorizontal(float x, float width);
    void GroupSetVertical(float y, float height);
    void GroupApplyStyleSettings(GUIStyle* style);
    void GroupApplyOptions(BrannocArray* options);
};

struct GUIScrollGroup : GUILayoutGroup
{
    float calcMinWidth;
    float calcMaxWidth;
    float calcMinHeight;
    float calcMaxHeight;
    float clientWidth;
    float clientHeight;
    bool allowHorizontalScroll;
    bool allowVerticalScroll;
    bool needsHorizontalScrollbar;
    bool needsVerticalScrollbar;
    GUIStyle* horizontalScrollbar;
    GUIStyle* verticalScrollbar;

    static BrannocClass* s_Class;
    static GUIScrollGroup* New();
    static void Construct(GUIScrollGroup* self);

    void ScrollCalcWidth();
    void ScrollCalcHeight();
    void ScrollSetHorizontal(float x, float width);
    void ScrollSetVertical(float y, float height);
};

struct GUIWordWrapSizer : GUILayoutEntry
{
    GUIContent* m_Content;
    float forcedMinHeight;
    float forcedMaxHeight;

    static BrannocClass* s_Class;
    static GUIWordWrapSizer* New(GUIStyle* style, GUIContent* content, BrannocArray* options);

    void WrapCalcWidth();
    void WrapCalcHeight();
};

void RegisterGUILayoutEntries(BrannocImage* image);
}
