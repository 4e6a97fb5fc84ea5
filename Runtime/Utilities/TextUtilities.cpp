/*
 * Helpers for comparing, joining, formatting, splitting and parsing text. They keep no state
 * between calls, and results come back by value or go into storage the caller provides. The
 * printf-style functions all go through VFormatBuffer, and the hexadecimal ones share a digit
 * table and HexValue. Digits and letter case are tested by ASCII range, so those tests do not
 * depend on the locale.
 */
#include "Runtime/Utilities/TextUtilities.h"

#include <cstdio>
#include <cstdlib>

namespace
{
const char kHexDigits[] = "0123456789abcdef";

// A character that is not a hexadecimal digit counts as 0, so HexStringToBytes cannot report bad
// input.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

unsigned char ToLowerASCII(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + ('a' - 'A')) : c;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The result must fit the four bits GetNumericVersion gives it. The codes rise from d through a, b
// and f to p, so packed versions that differ only in release type compare in that order.
uint32_t ReleaseTypeCode(char c)
{
    switch (c)
    {
        case 'a': case 'A': return 4;
        case 'b': case 'B': return 6;
        case 'd': case 'D': return 2;
        case 'f': case 'F': return 8;
        case 'p': case 'P': return 10;
        case 'r': case 'R': return 8;
        default: return 0;
    }
}
}

bool BeginsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Null compares as an empty string. Bytes are compared unsigned, so those from 0x80 up sort after
// ASCII whether or not char is signed.
int StrCmp(const char* a, const char* b)
{
    const unsigned char* pa = (const unsigned char*)(a != nullptr ? a : "");
    const unsigned char* pb = (const unsigned char*)(b != nullptr ? b : "");
    // Testing only pa for the terminator is enough: if pb ends first, the two bytes differ and the
    // loop stops.
    while (*pa != 0 && *pa == *pb)
    {
        ++pa;
        ++pb;
    }
    return (int)*pa - (int)*pb;
}

int StrICmp(const char* a, const char* b)
{
    const unsigned char* pa = (const unsigned char*)(a != nullptr ? a : "");
    const unsigned char* pb = (const unsigned char*)(b != nullptr ? b : "");
    while (*pa != 0 && ToLowerASCII(*pa) == ToLowerASCII(*pb))
    {
        ++pa;
        ++pb;
    }
    return (int)ToLowerASCII(*pa) - (int)ToLowerASCII(*pb);
}

TempString ConcatWithSeparator(std::string_view a, std::string_view separator, std::string_view b)
{
    TempString result;
    bool both = !a.empty() && !b.empty();
    result.reserve(a.size() + (both ? separator.size() : 0) + b.size());
    result.append(a.data(), a.size());
    if (both)
        result.append(separator.data(), separator.size());
    result.append(b.data(), b.size());
    return result;
}

KorvaStr Append(std::string_view a, std::string_view b)
{
    KorvaStr result;
    result.reserve(a.size() + b.size());
    result.append(a.data(), a.size());
    result.append(b.data(), b.size());
    return result;
}

long StringToInt(const char* text)
{
    return text != nullptr ? std::atol(text) : 0;
}

KorvaStr IntToString(int value)
{
    // The longest value, -2147483648, needs 11 characters and a terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%i", value);
    return KorvaStr(buffer);
}

// Leading blanks are not skipped, and parsing stops at the first character that does not fit.
// "-1.25x" builds 1, then adds 0.2 and 0.05, returns -1.25 and sets charsRead to 5; "abc" gives 0
// with charsRead 0.
float SimpleStringToFloat(const char* text, int* charsRead)
{
    if (text == nullptr)
    {
        if (charsRead != nullptr)
            *charsRead = 0;
        return 0.0f;
    }
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }
    double value = 0.0;
    while (IsDigit(*p))
        value = value * 10.0 + (*p++ - '0');
    if (*p == '.')
    {
        ++p;
        double scale = 0.1;
        while (IsDigit(*p))
        {
            value += (*p++ - '0') * scale;
            scale *= 0.1;
        }
    }
    if (charsRead != nullptr)
        *charsRead = (int)(p - text);
    return (float)(negative ? -value : value);
}

int VFormatBuffer(char* buffer, size_t size, const char* format, va_list args)
{
    return std::vsnprintf(buffer, size, format, args);
}

