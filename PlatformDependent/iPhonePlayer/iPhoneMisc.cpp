/*
 * Maps file-flag bits 1 and 8 onto one do-not-back-up switch, where a positive shell answer means
 * success.
 */
#include "PlatformDependent/iPhonePlayer/iPhoneMisc.h"

#include "Classes/Korva/KorvaShellInterface.h"

namespace iphone
{
bool SetFileFlags(const char* path, uint32_t mask, uint32_t flags)
{
    const uint32_t kBackupBits = 1 | 8;
    if ((mask & kBackupBits) == 0)
        return true;
    return KorvaUpdateNoBackupFlag(path, (flags & kBackupBits) != 0 ? 1 : 0) > 0;
}
}
