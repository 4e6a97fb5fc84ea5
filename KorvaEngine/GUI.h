#pragma once

// KorvaEngine.GUI, GUIUtility and GUIClip: the immediate-mode GUI calls of scripts over the GUI state's bindings.
// Drawing with the current skin, the begin/end calls around OnGUI and windows are not here yet.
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
};

// The script classes GUI, GUIUtility, GUIClip, ExitGUIException and the enums ScaleMode and FocusType.
void RegisterGUI(BrannocImage* image);
}
