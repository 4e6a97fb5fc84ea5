#include "Runtime/Graphics/ImageConversion.h"

#include <csetjmp>
#include <cstdio>
#include <png.h>

#include "Runtime/Graphics/Image.h"
#include "Runtime/Utilities/LogAssert.h"

bool ConvertImageToPNGFile(const Image& image, const KorvaStr& path)
{
    if (!image.IsValid())
        return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool written = false;
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0)
    {
        png_init_io(png, file);
        const int colorType = image.GetFormat() == kTexFormatRGB24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
        png_set_IHDR(png, info, static_cast<png_uint_32>(image.GetWidth()), static_cast<png_uint_32>(image.GetHeight()),
                     8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // The image's rows are bottom first, a picture's top first.
        const size_t rowBytes = static_cast<size_t>(image.GetRowBytes());
        for (int y = image.GetHeight() - 1; y >= 0; --y)
            png_write_row(png, image.GetImageData() + static_cast<size_t>(y) * rowBytes);
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
    {
        std::remove(path.c_str());
        return false;
    }
    return true;
}
