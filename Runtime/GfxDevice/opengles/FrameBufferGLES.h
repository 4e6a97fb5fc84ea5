#pragma once

// Frame-buffer objects of the OpenGL ES device: one per distinct set of attachments, found through an ordered map;
// the engine's active target is bound lazily, before the first draw into it, with its viewport and scissor.
#include <GLES2/gl2.h>

#include <map>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/Math/Rect.h"

// Colour count, the colour surfaces in index order, depth, level, face; load and store actions do not take part.
struct GfxRenderTargetSetupLess
{
    bool operator()(const GfxRenderTargetSetup& a, const GfxRenderTargetSetup& b) const;
};

namespace gles
{
// The setup bound in OpenGL now and its frame buffer.
extern GfxRenderTargetSetup g_GlesFBO;
extern GLuint g_GlesFBOSetup;
// True from the device's own binding of g_GlesFBOSetup until the shell may have bound another frame buffer (between
// frames, after a read-back or a state reset): the binding is known without asking OpenGL.
extern bool g_GlesFBOBound;
// The setup the engine made active, its frame buffer and the viewport and scissor asked for it.
extern GfxRenderTargetSetup g_KorvaFBO;
extern GLuint g_KorvaFBOSetup;
extern RectInt g_KorvaViewport;
extern RectInt g_KorvaScissor;
extern bool g_KorvaFBOWasRenderedInto;
// The back buffer's setup and surfaces.
extern GfxRenderTargetSetup g_DefaultFBO;
extern RenderSurfaceGLES g_BackBufferColorSurface;
extern RenderSurfaceGLES g_BackBufferDepthSurface;

void InitBackbuffer(RenderSurfaceBase** color, RenderSurfaceBase** depth);
void SetAsDefaultFBO(RenderSurfaceBase* color, RenderSurfaceBase* depth);
void RegisterFBOForAttachments(RenderSurfaceBase* color, RenderSurfaceBase* depth, GLuint framebuffer);
void FillFBOAttachments(GfxRenderTargetSetup* setup, RenderSurfaceBase* color, RenderSurfaceBase* depth);

GLuint GetFBOFromAttachments(const GfxRenderTargetSetup& setup);
GLuint GetFBOFromColorAttachment(RenderSurfaceBase* color);
GLuint GetFBOFromDepthAttachment(RenderSurfaceBase* depth);

void SetActiveFBO(const GfxRenderTargetSetup& setup);
void SetGlesFBODirect(const GfxRenderTargetSetup& setup);
void PrepareDrawIntoActiveFBO();
void InvalidateActiveFramebufferState();

// Discards the marked attachments of the bound frame buffer (where discarding exists).
void InvalidateCurrentFramebuffer(const bool colors[kMaxSupportedRenderTargets], bool depth);
// The same with what the bound setup's store actions mark.
void InvalidateCurrentFramebuffer();

void SetActiveViewport(const RectInt& rect);
void SetActiveScissor(const RectInt& rect);

// Before a surface is destroyed: its frame buffers go, and the active target falls back to the back buffer.
void HandleRenderSurfaceDelete(RenderSurfaceBase* surface);
// Drops the map without deleting frame buffers (device destruction, context loss).
void ClearFBOMap();
void HandleFBOContextLoss();
void UpdateBackBufferFromCurrentWindow();

// Clears the bound frame buffer, forcing the write masks the clear needs through the state shadow.
void ClearCurrentFramebuffer(bool color, bool depth, bool stencil, const float rgba[4], float depthValue,
                             int stencilValue);

namespace internal
{
typedef std::map<GfxRenderTargetSetup, GLuint, GfxRenderTargetSetupLess,
                 stl_allocator<std::pair<const GfxRenderTargetSetup, GLuint>, 16 /* GfxDevice */> >
    FBMap;
extern FBMap _FBMap;
void UpdateGlesViewport();
void UpdateGlesScissor();
// A record freed without its objects: map entries keyed by it go (their frame buffers are the owner's), and no
// setup keeps pointing at it.
void ForgetSurface(RenderSurfaceBase* surface);
}
}
