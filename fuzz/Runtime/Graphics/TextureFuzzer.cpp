// Fuzz target: reads the input as a stored 2D texture (first byte: byte order), wakes it (upload to a null device)
// and reads its pixels back through the imaging layer, which runs the software decoders of the compressed
// formats. A refused description leaves no pixels and no size behind; kept pixels always cover what the
// description says.
#include <algorithm>
#include <cstdint>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "fuzz/EngineFuzzSupport.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/StoredObjectFuzzSupport.h"

using fuzzsupport::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartEngineOnNullDevice();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Texture2D* texture =
        static_cast<Texture2D*>(Object::Produce(ClassID(Texture2D), 0, kMemTexture, kCreateObjectDefault));
    texture->Reset();
    fuzzsupport::ReadStored(*texture, data, size);

    const SharedTextureData* pixels = texture->GetTextureData();
    if (pixels == nullptr)
        Check(texture->GetDataWidth() == 0 && texture->GetDataHeight() == 0, "a refused texture kept a size");
    else
    {
        const TextureFormat format = pixels->GetFormat();
        Check(pixels->GetWidth() == texture->GetDataWidth() && pixels->GetHeight() == texture->GetDataHeight(),
              "the texture's size differs from its pixels'");
        const int64_t needed = pixels->HasMipMaps()
                                   ? CalculateImageMipMapSize(pixels->GetWidth(), pixels->GetHeight(), format)
                                   : CalculateImageSize(pixels->GetWidth(), pixels->GetHeight(), format);
        Check(pixels->GetImageSize() >= needed, "kept pixels are smaller than their description");
    }

    texture->AwakeFromLoad(kDefaultAwakeFromLoad);
    Texture2D::IntegrateLoadedImmediately();

    if (pixels != nullptr)
    {
        // Read back whole when small, else scaled down, as script pixel reads and mip rebuilds do.
        const int width = std::min(texture->GetDataWidth(), 64);
        const int height = std::min(texture->GetDataHeight(), 64);
        // The first images and the last: a stored count can be large while each image is small.
        const int count = texture->GetImageCount();
        for (int image = 0; image < count; image = image < 3 ? image + 1 : std::max(image + 1, count - 1))
        {
            Image out(width, height, kTexFormatRGBA32);
            ImageReference reference(width, height, GetRowBytesFromWidthAndFormat(width, kTexFormatRGBA32),
                                     kTexFormatRGBA32, out.GetImageData());
            texture->ExtractImage(&reference, image);
            Image small(3, 2, kTexFormatRGBA32);
            ImageReference smallReference(3, 2, GetRowBytesFromWidthAndFormat(3, kTexFormatRGBA32),
                                          kTexFormatRGBA32, small.GetImageData());
            texture->ExtractImage(&smallReference, image);
        }
    }
    DestroySingleObject(texture);
    return 0;
}
