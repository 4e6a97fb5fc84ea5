/*
 * Draws a texture as a nine-slice quad in camera pixels, placed by the transform and a pixel
 * inset. The texture binding and its scale live in a property sheet, rebuilt by BuildSheet when
 * the texture is set or when a draw finds its size or mip offset changed; colour, borders and box
 * are read afresh at each draw and go into the vertices. RenderGUIElement refreshes the sheet,
 * sets up pixel matrices, and passes the box to DrawGUITexture, which fills one dynamic chunk and
 * draws it once per shader pass. The shader and material are shared by all instances and looked up
 * lazily.
 */
#include "Runtime/Camera/GUITexture.h"

#include <cmath>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderPassContext.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(GUITexture, nullptr, nullptr, &GUITexture::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(GUITexture)

namespace
{
const int kGUITextureHideAndDontSave = 61;
const uint32_t kGUITextureChannelMask = 13; // position, colour, uv0
const uint32_t kGUITextureVertexStride = 24;

PPtr<Shader> gGUITextureShader;
PPtr<Korva::Material> gGUITextureMaterial;
Vireshold::FastPropertyName gGUITextureMainTex;
// The built-in lookup is made once: a missing shader is reported once, not at every draw.
bool gGUITextureShaderLookedUp = false;

// Must match the vertex layout requested from the dynamic buffer: 12 bytes of position, 4 of
// colour and 8 of texture coordinates.
struct GUITextureVertex
{
    float x, y, z;
    ColorRGBA32 color;
    float u, v;
};
static_assert(sizeof(GUITextureVertex) == kGUITextureVertexStride, "24-byte GUI vertices");

int GUITextureMipOffset(const Texture& texture)
{
    // The master limit counts only for textures with mips; one without them has no smaller level
    // to drop to.
    return texture.HasMipMap() ? Texture::GetMasterTextureLimit() : 0;
}

bool GUITextureIsPowerOfTwo(int v)
{
    // Zero passes as well, so cached sizes still at 0 count as powers of two in BuildSheet until a
    // draw refreshes them.
    return (v & (v - 1)) == 0;
}

uint8_t GUITextureChannel(float value)
{
    // The negated test also sends NaN to 0, keeping it out of the integer cast below.
    if (!(value > 0.0f))
        return 0;
    if (value >= 1.0f)
        return 255;
    // Rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    return (uint8_t)(value * 255.0f + 0.5f);
}
}

// Rounds to the nearest whole pixel with halves going up, for negative values too: 2.5 gives 3,
// -0.5 gives 0 and -1.5 gives -1. The cast truncates toward zero, so negative sums are first
// shifted down by just under one to make it act as a floor: -1.2 becomes -0.7, then about -1.7,
// then -1.
float SnapGUIPixel(float v)
{
    // In double: -1.0f + -0.99999994f would round to -2 in float.
    double t = (double)(v + 0.5f);
    if (t < 0.0)
        t += (double)-0.99999994f;
    return (float)(int)t;
}

ColorRGBA32 GUITextureColor32(const ColorRGBAf& c)
{
    return ColorRGBA32(GUITextureChannel(c.r), GUITextureChannel(c.g), GUITextureChannel(c.b), GUITextureChannel(c.a));
}

// (sx, sy) of a 2D texture padded to power-of-two sizes on the device.
Vector2f GUITexturePaddedScale(const Texture& texture, int dataWidth, int dataHeight, int mipOffset)
{
    const int deviceWidth = texture.GetGLWidth() >> mipOffset;
    const int deviceHeight = texture.GetGLHeight() >> mipOffset;
    // The share of the device texture that holds image data: 100 texels padded to 128 give
    // 0.78125, and one mip down 50 / 64 gives the same. A device size shifted down to 0 falls back
    // to 1 rather than dividing by zero.
    const float sx = deviceWidth < 1 ? 1.0f : (float)(dataWidth >> mipOffset) / (float)deviceWidth;
    const float sy = deviceHeight < 1 ? 1.0f : (float)(dataHeight >> mipOffset) / (float)deviceHeight;
    return Vector2f(sx * texture.GetUVScaleX(), sy * texture.GetUVScaleY());
}

Vireshold::FastPropertyName GetGUITextureMainTexName()
{
    if (gGUITextureMainTex.index == -1)
        gGUITextureMainTex.Init("_MainTex");
    return gGUITextureMainTex;
}

