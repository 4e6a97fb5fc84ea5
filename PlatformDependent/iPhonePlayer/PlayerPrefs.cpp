/*
 * Keeps the player's preferences in the standard NSUserDefaults. Each keyed call passes its key
 * through GetPreferencesKey, so writes and reads agree on the stored name. The getters check the
 * type of the stored value and hand back the caller's default when the key is missing or holds
 * another type.
 */
#include "Runtime/Utilities/PlayerPrefs.h"

#include <cstring>
#include <string>

#include "Platform/Foundation/NSUserDefaults.h"

namespace
{
// Replaces every '@' with '_': "a@b" becomes "a_b", so those two keys name the same entry.
std::string GetPreferencesKey(const KorvaStr& key)
{
    std::string converted(key.c_str(), key.size());
    for (size_t at = converted.find('@'); at != std::string::npos; at = converted.find('@'))
        converted[at] = '_';
    return converted;
}

// Fetched anew on each call and not cached, because Cleanup resets the shared instance.
NSUserDefaults* Defaults()
{
    return NSUserDefaults::standardUserDefaults();
}
}

bool PlayerPrefs::SetInt(const KorvaStr& key, int value)
{
    Defaults()->setInteger(value, GetPreferencesKey(key));
    return true;
}

bool PlayerPrefs::SetFloat(const KorvaStr& key, float value)
{
    Defaults()->setFloat(value, GetPreferencesKey(key));
    return true;
}

bool PlayerPrefs::SetString(const KorvaStr& key, const KorvaStr& value)
{
    Defaults()->setObject(std::make_shared<NSString>(std::string(value.c_str(), value.size())), GetPreferencesKey(key));
    return true;
}

int PlayerPrefs::GetInt(const KorvaStr& key, int defaultValue)
{
    const NSObjectRef value = Defaults()->valueForKey(GetPreferencesKey(key));
    const NSNumber* number = dynamic_cast<const NSNumber*>(value.get());
    if (number == nullptr)
        return defaultValue;
    // Only integer type codes pass, so a float or double number gives the default. Zero is tested
    // first because strchr would also find the null that ends its list.
    const char code = number->objCType()[0];
    if (code == 0 || std::strchr("cCiIsSlLqQ", code) == nullptr)
        return defaultValue;
    return number->intValue();
}

float PlayerPrefs::GetFloat(const KorvaStr& key, float defaultValue)
{
    const NSObjectRef value = Defaults()->valueForKey(GetPreferencesKey(key));
    const NSNumber* number = dynamic_cast<const NSNumber*>(value.get());
    if (number == nullptr)
        return defaultValue;
    // Integers are refused here: a stored integer 3 gives defaultValue, not 3.0.
    const char* code = number->objCType();
    if (std::strcmp(code, "f") != 0 && std::strcmp(code, "d") != 0)
        return defaultValue;
    return number->floatValue();
}

KorvaStr PlayerPrefs::GetString(const KorvaStr& key, const KorvaStr& defaultValue)
{
    const NSObjectRef value = Defaults()->valueForKey(GetPreferencesKey(key));
    const NSString* string = dynamic_cast<const NSString*>(value.get());
    if (string == nullptr)
        return defaultValue;
    // The length is passed along so that a null character inside the string does not cut it short.
    return KorvaStr(string->UTF8String(), string->string().size());
}

bool PlayerPrefs::HasKey(const KorvaStr& key)
{
    return Defaults()->valueForKey(GetPreferencesKey(key)) != nullptr;
}

void PlayerPrefs::DeleteKey(const KorvaStr& key)
{
    Defaults()->removeObjectForKey(GetPreferencesKey(key));
}

void PlayerPrefs::DeleteAll()
{
    NSUserDefaults* defaults = Defaults();
    for (const std::string& key : defaults->dictionaryRepresentation()->allKeys())
        defaults->removeObjectForKey(key);
}

void PlayerPrefs::Sync()
{
    Defaults()->synchronize();
}

void PlayerPrefs::Cleanup()
{
    NSUserDefaults::resetStandardUserDefaults();
}
