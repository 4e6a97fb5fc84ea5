/*
 * Builds, presents and tears down the buffers of a display, once for OpenGL ES and once for Metal.
 * Creation goes from the system surface to the optional offscreen and multisampled targets, then
 * the depth buffer that must match them, and last the engine's handles that wrap the result. At
 * present time the frame is resolved and, if it was drawn to a separate target, blitted to the
 * system surface before it is shown. The GLES half keeps its drawable storage across frames, while
 * the Metal half fetches a drawable for each one and rewraps it. Capability flags set by the
 * InitRendering functions steer the GLES choices, so those must run first.
 */
#include "Classes/Korva/KorvaRenderingSurfaces.h"

#include <GLES3/gl3.h>
#include <atomic>
#include <cstdio>

#include "Classes/Korva/CVTextureCache.h"
#include "Classes/Korva/DisplayManager.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Classes/KorvaAppController.h"
#include "Classes/PluginBase/RenderPluginDelegate.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Metal/Metal.h"
#include "Platform/QuartzCore/CALayer.h"
#include "Platform/QuartzCore/CAMetalLayer.h"
#include "Platform/QuartzCore/EAGLContext.h"
#include "Platform/QuartzCore/EAGLExtensions.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Errors are looked for after every call while surfaces are made and on the first presents after that: later
// presents repeat the same calls on the same objects, so a steady frame asks the driver nothing.
const unsigned kCheckedPresents = 3;
// Refilled whenever a system or rendering surface is created and lowered by one in PresentGLES.
unsigned gPresentsToCheck = kCheckedPresents;
// Recomputed at the start of PreparePresentGLES and set back to true at the end of PresentGLES, so
// calls made between presents are checked.
bool gCheckErrors = true;
}

// The do/while makes the macro a single statement, so it can stand unbraced between if and else as
// in MultisampleStorage. __FILE__ and __LINE__ expand where it is used, so the log names the call
// that failed.
#define GLES_CHK(call)                          \
    do                                          \
    {                                           \
        call;                                   \
        if (gCheckErrors)                       \
            CheckGLESError(__FILE__, __LINE__); \
    } while (0)

extern "C" {
// False until InitRenderingGLES or InitRenderingMTL has run; a surface created earlier would get
// neither multisampling nor packed stencil.
bool _supportsDiscard = false;
bool _supportsMSAA = false;
bool _supportsPackedStencil = false;
}

namespace
{
const unsigned kColorFormatRGBA8 = 0x8058;
const unsigned kDepthFormatPacked = 0x88F0;
const unsigned kDepthFormat24 = 0x81A6;

// A surface without a context counts as not ES3.
bool IsES3(const KorvaDisplaySurfaceGLES* surface)
{
    return surface->context != nullptr && surface->context->API() > kEAGLRenderingAPIOpenGLES2;
}

// Multisample storage: core under OpenGL ES 3.0; under 2.0 the extension's, made only with discard as well.
bool CanAllocateMultisampleStorage(const KorvaDisplaySurfaceGLES* surface)
{
    return IsES3(surface) || _supportsDiscard;
}

// Allocates for the bound render buffer. With neither ES3 nor discard it does nothing, so callers
// first need CanAllocateMultisampleStorage to be true; the depth path gets this from
// msaaFramebuffer being non-zero.
void MultisampleStorage(const KorvaDisplaySurfaceGLES* surface, int samples, unsigned format, unsigned width,
                        unsigned height)
{
    if (IsES3(surface))
        GLES_CHK(glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, static_cast<GLsizei>(width),
                                                  static_cast<GLsizei>(height)));
    else if (_supportsDiscard)
        GLES_CHK(eaglext::RenderbufferStorageMultisampleAPPLE(GL_RENDERBUFFER, samples, format,
                                                              static_cast<GLsizei>(width),
                                                              static_cast<GLsizei>(height)));
}

// Invalidation under OpenGL ES 3.0, the discard extension under 2.0.
void DropAttachments(const KorvaDisplaySurfaceGLES* surface, GLenum target, GLsizei count, const GLenum* attachments)
{
    // Tells the driver that the contents are no longer needed, so they need not be written back to
    // memory. The extension has its own name for the read target, hence the translation;
    // GL_FRAMEBUFFER passes through unchanged.
    if (IsES3(surface))
    {
        GLES_CHK(glInvalidateFramebuffer(target, count, attachments));
    }
    else
    {
        const GLenum extensionTarget = target == GL_READ_FRAMEBUFFER ? eaglext::kReadFramebufferAPPLE : target;
        GLES_CHK(eaglext::DiscardFramebufferEXT(extensionTarget, count, attachments));
    }
}

// Zeroing the name makes a second call harmless and keeps "name != 0" usable as the test for
// whether the object exists, which the code below relies on.
void DeleteFramebuffer(unsigned& name)
{
    if (name == 0)
        return;
    GLES_CHK(glDeleteFramebuffers(1, &name));
    name = 0;
}

// Clears the name for the same reason as DeleteFramebuffer.
void DeleteRenderbuffer(unsigned& name)
{
    if (name == 0)
        return;
    GLES_CHK(glDeleteRenderbuffers(1, &name));
    name = 0;
}

// The frame buffer the engine draws into.
unsigned EngineFramebuffer(const KorvaDisplaySurfaceGLES* surface)
{
    // The multisampled buffer wins, then the separate target, then the system buffer. The result
    // is 0 when none has been created.
    if (surface->msaaFramebuffer != 0)
        return surface->msaaFramebuffer;
    return surface->targetFramebuffer != 0 ? surface->targetFramebuffer : surface->systemFramebuffer;
}

// Null when there is no main display; callers must test for it.
KorvaDisplaySurfaceGLES* MainDisplaySurfaceGLES()
{
    DisplayConnection* display = DisplayManager::Instance()->mainDisplay();
    return display != nullptr ? display->surfaceGLES() : nullptr;
}

