// Number text and composite formatting of the core library ("{0}", "{1,-8:F2}"). Invariant culture: '.' as the
// decimal point, ',' as the group separator, '-' as the sign, whatever the process locale.
//
// Floats are first taken to 7 significant digits (doubles to 15); a format with fewer digits then rounds that
// decimal text with halves away from zero, so 0.25f with "F1" gives "0.3" and 2.5f with "F0" gives "3".
#include "Platform/ScriptRuntime/RuntimeInternal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace brannoc
{
namespace
{
const char* const kBadFormat = "Input string was not in a correct format.";
const char* const kBadSpecifier = "Format specifier was invalid.";
const char* const kBadIndex =
    "Index (zero based) must be greater than or equal to zero and less than the size of the argument list.";

// A decimal number: 0.digits times 10^point, digits without a leading zero unless the value is 0.
struct Decimal
{
    // 123.45 is digits "12345" with point 3, and 0.05 is "5" with point -1.
    bool negative = false;
    std::string digits;
    int point = 0;

    bool IsZero() const { return digits.find_first_not_of('0') == std::string::npos; }
};

// The value to `significant` digits, correctly rounded from its binary value.
Decimal ToDecimal(double value, int significant)
{
    // Scientific form has one digit before the point, so significant - 1 decimals give the wanted
    // count. 0.25 with 7 digits becomes "2.500000e-01", and its digits are "2500000".
    char buffer[64];
    std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof(buffer), std::fabs(value), std::chars_format::scientific, significant - 1);
    *result.ptr = '\0';
    Decimal d;
    // signbit also sees the minus of -0.0, which a comparison with 0 would miss.
    d.negative = std::signbit(value);
    // to_chars does not terminate its text; the '\0' stored above is what lets strchr and atoi
    // stop.
    const char* e = std::strchr(buffer, 'e');
    for (const char* c = buffer; c != e; ++c)
    {
        if (*c != '.')
            d.digits.push_back(*c);
    }
    // The exponent counts from behind the first digit and point from in front of it, hence the 1:
    // e-01 gives point 0.
    d.point = std::atoi(e + 1) + 1;
    if (d.IsZero())
        d.point = 1;
    return d;
}

Decimal IntegerDecimal(bool negative, uint64_t magnitude)
{
    Decimal d;
    d.negative = negative;
    d.digits = std::to_string(magnitude);
    // Every digit stands before the decimal point: 1234 has point 4, and 0 is "0" with point 1.
    d.point = int(d.digits.size());
    return d;
}

// Keeps the first `keep` digits, rounding halves away from zero.
void RoundDigits(Decimal& d, int keep)
{
    // There is nothing to cut. Missing places are not filled here because DigitAt reads them as
    // zeros.
    if (keep >= int(d.digits.size()))
        return;
    // The cut lies left of the place before the first digit, so even a leading 9 rounds to 0.
    // 0.004 to one decimal has point -2, which makes keep -1.
    if (keep < 0)
    {
        d.digits = "0";
        d.point = 1;
        return;
    }
    // keep may be 0: 0.5 to no decimals tests its first digit, is left with none, and the carry
    // below makes it "1" with point 1.
    const bool up = d.digits[size_t(keep)] >= '5';
    d.digits.resize(size_t(keep));
    if (up)
    {
        // The carry runs left through nines: 9.96 cut to two digits is "99" and turns into "00".
        int i = keep - 1;
        while (i >= 0 && d.digits[size_t(i)] == '9')
            d.digits[size_t(i--)] = '0';
        if (i >= 0)
            ++d.digits[size_t(i)];
        else
        {
            // The carry went past the first digit: "00" becomes "100" and point moves from 1 to 2,
            // which reads as 10.0. The text is now one digit longer than keep.
            d.digits.insert(d.digits.begin(), '1');
            ++d.point;
        }
    }
    // 0.4 to no decimals arrives here with an empty string. Zero is stored in one form so that
    // later code finds a first digit.
    if (d.digits.empty() || d.IsZero())
    {
        d.digits = "0";
        d.point = 1;
    }
}

// Places on either side of the stored digits read as '0', which supplies the zeros of 0.05 and of
// 100.
char DigitAt(const Decimal& d, int i)
{
    return i >= 0 && i < int(d.digits.size()) ? d.digits[size_t(i)] : '0';
}

// Has to be asked after rounding: -0.001 with two decimals is zero by then and prints as "0.00".
std::string Sign(const Decimal& d)
{
    return d.negative && !d.IsZero() ? "-" : "";
}

// Takes bare digits, because a sign would be counted as one. In "1234567" commas fall where 6 and
// 3 digits remain, giving "1,234,567".
std::string Grouped(const std::string& integer)
{
    std::string out;
    const size_t n = integer.size();
    for (size_t i = 0; i < n; ++i)
    {
        if (i > 0 && (n - i) % 3 == 0)
            out.push_back(',');
        out.push_back(integer[i]);
    }
    return out;
}

std::string Fixed(Decimal d, int decimals, bool group)
{
    // keep counts from the first digit, so the integer places are added: 1234.5 with 2 decimals
    // keeps 4 + 2 digits. d is a copy, and the caller's value stays unrounded.
    RoundDigits(d, d.point + decimals);
    std::string integer;
    for (int i = 0; i < d.point; ++i)
        integer.push_back(DigitAt(d, i));
    if (integer.empty())
        integer = "0";
    std::string text = Sign(d) + (group ? Grouped(integer) : integer);
    if (decimals > 0)
    {
        text.push_back('.');
        // For 0.05 point is -1, so places -1 and 0 are read, giving '0' and '5'.
        for (int i = 0; i < decimals; ++i)
            text.push_back(DigitAt(d, d.point + i));
    }
    return text;
}

// minDigits is a lower bound: exponent 6 with 3 gives "E+006", and a longer exponent is not cut.
std::string Exponent(char letter, int exponent, int minDigits)
{
    std::string digits = std::to_string(std::abs(exponent));
    while (int(digits.size()) < minDigits)
        digits.insert(digits.begin(), '0');
    return std::string(1, letter) + (exponent < 0 ? "-" : "+") + digits;
}

// 1234.5 with 2 decimals keeps "123", and point 4 means exponent 3, so the text is "1.23E+003".
// The exponent is taken after rounding because a carry moves point.
std::string Scientific(Decimal d, int decimals, char letter)
{
    RoundDigits(d, decimals + 1);
    std::string text = Sign(d) + std::string(1, DigitAt(d, 0));
    if (decimals > 0)
    {
        text.push_back('.');
        for (int i = 1; i <= decimals; ++i)
            text.push_back(DigitAt(d, i));
    }
    return text + Exponent(letter, d.IsZero() ? 0 : d.point - 1, 3);
}

// Expects a precision of at least 1, which its callers ensure.
std::string General(Decimal d, int precision, char letter)
{
    RoundDigits(d, precision);
    // Zeros dropped from the integer part come back through DigitAt: 100 shrinks to "1" with point
    // 3 and still prints as "100".
    while (d.digits.size() > 1 && d.digits.back() == '0')
        d.digits.pop_back();
    if (d.IsZero())
        return "0";
    const int exponent = d.point - 1;
    const int count = int(d.digits.size());
    std::string text = Sign(d);
    // 0.0001 has exponent -4 and is written out, while 0.00001 becomes "1E-05". At the other end,
    // 12345678 with precision 7 has exponent 7 and becomes "1.234568E+07".
    if (exponent > -5 && exponent < precision)
    {
        if (d.point <= 0)
            text += "0";
        for (int i = 0; i < d.point; ++i)
            text.push_back(DigitAt(d, i));
        if (count > d.point)
        {
            text.push_back('.');
            for (int i = d.point; i < count; ++i)
                text.push_back(i < 0 ? '0' : DigitAt(d, i));
        }
        return text;
    }
    text.push_back(d.digits[0]);
    if (count > 1)
        text += "." + d.digits.substr(1);
    return text + Exponent(letter, exponent, 2);
}

struct Specifier
{
    char letter = 'G';
    int precision = -1; // -1: none given
};

// Takes one letter and up to two digits, so a given precision lies between 0 and 99. Empty text
// means 'G' without a precision. Whether the letter is known is left to the caller's switch.
Specifier ParseSpecifier(const std::string& format)
{
    Specifier spec;
    if (format.empty())
        return spec;
    if (!std::isalpha(static_cast<unsigned char>(format[0])) || format.size() > 3)
        RaiseNew("System", "FormatException", kBadSpecifier);
    spec.letter = format[0];
    if (format.size() > 1)
    {
        // Replaces the -1, so that "F0" stays distinct from "F".
        spec.precision = 0;
        for (size_t i = 1; i < format.size(); ++i)
        {
            if (!std::isdigit(static_cast<unsigned char>(format[i])))
                RaiseNew("System", "FormatException", kBadSpecifier);
            spec.precision = spec.precision * 10 + (format[i] - '0');
        }
    }
    return spec;
}

// The fixed-point ("F", "N" with group separators) and scientific ("E") forms, shared by floats and integers.
std::string FixedOrScientific(const Decimal& d, const Specifier& spec)
{
    if (spec.letter == 'E' || spec.letter == 'e')
        return Scientific(d, spec.precision < 0 ? 6 : spec.precision, spec.letter);
    return Fixed(d, spec.precision < 0 ? 2 : spec.precision, spec.letter == 'N' || spec.letter == 'n');
}

std::string FormatFloating(double value, const std::string& format, int digits)
{
    // NaN and infinities leave before ToDecimal, which searches for an exponent their text does
    // not have. The format is not parsed for them.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-Infinity" : "Infinity";
    const Specifier spec = ParseSpecifier(format);
    const Decimal d = ToDecimal(value, digits);
    switch (spec.letter)
    {
    case 'F':
    case 'f':
    case 'N':
    case 'n':
    case 'E':
    case 'e':
        return FixedOrScientific(d, spec);
    case 'G':
    case 'g':
        // The precision is capped, so "G10" on a Single still gives at most 7 digits, and "G0"
        // counts as none given.
        return General(d, spec.precision <= 0 ? digits : std::min(spec.precision, digits), spec.letter == 'g' ? 'e' : 'E');
    case 'R':
    case 'r':
    {
        // The shorter general form when it reads back as the same value, else two more digits.
        std::string text = General(d, digits, 'E');
        // A Single arrives widened to double, so strtod alone would reject "0.1" for 0.1f; the
        // strtof test accepts it.
        if (std::strtod(text.c_str(), nullptr) != value &&
            !(digits == 7 && std::strtof(text.c_str(), nullptr) == float(value)))
            text = General(ToDecimal(value, digits + 2), digits + 2, 'E');
        return text;
    }
    default:
        RaiseNew("System", "FormatException", kBadSpecifier);
    }
}

std::string FormatInteger(bool negative, uint64_t magnitude, int byteSize, const std::string& format)
{
    const Specifier spec = ParseSpecifier(format);
    const Decimal d = IntegerDecimal(negative, magnitude);
    switch (spec.letter)
    {
    case 'G':
    case 'g':
        // "G2" turns 1234 into "1.2E+03"; without a precision the digits are printed in full.
        if (spec.precision > 0)
            return General(d, spec.precision, spec.letter == 'g' ? 'e' : 'E');
        return (negative ? "-" : "") + d.digits;
    case 'D':
    case 'd':
    {
        std::string digits = d.digits;
        // The precision is a minimum number of digits and leaves out the sign: -42 with "D5" is
        // "-00042".
        while (int(digits.size()) < spec.precision)
            digits.insert(digits.begin(), '0');
        return (negative ? "-" : "") + digits;
    }
    case 'X':
    case 'x':
    {
        // Negative values as their two's complement in the type's width.
        uint64_t bits = negative ? uint64_t(0) - magnitude : magnitude;
        // An Int16 of -1 has all 64 bits set, and the mask of 65535 leaves "FFFF". Eight bytes are
        // excluded because shifting a 64-bit value by 64 is undefined.
        if (byteSize < 8)
            bits &= (uint64_t(1) << (byteSize * 8)) - 1;
        char buffer[32];
        std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), bits, 16);
        std::string digits(buffer, result.ptr);
        if (spec.letter == 'X')
        {
            for (char& c : digits)
                c = char(std::toupper(static_cast<unsigned char>(c)));
        }
        while (int(digits.size()) < spec.precision)
            digits.insert(digits.begin(), '0');
        return digits;
    }
    case 'F':
    case 'f':
    case 'N':
    case 'n':
    case 'E':
    case 'e':
        return FixedOrScientific(d, spec);
    default:
        RaiseNew("System", "FormatException", kBadSpecifier);
    }
}

