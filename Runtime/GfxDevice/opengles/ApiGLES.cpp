/*
 * Fills the tables of OpenGL ES function pointers that the device calls through, and starts the
 * capability setup that depends on them. InitApi clears both tables, links the 2.0 core functions
 * by address and looks up extensions by name. It then runs the 2.0 or 3.0 path, which fills the
 * same version slots from differently named functions. The call filters go in last, over the
 * finished core table.
 */
#include "Runtime/GfxDevice/opengles/ApiGLES.h"

#include <EGL/egl.h>

#include <cstring>

#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
// Both tables are reused by each InitApi call, so pointers to them stay the same while their
// contents are refilled.
CoreFuncGLES gCoreTable;
ExtFuncGLES gExtTable;

// The slot's own type drives the cast, so nothing checks that the name fits the signature. The
// slot is overwritten even when the lookup gives null.
template<class Slot>
void Lookup(Slot& slot, const char* name)
{
    slot = reinterpret_cast<Slot>(gles::internal::gProcAddressLookup(name));
}

// The fallback is asked only when the first name gives null.
template<class Slot>
void Lookup(Slot& slot, const char* name, const char* fallback)
{
    Lookup(slot, name);
    if (slot == nullptr)
        Lookup(slot, fallback);
}
}

CoreFuncGLES* gCoreFuncGLES = nullptr;
ExtFuncGLES* gExtFuncGLES = nullptr;

// A non-null address does not prove that the context supports the function, which is why the
// capability must be tested as well.
GLFuncPtr GetGLExtProcAddress(const char* name)
{
    if (name == nullptr)
        return nullptr;
    return eglGetProcAddress(name);
}

