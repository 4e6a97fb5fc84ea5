#include "Runtime/Camera/RenderLoops/DeferredRenderLoop.h"

#include <cstring>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/StandInTrace.h"

bool RenderDeferredObjectSorter::operator()(const RenderObjectData& a, const RenderObjectData& b) const
{
    uint32_t aBits, bBits;
    std::memcpy(&aBits, &a.distance, sizeof(aBits));
    std::memcpy(&bBits, &b.distance, sizeof(bBits));
    const uint32_t aLightmaps = ((uint32_t)a.lightmapIndices.realtime << 16) | a.lightmapIndices.baked;
    const uint32_t bLightmaps = ((uint32_t)b.lightmapIndices.realtime << 16) | b.lightmapIndices.baked;
    const int aMaterial = a.material != nullptr ? a.material->GetInstanceID() : 0;
    const int bMaterial = b.material != nullptr ? b.material->GetInstanceID() : 0;
#define KORVA_DEFERRED_SORT_KEY(A, B) \
    if ((A) != (B)) \
        return (A) < (B);
    KORVA_DEFERRED_SORT_KEY(a.globalLayeringData, b.globalLayeringData)
    KORVA_DEFERRED_SORT_KEY(a.queueIndex, b.queueIndex)
    KORVA_DEFERRED_SORT_KEY(aBits >> 24, bBits >> 24)
    KORVA_DEFERRED_SORT_KEY(aLightmaps, bLightmaps)
    KORVA_DEFERRED_SORT_KEY(b.staticBatchIndex, a.staticBatchIndex)
    KORVA_DEFERRED_SORT_KEY(aMaterial, bMaterial)
#undef KORVA_DEFERRED_SORT_KEY
    return a.distance > b.distance;
}

void DoDeferredRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects,
                          RenderObjectDataContainer& remaining, RenderTexture*& depthTexture,
                          RenderTexture*& depthNormalsTexture, ActiveLights& activeLights, bool linearLighting,
                          bool* depthResolved)
{
    standin::RenderPhase("deferred");
    context.m_Camera->ClearNoSkybox(false);
    for (size_t i = 0; i < objects.size(); ++i)
        remaining.push_back(objects[i]);
}
