/*
 * Builds one textured quad, or a 4 by 4 vertex grid when a border is set, in the device's dynamic
 * vertex buffer and draws it with the passes of a material. The two shorter overloads forward to
 * the full one with the whole texture as source. There the vertices are written and the chunk is
 * released first, then the material is chosen and its property sheet receives the texture, and
 * last the passes draw that same chunk. An early return on the way leaves nothing drawn.
 */
#include "Runtime/Camera/DrawGUITexture.h"

#include <cstdint>

#include "Runtime/Camera/GUITexture.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
struct DrawGUITextureVertex
{
    float x, y, z;
    ColorRGBA32 color;
    float u, v;
};

// A power of two has a single bit set, so clearing its lowest bit leaves 0: 64 & 63 is 0, while
// 100 & 99 is 96. Zero passes the test as well.
bool DrawGUITextureIsPowerOfTwo(int v)
{
    return (v & (v - 1)) == 0;
}
}

void HandleGUITextureProps(Vireshold::PropertySheet& sheet, Texture* texture)
{
    const Vireshold::FastPropertyName mainTex = GetGUITextureMainTexName();
    sheet.SetTexture(mainTex, texture);
    Vireshold::PropertySheet::TexEnvs& envs = sheet.GetTexEnvsMap();
    auto it = envs.find(mainTex);
    // The texture is set even when it is null, but this function then leaves the scale as it was.
    // A sheet without an entry or a scale slot for the name has nowhere to store one.
    if (it == envs.end() || it->second.scaleOffsetValue == nullptr || texture == nullptr)
        return;
    float sx = texture->GetUVScaleX(), sy = texture->GetUVScaleY();
    const int width = texture->GetDataWidth(), height = texture->GetDataHeight();
    // One odd side is enough: a 100 by 64 texture takes this branch when the other conditions
    // hold, a 128 by 64 one keeps its own UV scale.
    if (texture->GetDimension() == kTexDim2D &&
        (!DrawGUITextureIsPowerOfTwo(width) || !DrawGUITextureIsPowerOfTwo(height)) && !texture->IsNPOTAllowed() &&
        texture->GetUsageMode() != kTexUsageAlwaysPadded)
    {
        const int mipOffset = texture->HasMipMap() ? Texture::GetMasterTextureLimit() : 0;
        const Vector2f scale = GUITexturePaddedScale(*texture, width, height, mipOffset);
        sx = scale.x;
        sy = scale.y;
        // The texture environment gets the same scale as the sheet's vector below, so the two stay
        // in agreement.
        if (it->second.texEnv != nullptr)
            it->second.texEnv->OverrideTextureInfo(texture->GetUnscaledTextureID(), sx, sy);
    }
    *it->second.scaleOffsetValue = Vector4f(sx, sy, 0, 0);
}

