#include "Platform/Foundation/NSBundle.h"

#include <climits>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string ExecutableFolder()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return ".";
    std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::map<std::string, bool (*)()>& SystemFrameworks()
{
    static std::map<std::string, bool (*)()>* frameworks = new std::map<std::string, bool (*)()>();
    return *frameworks;
}

std::unique_ptr<NSBundle>& MainBundleSlot()
{
    static std::unique_ptr<NSBundle>* slot = new std::unique_ptr<NSBundle>();
    return *slot;
}
}

NSBundle* NSBundle::mainBundle()
{
    std::unique_ptr<NSBundle>& slot = MainBundleSlot();
    if (slot == nullptr)
        slot.reset(new NSBundle(ExecutableFolder()));
    return slot.get();
}

void NSBundle::setMainBundlePath(const std::string& path)
{
    MainBundleSlot().reset(new NSBundle(path.empty() ? ExecutableFolder() : path));
}

void NSBundle::registerSystemFramework(const std::string& path, bool (*available)())
{
    SystemFrameworks()[path] = available;
}

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& path)
{
    const auto& frameworks = SystemFrameworks();
    auto it = frameworks.find(path);
    if (it != frameworks.end())
        return it->second != nullptr && it->second() ? std::make_shared<NSBundle>(path) : nullptr;

    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return nullptr;
    return std::make_shared<NSBundle>(path);
}

bool NSBundle::load()
{
    m_Loaded = true;
    return true;
}
