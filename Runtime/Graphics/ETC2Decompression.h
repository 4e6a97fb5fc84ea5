#pragma once

#include <cstdint>

// ETC2 block decoders into RGBA32 pixels. The source holds ceil(width / 4) x ceil(height / 4) blocks, rows from the
// top; writes are clipped to the destination size; the destination row is destinationWidth pixels.
void DecompressETC2_RGB8(uint8_t* destination, const uint8_t* source, int width, int height, int destinationWidth,
                         int destinationHeight);
void DecompressETC2_RGB8_A1(uint8_t* destination, const uint8_t* source, int width, int height,
                            int destinationWidth, int destinationHeight);
void DecompressETC2_RGBA8(uint8_t* destination, const uint8_t* source, int width, int height, int destinationWidth,
                          int destinationHeight);

// One 8-byte colour block into 16 RGBA pixels (index x * 4 + y, column by column). With punchThrough the
// differential bit is the opaque flag.
void DecompressETC2Block(const uint8_t* block, bool punchThrough, uint8_t out[16][4]);
