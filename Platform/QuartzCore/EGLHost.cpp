/*
 * Keeps one EGL display, config and drawing surface for the whole process and moves finished
 * frames to a window, to memory or to a PNG file. Either the headless or the window setup has to
 * succeed before a surface can be handed out, and whichever sets the display first rules out the
 * other. Presenting goes through a handler installed from outside. The copy and read functions
 * work on the GL context that is current and reach the render buffer through a temporary frame
 * buffer.
 */
#include "Platform/QuartzCore/EGLHost.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>

#include "Platform/QuartzCore/CALayer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace eglhost
{
namespace
{
struct Host
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLSurface pbuffer = EGL_NO_SURFACE;
    EGLSurface window = EGL_NO_SURFACE;
    PresentHandler presentHandler;
};

Host& GetHost()
{
    // Allocated once and not deleted, so the state can still be reached while other static objects
    // are being destroyed at exit.
    static Host* host = new Host();
    return *host;
}

void LogEGLError(const char* what)
{
    char text[160];
    // eglGetError also resets the error, so this has to run straight after the failing call,
    // before another EGL call replaces the code.
    std::snprintf(text, sizeof(text), "%s failed (EGL error 0x%04X)", what, eglGetError());
    ErrorString(text);
}

bool ChooseConfig(EGLDisplay display, EGLint surfaceType, EGLConfig& config)
{
    // The sizes are minimums and EGL sorts the matches, so the first one is taken. Both renderable
    // bits must be present in the config, because contexts of interface 2 and 3 are to share it.
    const EGLint attributes[] = {
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8,
        EGL_SURFACE_TYPE, surfaceType,
        EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT,
        EGL_NONE
    };
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1)
    {
        LogEGLError("eglChooseConfig (RGBA8, depth 24, stencil 8)");
        return false;
    }
    return true;
}

bool InitializeDisplay(EGLenum platform, void* nativeDisplay, EGLint surfaceType)
{
    Host& host = GetHost();
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr)
    {
        ErrorString("eglGetPlatformDisplayEXT is not available");
        return false;
    }
    EGLDisplay display = getPlatformDisplay(platform, nativeDisplay, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
    {
        LogEGLError("eglInitialize");
        return false;
    }
    EGLConfig config = nullptr;
    if (!ChooseConfig(display, surfaceType, config))
        return false;
    if (!eglBindAPI(EGL_OPENGL_ES_API))
    {
        LogEGLError("eglBindAPI");
        return false;
    }
    // Stored only once every step has worked: a failed attempt leaves IsInitialized false and lets
    // another platform be tried.
    host.display = display;
    host.config = config;
    return true;
}
}

bool InitializeHeadless()
{
    Host& host = GetHost();
    if (host.display != EGL_NO_DISPLAY)
        return true;
    if (!InitializeDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, EGL_PBUFFER_BIT))
        return false;
    const EGLint size[] = { EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE };
    host.pbuffer = eglCreatePbufferSurface(host.display, host.config, size);
    if (host.pbuffer == EGL_NO_SURFACE)
    {
        LogEGLError("eglCreatePbufferSurface");
        return false;
    }
    return true;
}

bool InitializeWindow(void* x11Display, unsigned long x11Window)
{
    Host& host = GetHost();
    if (host.display != EGL_NO_DISPLAY)
    {
        ErrorString("EGL is already set up; a window cannot be added");
        return false;
    }
    if (!InitializeDisplay(EGL_PLATFORM_X11_KHR, x11Display, EGL_WINDOW_BIT))
        return false;
    host.window = eglCreateWindowSurface(host.display, host.config, static_cast<EGLNativeWindowType>(x11Window),
                                         nullptr);
    if (host.window == EGL_NO_SURFACE)
    {
        LogEGLError("eglCreateWindowSurface");
        // Leave no half-made display behind: the host falls back to the headless one.
        eglTerminate(host.display);
        // With the display cleared, InitializeHeadless no longer takes its early return and sets
        // up its own.
        host.display = EGL_NO_DISPLAY;
        host.config = nullptr;
        return false;
    }
    return true;
}

void ShutdownWindow()
{
    Host& host = GetHost();
    if (host.window == EGL_NO_SURFACE)
        return;
    // EGL keeps a destroyed surface alive while it is current, so the calling thread lets go of it
    // first.
    eglMakeCurrent(host.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(host.display, host.window);
    host.window = EGL_NO_SURFACE;
}

bool IsInitialized()
{
    return GetHost().display != EGL_NO_DISPLAY;
}

bool HasWindowSurface()
{
    return GetHost().window != EGL_NO_SURFACE;
}

void* Display()
{
    return GetHost().display;
}

void* Config()
{
    return GetHost().config;
}

void* CurrentSurface()
{
    Host& host = GetHost();
    // Window and pbuffer are never both present, as each setup stops once a display exists. After
    // ShutdownWindow this gives EGL_NO_SURFACE.
    return host.window != EGL_NO_SURFACE ? host.window : host.pbuffer;
}

void SetPresentHandler(PresentHandler handler)
{
    GetHost().presentHandler = std::move(handler);
}

void Present(CAEAGLLayer& layer, unsigned renderbuffer, int width, int height)
{
    layer.countPresent();
    Host& host = GetHost();
    if (host.presentHandler)
        host.presentHandler(layer, renderbuffer, width, height);
}

namespace
{
// Attaches a render buffer of the current context to a temporary frame buffer, bound for reading and drawing
// (the form OpenGL ES 2.0 has too), and puts the previous bindings back when done.
class RenderbufferSource
{
public:
    explicit RenderbufferSource(unsigned renderbuffer)
    {
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_PreviousFramebuffer);
        glGetIntegerv(GL_RENDERBUFFER_BINDING, &m_PreviousRenderbuffer);
        glGenFramebuffers(1, &m_Framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_Framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
        m_Complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    ~RenderbufferSource()
    {
        // The old frame buffer is bound first, so the temporary one is no longer in use when it is
        // deleted.
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_PreviousFramebuffer));
        glDeleteFramebuffers(1, &m_Framebuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(m_PreviousRenderbuffer));
    }
    bool complete() const { return m_Complete; }

private:
    GLint m_PreviousFramebuffer = 0;
    GLint m_PreviousRenderbuffer = 0;
    GLuint m_Framebuffer = 0;
    bool m_Complete = false;
};

typedef void (*BlitFramebufferFunction)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield,
                                        GLenum);
}

