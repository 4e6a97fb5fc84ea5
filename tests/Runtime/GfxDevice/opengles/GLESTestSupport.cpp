/*
 * Gives the OpenGL ES tests two ways to run. MakeContext sets up a real headless context with one
 * process-wide frame buffer that plays the part of the screen, and ConsoleCapture gathers the log
 * lines written meanwhile. FakeDriver instead swaps the engine's function tables and lookup for
 * functions that append their arguments to its call list and answer from its fields, until its
 * destructor puts the saved globals back. These functions reach the driver through one global
 * pointer, so one driver at a time may be alive. Tests then read the calls as text from Trace or
 * count them with CallCount.
 */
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
// Reads the major version from Mesa's own override variable, so the tests ask for the version that
// Mesa was told to offer. Only the prefix "2." selects 2: "2.0" gives 2, while "3.1", an unset
// variable or a bare "2" gives 3.
int ProcessAPI()
{
    const char* overrideVersion = std::getenv("MESA_GLES_VERSION_OVERRIDE");
    return overrideVersion != nullptr && std::strncmp(overrideVersion, "2.", 2) == 0 ? 2 : 3;
}

// Derived from ProcessAPI, so that the renderer a test picks agrees with the context MakeContext
// creates.
GfxDeviceRenderer ProcessRenderer()
{
    return ProcessAPI() == 2 ? kGfxRendererOpenGLES20 : kGfxRendererOpenGLES30;
}

namespace
{
// The one frame buffer standing for the screen. A null color surface means there is none, which
// both DestroySystemFramebuffer and the reuse check in MakeContext rely on.
SystemFramebuffer gSystem;

// Does nothing when no frame buffer exists. It makes GL calls, so the context that owns the
// objects has to be current.
void DestroySystemFramebuffer()
{
    if (gSystem.color == nullptr)
        return;
    const int api = ProcessAPI();
    // The GL names are stored in the surfaces, so they have to be read before the surfaces are
    // destroyed below.
    GLuint renderbuffers[2] = { static_cast<RenderSurfaceGLES*>(gSystem.color)->buffer,
                                static_cast<RenderSurfaceGLES*>(gSystem.depth)->buffer };
    glDeleteRenderbuffers(2, renderbuffers);
    KorvaDestroyExternalSurface(api, gSystem.color);
    KorvaDestroyExternalSurface(api, gSystem.depth);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &gSystem.framebuffer);
    // Back to the empty state, so that a second call returns early instead of deleting the same
    // names again.
    gSystem = SystemFramebuffer();
}
}

// Can be called before each test: the context is created once and kept for the process, and the
// frame buffer is rebuilt only when the size changes. For example, 64x64 twice in a row only
// rebinds, while 128x64 after that destroys the old one and builds another. Returns false when the
// headless display, the context, the frame buffer or one of its surfaces can't be had.
bool MakeContext(int width, int height)
{
    // The static pointer owns the context, which keeps the raw pointers handed to the shell double
    // below valid between calls.
    static std::shared_ptr<EAGLContext> context;
    if (context == nullptr)
    {
        if (!eglhost::InitializeHeadless())
            return false;
        context = EAGLContext::initWithAPI(static_cast<EAGLRenderingAPI>(ProcessAPI()));
        if (context == nullptr || !EAGLContext::setCurrentContext(context.get()))
        {
            // Cleared so that the next call tries again from the start rather than taking a
            // context that never became current for a usable one.
            context = nullptr;
            return false;
        }
    }
    // Set on every call, not just at creation, so the shell double again points at this context
    // even if a test has changed its configuration in between.
    shelldouble::Config().dataContext = context.get();
    shelldouble::Config().mainScreenContext = context.get();
    shelldouble::Config().context = context.get();
    if (gSystem.color != nullptr && gSystem.width == width && gSystem.height == height)
    {
        BindSystemFramebuffer();
        return true;
    }
    // gSystem has room for one frame buffer, so the old one has to go before its names are
    // overwritten.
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
    // Depth and stencil share one packed render buffer, attached at both points. ES 2.0 has no
    // combined depth-stencil attachment point, so the two separate calls work for either version.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
    // gSystem is still empty here, so after a failure the next call doesn't take the reuse path.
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
    // Takes the name and size from gSystem, so it has to come after the fields are filled in.
    BindSystemFramebuffer();
    return gSystem.color != nullptr && gSystem.depth != nullptr;
}

