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
