/*
 * Moves property values between the saved sheet and the sheets that shaders read. Shader defaults
 * and other saved sheets only fill gaps, so a value already saved wins. In the other direction the
 * live sheet decides which properties exist: saved values it has no property for stay stored but
 * are not written. Material runs AddNewViresholdProps before AssignDefinedPropertiesTo, so a newly
 * declared property has its default saved by the time the live sheet is filled.
 */
#include "Runtime/Shaders/KorvaPropertySheet.h"

#include "Runtime/Shaders/ColorSpaceConversion.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"

namespace
{
// A vector of the sheet that serves as the "_ST", "_TexelSize" or "_HDR" companion of one of its textures.
bool IsTextureCompanion(const Vireshold::PropertySheet& sheet, const Vector4f* value)
{
    for (const auto& texture : sheet.GetTexEnvsMap())
    {
        // The test compares addresses, not values, so `value` must point into the vector map of
        // this same sheet; a copied vector would not match.
        const Vireshold::PropertySheet::TextureProperty& property = texture.second;
        if (property.scaleOffsetValue == value || property.texelSizeValue == value || property.hdrValue == value)
            return true;
    }
    return false;
}
}

bool KorvaPropertySheet::AddNewViresholdProps(const Vireshold::PropertySheet& shaderDefaults)
{
    bool added = false;
    // insert leaves an existing key alone and reports false, so the saved value outlives the
    // default and `added` records real additions only.
    for (const auto& entry : shaderDefaults.GetFloatsMap())
        added |= m_Floats.insert(std::make_pair(entry.first, entry.second)).second;
    for (const auto& entry : shaderDefaults.GetVectorsMap())
    {
        if (IsTextureCompanion(shaderDefaults, &entry.second))
            continue;
        const Vector4f& v = entry.second;
        added |= m_Colors.insert(std::make_pair(entry.first, ColorRGBAf(v.x, v.y, v.z, v.w))).second;
    }
    for (const auto& entry : shaderDefaults.GetTexEnvsMap())
    {
        if (m_TexEnvs.count(entry.first) != 0)
            continue;
        // Without a texEnv the entry keeps scale (1, 1) and offset (0, 0). No texture is taken
        // from the defaults in either case.
        KorvaTexEnv env;
        if (const Vireshold::TexEnv* texEnv = entry.second.texEnv)
        {
            const float* scaleOffset = texEnv->GetScaleOffset();
            env.m_Scale = Vector2f(scaleOffset[0], scaleOffset[1]);
            env.m_Offset = Vector2f(scaleOffset[2], scaleOffset[3]);
        }
        m_TexEnvs.insert(std::make_pair(entry.first, env));
        added = true;
    }
    return added;
}

void KorvaPropertySheet::AssignDefinedPropertiesTo(Vireshold::PropertySheet& live) const
{
    const bool linear = IsActiveColorSpaceLinear();
    // Names first: writing into the live maps while walking them is avoided.
    std::vector<std::pair<FastPropertyName, float> > floats;
    for (const auto& entry : live.GetFloatsMap())
    {
        FloatMap::const_iterator saved = m_Floats.find(entry.first);
        if (saved == m_Floats.end())
            continue;
        // Only the live value is linearised: a gamma-tagged 0.5 stays 0.5 in m_Floats and becomes
        // about 0.214 in `live`.
        const float value = linear && live.GetGammaTag(entry.first) ? GammaToLinearSpace(saved->second) : saved->second;
        floats.emplace_back(entry.first, value);
    }
    for (const auto& entry : floats)
        live.SetFloat(entry.first, entry.second);

    std::vector<std::pair<FastPropertyName, Vector4f> > vectors;
    for (const auto& entry : live.GetVectorsMap())
    {
        ColorMap::const_iterator saved = m_Colors.find(entry.first);
        if (saved == m_Colors.end())
            continue;
        ColorRGBAf c = saved->second;
        if (linear && live.GetGammaTag(entry.first))
            c = ColorRGBAf(GammaToLinearSpace(c.r), GammaToLinearSpace(c.g), GammaToLinearSpace(c.b), c.a);
        vectors.emplace_back(entry.first, Vector4f(c.r, c.g, c.b, c.a));
    }
    for (const auto& entry : vectors)
        live.SetVector(entry.first, entry.second);

    std::vector<FastPropertyName> textures;
    for (const auto& entry : live.GetTexEnvsMap())
        if (m_TexEnvs.count(entry.first) != 0)
            textures.push_back(entry.first);
    for (FastPropertyName name : textures)
    {
        // The name was collected only because m_TexEnvs holds it, so find cannot return end()
        // here.
        const KorvaTexEnv& env = m_TexEnvs.find(name)->second;
        live.SetTextureWithPlacement(name, env.m_Texture, env.m_Scale, env.m_Offset);
    }
}

void KorvaPropertySheet::AddNewSerializedProps(const KorvaPropertySheet& other)
{
    for (const auto& entry : other.m_Floats)
        m_Floats.insert(entry);
    for (const auto& entry : other.m_Colors)
        m_Colors.insert(entry);
    for (const auto& entry : other.m_TexEnvs)
        m_TexEnvs.insert(entry);
}
