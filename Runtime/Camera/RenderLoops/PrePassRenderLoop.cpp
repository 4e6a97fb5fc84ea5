#include "Runtime/Camera/RenderLoops/PrePassRenderLoop.h"

#include <cstring>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/StandInTrace.h"

namespace prepass
{
uint32_t DistanceBucket(float distance)
{
    uint32_t bits;
    std::memcpy(&bits, &distance, sizeof(bits));
    return bits >> 24;
}

uint32_t LightmapKey(const LightmapIndices& indices)
{
    return ((uint32_t)indices.realtime << 16) | indices.baked;
}

int InstanceIDOf(const Object* object)
{
    return object != nullptr ? object->GetInstanceID() : 0;
}
}

LightingLayers::LightingLayers(uint32_t layerMask) : mask(layerMask), count(0)
{
    for (int layer = 0; layer < kLayerCount; ++layer)
    {
        slot[layer] = -1;
        if ((layerMask & (1u << layer)) == 0)
            continue;
        if (count < kSlotCount)
            slot[layer] = kSlotCount - 1 - count;
        ++count;
    }
}

uint32_t CalculateLightingLayers()
{
    uint32_t lit = 0xFFFFFFFFu;
    LightManager::Lights& lights = GetLightManager().GetAllLights();
    for (LightManager::Lights::iterator it = lights.begin(); it != lights.end(); ++it)
    {
        const uint32_t mask = it->GetData()->GetCullingMask();
        if (mask != 0)
            lit &= mask;
    }
    return ~lit;
}

uint32_t LightMask(uint32_t lightCullingMask, const LightingLayers& layers)
{
    if (lightCullingMask == 0xFFFFFFFFu)
        return 0;
    uint32_t bits = 0;
    for (int layer = 0; layer < LightingLayers::kLayerCount; ++layer)
        if ((lightCullingMask & (1u << layer)) == 0 && layers.slot[layer] >= 0)
            bits |= 1u << layers.slot[layer];
    return bits;
}

uint32_t LightMask(const Light& light, const LightingLayers& layers)
{
    return LightMask(light.GetCullingMask(), layers);
}

int PrePassBaseStencilReference(bool lightmappedOrProbeLit, bool beyondShadowDistance, int layer,
                                const LightingLayers& layers, int deviceBaseBits)
{
    int reference = kPrePassStencilObject;
    if (!lightmappedOrProbeLit)
        reference |= kPrePassStencilNotLightmapped;
    if (beyondShadowDistance)
        reference |= kPrePassStencilBeyondShadows;
    if (layer >= 0 && layer < LightingLayers::kLayerCount && layers.slot[layer] >= 0)
        reference |= 1 << layers.slot[layer];
    return reference | deviceBaseBits;
}

bool RenderPrePassObjectSorter::operator()(const RenderObjectData& a, const RenderObjectData& b) const
{
#define KORVA_PREPASS_SORT_KEY(A, B) \
    if ((A) != (B)) \
        return (A) < (B);
    KORVA_PREPASS_SORT_KEY(a.globalLayeringData, b.globalLayeringData)
    KORVA_PREPASS_SORT_KEY(a.queueIndex, b.queueIndex)
    KORVA_PREPASS_SORT_KEY(prepass::DistanceBucket(a.distance), prepass::DistanceBucket(b.distance))
    KORVA_PREPASS_SORT_KEY(prepass::LightmapKey(a.lightmapIndices), prepass::LightmapKey(b.lightmapIndices))
    KORVA_PREPASS_SORT_KEY(b.staticBatchIndex, a.staticBatchIndex)
    KORVA_PREPASS_SORT_KEY(prepass::InstanceIDOf(a.material), prepass::InstanceIDOf(b.material))
    if (a.distance == b.distance)
        return a.distanceSortPriority > b.distanceSortPriority;
#undef KORVA_PREPASS_SORT_KEY
    return a.distance > b.distance;
}

void DoPrePassRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects,
                         RenderObjectDataContainer& remaining, RenderTexture*& depthTexture,
                         RenderTexture*& depthNormalsTexture, ActiveLights& activeLights, bool linearLighting,
                         bool* depthResolved)
{
    standin::RenderPhase("prepass");
    context.m_Camera->ClearNoSkybox(false);
    for (size_t i = 0; i < objects.size(); ++i)
        remaining.push_back(objects[i]);
}
