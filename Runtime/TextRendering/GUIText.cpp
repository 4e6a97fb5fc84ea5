/*
 * Draws one block of text at a viewport point and reports the screen rectangle it covers. Both
 * jobs start alike: they give up on empty text, pick a font and material with fallbacks, and ask
 * for a text mesh built from the element's current settings. Pixel-correct text is then placed in
 * rounded pixels, other text in 0 to 1 viewport units scaled by the transform. Drawing and
 * measuring each hold a copy of the placement formulas, so a change to one belongs in the other
 * too.
 */
#include "Runtime/TextRendering/GUIText.h"

#include <cmath>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/IMGUI/UTF16String.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_FULL(GUIText, TextRenderingPrivate::GUIText, ClassListIsAbstract(ClassID(GUIText)), nullptr, nullptr,
                     nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TextRenderingPrivate::GUIText)

namespace
{
const unsigned kGUITextChannelMask = 13; // position, colour, uv0
// The layout code tests the same values when it shifts lines; left alignment, 0, needs no
// correction here.
const int kGUITextAlignCenter = 1;
const int kGUITextAlignRight = 2;

// Halves go up, toward positive infinity: 2.5 gives 3 and -2.5 gives -2, so the steps stay even
// across zero.
float GUITextRound(float v)
{
    return std::floor(v + 0.5f);
}

// An element without a game object or transform falls back to the origin at unit scale, so callers
// need no null check.
void GUITextPlacement(const GUIElement& element, Vector3f& position, Vector3f& scale)
{
    Korva::GameObject* gameObject = element.GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    position = transform != nullptr ? transform->GetPosition() : Vector3f(0, 0, 0);
    scale = transform != nullptr ? transform->GetWorldScaleLossy() : Vector3f(1, 1, 1);
}
}

