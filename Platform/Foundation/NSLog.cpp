/*
 * Formats a printf-style message, reading "%@" as "%s", and writes it to standard error ending in
 * exactly one newline.
 */
#include "Platform/Foundation/NSLog.h"

#include <cstdio>
#include <string>

namespace
{
std::string ConvertObjectSpecifiers(const char* format)
{
    std::string converted;
    for (const char* p = format; *p != 0; ++p)
    {
        // An escaped percent is consumed as a pair, so "%%@" stays a literal "%@" instead of
        // turning into "%%s".
        if (p[0] == '%' && p[1] == '%')
        {
            converted += "%%";
            ++p;
        }
        else if (p[0] == '%' && p[1] == '@')
        {
            converted += "%s";
            ++p;
        }
        else
            converted += *p;
    }
    return converted;
}
}

void NSLogv(const char* format, va_list args)
{
    if (format == nullptr)
        return;
    const std::string converted = ConvertObjectSpecifiers(format);

    va_list copy;
    // Measuring uses up an argument list, so it works on a copy and leaves the original for the
    // real formatting.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, converted.c_str(), copy);
    va_end(copy);
    if (length < 0)
        return;

    // The extra byte takes vsnprintf's terminating zero: "hi" needs 3 bytes and is cut back to 2
    // afterwards.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), converted.c_str(), args);
    text.resize(static_cast<size_t>(length));
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void NSLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    NSLogv(format, args);
    va_end(args);
}
