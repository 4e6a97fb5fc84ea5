#pragma once
// A frame the game program wrote as a PNG file, read back as RGBA bytes.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

namespace pngframe
{
// The file's RGBA bytes, top row first; fails the test when it cannot be read.
inline void Read(const std::string& path, png_image& image, std::vector<unsigned char>& pixels)
{
    image = {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0) << path;
    image.format = PNG_FORMAT_RGBA;
    pixels.assign(PNG_IMAGE_SIZE(image), 0);
    ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0);
}
}
