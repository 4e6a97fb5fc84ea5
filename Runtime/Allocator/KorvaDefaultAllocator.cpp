/*
 * Instantiates the template here, so its users need only the declaring header.
 */
#include "Runtime/Allocator/KorvaDefaultAllocatorImpl.h"
#include "Runtime/Allocator/LowLevelAllocator.h"

template class KorvaDefaultAllocator<LowLevelAllocator>;