bool CopyRenderbufferToWindow(unsigned renderbuffer, int width, int height, int windowWidth, int windowHeight)
{
    Host& host = GetHost();
    if (host.window == EGL_NO_SURFACE)
        return false;
    // Core in OpenGL ES 3.0; an OpenGL ES 2.0 context has no way to copy between frame buffers.
    static const BlitFramebufferFunction blit =
        reinterpret_cast<BlitFramebufferFunction>(eglGetProcAddress("glBlitFramebuffer"));
    // eglGetProcAddress may return an address for a function the context does not support, so the
    // version string decides too. The 11 characters compared are "OpenGL ES 2": a string starting
    // "OpenGL ES 2.0" is turned away, one starting "OpenGL ES 3.2" passes.
    const GLubyte* version = glGetString(GL_VERSION);
    const bool es3 = version != nullptr && std::strncmp(reinterpret_cast<const char*>(version), "OpenGL ES 2", 11) != 0;
    if (blit == nullptr || !es3)
    {
        static bool reported = false;
        if (!reported)
            ErrorString("The window needs an OpenGL ES 3.0 context to show frames");
        reported = true;
        return false;
    }
    {
        // The inner block ends the source's life before the swap, so the caller's bindings are
        // back by then.
        RenderbufferSource source(renderbuffer);
        if (!source.complete())
            return false;
        // Only the drawing side moves to frame buffer 0, the surface of the current context;
        // reading stays on the temporary one. The blit stretches to the window's size with no
        // regard for the aspect ratio: 640 by 480 into 1280 by 720 is scaled by 2 across and by
        // 1.5 down.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        blit(0, 0, width, height, 0, 0, windowWidth, windowHeight, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    return eglSwapBuffers(host.display, host.window) == EGL_TRUE;
}

void EndHeadlessFrame()
{
    Host& host = GetHost();
    // A window frame is swapped by CopyRenderbufferToWindow, so nothing happens here when there is
    // a window.
    if (host.window == EGL_NO_SURFACE && host.pbuffer != EGL_NO_SURFACE)
        eglSwapBuffers(host.display, host.pbuffer);
}

bool ReadRenderbufferPixels(unsigned renderbuffer, int width, int height, std::string& pixels)
{
    if (width <= 0 || height <= 0)
        return false;
    RenderbufferSource source(renderbuffer);
    if (!source.complete())
        return false;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    // glReadPixels gives the bottom row first, so it fills a scratch buffer; `pixels` is written
    // only after the read has succeeded.
    std::string bottomUp(rowBytes * static_cast<size_t>(height), '\0');
    GLint previousPack = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousPack);
    // An alignment of 1 keeps the rows packed. With 8, a picture 3 pixels wide would take 16 bytes
    // from row to row instead of 12 and overrun the buffer from the second row on.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, &bottomUp[0]);
    glPixelStorei(GL_PACK_ALIGNMENT, previousPack);
    if (glGetError() != GL_NO_ERROR)
        return false;
    pixels.resize(bottomUp.size());
    // Row y comes from row height - 1 - y: with 3 rows, 0 takes 2, 1 takes 1 and 2 takes 0.
    for (int y = 0; y < height; ++y)
        bottomUp.copy(&pixels[static_cast<size_t>(y) * rowBytes], rowBytes,
                      static_cast<size_t>(height - 1 - y) * rowBytes);
    return true;
}

bool WritePNG(const std::string& path, int width, int height, const std::string& pixels)
{
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    if (width <= 0 || height <= 0 || pixels.size() < rowBytes * static_cast<size_t>(height))
    {
        ErrorString("Cannot write a picture without pixels");
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
    {
        ErrorString(("Cannot open " + path + " for writing").c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool written = false;
    // libpng reports errors by jumping back here, where setjmp then gives a nonzero value;
    // `written` is still false and the clean-up below runs as usual.
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0)
    {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // Recorded runs write every frame: the fastest deflate level and one fixed row filter keep that cheap.
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, reinterpret_cast<png_const_bytep>(pixels.data() + static_cast<size_t>(y) * rowBytes));
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    // Buffered data may reach the disk only at fclose, so its result counts as part of the write.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
    {
        ErrorString(("Cannot write the picture " + path).c_str());
        return false;
    }
    return true;
}

void* GetProcAddress(const char* name)
{
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}
}
