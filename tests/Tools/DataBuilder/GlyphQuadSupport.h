#pragma once
// Glyph quads of drawn text, with the map from a screen point to the atlas texel the glyph shows there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Runtime/Graphics/Texture2D.h"

namespace drawtest
{
// One glyph's quad on screen (pixels, bottom-left origin) and the affine map from a screen point to its atlas uv.
struct GlyphQuad
{
    float x0, y0, x1, y1;
    float ux, uy, u0, vx, vy, v0;
    bool Covers(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The bounds of the quad's four screen corners.
template<class Point>
void SetGlyphBounds(const Point* screen, GlyphQuad& quad)
{
    quad.x0 = std::min({ screen[0].x, screen[1].x, screen[2].x, screen[3].x });
    quad.x1 = std::max({ screen[0].x, screen[1].x, screen[2].x, screen[3].x });
    quad.y0 = std::min({ screen[0].y, screen[1].y, screen[2].y, screen[3].y });
    quad.y1 = std::max({ screen[0].y, screen[1].y, screen[2].y, screen[3].y });
}

// uv = a·x + b·y + c through three corners of the quad (glyphs may lie turned in the atlas); t holds the corners'
// uvs, two floats each.
template<class Point>
void SolveGlyphUV(const Point* screen, const float* t, GlyphQuad& quad)
{
    const float dx1 = screen[1].x - screen[0].x, dy1 = screen[1].y - screen[0].y;
    const float dx2 = screen[2].x - screen[0].x, dy2 = screen[2].y - screen[0].y;
    const float det = dx1 * dy2 - dx2 * dy1;
    EXPECT_NE(det, 0.0f);
    auto solve = [&](int k, float& a, float& b, float& c) {
        const float d1 = t[2 + k] - t[k], d2 = t[4 + k] - t[k];
        a = (d1 * dy2 - d2 * dy1) / det;
        b = (dx1 * d2 - dx2 * d1) / det;
        c = t[k] - a * screen[0].x - b * screen[0].y;
    };
    solve(0, quad.ux, quad.uy, quad.u0);
    solve(1, quad.vx, quad.vy, quad.v0);
}

// The atlas texel under the pixel's centre.
inline int AtlasValue(const Texture2D& atlas, const uint8_t* bitmap, const GlyphQuad& quad, int x, int y)
{
    const float cx = x + 0.5f, cy = y + 0.5f;
    const float u = quad.ux * cx + quad.uy * cy + quad.u0;
    const float v = quad.vx * cx + quad.vy * cy + quad.v0;
    const int w = atlas.GetDataWidth(), h = atlas.GetDataHeight();
    const int tx = std::clamp((int)std::floor(u * w), 0, w - 1);
    const int ty = std::clamp((int)std::floor(v * h), 0, h - 1);
    return bitmap[(size_t)ty * w + tx];
}
}
