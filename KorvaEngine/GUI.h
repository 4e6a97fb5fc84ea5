#pragma once

// KorvaEngine.GUI, GUIUtility and GUIClip: the immediate-mode GUI calls of scripts over the GUI state's bindings,
// with the begin/end calls the engine makes around every OnGUI and window function.
#include <cstdint>

#include "KorvaEngine/Color.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/MathTypes.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct GUIContent;
struct GUIStyle;
struct Material;
struct Texture;

enum class ScaleMode : int32_t
{
    StretchToFill = 0,
    ScaleAndCrop = 1,
    ScaleToFit = 2
};

enum class FocusType : int32_t
{
    Native = 0,
    Keyboard = 1,
    Passive = 2
};

struct GUIClip
{
    static void Push(const Rect& screenRect, const Vector2& scrollOffset, const Vector2& renderOffset, bool resetOffset);
    static void Pop();
    static Vector2 Unclip(const Vector2& pos);
    static Matrix4x4 GetMatrix();
    static void SetMatrix(const Matrix4x4& m);
};

// The delegate type of a window's function: void (int windowID).
struct WindowFunction
{
    static BrannocClass* s_Class;
};

// A scroll view's state: all zero or false when made.
struct ScrollViewState : BrannocObject
{
    Rect position;
    Rect visibleRect;
    Rect viewRect;
    Vector2 scrollPosition;
    bool apply;
    bool hasScrollTo;

    static BrannocClass* s_Class;
    static ScrollViewState* New();
};

// Thrown by scripts to leave the GUI code of the current event; the engine ends the GUI without logging it.
struct ExitGUIException
{
    static BrannocClass* s_Class;
};

struct GUIUtility
{
    static int32_t s_SkinMode;
    static int32_t s_OriginalID;
    static Vector2 s_EditorScreenPointOffset;
    static bool s_HasKeyboardFocus;

    static int32_t GetControlID(int32_t hint, FocusType focus);
    static BrannocString* systemCopyBuffer();
    static void set_systemCopyBuffer(BrannocString* value);
    // The script object of the built-in skin, or null when there is none.
    static BrannocObject* GetDefaultSkin();
    // Raises System.ArgumentException outside OnGUI.
    static void CheckOnGUI();
    static void set_mouseUsed(bool value);
    static void Internal_ExitGUI();
    static int32_t Internal_GetGUIDepth();
    static void RotateAroundPivot(float angle, const Vector2& pivotPoint);
    // After an OnGUI raised: true (having exited the GUI) for an ExitGUIException, also as the inner exception.
    static bool EndGUIFromException(BrannocException* exception);
    // Around each OnGUI: the skin mode and instance are kept, the default skin becomes current, the instance's
    // layout cache begins when it uses automatic layout (layout type not 0), changed is cleared.
    static void BeginGUI(int32_t skinMode, int32_t instanceID, int32_t useGUILayout);
    // Runs the layout after a layout event (type 1 the screen's, 2 the whole window's), selects the instance's
    // cache again and clears the content temporaries; Internal_ExitGUI runs last, also when a step raised.
    static void EndGUI(int32_t layoutType);
};

struct GUISkin;

struct GUI
{
    static BrannocObject** s_Skin; // collector-scanned slot of the current skin, made on first use

    // Control-ID hints: text hashes of the control names.
    static int32_t boxHash;
    static int32_t repeatButtonHash;
    static int32_t toggleHash;
    static int32_t buttonGridHash;
    static int32_t sliderHash;
    static int32_t beginGroupHash;
    static int32_t scrollviewHash;
    static float scrollStepSize;
    static int32_t scrollControlID;
    static int32_t hotTextField;
    static Rect s_ToolTipRect;
    // Collector-scanned slot of the scroll views' stack (an empty ScrollViewState[]: no control here pushes one).
    static BrannocObject** s_ScrollViewStates;
    static int64_t nextScrollStepTime; // ticks of the time the class was set up

    // 31 * h + c over the UTF-16 units of the UTF-8 text, from 0, wrapping at 32 bits.
    static int32_t TextHash(const char* utf8);

    // Inside OnGUI only; setting none selects the default skin. Either way the skin becomes current.
    static GUISkin* skin();
    static void set_skin(GUISkin* value);

    static Color color();
    static void set_color(const Color& value);
    static void set_changed(bool value);
    static bool enabled();
    static void set_enabled(bool value);
    static Matrix4x4 matrix();
    static void set_matrix(const Matrix4x4& value);

    // With the current skin's label and button styles.
    static void Label(const Rect& position, BrannocString* text);
    static bool Button(const Rect& position, BrannocString* text);
    static void Label(const Rect& position, GUIContent* content, GUIStyle* style);
    static void Label(const Rect& position, BrannocString* text, GUIStyle* style);
    static void Box(const Rect& position, GUIContent* content, GUIStyle* style);
    static void Box(const Rect& position, BrannocString* text, GUIStyle* style);
    static bool Button(const Rect& position, GUIContent* content, GUIStyle* style);
    static bool Button(const Rect& position, BrannocString* text, GUIStyle* style);

    static void DrawTexture(const Rect& position, Texture* image);
    static void DrawTexture(const Rect& position, Texture* image, ScaleMode scaleMode, bool alphaBlend,
                            float imageAspect);
    static void DrawTextureWithTexCoords(const Rect& position, Texture* image, const Rect& texCoords,
                                         bool alphaBlend = true);
    static Material* blendMaterial();
    static Material* blitMaterial();

    static void BeginGroup(const Rect& position, GUIContent* content, GUIStyle* style);
    static void EndGroup();

    // Called by the engine for each window: selects the window's layout cache, begins its layout on a layout
    // event (fixed to width x height when forceRect is not 0), runs the function with the skin current, lays out
    // after a layout event and makes the skin that was current before current again.
    static void CallWindowDelegate(BrannocDelegate* function, int32_t id, GUISkin* skin, int32_t forceRect,
                                   float width, float height, GUIStyle* style);
};

// The script classes GUI, GUIUtility, GUIClip, ExitGUIException and the enums ScaleMode and FocusType.
void RegisterGUI(BrannocImage* image);
}
