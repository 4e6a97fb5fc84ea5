// Text encodings, Base64, number parsing and bit arrays of the core library.
#include "Platform/ScriptRuntime/ClassLibrary.h"
#include "Platform/ScriptRuntime/RuntimeInternal.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace brannoc
{
namespace
{
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* kBadBase64 =
    "The input is not a valid Base-64 string as it contains a non-base 64 character, more than two padding "
    "characters, or an illegal character among the padding characters.";
constexpr const char* kBadBase64Length = "Invalid length for a Base-64 char array or string.";
constexpr const char* kBadNumber = "Input string was not in a correct format.";

// Maps a character to its index in kBase64Alphabet and anything else, '=' included, to -1.
// FromBase64String leaves out the trailing padding before calling this, so an '=' met here is
// misplaced and raises.
int Base64Value(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    return -1;
}

bool IsSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// The text without surrounding white space, as ASCII; false when it holds anything beyond ASCII.
bool TrimmedAscii(const std::u16string& text, std::string& out)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    out.clear();
    for (size_t i = begin; i < end; ++i)
    {
        if (text[i] >= 0x80)
            return false;
        out.push_back(char(text[i]));
    }
    return true;
}

// Parses an optional sign and decimal digits, in unsigned arithmetic because the magnitude of the
// negative limit does not fit T. Empty text, a lone sign or a foreign character is a
// FormatException; a well-formed number out of range is an OverflowException.
template<class T>
T ParseInteger(const std::u16string& text, const char* typeName)
{
    std::string ascii;
    if (!TrimmedAscii(text, ascii))
        RaiseNew("System", "FormatException", kBadNumber);
    size_t start = 0;
    bool negative = false;
    if (!ascii.empty() && (ascii[0] == '-' || ascii[0] == '+'))
    {
        negative = ascii[0] == '-';
        start = 1;
    }
    if (start == ascii.size())
        RaiseNew("System", "FormatException", kBadNumber);
    // Magnitudes up to the negative limit, accumulated unsigned.
    using Unsigned = std::make_unsigned_t<T>;
    const Unsigned limit = negative ? Unsigned(std::numeric_limits<T>::max()) + 1u : Unsigned(std::numeric_limits<T>::max());
    Unsigned magnitude = 0;
    bool overflow = false;
    for (size_t i = start; i < ascii.size(); ++i)
    {
        const char c = ascii[i];
        if (c < '0' || c > '9')
            RaiseNew("System", "FormatException", kBadNumber);
        const Unsigned digit = Unsigned(c - '0');
        // Tested before multiplying, so magnitude cannot wrap. For a positive Int32 at 214748364,
        // a digit 7 gives (2147483647 - 7) / 10 = 214748364 and passes; a digit 8 gives 214748363
        // and sets overflow.
        if (magnitude > (limit - digit) / 10u)
            overflow = true;
        else
            magnitude = magnitude * 10u + digit;
    }
    // Raised after the whole text was scanned, so a bad character behind too many digits still
    // gives FormatException.
    if (overflow)
    {
        const std::string message = std::string("Value was either too large or too small for an ") + typeName + ".";
        RaiseNew("System", "OverflowException", message.c_str());
    }
    // Unsigned negation is defined for the full range: 2147483648 wraps to itself and converts to
    // the smallest Int32.
    return negative ? T(Unsigned(0) - magnitude) : T(magnitude);
}
} // namespace

std::u16string ToUTF16(BrannocString* string)
{
    if (string == nullptr)
        return std::u16string();
    return std::u16string(string->chars, size_t(string->length));
}

BrannocString* NewString(const std::u16string& text)
{
    return brannoc_string_new_utf16(brannoc_domain_get(), reinterpret_cast<const uint16_t*>(text.data()),
                                    int32_t(text.size()));
}

Bytes UTF8GetBytes(const std::u16string& text)
{
    const std::string utf8 = detail::Utf16ToUtf8(text.data(), text.size());
    return Bytes(utf8.begin(), utf8.end());
}

std::u16string UTF8GetString(const Bytes& bytes)
{
    const char* data = reinterpret_cast<const char*>(bytes.data());
    // The first call, without a buffer, yields the number of UTF-16 units; the second fills a
    // string of exactly that size. Both must get the same input.
    std::u16string out(detail::Utf8ToUtf16(data, bytes.size(), nullptr), u'\0');
    detail::Utf8ToUtf16(data, bytes.size(), out.data());
    return out;
}

Bytes UnicodeGetBytes(const std::u16string& text)
{
    Bytes out;
    out.reserve(text.size() * 2);
    for (char16_t unit : text)
    {
        // Low byte first: U+20AC becomes AC 20.
        out.push_back(uint8_t(unit & 0xFF));
        out.push_back(uint8_t(unit >> 8));
    }
    return out;
}

