/*
 * Maps EAGL contexts onto EGL ones and lets a render buffer stand in for a layer's screen surface.
 * A context is created within a share group and made current on a thread; it then gives the bound
 * render buffer storage of the layer's size, which ties the two together, and presenting finds the
 * layer from the buffer and passes both to the host. Storage and present calls fail unless the
 * context is current on the calling thread.
 */
#include "Platform/QuartzCore/EAGLContext.h"

#include <EGL/egl.h>
#include <GLES3/gl3.h>
#include <algorithm>

#include "Platform/QuartzCore/CALayer.h"
#include "Platform/QuartzCore/EGLHost.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// One per thread, as EGL's own current context is.
thread_local EAGLContext* tCurrentContext = nullptr;
}

void EAGLSharegroup::removeMember(void* context)
{
    m_Members.erase(std::remove(m_Members.begin(), m_Members.end(), context), m_Members.end());
}

EAGLContext::EAGLContext(EAGLRenderingAPI api, std::shared_ptr<EAGLSharegroup> sharegroup, void* context)
    : m_API(api), m_Sharegroup(std::move(sharegroup)), m_Context(context)
{
    m_Sharegroup->addMember(m_Context);
}

EAGLContext::~EAGLContext()
{
    // EGL puts off destroying a context that is still current, so it is released first; this also
    // keeps the thread's pointer from dangling.
    if (tCurrentContext == this)
        setCurrentContext(nullptr);
    // Leaves the group before the handle dies, so a later context can't be asked to share with a
    // destroyed one.
    m_Sharegroup->removeMember(m_Context);
    eglDestroyContext(eglhost::Display(), m_Context);
}

std::shared_ptr<EAGLContext> EAGLContext::initWithAPI(EAGLRenderingAPI api)
{
    return initWithAPI(api, nullptr);
}

std::shared_ptr<EAGLContext> EAGLContext::initWithAPI(EAGLRenderingAPI api, std::shared_ptr<EAGLSharegroup> sharegroup)
{
    if (api != kEAGLRenderingAPIOpenGLES2 && api != kEAGLRenderingAPIOpenGLES3)
        return nullptr;
    // A context made before any backend (a test, a tool) gets the headless display.
    if (!eglhost::IsInitialized() && !eglhost::InitializeHeadless())
        return nullptr;
    if (sharegroup == nullptr)
        sharegroup = std::make_shared<EAGLSharegroup>();

    const EGLint attributes[] = { EGL_CONTEXT_MAJOR_VERSION, static_cast<EGLint>(api), EGL_NONE };
    // With no context in the group to share with, the new one starts its own set of GL objects.
    EGLContext share = sharegroup->shareContext() != nullptr ? sharegroup->shareContext() : EGL_NO_CONTEXT;
    EGLContext context = eglCreateContext(eglhost::Display(), eglhost::Config(), share, attributes);
    if (context == EGL_NO_CONTEXT)
        return nullptr;
    return std::shared_ptr<EAGLContext>(new EAGLContext(api, std::move(sharegroup), context));
}

bool EAGLContext::setCurrentContext(EAGLContext* context)
{
    // Without a display there is nothing to bind: clearing succeeds, setting a context fails.
    if (!eglhost::IsInitialized())
    {
        tCurrentContext = nullptr;
        return context == nullptr;
    }
    EGLSurface surface = context != nullptr ? eglhost::CurrentSurface() : EGL_NO_SURFACE;
    EGLContext egl = context != nullptr ? context->m_Context : EGL_NO_CONTEXT;
    // On failure the thread's pointer keeps its old value.
    if (!eglMakeCurrent(eglhost::Display(), surface, surface, egl))
        return false;
    tCurrentContext = context;
    return true;
}

EAGLContext* EAGLContext::currentContext()
{
    return tCurrentContext;
}

bool EAGLContext::renderbufferStorage(unsigned target, CAEAGLLayer* drawable)
{
    if (target != GL_RENDERBUFFER || tCurrentContext != this)
        return false;
    GLint renderbuffer = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
    if (renderbuffer == 0)
        return false;

    // A null drawable only unties the buffer from its layer; the buffer's storage stays as it is.
    if (drawable == nullptr)
    {
        if (CAEAGLLayer* layer = CAEAGLLayer::layerWithDrawable(m_Sharegroup.get(), static_cast<unsigned>(renderbuffer)))
            layer->detachDrawable();
        return true;
    }

    const int width = drawable->drawablePixelWidth();
    const int height = drawable->drawablePixelHeight();
    if (width <= 0 || height <= 0)
        return false;
    const GLenum format = drawable->drawableProperties().colorFormat == kEAGLColorFormatRGB565 ? GL_RGB565 : GL_RGBA8;
    // Errors left by earlier calls are drained first, so the check below reports on the storage
    // call alone.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    if (glGetError() != GL_NO_ERROR)
        return false;
    // The size is fixed at this point. If the layer's bounds change later, presents go on using
    // the recorded size until storage is requested again.
    drawable->attachDrawable(m_Sharegroup.get(), static_cast<unsigned>(renderbuffer), width, height);
    return true;
}

bool EAGLContext::presentRenderbuffer(unsigned target)
{
    if (target != GL_RENDERBUFFER || tCurrentContext != this)
        return false;
    GLint renderbuffer = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
    return presentBoundRenderbuffer(target, static_cast<unsigned>(renderbuffer));
}

bool EAGLContext::presentBoundRenderbuffer(unsigned target, unsigned renderbuffer)
{
    if (target != GL_RENDERBUFFER || tCurrentContext != this)
        return false;
    // Buffer names are unique only within a share group, so the group is part of the key. A buffer
    // without a layer is not presented.
    CAEAGLLayer* layer = CAEAGLLayer::layerWithDrawable(m_Sharegroup.get(), renderbuffer);
    if (layer == nullptr)
        return false;
    eglhost::Present(*layer, renderbuffer, layer->drawableWidth(), layer->drawableHeight());
    return true;
}