// The reference stays valid for the whole process, but what it shows changes when MakeContext is
// called with another size. Copy the fields if the old values are needed.
const SystemFramebuffer& System()
{
    return gSystem;
}

// Also resets the viewport to the full surface, since binding a frame buffer in GL leaves the
// viewport as the previous user set it.
void BindSystemFramebuffer()
{
    glBindFramebuffer(GL_FRAMEBUFFER, gSystem.framebuffer);
    glViewport(0, 0, gSystem.width, gSystem.height);
}

namespace
{
// Shared by all ConsoleCapture objects, because the log handler is a plain function and has no
// object to write to.
std::vector<std::string> gConsoleLines;

// Formats the message at once, as the argument list is only valid during the call. Text beyond
// 8191 characters is cut off; the last byte of the buffer is for the terminator.
bool CaptureLine(LogType, const char* format, va_list args)
{
    char buffer[8192];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    gConsoleLines.emplace_back(buffer);
    return false;
}
}

// Starts from an empty list, so lines from an earlier capture don't count. The list is cleared
// before the handler is set, so nothing logged from then on is lost.
ConsoleCapture::ConsoleCapture()
{
    gConsoleLines.clear();
    SetLogEntryHandler(&CaptureLine);
}

// Sets no handler at all rather than the one that was there before, so captures don't nest: the
// end of an inner one also ends the outer one.
ConsoleCapture::~ConsoleCapture()
{
    SetLogEntryHandler(nullptr);
}

// A reference to the live list: it grows with further log lines and is emptied when the next
// capture starts.
const std::vector<std::string>& ConsoleCapture::Lines() const
{
    return gConsoleLines;
}

bool ConsoleCapture::Contains(const std::string& text) const
{
    return Count(text) > 0;
}

