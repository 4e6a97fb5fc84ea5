// Fuzz target: image file bytes loaded into a texture as a script's LoadImage does (PNG, JPEG, anything else).
// Every input leaves a texture whose pixels cover its size: bytes that do not decode give the 8 x 8 placeholder.
// A decoded image encodes to PNG bytes that load back (as ARGB32) to the same colours.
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
