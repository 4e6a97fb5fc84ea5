/*
 * Hands out constant blocks from a ring of Metal buffers and converts float values into the
 * component types that shaders read. A frame opens with NewFrame; a block is then laid out by
 * BeginAllocConstants, one AllocConstantSpace per stage and EndAllocConstants, in that order.
 * Writers ask StageDestination for the start of a stage and add their own offset. Once a draw has
 * bound its block, CopyPreviousBlockForNewDrawCall moves on to a copy, so the values carry over
 * while the bound block stays as it was.
 */
#include "Runtime/GfxDevice/metal/ConstantBuffersMetal.h"

#include <cstring>

#include "Platform/Metal/Metal.h"
#include "Runtime/GfxDevice/metal/RenderSurfaceMetal.h"
#include "Runtime/Math/FloatToHalf.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
// Truncation toward zero; NaN gives 0 and values past the range its end (shader data may hold anything).
template <typename Int>
Int TruncateTo(float value, double low, double high)
{
    // NaN is the one value unequal to itself. It has to be caught here, as it would pass both
    // range tests and converting it to an integer is undefined.
    if (value != value)
        return 0;
    if (value <= low)
        return (Int)low;
    // The bounds are doubles because a float cannot hold 2147483647 exactly. For a short, 40000
    // gives 32767 and -2.7 is truncated to -2.
    if (value >= high)
        return (Int)high;
    return (Int)value;
}
}

int ConstantComponentSize(int paramType)
{
    switch (paramType)
    {
        case 2:
            return 1;
        case 3:
        case 4:
            return 2;
        default:
            return 4;
    }
}

void WriteToCB(ConstantBuffersMetal& constantBuffers, uint8_t* base, int paramType, int offset, const float* values,
               int count)
{
    uint8_t* destination = base + offset;
    switch (paramType)
    {
        case 0:
            std::memcpy(destination, values, sizeof(float) * (size_t)count);
            break;
        case 1:
            for (int i = 0; i < count; ++i)
            {
                const int32_t v = TruncateTo<int32_t>(values[i], -2147483648.0, 2147483647.0);
                // Copied bytewise, so the destination needs no particular alignment.
                std::memcpy(destination + 4 * i, &v, 4);
            }
            break;
        case 2:
            for (int i = 0; i < count; ++i)
                destination[i] = values[i] != 0.0f ? 1 : 0;
            break;
        case 3:
            for (int i = 0; i < count; ++i)
            {
                uint16_t half;
                g_FloatToHalf.Convert(values[i], half);
                std::memcpy(destination + 2 * i, &half, 2);
            }
            break;
        case 4:
            for (int i = 0; i < count; ++i)
            {
                const int16_t v = TruncateTo<int16_t>(values[i], -32768.0, 32767.0);
                std::memcpy(destination + 2 * i, &v, 2);
            }
            break;
        default:
            break;
    }
}

void ConstantBuffersMetal::Clear()
{
    for (std::shared_ptr<MTLBuffer>& buffer : m_Buffers)
        buffer.reset();
    std::memset(m_LastUsed, 0, sizeof(m_LastUsed));
    m_BlockOffset = 0;
    std::memset(m_StageOffsets, 0, sizeof(m_StageOffsets));
    std::memset(m_StageSizes, 0, sizeof(m_StageSizes));
    m_BlockSize = 0;
    m_Contents = nullptr;
    m_CurrentIndex = 0;
    m_Refused = false;
}

void ConstantBuffersMetal::NewFrame(int32_t frame)
{
    // Set before PrepareNewBuffer, which stamps the buffer it takes with this frame.
    m_Frame = frame;
    PrepareNewBuffer();
    std::memset(m_StageOffsets, 0, sizeof(m_StageOffsets));
    std::memset(m_StageSizes, 0, sizeof(m_StageSizes));
    m_BlockSize = 0;
}

void ConstantBuffersMetal::PrepareNewBuffer()
{
    // Moves to the next of the four slots, wrapping from 3 to 0. A slot last taken in frame 7 is
    // replaced while the safe frame is 5 (7 - 5 > 0) and reused once it reaches 7.
    m_CurrentIndex = (m_CurrentIndex + 1) % kBufferCount;
    std::shared_ptr<MTLBuffer>& slot = m_Buffers[m_CurrentIndex];
    // The GPU may still read a buffer last taken after the frame it has completed.
    if (slot == nullptr || m_LastUsed[m_CurrentIndex] - m_SafeFrame.load() > 0)
    {
        slot = metal::g_Device != nullptr ? metal::g_Device->newBufferWithLength(kBufferSize, 0) : nullptr;
        if (slot != nullptr)
            slot->setLabel(Format("ConstBuffer_%i", m_Frame).c_str());
    }
    m_LastUsed[m_CurrentIndex] = m_Frame;
    m_Contents = slot != nullptr ? static_cast<uint8_t*>(slot->contents()) : nullptr;
    m_BlockOffset = 0;
}