BrannocMethod* ObjectToStringMethod()
{
    // Looked up on the first call and kept, so the core library must be built by then.
    static BrannocMethod* method = brannoc_class_get_method_from_name(Core().Object, "ToString", 0);
    return method;
}

// Reads the index, alignment and format of one item; `i` is just after its '{' and ends after its '}'.
void ParseItem(const std::string& format, size_t& i, int& index, int& alignment, std::string& itemFormat)
{
    // '\0' stands for the end of the text, so a cut-off item such as "{0" fails the tests below
    // and nothing is read past the end.
    auto peek = [&]() -> char { return i < format.size() ? format[i] : '\0'; };
    auto skipSpaces = [&]() {
        while (peek() == ' ')
            ++i;
    };
    if (!std::isdigit(static_cast<unsigned char>(peek())))
        RaiseNew("System", "FormatException", kBadFormat);
    // "{1,-8:F2}" yields index 1, alignment -8 and item format "F2".
    index = 0;
    while (std::isdigit(static_cast<unsigned char>(peek())))
    {
        index = index * 10 + (format[i++] - '0');
        // Tested after every digit, which stops the number long before int could overflow.
        if (index >= 1000000)
            RaiseNew("System", "FormatException", kBadFormat);
    }
    skipSpaces();
    alignment = 0;
    if (peek() == ',')
    {
        ++i;
        skipSpaces();
        bool left = false;
        if (peek() == '-')
        {
            left = true;
            ++i;
        }
        if (!std::isdigit(static_cast<unsigned char>(peek())))
            RaiseNew("System", "FormatException", kBadFormat);
        while (std::isdigit(static_cast<unsigned char>(peek())))
        {
            alignment = alignment * 10 + (format[i++] - '0');
            if (alignment >= 1000000)
                RaiseNew("System", "FormatException", kBadFormat);
        }
        if (left)
            alignment = -alignment;
        skipSpaces();
    }
    itemFormat.clear();
    if (peek() == ':')
    {
        ++i;
        while (peek() != '}')
        {
            if (peek() == '\0' || peek() == '{')
                RaiseNew("System", "FormatException", kBadFormat);
            itemFormat.push_back(format[i++]);
        }
    }
    if (peek() != '}')
        RaiseNew("System", "FormatException", kBadFormat);
    ++i;
}
} // namespace

