/*
 * Turns parser records into passes, checks them against the device and applies them while drawing.
 * Building fills the state, channels, tags, programs and texture stages; SetupPassOptions and
 * CollectPassChannels then derive more from these, and IsPassSupported creates the texture
 * combiners that ApplyPass later hands to the device. Grab passes take another path: they copy the
 * camera's image into a pooled texture and publish it as a global property. Their textures live in
 * one state shared by all passes, which has to be cleared between frames.
 */
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <utility>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderImpl/TempAlignedBuffer.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "Runtime/Shaders/ShaderParser/ShaderParserRecords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/MurmurHash2.h"
#include "Runtime/Utilities/TestProbe.h"

namespace Vireshold
{
const char* const kPassLightModeTypeNames[kPassLightModeCount] = {
    "ALWAYS", "VERTEX", "VERTEXLM", "VERTEXLMRGBM", "FORWARDBASE", "FORWARDADD",
    "PREPASSBASE", "PREPASSFINAL", "SHADOWCASTER", "SHADOWCOLLECTOR", "DEFERRED", "META",
};
// Parallel to the name table, so both must change together: DEFERRED stands at index 10 and entry
// 10 here gives render path 4. The modes ALWAYS, SHADOWCASTER, SHADOWCOLLECTOR and META share the
// value 5.
const int kPassLightModeToRenderPath[kPassLightModeCount] = { 5, 0, 1, 1, 2, 2, 3, 3, 5, 5, 4, 5 };

namespace
{
typedef std::pair<FastPropertyName, RenderTexture*> NamedGrabTexture;

// The grab textures of the current frame.
struct GrabFrameState
{
    RenderTexture* shared = nullptr;
    dynamic_array<NamedGrabTexture> named;
};

// Built on first use and never deleted, so no destructor runs on it at exit. All grab passes share
// this one object, and nothing here locks it.
GrabFrameState& GrabState()
{
    static GrabFrameState* s_State = new GrabFrameState();
    return *s_State;
}

FastPropertyName GrabTextureProperty()
{
    static FastPropertyName s_Name;
    // The static outlives a single initialisation: whenever IsCurrent reports false the name is
    // looked up again before it is handed out.
    if (!s_Name.IsCurrent())
        s_Name.Init("_GrabTexture");
    return s_Name;
}

bool EqualsIgnoringCase(const char* a, const char* b)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a signed char above 127 would give.
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
    {
        if (std::toupper((unsigned char)*a) != std::toupper((unsigned char)*b))
            return false;
    }
    // The loop ends as soon as either string does, so this is true just when both ended together:
    // "META" against "METAL" compares the terminator with 'L' and fails.
    return *a == *b;
}

// The format must take exactly two strings, `a` and then `b`; messages with other arguments are
// printed directly by their callers.
void PrintUnsupported(const char* format, const char* a, const char* b)
{
    printf_console("WARNING: Shader ");
    printf_console(format, a, b);
}

// Null when there is no pool or the pool has nothing to give, so callers must test the result. The
// colour format follows the camera's HDR setting at the time of the grab.
RenderTexture* TakeGrabTexture(int width, int height, const Camera& camera)
{
    const int colorFormat = camera.GetUsingHDR() ? 9 : 7;
    RenderBufferManager* pool = GetRenderBufferManagerPtr();
    RenderTexture* texture = pool != nullptr ? pool->GetTempBuffer(width, height, 2, colorFormat, 0, 0, 1) : nullptr;
    if (texture != nullptr)
        texture->SetName("GrabPass Temp");
    return texture;
}

void GrabInto(RenderTexture* texture, const Camera& camera)
{
    if (texture == nullptr)
        return;
    const RectInt rect = RectfToRectInt(camera.GetRenderRectangle());
    texture->GrabPixels(rect.x, rect.y, rect.width, rect.height);
    texture->CorrectVerticalTexelSize(false);
}

// Callers pass names without testing them first: a constant leaves its name invalid and is dropped
// here, as are built-ins, so the set holds just the properties that a sheet may supply.
void AddStageName(PropertyNamesSet& names, FastPropertyName name, uint32_t size)
{
    if (name.IsValid() && !name.IsBuiltin())
        names.Insert(name.index, size);
}

// Just one half of the result is filled. A parsed name of -1 gives a constant with an invalid
// name; a name of 12 gives property 12 and leaves val at 0, whatever number the parser stored
// beside it.
FloatVal FloatFromParser(const ParserFloatVal& parsed)
{
    FloatVal value;
    if (parsed.name == -1)
        value.val = parsed.val;
    else
        value.name.index = parsed.name;
    return value;
}
}

