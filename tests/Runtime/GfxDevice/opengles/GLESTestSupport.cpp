#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"

#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Platform/QuartzCore/EAGLContext.h"
#include "Platform/QuartzCore/EGLHost.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"
#include "fakes/ShellDeviceDouble.h"

namespace glestest
{
int ProcessAPI()
{
    const char* overrideVersion = std::getenv("MESA_GLES_VERSION_OVERRIDE");
    return overrideVersion != nullptr && std::strncmp(overrideVersion, "2.", 2) == 0 ? 2 : 3;
}

GfxDeviceRenderer ProcessRenderer()
{
    return ProcessAPI() == 2 ? kGfxRendererOpenGLES20 : kGfxRendererOpenGLES30;
}

namespace
{
SystemFramebuffer gSystem;

void DestroySystemFramebuffer()
{
    if (gSystem.color == nullptr)
        return;
    const int api = ProcessAPI();
    GLuint renderbuffers[2] = { static_cast<gles::RenderSurfaceGLES*>(gSystem.color)->renderbufferID,
                                static_cast<gles::RenderSurfaceGLES*>(gSystem.depth)->renderbufferID };
    glDeleteRenderbuffers(2, renderbuffers);
    KorvaDestroyExternalSurface(api, gSystem.color);
    KorvaDestroyExternalSurface(api, gSystem.depth);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &gSystem.framebuffer);
    gSystem = SystemFramebuffer();
}
}

bool MakeContext(int width, int height)
{
    static std::shared_ptr<EAGLContext> context;
    if (context == nullptr)
    {
        if (!eglhost::InitializeHeadless())
            return false;
        context = EAGLContext::initWithAPI(static_cast<EAGLRenderingAPI>(ProcessAPI()));
        if (context == nullptr || !EAGLContext::setCurrentContext(context.get()))
        {
            context = nullptr;
            return false;
        }
    }
    shelldouble::Config().dataContext = context.get();
    shelldouble::Config().mainScreenContext = context.get();
    shelldouble::Config().context = context.get();
    if (gSystem.color != nullptr && gSystem.width == width && gSystem.height == height)
    {
        BindSystemFramebuffer();
        return true;
    }
    DestroySystemFramebuffer();

    // As the shell's surfaces do: render buffers in an own frame buffer, registered with the engine.
    GLuint buffers[2] = { 0, 0 };
    glGenRenderbuffers(2, buffers);
    glBindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, width, height);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return false;

    RenderSurfaceDesc desc = { width, height, 1, 0 };
    gSystem.color = KorvaCreateExternalSurfaceGLES(nullptr, 1, 0, buffers[0], GL_RGBA8_OES, &desc);
    gSystem.depth = KorvaCreateExternalSurfaceGLES(nullptr, 0, 0, buffers[1], GL_DEPTH24_STENCIL8_OES, &desc);
    gSystem.framebuffer = framebuffer;
    gSystem.width = width;
    gSystem.height = height;
    KorvaRegisterFBO(gSystem.color, gSystem.depth, framebuffer);
    KorvaSetAsDefaultFBO(gSystem.color, gSystem.depth);
    BindSystemFramebuffer();
    return gSystem.color != nullptr && gSystem.depth != nullptr;
}

const SystemFramebuffer& System()
{
    return gSystem;
}

void BindSystemFramebuffer()
{
    glBindFramebuffer(GL_FRAMEBUFFER, gSystem.framebuffer);
    glViewport(0, 0, gSystem.width, gSystem.height);
}

namespace
{
std::vector<std::string> gConsoleLines;

bool CaptureLine(LogType, const char* format, va_list args)
{
    char buffer[8192];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    gConsoleLines.emplace_back(buffer);
    return false;
}
}

ConsoleCapture::ConsoleCapture()
{
    gConsoleLines.clear();
    SetLogEntryHandler(&CaptureLine);
}

ConsoleCapture::~ConsoleCapture()
{
    SetLogEntryHandler(nullptr);
}

const std::vector<std::string>& ConsoleCapture::Lines() const
{
    return gConsoleLines;
}

bool ConsoleCapture::Contains(const std::string& text) const
{
    return Count(text) > 0;
}