namespace gles
{
namespace internal
{
ProcAddressLookup gProcAddressLookup = &GetGLExtProcAddress;

void InitApiGLES3(GraphicsCaps& caps, CoreFuncGLES& core, ExtFuncGLES& ext)
{
// Turns a list entry such as glReadBuffer into Lookup(core.glReadBuffer, "glReadBuffer"), so slot
// and name cannot drift apart.
#define KORVA_GLES_LOOKUP(name) Lookup(core.name, #name);
    KORVA_GLES_VERSION_FUNCTIONS(KORVA_GLES_LOOKUP)
#undef KORVA_GLES_LOOKUP
    InitCapsGLES3(caps, core, ext);
}

// The extension names carry different suffixes, so the slots are filled one by one instead of from
// the macro list. A slot not filled here stays null from InitApi's clearing.
void InitApiGLES2(GraphicsCaps& caps, CoreFuncGLES& core, ExtFuncGLES& ext)
{
    Lookup(core.glReadBuffer, "glReadBufferNV");
    Lookup(core.glTexImage3D, "glTexImage3DOES");
    Lookup(core.glTexSubImage3D, "glTexSubImage3DOES");
    Lookup(core.glGenQueries, "glGenQueriesEXT");
    Lookup(core.glDeleteQueries, "glDeleteQueriesEXT");
    Lookup(core.glBeginQuery, "glBeginQueryEXT");
    Lookup(core.glEndQuery, "glEndQueryEXT");
    Lookup(core.glGetQueryObjectuiv, "glGetQueryObjectuivEXT");
    Lookup(core.glUnmapBuffer, "glUnmapBufferOES");
    Lookup(core.glDrawBuffers, "glDrawBuffersNV", "glDrawBuffers");
    Lookup(core.glBlitFramebuffer, "glBlitFramebufferNV");

    // Later extensions override earlier ones, as the capabilities do.
    if (QueryExtension("GL_APPLE_framebuffer_multisample"))
        Lookup(core.glRenderbufferStorageMultisample, "glRenderbufferStorageMultisampleAPPLE");
    // With both the APPLE and the IMG extension present, the slot ends up with the IMG function;
    // EXT is considered only without IMG.
    if (QueryExtension("GL_NV_framebuffer_multisample") && QueryExtension("GL_NV_framebuffer_blit"))
        Lookup(core.glRenderbufferStorageMultisample, "glRenderbufferStorageMultisampleNV");
    if (QueryExtension("GL_IMG_multisampled_render_to_texture"))
        Lookup(core.glRenderbufferStorageMultisample, "glRenderbufferStorageMultisampleIMG");
    else if (QueryExtension("GL_EXT_multisampled_render_to_texture"))
        Lookup(core.glRenderbufferStorageMultisample, "glRenderbufferStorageMultisampleEXT");

    Lookup(core.glMapBufferRange, "glMapBufferRangeEXT");
    Lookup(core.glFlushMappedBufferRange, "glFlushMappedBufferRangeEXT");
    // Vertex arrays, transform feedback and uniform blocks stay null.
    Lookup(core.glGetProgramBinary, "glGetProgramBinaryOES");
    Lookup(core.glProgramBinary, "glProgramBinaryOES");
    // The discard extension takes the same parameters as the 3.0 function, so it can stand in the
    // same slot.
    Lookup(core.glInvalidateFramebuffer, "glDiscardFramebufferEXT");
    Lookup(core.glTexStorage2D, "glTexStorage2DEXT");
    Lookup(core.glTexStorage3D, "glTexStorage3DEXT");
    Lookup(core.glMapBufferOES, "glMapBufferOES");
    // The capabilities come after the lookups because they are handed the filled tables.
    InitCapsGLES2(caps, core, ext);
}
}

void InitApi(GfxDeviceRenderer renderer, GraphicsCaps& caps)
{
    // Clearing first keeps functions of an earlier device from surviving in slots that this
    // renderer does not fill.
    std::memset(&gCoreTable, 0, sizeof(gCoreTable));
    std::memset(&gExtTable, 0, sizeof(gExtTable));
    gCoreFuncGLES = &gCoreTable;
    gExtFuncGLES = &gExtTable;
    CoreFuncGLES& core = gCoreTable;
    ExtFuncGLES& ext = gExtTable;

#define KORVA_GLES_LINK(name) core.name = &::name;
    KORVA_GLES_CORE_FUNCTIONS(KORVA_GLES_LINK)
#undef KORVA_GLES_LINK

    Lookup(ext.glPushGroupMarkerEXT, "glPushGroupMarkerEXT");
    Lookup(ext.glPopGroupMarkerEXT, "glPopGroupMarkerEXT");
    Lookup(ext.glLabelObjectEXT, "glLabelObjectEXT");
    Lookup(ext.glGetObjectLabelEXT, "glGetObjectLabelEXT");
    Lookup(ext.glFramebufferTexture2DMultisample, "glFramebufferTexture2DMultisampleIMG",
           "glFramebufferTexture2DMultisampleEXT");
    Lookup(ext.glResolveMultisampleFramebufferAPPLE, "glResolveMultisampleFramebufferAPPLE");
    Lookup(ext.glAlphaFuncQCOM, "glAlphaFuncQCOM");
    // The debug pair falls back together, only when neither KHR name is known.
    Lookup(ext.glDebugMessageControl, "glDebugMessageControlKHR");
    Lookup(ext.glDebugMessageCallback, "glDebugMessageCallbackKHR");
    if (ext.glDebugMessageControl == nullptr && ext.glDebugMessageCallback == nullptr)
    {
        Lookup(ext.glDebugMessageControl, "glDebugMessageControl");
        Lookup(ext.glDebugMessageCallback, "glDebugMessageCallback");
    }
    // Unlike the debug pair, these two fall back to their NV names independently.
    Lookup(ext.glQueryCounter, "glQueryCounterEXT", "glQueryCounterNV");
    Lookup(ext.glGetQueryObjectui64v, "glGetQueryObjectui64vEXT", "glGetQueryObjectui64vNV");

    internal::InitCapsCommon(renderer, caps);
    // For another renderer value neither path runs, and the version slots stay null.
    if (renderer == kGfxRendererOpenGLES30)
        internal::InitApiGLES3(caps, core, ext);
    else if (renderer == kGfxRendererOpenGLES20)
        internal::InitApiGLES2(caps, core, ext);
    internal::InitTextureFormatSupport(renderer, caps);
    // The filters must follow all the lookups, which would otherwise overwrite them.
    internal::InitCoreApiOverride(core);
}
}