TexEnv* GetTexEnvForBinding(const TextureBinding& binding, const PropertySheet* sheet,
                            const ShaderPassContext& context)
{
    shaderprops::PropertyLocation location;
    return shaderprops::GetTexEnv(sheet, context, binding.m_TextureName, 5, location);
}

// Pass

Pass::Pass(PassType type)
    : m_Type(type)
    , m_TextureBindingCount(0)
    , m_TextureBindings(nullptr)
    , m_RefCount(1)
    , m_RequiresSoftVegetation(false)
{
}

Pass::~Pass()
{
    delete[] m_TextureBindings;
    // The combiners belong to the device, which may already be gone when the last pass is freed,
    // hence the unchecked getter and the null test.
    if (m_TextureCombiners.IsValid())
    {
        if (GfxDevice* device = GetUncheckedGfxDevice())
            device->DeleteTextureCombiners(m_TextureCombiners);
    }
}

// A new pass starts with a count of 1 held by its creator, so each creation and each Retain needs
// one Release. The pass may be freed here and must not be touched afterwards by a caller that gave
// up its reference.
void Pass::Release()
{
    if (--m_RefCount == 0)
    {
        Pass* self = this;
        KORVA_DELETE(self, kMemShader);
    }
}

void Pass::SetName(const KorvaStr& name)
{
    m_Name = name;
    for (size_t i = 0; i < m_Name.size(); ++i)
        m_Name[i] = (char)std::toupper((unsigned char)m_Name[i]);
}

int Pass::GetTag(int nameID) const
{
    ShaderTagMap::const_iterator it = m_Tags.find(nameID);
    return it != m_Tags.end() ? it->second : -1;
}

// Pointers from an earlier call become invalid, since the old array is freed first. A count of
// zero or less leaves a null array and a count of 0. Combiners that already exist are not rebuilt
// from the new stages.
TextureBinding* Pass::AllocateTextureBindings(int count)
{
    delete[] m_TextureBindings;
    m_TextureBindings = count > 0 ? new TextureBinding[count] : nullptr;
    m_TextureBindingCount = count > 0 ? count : 0;
    return m_TextureBindings;
}

ChannelAssigns* Pass::ApplyPass(uint32_t stateKey, const PropertySheet* sheet, ShaderPassContext& context,
                                Shader* shader)
{
    switch (m_Type)
    {
    case kPassNormal:
    {
        // The state goes first because it sets the programs: the device is then asked whether a
        // fragment stage is active, and the fixed-function combiners are set only if none is. A
        // null result means fixed function, for which the pass's own channels are used.
        ChannelAssigns* channels = m_State.ApplyShaderState(stateKey, sheet, context, shader, this);
        GfxDevice& device = GetGfxDevice();
        if (!device.IsShaderActive(kShaderFragment))
            device.SetTextureCombiners(m_TextureCombiners, sheet, context);
        return channels != nullptr ? channels : &m_Channels;
    }
    case kPassGrab:
        ApplyGrabPass();
        return nullptr;
    default:
        return nullptr;
    }
}

