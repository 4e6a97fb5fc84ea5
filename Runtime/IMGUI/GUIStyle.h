#pragma once

// How an immediate-mode GUI control looks: a background and text colour per interaction state, offsets, font and
// text settings. Draws and measures contents, and owns the GUI materials, the clip texture and the default font.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"

namespace TextRenderingPrivate
{
class Font;
class TextMeshGenerator;
}
namespace Korva
{
class Material;
}
class GUIState;
struct GUIContent;
class Texture;

struct RectOffset
{
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;

    int horizontal() const { return left + right; }
    int vertical() const { return top + bottom; }
    // The rectangle shrunk by the offsets.
    Rectf Remove(const Rectf& r) const
    {
        return Rectf(r.x + left, r.y + top, r.width - (float)horizontal(), r.height - (float)vertical());
    }
    // The rectangle grown by the offsets.
    Rectf Add(const Rectf& r) const
    {
        return Rectf(r.x - left, r.y - top, r.width + (float)horizontal(), r.height + (float)vertical());
    }

    static const char* GetTypeString() { return "RectOffset"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(left, "m_Left");
        transfer.Transfer(right, "m_Right");
        transfer.Transfer(top, "m_Top");
        transfer.Transfer(bottom, "m_Bottom");
    }
};

struct GUIStyleState
{
    PPtr<Texture2D> m_Background;
    ColorRGBAf m_TextColor = ColorRGBAf(0, 0, 0, 1);

    static const char* GetTypeString() { return "GUIStyleState"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Background, "m_Background");
        transfer.Transfer(m_TextColor, "m_TextColor");
    }
};

// The style's font: a reference stored as "PPtr<Font>".
class GUIStyleFontPPtr : public PPtr<Object>
{
public:
    static const char* GetTypeString() { return "PPtr<Font>"; }
};

class GUIStyle
{
public:
    KorvaStr m_Name;
    GUIStyleState m_Normal, m_Hover, m_Active, m_Focused, m_OnNormal, m_OnHover, m_OnActive, m_OnFocused;
    RectOffset m_Border, m_Margin, m_Padding, m_Overflow;
    GUIStyleFontPPtr m_Font;
    int m_FontSize = 0;
    int m_FontStyle = 0;
    int m_Alignment = 0;
    bool m_WordWrap = false;
    bool m_RichText = true;
    int m_TextClipping = 0;
    int m_ImagePosition = 0;
    Vector2f m_ContentOffset = Vector2f(0, 0);
    float m_FixedWidth = 0;
    float m_FixedHeight = 0;
    bool m_StretchWidth = true;
    bool m_StretchHeight = false;
    Vector2f m_ClipOffset = Vector2f(0, 0); // extra offset of the content clip rectangle; not stored

    typedef TextRenderingPrivate::Font Font;
    typedef TextRenderingPrivate::TextMeshGenerator TextMeshGenerator;

    enum ImagePosition
    {
        kImageLeft = 0,
        kImageAbove = 1,
        kImageOnly = 2,
        kTextOnly = 3
    };

    // Draws for a control: hover, press and focus from the GUI state.
    void Draw(GUIState& state, const Rectf& position, GUIContent& content, int controlID, bool on) const;
    void Draw(GUIState& state, const Rectf& position, GUIContent& content, bool isHover, bool isActive, bool on,
              bool hasKeyboardFocus) const;
    // The state to draw; a state counts only when its background resolves.
    const GUIStyleState* GetGUIStyleState(GUIState& state, bool isHover, bool isActive, bool on,
                                          bool hasKeyboardFocus) const;
    void DrawBackground(GUIState& state, const Rectf& rect, const GUIStyleState* styleState) const;
    void DrawContent(GUIState& state, const Rectf& rect, GUIContent& content, const GUIStyleState* styleState) const;

    Vector2f CalcSize(GUIContent& content) const;
    float CalcHeight(GUIContent& content, float width) const;
    // Neither is written without the text rendering module.
    void CalcMinMaxWidth(GUIContent& content, float* minWidth, float* maxWidth) const;
    Vector2f GetCursorPixelPosition(const Rectf& rect, GUIContent& content, int index) const;

