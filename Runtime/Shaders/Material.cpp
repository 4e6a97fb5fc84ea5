/*
 * Keeps a material's values in two forms: m_SavedProperties, the stored sheet, and m_Properties,
 * the live sheet the shader reads. BuildProperties makes the live sheet from the shader, fills
 * gaps in the saved sheet and copies the saved values over. Property setters update a matching
 * saved entry and the live sheet; changes that affect the hashes set m_HashesDirty, and the pass
 * setters recompute dirty hashes before they apply a pass. EnsurePropertiesExist rebuilds the live
 * sheet when the shader's parsed form changes, so getters and setters call it before they touch
 * m_Properties.
 */
#include "Runtime/Shaders/Material.h"

#include <algorithm>
#include <cstring>

#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/ProceduralMaterial.h"
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

// Registration hands over InitializeClass and CleanupClass, which create and destroy the list of
// materials with cached passes.
IMPLEMENT_CLASS_FULL(Material, Korva::Material, false, &Korva::Material::InitializeClass, nullptr,
                     &Korva::Material::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(Korva::Material)

namespace Korva
{
namespace
{
const int kHideAndDontSave = 61;
const char kInstanceSuffix[] = " (Instance)";
const char kEditModeInstantiation[] =
    "Instantiating material due to calling renderer.material during edit mode. This will leak materials into the "
    "scene. You most likely want to use renderer.sharedMaterial instead.";

bool ContainsName(const dynamic_array<int>& names, int index)
{
    return std::find(names.begin(), names.end(), index) != names.end();
}

Vireshold::PropertySheet* CopySheet(const Vireshold::PropertySheet& source, Material* owner)
{
    Vireshold::PropertySheet* copy = KORVA_NEW(Vireshold::PropertySheet, kMemShader)(source);
    // The copy must refer to the material that now holds it, not to the one it was copied from.
    copy->SetOwnerMaterial(owner);
    return copy;
}
}

// The materials whose cached passes ResetAllMaterialsCachedPasses has to drop. It is null before
// InitializeClass and after CleanupClass, so each user tests it first.
Material::CachedMaterialList* Material::s_AllCachedMaterials = nullptr;

// No live sheet is built here; m_Properties stays null until the first BuildProperties. A custom
// queue of -1 means no override, and GetActualRenderQueue then asks the shader.
Material::Material(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode)
    , m_Properties(nullptr)
    , m_PropertiesParsedFrom(nullptr)
    , m_CachedPassesInvalid(false)
    , m_CachedMaterialsNode(this)
    , m_CustomRenderQueue(-1)
    , m_Owner(0)
    , m_PassValuesHash(0)
    , m_StateKey(0)
    , m_LightmapFlags(5)
    , m_HashesDirty(false)
{
}

Material::~Material()
{
    // Running the cleanup a second time does nothing: the pass list is then empty and m_Properties
    // is null.
    ThreadedCleanup();
}

void Material::InitializeClass()
{
    if (s_AllCachedMaterials == nullptr)
        s_AllCachedMaterials = KORVA_NEW(CachedMaterialList, kMemShader)();
}

void Material::CleanupClass()
{
    if (s_AllCachedMaterials == nullptr)
        return;
    // Each node is unlinked before the list is deleted, so a material that outlives the list keeps
    // no link into freed memory.
    while (!s_AllCachedMaterials->empty())
        s_AllCachedMaterials->begin()->RemoveFromList();
    KORVA_DELETE(s_AllCachedMaterials, kMemShader);
    s_AllCachedMaterials = nullptr;
}

void Material::ThreadedCleanup()
{
    InvalidateDisplayLists();
    ReleaseProperties();
}

void Material::MainThreadCleanup()
{
    if (m_Properties != nullptr)
        m_Properties->MainThreadCleanup();
    // A node left in the list would make a later ResetAllMaterialsCachedPasses reach a material
    // that is gone.
    m_CachedMaterialsNode.RemoveFromList();
    NamedObject::MainThreadCleanup();
}

void Material::ReleaseProperties()
{
    if (m_Properties == nullptr)
        return;
    m_Properties->Release(kMemShader);
    m_Properties = nullptr;
    // This pointer says which parsed shader the released sheet was built from, so the two go null
    // together.
    m_PropertiesParsedFrom = nullptr;
}

void Material::AddToCachedMaterials()
{
    // Without the list the material simply goes untracked.
    if (s_AllCachedMaterials != nullptr)
        s_AllCachedMaterials->push_back(m_CachedMaterialsNode);
}

// ----- creation -----------------------------------------------------------------------------------------------

Material* Material::CreateMaterial(Shader& shader, int hideFlags, bool)
{
    Material* material = CreateObjectFromCode<Material>();
    material->SetHideFlags(hideFlags);
    material->SetName(shader.GetName());
    material->m_Shader = &shader;
    // The shader has to be set before this call, because the live sheet is made from it and its
    // defaults fill the saved sheet.
    material->BuildProperties();
    return material;
}

Material* Material::CreateMaterial(const Material& source, int hideFlags, bool)
{
    Material* material = CreateObjectFromCode<Material>();
    material->SetHideFlags(hideFlags);
    material->SetName(source.GetName());
    material->m_Shader = source.m_Shader;
    // Only the shader and the saved values come from the source. Keywords and the custom queue are
    // not carried over, unlike in GetInstantiatedMaterial.
    material->m_SavedProperties.AddNewSerializedProps(source.m_SavedProperties);
    material->BuildProperties();
    return material;
}

Material* Material::GetDefault()
{
    static PPtr<Material> s_Default;
    // The default is made on first use and returned again for as long as the stored reference
    // resolves.
    if (Material* material = s_Default)
        return material;
    Material* material = CreateObjectFromCode<Material>();
    material->SetHideFlags(kHideAndDontSave);
    s_Default = material;
    return material;
}

Material* Material::GetDefaultDiffuseMaterial()
{
    static PPtr<Material> s_DefaultDiffuse;
    if (Material* material = s_DefaultDiffuse)
        return material;
    Shader* shader = nullptr;
    // "Standard" is tried first, then the default shader. With neither, null is returned and
    // nothing is stored, so a later call tries again.
    if (ScriptMapper* mapper = GetScriptMapperPtr())
        shader = mapper->FindShader("Standard");
    if (shader == nullptr)
        shader = Shader::GetDefault();
    if (shader == nullptr)
        return nullptr;
    Material* material = CreateMaterial(*shader, kHideAndDontSave, false);
    s_DefaultDiffuse = material;
    return material;
}

// Gives `owner` its own copy of a material, starting from the default diffuse one when given null.
// Shader, saved values, live sheet, keywords, queue and hashes are copied one by one instead of
// going through BuildProperties. The result is null only when there is no material to start from.
Material* Material::GetInstantiatedMaterial(Material* material, Object& owner, bool fromScript)
{
    if (material == nullptr)
        material = GetDefaultDiffuseMaterial();
    if (material == nullptr)
        return nullptr;
    // m_Owner marks a copy made for one object. A repeated call for that object gets the same
    // instance back instead of a copy of the copy; an instance that belongs to another owner is
    // copied again.
    if (material->m_Owner == owner.GetInstanceID())
        return material;
    // The message does not stop the call: the copy is still made.
    if (!fromScript && !IsWorldPlaying())
        DebugStringToFile(kEditModeInstantiation, 0, __FILE__, __LINE__, kError, owner.GetInstanceID());

    Material* copy = nullptr;
    // A procedural material is cloned by its own class. If that yields nothing, a plain Material
    // takes over the same values.
    if (material->GetClassID() == kProceduralMaterialClassID)
        copy = ProceduralMaterial::Clone(*material);
    if (copy == nullptr)
        copy = CreateObjectFromCode<Material>();
    copy->SetName((std::string(material->GetName()) + kInstanceSuffix).c_str());

    copy->m_Shader = material->m_Shader;
    copy->m_Owner = owner.GetInstanceID();
    // A sheet the new object already holds must be released before m_Properties is overwritten, or
    // its reference would be lost.
    copy->ReleaseProperties();
    if (material->m_Properties != nullptr)
        copy->m_Properties = CopySheet(*material->m_Properties, copy);
    copy->m_CustomRenderQueue = material->m_CustomRenderQueue;
    copy->m_SavedProperties = material->m_SavedProperties;
    copy->m_ShaderKeywords = material->m_ShaderKeywords;
    copy->m_ShaderKeywordSet = material->m_ShaderKeywordSet;
    copy->m_PassValuesHash = material->m_PassValuesHash;
    copy->m_StateKey = material->m_StateKey;
    // The flag travels with the two hashes, so values that were stale in the source are recomputed
    // when the copy is first used for a pass.
    copy->m_HashesDirty = material->m_HashesDirty;
    return copy;
}

// ----- shader and properties ------------------------------------------------------------------------------------

Shader* Material::ResolveShader() const
{
    return m_Shader.Resolve();
}

Shader* Material::GetShader() const
{
    // An empty or unresolved reference falls back to the default shader, and the result is null
    // only when that is missing too. Methods that need the material's own shader call
    // ResolveShader instead.
    if (Shader* shader = ResolveShader())
        return shader;
    return Shader::GetDefault();
}

void Material::SetShader(Shader* shader)
{
    if (shader == nullptr)
    {
        // Null clears the reference only. The old live sheet stays until EnsurePropertiesExist
        // sees that the default shader's parsed form is not the one the sheet was built from.
        m_Shader = PPtr<Shader>();
        return;
    }
    m_Shader = shader;
    // The saved sheet keeps entries the new shader does not declare, so a colour saved under the
    // old shader comes back when that shader is set again.
    BuildProperties();
    InvalidateDisplayLists();
}

void Material::Reset()
{
    NamedObject::Reset();
    ResetWithShader(ResolveShader());
}

void Material::ResetWithShader(Shader* shader)
{
    m_CustomRenderQueue = -1;
    ReleaseProperties();
    m_CachedPassesInvalid = true;
    m_SavedProperties.Clear();
    m_Shader = shader;
    // With no shader at all there is nothing to build from, and the material is left with an empty
    // saved sheet and no live one.
    if (shader == nullptr && Shader::GetDefault() == nullptr)
        return;
    // The keyword string survives the reset. The set is derived from it before BuildProperties,
    // whose hashes read the set.
    keywords::StringToKeywordSet(m_ShaderKeywords, m_ShaderKeywordSet);
    BuildProperties();
}

void Material::ClearProperties()
{
    // The saved values stay, so the next EnsurePropertiesExist can build the sheet again from
    // them. Values held only by the live sheet, such as matrices, are lost.
    ReleaseProperties();
    m_CachedPassesInvalid = true;
}

void Material::AwakeFromLoad(AwakeFromLoadMode mode)
{
    NamedObject::AwakeFromLoad(mode);
    // The string is taken as the source after loading. The set has to match it before
    // BuildProperties computes hashes from it.
    keywords::StringToKeywordSet(m_ShaderKeywords, m_ShaderKeywordSet);
    ReleaseProperties();
    m_CachedPassesInvalid = true;
    BuildProperties();
}

// Throws the live sheet away and builds it anew: the shader's own values first, then the saved
// values over them, then the hashes. Values that were only in the old live sheet do not survive.
// Without a parsed shader m_Properties stays null, and callers have to allow for that.
void Material::BuildProperties()
{
    ReleaseProperties();
    Shader* shader = GetShader();
    if (shader == nullptr || shader->GetParsedShader() == nullptr)
        return;
    m_Properties = shader->MakeProperties();
    if (m_Properties == nullptr)
        return;
    m_PropertiesParsedFrom = shader->GetParsedShader();
    // The new sheet gets its owner before any value is written into it.
    m_Properties->SetOwnerMaterial(this);
    if (const Vireshold::PropertySheet* defaults = shader->GetParsedShader()->GetDefaultProperties())
        m_SavedProperties.AddNewViresholdProps(*defaults);
    m_SavedProperties.AssignDefinedPropertiesTo(*m_Properties);
    UpdateHashes();
}

void Material::EnsurePropertiesExist()
{
    if (m_Properties == nullptr)
    {
        BuildProperties();
        return;
    }
    const Shader* shader = GetShader();
    const Vireshold::IntShader* parsed = shader != nullptr ? shader->GetParsedShader() : nullptr;
    // A different parsed pointer means the shader was exchanged or parsed again. While no parsed
    // shader is available, the existing sheet is kept instead of being thrown away.
    if (parsed != nullptr && parsed != m_PropertiesParsedFrom)
    {
        BuildProperties();
        // Cached passes belong to the previous parsed shader; the flag makes SetPass release them.
        m_CachedPassesInvalid = true;
    }
}

const Vireshold::PropertySheet& Material::GetPropertiesBuilt()
{
    EnsurePropertiesExist();
    // One empty sheet serves all materials that cannot build their own and is never freed, so a
    // reference to it stays valid. A reference to m_Properties holds only until that sheet is next
    // released.
    static const Vireshold::PropertySheet* const s_Empty = KORVA_NEW(Vireshold::PropertySheet, kMemShader)();
    return m_Properties != nullptr ? *m_Properties : *s_Empty;
}

bool Material::IsGammaTaggedAndLinear(FastPropertyName name) const
{
    // The tags live in the sheet, so without one the answer is false. Call EnsurePropertiesExist
    // first.
    return m_Properties != nullptr && m_Properties->GetGammaTag(name) && IsActiveColorSpaceLinear();
}

// ----- setters and getters --------------------------------------------------------------------------------------

namespace
{
// Scripts pass ids as plain integers: a built-in id past its table would index the device's values.
bool RefusedPropertyID(Vireshold::FastPropertyName name)
{
    if (!name.IsBuiltinOutOfRange())
        return false;
    ErrorString(Format("Material: %d is not a shader property id", name.index).c_str());
    return true;
}
}

void Material::SetFloat(FastPropertyName name, float value)
{
    if (RefusedPropertyID(name))
        return;
    // The saved value is written before EnsurePropertiesExist, because a rebuild in there copies
    // from the saved sheet and would otherwise bring back the old value. A name the saved sheet
    // lacks is not added: it is set on the live sheet alone and goes with it at the next rebuild.
    KorvaPropertySheet::FloatMap::iterator saved = m_SavedProperties.m_Floats.find(name);
    if (saved != m_SavedProperties.m_Floats.end())
        saved->second = value;
    EnsurePropertiesExist();
    m_CachedPassesInvalid = true;
    if (m_Properties != nullptr)
        m_Properties->SetFloat(name, IsGammaTaggedAndLinear(name) ? GammaToLinearSpace(value) : value);
    // This comes after the sheet has been ensured, because without a sheet it returns at once and
    // marks nothing.
    UpdateHashesOnPropertyChange(name);
}

void Material::SetColor(FastPropertyName name, const ColorRGBAf& color)
{
    if (RefusedPropertyID(name))
        return;
    KorvaPropertySheet::ColorMap::iterator saved = m_SavedProperties.m_Colors.find(name);
    if (saved != m_SavedProperties.m_Colors.end())
        saved->second = color;
    EnsurePropertiesExist();
    m_CachedPassesInvalid = true;
    if (m_Properties != nullptr)
    {
        // `color` itself stays unconverted, since the saved entry above holds the authored value;
        // only this copy is linearised.
        ColorRGBAf live = color;
        if (IsGammaTaggedAndLinear(name))
            live = ColorRGBAf(GammaToLinearSpace(color.r), GammaToLinearSpace(color.g), GammaToLinearSpace(color.b),
                              color.a);
        m_Properties->SetVector(name, Vector4f(live.r, live.g, live.b, live.a));
    }
    UpdateHashesOnPropertyChange(name);
}

void Material::SetColorIndexed(FastPropertyName name, int component, float value)
{
    if (RefusedPropertyID(name))
        return;
    // The index is checked before any write, as both the saved colour and the live vector have
    // four components.
    if (component < 0 || component > 3)
    {
        ErrorString("Material colour component index out of range");
        return;
    }
    KorvaPropertySheet::ColorMap::iterator saved = m_SavedProperties.m_Colors.find(name);
    // This relies on r, g, b and a being four consecutive floats: component 2 writes b.
    if (saved != m_SavedProperties.m_Colors.end())
        (&saved->second.r)[component] = value;
    EnsurePropertiesExist();
    m_CachedPassesInvalid = true;
    if (m_Properties != nullptr)
        m_Properties->SetVectorIndexed(name, component, IsGammaTaggedAndLinear(name) ? GammaToLinearSpace(value) : value);
    UpdateHashesOnPropertyChange(name);
}

void Material::SetMatrix(FastPropertyName name, const Matrix4x4f& matrix)
{
    if (RefusedPropertyID(name))
        return;
    // Matrices have no map in m_SavedProperties, so the value exists in the live sheet alone and
    // must be set again after a rebuild.
    EnsurePropertiesExist();
    m_CachedPassesInvalid = true;
    if (m_Properties != nullptr)
        m_Properties->SetMatrix(name, matrix);
    UpdateHashesOnPropertyChange(name);
}

void Material::SetTexture(FastPropertyName name, Texture* texture)
{
    if (RefusedPropertyID(name))
        return;
    KorvaPropertySheet::TexEnvMap::iterator saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved != m_SavedProperties.m_TexEnvs.end())
        saved->second.m_Texture = texture;
    Shader* shader = ResolveShader();
    // The material's own shader is asked for, with no fallback to the default one. If it is absent
    // or unparsed, the texture is kept in an existing saved entry only, and a later
    // BuildProperties carries it into the live sheet.
    if (shader != nullptr && shader->GetParsedShader() != nullptr)
    {
        EnsurePropertiesExist();
        m_CachedPassesInvalid = true;
        if (m_Properties != nullptr)
            m_Properties->SetTexture(name, texture);
    }
    UpdateHashesOnPropertyChange(name);
}

void Material::SetTextureOffset(FastPropertyName name, const Vector2f& offset)
{
    if (RefusedPropertyID(name))
        return;
    KorvaPropertySheet::TexEnvMap::iterator saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved != m_SavedProperties.m_TexEnvs.end())
        saved->second.m_Offset = offset;
    // As in SetFloat, a rebuild at this point already picks up the saved offset written above.
    EnsurePropertiesExist();
    m_CachedPassesInvalid = true;
    if (m_Properties != nullptr)
        m_Properties->SetTextureOffset(name, offset.x, offset.y);
    UpdateHashesOnPropertyChange(name);
}

