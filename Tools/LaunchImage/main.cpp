// Draws the game's launch image, shown from the end of launching until the first frame: a path of tiles seen from
// above at an angle with the ball on it, over the game's blue, in its colours. LaunchImageMaker OUT.png WIDTH HEIGHT
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <png.h>

namespace
{
// Paints a picture in memory as float colours and writes it as an RGB PNG of the size asked for. A
// vertical gradient goes down first, then a chain of tiles, then the ball; the finished pixels are
// converted to bytes. Both shape fillers work out how much of a pixel is covered and leave the
// mixing to Blend. There is no depth test, so the order of the drawing calls decides what is in
// front.
struct Colour
{
    float r, g, b;
};

struct Canvas
{
    int width, height;
    std::vector<Colour> pixels;

    Colour& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }

    // A convex quadrilateral, four samples a pixel on its edges.
    void FillQuad(const float (*corners)[2], Colour colour)
    {
        // The corners must run clockwise as seen on screen, where y grows downwards; in the other
        // order the edge test is negative for inside points and nothing gets drawn.
        float minY = corners[0][1], maxY = corners[0][1], minX = corners[0][0], maxX = corners[0][0];
        for (int i = 1; i < 4; ++i)
        {
            minX = std::min(minX, corners[i][0]);
            maxX = std::max(maxX, corners[i][0]);
            minY = std::min(minY, corners[i][1]);
            maxY = std::max(maxY, corners[i][1]);
        }
        for (int y = std::max(0, (int)minY); y <= std::min(height - 1, (int)maxY + 1); ++y)
            for (int x = std::max(0, (int)minX); x <= std::min(width - 1, (int)maxX + 1); ++x)
            {
                int inside = 0;
                for (int s = 0; s < 4; ++s)
                {
                    // The samples sit at 0.25 and 0.75 of the pixel in x and y, so coverage comes
                    // in quarters: three samples inside give 0.75 of the colour.
                    const float px = x + 0.25f + 0.5f * (s & 1), py = y + 0.25f + 0.5f * (s >> 1);
                    bool in = true;
                    for (int i = 0; i < 4 && in; ++i)
                    {
                        const float* a = corners[i];
                        const float* b = corners[(i + 1) % 4];
                        in = (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0]) >= 0;
                    }
                    inside += in ? 1 : 0;
                }
                Blend(x, y, colour, inside / 4.0f);
            }
    }

    void FillCircle(float cx, float cy, float radius, Colour colour, Colour light)
    {
        for (int y = std::max(0, (int)(cy - radius - 1)); y <= std::min(height - 1, (int)(cy + radius + 1)); ++y)
            for (int x = std::max(0, (int)(cx - radius - 1)); x <= std::min(width - 1, (int)(cx + radius + 1)); ++x)
            {
                const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
                const float d = std::sqrt(dx * dx + dy * dy);
                // Coverage falls from 1 to 0 across the rim: with a radius of 30, a pixel centre
                // 29.5 away gets 1, one 30 away 0.5 and one 30.5 away 0.
                const float cover = std::clamp(radius - d + 0.5f, 0.0f, 1.0f);
                // Lit from the upper left.
                const float shade = std::clamp(1.0f - std::sqrt((dx + radius * 0.4f) * (dx + radius * 0.4f) +
                                                                (dy + radius * 0.4f) * (dy + radius * 0.4f)) /
                                                          (radius * 1.6f),
                                               0.0f, 1.0f);
                // shade is 1 at the lit point and 0 from 1.6 radii away, so the middle of the ball
                // takes about 0.65 of the light colour and the lower right rim almost none.
                const Colour c = {colour.r + (light.r - colour.r) * shade, colour.g + (light.g - colour.g) * shade,
                                  colour.b + (light.b - colour.b) * shade};
                Blend(x, y, c, cover);
            }
    }

    void Blend(int x, int y, Colour c, float amount)
    {
        Colour& p = At(x, y);
        p.r += (c.r - p.r) * amount;
        p.g += (c.g - p.g) * amount;
        p.b += (c.b - p.b) * amount;
    }
};

