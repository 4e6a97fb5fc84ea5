/*
 * Supplies default answers for the two block interfaces and a copy routine that works through a
 * reader's blocks. ReadFileCache splits a byte range at block borders, then locks, copies and
 * unlocks one block at a time. A failed block does not stop the loop, so the whole destination is
 * written either way.
 */
#include "Runtime/Serialize/SerializationCaching/CacheReaderBase.h"

#include <cstring>

#include "Runtime/Utilities/LogAssert.h"

void* CacheReaderBase::GetAddressOfMemory()
{
    ErrorString("GetAddressOfMemory called on CacheReaderBase which does not support it");
    return nullptr;
}

bool CacheWriterBase::WriteHeaderAndCloseFile(void*, size_t, size_t)
{
    return false;
}

void* CacheWriterBase::GetAddressOfMemory()
{
    ErrorString("GetAddressOfMemory called on CacheWriterBase which does not support it");
    return nullptr;
}

bool ReadFileCache(CacheReaderBase& cacher, void* dst, size_t position, size_t size)
{
    // Leaving early also keeps position + size - 1 from wrapping when both are 0.
    if (size == 0)
        return true;
    const size_t cacheSize = cacher.GetCacheSize();
    uint8_t* out = static_cast<uint8_t*>(dst);
    if (cacheSize == 0)
    {
        std::memset(out, 0, size);
        return false;
    }
    bool ok = true;
    const size_t first = position / cacheSize;
    const size_t last = (position + size - 1) / cacheSize;
    for (size_t block = first; block <= last; ++block)
    {
        const size_t blockStart = block * cacheSize;
        // With 256-byte blocks, position 250 and size 10, block 0 gives its bytes 250 to 255 to
        // out, and block 1 gives its bytes 0 to 3 to out + 6.
        const size_t from = position > blockStart ? position - blockStart : 0;
        const size_t to = position + size < blockStart + cacheSize ? position + size - blockStart : cacheSize;
        uint8_t* dstPart = out + (blockStart + from - position);
        const size_t wanted = to - from;

        uint8_t* begin = nullptr;
        uint8_t* end = nullptr;
        // A failed lock still runs on to the unlock below, since FileCacherRead marks the block
        // locked even then.
        if (!cacher.LockCacheBlock((int)block, &begin, &end))
            ok = false;
        const size_t valid = (begin != nullptr && end > begin) ? (size_t)(end - begin) : 0;
        size_t copied = 0;
        if (valid > from)
        {
            copied = valid - from < wanted ? valid - from : wanted;
            std::memcpy(dstPart, begin + from, copied);
        }
        if (copied < wanted)
        {
            // The block is shorter than the range: the source ends early.
            std::memset(dstPart + copied, 0, wanted - copied);
            ok = false;
        }
        cacher.UnlockCacheBlock((int)block);
    }
    return ok;
}
