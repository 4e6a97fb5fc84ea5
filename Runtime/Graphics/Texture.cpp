#include "Runtime/Graphics/Texture.h"

#include <cmath>

#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// sRGB to linear for the decode intensity; values of 1 and above use a plain 2.2 power.
float LinearizeIntensity(float intensity)
{
    if (intensity <= 0.04045f)
        return intensity / 12.92f;
    if (intensity < 1.0f)
        return std::pow((intensity + 0.055f) / 1.055f, 2.4f);
    return std::pow(intensity, 2.2f);
}
}

Vector4f GetTextureDecodeValues(TextureUsageMode mode, TextureColorSpace colorSpace, float intensity)
{
    const bool linear = colorSpace != kTexColorSpaceLinear;
    switch (mode)
    {
    case kTexUsageNone:
        return Vector4f(linear ? LinearizeIntensity(intensity) : intensity, 0.01f, 0.0f, 0.0f);
    case kTexUsageLightmapDoubleLDR:
    case kTexUsageDoubleLDR:
        return Vector4f(2.0f * intensity, 0.01f, 0.0f, 0.0f);
    case kTexUsageLightmapRGBM:
    case kTexUsageRGBMEncoded:
        if (!linear)
            return Vector4f(5.0f * intensity, 1.0f, 0.0f, 0.0f);
        return Vector4f(LinearizeIntensity(intensity) * 34.493244f, 2.2f, 0.0f, 0.0f);
    case kTexUsageNormalmapPlain:
        return Vector4f(2.0f, 0.01f, -1.0f, 0.0f);
    default:
        return Vector4f(1.0f, 0.01f, 0.0f, 0.0f);
    }
}

Texture::~Texture()
{
    ClearTexEnvUsers();
}

void Texture::MainThreadCleanup()
{
    ClearTexEnvUsers();
    NamedObject::MainThreadCleanup();
}

void Texture::SetMipMapBias(float bias)
{
    if (bias == m_MipBias)
        return;
    m_MipBias = bias;
    ApplySettings();
}

void Texture::SetUsageMode(TextureUsageMode mode)
{
    if (mode == m_UsageMode)
        return;
    m_UsageMode = mode;
    ApplySettings();
}

void Texture::SetStoredColorSpace(TextureColorSpace space)
{
    if (space == m_ColorSpace)
        return;
    m_ColorSpace = space;
    ApplySettings();
}

void Texture::SetUVScale(float x, float y)
{
    m_UVScaleX = x;
    m_UVScaleY = y;
    NotifyUVScaleChanged();
}

void Texture::AddTexEnvUser(Vireshold::TexEnv* env)
{
    env->m_Texture = this;
    env->m_TextureUserIndex = (uint32_t)m_TexEnvUsers.size();
    m_TexEnvUsers.push_back(env);
}

void Texture::RemoveTexEnvUser(Vireshold::TexEnv* env, uint32_t index)
{
    // A stale index would move the wrong entry.
    if (index >= m_TexEnvUsers.size() || m_TexEnvUsers[index] != env)
    {
        ErrorString("Texture environment is not registered at that index");
        return;
    }
    Vireshold::TexEnv* moved = m_TexEnvUsers.back();
    m_TexEnvUsers[index] = moved;
    moved->m_Texture = this;
    moved->m_TextureUserIndex = index;
    m_TexEnvUsers.erase(m_TexEnvUsers.end() - 1);
    env->m_Texture = nullptr;
    env->m_TextureUserIndex = 0;
}

void Texture::ClearTexEnvUsers()
{
    for (Vireshold::TexEnv* env : m_TexEnvUsers)
    {
        env->m_Texture = nullptr;
        env->m_TextureUserIndex = 0;
    }
    m_TexEnvUsers.clear();
}

void Texture::NotifyMipBiasChanged()
{
    for (size_t i = 0; i < m_TexEnvUsers.size(); ++i)
        m_TexEnvUsers[i]->TextureMipBiasChanged(m_MipBias);
}

void Texture::NotifyUVScaleChanged()
{
    for (size_t i = 0; i < m_TexEnvUsers.size(); ++i)
        m_TexEnvUsers[i]->TextureUVScaleChanged(m_UVScaleX, m_UVScaleY);
}
