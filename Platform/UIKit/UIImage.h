#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/CGGeometry.h"
#include "Platform/UIKit/UIView.h"

class NSBundle;

// A picture of 8-bit RGBA rows, top row first, with its size in points. Read from a PNG file, its scale comes from
// the file name ("@2x" or "@3x" before the extension; 1 otherwise).
class UIImage : public NSObject
{
public:
    // Null (with the reason logged) when the file is missing or not a readable PNG.
    static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path);
    // PNG or JPEG bytes at the scale; null (logged) when they are neither or cannot be decoded.
    static std::shared_ptr<UIImage> imageWithData(const uint8_t* bytes, size_t length, double scale = 1);
    // The main bundle's PNG file of the name (e.g. "close.png"); null when missing.
    static std::shared_ptr<UIImage> imageNamed(const std::string& name);
    // The same pixels at another scale.
    static std::shared_ptr<UIImage> imageWithImage(const UIImage& image, double scale);
    // Null when the pixels do not fill width x height or the scale is not positive.
    static std::shared_ptr<UIImage> imageWithPixels(int width, int height, std::vector<uint8_t> rgba, double scale = 1);

    UIImage() = default;
    UIImage(int width, int height, std::vector<uint8_t> rgba, double scale)
        : m_PixelWidth(width), m_PixelHeight(height), m_Scale(scale), m_Pixels(std::move(rgba)) {}

    CGSize size() const { return CGSizeMake(m_PixelWidth / m_Scale, m_PixelHeight / m_Scale); }
    CGFloat scale() const { return m_Scale; }
    int pixelWidth() const { return m_PixelWidth; }
    int pixelHeight() const { return m_PixelHeight; }
    const std::vector<unsigned char>& rgba() const { return m_Pixels; }
    const std::vector<unsigned char>& pixels() const { return m_Pixels; }

private:
    int m_PixelWidth = 0;
    int m_PixelHeight = 0;
    CGFloat m_Scale = 1;
    std::vector<unsigned char> m_Pixels;
};

// The image as PNG bytes; null for a null image or when encoding fails.
std::shared_ptr<NSData> UIImagePNGRepresentation(const UIImage* image);

// A view that shows an image over its bounds.
class UIImageView : public UIView
{
public:
    explicit UIImageView(std::shared_ptr<UIImage> image);
    UIImageView(const CGRect& frame) : UIView(frame) {}

    UIImage* image() const { return m_Image.get(); }
    void setImage(std::shared_ptr<UIImage> image) { m_Image = std::move(image); }

private:
    std::shared_ptr<UIImage> m_Image;
};

enum UIActivityIndicatorViewStyle
{
    UIActivityIndicatorViewStyleWhiteLarge = 0,
    UIActivityIndicatorViewStyleWhite = 1,
    UIActivityIndicatorViewStyleGray = 2
};

// A spinning indicator of a fixed size by style (37 points large, 20 otherwise).
class UIActivityIndicatorView : public UIView
{
public:
    explicit UIActivityIndicatorView(int style);

    int activityIndicatorViewStyle() const { return m_Style; }
    // With hidesWhenStopped (the default) the view is hidden while it does not animate.
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return m_Animating; }
    bool hidesWhenStopped() const { return m_HidesWhenStopped; }
    void setHidesWhenStopped(bool hides);

private:
    int m_Style;
    bool m_Animating = false;
    bool m_HidesWhenStopped = true;
};

// The top-level views of the bundle's interface file "<name>.json": {"views": [{"image": "PNG name without
// extension", "frame": [x, y, width, height]}]}; a view without "image" is a plain view. Empty when the file is
// missing or unreadable (logged).
std::vector<std::shared_ptr<UIView>> UILoadInterfaceFile(NSBundle* bundle, const std::string& name);

// The deepest-first visible image view with an image under the view (itself included); null when none.
UIImageView* UIFindShownImageView(UIView* view);
