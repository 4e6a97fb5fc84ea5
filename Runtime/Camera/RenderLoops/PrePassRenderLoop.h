#pragma once

// The light pre-pass path's loop over the opaque list: a base pass writes normals into a screen-sized buffer and
// marks the stencil, every light is drawn as a volume that accumulates into a light buffer, and a final pass draws
// the objects again reading that buffer. Objects without a pre-pass sub-shader are handed back for the forward
// loop. The routines it shares with the deferred loop: lighting layers (stencil slots for the layers some light
// excludes), the base pass's stencil reference, light meshes and geometry, depth copies and depth-normals.
#include <cstdint>

#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class BatchRenderer;
class ChannelAssigns;
class GfxDevice;
class Light;
class Mesh;
struct ActiveLight;
struct ActiveLights;
struct DeviceStencilState;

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

// Whether the near side of the object's bounds along the camera's view axis lies within the shadow distance.
bool WithinShadowDistance(const RenderObjectData& object, const Matrix4x4f& cameraMatrix, float shadowDistance);
// Adds a shadow receiver's bounds to those of all receivers.
void AddShadowReceiver(const RenderObjectData& object, MinMaxAABB& receiverBounds, bool& hasShadowReceivers);
// The receivers' bounds grown by a centimetre each way, so that surfaces on their faces stay inside.
void PadReceiverBounds(MinMaxAABB& receiverBounds);
// The sub-shader an object draws with on a render path: its own when that has passes of the path, else the shader's
// one for the path; -1 when there is none (or no parsed shader).
int SubShaderIndexForRenderPath(const RenderObjectData& object, int path);
// That sub-shader, set on the object; -1 when it has none, after handing the object back to the forward loop (into
// remaining) and adding its bounds to the receivers' when it receives shadows.
int TakeObjectForRenderPath(RenderObjectData& object, int path, bool receivesShadows,
                            RenderObjectDataContainer& remaining, MinMaxAABB& receiverBounds, bool& hasShadowReceivers);

// The device state of the last object drawn by a geometry pass of the pre-pass or deferred loop.
struct PassObjectState
{
    BasicShaderRenderState previous;
    bool havePrevious = false;

    // True, after flushing the batch and setting the object's LOD fade, when the object's state differs.
    bool Change(const RenderObjectData& object, BatchRenderer& batch, GfxDevice& device,
                Vireshold::ShaderPassContext& passContext);
};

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

// The object's index in the sorted list.
struct PrePassRenderData
{
    int roIndex;
};

// The render loop's temporary-buffer slots of the pre-pass and deferred targets.
enum PrePassBufferSlot
{
    kPrePassSlotDepthNormals = 4,
    kPrePassSlotDepth = 5,
    kPrePassSlotBasePassDepth = 6,
    kPrePassSlotNormals = 7,
    kPrePassSlotLightBuffer = 8,
    kPrePassSlotGBuffer0 = 10
};

// Command-buffer events of the two paths.
enum PrePassCameraEvent
{
    kPrePassEventBeforeBase = 4,
    kPrePassEventAfterBase = 5,
    kPrePassEventBeforeLighting = 6,
    kPrePassEventAfterLighting = 7,
    kPrePassEventBeforeFinal = 8,
    kPrePassEventAfterFinal = 9
};

// The light meshes of the built-in resources; null until InitLightMeshes found them.
struct PrePassLightMeshes
{
    Mesh* icosahedron = nullptr;
    Mesh* icosphere = nullptr;
    Mesh* pyramid = nullptr;
};
const PrePassLightMeshes& InitLightMeshes();

// The ambient colour the lighting shaders read: the colour per channel from sRGB to linear in linear space.
ColorRGBAf PrePassLinearAmbient(const ColorRGBAf& color, bool linear);
float PrePassSRGBToLinear(float channel);

// The light's volume: a sphere or pyramid mesh around it, or a quad over its screen rectangle on the near plane.
void RenderLightGeom(const RenderLoopContext& context, const ActiveLight& light, const Vector3f& position,
                     const Matrix4x4f& lightToWorld, bool asQuad, const ChannelAssigns* channels);
// The light's cookie as "_LightTexture0"; a spot light without one takes the render settings' default cookie.
void AssignCookieToMaterial(const Light& light, Korva::Material* material);
// The ES 2.0 depth texture: every pre-pass object's base passes into "Deferred BasePassDepth".
RenderTexture* RenderBasePassDepth(const RenderLoopContext& context, RenderObjectDataContainer& objects,
                                   const dynamic_array<PrePassRenderData>& order);
// Draws the objects (only receivers with a forward sub-shader unless all) into the bound depth.
void RenderForwardObjectsIntoDepth(const RenderLoopContext& context, RenderTexture* target,
                                   RenderObjectDataContainer& objects, RenderSurfaceHandle color,
                                   RenderSurfaceHandle depth, int width, int height, bool all);
