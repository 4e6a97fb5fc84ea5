#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Graphics/Polygon2D.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Graphics/SpriteOutline.h"
#include "Runtime/Graphics/Texture2D.h"
#include "TextureKindsSupport.h"

namespace
{
const char kUnreadable[] = "Sprite outline generation failed - could not read texture pixel data. Did you forget to "
                           "make the texture readable?";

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
            paths.assign(3, Polygon2DPath());
            vertices.push_back(SpriteVertex{Vector3f(7, 7, 7), Vector2f(7, 7)});
            indices.push_back(7);
        }
        void Generate(Texture2D* texture, const Rectf& rect, const Vector2f& offset = Vector2f(0, 0),
                      float ppu = 32.0f, uint32_t extrude = 0)
        {
            GenerateSpriteOutline(PPtr<Texture2D>(texture), ppu, rect, offset, -1.0f, 0, true, extrude, 1, &paths,
                                  &vertices, &indices, &meshRect, &uvTransform);
        }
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
    const Vector3f &a = v[t[0]].pos, &b = v[t[1]].pos, &c = v[t[2]].pos;
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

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
        EXPECT_EQ(std::vector<int>({minX, minY, maxX, maxY}), std::vector<int>({c.minX, c.minY, c.maxX, c.maxY}));
    }
}

TEST(SpriteOutlineFigures, DetailAndExtrusionPassedToTheTracer)
{
    const struct
    {
        float detail, tolerance;
    } details[] = {{0.25f, 0.75f}, {2.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {-1.0f, -1.0f}};
    for (const auto& d : details)
        EXPECT_EQ(SpriteOutlineHullTolerance(d.detail), d.tolerance) << d.detail;
    const struct
    {
        uint32_t extrude, passed;
    } extrusions[] = {{0, 1}, {1, 1}, {5, 5}, {32, 32}, {100, 32}};
    for (const auto& e : extrusions)
        EXPECT_EQ(SpriteOutlineExtrusion(e.extrude), e.passed) << e.extrude;
}

TEST_F(SpriteOutlineTest, OpaqueBlockBecomesAPathAndTwoTrianglesAroundThePivot)
{
    Texture2D* texture = TextureWithBlock({16, 8, 48, 40});
    Outputs out;
    // Centred pivot: the crop's centre (32, 32) is the origin; extrusion 0 grows the block by one pixel.
    out.Generate(texture, Rectf(0, 0, 64, 64));
    EXPECT_EQ(out.meshRect, Rectf(15, 7, 34, 34));
    EXPECT_EQ(out.uvTransform, Vector4f(32, 32, 32, 32));
    ASSERT_EQ(out.paths.size(), 1u);
    ASSERT_EQ(out.paths[0].size(), 4u);
    EXPECT_EQ(out.paths[0][0], Vector2f((15 - 32) / 32.0f, (7 - 32) / 32.0f));
    EXPECT_EQ(out.paths[0][2], Vector2f((49 - 32) / 32.0f, (41 - 32) / 32.0f));
    ASSERT_EQ(out.vertices.size(), 4u);
    ASSERT_EQ(out.indices.size(), 6u);
    for (const SpriteVertex& v : out.vertices)
    {
        EXPECT_EQ(v.pos.z, 0.0f);
        EXPECT_EQ(v.uv, Vector2f(0, 0));
    }
    // The tracer's triangles are counter-clockwise; reversed they wind as the quad mesh does (clockwise).
    for (size_t t = 0; t < out.indices.size(); t += 3)
        EXPECT_LT(Winding(out.vertices, &out.indices[t]), 0.0f) << t;

    // A rectangle away from the texture's origin with a corner pivot: crop pixels are world pixels from the pivot,
    // and the uv transform leads back to the texture's pixels.
    Outputs corner;
    corner.Generate(texture, Rectf(8, 4, 48, 40), Vector2f(-24, -20));
    EXPECT_EQ(corner.meshRect, Rectf(7, 3, 34, 34));
    EXPECT_EQ(corner.uvTransform, Vector4f(32, 8, 32, 4));
    ASSERT_EQ(corner.paths.size(), 1u);
    EXPECT_EQ(corner.paths[0][0], Vector2f(7 / 32.0f, 3 / 32.0f));
    const Vector4f& t = corner.uvTransform;
    EXPECT_FLOAT_EQ(t.x * corner.paths[0][0].x + t.y, 15.0f);
    EXPECT_FLOAT_EQ(t.z * corner.paths[0][0].y + t.w, 7.0f);

    // Extrusion 100 is limited to 32 pixels.
    Outputs wide;
    wide.Generate(texture, Rectf(0, 0, 64, 64), Vector2f(0, 0), 32.0f, 100);
    EXPECT_EQ(wide.meshRect, Rectf(16 - 32, 8 - 32, 32 + 64, 32 + 64));
}

TEST_F(SpriteOutlineTest, RectanglesWithoutPixelsChangeNothingSilently)
{
    Texture2D* texture = TextureWithBlock({0, 0, 64, 64});
    const Rectf rejected[] = {Rectf(2, 0, 64, 64), Rectf(0, 0, 64, 66), Rectf(-1, 0, 8, 8), Rectf(10, 10, -10, 10),
                              Rectf(10, 10, 0, 10), Rectf(64, 0, 1, 10), Rectf(0, 64, 10, 1)};
    LogRecorder log;
    for (const Rectf& rect : rejected)
    {
        Outputs out;
        out.Generate(texture, rect);
        EXPECT_TRUE(out.Untouched()) << rect.x << " " << rect.y << " " << rect.width << " " << rect.height;
    }
    Outputs missing;
    missing.Generate(nullptr, Rectf(0, 0, 8, 8));
    EXPECT_TRUE(missing.Untouched());
    EXPECT_TRUE(log.Entries().empty());

    // One pixel past the right edge is accepted: the crop stops at the texture.
    Outputs clamped;
    clamped.Generate(texture, Rectf(1, 0, 64, 64));
    EXPECT_EQ(clamped.meshRect, Rectf(-1, -1, 65, 66));
}

TEST_F(SpriteOutlineTest, UnreadablePixelsLogAndChangeNothing)
{
    Texture2D* texture = UnreadableTexture();
    LogRecorder log;
    Outputs out;
    out.Generate(texture, Rectf(0, 0, 64, 64));
    EXPECT_TRUE(out.Untouched());
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].text, kUnreadable);
}

