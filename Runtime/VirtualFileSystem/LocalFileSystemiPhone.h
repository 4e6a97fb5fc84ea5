#pragma once

#include "Runtime/VirtualFileSystem/LocalFileSystemPosix.h"

// The device's file system: application folders come from the app shell, flags set the backup attribute.
class LocalFileSystemiPhone : public LocalFileSystemPosix
{
public:
    bool SetFlags(FileEntryData& entry, uint32_t mask, uint32_t flags) override;

    KorvaStr GetApplicationPath() override;
    KorvaStr GetApplicationFolder() override;
    KorvaStr GetUserAppCacheFolder() override;
};