void Material::SetTextureScale(FastPropertyName name, const Vector2f& scale)
{
    if (RefusedPropertyID(name))
        return;
    KorvaPropertySheet::TexEnvMap::iterator saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved != m_SavedProperties.m_TexEnvs.end())
        saved->second.m_Scale = scale;
    EnsurePropertiesExist();
    m_CachedPassesInvalid = true;
    if (m_Properties != nullptr)
        m_Properties->SetTextureScale(name, scale.x, scale.y);
    UpdateHashesOnPropertyChange(name);
}

void Material::SetTextureScaleAndOffsetIndexed(FastPropertyName name, int component, float value)
{
    if (RefusedPropertyID(name))
        return;
    if (component < 0 || component > 3)
    {
        ErrorString("Material texture placement index out of range");
        return;
    }
    KorvaPropertySheet::TexEnvMap::iterator saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved != m_SavedProperties.m_TexEnvs.end())
    {
        KorvaPropertySheet::KorvaTexEnv& env = saved->second;
        // Components 0 and 1 are the scale and 2 and 3 the offset, so component 2 with 0.25
        // changes m_Offset.x to 0.25 and leaves the other three values alone.
        float* targets[4] = { &env.m_Scale.x, &env.m_Scale.y, &env.m_Offset.x, &env.m_Offset.y };
        *targets[component] = value;
    }
    EnsurePropertiesExist();
    m_CachedPassesInvalid = true;
    if (m_Properties != nullptr)
        m_Properties->SetTextureScaleAndOffsetIndexed(name, component, value);
    UpdateHashesOnPropertyChange(name);
}