TEST_F(SpriteOutlineTest, TransparentPixelsKeepTheMeshOutputs)
{
    Texture2D* texture = TextureWithBlock({0, 0, 0, 0});
    Outputs out;
    out.Generate(texture, Rectf(8, 8, 40, 24));
    EXPECT_TRUE(out.paths.empty());
    ASSERT_EQ(out.vertices.size(), 1u);
    EXPECT_EQ(out.vertices[0].pos.x, 7.0f);
    EXPECT_EQ(out.indices.size(), 1u);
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
    EXPECT_EQ(rd.textureRect, Rectf(15, 7, 34, 34));
    EXPECT_EQ(rd.textureRectOffset, Vector2f(15, 7));
    EXPECT_EQ(sprite->GetPadding(), Vector4f(15, 7, 64 - 49, 64 - 41));
    ASSERT_EQ(rd.vertices.size(), 4u);
    EXPECT_EQ(rd.indices.size(), 6u);
    // Texture coordinates follow the block's corners (one pixel out).
    rd.CalculateUVs(false);
    EXPECT_EQ(rd.vertices[0].uv, Vector2f(15 / 64.0f, 7 / 64.0f));
    EXPECT_EQ(rd.vertices[2].uv, Vector2f(49 / 64.0f, 41 / 64.0f));

    // Off a texture moved to the device: the quad, still recorded as tight.
    Sprite* quad = Make<Sprite>("Quad");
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
    const Vector2f square[4] = {Vector2f(-1, -1), Vector2f(-1, 1), Vector2f(1, 1), Vector2f(1, -1)};
    EXPECT_EQ(std::vector<Vector2f>(polygon.GetPath(0).begin(), polygon.GetPath(0).end()),
              std::vector<Vector2f>(square, square + 4));

    Polygon2DPath triangle;
    triangle.push_back(Vector2f(0, 0));
    triangle.push_back(Vector2f(1, 0));
    triangle.push_back(Vector2f(0, 1));
    polygon.SetPathCount(0);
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
    sprite->Initialize(texture, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 32.0f, 0, kSpriteMeshTypeFullRect,
                       Vector4f());
    Polygon2D polygon;
    polygon.GenerateFrom(sprite, Vector2f(0, 0), 0.5f, 0, true);
    ASSERT_EQ(polygon.GetPathCount(), 1u);
    const Vector2f first = polygon.GetPath(0)[0];
    EXPECT_EQ(first, Vector2f((15 - 32) / 32.0f, (7 - 32) / 32.0f));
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
    small->Initialize(TextureWithBlock({0, 0, 16, 16}, 16), Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 32.0f, 0,
                      kSpriteMeshTypeFullRect, Vector4f());
    LogRecorder log;
    for (Sprite* failing : {bare, unreadable, small})
    {
        polygon.Reset();
        polygon.GenerateFrom(failing, Vector2f(0, 0), 0.5f, 0, true);
        EXPECT_EQ(polygon.GetPathCount(), 0u) << failing->GetName();
    }
    ASSERT_EQ(log.Entries().size(), 1u) << "only the unreadable texture says why";
    EXPECT_EQ(log.Entries()[0].text, kUnreadable);
}

TEST_F(SpriteOutlineTest, Pixels32CopiesALevelIntoABufferLargeEnough)
{
    Texture2D* texture = TextureWithBlock({1, 0, 2, 1}, 4);
    std::vector<ColorRGBA32> colors(16);
    ASSERT_TRUE(texture->GetPixels32(0, colors.data(), 16));
    EXPECT_EQ(colors[1], ColorRGBA32(255, 255, 255, 255));
    EXPECT_EQ(colors[0], ColorRGBA32(0, 0, 0, 0));
    {
        LogRecorder log;
        EXPECT_FALSE(texture->GetPixels32(0, colors.data(), 15));
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].text, "GetPixels32 failed: insufficent pixel buffer size (15), must be at least 4 x 4");
    }
    EXPECT_FALSE(UnreadableTexture()->GetPixels32(0, colors.data(), 16 * 16 * 16));
}
}
