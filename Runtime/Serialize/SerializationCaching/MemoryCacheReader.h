/*
 * Lets cached-read code run over a byte array already in memory: a caller locks a block, reads
 * between the two pointers and unlocks it, while DirectRead copies without locking.
 */
#pragma once

#include "Runtime/Serialize/SerializationCaching/CacheReaderBase.h"
#include "Runtime/Utilities/dynamic_array.h"

enum { kMemoryCacheBlockSize = 256 };

// Reads a byte array in 256-byte blocks. The array is referenced, not owned.
class MemoryCacheReader : public CacheReaderBase
{
public:
    explicit MemoryCacheReader(dynamic_array<uint8_t>& data) : m_Data(data), m_LockCount(0) {}

    bool DirectRead(void* dst, size_t position, size_t size) override;
    bool LockCacheBlock(int block, uint8_t** begin, uint8_t** end) override;
    void UnlockCacheBlock(int block) override { --m_LockCount; }
    size_t GetCacheSize() const override { return kMemoryCacheBlockSize; }
    KorvaStr GetPathName() const override { return "MemoryStream"; }
    size_t GetFileLength() const override { return m_Data.size(); }
    void* GetAddressOfMemory() override { return m_Data.data(); }

    int GetLockCount() const { return m_LockCount; }

private:
    // The array must outlive the reader, and resizing it can invalidate pointers from a lock.
    dynamic_array<uint8_t>& m_Data;
    int m_LockCount;
};