// Creation passes the old handle back to the engine, so a destroyed one has to become null here or
// it would be handed over again.
void DestroyHandle(int api, KorvaRenderBuffer& handle)
{
    if (handle == nullptr)
        return;
    KorvaDestroyExternalSurface(api, handle);
    handle = nullptr;
}

void DestroySystemHandles(KorvaDisplaySurfaceBase* surface)
{
    DestroyHandle(surface->api, surface->systemColorBuffer);
    DestroyHandle(surface->api, surface->systemDepthBuffer);
}

// Accepts a null surface, unlike DestroySystemHandles, which needs a valid one.
void DestroyAllHandles(KorvaDisplaySurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    DestroyHandle(surface->api, surface->engineColorBuffer);
    DestroyHandle(surface->api, surface->engineDepthBuffer);
    DestroySystemHandles(surface);
}

// The delegate is optional, and so is the method: it is asked whether it responds before the call.
void NotifyFrameResolved()
{
    KorvaAppController* controller = GetAppController();
    RenderPluginDelegate* renderDelegate = controller != nullptr ? controller->renderDelegate() : nullptr;
    if (renderDelegate != nullptr && renderDelegate->respondsTo(kRenderPluginOnFrameResolved))
        renderDelegate->onFrameResolved();
}
}

// Makes a context current for one scope. When it is current already nothing is switched on entry
// or exit, so nested guards, as when a Create function calls its Destroy function, cost no context
// change.
EAGLContextSetCurrentAutoRestore::EAGLContextSetCurrentAutoRestore(EAGLContext* context)
    : m_Old(EAGLContext::currentContext()), m_New(context)
{
    if (m_Old != m_New)
        EAGLContext::setCurrentContext(m_New);
}

EAGLContextSetCurrentAutoRestore::~EAGLContextSetCurrentAutoRestore()
{
    if (m_Old != m_New)
        EAGLContext::setCurrentContext(m_Old);
}

// Takes one error per call. The extension layer's missing-entry error is fetched only when OpenGL
// ES itself reports none, so it does not hide a driver error.
void CheckGLESError(const char* file, int line)
{
    GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        error = eaglext::TakeMissingEntryError();
    if (error != GL_NO_ERROR)
        std::printf("OpenGLES error 0x%04X in %s:%i\n", error, file, line);
}

// Under OpenGL ES 3.0 the three features are taken as given; under 2.0 each one depends on its own
// extension.
void InitRenderingGLES()
{
    const int api = KorvaSelectedRenderingAPI();
    NSAssert(api == apiOpenGLES2 || api == apiOpenGLES3, "api == apiOpenGLES2 || api == apiOpenGLES3");
    if (api == apiOpenGLES3)
    {
        _supportsDiscard = true;
        _supportsMSAA = true;
        _supportsPackedStencil = true;
        return;
    }
    _supportsDiscard = KorvaHasRenderingAPIExtension("GL_EXT_discard_framebuffer") != 0;
    _supportsMSAA = KorvaHasRenderingAPIExtension("GL_APPLE_framebuffer_multisample") != 0;
    _supportsPackedStencil = KorvaHasRenderingAPIExtension("GL_OES_packed_depth_stencil") != 0;
}

// The Metal functions below go by msaaSampleCount and do not read this flag.
void InitRenderingMTL()
{
    _supportsMSAA = true;
}

// Gives the bound render buffer the layer's storage, so the buffer must be bound and the context
// current before the call. Returns false without a context.
bool AllocateRenderBufferStorageFromEAGLLayer(void* context, void* layer)
{
    EAGLContext* eagl = static_cast<EAGLContext*>(context);
    return eagl != nullptr && eagl->renderbufferStorage(GL_RENDERBUFFER, static_cast<CAEAGLLayer*>(layer));
}

// A null drawable detaches the layer's storage from the bound render buffer.
void DeallocateRenderBufferStorageFromEAGLLayer(void* context)
{
    EAGLContext* eagl = static_cast<EAGLContext*>(context);
    if (eagl != nullptr)
        eagl->renderbufferStorage(GL_RENDERBUFFER, nullptr);
}

// Safe to call again for a resize, since the earlier objects are destroyed first. That may take
// the depth buffer with it, so CreateSharedDepthbufferGLES has to follow.
void CreateSystemRenderingSurfaceGLES(KorvaDisplaySurfaceGLES* surface)
{
    gPresentsToCheck = kCheckedPresents;
    if (surface == nullptr || surface->context == nullptr)
        return;
    EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
    DestroySystemRenderingSurfaceGLES(surface);

    // The drawable properties must be set before the storage is allocated below, because the
    // allocation takes its format from them. Without retained backing the contents are not kept
    // after a present, so each frame has to be drawn in full.
    if (surface->layer != nullptr)
    {
        surface->layer->setOpaque(true);
        EAGLDrawableProperties properties;
        properties.retainedBacking = false;
        properties.colorFormat = kEAGLColorFormatRGBA8;
        surface->layer->setDrawableProperties(properties);
    }
    // Also read later for the multisampled storage and the engine's colour handles, so this
    // function must run before those are made.
    surface->colorFormat = kColorFormatRGBA8;

    GLES_CHK(glGenRenderbuffers(1, &surface->systemColorRenderbuffer));
    GLES_CHK(glBindRenderbuffer(GL_RENDERBUFFER, surface->systemColorRenderbuffer));
    // Without a drawable the render buffer stays without storage.
    AllocateRenderBufferStorageFromEAGLLayer(surface->context.get(), surface->layer);

    GLES_CHK(glGenFramebuffers(1, &surface->systemFramebuffer));
    GLES_CHK(glBindFramebuffer(GL_FRAMEBUFFER, surface->systemFramebuffer));
    GLES_CHK(glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                       surface->systemColorRenderbuffer));
}