std::u16string UnicodeGetString(const Bytes& bytes)
{
    std::u16string out;
    out.reserve(bytes.size() / 2 + 1);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(char16_t(bytes[i] | (bytes[i + 1] << 8)));
    // An odd last byte is half a unit and decodes to one U+FFFD, for which the reserve above has
    // the extra place.
    if (bytes.size() % 2 != 0)
        out.push_back(u'\xFFFD');
    return out;
}

Bytes ASCIIGetBytes(const std::u16string& text)
{
    Bytes bytes;
    bytes.reserve(text.size());
    // Replacement is per UTF-16 unit, so a character stored as a surrogate pair gives two question
    // marks.
    for (char16_t c : text)
        bytes.push_back(c < 0x80 ? uint8_t(c) : uint8_t('?'));
    return bytes;
}

std::u16string ASCIIGetString(const Bytes& bytes)
{
    std::u16string text;
    text.reserve(bytes.size());
    for (uint8_t b : bytes)
        text.push_back(b < 0x80 ? char16_t(b) : u'?');
    return text;
}

const TextEncoding* EncodingASCII()
{
    static const TextEncoding encoding{&ASCIIGetBytes, &ASCIIGetString};
    return &encoding;
}

const TextEncoding* EncodingUTF8()
{
    static const TextEncoding encoding{&UTF8GetBytes, &UTF8GetString};
    return &encoding;
}

const TextEncoding* EncodingUnicode()
{
    static const TextEncoding encoding{&UnicodeGetBytes, &UnicodeGetString};
    return &encoding;
}

