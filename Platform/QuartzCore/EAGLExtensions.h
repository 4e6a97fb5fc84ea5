#pragma once

#include <GLES2/gl2.h>

// OpenGL ES 2.0 extension entry points the platform offers under its own names, found through eglGetProcAddress
// (dlsym misses them). A call whose entry point the driver lacks does nothing and records GL_INVALID_OPERATION
// for the next glGetError of this layer.
namespace eaglext
{
// GL_EXT_discard_framebuffer.
void DiscardFramebufferEXT(GLenum target, GLsizei count, const GLenum* attachments);
// GL_APPLE_framebuffer_multisample.
void RenderbufferStorageMultisampleAPPLE(GLenum target, GLsizei samples, GLenum format, GLsizei width, GLsizei height);
void ResolveMultisampleFramebufferAPPLE();
// Pending error of a missing entry point (GL_NO_ERROR when none), cleared by reading it.
GLenum TakeMissingEntryError();

const GLenum kReadFramebufferAPPLE = 0x8CA8;
const GLenum kDrawFramebufferAPPLE = 0x8CA9;
}
