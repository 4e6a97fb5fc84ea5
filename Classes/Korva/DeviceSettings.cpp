// Stand-in for the app shell's folder queries until the shell is built: the executable's folder, and the user's
// cache folder plus an application folder.
#include "Classes/Korva/DeviceSettings.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
std::string ExecutablePath()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(length));
}
}

extern "C" const char* KorvaApplicationDir()
{
    static const std::string directory = []() {
        const std::string path = ExecutablePath();
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
    }();
    return directory.c_str();
}

extern "C" const char* KorvaCachesDir()
{
    static const std::string directory = []() {
        std::string base;
        const char* cache = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        if (cache != nullptr && cache[0] == '/')
            base = cache;
        else if (home != nullptr && home[0] != 0)
            base = std::string(home) + "/.cache";
        if (base.empty())
            return std::string();
        const std::string executable = ExecutablePath();
        const size_t slash = executable.rfind('/');
        const std::string application = slash == std::string::npos ? "Korva" : executable.substr(slash + 1);
        return base + "/" + application;
    }();
    return directory.c_str();
}

extern "C" int KorvaUpdateNoBackupFlag(const char*, int)
{
    return 1;
}
