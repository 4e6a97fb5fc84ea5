#pragma once

#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

// Stand-in for the in-memory file system: claims every path containing its root ("mem:" for "mem:/"), holds no
// files and fails every file operation.
class MemoryFileSystem : public FileSystemHandler
{
public:
    explicit MemoryFileSystem(const char* root);
    ~MemoryFileSystem() override;

    bool Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior behavior) override;
    bool Read(FileEntryData& entry, uint64_t position, uint64_t size, void* buffer, uint64_t& actual) override;
    bool Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t& actual) override;
    bool Write(FileEntryData& entry, uint64_t position, uint64_t size, const void* data, uint64_t& actual) override;
    bool Write(FileEntryData& entry, uint64_t size, const void* data, uint64_t& actual) override;
    bool Close(FileEntryData& entry) override;
    bool Seek(FileEntryData& entry, uint64_t offset, FileOrigin origin) override;
    uint64_t Position(FileEntryData& entry) override;
    bool SetLength(FileEntryData& entry, uint64_t length) override;
    uint64_t Size(FileEntryData& entry) override;

    bool CanHandle(const char* path) override;
    KorvaStr ToAbsolute(const char* path) override;
    bool IsAbsoluteFilePath(const char* path) override;
    void InitializeFileEntry(FileEntryData& entry) override;
    void DestroyFileEntry(FileEntryData& entry) override;
    const char* Name() override;
    bool IsDir(const FileEntryData& entry) override;
    bool CreateAsDir(FileEntryData& entry) override;
    bool Delete(FileEntryData& entry, bool recursive) override;
    bool Enumerate(const char* path, FileEntryInfoArray& result, bool recursive, void** cookie,
                   FileEnumerationFlag flags) override;
    bool Exists(const FileEntryData& entry) override;

    // True while the file system holds nothing but its root.
    bool IsEmpty();

private:
    KorvaStr m_Root;
};
