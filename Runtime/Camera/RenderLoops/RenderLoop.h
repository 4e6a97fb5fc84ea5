#pragma once

// The per-camera render loop and the driver that draws one culled view: every visible renderer and material slot
// becomes one RenderObjectData record in the opaque or the transparent list, then the path's loop draws the opaque
// list, the skybox and the after-opaque image filters follow, a forward loop draws the transparent list and the
// camera's depth textures are brought up to date.
#include <cstdint>

#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class CullResults;
class RenderTexture;
class Shader;
class ShadowMapCache;
struct ShaderReplaceData;
struct ShadowCullData;
struct VisibleNode;
struct RenderLoop;
namespace Korva
{
class Material;
}
namespace Vireshold
{
class ShaderPassContext;
}

// The camera's built-in render textures; the loop keeps one temporary buffer per value.
enum BuiltinRenderTextureType
{
    kBuiltinRTActive = 1,        // the currently active render texture, never a slot
    kBuiltinRTCurrentTargetType = 2,
    kBuiltinRenderTextureTypeCount = 14
};

// Render queues: above 2500 is transparent; the two phase windows.
enum
{
    kTransparentQueueStart = 2501,
    kRenderQueueEnd = 5000,
    kOpaqueQueueWindowStart = 0,
    kOpaqueQueueWindowEnd = kTransparentQueueStart,
    kTransparentQueueWindowStart = kTransparentQueueStart,
    kTransparentQueueWindowEnd = kRenderQueueEnd
};

// What every path loop receives.
struct RenderLoopContext
{
    Camera* m_Camera = nullptr;
    CullResults* m_CullResults = nullptr;       // null outside DoRenderLoop
    ShadowCullData* m_ShadowCullData = nullptr; // null outside DoRenderLoop
    ShadowMapCache* m_ShadowMapCache = nullptr; // null outside DoRenderLoop
    Matrix4x4f m_CurCameraMatrix;               // world-to-camera, copied at frame start
    Rectf m_CameraViewport;                     // the camera's render rectangle, copied at frame start
    Vector3f m_CurCameraPos = Vector3f(0.0f, 0.0f, 0.0f);
    bool m_SortOrthographic = false;            // distances along the view axis instead of radial
    bool m_DontRenderRenderables = false;
    bool m_RenderingShaderReplace = false;
    int m_RenderQueueStart = 0;                 // the window of the phase being drawn
    int m_RenderQueueEnd = 0;
    RenderLoop* m_RenderLoop = nullptr;
};

// One visible renderer with one of its material slots.
struct RenderObjectData
{
    enum { kNoSubShader = 0x7fff };

    Korva::Material* material = nullptr;  // the slot's material, or the default material for an empty slot
    int16_t queueIndex = 0;
    uint16_t subsetIndex = 0;
    uint16_t subShaderIndex : 15;         // chosen by the replacement shader; 0x7fff none, the path loop picks
    uint16_t oddNegativeScale : 1;        // the node's transform mirrors
    int16_t sourceMaterialIndex = 0;
    LightmapIndices lightmapIndices;      // baked and realtime; 0xFFFF none
    int staticBatchIndex = 0;             // 0 when not statically batched
    float distance = 0.0f;                // sort distance (view z or minus the squared radial one), minus the fudge
    float distanceAlongView = 0.0f;       // minus the view-space z of the bounds centre
    VisibleNode* visibleNode = nullptr;
    Shader* shader = nullptr;             // the replacement shader when set, else the material's
    uint16_t distanceSortPriority = 0;
    uint32_t globalLayeringData = 0;      // sorting layer + 0x8000 high, sorting order + 0x8000 low

    RenderObjectData() : subShaderIndex(kNoSubShader), oddNegativeScale(0) {}

    // -1 for none.
    int GetSubShaderIndex() const { return subShaderIndex == (int)kNoSubShader ? -1 : (int)subShaderIndex; }
    // Negative stores none; the mirror bit is kept.
    void SetSubShaderIndex(int index) { subShaderIndex = index < 0 ? (uint16_t)kNoSubShader : (uint16_t)(index & 0x7fff); }
};

typedef dynamic_array<RenderObjectData> RenderObjectDataContainer;

struct RenderLoop
{
    enum { kOpaqueList = 0, kTransparentList = 1 };

    explicit RenderLoop(Camera& camera);

    // Takes the camera's matrices, position, viewport and sort mode, stores the two flags, empties both object
    // lists (capacity kept) and nulls the temporary-buffer slots without releasing them.
    void PrepareFrame(bool dontRenderRenderables, bool shaderReplace);

    RenderLoopContext m_Context;
    RenderObjectDataContainer m_Objects[2]; // opaque, transparent; temporary memory, reused frame to frame
    ImageFilters m_ImageFilters;
    RenderTexture* m_TempBuffers[kBuiltinRenderTextureTypeCount];
};

RenderLoop* CreateRenderLoop(Camera& camera);
// Null allowed.
void DeleteRenderLoop(RenderLoop* loop);
ImageFilters& GetRenderLoopImageFilters(RenderLoop& loop);

// Draws one culled view with the rendering path (0 vertex-lit, 1 forward, 2 light pre-pass, 3 deferred).
void DoRenderLoop(RenderLoop& loop, int renderPath, CullResults& results, ShadowMapCache& shadowMapCache,
                  bool dontRenderRenderables);
// The objects the pre-pass or deferred loop handed back, drawn with the forward loop (fog off on path 3), then
// their depth.
void RenderRemainingObjectsThatCantHandleDeferred(int renderPath, RenderLoop& loop, CullResults& results,
                                                  bool linear, bool depthResolved, RenderTexture* depthTexture,
                                                  RenderTexture* depthNormalsTexture,
                                                  RenderObjectDataContainer& remaining);
// Draws the objects into the camera's depth and depth-normals textures, where it wants them, and sets the
// camera up again afterwards.
void UpdateCameraDepthTextures(Camera& camera, RenderTexture* depthTexture, RenderTexture* depthNormalsTexture,
                               RenderObjectDataContainer& objects, const ShaderReplaceData& replaceData,
                               bool depthResolved, bool remaining, bool keepTarget,
                               Vireshold::ShaderPassContext& passContext);
// One image-filter stage with its command-buffer events (12/13 after opaque, 18/19 final).
void RenderImageFilters(RenderLoop& loop, RenderTexture* target, bool afterOpaque);
// Returns every temporary buffer to the pool, nulls the slots, then clears the grab-pass frame state.
void CleanupAfterRenderLoop(RenderLoop& loop);

void AddRenderLoopTempBuffer(RenderLoop* loop, BuiltinRenderTextureType type, RenderTexture* texture);
// The slot's buffer; type 1 is the active render texture. Null for a type outside 0..13.
RenderTexture* GetRenderLoopTempBuffer(RenderLoop* loop, BuiltinRenderTextureType type);
