/*
 * Turns PNG and JPEG data into packed RGBA pixels, writes pixels back out as PNG, and implements
 * the simple views that show a picture or an activity state. Names are resolved through the bundle
 * to the PNG file reader, while bytes in memory are told apart by their leading signature. The
 * interface loader builds its views from JSON through that same file reader. Decoding failures
 * come back as null, and the jumps that libpng and libjpeg use for errors are caught within the
 * function that made the library call.
 */
#include "Platform/UIKit/UIImage.h"

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>
#include <png.h>
#include <jpeglib.h>

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSLog.h"

namespace
{
CGFloat ImageScaleOfPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.find("@3x") != std::string::npos)
        return 3;
    if (name.find("@2x") != std::string::npos)
        return 2;
    return 1;
}
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
    {
        NSLog("Cannot read the image '%s': %s", path.c_str(), image.message);
        return nullptr;
    }
    // Asking for RGBA makes libpng convert palette, grey and 16-bit pictures and add an opaque
    // alpha where there is none. It must be set before the size is computed, because
    // PNG_IMAGE_SIZE depends on the format.
    image.format = PNG_FORMAT_RGBA;
    const size_t bytes = PNG_IMAGE_SIZE(image);
    // The limit caps the buffer at 16384 * 16384 * 4 = 2^30 bytes, which still fits in 32 bits.
    // The byte count above is therefore exact for each size that gets past this check, and it is
    // not used before.
    if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384)
    {
        // A successful begin holds decoder state that finish would normally release, so leaving
        // between the two has to free it.
        png_image_free(&image);
        NSLog("Cannot read the image '%s': its size is out of range", path.c_str());
        return nullptr;
    }
    auto result = std::make_shared<UIImage>();
    result->m_Pixels.resize(bytes);
    if (!png_image_finish_read(&image, nullptr, result->m_Pixels.data(), 0, nullptr))
    {
        NSLog("Cannot read the image '%s': %s", path.c_str(), image.message);
        png_image_free(&image);
        return nullptr;
    }
    result->m_PixelWidth = static_cast<int>(image.width);
    result->m_PixelHeight = static_cast<int>(image.height);
    result->m_Scale = ImageScaleOfPath(path);
    return result;
}

std::shared_ptr<UIImage> UIImage::imageWithPixels(int width, int height, std::vector<uint8_t> rgba, double scale)
{
    // Writing the test as !(scale > 0) also rejects NaN, which scale <= 0 would let through. The
    // widths are converted to size_t before multiplying so that the product is not computed in
    // int.
    if (width <= 0 || height <= 0 || !(scale > 0) ||
        rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return nullptr;
    return std::make_shared<UIImage>(width, height, std::move(rgba), scale);
}

namespace
{
// libpng hands over the encoded stream in pieces, and each is appended to the data object
// registered as the io pointer.
void UIImageAppendPNG(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<NSMutableData*>(png_get_io_ptr(png))->appendBytes(data, length);
}

// There is nothing to flush, but the function must be given: with a null one libpng falls back to
// its own flush, which treats the io pointer as a FILE.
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
    // An error in any libpng call below jumps back here with a nonzero value and skips the block.
    // written is set only after the last call that can jump, so it is still false then. A picture
    // with zero width or height takes this path too, because libpng refuses such a header.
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
    // Reached after success, after a jump and when either structure could not be created, so this
    // one call does the cleanup for all of them.
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (!written)
    {
        std::fprintf(stderr, "UIImagePNGRepresentation: encoding failed\n");
        return nullptr;
    }
    return output;
}

// The base class is built before m_Image, so the size is read before the pointer is moved away.
// The frame is in points: 64 x 64 pixels at scale 2 give 32 x 32.
UIImageView::UIImageView(std::shared_ptr<UIImage> image)
    : UIView(image != nullptr ? CGRectMake(0, 0, image->size().width, image->size().height) : CGRectMake(0, 0, 0, 0)),
      m_Image(std::move(image))
{
}

UIActivityIndicatorView::UIActivityIndicatorView(int style)
    : UIView(style == UIActivityIndicatorViewStyleWhiteLarge ? CGRectMake(0, 0, 37, 37) : CGRectMake(0, 0, 20, 20)),
      m_Style(style)
{
    // A new indicator is not animating and hides when stopped by default, so it has to start
    // hidden.
    setHidden(true);
}

void UIActivityIndicatorView::startAnimating()
{
    m_Animating = true;
    setHidden(false);
}

void UIActivityIndicatorView::stopAnimating()
{
    m_Animating = false;
    if (m_HidesWhenStopped)
        setHidden(true);
}

// Takes effect at once and replaces whatever hidden state was set before: false shows even a
// stopped indicator, true hides it unless it is animating.
void UIActivityIndicatorView::setHidesWhenStopped(bool hides)
{
    m_HidesWhenStopped = hides;
    setHidden(hides && !m_Animating);
}

namespace
{
// The libjpeg callbacks get only a pointer to the manager and cast it to this struct, which works
// because manager is the first member. Keep it first.
struct UIImageJPEGError
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    // A warning (corrupt or cut-short data the library would fill in) makes the picture unreadable.
    bool warned;
};

// libjpeg requires that this handler does not return, and its default one ends the process. The
// jump lands at the setjmp in UIImageDecodeJPEG.
void UIImageJPEGFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<UIImageJPEGError*>(info->err)->jump, 1);
}

