/*
 * Applies per-object matrices and lightmaps, and decides which passes and sub-shaders are used.
 * Those decisions are plain lookups, while the matrix and lightmap functions write to the global
 * graphics device, with the lightmap keywords going to the shared pass context. These settings
 * persist from object to object, so they must be renewed before the draw that depends on them.
 * RenderableQueueDraws walks the render manager's ordered renderables and expects EnterQueue calls
 * in ascending queue order, then DrawRest.
 */
#include "Runtime/Camera/RenderLoops/RenderQueueHelpers.h"

#include "Runtime/Camera/RenderLoops/BatchRenderer.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Camera/Renderable.h"

#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
// Built-in texture and vector indices of the lightmaps.
enum
{
    kTexLightmap = 10,
    kTexLightmapInd = 11,
    kTexDynamicLightmap = 12,
    kTexDynamicDirectionality = 13,
    kTexDynamicNormal = 14,
    kVecLightmapHDR = 137,
    kVecDynamicLightmapHDR = 139
};

enum { kRenderOptionSoftVegetation = 1 };

struct LightmapKeywords
{
    ShaderKeyword dirOff, dirCombined, dirSeparate;
    ShaderKeyword lightmapOn, lightmapOff;
    ShaderKeyword dynamicOn, dynamicOff;

    LightmapKeywords()
    {
        dirOff = keywords::Create("DIRLIGHTMAP_OFF");
        dirCombined = keywords::Create("DIRLIGHTMAP_COMBINED");
        dirSeparate = keywords::Create("DIRLIGHTMAP_SEPARATE");
        lightmapOn = keywords::Create("LIGHTMAP_ON");
        lightmapOff = keywords::Create("LIGHTMAP_OFF");
        dynamicOn = keywords::Create("DYNAMICLIGHTMAP_ON");
        dynamicOff = keywords::Create("DYNAMICLIGHTMAP_OFF");
    }
};

const LightmapKeywords& GetLightmapKeywords()
{
    static const LightmapKeywords kKeywords;
    return kKeywords;
}

// Enables `on` and disables the rest of its group.
void SetOneOf(ShaderKeywordSet& set, ShaderKeyword on, std::initializer_list<ShaderKeyword> group)
{
    // `on` is itself a member of the group, so it has to be enabled after the loop; the other
    // order would switch it off again.
    for (ShaderKeyword keyword : group)
        set.Disable(keyword);
    set.Enable(on);
}

void BindBuiltinTexture(BuiltinShaderParamValues& values, int index, TextureID texture)
{
    values.GetWritableTexEnvParam(index).SetTextureInfo(texture, kTexDim2D, nullptr, nullptr);
}
}

void SetupObjectMatrix(const Matrix4x4f& matrix, int transformType)
{
    GetGfxDevice().SetWorldMatrixAndType(matrix, (TransformType)transformType);
}

unsigned GetCurrentRenderOptions()
{
    const QualitySettings* quality = GetQualitySettingsPtr();
    if (quality == nullptr)
        return 0;
    return quality->GetCurrent().softVegetation ? kRenderOptionSoftVegetation : 0;
}

bool CheckShouldRenderPass(int passIndex, Korva::Material& material)
{
    Shader* shader = material.GetShader();
    const Vireshold::IntShader* parsed = shader != nullptr ? shader->GetParsedShader() : nullptr;
    if (parsed == nullptr)
        return false;
    const int subShaderIndex = parsed->GetActiveSubShaderIndex();
    if (subShaderIndex < 0 || subShaderIndex >= parsed->GetSubShaderCount())
        return false;
    const Vireshold::SubShader& subShader = parsed->GetSubShader(subShaderIndex);
    if (passIndex < 0 || passIndex >= subShader.GetTotalPassCount())
        return false;
    const unsigned required = subShader.GetPass(passIndex)->GetRequiresSoftVegetation() ? kRenderOptionSoftVegetation : 0;
    // Fails when a required bit is missing: required 1 with options 0 gives 1 & ~0 = 1, so the
    // pass is skipped, while required 0 passes under any options.
    return (required & ~GetCurrentRenderOptions()) == 0;
}

int CalculateSubShaderIndexToUse(Shader* shader, Shader* replacementShader, int replacementTagID)
{
    if (replacementShader == nullptr)
        return shader != nullptr ? shader->GetActiveSubShaderIndex() : 0;
    // No tag to match: every object is drawn with the replacement's first sub-shader.
    if (replacementTagID < 0)
        return 0;
    const Vireshold::IntShader* parsed = shader != nullptr ? shader->GetParsedShader() : nullptr;
    // The tag value comes from the object's own shader; an unparsed shader or a negative value
    // drops the object.
    const int value = parsed != nullptr ? parsed->GetTag(replacementTagID, false) : -1;
    if (value < 0)
        return -1;
    return replacementShader->GetSubShaderWithTagValue(replacementTagID, value);
}

