/*
 * String helpers that keep no state between calls: an ordering that reads digit runs as numbers, a
 * percent decoder that accepts only ASCII results, and an integer parser that clamps instead of
 * overflowing.
 */
#include "Platform/Foundation/NSObject.h"

#include <cctype>

NSAutoreleasePool::NSAutoreleasePool()
{
}

NSAutoreleasePool::~NSAutoreleasePool()
{
}

namespace
{
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
}

// Walks both strings together and decides at the first difference, so "level9" sorts before
// "level10": the runs "9" and "10" have lengths 1 and 2. A null pointer sorts before any string,
// and two nulls are equal.
NSComparisonResult NSNumericCompare(const char* left, const char* right)
{
    if (left == nullptr || right == nullptr)
    {
        if (left == right)
            return NSOrderedSame;
        return left == nullptr ? NSOrderedAscending : NSOrderedDescending;
    }

    const char* a = left;
    const char* b = right;
    while (*a != 0 && *b != 0)
    {
        if (IsDigit(*a) && IsDigit(*b))
        {
            // Compare the digit runs by value: skip leading zeros, then the longer run is larger, then digits.
            while (*a == '0' && IsDigit(a[1]))
                ++a;
            while (*b == '0' && IsDigit(b[1]))
                ++b;
            const char* endA = a;
            const char* endB = b;
            while (IsDigit(*endA))
                ++endA;
            while (IsDigit(*endB))
                ++endB;
            const long lengthA = endA - a;
            const long lengthB = endB - b;
            if (lengthA != lengthB)
                return lengthA < lengthB ? NSOrderedAscending : NSOrderedDescending;
            for (; a != endA; ++a, ++b)
                if (*a != *b)
                    return *a < *b ? NSOrderedAscending : NSOrderedDescending;
            // Both runs were equal and a and b now stand past them. Leading zeros do not count, so
            // "a07" and "a7" compare as the same.
            continue;
        }
        if (*a != *b)
            return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b) ? NSOrderedAscending
                                                                                  : NSOrderedDescending;
        ++a;
        ++b;
    }
    if (*a == 0 && *b == 0)
        return NSOrderedSame;
    return *a == 0 ? NSOrderedAscending : NSOrderedDescending;
}

namespace
{
int NSStringHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}

// Returns false with an empty result on a cut-off or non-hex escape and on a byte above 0x7F:
// "a%20b" gives "a b", while "%C3%A9" fails at its first escape.
bool NSStringByReplacingPercentEscapesASCII(const std::string& text, std::string& result)
{
    result.clear();
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            decoded += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? NSStringHexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? NSStringHexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        const int byte = high * 16 + low;
        if (byte > 0x7F)
            return false;
        decoded += static_cast<char>(byte);
        i += 2;
    }
    result = decoded;
    return true;
}

// Reads optional space, one sign and digits, and ignores the rest: " -12ab" gives -12 and "abc"
// gives 0.
int NSStringIntValue(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i)
    {
        value = value * 10 + (text[i] - '0');
        // Clamping to INT_MAX + 1 after each digit keeps value * 10 well inside long long however
        // many digits follow, and the extra one lets "-2147483648" come out as INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return value > INT_MAX ? INT_MIN : -static_cast<int>(value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}