// Nothing is left bound to the objects about to be deleted. The system buffer is then bound once
// more, because giving the storage back to the layer acts on the bound render buffer.
void DestroySystemRenderingSurfaceGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr || surface->context == nullptr)
        return;
    EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
    GLES_CHK(glBindRenderbuffer(GL_RENDERBUFFER, 0));
    GLES_CHK(glBindFramebuffer(GL_FRAMEBUFFER, 0));
    if (surface->systemColorRenderbuffer != 0)
    {
        GLES_CHK(glBindRenderbuffer(GL_RENDERBUFFER, surface->systemColorRenderbuffer));
        DeallocateRenderBufferStorageFromEAGLLayer(surface->context.get());
        GLES_CHK(glBindRenderbuffer(GL_RENDERBUFFER, 0));
        DeleteRenderbuffer(surface->systemColorRenderbuffer);
    }
    // Without a separate target the depth buffer belongs to the system frame buffer.
    if (surface->targetFramebuffer == 0 && surface->msaaFramebuffer == 0)
        DeleteRenderbuffer(surface->depthRenderbuffer);
    DeleteFramebuffer(surface->systemFramebuffer);
}

// Chooses where the engine draws. A 1024x768 target on a 2048x1536 system surface gets its own
// texture and frame buffer; with equal sizes and no texture cache the system frame buffer is used
// directly. Multisampling is added on top of either choice.
void CreateRenderingSurfaceGLES(KorvaDisplaySurfaceGLES* surface)
{
    gPresentsToCheck = kCheckedPresents;
    if (surface == nullptr || surface->context == nullptr)
        return;
    EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
    DestroyRenderingSurfaceGLES(surface);

    const bool sizeDiffers =
        surface->targetWidth != surface->systemWidth || surface->targetHeight != surface->systemHeight;
    if (sizeDiffers || surface->useTextureCache)
    {
        if (surface->useTextureCache)
            surface->textureCache = CreateCVTextureCache();
        // The destroy call above cleared textureCache, so a non-null value means the cache was
        // made just now. If it could not be made, an ordinary texture takes its place.
        if (surface->textureCache != nullptr)
        {
            surface->textureCacheTexture = CreateReadableRTFromCVTextureCache(
                surface->textureCache, surface->targetWidth, surface->targetHeight, &surface->textureCachePixelBuffer);
            surface->targetColorTexture = GetGLTextureFromCVTextureCache(surface->textureCacheTexture);
        }
        else
        {
            GLES_CHK(glGenTextures(1, &surface->targetColorTexture));
        }

        // The texture has a single level, while the default minifying filter expects mipmaps and
        // would leave it incomplete. Under OpenGL ES 2.0 a size that is not a power of two needs
        // edge clamping as well.
        GLES_CHK(glBindTexture(GL_TEXTURE_2D, surface->targetColorTexture));
        GLES_CHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
        GLES_CHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR));
        GLES_CHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
        GLES_CHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
        // A texture from the cache already has its storage in the pixel buffer.
        if (surface->textureCache == nullptr)
            GLES_CHK(glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(surface->targetWidth),
                                  static_cast<GLsizei>(surface->targetHeight), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr));

        GLES_CHK(glGenFramebuffers(1, &surface->targetFramebuffer));
        GLES_CHK(glBindFramebuffer(GL_FRAMEBUFFER, surface->targetFramebuffer));
        GLES_CHK(glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                        surface->targetColorTexture, 0));
        GLES_CHK(glBindTexture(GL_TEXTURE_2D, 0));
    }

    // A multisampled buffer only when its storage can be made: without it the frame buffer would be incomplete.
    if (_supportsMSAA && surface->msaaSampleCount > 1 && CanAllocateMultisampleStorage(surface))
    {
        // Sized like the target, not the system surface, because the resolve copies without
        // scaling. With equal sizes and no cache it resolves straight into the system frame
        // buffer.
        GLES_CHK(glGenRenderbuffers(1, &surface->msaaColorRenderbuffer));
        GLES_CHK(glBindRenderbuffer(GL_RENDERBUFFER, surface->msaaColorRenderbuffer));
        GLES_CHK(glGenFramebuffers(1, &surface->msaaFramebuffer));
        GLES_CHK(glBindFramebuffer(GL_FRAMEBUFFER, surface->msaaFramebuffer));
        MultisampleStorage(surface, surface->msaaSampleCount, surface->colorFormat, surface->targetWidth,
                           surface->targetHeight);
        GLES_CHK(glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                           surface->msaaColorRenderbuffer));
    }
}

// Leaves the system frame buffer and the depth buffer alone. The fields are zeroed, so a repeated
// call finds nothing to release.
void DestroyRenderingSurfaceGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr || surface->context == nullptr)
        return;
    EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
    // A texture from the cache belongs to the cache's texture object and goes with the CFRelease
    // below, so it is not deleted by name.
    if (surface->targetColorTexture != 0 && surface->textureCacheTexture == nullptr)
        GLES_CHK(glDeleteTextures(1, &surface->targetColorTexture));
    surface->targetColorTexture = 0;
    if (surface->textureCacheTexture != nullptr)
        CFRelease(surface->textureCacheTexture);
    if (surface->textureCachePixelBuffer != nullptr)
        CFRelease(surface->textureCachePixelBuffer);
    if (surface->textureCache != nullptr)
        CFRelease(surface->textureCache);
    surface->textureCacheTexture = nullptr;
    surface->textureCachePixelBuffer = nullptr;
    surface->textureCache = nullptr;
    DeleteFramebuffer(surface->targetFramebuffer);
    DeleteRenderbuffer(surface->msaaColorRenderbuffer);
    DeleteFramebuffer(surface->msaaFramebuffer);
}

