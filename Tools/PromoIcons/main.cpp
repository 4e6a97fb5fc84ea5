// Draws the cross-promotion's bundle pictures into a folder: "validate.png" (a white tick on a green disc),
// "close.png" (a white cross on a dark disc), "up.png" and "down.png" (white chevrons for the web view's toolbar).
// PromoIconMaker OUT_DIR
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <png.h>

namespace
{
// Builds four small pictures out of distance functions and writes each as a PNG with transparency.
// A shape is a function giving the signed distance from a point to its outline, negative inside;
// Fill samples it at pixel centres, turns it into coverage and has Blend lay the colour over what
// is there. Later fills cover earlier ones, so a disc comes before the white strokes on it.
struct PromoPicture
{
    int size;
    std::vector<float> rgba;

    explicit PromoPicture(int s) : size(s), rgba(static_cast<size_t>(s) * s * 4, 0.0f) {}

    // Blends a colour over the pixel with the coverage (straight alpha).
    void Blend(int x, int y, const float colour[3], float coverage)
    {
        // This also keeps alpha from being 0 below, which would divide 0 by 0 on a pixel that is
        // still transparent.
        if (coverage <= 0.0f)
            return;
        float* p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
        const float a = std::min(1.0f, coverage);
        // Dividing by the combined alpha keeps the colour unweighted: half coverage over an empty
        // pixel stores alpha 0.5 with the full colour, so soft edges do not darken.
        const float alpha = a + p[3] * (1.0f - a);
        for (int c = 0; c < 3; ++c)
            p[c] = (colour[c] * a + p[c] * p[3] * (1.0f - a)) / alpha;
        p[3] = alpha;
    }

    // Fills every pixel whose centre's distance to the shape, given by distance(x, y), is below 0, with a one-pixel
    // soft edge.
    template<class Distance>
    void Fill(const float colour[3], Distance distance)
    {
        // Distances of -0.5, 0 and 0.5 give coverages of 1, 0.5 and 0; Blend cuts off values
        // beyond that range.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                Blend(x, y, colour, 0.5f - distance(x + 0.5f, y + 0.5f));
    }

    bool Write(const std::string& path) const
    {
        std::vector<unsigned char> bytes(rgba.size());
        for (size_t i = 0; i < rgba.size(); ++i)
            bytes[i] = static_cast<unsigned char>(std::lround(std::clamp(rgba[i], 0.0f, 1.0f) * 255.0f));
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(size);
        image.height = static_cast<png_uint_32>(size);
        image.format = PNG_FORMAT_RGBA;
        return png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr) != 0;
    }
};

float PromoSegmentDistance(float px, float py, float ax, float ay, float bx, float by, float halfWidth)
{
    const float dx = bx - ax, dy = by - ay;
    // Clamping t to the segment gives the stroke round ends. The two end points must differ, or
    // this divides by zero. For (10.5, 25.5) and the stroke from (10, 21) to (17, 28), t is 0.357,
    // the nearest point is (12.5, 23.5) and the result is 2.83 - 2.5 = 0.33.
    const float t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy)) - halfWidth;
}

float PromoDiscDistance(float px, float py, float centre, float radius)
{
    return std::hypot(px - centre, py - centre) - radius;
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: PromoIconMaker OUT_DIR\n");
        return 2;
    }
    const std::string folder = argv[1];
    const float white[3] = {1.0f, 1.0f, 1.0f};
    const float green[3] = {0.18f, 0.68f, 0.32f};
    const float dark[3] = {0.15f, 0.15f, 0.17f};

    PromoPicture mark(40);
    mark.Fill(green, [](float x, float y) { return PromoDiscDistance(x, y, 20.0f, 19.0f); });
    mark.Fill(white, [](float x, float y) {
        // The smaller distance joins both strokes into one shape, so the pixels where they meet
        // are blended once and not twice.
        return std::min(PromoSegmentDistance(x, y, 10.0f, 21.0f, 17.0f, 28.0f, 2.5f),
                        PromoSegmentDistance(x, y, 17.0f, 28.0f, 30.0f, 13.0f, 2.5f));
    });

    PromoPicture close(40);
    close.Fill(dark, [](float x, float y) { return PromoDiscDistance(x, y, 20.0f, 19.0f); });
    close.Fill(white, [](float x, float y) {
        return std::min(PromoSegmentDistance(x, y, 13.0f, 13.0f, 27.0f, 27.0f, 2.5f),
                        PromoSegmentDistance(x, y, 27.0f, 13.0f, 13.0f, 27.0f, 2.5f));
    });

    PromoPicture up(24);
    // y grows downwards, so the tip at y 8 is above the ends at 16. With no disc, the background
    // stays transparent.
    up.Fill(white, [](float x, float y) {
        return std::min(PromoSegmentDistance(x, y, 5.0f, 16.0f, 12.0f, 8.0f, 2.0f),
                        PromoSegmentDistance(x, y, 12.0f, 8.0f, 19.0f, 16.0f, 2.0f));
    });
    PromoPicture down(24);
    down.Fill(white, [](float x, float y) {
        return std::min(PromoSegmentDistance(x, y, 5.0f, 8.0f, 12.0f, 16.0f, 2.0f),
                        PromoSegmentDistance(x, y, 12.0f, 16.0f, 19.0f, 8.0f, 2.0f));
    });

    const std::pair<const char*, const PromoPicture*> pictures[] = {
        {"validate.png", &mark}, {"close.png", &close}, {"up.png", &up}, {"down.png", &down}};
    // The first failure ends the run; pictures written before it stay in the folder.
    for (const auto& [name, picture] : pictures)
        if (!picture->Write(folder + "/" + name))
        {
            std::fprintf(stderr, "PromoIconMaker: cannot write %s/%s\n", folder.c_str(), name);
            return 1;
        }
    return 0;
}
