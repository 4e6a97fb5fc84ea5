#pragma once

// KorvaEngine.GUISkin and GUISettings: a script asset bundling the styles of the built-in controls, custom styles and
// text-editing settings, with a cache from style name to style.
#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Color.h"
#include "Platform/ScriptRuntime/GCContainers.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct Font;
struct GUIStyle;

struct GUISettings : BrannocObject
{
    bool m_DoubleClickSelectsWord;
    bool m_TripleClickSelectsLine;
    Color m_CursorColor;
    float m_CursorFlashSpeed;
    Color m_SelectionColor;

    static BrannocClass* s_Class;
    // true, true, white, -1, (0.5, 0.5, 1, 1).
    static GUISettings* New();
};

struct GUISkinStyleEntry
{
    BrannocString* name;
    GUIStyle* style;
};

// Enumerates a skin's cached styles in cache order (built-in styles, then custom styles).
struct GUISkinStyleEnumerator : BrannocObject
{
    brannoc::GCVector<GUISkinStyleEntry>* cache;
    int32_t index; // -1 before the first MoveNext

    static BrannocClass* s_Class;
    bool MoveNext();
    // Raises InvalidOperationException before the first or after the last style.
    GUIStyle* Current();
    void Reset() { index = -1; }
};

struct GUISkin : ScriptableObject
{
    static constexpr int kBuiltinStyleCount = 20;

    Font* m_Font;
    // m_box … m_ScrollView in their serialized order.
    GUIStyle* m_Styles[kBuiltinStyleCount];
    BrannocArray* m_CustomStyles; // GUIStyle[]
    GUISettings* m_Settings;
    brannoc::GCVector<GUISkinStyleEntry>* m_StyleCache; // not serialized; null until built

    static BrannocClass* s_Class;
    static BrannocObject** s_Current; // collector-scanned slots, made on first use
    static BrannocObject** s_Error;
    static BrannocClass* s_SkinChangedDelegateClass; // KorvaEngine.GUISkin/SkinChangedDelegate: void ()
    static BrannocDelegate** m_SkinChanged; // collector-scanned slot of the skin-changed callback

    // Settings = new GUISettings, custom styles = one empty slot.
    static void Construct(GUISkin* self);
    void Apply();
    void BuildStyleCache();
    // The cached style of the name (ordinal, case-insensitive) or null; null and an error for a destroyed skin.
    GUIStyle* FindStyle(BrannocString* name);
    // FindStyle, else a warning and the error style.
    GUIStyle* GetStyle(BrannocString* name);
    // Current skin = this, default font = its font, then the skin-changed callback when one is set.
    void MakeCurrent();
    // The cache's styles (built first when needed).
    GUISkinStyleEnumerator* GetEnumerator();
    Font* font() const { return m_Font; }
    // The current skin's font also becomes the default font; then Apply.
    void set_font(Font* value);
    // A built-in style field by its index in the serialized order; the setter ends with Apply.
    GUIStyle* style(int index) const { return m_Styles[index]; }
    void set_style(int index, GUIStyle* value);
    void set_customStyles(BrannocArray* value);
    static GUISkin* current();
    static GUIStyle* error();

    // The built-in style fields by their serialized names ("m_box" …) and cache names ("box" …).
    static const char* const kFieldNames[kBuiltinStyleCount];
    static const char* const kCacheNames[kBuiltinStyleCount];
    static const int kCacheOrder[kBuiltinStyleCount]; // index into m_Styles of each cache name
};

void RegisterGUISkin(BrannocImage* image);
}
