#pragma once

// Stand-in until the player preferences are built: strings in a process-wide in-memory map. Main thread only.
#include <map>
#include <string>

#include "Runtime/Utilities/KorvaStr.h"

class PlayerPrefs
{
public:
    static KorvaStr GetString(const KorvaStr& key, const KorvaStr& defaultValue = KorvaStr())
    {
        std::map<std::string, std::string>& store = Store();
        auto found = store.find(std::string(key.c_str()));
        return found != store.end() ? KorvaStr(found->second.c_str()) : defaultValue;
    }

    static bool SetString(const KorvaStr& key, const KorvaStr& value)
    {
        Store()[std::string(key.c_str())] = std::string(value.c_str());
        return true;
    }

    static void Sync() {}

    // Forgets every key (tests).
    static void DeleteAll() { Store().clear(); }

private:
    static std::map<std::string, std::string>& Store()
    {
        static std::map<std::string, std::string>* store = new std::map<std::string, std::string>();
        return *store;
    }
};
