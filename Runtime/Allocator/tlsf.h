#pragma once

#include <cstddef>

// Two-level segregated-fit allocator over one memory range (control structure at the start of the range, one
// pool after it). Constant-time allocate and free; not thread-safe.
typedef void* tlsf_t;
typedef void (*tlsf_walker)(void* ptr, size_t size, int used, void* user);

// Null (with a console message) when bytes is outside [tlsf_min_create_size(), tlsf_max_create_size()] or mem is
// not aligned to tlsf_align_size().
tlsf_t tlsf_create(void* mem, size_t bytes);
void tlsf_destroy(tlsf_t tlsf);

void* tlsf_malloc(tlsf_t tlsf, size_t bytes);
void* tlsf_memalign(tlsf_t tlsf, size_t align, size_t bytes);
// Grows or shrinks in place when it can, else moves within the pool; null (ptr untouched) when the pool has no room.
void* tlsf_realloc_align(tlsf_t tlsf, void* ptr, size_t align, size_t bytes);
void tlsf_free(tlsf_t tlsf, void* ptr);

size_t tlsf_block_size(const void* ptr);

// Calls walker for every block of the pool, in address order. A null walker prints each block.
void tlsf_walk_heap(tlsf_t tlsf, tlsf_walker walker, void* user);
// 0 when the free lists, bitmaps and physical blocks agree; otherwise minus the number of faults found.
int tlsf_check_heap(tlsf_t tlsf);

size_t tlsf_size();
size_t tlsf_align_size();
size_t tlsf_pool_overhead();
size_t tlsf_min_create_size();
size_t tlsf_max_create_size();
