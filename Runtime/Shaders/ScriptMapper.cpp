/*
 * Finds shaders by name, for callers in general and for shaders that refer to others while being
 * parsed. A registry keeps each shader's name and an inverted index from name to shader; a name
 * missing there is translated through a table of old names and looked up once more.
 * FindViresholdShader searches either this registry or a caller's dependency list, and parses the
 * shader it returns when that is still due. Both parsing functions put the global last parsed
 * shader name back before they return, so nested parses do not disturb an outer one.
 */
#include "Runtime/Shaders/ScriptMapper.h"

#include <algorithm>
#include <cstring>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"

IMPLEMENT_CLASS(ScriptMapper)
IMPLEMENT_OBJECT_SERIALIZE(ScriptMapper)

namespace
{
// Hidden and not saved: such shaders never displace one registered earlier under the same name.
const int kHideAndDontSave = 61;

// One row of the renaming table. No current name in the table is itself a key, so a single lookup
// gives the final name and no chain has to be followed.
struct LegacyName
{
    const char* oldName;
    const char* currentName;
};

// Exact, case-sensitive keys; a leading space is part of a key.
const LegacyName kBackwardsCompatShaderNames[] = {
    { "Diffuse", "Legacy Shaders/Diffuse" },
    { "Bumped Specular", "Legacy Shaders/Bumped Specular" },
    { "Bumped Diffuse", "Legacy Shaders/Bumped Diffuse" },
    { "VertexLit", "Legacy Shaders/VertexLit" },
    { "Parallax Specular", "Legacy Shaders/Parallax Specular" },
    { "Parallax Diffuse", "Legacy Shaders/Parallax Diffuse" },
    { "Specular", "Legacy Shaders/Specular" },
    { "Diffuse Detail", "Legacy Shaders/Diffuse Detail" },
    { "Decal", "Legacy Shaders/Decal" },
    { "Reflective/Bumped Diffuse", "Legacy Shaders/Reflective/Bumped Diffuse" },
    { "Reflective/VertexLit", "Legacy Shaders/Reflective/VertexLit" },
    { "Reflective/Parallax Specular", "Legacy Shaders/Reflective/Parallax Specular" },
    { "Reflective/Parallax Diffuse", "Legacy Shaders/Reflective/Parallax Diffuse" },
    { "Reflective/Specular", "Legacy Shaders/Reflective/Specular" },
    { "Reflective/Diffuse", "Legacy Shaders/Reflective/Diffuse" },
    { "Reflective/Bumped VertexLit", "Legacy Shaders/Reflective/Bumped VertexLit" },
    { "Reflective/Bumped Specular", "Legacy Shaders/Reflective/Bumped Specular" },
    { "Reflective/Bumped Unlit", "Legacy Shaders/Reflective/Bumped Unlit" },
    { "Self-Illumin/Bumped Diffuse", "Legacy Shaders/Self-Illumin/Bumped Diffuse" },
    { "Self-Illumin/Parallax Specular", "Legacy Shaders/Self-Illumin/Parallax Specular" },
    { "Self-Illumin/Parallax Diffuse", "Legacy Shaders/Self-Illumin/Parallax Diffuse" },
    { "Self-Illumin/Specular", "Legacy Shaders/Self-Illumin/Specular" },
    { "Self-Illumin/Diffuse", "Legacy Shaders/Self-Illumin/Diffuse" },
    { "Self-Illumin/Bumped Specular", "Legacy Shaders/Self-Illumin/Bumped Specular" },
    { "Self-Illumin/VertexLit", "Legacy Shaders/Self-Illumin/VertexLit" },
    { "Transparent/Bumped Diffuse", "Legacy Shaders/Transparent/Bumped Diffuse" },
    { "Transparent/VertexLit", "Legacy Shaders/Transparent/VertexLit" },
    { "Transparent/Parallax Specular", "Legacy Shaders/Transparent/Parallax Specular" },
    { "Transparent/Parallax Diffuse", "Legacy Shaders/Transparent/Parallax Diffuse" },
    { "Transparent/Specular", "Legacy Shaders/Transparent/Specular" },
    { "Transparent/Diffuse", "Legacy Shaders/Transparent/Diffuse" },
    { "Transparent/Bumped Specular", "Legacy Shaders/Transparent/Bumped Specular" },
    { "Transparent/Cutout/VertexLit", "Legacy Shaders/Transparent/Cutout/VertexLit" },
    { "Transparent/Cutout/Soft Edge Unlit", "Legacy Shaders/Transparent/Cutout/Soft Edge Unlit" },
    { "Transparent/Cutout/Specular", "Legacy Shaders/Transparent/Cutout/Specular" },
    { "Transparent/Cutout/Diffuse", "Legacy Shaders/Transparent/Cutout/Diffuse" },
    { "Transparent/Cutout/Bumped Specular", "Legacy Shaders/Transparent/Cutout/Bumped Specular" },
    { "Transparent/Cutout/Bumped Diffuse", "Legacy Shaders/Transparent/Cutout/Bumped Diffuse" },
    { "RenderFX/Skybox Cubed", "Skybox/Cubemap" },
    { "RenderFX/Skybox", "Skybox/6 Sided" },
    { " VertexLit", "Legacy Shaders/VertexLit" },
    { " Diffuse", "Legacy Shaders/Diffuse" },
    { " Glossy", "Legacy Shaders/Specular" },
    { " Bumped", "Legacy Shaders/Bumped Diffuse" },
    { " BumpedSpecular", "Legacy Shaders/Bumped Specular" },
    { "ParallaxBump/Diffuse", "Legacy Shaders/Parallax Diffuse" },
    { "ParallaxBump/Specular", "Legacy Shaders/Parallax Specular" },
    { "Alpha/VertexLit", "Legacy Shaders/Transparent/VertexLit" },
    { "Alpha/Diffuse", "Legacy Shaders/Transparent/Diffuse" },
    { "Alpha/Glossy", "Legacy Shaders/Transparent/Specular" },
    { "Alpha/Bumped", "Legacy Shaders/Transparent/Bumped Diffuse" },
    { "Alpha/BumpedSpecular", "Legacy Shaders/Transparent/Bumped Specular" },
    { "ParallaxBump/AlphaDiffuse", "Legacy Shaders/Transparent/Parallax Diffuse" },
    { "ParallaxBump/AlphaSpecular", "Legacy Shaders/Transparent/Parallax Specular" },
    { "Reflective/Glossy", "Legacy Shaders/Reflective/Specular" },
    { "Reflective/Bumped", "Legacy Shaders/Reflective/Bumped Diffuse" },
    { "Reflective/BumpedSpecular", "Legacy Shaders/Reflective/Bumped Specular" },
    { "ParallaxBump/ReflectDiffuse", "Legacy Shaders/Reflective/Parallax Diffuse" },
    { "ParallaxBump/ReflectSpecular", "Legacy Shaders/Reflective/Parallax Specular" },
    { "Lightmapped/Glossy", "Legacy Shaders/Lightmapped/Specular" },
    { "Lightmapped/Bumped", "Legacy Shaders/Lightmapped/Bumped Diffuse" },
    { "Lightmapped/BumpedSpecular", "Legacy Shaders/Lightmapped/Bumped Specular" },
    { "Lightmapped/VertexLit", "Legacy Shaders/Lightmapped/VertexLit" },
    { "Lightmapped/Diffuse", "Legacy Shaders/Lightmapped/Diffuse" },
    { "Lightmapped/Specular", "Legacy Shaders/Lightmapped/Specular" },
    { "Lightmapped/Bumped Diffuse", "Legacy Shaders/Lightmapped/Bumped Diffuse" },
    { "Lightmapped/Bumped Specular", "Legacy Shaders/Lightmapped/Bumped Specular" },
    { "Diffuse Fast", "Legacy Shaders/Diffuse Fast" },
    { "Self-Illumin/Glossy", "Legacy Shaders/Self-Illumin/Specular" },
    { "Self-Illumin/Bumped", "Legacy Shaders/Self-Illumin/Bumped Diffuse" },
    { "Self-Illumin/BumpedSpecular", "Legacy Shaders/Self-Illumin/Bumped Specular" },
    { "ParallaxBump/IlluminDiffuse", "Legacy Shaders/Self-Illumin/Parallax Diffuse" },
    { "ParallaxBump/IlluminSpecular", "Legacy Shaders/Self-Illumin/Parallax Specular" },
    { " DiffuseDetail", "Legacy Shaders/Diffuse Detail" },
    { " Diffuse (fast)", "Legacy Shaders/Diffuse Fast" },
    { " Decal", "Legacy Shaders/Decal" },
    { "Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass", "Nature/Terrain/Diffuse" },
    { "Hidden/TerrainEngine/Splatmap/Lightmap-AddPass", "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass" },
};
}

