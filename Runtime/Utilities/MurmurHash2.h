#pragma once

#include <cstddef>
#include <cstdint>

// 32-bit MurmurHash2A (the incremental variant: length mixed in last) of a byte string. Words are read
// little-endian whatever the data's alignment.
uint32_t MurmurHash2A(const void* data, size_t length, uint32_t seed);
