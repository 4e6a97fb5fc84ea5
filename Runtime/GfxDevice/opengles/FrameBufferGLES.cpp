/*
 * Maps sets of render surfaces to OpenGL frame buffers and decides when they are bound.
 * SetActiveFBO only records the wanted target in the g_Korva variables; PrepareDrawIntoActiveFBO
 * later binds it, applies the load actions and copies the request into the g_Gles variables, which
 * describe what OpenGL was last given. Frame buffers are created on first request and cached in
 * _FBMap under their setup. Because setups hold raw surface pointers, a surface must be passed to
 * HandleRenderSurfaceDelete or ForgetSurface before it is freed.
 */
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceAccessGLES.h"

#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <functional>
#include <limits>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Attachment names of the default frame buffer for discarding (GL_EXT_discard_framebuffer).
const GLenum kColorEXT = 0x1800;
const GLenum kDepthEXT = 0x1801;
const GLenum kStencilEXT = 0x1802;
const int kMaxDiscardAttachments = 10;
const int kMaxLabelLength = 128;

// The rectangles last sent to OpenGL, compared with g_KorvaViewport and g_KorvaScissor to skip
// calls that would change nothing.
RectInt gGlesViewport;
RectInt gGlesScissor;

// The face of -1 stands for no particular cube face. It is part of the map key, so a setup naming
// face 0 gets its own entry although CreateFramebuffer attaches the same face for both.
GfxRenderTargetSetup MakeSetup(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    GfxRenderTargetSetup setup;
    setup.color[0] = color;
    setup.colorCount = color != nullptr ? 1 : 0;
    setup.depth = depth;
    setup.cubemapFace = -1;
    return setup;
}

GfxRenderTargetSetup DefaultSetup()
{
    return MakeSetup(&gles::g_BackBufferColorSurface, &gles::g_BackBufferDepthSurface);
}

// A null surface is never in use; without that test it would match each setup that has no depth
// surface, and the callers would drop those from the map.
bool Uses(const GfxRenderTargetSetup& setup, const RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return false;
    if (setup.depth == surface)
        return true;
    for (int i = 0; i < setup.colorCount && i < kMaxSupportedRenderTargets; ++i)
    {
        if (setup.color[i] == surface)
            return true;
    }
    return false;
}

// Clears every colour slot, also those past colorCount, so that no copy of the pointer outlives
// the surface. colorCount itself stays, which leaves a null slot that later loops have to accept.
void Scrub(GfxRenderTargetSetup& setup, const RenderSurfaceBase* surface)
{
    for (RenderSurfaceBase*& color : setup.color)
    {
        if (color == surface)
            color = nullptr;
    }
    if (setup.depth == surface)
        setup.depth = nullptr;
}

// Asks OpenGL rather than trusting g_GlesFBOSetup, because frame buffers are also bound by code
// that does not update that record.
GLuint BoundFramebuffer()
{
    GLint bound = 0;
    GL().glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    return (GLuint)bound;
}

const RenderSurfaceGLES* AsGLES(const RenderSurfaceBase* surface)
{
    return static_cast<const RenderSurfaceGLES*>(surface);
}

// A dummy surface holds a place in the setup without being drawn to: SetGlesFBODirect gives its
// slot GL_NONE, and it has no say in the label.
bool IsDummy(const RenderSurfaceBase* surface)
{
    return surface == nullptr || (surface->flags & kSurfaceCreateDummy) != 0;
}

// The label of the surface's texture or render buffer; empty when it has none.
std::string ObjectLabel(const RenderSurfaceGLES& surface)
{
    // The extra byte keeps the text terminated even at the full 128 characters, and the clamp
    // below keeps a bad length from reading past the array.
    char label[kMaxLabelLength + 1] = {};
    GLsizei length = 0;
    const GLuint texture = (GLuint)TextureIdMap::QueryNativeTexture(surface.textureID);
    if (texture != 0)
        gExtFuncGLES->glGetObjectLabelEXT(GL_TEXTURE, texture, kMaxLabelLength, &length, label);
    else if (surface.buffer != 0)
        gExtFuncGLES->glGetObjectLabelEXT(GL_RENDERBUFFER, surface.buffer, kMaxLabelLength, &length, label);
    return std::string(label, (size_t)std::clamp(length, 0, kMaxLabelLength));
}