    float GetLineHeight() const;
    Font* GetCurrentFont() const;
    static Font* GetBuiltinFont();
    // Null selects the built-in default font.
    static void SetDefaultFont(Font* font);

    // Masks GUI drawing outside the rectangle (control coordinates).
    static void SetGUIClipRect(const Rectf& rect);
    // The matrix SetGUIClipRect sets: the rectangle onto the clip texture's inner texels.
    static Matrix4x4f CalcGUIClipMatrix(const Rectf& rect);

    TextMeshGenerator* GetGenerator(const Rectf& rect, GUIContent& content) const;
    TextMeshGenerator* GetGenerator(const Rectf& rect, GUIContent& content, ColorRGBA32 color) const;

    // Places image and text inside the content rectangle; the output rectangles are written only for the parts
    // that have a width.
    static void CalcContentRects(const Rectf& contentRect, Vector2f imageSize, const Vector2f& textSize,
                                 Rectf& imageRect, Rectf& textRect, float& width, float& height, int imagePosition,
                                 int alignment, const Vector2f& contentOffset);

    static const char* GetTypeString() { return "GUIStyle"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Align();
        transfer.Transfer(m_Normal, "m_Normal");
        transfer.Transfer(m_Hover, "m_Hover");
        transfer.Transfer(m_Active, "m_Active");
        transfer.Transfer(m_Focused, "m_Focused");
        transfer.Transfer(m_OnNormal, "m_OnNormal");
        transfer.Transfer(m_OnHover, "m_OnHover");
        transfer.Transfer(m_OnActive, "m_OnActive");
        transfer.Transfer(m_OnFocused, "m_OnFocused");
        transfer.Transfer(m_Border, "m_Border");
        transfer.Transfer(m_Margin, "m_Margin");
        transfer.Transfer(m_Padding, "m_Padding");
        transfer.Transfer(m_Overflow, "m_Overflow");
        transfer.Transfer(m_Font, "m_Font");
        transfer.Transfer(m_FontSize, "m_FontSize");
        transfer.Transfer(m_FontStyle, "m_FontStyle");
        transfer.Transfer(m_Alignment, "m_Alignment");
        transfer.Transfer(m_WordWrap, "m_WordWrap");
        transfer.Transfer(m_RichText, "m_RichText");
        transfer.Align();
        transfer.Transfer(m_TextClipping, "m_TextClipping");
        transfer.Transfer(m_ImagePosition, "m_ImagePosition");
        transfer.Transfer(m_ContentOffset, "m_ContentOffset");
        transfer.Transfer(m_FixedWidth, "m_FixedWidth");
        transfer.Transfer(m_FixedHeight, "m_FixedHeight");
        transfer.Transfer(m_StretchWidth, "m_StretchWidth");
        transfer.Transfer(m_StretchHeight, "m_StretchHeight");
        transfer.Align();
    }

private:
    void RenderText(const Rectf& rect, TextMeshGenerator& generator, ColorRGBA32 color) const;
};

namespace IMGUI
{
// A laid-out text for the content, or null without the text rendering module, or for word-wrapped image-only
// content.
TextRenderingPrivate::TextMeshGenerator* GetGenerator(const Rectf& rect, const GUIContent& content,
                                                      TextRenderingPrivate::Font* font, int alignment, bool wordWrap,
                                                      bool richText, ColorRGBA32 color, int fontSize, int fontStyle,
                                                      int imagePosition);
}

// Made on first use and kept for the process (each also makes the clip texture).
Korva::Material* GetGUIBlitMaterial();
Korva::Material* GetGUIBlendMaterial();
Korva::Material* GetGUITextMaterial();
// The 16 x 16 alpha texture the GUI shaders mask with: 255 inside, 0 on the outer border.
Texture2D* GetGUIClipTexture();
// Forgets the materials, the clip texture and the fonts (destroying the materials and the texture), so that the
// next use makes them again; for a runtime whose built-in resources went away.
void CleanupGUIStyleResources();

// The built-in skin (a script object) of the index, or null; index 0 is the default skin.
Object* GetBuiltinSkin(int index);
Object* GetDefaultSkin();

// Float colour to bytes, clamped and rounded.
ColorRGBA32 GUIColorToRGBA32(const ColorRGBAf& color);
