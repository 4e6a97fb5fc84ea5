#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/Utilities/KorvaStr.h"

// A source of bytes divided into fixed-size blocks; every block but the last has GetCacheSize() bytes.
// The read operations report whether the bytes delivered are the source's own: on a failed read the
// destination holds zeros and the result is false.
class CacheReaderBase
{
public:
    virtual ~CacheReaderBase() {}

    // Copies `size` bytes from `position`, bypassing any block cache.
    virtual bool DirectRead(void* dst, size_t position, size_t size) = 0;
    // Makes a block available: [*begin, *end) are its valid bytes.
    virtual bool LockCacheBlock(int block, uint8_t** begin, uint8_t** end) = 0;
    virtual void UnlockCacheBlock(int block) = 0;
    virtual size_t GetCacheSize() const = 0;
    virtual KorvaStr GetPathName() const = 0;
    virtual size_t GetFileLength() const = 0;
    // The whole source when it lies in one piece of memory.
    virtual void* GetAddressOfMemory();
};

// A sink of bytes divided into fixed-size blocks.
class CacheWriterBase
{
public:
    virtual ~CacheWriterBase() {}

    // The sink learns the final number of bytes written.
    virtual bool CompleteWriting(size_t size) = 0;
    virtual bool WriteHeaderAndCloseFile(void* header, size_t position, size_t size);
    virtual void LockCacheBlock(int block, uint8_t** begin, uint8_t** end) = 0;
    virtual void UnlockCacheBlock(int block) = 0;
    virtual size_t GetCacheSize() const = 0;
    virtual KorvaStr GetPathName() const = 0;
    virtual size_t GetFileLength() const = 0;
    virtual void* GetAddressOfMemory();
};

// Copies [position, position + size) through the source's blocks, locking each in turn. Bytes the source
// does not have read as zeros and give false.
bool ReadFileCache(CacheReaderBase& cacher, void* dst, size_t position, size_t size);