int ConsoleCapture::Count(const std::string& text) const
{
    return (int)std::count_if(gConsoleLines.begin(), gConsoleLines.end(),
                              [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

namespace
{
FakeDriver* gFake = nullptr;

struct Saved
{
    CoreFuncGLES* core;
    ExtFuncGLES* ext;
    gles::internal::ProcAddressLookup lookup;
    GraphicsCapsGLES* caps;
};
Saved gSaved;

void Record(const char* name, std::initializer_list<uintptr_t> args)
{
    gFake->calls.push_back(FakeDriver::Call{ name, args });
}

const GLubyte* GL_APIENTRY FakeGetString(GLenum name)
{
    const char* text = nullptr;
    switch (name)
    {
        case GL_RENDERER: text = gFake->renderer; break;
        case GL_VENDOR: text = gFake->vendor; break;
        case GL_VERSION: text = gFake->version; break;
        case GL_EXTENSIONS: text = gFake->extensions; break;
        default: break;
    }
    return reinterpret_cast<const GLubyte*>(text);
}

void GL_APIENTRY FakeGetIntegerv(GLenum name, GLint* value)
{
    auto found = gFake->integers.find(name);
    if (found != gFake->integers.end())
        *value = found->second;
}

void GL_APIENTRY FakeBindBuffer(GLenum target, GLuint buffer)
{
    Record("glBindBuffer", { target, buffer });
}

void GL_APIENTRY FakeVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                         const void* pointer)
{
    Record("glVertexAttribPointer", { index, (uintptr_t)size, type, normalized, (uintptr_t)stride, (uintptr_t)pointer });
}

void GL_APIENTRY FakeDeleteBuffers(GLsizei count, const GLuint* buffers)
{
    Record("glDeleteBuffers", { (uintptr_t)count, count > 0 ? buffers[0] : 0u });
}

void GL_APIENTRY FakeBindVertexArray(GLuint array)
{
    Record("glBindVertexArray", { array });
}

void GL_APIENTRY FakeEnableVertexAttribArray(GLuint index)
{
    Record("glEnableVertexAttribArray", { index });
}

void GL_APIENTRY FakeDisableVertexAttribArray(GLuint index)
{
    Record("glDisableVertexAttribArray", { index });
}

uintptr_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

void GL_APIENTRY FakeEnable(GLenum cap) { Record("glEnable", { cap }); }
void GL_APIENTRY FakeDisable(GLenum cap) { Record("glDisable", { cap }); }
void GL_APIENTRY FakeColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a)
{
    Record("glColorMask", { r, g, b, a });
}
void GL_APIENTRY FakeBlendFuncSeparate(GLenum src, GLenum dst, GLenum srcAlpha, GLenum dstAlpha)
{
    Record("glBlendFuncSeparate", { src, dst, srcAlpha, dstAlpha });
}
void GL_APIENTRY FakeBlendEquationSeparate(GLenum rgb, GLenum alpha)
{
    Record("glBlendEquationSeparate", { rgb, alpha });
}
void GL_APIENTRY FakeDepthFunc(GLenum func) { Record("glDepthFunc", { func }); }
void GL_APIENTRY FakeDepthMask(GLboolean flag) { Record("glDepthMask", { flag }); }
void GL_APIENTRY FakeStencilFunc(GLenum func, GLint ref, GLuint mask)
{
    Record("glStencilFunc", { func, (uintptr_t)ref, mask });
}
void GL_APIENTRY FakeStencilFuncSeparate(GLenum face, GLenum func, GLint ref, GLuint mask)
{
    Record("glStencilFuncSeparate", { face, func, (uintptr_t)ref, mask });
}
void GL_APIENTRY FakeStencilOp(GLenum fail, GLenum zfail, GLenum pass) { Record("glStencilOp", { fail, zfail, pass }); }
void GL_APIENTRY FakeStencilOpSeparate(GLenum face, GLenum fail, GLenum zfail, GLenum pass)
{
    Record("glStencilOpSeparate", { face, fail, zfail, pass });
}
void GL_APIENTRY FakeStencilMask(GLuint mask) { Record("glStencilMask", { mask }); }
void GL_APIENTRY FakeCullFace(GLenum mode) { Record("glCullFace", { mode }); }
void GL_APIENTRY FakePolygonOffset(GLfloat factor, GLfloat units)
{
    Record("glPolygonOffset", { FloatBits(factor), FloatBits(units) });
}
void GL_APIENTRY FakeActiveTexture(GLenum unit) { Record("glActiveTexture", { unit }); }
void GL_APIENTRY FakeBindTexture(GLenum target, GLuint texture) { Record("glBindTexture", { target, texture }); }
void GL_APIENTRY FakeUseProgram(GLuint program) { Record("glUseProgram", { program }); }
void GL_APIENTRY FakeGenBuffers(GLsizei count, GLuint* buffers)
{
    for (GLsizei i = 0; i < count; ++i)
        buffers[i] = gFake->nextBufferName++;
    Record("glGenBuffers", { (uintptr_t)count, count > 0 ? buffers[0] : 0u });
}
void GL_APIENTRY FakeBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage)
{
    Record("glBufferData", { target, (uintptr_t)size, data != nullptr ? 1u : 0u, usage });
}
void GL_APIENTRY FakeBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
{
    Record("glBufferSubData", { target, (uintptr_t)offset, (uintptr_t)size, data != nullptr ? 1u : 0u });
}
void* GL_APIENTRY FakeMapBufferRange(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access)
{
    Record("glMapBufferRange", { target, (uintptr_t)offset, (uintptr_t)length, access });
    return gFake->mapStorage.data();
}
void GL_APIENTRY FakeFlushMappedBufferRange(GLenum target, GLintptr offset, GLsizeiptr length)
{
    Record("glFlushMappedBufferRange", { target, (uintptr_t)offset, (uintptr_t)length });
}
GLboolean GL_APIENTRY FakeUnmapBuffer(GLenum target)
{
    Record("glUnmapBuffer", { target });
    return GL_TRUE;
}
void GL_APIENTRY FakeBindBufferBase(GLenum target, GLuint index, GLuint buffer)
{
    Record("glBindBufferBase", { target, index, buffer });
}
void GL_APIENTRY FakeVertexAttribIPointer(GLuint index, GLint size, GLenum type, GLsizei stride, const void* pointer)
{
    Record("glVertexAttribIPointer", { index, (uintptr_t)size, type, (uintptr_t)stride, (uintptr_t)pointer });
}
void GL_APIENTRY FakeAlphaFuncQCOM(GLenum func, GLclampf ref)
{
    Record("glAlphaFuncQCOM", { func, FloatBits(ref) });
}

GLFuncPtr RecordingLookup(const char* name)
{
    gFake->asked.emplace_back(name);
    if (std::find(gFake->provided.begin(), gFake->provided.end(), name) == gFake->provided.end())
        return nullptr;
    return FakeDriver::PointerFor(name);
}

// Never called: distinct addresses standing for looked-up functions.
char gPointerTargets[256];
std::vector<std::string> gPointerNames;
}