float Material::GetFloat(FastPropertyName name)
{
    EnsurePropertiesExist();
    if (m_Properties == nullptr)
        return 0.0f;
    const Vireshold::PropertySheet::Floats& floats = m_Properties->GetFloatsMap();
    Vireshold::PropertySheet::Floats::const_iterator it = floats.find(name);
    if (it == floats.end())
        return 0.0f;
    // The live value is converted back, so a caller who set 0.5 on a gamma-tagged property reads
    // about 0.5 again, not the 0.214 the shader sees. Small rounding differences are possible.
    return IsGammaTaggedAndLinear(name) ? LinearToGammaSpace(it->second) : it->second;
}

ColorRGBAf Material::GetColor(FastPropertyName name)
{
    EnsurePropertiesExist();
    if (m_Properties == nullptr)
        return ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f);
    const Vireshold::PropertySheet::Vectors& vectors = m_Properties->GetVectorsMap();
    Vireshold::PropertySheet::Vectors::const_iterator it = vectors.find(name);
    // An undeclared name is not an error; it reads as black with zero alpha.
    if (it == vectors.end())
        return ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f);
    const Vector4f& v = it->second;
    if (IsGammaTaggedAndLinear(name))
        return ColorRGBAf(LinearToGammaSpace(v.x), LinearToGammaSpace(v.y), LinearToGammaSpace(v.z), v.w);
    return ColorRGBAf(v.x, v.y, v.z, v.w);
}