// Must come after CreateRenderingSurfaceGLES: msaaFramebuffer decides whether the storage is
// multisampled, and the buffer is attached to the frame buffer that EngineFramebuffer picks at
// this moment.
void CreateSharedDepthbufferGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr || surface->context == nullptr)
        return;
    EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
    DestroySharedDepthbufferGLES(surface);
    // Tested after the destroy, so turning depth off also removes a buffer made earlier.
    if (surface->disableDepthAndStencil)
        return;

    surface->depthFormat = _supportsPackedStencil ? kDepthFormatPacked : kDepthFormat24;
    GLES_CHK(glGenRenderbuffers(1, &surface->depthRenderbuffer));
    GLES_CHK(glBindRenderbuffer(GL_RENDERBUFFER, surface->depthRenderbuffer));
    // Multisampled exactly when the frame buffer it joins is.
    if (surface->msaaFramebuffer == 0)
        GLES_CHK(glRenderbufferStorage(GL_RENDERBUFFER, surface->depthFormat,
                                       static_cast<GLsizei>(surface->targetWidth),
                                       static_cast<GLsizei>(surface->targetHeight)));
    else
        MultisampleStorage(surface, surface->msaaSampleCount, surface->depthFormat, surface->targetWidth,
                           surface->targetHeight);

    GLES_CHK(glBindFramebuffer(GL_FRAMEBUFFER, EngineFramebuffer(surface)));
    GLES_CHK(glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                       surface->depthRenderbuffer));
    // The packed format holds both, so one render buffer serves both attachment points. Without it
    // there is depth but no stencil.
    if (_supportsPackedStencil)
        GLES_CHK(glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                           surface->depthRenderbuffer));
}

// Both points are cleared, even if stencil was not attached; attaching 0 to an empty point is
// allowed. The frame buffer is left bound.
void DestroySharedDepthbufferGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr || surface->context == nullptr)
        return;
    EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
    if (surface->depthRenderbuffer == 0)
        return;
    // Deleting detaches only from the bound frame buffer: the engine's must not keep a buffer that is gone.
    const unsigned framebuffer = EngineFramebuffer(surface);
    if (framebuffer != 0)
    {
        GLES_CHK(glBindFramebuffer(GL_FRAMEBUFFER, framebuffer));
        GLES_CHK(glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0));
        GLES_CHK(glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0));
    }
    DeleteRenderbuffer(surface->depthRenderbuffer);
}

// Wraps the finished GL objects in engine handles, so it must run after the surfaces and the depth
// buffer are made. An existing handle is passed in and replaced by the result, which lets the
// engine carry on with the same surface after a resize.
void CreateKorvaRenderBuffersGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr)
        return;
    // The multisampled buffer exists only when its storage was made: the engine sees its real sample count.
    const int targetSamples = surface->msaaFramebuffer != 0 ? surface->msaaSampleCount : 1;
    const RenderSurfaceDesc target = { static_cast<int>(surface->targetWidth), static_cast<int>(surface->targetHeight),
                                       targetSamples, 1 };
    const RenderSurfaceDesc system = { static_cast<int>(surface->systemWidth), static_cast<int>(surface->systemHeight),
                                       1, 1 };

    // Starts from the direct case, where the engine draws into the system frame buffer, and is
    // overridden for multisampling or a separate target.
    unsigned framebuffer = surface->systemFramebuffer;
    unsigned colorTexture = 0;
    unsigned colorRenderbuffer = surface->systemColorRenderbuffer;
    if (surface->msaaFramebuffer != 0)
    {
        framebuffer = surface->msaaFramebuffer;
        colorRenderbuffer = surface->msaaColorRenderbuffer;
    }
    else if (surface->targetFramebuffer != 0)
    {
        framebuffer = surface->targetFramebuffer;
        colorTexture = surface->targetColorTexture;
        // Here the texture is the colour storage, so no render buffer is given. In the
        // multisampled case it is the other way round: colorTexture stays 0 even if a target
        // texture exists.
        colorRenderbuffer = 0;
    }

    surface->engineColorBuffer = KorvaCreateExternalSurfaceGLES(surface->engineColorBuffer, 1, colorTexture,
                                                                colorRenderbuffer, surface->colorFormat, &target);
    // The engine needs a depth handle to register the pair, so a dummy stands in when there is no
    // depth buffer.
    if (surface->depthRenderbuffer != 0)
        surface->engineDepthBuffer = KorvaCreateExternalSurfaceGLES(surface->engineDepthBuffer, 0, 0,
                                                                    surface->depthRenderbuffer, surface->depthFormat,
                                                                    &target);
    else
        surface->engineDepthBuffer = KorvaCreateDummySurface(surface->api, surface->engineDepthBuffer, 0, &target);
    KorvaRegisterFBO(surface->engineColorBuffer, surface->engineDepthBuffer, framebuffer);

    // A second pair is needed only when the engine draws somewhere other than the system frame
    // buffer. Its depth is a dummy, because no depth buffer is attached to that frame buffer.
    if (surface->msaaFramebuffer != 0 || surface->targetFramebuffer != 0)
    {
        surface->systemColorBuffer = KorvaCreateExternalSurfaceGLES(surface->systemColorBuffer, 1, 0,
                                                                    surface->systemColorRenderbuffer,
                                                                    surface->colorFormat, &system);
        surface->systemDepthBuffer = KorvaCreateDummySurface(surface->api, surface->systemDepthBuffer, 0, &system);
        KorvaRegisterFBO(surface->systemColorBuffer, surface->systemDepthBuffer, surface->systemFramebuffer);
    }
    else
    {
        // Handles of an earlier separate target go back to the engine rather than leak.
        DestroySystemHandles(surface);
    }
}

// Returns the handles alone; the GL objects they wrap are deleted by the other Destroy functions.
void DestroyKorvaRenderBuffersGLES(KorvaDisplaySurfaceGLES* surface)
{
    DestroyAllHandles(surface);
}