void DrawGUITexture(const Rectf& screenRect, Texture* texture, const Rectf& sourceRect, int leftBorder,
                    int rightBorder, int topBorder, int bottomBorder, const ColorRGBA32& color,
                    Korva::Material* material)
{
    InitializeGUIShaders();
    if (texture == nullptr)
    {
        ErrorString("DrawGUITexture: texture is null");
        return;
    }
    const float W = (float)texture->GetDataWidth();
    const float H = (float)texture->GetDataHeight();
    // An empty texture would give 0/0 texture coordinates.
    if (W <= 0.0f || H <= 0.0f)
        return;
    // The edges are snapped, not the size, so two rectangles that share an edge at 10.4 also share
    // it after snapping, with neither gap nor overlap.
    const float X0 = SnapGUIPixel(screenRect.x), X1 = SnapGUIPixel(screenRect.x + screenRect.width);
    const float Y0 = SnapGUIPixel(screenRect.y), Y1 = SnapGUIPixel(screenRect.y + screenRect.height);
    const float uMin = sourceRect.x, uMax = sourceRect.x + sourceRect.width;
    const float vMin = sourceRect.y, vMax = sourceRect.y + sourceRect.height;

    GfxDevice& device = GetGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    void* vertexMemory = nullptr;
    void* indexMemory = nullptr;
    const bool plain = leftBorder == 0 && rightBorder == 0 && topBorder == 0 && bottomBorder == 0;
    // The bordered case has 4 by 4 shared vertices and nine cells of two triangles, 9 * 6 = 54
    // indices. These counts must match what is written below and what ReleaseChunk is told.
    const uint32_t vertexCount = plain ? 4 : 16;
    const uint32_t indexCount = plain ? 6 : 54;
    if (!vbo.GetChunk(sizeof(DrawGUITextureVertex), vertexCount, indexCount, kPrimitiveTriangles, &vertexMemory,
                      &indexMemory))
        return;
    DrawGUITextureVertex* vertices = static_cast<DrawGUITextureVertex*>(vertexMemory);
    uint16_t* indices = static_cast<uint16_t*>(indexMemory);
    if (plain)
    {
        // Y1 is the lower edge on screen because y grows downward, so it takes vMin and the image
        // stands upright. The two triangles share the diagonal between vertices 1 and 2.
        vertices[0] = DrawGUITextureVertex{X0, Y1, 0.0f, color, uMin, vMin};
        vertices[1] = DrawGUITextureVertex{X1, Y1, 0.0f, color, uMax, vMin};
        vertices[2] = DrawGUITextureVertex{X0, Y0, 0.0f, color, uMin, vMax};
        vertices[3] = DrawGUITextureVertex{X1, Y0, 0.0f, color, uMax, vMax};
        const uint16_t quad[6] = {0, 2, 1, 1, 2, 3};
        for (int i = 0; i < 6; ++i)
            indices[i] = quad[i];
    }
    else
    {
        const float L = (float)leftBorder, R = (float)rightBorder, T = (float)topBorder, B = (float)bottomBorder;
        // Borders keep their pixel size on screen while the middle stretches. With X0 = 10, X1 =
        // 110 and borders of 8 the columns lie at 10, 18, 102 and 110.
        const float xs[4] = {X0, X0 + L, X1 - R, X1};
        // Borders are texels of the whole texture, whatever the source rectangle: 8 of 64 texels
        // advance u by 0.125.
        const float us[4] = {uMin, uMin + L / W, uMax - R / W, uMax};
        // Row 0 is the rectangle's bottom edge, which is the larger y here.
        const float ys[4] = {Y1, Y1 - B, Y0 + T, Y0};
        const float vs[4] = {vMin, vMin + B / H, vMax - T / H, vMax};
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                vertices[4 * row + column] = DrawGUITextureVertex{xs[column], ys[row], 0.0f, color, us[column], vs[row]};
        WriteGUINineSliceIndices(indices);
    }
    vbo.ReleaseChunk(vertexCount, indexCount);

    if (material == nullptr)
        material = GetGUITextureMaterial();
    if (material == nullptr)
        return;
    Vireshold::PropertySheet& sheet = const_cast<Vireshold::PropertySheet&>(material->GetPropertiesBuilt());
    // The sheet is written directly through the const_cast, not through the material, so the
    // cached passes are marked invalid before SetPass is called.
    material->SetCachedPassesInvalid();
    HandleGUITextureProps(sheet, texture);

    DefaultMeshVertexFormat format(1u | 4u | 8u);
    const int passCount = material->GetPassCount();
    for (int pass = 0; pass < passCount; ++pass)
    {
        const ChannelAssigns* channels = material->SetPass(pass, *Vireshold::g_SharedPassContext);
        // A pass that gives no channels is skipped, and the later passes are still tried.
        if (channels == nullptr)
            continue;
        MeshVertexFormat* vertexFormat = format.GetVertexFormat();
        vbo.DrawChunk(*channels, vertexFormat != nullptr
                                     ? vertexFormat->GetVertexDeclaration(channels->GetSourceMap(), nullptr)
                                     : nullptr);
    }
}

void DrawGUITexture(const Rectf& screenRect, Texture* texture, int leftBorder, int rightBorder, int topBorder,
                    int bottomBorder, const ColorRGBA32& color, Korva::Material* material)
{
    DrawGUITexture(screenRect, texture, Rectf(0, 0, 1, 1), leftBorder, rightBorder, topBorder, bottomBorder, color,
                   material);
}

void DrawGUITexture(const Rectf& screenRect, Texture* texture, const ColorRGBA32& color, Korva::Material* material)
{
    DrawGUITexture(screenRect, texture, Rectf(0, 0, 1, 1), 0, 0, 0, 0, color, material);
}