Texture* Material::GetTexture(FastPropertyName name)
{
    EnsurePropertiesExist();
    // Textures are read from the saved sheet, unlike floats and colours. EnsurePropertiesExist
    // runs first because a build adds entries for the textures the shader declares. A name without
    // an entry gives null.
    KorvaPropertySheet::TexEnvMap::const_iterator saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved == m_SavedProperties.m_TexEnvs.end())
        return nullptr;
    return saved->second.m_Texture;
}

bool Material::HasProperty(FastPropertyName name)
{
    EnsurePropertiesExist();
    return m_Properties != nullptr && m_Properties->HasProperty(name);
}

void Material::CopyPropertiesFromMaterial(Material& other)
{
    // For the same object, the code below would release the very sheet it is about to copy.
    if (&other == this)
        return;
    m_SavedProperties = other.m_SavedProperties;
    other.EnsurePropertiesExist();
    ReleaseProperties();
    if (other.m_Properties != nullptr)
        m_Properties = CopySheet(*other.m_Properties, this);
    // Shader, keywords and custom queue remain this material's own. Cached passes and hashes
    // depend on the values just replaced, so both are marked for renewal.
    m_CachedPassesInvalid = true;
    m_HashesDirty = true;
}

// ----- keywords and queue ---------------------------------------------------------------------------------------

