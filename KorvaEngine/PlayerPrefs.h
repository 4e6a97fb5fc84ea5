#pragma once

// KorvaEngine.PlayerPrefs: integers, floats and strings kept between runs under string keys, and the exception a
// refused write raises.
#include <cstdint>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct PlayerPrefsException : BrannocException
{
    static BrannocClass* s_Class;
};

struct PlayerPrefs
{
    static BrannocClass* s_Class;

    // Null keys and values are stored as "".
    static bool TrySetInt(BrannocString* key, int32_t value);
    static bool TrySetFloat(BrannocString* key, float value);
    static bool TrySetSetString(BrannocString* key, BrannocString* value);
    // The same, raising PlayerPrefsException "Could not store preference value" when refused.
    static void SetInt(BrannocString* key, int32_t value);
    static void SetFloat(BrannocString* key, float value);
    static void SetString(BrannocString* key, BrannocString* value);
    // The stored value of that kind, else the default.
    static int32_t GetInt(BrannocString* key, int32_t defaultValue = 0);
    static float GetFloat(BrannocString* key, float defaultValue = 0.0f);
    static BrannocString* GetString(BrannocString* key, BrannocString* defaultValue);
    static BrannocString* GetString(BrannocString* key);
    static bool HasKey(BrannocString* key);
    static void DeleteKey(BrannocString* key);
    static void DeleteAll();
    static void Save();
};

void RegisterPlayerPrefs(BrannocImage* image);
}
