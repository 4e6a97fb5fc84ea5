/*
 * Turns block locks and direct reads on a file into asynchronous read commands and waits for their
 * results. LockCacheBlock finds or requests its block, starts the following one in the other
 * buffer, then waits for its own, so a forward reader can find the next block already requested.
 * Each cache block shares its index with the command that fills it, and its buffer must not be
 * reused or freed while that command is pending.
 */
#include "Runtime/Serialize/SerializationCaching/FileCacherRead.h"

#include <cstring>

#include "Runtime/File/FileUtilities.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

FileCacherRead::FileCacherRead(const KorvaStr& pathName, size_t cacheSize)
    : m_CacheSize(cacheSize), m_FileSize(0), m_Path(PathToAbsolutePath(pathName))
{
    FileSystemEntry entry(m_Path);
    // The size is taken once; the later bounds checks and block lengths rest on it.
    m_FileSize = (size_t)entry.Size();
    for (int i = 0; i < kCacheBlockCount; ++i)
        m_CacheBlocks[i].buffer = (uint8_t*)KORVA_MALLOC_ALIGNED(kMemFile, m_CacheSize, 16);
}

FileCacherRead::~FileCacherRead()
{
    for (int i = 0; i < kCacheBlockCount; ++i)
    {
        // A pending command still writes into its buffer, so it must finish before the buffer is
        // freed.
        AsyncReadWaitDone(&m_Commands[i]);
        KORVA_FREE(kMemFile, m_CacheBlocks[i].buffer);
    }
    AsyncReadForceCloseFile(m_Path);
}

bool FileCacherRead::RequestBlock(int cacheBlock, int block)
{
    const size_t start = (size_t)block * m_CacheSize;
    if (block < 0 || start >= m_FileSize || start > UINT32_MAX)
        return false;
    // A 1000-byte file with 256-byte blocks gives block 3 a length of 1000 - 768 = 232; block 4 is
    // already refused above.
    const size_t bytes = m_FileSize - start < m_CacheSize ? m_FileSize - start : m_CacheSize;

    AsyncReadCommand& command = m_Commands[cacheBlock];
    command.fileName = m_Path;
    command.buffer = m_CacheBlocks[cacheBlock].buffer;
    command.size = (int32_t)bytes;
    command.offset = (uint32_t)start;
    m_CacheBlocks[cacheBlock].block = block;
    m_CacheBlocks[cacheBlock].failed = false;
    AsyncReadRequest(&command);
    return true;
}

bool FileCacherRead::LockCacheBlock(int block, uint8_t** begin, uint8_t** end)
{
    int chosen = -1;
    for (int i = 0; i < kCacheBlockCount; ++i)
        if (m_CacheBlocks[i].block == block)
            chosen = i;

    bool requested = chosen >= 0;
    if (chosen >= 0 && m_CacheBlocks[chosen].failed)
    {
        // A failed block is read again rather than handed out as zeros silently.
        AsyncReadWaitDone(&m_Commands[chosen]);
        requested = RequestBlock(chosen, block);
    }
    else if (chosen < 0)
    {
        // Callers must have unlocked their previous block by now, as CachedReader does, because
        // either buffer may be taken once its read is no longer pending.
        for (int i = 0; i < kCacheBlockCount; ++i)
            if (m_Commands[i].status != kAsyncReadPending)
                chosen = i;
        if (chosen < 0)
        {
            AsyncReadWaitDone(&m_Commands[0]);
            chosen = 0;
        }
        requested = RequestBlock(chosen, block);
    }

    CacheBlock& cache = m_CacheBlocks[chosen];
    AsyncReadCommand& command = m_Commands[chosen];
    if (!requested)
    {
        // Nothing of the file lies in this block: an empty block, never the bytes of another one.
        AsyncReadWaitDone(&command);
        cache.block = block;
        cache.failed = false;
        // Locking block 2 of a 512-byte file with 256-byte blocks succeeds with *begin equal to
        // *end, so a reader can stand at the end of the file without an error.
        command.size = 0;
        command.status = kAsyncReadDone;
    }

    // One block of read-ahead into the other cache block.
    const int other = 1 - chosen;
    // The request goes out before the wait below, so both reads can be under way together. Its
    // result is ignored because a refused request, as after the last block, changes nothing.
    if (m_Commands[other].status != kAsyncReadPending && m_CacheBlocks[other].block != block + 1 &&
        !m_CacheBlocks[other].locked)
        RequestBlock(other, block + 1);

    AsyncReadWaitDone(&command);
    bool ok = true;
    if (command.status != kAsyncReadDone)
    {
        // Failed or short read: zeros, never what the buffer held before.
        std::memset(cache.buffer, 0, (size_t)command.size);
        // The next lock of this block sees the mark and requests it again. A failed read-ahead is
        // also noticed here, when its block is first locked.
        cache.failed = true;
        ok = false;
    }
    cache.locked = true;
    *begin = cache.buffer;
    *end = cache.buffer + command.size;
    return ok;
}

void FileCacherRead::UnlockCacheBlock(int block)
{
    for (int i = 0; i < kCacheBlockCount; ++i)
        if (m_CacheBlocks[i].block == block && m_CacheBlocks[i].locked)
            m_CacheBlocks[i].locked = false;
}

bool FileCacherRead::DirectRead(void* dst, size_t position, size_t size)
{
    if (position > m_FileSize || m_FileSize - position < size)
    {
        ErrorString("m_FileSize - position < size");
        std::memset(dst, 0, size);
        return false;
    }
    if (size == 0)
        return true;
    if (position > UINT32_MAX || size > INT32_MAX)
    {
        std::memset(dst, 0, size);
        return false;
    }
    // A separate command leaves the cached blocks and a running read-ahead untouched.
    m_DirectCommand.fileName = m_Path;
    m_DirectCommand.buffer = dst;
    m_DirectCommand.size = (int32_t)size;
    m_DirectCommand.offset = (uint32_t)position;
    AsyncReadRequest(&m_DirectCommand);
    AsyncReadWaitDone(&m_DirectCommand);
    if (m_DirectCommand.status != kAsyncReadDone)
    {
        std::memset(dst, 0, size);
        return false;
    }
    return true;
}
