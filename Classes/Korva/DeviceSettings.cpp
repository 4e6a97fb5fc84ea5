// Stand-in for the app shell's folder and device queries until the shell's device information is built: the
// executable's folder, the user's cache and data folders plus an application folder, and what Linux tells of the
// machine.
#include "Classes/Korva/DeviceSettings.h"

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/utsname.h>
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

namespace
{
struct SystemNames
{
    std::string system;
    std::string version;
    std::string machine;
    std::string node;
};

const SystemNames& Names()
{
    static const SystemNames names = []() {
        SystemNames result;
        struct utsname name;
        if (uname(&name) == 0)
        {
            result.system = name.sysname;
            result.version = name.release;
            result.machine = name.machine;
            result.node = name.nodename;
        }
        return result;
    }();
    return names;
}

std::string UserFolder(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    const char* home = std::getenv("HOME");
    if (value != nullptr && value[0] == '/')
        return value;
    if (home != nullptr && home[0] != 0)
        return std::string(home) + fallback;
    return std::string();
}
}

extern "C" int KorvaDeviceCPUCount()
{
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? (int)cores : 1;
}

extern "C" const char* KorvaDeviceModel()
{
    return Names().machine.c_str();
}

extern "C" const char* KorvaDeviceUniqueIdentifier()
{
    static const std::string identifier = []() {
        std::string text;
        if (FILE* file = std::fopen("/etc/machine-id", "r"))
        {
            char buffer[64] = {};
            if (std::fgets(buffer, sizeof(buffer), file) != nullptr)
                text = buffer;
            std::fclose(file);
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }();
    return identifier.c_str();
}

extern "C" const char* KorvaDeviceName()
{
    return Names().node.c_str();
}

extern "C" const char* KorvaSystemName()
{
    return Names().system.c_str();
}

extern "C" const char* KorvaSystemVersion()
{
    return Names().version.c_str();
}

// The language part of LANG ("pt_BR.UTF-8" gives "pt_BR"); null when LANG is unset, empty, "C" or "POSIX".
extern "C" const char* KorvaSystemLanguage()
{
    static const std::string language = []() {
        const char* lang = std::getenv("LANG");
        if (lang == nullptr)
            return std::string();
        std::string text(lang);
        const size_t dot = text.find_first_of(".@");
        if (dot != std::string::npos)
            text.resize(dot);
        return text == "C" || text == "POSIX" ? std::string() : text;
    }();
    return language.empty() ? nullptr : language.c_str();
}

extern "C" int KorvaDeviceGeneration()
{
    return 0;
}

extern "C" float KorvaDeviceDPI()
{
    return 96.0F;
}

extern "C" const char* KorvaLibraryDir()
{
    static const std::string directory = []() {
        const std::string base = UserFolder("XDG_DATA_HOME", "/.local/share");
        if (base.empty())
            return std::string();
        const std::string executable = ExecutablePath();
        const size_t slash = executable.rfind('/');
        return base + "/" + (slash == std::string::npos ? "Korva" : executable.substr(slash + 1)) + "/Library";
    }();
    return directory.c_str();
}

extern "C" const char** KorvaFontDirs()
{
    static const std::string user = []() {
        const std::string base = UserFolder("XDG_DATA_HOME", "/.local/share");
        return base.empty() ? std::string() : base + "/fonts";
    }();
    static const char* folders[4] = {"/usr/share/fonts", "/usr/local/share/fonts", nullptr, nullptr};
    if (!user.empty())
        folders[2] = user.c_str();
    return folders;
}
