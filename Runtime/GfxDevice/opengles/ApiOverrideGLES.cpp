// Filters in six table slots that drop calls which would not change OpenGL state.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
// The last pointer setup of one attribute. The pointer word is pointer-sized; the other five stay 32-bit.
struct AttribPointerRecord
{
    const void* pointer;
    uint32_t stride;
    // Part of the record because glVertexAttribPointer captures the current GL_ARRAY_BUFFER
    // binding: offset 0 in buffer 5 and offset 0 in buffer 6 are different setups, even when all
    // other fields agree.
    uint32_t arrayBuffer;
    uint32_t size;
    uint32_t type;
    uint32_t normalized;
};

enum BoundBufferSlot
{
    kBoundArrayBuffer,
    kBoundElementArrayBuffer,
    kBoundUniformBuffer,
    kBoundTransformFeedbackBuffer,
    kBoundCopyWriteBuffer,
    kBoundBufferSlotCount
};

// The function pointers keep the entries that Wrap took out of the core table, and the filters
// forward through them. The rest is the filters' cached view of OpenGL state; where it wrongly
// matches a request, a needed call is dropped.
struct ApiOverrideGLES
{
    decltype(&::glBindBuffer) glBindBuffer;
    decltype(&::glVertexAttribPointer) glVertexAttribPointer;
    decltype(&::glDeleteBuffers) glDeleteBuffers;
    decltype(&::glBindVertexArray) glBindVertexArray;
    decltype(&::glDisableVertexAttribArray) glDisableVertexAttribArray;
    decltype(&::glEnableVertexAttribArray) glEnableVertexAttribArray;
    GLuint boundBuffers[kBoundBufferSlotCount];
    std::vector<AttribPointerRecord> attribPointers;
    std::vector<uint8_t> attribEnabled;
};

// The filters have plain OpenGL signatures with no room for a context argument, so they reach
// their state through this one global. It describes one table and one context at a time.
ApiOverrideGLES gOverride;

int BoundBufferSlotForTarget(GLenum target)
{
    switch (target)
    {
        case GL_ELEMENT_ARRAY_BUFFER: return kBoundElementArrayBuffer;
        case GL_UNIFORM_BUFFER: return kBoundUniformBuffer;
        case GL_TRANSFORM_FEEDBACK_BUFFER: return kBoundTransformFeedbackBuffer;
        case GL_COPY_WRITE_BUFFER: return kBoundCopyWriteBuffer;
        default: return kBoundArrayBuffer;
    }
}

// Zero stands for unknown here: glBindBufferOverride never drops a bind of 0, and a zeroed record
// has size 0, which no valid pointer setup uses. The next call of either kind therefore reaches
// OpenGL.
void ClearBindingsAndPointers()
{
    std::memset(gOverride.boundBuffers, 0, sizeof(gOverride.boundBuffers));
    for (AttribPointerRecord& record : gOverride.attribPointers)
        record = AttribPointerRecord{};
}

void GL_APIENTRY glBindBufferOverride(GLenum target, GLuint buffer)
{
    GLuint& bound = gOverride.boundBuffers[BoundBufferSlotForTarget(target)];
    // Binding 0 goes through even when 0 is recorded, because the record is also 0 after a reset,
    // when the real binding may be another buffer.
    if (buffer != 0 && buffer == bound)
        return;
    bound = buffer;
    gOverride.glBindBuffer(target, buffer);
    // The next draw uploads its built-in matrices again.
    if (g_DeviceStateGLES != nullptr)
        g_DeviceStateGLES->transformDirtyFlags |= 7;
}

void GL_APIENTRY glVertexAttribPointerOverride(GLuint index, GLint size, GLenum type, GLboolean normalized,
                                               GLsizei stride, const void* pointer)
{
    // An index past the table is not cached.
    if (index >= gOverride.attribPointers.size())
    {
        gOverride.glVertexAttribPointer(index, size, type, normalized, stride, pointer);
        return;
    }
    // The buffer comes from the cached binding, so array buffer binds have to pass through
    // glBindBufferOverride to be seen here.
    const AttribPointerRecord wanted = { pointer, (uint32_t)stride, gOverride.boundBuffers[kBoundArrayBuffer],
                                         (uint32_t)size, (uint32_t)type, (uint32_t)normalized };
    AttribPointerRecord& record = gOverride.attribPointers[index];
    if (record.pointer == wanted.pointer && record.stride == wanted.stride &&
        record.arrayBuffer == wanted.arrayBuffer && record.size == wanted.size && record.type == wanted.type &&
        record.normalized == wanted.normalized)
        return;
    record = wanted;
    gOverride.glVertexAttribPointer(index, size, type, normalized, stride, pointer);
}