// Counts lines, not occurrences: a line that holds the text twice adds one. The match is a
// case-sensitive substring search, so an empty text matches every line.
int ConsoleCapture::Count(const std::string& text) const
{
    return (int)std::count_if(gConsoleLines.begin(), gConsoleLines.end(),
                              [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

namespace
{
// The driver now in use. GL functions have fixed signatures with no room for a user pointer, so
// the fakes find their driver here. It is null outside a driver's lifetime, and no fake may be
// called then.
FakeDriver* gFake = nullptr;

// The engine's globals as they were before the fake driver. The constructor fills this by
// position, so the order of the fields has to match the list there.
struct Saved
{
    CoreFuncGLES* core;
    ExtFuncGLES* ext;
    gles::internal::ProcAddressLookup lookup;
    GraphicsCapsGLES* caps;
};
Saved gSaved;

// Appends one call in the order made. Arguments are widened to uintptr_t, so a negative number
// shows as a large one: on a 64-bit target, -1 becomes 18446744073709551615. Floats have to go
// through FloatBits, or their fraction would be lost.
void Record(const char* name, std::initializer_list<uintptr_t> args)
{
    gFake->calls.push_back(FakeDriver::Call{ name, args });
}

// Answers from the driver's fields at the time of the call, so a test can change them after
// installing. Other names give null. Like the other plain queries, it isn't recorded and so
// doesn't show up in Trace.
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

// A name the test hasn't set leaves the value untouched, so the caller sees whatever it had put
// there beforehand.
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

// With a buffer bound, the pointer is a byte offset into it, so the recorded number can be
// compared directly with the expected offset.
void GL_APIENTRY FakeVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                         const void* pointer)
{
    Record("glVertexAttribPointer", { index, (uintptr_t)size, type, normalized, (uintptr_t)stride, (uintptr_t)pointer });
}

// Records the count and the first name only: deleting 5, 6 and 7 shows as (3, 5). The count is
// checked first so that an empty array is never read. The other delete and generate fakes do the
// same.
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

// Keeps the exact bits, so tests compare floats without rounding: 1.0f is recorded as 1065353216
// (0x3F800000) and 0.0f as 0.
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
// The reference value is signed and is recorded by the widening rule described at Record.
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
void GL_APIENTRY FakeFrontFace(GLenum mode) { Record("glFrontFace", { mode }); }
void GL_APIENTRY FakePolygonOffset(GLfloat factor, GLfloat units)
{
    Record("glPolygonOffset", { FloatBits(factor), FloatBits(units) });
}
void GL_APIENTRY FakeActiveTexture(GLenum unit) { Record("glActiveTexture", { unit }); }
void GL_APIENTRY FakeBindTexture(GLenum target, GLuint texture) { Record("glBindTexture", { target, texture }); }
void GL_APIENTRY FakeUseProgram(GLuint program) { Record("glUseProgram", { program }); }
// Hands out consecutive names from the driver's counter, which makes them predictable in a trace.
// The call is recorded after the loop because it reads the first name written.
void GL_APIENTRY FakeGenBuffers(GLsizei count, GLuint* buffers)
{
    for (GLsizei i = 0; i < count; ++i)
        buffers[i] = gFake->nextBufferName++;
    Record("glGenBuffers", { (uintptr_t)count, count > 0 ? buffers[0] : 0u });
}
// Records whether there was data, not its address, since an address differs from run to run. The
// contents aren't kept.
void GL_APIENTRY FakeBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage)
{
    Record("glBufferData", { target, (uintptr_t)size, data != nullptr ? 1u : 0u, usage });
}
void GL_APIENTRY FakeBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
{
    Record("glBufferSubData", { target, (uintptr_t)offset, (uintptr_t)size, data != nullptr ? 1u : 0u });
}
// Returns the start of mapStorage whatever the offset, so a write through a mapping at offset 64
// lands at byte 0 of the storage. Nothing here resizes it: the test has to make it at least as
// long as the longest range mapped.
void* GL_APIENTRY FakeMapBufferRange(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access)
{
    Record("glMapBufferRange", { target, (uintptr_t)offset, (uintptr_t)length, access });
    return gFake->mapStorage.data();
}
void GL_APIENTRY FakeFlushMappedBufferRange(GLenum target, GLintptr offset, GLsizeiptr length)
{
    Record("glFlushMappedBufferRange", { target, (uintptr_t)offset, (uintptr_t)length });
}
// GL_TRUE tells the caller that the buffer contents survived the mapping, so it has no reason to
// upload them again.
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

// Texture uploads record the address itself, unlike the buffer fakes, so a test can tell which
// memory was passed. Null is recorded as 0 on the usual platforms.
uintptr_t Address(const void* data)
{
    return (uintptr_t)data;
}
// Size of one pixel with no row padding. The packed 16-bit types hold all channels in two bytes
// and so are handled before the format is looked at. Otherwise it is channels times channel size:
// GL_RGBA with GL_UNSIGNED_BYTE is 4 * 1 = 4, and GL_RGB with GL_HALF_FLOAT is 3 * 2 = 6. Formats
// not listed count as one channel.
size_t BytesPerPixel(GLenum format, GLenum type)
{
    if (type == GL_UNSIGNED_SHORT_5_6_5 || type == GL_UNSIGNED_SHORT_4_4_4_4 || type == GL_UNSIGNED_SHORT_5_5_5_1)
        return 2;
    // The half-float type has different values in ES 3.0 and in the ES 2.0 extension, so both are
    // tested.
    const size_t size = type == GL_FLOAT ? 4 : type == GL_HALF_FLOAT || type == GL_HALF_FLOAT_OES ? 2 : 1;
    switch (format)
    {
        case GL_RGBA: case GL_BGRA_EXT: return 4 * size;
        case GL_RGB: return 3 * size;
        case GL_LUMINANCE_ALPHA: case GL_RG: return 2 * size;
        default: return size;
    }
}
// Copies the pixels, as the caller may free or reuse its memory before the test looks. The rows
// are taken as tightly packed: 4x2 in GL_RGBA bytes keeps 4 * 2 * 4 = 32 bytes. An upload without
// data adds no entry, so the indices in uploads count only the calls that had data.
void KeepUpload(GLsizei w, GLsizei h, GLenum format, GLenum type, const void* data)
{
    if (data == nullptr)
        return;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    gFake->uploads.emplace_back(bytes, bytes + (size_t)w * (size_t)h * BytesPerPixel(format, type));
}
void GL_APIENTRY FakeGenTextures(GLsizei count, GLuint* names)
{
    for (GLsizei i = 0; i < count; ++i)
        names[i] = gFake->nextTextureName++;
    Record("glGenTextures", { (uintptr_t)count, count > 0 ? names[0] : 0u });
}
void GL_APIENTRY FakeDeleteTextures(GLsizei count, const GLuint* names)
{
    Record("glDeleteTextures", { (uintptr_t)count, count > 0 ? names[0] : 0u });
}
void GL_APIENTRY FakeTexStorage2D(GLenum target, GLsizei levels, GLenum format, GLsizei w, GLsizei h)
{
    Record("glTexStorage2D", { target, (uintptr_t)levels, format, (uintptr_t)w, (uintptr_t)h });
}
void GL_APIENTRY FakeTexStorage3D(GLenum target, GLsizei levels, GLenum format, GLsizei w, GLsizei h, GLsizei d)
{
    Record("glTexStorage3D", { target, (uintptr_t)levels, format, (uintptr_t)w, (uintptr_t)h, (uintptr_t)d });
}
// The border isn't part of the record, so the arguments in a trace are target, level, internal
// format, size, format, type and address.
void GL_APIENTRY FakeTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei w, GLsizei h, GLint border,
                                GLenum format, GLenum type, const void* data)
{
    Record("glTexImage2D", { target, (uintptr_t)level, (uintptr_t)internalFormat, (uintptr_t)w, (uintptr_t)h,
                             format, type, Address(data) });
    KeepUpload(w, h, format, type, data);
}
// Only the call is recorded; the pixels aren't added to uploads, which holds uncompressed 2D
// uploads alone.
void GL_APIENTRY FakeTexImage3D(GLenum target, GLint level, GLint internalFormat, GLsizei w, GLsizei h, GLsizei d,
                                GLint border, GLenum format, GLenum type, const void* data)
{
    Record("glTexImage3D", { target, (uintptr_t)level, (uintptr_t)internalFormat, (uintptr_t)w, (uintptr_t)h,
                             (uintptr_t)d, format, type, Address(data) });
}
void GL_APIENTRY FakeTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format,
                                   GLenum type, const void* data)
{
    Record("glTexSubImage2D", { target, (uintptr_t)level, (uintptr_t)x, (uintptr_t)y, (uintptr_t)w, (uintptr_t)h,
                                format, type, Address(data) });
    KeepUpload(w, h, format, type, data);
}
// Records the size but not the x, y and z offsets, so expected texts have to leave them out. The
// compressed 2D sub-image fake does likewise.
void GL_APIENTRY FakeTexSubImage3D(GLenum target, GLint level, GLint x, GLint y, GLint z, GLsizei w, GLsizei h,
                                   GLsizei d, GLenum format, GLenum type, const void* data)
{
    Record("glTexSubImage3D", { target, (uintptr_t)level, (uintptr_t)w, (uintptr_t)h, (uintptr_t)d, format, type,
                                Address(data) });
}
void GL_APIENTRY FakeCompressedTexImage2D(GLenum target, GLint level, GLenum format, GLsizei w, GLsizei h,
                                          GLint border, GLsizei size, const void* data)
{
    Record("glCompressedTexImage2D", { target, (uintptr_t)level, format, (uintptr_t)w, (uintptr_t)h,
                                       (uintptr_t)size, Address(data) });
}
void GL_APIENTRY FakeCompressedTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h,
                                             GLenum format, GLsizei size, const void* data)
{
    Record("glCompressedTexSubImage2D", { target, (uintptr_t)level, (uintptr_t)w, (uintptr_t)h, format,
                                          (uintptr_t)size, Address(data) });
}
void GL_APIENTRY FakeTexParameteri(GLenum target, GLenum name, GLint value)
{
    Record("glTexParameteri", { target, name, (uintptr_t)value });
}
// Answers only whether the texture storage is immutable, from the driver's field. For other names
// the value stays as the caller set it.
void GL_APIENTRY FakeGetTexParameteriv(GLenum target, GLenum name, GLint* value)
{
    if (name == GL_TEXTURE_IMMUTABLE_FORMAT)
        *value = gFake->immutableFormat;
}
void GL_APIENTRY FakePixelStorei(GLenum name, GLint value) { Record("glPixelStorei", { name, (uintptr_t)value }); }
void GL_APIENTRY FakeGenerateMipmap(GLenum target) { Record("glGenerateMipmap", { target }); }
void GL_APIENTRY FakeGenRenderbuffers(GLsizei count, GLuint* names)
{
    for (GLsizei i = 0; i < count; ++i)
        names[i] = gFake->nextRenderbufferName++;
    Record("glGenRenderbuffers", { (uintptr_t)count, count > 0 ? names[0] : 0u });
}
void GL_APIENTRY FakeBindRenderbuffer(GLenum target, GLuint name) { Record("glBindRenderbuffer", { target, name }); }
void GL_APIENTRY FakeDeleteRenderbuffers(GLsizei count, const GLuint* names)
{
    Record("glDeleteRenderbuffers", { (uintptr_t)count, count > 0 ? names[0] : 0u });
}
void GL_APIENTRY FakeRenderbufferStorage(GLenum target, GLenum format, GLsizei w, GLsizei h)
{
    Record("glRenderbufferStorage", { target, format, (uintptr_t)w, (uintptr_t)h });
}
void GL_APIENTRY FakeRenderbufferStorageMultisample(GLenum target, GLsizei samples, GLenum format, GLsizei w,
                                                    GLsizei h)
{
    Record("glRenderbufferStorageMultisample", { target, (uintptr_t)samples, format, (uintptr_t)w, (uintptr_t)h });
}
void GL_APIENTRY FakeGenFramebuffers(GLsizei count, GLuint* names)
{
    for (GLsizei i = 0; i < count; ++i)
        names[i] = gFake->nextFramebufferName++;
    Record("glGenFramebuffers", { (uintptr_t)count, count > 0 ? names[0] : 0u });
}
// Also stores the name as the current binding, so that code which asks FakeGetIntegerv for it, for
// instance to restore it later, gets the last name bound. This happens for every target.
void GL_APIENTRY FakeBindFramebuffer(GLenum target, GLuint name)
{
    Record("glBindFramebuffer", { target, name });
    gFake->integers[GL_FRAMEBUFFER_BINDING] = (GLint)name;
}
void GL_APIENTRY FakeDeleteFramebuffers(GLsizei count, const GLuint* names)
{
    Record("glDeleteFramebuffers", { (uintptr_t)count, count > 0 ? names[0] : 0u });
}
void GL_APIENTRY FakeFramebufferTexture2D(GLenum target, GLenum attachment, GLenum textarget, GLuint texture,
                                          GLint level)
{
    Record("glFramebufferTexture2D", { target, attachment, textarget, texture, (uintptr_t)level });
}
// An extension function, so it is installed in the ext table and not in core.
void GL_APIENTRY FakeFramebufferTexture2DMultisample(GLenum target, GLenum attachment, GLenum textarget,
                                                     GLuint texture, GLint level, GLsizei samples)
{
    Record("glFramebufferTexture2DMultisample",
           { target, attachment, textarget, texture, (uintptr_t)level, (uintptr_t)samples });
}
void GL_APIENTRY FakeFramebufferRenderbuffer(GLenum target, GLenum attachment, GLenum rbTarget, GLuint name)
{
    Record("glFramebufferRenderbuffer", { target, attachment, rbTarget, name });
}
// Returns the status the test has chosen, whatever is attached, which lets a test play through an
// incomplete frame buffer. Unlike the plain queries, this one is recorded.
GLenum GL_APIENTRY FakeCheckFramebufferStatus(GLenum target)
{
    Record("glCheckFramebufferStatus", { target });
    return gFake->framebufferStatus;
}
void GL_APIENTRY FakeGetFramebufferAttachmentParameteriv(GLenum target, GLenum attachment, GLenum name, GLint* value)
{
    *value = 0;
}
void GL_APIENTRY FakeViewport(GLint x, GLint y, GLsizei w, GLsizei h)
{
    Record("glViewport", { (uintptr_t)x, (uintptr_t)y, (uintptr_t)w, (uintptr_t)h });
}
void GL_APIENTRY FakeScissor(GLint x, GLint y, GLsizei w, GLsizei h)
{
    Record("glScissor", { (uintptr_t)x, (uintptr_t)y, (uintptr_t)w, (uintptr_t)h });
}
// Builds the list by hand because Record takes an initializer list, whose length is fixed when
// compiled. Two color attachments show as (2, 36064, 36065).
void GL_APIENTRY FakeDrawBuffers(GLsizei count, const GLenum* buffers)
{
    std::vector<uintptr_t> args{ (uintptr_t)count };
    for (GLsizei i = 0; i < count; ++i)
        args.push_back(buffers[i]);
    gFake->calls.push_back(FakeDriver::Call{ "glDrawBuffers", args });
}
void GL_APIENTRY FakeInvalidateFramebuffer(GLenum target, GLsizei count, const GLenum* attachments)
{
    std::vector<uintptr_t> args{ target, (uintptr_t)count };
    for (GLsizei i = 0; i < count; ++i)
        args.push_back(attachments[i]);
    gFake->calls.push_back(FakeDriver::Call{ "glInvalidateFramebuffer", args });
}
void GL_APIENTRY FakeClear(GLbitfield mask) { Record("glClear", { mask }); }
void GL_APIENTRY FakeClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    Record("glClearColor", { FloatBits(r), FloatBits(g), FloatBits(b), FloatBits(a) });
}
void GL_APIENTRY FakeClearDepthf(GLfloat depth) { Record("glClearDepthf", { FloatBits(depth) }); }
void GL_APIENTRY FakeClearStencil(GLint s) { Record("glClearStencil", { (uintptr_t)s }); }
// Fills the target with 1, 2, 3 and so on, so a test can see where each byte ended up. The values
// wrap: byte 254 is 255, byte 255 is 0 and byte 256 is 1 again. The target has to hold w * h
// pixels without row padding.
void GL_APIENTRY FakeReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* data)
{
    Record("glReadPixels", { (uintptr_t)x, (uintptr_t)y, (uintptr_t)w, (uintptr_t)h, format, type, Address(data) });
    uint8_t* bytes = static_cast<uint8_t*>(data);
    const size_t size = (size_t)w * (size_t)h * BytesPerPixel(format, type);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (uint8_t)(i + 1);
    // The error is queued after the pixels are written, so the caller finds out only by calling
    // glGetError.
    if (gFake->failReadPixels)
        gFake->errors.push_back(GL_INVALID_FRAMEBUFFER_OPERATION);
}
// Hands out the queued errors oldest first, one per call, then GL_NO_ERROR. A caller that loops
// until there is no error therefore empties the queue.
GLenum GL_APIENTRY FakeGetError()
{
    if (gFake->errors.empty())
        return GL_NO_ERROR;
    const GLenum error = gFake->errors.front();
    gFake->errors.erase(gFake->errors.begin());
    return error;
}
// Only the second corner of each rectangle is recorded, then the mask and filter. With both first
// corners at zero these are the source and target sizes.
void GL_APIENTRY FakeBlitFramebuffer(GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0, GLint dx1,
                                     GLint dy1, GLbitfield mask, GLenum filter)
{
    Record("glBlitFramebuffer", { (uintptr_t)sx1, (uintptr_t)sy1, (uintptr_t)dx1, (uintptr_t)dy1, mask, filter });
}
// The recorded x and y are the position read from in the frame buffer; the target offset in the
// texture isn't in the record.
void GL_APIENTRY FakeCopyTexSubImage2D(GLenum target, GLint level, GLint xo, GLint yo, GLint x, GLint y, GLsizei w,
                                       GLsizei h)
{
    Record("glCopyTexSubImage2D", { target, (uintptr_t)level, (uintptr_t)x, (uintptr_t)y, (uintptr_t)w,
                                    (uintptr_t)h });
}
void GL_APIENTRY FakeReadBuffer(GLenum mode) { Record("glReadBuffer", { mode }); }
void GL_APIENTRY FakeFinish() { Record("glFinish", {}); }

