/*
 * Decodes JPEG and PNG bytes into a texture, and encodes images as PNG or JPEG, using libjpeg and
 * libpng. On loading, the first byte picks the decoder; it reads the header, lets
 * InitializeTextureImageLoad size the texture and supply a destination view, and then fills the
 * rows from last to first, since textures start at the bottom. Uncompressed loads decode straight
 * into the texture, compressed ones into a temporary RGBA32 buffer that
 * LoadMemoryBufferIntoTexture owns and frees. Encoding first converts the image to a layout the
 * codec accepts and then feeds rows in reverse, while callbacks append the output to a byte array.
 * The functions that drive a codec destroy its state at their jump point when an error comes back.
 */
#include "Runtime/Graphics/ImageConversion.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <png.h>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/JPEGMemorySource.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/GraphicsCaps.h"

// The codecs report errors by long-jumping back into the function that set the jump: those functions hold no
// object with a destructor, and whatever they allocate after the jump point is kept in volatile plain pointers.

namespace imageconversion
{
// The version the codec structures are created for.
const char kLibPngVersion[] = "1.6.10";
// libjpeg compares this and the structure size with its own and raises an error on a mismatch, so
// it must agree with the jpeglib.h in use.
const int kLibJpegVersion = 62;
// The allocation, the free count set by the callbacks and the final remainder all use this value
// and must stay equal.
const size_t kJpegOutputBufferSize = 65535;
// Heights below this convert to int without changing sign.
const png_uint_32 kMaxPngHeight = 0x40000000;
// The most bytes deflate makes of one stored byte.
const uint64_t kMaxDeflateRatio = 1032;

// 8 x 8 white with a red question mark, bottom row first: 'R' red, '.' white.
const char* const kFallbackRows[8] = {
    "...RR...", "...RR...", "........", "...RR...", "....RR..", ".RR..RR.", ".RR..RR.", "..RRRR..",
};

// Points at the caller's bytes without owning them. The position never passes the size, because
// the read callback cuts each copy to what is left; the subtraction there relies on that.
struct PngMemoryReader
{
    const uint8_t* data;
    size_t size;
    size_t position;
};

// The libjpeg part must stay the first member: the error callback gets only a pointer to it and
// casts that back to reach the jump buffer.
struct JpegErrorManager
{
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// The libjpeg part must come first here too, as the callbacks cast cinfo->dest to this type.
// WriteJpegRows owns the buffer, and the pending count carries the length of the last, partly
// filled buffer back to it.
struct JpegMemoryDestination
{
    jpeg_destination_mgr pub;
    dynamic_array<uint8_t>* output;
    JOCTET* buffer;
    size_t pending;
};

bool IsDXTFormat(TextureFormat format)
{
    return format == kTexFormatDXT1 || format == kTexFormatDXT3 || format == kTexFormatDXT5;
}
}

// ---------------------------------------------------------------------------------------------------------------
// Codec callbacks

void PngReadFromMemoryFunc(png_structp png, png_bytep out, png_size_t count)
{
    imageconversion::PngMemoryReader* reader = static_cast<imageconversion::PngMemoryReader*>(png_get_io_ptr(png));
    // With 10 bytes in all and the position at 8, a request for 4 copies 2 and then ends in the
    // error below.
    const size_t copied = std::min<size_t>(count, reader->size - reader->position);
    std::memcpy(out, reader->data + reader->position, copied);
    reader->position += copied;
    // The rest of the request would be whatever the buffer held: the file is cut short.
    if (copied < count)
        png_error(png, "Read Error: data ends early");
}

// An empty handler keeps libpng from printing warnings itself; decoding goes on.
void PngReadWarningFunc(png_structp, png_const_charp) {}

void PngWriteToMemoryFunc(png_structp png, png_bytep data, png_size_t length)
{
    AppendToBufferWithSpaceReservation(*static_cast<dynamic_array<uint8_t>*>(png_get_io_ptr(png)), data, length);
}

// Each write has already reached the array, so there is nothing to flush. A null pointer would
// make libpng use its default flush, which takes the io pointer for a FILE.
void PngWriteFlushFunc(png_structp) {}

// libjpeg requires that this does not return. The jump lands in the function that set it, which
// must still be running.
void korva_jpeg_error_exit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    longjmp(reinterpret_cast<imageconversion::JpegErrorManager*>(cinfo->err)->jump, 1);
}

