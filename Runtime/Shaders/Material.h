#pragma once

// Stand-in until materials are built: the material class as references name it, the default diffuse material,
// which does not exist yet, the flag that texture changes of the live sheet set, and texture properties by name.
#include <cmath>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"

class Shader;

namespace Korva
{
class Material : public NamedObject
{
public:
    Material(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}

    static int GetClassIDStatic() { return ClassID(Material); }
    static const char* GetClassStringStatic() { return "Material"; }
    int GetClassIDVirtualInternal() const override { return ClassID(Material); }

    // The default diffuse material, created once; null until materials exist.
    static Material* GetDefaultDiffuseMaterial() { return nullptr; }

    // The shader the material draws with (not owned); null when unset.
    Shader* GetShader() const { return m_Shader; }
    void SetShader(Shader* shader) { m_Shader = shader; }

    // Every material drops its cached passes; counted until materials hold passes.
    static void ResetAllMaterialsCachedPasses() { ++ResetAllMaterialsCachedPassesCount(); }
    static int& ResetAllMaterialsCachedPassesCount()
    {
        static int s_Count = 0;
        return s_Count;
    }
    // The property hashes are recomputed before the next use.
    void SetHashesDirty() { m_HashesDirty = true; }
    bool GetHashesDirty() const { return m_HashesDirty; }

    // Set whenever a property of the live sheet changes; passes are rebuilt from it.
    void SetCachedPassesInvalid() { m_CachedPassesInvalid = true; }
    bool GetCachedPassesInvalid() const { return m_CachedPassesInvalid; }

    // The texture bound to a texture property; null when unset.
    Texture* GetTexture(Vireshold::FastPropertyName name) const
    {
        for (const std::pair<Vireshold::FastPropertyName, PPtr<Texture> >& entry : m_Textures)
            if (entry.first == name)
                return entry.second;
        return nullptr;
    }
    void SetTexture(Vireshold::FastPropertyName name, Texture* texture)
    {
        for (std::pair<Vireshold::FastPropertyName, PPtr<Texture> >& entry : m_Textures)
            if (entry.first == name)
            {
                entry.second = texture;
                return;
            }
        m_Textures.emplace_back(name, PPtr<Texture>(texture));
    }

private:
    Shader* m_Shader = nullptr;
    bool m_CachedPassesInvalid = false;
    bool m_HashesDirty = false;
    std::vector<std::pair<Vireshold::FastPropertyName, PPtr<Texture> > > m_Textures;
};
}

// One colour channel from linear to gamma space (sRGB curve below 1, a plain power from 1 up).
inline float LinearToGammaSpace(float value)
{
    if (value <= 0.0f)
        return 0.0f;
    if (value <= 0.0031308f)
        return value * 12.92f;
    if (value < 1.0f)
        return 1.055f * std::pow(value, 0.41666f) - 0.055f;
    return std::pow(value, 0.45454547f);
}
