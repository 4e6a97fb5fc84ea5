#pragma once

#include <vector>

#include "Runtime/Allocator/STLAllocator.h"

// Growable array of the geometry outputs (the light hull, ray batches). Only reserve, push_back, size, clear,
// indexing and iteration are used on it.
template<class T>
using GeometryArray = std::vector<T, stl_allocator<T, 61 /* DynamicArray */, 16> >;
