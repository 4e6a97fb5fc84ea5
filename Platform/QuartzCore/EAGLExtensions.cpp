/*
 * Forwards extension calls to driver functions that are looked up by name on first use, and keeps
 * the pointer, null included, in a static of each wrapper. When the pointer is null the call goes
 * to MissingEntry, which leaves an error in a variable that TakeMissingEntryError hands over and
 * resets, much as glGetError does.
 */
#include "Platform/QuartzCore/EAGLExtensions.h"

#include <EGL/egl.h>

namespace eaglext
{
namespace
{
GLenum gMissingEntryError = GL_NO_ERROR;

template<class Function>
Function Lookup(const char* name)
{
    return reinterpret_cast<Function>(eglGetProcAddress(name));
}

void MissingEntry()
{
    // Repeated failures before the next read leave one pending error, not a count.
    gMissingEntryError = GL_INVALID_OPERATION;
}
}

void DiscardFramebufferEXT(GLenum target, GLsizei count, const GLenum* attachments)
{
    typedef void (*Function)(GLenum, GLsizei, const GLenum*);
    static const Function function = Lookup<Function>("glDiscardFramebufferEXT");
    if (function == nullptr)
        return MissingEntry();
    function(target, count, attachments);
}

void RenderbufferStorageMultisampleAPPLE(GLenum target, GLsizei samples, GLenum format, GLsizei width, GLsizei height)
{
    typedef void (*Function)(GLenum, GLsizei, GLenum, GLsizei, GLsizei);
    static const Function function = Lookup<Function>("glRenderbufferStorageMultisampleAPPLE");
    if (function == nullptr)
        return MissingEntry();
    function(target, samples, format, width, height);
}

void ResolveMultisampleFramebufferAPPLE()
{
    typedef void (*Function)();
    static const Function function = Lookup<Function>("glResolveMultisampleFramebufferAPPLE");
    if (function == nullptr)
        return MissingEntry();
    function();
}

GLenum TakeMissingEntryError()
{
    const GLenum error = gMissingEntryError;
    gMissingEntryError = GL_NO_ERROR;
    return error;
}
}