// The order matters: resolve the samples, take a screenshot from the resolved image, notify the
// delegate, blit to the system buffer, then discard what is no longer read. The system frame
// buffer is left bound when discard is supported, and PresentGLES has to follow.
void PreparePresentGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr || surface->context == nullptr)
        return;
    // With the counter at 3 after creation, the presents that see 3, 2 and 1 are checked and the
    // fourth, which sees 0, is not.
    gCheckErrors = gPresentsToCheck > 0;
    {
        EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
        if (surface->msaaFramebuffer != 0)
        {
            // The samples go into the separate target if there is one, otherwise straight into the
            // system frame buffer.
            const unsigned drawFramebuffer =
                surface->targetFramebuffer != 0 ? surface->targetFramebuffer : surface->systemFramebuffer;
            const GLenum depthStencil[] = { GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT };
            if (IsES3(surface))
            {
                GLES_CHK(glBindFramebuffer(GL_READ_FRAMEBUFFER, surface->msaaFramebuffer));
                GLES_CHK(glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer));
                // Depth and stencil are dropped before the resolve, since just the colour is
                // copied.
                DropAttachments(surface, GL_READ_FRAMEBUFFER, 2, depthStencil);
                const GLint width = static_cast<GLint>(surface->targetWidth);
                const GLint height = static_cast<GLint>(surface->targetHeight);
                // A multisampled source needs equal source and destination rectangles, so this
                // step cannot scale; the blit to the system buffer does that.
                GLES_CHK(glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST));
            }
            else
            {
                // The extension takes no rectangles and resolves the whole buffer between its own
                // read and draw targets.
                GLES_CHK(glBindFramebuffer(eaglext::kReadFramebufferAPPLE, surface->msaaFramebuffer));
                GLES_CHK(glBindFramebuffer(eaglext::kDrawFramebufferAPPLE, drawFramebuffer));
                if (_supportsDiscard)
                    DropAttachments(surface, GL_READ_FRAMEBUFFER, 2, depthStencil);
                GLES_CHK(eaglext::ResolveMultisampleFramebufferAPPLE());
            }
        }

        // Must come after the resolve: pixels cannot be read directly from a multisampled frame
        // buffer, so the single-sampled one is bound for the capture.
        if (surface->allowScreenshot && KorvaIsCaptureScreenshotRequested())
        {
            const unsigned framebuffer =
                surface->targetFramebuffer != 0 ? surface->targetFramebuffer : surface->systemFramebuffer;
            GLES_CHK(glBindFramebuffer(GL_FRAMEBUFFER, framebuffer));
            KorvaCaptureScreenshot();
        }
    }

    // The delegate sees the resolved frame before it is scaled to the system size.
    NotifyFrameResolved();

    // A target texture exists only when the engine drew offscreen. The blit runs in the main
    // display's context when there is one, even for the surface of another display, and stretches,
    // for example, 1024x768 to 2048x1536.
    if (surface->targetColorTexture != 0)
    {
        KorvaDisplaySurfaceGLES* mainSurface = MainDisplaySurfaceGLES();
        EAGLContextSetCurrentAutoRestore autoRestore(mainSurface != nullptr ? mainSurface->context.get()
                                                                            : surface->context.get());
        NSAssert(surface->systemColorBuffer != 0 && surface->systemDepthBuffer != 0,
                 "surface->systemColorBuffer != 0 && surface->systemDepthBuffer != 0");
        // Repeats the asserted condition, so that a build or handler that carries on after the
        // assertion skips the blit.
        if (surface->systemColorBuffer != nullptr && surface->systemDepthBuffer != nullptr)
        {
            KorvaSetAsDefaultFBO(surface->systemColorBuffer, surface->systemDepthBuffer);
            KorvaSetFBO(surface->systemColorBuffer, surface->systemDepthBuffer);
            KorvaBlitToSystemFB(surface->targetColorTexture, static_cast<int>(surface->targetWidth),
                                static_cast<int>(surface->targetHeight), surface->systemWidth, surface->systemHeight);
        }
    }

    // Has to follow the blit, which still reads the target's colour. The multisampled and target
    // buffers lose colour, depth and stencil.
    if (_supportsDiscard)
    {
        EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
        const GLenum attachments[] = { GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT };
        if (surface->msaaFramebuffer != 0)
        {
            GLES_CHK(glBindFramebuffer(IsES3(surface) ? GL_READ_FRAMEBUFFER : eaglext::kReadFramebufferAPPLE,
                                       surface->msaaFramebuffer));
            DropAttachments(surface, GL_READ_FRAMEBUFFER, 3, attachments);
        }
        if (surface->targetFramebuffer != 0)
        {
            GLES_CHK(glBindFramebuffer(GL_FRAMEBUFFER, surface->targetFramebuffer));
            DropAttachments(surface, GL_FRAMEBUFFER, 3, attachments);
        }
        // The presented colour stays.
        GLES_CHK(glBindFramebuffer(GL_FRAMEBUFFER, surface->systemFramebuffer));
        // Skipping the first entry leaves depth and stencil, two in all.
        DropAttachments(surface, GL_FRAMEBUFFER, 2, attachments + 1);
    }
}

// The context presents the bound render buffer, so the system colour buffer is bound first.
// Without one there is nothing to show.
void PresentGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr || surface->context == nullptr || surface->systemColorRenderbuffer == 0)
        return;
    EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
    GLES_CHK(glBindRenderbuffer(GL_RENDERBUFFER, surface->systemColorRenderbuffer));
    surface->context->presentBoundRenderbuffer(GL_RENDERBUFFER, surface->systemColorRenderbuffer);
    // Stops at 0 rather than wrapping round, which keeps checks off until a surface is created
    // again.
    if (gPresentsToCheck > 0)
        --gPresentsToCheck;
    gCheckErrors = true;
}

// Empty because the system frame buffer stays the same between frames; Metal uses its counterpart
// to fetch a drawable.
void PrepareRenderingGLES(KorvaDisplaySurfaceGLES* surface)
{
}

void TeardownRenderingGLES(KorvaDisplaySurfaceGLES* surface)
{
}

