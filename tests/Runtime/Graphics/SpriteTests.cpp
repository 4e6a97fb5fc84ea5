/*
 * Checks how a sprite builds its quad from a rectangle, a pivot and a pixels-per-unit value, and
 * what is later derived from that quad: texture coordinates, bounds, border and padding
 * rectangles. Positions are made by Initialize, while texture coordinates are filled in afterwards
 * from a stored transform and tracked by a dirty flag. The last tests write a sprite to a stream,
 * load it again and wake it, which rebuilds the coordinates and discards a mesh whose indices do
 * not fit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "TextureKindsSupport.h"

namespace
{
class SpriteTest : public TextureKindsTest
{
protected:
    Texture2D* MakeTexture(int width, int height)
    {
        Texture2D* texture = Make<Texture2D>("Atlas");
        EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatRGBA32, 0, 1));
        return texture;
    }
    // The pivot is a fraction of the rectangle, with (0, 0) at the bottom left. A null texture is
    // accepted, and Initialize still has to succeed.
    Sprite* MakeSprite(Texture2D* texture, const Rectf& rect, const Vector2f& pivot, float ppu = 100.0f,
                       SpriteMeshType type = kSpriteMeshTypeFullRect, const Vector4f& border = Vector4f())
    {
        Sprite* sprite = Make<Sprite>("Hero");
        EXPECT_TRUE(sprite->Initialize(texture, rect, pivot, ppu, 0, type, border));
        return sprite;
    }
};

void ExpectVertex(const SpriteVertex& v, float x, float y, const char* what)
{
    EXPECT_FLOAT_EQ(v.pos.x, x) << what;
    EXPECT_FLOAT_EQ(v.pos.y, y) << what;
    EXPECT_EQ(v.pos.z, 0.0f) << what;
}

TEST_F(SpriteTest, NewSpriteHasTheDefaults)
{
    Sprite* sprite = Make<Sprite>();
    EXPECT_EQ(sprite->GetPixelsToUnits(), 100.0f);
    EXPECT_EQ(sprite->GetExtrude(), 0u);
    EXPECT_EQ(sprite->GetRect(), Rectf());
    const SpriteRenderData& rd = sprite->GetRenderDataForPlayMode();
    // Scale and offset alternate, x first and then y, so the default leaves a position unchanged.
    EXPECT_EQ(rd.uvTransform, Vector4f(1.0f, 0.0f, 1.0f, 0.0f));
    EXPECT_EQ(rd.settingsRaw, 0u);
    EXPECT_TRUE(rd.uvsDirty);
    EXPECT_TRUE(rd.vertices.empty());
}

TEST_F(SpriteTest, QuadMeshFollowsThePivot)
{
    Texture2D* texture = MakeTexture(64, 64);
    // Centred pivot: no offset, quad around the origin.
    Sprite* centred = MakeSprite(texture, Rectf(0, 0, 100, 50), Vector2f(0.5f, 0.5f));
    // The offset is measured in pixels from the middle of the rectangle: (pivot - 0.5) * size. The
    // corner sprite below gets (0 - 0.5) * 100 = -50 and (0 - 0.5) * 50 = -25.
    EXPECT_EQ(centred->GetOffset(), Vector2f(0.0f, 0.0f));
    const SpriteRenderData& c = centred->GetRenderDataForPlayMode();
    ASSERT_EQ(c.vertices.size(), 4u);
    // 100 by 50 pixels at 100 pixels per unit is 1 by 0.5 units. Vertices run top left, top right,
    // bottom left, bottom right.
    ExpectVertex(c.vertices[0], -0.5f, 0.25f, "0");
    ExpectVertex(c.vertices[1], 0.5f, 0.25f, "1");
    ExpectVertex(c.vertices[2], -0.5f, -0.25f, "2");
    ExpectVertex(c.vertices[3], 0.5f, -0.25f, "3");
    // The two triangles share the edge between vertices 1 and 2.
    EXPECT_EQ(std::vector<uint16_t>(c.indices.begin(), c.indices.end()), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
    // Each scale is the pixels per unit, and each offset is the pivot's pixel position in the
    // rectangle: 0.5 * 100 = 50 and 0.5 * 50 = 25. Applied to a vertex, this gives its texture
    // pixel.
    EXPECT_EQ(c.uvTransform, Vector4f(100.0f, 50.0f, 100.0f, 25.0f));

    // Bottom-left pivot: vertex 2 sits on the origin.
    Sprite* corner = MakeSprite(texture, Rectf(8, 4, 100, 50), Vector2f(0.0f, 0.0f));
    EXPECT_EQ(corner->GetOffset(), Vector2f(-50.0f, -25.0f));
    const SpriteRenderData& k = corner->GetRenderDataForPlayMode();
    ExpectVertex(k.vertices[2], 0.0f, 0.0f, "corner 2");
    ExpectVertex(k.vertices[1], 1.0f, 0.5f, "corner 1");
    EXPECT_EQ(k.textureRect, Rectf(8, 4, 100, 50));
    EXPECT_EQ(k.textureRectOffset, Vector2f(0.0f, 0.0f));
}

TEST_F(SpriteTest, UVsComeFromTheTransformAndTheGLSize)
{
    Texture2D* texture = MakeTexture(64, 32);
    Sprite* sprite = MakeSprite(texture, Rectf(16, 8, 32, 16), Vector2f(0.5f, 0.5f));
    SpriteRenderData& rd = sprite->GetRenderDataForPlayMode();
    // Initialize leaves the coordinates uncalculated, so code that reads them must call
    // CalculateUVs first.
    EXPECT_TRUE(rd.uvsDirty);
    rd.CalculateUVs(false);
    EXPECT_FALSE(rd.uvsDirty);
    // The quad covers pixels 16..48 by 8..24 of a 64 x 32 texture.
    EXPECT_FLOAT_EQ(rd.vertices[0].uv.x, 0.25f);
    // Vertex 0 is at y = 0.08, so 0.08 * 100 + 16 = 24 pixels, and 24 / 32 = 0.75. Rows count
    // upwards, so the top vertices get the larger value.
    EXPECT_FLOAT_EQ(rd.vertices[0].uv.y, 0.75f);
    EXPECT_FLOAT_EQ(rd.vertices[3].uv.x, 0.75f);
    EXPECT_FLOAT_EQ(rd.vertices[3].uv.y, 0.25f);

    // Without a texture the coordinates stay (0, 0) and the flag stays set.
    Sprite* bare = MakeSprite(nullptr, Rectf(0, 0, 10, 10), Vector2f(0.5f, 0.5f));
    SpriteRenderData& b = bare->GetRenderDataForPlayMode();
    b.CalculateUVs(true);
    // A flag that stays set lets the coordinates be worked out later, once there is a texture size
    // to divide by.
    EXPECT_TRUE(b.uvsDirty);
    EXPECT_EQ(b.vertices[0].uv, Vector2f(0.0f, 0.0f));

    // Reloading makes the coordinates stale for existing sprites, so the flag cleared above on the
    // first sprite is set again.
    Sprite::ReloadAll();
    EXPECT_TRUE(rd.uvsDirty);
    EXPECT_TRUE(b.uvsDirty);
}

TEST_F(SpriteTest, TightRequestFallsBackToTheQuadAndKeepsTheType)
{
    Texture2D* texture = MakeTexture(64, 64);
    const struct
    {
        float width;
        SpriteMeshType type;
        uint32_t bit;
    } cases[] = {
        {31, kSpriteMeshTypeTight, kSpriteMeshTypeBit},
        {64, kSpriteMeshTypeTight, kSpriteMeshTypeBit},
        {64, kSpriteMeshTypeFullRect, 0},
    };
    for (const auto& c : cases)
    {
        Sprite* sprite = MakeSprite(texture, Rectf(0, 0, c.width, 64), Vector2f(0.5f, 0.5f), 100.0f, c.type);
        const SpriteRenderData& rd = sprite->GetRenderDataForPlayMode();
        // The bit records the type that was asked for, not the mesh that was built: it is set for
        // tight requests even though the mesh is the plain quad.
        EXPECT_EQ(rd.settingsRaw & kSpriteMeshTypeBit, c.bit) << c.width;
        EXPECT_EQ(rd.vertices.size(), 4u) << c.width;
        EXPECT_EQ(rd.indices.size(), 6u) << c.width;
    }
}

TEST_F(SpriteTest, BoundsUVRectanglesAndPadding)
{
    Texture2D* texture = MakeTexture(256, 128);
    Sprite* sprite = MakeSprite(texture, Rectf(32, 16, 100, 50), Vector2f(0.5f, 0.5f));
    const AABB bounds = sprite->GetBounds(Vector2f(2.0f, 3.0f));
    // The argument becomes the centre of the box, while the size still comes from the rectangle.
    EXPECT_EQ(bounds.GetCenter(), Vector3f(2.0f, 3.0f, 0.0f));
    EXPECT_FLOAT_EQ(bounds.GetExtent().x, 0.5f);
    EXPECT_FLOAT_EQ(bounds.GetExtent().y, 0.25f);
    EXPECT_FLOAT_EQ(bounds.GetExtent().z, 0.1f);

    // A quad without border or padding: inner and outer rectangles agree.
    const Vector4f outer = sprite->GetOuterUVs();
    // The order is left, bottom, right, top, each divided by the texture size. The right edge is
    // 32 + 100 = 132 and the top edge is 16 + 50 = 66.
    EXPECT_FLOAT_EQ(outer.x, 32.0f / 256.0f);
    EXPECT_FLOAT_EQ(outer.y, 16.0f / 128.0f);
    EXPECT_FLOAT_EQ(outer.z, 132.0f / 256.0f);
    EXPECT_FLOAT_EQ(outer.w, 66.0f / 128.0f);
    EXPECT_EQ(sprite->GetInnerUVs(), outer);
    EXPECT_EQ(sprite->GetPadding(), Vector4f(0.0f, 0.0f, 0.0f, 0.0f));

    // Borders move the inner rectangle in.
    Sprite* sliced = MakeSprite(texture, Rectf(32, 16, 100, 50), Vector2f(0.5f, 0.5f), 100.0f,
                                kSpriteMeshTypeFullRect, Vector4f(4, 2, 8, 6));
    const Vector4f inner = sliced->GetInnerUVs();
    // The border is given as left, bottom, right, top in pixels: 32 + 4 = 36, 16 + 2 = 18, 132 - 8
    // = 124 and 66 - 6 = 60.
    EXPECT_FLOAT_EQ(inner.x, 36.0f / 256.0f);
    EXPECT_FLOAT_EQ(inner.y, 18.0f / 128.0f);
    EXPECT_FLOAT_EQ(inner.z, 124.0f / 256.0f);
    EXPECT_FLOAT_EQ(inner.w, 60.0f / 128.0f);

    // A tight rectangle inside the sprite's leaves transparent margins.
    SpriteRenderData& rd = sliced->GetRenderDataForPlayMode();
    rd.textureRect = Rectf(42, 20, 70, 40);
    rd.textureRectOffset = Vector2f(10, 4);
    // Left and bottom are the offset itself. The right margin is 100 - 10 - 70 = 20 and the top
    // one is 50 - 4 - 40 = 6.
    EXPECT_EQ(sliced->GetPadding(), Vector4f(10, 4, 20, 6));

    Sprite* bare = MakeSprite(nullptr, Rectf(0, 0, 10, 10), Vector2f(0.5f, 0.5f));
    // With no texture size to divide by, the whole unit square is returned.
    EXPECT_EQ(bare->GetOuterUVs(), Vector4f(0, 0, 1, 1));
    EXPECT_EQ(bare->GetInnerUVs(), Vector4f(0, 0, 1, 1));
}

TEST_F(SpriteTest, RoundTripStoresPositionsAndRebuildsUVs)
{
    Texture2D* texture = MakeTexture(64, 64);
    // An off-centre pivot and a non-default scale make sure that the copy's values come from the
    // stream and not from defaults.
    Sprite* source = MakeSprite(texture, Rectf(0, 0, 32, 32), Vector2f(0.25f, 0.75f), 32.0f);
    const std::vector<uint8_t> written =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { source->VirtualRedirectTransfer(transfer); });

    Sprite* copy = Make<Sprite>("Copy");
    ReadStreamed<false>(written, [&](StreamedBinaryRead<false>& transfer) { copy->VirtualRedirectTransfer(transfer); });
    // Reading only fills the fields. This call is what brings the coordinates up to date, which is
    // why the flag is clear below without a call to CalculateUVs.
    copy->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(copy->GetRect(), source->GetRect());
    EXPECT_EQ(copy->GetOffset(), source->GetOffset());
    EXPECT_EQ(copy->GetPixelsToUnits(), 32.0f);
    const SpriteRenderData& rd = copy->GetRenderDataForPlayMode();
    ASSERT_EQ(rd.vertices.size(), 4u);
    EXPECT_EQ(rd.indices.size(), 6u);
    EXPECT_EQ(rd.uvTransform, source->GetRenderDataForPlayMode().uvTransform);
    EXPECT_FALSE(rd.uvsDirty);
    EXPECT_FLOAT_EQ(rd.vertices[0].uv.x, 0.0f);
    // The top edge is at pixel 32 of 64, so 0.5. The pivot cancels out, because the stored
    // transform adds back what the positions had subtracted.
    EXPECT_FLOAT_EQ(rd.vertices[0].uv.y, 0.5f);
    EXPECT_FLOAT_EQ(rd.vertices[3].uv.x, 0.5f);
    EXPECT_FLOAT_EQ(rd.vertices[3].uv.y, 0.0f);
}

TEST_F(SpriteTest, StoredMeshWithBadIndicesIsDropped)
{
    // The quad has vertices 0 to 3, so index 4 is out of range in the second case. The third has
    // four indices, which do not form whole triangles.
    const struct
    {
        std::vector<uint16_t> indices;
        bool kept;
    } cases[] = {
        {{0, 1, 2, 2, 1, 3}, true},
        {{0, 1, 2, 2, 1, 4}, false},
        {{0, 1, 2, 2}, false},
    };
    for (const auto& c : cases)
    {
        Sprite* sprite = MakeSprite(nullptr, Rectf(0, 0, 10, 10), Vector2f(0.5f, 0.5f));
        SpriteRenderData& rd = sprite->GetRenderDataForPlayMode();
        rd.indices.assign(c.indices.data(), c.indices.data() + c.indices.size());
        // Declared before the wake-up call so that the message logged there is captured.
        LogRecorder log;
        sprite->AwakeFromLoad(kDidLoadFromDisk);
        // Vertices and indices are dropped together, so a rejected sprite ends up with an empty
        // mesh and not half of one.
        EXPECT_EQ(rd.vertices.size(), c.kept ? 4u : 0u);
        EXPECT_EQ(rd.indices.size(), c.kept ? c.indices.size() : 0u);
        // A rejected mesh logs exactly one message, which names the sprite, and an accepted one
        // logs nothing. ASSERT is needed because the next check reads entry 0.
        ASSERT_EQ(log.Entries().size(), c.kept ? 0u : 1u);
        if (!c.kept)
            EXPECT_NE(log.Entries()[0].text.find("'Hero'"), std::string::npos) << log.Entries()[0].text;
    }
}

}  // namespace
