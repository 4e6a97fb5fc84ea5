#pragma once

// Stand-in until property sheets are built: a texture environment with its fields and default state (no
// texture, any dimension), as the device's built-in texture values hold them.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"

class Texture;
struct Vector4f;

namespace Vireshold
{
class PropertySheet;

class TexEnv
{
public:
    int32_t m_TexDim = kTexDimAny;
    int32_t m_DeclaredTexDim = kTexDimAny;
    TextureID m_TextureID = 0;
    TextureID m_EffectiveTextureID = 0;
    Texture* m_Texture = nullptr;
    uint32_t m_TextureUserIndex = 0;
    PropertySheet* m_OwnerSheet = nullptr;
    Vector4f* m_ScaleOffsetTarget = nullptr;
    float m_UVScale[2] = { 1.0f, 1.0f };
    float m_MipBias = 0.0f;
    float m_ScaleOffset[4] = { 1.0f, 1.0f, 0.0f, 0.0f };
    FastPropertyName m_DefaultTextureName;
};
}
