// Fuzz target: image file bytes loaded into a texture as a script's LoadImage does (PNG, JPEG, anything else).
// Every input leaves a texture whose pixels cover its size: bytes that do not decode give the 8 x 8 placeholder.
// A decoded image encodes to PNG bytes that load back (as ARGB32) to the same colours.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "fuzz/EngineFuzzSupport.h"
#include "fuzz/FuzzSupport.h"

using fuzzsupport::Check;

namespace
{
Texture2D* NewTexture()
{
    Texture2D* texture =
        static_cast<Texture2D*>(Object::Produce(ClassID(Texture2D), 0, kMemTexture, kCreateObjectDefault));
    texture->Reset();
    texture->InitTexture(2, 2, kTexFormatRGBA32, 0, 1);
    return texture;
}

// Images of sides up to 16384 load, and each input loads twice: inputs whose declared size rounds up past the
// pixel limit are skipped.
bool DeclaresTooLargeAnImage(const uint8_t* data, size_t size)
{
    auto bigEndian = [&](size_t at, int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | data[at + i];
        return value;
    };
    auto tooLarge = [](uint64_t width, uint64_t height) { return fuzzsupport::RoundsUpPastPixelLimit(width, height); };
    if (size >= 24 && data[0] == 0x89)
        return tooLarge(bigEndian(16, 4), bigEndian(20, 4));
    if (size == 0 || data[0] != 0xFF)
        return false;
    // Any byte pair that reads as a frame header's marker: the decoder may take any of them.
    for (size_t i = 0; i + 9 <= size; ++i)
    {
        const uint8_t marker = data[i + 1];
        if (data[i] == 0xFF && marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC && tooLarge(bigEndian(i + 7, 2), bigEndian(i + 5, 2)))
            return true;
    }
    return false;
}

int64_t LevelBytes(const Texture2D& texture)
{
    return CalculateImageSize(texture.GetDataWidth(), texture.GetDataHeight(), texture.GetTextureFormat());
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartEngineOnNullDevice();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (DeclaresTooLargeAnImage(data, size))
        return 0;
    Texture2D* texture = NewTexture();
    const bool loaded = LoadMemoryBufferIntoTexture(*texture, data, size, 0, false);
    Check(loaded, "loading image bytes reported a failure");
    const int width = texture->GetDataWidth();
    const int height = texture->GetDataHeight();
    Check(width > 0 && height > 0 && width <= 16384 && height <= 16384, "the loaded texture has no usable size");
    const TextureFormat format = texture->GetTextureFormat();
    Check(format == kTexFormatRGB24 || format == kTexFormatARGB32, "the loaded texture has an unexpected format");
    const SharedTextureData* pixels = texture->GetTextureData();
    Check(pixels != nullptr && pixels->GetImageSize() >= LevelBytes(*texture), "loaded pixels do not cover the size");

    dynamic_array<uint8_t> png;
    Check(texture->EncodeToPNG(png), "a loaded texture did not encode");
    Texture2D* again = NewTexture();
    Check(LoadMemoryBufferIntoTexture(*again, png.data(), png.size(), 0, false), "encoded bytes did not load");
    Check(again->GetDataWidth() == width && again->GetDataHeight() == height &&
              again->GetTextureFormat() == kTexFormatARGB32,
          "encoded bytes load to another size or format");
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<ColorRGBA32> before(count), after(count);
    Check(texture->GetPixels32(0, before.data(), static_cast<int>(count)) &&
              again->GetPixels32(0, after.data(), static_cast<int>(count)),
          "loaded pixels do not read back");
    Check(std::memcmp(before.data(), after.data(), count * sizeof(ColorRGBA32)) == 0,
          "encoded bytes load to other pixels");

    DestroySingleObject(again);
    DestroySingleObject(texture);
    return 0;
}
