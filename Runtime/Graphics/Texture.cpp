/*
 * Holds the sampling state that textures share, pushes it to the graphics device, and runs reloads
 * across all loaded textures. The property setters store a value and call ApplySettings, which
 * sends the settings for the texture's ID and then tells the registered texture environments about
 * the mip bias. The anisotropy limits and the master mip limit are global values read when
 * settings are applied or pixels are uploaded, so a change reaches existing textures only by
 * reapplying or reloading them. A texture and its environments point at each other, and the
 * registration methods keep both sides in step.
 */
#include "Runtime/Graphics/Texture.h"

#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/ProceduralMaterial.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// sRGB to linear for the decode intensity; values of 1 and above use a plain 2.2 power.
float LinearizeIntensity(float intensity)
{
    if (intensity <= 0.04045f)
        return intensity / 12.92f;
    // An intensity of 0.5 becomes (0.555 / 1.055)^2.4, about 0.214.
    if (intensity < 1.0f)
        return std::pow((intensity + 0.055f) / 1.055f, 2.4f);
    // Both curves give exactly 1 at an intensity of 1, so there is no jump here; 2 becomes about
    // 4.59.
    return std::pow(intensity, 2.2f);
}
}

Vector4f GetTextureDecodeValues(TextureUsageMode mode, TextureColorSpace colorSpace, float intensity)
{
    // GetActiveTextureColorSpace returns kTexColorSpaceLinear whenever the active colour space is
    // not 1, so a caller passing its result then gets the intensity without conversion.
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
        // 34.493244 is 5 to the power 2.2: the factor 5 of the branch above carried through the
        // same 2.2 curve that the exponent applies to the encoded value.
        return Vector4f(LinearizeIntensity(intensity) * 34.493244f, 2.2f, 0.0f, 0.0f);
    case kTexUsageNormalmapPlain:
        // Multiplier 2 and offset -1 spread a stored 0..1 over -1..1, so 0.5 decodes to 0.
        return Vector4f(2.0f, 0.01f, -1.0f, 0.0f);
    default:
        return Vector4f(1.0f, 0.01f, 0.0f, 0.0f);
    }
}

IMPLEMENT_CLASS(Texture)
IMPLEMENT_OBJECT_SERIALIZE(Texture)

Texture::TextureIDMap Texture::s_TextureIDMap;
int gTextureBaseLevel = 0;

namespace
{
// The mode last given to SetAnisoLimit; the two limits below are what GetEffectiveAniso actually
// reads.
int gAnisoMode = 1;
int gUserMinAniso = 1;
int gUserMaxAniso = 16;

// Procedural textures reload with their materials.
const int kProceduralTextureClassID = 186;

void CollectTextures(std::vector<Object*>& textures)
{
    Object::FindObjectsOfType(ClassID(Texture), &textures, true);
}
}

// ---------------------------------------------------------------------------------------------------------------
// Settings

void TextureSettings::Reset()
{
    m_FilterMode = kTexFilterBilinear;
    m_Aniso = 1;
    m_MipBias = 0.0f;
    m_WrapMode = kTexWrapRepeat;
}

void TextureSettings::CheckConsistency()
{
    m_FilterMode = m_FilterMode < 0 ? 0 : (m_FilterMode > 2 ? 2 : m_FilterMode);
    m_WrapMode = m_WrapMode < 0 ? 0 : (m_WrapMode > 1 ? 1 : m_WrapMode);
}

int TextureSettings::GetEffectiveAniso() const
{
    // These two cases come before the limits, so a level of 0 or nearest filtering opts out even
    // when filtering is forced on. With limits 9 and 16, a level of 0 gives 1, while a level of 1
    // gives 9.
    if (m_Aniso == 0 || m_FilterMode == kTexFilterNearest)
        return 1;
    if (m_Aniso < gUserMinAniso)
        return gUserMinAniso;
    if (m_Aniso > gUserMaxAniso)
        return gUserMaxAniso;
    return m_Aniso;
}