// Does nothing without a current camera. Otherwise it picks the size, finds or grabs the texture,
// and publishes it under the pass's name or the default one.
void Pass::ApplyGrabPass()
{
    Camera* camera = GetRenderManager().GetCurrentCameraPtr();
    if (camera == nullptr)
        return;

    int width;
    int height;
    if (const RenderTexture* active = GetGfxDevice().GetActiveRenderTexture())
    {
        width = active->GetWidth();
        height = active->GetHeight();
    }
    else
    {
        const Rectf rect = camera->GetCameraRect(true);
        // Adding a half before the cast rounds to the nearest whole pixel: a width of 1279.6 gives
        // 1280, where plain truncation would give 1279.
        width = (int)(rect.width + 0.5f);
        height = (int)(rect.height + 0.5f);
    }

    GrabFrameState& state = GrabState();
    RenderTexture* texture = nullptr;
    if (!m_GrabTextureName.IsValid())
    {
        // Every unnamed grab pass grabs anew.
        if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
            pool->ReleaseTempBuffer(state.shared);
        state.shared = TakeGrabTexture(width, height, *camera);
        texture = state.shared;
        GrabInto(texture, *camera);
    }
    else
    {
        const NamedGrabTexture* found = nullptr;
        for (const NamedGrabTexture& entry : state.named)
        {
            if (entry.first == m_GrabTextureName)
            {
                found = &entry;
                break;
            }
        }
        if (found != nullptr && found->second != nullptr)
        {
            // One grab per name per frame.
            texture = found->second;
        }
        else
        {
            // A name whose earlier request got nothing from the pool tries again with an entry of its own.
            texture = TakeGrabTexture(width, height, *camera);
            state.named.push_back(NamedGrabTexture(m_GrabTextureName, texture));
            GrabInto(texture, *camera);
        }
    }

    if (texture == nullptr)
        return;
    // Also reached when a named texture is reused, so the filter mode and the global property are
    // set again for each grab pass that runs, even if no pixels were copied.
    texture->SetFilterMode(1);
    texture->SetGlobalProperty(m_GrabTextureName.IsValid() ? m_GrabTextureName : GrabTextureProperty());
}

// The textures must be returned before the pointers are dropped, as this state holds the record of
// what to release. Afterwards the next named grab pass finds no entry and copies the screen again.
void Pass::ClearGrabPassFrameState()
{
    GrabFrameState& state = GrabState();
    if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
    {
        pool->ReleaseTempBuffer(state.shared);
        for (const NamedGrabTexture& entry : state.named)
            pool->ReleaseTempBuffer(entry.second);
    }
    state.shared = nullptr;
    state.named.clear();
}

void Pass::DidClearAllTempRenderTextures()
{
    testprobe::Trace("Vireshold::Pass::DidClearAllTempRenderTextures");
    // Unlike ClearGrabPassFrameState this hands nothing back: the pointers are already stale, so
    // they are only dropped.
    GrabFrameState& state = GrabState();
    state.shared = nullptr;
    state.named.clear();
}

RenderTexture* Pass::GetSharedGrabTexture()
{
    return GrabState().shared;
}

int Pass::GetNamedGrabTextureCount()
{
    return (int)GrabState().named.size();
}

// Reads the tags and the lighting flag, so it must run after both are filled. A LightMode of
// "ForwardBase" matches entry 4 whatever its case; an unknown value is reported and becomes 0, the
// entry ALWAYS.
void Pass::SetupPassOptions()
{
    static const CachedShaderTagID s_LightModeTagID("LIGHTMODE");
    static const CachedShaderTagID s_RequireOptionsTagID("REQUIREOPTIONS");
    const int s_LightModeTag = s_LightModeTagID.Get();
    const int s_RequireOptionsTag = s_RequireOptionsTagID.Get();

    const int lightMode = GetTag(s_LightModeTag);
    if (lightMode != -1)
    {
        const KorvaStr value = GetShaderTagName(lightMode);
        int found = -1;
        for (int i = 0; i < kPassLightModeCount && found < 0; ++i)
        {
            if (EqualsIgnoringCase(value.c_str(), kPassLightModeTypeNames[i]))
                found = i;
        }
        if (found < 0)
        {
            ErrorString((KorvaStr("Invalid lightMode: ") + value).c_str());
            found = 0;
        }
        m_State.m_LightMode = found;
    }
    else
    {
        // Without a tag the fixed-function lighting decides: entry 1 (VERTEX) when it is on, entry
        // 0 (ALWAYS) when it is off.
        m_State.m_LightMode = m_State.m_Lighting ? 1 : 0;
    }

    m_RequiresSoftVegetation = false;
    const int options = GetTag(s_RequireOptionsTag);
    if (options != -1)
    {
        KorvaStr upper = GetShaderTagName(options);
        for (size_t i = 0; i < upper.size(); ++i)
            upper[i] = (char)std::toupper((unsigned char)upper[i]);
        // A substring search, so the option is found anywhere within a longer value that lists
        // others too.
        m_RequiresSoftVegetation = std::strstr(upper.c_str(), "SOFTVEGETATION") != nullptr;
    }
}