void Material::UpdateKeywordString()
{
    // The set is what passes use and the string is its text form. Each change to the set ends here
    // so that the two agree.
    keywords::KeywordSetToString(m_ShaderKeywordSet, m_ShaderKeywords);
}

void Material::SetShaderKeywords(const ShaderKeywordSet& keywords)
{
    // An equal set leaves the hashes valid, so nothing is recomputed at the next pass.
    if (keywords == m_ShaderKeywordSet)
        return;
    m_ShaderKeywordSet = keywords;
    UpdateKeywordString();
    m_HashesDirty = true;
}

void Material::SetShaderKeywords(const KorvaStr& text)
{
    ShaderKeywordSet set;
    keywords::StringToKeywordSet(text, set);
    // m_ShaderKeywords is then written from the parsed set, not copied from `text`.
    SetShaderKeywords(set);
}

void Material::EnableKeyword(const KorvaStr& name)
{
    const ShaderKeyword index = keywords::Create(name.c_str());
    // Enabling a keyword twice has no further effect and does not cost a new hash.
    if (m_ShaderKeywordSet.IsEnabled(index))
        return;
    m_ShaderKeywordSet.Enable(index);
    UpdateKeywordString();
    m_HashesDirty = true;
}

void Material::DisableKeyword(const KorvaStr& name)
{
    const ShaderKeyword index = keywords::Create(name.c_str());
    if (!m_ShaderKeywordSet.IsEnabled(index))
        return;
    m_ShaderKeywordSet.Disable(index);
    UpdateKeywordString();
    m_HashesDirty = true;
}

