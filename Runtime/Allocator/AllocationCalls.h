#pragma once

#include <cstddef>

// Allocations and reallocations the memory manager was asked for on the calling thread so far, under every label:
// a frame that allocates nothing leaves the figure as it was.
size_t GetThreadAllocationCalls();
