#pragma once

#include <cstdint>

#include "Runtime/Graphics/TextureFormat.h"

// Software decoding of the PVRTC and ETC2 formats into RGBA32 pixels (rows from the top, destinationWidth pixels
// per row). False, with the destination untouched, for every other format and for PVRTC levels whose sides are
// not powers of two (their block addresses would leave the level).
bool DecompressNativeTextureFormat(TextureFormat format, int width, int height, const uint8_t* source,
                                   int destinationWidth, int destinationHeight, uint8_t* destination);
// The same; the mip level is not used, the caller passes the level's own size and data.
bool DecompressNativeTextureFormatWithMipLevel(TextureFormat format, int width, int height, int mipLevel,
                                               const uint8_t* source, int destinationWidth,
                                               int destinationHeight, uint8_t* destination);
