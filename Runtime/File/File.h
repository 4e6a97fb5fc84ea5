#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

class FileAccessor;
class FileSystemEntry;

// A file opened through the file system, with retried opening and the position after the last transfer.
class File
{
public:
    File();
    ~File();

    bool Open(const KorvaStr& path, FilePermission permission, FileAutoBehavior behavior = kFileAutoBehaviorNone);
    // With kFileAutoBehaviorRetryOpen a failed open is tried five times, 0.2 s apart.
    bool OpenFileSystemEntry(const FileSystemEntry& entry, FilePermission permission,
                             FileAutoBehavior behavior = kFileAutoBehaviorNone);
    bool Close();

    // Reads `size` bytes at `position`; the count read.
    size_t Read(size_t position, void* buffer, size_t size);
    // True when all `size` bytes were written.
    bool Write(const void* buffer, size_t size);
    bool Write(size_t position, const void* buffer, size_t size);

    bool IsValid() const { return m_Entry != nullptr && m_Accessor != nullptr; }

    static void SetCurrentDirectory(const KorvaStr& directory);
    static void CleanupClass();

private:
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    void Release();

    FileEntryData* m_Entry;
    FileAccessor* m_Accessor;
    int32_t m_Position;
};