// Makes the main display's engine pair the default target before the frame is drawn, undoing the
// switch to the system pair that the last present may have made.
void PrepareFrameRenderingGLES()
{
    KorvaDisplaySurfaceGLES* surface = MainDisplaySurfaceGLES();
    if (surface == nullptr)
        return;
    KorvaSetAsDefaultFBO(surface->engineColorBuffer, surface->engineDepthBuffer);
}

void TeardownFrameRenderingGLES()
{
}

// A child takes both the API and the sharegroup from its parent, so it can use the parent's
// textures and buffers; the api argument counts only when there is no parent.
std::shared_ptr<EAGLContext> KorvaCreateContextEAGL(EAGLContext* parent, int api)
{
    if (parent != nullptr)
        return EAGLContext::initWithAPI(parent->API(), parent->sharegroup());
    return EAGLContext::initWithAPI(static_cast<EAGLRenderingAPI>(api));
}

// Null leaves the thread without a current context.
extern "C" void KorvaMakeCurrentContextEAGL(void* context)
{
    EAGLContext::setCurrentContext(static_cast<EAGLContext*>(context));
}

namespace
{
// Starts at 0 and is raised before use, so the first frame is number 1.
std::atomic<int32_t> gMetalFrameNumber{ 0 };

// The api tag is checked before the surface is treated as a Metal one, so under another API the
// result is null and the frame functions do nothing.
KorvaDisplaySurfaceMTL* MainDisplaySurfaceMTL()
{
    DisplayConnection* display = DisplayManager::Instance()->mainDisplay();
    return display != nullptr && display->surface() != nullptr && display->surface()->api == apiMetal
               ? display->surfaceMTL()
               : nullptr;
}

// Turns an untyped pointer into a shared reference that keeps the texture alive. This works only
// for an object already owned by a shared_ptr; otherwise the result is null.
std::shared_ptr<MTLTexture> HoldTexture(void* texture)
{
    return texture != nullptr ? static_cast<MTLTexture*>(texture)->weak_from_this().lock() : nullptr;
}

// Used for the layer as well as the colour targets, so their formats agree.
unsigned MetalColorFormat(const KorvaDisplaySurfaceMTL* surface)
{
    return surface->srgb ? 81u : 80u;
}

// Found once; without it no texture can be described.
bool HasTextureDescriptorClass()
{
    static NSClassObject* descriptorClass = nullptr;
    static bool looked = false;
    NSBundle* bundle = static_cast<NSBundle*>(KorvaGetMetalBundle());
    // The search counts as done only once a bundle was there to search. Calls made before that
    // look again later, and a missing class is reported a single time.
    if (!looked && bundle != nullptr)
    {
        looked = true;
        descriptorClass = bundle->classNamed("MTLTextureDescriptor");
        if (descriptorClass == nullptr)
            ErrorString("Metal: MTLTextureDescriptor is not found; the display has no render targets");
    }
    return descriptorClass != nullptr;
}

// Null means the texture could not be made; the callers treat that as a target that does not
// exist.
std::shared_ptr<MTLTexture> MakeTexture(const KorvaDisplaySurfaceMTL* surface, const MTLTextureDescriptor& desc)
{
    if (surface->device == nullptr || !HasTextureDescriptorClass())
        return nullptr;
    return surface->device->newTextureWithDescriptor(desc);
}

// The depth and stencil textures use this as it is, so they match the engine's colour target in
// size and sample count. CreateRenderingSurfaceMTL changes its copy for the single-sampled colour
// texture.
MTLTextureDescriptor TargetDescriptor(const KorvaDisplaySurfaceMTL* surface, int pixelFormat)
{
    MTLTextureDescriptor desc;
    desc.textureType = MTLTextureType2D;
    desc.width = static_cast<int>(surface->targetWidth);
    desc.height = static_cast<int>(surface->targetHeight);
    desc.depth = 1;
    desc.pixelFormat = pixelFormat;
    desc.arrayLength = 1;
    desc.mipmapLevelCount = 1;
    if (surface->msaaSampleCount > 1)
    {
        desc.textureType = MTLTextureType2DMultisample;
        desc.sampleCount = surface->msaaSampleCount;
    }
    return desc;
}

// Describes the engine's pair at target size; SystemDescription gives the system size with one
// sample.
RenderSurfaceDesc TargetDescription(const KorvaDisplaySurfaceMTL* surface)
{
    return { static_cast<int>(surface->targetWidth), static_cast<int>(surface->targetHeight),
             surface->msaaSampleCount, 1 };
}

RenderSurfaceDesc SystemDescription(const KorvaDisplaySurfaceMTL* surface)
{
    return { static_cast<int>(surface->systemWidth), static_cast<int>(surface->systemHeight), 1, 1 };
}
}

// The number of the frame started last, or 0 before the first.
int KorvaMetalFrameNumber()
{
    return gMetalFrameNumber.load();
}

// Configures the layer and allocates no texture, since the layer supplies one with each drawable.
// The old drawable's texture is let go because it may have the former size or format.
void CreateSystemRenderingSurfaceMTL(KorvaDisplaySurfaceMTL* surface)
{
    if (surface == nullptr)
        return;
    surface->drawableTexture.reset();
    const unsigned format = MetalColorFormat(surface);
    if (CAMetalLayer* layer = surface->layer)
    {
        layer->setPresentsWithTransaction(false);
        layer->setDrawsAsynchronously(true);
        layer->setBackgroundColor(0, 0, 0, 1);
        layer->setDevice(surface->device);
        layer->setPixelFormat(static_cast<int>(format));
        // Lets the drawable's texture be read and sampled too, not just rendered to.
        layer->setFramebufferOnly(false);
    }
    surface->colorFormat = format;
}

void DestroySystemRenderingSurfaceMTL(KorvaDisplaySurfaceMTL* surface)
{
    if (surface != nullptr)
        surface->drawableTexture.reset();
}

