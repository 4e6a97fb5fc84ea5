#pragma once

// The light pre-pass path's loop over the opaque list, and the routines it shares with the deferred loop: lighting
// layers (stencil slots for the layers some light excludes), the base pass's stencil reference and the object
// order. The loop itself is still a stand-in: it clears the camera and hands every object back as one it cannot
// draw; no depth texture is made.
#include <cstdint>

#include "Runtime/Camera/RenderLoops/RenderLoop.h"

class Light;
struct ActiveLights;

// Stencil bits of the base pass, written with compare always, operation replace and the write mask.
enum PrePassStencilBits
{
    kPrePassStencilObject = 0x80,            // every drawn object
    kPrePassStencilNotLightmapped = 0x40,    // neither lightmapped nor lit by light probes
    kPrePassStencilBeyondShadows = 0x20,     // beyond the shadow distance
    kPrePassStencilLightVolume = 0x10,       // toggled by light volumes, never by objects
    kPrePassStencilBaseWriteMask = 0xEF
};

// Stencil slots (bits 0-3) for the layers of a mask: walking from layer 0 up, the first four layers of the mask get
// slots 3, 2, 1 and 0; the others none (-1).
struct LightingLayers
{
    enum
    {
        kLayerCount = 32,
        kSlotCount = 4
    };

    explicit LightingLayers(uint32_t layerMask);

    uint32_t mask;
    int slot[kLayerCount];
    int count; // the layers of the mask
};

// The layers that at least one light of the light manager excludes (lights with an empty culling mask ignored).
uint32_t CalculateLightingLayers();
// The slot bits of the layers the light excludes; 0 for a light that lights every layer.
uint32_t LightMask(const Light& light, const LightingLayers& layers);
uint32_t LightMask(uint32_t lightCullingMask, const LightingLayers& layers);
// The base pass's reference for an object: the object bit, the unlightmapped and beyond-shadows bits, its layer's
// slot bit, OR-ed with the device's reference base bits.
int PrePassBaseStencilReference(bool lightmappedOrProbeLit, bool beyondShadowDistance, int layer,
                                const LightingLayers& layers, int deviceBaseBits);

// The object order of the base and final passes: layering, queue, coarse distance, lightmaps, higher static batch,
// material, then higher distance priority for equal distances, then the farther first.
struct RenderPrePassObjectSorter
{
    bool operator()(const RenderObjectData& a, const RenderObjectData& b) const;
};

void DoPrePassRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects,
                         RenderObjectDataContainer& remaining, RenderTexture*& depthTexture,
                         RenderTexture*& depthNormalsTexture, ActiveLights& activeLights, bool linearLighting,
                         bool* depthResolved);
