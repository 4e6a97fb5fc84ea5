/*
 * Checks how the alpha of a pixel block becomes outlines and then triangles: masking, contour
 * tracing, straightening, simplification and triangulation. The helpers build blocks from an alpha
 * function and measure areas and distances without using the generator. Shape runs MakeShape and
 * then Decompose, which needs the outlines the first call leaves in the generator. Other tests
 * drive a single stage by filling the masks or a path's members themselves. Outer outlines are
 * marked '+' and run counter-clockwise with positive signed area; holes are marked '-' and have
 * negative area.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Runtime/Geometry/SpriteMeshGenerator.h"
#include "Runtime/Geometry/Tessellator.h"

namespace
{
using Gen = SpriteMeshGenerator;
using Verts = std::vector<Gen::vertex>;

// Pixels are stored row by row, so pixel (x, y) is px[y * w + x]. Only alpha varies. The alpha
// function is called during construction and not kept.
struct Block
{
    int w = 0, h = 0;
    std::vector<ColorRGBA32> px;
    Block(int width, int height, const std::function<uint8_t(int, int)>& alpha) : w(width), h(height)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                px.push_back(ColorRGBA32(200, 100, 50, alpha(x, y)));
    }
};

// Pixel centres inside the ring around (cx, cy), radii in pixels.
std::function<uint8_t(int, int)> Ring(float cx, float cy, float outer, float inner)
{
    // Captures by value, because the returned function outlives the parameters.
    return [=](int x, int y) {
        const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
        return (uint8_t)(d <= outer && d >= inner ? 255 : 0);
    };
}

// The upper limits are exclusive: Rect(3, 3, 5, 5) covers pixels 3 and 4 in each direction.
std::function<uint8_t(int, int)> Rect(int x0, int y0, int x1, int y1, uint8_t alpha = 255)
{
    return [=](int x, int y) { return (uint8_t)(x >= x0 && x < x1 && y >= y0 && y < y1 ? alpha : 0); };
}

// Sums the cross products of neighbouring points, with the last joined back to the first. The
// result is positive for counter-clockwise order, and an empty list gives 0.
float SignedArea(const std::vector<Vector2f>& p)
{
    float a = 0.0f;
    for (size_t i = 0; i < p.size(); ++i)
    {
        const Vector2f &u = p[i], &v = p[(i + 1) % p.size()];
        a += u.x * v.y - u.y * v.x;
    }
    return a * 0.5f;
}

std::vector<Vector2f> Positions(const Verts& v)
{
    std::vector<Vector2f> out;
    for (const Gen::vertex& x : v)
        out.push_back(x.p);
    return out;
}

Verts ToVerts(const std::vector<Vector2f>& points)
{
    Verts v;
    for (const Vector2f& p : points)
        v.push_back(Gen::vertex(p));
    return v;
}

// The sign tells on which side of the line from a to b the point c lies, which MeshDistance uses
// for its inside test.
float TriangleArea(const Vector2f& a, const Vector2f& b, const Vector2f& c)
{
    return ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) * 0.5f;
}

// Areas are added with their signs, so a triangle wound the wrong way lowers the total instead of
// hiding in it.
float MeshArea(const std::vector<Vector2f>& v, const std::vector<int>& idx)
{
    float a = 0.0f;
    for (size_t t = 0; t + 2 < idx.size(); t += 3)
        a += TriangleArea(v[idx[t]], v[idx[t + 1]], v[idx[t + 2]]);
    return a;
}

// The projection is clamped to the segment, so beyond an end the distance is to that end point.
// When a and b coincide, t is 0, which avoids a division by zero.
float SegmentDistance(const Vector2f& p, const Vector2f& a, const Vector2f& b)
{
    const Vector2f ab = b - a;
    const float len2 = SqrMagnitude(ab);
    const float t = len2 > 0 ? std::min(1.0f, std::max(0.0f, Dot(p - a, ab) / len2)) : 0.0f;
    return Magnitude(p - (a + ab * t));
}

// Distance from p to the triangulation (0 inside a triangle).
float MeshDistance(const Vector2f& p, const std::vector<Vector2f>& v, const std::vector<int>& idx)
{
    // Also the result when there are no triangles, so callers should make sure the mesh is not
    // empty first.
    float best = 1e30f;
    for (size_t t = 0; t + 2 < idx.size(); t += 3)
    {
        const Vector2f &a = v[idx[t]], &b = v[idx[t + 1]], &c = v[idx[t + 2]];
        const float d1 = TriangleArea(a, b, p), d2 = TriangleArea(b, c, p), d3 = TriangleArea(c, a, p);
        // The point is outside only if it lies on different sides of different edges. This works
        // for either winding and counts points on an edge as inside.
        const bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
        if (!(neg && pos))
            return 0.0f;
        best = std::min({best, SegmentDistance(p, a, b), SegmentDistance(p, b, c), SegmentDistance(p, c, a)});
    }
    return best;
}

// Runs the whole generator on a block and keeps the mesh. The generator stays accessible because
// tests compare the mesh with the paths it came from.
struct Shape
{
    Gen gen;
    std::vector<Vector2f> vertices;
    std::vector<int> indices;
    Shape(const Block& b, float detail, uint8_t tolerance = 0, bool holes = true, uint32_t extrude = 1,
          int mode = 1, float offset = 1.0f)
    {
        gen.MakeShape(b.px.data(), b.w, b.h, detail, tolerance, holes, extrude, offset, mode);
        gen.Decompose(&vertices, &indices);
    }
    // One character per path in path order, so "+-" is an outer outline followed by its hole.
    std::string Signs() const
    {
        std::string s;
        for (size_t i = 0; i < gen.GetPathCount(); ++i)
            s += (char)gen.GetPath(i).m_sign;
        return s;
    }
};

TEST(SpriteOutlineTracing, ContoursOfPixelBlocks)
{
    // A negative detail selects the automatic mode. There the 24 x 24 block sets the limit for
    // holes at 576 / 4 = 144 pixels: the 16 x 16 hole has 256 and is kept, the 6 x 6 one has 36
    // and is dropped. A pixel counts as solid only when its alpha is above the tolerance, so 100
    // against 100 gives no outline.
    const struct
    {
        const char* name;
        Block block;
        float detail;
        uint8_t tolerance;
        bool holes;
        uint32_t extrude;
        std::string signs;
    } cases[] = {
        {"transparent", Block(8, 8, [](int, int) { return (uint8_t)0; }), 0.0f, 0, true, 0, ""},
        {"one pixel", Block(8, 8, Rect(3, 3, 4, 4)), 0.0f, 0, true, 0, ""},
        {"2x2", Block(8, 8, Rect(3, 3, 5, 5)), 0.0f, 0, true, 0, "+"},
        {"ring with holes", Block(32, 32, Ring(16, 16, 14, 8)), 0.0f, 0, true, 0, "+-"},
        {"ring without holes", Block(32, 32, Ring(16, 16, 14, 8)), 0.0f, 0, false, 0, "+"},
        // Automatic detail: the 16x16 hole is above a quarter of the 24x24 block, the 6x6 one below it.
        {"automatic, large hole", Block(24, 24, [](int x, int y) { return (uint8_t)(x >= 4 && x < 20 && y >= 4 && y < 20 ? 0 : 255); }),
         -1.0f, 0, true, 0, "+-"},
        {"automatic, small hole", Block(24, 24, [](int x, int y) { return (uint8_t)(x >= 9 && x < 15 && y >= 9 && y < 15 ? 0 : 255); }),
         -1.0f, 0, true, 0, "+"},
        {"small hole, fixed detail", Block(24, 24, [](int x, int y) { return (uint8_t)(x >= 9 && x < 15 && y >= 9 && y < 15 ? 0 : 255); }),
         0.0f, 0, true, 0, "+-"},
        {"alpha at the tolerance", Block(8, 8, Rect(2, 2, 6, 6, 100)), 0.0f, 100, true, 0, ""},
        {"alpha above the tolerance", Block(8, 8, Rect(2, 2, 6, 6, 100)), 0.0f, 99, true, 0, "+"},
        // Nothing to grow: a transparent block stays without outline whatever the extrusion.
        {"transparent, extrude 16", Block(8, 8, [](int, int) { return (uint8_t)0; }), 0.0f, 0, true, 16, ""},
        {"transparent, extrude 32", Block(16, 16, [](int, int) { return (uint8_t)0; }), -1.0f, 0, true, 32, ""},
    };
    for (const auto& c : cases)
    {
        Shape s(c.block, c.detail, c.tolerance, c.holes, c.extrude);
        EXPECT_EQ(s.Signs(), c.signs) << c.name;
        Rectf bounds(-1, -1, -1, -1);
        // FindBounds reports failure when there are no paths, so its result has to be checked
        // before the rectangle is used.
        EXPECT_EQ(s.gen.FindBounds(bounds), !c.signs.empty()) << c.name;
        EXPECT_EQ(s.indices.empty(), c.signs.empty()) << c.name;
        for (size_t i = 0; i < s.gen.GetPathCount(); ++i)
        {
            // Outer outlines run counter-clockwise, holes the other way, after simplification too.
            const float area = SignedArea(Positions(s.gen.GetPath(i).m_path));
            EXPECT_EQ(area > 0, s.gen.GetPath(i).m_sign == '+') << c.name << " path " << i << " area " << area;
        }
    }
}

TEST(SpriteOutlineTracing, ContourAreasAndOrientation)
{
    // Traced directly on the masks: the area is the pixel area, counted on the corner grid.
    const struct
    {
        const char* name;
        Block block;
        std::vector<std::pair<char, float> > contours;
    } cases[] = {
        {"2x2", Block(8, 8, Rect(3, 3, 5, 5)), {{'+', 4.0f}}},
        {"3x5", Block(8, 8, Rect(1, 2, 4, 7)), {{'+', 15.0f}}},
        {"square ring", Block(10, 10, [](int x, int y) { return (uint8_t)(x >= 1 && x < 9 && y >= 1 && y < 9 && !(x >= 3 && x < 7 && y >= 3 && y < 7) ? 255 : 0); }),
         // The hole's contour runs through the corners inside it that no opaque pixel touches: 3 x 3 cells.
         {{'+', 64.0f}, {'-', 4.0f}}},
    };
    for (const auto& c : cases)
    {
        Gen gen;
        // Filling the masks here bypasses MakeShape, so no straightening or offset changes the
        // contours before they are measured.
        gen.GetReferenceMask() = Gen::mask(c.block.px.data(), c.block.w, c.block.h, 0, 0);
        gen.GetWorkingMask() = gen.GetReferenceMask();
        Verts v;
        int sign;
        float area;
        std::vector<std::pair<char, float> > found;
        // Each call returns the next contour, and false ends the loop. This relies on contour
        // taking what it has traced out of the search; otherwise the same outline would come back
        // without end.
        while (gen.contour(v, sign, area))
        {
            found.push_back({(char)sign, area});
            const float signedArea = SignedArea(Positions(v));
            // The reported area is unsigned, and the direction is carried by sign alone. Exact
            // comparison works because the points are whole numbers of this size, whose products
            // and halves a float holds exactly.
            EXPECT_EQ(std::fabs(signedArea), area) << c.name;
            EXPECT_EQ(signedArea > 0, sign == '+') << c.name;
        }
        EXPECT_EQ(found, c.contours) << c.name;
    }
}

TEST(SpriteOutlineTracing, ExtrusionGrowsACityBlockDiamond)
{
    Block b(9, 9, Rect(4, 4, 5, 5));
    const Gen::mask m(b.px.data(), 9, 9, 0, 2);
    // The mask stores pixel corners rather than pixels, so 9 pixels need 10 columns and 10 rows.
    ASSERT_EQ(m.w, 10u);
    ASSERT_EQ(m.h, 10);
    // A corner is set when one of its four pixels is: rebuild the pixel set from the corners' view.
    for (int y = 0; y <= 9; ++y)
        for (int x = 0; x <= 9; ++x)
        {
            // Corner (x, y) touches pixels x - 1 and x in rows y - 1 and y. Corner (7, 4) is set
            // through pixel (6, 4), which is 2 steps from the centre. Corner (7, 6) is clear,
            // because its closest pixel (6, 5) is 3 steps away.
            bool expected = false;
            for (int py = y - 1; py <= y; ++py)
                for (int px = x - 1; px <= x; ++px)
                    if (px >= 0 && py >= 0 && px < 9 && py < 9 && std::abs(px - 4) + std::abs(py - 4) <= 2)
                        expected = true;
            EXPECT_EQ(m.tst(x, y), expected) << x << "," << y;
        }
    // Cells outside the mask read as clear, and writes there are ignored.
    Gen::mask copy = m;
    // The mask is 10 x 10, so 10 is the first index past its edge on either axis.
    copy.inv(-1, 0);
    copy.rst(10, 3);
    copy.inv(3, 10);
    EXPECT_EQ(copy.bits, m.bits);
    EXPECT_FALSE(m.tst(-1, 4));
    EXPECT_FALSE(m.tst(4, 10));
}

TEST(SpriteOutlineTracing, DirectionsAndTrace)
{
    // Codes go round in steps of 45 degrees: 0 is (+x, -y), 1 is +x, 2 is (+x, +y), and so on to 7
    // for -y. Only the signs of the differences matter, so a step of (-4, 1) gets 4 just like (-1,
    // 1). Equal points have no direction and give -1.
    const struct
    {
        Vector2f a, b;
        int code;
    } dirs[] = {
        {{0, 0}, {1, 0}, 1},  {{0, 0}, {1, 1}, 2},  {{1, 0}, {1, 1}, 3},  {{2, 0}, {1, 1}, 4},
        {{2, 1}, {1, 1}, 5},  {{2, 2}, {1, 1}, 6},  {{1, 2}, {1, 1}, 7},  {{0, 2}, {1, 1}, 0},
        {{3, 3}, {3, 3}, -1}, {{5, 0}, {1, 1}, 4},
    };
    for (const auto& d : dirs)
        EXPECT_EQ(Gen::dir(d.a, d.b), d.code) << d.a.x << "," << d.a.y;

    Gen gen;
    Block b(4, 4, Rect(0, 0, 4, 4));
    gen.GetWorkingMask() = Gen::mask(b.px.data(), 4, 4, 0, 0);
    Vector2f next;
    // With equal points there is no direction to search from, so trace fails and sets next to (-1,
    // -1).
    EXPECT_FALSE(gen.trace(Vector2f(1, 1), Vector2f(1, 1), next));
    EXPECT_EQ(next, Vector2f(-1, -1));
    // The previous point may lie outside the mask; it only gives the direction from which the
    // current cell was entered.
    EXPECT_TRUE(gen.trace(Vector2f(-1, 0), Vector2f(0, 0), next));
    EXPECT_EQ(next, Vector2f(1, 0));
    // A lone cell has no neighbour to go to.
    Block one(4, 4, [](int, int) { return (uint8_t)0; });
    gen.GetWorkingMask() = Gen::mask(one.px.data(), 4, 4, 0, 0);
    // inv flips a cell, so on an empty mask it sets exactly this one.
    gen.GetWorkingMask().inv(2, 2);
    EXPECT_FALSE(gen.trace(Vector2f(1, 2), Vector2f(2, 2), next));
}

TEST(SpriteOutlineStraightening, StaircaseCollapsesToItsChord)
{
    // A right triangle whose long side is a staircase of steps right and diagonally up, as traced from pixels with
    // a slope of one half; the top and left sides hold collinear points.
    std::vector<Vector2f> points = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}};
    for (int x = 7; x >= 0; --x)
        points.push_back(Vector2f((float)x, 4));
    // Stops at y = 1, because (0, 0) already begins the list and a repeated point would add an
    // edge of zero length.
    for (int y = 3; y >= 1; --y)
        points.push_back(Vector2f(0, (float)y));
    // Guards the input: a '+' path is expected to run counter-clockwise.
    ASSERT_GT(SignedArea(points), 0.0f);
    Gen::path p(ToVerts(points), 8, 8, '+', 16.0f, 0.0f);
    std::vector<Vector2f> kept = Positions(p.m_path);
    // Sorting makes the comparison independent of the vertex at which the straightened outline
    // starts.
    std::sort(kept.begin(), kept.end(), [](const Vector2f& a, const Vector2f& b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    EXPECT_EQ(kept, (std::vector<Vector2f>{{0, 0}, {0, 4}, {8, 4}}));
    // m_spath keeps the straightened outline, from which simplify starts again each time.
    EXPECT_EQ(Positions(p.m_spath), Positions(p.m_path));
    EXPECT_EQ(std::vector<float>(p.m_bounds, p.m_bounds + 4), (std::vector<float>{0, 0, 8, 4}));

    // Pushed by an offset: each corner moves one unit along its normal, outwards.
    Gen::path pushed(ToVerts(points), 8, 8, '+', 16.0f, 1.0f);
    // The loop pairs vertices by index with the path that was not pushed, so both must have the
    // same three corners.
    ASSERT_EQ(pushed.m_path.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        const Vector2f moved = pushed.m_path[i].p - p.m_path[i].p;
        EXPECT_NEAR(Magnitude(moved), 1.0f, 1e-5f);
        // With an offset of 1 the shift equals the stored normal itself, which must therefore have
        // unit length.
        EXPECT_NEAR(moved.x, pushed.m_path[i].n.x, 1e-5f);
        EXPECT_NEAR(moved.y, pushed.m_path[i].n.y, 1e-5f);
    }
    // Growth in area shows that the normals point out of the shape; the checks on length alone
    // would also pass for a push inwards.
    EXPECT_GT(SignedArea(Positions(pushed.m_path)), SignedArea(Positions(p.m_path)));
}

TEST(SpriteOutlineStraightening, BoundsAndDetailLevelsAreClamped)
{
    // Pushed out past the block: bounds stay within [0, width] x [0, height].
    Gen::path p(ToVerts({{-3, -2}, {12, -1}, {11, 9}, {1, 7}}), 10, 8, '+', 90.0f, 0.0f);
    // The order is minimum x, minimum y, maximum x, maximum y. The points span [-3, 12] by [-2, 11
    // - 2], which the 10 x 8 block cuts on all four sides.
    EXPECT_EQ(std::vector<float>(p.m_bounds, p.m_bounds + 4), (std::vector<float>{0, 0, 10, 8}));
    Gen::path inner(ToVerts({{2, 3}, {5, 3}, {5, 6}, {2, 6}}), 10, 8, '+', 9.0f, 0.0f);
    EXPECT_EQ(std::vector<float>(inner.m_bounds, inner.m_bounds + 4), (std::vector<float>{2, 3, 5, 6}));
    // An empty outline: the starting values, clamped.
    Gen::path empty(Verts(), 10, 8, '+', 0.0f, 0.0f);
    // The result is an inverted box: the minimum starts at the block size, and the maximum at the
    // smallest positive normal float, not at 0 or a negative number.
    EXPECT_EQ(std::vector<float>(empty.m_bounds, empty.m_bounds + 4), (std::vector<float>{10, 8, 1.1754944e-38f, 1.1754944e-38f}));

    // A square ring: '+' of 4 vertices counts 2, '-' counts 2.
    Block ring(10, 10, [](int x, int y) { return (uint8_t)(x >= 1 && x < 9 && y >= 1 && y < 9 && !(x >= 3 && x < 7 && y >= 3 && y < 7) ? 255 : 0); });
    Shape s(ring, 1.0f, 0, true, 0);
    ASSERT_EQ(s.Signs(), "+-");
    const size_t outer = s.gen.GetPath(0).m_path.size();
    const float count = (float)outer - 2.0f + 2.0f;
    // With scale 1 the level is 1 - area / count, limited to [0, 1]. A quarter of count gives
    // 0.75, twice count gives -1 and becomes 0, and -count gives 2 and becomes 1. An area of 0
    // gives 1 at the small scale too.
    const struct
    {
        float scale, area, level;
    } lods[] = {
        {1.0f, count * 0.25f, 0.75f},
        {1.0f, count * 2.0f, 0.0f},   // below 0
        {1.0f, -count, 1.0f},         // above 1
        {0.00040690103f, 0.0f, 1.0f},
    };
    for (const auto& l : lods)
        EXPECT_FLOAT_EQ(s.gen.evaluateLOD(l.scale, l.area), l.level) << l.area;
}

// An outline taken as already straightened.
Gen::path Raw(const Verts& v, int w, int h, int sign)
{
    // Constructing from no vertices leaves nothing to straighten or push. Both lists are then
    // filled, since simplify restarts from m_spath, and bbox must run afterwards because the
    // constructor's bounds came from an empty outline.
    Gen::path p(Verts(), w, h, sign, 1.0f, 0.0f);
    p.m_path = p.m_spath = v;
    p.bbox();
    return p;
}

// A 16-gon circle of radius r around (c, c), counter-clockwise.
Verts Circle(float c, float r, int n = 16)
{
    Verts v;
    for (int i = 0; i < n; ++i)
    {
        // The angle grows with i, which gives counter-clockwise order when y points up; Clockwise
        // reverses it for holes.
        const float a = 6.2831853f * i / n;
        v.push_back(Gen::vertex(Vector2f(c + r * std::cos(a), c + r * std::sin(a))));
    }
    return v;
}

Verts Clockwise(Verts v)
{
    std::reverse(v.begin(), v.end());
    return v;
}

TEST(SpriteOutlineSimplification, BudgetsOfBothModes)
{
    // Mode 1 removes vertices, mode 0 adds them. Of 16 vertices, detail 0.5 gives a target of 8
    // and leaves 7; detail 1 would give 0, but the target is held at 5 and leaves 4. Refining 40
    // vertices at detail 0.75 keeps 40 * 0.25 = 10, and never fewer than 4. Outlines that already
    // have four vertices are left alone in both modes.
    const struct
    {
        const char* name;
        int sign;
        Verts outline;
        float detail;
        int mode;
        size_t count;
    } cases[] = {
        // Holes: counted without the bounds clip, which adds corners where pushed vertices left the bounds.
        {"decimation at detail 0 removes one", '-', Clockwise(Circle(32, 20)), 0.0f, 1, 15},
        {"decimation keeps target - 1", '-', Clockwise(Circle(32, 20)), 0.5f, 1, 7},
        {"decimation target at least 5", '-', Clockwise(Circle(32, 20)), 1.0f, 1, 4},
        {"refinement at detail 1 keeps 4", '+', Circle(32, 20, 40), 1.0f, 0, 4},
        {"refinement budget", '+', Circle(32, 20, 40), 0.75f, 0, 10},
        {"four vertices untouched", '+', ToVerts({{-5, 2}, {40, 2}, {40, 30}, {-5, 30}}), 1.0f, 1, 4},
        {"four vertices untouched, refinement", '+', ToVerts({{-5, 2}, {40, 2}, {40, 30}, {-5, 30}}), 1.0f, 0, 4},
    };
    for (const auto& c : cases)
    {
        Gen::path p = Raw(c.outline, 64, 64, c.sign);
        p.simplify(c.detail, c.mode);
        EXPECT_EQ(p.m_path.size(), c.count) << c.name;
        // Each simplification restarts from the straightened outline.
        p.simplify(c.detail, c.mode);
        // If the second call had started from the shortened outline, the detail 0 row would lose
        // one more vertex and end at 14.
        EXPECT_EQ(p.m_path.size(), c.count) << c.name << " (again)";
    }
    // Four vertices are never clipped, even outside the bounds.
    Gen::path four = Raw(ToVerts({{-5, 2}, {40, 2}, {40, 30}, {-5, 30}}), 20, 20, '+');
    four.m_bounds[0] = 0.0f;
    four.simplify(0.0f, 1);
    EXPECT_EQ(Positions(four.m_path), (std::vector<Vector2f>{{-5, 2}, {40, 2}, {40, 30}, {-5, 30}}));
}

TEST(SpriteOutlineSimplification, RefinementKeepsTheFarthestPoints)
{
    // A long thin diamond: vertex 0 at the left tip, the right tip farthest from it; detail 1 keeps the tips and
    // the two side points farthest from the tip-to-tip line.
    Verts v = ToVerts({{0, 10}, {10, 8}, {20, 6}, {30, 8}, {40, 10}, {30, 12}, {20, 14}, {10, 12}});
    Gen::path p = Raw(v, 64, 64, '+');
    p.simplify(1.0f, 0);
    // The two side points kept are 4 away from the line between the tips, and the other four are
    // only 2 away.
    EXPECT_EQ(Positions(p.m_path), (std::vector<Vector2f>{{0, 10}, {20, 6}, {40, 10}, {20, 14}}));
}

TEST(SpriteOutlineSimplification, HolesAreNotClippedOuterOutlinesAre)
{
    // Bounds smaller than the outline: the clip cuts an outer outline to them and leaves a hole as it is.
    for (int sign : {'+', '-'})
    {
        const Verts circle = sign == '+' ? Circle(32, 20) : Clockwise(Circle(32, 20));
        Gen::path p = Raw(circle, 64, 64, sign);
        const float bounds[4] = {20, 24, 44, 40};
        // Has to follow Raw, whose bbox call would otherwise overwrite these bounds with those of
        // the circle.
        std::copy(bounds, bounds + 4, p.m_bounds);
        p.simplify(0.0f, 1);
        size_t outside = 0;
        for (const Gen::vertex& x : p.m_path)
            outside += x.p.x < 20 - 1e-4f || x.p.x > 44 + 1e-4f || x.p.y < 24 - 1e-4f || x.p.y > 40 + 1e-4f;
        if (sign == '+')
            EXPECT_EQ(outside, 0u);
        else
            EXPECT_EQ(p.m_path.size(), 15u);
        // All four corners of the bounds are about 14.4 from the centre and so well inside the
        // circle of radius 20. The clip therefore leaves the full 24 x 16 rectangle.
        if (sign == '+')
            EXPECT_NEAR(std::fabs(SignedArea(Positions(p.m_path))), 24.0f * 16.0f, 1e-2f);
    }
}

TEST(SpriteOutlineSimplification, RemovalThatCrossesTheOutlineIsRefused)
{
    // A notch from below reaches up to (5, 5): removing vertex 1 would join (2, 2) and (8, 2) across it.
    Verts v = ToVerts({{2, 2}, {5, 9}, {8, 2}, {6, -1}, {5, 5}, {4, -1}});
    Gen::path p(v, 64, 64, '+', 1.0f, 0.0f);
    // Puts the listed vertices back after construction, so the indices used below are certain to
    // match v.
    p.m_path = v;
    // A negative cost marks a vertex as not removable, which leaves only the two candidates set
    // next.
    for (Gen::vertex& x : p.m_path)
        x.cost = -1.0f;
    p.m_path[1].s = 1;
    p.m_path[1].cost = 0.0f; // cheapest, but crossing
    p.m_path[4].s = 1;
    p.m_path[4].cost = 1.0f; // next cheapest
    // The line from (2, 2) to (8, 2) cuts both sides of the notch, while the one from (6, -1) to
    // (4, -1) that replaces vertex 4 meets no other edge.
    EXPECT_TRUE(p.self_intersect(v[0].p, v[2].p));
    EXPECT_FALSE(p.self_intersect(v[3].p, v[5].p));
    // One call removes one vertex. It tries the cheapest first, and when that would cross the
    // outline it goes on to the next instead of giving up.
    ASSERT_TRUE(p.select());
    EXPECT_EQ(Positions(p.m_path), (std::vector<Vector2f>{{2, 2}, {5, 9}, {8, 2}, {6, -1}, {4, -1}}));
    EXPECT_EQ(p.m_path[1].cost, -1.0f) << "the refused vertex is kept from now on";
    EXPECT_EQ(p.m_path[3].c, 1.0f);
    EXPECT_EQ(p.m_path[4].c, 1.0f);
    // These are the two neighbours of the removed vertex, whose costs depended on it. The former
    // vertex 5 is now at index 4.
    EXPECT_EQ(p.m_invalid, (std::vector<int>{3, 4})) << "indices after the removed vertex move down";
    // Nothing left to remove: every cost is negative.
    p.m_path[3].cost = p.m_path[4].cost = -1.0f;
    EXPECT_FALSE(p.select());
}

TEST(SpriteOutlineTriangulation, CollinearVerticesAreThinned)
{
    // The first and last vertices have a neighbour across the end of the list, so each has its own
    // row. Two vertices are returned unchanged, as there is no third to compare with.
    const struct
    {
        const char* name;
        std::vector<Vector2f> in, out;
    } cases[] = {
        {"square with midpoints", {{0, 0}, {2, 0}, {4, 0}, {4, 2}, {4, 4}, {0, 4}}, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}},
        {"first vertex between last and second", {{2, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}, {{4, 0}, {4, 4}, {0, 4}, {0, 0}}},
        {"last vertex between the one before and first", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}}, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}},
        {"nearly straight within 0.0001", {{0, 0}, {2, 0.00005f}, {4, 0}, {4, 4}}, {{0, 0}, {4, 0}, {4, 4}}},
        {"bent by more", {{0, 0}, {2, 0.001f}, {4, 0}, {4, 4}}, {{0, 0}, {2, 0.001f}, {4, 0}, {4, 4}}},
        {"two vertices", {{0, 0}, {4, 0}}, {{0, 0}, {4, 0}}},
    };
    for (const auto& c : cases)
    {
        Verts v = ToVerts(c.in);
        ProcessVertices(v);
        EXPECT_EQ(Positions(v), c.out) << c.name;
    }
    // The arguments are the vertex, then its two neighbours. Lying on the same infinite line is
    // not enough: (5, 0) is the tip of a spike, and dropping it would change the outline.
    EXPECT_TRUE(IsStraightLine(Vector2f(5, 0), Vector2f(0, 0), Vector2f(4, 0)) == false) << "past the segment's end";
}

TEST(SpriteOutlineTriangulation, SquareWithAHoleAndSharedCorners)
{
    // Traced from pixels: a 16 x 16 square with an 8 x 8 hole, straightened without push, at full detail.
    Block frame(20, 20, [](int x, int y) {
        return (uint8_t)(x >= 2 && x < 18 && y >= 2 && y < 18 && !(x >= 6 && x < 14 && y >= 6 && y < 14) ? 255 : 0);
    });
    Shape s(frame, 0.0f, 0, true, 0, 1, 0.0f);
    // The area checks below take path 0 as the outer outline and path 1 as the hole.
    ASSERT_EQ(s.Signs(), "+-");
    // No collinear point reaches the tessellator.
    for (const std::vector<Vector2f>& contour : s.gen.GetTessellatorContours())
        for (size_t i = 0; i < contour.size(); ++i)
            EXPECT_FALSE(IsStraightLine(contour[i], contour[(i + contour.size() - 1) % contour.size()],
                                        contour[(i + 1) % contour.size()]));
    const float outer = SignedArea(Positions(s.gen.GetOptimizedPath(0).m_path));
    const float hole = SignedArea(Positions(s.gen.GetOptimizedPath(1).m_path));
    EXPECT_GT(outer, 0.0f);
    EXPECT_LT(hole, 0.0f);
    // The hole's area is negative, so the sum is the area of the ring. A filled hole, an overlap
    // or a gap in the triangles would each break the equality.
    EXPECT_NEAR(MeshArea(s.vertices, s.indices), outer + hole, 1e-3f);
    // Every corner is one output vertex; every index is in range.
    for (size_t i = 0; i < s.vertices.size(); ++i)
        for (size_t j = i + 1; j < s.vertices.size(); ++j)
            EXPECT_NE(s.vertices[i], s.vertices[j]);
    for (int index : s.indices)
        EXPECT_LT((size_t)index, s.vertices.size());
    EXPECT_EQ(MeshDistance(Vector2f(10, 10), s.vertices, s.indices) > 0.5f, true) << "the hole stays open";

    // Two contours touching at a corner.
    Tessellator tess;
    const Vector2f a[3] = {{0, 0}, {4, 0}, {4, 4}}, b[3] = {{4, 4}, {8, 4}, {8, 8}};
    tess.AddContour(a, sizeof(Vector2f), 3);
    tess.AddContour(b, sizeof(Vector2f), 3);
    ASSERT_TRUE(tess.TessellateNonZero());
    // Six indices are two triangles, one per contour: the shared corner (4, 4) must neither join
    // the contours nor make either of them disappear.
    EXPECT_EQ(tess.GetTriangles().size(), 6u);
    Gen twoBlocks;
    Block diagonal(8, 8, [](int x, int y) { return (uint8_t)((x < 4 && y < 4) || (x >= 4 && y >= 4) ? 255 : 0); });
    twoBlocks.MakeShape(diagonal.px.data(), 8, 8, 0.0f, 0, true, 0, 0.0f, 1);
    std::vector<Vector2f> v;
    std::vector<int> idx;
    twoBlocks.Decompose(&v, &idx);
    // The trace joins the blocks through their shared corner cell into one outline.
    ASSERT_EQ(twoBlocks.GetPathCount(), 1u);
    EXPECT_NEAR(MeshArea(v, idx), SignedArea(Positions(twoBlocks.GetOptimizedPath(0).m_path)), 1e-3f);
    // The comparison is by position, so a corner written out twice under different indices would
    // be counted as 2.
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(std::count(v.begin(), v.end(), v[i]), 1);

    // Without outlines the outputs are left as they are.
    Gen none;
    // The starting contents are not empty, so clearing the outputs would be noticed as well as
    // adding to them.
    std::vector<Vector2f> keptV(1, Vector2f(7, 7));
    std::vector<int> keptI(1, 7);
    none.Decompose(&keptV, &keptI);
    EXPECT_EQ(keptV.size(), 1u);
    EXPECT_EQ(keptI.size(), 1u);
}

// Blobs of overlapping discs with holes punched in them, from a fixed seed.
Block RandomBlob(uint32_t seed)
{
    std::mt19937 rng(seed);
    // Both limits are included. The sequence of mt19937 is fixed by the C++ standard while the
    // results of std::uniform_int_distribution are not, so the plain remainder gives the same
    // blobs with every standard library.
    auto uniform = [&](int lo, int hi) { return lo + (int)(rng() % (uint32_t)(hi - lo + 1)); };
    const int w = uniform(32, 96), h = uniform(32, 96);
    struct Disc
    {
        float x, y, r;
    };
    std::vector<Disc> solid, holes;
    const int discs = uniform(2, 5);
    for (int i = 0; i < discs; ++i)
        solid.push_back({(float)uniform(w / 4, 3 * w / 4), (float)uniform(h / 4, 3 * h / 4),
                         (float)uniform(std::min(w, h) / 6, std::min(w, h) / 3)});
    // The limit is drawn again at each check, which gives one to three holes. These draws are part
    // of the sequence, so drawing the limit once before the loop would change the fade value and
    // with it the blobs.
    for (int i = 0; i < uniform(1, 3); ++i)
    {
        const Disc& around = solid[(size_t)i % solid.size()];
        holes.push_back({around.x + uniform(-3, 3), around.y + uniform(-3, 3), around.r * 0.4f});
    }
    const uint8_t fade = (uint8_t)uniform(0, 255);
    // Capturing by reference works because Block calls the function only in its constructor, while
    // the locals still exist.
    return Block(w, h, [&](int x, int y) {
        const float px = x + 0.5f, py = y + 0.5f;
        bool in = false;
        for (const Disc& d : solid)
            in = in || std::hypot(px - d.x, py - d.y) <= d.r;
        for (const Disc& d : holes)
            in = in && std::hypot(px - d.x, py - d.y) > d.r;
        // Some edge pixels half transparent, on either side of the tolerance.
        return (uint8_t)(in ? ((x + y) % 7 == 0 ? fade : 255) : 0);
    });
}

TEST(SpriteOutlineTriangulation, RandomBlobsAreCovered)
{
    const uint8_t tolerance = 60;
    for (uint32_t seed = 1; seed <= 12; ++seed)
    {
        const Block blob = RandomBlob(seed);
        // Two fixed levels and the automatic one, which is chosen by a negative value.
        for (float detail : {0.0f, 0.5f, -1.0f})
        {
            Shape first(blob, detail, tolerance, true, 1);
            // A second run on the same input must give identical vertices and indices, in the same
            // order.
            Shape again(blob, detail, tolerance, true, 1);
            EXPECT_EQ(first.vertices, again.vertices) << seed;
            EXPECT_EQ(first.indices, again.indices) << seed;
            // Without triangles MeshDistance returns its large start value, and each solid pixel
            // would be counted as missed.
            ASSERT_FALSE(first.indices.empty()) << seed;
            ASSERT_EQ(first.indices.size() % 3, 0u);
            for (int index : first.indices)
                ASSERT_LT((size_t)index, first.vertices.size()) << seed;
            // Counts solid pixels whose centre lies more than half a pixel outside the mesh, so
            // simplification may cut in by that much. The check goes one way only: mesh area over
            // transparent pixels is not counted. Faded pixels take part only when the blob's fade
            // value is above 60.
            int missed = 0;
            for (int y = 0; y < blob.h; ++y)
                for (int x = 0; x < blob.w; ++x)
                    if (blob.px[(size_t)y * blob.w + x].a > tolerance &&
                        MeshDistance(Vector2f(x + 0.5f, y + 0.5f), first.vertices, first.indices) > 0.5f + 1e-4f)
                        ++missed;
            EXPECT_EQ(missed, 0) << "seed " << seed << " detail " << detail << " size " << blob.w << "x" << blob.h;
        }
    }
}

} // namespace