// Notes every name asked for, including those refused, so a test can check which functions were
// looked up. A name is found only if the test listed it in provided; otherwise the answer is null,
// as for a missing function.
GLFuncPtr RecordingLookup(const char* name)
{
    gFake->asked.emplace_back(name);
    if (std::find(gFake->provided.begin(), gFake->provided.end(), name) == gFake->provided.end())
        return nullptr;
    return FakeDriver::PointerFor(name);
}

// Never called: distinct addresses standing for looked-up functions.
char gPointerTargets[256];
// The position of a name here is its index into gPointerTargets. The list is never cleared, so a
// name keeps its address across drivers.
std::vector<std::string> gPointerNames;
}

// Gives the same address for the same name each time, so a test can compare a table entry with
// PointerFor of the expected name. A new name takes the next position: the first one asked for
// gets index 0, the second index 1. Up to 256 names have addresses of their own. The result is for
// comparing and must not be called.
GLFuncPtr FakeDriver::PointerFor(const std::string& name)
{
    auto found = std::find(gPointerNames.begin(), gPointerNames.end(), name);
    // Worked out before the push_back below, which may move the list and make the iterator
    // invalid. For a new name it equals the old size, which is the position the name is about to
    // take.
    size_t index = (size_t)(found - gPointerNames.begin());
    if (found == gPointerNames.end())
        gPointerNames.push_back(name);
    return reinterpret_cast<GLFuncPtr>(&gPointerTargets[index % sizeof(gPointerTargets)]);
}

