// Stand-in: see RenderLoop.h.
#include "Runtime/Camera/RenderLoops/RenderLoop.h"

#include "Runtime/Camera/Camera.h"

RenderLoop* CreateRenderLoop(Camera& camera)
{
    return new RenderLoop(camera);
}

void DeleteRenderLoop(RenderLoop* loop)
{
    delete loop;
}

ImageFilters& GetRenderLoopImageFilters(RenderLoop& loop)
{
    return loop.imageFilters;
}

void DoRenderLoop(RenderLoop& loop, int renderPath, CullResults& results, ShadowMapCache& shadowMapCache,
                  bool dontRenderRenderables)
{
    loop.camera->ClearNoSkybox(false);
    loop.camera->RenderSkybox();
}

void RenderImageFilters(RenderLoop& loop, RenderTexture* target, bool afterOpaque)
{
}

RenderTexture* GetRenderLoopTempBuffer(RenderLoop& loop, int type)
{
    return nullptr;
}

void CleanupAfterRenderLoop(RenderLoop& loop)
{
}