// Makes the shared shader and material available, and can be called repeatedly. The getters below
// do no lookup themselves, so callers run this first and then test the shader for null.
bool InitializeGUIShaders()
{
    Shader* shader = gGUITextureShader;
    if (shader == nullptr && !gGUITextureShaderLookedUp)
    {
        BuiltinResourceManager* manager = GetBuiltinResourceManagerPtr();
        // Set only once a resource manager exists, so a call made too early does not use up the
        // single lookup.
        gGUITextureShaderLookedUp = manager != nullptr;
        if (manager != nullptr)
            shader = static_cast<Shader*>(manager->GetResource(ClassID(Shader), "Internal-GUITexture.shader"));
        gGUITextureShader = shader;
    }
    if (shader == nullptr)
        return false;
    // Also recreates the material if the earlier one no longer resolves.
    if (gGUITextureMaterial.Resolve() == nullptr)
        gGUITextureMaterial = Korva::Material::CreateMaterial(*shader, kGUITextureHideAndDontSave);
    return true;
}

Shader* GetGUITextureShader()
{
    return gGUITextureShader;
}

Korva::Material* GetGUITextureMaterial()
{
    return gGUITextureMaterial;
}

void SetGUITextureShaderForTests(Shader* shader)
{
    // A given shader blocks the built-in lookup; null allows it again. Dropping the material makes
    // the next InitializeGUIShaders build one from the new shader.
    gGUITextureShaderLookedUp = shader != nullptr;
    gGUITextureShader = shader;
    gGUITextureMaterial = PPtr<Korva::Material>();
}

void GUITexture::CleanupClass()
{
    // Forgotten, not destroyed: the built-in resources own the shader and the material dies with the objects.
    gGUITextureShader = PPtr<Shader>();
    gGUITextureMaterial = PPtr<Korva::Material>();
    // Allows a fresh lookup if the class is used again.
    gGUITextureShaderLookedUp = false;
}

GUITexture::GUITexture(MemLabelId label, ObjectCreationMode mode)
    : GUIElement(label, mode), m_LeftBorder(0), m_RightBorder(0), m_TopBorder(0), m_BottomBorder(0),
      m_Color(0.5f, 0.5f, 0.5f, 0.5f), m_PixelInset(0, 0, 0, 0), m_Sheet(nullptr), m_CachedWidth(0),
      m_CachedHeight(0), m_CachedMipOffset(Texture::GetMasterTextureLimit())
{
}

GUITexture::~GUITexture()
{
    if (m_Sheet != nullptr)
        m_Sheet->Release(kMemShader);
}

void GUITexture::Reset()
{
    Super::Reset();
    m_Color = ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f);
    m_LeftBorder = m_RightBorder = m_TopBorder = m_BottomBorder = 0;
    m_PixelInset = Rectf(0, 0, 0, 0);
}

void GUITexture::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    BuildSheet();
}

void GUITexture::MainThreadCleanup()
{
    // The sheet itself stays allocated here; the destructor releases it.
    if (m_Sheet != nullptr)
        m_Sheet->MainThreadCleanup();
    Super::MainThreadCleanup();
}

Texture* GUITexture::GetTexture() const
{
    return m_Texture;
}

void GUITexture::SetTexture(Texture* texture)
{
    m_Texture = texture;
    if (texture != nullptr)
    {
        // The cached size must be set before BuildSheet, which reads it to choose the texture
        // scale.
        m_CachedWidth = texture->GetDataWidth();
        m_CachedHeight = texture->GetDataHeight();
        m_CachedMipOffset = GUITextureMipOffset(*texture);
    }
    else
        m_CachedMipOffset = Texture::GetMasterTextureLimit();
    BuildSheet();
}

void GUITexture::SetColor(const ColorRGBAf& color)
{
    m_Color = color;
    BuildSheet();
}

