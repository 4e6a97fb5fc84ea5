/*
 * Adapts the POSIX file system to the device: flag changes also go to iphone::SetFileFlags, and
 * folders come from shell calls whose null results become empty strings.
 */
#include "Runtime/VirtualFileSystem/LocalFileSystemiPhone.h"

#include "Classes/Korva/DeviceSettings.h"
#include "PlatformDependent/iPhonePlayer/iPhoneMisc.h"

bool LocalFileSystemiPhone::SetFlags(FileEntryData& entry, uint32_t mask, uint32_t flags)
{
    // The base result is dropped; callers see only what iphone::SetFileFlags returns.
    LocalFileSystemPosix::SetFlags(entry, mask, flags);
    return iphone::SetFileFlags(entry.path, mask, flags);
}

KorvaStr LocalFileSystemiPhone::GetApplicationPath()
{
    const char* directory = KorvaApplicationDir();
    return KorvaStr(directory != nullptr ? directory : "");
}

KorvaStr LocalFileSystemiPhone::GetApplicationFolder()
{
    return GetApplicationPath();
}

KorvaStr LocalFileSystemiPhone::GetUserAppCacheFolder()
{
    const char* directory = KorvaCachesDir();
    return KorvaStr(directory != nullptr ? directory : "");
}
