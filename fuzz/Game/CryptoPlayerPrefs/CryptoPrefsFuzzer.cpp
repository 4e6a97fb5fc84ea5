// Fuzz target: the input is the text stored under one key of the encrypted preferences store, read back through
// every reader of single values and arrays. The first byte picks the store's switches (bit 0 the cipher, bit 1 the
// XOR step) and whether the rest is the stored text as it stands (bit 2 clear: Base64, deciphering and the block
// checks all see it) or the value the store itself wrote (bit 2 set: the block checks see it as it stands); the
// second byte picks the reader. A reader never raises; one that reports an error gives its default; an accepted
// value written back reads the same; reading never changes the stored text or another key.
#include <cstdint>
#include <cstring>
#include <string>

#include "Classes/Native/RegisterAllStrippedInternalCalls.h"
#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefs.h"
#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefsX.h"
#include "Game/GameAssembly.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "KorvaEngine/PlayerPrefs.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/ScriptRuntime/ClassLibrary.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "fuzz/FuzzSupport.h"

using fuzzsupport::Check;
using fuzzsupport::Counts;
using Game::CryptoPlayerPrefs;
using Game::CryptoPlayerPrefsX;

// The engine's input asks the shell for its view and game controllers; this program has no shell.
extern "C" void* KorvaGetGLView()
{
    return nullptr;
}

extern "C" void KorvaUpdateJoystickData()
{
}

