#pragma once

// A kit input and output stream over one buffer in memory: over outside bytes (read only, not owned) or over a
// buffer of its own that grows as it is written.
#include <cstddef>
#include <cstdint>

#include "Platform/RigidBodyKit/RigidBodyKit.h"

class MemoryStream : public rbk::InputStream, public rbk::OutputStream
{
public:
    // data null: a new owned buffer of `size` bytes (none for 0); otherwise the outside bytes, not owned.
    MemoryStream(uint8_t* data, uint32_t size);
    ~MemoryStream() override;

    uint32_t read(void* dest, uint32_t count) override;
    uint32_t write(const void* src, uint32_t count) override;

    bool GetOwnsMemory() const { return m_OwnsMemory; }
    uint32_t GetReadPosition() const { return m_ReadPosition; }
    uint32_t GetWritePosition() const { return m_WritePosition; }
    uint32_t GetSize() const { return m_Size; }
    uint8_t* GetData() const { return m_Data; }

private:
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    bool m_OwnsMemory;
    uint32_t m_ReadPosition;
    uint32_t m_WritePosition;
    uint32_t m_Size;
    uint8_t* m_Data;
};
