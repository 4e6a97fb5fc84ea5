/*
 * Stores shader values by name and keeps each texture's companion vectors in step with the
 * environment that holds its binding. The texture setters first get or create the entry, then
 * change its environment, and last write scale, offset, texel size and decode values through the
 * entry's stored pointers. Those pointers lead into m_Vectors, or into the device's built-in
 * vectors when the companion name is a built-in one. They stay valid because a std::map does not
 * move its elements on insertion, so entries of m_Vectors must not be erased while a texture entry
 * points at them.
 */
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"

#include <cstring>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace Vireshold
{
namespace
{
// Bytes counted per entry by GetMemoryUsage. They are estimates and leave out the node overhead of
// the maps.
enum
{
    kFloatMemory = 8,
    kVectorMemory = 20,
    kMatrixMemory = 68
};

struct Companion
{
    const char* suffix;
    Vector4f* PropertySheet::TextureProperty::*member;
};

// The order is fixed: CompanionDefault picks its value by the position in this table, and the
// loops over it run to 3.
const Companion kCompanions[] = {
    { "_ST", &PropertySheet::TextureProperty::scaleOffsetValue },
    { "_TexelSize", &PropertySheet::TextureProperty::texelSizeValue },
    { "_HDR", &PropertySheet::TextureProperty::hdrValue },
};

// Starting value for a companion that the sheet does not hold yet. Entry 0 is scale (1, 1) in x
// and y with offset (0, 0) in z and w, which leaves texture coordinates unchanged.
Vector4f CompanionDefault(int companion)
{
    switch (companion)
    {
    case 0:
        return Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    case 1:
        return Vector4f(1.0f, 1.0f, 1.0f, 1.0f);
    default:
        return GetTextureDecodeValues(kTexUsageNone, kTexColorSpaceLinear, 1.0f);
    }
}
}

PropertySheet::PropertySheet() : m_OwnerMaterial(nullptr)
{
}

// The companion pointers of the other sheet are not copied, since they may lead into its vectors.
// m_Vectors is copied before the body runs, so InitTextureProperty finds the companion entries
// already present and only has to point at them.
PropertySheet::PropertySheet(const PropertySheet& other)
    : ThreadSharedObject()
    , m_Floats(other.m_Floats)
    , m_Vectors(other.m_Vectors)
    , m_Matrices(other.m_Matrices)
    , m_GammaTags(other.m_GammaTags)
    , m_ComputeBuffers(other.m_ComputeBuffers)
    , m_OwnerMaterial(nullptr)
{
    for (TexEnvs::const_iterator it = other.m_TexEnvs.begin(); it != other.m_TexEnvs.end(); ++it)
    {
        TextureProperty& property = m_TexEnvs[it->first];
        if (it->second.texEnv != nullptr)
        {
            property.texEnv = KORVA_NEW(TexEnv, kMemShader)(*it->second.texEnv);
            property.texEnv->SetOwnerSheet(this);
        }
        InitTextureProperty(it->first, property, &it->second);
    }
}

// The sheet owns its environments, so whoever replaces a texEnv pointer in the map must delete the
// old one.
PropertySheet::~PropertySheet()
{
    for (TexEnvs::iterator it = m_TexEnvs.begin(); it != m_TexEnvs.end(); ++it)
        KORVA_DELETE(it->second.texEnv, kMemShader);
}

// Deletes nothing and keeps the entries; the environments live on until the destructor.
void PropertySheet::MainThreadCleanup()
{
    for (TexEnvs::iterator it = m_TexEnvs.begin(); it != m_TexEnvs.end(); ++it)
    {
        if (it->second.texEnv != nullptr)
            it->second.texEnv->MainThreadCleanup();
    }
}

void PropertySheet::SetVectorIndexed(FastPropertyName name, int index, float value)
{
    // Checked before the insert, so a bad index does not leave a new zero vector behind.
    if (index < 0 || index > 3)
        return;
    Vector4f& vector = m_Vectors.insert(std::make_pair(name, Vector4f())).first->second;
    vector[index] = value;
}

// An entry that already has an environment is returned as it is, with companions that may still be
// null. Callers therefore run SetupTextureProperties themselves or test the pointer before
// writing.
PropertySheet::TextureProperty& PropertySheet::GetOrCreateTextureProperty(FastPropertyName name)
{
    TexEnvs::iterator found = m_TexEnvs.find(name);
    if (found != m_TexEnvs.end() && found->second.texEnv != nullptr)
        return found->second;

    TextureProperty& property = m_TexEnvs[name];
    TexEnv* env = KORVA_NEW(TexEnv, kMemShader)(kTexDimNone, nullptr);
    // The new environment accepts every dimension, so CheckDeclaredDimension stays silent for
    // properties that no shader declared.
    env->SetDeclaredTexDim(kTexDimAny);
    env->SetOwnerSheet(this);
    property.texEnv = env;
    SetupTextureProperties(name, property);
    return property;
}

// Works on one companion at a time: for "_MainTex" the names are "_MainTex_ST",
// "_MainTex_TexelSize" and "_MainTex_HDR". Pointers already set are kept, which makes repeated
// calls harmless.
void PropertySheet::SetupTextureProperties(FastPropertyName name, TextureProperty& property)
{
    for (int i = 0; i < 3; ++i)
    {
        Vector4f*& target = property.*kCompanions[i].member;
        if (target != nullptr)
            continue;
        KorvaStr text(name.GetName());
        text += kCompanions[i].suffix;
        int builtin = 0;
        // Without a device the built-in storage cannot be reached, so the name falls through to a
        // vector of this sheet.
        if (IsVectorBuiltinParam(text.c_str(), &builtin) && IsGfxDevice())
        {
            target = &GetGfxDevice().GetBuiltinParamValues().GetWritableVectorParam(builtin);
            continue;
        }
        FastPropertyName companion;
        companion.Init(text.c_str());
        // insert leaves an existing vector alone, so a value set earlier under the companion name
        // survives and the default is used only for a new entry.
        target = &m_Vectors.insert(std::make_pair(companion, CompanionDefault(i))).first->second;
    }
}

void PropertySheet::InitTextureProperty(FastPropertyName name, TextureProperty& property,
                                        const TextureProperty* source)
{
    SetupTextureProperties(name, property);
    if (source == nullptr)
        return;
    for (int i = 0; i < 3; ++i)
    {
        const Vector4f* from = source->*kCompanions[i].member;
        Vector4f* to = property.*kCompanions[i].member;
        // Both pointers are equal when the companion is a built-in vector shared through the
        // device; there is nothing to copy then, and memcpy must not get overlapping ranges.
        if (from != nullptr && to != nullptr && from != to)
            std::memcpy(to, from, sizeof(Vector4f));
    }
}

// Needs both pointers set, so SetupTextureProperties has to run first. A null texture is passed on
// to the helpers, which supply the values for an unbound property.
void PropertySheet::WriteTextureValues(TextureProperty& property, const Texture* texture)
{
    *property.texelSizeValue = GetTextureTexelSizeValue(texture);
    *property.hdrValue = GetTextureHDRDecodeValue(texture);
}

// Only logs. The callers have bound the texture by then, and a mismatch does not undo that.
void PropertySheet::CheckDeclaredDimension(FastPropertyName name, const TexEnv& env, const Texture& texture)
{
    const int declared = env.GetDeclaredTexDim();
    if (declared == kTexDimAny || declared == texture.GetDimension())
        return;
    DebugStringToFile(Format("Error assigning %s texture to %s texture property '%s': Dimensions must match",
                             GetTextureDimensionName(texture.GetDimension()), GetTextureDimensionName(declared),
                             name.GetName()).c_str(),
                      0, "", 0, kError);
}

TexEnv* PropertySheet::SetTexture(FastPropertyName name, Texture* texture)
{
    TextureProperty& property = GetOrCreateTextureProperty(name);
    SetupTextureProperties(name, property);
    TexEnv& env = *property.texEnv;
    if (texture != nullptr)
    {
        env.SetTextureInfo(texture->GetTextureID(), texture->GetDimension(), texture, property.scaleOffsetValue);
        WriteTextureValues(property, texture);
        CheckDeclaredDimension(name, env, *texture);
    }
    else
    {
        env.SetTextureInfo(0, kTexDimNone, nullptr, property.scaleOffsetValue);
        WriteTextureValues(property, nullptr);
    }
    *property.scaleOffsetValue = env.GetScaleOffsetValue();
    // The environment still belongs to the sheet; the caller must not delete it.
    return &env;
}

void PropertySheet::SetTextureWithPlacement(FastPropertyName name, Texture* texture, const Vector2f& scale,
                                            const Vector2f& offset)
{
    TextureProperty& property = GetOrCreateTextureProperty(name);
    SetupTextureProperties(name, property);
    TexEnv& env = *property.texEnv;
    if (texture != nullptr)
        env.SetTextureInfo(texture->GetTextureID(), texture->GetDimension(), texture, property.scaleOffsetValue);
    else
        env.SetTextureInfo(0, kTexDimNone, nullptr, property.scaleOffsetValue);
    // Offset and scale go in before the environment is read back, so the companion vector is
    // written once with the final placement.
    env.SetTextureOffset(offset.x, offset.y);
    env.SetTextureScale(scale.x, scale.y);
    *property.scaleOffsetValue = env.GetScaleOffsetValue();
    WriteTextureValues(property, texture);
    if (texture != nullptr)
        CheckDeclaredDimension(name, env, *texture);
}

// With no texture object to ask, the texel size vector is built from the arguments as (texelSizeX,
// texelSizeY, width, height), and the decode values are those for a null texture.
void PropertySheet::SetRectTextureID(FastPropertyName name, TextureID id, int width, int height, float texelSizeX,
                                     float texelSizeY, float uvScaleX, float uvScaleY)
{
    TextureProperty& property = GetOrCreateTextureProperty(name);
    SetupTextureProperties(name, property);
    TexEnv& env = *property.texEnv;
    if (id != 0)
    {
        env.SetTextureInfo(id, kTexDim2D, nullptr, property.scaleOffsetValue);
        // The UV scale must reach the environment before its scale and offset are read back below.
        env.TextureUVScaleChanged(uvScaleX, uvScaleY);
        *property.texelSizeValue = Vector4f(texelSizeX, texelSizeY, (float)width, (float)height);
    }
    else
    {
        env.SetTextureInfo(0, kTexDimNone, nullptr, property.scaleOffsetValue);
        *property.texelSizeValue = Vector4f(1.0f, 1.0f, 1.0f, 1.0f);
    }
    *property.scaleOffsetValue = env.GetScaleOffsetValue();
    *property.hdrValue = GetTextureHDRDecodeValue(nullptr);
}

void PropertySheet::SetTextureOffset(FastPropertyName name, float x, float y)
{
    TextureProperty& property = GetOrCreateTextureProperty(name);
    property.texEnv->SetTextureOffset(x, y);
    if (property.scaleOffsetValue != nullptr)
    {
        property.scaleOffsetValue->z = x;
        property.scaleOffsetValue->w = y;
    }
}

void PropertySheet::SetTextureScale(FastPropertyName name, float x, float y)
{
    TextureProperty& property = GetOrCreateTextureProperty(name);
    TexEnv& env = *property.texEnv;
    env.SetTextureScale(x, y);
    if (property.scaleOffsetValue != nullptr)
    {
        // The environment keeps the plain scale while shaders read it multiplied by the UV scale:
        // a scale of 2 with a UV scale of 0.5 is stored as 1.
        property.scaleOffsetValue->x = x * env.GetUVScaleX();
        property.scaleOffsetValue->y = y * env.GetUVScaleY();
    }
}

void PropertySheet::SetTextureScaleAndOffsetIndexed(FastPropertyName name, int index, float value)
{
    if (index < 0 || index > 3)
        return;
    TextureProperty& property = GetOrCreateTextureProperty(name);
    TexEnv& env = *property.texEnv;
    env.SetTextureScaleAndOffsetIndexed(index, value);
    if (property.scaleOffsetValue == nullptr)
        return;
    // Indices 0 and 1 are scale and take the UV scale, 2 and 3 are offset and do not. With a
    // vertical UV scale of 0.5, the value 3 is stored as 1.5 at index 1 but as 3 at index 2.
    float stored = value;
    if (index == 0)
        stored = value * env.GetUVScaleX();
    else if (index == 1)
        stored = value * env.GetUVScaleY();
    (*property.scaleOffsetValue)[index] = stored;
}

// Companion vectors held by this sheet count as well, so setting a texture can make its "_ST" name
// a property too.
bool PropertySheet::HasProperty(FastPropertyName name) const
{
    return m_Floats.count(name) != 0 || m_Vectors.count(name) != 0 || m_Matrices.count(name) != 0 ||
           m_TexEnvs.count(name) != 0 || m_ComputeBuffers.count(name) != 0;
}

// Two floats, one gamma tag, one vector, one texture and one matrix add 8 * 3 + 20 * 2 + 68 = 132
// bytes to the size of the sheet itself.
int PropertySheet::GetMemoryUsage() const
{
    return (int)sizeof(PropertySheet) +
           kFloatMemory * (int)(m_Floats.size() + m_GammaTags.size() + m_ComputeBuffers.size()) +
           kVectorMemory * (int)(m_Vectors.size() + m_TexEnvs.size()) + kMatrixMemory * (int)m_Matrices.size();
}
}
