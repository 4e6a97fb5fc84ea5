#pragma once

// The deferred shading path's loop over the opaque list: every object writes its surface into four G-buffer
// targets in one pass and marks the stencil as the light pre-pass does; each light is drawn as a volume adding its
// light into G-buffer 3, and a full-screen pass writes the result into the camera target. Objects without a
// deferred sub-shader are handed back for the forward loop.
#include "Runtime/Camera/RenderLoops/PrePassRenderLoop.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"

struct ActiveLights;

// The object order of the G-buffer pass: layering, queue, coarse distance, lightmaps, higher static batch, material,
// then the farther first.
struct RenderDeferredObjectSorter
{
    bool operator()(const RenderObjectData& a, const RenderObjectData& b) const;
};

enum { kDeferredGBufferCount = 4 };

// A G-buffer target's colour format and read-write mode by the device's two capabilities.
void DeferredGBufferFormat(int index, bool linearReadWrite, bool wideFormat, int& colorFormat, int& readWrite);

class DeferredRenderLoop
{
public:
    DeferredRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects, Korva::Material* material);

    // Returns the number of G-buffer targets (4).
    int RenderGBuffer(RenderTexture* target, const LightingLayers& layers, RenderObjectDataContainer& remaining,
                      bool& hasShadowReceivers, MinMaxAABB& receiverBounds, RenderTexture** gbuffer, bool hdr,
                      bool linear);
    void RenderLighting(ActiveLights& activeLights, RenderTexture* target, TextureID depth, RenderTexture** gbuffer,
                        int count, const Vector4f& shadowFade, const LightingLayers& layers,
                        MinMaxAABB& receiverBounds, bool hdr);
    void RenderLightDeferred(const ActiveLight& light, RenderTexture* target, RenderTexture** gbuffer,
                             const Vector4f& shadowFade, const LightingLayers& layers, bool hdr,
                             bool dualLightmaps);
    void RenderFinalPass(RenderTexture* target, RenderTexture* lightBuffer, bool linear);

    dynamic_array<PrePassRenderData>& GetOrder() { return m_Order; }

private:
    RenderLoopContext* m_Context;
    RenderObjectDataContainer* m_Objects;
    dynamic_array<PrePassRenderData> m_Order;
    Korva::Material* m_Material;
    // For the lights' shadows, while the lighting runs.
    const MinMaxAABB* m_ReceiverBounds = nullptr;
    int m_ShadowQuality = 0;
};

// The deferred material, made from the graphics settings' deferred shader; null without one.
Korva::Material* GetDeferredShadingMaterial();

void DoDeferredRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects,
                          RenderObjectDataContainer& remaining, RenderTexture*& depthTexture,
                          RenderTexture*& depthNormalsTexture, ActiveLights& activeLights, bool linearLighting,
                          bool* depthResolved);
