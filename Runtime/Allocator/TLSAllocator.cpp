#include "Runtime/Allocator/TLSAllocator.h"

constinit Mutex g_AllocatorTableLock;