// libjpeg passes a negative level for warnings and zero or more for trace messages. Nothing is
// printed; only the warning is remembered.
void UIImageJPEGQuiet(j_common_ptr info, int level)
{
    if (level < 0)
        reinterpret_cast<UIImageJPEGError*>(info->err)->warned = true;
}

// Decodes into rgba; false for bytes that are no readable JPEG.
bool UIImageDecodeJPEG(const uint8_t* bytes, size_t length, int& width, int& height, std::vector<uint8_t>& rgba)
{
    jpeg_decompress_struct info;
    UIImageJPEGError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = &UIImageJPEGFail;
    error.manager.emit_message = &UIImageJPEGQuiet;
    error.warned = false;
    // Made before setjmp and only reached through the pointer afterwards, so a jump back leaves it valid.
    const std::unique_ptr<std::vector<uint8_t>> rowBuffer = std::make_unique<std::vector<uint8_t>>();
    std::vector<uint8_t>& row = *rowBuffer;
    // Fatal library errors arrive here, possibly after width, height and rgba were partly filled,
    // so the caller must ignore them on false.
    if (setjmp(error.jump) != 0)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // The library reads straight from the caller's bytes, which must stay valid until
    // decompression ends.
    jpeg_mem_src(&info, bytes, (unsigned long)length);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0 ||
        info.image_width > 16384 || info.image_height > 16384)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Set after the header is read, which picks a default, and before decompression starts. Grey
    // pictures are expanded to three components; a CMYK one cannot be converted by libjpeg and
    // fails through the error handler.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    width = (int)info.output_width;
    height = (int)info.output_height;
    // JPEG has no alpha. Filling with 255 makes the picture opaque, since the loop below writes
    // only the first three bytes of each pixel.
    rgba.assign((size_t)width * (size_t)height * 4, 255);
    row.resize((size_t)width * 3);
    while (info.output_scanline < info.output_height)
    {
        // Read before the call, because jpeg_read_scanlines advances the counter.
        const size_t y = info.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&info, rows, 1) != 1)
        {
            jpeg_destroy_decompress(&info);
            return false;
        }
        for (size_t x = 0; x < (size_t)width; ++x)
            for (size_t c = 0; c < 3; ++c)
                rgba[(y * (size_t)width + x) * 4 + c] = row[x * 3 + c];
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // Tested only after finishing, since reading the rest of the data can raise a warning too.
    return !error.warned;
}
}

std::shared_ptr<UIImage> UIImage::imageWithData(const uint8_t* bytes, size_t length, double scale)
{
    if (bytes == nullptr || length == 0 || !(scale > 0))
        return nullptr;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    // The length test comes first because the signature comparison reads eight bytes; it returns 0
    // on a match.
    if (length >= 8 && png_sig_cmp(bytes, 0, 8) == 0)
    {
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes, length))
        {
            NSLog("Cannot decode the PNG image: %s", image.message);
            return nullptr;
        }
        image.format = PNG_FORMAT_RGBA;
        if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384)
        {
            png_image_free(&image);
            NSLog("Cannot decode the PNG image: its size is out of range");
            return nullptr;
        }
        rgba.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        {
            NSLog("Cannot decode the PNG image: %s", image.message);
            png_image_free(&image);
            return nullptr;
        }
        width = (int)image.width;
        height = (int)image.height;
    }
    else if (length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    {
        if (!UIImageDecodeJPEG(bytes, length, width, height, rgba))
        {
            NSLog("Cannot decode the JPEG image");
            return nullptr;
        }
    }
    else
    {
        NSLog("Cannot decode the image: neither PNG nor JPEG");
        return nullptr;
    }
    return std::make_shared<UIImage>(width, height, std::move(rgba), scale);
}

