#pragma once

// The per-camera render loop and the driver that draws one culled view. Stand-in until the render loops are
// built: the view is the camera's background clear and its skybox; no object, image filter or temporary buffer
// is drawn or made.
#include "Runtime/Camera/ImageFilters.h"

class Camera;
class CullResults;
class RenderTexture;
class ShadowMapCache;

struct RenderLoop
{
    explicit RenderLoop(Camera& camera) : camera(&camera) {}
    Camera* camera;
    ImageFilters imageFilters;
};

RenderLoop* CreateRenderLoop(Camera& camera);
void DeleteRenderLoop(RenderLoop* loop);
ImageFilters& GetRenderLoopImageFilters(RenderLoop& loop);
void DoRenderLoop(RenderLoop& loop, int renderPath, CullResults& results, ShadowMapCache& shadowMapCache,
                  bool dontRenderRenderables);
void RenderImageFilters(RenderLoop& loop, RenderTexture* target, bool afterOpaque);
// The loop's temporary buffer of a built-in render-texture type; none exist yet.
RenderTexture* GetRenderLoopTempBuffer(RenderLoop& loop, int type);
void CleanupAfterRenderLoop(RenderLoop& loop);
