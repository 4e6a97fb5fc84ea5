#pragma once

// The OpenGL ES entry points the device calls, filled once at device creation. A slot is null when the context
// does not provide the function; callers test the matching capability before using it.
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

struct GraphicsCaps;

// The OpenGL ES 2.0 core functions, in slot order.
#define KORVA_GLES_CORE_FUNCTIONS(X) \
    X(glActiveTexture) \
    X(glAttachShader) \
    X(glBindAttribLocation) \
    X(glBindBuffer) \
    X(glBindFramebuffer) \
    X(glBindRenderbuffer) \
    X(glBindTexture) \
    X(glBlendEquationSeparate) \
    X(glBlendFuncSeparate) \
    X(glBufferData) \
    X(glBufferSubData) \
    X(glCheckFramebufferStatus) \
    X(glClear) \
    X(glClearColor) \
    X(glClearDepthf) \
    X(glClearStencil) \
    X(glColorMask) \
    X(glCompileShader) \
    X(glCompressedTexImage2D) \
    X(glCompressedTexSubImage2D) \
    X(glCopyTexSubImage2D) \
    X(glCreateProgram) \
    X(glCreateShader) \
    X(glCullFace) \
    X(glDeleteBuffers) \
    X(glDeleteFramebuffers) \
    X(glDeleteProgram) \
    X(glDeleteRenderbuffers) \
    X(glDeleteShader) \
    X(glDeleteTextures) \
    X(glDepthFunc) \
    X(glDepthMask) \
    X(glDisable) \
    X(glDisableVertexAttribArray) \
    X(glDrawArrays) \
    X(glDrawElements) \
    X(glEnable) \
    X(glEnableVertexAttribArray) \
    X(glFinish) \
    X(glFlush) \
    X(glFramebufferRenderbuffer) \
    X(glFramebufferTexture2D) \
    X(glFrontFace) \
    X(glGenBuffers) \
    X(glGenerateMipmap) \
    X(glGenFramebuffers) \
    X(glGenRenderbuffers) \
    X(glGenTextures) \
    X(glGetActiveAttrib) \
    X(glGetActiveUniform) \
    X(glGetAttribLocation) \
    X(glGetError) \
    X(glGetFramebufferAttachmentParameteriv) \
    X(glGetIntegerv) \
    X(glGetProgramiv) \
    X(glGetProgramInfoLog) \
    X(glGetShaderiv) \
    X(glGetShaderInfoLog) \
    X(glGetString) \
    X(glGetTexParameteriv) \
    X(glGetUniformLocation) \
    X(glGetVertexAttribfv) \
    X(glGetVertexAttribiv) \
    X(glGetVertexAttribPointerv) \
    X(glLinkProgram) \
    X(glPixelStorei) \
    X(glPolygonOffset) \
    X(glReadPixels) \
    X(glRenderbufferStorage) \
    X(glScissor) \
    X(glShaderSource) \
    X(glStencilFunc) \
    X(glStencilFuncSeparate) \
    X(glStencilMask) \
    X(glStencilOp) \
    X(glStencilOpSeparate) \
    X(glTexImage2D) \
    X(glTexParameteri) \
    X(glTexSubImage2D) \
    X(glUniform1fv) \
    X(glUniform1i) \
    X(glUniform1iv) \
    X(glUniform2fv) \
    X(glUniform2iv) \
    X(glUniform3fv) \
    X(glUniform3iv) \
    X(glUniform4fv) \
    X(glUniform4iv) \
    X(glUniformMatrix3fv) \
    X(glUniformMatrix4fv) \
    X(glUseProgram) \
    X(glVertexAttrib4f) \
    X(glVertexAttribPointer) \
    X(glViewport)

