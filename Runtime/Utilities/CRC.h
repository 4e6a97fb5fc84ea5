#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 (reflected, polynomial 0x04C11DB7, initial value and final xor all ones):
// CRCDone(CRCFeed(CRCBegin(), data, length)).
inline uint32_t CRCBegin() { return 0xFFFFFFFFu; }
inline uint32_t CRCDone(uint32_t crc) { return ~crc; }

// Builds the 256-entry table once; CRCFeed calls it itself.
void CRCInit();
uint32_t CRCFeed(uint32_t crc, const void* data, size_t length);