// The frame buffer takes over a label only when all its real surfaces carry the same one. A colour
// surface labelled "Shadow" with a depth surface labelled "Main", or with an unlabelled one,
// leaves the frame buffer unlabelled.
void LabelFramebuffer(GLuint framebuffer, const GfxRenderTargetSetup& setup)
{
    if (!CapsGLES().hasDebugLabel || gExtFuncGLES->glGetObjectLabelEXT == nullptr ||
        gExtFuncGLES->glLabelObjectEXT == nullptr)
        return;
    bool haveLabel = false;
    std::string label;
    for (int i = 0; i < setup.colorCount; ++i)
    {
        if (IsDummy(setup.color[i]))
            continue;
        const std::string own = ObjectLabel(*AsGLES(setup.color[i]));
        if (haveLabel && own != label)
            return;
        label = own;
        haveLabel = true;
    }
    if (setup.depth != nullptr && !IsDummy(setup.depth))
    {
        const std::string own = ObjectLabel(*AsGLES(setup.depth));
        if (haveLabel && own != label)
            return;
        label = own;
        haveLabel = true;
    }
    // A length of 0 tells the extension that the label is null-terminated.
    if (haveLabel && !label.empty())
        gExtFuncGLES->glLabelObjectEXT(GL_FRAMEBUFFER, framebuffer, 0, label.c_str());
}

GLuint CreateFramebuffer(const GfxRenderTargetSetup& setup)
{
    GLuint framebuffer = 0;
    GL().glGenFramebuffers(1, &framebuffer);
    // Creation can happen while another frame buffer is in use, so the binding is saved here and
    // put back at the end; g_GlesFBOSetup then still matches what is bound.
    const GLuint previous = BoundFramebuffer();
    GL().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);

    for (int i = 0; i < setup.colorCount && i < kMaxSupportedRenderTargets; ++i)
    {
        const RenderSurfaceGLES* color = AsGLES(setup.color[i]);
        if (color == nullptr)
            continue;
        const GLenum point = GL_COLOR_ATTACHMENT0 + i;
        const GLuint texture = (GLuint)TextureIdMap::QueryNativeTexture(color->textureID);
        // Surfaces without a native texture or without a format are attached as render buffers
        // instead.
        if (texture != 0 && color->format != 0)
        {
            int level = setup.mipLevel;
            if (!CapsGLES().hasRenderToMipLevel && level != 0)
            {
                WarningString("Warning: Rendering to mipmap levels other than zero is not supported on this device.");
                level = 0;
            }
            if (color->dim == kTexDimCUBE)
            {
                // The clamp turns the -1 of MakeSetup into face 0, which is positive X; a face of
                // 7 would become 5, negative Z. The sum below relies on OpenGL numbering the six
                // face targets consecutively.
                const int face = std::clamp(setup.cubemapFace, 0, 5);
                GL().glFramebufferTexture2D(GL_FRAMEBUFFER, point, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, texture,
                                            level);
            }
            else if (color->samples > 1 && CapsGLES().hasMSAAToTexture)
            {
                // With this extension the texture itself stays single-sampled: rendering uses
                // color->samples samples and the driver resolves them into the texture, so no
                // separate resolve frame buffer is needed.
                gExtFuncGLES->glFramebufferTexture2DMultisample(GL_FRAMEBUFFER, point, GL_TEXTURE_2D, texture, level,
                                                                color->samples);
            }
            else
            {
                GL().glFramebufferTexture2D(GL_FRAMEBUFFER, point, GL_TEXTURE_2D, texture, level);
            }
        }
        else
        {
            GL().glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, color->buffer);
        }
    }

    if (const RenderSurfaceGLES* depth = AsGLES(setup.depth))
    {
        // Only a packed depth-stencil format can serve both attachment points. For depth-only
        // formats the stencil point is given object 0, which leaves it empty; attaching a
        // depth-only image there would make the frame buffer incomplete.
        const bool hasStencil = gGraphicsCaps.hasStencilInDepthBuffer &&
                                (depth->format == GL_DEPTH_STENCIL || depth->format == GL_DEPTH24_STENCIL8 ||
                                 depth->format == GL_DEPTH32F_STENCIL8);
        const GLuint texture = (GLuint)TextureIdMap::QueryNativeTexture(depth->textureID);
        if (texture != 0)
        {
            GL().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
            GL().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D,
                                        hasStencil && gGraphicsCaps.hasStencil ? texture : 0, 0);
        }
        else
        {
            GL().glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth->buffer);
            GL().glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                           hasStencil ? depth->buffer : 0);
        }
    }

    // An incomplete frame buffer is kept and used as it is.
    GL().glCheckFramebufferStatus(GL_FRAMEBUFFER);
    LabelFramebuffer(framebuffer, setup);
    GL().glBindFramebuffer(GL_FRAMEBUFFER, previous);
    return framebuffer;
}
}