// On ES 3.0 a "Deferred Depth" texture receives a copy of the depth buffer and becomes the depth texture.
void ResolveDepthIntoTextureIfNeeded(GfxDevice& device, RenderLoop& loop, DepthBufferFormat depthFormat,
                                     RenderTexture*& depthTexture, TextureID* depthTextureID, bool* depthResolved);
// "Camera DepthNormals" from the depth and normals textures through "Hidden/Internal-CombineDepthNormals"; null
// without that shader.
RenderTexture* CombineDepthNormalsTexture(const RenderLoopContext& context, RenderObjectDataContainer& objects);

// The light volumes' stencil and depth set-up of one light (shared with the deferred loop).
struct PrePassLightStates
{
    int lightmapMode = 0;
    bool marked = false;
};
// The light's lightmap mode: 2 area lights, 0 not lightmapped, else 1 for baked-and-realtime and 2 otherwise.
int PrePassLightLightmapMode(const Light& light);

// The shared per-light shader properties: keyword, light matrix, cookie, quad flag, position, direction, colour
// and the attenuation texture. Returns whether the light is drawn as a quad.
bool SetupPrePassLightProperties(const RenderLoopContext& context, const ActiveLight& active,
                                 Korva::Material* material);
// Draws the light's volume into the stencil's bit 4 where it touches geometry (point and spot lights of mode 0
// that cross neither clip plane), through the material's first pass with colour writes off; true when it marked.
bool MarkLightVolume(const RenderLoopContext& context, const ActiveLight& active, uint32_t lightMask,
                     Korva::Material* material);
// Draws the light's passes: the stencil references by lightmap mode, inside-volume culling, the geometry. The
// shadow data's first component is 1 - shadowStrength.
void DrawLightPasses(const RenderLoopContext& context, const ActiveLight& active, Korva::Material* material,
                     int materialPass, uint32_t lightMask, bool marked, bool asQuad, int readMaskBase,
                     const Vector4f& shadowFade, bool dualLightmaps, float shadowStrength = 1.0f);

// A light's shadow for its light passes: the camera's cached map, or one rendered now (a directional one then
// collected in screen space), with the shadow keywords and the map's shader values; the light's target (colours
// and depth) is bound again afterwards. Nothing when the light has no shadowed-light record, the receiver bounds
// are empty, the shadow quality is 0 or no map could be made.
struct PrePassLightShadow
{
    RenderTexture* map = nullptr;     // what the passes read; null without shadows
    RenderTexture* release = nullptr; // to go back to the pool after the light: not cached
    float strength = 1.0f;
};
PrePassLightShadow SetupPrePassLightShadow(const RenderLoopContext& context, const ActiveLight& active,
                                           const MinMaxAABB& receiverBounds, int shadowQuality,
                                           Korva::Material* material, int colorCount,
                                           const RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                                           RenderTexture* boundTexture);
// Gives back an uncached map after its light and clears the shadow keywords.
void FinishPrePassLightShadow(PrePassLightShadow& shadow);

class PrePassRenderLoop
{
public:
    PrePassRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects);

    RenderTexture* RenderBasePass(RenderTexture* target, const LightingLayers& layers,
                                  RenderObjectDataContainer& remaining, bool& hasShadowReceivers,
                                  MinMaxAABB& receiverBounds);
    void RenderLighting(ActiveLights& activeLights, RenderTexture* target, TextureID depth, RenderTexture* normals,
                        RenderTexture*& lightBuffer, const Vector4f& shadowFade, const LightingLayers& layers,
                        MinMaxAABB& receiverBounds, bool hdr);
    void RenderLight(const ActiveLight& light, RenderTexture* target, RenderTexture*& lightBuffer,
                     const Vector4f& shadowFade, const LightingLayers& layers, bool hdr, bool dualLightmaps);
    void RenderFinalPass(RenderTexture* target, RenderTexture* lightBuffer, bool hdr, bool linear);

    const dynamic_array<PrePassRenderData>& GetOrder() const { return m_Order; }
    dynamic_array<PrePassRenderData>& GetOrder() { return m_Order; }

private:
    RenderLoopContext* m_Context;
    RenderObjectDataContainer* m_Objects;
    dynamic_array<PrePassRenderData> m_Order;
    Korva::Material* m_LightMaterial = nullptr;
    // For the lights' shadows, while the lighting runs.
    const MinMaxAABB* m_ReceiverBounds = nullptr;
    int m_ShadowQuality = 0;
};

// The pre-pass lighting material, made from the graphics settings' legacy deferred shader; null without one.
Korva::Material* GetPrePassLightingMaterial();
