/*
 * Passes preference reads and writes to the engine through CallInternal, giving it a full
 * signature string and a static slot that belongs to that one function. The throwing setters run
 * the matching Try form and turn a false result into a script exception. RegisterPlayerPrefs must
 * run before any of those setters can be refused, because the exception is created from the class
 * pointer it fills in.
 */
#include "KorvaEngine/PlayerPrefs.h"

#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* PlayerPrefsException::s_Class = nullptr;
BrannocClass* PlayerPrefs::s_Class = nullptr;

namespace
{
// Shared tail of the three throwing setters: true passes straight through, false raises, so a
// setter that returns normally has stored its value.
void CheckStored(bool stored)
{
    if (!stored)
        brannoc::Raise(brannoc::NewException(PlayerPrefsException::s_Class, "Could not store preference value"));
}
}

bool PlayerPrefs::TrySetInt(BrannocString* key, int32_t value)
{
    static std::atomic<void*> slot{nullptr};
    // The function pointer type has to agree with the signature string, here String with
    // BrannocString* and Int32 with int32_t. The result is taken as one byte and compared with 0,
    // so any nonzero byte counts as true.
    return CallInternal<uint8_t (*)(BrannocString*, int32_t)>(
               slot, "KorvaEngine.PlayerPrefs::TrySetInt(System.String,System.Int32)", key, value) != 0;
}

bool PlayerPrefs::TrySetFloat(BrannocString* key, float value)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(BrannocString*, float)>(
               slot, "KorvaEngine.PlayerPrefs::TrySetFloat(System.String,System.Single)", key, value) != 0;
}

// The doubled Set is also part of the signature string below, so changing the C++ name alone must
// leave that string as it is.
bool PlayerPrefs::TrySetSetString(BrannocString* key, BrannocString* value)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(BrannocString*, BrannocString*)>(
               slot, "KorvaEngine.PlayerPrefs::TrySetSetString(System.String,System.String)", key, value) != 0;
}

void PlayerPrefs::SetInt(BrannocString* key, int32_t value)
{
    CheckStored(TrySetInt(key, value));
}

void PlayerPrefs::SetFloat(BrannocString* key, float value)
{
    CheckStored(TrySetFloat(key, value));
}

void PlayerPrefs::SetString(BrannocString* key, BrannocString* value)
{
    CheckStored(TrySetSetString(key, value));
}

int32_t PlayerPrefs::GetInt(BrannocString* key, int32_t defaultValue)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(BrannocString*, int32_t)>(
        slot, "KorvaEngine.PlayerPrefs::GetInt(System.String,System.Int32)", key, defaultValue);
}

float PlayerPrefs::GetFloat(BrannocString* key, float defaultValue)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)(BrannocString*, float)>(
        slot, "KorvaEngine.PlayerPrefs::GetFloat(System.String,System.Single)", key, defaultValue);
}

BrannocString* PlayerPrefs::GetString(BrannocString* key, BrannocString* defaultValue)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocString* (*)(BrannocString*, BrannocString*)>(
        slot, "KorvaEngine.PlayerPrefs::GetString(System.String,System.String)", key, defaultValue);
}

BrannocString* PlayerPrefs::GetString(BrannocString* key)
{
    // A new string object serves as the default, so a key with no stored string gives the caller
    // an object and not null.
    return GetString(key, brannoc::NewString(""));
}

bool PlayerPrefs::HasKey(BrannocString* key)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(BrannocString*)>(slot, "KorvaEngine.PlayerPrefs::HasKey(System.String)", key) != 0;
}

void PlayerPrefs::DeleteKey(BrannocString* key)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(BrannocString*)>(slot, "KorvaEngine.PlayerPrefs::DeleteKey(System.String)", key);
}

void PlayerPrefs::DeleteAll()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)()>(slot, "KorvaEngine.PlayerPrefs::DeleteAll()");
}

void PlayerPrefs::Save()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)()>(slot, "KorvaEngine.PlayerPrefs::Save()");
}

namespace
{
// Constructor body for script code: args[0] is the single String parameter declared in
// RegisterPlayerPrefs, and null is returned because a constructor has no result.
BrannocObject* ExceptionCtor(BrannocObject* self, void** args)
{
    static_cast<BrannocException*>(self)->message = static_cast<BrannocString*>(args[0]);
    return nullptr;
}
}

void RegisterPlayerPrefs(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // PlayerPrefsException adds no instance fields, so the size of BrannocException fits it. The
    // class must exist before AddMethod can attach the constructor to it.
    PlayerPrefsException::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                                 .name = "PlayerPrefsException",
                                                                 .parent = core.Exception,
                                                                 .flags = brannoc::kClassSealed,
                                                                 .size = sizeof(BrannocException)});
    brannoc::AddMethod(PlayerPrefsException::s_Class,
                       {.name = ".ctor", .thunk = &ExceptionCtor, .parameters = {brannoc_class_get_type(core.String)}});
    PlayerPrefs::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "PlayerPrefs", .flags = brannoc::kClassSealed});
}
}
