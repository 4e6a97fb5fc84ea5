// Objects, boxing, strings and arrays.
#include "Platform/ScriptRuntime/RuntimeInternal.h"
#include "Platform/ScriptRuntime/Unboxing.h"

#include <cstdlib>
#include <cstring>

namespace brannoc
{
namespace detail
{

namespace
{
// U+FFFD lies below 0x10000, so it takes one UTF-16 unit, or three bytes in UTF-8.
constexpr char32_t kReplacementCharacter = 0xFFFD;

// Appends one code point as UTF-16; returns the number of units.
size_t EmitUtf16(char32_t codePoint, char16_t* output, size_t at)
{
    if (codePoint < 0x10000)
    {
        // A null output only counts units, which lets the sizing pass and the writing pass share
        // one decoder and agree on the length.
        if (output != nullptr)
            output[at] = char16_t(codePoint);
        return 1;
    }
    codePoint -= 0x10000;
    if (output != nullptr)
    {
        // The 20 bits left are split ten and ten. U+1F600 leaves 0xF600: the top bits 0x3D give
        // 0xD83D, the low bits 0x200 give 0xDE00.
        output[at] = char16_t(0xD800 + (codePoint >> 10));
        output[at + 1] = char16_t(0xDC00 + (codePoint & 0x3FF));
    }
    return 2;
}

// Expects no surrogates: Utf16ToUtf8 has paired or replaced them before it calls this.
void AppendUtf8(char32_t codePoint, std::string& out)
{
    if (codePoint < 0x80)
    {
        out += char(codePoint);
    }
    else if (codePoint < 0x800)
    {
        out += char(0xC0 | (codePoint >> 6));
        out += char(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        // U+20AC gives 0xE2 from its top four bits, then 0x82 and 0xAC from six bits each.
        out += char(0xE0 | (codePoint >> 12));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    }
    else
    {
        out += char(0xF0 | (codePoint >> 18));
        out += char(0x80 | ((codePoint >> 12) & 0x3F));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    }
}
} // namespace

// UTF-8 to UTF-16. A sequence that is ill-formed (bad lead byte, bad or missing continuation, overlong form,
// surrogate, above U+10FFFF) gives one U+FFFD per maximal ill-formed part; nothing past `length` is read.
size_t Utf8ToUtf16(const char* text, size_t length, char16_t* output)
{
    // Bytes are read as unsigned because plain char may be signed, and 0x80 and above would then
    // compare as negative.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t units = 0;
    size_t i = 0;
    while (i < length)
    {
        const unsigned char lead = bytes[i];
        // A zero byte counts as ordinary text here; only `length` ends the input.
        if (lead < 0x80)
        {
            units += EmitUtf16(lead, output, units);
            ++i;
            continue;
        }
        int count; // continuation bytes
        unsigned char low = 0x80, high = 0xBF; // allowed range of the first continuation byte
        char32_t codePoint;
        // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; they
        // fall through to the replacement branch.
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            count = 1;
            codePoint = lead & 0x1F;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            count = 2;
            codePoint = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0; // no overlong forms
            else if (lead == 0xED)
                high = 0x9F; // no surrogates
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            count = 3;
            codePoint = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F; // nothing above U+10FFFF
        }
        else
        {
            // A stray continuation byte or an impossible lead costs exactly one byte, so the loop
            // moves on and the next byte gets a fresh start.
            units += EmitUtf16(kReplacementCharacter, output, units);
            ++i;
            continue;
        }
        size_t consumed = 1;
        bool valid = true;
        for (int k = 0; k < count; ++k)
        {
            // The text ends inside a sequence: the bytes taken so far become one replacement
            // character.
            if (i + consumed >= length)
            {
                valid = false;
                break;
            }
            const unsigned char next = bytes[i + consumed];
            // Only the first continuation byte has a narrowed range; later ones may be anything
            // from 0x80 to 0xBF.
            const unsigned char rangeLow = k == 0 ? low : 0x80;
            const unsigned char rangeHigh = k == 0 ? high : 0xBF;
            // The offending byte is not consumed, so it is decoded again as a possible lead. The
            // bytes E2 82 41 give U+FFFD and then 'A'.
            if (next < rangeLow || next > rangeHigh)
            {
                valid = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            codePoint = (codePoint << 6) | (next & 0x3F);
            ++consumed;
        }
        units += EmitUtf16(valid ? codePoint : kReplacementCharacter, output, units);
        i += consumed;
    }
    return units;
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* chars, size_t length)
{
    std::string out;
    // A lower bound: each unit yields at least one byte and a surrogate pair yields four. It is
    // exact for ASCII, while other text may make the string grow.
    out.reserve(length);
    for (size_t i = 0; i < length; ++i)
    {
        char32_t unit = chars[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF)
        {
            // Reverses EmitUtf16: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra increment skips the low half, which would otherwise be taken for an unpaired
            // surrogate.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            ++i;
        }
        else if (unit >= 0xD800 && unit <= 0xDFFF)
        {
            unit = kReplacementCharacter;
        }
        AppendUtf8(unit, out);
    }
    return out;
}

} // namespace detail

using namespace detail;

// The class must match exactly, with no conversion between value types. The result points into the
// box, so writing through it changes the boxed value. The code after each check relies on RaiseNew
// not returning.
void* UnboxChecked(BrannocObject* object, BrannocClass* valueClass)
{
    if (object == nullptr)
        RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object");
    if (object->klass != valueClass)
        RaiseNew("System", "InvalidCastException", "Specified cast is not valid.");
    return reinterpret_cast<char*>(object) + kScriptBoxedValueOffset;
}

// Gives null, not an exception, when brannoc_object_new refuses the class.
BrannocObject* NewObject(BrannocClass* klass)
{
    return brannoc_object_new(brannoc_domain_get(), klass);
}

// The text ends at its first zero byte, and null text gives a null string.
BrannocString* NewString(const char* utf8)
{
    return brannoc_string_new(brannoc_domain_get(), utf8);
}

// Null and empty strings both come back as empty text, so callers who must tell them apart have to
// test the pointer first.
std::string ToUTF8(BrannocString* string)
{
    if (string == nullptr)
        return std::string();
    return Utf16ToUtf8(string->chars, size_t(string->length));
}

} // namespace brannoc

using namespace brannoc;
using namespace brannoc::detail;

extern "C" {

BrannocObject* brannoc_object_new(BrannocDomain*, BrannocClass* klass)
{
    if (klass == nullptr || !ReadyOnThisThread("brannoc_object_new"))
        return nullptr;
    if (klass->flags & (kClassAbstract | kClassGeneric | kClassArray))
    {
        Log("brannoc_object_new: %s cannot be instantiated.", FullName(klass).c_str());
        return nullptr;
    }
    // A string's size depends on its length, which this call does not receive.
    if (klass == Core().String)
    {
        Log("brannoc_object_new: strings are made with brannoc_string_new.");
        return nullptr;
    }
    return AllocateObject(klass);
}

BrannocClass* brannoc_object_get_class(BrannocObject* object)
{
    return object != nullptr ? object->klass : nullptr;
}

// Copies the value, so later changes to `data` do not reach the box. The caller must supply at
// least klass->valueSize readable bytes.
BrannocObject* brannoc_value_box(BrannocDomain*, BrannocClass* klass, const void* data)
{
    if (klass == nullptr || !ReadyOnThisThread("brannoc_value_box"))
        return nullptr;
    if (!IsValueClass(klass))
    {
        Log("brannoc_value_box: %s is not a value type.", FullName(klass).c_str());
        return nullptr;
    }
    if (data == nullptr)
    {
        Log("brannoc_value_box: no value given for %s.", FullName(klass).c_str());
        return nullptr;
    }
    BrannocObject* box = AllocateObject(klass);
    if (box != nullptr)
        std::memcpy(reinterpret_cast<char*>(box) + kScriptBoxedValueOffset, data, klass->valueSize);
    return box;
}

// Accepts a box of any value type and reports refusal with null. Where the exact type matters,
// UnboxChecked compares it and raises instead. The address lies inside the object, not in a copy.
void* brannoc_object_unbox(BrannocObject* object)
{
    if (object == nullptr)
        return nullptr;
    if (!IsValueClass(object->klass))
    {
        Log("brannoc_object_unbox: an object of %s is not a boxed value.", FullName(object->klass).c_str());
        return nullptr;
    }
    return reinterpret_cast<char*>(object) + kScriptBoxedValueOffset;
}

BrannocString* brannoc_string_new(BrannocDomain* domain, const char* utf8)
{
    if (utf8 == nullptr)
        return nullptr;
    return brannoc_string_new_len(domain, utf8, uint32_t(std::strlen(utf8)));
}

BrannocString* brannoc_string_new_len(BrannocDomain*, const char* utf8, uint32_t byteLength)
{
    if (utf8 == nullptr || !ReadyOnThisThread("brannoc_string_new_len"))
        return nullptr;
    // The first pass only counts and the second fills the string, because its size must be known
    // before allocation. The text must not change in between.
    const size_t units = Utf8ToUtf16(utf8, byteLength, nullptr);
    // The length field is an int32, so a larger count cannot be stored.
    if (units > 0x7fffffff)
        return nullptr;
    BrannocString* string = AllocateString(int32_t(units));
    if (string != nullptr)
        Utf8ToUtf16(utf8, byteLength, string->chars);
    return string;
}

// Units are copied as they are: an unpaired surrogate stays in the string and is replaced only on
// conversion to UTF-8. A non-null pointer with length 0 asks for an empty string, while a null
// pointer gives null.
BrannocString* brannoc_string_new_utf16(BrannocDomain*, const uint16_t* chars, int32_t length)
{
    if (!ReadyOnThisThread("brannoc_string_new_utf16"))
        return nullptr;
    if (length < 0 || (chars == nullptr && length > 0))
    {
        Log("brannoc_string_new_utf16: invalid text (length %d).", length);
        return nullptr;
    }
    if (chars == nullptr)
        return nullptr;
    BrannocString* string = AllocateString(length);
    if (string != nullptr && length > 0)
        std::memcpy(string->chars, chars, size_t(length) * sizeof(char16_t));
    return string;
}

// Counts UTF-16 units, not characters: U+1F600 counts as two.
int32_t brannoc_string_length(BrannocString* string)
{
    return string != nullptr ? string->length : 0;
}

// Points at the string's own units, so it is valid only as long as the string is.
uint16_t* brannoc_string_chars(BrannocString* string)
{
    return string != nullptr ? reinterpret_cast<uint16_t*>(string->chars) : nullptr;
}

// The result is a separate malloc block that the caller owns. A zero unit within the string
// becomes a zero byte, where C string functions will stop.
char* brannoc_string_to_utf8(BrannocString* string)
{
    if (string == nullptr)
        return nullptr;
    const std::string text = Utf16ToUtf8(string->chars, size_t(string->length));
    // The extra byte holds the terminator, which the copy below takes along from the std::string.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.data(), text.size() + 1);
    return copy;
}

// Takes the class of the elements, not of the array.
BrannocArray* brannoc_array_new(BrannocDomain*, BrannocClass* elementClass, uintptr_t length)
{
    if (elementClass == nullptr || !ReadyOnThisThread("brannoc_array_new"))
        return nullptr;
    return AllocateArray(elementClass, length);
}

uintptr_t brannoc_array_length(BrannocArray* array)
{
    return array != nullptr ? array->length : 0;
}

// Elements start 32 bytes in, so index 3 with 4-byte elements is at byte 44. The caller must pass
// the array's real element size and an index below its length.
char* brannoc_array_addr_with_size(BrannocArray* array, int32_t elementSize, uintptr_t index)
{
    if (array == nullptr)
        return nullptr;
    return ScriptArrayElementAddress(array, size_t(elementSize), index);
}

} // extern "C"