void TextureSettings::Apply(GfxDevice& device, TextureID texture, TextureDimension texDim, bool hasMipMap,
                            TextureColorSpace colorSpace) const
{
    device.SetTextureParams(texture, texDim, m_FilterMode, m_WrapMode, GetEffectiveAniso(), hasMipMap, colorSpace);
}

void TextureSettings::Apply(TextureID texture, TextureDimension texDim, bool hasMipMap,
                            TextureColorSpace colorSpace) const
{
    if (!IsGfxDevice())
        return;
    Apply(GetGfxDevice(), texture, texDim, hasMipMap, colorSpace);
}

void TextureSettings::SetAnisoLimits(int minAniso, int maxAniso)
{
    gUserMinAniso = minAniso;
    gUserMaxAniso = maxAniso;
    if (gUserMinAniso < 1)
        ErrorString("gUserMinAniso < 1");
    if (gUserMaxAniso > 16)
        ErrorString("gUserMaxAniso > 16");
}

void TextureSettings::GetAnisoLimits(int& minAniso, int& maxAniso)
{
    minAniso = gUserMinAniso;
    maxAniso = gUserMaxAniso;
}

// ---------------------------------------------------------------------------------------------------------------
// Texture

Texture::Texture(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode)
{
    // Objects made without a device (data building, some tests) get their ID later or never.
    if (GfxDevice* device = GetUncheckedRealGfxDevice())
        m_TexID = device->CreateTextureID();
}

Texture::~Texture()
{
    ClearTexEnvUsers();
}

void Texture::MainThreadCleanup()
{
    // The map is keyed by the ID, so the entry has to go before m_TexID is zeroed below; a
    // leftover entry would point at a destroyed texture.
    s_TextureIDMap.erase(m_TexID);
    if (m_TexID != 0)
        if (GfxDevice* device = GetUncheckedRealGfxDevice())
            device->FreeTextureID(m_TexID);
    // Zero means no ID, which keeps a second cleanup from freeing the same ID again.
    m_TexID = 0;
    ClearTexEnvUsers();
    NamedObject::MainThreadCleanup();
}

void Texture::CheckConsistency()
{
    NamedObject::CheckConsistency();
    m_TextureSettings.CheckConsistency();
}

void Texture::Reset()
{
    // The sampling settings are not reset here; Texture2D::Reset does that for its own class.
    NamedObject::Reset();
    m_UsageMode = kTexUsageNone;
    m_ColorSpace = kTexColorSpaceLinear;
}

TextureColorSpace Texture::GetActiveTextureColorSpace() const
{
    return GetActiveColorSpace() == 1 ? m_ColorSpace : kTexColorSpaceLinear;
}

void Texture::ApplySettings()
{
    m_TextureSettings.Apply(GetTextureID(), GetDimension(), HasMipMap(), GetActiveTextureColorSpace());
    // The mip bias is not among the values Apply hands to the device, so the environments have to
    // be told separately.
    NotifyMipBiasChanged();
}

void Texture::SetFilterMode(int mode)
{
    if (mode == m_TextureSettings.m_FilterMode)
        return;
    m_TextureSettings.m_FilterMode = mode;
    ApplySettings();
}

void Texture::SetWrapMode(int mode)
{
    if (mode == m_TextureSettings.m_WrapMode)
        return;
    m_TextureSettings.m_WrapMode = mode;
    ApplySettings();
}

void Texture::SetMipMapBias(float bias)
{
    if (bias == m_TextureSettings.m_MipBias)
        return;
    m_TextureSettings.m_MipBias = bias;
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
    // The index is the list size before the push, which is the slot the environment is about to
    // take. An environment still registered elsewhere must be removed there first, since its back
    // pointer and index are overwritten here.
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
    // Removes in constant time by moving the last entry into the gap: taking B out of A, B, C
    // leaves A, C, and C's index changes from 2 to 1. List order is therefore not kept.
    Vireshold::TexEnv* moved = m_TexEnvUsers.back();
    m_TexEnvUsers[index] = moved;
    moved->m_Texture = this;
    moved->m_TextureUserIndex = index;
    m_TexEnvUsers.erase(m_TexEnvUsers.end() - 1);
    // Must come after the move: when env is itself the last entry, moved and env are the same
    // object and the lines above have just set these fields again.
    env->m_Texture = nullptr;
    env->m_TextureUserIndex = 0;
}

