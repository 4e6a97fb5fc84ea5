#pragma once

// A texture property as shaders see it: what is bound (or the default texture name to fall back to), its tiling
// and offset, and the bound texture's UV scale and mip bias. An environment bound to a `Texture` is one of that
// texture's users, so the texture can tell it when its UV scale or mip bias changes.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"

class Texture;
struct Vector4f;

// What one draw needs of a texture environment; written into program value buffers byte for byte.
struct TexEnvData
{
    TextureID textureID;
    float mipBias;
    // Low four bits: the texture dimension. The high four bits belong to the buffer's owner.
    uint8_t texDim;
    uint8_t padding[3];
};
static_assert(sizeof(TexEnvData) == 12, "TexEnvData is copied into value buffers as 12 bytes");

namespace Vireshold
{
class PropertySheet;

// The name of a texture dimension in messages; "" for unknown values.
const char* GetTextureDimensionName(int dimension);

class TexEnv
{
public:
    // Nothing bound, any dimension, no default texture.
    TexEnv();
    // A declared texture property: its dimension and the name of the texture used while nothing is bound.
    TexEnv(int dimension, const char* defaultTextureName);
    // Copies the binding and placement; the copy has no owner or target and registers with the same texture.
    TexEnv(const TexEnv& other);
    TexEnv& operator=(const TexEnv&) = delete;
    ~TexEnv();

    // Unregisters from the bound texture.
    void MainThreadCleanup();

    // Scale within 1e-6 of (1, 1) and offset within 1e-6 of (0, 0) snap to exactly those values.
    void SetTextureScale(float x, float y);
    void SetTextureOffset(float x, float y);
    void SetTextureScaleAndOffsetIndexed(int index, float value);

    void SetTextureInfo(TextureID id, int dimension, Texture* texture, Vector4f* scaleOffsetTarget);
    void OverrideTextureInfo(TextureID id, float uvScaleX, float uvScaleY);
    void TextureUVScaleChanged(float x, float y);
    void TextureMipBiasChanged(float bias);
    void PrepareData(TexEnvData* out);
    // Binds a built-in texture; the texel size and decode values go to the outputs given and to the device's
    // built-in vectors of the indices that are not -1.
    void InitFromTexture(Texture* texture, Vector4f* texelSizeOut, int texelSizeBuiltin, Vector4f* hdrOut,
                         int hdrBuiltin);

    // (scale x * UV scale x, scale y * UV scale y, offset x, offset y).
    Vector4f GetScaleOffsetValue() const;

    int GetTexDim() const { return m_TexDim; }
    int GetDeclaredTexDim() const { return m_DeclaredTexDim; }
    void SetDeclaredTexDim(int dimension) { m_DeclaredTexDim = dimension; }
    TextureID GetTextureID() const { return m_TextureID; }
    TextureID GetEffectiveTextureID() const { return m_EffectiveTextureID; }
    Texture* GetTexture() const { return m_Texture; }
    uint32_t GetTextureUserIndex() const { return m_TextureUserIndex; }
    PropertySheet* GetOwnerSheet() const { return m_OwnerSheet; }
    void SetOwnerSheet(PropertySheet* sheet) { m_OwnerSheet = sheet; }
    Vector4f* GetScaleOffsetTarget() const { return m_ScaleOffsetTarget; }
    float GetUVScaleX() const { return m_UVScale[0]; }
    float GetUVScaleY() const { return m_UVScale[1]; }
    float GetMipBias() const { return m_MipBias; }
    const float* GetScaleOffset() const { return m_ScaleOffset; }
    FastPropertyName GetDefaultTextureName() const { return m_DefaultTextureName; }

private:
    friend class ::Texture;

    void Unregister();
    void MarkOwnerMaterialChanged();

    int32_t m_TexDim;
    int32_t m_DeclaredTexDim;
    TextureID m_TextureID;
    TextureID m_EffectiveTextureID;
    Texture* m_Texture;
    uint32_t m_TextureUserIndex;
    PropertySheet* m_OwnerSheet;
    Vector4f* m_ScaleOffsetTarget;
    float m_UVScale[2];
    float m_MipBias;
    float m_ScaleOffset[4];
    FastPropertyName m_DefaultTextureName;
};

// The six environments, one per dimension 0 to 5, that lookups return for a texture found nowhere. Created by
// InitVireshold and destroyed by CleanupVireshold.
void CreateDefaultTexEnvs();
void DestroyDefaultTexEnvs();
// Null before creation or for a dimension outside 0 to 5.
TexEnv* GetDefaultTexEnv(int dimension);

// What binding a texture writes into its "_TexelSize" and "_HDR" companions; a null texture gives (1, 1, 1, 1)
// and the decode values of an unencoded linear texture.
Vector4f GetTextureTexelSizeValue(const Texture* texture);
Vector4f GetTextureHDRDecodeValue(const Texture* texture);

// False only for 3D textures on a device without them.
bool IsTexEnvSupported(FastPropertyName name, int dimension);
}
