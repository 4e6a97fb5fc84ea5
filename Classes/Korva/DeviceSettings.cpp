// The shell's folder and processor answers over POSIX: the bundle folder (set by the Foundation layer's main
// bundle), the user's XDG data and cache folders, the processors online, and the backup attribute as a user
// extended attribute. The answers are weak definitions: a test program's device double replaces them by defining
// its own.
#include "Classes/Korva/DeviceSettings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>

#include "Runtime/Utilities/LogAssert.h"

const char* const kKorvaNoBackupAttribute = "user.com.apple.MobileBackup";

namespace devicesettings
{
std::mutex& FolderMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

// Texts handed out stay valid for the process: each distinct answer is kept once, never freed or moved.
const char* KeepText(const std::string& text)
{
    static std::set<std::string>* kept = new std::set<std::string>();
    return kept->insert(text).first->c_str();
}

std::string ExecutableFolder()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return std::string();
    const std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string& ApplicationDirSlot()
{
    static std::string* slot = new std::string();
    return *slot;
}

std::string ApplicationName(const std::string& folder)
{
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return name.empty() || name == "/" ? std::string("Korva") : name;
}

// An absolute XDG folder from the variable, else HOME joined with the fallback; empty when neither is known.
std::string UserFolder(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != 0)
        return std::string(home) + fallback;
    return std::string();
}
}

void KorvaSetApplicationDir(const char* path)
{
    std::lock_guard<std::mutex> lock(devicesettings::FolderMutex());
    devicesettings::ApplicationDirSlot() = path != nullptr ? path : "";
}

extern "C" __attribute__((weak)) const char* KorvaApplicationDir()
{
    std::lock_guard<std::mutex> lock(devicesettings::FolderMutex());
    std::string& slot = devicesettings::ApplicationDirSlot();
    if (slot.empty())
        return devicesettings::KeepText(devicesettings::ExecutableFolder());
    return devicesettings::KeepText(slot);
}

extern "C" __attribute__((weak)) const char* KorvaLibraryDir()
{
    const std::string application = devicesettings::ApplicationName(KorvaApplicationDir());
    const std::string base = devicesettings::UserFolder("XDG_DATA_HOME", "/.local/share");
    std::lock_guard<std::mutex> lock(devicesettings::FolderMutex());
    return devicesettings::KeepText(base.empty() ? std::string() : base + "/" + application + "/Library");
}

extern "C" __attribute__((weak)) const char* KorvaCachesDir()
{
    const std::string application = devicesettings::ApplicationName(KorvaApplicationDir());
    const std::string base = devicesettings::UserFolder("XDG_CACHE_HOME", "/.cache");
    std::lock_guard<std::mutex> lock(devicesettings::FolderMutex());
    return devicesettings::KeepText(base.empty() ? std::string() : base + "/" + application);
}

extern "C" __attribute__((weak)) int KorvaUpdateNoBackupFlag(const char* path, int set)
{
    if (path == nullptr || path[0] == 0)
        return 0;
    if (set != 0)
    {
        const unsigned char value = 1;
        if (setxattr(path, kKorvaNoBackupAttribute, &value, 1, 0) == 0)
            return 1;
        const std::string message = std::string("Could not keep '") + path + "' out of backups: " + std::strerror(errno);
        WarningString(message.c_str());
        return 0;
    }
    return removexattr(path, kKorvaNoBackupAttribute) == 0 ? 1 : 0;
}

extern "C" __attribute__((weak)) int KorvaDeviceCPUCount()
{
    // A count above 0 is kept; otherwise the system is asked again next time.
    static int count = 0;
    if (count > 0)
        return count;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<int>(online) : 0;
    return count > 0 ? count : 1;
}

extern "C" __attribute__((weak)) const char** KorvaFontDirs()
{
    static const std::string user = []() {
        const std::string base = devicesettings::UserFolder("XDG_DATA_HOME", "/.local/share");
        return base.empty() ? std::string() : base + "/fonts";
    }();
    static const char* folders[4] = {"/usr/share/fonts", "/usr/local/share/fonts", nullptr, nullptr};
    if (!user.empty())
        folders[2] = user.c_str();
    return folders;
}