// Picks one shader among those sharing a name. The last one in range order that is not fully
// hidden wins; a hidden one is taken only while nothing has been found yet. For example, hidden A
// then visible B gives B, visible A then hidden B gives A, and visible A then visible B gives B.
Shader* NameToObjectMap::Find(const KorvaStr& name) const
{
    Shader* result = nullptr;
    const std::pair<NameToObject::const_iterator, NameToObject::const_iterator> range = m_NameToObject.equal_range(name);
    for (NameToObject::const_iterator it = range.first; it != range.second; ++it)
    {
        Shader* shader = it->second;
        // A reference that no longer resolves to a shader is passed over, so it cannot hide a live
        // one of the same name.
        if (shader == nullptr)
            continue;
        // All the bits of the mask must be set to count as hidden; a shader with only some of them
        // is treated as visible.
        if (result == nullptr || (shader->GetHideFlags() & kHideAndDontSave) != kHideAndDontSave)
            result = shader;
    }
    return result;
}

// m_ObjectToName is the source and m_NameToObject is derived from it, so anything put into the
// index alone would be lost here. Several shaders may share a name, and Find chooses between them.
void NameToObjectMap::Rebuild()
{
    m_NameToObject.clear();
    for (const ObjectToName::value_type& entry : m_ObjectToName)
        m_NameToObject.insert(std::make_pair(entry.second, entry.first));
}

