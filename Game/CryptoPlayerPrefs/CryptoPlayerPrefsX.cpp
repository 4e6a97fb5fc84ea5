/*
 * Packs booleans, vectors and arrays into values of the CryptoPlayerPrefs store and unpacks them
 * again. Numeric arrays share the table-driven SetValue and GetValue, while bool and string arrays
 * have layouts of their own; a single vector, quaternion or colour travels as a float array and a
 * single bool as an int. Array readers compare the type code in byte 0 with the kind they expect
 * before they build a result. Packing and unpacking move through the static idx and byteBlock, so
 * Initialize has to run before each pass and two passes must not overlap, on one thread or
 * several.
 */
#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefsX.h"

#include <cstring>

#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefs.h"
#include "KorvaEngine/Debug.h"

namespace Game
{
BrannocClass* CryptoPlayerPrefsX::s_Class = nullptr;
BrannocClass* CryptoPlayerPrefsX::s_ArrayTypeClass = nullptr;
// Offset 0 of a block belongs to the type code, so the data starts at 1.
int32_t CryptoPlayerPrefsX::idx = 1;
uint8_t CryptoPlayerPrefsX::byteBlock[4] = {};
int32_t CryptoPlayerPrefsX::endianDiff1 = 0;
int32_t CryptoPlayerPrefsX::endianDiff2 = 0;

std::string ArrayTypeName(uint8_t code)
{
    // The order must follow the values of ArrayType, since the code is used directly as the index:
    // 7 gives "Color", while 8 is past the table and gives "8".
    static const char* const names[] = {"Float", "Int32", "Bool", "String", "Vector2", "Vector3", "Quaternion", "Color"};
    return code < 8 ? names[code] : std::to_string(code);
}

namespace
{
void LogArrayError(const std::string& text)
{
    KorvaEngine::Debug::LogError(brannoc::NewString(text.c_str()));
}

std::string Text(BrannocString* key)
{
    return brannoc::ToUTF8(key);
}

void LogCorrupt(BrannocString* key)
{
    LogArrayError("Corrupt preference file for " + Text(key));
}

// Called by the array writers outside their try blocks, so the exception for a null array reaches
// the caller instead of being turned into a false result.
void CheckNotNull(BrannocArray* array)
{
    if (array == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object");
}

BrannocArray* NewArray(BrannocClass* elementClass, size_t length)
{
    return brannoc_array_new(brannoc_domain_get(), elementClass, length);
}

char* Element(BrannocArray* array, size_t elementSize, size_t index)
{
    return ScriptArrayElementAddress(array, elementSize, index);
}

// Base64 of the block through the store; false when the store raised or dropped the write.
bool SaveBytes(BrannocString* key, const brannoc::Bytes& block)
{
    try
    {
        CryptoPlayerPrefs::SetString(key, brannoc::NewString(brannoc::ToBase64String(block).c_str()));
    }
    catch (const brannoc::ScriptException&)
    {
        return false;
    }
    return CryptoPlayerPrefs::HasKeySettings();
}

// The stored block of a key; a text that is not Base64 is a corrupt block (logged, false).
bool LoadBlock(BrannocString* key, const std::u16string& text, brannoc::Bytes& block)
{
    try
    {
        block = brannoc::FromBase64String(text);
        return true;
    }
    catch (const brannoc::ScriptException&)
    {
        LogCorrupt(key);
        return false;
    }
}

// Describes one numeric array format, so that SetValue and GetValue need no code per type. The
// class is fetched through a function at each call because the class pointers are filled in during
// registration, later than these constants are initialised.
struct NumericKind
{
    ArrayType type;
    // Number of 4-byte words in an element. Times 4 it has to equal the element size of the script
    // array, because both directions step through raw array memory with it.
    int32_t components;
    BrannocClass* (*elementClass)();
};

const NumericKind kInt{ArrayType::Int32, 1, [] { return brannoc::Core().Int32; }};
const NumericKind kFloat{ArrayType::Float, 1, [] { return brannoc::Core().Single; }};
const NumericKind kVector2{ArrayType::Vector2, 2, [] { return KorvaEngine::Vector2::s_Class; }};
const NumericKind kVector3{ArrayType::Vector3, 3, [] { return KorvaEngine::Vector3::s_Class; }};
const NumericKind kQuaternion{ArrayType::Quaternion, 4, [] { return KorvaEngine::Quaternion::s_Class; }};
const NumericKind kColor{ArrayType::Color, 4, [] { return KorvaEngine::Color::s_Class; }};

// Every numeric element is its components as 32-bit words in table order: each goes through byteBlock.
bool SetValue(BrannocString* key, BrannocArray* array, const NumericKind& kind)
{
    CheckNotNull(array);
    const size_t count = brannoc_array_length(array);
    // An empty array is refused before anything is written, so a value stored earlier under the
    // key stays as it was.
    if (count == 0)
    {
        LogArrayError("The " + ArrayTypeName(uint8_t(kind.type)) + " array cannot have 0 entries when setting " + Text(key));
        return false;
    }
    const size_t elementSize = size_t(kind.components) * 4;
    // One byte for the type code, then the elements without gaps. Two Vector3 values take 12 * 2 +
    // 1 = 25 bytes, with their six words at offsets 1, 5, 9, 13, 17 and 21.
    brannoc::Bytes block(elementSize * count + 1);
    block[0] = uint8_t(kind.type);
    CryptoPlayerPrefsX::Initialize();
    for (size_t i = 0; i < count; ++i)
    {
        const char* element = Element(array, elementSize, i);
        for (int32_t c = 0; c < kind.components; ++c)
        {
            std::memcpy(CryptoPlayerPrefsX::byteBlock, element + c * 4, 4);
            CryptoPlayerPrefsX::ConvertTo4Bytes(block);
        }
    }
    return SaveBytes(key, block);
}

// Reverses SetValue: decodes the text, checks length and type code, then copies word by word. Each
// way of failing ends in an empty array of the right element class, so callers can take its length
// without a null test.
BrannocArray* GetValue(BrannocString* key, const NumericKind& kind)
{
    BrannocClass* elementClass = kind.elementClass();
    if (!CryptoPlayerPrefs::HasKey(key))
        return NewArray(elementClass, 0);
    brannoc::Bytes block;
    if (!LoadBlock(key, brannoc::ToUTF16(CryptoPlayerPrefs::GetString(key)), block))
        return NewArray(elementClass, 0);
    // Signed, so that an empty block gives -1 rather than wrapping round. For Vector3, 25 bytes
    // leave 24 % 12 = 0 and pass, while 20 bytes leave 19 % 12 = 7 and are rejected. Passing also
    // means that block[0] exists for the type test that follows.
    const int64_t elementSize = int64_t(kind.components) * 4;
    // The remainder keeps the dividend's sign: an empty block fails too.
    if ((int64_t(block.size()) - 1) % elementSize != 0)
    {
        LogCorrupt(key);
        return NewArray(elementClass, 0);
    }
    // The length alone cannot tell the kinds apart: 17 bytes fit one Quaternion, one Color, two
    // Vector2 values or four floats.
    if (block[0] != uint8_t(kind.type))
    {
        LogArrayError(Text(key) + " is not a " + ArrayTypeName(uint8_t(kind.type)) + " array");
        return NewArray(elementClass, 0);
    }
    CryptoPlayerPrefsX::Initialize();
    const size_t count = (block.size() - 1) / size_t(elementSize);
    BrannocArray* array = NewArray(elementClass, count);
    for (size_t i = 0; i < count; ++i)
    {
        char* element = Element(array, size_t(elementSize), i);
        for (int32_t c = 0; c < kind.components; ++c)
        {
            // The length test made the block exactly count elements plus one byte long, so the
            // last word read here ends at the end of the block.
            CryptoPlayerPrefsX::ConvertFrom4Bytes(block);
            std::memcpy(element + c * 4, CryptoPlayerPrefsX::byteBlock, 4);
        }
    }
    return array;
}

// Builds the default array for an absent key by copying the bytes of value into each slot, so T
// must be as wide as an element of elementClass. For strings T is a pointer, and all slots then
// refer to the same string object.
template<class T>
BrannocArray* Filled(BrannocClass* elementClass, const T& value, int32_t size)
{
    // Tested before the conversion to size_t, where -1 would become an enormous length. A size of
    // 0 is accepted and gives an empty array.
    if (size < 0)
        brannoc::RaiseNew("System", "OverflowException", "Arithmetic operation resulted in an overflow.");
    BrannocArray* array = NewArray(elementClass, size_t(size));
    for (int32_t i = 0; i < size; ++i)
        std::memcpy(Element(array, sizeof(T), size_t(i)), &value, sizeof(T));
    return array;
}

template<class T>
BrannocArray* ArrayOf(BrannocClass* elementClass, const T& value)
{
    BrannocArray* array = NewArray(elementClass, 1);
    std::memcpy(Element(array, sizeof(T), 0), &value, sizeof(T));
    return array;
}

// A single value as a float array of its components.
bool SetComponents(BrannocString* key, const float* components, size_t count)
{
    BrannocArray* array = NewArray(brannoc::Core().Single, count);
    std::memcpy(Element(array, 4, 0), components, count * 4);
    // The block carries the Float code, not that of the vector type. A single Vector3 is therefore
    // a 13-byte float array, which GetFloatArray can read and GetVector3Array rejects.
    return SetValue(key, array, kFloat);
}

// The first count floats of the key's float array; false when it has fewer.
bool GetComponents(BrannocString* key, float* components, size_t count)
{
    BrannocArray* array = GetValue(key, kFloat);
    // Extra floats are ignored, so a stored colour read as a Vector3 gives its r, g and b. On
    // false the output is left unwritten, and callers must not read it.
    if (brannoc_array_length(array) < count)
        return false;
    std::memcpy(components, Element(array, 4, 0), count * 4);
    return true;
}
} // namespace

// Starts a new pass. Without the reset, idx would still stand where the previous operation
// stopped, and the next one would read or write at the wrong offsets.
void CryptoPlayerPrefsX::Initialize()
{
    endianDiff1 = brannoc::kIsLittleEndian ? 0 : 3;
    endianDiff2 = brannoc::kIsLittleEndian ? 0 : 1;
    idx = 1;
}

// Stores the word with its lowest byte first on either kind of host. On a big-endian one
// 0x01020304 lies in byteBlock as 01 02 03 04, and the indexes become 3, 2, 1, 0, so the block
// receives 04 03 02 01. The caller must have sized the block to hold the four bytes from idx on.
void CryptoPlayerPrefsX::ConvertTo4Bytes(brannoc::Bytes& block)
{
    block[size_t(idx)] = byteBlock[endianDiff1];
    block[size_t(idx) + 1] = byteBlock[1 + endianDiff2];
    block[size_t(idx) + 2] = byteBlock[2 - endianDiff2];
    block[size_t(idx) + 3] = byteBlock[3 - endianDiff1];
    idx += 4;
}

// Uses the same index mapping as ConvertTo4Bytes with the two sides exchanged, so a change to one
// must be made in both. The word is left in byteBlock in host order, ready to be copied out before
// the next call overwrites it.
void CryptoPlayerPrefsX::ConvertFrom4Bytes(const brannoc::Bytes& block)
{
    byteBlock[endianDiff1] = block[size_t(idx)];
    byteBlock[1 + endianDiff2] = block[size_t(idx) + 1];
    byteBlock[2 - endianDiff2] = block[size_t(idx) + 2];
    byteBlock[3 - endianDiff1] = block[size_t(idx) + 3];
    idx += 4;
}

// Kept as the int 1 or 0 and not as a byte block, so there is no type code to check when it is
// read back.
bool CryptoPlayerPrefsX::SetBool(BrannocString* key, bool value)
{
    try
    {
        CryptoPlayerPrefs::SetInt(key, value ? 1 : 0);
    }
    catch (const brannoc::ScriptException&)
    {
        return false;
    }
    return CryptoPlayerPrefs::HasKeySettings();
}

// Only a stored 1 counts as true; an absent key falls back to 0 and so reads as false.
bool CryptoPlayerPrefsX::GetBool(BrannocString* key)
{
    return CryptoPlayerPrefs::GetInt(key, 0) == 1;
}

bool CryptoPlayerPrefsX::GetBool(BrannocString* key, bool defaultValue)
{
    // The key is tested first because GetBool(key) gives false both for a stored false and for an
    // absent key.
    return CryptoPlayerPrefs::HasKey(key) ? GetBool(key) : defaultValue;
}

bool CryptoPlayerPrefsX::SetVector2(BrannocString* key, KorvaEngine::Vector2 value)
{
    const float components[] = {value.x, value.y};
    return SetComponents(key, components, 2);
}

bool CryptoPlayerPrefsX::SetVector3(BrannocString* key, KorvaEngine::Vector3 value)
{
    const float components[] = {value.x, value.y, value.z};
    return SetComponents(key, components, 3);
}

bool CryptoPlayerPrefsX::SetQuaternion(BrannocString* key, KorvaEngine::Quaternion value)
{
    const float components[] = {value.x, value.y, value.z, value.w};
    return SetComponents(key, components, 4);
}

bool CryptoPlayerPrefsX::SetColor(BrannocString* key, KorvaEngine::Color value)
{
    const float components[] = {value.r, value.g, value.b, value.a};
    return SetComponents(key, components, 4);
}

KorvaEngine::Vector2 CryptoPlayerPrefsX::GetVector2(BrannocString* key)
{
    float c[2];
    // The array c is uninitialised until GetComponents succeeds, so its elements are read only in
    // the true branch.
    return GetComponents(key, c, 2) ? KorvaEngine::Vector2(c[0], c[1]) : KorvaEngine::Vector2();
}

// The default covers an absent key only. A value that is present but rejected gives what
// GetVector2(key) gives on failure, not defaultValue; the other overloads with a default follow
// the same pattern.
KorvaEngine::Vector2 CryptoPlayerPrefsX::GetVector2(BrannocString* key, KorvaEngine::Vector2 defaultValue)
{
    return CryptoPlayerPrefs::HasKey(key) ? GetVector2(key) : defaultValue;
}

KorvaEngine::Vector3 CryptoPlayerPrefsX::GetVector3(BrannocString* key)
{
    float c[3];
    return GetComponents(key, c, 3) ? KorvaEngine::Vector3(c[0], c[1], c[2]) : KorvaEngine::Vector3();
}

KorvaEngine::Vector3 CryptoPlayerPrefsX::GetVector3(BrannocString* key, KorvaEngine::Vector3 defaultValue)
{
    return CryptoPlayerPrefs::HasKey(key) ? GetVector3(key) : defaultValue;
}

KorvaEngine::Quaternion CryptoPlayerPrefsX::GetQuaternion(BrannocString* key)
{
    float c[4];
    // The fallback is the identity rotation, because four zero components would not describe a
    // rotation.
    return GetComponents(key, c, 4) ? KorvaEngine::Quaternion(c[0], c[1], c[2], c[3])
                                    : KorvaEngine::Quaternion::identity();
}

KorvaEngine::Quaternion CryptoPlayerPrefsX::GetQuaternion(BrannocString* key, KorvaEngine::Quaternion defaultValue)
{
    return CryptoPlayerPrefs::HasKey(key) ? GetQuaternion(key) : defaultValue;
}

KorvaEngine::Color CryptoPlayerPrefsX::GetColor(BrannocString* key)
{
    float c[4];
    return GetComponents(key, c, 4) ? KorvaEngine::Color(c[0], c[1], c[2], c[3]) : KorvaEngine::Color();
}

KorvaEngine::Color CryptoPlayerPrefsX::GetColor(BrannocString* key, KorvaEngine::Color defaultValue)
{
    return CryptoPlayerPrefs::HasKey(key) ? GetColor(key) : defaultValue;
}

bool CryptoPlayerPrefsX::SetIntArray(BrannocString* key, BrannocArray* intArray)
{
    return SetValue(key, intArray, kInt);
}

bool CryptoPlayerPrefsX::SetFloatArray(BrannocString* key, BrannocArray* floatArray)
{
    return SetValue(key, floatArray, kFloat);
}

bool CryptoPlayerPrefsX::SetVector2Array(BrannocString* key, BrannocArray* vector2Array)
{
    return SetValue(key, vector2Array, kVector2);
}

bool CryptoPlayerPrefsX::SetVector3Array(BrannocString* key, BrannocArray* vector3Array)
{
    return SetValue(key, vector3Array, kVector3);
}

bool CryptoPlayerPrefsX::SetQuaternionArray(BrannocString* key, BrannocArray* quaternionArray)
{
    return SetValue(key, quaternionArray, kQuaternion);
}

bool CryptoPlayerPrefsX::SetColorArray(BrannocString* key, BrannocArray* colorArray)
{
    return SetValue(key, colorArray, kColor);
}

BrannocArray* CryptoPlayerPrefsX::GetIntArray(BrannocString* key)
{
    return GetValue(key, kInt);
}

BrannocArray* CryptoPlayerPrefsX::GetFloatArray(BrannocString* key)
{
    return GetValue(key, kFloat);
}

BrannocArray* CryptoPlayerPrefsX::GetVector2Array(BrannocString* key)
{
    return GetValue(key, kVector2);
}

BrannocArray* CryptoPlayerPrefsX::GetVector3Array(BrannocString* key)
{
    return GetValue(key, kVector3);
}

BrannocArray* CryptoPlayerPrefsX::GetQuaternionArray(BrannocString* key)
{
    return GetValue(key, kQuaternion);
}

BrannocArray* CryptoPlayerPrefsX::GetColorArray(BrannocString* key)
{
    return GetValue(key, kColor);
}

BrannocArray* CryptoPlayerPrefsX::GetIntArray(BrannocString* key, int32_t defaultValue, int32_t defaultSize)
{
    // Filled runs only when the key is absent, so a negative defaultSize goes unnoticed while a
    // value is stored.
    return CryptoPlayerPrefs::HasKey(key) ? GetIntArray(key) : Filled(brannoc::Core().Int32, defaultValue, defaultSize);
}

BrannocArray* CryptoPlayerPrefsX::GetFloatArray(BrannocString* key, float defaultValue, int32_t defaultSize)
{
    return CryptoPlayerPrefs::HasKey(key) ? GetFloatArray(key)
                                          : Filled(brannoc::Core().Single, defaultValue, defaultSize);
}

BrannocArray* CryptoPlayerPrefsX::GetVector2Array(BrannocString* key, KorvaEngine::Vector2 defaultValue,
                                                  int32_t defaultSize)
{
    return CryptoPlayerPrefs::HasKey(key) ? GetVector2Array(key)
                                          : Filled(KorvaEngine::Vector2::s_Class, defaultValue, defaultSize);
}

BrannocArray* CryptoPlayerPrefsX::GetVector3Array(BrannocString* key, KorvaEngine::Vector3 defaultValue,
                                                  int32_t defaultSize)
{
    return CryptoPlayerPrefs::HasKey(key) ? GetVector3Array(key)
                                          : Filled(KorvaEngine::Vector3::s_Class, defaultValue, defaultSize);
}

BrannocArray* CryptoPlayerPrefsX::GetQuaternionArray(BrannocString* key, KorvaEngine::Quaternion defaultValue,
                                                     int32_t defaultSize)
{
    return CryptoPlayerPrefs::HasKey(key) ? GetQuaternionArray(key)
                                          : Filled(KorvaEngine::Quaternion::s_Class, defaultValue, defaultSize);
}

BrannocArray* CryptoPlayerPrefsX::GetColorArray(BrannocString* key, KorvaEngine::Color defaultValue,
                                                int32_t defaultSize)
{
    return CryptoPlayerPrefs::HasKey(key) ? GetColorArray(key)
                                          : Filled(KorvaEngine::Color::s_Class, defaultValue, defaultSize);
}

// Layout: type code in byte 0, the element count in bytes 1 to 4, then the elements packed eight
// to a byte from byte 5.
bool CryptoPlayerPrefsX::SetBoolArray(BrannocString* key, BrannocArray* boolArray)
{
    CheckNotNull(boolArray);
    const size_t count = brannoc_array_length(boolArray);
    if (count == 0)
    {
        LogArrayError("The bool array cannot have 0 entries when setting " + Text(key));
        return false;
    }
    std::vector<bool> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = *Element(boolArray, 1, i) != 0;
    // Rounds the bits up to whole bytes and adds the five header bytes: 10 elements need (10 + 7)
    // / 8 = 2 bytes, 7 in all.
    brannoc::Bytes block((count + 7) / 8 + 5);
    block[0] = uint8_t(ArrayType::Bool);
    brannoc::BitArray(values).CopyTo(block, 5);
    Initialize();
    // The count is stored because the packed bytes do not reveal it: any count from 9 to 16 fills
    // two bytes.
    const int32_t n = int32_t(count);
    std::memcpy(byteBlock, &n, 4);
    // With idx at 1 this fills bytes 1 to 4 and leaves the bits already copied to byte 5 onwards
    // untouched.
    ConvertTo4Bytes(block);
    return SaveBytes(key, block);
}

BrannocArray* CryptoPlayerPrefsX::GetBoolArray(BrannocString* key)
{
    BrannocClass* boolClass = brannoc::Core().Boolean;
    if (!CryptoPlayerPrefs::HasKey(key))
        return NewArray(boolClass, 0);
    brannoc::Bytes block;
    if (!LoadBlock(key, brannoc::ToUTF16(CryptoPlayerPrefs::GetString(key)), block))
        return NewArray(boolClass, 0);
    // Six bytes are the five of the header and one of bits, the least that SetBoolArray writes
    // since it refuses empty arrays. The test also keeps the header reads below within the block.
    if (block.size() < 6)
    {
        LogCorrupt(key);
        return NewArray(boolClass, 0);
    }
    if (block[0] != uint8_t(ArrayType::Bool))
    {
        LogArrayError(Text(key) + " is not a boolean array");
        return NewArray(boolClass, 0);
    }
    Initialize();
    ConvertFrom4Bytes(block);
    int32_t n = 0;
    std::memcpy(&n, byteBlock, 4);
    // A short block pads with false elements, by at most one byte's bits: a count beyond that was never written
    // with these bits and would size the array by the stored number alone.
    const int64_t storedBits = (int64_t(block.size()) - 5) * 8;
    // A 7-byte block holds 16 stored bits, so counts from 0 to 24 pass, and 25 or a negative
    // number is treated as corrupt before any array is allocated.
    if (n < 0 || int64_t(n) > storedBits + 8)
    {
        LogCorrupt(key);
        return NewArray(boolClass, 0);
    }
    brannoc::BitArray bits(brannoc::Bytes(block.begin() + 5, block.end()));
    // Cuts off the filler bits of the last byte: with a count of 10, two stored bytes give 16 bits
    // and the last 6 are dropped.
    bits.SetLength(n);
    BrannocArray* array = NewArray(boolClass, size_t(n));
    for (int32_t i = 0; i < n; ++i)
        *Element(array, 1, size_t(i)) = bits.Bits()[size_t(i)] ? 1 : 0;
    return array;
}

BrannocArray* CryptoPlayerPrefsX::GetBoolArray(BrannocString* key, bool defaultValue, int32_t defaultSize)
{
    // Converted to uint8_t so that Filled copies exactly one byte per element, the element size
    // used for bool arrays here.
    const uint8_t value = defaultValue ? 1 : 0;
    return CryptoPlayerPrefs::HasKey(key) ? GetBoolArray(key) : Filled(brannoc::Core().Boolean, value, defaultSize);
}

// Writes the type code and one length byte per entry as Base64, then a bar, then all entries run
// together. The array {"Hi", "abc"} has the block 03 02 03 and is stored as "AwID|Hiabc". The
// store is touched only at the end, so a refused entry leaves the earlier value in place.
bool CryptoPlayerPrefsX::SetStringArray(BrannocString* key, BrannocArray* stringArray)
{
    CheckNotNull(stringArray);
    const size_t count = brannoc_array_length(stringArray);
    if (count == 0)
    {
        LogArrayError("The string array cannot have 0 entries when setting " + Text(key));
        return false;
    }
    brannoc::Bytes block(count + 1);
    block[0] = uint8_t(ArrayType::String);
    Initialize();
    std::u16string joined;
    for (size_t i = 0; i < count; ++i)
    {
        BrannocString* entry = *reinterpret_cast<BrannocString**>(Element(stringArray, kScriptReferenceSize, i));
        // The format has no mark for null; a length of 0 already means an empty string.
        if (entry == nullptr)
        {
            LogArrayError("Can't save null entries in the string array when setting " + Text(key));
            return false;
        }
        // The length has to fit the single byte reserved for it, or the reader would cut the
        // joined text in the wrong places.
        if (brannoc_string_length(entry) > 255)
        {
            LogArrayError("Strings cannot be longer than 255 characters when setting " + Text(key));
            return false;
        }
        block[size_t(idx++)] = uint8_t(brannoc_string_length(entry));
        joined += brannoc::ToUTF16(entry);
    }
    // Base64 never contains a bar, so the first one in the text ends the block even when the
    // entries contain bars themselves. Its characters are all ASCII, which is why the prefix can
    // be widened one by one below.
    const std::string prefix = brannoc::ToBase64String(block) + "|";
    try
    {
        CryptoPlayerPrefs::SetString(key, brannoc::NewString(std::u16string(prefix.begin(), prefix.end()) + joined));
    }
    catch (const brannoc::ScriptException&)
    {
        return false;
    }
    return CryptoPlayerPrefs::HasKeySettings();
}

BrannocArray* CryptoPlayerPrefsX::GetStringArray(BrannocString* key)
{
    BrannocClass* stringClass = brannoc::Core().String;
    if (!CryptoPlayerPrefs::HasKey(key))
        return NewArray(stringClass, 0);
    const std::u16string text = brannoc::ToUTF16(CryptoPlayerPrefs::GetString(key));
    const size_t bar = text.find(u'|');
    // A non-empty Base64 text has at least one group of four characters, so a bar before index 4
    // cannot follow a usable block.
    if (bar == std::u16string::npos || bar < 4)
    {
        LogCorrupt(key);
        return NewArray(stringClass, 0);
    }
    brannoc::Bytes block;
    if (!LoadBlock(key, text.substr(0, bar), block))
        return NewArray(stringClass, 0);
    if (block.empty() || block[0] != uint8_t(ArrayType::String))
    {
        LogArrayError(Text(key) + " is not a string array");
        return NewArray(stringClass, 0);
    }
    Initialize();
    // One length byte per entry follows the type code, so the block size alone gives the number of
    // entries.
    const size_t count = block.size() - 1;
    BrannocArray* array = NewArray(stringClass, count);
    size_t position = bar + 1;
    for (size_t i = 0; i < count; ++i)
    {
        const size_t length = block[size_t(idx++)];
        // Checked for each entry before cutting, as the lengths could add up to more than the text
        // holds. The partly filled array is then dropped for an empty one; surplus text after the
        // last entry is ignored.
        if (position + length > text.size())
        {
            LogCorrupt(key);
            return NewArray(stringClass, 0);
        }
        BrannocString* entry = brannoc::NewString(text.substr(position, length));
        *reinterpret_cast<BrannocString**>(Element(array, kScriptReferenceSize, i)) = entry;
        position += length;
    }
    return array;
}

BrannocArray* CryptoPlayerPrefsX::GetStringArray(BrannocString* key, BrannocString* defaultValue, int32_t defaultSize)
{
    return CryptoPlayerPrefs::HasKey(key) ? GetStringArray(key) : Filled(brannoc::Core().String, defaultValue, defaultSize);
}

void CryptoPlayerPrefsX::ShowArrayType(BrannocString* key)
{
    // A string array's block is the text before its "|".
    std::u16string text = brannoc::ToUTF16(CryptoPlayerPrefs::GetString(key));
    // Numeric and bool blocks are stored without a bar, so their text is decoded whole.
    const size_t bar = text.find(u'|');
    if (bar != std::u16string::npos)
        text.resize(bar);
    brannoc::Bytes block;
    // Text that is not Base64 has been logged by LoadBlock by this point, while an empty block
    // ends the call silently because it has no type code to report.
    if (!LoadBlock(key, text, block) || block.empty())
        return;
    KorvaEngine::Debug::Log(brannoc::NewString((Text(key) + " is a " + ArrayTypeName(block[0]) + " array").c_str()));
}
} // namespace Game
