#pragma once

// The uniform buffers of GLSL programs: one buffer per distinct block name and size, shared by every program
// that declares it, with a CPU copy that is uploaded only after a write changed it.
#include <cstdint>

#include "Runtime/Utilities/dynamic_array.h"

class ConstantBuffersGLES
{
public:
    enum
    {
        kBindingSlots = 16
    };

    struct ConstBuffer
    {
        uint8_t* data;     // CPU copy, the buffer's size
        uint32_t buffer;   // OpenGL name
        int16_t bindIndex; // -1 none
        bool dirty;
    };

    ConstantBuffersGLES();
    ~ConstantBuffersGLES();

    void SetCBInfo(int nameIndex, int size);
    // The buffer's index, or -1; a binding >= 0 becomes its binding point.
    int FindAndBindCB(int nameIndex, int binding, int size);
    void ResetBinds();
    void SetCBConstant(int index, int offset, const void* data, int size);
    void UpdateBuffers();
    void Clear();

    static int MakeKey(int nameIndex, int size) { return nameIndex | (size << 16); }
    static int SizeFromKey(int key) { return (int)((uint32_t)key >> 16); }

    size_t GetBufferCount() const { return m_Buffers.size(); }
    const ConstBuffer& GetBuffer(int index) const { return m_Buffers[index]; }
    int GetKey(int index) const { return m_Keys[index]; }
    uint32_t GetBoundBuffer(int slot) const { return m_BoundBuffers[slot]; }
    // Something bound the slot behind our back: the next bind of any buffer there goes through.
    void InvalidateBoundBuffer(int slot)
    {
        if (slot >= 0 && slot < kBindingSlots)
            m_BoundBuffers[slot] = kUnknownBoundBuffer;
    }
    static constexpr uint32_t kUnknownBoundBuffer = 0xFFFFFFFFu;

private:
    ConstantBuffersGLES(const ConstantBuffersGLES&) = delete;
    ConstantBuffersGLES& operator=(const ConstantBuffersGLES&) = delete;

    dynamic_array<int> m_Keys;
    dynamic_array<ConstBuffer> m_Buffers;
    uint32_t m_BoundBuffers[kBindingSlots];
};
