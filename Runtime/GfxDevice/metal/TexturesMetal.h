#pragma once

// Metal textures by engine texture id, and the sampler states they are bound with.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/metal/FixedSizeAllocator.h"

class MTLTexture;
class MTLSamplerState;

class TexturesMetal
{
public:
    // Compared bytewise: a zero word, filter (0 point, 1 bilinear, 2 trilinear), wrap, anisotropy, flags (bit 0:
    // the texture has mipmaps).
    struct MetalSampler
    {
        uint32_t zero;
        uint8_t filter;
        uint8_t wrap;
        uint8_t anisoLevel;
        uint8_t flags;
    };

    // The value the texture-id map holds for an id (12 bytes with 4-byte pointers).
    struct TextureRecord
    {
        std::shared_ptr<MTLTexture> texture;
        MetalSampler sampler;
    };
    typedef FixedSizeAllocator<sizeof(TextureRecord)> RecordAllocator;

    ~TexturesMetal() { ClearTextureResources(); }

    // Registration, shared by every Metal texture: replaces (and releases) a texture already held for the id.
    static void AddCreatedTexture(TextureID id, MTLTexture* texture);
    static void RemoveCreatedTexture(TextureID id);
    static void DeleteTexture(TextureID id) { RemoveCreatedTexture(id); }
    // Nil when the id has no record.
    static MTLTexture* GetNativeTexture(TextureID id);
    static const TextureRecord* GetRecord(TextureID id);
    // The 4 x 4 placeholder (pixel format 80), made on first use, registered bilinear and clamped.
    static void RegisterDummyTexture2D(TextureID id);
    static MTLTexture* DummyTexture2D();
    // Dimension and colour space are not used.
    static void SetTextureParams(TextureID id, TextureDimension dim, int filter, int wrap, int anisoLevel,
                                 bool hasMipMap, int colorSpace);
    // The records' allocator; made on first use, destroyed with the runtime.
    static RecordAllocator& Allocator();
    static void ReleaseDummyTexture2D();

    // Uploads; a format without a Metal pixel format makes no texture and uploads nothing.
    static void UploadTexture2D(TextureID id, TextureDimension dim, const uint8_t* data, int width, int height,
                                int format, int mipCount, int colorSpace);
    static void UploadTextureSubData2D(TextureID id, const uint8_t* data, int level, int x, int y, int width,
                                       int height, int format, int colorSpace);
    static void UploadTextureCube(TextureID id, const uint8_t* data, int faceDataSize, int size, int format,
                                  int mipCount, int colorSpace);
    static void UploadTexture3D(TextureID id, const uint8_t* data, int width, int height, int depth, int format,
                                int mipCount);
    // One image into (level, slice, depth slice), converted to the upload format first when it differs.
    static void Upload2DData(const uint8_t* data, int format, int width, int height, MTLTexture* texture,
                             int uploadFormat, int level, int slice, int depthSlice);

    // The cached sampler for the key, made on first use; nil without a device.
    MTLSamplerState* GetSampler(const MetalSampler& key);
    // Binds the texture and its sampler on the current encoder; false when the id has no record.
    bool SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID id, TextureDimension dim, float bias);
    void ClearTextureResources();
    size_t SamplerCount() const { return m_Samplers.size(); }

private:
    struct KeyLess
    {
        bool operator()(const MetalSampler& a, const MetalSampler& b) const
        {
            return std::memcmp(&a, &b, sizeof(MetalSampler)) < 0;
        }
    };
    std::map<MetalSampler, std::shared_ptr<MTLSamplerState>, KeyLess> m_Samplers;
};

namespace metal
{
// Texture format to pixel format (0: none) and the format the data must be converted to first.
int PixelFormat(int textureFormat, bool sRGB, int* uploadFormat);
// Pixel format back to the engine's format of readback: RGBA32, RGBAHalf, RGBAFloat, else BGRA32.
int KorvaTextureFormat(int pixelFormat);
}

// For the webcam texture: the placeholder under the texture's id.
void Metal_RegisterDummyTexture2D(TextureID texture);
