#pragma once

// Stand-in until render textures are built: a registered texture that stores its width and height, so a camera can
// draw into one, with no surfaces of its own. The device's resource reload releases them all, traced.
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Utilities/StandInTrace.h"

class RenderTexture : public Texture
{
    REGISTER_DERIVED_CLASS(RenderTexture, Texture)
    DECLARE_OBJECT_SERIALIZE()
public:
    RenderTexture(MemLabelId label, ObjectCreationMode mode) : Texture(label, mode) {}
    ~RenderTexture() override;

    TextureDimension GetDimension() const override { return kTexDim2D; }
    bool ExtractImage(ImageReference* image, int imageIndex = 0) const override { return false; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    int CountMipmaps() const override { return 1; }
    void UnloadFromGfxDevice(bool forceUnloadAll) override {}
    void UploadToGfxDevice() override {}

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    void SetWidth(int width) { m_Width = width; }
    void SetHeight(int height) { m_Height = height; }

    // No surfaces yet: a camera drawing here keeps null colour and depth handles.
    RenderSurfaceHandle GetColorSurfaceHandle() const { return RenderSurfaceHandle(); }
    RenderSurfaceHandle GetDepthSurfaceHandle() const { return RenderSurfaceHandle(); }
    // Frees the GPU side; there is none yet.
    void Release() {}

    static void ReleaseAll() { standin::Trace("RenderTexture::ReleaseAll"); }

private:
    int m_Width = 256;
    int m_Height = 256;
};

template<class TransferFunction>
void RenderTexture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Width, "m_Width");
    transfer.Transfer(m_Height, "m_Height");
}

void RegisterClass_RenderTexture();