void SetupObjectLightmaps(const LightmapSettings& settings, const LightmapIndices& indices)
{
    const LightmapKeywords& k = GetLightmapKeywords();
    ShaderKeywordSet& set = Vireshold::g_SharedPassContext->m_Keywords;
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    const bool baked = indices.HasBaked();
    const bool realtime = indices.HasRealtime();
    const int directionality = settings.GetLightmapsMode();

    ShaderKeyword dir = k.dirOff;
    if (baked || realtime)
    {
        // When the GI mode word is 2, the legacy mode decides and separate directionality is never
        // chosen; otherwise mode 2 picks separate and mode 1 combined. An object without lightmaps
        // keeps dirOff.
        if (settings.GetGIModeWord() == 2)
            dir = settings.GetLightmapsModeLegacy() == 2 ? k.dirCombined : k.dirOff;
        else if (directionality == 2)
            dir = k.dirSeparate;
        else if (directionality == 1)
            dir = k.dirCombined;
    }
    SetOneOf(set, dir, {k.dirOff, k.dirCombined, k.dirSeparate});

    // The textures bound for an earlier object are left in place; the OFF keyword is what marks
    // this one as having no baked lightmap.
    if (!baked)
        SetOneOf(set, k.lightmapOff, {k.lightmapOn, k.lightmapOff});
    else
    {
        SetOneOf(set, k.lightmapOn, {k.lightmapOn, k.lightmapOff});
        const LightmapTextureIDs& pair = settings.GetLightmapTexture(indices.baked);
        BindBuiltinTexture(values, kTexLightmap, pair.lightmap);
        BindBuiltinTexture(values, kTexLightmapInd, pair.indirect);
    }

    if (!realtime)
        SetOneOf(set, k.dynamicOff, {k.dynamicOn, k.dynamicOff});
    else
    {
        SetOneOf(set, k.dynamicOn, {k.dynamicOn, k.dynamicOff});
        const RealtimeLightmapIDData& triple = settings.GetRealtimeLightmapTexture(indices.realtime);
        BindBuiltinTexture(values, kTexDynamicLightmap, triple.lightmap);
        if (directionality == 1 || directionality == 2)
            BindBuiltinTexture(values, kTexDynamicDirectionality, triple.directionality);
        if (directionality == 2)
            BindBuiltinTexture(values, kTexDynamicNormal, triple.normal);
    }
}

void SetupLightmaps(const LightmapSettings& settings)
{
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    values.SetVectorParam(kVecLightmapHDR, settings.GetLightmapDecodeValues());
    values.SetVectorParam(kVecDynamicLightmapHDR, settings.GetRealtimeLightmapDecodeValues());
}

// Starts at the first renderable whose queue is not below the window start. m_LastQueue begins
// there too, so a renderable exactly on the start queue waits for a later queue or for DrawRest.
// The context is held by reference and must outlive this object.
RenderableQueueDraws::RenderableQueueDraws(const RenderLoopContext& context, Vireshold::ShaderPassContext& passContext)
    : m_Context(context)
    , m_PassContext(passContext)
    , m_Next(GetRenderManager().GetRenderables().lower_bound(context.m_RenderQueueStart))
    , m_End(GetRenderManager().GetRenderables().end())
    , m_LastQueue(context.m_RenderQueueStart)
{
}

void RenderableQueueDraws::EnterQueue(int queue, BatchRenderer& batch)
{
    if (queue <= m_LastQueue)
        return;
    // Batched objects of earlier queues must reach the device before the renderables. With objects
    // at 2000 and 2450 and a renderable at 2100, the object at 2450 flushes the first one, then
    // draws the renderable, then counts 2450 as entered.
    batch.Flush();
    if (!m_Context.m_DontRenderRenderables)
        DrawUpTo(queue, true);
    m_LastQueue = queue;
}

void RenderableQueueDraws::DrawRest()
{
    // The end is exclusive, so a renderable at 2501 is left by the opaque window (0 to 2501) for
    // the transparent one. Pending batches are not flushed here.
    if (!m_Context.m_DontRenderRenderables)
        DrawUpTo(m_Context.m_RenderQueueEnd, false);
}

void RenderableQueueDraws::DrawUpTo(int queue, bool inclusive)
{
    // m_Next moves on even when there are no cull results, so such renderables are passed over
    // rather than drawn later, and none is drawn twice.
    for (; m_Next != m_End && (inclusive ? m_Next->first <= queue : m_Next->first < queue); ++m_Next)
        if (m_Context.m_CullResults != nullptr)
            m_Next->second->RenderRenderable(*m_Context.m_CullResults, m_PassContext);
}