// Defines which setups share a frame buffer: the attachments, mip level and cube face count, while
// load and store actions do not. Setups that differ only in their actions therefore find the same
// entry. Any new field that changes what CreateFramebuffer attaches has to be compared here too.
bool GfxRenderTargetSetupLess::operator()(const GfxRenderTargetSetup& a, const GfxRenderTargetSetup& b) const
{
    if (a.colorCount != b.colorCount)
        return a.colorCount < b.colorCount;
    // std::less gives a total order even for pointers to unrelated objects, which the built-in
    // operator does not promise and the map needs.
    const std::less<const RenderSurfaceBase*> less;
    // Slots past colorCount are compared as well, so a leftover pointer in an unused slot makes a
    // different key.
    for (int i = 0; i < kMaxSupportedRenderTargets; ++i)
    {
        if (a.color[i] != b.color[i])
            return less(a.color[i], b.color[i]);
    }
    if (a.depth != b.depth)
        return less(a.depth, b.depth);
    if (a.mipLevel != b.mipLevel)
        return a.mipLevel < b.mipLevel;
    return a.cubemapFace < b.cubemapFace;
}

namespace gles
{
RenderSurfaceGLES g_BackBufferColorSurface;
RenderSurfaceGLES g_BackBufferDepthSurface;
// These initial values take only the addresses of the two surfaces above, so they can be used as
// keys before InitBackbuffer fills the surfaces in.
GfxRenderTargetSetup g_DefaultFBO = DefaultSetup();
GfxRenderTargetSetup g_GlesFBO = DefaultSetup();
GLuint g_GlesFBOSetup = 0;
GfxRenderTargetSetup g_KorvaFBO = DefaultSetup();
GLuint g_KorvaFBOSetup = 0;
RectInt g_KorvaViewport;
RectInt g_KorvaScissor;
bool g_KorvaFBOWasRenderedInto = false;

namespace internal
{
FBMap _FBMap;

// Viewport and scissor belong to the OpenGL context, not to a frame buffer, so one record of the
// last value is enough across target changes.
void UpdateGlesViewport()
{
    if (g_KorvaViewport == gGlesViewport)
        return;
    GL().glViewport(g_KorvaViewport.x, g_KorvaViewport.y, g_KorvaViewport.width, g_KorvaViewport.height);
    gGlesViewport = g_KorvaViewport;
}

void UpdateGlesScissor()
{
    if (g_KorvaScissor == gGlesScissor)
        return;
    GL().glScissor(g_KorvaScissor.x, g_KorvaScissor.y, g_KorvaScissor.width, g_KorvaScissor.height);
    gGlesScissor = g_KorvaScissor;
}

void ForgetSurface(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    for (auto it = _FBMap.begin(); it != _FBMap.end();)
    {
        if (Uses(it->first, surface))
            it = _FBMap.erase(it);
        else
            ++it;
    }
    // Back to the back buffer without touching OpenGL: the owner may free its surfaces without a context.
    if (Uses(g_KorvaFBO, surface))
    {
        g_KorvaFBO = g_DefaultFBO;
        // The default entry may itself have been erased by the loop above, or never added; name 0,
        // the window's frame buffer, is then used.
        auto found = _FBMap.find(g_DefaultFBO);
        g_KorvaFBOSetup = found != _FBMap.end() ? found->second : 0;
        g_KorvaFBOWasRenderedInto = false;
    }
    Scrub(g_GlesFBO, surface);
    Scrub(g_KorvaFBO, surface);
}
}

// Resets the two static back-buffer records and maps them to frame buffer 0. The pointers handed
// out refer to those statics, so the caller must not free them, and they stay the same across
// repeated calls.
void InitBackbuffer(RenderSurfaceBase** color, RenderSurfaceBase** depth)
{
    g_BackBufferColorSurface = RenderSurfaceGLES();
    g_BackBufferDepthSurface = RenderSurfaceGLES();
    g_BackBufferColorSurface.samples = g_BackBufferDepthSurface.samples = 1;
    g_BackBufferColorSurface.backBuffer = g_BackBufferDepthSurface.backBuffer = true;
    g_BackBufferColorSurface.colorSurface = true;
    g_DefaultFBO = DefaultSetup();
    internal::_FBMap[g_DefaultFBO] = 0;
    g_KorvaFBO = g_DefaultFBO;
    g_GlesFBO = g_DefaultFBO;
    g_KorvaFBOSetup = g_GlesFBOSetup = 0;
    g_KorvaFBOWasRenderedInto = false;
    if (color != nullptr)
        *color = &g_BackBufferColorSurface;
    if (depth != nullptr)
        *depth = &g_BackBufferDepthSurface;
}

void SetAsDefaultFBO(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    // The records stay the back buffer's whatever the shell's say: they are never destroyed.
    if (color != nullptr)
    {
        g_BackBufferColorSurface = *AsGLES(color);
        g_BackBufferColorSurface.backBuffer = true;
    }
    if (depth != nullptr)
    {
        g_BackBufferDepthSurface = *AsGLES(depth);
        g_BackBufferDepthSurface.backBuffer = true;
    }
    // Looked up under the caller's own surfaces, so a frame buffer given to
    // RegisterFBOForAttachments for that pair is reused and otherwise one is created. The default
    // setup then maps to the same name; the active target picks it up at the next SetActiveFBO
    // with g_DefaultFBO.
    const GLuint framebuffer = GetFBOFromAttachments(MakeSetup(color, depth));
    internal::_FBMap[g_DefaultFBO] = framebuffer;
}

// Enters an existing frame buffer so that GetFBOFromAttachments finds it instead of creating one.
// Ownership goes with it: HandleRenderSurfaceDelete deletes a registered nonzero name like a
// created one.
void RegisterFBOForAttachments(RenderSurfaceBase* color, RenderSurfaceBase* depth, GLuint framebuffer)
{
    internal::_FBMap[MakeSetup(color, depth)] = framebuffer;
}

void FillFBOAttachments(GfxRenderTargetSetup* setup, RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (setup != nullptr)
        *setup = MakeSetup(color, depth);
}

GLuint GetFBOFromAttachments(const GfxRenderTargetSetup& setup)
{
    auto found = internal::_FBMap.find(setup);
    if (found != internal::_FBMap.end())
        return found->second;
    const GLuint framebuffer = CreateFramebuffer(setup);
    internal::_FBMap[setup] = framebuffer;
    return framebuffer;
}

GLuint GetFBOFromColorAttachment(RenderSurfaceBase* color)
{
    return GetFBOFromAttachments(MakeSetup(color, nullptr));
}

GLuint GetFBOFromDepthAttachment(RenderSurfaceBase* depth)
{
    return GetFBOFromAttachments(MakeSetup(nullptr, depth));
}

void SetActiveFBO(const GfxRenderTargetSetup& setup)
{
    // Has to come first: the store actions of the outgoing target can be carried out only while
    // its frame buffer is still bound.
    InvalidateCurrentFramebuffer();
    g_KorvaFBO = setup;
    g_KorvaFBOWasRenderedInto = false;
    const RenderSurfaceBase* sized = setup.color[0] != nullptr ? setup.color[0] : setup.depth;
    const int width = sized != nullptr ? sized->width : 0;
    const int height = sized != nullptr ? sized->height : 0;
    // Both rectangles restart at the full size of the first colour surface, or of the depth
    // surface when there is none. Callers who want others must set them after this call.
    g_KorvaViewport = RectInt(0, 0, width, height);
    g_KorvaScissor = RectInt(0, 0, width, height);
    g_KorvaFBOSetup = GetFBOFromAttachments(setup);
}

// Binds g_KorvaFBOSetup, not a frame buffer looked up from the argument, so the setup passed in
// must be the one that name was obtained for. Both callers here pass g_KorvaFBO.
void SetGlesFBODirect(const GfxRenderTargetSetup& setup)
{
    g_GlesFBO = setup;
    g_GlesFBOSetup = g_KorvaFBOSetup;
    GL().glBindFramebuffer(GL_FRAMEBUFFER, g_GlesFBOSetup);
    const GraphicsCapsGLES& caps = CapsGLES();
    if (caps.hasDrawBuffers && (g_GlesFBOSetup != 0 || caps.hasDrawBuffersOnDefault))
    {
        GLenum buffers[kMaxSupportedRenderTargets];
        const int count = std::clamp(setup.colorCount, 0, (int)kMaxSupportedRenderTargets);
        for (int i = 0; i < count; ++i)
        {
            // The window's frame buffer has no numbered attachments and accepts GL_BACK only; for
            // others, output i may go only to attachment i or to GL_NONE.
            if (g_GlesFBOSetup == 0)
                buffers[i] = GL_BACK;
            else
                buffers[i] = IsDummy(setup.color[i]) ? GL_NONE : GL_COLOR_ATTACHMENT0 + i;
        }
        GL().glDrawBuffers(count, buffers);
    }
    internal::UpdateGlesViewport();
    internal::UpdateGlesScissor();
}

// Called before drawing or clearing, and does its work once per target: the flag set at the end
// makes later calls return at once until SetActiveFBO or InvalidateActiveFramebufferState resets
// it.
void PrepareDrawIntoActiveFBO()
{
    if (g_KorvaFBOWasRenderedInto)
        return;
    // Taken before SetGlesFBODirect overwrites g_GlesFBO, since the mipmaps of the target being
    // left are generated further down.
    RenderSurfaceGLES* previous = static_cast<RenderSurfaceGLES*>(g_GlesFBO.color[0]);
    SetGlesFBODirect(g_KorvaFBO);

    // A nonzero load action means that the old contents are not wanted. Discarding or clearing
    // them spares a tile-based GPU from reading them back into tile memory.
    const bool color = g_GlesFBO.colorLoadAction[0] != 0;
    const bool depth = g_GlesFBO.depthLoadAction != 0;
    if (color || depth)
    {
        const GraphicsCapsGLES& caps = CapsGLES();
        if (caps.useDiscardToAvoidRestore)
        {
            bool colors[kMaxSupportedRenderTargets] = { color };
            InvalidateCurrentFramebuffer(colors, depth);
        }
        if (caps.useClearToAvoidRestore)
        {
            const float black[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
            ClearCurrentFramebuffer(color, depth, depth, black, 1.0f, 0);
        }
        // The actions apply once. From here on the surfaces hold new drawing, which a later bind
        // of the same record must load rather than throw away.
        g_GlesFBO.colorLoadAction[0] = 0;
        g_GlesFBO.depthLoadAction = 0;
        if (g_GlesFBO.color[0] != nullptr)
            g_GlesFBO.color[0]->loadAction = kLoadActionLoad;
        if (g_GlesFBO.depth != nullptr)
            g_GlesFBO.depth->loadAction = kLoadActionLoad;
    }

    // Drawing filled only the level that was attached, so the smaller levels of an auto-mipmapped
    // texture are rebuilt once rendering has moved on. glGenerateMipmap works on the bound
    // texture, hence the SetTexture call before it.
    if (previous != nullptr && (previous->flags & kSurfaceCreateMipmap) != 0 &&
        (previous->flags & kSurfaceCreateAutoGenMips) != 0)
    {
        if (IsGfxDevice())
            GetRealGfxDevice().SetTexture(kShaderFragment, 0, 0, previous->textureID, previous->dim,
                                      std::numeric_limits<float>::infinity());
        GL().glGenerateMipmap(TextureDimensionTarget(previous->dim));
    }
    g_KorvaFBOWasRenderedInto = true;
}

// For use after other code has changed OpenGL's bindings: the next PrepareDrawIntoActiveFBO binds
// again, and the emptied records make it resend viewport and scissor. Load actions are cleared
// first so that this second bind keeps what was already drawn.
void InvalidateActiveFramebufferState()
{
    g_KorvaFBO.colorLoadAction[0] = 0;
    g_KorvaFBO.depthLoadAction = 0;
    g_KorvaFBOWasRenderedInto = false;
    gGlesViewport = RectInt();
    gGlesScissor = RectInt();
}

void InvalidateCurrentFramebuffer(const bool colors[kMaxSupportedRenderTargets], bool depth)
{
    if (!CapsGLES().hasDiscardFramebuffer)
        return;
    // The shell binds its own frame buffer behind the device's back (start-up, present, read-back): the record then
    // describes another frame buffer than the bound one, whose contents are not ours to discard.
    if (BoundFramebuffer() != g_GlesFBOSetup)
        return;
    const bool defaultFramebuffer = g_GlesFBOSetup == 0;
    GLenum attachments[kMaxDiscardAttachments];
    int count = 0;
    for (int i = 0; i < g_GlesFBO.colorCount && i < kMaxSupportedRenderTargets; ++i)
    {
        if (colors[i] && count < kMaxDiscardAttachments)
            attachments[count++] = defaultFramebuffer ? kColorEXT : GL_COLOR_ATTACHMENT0 + i;
    }
    // Depth and stencil are discarded together, so both entries must fit: with 8 colours listed
    // the count reaches exactly 10, with 9 they are left out.
    if (depth && count + 2 <= kMaxDiscardAttachments)
    {
        attachments[count++] = defaultFramebuffer ? kDepthEXT : GL_DEPTH_ATTACHMENT;
        attachments[count++] = defaultFramebuffer ? kStencilEXT : GL_STENCIL_ATTACHMENT;
    }
    if (count > 0)
        GL().glInvalidateFramebuffer(GL_FRAMEBUFFER, count, attachments);
}

// Turns the store actions of the bound setup into a discard: a nonzero action means the contents
// need not be kept. On a tile-based GPU this saves writing them out to memory.
void InvalidateCurrentFramebuffer()
{
    bool colors[kMaxSupportedRenderTargets] = {};
    for (int i = 0; i < kMaxSupportedRenderTargets; ++i)
        colors[i] = g_GlesFBO.colorStoreAction[i] != 0;
    InvalidateCurrentFramebuffer(colors, g_GlesFBO.depthStoreAction != 0);
}

// Before the active target is bound, only the request is recorded and SetGlesFBODirect sends it;
// afterwards it has to go to OpenGL at once, since PrepareDrawIntoActiveFBO returns early.
void SetActiveViewport(const RectInt& rect)
{
    g_KorvaViewport = rect;
    if (g_KorvaFBOWasRenderedInto)
        internal::UpdateGlesViewport();
}

void SetActiveScissor(const RectInt& rect)
{
    g_KorvaScissor = rect;
    if (g_KorvaFBOWasRenderedInto)
        internal::UpdateGlesScissor();
}

// Needs a current context, unlike ForgetSurface, because it deletes the frame buffers of each
// setup that uses the surface. Call it while the surface record is still valid.
void HandleRenderSurfaceDelete(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    const GLuint previous = BoundFramebuffer();
    for (auto it = internal::_FBMap.begin(); it != internal::_FBMap.end();)
    {
        if (!Uses(it->first, surface))
        {
            ++it;
            continue;
        }
        GLuint framebuffer = it->second;
        // Name 0 is the window's frame buffer, which can be neither changed nor deleted; only its
        // map entry goes.
        if (framebuffer != 0)
        {
            GL().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            for (int i = 0; i < it->first.colorCount; ++i)
                GL().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
            if (it->first.depth != nullptr)
            {
                GL().glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
                GL().glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
            }
            GL().glBindFramebuffer(GL_FRAMEBUFFER, previous);
            GL().glDeleteFramebuffers(1, &framebuffer);
        }
        it = internal::_FBMap.erase(it);
    }

    if (Uses(g_KorvaFBO, surface))
    {
        ErrorString("RenderTexture warning: Destroying active render texture. Switching to main context.");
        // This only records the back buffer as the next target; it is bound at the next
        // PrepareDrawIntoActiveFBO.
        SetActiveFBO(g_DefaultFBO);
    }
    else if (Uses(g_GlesFBO, surface))
    {
        SetGlesFBODirect(g_KorvaFBO);
    }
    // The record is about to be freed: the bound setup must not keep pointing at it.
    Scrub(g_GlesFBO, surface);
}

void ClearFBOMap()
{
    internal::_FBMap.clear();
}

void HandleFBOContextLoss()
{
    // The names died with the context, so they are dropped without being deleted; in a new context
    // the same numbers could belong to other frame buffers. InitBackbuffer enters the back buffer
    // again.
    internal::_FBMap.clear();
}

void UpdateBackBufferFromCurrentWindow()
{
}

void ClearCurrentFramebuffer(bool color, bool depth, bool stencil, const float rgba[4], float depthValue,
                             int stencilValue)
{
    DeviceStateGLES* state = g_DeviceStateGLES;
    GLbitfield mask = 0;
    if (color)
    {
        // glClear obeys the write masks, so a mask left by the last draw would keep channels from
        // being cleared. 15 enables all four channels; passing null starts from the current blend
        // state. Going through the state functions keeps the device's record equal to OpenGL, and
        // the opened mask stays set afterwards.
        if (state != nullptr)
            SetBlendState(*state, UpdateColorMask(*state, nullptr, 15), state->alphaRef);
        GL().glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
        mask |= GL_COLOR_BUFFER_BIT;
        if (CapsGLES().hasNVCoverageSample)
            mask |= 0x8000; // GL_COVERAGE_BUFFER_BIT_NV
    }
    if (depth)
    {
        // With depth writes off, glClear would leave the depth buffer as it is.
        if (state != nullptr)
            SetDepthState(*state, UpdateDepthTest(*state, nullptr, true));
        GL().glClearDepthf(depthValue);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (stencil)
    {
        // The stencil write mask limits the clear bit by bit: under a mask of 15 only the low four
        // bits would change, so all eight are opened first.
        if (state != nullptr)
            SetStencilState(*state, UpdateStencilMask(*state, nullptr, 255), state->stencilRef);
        GL().glClearStencil(stencilValue);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    GL().glClear(mask);
}
}