// One tile: a square top turned 45 degrees and squashed, with its two visible sides below it.
void DrawTile(Canvas& canvas, float cx, float cy, float half, float depth)
{
    const float top[4][2] = {{cx, cy - half * 0.58f}, {cx + half, cy}, {cx, cy + half * 0.58f}, {cx - half, cy}};
    const float left[4][2] = {{cx - half, cy}, {cx, cy + half * 0.58f}, {cx, cy + half * 0.58f + depth},
                              {cx - half, cy + depth}};
    const float right[4][2] = {{cx, cy + half * 0.58f}, {cx + half, cy}, {cx + half, cy + depth},
                               {cx, cy + half * 0.58f + depth}};
    canvas.FillQuad(left, {0.71f, 0.57f, 0.24f});
    canvas.FillQuad(right, {1.0f, 0.82f, 0.35f});
    canvas.FillQuad(top, {1.0f, 0.93f, 0.38f});
}
}

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: LaunchImageMaker OUT.png WIDTH HEIGHT\n");
        return 1;
    }
    Canvas canvas;
    canvas.width = std::atoi(argv[2]);
    canvas.height = std::atoi(argv[3]);
    // atoi gives 0 for text that is not a number, so that is rejected here too. The lower bound
    // also keeps the gradient's division by height - 1 away from zero.
    if (canvas.width < 16 || canvas.height < 16 || canvas.width > 8192 || canvas.height > 8192)
    {
        std::fprintf(stderr, "LaunchImageMaker: the size must be 16 to 8192 pixels a side\n");
        return 1;
    }
    canvas.pixels.resize(static_cast<size_t>(canvas.width) * canvas.height);
    for (int y = 0; y < canvas.height; ++y)
    {
        const float t = (float)y / (float)(canvas.height - 1);
        const Colour sky = {0.20f - 0.04f * t, 0.56f - 0.06f * t, 0.74f - 0.04f * t};
        for (int x = 0; x < canvas.width; ++x)
            canvas.At(x, y) = sky;
    }

    // The path zigzags up the screen; tiles are drawn back to front.
    const float unit = canvas.width / 640.0f;
    // Sizes follow the width alone: 640 gives 58 and 70, 1280 gives 116 and 140.
    const float half = 58 * unit, depth = 70 * unit;
    // Left (-1) or right (+1) from each tile to the next; the path stays near the middle.
    const int steps[] = {1, 1, -1, -1, -1, 1, 1, 1, -1, -1, 1, 1, -1, -1, -1, 1, 1, 1};
    const int count = sizeof(steps) / sizeof(steps[0]);
    std::vector<std::pair<float, float>> centres;
    // The sum of the steps taken before a tile stays between -1 and 2, so starting half a step
    // left of the middle keeps the centres within 1.5 steps of it on both sides.
    float x = canvas.width * 0.5f - half * 0.5f, y = canvas.height * 0.84f;
    for (int i = 0; i < count; ++i)
    {
        centres.push_back({x, y});
        // A step goes half across and 0.58 of half up, the same squash as in DrawTile, so
        // neighbouring tops share a whole edge. Change both factors together.
        x += steps[i] * half;
        y -= half * 0.58f;
    }
    // The highest index is the farthest tile. In the opposite order its sides would hang down over
    // the top of the nearer one.
    for (int i = count - 1; i >= 0; --i)
        DrawTile(canvas, centres[i].first, centres[i].second, half, depth);
    // The ball rests on the nearest tile.
    const float radius = 30 * unit;
    canvas.FillCircle(centres[1].first, centres[1].second - radius * 0.55f, radius, {0.80f, 0.80f, 0.82f},
                      {1.0f, 1.0f, 1.0f});

    std::vector<unsigned char> rgb(static_cast<size_t>(canvas.width) * canvas.height * 3);
    for (size_t i = 0; i < canvas.pixels.size(); ++i)
    {
        rgb[i * 3 + 0] = (unsigned char)std::lround(std::clamp(canvas.pixels[i].r, 0.0f, 1.0f) * 255);
        rgb[i * 3 + 1] = (unsigned char)std::lround(std::clamp(canvas.pixels[i].g, 0.0f, 1.0f) * 255);
        rgb[i * 3 + 2] = (unsigned char)std::lround(std::clamp(canvas.pixels[i].b, 0.0f, 1.0f) * 255);
    }
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)canvas.width;
    image.height = (png_uint_32)canvas.height;
    image.format = PNG_FORMAT_RGB;
    // The row stride of 0 tells libpng that rows are packed without padding, as rgb is.
    if (!png_image_write_to_file(&image, argv[1], 0, rgb.data(), 0, nullptr))
    {
        std::fprintf(stderr, "LaunchImageMaker: cannot write %s: %s\n", argv[1], image.message);
        return 1;
    }
    return 0;
}
