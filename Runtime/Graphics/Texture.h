#pragma once

// Stand-in until textures are built: the fields and operations that screenshots (mip-map bias, the global
// anisotropic-filtering limits), the device's reload and the texture environments of property sheets (texture ID,
// dimension, UV scale, texel size, device size, usage mode, stored colour space, the list of environment users)
// read. The user list and the decode values are the real ones.
#include <string>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/StandInTrace.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace Vireshold
{
class TexEnv;
}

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

// The colour space a texture's texels are stored in.
enum TextureColorSpace
{
    kTexColorSpaceLinear = 0,
    kTexColorSpaceSRGB = 1
};

// The vector shaders decode the texture's values with: (multiplier, exponent, offset, 0).
Vector4f GetTextureDecodeValues(TextureUsageMode mode, TextureColorSpace colorSpace, float intensity);

class TextureSettings
{
public:
    static void GetAnisoLimits(int& minAniso, int& maxAniso)
    {
        minAniso = Limits()[0];
        maxAniso = Limits()[1];
    }
    static void SetAnisoLimits(int minAniso, int maxAniso)
    {
        Limits()[0] = minAniso;
        Limits()[1] = maxAniso;
    }

private:
    static int* Limits()
    {
        static int limits[2] = { 1, 16 };
        return limits;
    }
};

class Texture : public NamedObject
{
public:
    Texture(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    // Environments still registered lose their reference to this texture.
    ~Texture() override;

    static int GetClassIDStatic() { return ClassID(Texture); }
    static const char* GetClassStringStatic() { return "Texture"; }
    int GetClassIDVirtualInternal() const override { return ClassID(Texture); }

    void MainThreadCleanup() override;

    virtual bool HasMipMap() const { return false; }
    // 2: two-dimensional.
    virtual int GetDimension() const { return kTexDim2D; }
    virtual int GetDataWidth() const { return 0; }
    virtual int GetDataHeight() const { return 0; }
    virtual int GetGLWidth() const { return GetDataWidth(); }
    virtual int GetGLHeight() const { return GetDataHeight(); }

    // Stand-in: the real texture takes its ID from the device when constructed.
    TextureID GetTextureID() const { return m_TexID; }
    void SetTextureID(TextureID id) { m_TexID = id; }

    float GetMipMapBias() const { return m_MipBias; }
    // Applies the settings (which tells the users) only when the bias changes.
    void SetMipMapBias(float bias);
    // Stand-in: only tells the texture-environment users about the mip bias.
    virtual void ApplySettings() { NotifyMipBiasChanged(); }

    TextureUsageMode GetUsageMode() const { return m_UsageMode; }
    void SetUsageMode(TextureUsageMode mode);
    TextureColorSpace GetStoredColorSpace() const { return m_ColorSpace; }
    void SetStoredColorSpace(TextureColorSpace space);

    float GetUVScaleX() const { return m_UVScaleX; }
    float GetUVScaleY() const { return m_UVScaleY; }
    // Stand-in for the concrete textures: stores the UV scale and tells the users.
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

    // Unloads and/or uploads every texture's device copy; traced until textures are built.
    static void ReloadAll(bool unload, bool load, bool forceUnloadAll, bool keepUsers)
    {
        standin::Trace(std::string("Texture::ReloadAll(") + (unload ? "1" : "0") + (load ? ",1" : ",0") +
                       (forceUnloadAll ? ",1" : ",0") + (keepUsers ? ",1)" : ",0)"));
    }

private:
    float m_MipBias = 0.0f;
    TextureID m_TexID = 0;
    TextureUsageMode m_UsageMode = kTexUsageNone;
    TextureColorSpace m_ColorSpace = kTexColorSpaceLinear;
    float m_UVScaleX = 1.0f;
    float m_UVScaleY = 1.0f;
    float m_TexelSizeX = 1.0f;
    float m_TexelSizeY = 1.0f;
    dynamic_array<Vireshold::TexEnv*> m_TexEnvUsers;
};