// More than a query: for a normal pass that gets through the earlier tests it creates the texture
// combiners and keeps them. A use-pass placeholder is never supported, and a grab pass depends on
// device capabilities alone.
bool Pass::IsPassSupported(const PropertySheet* sheet)
{
    const GraphicsCaps& caps = gGraphicsCaps;
    if (m_Type == kPassUse)
        return false;
    if (m_Type == kPassGrab)
        return caps.hasRenderToTexture && caps.npotRenderTextures >= 1 && caps.hasGrabPass;

    const char* shaderName = g_LastParsedShaderName.c_str();
    const bool hasVertex = m_State.GetProgram(kShaderVertex) != nullptr;
    const bool hasFragment = m_State.GetProgram(kShaderFragment) != nullptr;
    // Without fixed function both stages have to come from programs, so a pass with just a vertex
    // program fails as well.
    if (!caps.hasFixedFunction && (!hasVertex || !hasFragment))
    {
        PrintUnsupported("Unsupported: '%s' - Pass '%s' has no shader programs (Fixed-Function not supported)\n",
                         shaderName, m_Name.c_str());
        return false;
    }
    if (!m_State.IsShaderStateSupported())
        return false;
    if (m_TextureBindingCount >= 5)
    {
        printf_console("WARNING: Shader ");
        printf_console("Unsupported: '%s' - Too many SetTexture combiners used (maximum is %d)\n", shaderName, 4);
        return false;
    }
    // Combiners are made once. Later calls return here, so changes to the stages, channels,
    // lighting or sheet after the first success do not reach them.
    if (m_TextureCombiners.IsValid())
        return true;

    const bool usesVertexColor = m_State.m_Lighting || hasVertex ||
                                 m_Channels.GetSourceForTarget(kVertexCompColor) != kShaderChannelNone ||
                                 m_State.m_ColorMaterial != 0;
    m_TextureCombiners = GetGfxDevice().CreateTextureCombiners(m_TextureBindingCount, m_TextureBindings, sheet,
                                                               usesVertexColor, m_State.m_SeparateSpecular);
    if (!m_TextureCombiners.IsValid())
    {
        printf_console("WARNING: Shader ");
        printf_console("Unsupported: '%s' - Invalid texture combiner\n", shaderName);
        return false;
    }
    return true;
}

void Pass::BuildDefaultChannels(const PropertySheet* sheet)
{
    m_Channels.Bind(kShaderChannelVertex, kVertexCompVertex);
    if (m_State.m_Lighting)
        m_Channels.Bind(kShaderChannelNormal, kVertexCompNormal);
    if (m_State.m_ColorMaterial != 0)
        m_Channels.Bind(kShaderChannelColor, kVertexCompColor);
    // Every stage reads the first texture coordinate set: with three stages, targets TexCoord0,
    // TexCoord0 + 1 and TexCoord0 + 2 all take the same source.
    for (int i = 0; i < m_TextureBindingCount; ++i)
        m_Channels.Bind(kShaderChannelTexCoord0, kVertexCompTexCoord0 + i);
}

