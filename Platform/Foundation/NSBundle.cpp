/*
 * Resolves bundle folders, reads the main bundle's Info.json into its dictionary, and finds files,
 * frameworks and classes by path. A main bundle is made on the first request or when a host sets a
 * path, and both routes go through publishMainBundle under the slot's mutex. The framework and
 * class registries are process-wide maps keyed by the exact path string; they take no lock, so
 * registration has to be finished before other threads look things up. A class is found only
 * through a loaded bundle whose path equals the one it was registered under.
 */
#include "Platform/Foundation/NSBundle.h"

#include <climits>
#include <map>
#include <mutex>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Classes/Korva/DeviceSettings.h"

namespace
{
std::string ExecutableFolder()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    // readlink writes no terminating zero, so the string is built from the returned length; an
    // error or an empty result falls back to the working directory.
    if (length <= 0)
        return ".";
    std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/opt/game/app" gives "/opt/game"; for "/app" the slash is at index 0 and the substring
    // would be empty, so the root is returned instead.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A bundle's path is absolute: the engine resolves its own relative paths against the data folder it makes
// current, so a folder given relative to the process's working directory would be looked for in the wrong place.
std::string AbsoluteFolder(const std::string& path)
{
    if (path[0] == '/')
        return path;
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof(buffer)) == nullptr)
        return path;
    std::string relative = path;
    // With "/home/u" current, "././data" becomes "/home/u/data", and "./" is stripped to nothing
    // and gives "/home/u" itself. ".." parts are kept as written.
    while (relative.compare(0, 2, "./") == 0)
        relative.erase(0, 2);
    std::string folder(buffer);
    if (relative.empty() || relative == ".")
        return folder;
    return (folder == "/" ? folder : folder + "/") + relative;
}

std::map<std::string, bool (*)()>& SystemFrameworks()
{
    // Allocated on first use and never freed, so registration works from static initializers in
    // any order and lookups still work during program exit.
    static std::map<std::string, bool (*)()>* frameworks = new std::map<std::string, bool (*)()>();
    return *frameworks;
}

std::multimap<std::string, NSClassObject*>& SystemClasses()
{
    static std::multimap<std::string, NSClassObject*>* classes = new std::multimap<std::string, NSClassObject*>();
    return *classes;
}

// The main bundle and every one it replaced: a pointer mainBundle() handed out stays valid for the program's
// life, since background threads read the information dictionary while the host may set a new folder.
struct MainBundles
{
    std::mutex mutex;
    std::vector<std::unique_ptr<NSBundle>> all; // the current one last
};

MainBundles& MainBundleSlot()
{
    static MainBundles* bundles = new MainBundles();
    return *bundles;
}
}

NSBundle* NSBundle::mainBundle()
{
    MainBundles& bundles = MainBundleSlot();
    std::lock_guard<std::mutex> lock(bundles.mutex);
    // The lock is already held here and std::mutex is not recursive, so publishMainBundle must not
    // lock it again.
    return !bundles.all.empty() ? bundles.all.back().get() : publishMainBundle(ExecutableFolder());
}

void NSBundle::setMainBundlePath(const std::string& path)
{
    MainBundles& bundles = MainBundleSlot();
    std::lock_guard<std::mutex> lock(bundles.mutex);
    publishMainBundle(path.empty() ? ExecutableFolder() : AbsoluteFolder(path));
}

// Called with the slot's lock held. The file is read before the bundle is published, so readers never see a
// half-filled dictionary.
NSBundle* NSBundle::publishMainBundle(const std::string& folder)
{
    auto bundle = std::make_unique<NSBundle>(folder);
    bundle->readInfoFile();
    // Runs with the slot's mutex held, so nothing reached from this call may ask for mainBundle()
    // or set its path: that would deadlock.
    KorvaSetApplicationDir(bundle->bundlePath().c_str());
    MainBundleSlot().all.push_back(std::move(bundle));
    return MainBundleSlot().all.back().get();
}

void NSBundle::readInfoFile()
{
    std::ifstream file(m_Path + "/Info.json", std::ios::binary);
    if (!file)
        return;
    std::stringstream text;
    text << file.rdbuf();
    // With exceptions turned off, malformed text yields a discarded value, which is not an object;
    // a bad file therefore leaves the dictionary empty, just as an absent one does.
    const nlohmann::json root = nlohmann::json::parse(text.str(), nullptr, false);
    if (!root.is_object())
        return;
    for (auto it = root.begin(); it != root.end(); ++it)
    {
        // The integer test must precede the general number test, which integers pass too: 3 is
        // stored with type code "q", 3.0 with "d". Nulls and nested objects match no branch and
        // are left out.
        const nlohmann::json& value = it.value();
        if (value.is_string())
            m_Info.setObject(it.key(), std::make_shared<NSString>(value.get<std::string>()));
        else if (value.is_boolean())
            m_Info.setObject(it.key(), NSNumber::numberWithBool(value.get<bool>()));
        else if (value.is_number_integer())
            m_Info.setObject(it.key(), NSNumber::numberWithLongLong(value.get<long long>()));
        else if (value.is_number())
            m_Info.setObject(it.key(), NSNumber::numberWithDouble(value.get<double>()));
        else if (value.is_array())
        {
            // Lists of strings (supported orientations); other entries are left out.
            auto list = std::make_shared<NSArray>();
            for (const nlohmann::json& item : value)
                if (item.is_string())
                    list->addObject(std::make_shared<NSString>(item.get<std::string>()));
            m_Info.setObject(it.key(), list);
        }
    }
}

std::string NSBundle::pathForResource(const std::string& name, const std::string& type) const
{
    // Refusing slashes and the dot names keeps the result a direct child of the bundle's folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
        type.find('/') != std::string::npos)
        return std::string();
    // "icon" with type "png" gives "<folder>/icon.png"; an empty type adds no dot. Directories of
    // that name are rejected below.
    const std::string path = m_Path + "/" + name + (type.empty() ? std::string() : "." + type);
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::string();
    return path;
}

void NSBundle::registerSystemFramework(const std::string& path, bool (*available)())
{
    // Registering a path again replaces its earlier check.
    SystemFrameworks()[path] = available;
}

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& path)
{
    const auto& frameworks = SystemFrameworks();
    auto it = frameworks.find(path);
    // A registered path is decided by its check alone, asked anew on each call, and the disk is
    // not consulted. A null check counts as unavailable.
    if (it != frameworks.end())
        return it->second != nullptr && it->second() ? std::make_shared<NSBundle>(path) : nullptr;

    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return nullptr;
    return std::make_shared<NSBundle>(path);
}

void NSBundle::registerSystemClass(const std::string& frameworkPath, NSClassObject* classObject)
{
    // The registry keeps the bare pointer without owning it, so the class object must outlive
    // every later lookup. Several classes may share one path.
    if (classObject != nullptr)
        SystemClasses().emplace(frameworkPath, classObject);
}

NSClassObject* NSBundle::classNamed(const std::string& name) const
{
    if (!m_Loaded)
        return nullptr;
    auto range = SystemClasses().equal_range(m_Path);
    // The first entry with the name decides: if it declines the lookup the answer is null, even
    // when a later entry has the same name.
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->className() == name)
            return it->second->answersLookup() ? it->second : nullptr;
    return nullptr;
}

bool NSBundle::load()
{
    // Loading only sets the flag that classNamed() checks, so it cannot fail.
    m_Loaded = true;
    return true;
}
