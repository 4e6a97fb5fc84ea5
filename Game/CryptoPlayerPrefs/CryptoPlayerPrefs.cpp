/*
 * Stores integers, strings, longs and floats in PlayerPrefs in scrambled form and reads them back.
 * A write hashes the key into its stored name, mixes a per-key operand into the value and
 * enciphers the result into Base64 text; a read undoes the two value steps in reverse order, and
 * either step can be switched off. Longs and floats travel the string path as text. Both steps
 * depend on a salt taken from the key settings, so the value getters and setters check those
 * settings before they derive anything. Hashed names, operands and cipher objects are cached in
 * file-level maps.
 */
#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefs.h"

#include <charconv>
#include <limits>
#include <memory>
#include <unordered_map>

#include "KorvaEngine/Debug.h"
#include "KorvaEngine/PlayerPrefs.h"
#include "KorvaEngine/Resources.h"
#include "KorvaEngine/Time.h"

namespace Game
{
BrannocClass* Helper::s_Class = nullptr;
BrannocClass* CryptoPlayerPrefs::s_Class = nullptr;
BrannocClass* CryptoPlayerPrefsManager::s_Class = nullptr;
// Empty until KeySettingsValid fills it. A cipher object built earlier would be cached with a key
// derived from the wrong bytes.
brannoc::Bytes Helper::derivationSalt;

namespace
{
// Part of the stored format: another count derives other keys, and values already stored could no
// longer be deciphered.
constexpr int kDerivationIterations = 1000;
// In bytes; the settings text must hold exactly twice as many hex digits, 26.
constexpr size_t kDerivationSaltSize = 13;
// The path is also spelled out in the message below, so a change has to be made in both places.
constexpr const char* kKeySettingsPath = "Settings/CryptoPlayerPrefs";
constexpr const char* kNoKeySettings =
    "CryptoPlayerPrefs: the key settings \"Settings/CryptoPlayerPrefs\" are missing or malformed; "
    "preferences are neither read nor written";

// Static state, made on first use and kept for the run.
std::unique_ptr<std::unordered_map<std::u16string, std::u16string>> keyHashs;
// Keyed by the plain key, but the operands contain the salt, so the map must be emptied whenever
// the salt changes.
std::unique_ptr<std::unordered_map<std::u16string, int32_t>> xorOperands;
// The salt in force: 0 at first, then the one from the key settings, then whatever setSalt gives.
// It enters both the XOR operand and the encryption password.
int32_t salt = 0;
// Neither switch is recorded with a stored value, so a value has to be read under the same two
// settings it was written with.
bool _useRijndael = true;
bool _useXor = true;

std::unique_ptr<brannoc::MD5> hash;
// Keyed by password. The password already contains the salt, so a new salt leads to new entries
// and the old ones can stay.
std::unique_ptr<std::unordered_map<std::u16string, std::unique_ptr<brannoc::RijndaelManaged>>> rijndaelDict;

// Leaves kUnread once, for one of the other two states, and stays there until ResetForTests;
// missing settings are not looked for again.
enum class KeySettingsState
{
    kUnread,
    kValid,
    kMissing
};
KeySettingsState gKeySettingsState = KeySettingsState::kUnread;
// The salt as the settings gave it, unaffected by later setSalt calls.
int32_t gDefaultSalt = 0;
CryptoPlayerPrefs::KeySettingsSource gKeySettingsSource = nullptr;

// Returns false and leaves the text untouched when the build has no such asset.
bool KeySettingsFromResources(std::string& text)
{
    KorvaEngine::Ref<KorvaEngine::TextAsset> asset = KorvaEngine::Resources::Load<KorvaEngine::TextAsset>(kKeySettingsPath);
    if (asset.Get() == nullptr)
        return false;
    text = brannoc::ToUTF8(asset->text());
    return true;
}

void LogError(const std::string& text)
{
    KorvaEngine::Debug::LogError(brannoc::NewString(text.c_str()));
}

void Log(const std::string& text)
{
    KorvaEngine::Debug::Log(brannoc::NewString(text.c_str()));
}

// The static initialiser: the salt and the derivation salt from the key settings, read once.
bool KeySettingsValid()
{
    if (gKeySettingsState == KeySettingsState::kUnread)
    {
        std::string text;
        int32_t settingsSalt = 0;
        brannoc::Bytes settingsDerivationSalt;
        const CryptoPlayerPrefs::KeySettingsSource source =
            gKeySettingsSource != nullptr ? gKeySettingsSource : &KeySettingsFromResources;
        if (source(text) && CryptoPlayerPrefs::ParseKeySettings(text, settingsSalt, settingsDerivationSalt))
        {
            gKeySettingsState = KeySettingsState::kValid;
            gDefaultSalt = settingsSalt;
            salt = settingsSalt;
            Helper::derivationSalt = settingsDerivationSalt;
        }
        else
        {
            gKeySettingsState = KeySettingsState::kMissing;
            LogError(kNoKeySettings);
        }
    }
    return gKeySettingsState == KeySettingsState::kValid;
}

// Writes without key settings are dropped with the settings' error.
bool WritesAllowed()
{
    // The first check of missing settings logs the error itself; the line below adds one for each
    // dropped write, while reads after that first check stay silent.
    if (KeySettingsValid())
        return true;
    LogError(kNoKeySettings);
    return false;
}

void LogUnreadable(BrannocString* key)
{
    LogError("CryptoPlayerPrefs: the stored value of \"" + brannoc::ToUTF8(key) + "\" cannot be read; the default is used");
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which ParseKeySettings uses to reject
// the text. 'b' gives 1 + 10 = 11.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two digits a byte, high half first: 0x3F becomes "3f". The lower case matters, because the text
// serves as the stored key name and its character codes are summed into the XOR operand.
std::u16string HexText(const brannoc::Bytes& bytes)
{
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string out;
    for (uint8_t b : bytes)
    {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Widens byte by byte, which is right for ASCII only; the callers pass decimal numbers, Base64 and
// formatted floats.
std::u16string Utf16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

BrannocString* ScriptString(const std::u16string& text)
{
    return brannoc::NewString(text);
}

// The operand arithmetic runs in uint32_t, where overflow wraps, and only the result becomes
// signed; the same sums in int32_t would be undefined on overflow. 0xFFFFFFFF becomes -1.
int32_t Wrap(uint32_t value)
{
    return static_cast<int32_t>(value);
}
} // namespace

brannoc::Bytes Helper::hashBytes(const brannoc::Bytes& bytes)
{
    if (!hash)
        hash = std::make_unique<brannoc::MD5>();
    return hash->ComputeHash(bytes);
}

// The returned reference outlives later insertions, because the map holds pointers to the cipher
// objects; ResetForTests ends it. The settings are not checked here, so callers must have done
// that.
const brannoc::RijndaelManaged& Helper::getRijndaelForKey(const std::u16string& password)
{
    if (!rijndaelDict)
        rijndaelDict = std::make_unique<std::unordered_map<std::u16string, std::unique_ptr<brannoc::RijndaelManaged>>>();
    auto found = rijndaelDict->find(password);
    if (found != rijndaelDict->end())
        return *found->second;
    const brannoc::Bytes saltCopy = derivationSalt;
    brannoc::Rfc2898DeriveBytes derive(brannoc::UTF8GetBytes(password), saltCopy, kDerivationIterations);
    auto cipher = std::make_unique<brannoc::RijndaelManaged>();
    // The two GetBytes calls continue one stream: bytes 0 to 31 become the key and 32 to 47 the
    // IV. Swapping the calls would change both and make stored values unreadable.
    cipher->SetKey(derive.GetBytes(32));
    cipher->SetIV(derive.GetBytes(16));
    return *rijndaelDict->emplace(password, std::move(cipher)).first->second;
}

brannoc::Bytes Helper::EncryptString(const brannoc::Bytes& bytes, const brannoc::RijndaelManaged& cipher)
{
    brannoc::CryptoStream stream(cipher, brannoc::CryptoStream::kEncrypt);
    stream.Write(bytes);
    // Close finishes the last, padded block, so the result is complete only here.
    return stream.Close();
}

brannoc::Bytes Helper::DecryptString(const brannoc::Bytes& bytes, const brannoc::RijndaelManaged& cipher)
{
    brannoc::CryptoStream stream(cipher, brannoc::CryptoStream::kDecrypt);
    stream.Write(bytes);
    return stream.Close();
}

std::u16string Helper::EncryptString(const std::u16string& text, const std::u16string& password)
{
    const brannoc::Bytes cipherText = EncryptString(brannoc::UnicodeGetBytes(text), getRijndaelForKey(password));
    return Utf16(brannoc::ToBase64String(cipherText));
}

std::u16string Helper::DecryptString(const std::u16string& base64Text, const std::u16string& password)
{
    // Decoded before the cipher is fetched, so text that is not Base64 fails without the cost of a
    // key derivation.
    const brannoc::Bytes cipherText = brannoc::FromBase64String(base64Text);
    return brannoc::UnicodeGetString(DecryptString(cipherText, getRijndaelForKey(password)));
}

std::u16string CryptoPlayerPrefs::hashSum(const std::u16string& text)
{
    return HexText(Helper::hashBytes(brannoc::UTF8GetBytes(text)));
}

// Depends on the key alone, not on the salt or the switches, so cached names stay valid through
// setSalt and values keep their place in PlayerPrefs.
std::u16string CryptoPlayerPrefs::hashedKey(const std::u16string& key)
{
    if (!keyHashs)
        keyHashs = std::make_unique<std::unordered_map<std::u16string, std::u16string>>();
    auto found = keyHashs->find(key);
    if (found != keyHashs->end())
        return found->second;
    const std::u16string hashed = hashSum(key);
    keyHashs->emplace(key, hashed);
    return hashed;
}

int32_t CryptoPlayerPrefs::computeXorOperand(const std::u16string& key, const std::u16string& hashedKey)
{
    if (!xorOperands)
        xorOperands = std::make_unique<std::unordered_map<std::u16string, int32_t>>();
    auto found = xorOperands->find(key);
    if (found != xorOperands->end())
        return found->second;
    // The 32 hex digits have codes from 48 to 102, so the sum lies between 1536 and 3264 before
    // the salt is added. A sum of 2000 with salt 5 gives 2005.
    uint32_t sum = 0;
    for (char16_t unit : hashedKey)
        sum += unit;
    const int32_t operand = Wrap(sum + uint32_t(salt));
    xorOperands->emplace(key, operand);
    return operand;
}

// Keeps a bit where the operand has both that bit and the one below it set. For 6 (binary 110): 12
// & 6 = 4.
int32_t CryptoPlayerPrefs::computePlusOperand(int32_t xorOperand)
{
    const uint32_t x = uint32_t(xorOperand);
    return Wrap(x & (x << 1));
}

// Appends the salt in decimal, with its minus sign if negative, to the hashed key and hashes
// again, so each key has its own password and a new salt changes them all.
std::u16string CryptoPlayerPrefs::getEncryptionPassword(const std::u16string& hashedKey)
{
    return hashSum(hashedKey + Utf16(std::to_string(salt)));
}

std::u16string CryptoPlayerPrefs::encrypt(const std::u16string& hashedKey, const std::u16string& text)
{
    return Helper::EncryptString(text, getEncryptionPassword(hashedKey));
}

// Expects a string stored under the hashed key; both getters check HasKey first. The exceptions
// for unreadable text pass through to them.
std::u16string CryptoPlayerPrefs::decrypt(const std::u16string& hashedKey)
{
    const std::u16string stored = brannoc::ToUTF16(KorvaEngine::PlayerPrefs::GetString(ScriptString(hashedKey)));
    return Helper::DecryptString(stored, getEncryptionPassword(hashedKey));
}

// Needs only the hashed name, so it works without key settings and can be true while the getters
// still give their defaults.
bool CryptoPlayerPrefs::HasKey(BrannocString* key)
{
    return KorvaEngine::PlayerPrefs::HasKey(ScriptString(hashedKey(brannoc::ToUTF16(key))));
}

void CryptoPlayerPrefs::DeleteKey(BrannocString* key)
{
    KorvaEngine::PlayerPrefs::DeleteKey(ScriptString(hashedKey(brannoc::ToUTF16(key))));
}

// The caches can stay, since they hold what is derived from keys, not stored values.
void CryptoPlayerPrefs::DeleteAll()
{
    KorvaEngine::PlayerPrefs::DeleteAll();
}

void CryptoPlayerPrefs::Save()
{
    KorvaEngine::PlayerPrefs::Save();
}

void CryptoPlayerPrefs::SetInt(BrannocString* key, int32_t value)
{
    if (!WritesAllowed())
        return;
    const std::u16string plainKey = brannoc::ToUTF16(key);
    const std::u16string hashed = hashedKey(plainKey);
    int32_t stored = value;
    if (_useXor)
    {
        const int32_t x = computeXorOperand(plainKey, hashed);
        // Adds first, then XORs. With operand 6 and plus operand 4, the value 10 becomes (4 + 10)
        // ^ 6 = 8; sums past 32 bits wrap and still reverse exactly.
        stored = Wrap((uint32_t(computePlusOperand(x)) + uint32_t(value)) ^ uint32_t(x));
    }
    if (_useRijndael)
        KorvaEngine::PlayerPrefs::SetString(ScriptString(hashed), ScriptString(encrypt(hashed, Utf16(std::to_string(stored)))));
    else
        KorvaEngine::PlayerPrefs::SetInt(ScriptString(hashed), stored);
}

int32_t CryptoPlayerPrefs::GetInt(BrannocString* key, int32_t defaultValue)
{
    if (!KeySettingsValid())
        return defaultValue;
    const std::u16string plainKey = brannoc::ToUTF16(key);
    const std::u16string hashed = hashedKey(plainKey);
    if (!KorvaEngine::PlayerPrefs::HasKey(ScriptString(hashed)))
        return defaultValue;
    int32_t stored = 0;
    if (_useRijndael)
    {
        try
        {
            // Bad Base64, a failed decipherment and text that is no number all arrive as
            // ScriptException and end in the same default.
            stored = brannoc::ParseInt32(decrypt(hashed));
        }
        catch (const brannoc::ScriptException&)
        {
            LogUnreadable(key);
            return defaultValue;
        }
    }
    else
    {
        stored = KorvaEngine::PlayerPrefs::GetInt(ScriptString(hashed));
    }
    if (!_useXor)
        return stored;
    const int32_t x = computeXorOperand(plainKey, hashed);
    // Undoes SetInt in the opposite order: (8 ^ 6) - 4 = 10 for the operands 6 and 4.
    return Wrap((uint32_t(stored) ^ uint32_t(x)) - uint32_t(computePlusOperand(x)));
}

void CryptoPlayerPrefs::SetString(BrannocString* key, BrannocString* value)
{
    if (!WritesAllowed())
        return;
    const std::u16string plainKey = brannoc::ToUTF16(key);
    const std::u16string hashed = hashedKey(plainKey);
    // What null does depends on the switches: the XOR check comes first, so it decides when both
    // are on, and with both off null goes on to PlayerPrefs. Without key settings the method has
    // already returned.
    if (value == nullptr)
    {
        if (_useXor)
            brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object");
        if (_useRijndael)
            brannoc::RaiseNew("System", "ArgumentNullException", "Value cannot be null.");
        KorvaEngine::PlayerPrefs::SetString(ScriptString(hashed), nullptr);
        return;
    }
    std::u16string text = brannoc::ToUTF16(value);
    if (_useXor)
    {
        const int32_t x = computeXorOperand(plainKey, hashed);
        const uint32_t p = uint32_t(computePlusOperand(x));
        // Works on each UTF-16 unit separately, so the length stays the same. Carries only move
        // upwards, so the low 16 bits are enough to reverse it: with operands 6 and 4, 'A' (65)
        // becomes 69 ^ 6 = 67.
        for (char16_t& unit : text)
            unit = char16_t(((p + unit) ^ uint32_t(x)) & 0xFFFF);
    }
    if (_useRijndael)
        text = encrypt(hashed, text);
    KorvaEngine::PlayerPrefs::SetString(ScriptString(hashed), ScriptString(text));
}

// A missing key and a stored empty string look alike here; HasKey tells them apart.
BrannocString* CryptoPlayerPrefs::GetString(BrannocString* key)
{
    return GetString(key, brannoc::NewString(""));
}

BrannocString* CryptoPlayerPrefs::GetString(BrannocString* key, BrannocString* defaultValue)
{
    if (!KeySettingsValid())
        return defaultValue;
    const std::u16string plainKey = brannoc::ToUTF16(key);
    const std::u16string hashed = hashedKey(plainKey);
    if (!KorvaEngine::PlayerPrefs::HasKey(ScriptString(hashed)))
        return defaultValue;
    std::u16string text;
    if (_useRijndael)
    {
        try
        {
            text = decrypt(hashed);
        }
        catch (const brannoc::ScriptException&)
        {
            LogUnreadable(key);
            return defaultValue;
        }
    }
    else
    {
        text = brannoc::ToUTF16(KorvaEngine::PlayerPrefs::GetString(ScriptString(hashed)));
    }
    if (_useXor)
    {
        const int32_t x = computeXorOperand(plainKey, hashed);
        const uint32_t p = uint32_t(computePlusOperand(x));
        // Reverses SetString unit by unit: 67 ^ 6 = 69, and 69 - 4 = 65, the 'A' again.
        for (char16_t& unit : text)
            unit = char16_t(((unit ^ uint32_t(x)) - p) & 0xFFFF);
    }
    return ScriptString(text);
}

// Scrambles the digits as characters, where SetInt scrambles the number, so the getter must match
// the setter. With operands 6 and 4, a long 10 is kept as "32"; GetInt with the cipher on would
// take that for 32 and return (32 ^ 6) - 4 = 34 without an error.
void CryptoPlayerPrefs::SetLong(BrannocString* key, int64_t value)
{
    SetString(key, brannoc::NewString(std::to_string(value).c_str()));
}

int64_t CryptoPlayerPrefs::GetLong(BrannocString* key, int64_t defaultValue)
{
    // The default goes in as text, so a missing key parses back to it. An undecipherable value is
    // logged inside GetString and also comes back as the default; the catch below is for text that
    // was recovered but is no number.
    BrannocString* text = GetString(key, brannoc::NewString(std::to_string(defaultValue).c_str()));
    try
    {
        return brannoc::ParseInt64(brannoc::ToUTF16(text));
    }
    catch (const brannoc::ScriptException&)
    {
        LogUnreadable(key);
        return defaultValue;
    }
}

void CryptoPlayerPrefs::SetFloat(BrannocString* key, float value)
{
    SetString(key, brannoc::NewString(brannoc::FormatSingle(value, "").c_str()));
}

float CryptoPlayerPrefs::GetFloat(BrannocString* key, float defaultValue)
{
    // The default takes the same seven-digit form as a stored value, so 0.123456789f comes back as
    // 0.1234568.
    const std::string defaultText = brannoc::FormatSingle(defaultValue, "");
    BrannocString* text = GetString(key, brannoc::NewString(defaultText.c_str()));
    try
    {
        return brannoc::ParseSingle(brannoc::ToUTF16(text));
    }
    catch (const brannoc::ScriptException&)
    {
        LogUnreadable(key);
        // Parses the default's text instead of returning the argument, so unreadable values and
        // missing keys give the same rounded number.
        return brannoc::ParseSingle(Utf16(defaultText));
    }
}

void CryptoPlayerPrefs::setSalt(int32_t value)
{
    // The settings must be read before the assignment below: their first read sets the salt itself
    // and would otherwise overwrite the new value later.
    KeySettingsValid();
    // Operands made under the old salt would write values that no later run reads back.
    if (value != salt && xorOperands)
        xorOperands->clear();
    salt = value;
}

void CryptoPlayerPrefs::useRijndael(bool flag)
{
    _useRijndael = flag;
}

void CryptoPlayerPrefs::useXor(bool flag)
{
    _useXor = flag;
}

namespace
{
std::string ResultText(bool ok)
{
    return ok ? "ok" : "fail";
}

// Fetches the saved value straight from PlayerPrefs, still scrambled, so it has to run before the
// test deletes its keys.
void LogDetail(const char* key, const std::string& input, const std::string& returned)
{
    BrannocString* scriptKey = brannoc::NewString(key);
    const std::u16string hashed = CryptoPlayerPrefs::hashedKey(brannoc::ToUTF16(scriptKey));
    const std::string saved = brannoc::ToUTF8(KorvaEngine::PlayerPrefs::GetString(ScriptString(hashed)));
    Log(std::string("(Key: ") + key + "; Crypted Key: " + brannoc::ToUTF8(ScriptString(hashed)) +
        "; Input value: " + input + "; Saved value: " + saved + "; Return value: " + returned + ")");
}

bool IntRoundTrip(const char* key, int32_t value, int32_t& returned)
{
    BrannocString* scriptKey = brannoc::NewString(key);
    CryptoPlayerPrefs::SetInt(scriptKey, value);
    returned = CryptoPlayerPrefs::GetInt(scriptKey);
    return returned == value;
}

bool FloatRoundTrip(const char* key, float value, std::string& returnedText)
{
    BrannocString* scriptKey = brannoc::NewString(key);
    CryptoPlayerPrefs::SetFloat(scriptKey, value);
    returnedText = brannoc::FormatSingle(CryptoPlayerPrefs::GetFloat(scriptKey), "");
    // Compares the texts, not the floats, because seven digits do not preserve every float: the
    // largest one is stored as 3.402823E+38, slightly less than itself.
    return returnedText == brannoc::FormatSingle(value, "");
}
} // namespace

// Writes and then deletes real preferences under the "cryptotest_" keys, with the salt in force.
// Without key settings the writes are dropped and the reads give 0, so the zero checks pass but
// the result is false.
bool CryptoPlayerPrefs::test(bool rijndael, bool xorStep)
{
    const bool rijndaelBefore = _useRijndael;
    const bool xorBefore = _useXor;
    _useRijndael = rijndael;
    _useXor = xorStep;
    bool allOk = true;

    struct IntBorder
    {
        const char* key;
        int32_t value;
        const char* label;
    };
    const IntBorder intBorders[] = {
        {"cryptotest_int", 0, "INT Bordertest Zero: "},
        {"cryptotest_intmax", std::numeric_limits<int32_t>::max(), "INT Bordertest Max: "},
        {"cryptotest_intmin", std::numeric_limits<int32_t>::min(), "INT Bordertest Min: "},
    };
    for (const IntBorder& border : intBorders)
    {
        int32_t returned = 0;
        const bool ok = IntRoundTrip(border.key, border.value, returned);
        allOk = allOk && ok;
        Log(border.label + ResultText(ok));
        LogDetail(border.key, std::to_string(border.value), std::to_string(returned));
    }
    bool randomOk = true;
    for (int round = 0; round < 100; ++round)
    {
        const int32_t value = KorvaEngine::Random::Range(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        int32_t returned = 0;
        // The round trip stands left of &&, so all 100 rounds run even after one has failed.
        randomOk = IntRoundTrip("cryptotest_intrand", value, returned) && randomOk;
    }
    allOk = allOk && randomOk;
    Log("INT Test Random: " + ResultText(randomOk));

    struct FloatBorder
    {
        const char* key;
        float value;
        const char* label;
    };
    const FloatBorder floatBorders[] = {
        {"cryptotest_float", 0.0f, "FLOAT Bordertest Zero: "},
        {"cryptotest_floatmax", std::numeric_limits<float>::max(), "FLOAT Bordertest Max: "},
        {"cryptotest_floatmin", std::numeric_limits<float>::lowest(), "FLOAT Bordertest Min: "},
    };
    for (const FloatBorder& border : floatBorders)
    {
        std::string returned;
        const bool ok = FloatRoundTrip(border.key, border.value, returned);
        allOk = allOk && ok;
        Log(border.label + ResultText(ok));
        LogDetail(border.key, brannoc::FormatSingle(border.value, ""), returned);
    }
    randomOk = true;
    for (int round = 0; round < 100; ++round)
    {
        const float value = float(KorvaEngine::Random::Range(std::numeric_limits<int32_t>::min(),
                                                             std::numeric_limits<int32_t>::max())) *
                            KorvaEngine::Random::value();
        std::string returned;
        randomOk = FloatRoundTrip("cryptotest_floatrand", value, returned) && randomOk;
    }
    allOk = allOk && randomOk;
    Log("FLOAT Test Random: " + ResultText(randomOk));

    // Has to name each key used above; one left out would stay in the player's preferences.
    const char* written[] = {"cryptotest_int",   "cryptotest_intmax",   "cryptotest_intmin",   "cryptotest_intrand",
                             "cryptotest_float", "cryptotest_floatmax", "cryptotest_floatmin", "cryptotest_floatrand"};
    for (const char* key : written)
        DeleteKey(brannoc::NewString(key));
    _useRijndael = rijndaelBefore;
    _useXor = xorBefore;
    return allOk;
}

bool CryptoPlayerPrefs::test()
{
    // The four results are collected before they are combined, so a failure in one combination
    // does not keep the others from running and being logged.
    const bool both = test(true, true);
    const bool cipherOnly = test(true, false);
    const bool xorOnly = test(false, true);
    const bool neither = test(false, false);
    return both && cipherOnly && xorOnly && neither;
}

// Accepts exactly two tokens separated by white space: "1234 000102030405060708090a0b0c" gives
// salt 1234 and the bytes 0 to 12. The outputs are assigned only after everything has passed, so a
// rejected text leaves them unchanged.
bool CryptoPlayerPrefs::ParseKeySettings(const std::string& text, int32_t& saltOut, brannoc::Bytes& derivationSaltOut)
{
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < text.size())
    {
        while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
            ++i;
        const size_t start = i;
        while (i < text.size() && !(text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
            ++i;
        if (i > start)
            tokens.push_back(text.substr(start, i - start));
    }
    if (tokens.size() != 2 || tokens[1].size() != kDerivationSaltSize * 2)
        return false;
    int32_t parsedSalt = 0;
    const std::string& saltText = tokens[0];
    const std::from_chars_result result = std::from_chars(saltText.data(), saltText.data() + saltText.size(), parsedSalt);
    // The end check rejects trailing characters such as "12ab", and the error code rejects numbers
    // beyond 32 bits such as 2147483648. A leading minus is accepted, a leading plus is not.
    if (result.ec != std::errc() || result.ptr != saltText.data() + saltText.size())
        return false;
    brannoc::Bytes parsedDerivationSalt;
    for (size_t d = 0; d < tokens[1].size(); d += 2)
    {
        const int high = HexDigit(tokens[1][d]);
        const int low = HexDigit(tokens[1][d + 1]);
        if (high < 0 || low < 0)
            return false;
        // Two digits make one byte: "3f" gives 3 * 16 + 15 = 63.
        parsedDerivationSalt.push_back(uint8_t(high * 16 + low));
    }
    saltOut = parsedSalt;
    derivationSaltOut = parsedDerivationSalt;
    return true;
}

int32_t CryptoPlayerPrefs::defaultSalt()
{
    KeySettingsValid();
    return gDefaultSalt;
}

bool CryptoPlayerPrefs::HasKeySettings()
{
    return KeySettingsValid();
}

// Takes effect only while the settings are unread, so after an earlier use of the store
// ResetForTests must be called as well.
void CryptoPlayerPrefs::SetKeySettingsSourceForTests(KeySettingsSource source)
{
    gKeySettingsSource = source;
}

// Leaves the chosen settings source and the stored preferences as they are. The cipher objects
// must go, because their map key does not cover the derivation salt, which the next settings may
// change.
void CryptoPlayerPrefs::ResetForTests()
{
    keyHashs.reset();
    xorOperands.reset();
    rijndaelDict.reset();
    salt = 0;
    _useRijndael = true;
    _useXor = true;
    gKeySettingsState = KeySettingsState::kUnread;
    gDefaultSalt = 0;
    Helper::derivationSalt.clear();
}

// The bare names are this component's own fields, which hide the file-level salt. The values live
// on in the static state, so the component can go once they are handed over.
void CryptoPlayerPrefsManager::Awake()
{
    CryptoPlayerPrefs::setSalt(salt);
    CryptoPlayerPrefs::useRijndael(useRijndael != 0);
    CryptoPlayerPrefs::useXor(useXor != 0);
    KorvaEngine::Object::Destroy(this);
}
} // namespace Game