std::string FormatSingle(float value, const std::string& format)
{
    return FormatFloating(double(value), format, 7);
}

std::string FormatDouble(double value, const std::string& format)
{
    return FormatFloating(value, format, 15);
}

std::string FormatInt64(int64_t value, const std::string& format)
{
    // The magnitude comes from unsigned subtraction, because negating the lowest int64_t would
    // overflow.
    const bool negative = value < 0;
    return FormatInteger(negative, negative ? uint64_t(0) - uint64_t(value) : uint64_t(value), 8, format);
}

std::string FormatObject(BrannocObject* value, const std::string& format)
{
    if (value == nullptr)
        return std::string();
    const CoreLibrary& core = Core();
    BrannocClass* klass = value->klass;
    const void* data = reinterpret_cast<const char*>(value) + kScriptBoxedValueOffset;
    // The sample is passed for its type and its value is ignored. memcpy reads the boxed bytes
    // without assuming their alignment.
    auto as = [data](auto sample) {
        decltype(sample) result;
        std::memcpy(&result, data, sizeof(result));
        return result;
    };
    // The format has no effect on strings, nor on Boolean and Char below.
    if (klass == core.String)
        return ToUTF8(static_cast<BrannocString*>(value));
    if (klass == core.Single)
        return FormatSingle(as(0.0f), format);
    if (klass == core.Double)
        return FormatDouble(as(0.0), format);
    if (klass == core.Boolean)
        return as(uint8_t(0)) != 0 ? "True" : "False";
    // llabs works on the widened value, so the lowest Int32 gives 2147483648. The size of 4 makes
    // "X" print -1 as "FFFFFFFF".
    if (klass == core.Int32)
        return FormatInteger(as(int32_t(0)) < 0, uint64_t(std::llabs(as(int32_t(0)))), 4, format);
    if (klass == core.Int16)
        return FormatInteger(as(int16_t(0)) < 0, uint64_t(std::llabs(as(int16_t(0)))), 2, format);
    if (klass == core.SByte)
        return FormatInteger(as(int8_t(0)) < 0, uint64_t(std::llabs(as(int8_t(0)))), 1, format);
    if (klass == core.Int64)
    {
        const int64_t v = as(int64_t(0));
        return FormatInteger(v < 0, v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v), 8, format);
    }
    if (klass == core.Byte)
        return FormatInteger(false, as(uint8_t(0)), 1, format);
    if (klass == core.UInt16)
        return FormatInteger(false, as(uint16_t(0)), 2, format);
    if (klass == core.UInt32)
        return FormatInteger(false, as(uint32_t(0)), 4, format);
    if (klass == core.UInt64)
        return FormatInteger(false, as(uint64_t(0)), 8, format);
    if (klass == core.Char)
    {
        const char16_t c = as(char16_t(0));
        return detail::Utf16ToUtf8(&c, 1);
    }
    // Anything else by its own ToString.
    BrannocMethod* method = brannoc_object_get_virtual_method(value, ObjectToStringMethod());
    // A script exception thrown by ToString comes back through this pointer and is raised again
    // for the caller.
    BrannocObject* exception = nullptr;
    BrannocObject* text = brannoc_runtime_invoke(method, value, nullptr, &exception);
    if (exception != nullptr)
        Raise(static_cast<BrannocException*>(exception));
    return ToUTF8(static_cast<BrannocString*>(text));
}

