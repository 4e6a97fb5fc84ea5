#pragma once

// KorvaEngine.GUIStyle, GUIStyleState and RectOffset: script wrappers of the engine's style records. A style owns its
// record; the state and offset wrappers it hands out reference the style's record and keep the style alive, while
// wrappers made by their own constructor own theirs.
#include <cstdint>

#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/MathTypes.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct Color;
struct GUIContent;
struct GUIStyle;

struct RectOffset : BrannocObject
{
    void* m_Ptr; // first field: the engine and the script-field serializer read it there
    GUIStyle* m_SourceStyle; // null when this wrapper owns its record

    static BrannocClass* s_Class;

    // An owned record of zeros, or of the four values.
    static RectOffset* New();
    static RectOffset* New(int32_t left, int32_t right, int32_t top, int32_t bottom);
    // A wrapper of a record inside the style.
    static RectOffset* NewForStyle(GUIStyle* style, void* record);
    static void Finalize(BrannocObject* self);

    int32_t left();
    void set_left(int32_t value);
    int32_t right();
    void set_right(int32_t value);
    int32_t top();
    void set_top(int32_t value);
    int32_t bottom();
    void set_bottom(int32_t value);
    int32_t horizontal();
    int32_t vertical();
    Rect Remove(const Rect& rect);
    BrannocString* ToString();
};

struct GUIStyleState : BrannocObject
{
    void* m_Ptr;
    GUIStyle* m_SourceStyle; // null when this wrapper owns its record
    BrannocObject* m_Background; // the background texture's script object, read when the wrapper is made

    static BrannocClass* s_Class;

    // An owned record: no background, text colour (0, 0, 0, 1).
    static GUIStyleState* New();
    static GUIStyleState* NewForStyle(GUIStyle* style, void* record);
    static void Finalize(BrannocObject* self);

    Color textColor();
    void set_textColor(const Color& value);
};

struct GUIStyle : BrannocObject
{
    void* m_Ptr; // owned; first field
    GUIStyleState* m_Normal;
    GUIStyleState* m_Hover;
    GUIStyleState* m_Active;
    GUIStyleState* m_Focused;
    GUIStyleState* m_OnNormal;
    GUIStyleState* m_OnHover;
    GUIStyleState* m_OnActive;
    GUIStyleState* m_OnFocused;
    RectOffset* m_Border;
    RectOffset* m_Margin;
    RectOffset* m_Padding;
    RectOffset* m_Overflow;

    static BrannocClass* s_Class;
    static bool showKeyboardFocus;
    static BrannocObject** s_None; // collector-scanned slot, filled on first use

    static GUIStyle* New();
    static GUIStyle* New(GUIStyle* other);
    static void Finalize(BrannocObject* self);
    static GUIStyle* none();

    BrannocString* name();
    void set_name(BrannocString* value);
    GUIStyleState* normal();
    RectOffset* margin();
    RectOffset* padding();
    void set_margin(RectOffset* value);

    int32_t imagePosition();
    void set_alignment(int32_t value);
    bool wordWrap();
    void set_wordWrap(bool value);
    float fixedWidth();
    void set_fixedWidth(float value);
    float fixedHeight();
    void set_fixedHeight(float value);
    bool stretchWidth();
    void set_stretchWidth(bool value);
    bool stretchHeight();
    void set_stretchHeight(bool value);
    void set_fontSize(int32_t value);
    void set_fontStyle(int32_t value);
    float lineHeight();
    bool isHeightDependantOnWidth();

    void Draw(const Rect& position, GUIContent* content, int32_t controlID, bool on = false);
    Vector2 GetCursorPixelPosition(const Rect& position, GUIContent* content, int32_t cursorStringIndex);
    Vector2 CalcSize(GUIContent* content);
    float CalcHeight(GUIContent* content, float width);
    void CalcMinMaxWidth(GUIContent* content, float* minWidth, float* maxWidth);
    static void SetDefaultFont(BrannocObject* font);
    BrannocString* ToString();
    // A name to a style through the current skin; without one, an error and the skin's error style.
    static GUIStyle* FromString(BrannocString* name);

private:
    GUIStyleState* State(GUIStyleState*& cache, int32_t index);
    RectOffset* Offset(RectOffset*& cache, int32_t index);
};

void RegisterGUIStyles(BrannocImage* image, BrannocClass* textureClass);
}
