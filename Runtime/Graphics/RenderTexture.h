#pragma once

// Stand-in until render textures are built: a registered texture that stores its width and height, so a camera can
// draw into one, with no surfaces of its own. The device's resource reload releases them all, traced. What grab
// passes did to one (grabbed rectangles, vertical texel-size corrections, the global property names it was
// published under) is kept for tests.
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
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
    // Samples per pixel; 1 is no anti-aliasing.
    int GetAntiAliasing() const { return m_AntiAliasing; }
    void SetAntiAliasing(int samples) { m_AntiAliasing = samples; }

    // No surfaces yet: a camera drawing here keeps null colour and depth handles.
    RenderSurfaceHandle GetColorSurfaceHandle() const { return RenderSurfaceHandle(); }
    RenderSurfaceHandle GetDepthSurfaceHandle() const { return RenderSurfaceHandle(); }
    // Frees the GPU side; there is none yet.
    void Release() {}

    static void ReleaseAll() { standin::Trace("RenderTexture::ReleaseAll"); }

    // Copies a rectangle of the current target.
    bool GrabPixels(int x, int y, int width, int height)
    {
        m_Grabs.push_back(RectInt(x, y, width, height));
        return true;
    }
    void CorrectVerticalTexelSize(bool positive) { m_VerticalCorrections.push_back(positive); }
    // Makes the texture the global texture property `name`.
    void SetGlobalProperty(Vireshold::FastPropertyName name) { m_GlobalNames.push_back(name.index); }

    const std::vector<RectInt>& GetGrabs() const { return m_Grabs; }
    const std::vector<bool>& GetVerticalCorrections() const { return m_VerticalCorrections; }
    const std::vector<int>& GetGlobalNames() const { return m_GlobalNames; }

private:
    int m_Width = 256;
    int m_Height = 256;
    int m_AntiAliasing = 1;
    std::vector<RectInt> m_Grabs;
    std::vector<bool> m_VerticalCorrections;
    std::vector<int> m_GlobalNames;
};

template<class TransferFunction>
void RenderTexture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Width, "m_Width");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_AntiAliasing, "m_AntiAliasing");
}

void RegisterClass_RenderTexture();
