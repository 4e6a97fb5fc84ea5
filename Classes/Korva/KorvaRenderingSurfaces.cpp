#include "Classes/Korva/KorvaRenderingSurfaces.h"

#include <GLES3/gl3.h>
#include <cstdio>

#include "Classes/Korva/CVTextureCache.h"
#include "Classes/Korva/DisplayManager.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Classes/KorvaAppController.h"
#include "Classes/PluginBase/RenderPluginDelegate.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/QuartzCore/CALayer.h"
#include "Platform/QuartzCore/EAGLContext.h"
#include "Platform/QuartzCore/EAGLExtensions.h"
#include "Runtime/GfxDevice/RenderSurface.h"

namespace
{
// Errors are looked for after every call while surfaces are made and on the first presents after that: later
// presents repeat the same calls on the same objects, so a steady frame asks the driver nothing.
const unsigned kCheckedPresents = 3;
unsigned gPresentsToCheck = kCheckedPresents;
bool gCheckErrors = true;
}

#define GLES_CHK(call)                          \
    do                                          \
    {                                           \
        call;                                   \
        if (gCheckErrors)                       \
            CheckGLESError(__FILE__, __LINE__); \
    } while (0)

extern "C" {
bool _supportsDiscard = false;
bool _supportsMSAA = false;
bool _supportsPackedStencil = false;
}

namespace
{
const unsigned kColorFormatRGBA8 = 0x8058;
const unsigned kDepthFormatPacked = 0x88F0;
const unsigned kDepthFormat24 = 0x81A6;

bool IsES3(const KorvaDisplaySurfaceGLES* surface)
{
    return surface->context != nullptr && surface->context->API() > kEAGLRenderingAPIOpenGLES2;
}

// Multisample storage: core under OpenGL ES 3.0; under 2.0 the extension's, made only with discard as well.
bool CanAllocateMultisampleStorage(const KorvaDisplaySurfaceGLES* surface)
{
    return IsES3(surface) || _supportsDiscard;
}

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

void DeleteFramebuffer(unsigned& name)
{
    if (name == 0)
        return;
    GLES_CHK(glDeleteFramebuffers(1, &name));
    name = 0;
}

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
    if (surface->msaaFramebuffer != 0)
        return surface->msaaFramebuffer;
    return surface->targetFramebuffer != 0 ? surface->targetFramebuffer : surface->systemFramebuffer;
}

KorvaDisplaySurfaceGLES* MainDisplaySurfaceGLES()
{
    DisplayConnection* display = DisplayManager::Instance()->mainDisplay();
    return display != nullptr ? display->surfaceGLES() : nullptr;
}

void DestroyHandle(int api, KorvaRenderBuffer& handle)
{
    if (handle == nullptr)
        return;
    KorvaDestroyExternalSurface(api, handle);
    handle = nullptr;
}
}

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

void CheckGLESError(const char* file, int line)
{
    GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        error = eaglext::TakeMissingEntryError();
    if (error != GL_NO_ERROR)
        std::printf("OpenGLES error 0x%04X in %s:%i\n", error, file, line);
}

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

void InitRenderingMTL()
{
}

bool AllocateRenderBufferStorageFromEAGLLayer(void* context, void* layer)
{
    EAGLContext* eagl = static_cast<EAGLContext*>(context);
    return eagl != nullptr && eagl->renderbufferStorage(GL_RENDERBUFFER, static_cast<CAEAGLLayer*>(layer));
}

void DeallocateRenderBufferStorageFromEAGLLayer(void* context)
{
    EAGLContext* eagl = static_cast<EAGLContext*>(context);
    if (eagl != nullptr)
        eagl->renderbufferStorage(GL_RENDERBUFFER, nullptr);
}

void CreateSystemRenderingSurfaceGLES(KorvaDisplaySurfaceGLES* surface)
{
    gPresentsToCheck = kCheckedPresents;
    if (surface == nullptr || surface->context == nullptr)
        return;
    EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
    DestroySystemRenderingSurfaceGLES(surface);

    if (surface->layer != nullptr)
    {
        surface->layer->setOpaque(true);
        EAGLDrawableProperties properties;
        properties.retainedBacking = false;
        properties.colorFormat = kEAGLColorFormatRGBA8;
        surface->layer->setDrawableProperties(properties);
    }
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

        GLES_CHK(glBindTexture(GL_TEXTURE_2D, surface->targetColorTexture));
        GLES_CHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
        GLES_CHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR));
        GLES_CHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
        GLES_CHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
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

void DestroyRenderingSurfaceGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr || surface->context == nullptr)
        return;
    EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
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

void CreateSharedDepthbufferGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr || surface->context == nullptr)
        return;
    EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
    DestroySharedDepthbufferGLES(surface);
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
    if (_supportsPackedStencil)
        GLES_CHK(glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                           surface->depthRenderbuffer));
}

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
        colorRenderbuffer = 0;
    }

    surface->engineColorBuffer = KorvaCreateExternalSurfaceGLES(surface->engineColorBuffer, 1, colorTexture,
                                                                colorRenderbuffer, surface->colorFormat, &target);
    if (surface->depthRenderbuffer != 0)
        surface->engineDepthBuffer = KorvaCreateExternalSurfaceGLES(surface->engineDepthBuffer, 0, 0,
                                                                    surface->depthRenderbuffer, surface->depthFormat,
                                                                    &target);
    else
        surface->engineDepthBuffer = KorvaCreateDummySurface(surface->api, surface->engineDepthBuffer, 0, &target);
    KorvaRegisterFBO(surface->engineColorBuffer, surface->engineDepthBuffer, framebuffer);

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
        DestroyHandle(surface->api, surface->systemColorBuffer);
        DestroyHandle(surface->api, surface->systemDepthBuffer);
    }
}

void DestroyKorvaRenderBuffersGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr)
        return;
    DestroyHandle(surface->api, surface->engineColorBuffer);
    DestroyHandle(surface->api, surface->engineDepthBuffer);
    DestroyHandle(surface->api, surface->systemColorBuffer);
    DestroyHandle(surface->api, surface->systemDepthBuffer);
}

void PreparePresentGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr || surface->context == nullptr)
        return;
    gCheckErrors = gPresentsToCheck > 0;
    {
        EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
        if (surface->msaaFramebuffer != 0)
        {
            const unsigned drawFramebuffer =
                surface->targetFramebuffer != 0 ? surface->targetFramebuffer : surface->systemFramebuffer;
            const GLenum depthStencil[] = { GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT };
            if (IsES3(surface))
            {
                GLES_CHK(glBindFramebuffer(GL_READ_FRAMEBUFFER, surface->msaaFramebuffer));
                GLES_CHK(glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer));
                DropAttachments(surface, GL_READ_FRAMEBUFFER, 2, depthStencil);
                const GLint width = static_cast<GLint>(surface->targetWidth);
                const GLint height = static_cast<GLint>(surface->targetHeight);
                GLES_CHK(glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST));
            }
            else
            {
                GLES_CHK(glBindFramebuffer(eaglext::kReadFramebufferAPPLE, surface->msaaFramebuffer));
                GLES_CHK(glBindFramebuffer(eaglext::kDrawFramebufferAPPLE, drawFramebuffer));
                if (_supportsDiscard)
                    DropAttachments(surface, GL_READ_FRAMEBUFFER, 2, depthStencil);
                GLES_CHK(eaglext::ResolveMultisampleFramebufferAPPLE());
            }
        }

        if (surface->allowScreenshot && KorvaIsCaptureScreenshotRequested())
        {
            const unsigned framebuffer =
                surface->targetFramebuffer != 0 ? surface->targetFramebuffer : surface->systemFramebuffer;
            GLES_CHK(glBindFramebuffer(GL_FRAMEBUFFER, framebuffer));
            KorvaCaptureScreenshot();
        }
    }

    KorvaAppController* controller = GetAppController();
    RenderPluginDelegate* renderDelegate = controller != nullptr ? controller->renderDelegate() : nullptr;
    if (renderDelegate != nullptr && renderDelegate->respondsTo(kRenderPluginOnFrameResolved))
        renderDelegate->onFrameResolved();

    if (surface->targetColorTexture != 0)
    {
        KorvaDisplaySurfaceGLES* mainSurface = MainDisplaySurfaceGLES();
        EAGLContextSetCurrentAutoRestore autoRestore(mainSurface != nullptr ? mainSurface->context.get()
                                                                            : surface->context.get());
        NSAssert(surface->systemColorBuffer != 0 && surface->systemDepthBuffer != 0,
                 "surface->systemColorBuffer != 0 && surface->systemDepthBuffer != 0");
        if (surface->systemColorBuffer != nullptr && surface->systemDepthBuffer != nullptr)
        {
            KorvaSetAsDefaultFBO(surface->systemColorBuffer, surface->systemDepthBuffer);
            KorvaSetFBO(surface->systemColorBuffer, surface->systemDepthBuffer);
            KorvaBlitToSystemFB(surface->targetColorTexture, static_cast<int>(surface->targetWidth),
                                static_cast<int>(surface->targetHeight), surface->systemWidth, surface->systemHeight);
        }
    }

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
        DropAttachments(surface, GL_FRAMEBUFFER, 2, attachments + 1);
    }
}

void PresentGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr || surface->context == nullptr || surface->systemColorRenderbuffer == 0)
        return;
    EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
    GLES_CHK(glBindRenderbuffer(GL_RENDERBUFFER, surface->systemColorRenderbuffer));
    surface->context->presentBoundRenderbuffer(GL_RENDERBUFFER, surface->systemColorRenderbuffer);
    if (gPresentsToCheck > 0)
        --gPresentsToCheck;
    gCheckErrors = true;
}

void PrepareRenderingGLES(KorvaDisplaySurfaceGLES* surface)
{
}

void TeardownRenderingGLES(KorvaDisplaySurfaceGLES* surface)
{
}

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

std::shared_ptr<EAGLContext> KorvaCreateContextEAGL(EAGLContext* parent, int api)
{
    if (parent != nullptr)
        return EAGLContext::initWithAPI(parent->API(), parent->sharegroup());
    return EAGLContext::initWithAPI(static_cast<EAGLRenderingAPI>(api));
}

extern "C" void KorvaMakeCurrentContextEAGL(void* context)
{
    EAGLContext::setCurrentContext(static_cast<EAGLContext*>(context));
}