// Replaces the sheet with a new one bound to the current texture. With no texture or no shader the
// old sheet is kept, which DrawGUITexture does not use because it returns on the same conditions.
void GUITexture::BuildSheet()
{
    InitializeGUIShaders();
    Texture* texture = m_Texture;
    Shader* shader = GetGUITextureShader();
    if (texture == nullptr || shader == nullptr)
        return;
    if (m_Sheet != nullptr)
        m_Sheet->Release(kMemShader);
    m_Sheet = shader->MakeProperties();
    if (m_Sheet == nullptr)
        return;
    const Vireshold::FastPropertyName mainTex = GetGUITextureMainTexName();
    m_Sheet->SetTexture(mainTex, texture);

    Vireshold::PropertySheet::TexEnvs& envs = m_Sheet->GetTexEnvsMap();
    auto it = envs.find(mainTex);
    if (it == envs.end() || it->second.scaleOffsetValue == nullptr)
        return;
    // These cases sample the full 0 to 1 range, so the scale is the identity. What remains is a 2D
    // texture of non-power-of-two size that may not be used as such and fills only part of its
    // padded device copy.
    if (texture->GetDimension() != kTexDim2D ||
        (GUITextureIsPowerOfTwo(m_CachedWidth) && GUITextureIsPowerOfTwo(m_CachedHeight)) ||
        texture->IsNPOTAllowed() || texture->GetUsageMode() == kTexUsageAlwaysPadded)
    {
        *it->second.scaleOffsetValue = Vector4f(1, 1, 0, 0);
        return;
    }
    const int mipOffset = texture->HasMipMap() ? Texture::GetMasterTextureLimit() : 0;
    const Vector2f scale = GUITexturePaddedScale(*texture, texture->GetDataWidth(), texture->GetDataHeight(), mipOffset);
    // The texture environment gets the same scale as the sheet's scale and offset value, so the
    // two agree.
    if (it->second.texEnv != nullptr)
        it->second.texEnv->OverrideTextureInfo(texture->GetUnscaledTextureID(), scale.x, scale.y);
    *it->second.scaleOffsetValue = Vector4f(scale.x, scale.y, 0, 0);
}

// Position and scale are fractions of the camera rectangle, while the inset adds pixels to each
// edge. In an 800 by 600 camera, position (0.5, 0.5), scale 0 and inset (-64, -32, 128, 64) give x
// = 336, right = 464, y = 268 and top = 332, a centred 128 by 64 box. With scale 1 and no inset
// the box fills the camera.
Rectf GUITexture::CalculateDrawBox(const Rectf& cameraRect) const
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    const Vector3f p = transform != nullptr ? transform->GetPosition() : Vector3f(0, 0, 0);
    const Vector3f s = transform != nullptr ? transform->GetWorldScaleLossy() : Vector3f(1, 1, 1);
    const float w = cameraRect.width, h = cameraRect.height;
    const Rectf& inset = m_PixelInset;
    Rectf box;
    box.x = inset.x + w * (p.x - s.x * 0.5f);
    const float right = w * (p.x + s.x * 0.5f) + (inset.x + inset.width);
    box.width = right - box.x;
    box.y = inset.y + h * (p.y - s.y * 0.5f);
    const float top = h * (p.y + s.y * 0.5f) + (inset.y + inset.height);
    box.height = top - box.y;
    return box;
}

void GUITexture::RenderGUIElement(const Rectf& cameraRect)
{
    Texture* texture = m_Texture;
    if (texture == nullptr)
        return;
    const int width = texture->GetDataWidth();
    const int height = texture->GetDataHeight();
    const int mipOffset = GUITextureMipOffset(*texture);
    // Catches changes made to the texture itself, or to the master texture limit, since the sheet
    // was built; the padded scale depends on both.
    if (width != m_CachedWidth || height != m_CachedHeight || mipOffset != m_CachedMipOffset)
    {
        m_CachedWidth = width;
        m_CachedHeight = height;
        m_CachedMipOffset = mipOffset;
        BuildSheet();
    }
    GfxDevice& device = GetGfxDevice();
    DeviceMVPMatricesState savedMatrices(device);
    // The rectangle starts at 0, 0 because the draw box is relative to the camera's own origin,
    // not to the window.
    LoadPixelMatrix(Rectf(0, 0, cameraRect.width, cameraRect.height), device, true, false);
    // The vertices are in pixels already, whatever object the camera drew last.
    device.SetWorldMatrix(Matrix4x4f::identity);
    DrawGUITexture(CalculateDrawBox(cameraRect));
}

