/*
 * Stores string and boolean settings through PlayerPrefs; the boolean pair goes through the string
 * pair, keeping a flag as a word.
 */
#include "Runtime/Misc/PreferenceHelpers.h"

#include "Runtime/Utilities/PlayerPrefs.h"

KorvaStr GetGlobalPreference(const KorvaStr& key)
{
    return PlayerPrefs::GetString(key, "");
}

void SetGlobalPreference(const KorvaStr& key, const KorvaStr& value)
{
    PlayerPrefs::SetString(key, value);
}

bool GetGlobalBoolPreference(const KorvaStr& key, bool defaultValue)
{
    const KorvaStr value = GetGlobalPreference(key);
    if (value == "yes")
        return true;
    if (value == "no")
        return false;
    // Text such as "Yes" or "1" ends up here too.
    return defaultValue;
}

void SetGlobalBoolPreference(const KorvaStr& key, bool value)
{
    SetGlobalPreference(key, value ? "yes" : "no");
}