// A formatting error yields an empty string. Output is cut at 10239 characters, since the
// terminator takes the last place in the buffer. args is used up by the call, so the caller needs
// va_copy to format from it again.
KorvaStr VFormat(const char* format, va_list args)
{
    char buffer[kFormatBufferSize];
    if (VFormatBuffer(buffer, sizeof(buffer), format, args) < 0)
        buffer[0] = '\0';
    return KorvaStr(buffer);
}

KorvaStr Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KorvaStr result = VFormat(format, args);
    va_end(args);
    return result;
}

TempString FormatString(const char* format, ...)
{
    char buffer[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    if (VFormatBuffer(buffer, sizeof(buffer), format, args) < 0)
        buffer[0] = '\0';
    va_end(args);
    return TempString(buffer);
}

void HexStringToBytes(const char* text, size_t count, void* output)
{
    unsigned char* out = (unsigned char*)output;
    for (size_t i = 0; i < count; ++i)
        out[i] = (unsigned char)((HexValue(text[2 * i]) << 4) | HexValue(text[2 * i + 1]));
}

// Writes no terminator. Byte 0x1F becomes '1' then 'f'.
void BytesToHexString(const void* data, size_t count, char* output)
{
    const unsigned char* in = (const unsigned char*)data;
    for (size_t i = 0; i < count; ++i)
    {
        output[2 * i] = kHexDigits[in[i] >> 4];
        output[2 * i + 1] = kHexDigits[in[i] & 0xF];
    }
}

KorvaStr BytesToHexString(const void* data, size_t count)
{
    // Sized to full length first, because the raw overload writes straight into the string's
    // storage.
    KorvaStr result(count * 2, '\0');
    BytesToHexString(data, count, result.data());
    return result;
}

// Pieces are added after whatever output already holds. "a,,b" gives "a" and "b", while "a,b,c"
// with maxParts 2 gives "a" and "b,c", the separators in the remainder being kept.
void Split(std::string_view text, char separator, std::vector<KorvaStr>& output, int maxParts)
{
    int pieces = 0;
    size_t start = 0;
    while (start < text.size())
    {
        if (maxParts >= 1 && pieces == maxParts - 1)
        {
            output.emplace_back(text.data() + start, text.size() - start);
            return;
        }
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
        {
            output.emplace_back(text.data() + start, end - start);
            ++pieces;
        }
        // When no separator was found, end is the text size, so this steps past it and ends the
        // loop.
        start = end + 1;
    }
}

uint32_t GetNumericVersion(std::string_view text)
{
    if (text.empty())
        return 0;

    size_t i = 0;
    // Reads past the end yield '\0', which lets the parser look ahead without checking the length
    // each time.
    auto at = [&](size_t index) -> char { return index < text.size() ? text[index] : '\0'; };
    auto digit = [](char c) -> uint32_t { return IsDigit(c) ? (uint32_t)(c - '0') : 0; };

    uint32_t majorTens = 0;
    uint32_t majorOnes = digit(at(i++));
    // A second digit moves the first to the tens place: "12.4.1f1" gives tens 1 and ones 2, and
    // packs to 0x12418001.
    if (at(i) >= '0' && at(i) <= '8')
    {
        majorTens = majorOnes;
        majorOnes = digit(at(i++));
    }

    // Release code 8 stands when the text has no release letter, so "2.3" packs to 0x02308000, as
    // "2.3.0f0" does.
    uint32_t minor = 0, fix = 0, releaseCode = 8, build = 0;
    bool ended = false;
    if (at(i) == '.')
    {
        ++i;
        if (at(i) == '\0')
            ended = true;
        else
            minor = digit(at(i++));
    }
    if (!ended && at(i) == '.')
    {
        ++i;
        if (at(i) == '\0')
            ended = true;
        else
            fix = digit(at(i++));
    }
    if (!ended && at(i) != '\0')
    {
        releaseCode = ReleaseTypeCode(at(i++));
        // Stopping at three digits keeps build within 999, so each decimal digit fits its own four
        // bits in the result.
        for (int n = 0; n < 3 && IsDigit(at(i)); ++n)
            build = build * 10 + digit(at(i++));
    }

    return (majorTens << 28) | (majorOnes << 24) | (minor << 20) | (fix << 16) | (releaseCode << 12) |
           ((build / 100) << 8) | (((build / 10) % 10) << 4) | (build % 10);
}
