#include "Runtime/Graphics/ImageConversion.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>
#include <vector>

#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Texture2D.h"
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

bool ConvertImageToPNGBuffer(const ImageReference& image, dynamic_array<uint8_t>& output)
{
    if (!image.IsValid() || image.GetWidth() <= 0 || image.GetHeight() <= 0)
        return false;
    const bool rgb = image.GetFormat() == kTexFormatRGB24;
    Image converted;
    const ImageReference* source = &image;
    if (!rgb && image.GetFormat() != kTexFormatRGBA32)
    {
        if (!converted.ReformatImage(image, image.GetWidth(), image.GetHeight(), kTexFormatRGBA32))
            return false;
        source = &converted;
    }
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(source->GetWidth());
    png.height = static_cast<png_uint_32>(source->GetHeight());
    png.format = rgb ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    // A negative stride (in 8-bit components): the image's rows are bottom first, a picture's top first.
    const png_int_32 stride = -static_cast<png_int_32>(source->GetRowBytes());
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, source->GetImageData(), stride, nullptr))
        return false;
    output.resize_uninitialized(size);
    if (!png_image_write_to_memory(&png, output.data(), &size, 0, source->GetImageData(), stride, nullptr))
    {
        output.clear();
        return false;
    }
    output.resize_uninitialized(size);
    return true;
}

namespace
{
// Decoded pixels, rows bottom first.
struct DecodedImage
{
    int width = 0;
    int height = 0;
    TextureFormat format = kTexFormatRGB24;
    std::vector<uint8_t> pixels;
};

bool DecodePNG(const uint8_t* data, size_t size, DecodedImage& out)
{
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size))
        return false;
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const int channels = alpha ? 4 : 3;
    if (png.width == 0 || png.height == 0 || png.width > 16384 || png.height > 16384)
    {
        png_image_free(&png);
        return false;
    }
    out.width = (int)png.width;
    out.height = (int)png.height;
    out.format = alpha ? kTexFormatRGBA32 : kTexFormatRGB24;
    out.pixels.resize((size_t)out.width * (size_t)out.height * (size_t)channels);
    const png_int_32 stride = -(png_int_32)(out.width * channels);
    if (!png_image_finish_read(&png, nullptr, out.pixels.data(), stride, nullptr))
    {
        png_image_free(&png);
        return false;
    }
    return true;
}

struct JpegError
{
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void JpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void JpegSilence(j_common_ptr, int) {}

bool DecodeJPEG(const uint8_t* data, size_t size, DecodedImage& out)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = &JpegFail;
    error.manager.emit_message = &JpegSilence;
    jpeg_create_decompress(&info);
    if (setjmp(error.jump) != 0)
    {
        jpeg_destroy_decompress(&info);
        out.pixels.clear();
        return false;
    }
    jpeg_mem_src(&info, data, (unsigned long)size);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    if (info.output_width == 0 || info.output_height == 0 || info.output_width > 16384 ||
        info.output_height > 16384 || info.output_components != 3)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    out.width = (int)info.output_width;
    out.height = (int)info.output_height;
    out.format = kTexFormatRGB24;
    const size_t rowBytes = (size_t)out.width * 3;
    out.pixels.resize(rowBytes * (size_t)out.height);
    while (info.output_scanline < info.output_height)
    {
        // Top row first in the file: stored from the last row down.
        JSAMPROW row = out.pixels.data() + rowBytes * (size_t)(out.height - 1 - (int)info.output_scanline);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}
}

bool LoadMemoryBufferIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, int compression,
                                 bool markNonReadable)
{
    (void)compression;
    DecodedImage decoded;
    bool ok = false;
    if (data != nullptr && size > 0)
    {
        if (data[0] == 0xFF)
            ok = DecodeJPEG(data, size, decoded);
        else if (data[0] == 0x89)
            ok = DecodePNG(data, size, decoded);
    }
    if (!ok)
    {
        decoded.width = 8;
        decoded.height = 8;
        decoded.format = kTexFormatRGB24;
        decoded.pixels.assign(8 * 8 * 3, 0xFF);
    }
    const int flags = texture.HasMipMap() ? Texture2D::kMipmapMask : 0;
    if (!texture.InitTexture(decoded.width, decoded.height, decoded.format, flags, 1))
        return false;
    ImageReference destination;
    if (texture.GetWriteImageReference(&destination, 0, 0))
    {
        ImageReference source(decoded.width, decoded.height,
                              decoded.width * (decoded.format == kTexFormatRGB24 ? 3 : 4), decoded.format,
                              decoded.pixels.data());
        destination.BlitImage(source);
    }
    if (markNonReadable)
    {
        texture.SetIsReadable(false);
        texture.SetIsUnreloadable(true);
    }
    const TextureFormat format = texture.GetTextureFormat();
    if (format >= kTexFormatDXT1 && format <= kTexFormatDXT5)
        return false;
    texture.UpdateImageData();
    return true;
}