void ConstantBuffersMetal::BeginAllocConstants()
{
    // Steps past the previous block instead of overwriting it, since draws already encoded may
    // still read it. After a refused block the size is 0 and the offset stays put.
    m_BlockOffset += m_BlockSize;
    std::memset(m_StageOffsets, 0, sizeof(m_StageOffsets));
    std::memset(m_StageSizes, 0, sizeof(m_StageSizes));
    m_BlockSize = 0;
    m_Refused = false;
}

void ConstantBuffersMetal::AllocConstantSpace(int shaderType, int size)
{
    if (shaderType < 0 || shaderType >= kStageCount || size < 0)
        return;
    // Stages are packed back to back: two stages of 912 bytes start at 0 and 912.
    m_StageOffsets[shaderType] = m_BlockSize;
    m_StageSizes[shaderType] = size;
    // Sizes come from shader data: a sum past any buffer is refused at the end of the allocation.
    const int64_t sum = (int64_t)m_BlockSize + size;
    // The oversized value is itself above the limit, so stages added later cannot bring the block
    // back into range. The 64-bit sum keeps the addition from overflowing.
    m_BlockSize = sum > kBufferSize ? kBufferSize + kBlockAlignment : (int32_t)sum;
}

bool ConstantBuffersMetal::EndAllocConstants()
{
    if (m_BlockSize > kBufferSize)
    {
        ErrorString(Format("Metal: a constant block of more than %d bytes is refused; its constants are not written",
                           (int)kBufferSize)
                        .c_str());
        m_Refused = true;
        m_BlockSize = 0;
        std::memset(m_StageOffsets, 0, sizeof(m_StageOffsets));
        std::memset(m_StageSizes, 0, sizeof(m_StageSizes));
        return false;
    }
    // Rounds up to a multiple of 64: 1824 becomes 1856. The buffer size is itself a multiple of
    // 64, so a block that passed the check above still fits after rounding.
    m_BlockSize = (m_BlockSize + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
    if (m_BlockOffset + m_BlockSize > kBufferSize)
        PrepareNewBuffer();
    return true;
}

void ConstantBuffersMetal::CopyPreviousBlockForNewDrawCall()
{
    if (m_BlockSize < 1 || m_Contents == nullptr)
        return;
    // The old block's buffer stays alive until it is copied.
    std::shared_ptr<MTLBuffer> previous = m_Buffers[m_CurrentIndex];
    const uint8_t* old = m_Contents + m_BlockOffset;
    // Advances past the block just bound. If the copy would not fit, PrepareNewBuffer switches
    // buffers and resets the offset to 0, which is why the source address is taken beforehand.
    m_BlockOffset += m_BlockSize;
    if (m_BlockOffset + m_BlockSize > kBufferSize)
        PrepareNewBuffer();
    if (m_Contents != nullptr)
        std::memmove(m_Contents + m_BlockOffset, old, (size_t)m_BlockSize);
}

void ConstantBuffersMetal::BindBuffer(int shaderType, int index, MTLRenderCommandEncoder* encoder)
{
    MTLBuffer* buffer = GetCurrentBuffer();
    if (encoder == nullptr || buffer == nullptr)
        return;
    // Stage 1 goes to the vertex function; any other value binds the fragment constants of stage
    // 2.
    if (shaderType == 1)
        encoder->setVertexBuffer(buffer, m_BlockOffset + m_StageOffsets[1], 0);
    else
        encoder->setFragmentBuffer(buffer, m_BlockOffset + m_StageOffsets[2], 0);
}

uint8_t* ConstantBuffersMetal::StageDestination(int shaderType, int offset, int bytes) const
{
    if (m_Refused || m_Contents == nullptr || shaderType < 0 || shaderType >= kStageCount)
        return nullptr;
    // Added in 64 bits so that a large offset cannot wrap around and pass the test.
    if (offset < 0 || bytes < 0 || (int64_t)offset + bytes > m_StageSizes[shaderType])
    {
        ErrorString(Format("Metal: a shader constant at %d (%d bytes) lies outside its %d-byte block; it is skipped",
                           offset, bytes, (int)m_StageSizes[shaderType])
                        .c_str());
        return nullptr;
    }
    return m_Contents + m_BlockOffset + m_StageOffsets[shaderType];
}
