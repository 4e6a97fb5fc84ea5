#pragma once

// OpenGL ES device tests: one real headless context per process with a system frame buffer made as the shell
// makes it, and a recording layer over the entry-point tables.
#include <map>
#include <string>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"

namespace glestest
{
// 2 when the process runs under MESA_GLES_VERSION_OVERRIDE=2.0 (its ES 3 contexts fail), else 3.
int ProcessAPI();
GfxDeviceRenderer ProcessRenderer();

struct SystemFramebuffer
{
    KorvaRenderBuffer color = nullptr;
    KorvaRenderBuffer depth = nullptr;
    unsigned framebuffer = 0;
    int width = 0;
    int height = 0;
};

// Makes the process's context current (API from ProcessAPI), hands it to the shell doubles and makes a system
// frame buffer: RGBA8 and DEPTH24_STENCIL8 render buffers of the size, registered through the engine interface
// as the default frame buffer, and bound. A later call with another size remakes the frame buffer. False
// without EGL.
bool MakeContext(int width = 16, int height = 16);
const SystemFramebuffer& System();
// Binds the system frame buffer again (capability probes leave frame buffer 0 bound).
void BindSystemFramebuffer();

// Lines printed on the console while it exists.
class ConsoleCapture
{
public:
    ConsoleCapture();
    ~ConsoleCapture();
    const std::vector<std::string>& Lines() const;
    bool Contains(const std::string& text) const;
    int Count(const std::string& text) const;
};

// A fake driver behind the tables: answers glGetString and glGetIntegerv from its fields, records what reaches
// the filtered slots, and answers name lookups from `provided`. Installs its own core and extension tables and
// restores the previous ones (and the lookup, the capability block pointer and the extension cache) when
// destroyed.
struct FakeDriver
{
    FakeDriver();
    ~FakeDriver();

    // Null entries make glGetString return null.
    const char* renderer = "Fake Renderer";
    const char* vendor = "Fake Vendor";
    const char* version = "OpenGL ES 3.0 fake";
    const char* extensions = "";
    std::map<GLenum, GLint> integers;
    // Names the lookup knows; every other gives null. Each asked name is recorded.
    std::vector<std::string> provided;
    std::vector<std::string> asked;

    struct Call
    {
        std::string name;
        std::vector<uintptr_t> args;
    };
    std::vector<Call> calls;
    int CallCount(const std::string& name) const;

    CoreFuncGLES core = {};
    ExtFuncGLES ext = {};

    // Fills `core` with the fake's getters and recorders (every other slot null) and points the globals at the
    // fake tables.
    void Install();
    // Adds recorders for the state, texture, program and buffer calls of the state shadow and the buffer pool,
    // and glAlphaFuncQCOM. glGenBuffers hands out names from `nextBufferName`; glMapBufferRange returns
    // `mapStorage`. Float arguments are recorded as their bits.
    void InstallStateRecorders();
    GLuint nextBufferName = 1;
    std::vector<uint8_t> mapStorage = std::vector<uint8_t>(65536);
    // Adds recorders for the texture, render-buffer, frame-buffer, clear and read calls. Names come from the
    // counters; glGetTexParameteriv and glCheckFramebufferStatus answer from the fields; glGetError returns the
    // queued errors, then GL_NO_ERROR. Data pointers are recorded as addresses.
    void InstallTextureRecorders();
    GLuint nextTextureName = 1;
    GLuint nextFramebufferName = 1;
    GLuint nextRenderbufferName = 1;
    GLint immutableFormat = 0;
    GLenum framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
    std::vector<GLenum> errors;
    // glReadPixels writes bytes 1, 2, 3, ... and, when set, leaves GL_INVALID_FRAMEBUFFER_OPERATION behind.
    bool failReadPixels = false;
    // The bytes handed to glTexImage2D and glTexSubImage2D with data, one entry a call (uncompressed formats).
    std::vector<std::vector<uint8_t> > uploads;
    // The calls recorded, as "name(arg, arg, ...)" with arguments in decimal.
    std::vector<std::string> Trace() const;
    // A distinct non-null function for a provided name.
    static GLFuncPtr PointerFor(const std::string& name);
};
}