namespace
{
const char kSettings[] = "12345\n0102030405060708090a0b0c0d\n";
const int32_t kSentinelValue = 424242;

bool FuzzSettings(std::string& text)
{
    text = kSettings;
    return true;
}

BrannocString* S(const char* text)
{
    return brannoc::NewString(text);
}

// The raw text stored under the store's key of a caller's key ("" when absent).
std::u16string Stored(const char* key)
{
    BrannocString* hashed = brannoc::NewString(CryptoPlayerPrefs::hashedKey(brannoc::ToUTF16(S(key))));
    return brannoc::ToUTF16(KorvaEngine::PlayerPrefs::GetString(hashed));
}

void StoreRaw(const char* key, const std::u16string& text)
{
    BrannocString* hashed = brannoc::NewString(CryptoPlayerPrefs::hashedKey(brannoc::ToUTF16(S(key))));
    KorvaEngine::PlayerPrefs::SetString(hashed, brannoc::NewString(text));
}

template<class T>
bool SameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Elements compared byte for byte (NaN payloads too), strings by their text.
bool SameArrays(BrannocArray* a, BrannocArray* b, size_t elementSize, bool strings)
{
    const size_t length = brannoc_array_length(a);
    if (length != brannoc_array_length(b))
        return false;
    for (size_t i = 0; i < length; ++i)
        if (strings)
        {
            BrannocString* x = *reinterpret_cast<BrannocString**>(ScriptArrayElementAddress(a, elementSize, i));
            BrannocString* y = *reinterpret_cast<BrannocString**>(ScriptArrayElementAddress(b, elementSize, i));
            if (brannoc::ToUTF16(x) != brannoc::ToUTF16(y))
                return false;
        }
        else if (std::memcmp(ScriptArrayElementAddress(a, elementSize, i), ScriptArrayElementAddress(b, elementSize, i),
                             elementSize) != 0)
            return false;
    return true;
}

struct ArrayReader
{
    BrannocArray* (*get)(BrannocString*);
    bool (*set)(BrannocString*, BrannocArray*);
    size_t elementSize;
    bool strings;
};

const ArrayReader kArrayReaders[] = {
    {&CryptoPlayerPrefsX::GetIntArray, &CryptoPlayerPrefsX::SetIntArray, 4, false},
    {&CryptoPlayerPrefsX::GetFloatArray, &CryptoPlayerPrefsX::SetFloatArray, 4, false},
    {&CryptoPlayerPrefsX::GetBoolArray, &CryptoPlayerPrefsX::SetBoolArray, 1, false},
    {&CryptoPlayerPrefsX::GetStringArray, &CryptoPlayerPrefsX::SetStringArray, kScriptReferenceSize, true},
    {&CryptoPlayerPrefsX::GetVector2Array, &CryptoPlayerPrefsX::SetVector2Array, 8, false},
    {&CryptoPlayerPrefsX::GetVector3Array, &CryptoPlayerPrefsX::SetVector3Array, 12, false},
    {&CryptoPlayerPrefsX::GetQuaternionArray, &CryptoPlayerPrefsX::SetQuaternionArray, 16, false},
    {&CryptoPlayerPrefsX::GetColorArray, &CryptoPlayerPrefsX::SetColorArray, 16, false},
};
const int kArrayReaderCount = int(sizeof(kArrayReaders) / sizeof(kArrayReaders[0]));
const int kSingleReaderCount = 10;

// One reader over the key "fuzzed". roundTrips: a value written back under another key reads the same.
void Read(int reader, bool roundTrips)
{
    BrannocString* key = S("fuzzed");
    BrannocString* other = S("written back");
    const bool reported = [&] {
        switch (reader)
        {
            case 0:
            {
                const int32_t value = CryptoPlayerPrefs::GetInt(key, 7);
                if (Counts().errors > 0)
                    return value == 7;
                if (roundTrips)
                {
                    CryptoPlayerPrefs::SetInt(other, value);
                    Check(CryptoPlayerPrefs::GetInt(other, 8) == value, "an int read back differs");
                }
                return true;
            }
            case 1:
            {
                BrannocString* fallback = S("fallback");
                BrannocString* value = CryptoPlayerPrefs::GetString(key, fallback);
                Check(value != nullptr, "a string read as null");
                return Counts().errors == 0 || value == fallback;
            }
            case 2:
            {
                const int64_t value = CryptoPlayerPrefs::GetLong(key, 9);
                if (Counts().errors > 0)
                    return value == 9;
                if (roundTrips)
                {
                    CryptoPlayerPrefs::SetLong(other, value);
                    Check(CryptoPlayerPrefs::GetLong(other, 10) == value, "a long read back differs");
                }
                return true;
            }
            case 3:
            {
                const float value = CryptoPlayerPrefs::GetFloat(key, 1.5f);
                return Counts().errors == 0 || value == 1.5f;
            }
            case 4:
                CryptoPlayerPrefsX::GetBool(key, true);
                return true;
            case 5:
            {
                const KorvaEngine::Vector2 value = CryptoPlayerPrefsX::GetVector2(key);
                return Counts().errors == 0 || SameBits(value, KorvaEngine::Vector2());
            }
            case 6:
            {
                const KorvaEngine::Vector3 value = CryptoPlayerPrefsX::GetVector3(key);
                return Counts().errors == 0 || SameBits(value, KorvaEngine::Vector3());
            }
            case 7:
            {
                const KorvaEngine::Quaternion value = CryptoPlayerPrefsX::GetQuaternion(key);
                return Counts().errors == 0 || SameBits(value, KorvaEngine::Quaternion::identity());
            }
            case 8:
            {
                const KorvaEngine::Color value = CryptoPlayerPrefsX::GetColor(key);
                return Counts().errors == 0 || SameBits(value, KorvaEngine::Color());
            }
            case 9:
                CryptoPlayerPrefsX::ShowArrayType(key);
                return true;
            default:
            {
                const ArrayReader& array = kArrayReaders[reader - kSingleReaderCount];
                BrannocArray* value = array.get(key);
                Check(value != nullptr, "an array read as null");
                const size_t length = brannoc_array_length(value);
                if (Counts().errors > 0)
                    return length == 0;
                if (roundTrips && length > 0)
                {
                    Check(array.set(other, value), "an array read could not be written back");
                    Check(SameArrays(array.get(other), value, array.elementSize, array.strings), "an array read back differs");
                    Check(Counts().errors == 0, "an array read back reported an error");
                }
                return true;
            }
        }
    }();
    Check(reported, "a reader that reported an error gave something else than its default");
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietCountingLog();
    if (!GetMemoryManager().IsActive())
        MemoryManager::StaticInitialize();
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    RegisterAllClasses();
    Object::InitializeAllClasses();
    RegisterAllInternalCalls();
    RegisterKorvaEngineAssembly();
    RegisterGameAssembly();
    brannoc_init("Brannoc Root Domain");
    Korva::GameObject::InitializeMessageIdentifiers();
    Object::CallInitializeClass();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    ManagerContextInitializeClasses();
    BrannocManager* manager = static_cast<BrannocManager*>(
        Object::Produce(ClassID(BrannocManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kBrannocManager, manager);
    manager->GetAssemblyNames().push_back("KorvaEngine.dll");
    manager->GetAssemblyNames().push_back(kGameAssemblyName);
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);

    NSUserDefaults::setStandardStorePath(fuzzsupport::ScratchFolder("crypto_prefs") + "/UserDefaults.json");
    CryptoPlayerPrefs::SetKeySettingsSourceForTests(&FuzzSettings);
    CryptoPlayerPrefs::ResetForTests();
    // Another key of the store, with both switches on, as the game writes.
    CryptoPlayerPrefs::SetInt(S("sentinel"), kSentinelValue);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool cipher = (data[0] & 1) != 0;
    const bool xorStep = (data[0] & 2) != 0;
    const bool throughStore = (data[0] & 4) != 0;
    const int reader = data[1] % (kSingleReaderCount + kArrayReaderCount);
    // The bytes as UTF-16 units one for one, so that every unit below 256 and a NUL reach the store.
    const std::u16string text(data + 2, data + size);

    const std::u16string sentinel = Stored("sentinel");
    CryptoPlayerPrefs::useRijndael(cipher);
    CryptoPlayerPrefs::useXor(xorStep);
    if (throughStore)
        CryptoPlayerPrefs::SetString(S("fuzzed"), brannoc::NewString(text));
    else
        StoreRaw("fuzzed", text);
    const std::u16string stored = Stored("fuzzed");

    fuzzsupport::ResetCounts();
    try
    {
        // Without the cipher the XOR step's text passes the store as UTF-8, which has no form for a lone
        // surrogate: only the other modes keep every written value.
        Read(reader, cipher || !xorStep);
    }
    catch (const brannoc::ScriptException&)
    {
        fuzzsupport::Fail("a reader raised a script exception");
    }
    Check(Stored("fuzzed") == stored, "reading changed the stored text");

    CryptoPlayerPrefs::useRijndael(true);
    CryptoPlayerPrefs::useXor(true);
    Check(Stored("sentinel") == sentinel, "another key's stored text changed");
    Check(CryptoPlayerPrefs::GetInt(S("sentinel"), 0) == kSentinelValue, "another key no longer reads");
    CryptoPlayerPrefs::DeleteKey(S("fuzzed"));
    CryptoPlayerPrefs::DeleteKey(S("written back"));
    return 0;
}
