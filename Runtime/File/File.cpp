/*
 * Wraps one open file as a pair of heap objects, the entry data and the accessor that does the
 * transfers; both are created on opening and freed on closing. Reads and writes go straight to the
 * accessor and then note the position reached. Opening an object that already holds a file drops
 * the old one first.
 */
#include "Runtime/File/File.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

namespace
{
const int kRetryOpenAttempts = 5;
const double kRetryOpenDelaySeconds = 0.2;
}

File::File()
    : m_Entry(nullptr)
    , m_Accessor(nullptr)
    , m_Position(0)
{
}

File::~File()
{
    Close();
}

// Closes without reporting a failure, unlike Close; used when the object is about to be opened
// again.
void File::Release()
{
    if (m_Accessor != nullptr)
        m_Accessor->Close();
    KORVA_DELETE(m_Accessor, kMemResource);
    KORVA_DELETE(m_Entry, kMemResource);
}

bool File::Open(const KorvaStr& path, FilePermission permission, FileAutoBehavior behavior)
{
    FileSystemEntry entry(path);
    return OpenFileSystemEntry(entry, permission, behavior);
}

bool File::OpenFileSystemEntry(const FileSystemEntry& entry, FilePermission permission, FileAutoBehavior behavior)
{
    Release();
    m_Position = 0;

    m_Entry = KORVA_NEW(FileEntryData, kMemResource)(entry.Data());
    m_Accessor = KORVA_NEW(FileAccessor, kMemResource)();

    // With the retry flag there are five tries and four sleeps between them, so a file that stays
    // unavailable blocks the caller for about 4 × 0.2 = 0.8 s plus the tries.
    int attempts = (behavior & kFileAutoBehaviorRetryOpen) != 0 ? kRetryOpenAttempts : 1;
    for (;;)
    {
        if (m_Accessor->Open(*m_Entry, permission, kFileAutoBehaviorNone))
            return true;
        if (--attempts <= 0)
            break;
        Thread::Sleep(kRetryOpenDelaySeconds);
    }
    Close();
    return false;
}

bool File::Close()
{
    bool result = true;
    if (m_Accessor != nullptr && !m_Accessor->Close())
    {
        KorvaStr message("Closing file ");
        message += m_Entry != nullptr ? m_Entry->path : m_Accessor->Data().path;
        ErrorString(message.c_str());
        result = false;
    }
    KORVA_DELETE(m_Accessor, kMemResource);
    KORVA_DELETE(m_Entry, kMemResource);
    return result;
}

size_t File::Read(size_t position, void* buffer, size_t size)
{
    if (m_Accessor == nullptr)
        return 0;
    uint64_t actual = 0;
    m_Accessor->Read(position, size, buffer, actual);
    // A read of 100 bytes at 50 that delivers 40 returns 40 and leaves the position at 90. The
    // count is the sole sign of a short or failed read.
    m_Position = static_cast<int32_t>(position + actual);
    return static_cast<size_t>(actual);
}

bool File::Write(const void* buffer, size_t size)
{
    if (m_Accessor == nullptr)
        return false;
    uint64_t actual = 0;
    const bool written = m_Accessor->Write(size, buffer, actual);
    // No offset is passed on: the accessor chooses where to write, and m_Position just adds up the
    // bytes written.
    m_Position = static_cast<int32_t>(m_Position + actual);
    return written && actual == size;
}

bool File::Write(size_t position, const void* buffer, size_t size)
{
    if (m_Accessor == nullptr)
        return false;
    uint64_t actual = 0;
    const bool written = m_Accessor->Write(position, size, buffer, actual);
    m_Position = static_cast<int32_t>(position + actual);
    return written && actual == size;
}

void File::SetCurrentDirectory(const KorvaStr& directory)
{
    GetFileSystem().SetCurrentDirectory(directory);
}

void File::CleanupClass()
{
    // Never starts a file system that clean-up has already shut down.
    if (FileSystem::IsStarted())
        GetFileSystem().SetCurrentDirectory(KorvaStr());
}