void JpgWriteToBufferFunc(dynamic_array<uint8_t>& output, const uint8_t* bytes, size_t count)
{
    AppendToBufferWithSpaceReservation(output, bytes, count);
}

namespace jpegmemorydestination
{
void init_destination(j_compress_ptr cinfo)
{
    imageconversion::JpegMemoryDestination* destination =
        reinterpret_cast<imageconversion::JpegMemoryDestination*>(cinfo->dest);
    destination->pub.next_output_byte = destination->buffer;
    destination->pub.free_in_buffer = imageconversion::kJpegOutputBufferSize;
    destination->pending = 0;
}

// The whole buffer is written, not just the part the free count suggests, because libjpeg calls
// this when the buffer is full. Resetting pointer and count makes it reusable, and TRUE lets
// compression go on.
boolean empty_output_buffer(j_compress_ptr cinfo)
{
    imageconversion::JpegMemoryDestination* destination =
        reinterpret_cast<imageconversion::JpegMemoryDestination*>(cinfo->dest);
    JpgWriteToBufferFunc(*destination->output, destination->buffer, imageconversion::kJpegOutputBufferSize);
    destination->pub.next_output_byte = destination->buffer;
    destination->pub.free_in_buffer = imageconversion::kJpegOutputBufferSize;
    return TRUE;
}

// Only measures what is left and does not append it: 65000 free bytes mean 535 pending.
// WriteJpegRows appends them afterwards.
void term_destination(j_compress_ptr cinfo)
{
    imageconversion::JpegMemoryDestination* destination =
        reinterpret_cast<imageconversion::JpegMemoryDestination*>(cinfo->dest);
    destination->pending = imageconversion::kJpegOutputBufferSize - destination->pub.free_in_buffer;
}
}

void AppendToBufferWithSpaceReservation(dynamic_array<uint8_t>& output, const uint8_t* bytes, size_t count)
{
    const size_t needed = output.size() + count;
    // Growing by half keeps many small appends from reallocating each time. With 4000 of 4096
    // bytes in use, adding 200 needs 4200 and reserves 6144.
    if (output.capacity() < needed)
        output.reserve(std::max(needed, (size_t)((double)output.capacity() * 1.5)));
    output.insert(output.end(), bytes, bytes + count);
}

// ---------------------------------------------------------------------------------------------------------------
// Decoding

