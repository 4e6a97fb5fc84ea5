#pragma once

// The ring of constant buffers each draw takes its constant block from. A buffer is reused only once the GPU has
// completed the frame it was last taken in; otherwise a new one replaces it.
#include <atomic>
#include <cstdint>
#include <memory>

class MTLBuffer;
class MTLRenderCommandEncoder;

class ConstantBuffersMetal
{
public:
    enum
    {
        kBufferSize = 0x80000,
        kBufferCount = 4,
        kBlockAlignment = 64,
        kStageCount = 6
    };

    ConstantBuffersMetal() { Clear(); }

    // Releases the buffers; frame and safe frame are kept.
    void Clear();
    void NewFrame(int32_t frame);
    void PrepareNewBuffer();
    // From the completion thread.
    void SetSafeFrame(int32_t frame) { m_SafeFrame.store(frame); }

    void BeginAllocConstants();
    void AllocConstantSpace(int shaderType, int size);
    // False when the block cannot fit a buffer: it is refused and nothing is written into it.
    bool EndAllocConstants();
    void CopyPreviousBlockForNewDrawCall();
    // Constants are always at buffer index 0; `index` is not used.
    void BindBuffer(int shaderType, int index, MTLRenderCommandEncoder* encoder);

    // Where a stage's constants start, or null when the stage has no room for `bytes` at `offset` (logged).
    uint8_t* StageDestination(int shaderType, int offset, int bytes) const;

    int32_t GetFrame() const { return m_Frame; }
    int32_t GetSafeFrame() const { return m_SafeFrame.load(); }
    int32_t GetBlockOffset() const { return m_BlockOffset; }
    int32_t GetBlockSize() const { return m_BlockSize; }
    int32_t GetStageOffset(int shaderType) const { return m_StageOffsets[shaderType]; }
    int32_t GetCurrentIndex() const { return m_CurrentIndex; }
    int32_t GetLastUsed(int index) const { return m_LastUsed[index]; }
    MTLBuffer* GetBuffer(int index) const { return m_Buffers[index].get(); }
    MTLBuffer* GetCurrentBuffer() const { return m_Buffers[m_CurrentIndex].get(); }
    uint8_t* GetContents() const { return m_Contents; }

private:
    int32_t m_BlockOffset;
    int32_t m_StageOffsets[kStageCount];
    int32_t m_BlockSize;
    std::shared_ptr<MTLBuffer> m_Buffers[kBufferCount];
    uint8_t* m_Contents;
    int32_t m_CurrentIndex;
    int32_t m_Frame = 0;
    std::atomic<int32_t> m_SafeFrame{ 0 };
    int32_t m_LastUsed[kBufferCount];
    // What each stage was given of the current block; a refused block gives nothing.
    int32_t m_StageSizes[kStageCount];
    bool m_Refused;
};

// Writes `count` components of a parameter type (0 float, 1 integer, 2 boolean, 3 half, 4 short) from floats.
void WriteToCB(ConstantBuffersMetal& constantBuffers, uint8_t* base, int paramType, int offset, const float* values,
               int count);
// Bytes a parameter type takes per component.
int ConstantComponentSize(int paramType);
