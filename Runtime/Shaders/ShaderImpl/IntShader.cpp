/*
 * Decides at run time which sub-shaders and passes of a parsed shader the device can use, and
 * which sub-shader serves each render path. Resolving the fallback appends copies of another
 * shader's sub-shaders, linking then removes what is unsupported and gathers channels and
 * state-block properties, and PostLoad derives masks, queues and the active index from what is
 * left. PostLoad reads pass counts and list positions that removal changes, so it has to run after
 * it. Passes are shared between copies by reference count, while each sub-shader keeps its own
 * list and counts.
 */
#include "Runtime/Shaders/ShaderImpl/IntShader.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "Runtime/Shaders/ShaderParser/ShaderParserRecords.h"
#include "Runtime/Utilities/LogAssert.h"

namespace Vireshold
{
namespace
{
// Names are in upper case because the parser compares them with upper-cased text. No name is the
// start of another, so the order of the table does not affect the result.
struct NamedQueue
{
    const char* name;
    int value;
};
const NamedQueue kQueues[] = {
    { "BACKGROUND", 1000 }, { "GEOMETRY", 2000 }, { "ALPHATEST", 2450 }, { "TRANSPARENT", 3000 }, { "OVERLAY", 4000 },
};

// Tag ids, each looked up once.
struct TagIDs
{
    int queue = GetShaderTagID("QUEUE");
    int ignoreProjector = GetShaderTagID("IGNOREPROJECTOR");
    int disableBatching = GetShaderTagID("DisableBatching");
    int forceNoShadowCasting = GetShaderTagID("ForceNoShadowCasting");
    int shadowSupport = GetShaderTagID("SHADOWSUPPORT");
    int lightMode = GetShaderTagID("LIGHTMODE");
    int valueTrue = GetShaderTagID("true");
    int lodFading = GetShaderTagID("LodFading");
    int shadowCaster = GetShaderTagID("SHADOWCASTER");
    int shadowCollector = GetShaderTagID("SHADOWCOLLECTOR");
    int vertex = GetShaderTagID("Vertex");
    int vertexLM = GetShaderTagID("VertexLM");
    int vertexLMRGBM = GetShaderTagID("VertexLMRGBM");
};

// Looked up again after the tag registry was cleared (a later start in the same process).
const TagIDs& PassTags()
{
    static TagIDs s_Tags;
    static unsigned s_Generation = GetShaderTagGeneration();
    if (s_Generation != GetShaderTagGeneration())
    {
        // Building a new TagIDs repeats every lookup through its member initialisers.
        s_Tags = TagIDs();
        s_Generation = GetShaderTagGeneration();
    }
    return s_Tags;
}

// Gives the id of the tag's value, or -1 when the tag is not set. Callers that compare the result
// with a known id mostly rule out -1 first, so that a missing tag matches nothing.
int FindTag(const ShaderTagMap& tags, int nameID)
{
    ShaderTagMap::const_iterator it = tags.find(nameID);
    return it != tags.end() ? it->second : -1;
}

bool IsShadowPass(const Pass& pass)
{
    const int value = pass.GetTag(PassTags().lightMode);
    return value != -1 && (value == PassTags().shadowCaster || value == PassTags().shadowCollector);
}

// The format must hold one %s for the shader name, and a second one exactly when a pass name is
// given. The shader named is the one parsed last.
void PrintUnsupported(const char* format, const char* passName = nullptr)
{
    printf_console("WARNING: Shader ");
    if (passName != nullptr)
        printf_console(format, g_LastParsedShaderName.c_str(), passName);
    else
        printf_console(format, g_LastParsedShaderName.c_str());
}

// Parses a queue tag's value into `queue`, logging values that name no queue.
void ParseQueueTag(const ShaderTagMap& tags, int32_t& queue)
{
    // Without the tag, or with a value that cannot be parsed, `queue` keeps what the caller put
    // there: -1 for a sub-shader, 2000 for the whole shader.
    const int value = FindTag(tags, PassTags().queue);
    if (value == -1)
        return;
    const KorvaStr text = GetShaderTagName(value);
    int parsed = queue;
    if (ParseQueueAndOffset(text, parsed))
        queue = parsed;
    else
        ErrorString((KorvaStr("Undefined Queue: '") + text + "'").c_str());
}
}

// Matches a queue name at the start of the text in any letter case, then reads an optional signed
// offset: "Transparent-10" gives 2990. A name followed by something that is not a number, as in
// "GeometryX", is refused, while text after the digits is ignored.
bool ParseQueueAndOffset(const KorvaStr& text, int& value)
{
    KorvaStr upper = text;
    for (size_t i = 0; i < upper.size(); ++i)
    {
        // Only ASCII letters change and the length stays the same, so a position in `upper` is
        // also valid in `text`.
        if (upper[i] >= 'a' && upper[i] <= 'z')
            upper[i] = (char)(upper[i] - 'a' + 'A');
    }
    for (const NamedQueue& queue : kQueues)
    {
        const size_t length = std::strlen(queue.name);
        if (text.size() < length || upper.compare(0, length, queue.name) != 0)
            continue;
        if (text.size() == length)
        {
            value = queue.value;
            return true;
        }
        const char* rest = text.c_str() + length;
        char* end = nullptr;
        errno = 0;
        const long offset = std::strtol(rest, &end, 10);
        // strtol leaves `end` at `rest` when it found no digits.
        if (end != rest)
        {
            value = queue.value + (int)offset;
            return true;
        }
    }
    return false;
}

// SubShader

SubShader::SubShader()
    : m_Passes(kMemDynamicArray)
    , m_ValidPassCount(0)
    , m_LOD(0)
    , m_RenderPathMask(0)
    , m_HasForwardAddPass(0)
    , m_ForwardAddShadows(0)
    , m_OnlyShadowPassesLeft(0)
    , m_UsesLitRenderPaths(0)
    , m_CastsShadows(true)
    , m_ShadowCasterPass(-1)
    , m_RenderQueue(-1)
{
}

// Counts every pass as usable and starts with an empty set of uncounted shadow passes, so count
// and set agree and the copy can go through its own support check, whatever the source's check had
// taken off.
SubShader::SubShader(const SubShader& other)
    : m_Passes(other.m_Passes)
    , m_ValidPassCount((int32_t)other.m_Passes.size())
    , m_Tags(other.m_Tags)
    , m_LOD(other.m_LOD)
    , m_RenderPathMask(0)
    , m_HasForwardAddPass(0)
    , m_ForwardAddShadows(0)
    , m_OnlyShadowPassesLeft(0)
    , m_UsesLitRenderPaths(0)
    , m_CastsShadows(other.m_CastsShadows)
    , m_ShadowCasterPass(other.m_ShadowCasterPass)
    , m_RenderQueue(-1)
{
    // Copying the list copies bare pointers. The destructor releases each one, so the copy needs a
    // reference of its own.
    for (Pass* pass : m_Passes)
        pass->Retain();
}

SubShader::~SubShader()
{
    for (Pass* pass : m_Passes)
        pass->Release();
}

SubShader* SubShader::CreateFromSubShader(const SubShader& other)
{
    return KORVA_NEW(SubShader, kMemShader)(other);
}

int SubShader::GetTag(int nameID) const
{
    return FindTag(m_Tags, nameID);
}

void SubShader::FindNamedPasses(const KorvaStr& name, dynamic_array<Pass*>& out) const
{
    for (Pass* pass : m_Passes)
    {
        if (pass->GetName() == name)
        {
            // This reference belongs to the output list, and whoever empties that list must
            // release it.
            pass->Retain();
            out.push_back(pass);
        }
    }
}

void SubShader::CollectChannels(const PropertySheet* sheet)
{
    for (Pass* pass : m_Passes)
        pass->CollectPassChannels(sheet);
}

// Puts a pass in front of the others. Unlike AddPass it takes a reference of its own, so the
// caller keeps the one it had. Every later pass moves up by one, so a shadow caster index found
// earlier by PostLoad no longer fits.
void SubShader::InsertDefaultPass(Pass* pass)
{
    pass->Retain();
    m_Passes.insert(m_Passes.begin(), &pass, &pass + 1);
    ++m_ValidPassCount;
}

void SubShader::AddPass(Pass* pass)
{
    m_Passes.push_back(pass);
    ++m_ValidPassCount;
}

void SubShader::RemovePassAt(int index)
{
    Pass* pass = m_Passes[index];
    // A kept shadow pass is already off the usable count.
    if (m_UncountedShadowPasses.erase(pass) == 0)
        --m_ValidPassCount;
    // Comes after the pass was taken out of the uncounted set: the release may free it, and a
    // stale pointer there could later match a new pass at the same address.
    pass->Release();
    m_Passes.erase(m_Passes.begin() + index);
}

// Removes passes the device cannot run and tells whether the sub-shader is still worth keeping. A
// false result can come after some passes are already gone, so the caller is expected to drop the
// sub-shader. `hasShadowPass` goes in and out: it carries over whether a shadow pass was met in
// sub-shaders checked before this one.
bool SubShader::IsSubShaderSupported(const PropertySheet* sheet, bool& hasShadowPass)
{
    const TagIDs& tags = PassTags();
    if (m_Passes.empty())
    {
        PrintUnsupported("Unsupported: '%s' - All passes removed\n");
        return false;
    }

    std::set<int> removedPaths;
    bool removedWithWarning = false;
    int index = 0;
    while (index < (int)m_Passes.size())
    {
        Pass* pass = m_Passes[index];
        pass->SetupPassOptions();
        const bool shadow = IsShadowPass(*pass);
        if (pass->IsPassSupported(sheet))
        {
            hasShadowPass = hasShadowPass || shadow;
            ++index;
            continue;
        }
        if (shadow)
        {
            // With a shadow pass already found, here or in a sub-shader checked earlier, this
            // sub-shader is given up. Otherwise the pass stays listed but uncounted: three passes
            // with one such shadow pass leave a total of 3 and a usable count of 2.
            if (hasShadowPass)
                return false;
            // A second check (run-time removal after the one at load) finds the pass already off the count.
            if (m_UncountedShadowPasses.insert(pass).second)
                --m_ValidPassCount;
            hasShadowPass = true;
            ++index;
            continue;
        }
        const int lightMode = pass->GetTag(tags.lightMode);
        if (lightMode != -1 && lightMode == tags.vertexLMRGBM)
        {
            // Goes alone, without marking its render path for removal. The index stays put,
            // because the next pass slides into this place.
            RemovePassAt(index);
            continue;
        }
        if (lightMode != -1 && lightMode != tags.vertex && lightMode != tags.vertexLM)
        {
            // The path is noted before the removal, which may free the pass.
            removedPaths.insert(kPassLightModeToRenderPath[pass->GetState().m_LightMode]);
            RemovePassAt(index);
            continue;
        }
        // Reached by passes with no light mode or with one of the two plain vertex-lit modes. With
        // fixed-function support the whole sub-shader is refused; without it only the pass goes,
        // and the check after the loop decides.
        if (gGraphicsCaps.hasFixedFunction)
            return false;
        PrintUnsupported("Unsupported: '%s' - Pass '%s' removed.\n", pass->GetName().c_str());
        RemovePassAt(index);
        removedWithWarning = true;
        m_HadPassRemoved = true;
    }

    if (!removedPaths.empty())
    {
        // All passes of a render path go together.
        for (int i = (int)m_Passes.size() - 1; i >= 0; --i)
        {
            Pass* pass = m_Passes[i];
            if (removedPaths.count(kPassLightModeToRenderPath[pass->GetState().m_LightMode]) == 0)
                continue;
            RemovePassAt(i);
        }
    }

    if (m_Passes.empty())
    {
        PrintUnsupported("Unsupported: '%s' - All passes removed\n");
        return false;
    }
    if (!removedWithWarning)
        return true;
    // After a removal with a warning the sub-shader survives only if nothing but shadow passes is
    // left; one ordinary pass is enough to refuse it.
    for (const Pass* pass : m_Passes)
    {
        if (!IsShadowPass(*pass))
        {
            PrintUnsupported("Unsupported: '%s' - Has unsupported passes\n");
            return false;
        }
    }
    m_OnlyShadowPassesLeft = 1;
    return true;
}

// Derives the render-path mask, shadow settings and queue from the passes and tags as they are
// now, so it must run again when the pass list changes.
void SubShader::PostLoad()
{
    const TagIDs& tags = PassTags();
    m_RenderPathMask = 0;
    m_ForwardAddShadows = 0;
    m_UsesLitRenderPaths = 0;

    bool hasAlwaysPass = false;
    for (const Pass* pass : m_Passes)
    {
        const int mode = pass->GetState().m_LightMode;
        if ((mode >= 1 && mode <= 7) || mode == 10)
            m_RenderPathMask |= 1u << kPassLightModeToRenderPath[mode];
        // Bits 0, 2 and 3 are the vertex-lit, forward and light pre-pass paths. The lightmapped
        // vertex-lit or deferred path alone does not set the flag.
        if ((m_RenderPathMask & ((1u << 0) | (1u << 2) | (1u << 3))) != 0)
            m_UsesLitRenderPaths = 1;
        if (mode == 0)
            hasAlwaysPass = true;
        if (mode == 5)
        {
            m_HasForwardAddPass = 1;
            // Any value of the shadow-support tag counts; only its absence gives -1.
            if (pass->GetState().GetSupportsFullForwardShadows() || pass->GetTag(tags.shadowSupport) != -1)
                m_ForwardAddShadows = 1;
        }
    }
    // 5 is bits 0 and 2: a sub-shader that has passes for no particular path, but at least one of
    // mode 0, serves the vertex-lit and forward paths.
    if (m_RenderPathMask == 0 && hasAlwaysPass)
        m_RenderPathMask = 5;

    // The first shadow caster wins. It may be one that was kept but left off the usable count.
    m_ShadowCasterPass = -1;
    for (int i = 0; i < (int)m_Passes.size(); ++i)
    {
        const int value = m_Passes[i]->GetTag(tags.lightMode);
        if (value != -1 && value == tags.shadowCaster)
        {
            m_ShadowCasterPass = i;
            break;
        }
    }

    if (GetTag(tags.forceNoShadowCasting) == tags.valueTrue)
        m_CastsShadows = false;

    // Staying at -1 makes IntShader::GetRenderQueue use the queue of the whole shader.
    m_RenderQueue = -1;
    ParseQueueTag(m_Tags, m_RenderQueue);
}

// IntShader

IntShader::IntShader()
    : m_ActiveSubShader(0)
    , m_RenderQueue(2000)
    , m_MaximumLOD(-1)
    , m_IgnoreProjector(false)
    , m_DisableBatching(0)
    , m_UsesLitRenderPaths(false)
    , m_PropsAffectingStateBlocks(kMemDynamicArray)
    , m_DefaultProperties(nullptr)
{
    for (int32_t& index : m_SubShaderPerRenderPath)
        index = -1;
}

IntShader::~IntShader()
{
    if (m_DefaultProperties != nullptr)
        m_DefaultProperties->Release(kMemShader);
    for (SubShader* subShader : m_SubShaders)
        KORVA_DELETE(subShader, kMemShader);
}

// Picks the active sub-shader and the one for each render path. The sub-shaders go first, because
// the choice reads the masks they compute.
void IntShader::PostLoad()
{
    const TagIDs& tags = PassTags();
    m_UsesLitRenderPaths = false;
    for (SubShader* subShader : m_SubShaders)
    {
        subShader->PostLoad();
        m_UsesLitRenderPaths = m_UsesLitRenderPaths || subShader->GetUsesLitRenderPaths();
    }

    // The limit is read only here, so a new value from SetMaximumLOD or the global limit takes
    // effect at the next PostLoad.
    const int limit = m_MaximumLOD == -1 ? g_GlobalMaximumShaderLOD : m_MaximumLOD;
    const auto eligible = [limit](const SubShader& s) { return s.GetValidPassCount() >= 1 && s.GetLOD() <= limit; };

    m_ActiveSubShader = -1;
    for (int path = 0; path < kRenderPathCount; ++path)
    {
        m_SubShaderPerRenderPath[path] = -1;
        for (int i = 0; i < (int)m_SubShaders.size(); ++i)
        {
            const SubShader& subShader = *m_SubShaders[i];
            if (!eligible(subShader))
                continue;
            // The first eligible sub-shader becomes active whatever paths it serves, so this is
            // settled within the first round of the outer loop.
            if (m_ActiveSubShader == -1)
                m_ActiveSubShader = i;
            if ((subShader.GetRenderPathMask() & (1u << path)) != 0)
            {
                m_SubShaderPerRenderPath[path] = i;
                break;
            }
        }
    }
    // A path whose sub-shader comes after one a lower path already uses is served by that one; the lightmapped
    // vertex-lit path keeps its own.
    for (int path = 0; path < kRenderPathCount; ++path)
    {
        if (path == 1 || m_SubShaderPerRenderPath[path] == -1)
            continue;
        for (int lower = 0; lower < path; ++lower)
        {
            // Only a strictly earlier sub-shader displaces a path. If vertex-lit holds 0 and
            // forward holds 2, forward is cleared to -1; if both hold 0, both stay. An entry
            // already cleared no longer counts, but the lightmapped path's entry does.
            const int held = m_SubShaderPerRenderPath[lower];
            if (held != -1 && held < m_SubShaderPerRenderPath[path])
            {
                m_SubShaderPerRenderPath[path] = -1;
                break;
            }
        }
    }
    // With nothing eligible the index still becomes 0, which is out of range for an empty list;
    // hence the check before the active sub-shader is read.
    if (m_ActiveSubShader == -1)
        m_ActiveSubShader = 0;

    // Defaults that stand when the active sub-shader lacks the tags, and that clear the results of
    // an earlier call.
    m_RenderQueue = 2000;
    m_IgnoreProjector = false;
    m_DisableBatching = 0;
    if (m_ActiveSubShader >= (int)m_SubShaders.size())
        return;
    const SubShader& active = *m_SubShaders[m_ActiveSubShader];
    ParseQueueTag(active.GetTags(), m_RenderQueue);
    m_IgnoreProjector = active.GetTag(tags.ignoreProjector) == tags.valueTrue;
    const int batching = active.GetTag(tags.disableBatching);
    if (batching != -1 && batching == tags.valueTrue)
        m_DisableBatching = 1;
    else if (batching != -1 && batching == tags.lodFading)
        m_DisableBatching = 2;
}

int IntShader::GetTag(int tagID, bool currentSubShaderOnly) const
{
    if (currentSubShaderOnly)
    {
        if (m_ActiveSubShader < 0 || m_ActiveSubShader >= (int)m_SubShaders.size())
            return -1;
        return m_SubShaders[m_ActiveSubShader]->GetTag(tagID);
    }
    // Searches in list order without regard to the level-of-detail limit, so a sub-shader copied
    // from the fallback can supply the value too.
    for (const SubShader* subShader : m_SubShaders)
    {
        const int value = subShader->GetTag(tagID);
        if (value != -1)
            return value;
    }
    return -1;
}

// The first entry of that name wins. The pointer leads into the member list, so it holds only as
// long as that list is unchanged.
const KorvaStr* IntShader::GetDependency(const KorvaStr& name) const
{
    for (const std::pair<KorvaStr, KorvaStr>& dependency : m_Dependencies)
    {
        if (dependency.first == name)
            return &dependency.second;
    }
    return nullptr;
}

// An index out of range and a sub-shader without a queue of its own both give the queue of the
// whole shader.
int IntShader::GetRenderQueue(int subShaderIndex) const
{
    if (subShaderIndex < 0 || subShaderIndex >= (int)m_SubShaders.size())
        return m_RenderQueue;
    const int queue = m_SubShaders[subShaderIndex]->GetRenderQueue();
    return queue == -1 ? m_RenderQueue : queue;
}

PropertySheet* IntShader::MakeProperties() const
{
    if (m_DefaultProperties == nullptr)
        return KORVA_NEW(PropertySheet, kMemShader)();
    return KORVA_NEW(PropertySheet, kMemShader)(*m_DefaultProperties);
}

// Appends the fallback's sub-shaders behind this shader's own, which therefore keep their indices
// and come first in every search: two of its own and three copies give indices 0 to 4. A fallback
// that cannot be found is only logged, and the list stays as it was.
void IntShader::ResolveFallback(const ParserShader& parsed, Shader* ownerShader, DependencyShaders& dependencyShaders,
                                bool useListOnly, ShaderErrors& errors)
{
    if (m_FallbackName.empty())
        return;
    Shader* fallback = FindViresholdShader(m_FallbackName, dependencyShaders, useListOnly);
    if (fallback == nullptr)
    {
        printf_console("Shader '%s': fallback shader '%s' not found\n", g_LastParsedShaderName.c_str(),
                       m_FallbackName.c_str());
        return;
    }
    const IntShader* parsedFallback = fallback->GetParsedShader();
    if (parsedFallback == nullptr)
    {
        printf_console("Shader '%s': failed to set fallback shader '%s'\n", g_LastParsedShaderName.c_str(),
                       m_FallbackName.c_str());
        return;
    }
    // Copied first: a shader that falls back to itself must not read a list it is growing.
    std::vector<SubShader*> copies;
    for (const SubShader* subShader : parsedFallback->m_SubShaders)
        copies.push_back(SubShader::CreateFromSubShader(*subShader));
    m_SubShaders.insert(m_SubShaders.end(), copies.begin(), copies.end());
}

// Goes from last to first for two reasons: erasing leaves the indices still to be visited intact,
// and `hasShadowPass` carries over from later sub-shaders. A shadow pass in a copied fallback thus
// makes an earlier sub-shader with an unsupported one drop out. The list may end up empty.
void IntShader::RemoveUnsupportedSubShaders()
{
    bool hasShadowPass = false;
    for (int i = (int)m_SubShaders.size() - 1; i >= 0; --i)
    {
        if (m_SubShaders[i]->IsSubShaderSupported(m_DefaultProperties, hasShadowPass))
            continue;
        KORVA_DELETE(m_SubShaders[i], kMemShader);
        m_SubShaders.erase(m_SubShaders.begin() + i);
    }
}

// A missing dependency is only logged. Unsupported sub-shaders go before anything is gathered, so
// their passes add no channels or properties.
void IntShader::LinkShader(DependencyShaders& dependencyShaders, bool useListOnly, ShaderErrors& errors)
{
    for (const std::pair<KorvaStr, KorvaStr>& dependency : m_Dependencies)
    {
        if (FindViresholdShader(dependency.second, dependencyShaders, useListOnly) == nullptr)
            printf_console("Shader '%s': dependency '%s' shader '%s' not found\n", g_LastParsedShaderName.c_str(),
                           dependency.first.c_str(), dependency.second.c_str());
    }
    RemoveUnsupportedSubShaders();
    for (SubShader* subShader : m_SubShaders)
    {
        subShader->CollectChannels(m_DefaultProperties);
        // Uses the total count, so shadow passes left off the usable count are included.
        for (int i = 0; i < subShader->GetTotalPassCount(); ++i)
            subShader->GetPass(i)->GetState().FindPropsAffectingStateBlocks(m_DefaultProperties,
                                                                            m_PropsAffectingStateBlocks);
    }
}

// Covers every sub-shader and not just the active one, since the active index can be changed later
// without building states again.
void IntShader::CreateStateBlocksForKey(uint32_t key, const PropertySheet* sheet, const ShaderPassContext& context)
{
    for (SubShader* subShader : m_SubShaders)
    {
        for (int i = 0; i < subShader->GetTotalPassCount(); ++i)
            subShader->GetPass(i)->GetState().BuildDeviceStates(key, sheet, context);
    }
}
}
