#pragma once

#include "Runtime/Graphics/Texture.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"

// Bytes of a volume mip chain: each level's width x height x depth pixels, sides halving down to 1.
int64_t CalculateMipOffset3D(int levelCount, int width, int height, int depth, TextureFormat format);

// A volume texture with its own plain pixel buffer, levels one after another, each level slice after slice.
class Texture3D : public Texture
{
    REGISTER_DERIVED_CLASS(Texture3D, Texture)
    DECLARE_OBJECT_SERIALIZE()
public:
    Texture3D(MemLabelId label, ObjectCreationMode mode);
    ~Texture3D() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    int GetRuntimeMemorySize() const override { return (int)m_DataSize; }

    TextureDimension GetDimension() const override { return kTexDim3D; }
    bool ExtractImage(ImageReference* image, int imageIndex = 0) const override;
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    int CountMipmaps() const override;
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    void UploadToGfxDevice() override { UploadTexture(true); }

    bool InitTexture(int width, int height, int depth, TextureFormat format, bool mipMaps);
    bool UploadTexture(bool force);
    void UpdateImageData(bool rebuildMipMaps);
    void RebuildMipMap();

    int GetDepth() const { return m_Depth; }
    TextureFormat GetTextureFormat() const { return m_Format; }
    uint8_t* GetData() { return m_Data; }
    const uint8_t* GetData() const { return m_Data; }
    uint32_t GetDataSize() const { return m_DataSize; }
    bool IsUploaded() const { return m_TextureUploaded; }

    // size + one pixel of bytes, 32-byte aligned; 0xCD-filled when initialising. Null when memory runs out.
    static uint8_t* AllocateTextureData(uint32_t size, TextureFormat format, bool initialize);

private:
    void FreeData();
    void DeleteGfxTexture();
    // Reading: checks the stored description; on success holds a new buffer for the block. Logs what is wrong.
    uint8_t* PrepareReadData(int width, int height, int depth, int format, bool mipMaps, unsigned blockSize);

    int m_Width = 0;
    int m_Height = 0;
    int m_Depth = 0;
    TextureFormat m_Format = kTexFormatARGB32;
    uint8_t* m_Data = nullptr;
    uint32_t m_DataSize = 0;
    bool m_TextureUploaded = false;
};

template<class TransferFunction>
void Texture3D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    const TransferMetaFlags kHidden = (TransferMetaFlags)16;
    int width = m_Width, height = m_Height, depth = m_Depth, format = m_Format;
    bool mipMaps = HasMipMap();
    unsigned dataSize = m_DataSize;
    transfer.Transfer(width, "m_Width", kHidden);
    transfer.Transfer(height, "m_Height", kHidden);
    transfer.Transfer(depth, "m_Depth", kHidden);
    transfer.Transfer(format, "m_Format");
    transfer.Transfer(mipMaps, "m_MipMap", kHidden);
    transfer.Align();
    transfer.Transfer(dataSize, "m_DataSize", kHidden);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    unsigned blockSize = m_Data != nullptr ? m_DataSize : 0;
    transfer.TransferTypeless(&blockSize, "image data");
    if constexpr (TransferFunction::IsReading())
        transfer.TransferTypelessData(blockSize, PrepareReadData(width, height, depth, format, mipMaps, blockSize));
    else
        transfer.TransferTypelessData(blockSize, m_Data);
}

void RegisterClass_Texture3D();