// targetColorRT is the single-sampled offscreen target and targetAAColorRT the multisampled one.
// Either may be missing: without the first, rendering ends in the drawable itself; without the
// second, nothing is resolved.
void CreateRenderingSurfaceMTL(KorvaDisplaySurfaceMTL* surface)
{
    if (surface == nullptr)
        return;
    DestroyRenderingSurfaceMTL(surface);
    MTLTextureDescriptor desc = TargetDescriptor(surface, static_cast<int>(MetalColorFormat(surface)));
    // The descriptor may have come back multisampled; the offscreen target receives the resolved
    // image and needs one sample.
    desc.textureType = MTLTextureType2D;
    desc.sampleCount = 1;
    const bool sizeDiffers =
        surface->targetWidth != surface->systemWidth || surface->targetHeight != surface->systemHeight;
    if (sizeDiffers || surface->useTextureCache)
    {
        if (surface->useTextureCache)
            surface->textureCache = CreateCVTextureCache();
        if (surface->textureCache != nullptr)
        {
            surface->textureCacheTexture = CreateReadableRTFromCVTextureCache(
                surface->textureCache, surface->targetWidth, surface->targetHeight, &surface->textureCachePixelBuffer);
            // The texture belongs to the cache object, so a shared reference is taken in place of
            // a new texture.
            surface->targetColorRT = HoldTexture(GetMetalTextureFromCVTextureCache(surface->textureCacheTexture));
        }
        else
        {
            surface->targetColorRT = MakeTexture(surface, desc);
        }
        if (surface->targetColorRT != nullptr)
            surface->targetColorRT->setLabel("targetColorRT");
    }
    if (surface->msaaSampleCount > 1)
    {
        // The same descriptor is reused, so size and format match the texture it resolves into.
        desc.textureType = MTLTextureType2DMultisample;
        desc.sampleCount = surface->msaaSampleCount;
        surface->targetAAColorRT = MakeTexture(surface, desc);
        if (surface->targetAAColorRT != nullptr)
            surface->targetAAColorRT->setLabel("targetAAColorRT");
    }
}

// The shared references are dropped before the cache objects that supplied the texture are
// released. Clearing the pointers avoids a second release.
void DestroyRenderingSurfaceMTL(KorvaDisplaySurfaceMTL* surface)
{
    if (surface == nullptr)
        return;
    surface->targetColorRT.reset();
    surface->targetAAColorRT.reset();
    if (surface->textureCacheTexture != nullptr)
        CFRelease(surface->textureCacheTexture);
    if (surface->textureCachePixelBuffer != nullptr)
        CFRelease(surface->textureCachePixelBuffer);
    if (surface->textureCache != nullptr)
        CFRelease(surface->textureCache);
    surface->textureCacheTexture = nullptr;
    surface->textureCachePixelBuffer = nullptr;
    surface->textureCache = nullptr;
}

// Depth and stencil are two separate textures here, while the GLES half packs them into one buffer
// when it can. Either is null if it cannot be made.
void CreateSharedDepthbufferMTL(KorvaDisplaySurfaceMTL* surface)
{
    if (surface == nullptr)
        return;
    // Made even when depth and stencil are not wanted.
    surface->depthTexture = MakeTexture(surface, TargetDescriptor(surface, 252));
    surface->stencilTexture = MakeTexture(surface, TargetDescriptor(surface, 253));
}

void DestroySharedDepthbufferMTL(KorvaDisplaySurfaceMTL* surface)
{
    if (surface == nullptr)
        return;
    surface->depthTexture.reset();
    surface->stencilTexture.reset();
}

// No drawable exists yet, so colour handles that depend on one are dummies or lack their resolve
// texture until PrepareRenderingMTL fills them in.
void CreateKorvaRenderBuffersMTL(KorvaDisplaySurfaceMTL* surface)
{
    if (surface == nullptr)
        return;
    const RenderSurfaceDesc target = TargetDescription(surface);
    const RenderSurfaceDesc system = SystemDescription(surface);
    // The resolve texture is null when there is no offscreen target; the drawable takes that place
    // each frame.
    if (surface->targetAAColorRT != nullptr)
        surface->engineColorBuffer = KorvaCreateExternalColorSurfaceMTL(
            surface->engineColorBuffer, surface->targetAAColorRT.get(), surface->targetColorRT.get(), &target);
    else if (surface->targetColorRT != nullptr)
        surface->engineColorBuffer =
            KorvaCreateExternalSurfaceMTL(surface->engineColorBuffer, 1, surface->targetColorRT.get(), &target);
    else
        surface->engineColorBuffer = KorvaCreateDummySurface(apiMetal, surface->engineColorBuffer, 1, &system);
    surface->engineDepthBuffer = KorvaCreateExternalDepthSurfaceMTL(
        surface->engineDepthBuffer, surface->depthTexture.get(), surface->stencilTexture.get(), &target);

    // The system pair is needed only for the blit from an offscreen target. Its colour is replaced
    // by each frame's drawable, while its depth stays a dummy.
    if (surface->targetColorRT != nullptr)
    {
        surface->systemColorBuffer = KorvaCreateDummySurface(apiMetal, surface->systemColorBuffer, 1, &system);
        surface->systemDepthBuffer = KorvaCreateDummySurface(apiMetal, surface->systemDepthBuffer, 0, &system);
    }
    else
    {
        DestroySystemHandles(surface);
    }
}

void DestroyKorvaRenderBuffersMTL(KorvaDisplaySurfaceMTL* surface)
{
    DestroyAllHandles(surface);
}