// Splits at the last dot: "close.png" looks for "close" of type "png", and a bare "close" also
// means "png". With another extension the file is looked up by that type but must still hold PNG
// data.
std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name)
{
    NSBundle* bundle = NSBundle::mainBundle();
    if (bundle == nullptr)
        return nullptr;
    const size_t dot = name.rfind('.');
    const std::string path = dot == std::string::npos ? bundle->pathForResource(name, "png")
                                                      : bundle->pathForResource(name.substr(0, dot), name.substr(dot + 1));
    return path.empty() ? nullptr : imageWithContentsOfFile(path);
}

std::shared_ptr<UIImage> UIImage::imageWithImage(const UIImage& image, double scale)
{
    if (!(scale > 0))
        return nullptr;
    // The pixels are copied, so the two images are independent. Only the size in points changes:
    // 100 pixels across at scale 2 are 50 points.
    return std::make_shared<UIImage>(image.pixelWidth(), image.pixelHeight(), image.rgba(), scale);
}

std::vector<std::shared_ptr<UIView>> UILoadInterfaceFile(NSBundle* bundle, const std::string& name)
{
    std::vector<std::shared_ptr<UIView>> views;
    if (bundle == nullptr)
        return views;
    const std::string path = bundle->pathForResource(name, "json");
    if (path.empty())
        return views;
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // With exceptions turned off, bad JSON yields a discarded value that is not an object.
    // Malformed text and a file that could not be opened, which reads as empty, thus both end in
    // the check below.
    const nlohmann::json root = nlohmann::json::parse(text.str(), nullptr, false);
    if (!root.is_object() || !root.contains("views") || !root["views"].is_array())
    {
        NSLog("The interface file '%s' is not readable", path.c_str());
        return views;
    }
    for (const nlohmann::json& entry : root["views"])
    {
        // Skipped entries leave no gap, so positions in the result can differ from those in the
        // file.
        if (!entry.is_object())
            continue;
        CGRect frame = CGRectMake(0, 0, 0, 0);
        const auto found = entry.find("frame");
        if (found != entry.end() && found->is_array() && found->size() == 4)
        {
            double values[4] = {};
            bool numbers = true;
            for (size_t i = 0; i < 4; ++i)
            {
                // Once one value is not a number the rest are not converted, because get would
                // throw on a wrong type. The frame then stays empty at the origin, but the view is
                // still created.
                numbers = numbers && (*found)[i].is_number();
                values[i] = numbers ? (*found)[i].get<double>() : 0;
            }
            if (numbers)
                frame = CGRectMake(values[0], values[1], values[2], values[3]);
        }
        const auto image = entry.find("image");
        if (image != entry.end() && image->is_string())
        {
            auto view = std::make_shared<UIImageView>(frame);
            const std::string imagePath = bundle->pathForResource(image->get<std::string>(), "png");
            // If the picture is not found, the image view is still added without an image, so the
            // number and order of views do not depend on it.
            if (!imagePath.empty())
                view->setImage(UIImage::imageWithContentsOfFile(imagePath));
            views.push_back(view);
        }
        else
            views.push_back(std::make_shared<UIView>(frame));
    }
    return views;
}

// A hidden view rules out its whole subtree. Children are searched from last to first, since later
// subviews lie in front, and the view itself is considered only when no child matches. The result
// is not owned by the caller.
UIImageView* UIFindShownImageView(UIView* view)
{
    if (view == nullptr || view->isHidden())
        return nullptr;
    const auto& subviews = view->subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
        if (UIImageView* found = UIFindShownImageView(it->get()))
            return found;
    UIImageView* self = dynamic_cast<UIImageView*>(view);
    return self != nullptr && self->image() != nullptr ? self : nullptr;
}
