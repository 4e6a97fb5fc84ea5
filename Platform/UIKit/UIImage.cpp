#include "Platform/UIKit/UIImage.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

std::shared_ptr<UIImage> UIImage::imageWithPixels(int width, int height, std::vector<uint8_t> rgba, double scale)
{
    if (width <= 0 || height <= 0 || !(scale > 0) ||
        rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return nullptr;
    return std::make_shared<UIImage>(width, height, std::move(rgba), scale);
}

CGSize UIImage::size() const
{
    return CGSize{m_Width / m_Scale, m_Height / m_Scale};
}

namespace
{
void UIImageAppendPNG(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<NSMutableData*>(png_get_io_ptr(png))->appendBytes(data, length);
}

void UIImageFlushPNG(png_structp)
{
}
}

std::shared_ptr<NSData> UIImagePNGRepresentation(const UIImage* image)
{
    if (image == nullptr)
        return nullptr;
    auto output = std::make_shared<NSMutableData>();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool written = false;
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0)
    {
        png_set_write_fn(png, output.get(), &UIImageAppendPNG, &UIImageFlushPNG);
        png_set_IHDR(png, info, static_cast<png_uint_32>(image->pixelWidth()),
                     static_cast<png_uint_32>(image->pixelHeight()), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        const size_t rowBytes = static_cast<size_t>(image->pixelWidth()) * 4;
        for (int y = 0; y < image->pixelHeight(); ++y)
            png_write_row(png, image->pixels().data() + static_cast<size_t>(y) * rowBytes);
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (!written)
    {
        std::fprintf(stderr, "UIImagePNGRepresentation: encoding failed\n");
        return nullptr;
    }
    return output;
}
