#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Foundation/CGGeometry.h"
#include "Platform/Foundation/NSObject.h"

// A picture of RGBA pixels (8 bits a channel, rows top to bottom) with its size in points.
class UIImage : public NSObject
{
public:
    // Null when the pixels do not fill width x height.
    static std::shared_ptr<UIImage> imageWithPixels(int width, int height, std::vector<uint8_t> rgba, double scale = 1);

    // Points: pixels divided by the scale.
    CGSize size() const;
    double scale() const { return m_Scale; }
    int pixelWidth() const { return m_Width; }
    int pixelHeight() const { return m_Height; }
    const std::vector<uint8_t>& pixels() const { return m_Pixels; }

    UIImage(int width, int height, std::vector<uint8_t> rgba, double scale)
        : m_Width(width), m_Height(height), m_Scale(scale), m_Pixels(std::move(rgba)) {}

private:
    int m_Width;
    int m_Height;
    double m_Scale;
    std::vector<uint8_t> m_Pixels;
};

// The image as PNG bytes; null for a null image or when encoding fails.
std::shared_ptr<NSData> UIImagePNGRepresentation(const UIImage* image);
