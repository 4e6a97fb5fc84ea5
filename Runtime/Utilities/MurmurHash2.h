#pragma once

#include <cstddef>
#include <cstdint>

// 32-bit MurmurHash2A (the incremental variant: length mixed in last) of a byte string. Words are read
// little-endian whatever the data's alignment.
uint32_t MurmurHash2A(const void* data, size_t length, uint32_t seed);

// 64-bit MurmurHash64A of a byte string, for 64-bit platforms. Words are read little-endian whatever the data's
// alignment.
uint64_t MurmurHash64A(const void* data, size_t length, uint64_t seed);