// Functions core in OpenGL ES 3.0 that OpenGL ES 2.0 has only through extensions, in slot order; named after
// the 3.0 function.
#define KORVA_GLES_VERSION_FUNCTIONS(X) \
    X(glReadBuffer) \
    X(glTexImage3D) \
    X(glTexSubImage3D) \
    X(glGenQueries) \
    X(glDeleteQueries) \
    X(glBeginQuery) \
    X(glEndQuery) \
    X(glGetQueryObjectuiv) \
    X(glUnmapBuffer) \
    X(glDrawBuffers) \
    X(glBlitFramebuffer) \
    X(glRenderbufferStorageMultisample) \
    X(glMapBufferRange) \
    X(glFlushMappedBufferRange) \
    X(glBindVertexArray) \
    X(glDeleteVertexArrays) \
    X(glGenVertexArrays) \
    X(glBeginTransformFeedback) \
    X(glEndTransformFeedback) \
    X(glBindBufferBase) \
    X(glTransformFeedbackVaryings) \
    X(glVertexAttribIPointer) \
    X(glGetActiveUniformsiv) \
    X(glGetUniformBlockIndex) \
    X(glGetActiveUniformBlockiv) \
    X(glGetActiveUniformBlockName) \
    X(glUniformBlockBinding) \
    X(glBindTransformFeedback) \
    X(glDeleteTransformFeedbacks) \
    X(glGenTransformFeedbacks) \
    X(glGetProgramBinary) \
    X(glProgramBinary) \
    X(glInvalidateFramebuffer) \
    X(glTexStorage2D) \
    X(glTexStorage3D)

struct CoreFuncGLES
{
#define KORVA_GLES_SLOT(name) decltype(&::name) name;
    KORVA_GLES_CORE_FUNCTIONS(KORVA_GLES_SLOT)
    KORVA_GLES_VERSION_FUNCTIONS(KORVA_GLES_SLOT)
#undef KORVA_GLES_SLOT
    // OpenGL ES 2.0 only (GL_OES_mapbuffer).
    PFNGLMAPBUFFEROESPROC glMapBufferOES;
};

struct ExtFuncGLES
{
    PFNGLPUSHGROUPMARKEREXTPROC glPushGroupMarkerEXT;
    PFNGLPOPGROUPMARKEREXTPROC glPopGroupMarkerEXT;
    PFNGLLABELOBJECTEXTPROC glLabelObjectEXT;
    PFNGLGETOBJECTLABELEXTPROC glGetObjectLabelEXT;
    // The IMG or the EXT function (same signature).
    PFNGLFRAMEBUFFERTEXTURE2DMULTISAMPLEEXTPROC glFramebufferTexture2DMultisample;
    PFNGLRESOLVEMULTISAMPLEFRAMEBUFFERAPPLEPROC glResolveMultisampleFramebufferAPPLE;
    PFNGLALPHAFUNCQCOMPROC glAlphaFuncQCOM;
    PFNGLDEBUGMESSAGECONTROLKHRPROC glDebugMessageControl;
    PFNGLDEBUGMESSAGECALLBACKKHRPROC glDebugMessageCallback;
    PFNGLQUERYCOUNTEREXTPROC glQueryCounter;
    PFNGLGETQUERYOBJECTUI64VEXTPROC glGetQueryObjectui64v;
};

extern CoreFuncGLES* gCoreFuncGLES;
extern ExtFuncGLES* gExtFuncGLES;

typedef void (*GLFuncPtr)();

// An entry point by name through EGL (extension functions are not in the process's symbol table); null when
// the implementation does not know the name.
GLFuncPtr GetGLExtProcAddress(const char* name);

// The call filters' caches: the next call of each kind reaches OpenGL again.
void GLES_InvalidateApiOverride();

namespace gles
{
// Fills both tables, the capabilities and the texture-format support for renderer 8 (2.0) or 11 (3.0), then
// puts the call filters in their slots.
void InitApi(GfxDeviceRenderer renderer, GraphicsCaps& caps);

namespace internal
{
typedef GLFuncPtr (*ProcAddressLookup)(const char* name);
// The name lookup InitApi uses; GetGLExtProcAddress unless replaced (tests record the names asked for).
extern ProcAddressLookup gProcAddressLookup;

void InitApiGLES2(GraphicsCaps& caps, CoreFuncGLES& core, ExtFuncGLES& ext);
void InitApiGLES3(GraphicsCaps& caps, CoreFuncGLES& core, ExtFuncGLES& ext);
void InitCoreApiOverride(CoreFuncGLES& core);
}
}