int Material::GetActualRenderQueue() const
{
    // Zero and above override the shader: 0 is a real queue, -1 is not. Without a parsed shader
    // the negative value itself is returned.
    if (m_CustomRenderQueue >= 0)
        return m_CustomRenderQueue;
    Shader* shader = GetShader();
    if (shader == nullptr || shader->GetParsedShader() == nullptr)
        return m_CustomRenderQueue;
    return shader->GetParsedShader()->GetRenderQueue();
}

// ----- shader information ---------------------------------------------------------------------------------------

int Material::GetPassCount()
{
    Shader* shader = GetShader();
    const Vireshold::IntShader* parsed = shader != nullptr ? shader->GetParsedShader() : nullptr;
    if (parsed == nullptr || parsed->GetSubShaderCount() == 0)
        return 0;
    // An active index outside the range falls back to the first subshader, which exists because a
    // count of 0 has already returned.
    int index = parsed->GetActiveSubShaderIndex();
    if (index < 0 || index >= parsed->GetSubShaderCount())
        index = 0;
    return parsed->GetSubShader(index).GetTotalPassCount();
}

int Material::GetTag(int tagID, bool searchFallbacks)
{
    // Tags are taken from the material's own shader only. Without it the answer is -1, which the
    // string overload turns into its default value.
    Shader* shader = ResolveShader();
    if (shader == nullptr || shader->GetParsedShader() == nullptr)
        return -1;
    return shader->GetParsedShader()->GetTag(tagID, !searchFallbacks);
}

KorvaStr Material::GetTag(const KorvaStr& tag, bool searchFallbacks, const KorvaStr& defaultValue)
{
    const int value = GetTag(Vireshold::GetShaderTagID(tag), searchFallbacks);
    if (value < 0)
        return defaultValue;
    return Vireshold::GetShaderTagName(value);
}

// ----- passes ---------------------------------------------------------------------------------------------------

