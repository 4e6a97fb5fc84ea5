/*
 * Keeps uniform block values in CPU copies and sends them to OpenGL uniform buffers in batches. A
 * block is registered with SetCBInfo, then looked up with FindAndBindCB, whose index SetCBConstant
 * takes. Writes only mark a block dirty; UpdateBuffers uploads it and attaches it to its binding
 * point. Keys and buffers are parallel arrays that share the index, which stays valid until Clear.
 */
#include "Runtime/GfxDevice/opengles/ConstantBuffersGLES.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

ConstantBuffersGLES::ConstantBuffersGLES() : m_Keys(kMemGfxDevice), m_Buffers(kMemGfxDevice)
{
    std::memset(m_BoundBuffers, 0, sizeof(m_BoundBuffers));
}

ConstantBuffersGLES::~ConstantBuffersGLES()
{
    Clear();
}

void ConstantBuffersGLES::SetCBInfo(int nameIndex, int size)
{
    // The key holds the name in its low and the size in its high 16 bits.
    if (nameIndex < 0 || nameIndex > 0xFFFF || size < 0 || size > 0xFFFF)
    {
        ErrorString(Format("Constant buffer %d of %d bytes cannot be created", nameIndex, size).c_str());
        return;
    }
    // Name 5 with 64 bytes gives 5 | (64 << 16) = 4194309, and SizeFromKey shifts that back to 64.
    // The same name with another size is therefore a separate buffer.
    const int key = MakeKey(nameIndex, size);
    for (int existing : m_Keys)
    {
        if (existing == key)
            return;
    }
    ConstBuffer cb;
    // A block of size 0 still asks for one byte, so the allocation is never a zero-size request.
    cb.data = (uint8_t*)KORVA_MALLOC(kMemGfxDevice, size > 0 ? size : 1);
    std::memset(cb.data, 0, size > 0 ? size : 1);
    cb.buffer = 0;
    gCoreFuncGLES->glGenBuffers(1, &cb.buffer);
    gCoreFuncGLES->glBindBuffer(GL_UNIFORM_BUFFER, cb.buffer);
    gCoreFuncGLES->glBufferData(GL_UNIFORM_BUFFER, size, nullptr, GL_DYNAMIC_DRAW);
    cb.bindIndex = -1;
    // Dirty from the start, so the first UpdateBuffers uploads the zeros even if nothing was
    // written.
    cb.dirty = true;
    m_Buffers.push_back(cb);
    m_Keys.push_back(key);
}

int ConstantBuffersGLES::FindAndBindCB(int nameIndex, int binding, int size)
{
    const int key = MakeKey(nameIndex, size);
    for (size_t i = 0; i < m_Keys.size(); ++i)
    {
        if (m_Keys[i] != key)
            continue;
        if (binding >= 0)
            m_Buffers[i].bindIndex = (int16_t)binding;
        return (int)i;
    }
    return -1;
}

// m_BoundBuffers is kept, so a buffer that gets its old slot back needs no new OpenGL bind.
void ConstantBuffersGLES::ResetBinds()
{
    for (ConstBuffer& cb : m_Buffers)
        cb.bindIndex = -1;
}

void ConstantBuffersGLES::SetCBConstant(int index, int offset, const void* data, int size)
{
    if (index < 0 || (size_t)index >= m_Buffers.size() || offset < 0 || size <= 0 || data == nullptr)
        return;
    // A write past the block's end would corrupt the heap: it is dropped.
    if (offset + size > SizeFromKey(m_Keys[index]))
        return;
    ConstBuffer& cb = m_Buffers[index];
    uint8_t* dest = cb.data + offset;
    if (size == 4)
    {
        uint32_t oldValue, newValue;
        std::memcpy(&oldValue, dest, 4);
        std::memcpy(&newValue, data, 4);
        if (oldValue == newValue)
            return;
    }
    else if (std::memcmp(dest, data, size) == 0)
    {
        return;
    }
    std::memcpy(dest, data, size);
    cb.dirty = true;
}

void ConstantBuffersGLES::UpdateBuffers()
{
    for (size_t i = 0; i < m_Buffers.size(); ++i)
    {
        ConstBuffer& cb = m_Buffers[i];
        if (cb.dirty)
        {
            gCoreFuncGLES->glBindBuffer(GL_UNIFORM_BUFFER, cb.buffer);
            // Respecifying the whole store lets the driver keep the old contents for draws that
            // still read them.
            gCoreFuncGLES->glBufferData(GL_UNIFORM_BUFFER, SizeFromKey(m_Keys[i]), cb.data, GL_DYNAMIC_DRAW);
            gCoreFuncGLES->glBindBuffer(GL_UNIFORM_BUFFER, 0);
        }
        if (cb.bindIndex >= 0 && cb.bindIndex < kBindingSlots && m_BoundBuffers[cb.bindIndex] != cb.buffer)
        {
            gCoreFuncGLES->glBindBufferBase(GL_UNIFORM_BUFFER, cb.bindIndex, cb.buffer);
            m_BoundBuffers[cb.bindIndex] = cb.buffer;
        }
        cb.dirty = false;
    }
}

void ConstantBuffersGLES::Clear()
{
    // Deleted names can be handed out again, and a stale record would make a new buffer look bound
    // already.
    std::memset(m_BoundBuffers, 0, sizeof(m_BoundBuffers));
    for (ConstBuffer& cb : m_Buffers)
    {
        KORVA_FREE(kMemGfxDevice, cb.data);
        if (cb.buffer != 0 && gCoreFuncGLES != nullptr)
            gCoreFuncGLES->glDeleteBuffers(1, &cb.buffer);
    }
    m_Buffers.clear();
    m_Keys.clear();
}