void GL_APIENTRY glDeleteBuffersOverride(GLsizei count, const GLuint* buffers)
{
    // A null array skips the clean-up, and name 0 is passed over because glDeleteBuffers ignores
    // it and 0 marks empty records.
    for (GLsizei i = 0; buffers != nullptr && i < count; ++i)
    {
        const GLuint name = buffers[i];
        if (name == 0)
            continue;
        // A record that still named the deleted buffer would match once OpenGL hands the same name
        // out again, and the new buffer's pointer setup would be dropped.
        for (AttribPointerRecord& record : gOverride.attribPointers)
        {
            if (record.arrayBuffer == name)
                record = AttribPointerRecord{};
        }
        // OpenGL unbinds a deleted buffer: a recycled name must bind again.
        for (GLuint& bound : gOverride.boundBuffers)
        {
            if (bound == name)
                bound = 0;
        }
    }
    gOverride.glDeleteBuffers(count, buffers);
}

void GL_APIENTRY glBindVertexArrayOverride(GLuint array)
{
    // A vertex array object carries its own bindings.
    ClearBindingsAndPointers();
    gOverride.glBindVertexArray(array);
}

// An index inside the table is forwarded only on a change: 1 after 0 calls OpenGL, a second 1
// returns. An index past the table is forwarded every time.
void SetAttribEnabled(GLuint index, uint8_t enabled)
{
    if (index < gOverride.attribEnabled.size())
    {
        if (gOverride.attribEnabled[index] == enabled)
            return;
        gOverride.attribEnabled[index] = enabled;
    }
    if (enabled)
        gOverride.glEnableVertexAttribArray(index);
    else
        gOverride.glDisableVertexAttribArray(index);
}

void GL_APIENTRY glEnableVertexAttribArrayOverride(GLuint index)
{
    SetAttribEnabled(index, 1);
}

void GL_APIENTRY glDisableVertexAttribArrayOverride(GLuint index)
{
    SetAttribEnabled(index, 0);
}

// Saves the slot's entry before replacing it. An empty slot stays empty, so a null check on it
// still works. The slot must not hold the filter already, or the filter would become its own
// target and call itself without end.
template<class Slot>
void Wrap(Slot& slot, Slot& wrapped, Slot filter)
{
    wrapped = slot;
    if (slot != nullptr)
        slot = filter;
}
}

// Resets the cache without any OpenGL call; the wrapped slots, the saved entries and the table
// sizes stay as they are.
void GLES_InvalidateApiOverride()
{
    ClearBindingsAndPointers();
    std::fill(gOverride.attribEnabled.begin(), gOverride.attribEnabled.end(), 0);
}

namespace gles
{
namespace internal
{
void InitCoreApiOverride(CoreFuncGLES& core)
{
    const GraphicsCapsGLES& caps = g_GraphicsCapsGLES != nullptr ? *g_GraphicsCapsGLES : gGraphicsCaps.gles;
    // A negative limit counts as 0; both tables are then empty and attribute calls are forwarded
    // uncached.
    const int count = caps.maxAttributes > 0 ? caps.maxAttributes : 0;
    gOverride.attribPointers.assign((size_t)count, AttribPointerRecord{});
    gOverride.attribEnabled.assign((size_t)count, 0);
    std::memset(gOverride.boundBuffers, 0, sizeof(gOverride.boundBuffers));
    Wrap(core.glBindBuffer, gOverride.glBindBuffer, &glBindBufferOverride);
    Wrap(core.glVertexAttribPointer, gOverride.glVertexAttribPointer, &glVertexAttribPointerOverride);
    Wrap(core.glDeleteBuffers, gOverride.glDeleteBuffers, &glDeleteBuffersOverride);
    Wrap(core.glBindVertexArray, gOverride.glBindVertexArray, &glBindVertexArrayOverride);
    Wrap(core.glDisableVertexAttribArray, gOverride.glDisableVertexAttribArray, &glDisableVertexAttribArrayOverride);
    Wrap(core.glEnableVertexAttribArray, gOverride.glEnableVertexAttribArray, &glEnableVertexAttribArrayOverride);
}
}
}
