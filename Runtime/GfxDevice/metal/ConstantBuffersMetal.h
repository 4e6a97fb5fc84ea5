#pragma once

// Stand-in until the Metal constant ring is built: it only keeps the frame numbers it is told.
#include <atomic>
#include <cstdint>

class ConstantBuffersMetal
{
public:
    void NewFrame(int32_t frame) { m_Frame = frame; }
    // From the completion thread.
    void SetSafeFrame(int32_t frame) { m_SafeFrame.store(frame); }
    void Clear() {}

    int32_t GetFrame() const { return m_Frame; }
    int32_t GetSafeFrame() const { return m_SafeFrame.load(); }

private:
    int32_t m_Frame = 0;
    std::atomic<int32_t> m_SafeFrame{ 0 };
};
