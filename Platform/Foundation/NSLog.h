#pragma once

#include <cstdarg>

// The platform log: one line on standard error. "%@" takes a C string (the layer's string form of an object).
void NSLog(const char* format, ...);
void NSLogv(const char* format, va_list args);