// Settles the vertex inputs once the programs and stages are known. An empty set gets the
// defaults; otherwise the generic texture coordinate target is removed, after being spread over
// the stages if no vertex program exists.
void Pass::CollectPassChannels(const PropertySheet* sheet)
{
    if (m_Channels.IsEmpty())
    {
        BuildDefaultChannels(sheet);
        return;
    }
    if (m_State.GetProgram(kShaderVertex) != nullptr)
    {
        m_Channels.Unbind(kVertexCompTexCoord);
        return;
    }
    const int generic = m_Channels.GetSourceForTarget(kVertexCompTexCoord);
    if (generic != kShaderChannelNone)
    {
        // The generic source goes only to stages whose texture has an environment in the sheet.
        // With stages 0 and 2 found and stage 1 missing, just TexCoord0 and TexCoord0 + 2 are
        // bound; a null sheet binds none.
        for (int i = 0; i < m_TextureBindingCount; ++i)
        {
            const FastPropertyName name = m_TextureBindings[i].m_TextureName;
            if (sheet == nullptr)
                continue;
            PropertySheet::TexEnvs::const_iterator it = sheet->GetTexEnvsMap().find(name);
            if (it != sheet->GetTexEnvsMap().end() && it->second.texEnv != nullptr)
                m_Channels.Bind(generic, kVertexCompTexCoord0 + i);
        }
        m_Channels.Unbind(kVertexCompTexCoord);
    }
    m_Channels.Bind(kShaderChannelVertex, kVertexCompVertex);
}

// Hashes the pass address, the keywords and the current parameter values of the matching
// sub-programs. As the address is part of the input, equal passes hash differently and the result
// means nothing in another run.
uint32_t Pass::ComputePassValuesHash(const ShaderKeywordSet& keywords, const PropertySheet* sheet,
                                     const ShaderPassContext& context, Shader* shader)
{
    SubProgram* matched[kShaderTypeCount] = {};
    size_t size = sizeof(Pass*) + kShaderKeywordWords * sizeof(uint32_t);
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
    {
        Program* program = m_State.GetProgram(stage);
        if (program == nullptr)
            continue;
        ShaderKeywordSet actual;
        int result = kMatchOk;
        matched[stage] = program->GetMatchingSubProgram(shader, this, keywords, actual, result);
        if (matched[stage] != nullptr)
            size += matched[stage]->GetParams().GetValuesSize();
    }

    TempAlignedBuffer buffer(size);
    uint8_t* cursor = buffer.Data();
    const Pass* self = this;
    // Copies the bytes of the pointer itself, not those of the pass it points to.
    std::memcpy(cursor, &self, sizeof(self));
    cursor += sizeof(self);
    for (int i = 0; i < kShaderKeywordWords; ++i)
    {
        const uint32_t word = keywords.GetWord(i);
        std::memcpy(cursor, &word, sizeof(word));
        cursor += sizeof(word);
    }
    // Goes in the same stage order as the sizing loop above; each PrepareValues returns the
    // position where the next block starts.
    for (SubProgram* subProgram : matched)
    {
        if (subProgram == nullptr)
            continue;
        GpuProgramParameters& params = subProgram->GetParams();
        if (!params.IsReady())
            params.MakeReady();
        cursor = params.PrepareValues(sheet, context, cursor);
    }
    return MurmurHash2A(buffer.Data(), size, 0x9747B28Cu);
}

// Building from parser records.

