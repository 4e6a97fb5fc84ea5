/*
 * Draws GUI controls from a style and measures the room their content needs. Drawing starts in the
 * Draw that takes a control ID: it works out hover, active and focus from the GUIState, and the
 * second Draw snaps the rectangle to pixels, picks a style state and draws background, then
 * content. Drawing and measuring get text from the same generator path and share the rules that
 * combine image and text sizes, though CalcMinMaxWidth asks the text module itself. The clip
 * rectangle is one matrix in the graphics device, so each drawing step sets it first, and a step
 * that narrows it must put it back. Materials, clip texture, built-in font and first skin are made
 * or loaded on first use and kept in globals until CleanupGUIStyleResources.
 */
#include "Runtime/IMGUI/GUIStyle.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/DrawGUITexture.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/ITextRendering.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

using TextRenderingPrivate::Font;
using TextRenderingPrivate::TextMeshGenerator;

namespace guistyle
{
const int kHideAndDontSave = 61;
const int kShaderClassID = 48;
const int kFontClassID = 128;
const int kSkinClassID = 114;
const int kScriptClassID = 115;
// Tied to the numbers in CalcGUIClipMatrix: one border texel is 1/16 = 0.0625 and the 14 inner
// texels are 14/16 = 0.875. A new size needs new factors there.
const int kClipTextureSize = 16;
const float kTabSize = 16.0f;
const float kLineSpacing = 1.0f;
const int kAnchorColumnAlignment = 3;
// In pixels: the narrowest width that CalcMinMaxWidth reports for word-wrapped text, before image
// and padding.
const float kMinWordWrapWidth = 32.0f;
// Position, colour and first texture coordinates.
const unsigned kTextChannelMask = 13;
const int kGUIClipTextureMatrix = 13;
const char* const kBuiltinFontName = "Arial.ttf";
const char* const kBuiltinSkinName = "GameSkin/GameSkin.guiskin";
const char* const kBuiltinSkinScriptName = "GUISkin";

// Caches filled on first use. They are resolved at each use, so an object that has gone away is
// made again rather than used through a stale pointer.
PPtr<Korva::Material> gBlitMaterial, gBlendMaterial, gTextMaterial;
PPtr<Texture2D> gClipTexture;
// The first is the fallback chosen through SetDefaultFont, the second the font GetBuiltinFont
// loads when neither the style nor the default gives one.
PPtr<Object> gDefaultFont, gBuiltinFont;
PPtr<Object> gBuiltinSkins[3];

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2, so a rectangle crossing
// zero snaps the same way on both sides.
float RoundPixel(float v)
{
    return std::floor(v + 0.5f);
}

ColorRGBAf Multiply(const ColorRGBAf& a, const ColorRGBAf& b)
{
    return ColorRGBAf(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
}

// The references are typed as plain Object, so the class is checked before the cast. Null and
// objects of another class both give null, which lets callers fall through to the next font.
Font* AsFont(Object* object)
{
    if (object == nullptr || !Object::IsDerivedFromClassID(object->GetClassID(), kFontClassID))
        return nullptr;
    return static_cast<Font*>(object);
}

// Decides whether a style state takes part in the choice made by GetGUIStyleState. A reference
// that no longer resolves counts as no background.
bool HasBackground(const GUIStyleState& state)
{
    return state.m_Background.Resolve() != nullptr;
}

// Rectangles that don't overlap give a width or height of zero, never a negative one; DrawContent
// tests for that to skip drawing.
Rectf Intersect(const Rectf& a, const Rectf& b)
{
    const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    return Rectf(x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0));
}

// 255 inside, 0 on the outer one-texel border.
void GUIClipTexture(uint8_t* texel, int x, int y, int width, int height)
{
    *texel = (x > 0 && x < width - 1 && y > 0 && y < height - 1) ? 255 : 0;
}

// Makes a hidden texture and fills it by calling texelFunction for each texel, row by row. The
// callback writes one texel at the pointer it is given and must not write more than the format's
// bytes per pixel.
Texture2D* BuildTexture(const char* name, int width, int height, TextureFormat format,
                        void (*texelFunction)(uint8_t*, int, int, int, int), TextureColorSpace colorSpace, bool mipMaps)
{
    Texture2D* texture = CreateObjectFromCode<Texture2D>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    texture->SetHideFlags(kHideAndDontSave);
    texture->InitTexture(width, height, format, mipMaps ? Texture2D::kMipmapMask : 0, 1, 0);
    texture->SetStoredColorSpaceNoDirtyNoApply(colorSpace);
    if (name != nullptr)
        texture->SetName(name);
    // Has to come before the raw pointer is taken, because the loop below writes straight into
    // that memory.
    texture->UnshareTextureData();
    const int bytes = GetBytesForOnePixel(format);
    uint8_t* texel = texture->GetRawImageData();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, texel += bytes)
            texelFunction(texel, x, y, width, height);
    if (mipMaps)
        texture->UpdateImageData();
    else
        texture->UpdateImageDataDontTouchMipmap();
    return texture;
}

