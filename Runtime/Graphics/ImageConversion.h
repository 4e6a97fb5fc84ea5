#pragma once

#include "Runtime/Utilities/KorvaStr.h"

class Image;

// Stand-in until image saving is built: writes an RGB24 or RGBA32 image as a PNG file (top row first). False,
// with an error logged, when the file cannot be written.
bool ConvertImageToPNGFile(const Image& image, const KorvaStr& path);
