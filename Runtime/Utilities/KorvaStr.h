#pragma once

#include <string>

#include "Runtime/Allocator/STLAllocator.h"

// The engine's string: a standard string over the engine allocator, counted under kMemString.
typedef std::basic_string<char, std::char_traits<char>, stl_allocator<char, 59 /* String */, 16> > KorvaStr;
