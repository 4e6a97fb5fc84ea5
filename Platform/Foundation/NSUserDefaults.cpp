/*
 * Keeps strings, numbers and dictionaries of strings under text keys in memory and saves them as
 * one JSON file. The constructor loads the file, the setters change the map in memory, and a
 * change reaches the disk when synchronize() writes the whole map. Each store guards its map with
 * its own mutex, while the shared standard store is created on first use behind a separate one.
 * Content that cannot be read is kept in a file beside the store, so that a later save does not
 * destroy it.
 */
#include "Platform/Foundation/NSUserDefaults.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
const char* const kStoreFileName = "UserDefaults.json";
// A string is stored bare; a number or dictionary becomes an object with these two members, as in
// {"type": "q", "value": 5}. ReadEntry() and synchronize() must agree on this form.
const char* const kTypeKey = "type";
const char* const kValueKey = "value";

// Null means std::fwrite. It is atomic because a save on another thread may read it while it is
// being set.
std::atomic<NSUserDefaults::WriteFunction> gWriteFunction{ nullptr };

std::string ExecutableName()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return "Korva";
    // readlink() does not terminate the text, so the length has to be passed.
    const std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". The folders "/" and "." give themselves,
// which is where the recursion of MakeFolders() ends.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Creates the folder and its parents; true when it exists afterwards.
bool MakeFolders(const std::string& folder)
{
    struct stat info;
    if (stat(folder.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    const std::string parent = FolderOf(folder);
    if (parent != folder && !MakeFolders(parent))
        return false;
    // Another thread or process may create the folder after the stat() above, so EEXIST counts as
    // success.
    return mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

bool IsIntegerTypeCode(char code)
{
    // strchr() also finds the terminating zero, so without the first test a code of 0 would pass
    // as an integer type.
    return code != 0 && std::strchr("cCiIsSlLqQB", code) != nullptr;
}

// Non-finite floating-point values have no JSON number: they are stored as these texts, with their type code.
const char* const kNaNText = "NaN";
const char* const kInfinityText = "Infinity";
const char* const kNegativeInfinityText = "-Infinity";

// The JSON library would write a non-finite number as null, which could not be read back as a
// number.
nlohmann::json FloatingValue(double value)
{
    if (std::isnan(value))
        return kNaNText;
    if (std::isinf(value))
        return value > 0 ? kInfinityText : kNegativeInfinityText;
    return value;
}

// A stored floating-point value: a number or one of the non-finite texts.
bool ReadFloatingValue(const nlohmann::json& value, double& result)
{
    // A whole number is accepted as well: a stored 2 reads as 2.0.
    if (value.is_number())
    {
        result = value.get<double>();
        return true;
    }
    if (!value.is_string())
        return false;
    const std::string& text = value.get_ref<const std::string&>();
    if (text == kNaNText)
        result = std::numeric_limits<double>::quiet_NaN();
    else if (text == kInfinityText)
        result = std::numeric_limits<double>::infinity();
    else if (text == kNegativeInfinityText)
        result = -std::numeric_limits<double>::infinity();
    else
        return false;
    return true;
}

// A stored integer, saturated to the 64-bit range (a larger unsigned or floating-point number gives the nearest
// end).
bool ReadIntegerValue(const nlohmann::json& value, int64_t& result)
{
    // This test must come first: is_number_integer() is also true for unsigned numbers, and
    // reading 18446744073709551615 as int64_t would wrap to -1 instead of saturating to INT64_MAX.
    if (value.is_number_unsigned())
    {
        const uint64_t number = value.get<uint64_t>();
        result = number > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)number;
        return true;
    }
    if (value.is_number_integer())
    {
        result = value.get<int64_t>();
        return true;
    }
    if (value.is_number_float())
    {
        result = NSNumber::SaturatingInt64(value.get<double>());
        return true;
    }
    return false;
}

// One stored entry as a value; null when the entry is not a string or a number with a known type code.
NSObjectRef ReadEntry(const nlohmann::json& entry)
{
    if (entry.is_string())
        return std::make_shared<NSString>(entry.get<std::string>());
    // The tests run from left to right, so the members are looked up only once they are known to
    // exist. Exactly one character is required because the code is taken from index 0.
    if (!entry.is_object() || !entry.contains(kTypeKey) || !entry.contains(kValueKey) || !entry[kTypeKey].is_string() ||
        entry[kTypeKey].get_ref<const std::string&>().size() != 1)
        return nullptr;
    const char code = entry[kTypeKey].get_ref<const std::string&>()[0];
    if (code == '@')
    {
        const nlohmann::json& members = entry[kValueKey];
        if (!members.is_object())
            return nullptr;
        auto dictionary = std::make_shared<NSDictionary>();
        for (auto it = members.begin(); it != members.end(); ++it)
        {
            // One member that is not a string rejects the whole dictionary, so the caller never
            // gets a partial one. synchronize() relies on stored dictionaries holding nothing but
            // strings.
            if (!it.value().is_string())
                return nullptr;
            dictionary->setObject(it.key(), std::make_shared<NSString>(it.value().get<std::string>()));
        }
        return dictionary;
    }
    if (code == 'f' || code == 'd')
    {
        double value = 0;
        return ReadFloatingValue(entry[kValueKey], value) ? std::make_shared<NSNumber>(code, value) : nullptr;
    }
    int64_t value = 0;
    if (IsIntegerTypeCode(code) && ReadIntegerValue(entry[kValueKey], value))
        return std::make_shared<NSNumber>(code, value);
    return nullptr;
}

// A free name beside the store file for keeping a damaged copy: ".corrupt", then ".corrupt1", ...
std::string AsidePath(const std::string& path)
{
    struct stat info;
    std::string aside = path + ".corrupt";
    for (int i = 1; stat(aside.c_str(), &info) == 0; ++i)
        aside = path + ".corrupt" + std::to_string(i);
    return aside;
}

// A store that is reset or moved stays alive: the pointer standardUserDefaults() handed out may still be used by a
// background thread, and must never dangle.
struct StandardStore
{
    std::mutex mutex;
    std::string path; // empty: the default location
    // The store handed out at present, owned by the list below; null makes the next
    // standardUserDefaults() create one.
    NSUserDefaults* store = nullptr;
    // Grows by one with each store created. Growth moves the owning pointers, not the stores, so
    // addresses handed out earlier stay valid.
    std::vector<std::unique_ptr<NSUserDefaults>> all;
};

StandardStore& Standard()
{
    // Allocated and not deleted, so that threads or static destructors still running at process
    // exit can use it.
    static StandardStore* standard = new StandardStore();
    return *standard;
}
}

NSUserDefaults* NSUserDefaults::standardUserDefaults()
{
    StandardStore& standard = Standard();
    std::lock_guard<std::mutex> lock(standard.mutex);
    if (standard.store == nullptr)
    {
        const std::string path = standard.path.empty() ? defaultStorePath() : standard.path;
        // The constructor reads the file while the lock is held, so a second thread asking at the
        // same time waits and gets the same, fully loaded store.
        standard.all.push_back(std::make_unique<NSUserDefaults>(path));
        standard.store = standard.all.back().get();
    }
    return standard.store;
}

// Takes effect at the next standardUserDefaults(), which loads from the new path; an empty path
// selects the default location again. Nothing is saved or carried over here, and pointers obtained
// earlier go on using the old store and its file.
void NSUserDefaults::setStandardStorePath(const std::string& path)
{
    StandardStore& standard = Standard();
    std::lock_guard<std::mutex> lock(standard.mutex);
    standard.path = path;
    standard.store = nullptr;
}

// Neither deletes the file nor saves the current values: the next standardUserDefaults() reads the
// file again, so changes without a synchronize() stay behind in the old store.
void NSUserDefaults::resetStandardUserDefaults()
{
    StandardStore& standard = Standard();
    std::lock_guard<std::mutex> lock(standard.mutex);
    standard.store = nullptr;
}

std::string NSUserDefaults::defaultStorePath()
{
    std::string base;
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask. With HOME set to
    // "/home/u" and an executable named "app", the second branch leads to
    // "/home/u/.local/share/app/UserDefaults.json".
    if (data != nullptr && data[0] == '/')
        base = data;
    else if (home != nullptr && home[0] != 0)
        base = std::string(home) + "/.local/share";
    else
        base = ".";
    return base + "/" + ExecutableName() + "/" + kStoreFileName;
}

void NSUserDefaults::setWriteFunctionForTesting(WriteFunction function)
{
    gWriteFunction.store(function);
}

NSUserDefaults::NSUserDefaults(std::string path) : m_Path(std::move(path))
{
    load();
}

void NSUserDefaults::load()
{
    struct stat info;
    if (stat(m_Path.c_str(), &info) != 0)
        return; // nothing saved yet
    // A file that is there but cannot be read is kept aside like a damaged one, so a save cannot replace it.
    std::ifstream file(m_Path, std::ios::binary);
    std::stringstream text;
    if (file)
        text << file.rdbuf();
    const bool readable = file && !file.bad();
    file.close();

    std::map<std::string, NSObjectRef> values;
    std::vector<std::string> dropped;
    // With false as the third argument a syntax error gives a discarded value instead of an
    // exception. That value, the null used for an unreadable file and a root such as an array all
    // fail the is_object() test below.
    const nlohmann::json root = readable ? nlohmann::json::parse(text.str(), nullptr, false) : nlohmann::json();
    if (!root.is_object())
    {
        const std::string aside = AsidePath(m_Path);
        // Moved rather than copied, so the path is free for the next save.
        const bool moved = std::rename(m_Path.c_str(), aside.c_str()) == 0;
        ErrorString(Format("The user defaults file '%s' is damaged; starting with empty defaults. %s '%s'.",
                           m_Path.c_str(), moved ? "It was kept as" : "It could not be moved to", aside.c_str())
                        .c_str());
        return;
    }
    for (auto it = root.begin(); it != root.end(); ++it)
    {
        if (NSObjectRef value = ReadEntry(it.value()))
            values[it.key()] = std::move(value);
        else
            dropped.push_back(it.key());
    }
    if (!dropped.empty())
    {
        // The other values load; the file as found is kept so that the next save does not lose what was left out.
        const std::string aside = AsidePath(m_Path);
        std::ofstream copy(aside, std::ios::binary);
        copy << text.str();
        copy.close();
        // Checked after close(), which flushes, so a disk that fills up at the last moment is
        // noticed too.
        const bool kept = copy.good();
        for (const std::string& key : dropped)
            WarningString(Format("The user defaults file '%s' has an unreadable value for the key '%s'; the key is "
                                 "left out. %s '%s'.",
                                 m_Path.c_str(), key.c_str(), kept ? "The file was copied to" : "It could not be copied to",
                                 aside.c_str())
                              .c_str());
    }
    // The file was read into a local map, so the lock is held just for the swap.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Values.swap(values);
}

// Gives the stored object itself, not a copy. The returned reference keeps it alive even if
// another thread removes or replaces the key.
NSObjectRef NSUserDefaults::objectForKey(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Values.find(key);
    return it != m_Values.end() ? it->second : nullptr;
}

// Null removes the key. A value of another kind, or a dictionary with a member that is not a
// string, is ignored without a message and the key keeps its previous value. These checks are what
// allow the unchecked casts in synchronize().
void NSUserDefaults::setObject(NSObjectRef value, const std::string& key)
{
    if (value == nullptr)
    {
        removeObjectForKey(key);
        return;
    }
    if (const NSDictionary* dictionary = dynamic_cast<const NSDictionary*>(value.get()))
    {
        for (const NSDictionary::Entry& entry : dictionary->entries())
            if (dynamic_cast<const NSString*>(entry.second.get()) == nullptr)
                return;
        // A copy, so that later changes of the caller's dictionary do not reach the store.
        value = dictionary->copy();
    }
    else if (dynamic_cast<NSString*>(value.get()) == nullptr && dynamic_cast<NSNumber*>(value.get()) == nullptr)
        return;
    // Locked only now because removeObjectForKey() above takes the same mutex, which is not
    // recursive.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Values[key] = std::move(value);
}

std::shared_ptr<NSDictionary> NSUserDefaults::dictionaryForKey(const std::string& key) const
{
    // A missing key and a value of another type both end as null, since dynamic_cast passes a null
    // pointer through. The copy is made after the lock is released, and the reference held here
    // keeps the original alive.
    NSObjectRef value = objectForKey(key);
    const NSDictionary* dictionary = dynamic_cast<const NSDictionary*>(value.get());
    return dictionary != nullptr ? dictionary->copy() : nullptr;
}

void NSUserDefaults::setInteger(long value, const std::string& key)
{
    // The code 'q' marks a 64-bit integer, so the value is saved through the integer branch and
    // loads with the same code. Locking is left to setObject(), as in the other typed setters.
    setObject(std::make_shared<NSNumber>('q', static_cast<int64_t>(value)), key);
}

void NSUserDefaults::setFloat(float value, const std::string& key)
{
    setObject(NSNumber::numberWithFloat(value), key);
}

void NSUserDefaults::setDouble(double value, const std::string& key)
{
    setObject(NSNumber::numberWithDouble(value), key);
}

void NSUserDefaults::setBool(bool value, const std::string& key)
{
    setObject(NSNumber::numberWithBool(value), key);
}

void NSUserDefaults::removeObjectForKey(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Values.erase(key);
}

// Builds a new dictionary under the lock, so its keys are those of one moment, and adding or
// removing keys in it leaves the store unchanged.
std::shared_ptr<NSDictionary> NSUserDefaults::dictionaryRepresentation() const
{
    std::shared_ptr<NSDictionary> dictionary = std::make_shared<NSDictionary>();
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const auto& entry : m_Values)
        dictionary->setObject(entry.first, entry.second);
    return dictionary;
}