// Saves the globals before anything is replaced; a driver made while another is alive would save
// the first one's tables instead. Only the basic functions are installed here, and a test adds the
// state or texture recorders as it needs them.
FakeDriver::FakeDriver()
{
    gSaved = Saved{ gCoreFuncGLES, gExtFuncGLES, gles::internal::gProcAddressLookup, g_GraphicsCapsGLES };
    // Has to be set before engine code runs against the fakes, since they all go through this
    // pointer.
    gFake = this;
    gles::internal::gProcAddressLookup = &RecordingLookup;
    InvalidateExtensionCache();
    Install();
}

// Restores the globals, which would otherwise point at the tables inside this object after it is
// gone. The caps pointer is put back too, so a test may replace it freely while the driver lives.
FakeDriver::~FakeDriver()
{
    gCoreFuncGLES = gSaved.core;
    gExtFuncGLES = gSaved.ext;
    gles::internal::gProcAddressLookup = gSaved.lookup;
    g_GraphicsCapsGLES = gSaved.caps;
    InvalidateExtensionCache();
    gFake = nullptr;
}

// Starts from blank tables, so calling it again also removes what the two functions below have
// added. They have to be called after it.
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
    // The engine gets the address of this object's own tables, so entries changed later take
    // effect at once. It also means the driver mustn't be copied or moved while in use.
    gCoreFuncGLES = &core;
    gExtFuncGLES = &ext;
}