// Makes the mask texture that clips GUI drawing; does nothing while the existing one still
// resolves.
void InitializeGUIClipTexture()
{
    if (gClipTexture.Resolve() != nullptr)
        return;
    Texture2D* texture = BuildTexture("KorvaGUIClip", kClipTextureSize, kClipTextureSize, kTexFormatAlpha8,
                                      &GUIClipTexture, kTexColorSpaceLinear, false);
    // Nearest filtering gives the mask a hard edge instead of a fade between 255 and 0. Clamping
    // makes coordinates beyond the texture read the zero border, so everything outside the clip
    // rectangle is masked, however far away.
    texture->GetSettings().m_FilterMode = kTexFilterNearest;
    texture->GetSettings().m_WrapMode = kTexWrapClamp;
    texture->ApplySettings();
    gClipTexture = texture;
    if (Vireshold::g_SharedPassContext != nullptr)
    {
        // Publishes the mask in the shared pass context, the same one RenderText hands to SetPass,
        // so it needn't be set on each material.
        Vireshold::FastPropertyName name;
        name.Init("_GUIClipTexture");
        Vireshold::g_SharedPassContext->m_Properties.SetTexture(name, texture);
    }
}

// Returns the cached material or makes it from the built-in shader. A missing shader gives null
// and leaves the cache empty, so the next call tries again; callers have to check for null.
Korva::Material* GetMaterial(PPtr<Korva::Material>& material, const char* shaderName)
{
    if (Korva::Material* existing = material.Resolve())
        return existing;
    // The mask must exist before a GUI material is first used, so making the material also makes
    // the mask.
    InitializeGUIClipTexture();
    BuiltinResourceManager* manager = GetBuiltinResourceManagerPtr();
    Shader* shader =
        manager != nullptr ? static_cast<Shader*>(manager->GetResource(kShaderClassID, shaderName)) : nullptr;
    if (shader == nullptr)
        return nullptr;
    Korva::Material* made = Korva::Material::CreateMaterial(*shader, kHideAndDontSave);
    material = made;
    return made;
}

// Where the text block goes in the rectangle by its anchor, as the text module places it.
Vector2f TextOffset(const TextMeshGenerator& generator, const Rectf& rect)
{
    // The anchor counts row by row from the upper left, three to a row. Vertically the block
    // height is taken off: for y 10, height 40 and a block of 16, the middle row starts at (10 +
    // 50 - 16) / 2 = 22 and the lower one at 34. Horizontally the result is the left edge, centre
    // or right edge of the rectangle, with no text width taken off.
    const float h = generator.GetBounds().height;
    const float middleY = (rect.y + (rect.y + rect.height) - h) * 0.5f;
    const float lowerY = rect.y + rect.height - h;
    Vector2f offset;
    switch (generator.GetAnchor())
    {
        case 0: offset = Vector2f(rect.x, rect.y); break;
        case 1: offset = Vector2f(rect.x + rect.width * 0.5f, rect.y); break;
        case 2: offset = Vector2f(rect.x + rect.width, rect.y); break;
        case 3: offset = Vector2f(rect.x, middleY); break;
        case 4: offset = Vector2f(rect.x + rect.width * 0.5f, middleY); break;
        case 5: offset = Vector2f(rect.x + rect.width, middleY); break;
        case 6: offset = Vector2f(rect.x, lowerY); break;
        case 7: offset = Vector2f(rect.x + rect.width * 0.5f, lowerY); break;
        case 8: offset = Vector2f(rect.x + rect.width, lowerY); break;
        default: return Vector2f(0, 0);
    }
    // Whole pixels keep the glyphs lined up with the screen grid.
    return Vector2f(RoundPixel(offset.x), RoundPixel(offset.y));
}

// A null generator counts as empty text, so callers can pass on a failed or skipped generation
// unchecked.
Vector2f TextSize(TextMeshGenerator* generator)
{
    return generator != nullptr ? Vector2f(generator->GetBounds().width, generator->GetBounds().height)
                                : Vector2f(0, 0);
}

// The image's natural size in pixels; zero when there is no image or the style shows text only.
// Fitting it into a rectangle is left to CalcContentRects.
Vector2f ImageSize(const GUIContent& content, int imagePosition)
{
    Texture* image = content.m_Image.Resolve();
    if (image == nullptr || imagePosition == GUIStyle::kTextOnly)
        return Vector2f(0, 0);
    return Vector2f((float)image->GetDataWidth(), (float)image->GetDataHeight());
}

// With an image of 16 by 16 and text of 40 by 12, image left gives 56 by 16 and image above gives
// 40 by 28. An unknown image position gives zero.
Vector2f CombineSizes(int imagePosition, const Vector2f& image, const Vector2f& text)
{
    switch (imagePosition)
    {
        case GUIStyle::kImageLeft: return Vector2f(text.x + image.x, std::max(text.y, image.y));
        case GUIStyle::kImageAbove: return Vector2f(std::max(text.x, image.x), text.y + image.y);
        case GUIStyle::kImageOnly: return image;
        case GUIStyle::kTextOnly: return text;
        default: return Vector2f(0, 0);
    }
}
}

