/*
 * Keeps what a shader texture property is bound to and turns it into the values a draw needs.
 * SetTextureInfo records a binding, picks a fallback id when the given id is 0, and reads UV scale
 * and mip bias from the texture. Later changes of those two arrive through TextureUVScaleChanged
 * and TextureMipBiasChanged, and PrepareData writes the result out. Registration goes through the
 * texture's AddTexEnvUser and RemoveTexEnvUser; no method here assigns m_Texture or
 * m_TextureUserIndex after construction, but Texture is a friend and can.
 */
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"

#include <cmath>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace Vireshold
{
namespace
{
// Indexed directly by dimension value, so the order matters: 4 gives "cubemap".
const char* const kTextureDimensionNames[] = { "NONE", "1D", "2D", "3D", "cubemap", "any" };

TexEnv* s_DefaultTexEnvs[kTexDimAny + 1] = {};

const float kSnapEpsilon = 1e-6f;

// The effective id a default texture name stands for while nothing is bound.
TextureID ResolveDefaultTextureID(FastPropertyName name)
{
    // A result of 0 means no fallback was found; PrepareData later replaces it with a built-in
    // texture.
    if (!name.IsValid())
        return 0;
    if (name.IsBuiltinTexEnv())
    {
        if (!IsGfxDevice() || name.IsBuiltinOutOfRange())
            return 0;
        return GetGfxDevice().GetBuiltinParamValues().GetTexEnvParam(name.BuiltinIndex()).GetEffectiveTextureID();
    }
    if (name.IsBuiltin() || g_SharedPassContext == nullptr)
        return 0;
    const PropertySheet::TexEnvs& globals = g_SharedPassContext->m_Properties.GetTexEnvsMap();
    PropertySheet::TexEnvs::const_iterator found = globals.find(name);
    if (found == globals.end() || found->second.texEnv == nullptr)
        return 0;
    // This id may itself be a fallback that the global environment resolved when it was last set.
    return found->second.texEnv->GetEffectiveTextureID();
}

Vector4f* BuiltinVector(int index)
{
    // Null tells InitFromTexture to skip the write, as happens for a bad index or before a device
    // exists.
    if (index < 0 || index >= kShaderVecCount || !IsGfxDevice())
        return nullptr;
    return &GetGfxDevice().GetBuiltinParamValues().GetWritableVectorParam(index);
}
}

const char* GetTextureDimensionName(int dimension)
{
    if (dimension < kTexDimNone || dimension > kTexDimAny)
        return "";
    return kTextureDimensionNames[dimension];
}

TexEnv::TexEnv()
    : m_TexDim(kTexDimAny)
    , m_DeclaredTexDim(kTexDimAny)
    , m_TextureID(0)
    , m_EffectiveTextureID(0)
    , m_Texture(nullptr)
    , m_TextureUserIndex(0)
    , m_OwnerSheet(nullptr)
    , m_ScaleOffsetTarget(nullptr)
    , m_UVScale{ 1.0f, 1.0f }
    , m_MipBias(0.0f)
    , m_ScaleOffset{ 1.0f, 1.0f, 0.0f, 0.0f }
{
}

TexEnv::TexEnv(int dimension, const char* defaultTextureName) : TexEnv()
{
    m_TexDim = dimension;
    m_DeclaredTexDim = dimension;
    m_DefaultTextureName.Init(defaultTextureName);
}

TexEnv::TexEnv(const TexEnv& other)
    : m_TexDim(other.m_TexDim)
    , m_DeclaredTexDim(other.m_DeclaredTexDim)
    , m_TextureID(other.m_TextureID)
    , m_EffectiveTextureID(other.m_EffectiveTextureID)
    , m_Texture(nullptr)
    , m_TextureUserIndex(0)
    , m_OwnerSheet(nullptr)
    , m_ScaleOffsetTarget(nullptr)
    , m_UVScale{ other.m_UVScale[0], other.m_UVScale[1] }
    , m_MipBias(other.m_MipBias)
    , m_ScaleOffset{ other.m_ScaleOffset[0], other.m_ScaleOffset[1], other.m_ScaleOffset[2], other.m_ScaleOffset[3] }
    , m_DefaultTextureName(other.m_DefaultTextureName)
{
    // The copy needs its own registration, since the user index belongs to one environment;
    // m_Texture therefore starts out null above instead of being copied.
    if (other.m_Texture != nullptr)
        other.m_Texture->AddTexEnvUser(this);
}

TexEnv::~TexEnv()
{
    Unregister();
}

void TexEnv::MainThreadCleanup()
{
    Unregister();
}

void TexEnv::Unregister()
{
    if (m_Texture != nullptr)
        m_Texture->RemoveTexEnvUser(this, m_TextureUserIndex);
}

void TexEnv::SetTextureScale(float x, float y)
{
    // Both axes must be close to 1 for either to snap: (1.0000005, 1) becomes (1, 1), while
    // (1.0000005, 2) is stored as given.
    if (std::fabs(x - 1.0f) <= kSnapEpsilon && std::fabs(y - 1.0f) <= kSnapEpsilon)
        x = y = 1.0f;
    m_ScaleOffset[0] = x;
    m_ScaleOffset[1] = y;
}

void TexEnv::SetTextureOffset(float x, float y)
{
    if (std::fabs(x) <= kSnapEpsilon && std::fabs(y) <= kSnapEpsilon)
        x = y = 0.0f;
    m_ScaleOffset[2] = x;
    m_ScaleOffset[3] = y;
}

void TexEnv::SetTextureScaleAndOffsetIndexed(int index, float value)
{
    // Indices 0 and 1 are the scale, 2 and 3 the offset; values set here are not snapped, and
    // other indices are ignored.
    if (index >= 0 && index < 4)
        m_ScaleOffset[index] = value;
}

Vector4f TexEnv::GetScaleOffsetValue() const
{
    // With scale (2, 3), UV scale (0.5, 1) and offset (0.25, 0) this gives (1, 3, 0.25, 0).
    return Vector4f(m_ScaleOffset[0] * m_UVScale[0], m_ScaleOffset[1] * m_UVScale[1], m_ScaleOffset[2],
                    m_ScaleOffset[3]);
}

void TexEnv::SetTextureInfo(TextureID id, int dimension, Texture* texture, Vector4f* scaleOffsetTarget)
{
    m_ScaleOffsetTarget = scaleOffsetTarget;
    m_TextureID = id;
    // The fallback is resolved once, at this call; a later change to the global texture is not
    // followed until the next call.
    m_EffectiveTextureID = id != 0 ? id : ResolveDefaultTextureID(m_DefaultTextureName);
    m_TexDim = dimension;
    // Reset before the null check so that an unbound property does not keep the previous texture's
    // values.
    m_UVScale[0] = m_UVScale[1] = 1.0f;
    m_MipBias = 0.0f;

    // Unbinding keeps the registration: the texture may be bound again.
    if (texture == nullptr)
        return;
    m_UVScale[0] = texture->GetUVScaleX();
    m_UVScale[1] = texture->GetUVScaleY();
    m_MipBias = texture->GetMipMapBias();
    if (texture != m_Texture)
    {
        // The old registration must go first, because Unregister relies on m_Texture and
        // m_TextureUserIndex still describing the old texture.
        Unregister();
        texture->AddTexEnvUser(this);
    }
    // A mismatch is only reported; the binding made above stays in place.
    if (m_DeclaredTexDim != kTexDimAny && m_DeclaredTexDim != texture->GetDimension())
        ErrorString(Format("Error assigning %s texture to %s texture property: Dimensions must match",
                           GetTextureDimensionName(texture->GetDimension()),
                           GetTextureDimensionName(m_DeclaredTexDim)).c_str());
}

void TexEnv::OverrideTextureInfo(TextureID id, float uvScaleX, float uvScaleY)
{
    // m_TextureID and m_TexDim keep their earlier values, so GetTextureID and
    // GetEffectiveTextureID can differ afterwards.
    m_EffectiveTextureID = id;
    m_MipBias = 0.0f;
    Unregister();
    m_UVScale[0] = uvScaleX;
    m_UVScale[1] = uvScaleY;
    m_ScaleOffsetTarget = nullptr;
}

void TexEnv::MarkOwnerMaterialChanged()
{
    // Environments without an owner sheet, such as fresh copies, have no material to notify.
    if (m_OwnerSheet != nullptr && m_OwnerSheet->GetOwnerMaterial() != nullptr)
        m_OwnerSheet->GetOwnerMaterial()->SetCachedPassesInvalid();
}

void TexEnv::TextureUVScaleChanged(float x, float y)
{
    m_UVScale[0] = x;
    m_UVScale[1] = y;
    // The target is a raw pointer, so it must stay valid until SetTextureInfo or
    // OverrideTextureInfo replaces it. The scale and offset setters do not write to it.
    if (m_ScaleOffsetTarget != nullptr)
        *m_ScaleOffsetTarget = GetScaleOffsetValue();
    MarkOwnerMaterialChanged();
}

void TexEnv::TextureMipBiasChanged(float bias)
{
    m_MipBias = bias;
    MarkOwnerMaterialChanged();
}

void TexEnv::PrepareData(TexEnvData* out)
{
    // The built-in texture is chosen by the declared dimension and its id is kept, so later calls
    // skip the lookup until a new binding or override sets the id again.
    if (m_EffectiveTextureID == 0)
    {
        m_EffectiveTextureID = builtintex::GetDefaultTexture((TextureDimension)m_DeclaredTexDim);
        // A draw needs a concrete dimension, so "none" and "any" become 2D.
        if (m_TexDim == kTexDimNone || m_TexDim == kTexDimAny)
            m_TexDim = kTexDim2D;
    }
    out->textureID = m_EffectiveTextureID;
    out->mipBias = m_MipBias;
    // Only the low four bits are replaced: 0x35 with dimension 2 becomes 0x32. The caller must
    // therefore have set out->texDim beforehand.
    out->texDim = (uint8_t)((out->texDim & 0xF0) | (m_TexDim & 0x0F));
}

void TexEnv::InitFromTexture(Texture* texture, Vector4f* texelSizeOut, int texelSizeBuiltin, Vector4f* hdrOut,
                             int hdrBuiltin)
{
    if (texture == nullptr)
    {
        // The texel size and decode outputs are left untouched on this path.
        SetTextureInfo(0, kTexDimNone, nullptr, nullptr);
        return;
    }
    SetTextureInfo(texture->GetTextureID(), texture->GetDimension(), texture, nullptr);

    const Vector4f texelSize = GetTextureTexelSizeValue(texture);
    if (texelSizeOut != nullptr)
        *texelSizeOut = texelSize;
    if (Vector4f* builtin = texelSizeBuiltin != -1 ? BuiltinVector(texelSizeBuiltin) : nullptr)
        *builtin = texelSize;

    const Vector4f hdr = GetTextureHDRDecodeValue(texture);
    if (hdrOut != nullptr)
        *hdrOut = hdr;
    // Only together with the texel size; an index of -1 writes nothing.
    if (Vector4f* builtin = texelSizeBuiltin != -1 ? BuiltinVector(hdrBuiltin) : nullptr)
        *builtin = hdr;
}

Vector4f GetTextureTexelSizeValue(const Texture* texture)
{
    if (texture == nullptr)
        return Vector4f(1.0f, 1.0f, 1.0f, 1.0f);
    return Vector4f(texture->GetTexelSizeX(), texture->GetTexelSizeY(), (float)texture->GetGLWidth(),
                    (float)texture->GetGLHeight());
}

Vector4f GetTextureHDRDecodeValue(const Texture* texture)
{
    if (texture == nullptr)
        return GetTextureDecodeValues(kTexUsageNone, kTexColorSpaceLinear, 1.0f);
    // The texture's stored colour space counts only while the active colour space is 1; otherwise
    // the texture is decoded as linear.
    const TextureColorSpace space = GetActiveColorSpace() == 1 ? texture->GetStoredColorSpace() : kTexColorSpaceLinear;
    return GetTextureDecodeValues(texture->GetUsageMode(), space, 1.0f);
}

void CreateDefaultTexEnvs()
{
    for (int d = kTexDimNone; d <= kTexDimAny; ++d)
    {
        // Existing entries are kept, so calling this again neither leaks nor invalidates pointers
        // already handed out.
        if (s_DefaultTexEnvs[d] == nullptr)
            s_DefaultTexEnvs[d] = KORVA_NEW(TexEnv, kMemShader)(d, nullptr);
    }
}

void DestroyDefaultTexEnvs()
{
    for (int d = kTexDimNone; d <= kTexDimAny; ++d)
    {
        KORVA_DELETE(s_DefaultTexEnvs[d], kMemShader);
        // Cleared so that GetDefaultTexEnv returns null and CreateDefaultTexEnvs can fill the slot
        // again.
        s_DefaultTexEnvs[d] = nullptr;
    }
}

TexEnv* GetDefaultTexEnv(int dimension)
{
    if (dimension < kTexDimNone || dimension > kTexDimAny)
        return nullptr;
    return s_DefaultTexEnvs[dimension];
}

bool IsTexEnvSupported(FastPropertyName name, int dimension)
{
    return dimension != kTexDim3D || gGraphicsCaps.has3DTextures;
}
}