// Adds to the installed tables without clearing them, so it can be combined with
// InstallTextureRecorders in either order.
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
    core.glFrontFace = &FakeFrontFace;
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

// Adds textures, render buffers, frame buffers, clears and reads. With it, glGetError answers from
// the driver's queue.
void FakeDriver::InstallTextureRecorders()
{
    core.glGenTextures = &FakeGenTextures;
    core.glDeleteTextures = &FakeDeleteTextures;
    core.glTexStorage2D = &FakeTexStorage2D;
    core.glTexStorage3D = &FakeTexStorage3D;
    core.glTexImage2D = &FakeTexImage2D;
    core.glTexImage3D = &FakeTexImage3D;
    core.glTexSubImage2D = &FakeTexSubImage2D;
    core.glTexSubImage3D = &FakeTexSubImage3D;
    core.glCompressedTexImage2D = &FakeCompressedTexImage2D;
    core.glCompressedTexSubImage2D = &FakeCompressedTexSubImage2D;
    core.glTexParameteri = &FakeTexParameteri;
    core.glGetTexParameteriv = &FakeGetTexParameteriv;
    core.glPixelStorei = &FakePixelStorei;
    core.glGenerateMipmap = &FakeGenerateMipmap;
    core.glGenRenderbuffers = &FakeGenRenderbuffers;
    core.glBindRenderbuffer = &FakeBindRenderbuffer;
    core.glDeleteRenderbuffers = &FakeDeleteRenderbuffers;
    core.glRenderbufferStorage = &FakeRenderbufferStorage;
    core.glRenderbufferStorageMultisample = &FakeRenderbufferStorageMultisample;
    core.glGenFramebuffers = &FakeGenFramebuffers;
    core.glBindFramebuffer = &FakeBindFramebuffer;
    core.glDeleteFramebuffers = &FakeDeleteFramebuffers;
    core.glFramebufferTexture2D = &FakeFramebufferTexture2D;
    core.glFramebufferRenderbuffer = &FakeFramebufferRenderbuffer;
    core.glCheckFramebufferStatus = &FakeCheckFramebufferStatus;
    core.glGetFramebufferAttachmentParameteriv = &FakeGetFramebufferAttachmentParameteriv;
    core.glViewport = &FakeViewport;
    core.glScissor = &FakeScissor;
    core.glDrawBuffers = &FakeDrawBuffers;
    core.glInvalidateFramebuffer = &FakeInvalidateFramebuffer;
    core.glClear = &FakeClear;
    core.glClearColor = &FakeClearColor;
    core.glClearDepthf = &FakeClearDepthf;
    core.glClearStencil = &FakeClearStencil;
    core.glReadPixels = &FakeReadPixels;
    core.glGetError = &FakeGetError;
    core.glBlitFramebuffer = &FakeBlitFramebuffer;
    core.glCopyTexSubImage2D = &FakeCopyTexSubImage2D;
    core.glReadBuffer = &FakeReadBuffer;
    core.glFinish = &FakeFinish;
    ext.glFramebufferTexture2DMultisample = &FakeFramebufferTexture2DMultisample;
}

// Writes each call in the form that glescall::Text builds, so the two can be compared as strings:
// binding buffer 7 to GL_ARRAY_BUFFER gives "glBindBuffer(34962, 7)", and a call with no arguments
// gives "glFinish()".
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

// Compares the whole name, so counting glStencilFunc doesn't include glStencilFuncSeparate.
int FakeDriver::CallCount(const std::string& name) const
{
    return (int)std::count_if(calls.begin(), calls.end(), [&](const Call& call) { return call.name == name; });
}
}