void Texture::ClearTexEnvUsers()
{
    // Back pointers are cleared before the list goes, or the environments would keep pointing at a
    // texture that no longer knows them.
    for (Vireshold::TexEnv* env : m_TexEnvUsers)
    {
        env->m_Texture = nullptr;
        env->m_TextureUserIndex = 0;
    }
    m_TexEnvUsers.clear();
    m_TexEnvUsers.shrink_to_fit();
}

void Texture::NotifyMipBiasChanged()
{
    for (size_t i = 0; i < m_TexEnvUsers.size(); ++i)
        m_TexEnvUsers[i]->TextureMipBiasChanged(m_TextureSettings.m_MipBias);
}

void Texture::NotifyUVScaleChanged()
{
    for (size_t i = 0; i < m_TexEnvUsers.size(); ++i)
        m_TexEnvUsers[i]->TextureUVScaleChanged(m_UVScaleX, m_UVScaleY);
}

// ---------------------------------------------------------------------------------------------------------------
// Global state

void Texture::SetMasterTextureLimit(int level, bool reloadTextures)
{
    // The comparison ignores reloadTextures: once a level was stored without a reload, asking for
    // the same level again reloads nothing.
    if (level == gTextureBaseLevel)
        return;
    gTextureBaseLevel = level;
    if (!reloadTextures)
        return;
    std::vector<Object*> textures;
    CollectTextures(textures);
    for (Object* object : textures)
    {
        if (object->GetClassID() == kProceduralTextureClassID)
            continue;
        Texture* texture = static_cast<Texture*>(object);
        // The limit is applied while uploading, so each texture has to leave the device and be
        // uploaded again to gain or lose top levels.
        texture->UnloadFromGfxDevice(false);
        texture->UploadToGfxDevice();
    }
    ProceduralMaterial::ReloadAll(true, true);
    Sprite::ReloadAll();
}

int Texture::GetMasterTextureLimit()
{
    return gTextureBaseLevel;
}

void Texture::SetAnisoLimit(int mode)
{
    if (mode == gAnisoMode)
        return;
    gAnisoMode = mode;
    // Mode 2 raises the minimum to 9, so textures with a lower nonzero level are lifted to it; the
    // other modes keep a minimum of 1.
    if (mode == 0)
        TextureSettings::SetAnisoLimits(1, 1);
    else if (mode == 2)
        TextureSettings::SetAnisoLimits(9, 16);
    else
        TextureSettings::SetAnisoLimits(1, 16);
    std::vector<Object*> textures;
    CollectTextures(textures);
    // GetEffectiveAniso clamps at the time of applying and leaves m_Aniso alone, so reapplying is
    // enough and a later mode change can still restore each texture's own level.
    for (Object* object : textures)
        static_cast<Texture*>(object)->ApplySettings();
}

int Texture::GetAnisoLimit()
{
    return gAnisoMode;
}

void Texture::ReloadAll(bool unload, bool load, bool forceUnloadAll, bool keepUsers)
{
    std::vector<Object*> textures;
    CollectTextures(textures);
    for (Object* object : textures)
    {
        if (object->GetClassID() == kProceduralTextureClassID)
            continue;
        Texture* texture = static_cast<Texture*>(object);
        if (unload)
        {
            // Without forceUnloadAll a texture may decline: Texture2D keeps its device copy when
            // it is marked unreloadable.
            texture->UnloadFromGfxDevice(forceUnloadAll);
            if (!keepUsers)
                texture->ClearTexEnvUsers();
        }
        if (load)
            texture->UploadToGfxDevice();
    }
    ProceduralMaterial::ReloadAll(unload, load);
    Sprite::ReloadAll();
}
