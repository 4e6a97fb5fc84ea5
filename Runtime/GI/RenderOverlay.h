#pragma once

// On-screen views of GI data for inspection: a texture framed at the top left of the game view, the selected
// renderer's lightmap UV layout over it as a wireframe, and bounding boxes.
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/KorvaStr.h"

class ChannelAssigns;
class GfxDevice;
class MeshRenderer;
class Object;
class Terrain;
class Texture;
class Texture2D;
namespace Korva
{
class Material;
}

extern const ColorRGBAf kUVColor;
extern const ColorRGBAf kBoxColor;
extern const ColorRGBAf kPixelPerfectBoxColor;

// The shader's material, made on first use (hide flags 61) and kept for the run; null when the shader is missing.
Korva::Material* GetMaterial(const KorvaStr& shaderName);

// Remembers the device's viewport and view, world and projection matrices; sets them back when it goes.
class RestoreVPAndMatrices
{
public:
    explicit RestoreVPAndMatrices(GfxDevice& device);
    ~RestoreVPAndMatrices();
    RestoreVPAndMatrices(const RestoreVPAndMatrices&) = delete;
    RestoreVPAndMatrices& operator=(const RestoreVPAndMatrices&) = delete;

private:
    GfxDevice& m_Device;
    RectInt m_Viewport;
    Matrix4x4f m_View, m_World, m_Projection;
};

// The texture view's shader values for a texture type in a colour space (0 gamma, 1 linear).
struct TextureUVShaderValues
{
    float staticUV1;
    Vector4f decodeHDR;
    float convertToLinearSpace;
};
TextureUVShaderValues GetTextureUVShaderValues(int textureType, int colorSpace);

// Each sets its material's pass 0 and returns the channels, or null without the material.
const ChannelAssigns* ApplyTextureUVShader(Texture* texture, int textureType, const Vector4f& scaleOffset);
const ChannelAssigns* ApplyColoredShader(const ColorRGBAf& colour);
// Also null for lightmap type -1.
const ChannelAssigns* ApplyUVsAsPositionsShader(const ColorRGBAf& colour, const Vector4f& scaleOffset, int lightmapType);
void SetStaticAndDynamicLightmapScaleAndOffset(const Vector4f& scaleOffset);

// The view's size in pixels inside a W × H game view; size <= 0 gives the texture's own size.
void GetUVOverlaySize(int textureWidth, int textureHeight, float size, float windowWidth, float windowHeight,
                      int& width, int& height);
void DoRenderUVOverlay(Texture2D* texture, int lightmapType, Object* selected, int textureType, float size);
void DoRenderMeshRendererUVOverlay(int lightmapType, MeshRenderer* renderer);
// The terrain's GI proxy mesh (from the terrain manager) at its lightmap coordinates.
void DoRenderTerrainUVOverlay(int lightmapType, Terrain* terrain);
void DoRenderBoundingBox(const AABB& box);
void RenderBoundingBox(GfxDevice& device, const AABB& box);
