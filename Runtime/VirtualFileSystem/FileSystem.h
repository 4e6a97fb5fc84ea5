#pragma once

#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

class LocalFileSystemHandler;
class LocalFileSystemiPhone;
class MemoryFileSystem;

// A path bound to the handler that serves it.
class FileSystemEntry
{
public:
    FileSystemEntry();
    explicit FileSystemEntry(const char* path);
    explicit FileSystemEntry(const KorvaStr& path);

    // Binds the entry to `path` ('\\' becomes '/', cut at kFileSystemPathLength - 1 characters).
    void Set(const char* path);
    void Set(const KorvaStr& path) { Set(path.c_str()); }

    const char* Path() const { return m_Data.path; }
    const char* Filename() const;

    bool Exists() const;
    bool IsDir() const;
    bool FolderExists() const;
    bool IsLocked() const;
    bool SetFlags(uint32_t mask, uint32_t flags);
    bool CreateAsDir();
    uint64_t Size() const;

    bool Delete(bool recursive);
    bool CopyTo(FileSystemEntry& destination);
    bool Move(FileSystemEntry& destination);
    bool MoveByCopying(FileSystemEntry& destination);

    FileEntryData& Data() { return m_Data; }
    const FileEntryData& Data() const { return m_Data; }

private:
    bool CopyFileTo(FileSystemEntry& destination);
    bool CopyDirectoryTo(FileSystemEntry& destination);

    FileEntryData m_Data;
};

// An open file of an entry; destroying an open accessor closes it.
class FileAccessor
{
public:
    FileAccessor();
    virtual ~FileAccessor();

    bool Open(const FileSystemEntry& entry, FilePermission permission, FileAutoBehavior behavior = kFileAutoBehaviorNone);
    bool Open(const FileEntryData& entry, FilePermission permission, FileAutoBehavior behavior = kFileAutoBehaviorNone);
    bool Open(const char* path, FilePermission permission, FileAutoBehavior behavior = kFileAutoBehaviorNone);

    bool Read(uint64_t size, void* buffer, uint64_t& actual);
    bool Read(uint64_t position, uint64_t size, void* buffer, uint64_t& actual);
    bool Write(uint64_t size, const void* data, uint64_t& actual);
    bool Write(uint64_t position, uint64_t size, const void* data, uint64_t& actual);
    bool Seek(uint64_t offset, FileOrigin origin);
    uint64_t Size();
    bool Close();

    bool IsOpen() const { return m_Open; }
    FileEntryData& Data() { return m_Data; }

private:
    FileAccessor(const FileAccessor&) = delete;
    FileAccessor& operator=(const FileAccessor&) = delete;

    FileEntryData m_Data;
    bool m_Open;
};

// The one route of every file access: mounted handlers claim paths, the local handler serves the rest.
// The mount list has no lock: mount, unmount and route from one thread at a time.
class FileSystem
{
public:
    static void Start();
    static void Shutdown();
    // False before Start and after Shutdown (GetFileSystem starts it on demand).
    static bool IsStarted();

    void MountHandler(FileSystemHandler* handler);
    void UnmountHandler(FileSystemHandler* handler);
    void MountMemoryFileSystem();

    FileSystemHandler* GetHandlerForPath(const char* path);
    bool IsAbsoluteFilePath(const char* path);
    KorvaStr ToAbsolute(const char* path);

    LocalFileSystemHandler* LocalFileSystem();
    MemoryFileSystem* GetMemoryFileSystem() { return m_MemoryFileSystem; }

    KorvaStr CurrentDirectory();
    KorvaStr SetCurrentDirectory(const KorvaStr& directory);
    KorvaStr LastErrorMessage();

    bool Delete(const char* path, bool recursive);
    bool Enumerate(const char* path, FileEntryInfoArray& result, bool recursive,
                   FileEnumerationFlag flags = kFileEnumerationKeepAll);
    // Creates every missing folder along `path`; true when the whole path is a folder afterwards.
    bool CreatePath(const char* path);

private:
    FileSystem();
    ~FileSystem();
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;
    friend void korva_delete<FileSystem>(FileSystem*, MemLabelId);

    dynamic_array<FileSystemHandler*> m_Handlers;
    LocalFileSystemiPhone* m_LocalFileSystem;
    MemoryFileSystem* m_MemoryFileSystem;
};

// The global file system; started on first use when FileSystem::Start has not run.
FileSystem& GetFileSystem();