// Fetches the frame's drawable and puts its texture behind the handle that ends on screen: the
// system colour with an offscreen target, otherwise the engine's own colour. It must run before
// the frame is drawn, since the engine's handles still refer to the last drawable.
void PrepareRenderingMTL(KorvaDisplaySurfaceMTL* surface)
{
    if (surface == nullptr || surface->layer == nullptr)
        return;
    surface->drawable = surface->layer->nextDrawable();
    // Without a drawable the handles stay as they were, and PresentMTL later skips the present.
    if (surface->drawable == nullptr)
        return;
    surface->drawableTexture = HoldTexture(surface->drawable->texture());
    if (surface->drawableTexture == nullptr)
    {
        // A drawable without a texture gives nothing to draw into, so the engine's pair is
        // disabled.
        KorvaDisableRenderBuffers(surface->engineColorBuffer, surface->engineDepthBuffer);
        return;
    }
    if (surface->targetColorRT != nullptr)
    {
        const RenderSurfaceDesc system = SystemDescription(surface);
        surface->systemColorBuffer =
            KorvaCreateExternalSurfaceMTL(surface->systemColorBuffer, 1, surface->drawableTexture.get(), &system);
    }
    else
    {
        const RenderSurfaceDesc target = TargetDescription(surface);
        // With multisampling the engine draws into the AA texture and resolves into the drawable;
        // without it, directly into the drawable.
        if (surface->targetAAColorRT != nullptr)
            surface->engineColorBuffer = KorvaCreateExternalColorSurfaceMTL(
                surface->engineColorBuffer, surface->targetAAColorRT.get(), surface->drawableTexture.get(), &target);
        else
            surface->engineColorBuffer =
                KorvaCreateExternalSurfaceMTL(surface->engineColorBuffer, 1, surface->drawableTexture.get(), &target);
    }
    // The system pair stands in when the engine's pair is incomplete; the same choice is made when
    // the frame starts and for a screenshot.
    if (surface->engineColorBuffer != nullptr && surface->engineDepthBuffer != nullptr)
        KorvaSetAsDefaultFBOMetal(surface->engineColorBuffer, surface->engineDepthBuffer);
    else
        KorvaSetAsDefaultFBOMetal(surface->systemColorBuffer, surface->systemDepthBuffer);
}

// Must come after PresentMTL, which needs the drawable. A layer has only a few drawables, so
// keeping one longer could make nextDrawable wait.
void TeardownRenderingMTL(KorvaDisplaySurfaceMTL* surface)
{
    if (surface == nullptr)
        return;
    surface->drawableTexture.reset();
    surface->drawable.reset();
}

void PrepareFrameRenderingMTL()
{
    KorvaDisplaySurfaceMTL* surface = MainDisplaySurfaceMTL();
    if (surface == nullptr)
        return;
    // fetch_add returns the value before the addition, so 1 is added again: a counter at 4 becomes
    // 5 and frame is 5.
    const int32_t frame = gMetalFrameNumber.fetch_add(1, std::memory_order_seq_cst) + 1;
    if (surface->engineColorBuffer != nullptr && surface->engineDepthBuffer != nullptr)
        KorvaStartMetalFrame(surface->engineColorBuffer, surface->engineDepthBuffer, frame);
    else
        KorvaStartMetalFrame(surface->systemColorBuffer, surface->systemDepthBuffer, frame);
}

// Ends the frame opened by PrepareFrameRenderingMTL, and must follow PresentMTL, which records the
// present on a buffer not yet committed.
void TeardownFrameRenderingMTL()
{
    MTLCommandBuffer* buffer = static_cast<MTLCommandBuffer*>(KorvaPrepareEndMetalFrame());
    if (buffer == nullptr)
        return;
    const int32_t frame = gMetalFrameNumber.load();
    // The number is captured by value because the handler runs when the GPU is done, by which time
    // the counter may belong to a later frame. Handlers have to be added before commit.
    buffer->addCompletedHandler([frame](MTLCommandBuffer*) { KorvaFinishedMetalFrame(frame); });
    buffer->commit();
}

// There is no resolve step as in GLES, because the engine's colour surface carries its own resolve
// texture. The screenshot is taken from the engine's pair before the blit, and the delegate is
// told after it.
void PreparePresentMTL(KorvaDisplaySurfaceMTL* surface)
{
    if (surface == nullptr)
        return;
    const bool enginePair = surface->engineColorBuffer != nullptr && surface->engineDepthBuffer != nullptr;
    if (surface->allowScreenshot && KorvaIsCaptureScreenshotRequested())
    {
        if (enginePair)
            KorvaSetFBOMetal(surface->engineColorBuffer, surface->engineDepthBuffer);
        else
            KorvaSetFBOMetal(surface->systemColorBuffer, surface->systemDepthBuffer);
        KorvaCaptureScreenshot();
    }

    // Without an offscreen target the image is already in the drawable. Otherwise the system pair,
    // wrapping the drawable since PrepareRenderingMTL, becomes the target and the image is scaled
    // into it.
    if (surface->targetColorRT != nullptr)
    {
        NSAssert(surface->systemColorBuffer != 0 && surface->systemDepthBuffer != 0,
                 "surface->systemColorBuffer != 0 && surface->systemDepthBuffer != 0");
        if (surface->systemColorBuffer != nullptr && surface->systemDepthBuffer != nullptr)
        {
            KorvaSetAsDefaultFBOMetal(surface->systemColorBuffer, surface->systemDepthBuffer);
            KorvaSetFBOMetal(surface->systemColorBuffer, surface->systemDepthBuffer);
            KorvaBlitToSystemFBOMetal(surface->targetColorRT.get(), static_cast<int>(surface->targetWidth),
                                      static_cast<int>(surface->targetHeight), surface->systemWidth,
                                      surface->systemHeight);
        }
    }

    NotifyFrameResolved();
}

// Only schedules the present: the drawable is shown once the command buffer has been committed and
// run. With no current buffer, nothing is presented.
void PresentMTL(KorvaDisplaySurfaceMTL* surface)
{
    if (surface == nullptr || surface->drawable == nullptr)
        return;
    if (MTLCommandBuffer* buffer = static_cast<MTLCommandBuffer*>(KorvaCurrentMTLCommandBuffer()))
        buffer->presentDrawable(surface->drawable.get());
}
