#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class Image;
class ImageReference;
class Texture2D;

// Stand-in until image saving is built: writes an RGB24 or RGBA32 image as a PNG file (top row first). False,
// with an error logged, when the file cannot be written.
bool ConvertImageToPNGFile(const Image& image, const KorvaStr& path);

// Stand-ins until image conversion is built.
// PNG file bytes of the image (top row first): RGB for RGB24, else RGBA converted from the image's format.
bool ConvertImageToPNGBuffer(const ImageReference& image, dynamic_array<uint8_t>& output);
// Decodes JPEG (first byte 0xFF) or PNG (first byte 0x89) bytes into the texture, keeping its mip-map flag; no
// bytes, or bytes that do not decode, give an 8 x 8 RGB24 placeholder. markNonReadable makes the texture
// unreadable by scripts. Uploads and returns true, except for DXT1 to DXT5 data (false). The compression mode is
// accepted but nothing is compressed.
bool LoadMemoryBufferIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, int compression,
                                 bool markNonReadable);
