#pragma once

#include <cstdint>

#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/VirtualFileSystem/DateTime.h"

struct Hash128;
struct KorvaGUID;
class FileSystemHandler;
class FileAccessorHandler;
class FileSystemEntry;

// Path buffers hold this many characters including the terminating NUL; longer paths are cut.
enum { kFileSystemPathLength = 1040 };

// A fixed type keeps unknown values well defined, so Open() can refuse them.
enum FilePermission : int
{
    kReadPermission = 0,
    kWritePermission = 1, // truncate or create
    kReadWritePermission = 2, // create when missing
    kAppendPermission = 3
};

enum FileOrigin
{
    kBeginning = 1,
    kCurrent = 2,
    kEnd = 3
};

enum FileAutoBehavior
{
    kFileAutoBehaviorNone = 0,
    kFileAutoBehaviorRetryOpen = 2
};

enum FileLockMode
{
    kFileLockNone = 0,
    kFileLockShared = 1,
    kFileLockExclusive = 2
};

enum FileEnumerationFlag
{
    kFileEnumerationKeepAll = 0,
    kFileEnumerationSkipHiddenFiles = 2,
    kFileEnumerationSkipHiddenDirectories = 4,
    kFileEnumerationSkipVisibleFiles = 8,
    kFileEnumerationSkipVisibleDirectories = 0x10,
    kFileEnumerationSkipDotNames = 0x20
};

inline FileEnumerationFlag operator|(FileEnumerationFlag a, FileEnumerationFlag b)
{
    return static_cast<FileEnumerationFlag>(static_cast<int>(a) | static_cast<int>(b));
}

// Per-path state of an entry: the path and the handlers that serve it, plus the open file of the I/O handler.
// Copies keep path and handlers only; the copy is handed to its handler's InitializeFileEntry.
struct FileEntryData
{
    char path[kFileSystemPathLength];
    FileSystemHandler* handler;
    FileAccessorHandler* ioHandler;
    void* file;
    int32_t lastError;

    FileEntryData();
    FileEntryData(const FileEntryData& other);
    FileEntryData& operator=(const FileEntryData& other);
    ~FileEntryData();

    // Stores `text` cut to kFileSystemPathLength - 1 characters.
    void SetPath(const char* text);
};

// One result of an enumeration.
struct FileEntryInfo
{
    enum { kReservedSize = 32 };

    char path[kFileSystemPathLength];
    uint8_t reserved[kReservedSize]; // not filled by any handler
    DateTime time;
    bool isDirectory;
    bool isSymLink;
    bool isHidden;
};

typedef dynamic_array<FileEntryInfo> FileEntryInfoArray;

// The I/O operations of an open file.
class FileAccessorHandler
{
public:
    virtual ~FileAccessorHandler() {}

    virtual bool Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior behavior) = 0;
    virtual bool Read(FileEntryData& entry, uint64_t position, uint64_t size, void* buffer, uint64_t& actual) = 0;
    virtual bool Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t& actual) = 0;
    virtual bool Write(FileEntryData& entry, uint64_t position, uint64_t size, const void* data, uint64_t& actual) = 0;
    virtual bool Write(FileEntryData& entry, uint64_t size, const void* data, uint64_t& actual) = 0;
    virtual bool Close(FileEntryData& entry) = 0;
    virtual bool Seek(FileEntryData& entry, uint64_t offset, FileOrigin origin) = 0;
    virtual uint64_t Position(FileEntryData& entry) = 0;
    virtual bool SetLength(FileEntryData& entry, uint64_t length) = 0;
    virtual uint64_t Size(FileEntryData& entry) = 0;
};

// Path, metadata and directory operations on top of the I/O operations.
class FileSystemHandler : public FileAccessorHandler
{
public:
    virtual bool CanHandle(const char* path) = 0;
    virtual KorvaStr ToAbsolute(const char* path) = 0;
    virtual bool IsAbsoluteFilePath(const char* path) = 0;
    virtual void InitializeFileEntry(FileEntryData& entry) = 0;
    virtual void DestroyFileEntry(FileEntryData& entry) = 0;
    virtual const char* Name() = 0;
    virtual bool Parent(const FileEntryData& entry, KorvaStr& parent);
    virtual const char* Filename(const FileEntryData& entry);
    virtual bool IsDir(const FileEntryData& entry) = 0;
    virtual bool IsHidden(const FileEntryData& entry);
    virtual bool IsSymLink(const FileEntryData& entry);
    virtual DateTime LastModified(const FileEntryData& entry);
    virtual bool IsLocked(const FileEntryData& entry);
    virtual bool HasFastHash(const FileEntryData& entry, Hash128& hash);
    virtual bool SetFlags(FileEntryData& entry, uint32_t mask, uint32_t flags);
    virtual bool CreateAsFile(FileEntryData& entry);
    virtual bool CreateAsDir(FileEntryData& entry) = 0;
    virtual bool Delete(FileEntryData& entry, bool recursive) = 0;
    virtual bool MoveToTrash(FileEntryData& entry);
    virtual bool Target(const FileEntryData& entry, FileSystemEntry& target);
    virtual bool Lock(FileEntryData& entry, FileLockMode mode);
    virtual bool Copy(FileEntryData& source, FileEntryData& destination);
    virtual bool AtomicMove(FileEntryData& source, FileEntryData& destination);
    virtual KorvaGUID GetAssetGUID(const FileEntryData& entry);
    virtual bool MakeLocal(FileEntryData& entry, bool flag);
    virtual bool Enumerate(const char* path, FileEntryInfoArray& result, bool recursive, void** cookie,
                           FileEnumerationFlag flags) = 0;
    virtual bool Touch(FileEntryData& entry);
    virtual bool Exists(const FileEntryData& entry) = 0;
};
