#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class ImageReference;
class Texture2D;

// Compression asked of a load: 0 none, anything else DXT (only where the device has DXT textures).
typedef int LoadImageCompression;

// Decodes JPEG (first byte 0xFF) or PNG (first byte 0x89) bytes into the texture: JPEG gives RGB24, PNG ARGB32.
// Bytes that do not decode give the 8 x 8 question-mark image and still succeed. With compression the texture
// becomes DXT1/DXT5 of the image's size, zeroed, and the call reports false (there is no DXT encoder).
// markNonReadable drops the CPU copy once uploaded.
bool LoadMemoryBufferIntoTexture(Texture2D& texture, const uint8_t* data, size_t size,
                                 LoadImageCompression compression, bool markNonReadable);
bool LoadJpegIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, bool compress,
                         uint8_t** temporaryBuffer);
bool LoadPngIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, bool compress,
                        uint8_t** temporaryBuffer);
// Makes the texture ready to take a decoded image and points `out` at where the rows go: level 0 of the texture,
// or with compress a new RGBA32 buffer (with the mip chain when the texture has mip maps) handed back in
// temporaryBuffer for the caller to delete[].
bool InitializeTextureImageLoad(Texture2D& texture, TextureFormat format, int width, int height, bool compress,
                                ImageReference& out, uint8_t** temporaryBuffer);

// PNG file bytes of the image, top row first: RGBA when the format has alpha, else RGB.
bool ConvertImageToPNGBuffer(const ImageReference& image, dynamic_array<uint8_t>& output);
// JPEG file bytes of the image as RGB, top row first.
bool ConvertImageToJPGBuffer(const ImageReference& image, dynamic_array<uint8_t>& output, int quality);
// The PNG bytes written to a file; false when either step fails.
bool ConvertImageToPNGFile(const ImageReference& image, const KorvaStr& path);

// Appends, growing the capacity by at least half when it runs out.
void AppendToBufferWithSpaceReservation(dynamic_array<uint8_t>& output, const uint8_t* bytes, size_t count);
