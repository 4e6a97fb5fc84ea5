#pragma once

#include <type_traits>

#include "Runtime/Graphics/SharedTextureData.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/dynamic_array.h"

template<bool kSwapEndian>
class StreamedBinaryRead;

// A two-dimensional texture: its pixels in shared copy-on-write data, the size it takes on the device (padded to
// allowed sizes), and its uploads, optionally a second one at the data's own size.
class Texture2D : public Texture
{
    REGISTER_DERIVED_CLASS(Texture2D, Texture)
    DECLARE_OBJECT_SERIALIZE()
public:
    // InitTexture flags.
    enum
    {
        kMipmapMask = 1 << 0,
        kInitUploadFlagBit = 1 << 3, // handed to the device as upload flag 4
        kNoInitializeMask = 1 << 4,  // new pixel memory stays uninitialised
        kThreadedInitialize = 1 << 5, // release only the pixels; the device texture stays
        kOSDrawingCompatible = 1 << 6 // a native device texture was given: no pixel data
    };

    Texture2D(MemLabelId label, ObjectCreationMode mode);
    ~Texture2D() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override;
    void Reset() override;
    int GetRuntimeMemorySize() const override { return (int)sizeof(*this); }

    TextureDimension GetDimension() const override { return (TextureDimension)m_TextureDimension; }
    bool ExtractImage(ImageReference* image, int imageIndex = 0) const override;
    TextureID GetUnscaledTextureID() const override
    {
        return m_UnscaledTextureUploaded ? m_UnscaledTexID : m_TexID;
    }
    int GetDataWidth() const override { return m_DataWidth; }
    int GetDataHeight() const override { return m_DataHeight; }
    bool IsNPOTAllowed() const override;
    int GetGLWidth() const override { return m_glWidth; }
    int GetGLHeight() const override { return m_glHeight; }
    int CountMipmaps() const override;
    void ApplySettings() override;
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    void UploadToGfxDevice() override;

    virtual void UploadTexture(bool force);
    virtual bool InitTexture(int width, int height, TextureFormat format, int flags = 0, int imageCount = 1,
                             intptr_t nativeTexture = 0);
    virtual void UpdateImageData();
    virtual void UpdateImageDataDontTouchMipmap();
    virtual void RebuildMipMap();

    int CountDataMipmaps() const;
    TextureFormat GetTextureFormat() const;
    int GetImageCount() const { return m_TexData != nullptr ? m_TexData->GetImageCount() : 0; }
    SharedTextureData* GetTextureData() { return m_TexData; }
    const SharedTextureData* GetTextureData() const { return m_TexData; }
    uint8_t* GetRawImageData(int imageIndex = 0);

    bool GetWriteImageReference(ImageReference* image, int imageIndex, int mipLevel);
    void UnshareTextureData();