const ChannelAssigns* Material::SetPass(int passIndex, Vireshold::ShaderPassContext& context, int subShaderIndex, bool)
{
    // The scope object stays alive to the end of the method, so it still covers the call in which
    // the shader sets its pass.
    ApplyKeywords scope(m_ShaderKeywordSet, context);
    Shader* shader = GetShader();
    EnsurePropertiesExist();
    // This follows EnsurePropertiesExist because the hashes read the live sheet. A rebuild has
    // already refreshed them and cleared the flag, so the work is not done twice.
    if (m_HashesDirty)
        UpdateHashes();
    if (m_CachedPassesInvalid)
        InvalidateDisplayLists();
    GetGfxDevice().AddSetPassStat();
    if (m_Properties == nullptr)
        BuildProperties();
    if (shader == nullptr)
        return nullptr;
    return shader->SetPass(subShaderIndex, passIndex, m_StateKey, m_Properties, context);
}

const ChannelAssigns* Material::SetPassWithShader(int passIndex, Shader* shader, Vireshold::ShaderPassContext& context,
                                                  int subShaderIndex)
{
    // The material's own shader takes the ordinary path. Any other shader is applied with this
    // material's keywords, state key and live values.
    if (shader != nullptr && shader == ResolveShader())
        return SetPass(passIndex, context, subShaderIndex);
    if (shader == nullptr)
        return nullptr;
    ApplyKeywords scope(m_ShaderKeywordSet, context);
    if (m_HashesDirty)
        UpdateHashes();
    EnsurePropertiesExist();
    return shader->SetPass(subShaderIndex, passIndex, m_StateKey, m_Properties, context);
}

const ChannelAssigns* Material::SetShadowCasterPass(int subShaderIndex, Vireshold::ShaderPassContext& context)
{
    ApplyKeywords scope(m_ShaderKeywordSet, context);
    Shader* shader = GetShader();
    if (shader == nullptr)
        return nullptr;
    // The index is not used afterwards: the pass is applied directly, not through Shader::SetPass.
    int passIndex = 0;
    Vireshold::Pass* pass = shader->GetShadowCasterPassToUse(subShaderIndex, passIndex);
    EnsurePropertiesExist();
    if (m_HashesDirty)
        UpdateHashes();
    GetGfxDevice().AddSetPassStat();
    // Null tells the caller that the shader has no shadow caster pass and nothing was applied.
    if (pass == nullptr)
        return nullptr;
    return pass->ApplyPass(m_StateKey, m_Properties, context, shader);
}

const ChannelAssigns* Material::SetShadowCasterPassWithShader(Shader* shader, Vireshold::ShaderPassContext& context,
                                                              int subShaderIndex)
{
    // This test stands before AddSetPassStat because SetShadowCasterPass does its own counting;
    // the other order would count one pass twice.
    if (shader != nullptr && shader == ResolveShader())
        return SetShadowCasterPass(subShaderIndex, context);
    if (shader == nullptr)
        return nullptr;
    GetGfxDevice().AddSetPassStat();
    ApplyKeywords scope(m_ShaderKeywordSet, context);
    if (m_HashesDirty)
        UpdateHashes();
    int passIndex = 0;
    Vireshold::Pass* pass = shader->GetShadowCasterPassToUse(subShaderIndex, passIndex);
    EnsurePropertiesExist();
    if (pass == nullptr)
        return nullptr;
    return pass->ApplyPass(m_StateKey, m_Properties, context, shader);
}

// Gives up the references this material holds on the states and shared object of each cached pass.
// The flag is cleared here, so code that changes a property only has to set it and SetPass does
// the release once.
void Material::InvalidateDisplayLists()
{
    for (CachedShaderPass& cached : m_CachedPasses)
    {
        // Entries of `states` may be null and are skipped.
        for (const ThreadSharedObject* state : cached.states)
            if (state != nullptr)
                state->Release(kMemShader);
        cached.states.clear();
        if (cached.shared != nullptr)
            cached.shared->Release(kMemShader);
        cached.shared = nullptr;
    }
    m_CachedPasses.clear();
    m_CachedPassesInvalid = false;
}

void Material::ResetAllMaterialsCachedPasses()
{
    ++ResetAllMaterialsCachedPassesCount();
    if (s_AllCachedMaterials == nullptr)
        return;
    while (!s_AllCachedMaterials->empty())
    {
        ListNode<Material>& node = *s_AllCachedMaterials->begin();
        node.GetData()->InvalidateDisplayLists();
        // Unlinking is what ends the loop: a node left in place would be returned by begin()
        // again.
        node.RemoveFromList();
    }
}

// ----- hashes and memory ----------------------------------------------------------------------------------------

