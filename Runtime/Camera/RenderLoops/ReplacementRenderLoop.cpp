/*
 * Gathers material slots from culled nodes or render-loop records into a temporary list, sorts it
 * and draws it with the current camera's view. Replacement rendering draws the passes of the
 * chosen sub-shader object by object, while the depth pass draws shadow-caster passes and merges
 * neighbours with equal state through BatchRenderer. Filtering happens while gathering, so the
 * draw functions rely on records with a material, a shader, a renderer and a non-negative
 * sub-shader index. Records point to the caller's nodes, which must stay alive until the call
 * returns.
 */
#include "Runtime/Camera/RenderLoops/ReplacementRenderLoop.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderLoops/BatchRenderer.h"
#include "Runtime/Camera/RenderLoops/BuiltinParamCaches.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/RenderLoops/RenderQueueHelpers.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace replacement_loop
{
typedef dynamic_array<RODataReplacement, 16> ReplacementList;

Matrix4x4f CurrentCameraMatrix()
{
    Camera* camera = GetRenderManager().GetCurrentCameraPtr();
    if (camera != nullptr)
        return camera->GetWorldToCameraMatrix();
    Matrix4x4f identity;
    identity.SetIdentity();
    return identity;
}

float ViewDistance(const Matrix4x4f& cameraMatrix, const AABB& bounds)
{
    // View space looks down negative z, so a centre at view z -10 gives a distance of 10, and one
    // behind the camera gives a negative distance.
    const Vector3f view = cameraMatrix.MultiplyPoint3(bounds.GetCenter());
    return -view.z;
}

void AddReplacementObject(ReplacementList& list, VisibleNode& node, Korva::Material* material, int materialIndex,
                          Shader* replacement, int tagID, int staticBatchIndex, uint32_t layering,
                          uint16_t priority, float distance)
{
    if (material == nullptr)
        return;
    // A negative index means that the object's shader lacks the tag or the replacement has no
    // sub-shader for its value; such a slot is left out.
    const int subShader = CalculateSubShaderIndexToUse(material->GetShader(), replacement, tagID);
    if (subShader < 0)
        return;
    RODataReplacement& record = list.push_back();
    record = RODataReplacement();
    record.sortKey = CalculateReplacementSortKey(subShader, staticBatchIndex, distance, material->GetInstanceID());
    record.subShaderIndex = subShader;
    record.material = material;
    record.visibleNode = &node;
    record.shader = replacement;
    record.materialIndex = materialIndex;
    record.globalLayeringData = layering;
    record.distanceSortPriority = priority;
}

void AddDepthPassObject(ReplacementList& list, VisibleNode& node, Korva::Material* material, int materialIndex,
                        const ShaderReplaceData& replace, int staticBatchIndex, uint32_t layering, float distance)
{
    // Materials from queue 2501 up are transparent and stay out of the depth texture.
    if (material == nullptr || material->GetActualRenderQueue() >= 2501)
        return;
    Shader* own = material->GetShader();
    // Without a replacement shader this gives the active sub-shader of the object's own shader,
    // which is also the shader drawn below.
    const int subShader = CalculateSubShaderIndexToUse(own, replace.replacementShader, replace.replacementTagID);
    if (subShader < 0)
        return;
    Shader* shader = replace.replacementShader != nullptr ? replace.replacementShader : own;
    int passIndex = -1;
    // A slot whose sub-shader has no shadow-caster pass has nothing to write depth with. passIndex
    // is just an output the call requires; the draw selects the pass anew from shader and
    // sub-shader.
    if (shader == nullptr || shader->GetShadowCasterPassToUse(subShader, passIndex) == nullptr)
        return;
    RODataReplacement& record = list.push_back();
    record = RODataReplacement();
    record.sortKey = CalculateReplacementSortKey(subShader, staticBatchIndex, distance, material->GetInstanceID());
    record.subShaderIndex = subShader;
    record.material = material;
    record.visibleNode = &node;
    record.shader = shader;
    record.materialIndex = materialIndex;
    record.globalLayeringData = layering;
}

Korva::Material* SlotMaterial(const BaseRenderer& renderer, int slot)
{
    Korva::Material* material = renderer.GetMaterial(slot);
    // An empty slot is still drawn, with the default material.
    return material != nullptr ? material : Korva::Material::GetDefault();
}

void PerformRenderingReplacement(const Matrix4x4f& cameraMatrix, ReplacementList& list,
                                 Vireshold::ShaderPassContext& context)
{
    std::sort(list.begin(), list.end(), ROSorterReplacement());
    GfxDevice& device = GetGfxDevice();
    device.SetViewMatrix(cameraMatrix);
    for (size_t i = 0; i < list.size(); ++i)
    {
        RODataReplacement& record = list[i];
        VisibleNode& node = *record.visibleNode;
        SetupLODFade(device, context, node.lodFade);
        Vireshold::IntShader* parsed = record.shader->GetParsedShader();
        // Covers a shader without a parsed form and an index past its sub-shaders; negative
        // indices were already refused while gathering.
        if (parsed == nullptr || record.subShaderIndex >= parsed->GetSubShaderCount())
            continue;
        const int passCount = parsed->GetSubShader(record.subShaderIndex).GetTotalPassCount();
        for (int pass = 0; pass < passCount; ++pass)
        {
            const ChannelAssigns* channels =
                record.material->SetPassWithShader(pass, record.shader, context, record.subShaderIndex);
            if (channels == nullptr)
                continue;
            // These draws bypass BatchRenderer, so the world matrix is set here for each one.
            SetupObjectMatrix(node.worldMatrix, node.transformType);
            node.renderer->Render(node.renderer->GetSubsetIndex(record.materialIndex), *channels);
        }
    }
}

void PerformRenderingDepthPass(const Matrix4x4f& cameraMatrix, ReplacementList& list, bool noBatchingOfDynamic,
                               Vireshold::ShaderPassContext& context)
{
    std::sort(list.begin(), list.end(), ROSorterDepthPass());
    GfxDevice& device = GetGfxDevice();
    RenderLoopStats stats;
    BatchRenderer batch(stats);
    device.SetViewMatrix(cameraMatrix);
    // Zero bias keeps the camera depth on the true surface; a bias left from an earlier shadow map
    // would shift it.
    device.GetBuiltinParamValues().SetVectorParam(kShaderVecLightShadowBias, Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
    SetShadowsKeywords(context, kLightDirectional, kShadowHard, false, true);

    DepthPassRenderState cached;
    bool haveCached = false;
    const ChannelAssigns* channels = nullptr;
    for (size_t i = 0; i < list.size(); ++i)
    {
        RODataReplacement& record = list[i];
        VisibleNode& node = *record.visibleNode;
        BaseRenderer& renderer = *node.renderer;
        DepthPassRenderState state;
        state.lodFade = node.lodFade;
        state.material = record.material;
        state.shader = record.shader;
        state.subShaderIndex = record.subShaderIndex;
        const MaterialPropertyBlock* block = renderer.GetCustomProperties();
        // Renderers with different property blocks must not share a batch; 0 stands for no block.
        state.propertiesHash = block != nullptr ? block->GetHash() : 0;
        // Pending objects were batched under the old pass, so they are flushed before the new one
        // is set. haveCached makes the first record set its pass. With noBatchingOfDynamic, a
        // renderer with static batch index 0 also flushes first, so it cannot join the objects
        // before it, while the pass setup is kept.
        if (!haveCached || state != cached)
        {
            batch.Flush();
            cached = state;
            haveCached = true;
            SetupLODFade(device, context, node.lodFade);
            channels = record.material->SetShadowCasterPassWithShader(record.shader, context, record.subShaderIndex);
        }
        else if (noBatchingOfDynamic && renderer.GetStaticBatchIndex() == 0)
            batch.Flush();
        // channels carries over between iterations: when the pass setup gave null, following
        // records with the same state are skipped too, without another attempt.
        if (channels != nullptr)
            batch.Add(renderer, node, renderer.GetSubsetIndex(record.materialIndex), channels);
    }
    batch.Flush();
}

void Reserve(ReplacementList& list, size_t objectCount, size_t divisor)
{
    // An estimate, not a limit: 1000 nodes reserve 250 records for replacement or 500 for depth,
    // and more slots than that make the list grow.
    list.reserve(objectCount / divisor);
}
}

// Packs the order into 32 bits: sub-shader first, then static batch, distance and material.
// Sub-shader 1, batch 0, distance 2.0 and material ID 6 give 1 << 27 | 256 << 9 | 3 << 4 =
// 0x08020030. Larger values wrap, so batch 256 sorts like 0; that affects the order alone, since
// the record keeps the full sub-shader index.
uint32_t CalculateReplacementSortKey(int subShaderIndex, int staticBatchIndex, float distance, int materialID)
{
    uint32_t bits;
    // The top 10 float bits hold the sign, the exponent and one mantissa bit, so distances fall
    // into coarse steps inside which the material bits can group objects: 2.0 up to 3.0 gives 256,
    // 3.0 up to 4.0 gives 257. Negative distances come after positive ones and grow by magnitude:
    // -2.0 gives 768, -4.0 gives 770.
    memcpy(&bits, &distance, 4);
    return ((uint32_t)(subShaderIndex & 0x1f) << 27) | ((uint32_t)(staticBatchIndex & 0xff) << 19) |
           ((bits >> 22) << 9) | ((((uint32_t)materialID >> 1) & 0x1f) << 4);
}

bool ROSorterReplacement::operator()(const RODataReplacement& a, const RODataReplacement& b) const
{
    // Sorting layer and order win over state grouping, and the priority decides between equal
    // keys. Records equal in all three may come out in any order, as std::sort is not stable.
    if (a.globalLayeringData != b.globalLayeringData)
        return a.globalLayeringData < b.globalLayeringData;
    if (a.sortKey != b.sortKey)
        return a.sortKey < b.sortKey;
    return a.distanceSortPriority < b.distanceSortPriority;
}

bool ROSorterDepthPass::operator()(const RODataReplacement& a, const RODataReplacement& b) const
{
    return a.sortKey < b.sortKey;
}

bool DepthPassRenderState::operator==(const DepthPassRenderState& o) const
{
    return LODFadesEqual(lodFade, o.lodFade) && material == o.material && shader == o.shader &&
           subShaderIndex == o.subShaderIndex && zero == o.zero && propertiesHash == o.propertiesHash;
}

void RenderSceneShaderReplacement(const dynamic_array<VisibleNode>& nodes, Shader* shader, const KorvaStr& tag,
                                  Vireshold::ShaderPassContext& context)
{
    ShaderReplaceData replace;
    replace.replacementShader = shader;
    replace.replacementTagID = tag.empty() ? -1 : Vireshold::GetShaderTagID(tag);
    RenderSceneShaderReplacement(nodes, replace, context);
}

void RenderSceneShaderReplacement(const dynamic_array<VisibleNode>& nodes, const ShaderReplaceData& replace,
                                  Vireshold::ShaderPassContext& context)
{
    // Nothing is drawn without a replacement, unlike RenderSceneDepthPass, which then falls back
    // to the objects' own shaders.
    if (replace.replacementShader == nullptr)
        return;
    const Matrix4x4f cameraMatrix = replacement_loop::CurrentCameraMatrix();
    replacement_loop::ReplacementList list(kMemTempAlloc);
    replacement_loop::Reserve(list, nodes.size(), 4);
    for (size_t n = 0; n < nodes.size(); ++n)
    {
        VisibleNode& node = const_cast<VisibleNode&>(nodes[n]);
        if (node.renderer == nullptr)
            continue;
        BaseRenderer& renderer = *node.renderer;
        // Taken once per node, so its slots share one distance and differ in the key by sub-shader
        // and material.
        const float distance = replacement_loop::ViewDistance(cameraMatrix, node.worldAABB);
        for (int slot = 0; slot < renderer.GetMaterialCount(); ++slot)
            replacement_loop::AddReplacementObject(list, node, replacement_loop::SlotMaterial(renderer, slot), slot,
                                                   replace.replacementShader, replace.replacementTagID,
                                                   renderer.GetStaticBatchIndex(), renderer.GetSortingKey(),
                                                   (uint16_t)renderer.GetDistanceSortPriority(), distance);
    }
    replacement_loop::PerformRenderingReplacement(cameraMatrix, list, context);
}

void RenderSceneShaderReplacement(const RenderObjectDataContainer& objects, Shader* shader, const KorvaStr& tag,
                                  Vireshold::ShaderPassContext& context)
{
    if (shader == nullptr)
        return;
    const int tagID = tag.empty() ? -1 : Vireshold::GetShaderTagID(tag);
    const Matrix4x4f cameraMatrix = replacement_loop::CurrentCameraMatrix();
    replacement_loop::ReplacementList list(kMemTempAlloc);
    replacement_loop::Reserve(list, objects.size(), 4);
    for (size_t i = 0; i < objects.size(); ++i)
    {
        const RenderObjectData& object = objects[i];
        if (object.visibleNode == nullptr || object.visibleNode->renderer == nullptr)
            continue;
        VisibleNode& node = *object.visibleNode;
        BaseRenderer& renderer = *node.renderer;
        // A record already stands for one slot, so there is no slot loop. The material and
        // layering are read from the renderer again, while the static batch index and distance
        // come from the record.
        replacement_loop::AddReplacementObject(
            list, node, replacement_loop::SlotMaterial(renderer, object.sourceMaterialIndex), object.sourceMaterialIndex,
            shader, tagID, object.staticBatchIndex, renderer.GetSortingKey(),
            (uint16_t)renderer.GetDistanceSortPriority(), object.distance);
    }
    replacement_loop::PerformRenderingReplacement(cameraMatrix, list, context);
}

void RenderSceneDepthPass(const dynamic_array<VisibleNode>& nodes, const ShaderReplaceData& replace,
                          bool noBatchingOfDynamic, Vireshold::ShaderPassContext& context)
{
    const Matrix4x4f cameraMatrix = replacement_loop::CurrentCameraMatrix();
    replacement_loop::ReplacementList list(kMemTempAlloc);
    replacement_loop::Reserve(list, nodes.size(), 2);
    for (size_t n = 0; n < nodes.size(); ++n)
    {
        VisibleNode& node = const_cast<VisibleNode&>(nodes[n]);
        if (node.renderer == nullptr)
            continue;
        BaseRenderer& renderer = *node.renderer;
        const float distance = replacement_loop::ViewDistance(cameraMatrix, node.worldAABB);
        for (int slot = 0; slot < renderer.GetMaterialCount(); ++slot)
            replacement_loop::AddDepthPassObject(list, node, replacement_loop::SlotMaterial(renderer, slot), slot,
                                                 replace, renderer.GetStaticBatchIndex(), renderer.GetSortingKey(),
                                                 distance);
    }
    replacement_loop::PerformRenderingDepthPass(cameraMatrix, list, noBatchingOfDynamic, context);
}

void RenderSceneDepthPass(RenderObjectDataContainer& objects, const ShaderReplaceData& replace,
                          bool noBatchingOfDynamic, Vireshold::ShaderPassContext& context)
{
    const Matrix4x4f cameraMatrix = replacement_loop::CurrentCameraMatrix();
    replacement_loop::ReplacementList list(kMemTempAlloc);
    replacement_loop::Reserve(list, objects.size(), 2);
    for (size_t i = 0; i < objects.size(); ++i)
    {
        RenderObjectData& object = objects[i];
        if (object.visibleNode == nullptr || object.visibleNode->renderer == nullptr)
            continue;
        VisibleNode& node = *object.visibleNode;
        BaseRenderer& renderer = *node.renderer;
        // The record's distance can be negative by the render loop's convention (view z or minus
        // the squared radial distance); the key still orders such values roughly near to far.
        replacement_loop::AddDepthPassObject(list, node,
                                             replacement_loop::SlotMaterial(renderer, object.sourceMaterialIndex),
                                             object.sourceMaterialIndex, replace, object.staticBatchIndex,
                                             renderer.GetSortingKey(), object.distance);
    }
    replacement_loop::PerformRenderingDepthPass(cameraMatrix, list, noBatchingOfDynamic, context);
}
