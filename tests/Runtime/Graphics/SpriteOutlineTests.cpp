/*
 * Checks the way from texture pixels to a sprite's mesh and a polygon's paths. The fixture paints
 * an opaque block into a transparent texture, GenerateSpriteOutline traces it, and the results are
 * compared with corners given in whole pixels. The helpers for bounds, tolerance and extrusion are
 * tested alone first, then the generator, then Sprite and Polygon2D on top of it. Outputs hold
 * marker values beforehand, so that a rejected call can be shown to have left them alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/Graphics/Polygon2D.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Graphics/SpriteOutline.h"
#include "Runtime/Graphics/Texture2D.h"
#include "TextureKindsSupport.h"

namespace
{
// Compared with the whole log entry, so a change to the generator's wording has to be repeated
// here.
const char kUnreadable[] = "Sprite outline generation failed - could not read texture pixel data. Did you forget to "
                           "make the texture readable?";

// The lower bounds are inside and the upper ones outside: {16, 8, 48, 40} covers 32 x 32 pixels,
// and {0, 0, 0, 0} covers none.
struct Box
{
    int x0, y0, x1, y1;
};

class SpriteOutlineTest : public TextureKindsTest
{
protected:
    // A 64 x 64 readable texture, transparent but for an opaque block.
    Texture2D* TextureWithBlock(const Box& block, int size = 64)
    {
        Texture2D* texture = Make<Texture2D>("Pixels");
        EXPECT_TRUE(texture->InitTexture(size, size, kTexFormatRGBA32, 0, 1));
        uint8_t* pixels = texture->GetRawImageData();
        std::memset(pixels, 0, (size_t)size * size * 4);
        // Each pixel takes four bytes, so (1, 0) starts at byte 4, and setting all four to 255
        // makes it opaque white. The block is not clipped and must lie within the texture.
        for (int y = block.y0; y < block.y1; ++y)
            for (int x = block.x0; x < block.x1; ++x)
                std::memset(pixels + ((size_t)y * size + x) * 4, 255, 4);
        return texture;
    }
    // A texture whose pixels went to the device and are gone.
    Texture2D* UnreadableTexture()
    {
        Texture2D* texture = Make<Texture2D>("Uploaded");
        EXPECT_TRUE(texture->InitTexture(64, 64, kTexFormatRGBA32, 0, 1));
        // Cleared before the upload, since it is the upload that then gives up the CPU pixels. The
        // null check below confirms that the texture really is in that state.
        texture->SetIsReadable(false);
        texture->UpdateImageData();
        EXPECT_EQ(texture->GetTextureData(), nullptr);
        return texture;
    }

    // Every output, filled with values the generator must replace or keep.
    struct Outputs
    {
        Outputs()
        {
            // Three empty paths, one vertex and one index are counts that no traced outline here
            // produces, so a write shows up.
            paths.assign(3, Polygon2DPath());
            vertices.push_back(SpriteVertex{Vector3f(7, 7, 7), Vector2f(7, 7)});
            indices.push_back(7);
        }
        // The offset is the pivot's distance in pixels from the crop's centre, so (0, 0) puts the
        // origin in the middle. Pixels are divided by ppu: at 32, a corner 16 pixels from the
        // pivot lies at 0.5.
        void Generate(Texture2D* texture, const Rectf& rect, const Vector2f& offset = Vector2f(0, 0),
                      float ppu = 32.0f, uint32_t extrude = 0)
        {
            GenerateSpriteOutline(PPtr<Texture2D>(texture), ppu, rect, offset, -1.0f, 0, true, extrude, 1, &paths,
                                  &vertices, &indices, &meshRect, &uvTransform);
        }
        // The paths and the indices are judged by their counts alone; the two rectangle-like
        // outputs have to match their markers exactly.
        bool Untouched() const
        {
            return paths.size() == 3 && vertices.size() == 1 && vertices[0].pos.x == 7.0f && indices.size() == 1 &&
                   meshRect == Rectf(-7, -7, -7, -7) && uvTransform == Vector4f(-7, -7, -7, -7);
        }
        Polygon2DPaths paths;
        dynamic_array<SpriteVertex> vertices;
        dynamic_array<uint16_t> indices;
        Rectf meshRect = Rectf(-7, -7, -7, -7);
        Vector4f uvTransform = Vector4f(-7, -7, -7, -7);
    };
};

// Twice the signed area of a triangle: negative when clockwise.
float Winding(const dynamic_array<SpriteVertex>& v, const uint16_t* t)
{
    // For (0, 0), (1, 0), (0, 1) the result is 1, so counter-clockwise is positive. Swapping any
    // two indices in t flips the sign.
    const Vector3f &a = v[t[0]].pos, &b = v[t[1]].pos, &c = v[t[2]].pos;
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

// Minimums are rounded down and maximums up, so a start of 0.5 and a width of 10 give 0 to 11. A
// maximum may reach 65 on a 64-pixel side and is clamped to 64; 66 is outside. The test for an
// empty area has to work on the clamped values: x 64 with width 1 passes the tolerance but leaves
// 64 to 64, which is no pixels.
TEST(SpriteOutlineFigures, PixelBoundsAcceptOnePixelPastTheFarEdges)
{
    const struct
    {
        Rectf rect;
        bool outside;
        int minX, minY, maxX, maxY;
    } cases[] = {
        {Rectf(0, 0, 64, 64), false, 0, 0, 64, 64},
        {Rectf(0.5f, 0.25f, 10, 10), false, 0, 0, 11, 11},
        {Rectf(1, 0, 64, 64), false, 1, 0, 64, 64},   // one past the right edge: clamped
        {Rectf(0, 1, 64, 64), false, 0, 1, 64, 64},   // one past the top edge
        {Rectf(2, 0, 64, 64), true, 2, 0, 64, 64},    // two past
        {Rectf(0, 2, 64, 64), true, 0, 2, 64, 64},
        {Rectf(-0.5f, 0, 10, 10), true, -1, 0, 10, 10}, // minimums are not clamped
        // No pixels: a negative or zero width, a sliver in the tolerance past the edge.
        {Rectf(10, 10, -10, 10), true, 10, 10, 0, 20},
        {Rectf(10, 10, 0, 10), true, 10, 10, 10, 20},
        {Rectf(10, 10, 10, -10), true, 10, 10, 20, 0},
        {Rectf(64, 0, 1, 10), true, 64, 0, 64, 10},
    };
    for (const auto& c : cases)
    {
        int minX, minY, maxX, maxY;
        EXPECT_EQ(GetSpriteMeshRectPixelBounds(64, 64, c.rect, minX, minY, maxX, maxY), c.outside)
            << c.rect.x << " " << c.rect.y << " " << c.rect.width << " " << c.rect.height;
        // The bounds are filled in for rejected rectangles as well, so they are compared for every
        // row.
        EXPECT_EQ(std::vector<int>({minX, minY, maxX, maxY}), std::vector<int>({c.minX, c.minY, c.maxX, c.maxY}));
    }
}

TEST(SpriteOutlineFigures, DetailAndExtrusionPassedToTheTracer)
{
    // The tolerance is 1 - detail, with 0 as the result for details of 1 and above: 0.25 gives
    // 0.75 and 2 gives 0. The negative detail -1 does not follow this and comes back as -1.
    const struct
    {
        float detail, tolerance;
    } details[] = {{0.25f, 0.75f}, {2.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {-1.0f, -1.0f}};
    for (const auto& d : details)
        EXPECT_EQ(SpriteOutlineHullTolerance(d.detail), d.tolerance) << d.detail;
    // Limited to the range 1 to 32, so even a sprite without extrusion is traced with 1.
    const struct
    {
        uint32_t extrude, passed;
    } extrusions[] = {{0, 1}, {1, 1}, {5, 5}, {32, 32}, {100, 32}};
    for (const auto& e : extrusions)
        EXPECT_EQ(SpriteOutlineExtrusion(e.extrude), e.passed) << e.extrude;
}

// The traced outline of the block (16, 8)-(48, 40) in a 64 x 64 crop: grown by one pixel (a city-block diamond, so
// the corners are cut), pushed out by one, decimated, clipped to its bounds and snapped to whole pixels.
const std::vector<Vector2f> kBlockOutline = {{48, 6}, {50, 8}, {50, 42}, {14, 42}, {14, 7}, {16, 6}};
// The outline's bounds before the snap: the pushed straightened outline's.
const float kBlockMin = 14.0761204f, kBlockMinY = 6.07612038f, kBlockSize = 35.8477554f;

float MeshArea(const dynamic_array<SpriteVertex>& v, const dynamic_array<uint16_t>& indices)
{
    // Clockwise triangles count as negative. Writing t + 2 < size() keeps an empty list out of the
    // loop, where size() - 2 would wrap round to a huge number.
    float area = 0.0f;
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
        area += Winding(v, &indices[t]) * 0.5f;
    return area;
}

TEST_F(SpriteOutlineTest, OpaqueBlockBecomesATracedOutlineAroundThePivot)
{
    Texture2D* texture = TextureWithBlock({16, 8, 48, 40});
    Outputs out;
    // Centred pivot: the crop's centre (32, 32) is the origin.
    out.Generate(texture, Rectf(0, 0, 64, 64));
    // The rectangle keeps its fractions because it is taken before the snap: it runs from 14.076
    // to 14.076 + 35.848 = 49.924, while the path's corners lie at 14 and 50.
    EXPECT_FLOAT_EQ(out.meshRect.x, kBlockMin);
    EXPECT_FLOAT_EQ(out.meshRect.y, kBlockMinY);
    EXPECT_FLOAT_EQ(out.meshRect.width, kBlockSize);
    EXPECT_FLOAT_EQ(out.meshRect.height, kBlockSize);
    // x and z scale world units to pixels, y and w add the pivot's pixel: 0.5 * 32 + 32 = 48.
    EXPECT_EQ(out.uvTransform, Vector4f(32, 32, 32, 32));
    ASSERT_EQ(out.paths.size(), 1u);
    // Dividing by 32 is exact in floating point, so the paths can be compared for equality: (48,
    // 6) becomes (0.5, -0.8125).
    std::vector<Vector2f> expected;
    for (const Vector2f& p : kBlockOutline)
        expected.push_back(Vector2f((p.x - 32) / 32.0f, (p.y - 32) / 32.0f));
    EXPECT_EQ(std::vector<Vector2f>(out.paths[0].begin(), out.paths[0].end()), expected);
    // The mesh: the outline's corners, triangles covering its area.
    ASSERT_EQ(out.vertices.size(), kBlockOutline.size());
    // A simple polygon with n corners splits into n - 2 triangles, so 6 corners give 4 triangles
    // and 12 indices.
    ASSERT_EQ(out.indices.size(), 3 * (kBlockOutline.size() - 2));
    // The mesh need not list its vertices in the outline's order, so each one is turned back into
    // pixels and looked up among the corners.
    for (const SpriteVertex& v : out.vertices)
    {
        EXPECT_EQ(v.pos.z, 0.0f);
        EXPECT_EQ(v.uv, Vector2f(0, 0));
        const Vector2f pixel(v.pos.x * 32 + 32, v.pos.y * 32 + 32);
        EXPECT_NE(std::find(kBlockOutline.begin(), kBlockOutline.end(), pixel), kBlockOutline.end());
    }
    // The tracer's triangles are counter-clockwise; reversed they wind as the quad mesh does (clockwise).
    for (size_t t = 0; t < out.indices.size(); t += 3)
        EXPECT_LT(Winding(out.vertices, &out.indices[t]), 0.0f) << t;
    // 36 x 36 less the two cut corners (2 and 1 square pixels).
    EXPECT_FLOAT_EQ(-MeshArea(out.vertices, out.indices) * 32 * 32, 36.0f * 36.0f - 3.0f);

    // A rectangle away from the texture's origin with a corner pivot: crop pixels are world pixels from the pivot,
    // and the uv transform leads back to the texture's pixels.
    Outputs corner;
    // The crop's centre is (32, 24), and the offset (-24, -20) moves the pivot to its corner (8,
    // 4), which is also what the transform has to add.
    corner.Generate(texture, Rectf(8, 4, 48, 40), Vector2f(-24, -20));
    // The mesh rectangle is measured from the crop's corner and not the texture's: 14.076 - 8 =
    // 6.076.
    EXPECT_FLOAT_EQ(corner.meshRect.x, kBlockMin - 8);
    EXPECT_FLOAT_EQ(corner.meshRect.y, kBlockMinY - 4);
    EXPECT_EQ(corner.uvTransform, Vector4f(32, 8, 32, 4));
    ASSERT_EQ(corner.paths.size(), 1u);
    // Pixel (50, 6) becomes (42 / 32, 2 / 32) = (1.3125, 0.0625), and the transform returns 32 *
    // 1.3125 + 8 = 50. The path starts at (50, 6) here and at (48, 6) in the full crop, so the
    // corner cuts depend on the crop.
    EXPECT_EQ(corner.paths[0][0], Vector2f((50 - 8) / 32.0f, (6 - 4) / 32.0f));
    const Vector4f& t = corner.uvTransform;
    EXPECT_FLOAT_EQ(t.x * corner.paths[0][0].x + t.y, 50.0f);
    EXPECT_FLOAT_EQ(t.z * corner.paths[0][0].y + t.w, 6.0f);
    // Back in texture pixels the outline keeps to the same box around the block.
    for (const Vector2f& p : corner.paths[0])
    {
        const Vector2f pixel(t.x * p.x + t.y, t.z * p.y + t.w);
        EXPECT_TRUE(pixel.x >= 14 && pixel.x <= 50 && pixel.y >= 6 && pixel.y <= 42) << pixel.x << "," << pixel.y;
    }

    // Extrusion 100 is limited to 32 pixels: the far corners of the crop stay out. The growth stops at the crop.
    Outputs wide;
    // The crop corner (64, 64) is 16 + 24 = 40 city-block steps from the block's corner (48, 40),
    // beyond the 32 allowed, and (0, 64) is as far away. The two lower corners are only 16 + 8 =
    // 24 steps off and are filled. Two whole corners and two cut ones, with two points each, make
    // six.
    wide.Generate(texture, Rectf(0, 0, 64, 64), Vector2f(0, 0), 32.0f, 100);
    EXPECT_EQ(wide.meshRect, Rectf(0, 0, 64, 64));
    ASSERT_EQ(wide.paths.size(), 1u);
    EXPECT_EQ(wide.paths[0].size(), 6u) << "two corners cut off";
    Outputs whole;
    // With every pixel opaque there is nothing left to grow into, so the plain rectangle remains.
    whole.Generate(TextureWithBlock({0, 0, 64, 64}), Rectf(0, 0, 64, 64), Vector2f(0, 0), 32.0f, 100);
    ASSERT_EQ(whole.paths.size(), 1u);
    EXPECT_EQ(whole.paths[0].size(), 4u);
}

TEST_F(SpriteOutlineTest, RectanglesWithoutPixelsChangeNothingSilently)
{
    Texture2D* texture = TextureWithBlock({0, 0, 64, 64});
    // In turn: two pixels past the right, two past the top, a negative start, a negative width, no
    // width, and two slivers that clamping reduces to nothing.
    const Rectf rejected[] = {Rectf(2, 0, 64, 64), Rectf(0, 0, 64, 66), Rectf(-1, 0, 8, 8), Rectf(10, 10, -10, 10),
                              Rectf(10, 10, 0, 10), Rectf(64, 0, 1, 10), Rectf(0, 64, 10, 1)};
    // Started after the texture is made, so that only messages from the generator are caught.
    LogRecorder log;
    for (const Rectf& rect : rejected)
    {
        Outputs out;
        out.Generate(texture, rect);
        EXPECT_TRUE(out.Untouched()) << rect.x << " " << rect.y << " " << rect.width << " " << rect.height;
    }
    Outputs missing;
    // A null texture is treated like a rectangle without pixels: no outputs and no message.
    missing.Generate(nullptr, Rectf(0, 0, 8, 8));
    EXPECT_TRUE(missing.Untouched());
    EXPECT_TRUE(log.Entries().empty());

    // One pixel past the right edge is accepted: the crop stops at the texture.
    Outputs clamped;
    // The crop runs from 1 to 64, which is 63 columns, and the mesh rectangle starts at 0 because
    // it is relative to the crop.
    clamped.Generate(texture, Rectf(1, 0, 64, 64));
    EXPECT_EQ(clamped.meshRect, Rectf(0, 0, 63, 64));
}

TEST_F(SpriteOutlineTest, UnreadablePixelsLogAndChangeNothing)
{
    Texture2D* texture = UnreadableTexture();
    LogRecorder log;
    Outputs out;
    out.Generate(texture, Rectf(0, 0, 64, 64));
    EXPECT_TRUE(out.Untouched());
    // Must hold before the entry is read, and also shows that the failure is reported once.
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].text, kUnreadable);
}

TEST_F(SpriteOutlineTest, TransparentPixelsKeepTheMeshOutputs)
{
    Texture2D* texture = TextureWithBlock({0, 0, 0, 0});
    Outputs out;
    out.Generate(texture, Rectf(8, 8, 40, 24));
    // The three old paths are dropped although the vertex and the index stay. A caller has to look
    // at the paths to learn that nothing was traced.
    EXPECT_TRUE(out.paths.empty());
    ASSERT_EQ(out.vertices.size(), 1u);
    EXPECT_EQ(out.vertices[0].pos.x, 7.0f);
    EXPECT_EQ(out.indices.size(), 1u);
    // Relative to the crop, so its position (8, 8) does not appear.
    EXPECT_EQ(out.meshRect, Rectf(0, 0, 40, 24)) << "the whole crop";
}

TEST_F(SpriteOutlineTest, TightSpritesTakeTheOutlineMesh)
{
    Texture2D* texture = TextureWithBlock({16, 8, 48, 40});
    Sprite* sprite = Make<Sprite>("Tight");
    ASSERT_TRUE(sprite->Initialize(texture, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 32.0f, 0,
                                   kSpriteMeshTypeTight, Vector4f()));
    SpriteRenderData& rd = sprite->GetRenderDataForPlayMode();
    EXPECT_EQ(rd.settingsRaw & kSpriteMeshTypeBit, kSpriteMeshTypeBit);
    EXPECT_FLOAT_EQ(rd.textureRect.x, kBlockMin);
    EXPECT_FLOAT_EQ(rd.textureRect.y, kBlockMinY);
    EXPECT_FLOAT_EQ(rd.textureRect.width, kBlockSize);
    EXPECT_FLOAT_EQ(rd.textureRect.height, kBlockSize);
    // The offset equals the rectangle's position only because this sprite's rectangle starts at
    // the texture's origin.
    EXPECT_EQ(rd.textureRectOffset, Vector2f(rd.textureRect.x, rd.textureRect.y));
    const Vector4f padding = sprite->GetPadding();
    EXPECT_FLOAT_EQ(padding.x, kBlockMin);
    // What is left of the 64 pixels beyond the mesh: 64 - 49.924 = 14.076 on the right, and 64 -
    // 41.924 = 22.076 at the top on the next line.
    EXPECT_FLOAT_EQ(padding.z, 64 - (kBlockMin + kBlockSize));
    EXPECT_FLOAT_EQ(padding.w, 64 - (kBlockMinY + kBlockSize));
    ASSERT_EQ(rd.vertices.size(), kBlockOutline.size());
    EXPECT_EQ(rd.indices.size(), 3 * (kBlockOutline.size() - 2));
    // Texture coordinates follow the outline's corners.
    rd.CalculateUVs(false);
    // Multiplying by the texture's size of 64 brings each coordinate back to a whole pixel, which
    // has to be one of the outline's corners.
    for (const SpriteVertex& v : rd.vertices)
    {
        const Vector2f pixel(v.uv.x * 64, v.uv.y * 64);
        EXPECT_NE(std::find(kBlockOutline.begin(), kBlockOutline.end(), pixel), kBlockOutline.end())
            << pixel.x << "," << pixel.y;
    }

    // Off a texture moved to the device: the quad, still recorded as tight.
    Sprite* quad = Make<Sprite>("Quad");
    // The outline cannot be traced without pixels, so the sprite falls back to two triangles over
    // the full rectangle. The mesh type bit records what was asked for, not which mesh was made.
    quad->Initialize(UnreadableTexture(), Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 32.0f, 0,
                     kSpriteMeshTypeTight, Vector4f());
    EXPECT_EQ(quad->GetRenderDataForPlayMode().textureRect, Rectf(0, 0, 64, 64));
    EXPECT_EQ(quad->GetRenderDataForPlayMode().settingsRaw & kSpriteMeshTypeBit, kSpriteMeshTypeBit);
    EXPECT_EQ(quad->GetRenderDataForPlayMode().indices.size(), 6u);
}

TEST_F(SpriteOutlineTest, PolygonPaths)
{
    Polygon2D polygon;
    ASSERT_EQ(polygon.GetPathCount(), 1u);
    // A new polygon is not empty: it holds this square, and Reset brings it back at the end of the
    // test.
    const Vector2f square[4] = {Vector2f(-1, -1), Vector2f(-1, 1), Vector2f(1, 1), Vector2f(1, -1)};
    EXPECT_EQ(std::vector<Vector2f>(polygon.GetPath(0).begin(), polygon.GetPath(0).end()),
              std::vector<Vector2f>(square, square + 4));

    Polygon2DPath triangle;
    triangle.push_back(Vector2f(0, 0));
    triangle.push_back(Vector2f(1, 0));
    triangle.push_back(Vector2f(0, 1));
    polygon.SetPathCount(0);
    // Setting a path normally needs an existing index. An empty polygon accepts index 0 as the
    // exception, while index 1 with one path is refused below instead of being appended.
    polygon.SetPath(0, triangle);
    ASSERT_EQ(polygon.GetPathCount(), 1u) << "index 0 of an empty polygon creates the path";
    EXPECT_EQ(polygon.GetPath(0).size(), 3u);
    {
        LogRecorder log;
        polygon.SetPath(1, triangle);
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].text, "Failed setting path. Index is out of bounds.");
    }
    EXPECT_EQ(polygon.GetPathCount(), 1u);
    // A path set to itself has to keep its three points, even if the argument refers to the
    // polygon's own storage.
    polygon.SetPath(0, polygon.GetPath(0));
    EXPECT_EQ(polygon.GetPath(0).size(), 3u);
    polygon.SetPathCount(3);
    EXPECT_EQ(polygon.GetPathCount(), 3u);
    EXPECT_TRUE(polygon.GetPath(2).empty());
    polygon.Reset();
    EXPECT_EQ(polygon.GetPathCount(), 1u);
    EXPECT_EQ(polygon.GetPath(0).size(), 4u);
}

TEST_F(SpriteOutlineTest, PolygonFromASprite)
{
    Texture2D* texture = TextureWithBlock({16, 8, 48, 40});
    Sprite* sprite = Make<Sprite>("Source");
    // The sprite is a plain quad, yet the polygon gets the block's corners: GenerateFrom traces
    // the texture and does not copy the sprite's mesh.
    sprite->Initialize(texture, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 32.0f, 0, kSpriteMeshTypeFullRect,
                       Vector4f());
    Polygon2D polygon;
    polygon.GenerateFrom(sprite, Vector2f(0, 0), 0.5f, 0, true);
    ASSERT_EQ(polygon.GetPathCount(), 1u);
    const Vector2f first = polygon.GetPath(0)[0];
    // Pixel (48, 6) seen from the centred pivot (32, 32), which is (0.5, -0.8125).
    EXPECT_EQ(first, Vector2f((48 - 32) / 32.0f, (6 - 32) / 32.0f));
    // The offset is added in world units after the tracing, so the same corner moves to (2.5,
    // -3.8125).
    polygon.GenerateFrom(sprite, Vector2f(2, -3), 0.5f, 0, true);
    EXPECT_EQ(polygon.GetPath(0)[0], first + Vector2f(2, -3));

    // No texture, pixels gone, or a texture too small for the rectangle: no paths.
    Sprite* bare = Make<Sprite>("Bare");
    bare->Initialize(nullptr, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 32.0f, 0, kSpriteMeshTypeFullRect,
                     Vector4f());
    Sprite* unreadable = Make<Sprite>("Unreadable");
    unreadable->Initialize(UnreadableTexture(), Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 32.0f, 0,
                           kSpriteMeshTypeFullRect, Vector4f());
    Sprite* small = Make<Sprite>("Small");
    // The rectangle ends at 64, far past the one pixel of tolerance on a 16-pixel texture, so it
    // is rejected without a message.
    small->Initialize(TextureWithBlock({0, 0, 16, 16}, 16), Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 32.0f, 0,
                      kSpriteMeshTypeFullRect, Vector4f());
    LogRecorder log;
    for (Sprite* failing : {bare, unreadable, small})
    {
        // Puts the square back first, so a count of 0 shows that the failed call removed the path
        // and did not merely add none.
        polygon.Reset();
        polygon.GenerateFrom(failing, Vector2f(0, 0), 0.5f, 0, true);
        EXPECT_EQ(polygon.GetPathCount(), 0u) << failing->GetName();
    }
    ASSERT_EQ(log.Entries().size(), 1u) << "only the unreadable texture says why";
    EXPECT_EQ(log.Entries()[0].text, kUnreadable);
}

TEST_F(SpriteOutlineTest, Pixels32CopiesALevelIntoABufferLargeEnough)
{
    // One opaque pixel at (1, 0) of a 4 x 4 texture, which is element 1 of the copied row.
    Texture2D* texture = TextureWithBlock({1, 0, 2, 1}, 4);
    std::vector<ColorRGBA32> colors(16);
    ASSERT_TRUE(texture->GetPixels32(0, colors.data(), 16));
    EXPECT_EQ(colors[1], ColorRGBA32(255, 255, 255, 255));
    EXPECT_EQ(colors[0], ColorRGBA32(0, 0, 0, 0));
    {
        LogRecorder log;
        // The level needs 4 x 4 = 16 entries, so 15 is refused, and the message names the size
        // that was passed.
        EXPECT_FALSE(texture->GetPixels32(0, colors.data(), 15));
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].text, "GetPixels32 failed: insufficent pixel buffer size (15), must be at least 4 x 4");
    }
    // The count is 4096, exactly 64 x 64, so it is the missing pixels and not a short count that
    // make this fail.
    EXPECT_FALSE(UnreadableTexture()->GetPixels32(0, colors.data(), 16 * 16 * 16));
}
}
