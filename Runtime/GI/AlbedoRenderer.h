#pragma once

// Albedo and emission of GI systems: each object drawn with its material's Meta pass, unwrapped by its lightmap
// coordinates, read back, dilated across chart borders and reduced to the output size.
#include <cstdint>

#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

class Cubemap;
class Image;
class ImageReference;
class Light;
class Object;
class Renderer;
class Texture2D;
struct ChartMask;
namespace Korva
{
class Material;
}
namespace Vireshold
{
class Pass;
class SubShader;
}

struct AlbedoRendererObject
{
    int instanceID = 0;
    Vector4f lightmapST;
    // Terrains: the splat base texture's scale and offset.
    float splatScale[2] = { 1.0f, 1.0f };
    float splatOffset[2] = { 0.0f, 0.0f };
};

enum eRenderTextureType
{
    kRenderAlbedo = 0,
    kRenderEmission = 1
};

// Bits chosen by the caller.
enum GIRenderType
{
    kGIRenderAlbedoBit = 1,          // the first fragment control component
    kGIRenderRealtimeEmissive = 2,   // realtime-emissive materials in emission rendering
    kGIRenderBakedEmissive = 4,      // baked-emissive materials in emission rendering
    kGIRenderStaticLightmapUVs = 8   // the first vertex control component instead of the second
};

enum { kMetaPassType = 11 };

bool RenderAlbedo(int width, int height, const dynamic_array<AlbedoRendererObject>& objects, ColorRGBA32* out,
                  int dilateCount, int downsampleCount, int type, bool dilate, const ChartMask* mask);
bool RenderEmissive(int width, int height, const dynamic_array<AlbedoRendererObject>& objects, ColorRGBA32* out,
                    int dilateCount, int downsampleCount, int type, bool dilate, const ChartMask* mask);
bool RenderObjects(eRenderTextureType kind, int width, int height, const dynamic_array<AlbedoRendererObject>& objects,
                   int type, Image& out);
void RenderAllTheObjects(int type, const dynamic_array<AlbedoRendererObject>& objects, eRenderTextureType kind);
void PostprocessAlbedo(ImageReference& image, ColorRGBA32* out, int dilateCount, int downsampleCount, bool dilate,
                       const ChartMask* mask);
void PostprocessEmissive(ImageReference& image, ColorRGBA32* out, int dilateCount, int downsampleCount, bool dilate,
                         const ChartMask* mask);

// Texture operations on RGBA32 pixels (stride in pixels).
void Downsample(ColorRGBA32* pixels, int width, int height, int stride);
void Extrapolate(const ColorRGBA32* pixels, ColorRGBA32& out, const int* offsets, int count);
void Extrapolate(const ColorRGBA32* pixels, ColorRGBA32& out, const int* offsets, int count,
                 const int32_t* chartIndices, int32_t ownChart);
void Dilate(const ColorRGBA32* source, ColorRGBA32* target, int width, int height, int stride, const ChartMask* mask);
void Swizzle(uint8_t* pixels, int width, int height);
void DilateAndDownsample(const ImageReference& image, int dilateCount, int downsampleCount, ColorRGBA32* out,
                         const ChartMask* mask);

Object* GetObjectFromInstanceId(int instanceID);
Renderer* GetRendererFromInstanceId(int instanceID);
Object* GetTerrainFromInstanceId(int instanceID);
Light* GetLightFromInstanceId(int instanceID);
bool GetMetaShaderPass(const Korva::Material& material, const Vireshold::Pass*& pass, int& index);
int GetMetaShaderPassIndex(const Korva::Material& material);

Texture2D* BuildSystemTexture(int width, int height, TextureFormat format, TextureUsageMode usage, const char* name);
Cubemap* BuildSystemTexture(int size, TextureFormat format, TextureUsageMode usage, bool mipmaps);

class GfxDevice;

namespace gi
{
// Begins a frame when the device is outside one; End (or leaving the scope) ends only that frame.
class FrameScope
{
public:
    explicit FrameScope(GfxDevice& device);
    ~FrameScope() { End(); }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;
    void End();

private:
    GfxDevice& m_Device;
    bool m_Began;
};

// The active sub-shader of the material's shader and its index, or null.
Vireshold::SubShader* GetActiveSubShader(const Korva::Material& material, int& index);
}
