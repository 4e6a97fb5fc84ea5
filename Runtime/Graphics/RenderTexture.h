#pragma once

// A texture the GPU draws into: a description (size, formats, anti-aliasing, mip maps, sRGB, dimension) and, once
// created, the device's colour, depth and (multisampled) resolve surfaces. Creation is lazy. Also the engine's
// notion of the active render target, the sRGB-write switch and the memory estimate of render textures.
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"

class RenderTexture : public Texture
{
    REGISTER_DERIVED_CLASS(RenderTexture, Texture)
    DECLARE_OBJECT_SERIALIZE()
public:
    // SetActive flags.
    enum
    {
        kFlagDontSetViewport = 1,
        kFlagForceResolve = 2,
        kFlagDontRestoreColor = 4,
        kFlagDontRestoreDepth = 8
    };
    // Colour-surface create flags.
    enum
    {
        kColorMipMaps = 2,
        kColorSRGB = 4,
        kColorOption = 16,
        kColorNoTexture = 64,
        kColorGenerateMips = 128,
        kColorResolveTarget = 512
    };
    // Depth-surface create flags.
    enum
    {
        kDepthShadowMap = 8,
        kDepthOption = 32,
        kDepthNone = 64
    };

    RenderTexture(MemLabelId label, ObjectCreationMode mode);
    ~RenderTexture() override;

    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    int GetRuntimeMemorySize() const override;
    // The estimate times the samples, in 64 bits.
    int64_t GetRuntimeMemorySize64() const;

    TextureDimension GetDimension() const override { return (TextureDimension)m_Dimension; }
    bool ExtractImage(ImageReference* image, int imageIndex = 0) const override { return false; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool HasMipMap() const override { return m_MipMap; }
    int CountMipmaps() const override;
    void ApplySettings() override;
    void UnloadFromGfxDevice(bool forceUnloadAll) override {}
    void UploadToGfxDevice() override {}

    // Creates the device surfaces unless one exists; false, logged, when it cannot.
    bool Create();
    bool IsCreated() const { return m_ColorHandle.IsValid() || m_DepthHandle.IsValid(); }
    void Release();
    void DestroySurfaces();
    static void ReleaseAll();

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetVolumeDepth() const { return m_VolumeDepth; }
    int GetAntiAliasing() const { return m_AntiAliasing; }
    DepthBufferFormat GetDepthFormat() const { return (DepthBufferFormat)m_DepthFormat; }
    RenderTextureFormat GetColorFormat() const { return (RenderTextureFormat)m_ColorFormat; }
    bool GetMipMap() const { return m_MipMap; }
    bool GetGenerateMips() const { return m_GenerateMips; }
    bool GetSRGBReadWrite() const { return m_SRGB; }
    bool GetColorOption() const { return m_ColorOption; }
    bool GetDepthOption() const { return m_DepthOption; }
    bool GetContentsNotNeeded() const { return m_ContentsNotNeeded; }
    bool GetInvertProjection() const { return m_InvertProjection; }
    bool GetDepthHasOwnTexture() const { return m_DepthHasOwnTexture; }
    TextureID GetSecondaryTextureID() const { return m_SecondaryTexID; }
    int64_t GetRegisteredSize() const { return m_RegisteredSize; }

    void SetWidth(int width);
    void SetHeight(int height);
    void SetVolumeDepth(int depth) { m_VolumeDepth = depth; }
    void SetDepthFormat(DepthBufferFormat format);
    void SetColorFormat(RenderTextureFormat format);
    void SetDimension(TextureDimension dimension);
    void SetAntiAliasing(int samples);
    void SetMipMap(bool on);
    void SetGenerateMips(bool on);
    void SetSRGBReadWrite(bool on);
    void SetColorOption(bool on) { m_ColorOption = on; }
    void SetDepthOption(bool on) { m_DepthOption = on; }
    void SetContentsNotNeeded(bool on) { m_ContentsNotNeeded = on; }
    void SetInvertProjection(bool on) { m_InvertProjection = on; }

    RenderSurfaceHandle GetColorSurfaceHandle() const { return m_ColorHandle; }
    RenderSurfaceHandle GetResolvedColorSurfaceHandle() const { return m_ResolvedColorHandle; }
    RenderSurfaceHandle GetDepthSurfaceHandle() const { return m_DepthHandle; }

    static bool SetActive(RenderTexture* texture, int mipLevel = 0, int face = -1,
                          uint32_t flags = 0);
    static bool SetActive(int count, const RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                          RenderTexture* texture, int mipLevel = 0, int face = -1,
                          uint32_t flags = 0);
    static bool SetActive(RenderTexture* texture, const GfxRenderTargetSetup& setup, uint32_t flags);
    static RenderTexture* GetActive();
    static void FindAndSetSRGBWrite(RenderTexture* texture);

    void DiscardContents();
    void DiscardContents(bool color, bool depth);
    void ResolveAntiAliasedSurface();
    // Copies a rectangle of the current target into the texture.
    bool GrabPixels(int x, int y, int width, int height);
    void CorrectVerticalTexelSize(bool positive);
    // Makes the texture the global texture property `name` (scale 1, offset 0).
    void SetGlobalProperty(Vireshold::FastPropertyName name);
    void UpdateTexelSize();

private:
    // Samples the surfaces get: anti-aliasing within 1..8, 1 without multisampling or for other dimensions.
    int GetSamples() const;
    bool IsDepthRenderTexture() const;

    int m_Width = 256;
    int m_Height = 256;
    int m_AntiAliasing = 1;
    int m_VolumeDepth = 1;
    int m_ColorFormat = kRTFormatARGB32;
    int m_DepthFormat = kDepthFormat24;
    int m_Dimension = kTexDim2D;
    bool m_MipMap = false;
    bool m_GenerateMips = true;
    bool m_SRGB = false;
    bool m_ColorOption = false;
    bool m_ContentsNotNeeded = false;
    bool m_DepthOption = false;
    bool m_InvertProjection = true;
    TextureID m_SecondaryTexID = 0;
    RenderSurfaceHandle m_ColorHandle;
    RenderSurfaceHandle m_ResolvedColorHandle;
    RenderSurfaceHandle m_DepthHandle;
    int64_t m_RegisteredSize = 0;
    bool m_InGlobalList = false;
    bool m_DepthHasOwnTexture = false;
};

// Every render texture that was loaded or made.
extern std::vector<RenderTexture*> gRenderTextures;

// The texture when it has surfaces after Create(), else null.
RenderTexture* EnsureRenderTextureIsCreated(RenderTexture* texture);
// Discards the texture's surfaces (the back buffer's when null).
void RenderTextureDiscardContents(RenderTexture* texture, bool color, bool depth);
// Bytes of a render texture of the description: colour (with a third more for mip maps) plus depth.
int64_t EstimateRenderTextureSize(int width, int height, int depth, RenderTextureFormat colorFormat,
                                  DepthBufferFormat depthFormat, TextureDimension dimension, bool mipMaps);

template<class TransferFunction>
void RenderTexture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Width, "m_Width");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_AntiAliasing, "m_AntiAliasing");
    transfer.Transfer(m_DepthFormat, "m_DepthFormat");
    transfer.Transfer(m_ColorFormat, "m_ColorFormat");
    transfer.Transfer(m_MipMap, "m_MipMap");
    transfer.Transfer(m_GenerateMips, "m_GenerateMips");
    transfer.Transfer(m_SRGB, "m_SRGB");
    transfer.Align();
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
}

void RegisterClass_RenderTexture();
