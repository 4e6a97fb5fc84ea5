/*
 * Sets out the local-disk file operations that LocalFileSystemiPhone builds on. Open and Close
 * bracket the reads, writes and seeks made through an entry. The application path, application
 * folder and cache folder are not overridden here, so the device class supplies them.
 */
#pragma once

#include "Runtime/VirtualFileSystem/LocalFileSystemHandler.h"

// Local files through POSIX calls and C stdio streams, with 64-bit offsets.
class LocalFileSystemPosix : public LocalFileSystemHandler
{
public:
    bool Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior behavior) override;
    // The byte count comes back through actual, apart from the success result, so a caller has to
    // look at both.
    bool Read(FileEntryData& entry, uint64_t position, uint64_t size, void* buffer, uint64_t& actual) override;
    // Takes no position, so the place to read comes from the open file itself, which Seek moves
    // and Position reports.
    bool Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t& actual) override;
    bool Write(FileEntryData& entry, uint64_t position, uint64_t size, const void* data, uint64_t& actual) override;
    bool Write(FileEntryData& entry, uint64_t size, const void* data, uint64_t& actual) override;
    bool Close(FileEntryData& entry) override;
    bool Seek(FileEntryData& entry, uint64_t offset, FileOrigin origin) override;
    uint64_t Position(FileEntryData& entry) override;
    bool SetLength(FileEntryData& entry, uint64_t length) override;
    uint64_t Size(FileEntryData& entry) override;

    bool Parent(const FileEntryData& entry, KorvaStr& parent) override;
    const char* Filename(const FileEntryData& entry) override;
    bool IsDir(const FileEntryData& entry) override;
    bool IsHidden(const FileEntryData& entry) override;
    bool IsSymLink(const FileEntryData& entry) override;
    DateTime LastModified(const FileEntryData& entry) override;
    bool IsLocked(const FileEntryData& entry) override;
    // LocalFileSystemiPhone::SetFlags calls this version first and ignores its result, so work
    // added here also runs on the device.
    bool SetFlags(FileEntryData& entry, uint32_t mask, uint32_t flags) override;
    bool CreateAsFile(FileEntryData& entry) override;
    bool CreateAsDir(FileEntryData& entry) override;
    bool Delete(FileEntryData& entry, bool recursive) override;
    bool Target(const FileEntryData& entry, FileSystemEntry& target) override;
    bool Lock(FileEntryData& entry, FileLockMode mode) override;
    bool Copy(FileEntryData& source, FileEntryData& destination) override;
    bool AtomicMove(FileEntryData& source, FileEntryData& destination) override;
    bool Enumerate(const char* path, FileEntryInfoArray& result, bool recursive, void** cookie,
                   FileEnumerationFlag flags) override;
    bool Exists(const FileEntryData& entry) override;

    KorvaStr GetApplicationManagedPath() override;
    KorvaStr GetApplicationContentsPath() override;
    KorvaStr GetUserAppDataFolder() override;
    KorvaStr GetUserConfigFolder() override;
};