GLFuncPtr FakeDriver::PointerFor(const std::string& name)
{
    auto found = std::find(gPointerNames.begin(), gPointerNames.end(), name);
    size_t index = (size_t)(found - gPointerNames.begin());
    if (found == gPointerNames.end())
        gPointerNames.push_back(name);
    return reinterpret_cast<GLFuncPtr>(&gPointerTargets[index % sizeof(gPointerTargets)]);
}

FakeDriver::FakeDriver()
{
    gSaved = Saved{ gCoreFuncGLES, gExtFuncGLES, gles::internal::gProcAddressLookup, g_GraphicsCapsGLES };
    gFake = this;
    gles::internal::gProcAddressLookup = &RecordingLookup;
    InvalidateExtensionCache();
    Install();
}

FakeDriver::~FakeDriver()
{
    gCoreFuncGLES = gSaved.core;
    gExtFuncGLES = gSaved.ext;
    gles::internal::gProcAddressLookup = gSaved.lookup;
    g_GraphicsCapsGLES = gSaved.caps;
    InvalidateExtensionCache();
    gFake = nullptr;
}

void FakeDriver::Install()
{
    core = CoreFuncGLES{};
    ext = ExtFuncGLES{};
    core.glGetString = &FakeGetString;
    core.glGetIntegerv = &FakeGetIntegerv;
    core.glBindBuffer = &FakeBindBuffer;
    core.glVertexAttribPointer = &FakeVertexAttribPointer;
    core.glDeleteBuffers = &FakeDeleteBuffers;
    core.glBindVertexArray = &FakeBindVertexArray;
    core.glEnableVertexAttribArray = &FakeEnableVertexAttribArray;
    core.glDisableVertexAttribArray = &FakeDisableVertexAttribArray;
    gCoreFuncGLES = &core;
    gExtFuncGLES = &ext;
}

void FakeDriver::InstallStateRecorders()
{
    core.glEnable = &FakeEnable;
    core.glDisable = &FakeDisable;
    core.glColorMask = &FakeColorMask;
    core.glBlendFuncSeparate = &FakeBlendFuncSeparate;
    core.glBlendEquationSeparate = &FakeBlendEquationSeparate;
    core.glDepthFunc = &FakeDepthFunc;
    core.glDepthMask = &FakeDepthMask;
    core.glStencilFunc = &FakeStencilFunc;
    core.glStencilFuncSeparate = &FakeStencilFuncSeparate;
    core.glStencilOp = &FakeStencilOp;
    core.glStencilOpSeparate = &FakeStencilOpSeparate;
    core.glStencilMask = &FakeStencilMask;
    core.glCullFace = &FakeCullFace;
    core.glPolygonOffset = &FakePolygonOffset;
    core.glActiveTexture = &FakeActiveTexture;
    core.glBindTexture = &FakeBindTexture;
    core.glUseProgram = &FakeUseProgram;
    core.glGenBuffers = &FakeGenBuffers;
    core.glBufferData = &FakeBufferData;
    core.glBufferSubData = &FakeBufferSubData;
    core.glMapBufferRange = &FakeMapBufferRange;
    core.glFlushMappedBufferRange = &FakeFlushMappedBufferRange;
    core.glUnmapBuffer = &FakeUnmapBuffer;
    core.glBindBufferBase = &FakeBindBufferBase;
    core.glVertexAttribIPointer = &FakeVertexAttribIPointer;
    ext.glAlphaFuncQCOM = &FakeAlphaFuncQCOM;
}

std::vector<std::string> FakeDriver::Trace() const
{
    std::vector<std::string> trace;
    for (const Call& call : calls)
    {
        std::string line = call.name + "(";
        for (size_t i = 0; i < call.args.size(); ++i)
            line += (i > 0 ? ", " : "") + std::to_string(call.args[i]);
        trace.push_back(line + ")");
    }
    return trace;
}

int FakeDriver::CallCount(const std::string& name) const
{
    return (int)std::count_if(calls.begin(), calls.end(), [&](const Call& call) { return call.name == name; });
}
}