void NameToObjectMap::Add(Shader* shader)
{
    if (shader == nullptr)
        return;
    // The name is copied at this moment, and lookups go by the copy rather than by what the shader
    // is called later.
    m_ObjectToName.insert(std::make_pair(PPtr<Shader>(shader), KorvaStr(shader->GetName())));
    // The whole index is made anew for each added shader, so the cost of an Add grows with the
    // number already registered.
    Rebuild();
}

void NameToObjectMap::Clear()
{
    m_ObjectToName.clear();
    m_NameToObject.clear();
}

ScriptMapper::~ScriptMapper() = default;

// The name as given is tried first, so a registered shader that really is called "Diffuse" wins
// over the renamed one. Otherwise "Alpha/Glossy", for instance, is looked up as "Legacy
// Shaders/Transparent/Specular". Null when neither name is registered.
Shader* ScriptMapper::FindShader(const KorvaStr& name) const
{
    if (Shader* shader = m_Shaders.Find(name))
        return shader;
    if (const char* current = GetNonLegacyShaderName(name))
        return m_Shaders.Find(current);
    return nullptr;
}

// The cast is unchecked and relies on the context slot holding a ScriptMapper. The result can be
// null, which FindViresholdShader tests for.
ScriptMapper* GetScriptMapperPtr()
{
    return static_cast<ScriptMapper*>(GetManagerPtrFromContext(ManagerContext::kScriptMapper));
}

// Dereferences without a test, so the manager must already be in the context; use the pointer form
// where it may be absent.
ScriptMapper& GetScriptMapper()
{
    return *GetScriptMapperPtr();
}

// Returns a string literal from the table, which the caller need not free or copy, or null when
// the name is not an old one. A name that is already current, such as "Legacy Shaders/Diffuse",
// also gives null.
const char* GetNonLegacyShaderName(const KorvaStr& name)
{
    for (const LegacyName& row : kBackwardsCompatShaderNames)
        if (std::strcmp(row.oldName, name.c_str()) == 0 && std::strlen(row.oldName) == name.size())
            return row.currentName;
    return nullptr;
}

// Does nothing for null or for a shader that does not need parsing, so callers may use it freely
// on each shader they meet.
void ParseShaderIfNeeded(Shader* shader)
{
    if (shader == nullptr || !shader->GetNeedsParsing())
        return;
    // Parsing can reach other shaders, and this may run in the middle of an outer parse; the outer
    // shader's name is restored once PostLoad is done.
    const KorvaStr saved = Vireshold::g_LastParsedShaderName;
    shader->Parse(shader->GetScript().c_str(), shader->GetScript().size());
    shader->PostLoad();
    Vireshold::g_LastParsedShaderName = saved;
}

// With useListOnly the search stays within `dependencies` and this function adds nothing to it.
// Otherwise the script mapper is asked, and a shader found there is added to `dependencies`, so
// that a later list-only search over the same vector can reach it. Null when nothing matches or
// there is no mapper.
Shader* FindViresholdShader(const KorvaStr& name, std::vector<PPtr<Shader> >& dependencies, bool useListOnly)
{
    const KorvaStr saved = Vireshold::g_LastParsedShaderName;
    Shader* result = nullptr;
    if (useListOnly)
    {
        const char* current = GetNonLegacyShaderName(name);
        // Copied: parsing a dependency must not disturb the walk.
        const std::vector<PPtr<Shader> > list = dependencies;
        for (const PPtr<Shader>& reference : list)
        {
            Shader* shader = reference;
            if (shader == nullptr)
                continue;
            // Parsed before its name is read, so the comparison uses the name the shader has after
            // parsing. Entries ahead of the match are parsed too.
            ParseShaderIfNeeded(shader);
            const KorvaStr shaderName = shader->GetName();
            // Either name is accepted in one pass, so list order decides: an entry with the
            // current name wins over a later one with the old name. FindShader, by contrast, tries
            // the given name on the whole registry first.
            if (shaderName == name || (current != nullptr && shaderName == current))
            {
                result = shader;
                break;
            }
        }
    }
    else if (ScriptMapper* mapper = GetScriptMapperPtr())
        result = mapper->FindShader(name);

    if (result != nullptr)
    {
        // Matters for a shader that came from the mapper, since that path has not parsed it yet.
        ParseShaderIfNeeded(result);
        const PPtr<Shader> reference(result);
        // Keeps a shader that is looked up repeatedly from being listed twice.
        if (!useListOnly && std::find(dependencies.begin(), dependencies.end(), reference) == dependencies.end())
            dependencies.push_back(reference);
    }
    // Each path through the function arrives here, found or not, so the caller sees the name it
    // had set.
    Vireshold::g_LastParsedShaderName = saved;
    return result;
}