namespace
{
// argument(i) reads argument i when it is needed, so that the caller's container keeps every argument reachable
// for the collector while earlier items allocate.
template<class ArgumentAt>
std::string FormatItems(const std::string& format, size_t count, ArgumentAt argument)
{
    std::string out;
    size_t i = 0;
    while (i < format.size())
    {
        // Going byte by byte suits UTF-8: the bytes of a longer character are 0x80 or above and
        // cannot equal a brace.
        const char c = format[i++];
        if (c == '}')
        {
            // ParseItem consumes the '}' that closes an item, so one met here is half of "}}" or
            // an error.
            if (i < format.size() && format[i] == '}')
            {
                out.push_back('}');
                ++i;
                continue;
            }
            RaiseNew("System", "FormatException", kBadFormat);
        }
        if (c != '{')
        {
            out.push_back(c);
            continue;
        }
        // Tested before ParseItem, so "{{0}}" prints "{0}".
        if (i < format.size() && format[i] == '{')
        {
            out.push_back('{');
            ++i;
            continue;
        }
        int index = 0;
        int alignment = 0;
        std::string itemFormat;
        ParseItem(format, i, index, alignment, itemFormat);
        // ParseItem gives no negative index, so the conversion keeps its value. With 2 arguments,
        // "{2}" raises.
        if (size_t(index) >= count)
            RaiseNew("System", "FormatException", kBadIndex);
        std::string text = FormatObject(argument(size_t(index)), itemFormat);
        // The sign only picks the side: "1.50" gets four spaces after it with -8 and four before
        // it with 8.
        const size_t width = size_t(std::abs(alignment));
        if (text.size() < width)
        {
            // Padding counts characters, not UTF-8 bytes.
            size_t characters = 0;
            for (char ch : text)
                characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
            const std::string pad(width > characters ? width - characters : 0, ' ');
            text = alignment < 0 ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}
} // namespace

std::string FormatComposite(const std::string& format, const std::vector<BrannocObject*>& args)
{
    // The lambda needs no range check, because FormatItems compares the index with the count
    // first.
    return FormatItems(format, args.size(), [&args](size_t i) { return args[i]; });
}

BrannocString* FormatComposite(BrannocString* format, BrannocArray* args)
{
    if (format == nullptr)
        RaiseNew("System", "ArgumentNullException", "Value cannot be null.\nParameter name: format");
    if (args == nullptr)
        RaiseNew("System", "ArgumentNullException", "Value cannot be null.\nParameter name: args");
    // The script array stays in use to the end: it is what keeps the arguments alive.
    const std::string text = FormatItems(ToUTF8(format), size_t(args->length), [args](size_t i) {
        return *reinterpret_cast<BrannocObject* volatile*>(brannoc_array_addr_with_size(args, kScriptReferenceSize, i));
    });
    BrannocString* result = NewString(text.c_str());
    *reinterpret_cast<BrannocArray* volatile*>(&args) = args;
    return result;
}

} // namespace brannoc
