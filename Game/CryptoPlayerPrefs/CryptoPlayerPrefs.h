#pragma once

// The encrypted preferences store: values kept through PlayerPrefs under the MD5 text of their key, each one
// scrambled by a per-key XOR step and enciphered with AES-256-CBC under a password derived from the key.
#include <cstdint>
#include <string>

#include "KorvaEngine/Behaviour.h"
#include "Platform/ScriptRuntime/ClassLibrary.h"

namespace Game
{
// The cipher and digest routines of the store.
struct Helper
{
    static BrannocClass* s_Class;

    // Salt of the password-based key derivation (13 bytes), set from the key settings.
    static brannoc::Bytes derivationSalt;

    // The 16-byte MD5 digest, through one shared hash object.
    static brannoc::Bytes hashBytes(const brannoc::Bytes& bytes);
    // Base64 of the AES-256-CBC cipher text of the text's UTF-16LE bytes under the password.
    static std::u16string EncryptString(const std::u16string& text, const std::u16string& password);
    // The reverse; bad Base64 raises FormatException, a wrong key or padding CryptographicException.
    static std::u16string DecryptString(const std::u16string& base64Text, const std::u16string& password);

    // The cipher object of a password, with key and IV from one PBKDF2-HMAC-SHA1 stream (1000 iterations), made
    // once per password.
    static const brannoc::RijndaelManaged& getRijndaelForKey(const std::u16string& password);
    static brannoc::Bytes EncryptString(const brannoc::Bytes& bytes, const brannoc::RijndaelManaged& cipher);
    static brannoc::Bytes DecryptString(const brannoc::Bytes& bytes, const brannoc::RijndaelManaged& cipher);
};

struct CryptoPlayerPrefs
{
    static BrannocClass* s_Class;

    static bool HasKey(BrannocString* key);
    static void DeleteKey(BrannocString* key);
    // Removes every preference, also those not written by this store.
    static void DeleteAll();
    static void Save();

    static void SetInt(BrannocString* key, int32_t value);
    // A stored value that cannot be read back (not Base64, not deciphered, not a number) logs an error naming the
    // key and gives the default; it stays stored until the next write replaces it.
    static int32_t GetInt(BrannocString* key, int32_t defaultValue = 0);
    // With the XOR step on, a null value raises NullReferenceException.
    static void SetString(BrannocString* key, BrannocString* value);
    static BrannocString* GetString(BrannocString* key);
    static BrannocString* GetString(BrannocString* key, BrannocString* defaultValue);
    static void SetLong(BrannocString* key, int64_t value);
    static int64_t GetLong(BrannocString* key, int64_t defaultValue = 0);
    // Through the float's seven-digit general text form.
    static void SetFloat(BrannocString* key, float value);
    static float GetFloat(BrannocString* key, float defaultValue = 0.0f);

    // A new salt also forgets the XOR operands made under the old one.
    static void setSalt(int32_t value);
    static void useRijndael(bool flag);
    static void useXor(bool flag);

    // Self-test of every switch combination; the log shows each check.
    static bool test();
    static bool test(bool useRijndael, bool useXor);

    // Internal steps.
    static std::u16string hashedKey(const std::u16string& key);
    static int32_t computeXorOperand(const std::u16string& key, const std::u16string& hashedKey);
    static int32_t computePlusOperand(int32_t xorOperand);
    static std::u16string hashSum(const std::u16string& text);
    static std::u16string getEncryptionPassword(const std::u16string& hashedKey);
    static std::u16string encrypt(const std::u16string& hashedKey, const std::u16string& text);
    static std::u16string decrypt(const std::u16string& hashedKey);

    // The key settings: the text asset "Settings/CryptoPlayerPrefs" of the build's resources, holding the salt in
    // decimal and then the derivation salt as 26 hex digits, read when the store is first used. Without valid
    // settings one error is logged, reads give their defaults and writes are dropped with that error.
    typedef bool (*KeySettingsSource)(std::string& text);
    static bool ParseKeySettings(const std::string& text, int32_t& salt, brannoc::Bytes& derivationSalt);
    // The salt of the key settings (0 without them): the default of the manager's field.
    static int32_t defaultSalt();
    // True once valid key settings were read; without them writes are dropped.
    static bool HasKeySettings();

    // Test seams: the settings' source (null: the resources) and a return to the state of a fresh run.
    static void SetKeySettingsSourceForTests(KeySettingsSource source);
    static void ResetForTests();
};

// Sets the store's salt and switches from a scene, then removes itself.
struct CryptoPlayerPrefsManager : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    int32_t salt;
    uint8_t useRijndael;
    uint8_t useXor;

    void Awake();
};

void RegisterCryptoPlayerPrefsClasses(BrannocImage* image);
}