bool InitializeTextureImageLoad(Texture2D& texture, TextureFormat format, int width, int height, bool compress,
                                ImageReference& out, uint8_t** temporaryBuffer)
{
    const bool mip = texture.HasMipMap();
    // A texture without data has no format to ask for, so ARGB32 is used in the comparison.
    const TextureFormat current = texture.GetTextureData() != nullptr ? texture.GetTextureFormat() : kTexFormatARGB32;
    if (width != texture.GetDataWidth() || height != texture.GetDataHeight() || current != format)
    {
        // The texture keeps its mip setting; initial contents are not asked for, since decoding
        // overwrites them.
        const int flags = Texture2D::kNoInitializeMask | (mip ? Texture2D::kMipmapMask : 0);
        if (!texture.InitTexture(width, height, format, flags, 1, 0))
            return false;
    }
    // Uncompressed images are decoded right into the texture's pixels, and the temporary buffer is
    // left alone.
    if (!compress)
        return texture.GetWriteImageReference(&out, 0, 0);

    // The RGBA32 chain, refused where 32-bit sizes would wrap.
    if (width < 0 || height < 0 || (uint64_t)width > 0xFFFFFFFCull || (uint64_t)height > 0xFFFFFFFCull)
        return false;
    // Counts the smaller levels as well when the texture has mips, though the returned view covers
    // only the first: 4 x 4 takes 64 + 16 + 4 = 84 bytes, or 64 without mips.
    uint64_t total = 0;
    uint64_t levelWidth = (uint64_t)width, levelHeight = (uint64_t)height;
    for (;;)
    {
        const uint64_t pixels = levelWidth * levelHeight;
        if (pixels > 0xFFFFFFFFull || pixels * 4 > 0xFFFFFFFFull)
            return false;
        total += pixels * 4;
        if (total > 0xFFFFFFFFull)
            return false;
        if (!mip || (levelWidth <= 1 && levelHeight <= 1))
            break;
        levelWidth = std::max<uint64_t>(1, levelWidth / 2);
        levelHeight = std::max<uint64_t>(1, levelHeight / 2);
    }
    // A thrown exception would skip the codec cleanup in the callers, so failure comes back as a
    // null pointer. At least one byte is requested even if the total is zero.
    uint8_t* buffer = new (std::nothrow) uint8_t[(size_t)std::max<uint64_t>(total, 1)];
    if (buffer == nullptr)
        return false;
    // The previous buffer is released here, so the caller must pass a pointer that is null or came
    // from new[]. Ownership of the new one goes to the caller.
    delete[] *temporaryBuffer;
    *temporaryBuffer = buffer;
    out = ImageReference(width, height, width * 4, kTexFormatRGBA32, buffer);
    return true;
}