void Material::UpdateHashes()
{
    // Both values are zeroed first, so an early return leaves 0 and not a hash of older values.
    m_PassValuesHash = 0;
    m_StateKey = 0;
    m_HashesDirty = false;
    Shader* shader = ResolveShader();
    if (shader == nullptr || m_Properties == nullptr || Vireshold::g_SharedPassContext == nullptr)
        return;
    Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
    // The two hashes have separate inputs: this one comes from the shadow caster pass and the
    // keywords, m_StateKey from the properties that affect state blocks.
    if (Vireshold::Pass* caster = shader->GetShadowCasterPass())
        m_PassValuesHash = caster->ComputePassValuesHash(m_ShaderKeywordSet, m_Properties, context, shader);
    if (Vireshold::IntShader* parsed = shader->GetParsedShader())
    {
        m_StateKey = Vireshold::ComputeStateBlockValuesHash(parsed->GetPropsAffectingStateBlocks(), m_Properties,
                                                             context);
        // The state blocks for the new key are created right here, before a pass is applied with
        // it.
        parsed->CreateStateBlocksForKey(m_StateKey, m_Properties, context);
    }
}

// Marks the hashes dirty only if the property feeds one of them: the shadow caster pass names it,
// or it affects state blocks. A colour that neither uses leaves the hashes valid, so changing it
// each frame costs no recomputation. The result tells whether the flag was set.
bool Material::UpdateHashesOnPropertyChange(FastPropertyName name)
{
    Shader* shader = ResolveShader();
    if (shader == nullptr || m_Properties == nullptr)
        return false;
    if (const Vireshold::Pass* caster = shader->GetShadowCasterPass())
    {
        const sorted_vector<int>& names = caster->GetPropertyNames().names;
        if (std::find(names.begin(), names.end(), name.index) != names.end())
        {
            m_HashesDirty = true;
            return true;
        }
    }
    if (const Vireshold::IntShader* parsed = shader->GetParsedShader())
        if (ContainsName(parsed->GetPropsAffectingStateBlocks(), name.index))
        {
            m_HashesDirty = true;
            return true;
        }
    return false;
}

// Feeds the shader id, the keyword words and then the saved maps. The maps are ordered by key, so
// equal contents are fed in the same order however they were inserted. The custom queue and values
// held only by the live sheet do not take part.
uint32_t Material::ComputeCRC() const
{
    uint32_t crc = CRCBegin();
    const int32_t shaderID = m_Shader.GetInstanceID();
    crc = CRCFeed(crc, &shaderID, sizeof(shaderID));
    uint32_t words[kShaderKeywordWords];
    for (int i = 0; i < kShaderKeywordWords; ++i)
        words[i] = m_ShaderKeywordSet.GetWord(i);
    crc = CRCFeed(crc, words, sizeof(words));
    for (const auto& entry : m_SavedProperties.m_TexEnvs)
    {
        const int32_t id = entry.first.index;
        const int32_t textureID = entry.second.m_Texture.GetInstanceID();
        crc = CRCFeed(crc, &id, sizeof(id));
        // Eight bytes cover the two floats of the vector.
        crc = CRCFeed(crc, &entry.second.m_Scale, 8);
        crc = CRCFeed(crc, &entry.second.m_Offset, 8);
        crc = CRCFeed(crc, &textureID, sizeof(textureID));
    }
    for (const auto& entry : m_SavedProperties.m_Floats)
    {
        const int32_t id = entry.first.index;
        crc = CRCFeed(crc, &id, sizeof(id));
        crc = CRCFeed(crc, &entry.second, sizeof(float));
    }
    for (const auto& entry : m_SavedProperties.m_Colors)
    {
        const int32_t id = entry.first.index;
        crc = CRCFeed(crc, &id, sizeof(id));
        // Sixteen bytes cover r, g, b and a.
        crc = CRCFeed(crc, &entry.second, 16);
    }
    return CRCDone(crc);
}

int Material::GetRuntimeMemorySize() const
{
    return NamedObject::GetRuntimeMemorySize() + (m_Properties != nullptr ? m_Properties->GetMemoryUsage() : 0);
}

void Material::MarkDependencies(GarbageCollectorThreadState& state) const
{
    // Marking goes by instance ID, so neither the shader nor the textures have to be resolved to
    // be kept.
    MarkInstanceIDAsRoot(m_Shader.GetInstanceID(), state);
    for (const auto& entry : m_SavedProperties.m_TexEnvs)
        MarkInstanceIDAsRoot(entry.second.m_Texture.GetInstanceID(), state);
}
}