void GUITexture::DrawGUITexture(const Rectf& box)
{
    InitializeGUIShaders();
    Texture* texture = m_Texture;
    Shader* shader = GetGUITextureShader();
    if (texture == nullptr || shader == nullptr || shader->GetParsedShader() == nullptr)
        return;
    const float W = (float)texture->GetDataWidth();
    const float H = (float)texture->GetDataHeight();
    // An empty texture would give 0/0 texture coordinates.
    if (W <= 0.0f || H <= 0.0f)
        return;
    const ColorRGBA32 color = GUITextureColor32(m_Color);
    const float L = (float)m_LeftBorder, R = (float)m_RightBorder, T = (float)m_TopBorder, B = (float)m_BottomBorder;
    // Both edges are snapped, rather than the position and the width, so boxes that share an edge
    // meet on the same pixel. With x = 10.4 and width 20.2 the edges are 10 and 31.
    const float X0 = SnapGUIPixel(box.x), X1 = SnapGUIPixel(box.x + box.width);
    const float Y0 = SnapGUIPixel(box.y), Y1 = SnapGUIPixel(box.y + box.height);

    GfxDevice& device = GetGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    void* vertexMemory = nullptr;
    void* indexMemory = nullptr;
    // A grid of 4 by 4 vertices has nine cells of two triangles each: 16 vertices and 54 indices.
    if (!vbo.GetChunk(kGUITextureVertexStride, 16, 54, kPrimitiveTriangles, &vertexMemory, &indexMemory))
        return;
    // Borders keep their size in pixels while the middle stretches. A box from 0 to 100 with
    // borders of 10 on a 64-texel texture has columns at 0, 10, 90 and 100, with u at 0, 0.15625,
    // 0.84375 and 1.
    const float xs[4] = {X0, X0 + L, X1 - R, X1};
    const float us[4] = {0.0f, L / W, 1.0f - R / W, 1.0f};
    const float ys[4] = {Y0, Y0 + B, Y1 - T, Y1};
    const float vs[4] = {0.0f, B / H, 1.0f - T / H, 1.0f};
    GUITextureVertex* vertices = static_cast<GUITextureVertex*>(vertexMemory);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            vertices[4 * row + column] = GUITextureVertex{xs[column], ys[row], 0.0f, color, us[column], vs[row]};
    WriteGUINineSliceIndices(static_cast<uint16_t*>(indexMemory));
    // Released before the sub-shader check, so the early return below does not leave the chunk
    // open. Every pass then draws this same chunk.
    vbo.ReleaseChunk(16, 54);

    Vireshold::IntShader* parsed = shader->GetParsedShader();
    const int subShaderIndex = parsed->GetActiveSubShaderIndex();
    if (subShaderIndex < 0 || subShaderIndex >= parsed->GetSubShaderCount())
        return;
    const int passCount = parsed->GetSubShader(subShaderIndex).GetTotalPassCount();
    DefaultMeshVertexFormat format(kGUITextureChannelMask);
    for (int pass = 0; pass < passCount; ++pass)
    {
        device.AddSetPassStat();
        ChannelAssigns* channels =
            shader->SetPass(subShaderIndex, pass, 0, m_Sheet, *Vireshold::g_SharedPassContext);
        // A pass that yields no channels is skipped; the remaining ones still draw.
        if (channels == nullptr)
            continue;
        MeshVertexFormat* vertexFormat = format.GetVertexFormat();
        vbo.DrawChunk(*channels, vertexFormat != nullptr
                                     ? vertexFormat->GetVertexDeclaration(channels->GetSourceMap(), nullptr)
                                     : nullptr);
    }
}

// Writes 54 indices, so the buffer must have room for that many. They assume vertices stored row
// by row, four to a row, starting with the bottom row.
void WriteGUINineSliceIndices(uint16_t* indices)
{
    // The lower left vertex of each cell. 3, 7 and 11 are missing because they end a row and have
    // no cell to their right. Cell 0 gives triangles 0, 4, 1 and 1, 4, 5, both clockwise with y
    // up.
    static const uint16_t kCells[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    for (uint16_t a : kCells)
    {
        *indices++ = a;
        *indices++ = (uint16_t)(a + 4);
        *indices++ = (uint16_t)(a + 1);
        *indices++ = (uint16_t)(a + 1);
        *indices++ = (uint16_t)(a + 4);
        *indices++ = (uint16_t)(a + 5);
    }
}
