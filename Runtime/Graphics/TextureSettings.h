#pragma once

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/TextureFormat.h"

class GfxDevice;

// The colour space a texture's texels are stored in.
enum TextureColorSpace
{
    kTexColorSpaceLinear = 0,
    kTexColorSpaceSRGB = 1
};

// How a texture samples: filter, anisotropy, mip bias and wrap, applied to its device texture.
class TextureSettings
{
public:
    int m_FilterMode;
    int m_Aniso;
    float m_MipBias;
    int m_WrapMode;

    TextureSettings() { Reset(); }
    void Reset();
    void CheckConsistency();

    // The anisotropy the device gets: 1 without anisotropy or with point filtering, else clamped to the limits.
    int GetEffectiveAniso() const;
    void Apply(GfxDevice& device, TextureID texture, TextureDimension texDim, bool hasMipMap,
               TextureColorSpace colorSpace) const;
    void Apply(TextureID texture, TextureDimension texDim, bool hasMipMap, TextureColorSpace colorSpace) const;

    static void SetAnisoLimits(int minAniso, int maxAniso);
    static void GetAnisoLimits(int& minAniso, int& maxAniso);

    static const char* GetTypeString() { return "GLTextureSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_FilterMode, "m_FilterMode");
        transfer.Transfer(m_Aniso, "m_Aniso");
        transfer.Transfer(m_MipBias, "m_MipBias");
        transfer.Transfer(m_WrapMode, "m_WrapMode");
    }
};