    bool GetIsReadable() const { return m_IsReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    bool GetReadAllowed() const { return m_ReadAllowed; }
    void SetReadAllowed(bool allowed) { m_ReadAllowed = allowed; }
    void SetIsUnreloadable(bool unreloadable) { m_IsUnreloadable = unreloadable; }
    bool IsUploaded() const { return m_TextureUploaded; }
    bool IsUnscaledUploaded() const { return m_UnscaledTextureUploaded; }
    bool IsPowerOfTwo() const { return m_IsPowerOfTwo; }
    int GetInitFlags() const { return m_InitFlags; }
    TextureID GetUnscaledTextureIDRaw() const { return m_UnscaledTexID; }

    // Uploads the textures the loading thread queued.
    static void IntegrateLoadedImmediately();

    // Pixel operations. Positions are pixels of the addressed mip level, row 0 at the bottom; `image` is the image
    // index (0 for plain textures). Failures are logged as errors with the texture's instance ID and leave the
    // pixels unchanged.
    // Whether scripts may read the screen back; cleared when a downloaded image may not be read.
    static bool s_ScreenReadAllowed;
    // True with pixel data; otherwise logs why there is none.
    bool CheckHasPixelData() const;
    // Writes a block of one mip level in memory; the device texture changes with Apply.
    void SetPixels(int x, int y, int width, int height, int pixelCount, const ColorRGBAf* colors, int mipLevel,
                   int image);
    bool GetPixels(int x, int y, int width, int height, int mipLevel, ColorRGBA32* out, int image);
    // White without pixel data or for an image outside the texture's.
    ColorRGBAf GetPixelBilinear(int image, float u, float v);
    // The mip level of image 0 as w x h colours, rows bottom first. Compressed levels decode at least at the
    // format's smallest size. False without pixel data, for a level outside the data and for a short buffer.
    bool GetPixels32(int mipLevel, ColorRGBA32* colors, int count) const;
    // Replaces a whole mip level of image 0; any count other than its pixel count does nothing.
    void SetPixels32(int mipLevel, const ColorRGBA32* colors, int count);
    // Copies a rectangle of the active target (the screen when none) into level 0 at (destX, destY), clipped to
    // both; nothing is uploaded.
    void ReadPixels(int image, int x, int y, int width, int height, int destX, int destY, bool flip,
                    bool recalculateMipMaps);
    // Level 0 of image 0 as PNG file bytes; false on failure.
    bool EncodeToPNG(dynamic_array<uint8_t>& output);
    // New pixel data of the size and format; the old pixels are discarded.
    bool ResizeWithFormat(int width, int height, TextureFormat format, int flags);
    // Uploads the pixels, rebuilding the mip maps first when asked (never for compressed data).
    void Apply(bool updateMipMaps, bool makeNoLongerReadable);

protected:
    // Releases the pixel data.
    void DestroyTextureData();
    // Releases the pixel data and deletes the device textures.
    void DestroyTexture();
    void DeleteGfxTexture();
    // Data size, mip flag, device size, texel size and power-of-two status for new pixels.
    void SetDataDescription(int width, int height, TextureFormat format, bool hasMipMaps);
    void UpdatePOTStatus();
    MemLabelId GetTextureDataLabel() const;

    // Reading: checks the stored description, makes the pixel data when it is sound, and says where the block
    // goes (null: skip it). Logs what is wrong.
    uint8_t* PrepareReadData(int width, int height, int format, int imageSize, int imageCount, bool mipMap,
                             unsigned blockSize);
    // The stored form of every 16-bit and float format has the writer's byte order.
    void SwapReadData();
    // Extra checks a subclass applies to read pixels; false drops them.
    virtual bool CheckReadDescription(int width, int height, TextureFormat format, int imageCount) const
    {
        return true;
    }

    int m_TextureDimension;
    int m_DataWidth = 0;
    int m_DataHeight = 0;
    int m_glWidth = 0;
    int m_glHeight = 0;
    int m_InitFlags = 0;
    bool m_IsPowerOfTwo = true;
    bool m_TextureUploaded = false;
    bool m_UnscaledTextureUploaded = false;
    bool m_IsReadable = true;
    bool m_ReadAllowed = true;
    bool m_IsUnreloadable = false;
    TextureID m_UnscaledTexID = 0;

private:
    void CreateScaledAndPaddedData(SharedTextureData** scaled, SharedTextureData** padded);
    // Takes the texture off the list of loaded textures waiting for their upload.
    void DropPendingUpload();
};

// The size a texture side takes on the device under the non-power-of-two support level.
int GetNextAllowedTextureSize(int size, bool hasMipMap, TextureFormat format);
// The level test alone, without the compressed-format rule.
bool IsNPOTTextureAllowed(bool hasMipMap);

// Uploads a 2D chain, skipping top levels by the master limit (never below 8 pixels) and by the device's maximum
// size; a texture too large on every level becomes one ARGB32 pixel.
void UploadTexture2DData(TextureID texture, const uint8_t* data, int dataSize, int width, int height, int mipCount,
                         TextureFormat format, uint32_t uploadFlags, int usageMode, int colorSpace,
                         int masterTextureLimit);

template<class TransferFunction>
void Texture2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    const TransferMetaFlags kHidden = (TransferMetaFlags)16;
    if constexpr (TransferFunction::IsReading())
        UnshareTextureData();

    int width = 0, height = 0, imageSize = 0, format = 0, imageCount = 0;
    bool mipMap = false;
    if (m_TexData != nullptr)
    {
        width = m_TexData->GetWidth();
        height = m_TexData->GetHeight();
        imageSize = m_TexData->GetImageSize();
        format = m_TexData->GetFormat();
        imageCount = m_TexData->GetImageCount();
        mipMap = m_TexData->HasMipMaps();
    }
    transfer.Transfer(width, "m_Width", kHidden);
    transfer.Transfer(height, "m_Height", kHidden);
    transfer.Transfer(imageSize, "m_CompleteImageSize", kHidden);
    transfer.Transfer(format, "m_TextureFormat", kHideInEditorMask);
    transfer.Transfer(mipMap, "m_MipMap", kHidden);
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Transfer(m_ReadAllowed, "m_ReadAllowed", kHidden);
    transfer.Align();
    transfer.Transfer(imageCount, "m_ImageCount", kHidden);
    transfer.Transfer(m_TextureDimension, "m_TextureDimension", kHideInEditorMask);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    int usageMode = m_UsageMode;
    transfer.Transfer(usageMode, "m_LightmapFormat");
    int colorSpace = m_ColorSpace;
    transfer.Transfer(colorSpace, "m_ColorSpace");

    unsigned blockSize = m_TexData != nullptr ? m_TexData->GetDataSize() : 0;
    transfer.TransferTypeless(&blockSize, "image data");
    if constexpr (TransferFunction::IsReading())
    {
        // Stored values outside the enumerations read as the defaults.
        m_UsageMode = usageMode >= kTexUsageNone && usageMode <= kTexUsageDoubleLDR ? (TextureUsageMode)usageMode
                                                                                    : kTexUsageNone;
        m_ColorSpace = colorSpace == kTexColorSpaceSRGB ? kTexColorSpaceSRGB : kTexColorSpaceLinear;
        uint8_t* destination = PrepareReadData(width, height, format, imageSize, imageCount, mipMap, blockSize);
        transfer.TransferTypelessData(blockSize, destination);
        bool swap = transfer.ConvertEndianess();
        if constexpr (std::is_same_v<TransferFunction, StreamedBinaryRead<true>>)
            swap = true;
        if (destination != nullptr && swap)
            SwapReadData();
    }
    else
        transfer.TransferTypelessData(blockSize, m_TexData != nullptr ? m_TexData->GetData() : nullptr);
}

// Level 0 of image 0 encoded as PNG (kind 0) or JPEG (kind 1, at the quality).
bool Texture2D_EncodeTo(Texture2D* texture, dynamic_array<uint8_t>& output, int kind, int quality);

void RegisterClass_Texture2D();
