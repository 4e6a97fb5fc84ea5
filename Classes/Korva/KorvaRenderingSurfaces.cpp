#include "Classes/Korva/KorvaRenderingSurfaces.h"

#include <GLES3/gl3.h>
#include <cstdio>

#include "Classes/Korva/DisplayManager.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/QuartzCore/CALayer.h"
#include "Platform/QuartzCore/EAGLContext.h"

#define GLES_CHK(call)                            \
    do                                            \
    {                                             \
        call;                                     \
        CheckGLESError(__FILE__, __LINE__);       \
    } while (0)

namespace
{
const unsigned kColorFormatRGBA8 = 0x8058;
const unsigned kDepthFormatPacked = 0x88F0;
}

KorvaDisplaySurfaceGLES::~KorvaDisplaySurfaceGLES()
{
    if (context == nullptr)
        return;
    DestroySharedDepthbufferGLES(this);
    DestroySystemRenderingSurfaceGLES(this);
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
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        std::printf("OpenGLES error 0x%04X in %s:%i\n", error, file, line);
}

void InitRenderingGLES()
{
    const int api = KorvaSelectedRenderingAPI();
    NSAssert(api == apiOpenGLES2 || api == apiOpenGLES3, "api == apiOpenGLES2 || api == apiOpenGLES3");
}

void InitRenderingMTL()
{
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
        surface->context->renderbufferStorage(GL_RENDERBUFFER, nullptr);
        GLES_CHK(glBindRenderbuffer(GL_RENDERBUFFER, 0));
        GLES_CHK(glDeleteRenderbuffers(1, &surface->systemColorRenderbuffer));
        surface->systemColorRenderbuffer = 0;
    }
    if (surface->systemFramebuffer != 0)
    {
        GLES_CHK(glDeleteFramebuffers(1, &surface->systemFramebuffer));
        surface->systemFramebuffer = 0;
    }
}

void CreateSystemRenderingSurfaceGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr || surface->context == nullptr || surface->layer == nullptr)
        return;
    EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
    DestroySystemRenderingSurfaceGLES(surface);

    surface->layer->setOpaque(true);
    EAGLDrawableProperties properties;
    properties.retainedBacking = false;
    properties.colorFormat = kEAGLColorFormatRGBA8;
    surface->layer->setDrawableProperties(properties);
    surface->colorFormat = kColorFormatRGBA8;

    GLES_CHK(glGenRenderbuffers(1, &surface->systemColorRenderbuffer));
    GLES_CHK(glBindRenderbuffer(GL_RENDERBUFFER, surface->systemColorRenderbuffer));
    surface->context->renderbufferStorage(GL_RENDERBUFFER, surface->layer);

    GLES_CHK(glGenFramebuffers(1, &surface->systemFramebuffer));
    GLES_CHK(glBindFramebuffer(GL_FRAMEBUFFER, surface->systemFramebuffer));
    GLES_CHK(glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                       surface->systemColorRenderbuffer));
}

void DestroySharedDepthbufferGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr || surface->context == nullptr || surface->depthRenderbuffer == 0)
        return;
    EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
    GLES_CHK(glDeleteRenderbuffers(1, &surface->depthRenderbuffer));
    surface->depthRenderbuffer = 0;
}

void CreateSharedDepthbufferGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr || surface->context == nullptr)
        return;
    EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
    DestroySharedDepthbufferGLES(surface);
    if (surface->disableDepthAndStencil)
        return;
    surface->depthFormat = kDepthFormatPacked;
    GLES_CHK(glGenRenderbuffers(1, &surface->depthRenderbuffer));
    GLES_CHK(glBindRenderbuffer(GL_RENDERBUFFER, surface->depthRenderbuffer));
    GLES_CHK(glRenderbufferStorage(GL_RENDERBUFFER, surface->depthFormat, surface->targetWidth,
                                   surface->targetHeight));
    GLES_CHK(glBindFramebuffer(GL_FRAMEBUFFER, surface->systemFramebuffer));
    GLES_CHK(glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                       surface->depthRenderbuffer));
    GLES_CHK(glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                       surface->depthRenderbuffer));
}

void PrepareFrameRenderingGLES()
{
    DisplayConnection* display = DisplayManager::Instance()->mainDisplay();
    KorvaDisplaySurfaceGLES* surface = display != nullptr ? display->surfaceGLES() : nullptr;
    if (surface == nullptr || surface->systemFramebuffer == 0)
        return;
    // Without a window surface frame buffer 0 is of no use: the system frame buffer stands in for it.
    EAGLContext::setCurrentContext(surface->context.get());
    GLES_CHK(glBindFramebuffer(GL_FRAMEBUFFER, surface->systemFramebuffer));
    GLES_CHK(glViewport(0, 0, static_cast<GLsizei>(surface->systemWidth), static_cast<GLsizei>(surface->systemHeight)));
}

void TeardownFrameRenderingGLES()
{
}

void PresentGLES(KorvaDisplaySurfaceGLES* surface)
{
    if (surface == nullptr || surface->context == nullptr || surface->systemColorRenderbuffer == 0)
        return;
    EAGLContextSetCurrentAutoRestore autoRestore(surface->context.get());
    GLES_CHK(glBindRenderbuffer(GL_RENDERBUFFER, surface->systemColorRenderbuffer));
    surface->context->presentRenderbuffer(GL_RENDERBUFFER);
}

std::shared_ptr<EAGLContext> KorvaCreateContextEAGL(EAGLContext* parent, int api)
{
    if (parent != nullptr)
        return EAGLContext::initWithAPI(parent->API(), parent->sharegroup());
    return EAGLContext::initWithAPI(static_cast<EAGLRenderingAPI>(api));
}