namespace TextRenderingPrivate
{
GUIText::GUIText(MemLabelId label, ObjectCreationMode mode)
    : GUIElement(label, mode), m_Anchor(0), m_Alignment(0), m_PixelOffset(0, 0), m_LineSpacing(1.0f),
      m_TabSize(4.0f), m_FontSize(0), m_FontStyle(0), m_Color(255, 255, 255, 255), m_PixelCorrect(true),
      m_RichText(true)
{
}

// Puts the layout settings back to their constructor values; text, font, material, colour, font
// size, style and rich text keep what they hold.
void GUIText::Reset()
{
    Super::Reset();
    m_PixelCorrect = true;
    m_Anchor = 0;
    m_Alignment = 0;
    m_LineSpacing = 1.0f;
    m_TabSize = 4.0f;
    m_PixelOffset = Vector2f(0, 0);
}

Korva::Material* GUIText::GetMaterial() const
{
    return m_Material;
}

void GUIText::SetMaterial(Korva::Material* material)
{
    m_Material = material;
}

Font* GUIText::GetFont() const
{
    return m_Font;
}

void GUIText::SetFont(Font* font)
{
    m_Font = font;
}

// Returns both pointers or neither, which lets GetScreenRect test the font alone. An element with
// its own material but no font keeps that material and borrows the built-in font.
std::pair<Font*, Korva::Material*> GUIText::GetFontAndMaterial()
{
    Font* font = m_Font;
    Korva::Material* material = m_Material;
    if (material == nullptr && font != nullptr)
        material = font->GetMaterial();
    if (font == nullptr || material == nullptr)
    {
        Font* builtin = GetBuiltinFont();
        if (builtin == nullptr)
        {
            ErrorString("Couldn't load default font!");
            return std::pair<Font*, Korva::Material*>(nullptr, nullptr);
        }
        Korva::Material* builtinMaterial = builtin->GetMaterial();
        if (builtinMaterial == nullptr)
        {
            ErrorString("Couldn't load default font material!");
            return std::pair<Font*, Korva::Material*>(nullptr, nullptr);
        }
        if (font == nullptr)
            font = builtin;
        if (material == nullptr)
            material = builtinMaterial;
    }
    return std::pair<Font*, Korva::Material*>(font, material);
}

TextMeshGenerator* GUIText::GetGenerator(Font* font)
{
    const UTF16String text(m_Text.c_str());
    // The wrap width of 0 turns wrapping off, so lines end just at the line breaks in the text.
    return TextMeshGenerator::Get(text, font, m_Anchor, m_Alignment, 0.0f, m_TabSize, m_LineSpacing, m_RichText,
                                  m_PixelCorrect, m_Color, m_FontSize, m_FontStyle);
}

void GUIText::RenderGUIElement(const Rectf& cameraRect)
{
    if (m_Text.empty())
        return;
    const std::pair<Font*, Korva::Material*> fontAndMaterial = GetFontAndMaterial();
    Font* font = fontAndMaterial.first;
    Korva::Material* material = fontAndMaterial.second;
    if (font == nullptr || material == nullptr)
        return;
    TextMeshGenerator* generator = GetGenerator(font);
    Mesh* mesh = generator != nullptr ? generator->GetMesh() : nullptr;
    if (mesh == nullptr || mesh->GetVertexCount() == 0)
        return;

    GfxDevice& device = GetGfxDevice();
    DeviceMVPMatricesState savedMatrices(device);
    const float w = generator->GetBounds().width;
    const float h = generator->GetBounds().height;
    Vector2f offset = generator->GetTextOffset(Rectf(0, 0, -w, h * 2.0f));
    // The layout centres lines on x = 0 or ends them there, so the mesh starts at -w/2 or -w.
    // Adding that amount back moves its left edge to 0: a centred block 100 wide gets 50.
    if (m_Alignment == kGUITextAlignCenter)
        offset.x += m_PixelCorrect ? GUITextRound(w * 0.5f) : w * 0.5f;
    else if (m_Alignment == kGUITextAlignRight)
        offset.x += w;

    Vector3f position, scale;
    GUITextPlacement(*this, position, scale);
    Matrix4x4f view;
    if (m_PixelCorrect)
    {
        LoadPixelMatrix(Rectf(0, 0, cameraRect.width, cameraRect.height), device, false, false);
        // The sum is rounded, not its parts, so the origin lands on a whole pixel: 0.5 of a camera
        // 801 wide is 400.5 and becomes 401.
        view.SetTranslate(Vector3f(GUITextRound(position.x * cameraRect.width + m_PixelOffset.x),
                                   GUITextRound(m_PixelOffset.y + cameraRect.height * position.y), 0.0f));
        // Layout y grows downward and view y upward. The offset is applied to the mesh before this
        // flip, hence its negated y.
        view.Scale(Vector3f(1.0f, -1.0f, 1.0f));
        view.Translate(Vector3f(offset.x, -offset.y, 0.0f));
    }
    else
    {
        Matrix4x4f projection;
        projection.SetOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
        device.SetProjectionMatrix(projection);
        const float k = font->GetPixelScale() * 0.05f;
        const float sx = scale.x * k;
        const float sy = -scale.y * k;
        // Here the offset is added after scaling, so it is multiplied by sx and sy first; sy
        // carries the flip.
        view.SetTranslate(Vector3f(position.x + sx * offset.x, position.y - sy * offset.y, 0.0f));
        view.Scale(Vector3f(sx, sy, 1.0f));
    }
    device.SetViewMatrix(view);
    // The glyph mesh is placed by the view alone.
    device.SetWorldMatrix(Matrix4x4f::identity);

    const int passCount = material->GetPassCount();
    for (int pass = 0; pass < passCount; ++pass)
    {
        // A pass that yields no channels is skipped and the later ones still draw.
        const ChannelAssigns* channels = material->SetPass(pass, *Vireshold::g_SharedPassContext);
        if (channels != nullptr)
            DrawUtil::DrawTextMeshRaw(*channels, *mesh, kGUITextChannelMask);
    }
}

Rectf GUIText::GetScreenRect(const Rectf& cameraRect)
{
    (void)cameraRect;
    if (m_Text.empty())
        return Rectf(0, 0, 0, 0);
    const std::pair<Font*, Korva::Material*> fontAndMaterial = GetFontAndMaterial();
    Font* font = fontAndMaterial.first;
    if (font == nullptr)
        return Rectf(0, 0, 0, 0);
    TextMeshGenerator* generator = GetGenerator(font);
    if (generator == nullptr)
        return Rectf(0, 0, 0, 0);
    const float w = generator->GetBounds().width;
    const float h = generator->GetBounds().height;
    const Vector2f offset = generator->GetTextOffset(Rectf(0, 0, -w, h * 2.0f));

    Vector3f position, scale;
    GUITextPlacement(*this, position, scale);
    const Rectf& window = GetRenderManager().GetWindowRect();
    const float W = window.width, H = window.height;
    Rectf rect;
    if (m_PixelCorrect)
    {
        const float x0 = GUITextRound(W * position.x + m_PixelOffset.x);
        const float y0 = GUITextRound(m_PixelOffset.y + H * position.y);
        // y0 + offset.y is the top edge; taking off the height gives the bottom one.
        rect = Rectf(x0 + offset.x, y0 + offset.y - h, w, h);
    }
    else
    {
        const float k = font->GetPixelScale() * 0.05f;
        const float sx = scale.x * k;
        const float sy = -scale.y * k;
        rect = Rectf(W * (position.x + offset.x * sx), H * (position.y - offset.y * sy), W * w * sx, H * h * sy);
    }
    // The flip in sy can make the height negative. The same area is then described from its lower
    // edge: y 100 with height -20 becomes y 80 with height 20.
    if (rect.height < 0.0f)
    {
        rect.y += rect.height;
        rect.height = -rect.height;
    }
    return rect;
}
}
