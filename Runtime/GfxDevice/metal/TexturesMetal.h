#pragma once

// Stand-in until Metal textures and samplers are built: binds answer true and record nothing.
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class TexturesMetal
{
public:
    bool SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID texture, TextureDimension dim,
                    float bias)
    {
        return true;
    }
    void SetTextureParams(TextureID texture, TextureDimension texDim, int filter, int wrap, int anisoLevel,
                          bool hasMipMap, int colorSpace) {}
    void ClearTextureResources() {}
};
