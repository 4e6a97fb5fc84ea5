#pragma once

#include <cstdarg>

// The platform log: one line on standard error. The format is printf's, checked by the compiler; "%s" takes the
// layer's string form of an object. "%@" is read as "%s" too, for formats made at run time.
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NSLogv(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
