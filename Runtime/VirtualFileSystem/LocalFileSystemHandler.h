#pragma once

#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

// What every handler of the device's own files shares: it accepts every path, and relative paths are resolved
// against one process-wide current directory (no lock: set it only while no other thread resolves paths).
class LocalFileSystemHandler : public FileSystemHandler
{
public:
    bool CanHandle(const char* path) override;
    KorvaStr ToAbsolute(const char* path) override;
    bool IsAbsoluteFilePath(const char* path) override;
    void InitializeFileEntry(FileEntryData& entry) override;
    void DestroyFileEntry(FileEntryData& entry) override;
    const char* Name() override;
    bool MakeLocal(FileEntryData& entry, bool flag) override;

    virtual KorvaStr GetApplicationPath() = 0;
    virtual KorvaStr GetApplicationFolder() = 0;
    virtual KorvaStr GetApplicationManagedPath() = 0;
    virtual KorvaStr GetApplicationContentsPath() = 0;
    virtual KorvaStr GetUserAppCacheFolder() = 0;
    virtual KorvaStr GetUserAppDataFolder() = 0;
    virtual KorvaStr GetUserConfigFolder() = 0;
    virtual KorvaStr LastErrorMessage();
    virtual int LastError();

    KorvaStr CurrentDirectory();
    // Stores `directory` (cut to kFileSystemPathLength - 1 characters; a relative one joined to the process's working
    // folder) and returns the previous one.
    KorvaStr SetCurrentDirectory(const KorvaStr& directory);
};
