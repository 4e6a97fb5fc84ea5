#pragma once

#include <map>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace Vireshold
{
class TexEnv;
}
class ImageReference;
class SharedTextureData;

// How a texture's values are encoded, selecting its decode vector.
enum TextureUsageMode
{
    kTexUsageNone = 0,
    kTexUsageLightmapDoubleLDR = 1,
    kTexUsageLightmapRGBM = 2,
    kTexUsageNormalmapDXT5nm = 3,
    kTexUsageNormalmapPlain = 4,
    kTexUsageRGBMEncoded = 5,
    kTexUsageAlwaysPadded = 6,
    kTexUsageDoubleLDR = 7
};

// The vector shaders decode the texture's values with: (multiplier, exponent, offset, 0).
Vector4f GetTextureDecodeValues(TextureUsageMode mode, TextureColorSpace colorSpace, float intensity);

// The base of every texture: sampling settings, the device texture ID, and the texture environments that sample it.
class Texture : public NamedObject
{
    REGISTER_DERIVED_CLASS(Texture, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::map<TextureID, Texture*> TextureIDMap;
    static TextureIDMap s_TextureIDMap;

    Texture(MemLabelId label, ObjectCreationMode mode);
    ~Texture() override;

    void MainThreadCleanup() override;
    void CheckConsistency() override;
    void Reset() override;
    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }

    virtual TextureDimension GetDimension() const = 0;
    virtual bool ExtractImage(ImageReference* image, int imageIndex = 0) const = 0;
    virtual TextureID GetUnscaledTextureID() const { return m_TexID; }
    virtual int GetDataWidth() const = 0;
    virtual int GetDataHeight() const = 0;
    virtual bool IsNPOTAllowed() const { return false; }
    virtual int GetGLWidth() const { return GetDataWidth(); }
    virtual int GetGLHeight() const { return GetDataHeight(); }
    virtual bool HasMipMap() const { return m_HasMipMap; }
    virtual int CountMipmaps() const = 0;
    virtual void ApplySettings();
    virtual void UnloadFromGfxDevice(bool forceUnloadAll) = 0;
    virtual void UploadToGfxDevice() = 0;

    TextureID GetTextureID() const { return m_TexID; }
    // For subclasses and tests that hold an ID of their own.
    void SetTextureID(TextureID id) { m_TexID = id; }

    const TextureSettings& GetSettings() const { return m_TextureSettings; }
    TextureSettings& GetSettings() { return m_TextureSettings; }

    int GetFilterMode() const { return m_TextureSettings.m_FilterMode; }
    void SetFilterMode(int mode);
    int GetWrapMode() const { return m_TextureSettings.m_WrapMode; }
    void SetWrapMode(int mode);
    float GetMipMapBias() const { return m_TextureSettings.m_MipBias; }
    void SetMipMapBias(float bias);
    int GetAnisoLevel() const { return m_TextureSettings.m_Aniso; }

    TextureUsageMode GetUsageMode() const { return m_UsageMode; }
    void SetUsageMode(TextureUsageMode mode);
    TextureColorSpace GetStoredColorSpace() const { return m_ColorSpace; }
    void SetStoredColorSpace(TextureColorSpace space);
    void SetStoredColorSpaceNoDirtyNoApply(TextureColorSpace space) { m_ColorSpace = space; }
    // The colour space handed to the device: the stored one only while rendering in linear space.
    TextureColorSpace GetActiveTextureColorSpace() const;

    float GetUVScaleX() const { return m_UVScaleX; }
    float GetUVScaleY() const { return m_UVScaleY; }
    // Stores the UV scale and tells the users.
    void SetUVScale(float x, float y);
    float GetTexelSizeX() const { return m_TexelSizeX; }
    float GetTexelSizeY() const { return m_TexelSizeY; }
    void SetTexelSize(float x, float y)
    {
        m_TexelSizeX = x;
        m_TexelSizeY = y;
    }

    // Texture-environment users: every environment that samples this texture, each knowing its index here.
    void AddTexEnvUser(Vireshold::TexEnv* env);
    void RemoveTexEnvUser(Vireshold::TexEnv* env, uint32_t index);
    void ClearTexEnvUsers();
    void NotifyMipBiasChanged();
    void NotifyUVScaleChanged();
    size_t GetTexEnvUserCount() const { return m_TexEnvUsers.size(); }
    Vireshold::TexEnv* GetTexEnvUser(size_t index) const { return m_TexEnvUsers[index]; }

    // The master texture limit: top mip levels skipped at upload.
    static void SetMasterTextureLimit(int level, bool reloadTextures = true);
    static int GetMasterTextureLimit();
    // Anisotropic filtering mode: 0 off, 1 per texture, 2 forced on.
    static void SetAnisoLimit(int mode);
    static int GetAnisoLimit();
    static void ReloadAll(bool unload = true, bool load = true, bool forceUnloadAll = false, bool keepUsers = false);

protected:
    void SetHasMipMap(bool hasMipMap) { m_HasMipMap = hasMipMap; }
    // Records every ID an upload hands to the device; an existing entry stays.
    void RegisterTextureID(TextureID id) { s_TextureIDMap.insert(std::make_pair(id, this)); }

    TextureSettings m_TextureSettings;
    TextureID m_TexID = 0;
    SharedTextureData* m_TexData = nullptr;
    TextureUsageMode m_UsageMode = kTexUsageNone;
    TextureColorSpace m_ColorSpace = kTexColorSpaceLinear;
    float m_UVScaleX = 1.0f;
    float m_UVScaleY = 1.0f;
    float m_TexelSizeX = 1.0f;
    float m_TexelSizeY = 1.0f;
    dynamic_array<Vireshold::TexEnv*> m_TexEnvUsers;
    bool m_HasMipMap = false;
};

template<class TransferFunction>
void Texture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

extern int gTextureBaseLevel;

void RegisterClass_Texture();