// Takes three bytes as a 24-bit group and writes it as four 6-bit indexes. A remainder of one or
// two bytes is filled up with zero bits and '=', so the output length is a multiple of four; empty
// input gives an empty string.
std::string ToBase64String(const Bytes& bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3)
    {
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out.push_back(kBase64Alphabet[(group >> 18) & 63]);
        out.push_back(kBase64Alphabet[(group >> 12) & 63]);
        out.push_back(kBase64Alphabet[(group >> 6) & 63]);
        out.push_back(kBase64Alphabet[group & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0)
    {
        // One byte 4D gives the group 4D0000 and "TQ=="; two bytes 4D 61 give 4D6100 and "TWE=".
        // The second byte is read just when it exists.
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0u);
        out.push_back(kBase64Alphabet[(group >> 18) & 63]);
        out.push_back(kBase64Alphabet[(group >> 12) & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Collects six bits per character and emits three bytes after each fourth. Padding shortens the
// last group, which is decoded after the loop from what is left in group.
Bytes FromBase64String(const std::u16string& text)
{
    if (text.size() % 4 != 0)
        RaiseNew("System", "FormatException", kBadBase64Length);
    size_t padding = 0;
    if (!text.empty() && text.back() == u'=')
        padding = text.size() >= 2 && text[text.size() - 2] == u'=' ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    for (size_t i = 0; i < text.size() - padding; ++i)
    {
        const int value = Base64Value(text[i]);
        if (value < 0)
            RaiseNew("System", "FormatException", kBadBase64);
        group = (group << 6) | uint32_t(value);
        if (i % 4 == 3)
        {
            out.push_back(uint8_t(group >> 16));
            out.push_back(uint8_t(group >> 8));
            out.push_back(uint8_t(group));
            group = 0;
        }
    }
    if (padding == 2)
    {
        // Two characters carry 12 bits for one byte, and the spare four must be zero. "TQ==" gives
        // 19 * 64 + 16 = 1232, whose low four bits are zero, and 1232 >> 4 = 77; "TR==" gives 1233
        // and raises.
        if ((group & 0xF) != 0)
            RaiseNew("System", "FormatException", kBadBase64);
        out.push_back(uint8_t(group >> 4));
    }
    else if (padding == 1)
    {
        // Three characters carry 18 bits for two bytes, leaving two that must be zero. "TWE="
        // gives 79236: shifted by 10 it is 77, and shifted by 2 its low byte is 97.
        if ((group & 0x3) != 0)
            RaiseNew("System", "FormatException", kBadBase64);
        out.push_back(uint8_t(group >> 10));
        out.push_back(uint8_t(group >> 2));
    }
    return out;
}

Bytes FromBase64String(const std::string& text)
{
    return FromBase64String(std::u16string(text.begin(), text.end()));
}

int32_t ParseInt32(const std::u16string& text)
{
    return ParseInteger<int32_t>(text, "Int32");
}

int64_t ParseInt64(const std::u16string& text)
{
    return ParseInteger<int64_t>(text, "Int64");
}

// Checks the grammar by hand first, since std::from_chars would also take spellings such as "inf",
// and then lets it convert. Surrounding white space is dropped; a group separator raises
// FormatException.
float ParseSingle(const std::u16string& text)
{
    std::string ascii;
    if (!TrimmedAscii(text, ascii))
        RaiseNew("System", "FormatException", kBadNumber);
    if (ascii == "NaN")
        return std::numeric_limits<float>::quiet_NaN();
    if (ascii == "Infinity" || ascii == "+Infinity")
        return std::numeric_limits<float>::infinity();
    if (ascii == "-Infinity")
        return -std::numeric_limits<float>::infinity();
    // Sign, digits with at most one point, an optional exponent: nothing else (no hex, no "inf").
    size_t i = 0;
    if (i < ascii.size() && (ascii[i] == '-' || ascii[i] == '+'))
        ++i;
    size_t digits = 0;
    bool point = false;
    for (; i < ascii.size(); ++i)
    {
        if (ascii[i] >= '0' && ascii[i] <= '9')
            ++digits;
        else if (ascii[i] == '.' && !point)
            point = true;
        else
            break;
    }
    // "5." and ".5" pass, while "." or a bare sign has no digit and raises.
    if (digits == 0)
        RaiseNew("System", "FormatException", kBadNumber);
    if (i < ascii.size() && (ascii[i] == 'e' || ascii[i] == 'E'))
    {
        ++i;
        if (i < ascii.size() && (ascii[i] == '-' || ascii[i] == '+'))
            ++i;
        size_t exponentDigits = 0;
        for (; i < ascii.size() && ascii[i] >= '0' && ascii[i] <= '9'; ++i)
            ++exponentDigits;
        if (exponentDigits == 0)
            RaiseNew("System", "FormatException", kBadNumber);
    }
    if (i != ascii.size())
        RaiseNew("System", "FormatException", kBadNumber);
    // std::from_chars takes a leading minus but no plus. ascii[0] exists because at least one
    // digit was found.
    const size_t begin = ascii[0] == '+' ? 1 : 0;
    float value = 0.0f;
    const std::from_chars_result result = std::from_chars(ascii.data() + begin, ascii.data() + ascii.size(), value);
    // The same error code stands for too large and too small, so the text is read again as a
    // double to tell them apart. "1e39" exceeds the float limit and raises, "1e-50" becomes 0 and
    // "-1e-50" becomes -0.
    if (result.ec == std::errc::result_out_of_range)
    {
        // Underflow reads as zero; only magnitudes beyond the largest float are out of range.
        const double wide = std::strtod(ascii.c_str() + begin, nullptr);
        if (std::isinf(wide) || std::fabs(wide) > double(std::numeric_limits<float>::max()))
            RaiseNew("System", "OverflowException", "Value was either too large or too small for a Single.");
        return std::signbit(wide) ? -0.0f : 0.0f;
    }
    if (result.ec != std::errc() || result.ptr != ascii.data() + ascii.size())
        RaiseNew("System", "FormatException", kBadNumber);
    return value;
}

// Bit 0 is the lowest bit of the first byte: the byte 05 gives true, false, true and then five
// times false. CopyTo writes in the same order.
BitArray::BitArray(const Bytes& bytes) : m_Bits(bytes.size() * 8)
{
    for (size_t i = 0; i < m_Bits.size(); ++i)
        m_Bits[i] = (bytes[i / 8] >> (i % 8)) & 1;
}

void BitArray::SetLength(int32_t length)
{
    if (length < 0)
        RaiseNew("System", "ArgumentOutOfRangeException", "Non-negative number required.");
    m_Bits.resize(size_t(length), false);
}

bool BitArray::Get(int32_t index) const
{
    if (index < 0 || size_t(index) >= m_Bits.size())
        RaiseNew("System", "ArgumentOutOfRangeException", "Index was out of range.");
    return m_Bits[size_t(index)];
}

void BitArray::CopyTo(Bytes& target, size_t offset) const
{
    const size_t count = (m_Bits.size() + 7) / 8;
    // The first comparison keeps the subtraction from wrapping. An array without bits needs 0
    // bytes and may be copied at an offset equal to the target's size.
    if (offset > target.size() || target.size() - offset < count)
        RaiseNew("System", "ArgumentException", "Destination array was not long enough.");
    // Bits are ORed in below, so old contents must be cleared first; the unused high bits of the
    // last byte end up 0.
    for (size_t i = 0; i < count; ++i)
        target[offset + i] = 0;
    for (size_t i = 0; i < m_Bits.size(); ++i)
        if (m_Bits[i])
            target[offset + i / 8] = uint8_t(target[offset + i / 8] | (1u << (i % 8)));
}
} // namespace brannoc
