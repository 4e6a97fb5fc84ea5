#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Foundation/NSCollections.h"

// The application's user defaults: strings, numbers (with their type codes) and dictionaries of strings (type code
// "@") under string keys, kept in a JSON
// file in the user's data folder ($XDG_DATA_HOME, else ~/.local/share, then a folder of the application). Values
// are read from the file when the store is first used (NaN and infinities are stored as "NaN", "Infinity" and
// "-Infinity" under their type code); `synchronize` replaces the file atomically (temporary file
// in the same folder, flushed, then renamed), so a crash leaves either the old or the new file. Thread-safe.
class NSUserDefaults : public NSObject
{
public:
    static NSUserDefaults* standardUserDefaults();

    // Where the standard store keeps its file; an empty path restores the default location. Drops the current
    // standard store (unsaved values are lost) so that the next use reads the file anew.
    static void setStandardStorePath(const std::string& path);
    static void resetStandardUserDefaults();
    static std::string defaultStorePath();

    // A store over its own file, read at once; an unreadable file leaves it empty (see `load`).
    explicit NSUserDefaults(std::string path);

    // The stored object (NSString or NSNumber) or null.
    NSObjectRef objectForKey(const std::string& key) const;
    NSObjectRef valueForKey(const std::string& key) const { return objectForKey(key); }
    // Stores a string, a number or a dictionary of strings (copied); a null object removes the key. Other kinds of
    // object, and dictionaries holding anything but strings, are not stored.
    void setObject(NSObjectRef value, const std::string& key);
    // The dictionary stored under the key, or null.
    std::shared_ptr<NSDictionary> dictionaryForKey(const std::string& key) const;
    void setInteger(long value, const std::string& key);
    void setFloat(float value, const std::string& key);
    void setDouble(double value, const std::string& key);
    void setBool(bool value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    // A snapshot of every key and value.
    std::shared_ptr<NSDictionary> dictionaryRepresentation() const;

    // Writes the store to its file now. False (with an error logged) when the file could not be replaced; the old
    // file is then left as it was.
    bool synchronize();

    const std::string& storePath() const { return m_Path; }

    // Tests: the function that writes the file's bytes (fwrite by default; null restores it).
    typedef size_t (*WriteFunction)(const void* data, size_t size, size_t count, FILE* file);
    static void setWriteFunctionForTesting(WriteFunction function);

private:
    // Reads the file. A file that is not a valid store is logged, renamed aside (".corrupt", numbered when taken)
    // so that the next write does not destroy it, and the store starts empty. An entry that cannot be read is left
    // out with a warning, the others load, and a copy of the file is kept aside in the same way.
    void load();

    std::string m_Path;
    mutable std::mutex m_Mutex;
    std::map<std::string, NSObjectRef> m_Values;
};