Pass* Pass::CreateFromParsedPass(const ParserPass& parsed, ShaderErrors& errors, Shader* shader)
{
    static const CachedShaderTagID s_LightModeTagID("LightMode");
    static const CachedShaderTagID s_DeferredValueID("Deferred");
    const int s_LightModeTag = s_LightModeTagID.Get();
    const int s_DeferredValue = s_DeferredValueID.Get();
    // Tested before anything is allocated, so this early return has nothing to free.
    if (!gGraphicsCaps.supportsDeferred)
    {
        ParserTagMap::const_iterator it = parsed.state.tags.find(s_LightModeTag);
        if (it != parsed.state.tags.end() && it->second == s_DeferredValue)
            return nullptr;
    }

    Pass* pass = KORVA_NEW(Pass, kMemShader)(kPassNormal);
    PropertyNamesSet& names = pass->m_PropertyNames;
    names = PropertyNamesSet();
    pass->m_State.FromParsedShaderState(parsed.state, names);

    const ParserBindChannels& bindings = parsed.state.channels;
    // Bit n of the target map marks component n, so component 3 is tested with the value 8. A
    // negative channel is skipped even when its bit is set.
    for (int component = 0; component < kParserVertexComponentCount; ++component)
    {
        if ((bindings.targetMap & (1u << component)) != 0 && bindings.channels[component] >= 0)
            pass->m_Channels.Bind(bindings.channels[component], component);
    }
    for (int channel = 0; channel < kParserShaderChannelCount; ++channel)
    {
        if ((bindings.sourceMap & (1u << channel)) != 0)
            pass->m_Channels.Bind(channel, kVertexCompNone);
    }

    pass->m_Tags = parsed.state.tags;
    pass->SetName(parsed.state.name);

    for (int stage = 0; stage < kParserProgramSlots; ++stage)
    {
        if (parsed.programs[stage] == nullptr)
            continue;
        Program* program = Program::CreateFromParsedProgram(*parsed.programs[stage], (ShaderType)stage,
                                                            parsed.state.gpuProgramID, names, shader);
        pass->m_State.SetProgram(stage, program, shader);
        // Creation gave this function one reference. SetProgram has taken its own if it kept the
        // program, so letting go here frees one that it refused.
        program->Release();
    }
    pass->m_State.RemoveUnsupportedPrograms(shader);

    TextureBinding* stages = pass->AllocateTextureBindings((int)parsed.textures.size());
    for (size_t i = 0; i < parsed.textures.size(); ++i)
    {
        const ParserSetTexture& source = parsed.textures[i];
        TextureBinding& binding = stages[i];
        binding.m_TextureName.index = source.textureName;
        AddStageName(names, binding.m_TextureName, 12);
        binding.m_CombColor = source.combColor;
        binding.m_CombAlpha = source.combAlpha;
        if (source.hasConstantColor)
        {
            const ParserVectorValue& color = source.constantColor;
            // A named colour is read as one vector property and recorded under that single name.
            // Otherwise each component may be a constant or a property, so all four names are
            // offered and the constants drop out in AddStageName.
            if (color.name != -1)
            {
                binding.m_ConstantColorValue = VectorVal();
                binding.m_ConstantColorValue.name.index = color.name;
                AddStageName(names, binding.m_ConstantColorValue.name, 16);
            }
            else
            {
                binding.m_ConstantColorValue.x = FloatFromParser(color.x);
                binding.m_ConstantColorValue.y = FloatFromParser(color.y);
                binding.m_ConstantColorValue.z = FloatFromParser(color.z);
                binding.m_ConstantColorValue.w = FloatFromParser(color.w);
                AddStageName(names, binding.m_ConstantColorValue.x.name, 4);
                AddStageName(names, binding.m_ConstantColorValue.y.name, 4);
                AddStageName(names, binding.m_ConstantColorValue.z.name, 4);
                AddStageName(names, binding.m_ConstantColorValue.w.name, 4);
            }
            binding.m_HasConstantColor = true;
        }
        binding.m_UsesLightmapMatrix = source.usesLightmapMatrix;
    }
    return pass;
}

Pass* Pass::CreateFromParsedPass(const ParserGrabPass& parsed)
{
    Pass* pass = KORVA_NEW(Pass, kMemShader)(kPassGrab);
    pass->SetName(parsed.name);
    pass->m_Tags = parsed.tags;
    // A name left invalid sends the pass down the shared path in ApplyGrabPass, where it copies
    // the screen each time it is applied; a named one reuses the texture already grabbed under its
    // name.
    if (!parsed.textureName.empty())
        pass->m_GrabTextureName.Init(parsed.textureName.c_str());
    return pass;
}
}