// Turns the map into text under the lock, then writes that text to a temporary file and renames it
// over the store. The value lock is released before the file work, so readers and setters do not
// wait for the disk. False means the save failed and the values remain in memory for another try.
bool NSUserDefaults::synchronize()
{
    // One writer at a time, so two threads never share a temporary file; the snapshot is taken under the same
    // lock, so a sync that started later never has its file replaced by an older snapshot.
    static std::mutex writeMutex;
    std::lock_guard<std::mutex> writeLock(writeMutex);

    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        nlohmann::json root = nlohmann::json::object();
        for (const auto& entry : m_Values)
        {
            if (const NSString* string = dynamic_cast<const NSString*>(entry.second.get()))
            {
                root[entry.first] = string->string();
                continue;
            }
            if (const NSDictionary* dictionary = dynamic_cast<const NSDictionary*>(entry.second.get()))
            {
                nlohmann::json members = nlohmann::json::object();
                // The cast is unchecked: setObject() and ReadEntry() let no other member type into
                // a stored dictionary.
                for (const NSDictionary::Entry& member : dictionary->entries())
                    members[member.first] = static_cast<const NSString*>(member.second.get())->string();
                root[entry.first] = {{kTypeKey, "@"}, {kValueKey, members}};
                continue;
            }
            // What is neither a string nor a dictionary must be a number here, as those are the
            // three kinds the map takes in.
            const NSNumber* number = static_cast<const NSNumber*>(entry.second.get());
            nlohmann::json value = nlohmann::json::object();
            // The code decides how the value is read back: a float 1.5 with the code "f" is stored
            // as {"type": "f", "value": 1.5} and loads as a float again, not as a double.
            value[kTypeKey] = std::string(number->objCType());
            if (number->isFloatingPoint())
                value[kValueKey] = FloatingValue(number->doubleValue());
            else
                value[kValueKey] = static_cast<int64_t>(number->longLongValue());
            root[entry.first] = value;
        }
        // JSON holds UTF-8 only: a byte sequence that is not UTF-8 is written as U+FFFD rather than failing the save.
        text = root.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
        text += '\n';
    }

    const std::string folder = FolderOf(m_Path);
    if (!MakeFolders(folder))
    {
        ErrorString(Format("Could not create the folder '%s' for the user defaults.", folder.c_str()).c_str());
        return false;
    }
    // In the same folder as the store, because rename() cannot cross file systems. The process id
    // keeps two processes from writing to one temporary file.
    const std::string temporary = m_Path + ".tmp" + std::to_string(getpid());
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr)
    {
        ErrorString(Format("Could not write the user defaults to '%s': %s", temporary.c_str(), std::strerror(errno))
                        .c_str());
        return false;
    }
    WriteFunction write = gWriteFunction.load();
    if (write == nullptr)
        write = &std::fwrite;
    // With an item size of 1 the result is a byte count, so a short write shows as a smaller
    // number.
    bool written = write(text.data(), 1, text.size(), file) == text.size();
    // Each call stands before "&& written" so that it runs even after an earlier failure; the
    // other way round, a failed write would skip fclose() and leak the file.
    written = std::fflush(file) == 0 && written;
    // The data must be on disk before the rename; otherwise a power loss could leave the store's
    // name on an empty or partial file.
    written = fsync(fileno(file)) == 0 && written;
    written = std::fclose(file) == 0 && written;
    // After a failed write the rename is not attempted. When it succeeds it replaces the old file
    // in one step, so a reader finds either the old content or the new, not a mixture.
    if (!written || std::rename(temporary.c_str(), m_Path.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        ErrorString(Format("Could not save the user defaults to '%s'; the previous file is kept.", m_Path.c_str())
                        .c_str());
        return false;
    }
    return true;
}