bool LoadJpegIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, bool compress,
                         uint8_t** temporaryBuffer)
{
    jpeg_decompress_struct cinfo;
    // If creation itself fails, jpeg_destroy_decompress finds no memory manager in the zeroed
    // structure and has nothing to release.
    std::memset(&cinfo, 0, sizeof(cinfo));
    imageconversion::JpegErrorManager error;
    // Error handler and jump point must be in place before jpeg_CreateDecompress, which already
    // reports errors through them.
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = korva_jpeg_error_exit;
    // Zero on the direct call; a libjpeg error further down returns here with 1. The temporary
    // buffer is not freed, as the caller still holds it through its pointer.
    if (setjmp(error.jump) != 0)
    {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_CreateDecompress(&cinfo, imageconversion::kLibJpegVersion, sizeof(cinfo));
    jpeg_memory_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    // Must come after the header is read, which sets a default, and before decompression starts.
    // Four bytes per pixel match the RGBA32 buffer, three match the RGB24 texture.
    cinfo.out_color_space = compress ? JCS_EXT_RGBA : JCS_RGB;
    jpeg_start_decompress(&cinfo);

    ImageReference out;
    if (!InitializeTextureImageLoad(texture, compress ? kTexFormatDXT1 : kTexFormatRGB24, (int)cinfo.output_width,
                                    (int)cinfo.output_height, compress, out, temporaryBuffer))
    {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const int height = (int)cinfo.output_height;
    // libjpeg writes width * components bytes per row whatever the destination, so a 100 pixel
    // wide RGB row needs a row size of at least 300.
    if (height < 1 || (uint64_t)cinfo.output_width * (uint64_t)cinfo.output_components > (uint64_t)out.GetRowBytes() ||
        out.GetHeight() != height)
    {
        jpeg_destroy_decompress(&cinfo);
        delete[] *temporaryBuffer;
        *temporaryBuffer = nullptr;
        return false;
    }
    // The file's top row is the texture's last.
    while (cinfo.output_scanline < cinfo.output_height)
    {
        // With a height of 4, scanline 0 goes to row 3. Reading advances output_scanline, which
        // moves the loop on.
        JSAMPROW row = out.GetRowPtr(height - 1 - (int)cinfo.output_scanline);
        // Stops a loop that makes no progress. jpeg_finish_decompress then raises an error for the
        // missing rows, and the load fails through the jump point.
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool LoadPngIntoTexture(Texture2D& texture, const uint8_t* data, size_t size, bool compress,
                        uint8_t** temporaryBuffer)
{
    if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0)
        return false;
    png_structp png = png_create_read_struct(imageconversion::kLibPngVersion, nullptr, nullptr, PngReadWarningFunc);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    imageconversion::PngMemoryReader reader = {data, size, 0};
    // Assigned after the jump point, so it is volatile to keep its value across a long jump. While
    // it is still null, delete[] does nothing.
    png_bytep* volatile rows = nullptr;
    if (setjmp(*png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))) != 0)
    {
        delete[] rows;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, PngReadFromMemoryFunc);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    // Taken before any conversion is set, so it is the row size in the file: 100 pixels of 1 bit
    // take 13 bytes. The inflate limit below needs this size, not that of the converted rows.
    const png_size_t fileRowBytes = png_get_rowbytes(png, info);

    // From here on, conversions are stacked up that turn the various PNG layouts into four 8-bit
    // channels. 16-bit channels are cut to 8, and samples of less than 8 bits get a byte each.
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    // Palette indices become RGB colours.
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_expand(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth <= 7)
        png_set_expand(png);
    // A tRNS chunk marks colours or palette entries as transparent; expanding turns it into a real
    // alpha channel.
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparency)
        png_set_expand(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // The texture is ARGB32 on the uncompressed path, so alpha moves in front of the colours; the
    // temporary buffer is RGBA32.
    if (!compress)
        png_set_swap_alpha(png);
    // Images with neither alpha nor tRNS have only three channels, and the opaque filler brings
    // them to the four bytes per pixel that both destinations use.
    if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !transparency)
        png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
    double fileGamma = 0.0;
    // Colours are adjusted only when the file states its gamma, towards a display gamma of 2.0.
    if (png_get_gAMA(png, info, &fileGamma) != 0)
        png_set_gamma(png, 2.0, fileGamma);
    // Gives 7 for an interlaced file and 1 otherwise, and has to be requested before the update
    // below.
    const int passes = png_set_interlace_handling(png);
    // Puts the conversions into effect, so png_get_rowbytes now returns the converted size: 400
    // bytes for 100 pixels.
    png_read_update_info(png, info);

    // The header is checked before the texture changes: a height or row the load refuses, or an image larger than
    // the file's bytes can inflate to (deflate packs at most 1032 bytes into one), leaves the texture as it was.
    if (width == 0 || height == 0 || height >= imageconversion::kMaxPngHeight ||
        png_get_rowbytes(png, info) > (png_size_t)width * 4 ||
        (uint64_t)fileRowBytes * height > (uint64_t)size * imageconversion::kMaxDeflateRatio)
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    ImageReference out;
    if (!InitializeTextureImageLoad(texture, compress ? kTexFormatDXT5 : kTexFormatARGB32, (int)width, (int)height,
                                    compress, out, temporaryBuffer))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Checks again, now against the view really obtained, because libpng writes complete rows
    // without knowing the destination's row size.
    if (height >= imageconversion::kMaxPngHeight || png_get_rowbytes(png, info) > (png_size_t)out.GetRowBytes() ||
        out.GetHeight() != (int)height)
    {
        png_destroy_read_struct(&png, &info, nullptr);
        delete[] *temporaryBuffer;
        *temporaryBuffer = nullptr;
        return false;
    }
    rows = new png_bytep[height];
    // The file's top row is the texture's last.
    for (png_uint_32 i = 0; i < height; ++i)
        rows[i] = out.GetRowPtr((int)(height - 1 - i));
    // Each interlace pass adds pixels to the same rows, so the one row table serves all passes.
    for (int pass = 0; pass < passes; ++pass)
        png_read_rows(png, rows, nullptr, height);
    png_read_end(png, info);
    // Freed only after png_read_end, whose errors still go through the jump point, where the table
    // is deleted.
    delete[] rows;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool LoadMemoryBufferIntoTexture(Texture2D& texture, const uint8_t* data, size_t size,
                                 LoadImageCompression compression, bool markNonReadable)
{
    // A request for compression is ignored when the device has no S3TC support.
    const bool compress = compression != 0 && gGraphicsCaps.hasS3TC;
    texture.UnshareTextureData();
    uint8_t* buffer = nullptr;
    bool loaded = false;
    if (data != nullptr && size != 0)
    {
        // JPEG files begin with 0xFF and PNG files with 0x89. Other data goes straight to the
        // fallback picture, as does a file whose decoder fails.
        if (data[0] == 0xFF)
            loaded = LoadJpegIntoTexture(texture, data, size, compress, &buffer);
        else if (data[0] == 0x89)
            loaded = LoadPngIntoTexture(texture, data, size, compress, &buffer);
    }
    if (!loaded)
    {
        // A failed decode replaces the texture with an 8 x 8 picture and then carries on to the
        // normal end, so a true result does not prove that the file was decoded.
        if (!texture.InitTexture(8, 8, kTexFormatRGB24, 0, 1, 0))
        {
            delete[] buffer;
            return false;
        }
        ImageReference pixels;
        if (texture.GetWriteImageReference(&pixels, 0, 0))
            for (int y = 0; y < 8; ++y)
            {
                uint8_t* row = pixels.GetRowPtr(y);
                for (int x = 0; x < 8; ++x)
                {
                    // Both the table and the texture start at the bottom row, so y needs no
                    // reversal. Red pixels are 255, 0, 0 and the others 255, 255, 255.
                    const bool red = imageconversion::kFallbackRows[y][x] == 'R';
                    row[x * 3 + 0] = 255;
                    row[x * 3 + 1] = red ? 0 : 255;
                    row[x * 3 + 2] = red ? 0 : 255;
                }
            }
    }
    if (imageconversion::IsDXTFormat(texture.GetTextureFormat()))
    {
        // Nothing encodes the decoded pixels: leave defined (zero) blocks rather than the uninitialised ones.
        if (SharedTextureData* pixels = texture.GetTextureData())
            std::memset(pixels->GetData(), 0, pixels->GetDataSize());
        delete[] buffer;
        return false;
    }
    delete[] buffer;
    if (markNonReadable)
    {
        texture.SetIsReadable(false);
        texture.SetIsUnreloadable(true);
    }
    texture.UpdateImageData();
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Encoding

namespace imageconversion
{
// The rows are handed over as they are, so the image must already be RGBA32 with alpha or RGB24
// without; ConvertImageToPNGBuffer sees to that. Output is appended after whatever the array
// already holds.
bool WritePngRows(const ImageReference& image, bool alpha, dynamic_array<uint8_t>& output)
{
    png_structp png = png_create_write_struct(kLibPngVersion, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
    {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // After an error the output may hold the beginning of a file, as bytes already appended stay
    // there.
    if (setjmp(*png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))) != 0)
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    output.reserve(4096);
    png_set_write_fn(png, &output, PngWriteToMemoryFunc, PngWriteFlushFunc);
    // The fastest zlib level, which trades larger files for less time.
    png_set_compression_level(png, 1);
    const int height = image.GetHeight();
    png_set_IHDR(png, info, (png_uint_32)image.GetWidth(), (png_uint_32)height, 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // PNG starts with the top row, which is the last one in memory.
    for (int i = 0; i < height; ++i)
        png_write_row(png, image.GetRowPtr(height - 1 - i));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return !output.empty();
}

bool WriteJpegRows(const ImageReference& image, dynamic_array<uint8_t>& output, int quality)
{
    // Allocated before the jump point and not changed after it, so the pointer still holds its
    // value when an error jumps back.
    JOCTET* buffer = static_cast<JOCTET*>(KORVA_MALLOC(kMemMallocFree, kJpegOutputBufferSize));
    if (buffer == nullptr)
        return false;
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof(cinfo));
    JpegErrorManager error;
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = korva_jpeg_error_exit;
    JpegMemoryDestination destination;
    std::memset(&destination, 0, sizeof(destination));
    destination.pub.init_destination = jpegmemorydestination::init_destination;
    destination.pub.empty_output_buffer = jpegmemorydestination::empty_output_buffer;
    destination.pub.term_destination = jpegmemorydestination::term_destination;
    destination.output = &output;
    destination.buffer = buffer;
    if (setjmp(error.jump) != 0)
    {
        jpeg_destroy_compress(&cinfo);
        KORVA_FREE(kMemMallocFree, buffer);
        return false;
    }
    jpeg_CreateCompress(&cinfo, kLibJpegVersion, sizeof(cinfo));
    // jpeg_CreateCompress clears the structure apart from the error handler, so the destination
    // can only be attached afterwards.
    cinfo.dest = &destination.pub;
    cinfo.image_width = (JDIMENSION)image.GetWidth();
    cinfo.image_height = (JDIMENSION)image.GetHeight();
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space and would overwrite a quality set earlier, so
    // this call belongs between the two.
    jpeg_set_defaults(&cinfo);
    // libjpeg limits the quality to 1 to 100. FALSE lets quantisation values exceed 255 at low
    // quality.
    jpeg_set_quality(&cinfo, quality, FALSE);
    jpeg_start_compress(&cinfo, TRUE);
    const int height = image.GetHeight();
    while (cinfo.next_scanline < cinfo.image_height)
    {
        JSAMPROW row = image.GetRowPtr(height - 1 - (int)cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // pending is set by term_destination, which jpeg_finish_compress calls, so the tail can be
    // appended only now and before the buffer is freed. Of a 70000 byte file, 65535 were appended
    // by the callback and 4465 follow here.
    JpgWriteToBufferFunc(output, buffer, destination.pending);
    jpeg_destroy_compress(&cinfo);
    KORVA_FREE(kMemMallocFree, buffer);
    return true;
}
}

bool ConvertImageToPNGBuffer(const ImageReference& image, dynamic_array<uint8_t>& output)
{
    if (!image.IsValid())
        return false;
    const bool alpha = HasAlphaTextureFormat(image.GetFormat());
    const TextureFormat target = alpha ? kTexFormatRGBA32 : kTexFormatRGB24;
    // An image already in the target layout is written without a copy.
    if (image.GetFormat() == target)
        return imageconversion::WritePngRows(image, alpha, output);
    // The converted image lives here and not in WritePngRows, because a long jump there must not
    // pass over an object with a destructor.
    Image converted;
    if (!converted.ReformatImage(image, image.GetWidth(), image.GetHeight(), target))
        return false;
    return imageconversion::WritePngRows(converted, alpha, output);
}

// Everything goes through RGB24, so any alpha is dropped. The quality reaches libjpeg unchanged.
bool ConvertImageToJPGBuffer(const ImageReference& image, dynamic_array<uint8_t>& output, int quality)
{
    if (!image.IsValid())
        return false;
    if (image.GetFormat() == kTexFormatRGB24)
        return imageconversion::WriteJpegRows(image, output, quality);
    Image converted;
    if (!converted.ReformatImage(image, image.GetWidth(), image.GetHeight(), kTexFormatRGB24))
        return false;
    return imageconversion::WriteJpegRows(converted, output, quality);
}

// The file is written only once encoding has succeeded, so a failed conversion does not touch the
// path.
bool ConvertImageToPNGFile(const ImageReference& image, const KorvaStr& path)
{
    dynamic_array<uint8_t> buffer;
    if (!ConvertImageToPNGBuffer(image, buffer))
        return false;
    return WriteBytesToFile(buffer.data(), buffer.size(), path);
}