ColorRGBA32 GUIColorToRGBA32(const ColorRGBAf& color)
{
    // Clamping comes before the cast, since a float outside the byte's range must not be
    // converted. Adding 0.5 rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128.
    auto byte = [](float v) { return (uint8_t)std::floor(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return ColorRGBA32(byte(color.r), byte(color.g), byte(color.b), byte(color.a));
}

Korva::Material* GetGUIBlitMaterial()
{
    return guistyle::GetMaterial(guistyle::gBlitMaterial, "Internal-GUITextureBlit.shader");
}

Korva::Material* GetGUIBlendMaterial()
{
    return guistyle::GetMaterial(guistyle::gBlendMaterial, "Internal-GUITextureClip.shader");
}

Korva::Material* GetGUITextMaterial()
{
    return guistyle::GetMaterial(guistyle::gTextMaterial, "Internal-GUITextureClipText.shader");
}

Texture2D* GetGUIClipTexture()
{
    guistyle::InitializeGUIClipTexture();
    return guistyle::gClipTexture.Resolve();
}

// Destroys the materials and the mask, which are created here, but merely forgets the fonts and
// skins, which come from the resource manager or a caller. With the references cleared, the next
// use makes or loads them afresh.
void CleanupGUIStyleResources()
{
    PPtr<Korva::Material>* materials[] = {&guistyle::gBlitMaterial, &guistyle::gBlendMaterial,
                                         &guistyle::gTextMaterial};
    for (PPtr<Korva::Material>* material : materials)
    {
        if (Object* object = Object::IDToPointer(material->GetInstanceID()))
            DestroySingleObject(object);
        *material = PPtr<Korva::Material>();
    }
    if (Object* texture = Object::IDToPointer(guistyle::gClipTexture.GetInstanceID()))
        DestroySingleObject(texture);
    guistyle::gClipTexture = PPtr<Texture2D>();
    guistyle::gDefaultFont = PPtr<Object>();
    guistyle::gBuiltinFont = PPtr<Object>();
    for (PPtr<Object>& skin : guistyle::gBuiltinSkins)
        skin = PPtr<Object>();
}

// An index outside 0 to 2 gives null. Skin 0 is loaded on first request, and again if it no longer
// resolves.
Object* GetBuiltinSkin(int index)
{
    if (index < 0 || index >= 3)
        return nullptr;
    if (index == 0 && guistyle::gBuiltinSkins[0].Resolve() == nullptr)
    {
        if (BuiltinResourceManager* manager = GetBuiltinResourceManagerPtr())
        {
            // The skin's script asset is in the same file: loaded (and its class resolved) ahead of the skin, as
            // script assets are loaded ahead of the objects that use them.
            manager->GetResource(guistyle::kScriptClassID, guistyle::kBuiltinSkinScriptName);
            guistyle::gBuiltinSkins[0] = manager->GetResource(guistyle::kSkinClassID, guistyle::kBuiltinSkinName);
        }
    }
    return guistyle::gBuiltinSkins[index].Resolve();
}

Object* GetDefaultSkin()
{
    return GetBuiltinSkin(0);
}

// Maps a GUI rectangle onto the inner texels of the mask, so points inside read 255 and points
// outside fall on the zero border. For x 100 and width 200 the scale is 0.875 / 200 = 0.004375 and
// the offset 0.0625 - 0.4375 = -0.375: x = 100 maps to 0.0625 and x = 300 to 0.9375, the inner
// edges of the border.
Matrix4x4f GUIStyle::CalcGUIClipMatrix(const Rectf& r)
{
    Matrix4x4f m = Matrix4x4f::identity;
    // A side of no extent maps everything onto the zero border instead of dividing by it.
    const float sx = r.width > 0.0f ? 0.875f / r.width : 0.0f;
    const float sy = r.height > 0.0f ? 0.875f / r.height : 0.0f;
    m.Get(0, 0) = sx;
    m.Get(1, 1) = sy;
    m.Get(0, 3) = r.width > 0.0f ? 0.0625f - sx * r.x : 0.0f;
    m.Get(1, 3) = r.height > 0.0f ? 0.0625f - sy * r.y : 0.0f;
    // The third coordinate becomes 1 whatever the depth, so z has no influence on the clip lookup.
    m.Get(2, 2) = 0.0f;
    m.Get(2, 3) = 1.0f;
    return m;
}

// Replaces the current clip matrix and keeps no record of the earlier one, so whoever narrows the
// clip must set the wider rectangle again. Without a graphics device it does nothing.
void GUIStyle::SetGUIClipRect(const Rectf& rect)
{
    if (!IsGfxDevice())
        return;
    GetGfxDevice().GetBuiltinParamValues().SetMatrixParam(guistyle::kGUIClipTextureMatrix, CalcGUIClipMatrix(rect));
}

Font* GUIStyle::GetBuiltinFont()
{
    if (Font* font = guistyle::AsFont(guistyle::gBuiltinFont.Resolve()))
        return font;
    BuiltinResourceManager* manager = GetBuiltinResourceManagerPtr();
    Font* font = manager != nullptr
                     ? guistyle::AsFont(manager->GetResource(guistyle::kFontClassID, guistyle::kBuiltinFontName))
                     : nullptr;
    // A failure isn't remembered: each later call tries to load again and logs again. Callers must
    // cope with null.
    if (font == nullptr)
    {
        ErrorString("Couldn't load default font or font material!");
        return nullptr;
    }
    guistyle::gBuiltinFont = font;
    return font;
}

// Null selects the built-in font. If that can't be loaded the default stays empty, and
// GetCurrentFont goes on to GetBuiltinFont.
void GUIStyle::SetDefaultFont(Font* font)
{
    if (font == nullptr)
    {
        BuiltinResourceManager* manager = GetBuiltinResourceManagerPtr();
        font = manager != nullptr
                   ? guistyle::AsFont(manager->GetResource(guistyle::kFontClassID, guistyle::kBuiltinFontName))
                   : nullptr;
    }
    guistyle::gDefaultFont = PPtr<Object>(static_cast<Object*>(font));
}

// Tries the style's own font, then the default, then the built-in one. The result is null when
// even the last fails to load.
Font* GUIStyle::GetCurrentFont() const
{
    if (Font* font = guistyle::AsFont(m_Font.Resolve()))
        return font;
    if (Font* font = guistyle::AsFont(guistyle::gDefaultFont.Resolve()))
        return font;
    return GetBuiltinFont();
}

float GUIStyle::GetLineHeight() const
{
    Font* font = GetCurrentFont();
    if (font == nullptr)
        return 0.0f;
    const float spacing = font->GetLineSpacing();
    // Scales the font's spacing to the style's size: spacing 16 at font size 12 becomes 32 for a
    // style size of 24. A style size of 0 means the font's own size, and the second test keeps the
    // division away from zero.
    if (m_FontSize != 0 && font->GetFontSize() != 0)
        return spacing * (float)m_FontSize / (float)font->GetFontSize();
    return spacing;
}

// Derives the look from mouse, hot control and keyboard control, passes it to the other Draw, then
// records tooltips.
void GUIStyle::Draw(GUIState& state, const Rectf& position, GUIContent& content, int controlID, bool on) const
{
    const Vector2f mouse = state.GetEvent().mousePosition;
    // The left and top edges belong to the rectangle, the right and bottom ones don't, so two
    // controls that share an edge are never both under the mouse.
    const bool inside = position.x <= mouse.x && mouse.x < position.x + position.width && position.y <= mouse.y &&
                        mouse.y < position.y + position.height;
    const bool insideClip = inside && state.m_CanvasGUIState.GetMouseInsideClip();
    bool hover = false;
    if (insideClip)
    {
        // Set even when another control is hot. With control 7 hot and the mouse over control 5,
        // the mouse counts as used but 5 shows no hover.
        state.m_MouseUsed = true;
        hover = state.GetHotControl() == 0 || state.GetHotControl() == controlID;
    }
    const bool enabled = state.m_OnGUIState.m_Enabled;
    // Needs the mouse inside the rectangle but not inside the clip. The clip still matters for the
    // look, because GetGUIStyleState shows the active state only together with hover.
    const bool active = controlID == state.GetHotControl() && inside && enabled;
    const bool focus =
        controlID == state.GetKeyboardControl() && enabled && state.m_OnGUIState.m_ShowKeyboardControl;
    Draw(state, position, content, hover, active, on, focus);
    if (content.m_Tooltip.length > 0)
    {
        // A hot control keeps its tooltip while the mouse is dragged off it.
        if (insideClip || active || controlID == state.GetHotControl())
            state.m_OnGUIState.SetMouseTooltip(content.m_Tooltip);
        if (focus)
            state.m_OnGUIState.SetKeyTooltip(content.m_Tooltip);
    }
}

void GUIStyle::Draw(GUIState& state, const Rectf& position, GUIContent& content, bool isHover, bool isActive,
                    bool on, bool hasKeyboardFocus) const
{
    // A fixed size of 0 means not fixed, so the size comes from the caller's rectangle.
    const float width = m_FixedWidth != 0.0f ? m_FixedWidth : position.width;
    const float height = m_FixedHeight != 0.0f ? m_FixedHeight : position.height;
    // Both edges are rounded, not position and size. With x 10.4 and width 20.3 the edges are 10
    // and 31, and a neighbour starting at 30.7 also starts at 31, leaving no gap or overlap.
    const float x0 = guistyle::RoundPixel(position.x), x1 = guistyle::RoundPixel(position.x + width);
    const float y0 = guistyle::RoundPixel(position.y), y1 = guistyle::RoundPixel(position.y + height);
    const Rectf rect(x0, y0, x1 - x0, y1 - y0);
    const Rectf& visible = state.m_CanvasGUIState.GetVisibleRect();
    // Skips rows scrolled out of view before any text is generated. Only the vertical extent is
    // tested; what lies to the side is cut by the clip matrix.
    if (y1 < visible.y || y0 > visible.y + visible.height)
        return;
    const GUIStyleState* styleState =
        GetGUIStyleState(state, state.m_EternalGUIState->m_AllowHover && isHover, isActive, on, hasKeyboardFocus);
    DrawBackground(state, rect, styleState);
    DrawContent(state, rect, content, styleState);
}

// Later tests override earlier ones, so active beats focus and focus beats hover. A state without
// a background is passed over, so a state that sets just a text colour is never chosen, apart from
// the normal state as last resort. The result is never null.
const GUIStyleState* GUIStyle::GetGUIStyleState(GUIState& state, bool isHover, bool isActive, bool on,
                                                bool hasKeyboardFocus) const
{
    const bool enabled = state.m_OnGUIState.m_Enabled;
    const GUIStyleState& hover = on ? m_OnHover : m_Hover;
    const GUIStyleState& focused = on ? m_OnFocused : m_Focused;
    const GUIStyleState& active = on ? m_OnActive : m_Active;
    const GUIStyleState* candidate = nullptr;
    if (isHover && guistyle::HasBackground(hover))
        candidate = &hover;
    if (hasKeyboardFocus)
    {
        // Focus without a background of its own borrows the hover look, even when the mouse is
        // elsewhere.
        if (guistyle::HasBackground(focused))
            candidate = &focused;
        else if (guistyle::HasBackground(hover))
            candidate = &hover;
    }
    if (isHover && isActive && guistyle::HasBackground(active))
        candidate = &active;
    if (!on)
    {
        // A disabled control shows the normal state whatever the mouse does; the callers' halved
        // alpha makes it look disabled.
        if (!enabled)
            candidate = &m_Normal;
        return candidate != nullptr && guistyle::HasBackground(*candidate) ? candidate : &m_Normal;
    }
    if (candidate != nullptr && guistyle::HasBackground(*candidate) && enabled)
        return candidate;
    // Reached when the control is on but disabled, or when no other on state has a background.
    // Without an on-normal background it looks the same as when off.
    return guistyle::HasBackground(m_OnNormal) ? &m_OnNormal : &m_Normal;
}

void GUIStyle::DrawBackground(GUIState& state, const Rectf& rect, const GUIStyleState* styleState) const
{
    // Set ahead of the early returns, so the device holds the visible rectangle when DrawContent
    // starts, even if the style has no background.
    SetGUIClipRect(state.m_CanvasGUIState.GetVisibleRect());
    Texture2D* background = styleState != nullptr ? styleState->m_Background.Resolve() : nullptr;
    if (background == nullptr)
        return;
    ColorRGBAf color = guistyle::Multiply(state.m_OnGUIState.m_Color, state.m_OnGUIState.m_BackgroundColor);
    if (!state.m_OnGUIState.m_Enabled)
        color.a *= 0.5f;
    Korva::Material* material = GetGUIBlendMaterial();
    if (material == nullptr)
        return;
    // The overflow changes the background alone; DrawContent lays out from the rectangle without
    // it.
    DrawGUITexture(m_Overflow.Add(rect), background, m_Border.left, m_Border.right, m_Border.top, m_Border.bottom,
                   GUIColorToRGBA32(color), material);
}

void GUIStyle::DrawContent(GUIState& state, const Rectf& rect, GUIContent& content,
                           const GUIStyleState* styleState) const
{
    const OnGUIState& onGUI = state.m_OnGUIState;
    // The image gets the GUI colour times the content colour; the text is also multiplied by the
    // style state's text colour. The background colour affects neither.
    ColorRGBAf imageColor = guistyle::Multiply(onGUI.m_Color, onGUI.m_ContentColor);
    ColorRGBAf textColor =
        guistyle::Multiply(styleState != nullptr ? styleState->m_TextColor : m_Normal.m_TextColor, imageColor);
    if (!onGUI.m_Enabled)
    {
        imageColor.a *= 0.5f;
        textColor.a *= 0.5f;
    }
    TextMeshGenerator* generator = nullptr;
    // Without text, or with an image-only style, the generator stays null and the text size
    // becomes zero, so no text rectangle is laid out.
    if (m_ImagePosition != kImageOnly && content.m_Text.length > 0)
        generator = GetGenerator(rect, content, GUIColorToRGBA32(textColor));
    const Vector2f textSize = guistyle::TextSize(generator);
    const Vector2f imageSize = guistyle::ImageSize(content, m_ImagePosition);

    const Rectf contentRect = m_Padding.Remove(rect);
    Rectf imageRect, textRect;
    float width = 0.0f, height = 0.0f;
    CalcContentRects(contentRect, imageSize, textSize, imageRect, textRect, width, height, m_ImagePosition,
                     m_Alignment, m_ContentOffset);

    const Rectf& visible = state.m_CanvasGUIState.GetVisibleRect();
    bool clipped = false;
    // Narrows the clip only when the laid-out content is larger than the padded rectangle. Content
    // that fits is drawn under the visible rectangle alone.
    if (m_TextClipping == 1 && (width > contentRect.width || height > contentRect.height))
    {
        // The clip moves with the content and clip offsets, then is cut to the visible rectangle
        // so that it can't reach beyond the enclosing clip.
        const Rectf clip = guistyle::Intersect(
            Rectf(contentRect.x + m_ContentOffset.x + m_ClipOffset.x, contentRect.y + m_ContentOffset.y + m_ClipOffset.y,
                  contentRect.width, contentRect.height),
            visible);
        // Nothing would show. Returning here needs no restore, as the narrower clip hasn't been
        // set yet.
        if (clip.width <= 0.0f || clip.height <= 0.0f)
            return;
        SetGUIClipRect(clip);
        clipped = true;
    }
    else
        SetGUIClipRect(visible);

    if (textRect.width != 0.0f && generator != nullptr)
        RenderText(textRect, *generator, GUIColorToRGBA32(textColor));
    if (imageRect.width != 0.0f)
    {
        Texture* image = content.m_Image.Resolve();
        Korva::Material* material = GetGUIBlendMaterial();
        if (image != nullptr && material != nullptr)
            DrawGUITexture(imageRect, image, 0, 0, 0, 0, GUIColorToRGBA32(imageColor), material);
    }
    // Puts back the wider clip, so the narrow one doesn't cut what is drawn next.
    if (clipped)
        SetGUIClipRect(visible);
}

// Shrinks the image to fit, aligns the combined block and places both parts. With a 100 by 20 area
// at the origin, image left 40 by 40, text 30 by 12 and alignment 4, the scale is min(20/40,
// 70/40) = 0.5, the image 20 by 20 and the block 50 by 20. X is 25, so the image goes to (25, 0)
// and the text to (46, 4). A part without width leaves its rectangle untouched, so callers pass
// empty ones.
void GUIStyle::CalcContentRects(const Rectf& contentRect, Vector2f imageSize, const Vector2f& textSize,
                                Rectf& imageRect, Rectf& textRect, float& width, float& height, int imagePosition,
                                int alignment, const Vector2f& contentOffset)
{
    width = 0.0f;
    height = 0.0f;
    if (imageSize.x > 0.0f)
    {
        float scale = 1.0f;
        switch (imagePosition)
        {
            case kImageLeft:
                scale = std::min(contentRect.height / imageSize.y, (contentRect.width - textSize.x) / imageSize.x);
                // Text wider than the area makes the scale negative; zero then drops the image and
                // leaves the room to the text. The upper limit of 1 keeps small images from being
                // enlarged.
                scale = scale < 0.0f ? 0.0f : std::min(scale, 1.0f);
                break;
            case kImageAbove:
                scale = std::min(contentRect.width / imageSize.x, (contentRect.height - textSize.y) / imageSize.y);
                scale = scale < 0.0f ? 0.0f : std::min(scale, 1.0f);
                break;
            case kImageOnly:
                scale = std::min(1.0f, std::min(contentRect.width / imageSize.x, contentRect.height / imageSize.y));
                break;
            default: break;
        }
        imageSize = Vector2f(guistyle::RoundPixel(imageSize.x * scale), guistyle::RoundPixel(imageSize.y * scale));
    }
    const Vector2f size = guistyle::CombineSizes(imagePosition, imageSize, textSize);
    width = size.x;
    height = size.y;

    // Shares of the spare room by alignment, three columns by three rows. When the block is too
    // large the spare room is negative, so a centred block of 60 in an area of 40 starts 10 before
    // it and sticks out equally on both sides. An alignment outside 0 to 8 acts as upper left.
    static const float kHorizontal[9] = {0, 0.5f, 1, 0, 0.5f, 1, 0, 0.5f, 1};
    static const float kVertical[9] = {0, 0, 0, 0.5f, 0.5f, 0.5f, 1, 1, 1};
    const float h = alignment >= 0 && alignment <= 8 ? kHorizontal[alignment] : 0.0f;
    const float v = alignment >= 0 && alignment <= 8 ? kVertical[alignment] : 0.0f;
    const float X = guistyle::RoundPixel(contentRect.x + h * (contentRect.width - width) + contentOffset.x);
    const float Y = guistyle::RoundPixel(contentRect.y + v * (contentRect.height - height) + contentOffset.y);

    switch (imagePosition)
    {
        case kImageLeft:
            if (imageSize.x > 0.0f)
                imageRect = Rectf(X, Y + (height - imageSize.y) * 0.5f, imageSize.x, imageSize.y);
            // The one-pixel gap is added only when an image is shown, and it isn't counted in the
            // reported width.
            if (textSize.x > 0.0f)
                textRect = imageSize.x > 0.0f
                               ? Rectf(X + imageSize.x + 1.0f, Y + (height - textSize.y) * 0.5f, textSize.x, textSize.y)
                               : Rectf(X, Y + (height - textSize.y) * 0.5f, textSize.x, textSize.y);
            break;
        case kImageAbove:
            // The narrower of the two is centred on the wider one, and the text starts right below
            // the scaled image.
            if (imageSize.x > 0.0f)
                imageRect = Rectf(guistyle::RoundPixel(X + (width - imageSize.x) * 0.5f), Y, imageSize.x, imageSize.y);
            if (textSize.x > 0.0f)
                textRect = Rectf(guistyle::RoundPixel(X + (width - textSize.x) * 0.5f), Y + imageSize.y, textSize.x,
                                 textSize.y);
            break;
        case kImageOnly:
            if (imageSize.x > 0.0f)
                imageRect = Rectf(guistyle::RoundPixel(X + (width - imageSize.x) * 0.5f), Y, imageSize.x, imageSize.y);
            break;
        case kTextOnly:
            if (textSize.x > 0.0f)
                textRect = Rectf(X, Y, textSize.x, textSize.y);
            break;
        default: break;
    }
}

namespace IMGUI
{
// Null when there is no text module or no font, or for wrapped text in an image-only style;
// callers treat that as no text. The rectangle must already have its padding removed and affects
// nothing but the wrap width.
TextMeshGenerator* GetGenerator(const Rectf& rect, const GUIContent& content, Font* font, int alignment,
                                bool wordWrap, bool richText, ColorRGBA32 color, int fontSize, int fontStyle,
                                int imagePosition)
{
    TextRendering::ITextRendering* text = TextRendering::GetITextRendering();
    if (text == nullptr || font == nullptr)
        return nullptr;
    if (wordWrap && imagePosition == GUIStyle::kImageOnly)
        return nullptr;
    // Stays 0 for text that isn't wrapped.
    float wrapWidth = 0.0f;
    if (wordWrap)
    {
        wrapWidth = rect.width;
        Texture* image = content.m_Image.Resolve();
        if (imagePosition == GUIStyle::kImageLeft && image != nullptr && image->GetDataWidth() > 0 &&
            image->GetDataHeight() > 0)
        {
            // An image on the left takes its fitted width from the line. In a 200 by 20 rectangle
            // a 40 by 40 image scales by 0.5 to 20, so text wraps at 180. The text's own width
            // can't enter this scale, as it isn't known until the text has been wrapped.
            const float w = (float)image->GetDataWidth(), h = (float)image->GetDataHeight();
            const float scale = std::min(1.0f, std::min(rect.height / h, rect.width / w));
            wrapWidth -= guistyle::RoundPixel(w * scale);
        }
    }
    return text->TMGenGet(content.m_Text, font, alignment, guistyle::kAnchorColumnAlignment, wrapWidth,
                          guistyle::kTabSize, guistyle::kLineSpacing, richText, true, color, fontSize, fontStyle);
}
}

// Takes its colour from the normal state and the current GUI colours. The measuring and cursor
// methods use it; DrawContent passes the colour of the chosen state instead.
TextMeshGenerator* GUIStyle::GetGenerator(const Rectf& rect, GUIContent& content) const
{
    ColorRGBAf color = m_Normal.m_TextColor;
    if (GUIState* state = GetGUIStatePtr())
    {
        color = guistyle::Multiply(guistyle::Multiply(color, state->m_OnGUIState.m_Color),
                                   state->m_OnGUIState.m_ContentColor);
        if (!state->m_OnGUIState.m_Enabled)
            color.a *= 0.5f;
    }
    return GetGenerator(rect, content, GUIColorToRGBA32(color));
}

TextMeshGenerator* GUIStyle::GetGenerator(const Rectf& rect, GUIContent& content, ColorRGBA32 color) const
{
    // Padding comes off here, so callers pass the full control rectangle. That gives the same
    // inner width that DrawContent uses for its layout.
    return IMGUI::GetGenerator(m_Padding.Remove(rect), content, GetCurrentFont(), m_Alignment, m_WordWrap,
                               m_RichText, color, m_FontSize, m_FontStyle, m_ImagePosition);
}

void GUIStyle::RenderText(const Rectf& rect, TextMeshGenerator& generator, ColorRGBA32 color) const
{
    (void)color; // already in the mesh's vertex colours
    Korva::Material* material = GetGUITextMaterial();
    Font* font = GetCurrentFont();
    Mesh* mesh = generator.GetMesh();
    if (material == nullptr || font == nullptr || mesh == nullptr || !IsGfxDevice())
        return;
    Vireshold::FastPropertyName colorName, mainTexName;
    colorName.Init("_Color");
    mainTexName.Init("_MainTex");
    // White, because the vertices already carry the text colour and a tint here would be applied
    // on top of it.
    material->SetColor(colorName, ColorRGBAf(1, 1, 1, 1));
    // The material is shared by all GUI text, so the texture of the current font has to be set for
    // each draw.
    material->SetTexture(mainTexName, font->GetTexturePPtr().Resolve());

    GfxDevice& device = GetGfxDevice();
    // Restores the device's matrices at the end of the scope; the view set below is meant for this
    // text alone.
    DeviceMVPMatricesState saved(device);
    const Vector2f offset = guistyle::TextOffset(generator, rect);
    Matrix4x4f view;
    // The position goes into the view matrix, so the generated mesh stays as it is wherever the
    // text is drawn.
    view.SetTranslate(Vector3f(offset.x, offset.y, 0.0f));
    device.SetViewMatrix(view);
    device.SetWorldMatrix(Matrix4x4f::identity);
    const int passCount = material->GetPassCount();
    for (int pass = 0; pass < passCount; ++pass)
    {
        const ChannelAssigns* channels = material->SetPass(pass, *Vireshold::g_SharedPassContext);
        if (channels != nullptr)
            DrawUtil::DrawTextMeshRaw(*channels, *mesh, guistyle::kTextChannelMask);
    }
}

// The size at which the content fits unscaled, padding included. Text of 50 by 15 with padding of
// 8 across and 6 down gives 58 by 21. A fixed side replaces the sum, so no padding is added to it.
Vector2f GUIStyle::CalcSize(GUIContent& content) const
{
    if (m_FixedWidth != 0.0f && m_FixedHeight != 0.0f)
        return Vector2f(m_FixedWidth, m_FixedHeight);
    Vector2f textSize(0, 0);
    if (content.m_Text.length > 0 && m_ImagePosition != kImageOnly)
        textSize = guistyle::TextSize(GetGenerator(Rectf(0, 0, 0, 0), content));
    const Vector2f imageSize = guistyle::ImageSize(content, m_ImagePosition);
    Vector2f size = guistyle::CombineSizes(m_ImagePosition, imageSize, textSize);
    // Empty content still gets the height of one line, so an empty text field doesn't collapse to
    // its padding.
    if (m_ImagePosition != kImageOnly && content.m_Image.Resolve() == nullptr && content.m_Text.length == 0)
        size.y = GetLineHeight();
    return Vector2f(m_FixedWidth != 0.0f ? m_FixedWidth : size.x + (float)m_Padding.horizontal(),
                    m_FixedHeight != 0.0f ? m_FixedHeight : size.y + (float)m_Padding.vertical());
}

// The height needed at a given full width, padding included. Unlike in CalcSize, empty content
// gives just the vertical padding.
float GUIStyle::CalcHeight(GUIContent& content, float width) const
{
    if (m_FixedHeight != 0.0f)
        return m_FixedHeight;
    float textHeight = 0.0f;
    // The height of 1000 matters only for wrapped text beside an image: it leaves the image enough
    // room that, unless very tall, it is scaled by the width alone when the wrap width is worked
    // out.
    if (content.m_Text.length > 0 && m_ImagePosition != kImageOnly)
        textHeight = guistyle::TextSize(GetGenerator(Rectf(0, 0, width, 1000), content)).y;
    const float imageHeight = guistyle::ImageSize(content, m_ImagePosition).y;
    float height = 0.0f;
    switch (m_ImagePosition)
    {
        case kImageLeft: height = std::max(textHeight, imageHeight); break;
        case kImageAbove: height = textHeight + imageHeight; break;
        case kImageOnly: height = imageHeight; break;
        case kTextOnly: height = textHeight; break;
        default: break;
    }
    return height + (float)m_Padding.vertical();
}

// The range a layout may choose from. Wrapped text 120 wide gives 32 and 120; an image of 16 on
// the left makes that 48 and 136, and padding of 8 makes it 56 and 144. Without a text module both
// outputs stay as the caller set them, unless the width is fixed.
void GUIStyle::CalcMinMaxWidth(GUIContent& content, float* minWidth, float* maxWidth) const
{
    if (m_FixedWidth != 0.0f)
    {
        *minWidth = *maxWidth = m_FixedWidth;
        return;
    }
    TextRendering::ITextRendering* text = TextRendering::GetITextRendering();
    if (text == nullptr)
        return;
    float maxW = 0.0f;
    if (content.m_Text.length > 0)
    {
        const bool ownFont = guistyle::AsFont(m_Font.Resolve()) != nullptr;
        Font* font = GetCurrentFont();
        // Measured with wrap width 0, that is unwrapped, to get the full width. The colour doesn't
        // matter, since only the width is read. The style's font size and font style count only
        // when its own font is in use; with a fallback font 0 is passed for both.
        TextMeshGenerator* generator =
            font != nullptr ? text->TMGenGet(content.m_Text, font, m_Alignment, guistyle::kAnchorColumnAlignment, 0.0f,
                                             guistyle::kTabSize, guistyle::kLineSpacing, m_RichText, true,
                                             ColorRGBA32(255, 255, 255, 255), ownFont ? m_FontSize : 0,
                                             ownFont ? m_FontStyle : 0)
                            : nullptr;
        maxW = guistyle::TextSize(generator).x;
    }
    // Wrapped text may shrink to the minimum wrap width, but text already narrower than that keeps
    // its own width as the minimum.
    float minW = m_WordWrap && maxW >= guistyle::kMinWordWrapWidth ? guistyle::kMinWordWrapWidth : maxW;
    if (Texture* image = content.m_Image.Resolve())
    {
        const float w = (float)image->GetDataWidth();
        switch (m_ImagePosition)
        {
            // The text isn't shown in this mode, so its width is thrown away.
            case kImageOnly: minW = maxW = w; break;
            case kImageAbove:
                minW = std::max(minW, w);
                maxW = std::max(maxW, w);
                break;
            case kImageLeft:
                minW += w;
                maxW += w;
                break;
            default: break;
        }
    }
    *minWidth = minW + (float)m_Padding.horizontal();
    *maxWidth = maxW + (float)m_Padding.horizontal();
}

// Generates the text from the full rectangle but asks for the cursor in the padded one, since
// GetGenerator removes the padding itself. The result is (0, 0), not the corner of the rectangle,
// when no text can be generated.
Vector2f GUIStyle::GetCursorPixelPosition(const Rectf& rect, GUIContent& content, int index) const
{
    TextMeshGenerator* generator = GetGenerator(rect, content);
    TextRendering::ITextRendering* text = TextRendering::GetITextRendering();
    if (generator == nullptr || text == nullptr)
        return Vector2f(0, 0);
    return text->TMGenGetCursorPosition(generator, m_Padding.Remove(rect), index) + m_ContentOffset + m_ClipOffset;
}
