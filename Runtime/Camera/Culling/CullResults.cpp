/*
 * Sets up, waits for and tears down the results of one cull. Init gives the visible lists their
 * room and clears the light counters, and jobs may fill the arrays under several fences.
 * Destruction completes those fences first, then frees the index lists and shadow data, and last
 * puts the global destruction flag back.
 */
#include "Runtime/Camera/Culling/CullResults.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Jobs/Jobs.h"

CullResults::CullResults()
    : nodes(kMemTempJobAlloc), needsCullCallback(kMemTempJobAlloc), lightBounds(kMemTempAlloc),
      culledLights(kMemTempJobAlloc), perObjectLightOffsets(kMemTempJobAlloc), shadowedLights(kMemTempAlloc),
      lodDataArrays(kMemTempAlloc), treeSceneNodes(kMemTempAlloc), treeBoundingBoxes(kMemTempAlloc)
{
    shadowCasterScratch[0].set_memory_label(kMemTempAlloc);
    shadowCasterScratch[1].set_memory_label(kMemTempAlloc);
}

void CullResults::Init(const void* occlusionData, const RendererCullData* lists)
{
    // There is no occlusion provider, so there is never an occlusion visibility to create.
    sceneCullingOutput.useOcclusion = false;
    sceneCullingOutput.occlusionVisibility = nullptr;
    // Frees the lists of an earlier Init, which would otherwise leak. No fence is waited for here,
    // so no job may still be using them.
    DestroyCullingOutput(sceneCullingOutput);
    CreateCullingOutput(lists, sceneCullingOutput);
    activeLights.numDirLights = 0;
    activeLights.numSpotLights = 0;
    activeLights.numPointLights = 0;
    activeLights.numOffScreenSpotLights = 0;
    activeLights.numOffScreenPointLights = 0;
    activeLights.hasMainLight = false;
    activeLights.hasShadowedDirectionalLight = false;
}

// Leaves out the scene output and scene node fences, which the destructor completes itself.
void SyncFenceCullResults(CullResults& results)
{
    CompleteFenceInternal(results.occlusionBufferIsReady);
    CompleteFenceInternal(results.perObjectLightCullingFence);
    CompleteFenceInternal(results.shadowCasterCullingFence);
    for (size_t i = 0; i < results.shadowedLights.size(); ++i)
        CompleteFenceInternal(results.shadowedLights[i].cullingFence);
}

void CullResults::DisableImmediateDestruction()
{
    // Without this test a second call would save the true set by the first, and the destructor
    // would then leave immediate destruction disabled.
    if (!restoreImmediateDestruction)
    {
        previousDisableImmediateDestruction = GetDisableImmediateDestruction();
        restoreImmediateDestruction = true;
    }
    SetDisableImmediateDestruction(true);
}

CullResults::~CullResults()
{
    // Jobs may still write into any of the arrays below.
    CompleteFenceInternal(sceneCullingOutputIsReady);
    CompleteFenceInternal(prepareSceneNodesFence);
    SyncFenceCullResults(*this);

    for (size_t i = shadowedLights.size(); i-- > 0;)
        DestroyCullingOutput(shadowedLights[i].visibleShadowCasters);
    if (shadowCullData != nullptr)
    {
        shadowCullData->~ShadowCullData();
        KORVA_FREE(kMemTempAlloc, shadowCullData);
        shadowCullData = nullptr;
    }
    DestroyCullingOutput(sceneCullingOutput);
    if (restoreImmediateDestruction)
        SetDisableImmediateDestruction(previousDisableImmediateDestruction);
}
