#pragma once

#include <cstdint>
#include <vector>

#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/TextureFormat.h"

// A 2D texture whose image is replaced by frames of a video source. Every live one is in gVideoList, so the engine
// can update, pause and stop them all at once. The optional CPU frame buffer holds padded width × padded height
// pixels: the frame plus a copy of its last column and row, which keep bilinear filtering off the texture's unused
// part.
class BaseVideoTexture : public Texture
{
    REGISTER_DERIVED_CLASS(BaseVideoTexture, Texture)
public:
    BaseVideoTexture(MemLabelId label, ObjectCreationMode mode);
    ~BaseVideoTexture() override;

    void MainThreadCleanup() override;
    int GetRuntimeMemorySize() const override { return m_TextureWidth * m_TextureHeight * 4; }
    TextureDimension GetDimension() const override { return kTexDim2D; }
    bool ExtractImage(ImageReference* image, int imageIndex = 0) const override;
    int GetDataWidth() const override { return m_VideoWidth; }
    int GetDataHeight() const override { return m_VideoHeight; }
    bool HasMipMap() const override { return false; }
    int CountMipmaps() const override { return 1; }
    void UnloadFromGfxDevice(bool forceUnloadAll) override {}
    void UploadToGfxDevice() override {}

    virtual void InitVideoMemory(int width, int height);
    virtual void ReleaseVideoMemory();
    virtual uint32_t* GetImageBuffer() { return m_ImageBuffer; }
    virtual void Update() = 0;
    virtual void Play() { m_IsPlaying = true; }
    virtual void Pause() { m_IsPlaying = false; }
    virtual void Stop() { m_IsPlaying = false; }
    virtual bool IsPlaying() const { return m_IsPlaying; }
    virtual void Suspend() {}
    virtual void Resume() {}
    virtual int GetVideoRotationAngle() const { return 0; }
    virtual bool IsVideoVerticallyMirrored() const { return false; }
    virtual TextureFormat GetBufferTextureFormat() const { return kTexFormatARGB32; }

    // On every texture of gVideoList.
    static void UpdateVideoTextures();
    static void PauseVideoTextures();
    static void StopVideoTextures();
    static void SuspendVideoTextures();
    static void ResumeVideoTextures();

    int GetTextureWidth() const { return m_TextureWidth; }
    int GetTextureHeight() const { return m_TextureHeight; }
    int GetPaddedWidth() const { return m_PaddedWidth; }
    int GetPaddedHeight() const { return m_PaddedHeight; }
    bool DidUpdateThisFrame() const { return m_DidUpdateThisFrame; }
    bool UsesCPUBuffer() const { return m_UsesCPUBuffer; }

protected:
    void CreateGfxTextureAndUploadData(bool upload);
    void UploadGfxTextureBuffer(uint32_t* pixels);
    void UploadTextureData();
    // The colour-space value handed to the device: the texture's only while rendering in linear space.
    int DeviceColorSpace() const { return GetActiveTextureColorSpace(); }

    uint32_t* m_ImageBuffer = nullptr;
    int m_VideoWidth = 16;
    int m_VideoHeight = 16;
    int m_TextureWidth = 16;
    int m_TextureHeight = 16;
    int m_PaddedWidth = 0;
    int m_PaddedHeight = 0;
    bool m_IsPlaying = false;
    bool m_DidUpdateThisFrame = false;
    bool m_UsesCPUBuffer = true;
};

typedef std::vector<BaseVideoTexture*> VideoList;
// Every constructed video texture, in construction order, until its main-thread clean-up.
extern VideoList gVideoList;

void RegisterClass_BaseVideoTexture();
