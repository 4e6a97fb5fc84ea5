// A tight sprite of a ring drawn on Mesa's headless OpenGL ES context with the built-in sprite material: its mesh is
// the traced outline (the hole left open), and the frame shows every ring texel. A texture atlas of five generated
// textures is packed, uploaded and read back. Frames and the atlas are written as PNGs for a person to look at.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureAtlas.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"

#include "BuiltDataTestSupport.h"
#include "GLESDrawSupport.h"
#include "Tools/DataBuilder/BuiltinResourcesSupport.h"
#include "SpriteDrawSupport.h"

namespace
{
// Two tests check sprite geometry and texture packing against pixels that can be computed again.
// Small functions define a ring picture and measure how far a point lies from a triangle list, so
// the first test can check the sprite's mesh on the CPU before it draws the same sprite and
// compares the frame with the same ring function. The second test stays with texture memory: it
// packs generated textures and compares each packed rectangle byte for byte with its source. Both
// rely on the suite's device and resources being started first, and both write enlarged pictures
// only after their comparisons.
const int kFrame = 64;
// Radii in pixels about the frame's centre (32, 32): the ring is 8 pixels wide and stays 2 pixels
// clear of the frame's edges.
const float kOuter = 30.0f, kInner = 22.0f;

// Tests the pixel's centre, hence the added 0.5, and both radii count as inside. On row 31 pixel
// 61 is 29.5 from the centre and belongs to the ring, while pixel 62 at 30.5 does not; towards the
// hole, pixel 54 at 22.5 belongs and pixel 53 at 21.5 does not.
bool InRing(int x, int y)
{
    const float d = std::hypot(x + 0.5f - 32.0f, y + 0.5f - 32.0f);
    return d <= kOuter && d >= kInner;
}

// Ring texels: colours that change across the texture; transparent outside the ring.
void RingTexel(int x, int y, uint8_t* out)
{
    // Red and green run from 60 to 60 + 63 * 3 = 249, so they fit a byte without wrapping and a
    // ring pixel left black can't pass for a drawn one.
    out[0] = (uint8_t)(60 + x * 3);
    out[1] = (uint8_t)(60 + y * 3);
    out[2] = 200;
    // Only alpha changes outside the ring. The colour stays bright there, so a draw that ignored
    // alpha would show up as lit pixels.
    out[3] = InRing(x, y) ? 255 : 0;
}

// Twice the signed area of the triangle a, b, p: positive when p is left of the direction from a
// to b with y up, negative when right, zero on the line.
float Cross(const Vector2f& a, const Vector2f& b, const Vector2f& p)
{
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// Projects p onto the line through a and b and clamps the position t to 0..1, so that beyond an
// end the distance is taken to that end point.
float SegmentDistance(const Vector2f& p, const Vector2f& a, const Vector2f& b)
{
    const Vector2f ab = b - a;
    const float len2 = SqrMagnitude(ab);
    // An edge of zero length would divide by zero; t = 0 makes it the distance to a.
    const float t = len2 > 0 ? std::min(1.0f, std::max(0.0f, Dot(p - a, ab) / len2)) : 0.0f;
    return Magnitude(p - (a + ab * t));
}

// Distance in pixels from p to the mesh (0 inside a triangle).
float MeshDistance(const Vector2f& p, const std::vector<Vector2f>& v, const dynamic_array<uint16_t>& idx)
{
    // With no triangles this large value is returned, so an empty mesh counts as far from every
    // point.
    float best = 1e30f;
    for (size_t t = 0; t + 2 < idx.size(); t += 3)
    {
        const Vector2f &a = v[idx[t]], &b = v[idx[t + 1]], &c = v[idx[t + 2]];
        const float d1 = Cross(a, b, p), d2 = Cross(b, c, p), d3 = Cross(c, a, p);
        // Outside means the three signs are mixed; zeros count as inside and either winding works.
        // For (0,0), (4,0), (0,4) the point (1,1) gives 4, 8, 4 and is inside, while (5,0) gives
        // 0, -4, 20 and is outside, at distance 1.
        if (!((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0)))
            return 0.0f;
        best = std::min({best, SegmentDistance(p, a, b), SegmentDistance(p, b, c), SegmentDistance(p, c, a)});
    }
    return best;
}

// A copy of an RGBA32 image, each pixel a square of `scale` pixels, for a person to look at.
void Enlarge(const Image& source, int scale, Image& out)
{
    // Integer division picks the source pixel: at scale 6 the output columns 12 to 17 all read
    // source column 2. Four bytes are copied per pixel, whatever the source's format.
    out.SetImage(source.GetWidth() * scale, source.GetHeight() * scale, kTexFormatRGBA32, false);
    for (int y = 0; y < out.GetHeight(); ++y)
        for (int x = 0; x < out.GetWidth(); ++x)
            std::copy(source.GetRowPtr(y / scale) + (size_t)(x / scale) * 4,
                      source.GetRowPtr(y / scale) + (size_t)(x / scale) * 4 + 4, out.GetRowPtr(y) + (size_t)x * 4);
}

// Draws a one-pixel line into an RGBA32 image.
void DrawLine(Image& image, Vector2f a, Vector2f b, const uint8_t colour[4])
{
    // Two samples per pixel along the longer axis leave no gaps, and the added 1 keeps the
    // division by steps valid when a equals b. A span of 6 pixels gives 13 steps of about 0.46
    // pixel.
    const int steps = (int)std::ceil(std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y)) * 2.0f) + 1;
    for (int i = 0; i <= steps; ++i)
    {
        const Vector2f p = a + (b - a) * ((float)i / steps);
        // A point on the far border is one past the last pixel, 384 in a 384 pixel image, so it is
        // clamped to 383 to stay inside the row.
        const int x = std::min(image.GetWidth() - 1, std::max(0, (int)std::floor(p.x)));
        const int y = std::min(image.GetHeight() - 1, std::max(0, (int)std::floor(p.y)));
        std::copy(colour, colour + 4, image.GetRowPtr(y) + (size_t)x * 4);
    }
}

// Both tests share the statics filled once below; the textures, sprites and renderers they build
// go through Make and last for one test.
class SpriteOutlineDraw : public SpriteDrawSuite<SpriteOutlineDraw>
{
protected:
    // The resources file is written before the device starts with the built-ins. A fatal failure
    // in writing leaves this function early, and the base SetUp then stops each test that finds a
    // null device.
    static void SetUpTestSuite()
    {
        InitializeDataBuilderRuntime();
        InitializeAsyncReadManager();
        ASSERT_NO_FATAL_FAILURE(builttest::WriteBuiltinResources("korva_sprite_outline_draw", s_Folder));
        s_File = s_Folder + "/" + kBuiltinResourcesFileName;
        s_Device = builttest::StartDeviceWithBuiltins(kFrame, kFrame, s_SavedCaps, false);
        ASSERT_NE(s_Device, nullptr);
    }

    void Draw(SpriteRenderer& renderer, Image& image) { drawtest::DrawSprite(*s_Device, renderer, kFrame, image); }

    // The folder is made on every call; when it already exists mkdir fails without changing it, so
    // the result is not looked at.
    static std::string OutputPath(const char* name)
    {
        mkdir(SPRITE_OUTLINE_DRAW_OUTPUT, 0755);
        // One file per API: the ES 2.0 run writes beside the ES 3 one.
        return std::string(SPRITE_OUTLINE_DRAW_OUTPUT) + "/es" + std::to_string(glestest::ProcessAPI()) + "_" + name;
    }
};

// Checks the mesh first and the picture second, so a wrong outline is told apart from a wrong
// draw.
TEST_F(SpriteOutlineDraw, TightRingSpriteDrawsItsTracedMesh)
{
    Texture2D* texture = Make<Texture2D>();
    ASSERT_TRUE(texture->InitTexture(kFrame, kFrame, kTexFormatRGBA32, 0, 1));
    uint8_t* pixels = texture->GetRawImageData();
    for (int y = 0; y < kFrame; ++y)
        for (int x = 0; x < kFrame; ++x)
            RingTexel(x, y, pixels + ((size_t)y * kFrame + x) * 4);
    texture->UpdateImageDataDontTouchMipmap();
    // Made after its texture and before its renderer, so that TearDown destroys the renderer, then
    // the sprite, then the texture.
    Sprite* sprite = Make<Sprite>();
    // At 32 pixels per unit with a centred pivot, 64 pixels span -1 to 1. Under the identity
    // matrices of SetUp that fills clip space, one texel per frame pixel.
    ASSERT_TRUE(sprite->Initialize(texture, Rectf(0, 0, kFrame, kFrame), Vector2f(0.5f, 0.5f), kFrame / 2.0f, 0,
                                   kSpriteMeshTypeTight, Vector4f()));
    SpriteRenderData& rd = sprite->GetRenderDataForPlayMode();
    rd.CalculateUVs(false);

    // The mesh in texture pixels: the traced outline, not a quad, covering every ring pixel's centre within the
    // half pixel of the final snap and leaving the hole's centre open.
    std::vector<Vector2f> mesh;
    // Undoes the pivot and scale: x = -1 becomes pixel 0, 0 becomes 32 and 1 becomes 64.
    for (const SpriteVertex& v : rd.vertices)
        mesh.push_back(Vector2f(v.pos.x * 32.0f + 32.0f, v.pos.y * 32.0f + 32.0f));
    ASSERT_GT(mesh.size(), 8u);
    // MeshDistance reads whole triangles and looks vertices up without a range check, so the
    // indices are checked before it is called.
    ASSERT_EQ(rd.indices.size() % 3, 0u);
    for (uint16_t index : rd.indices)
        ASSERT_LT(index, mesh.size());
    // The extra 1e-4 in the limit absorbs float rounding in the distance.
    int uncovered = 0;
    for (int y = 0; y < kFrame; ++y)
        for (int x = 0; x < kFrame; ++x)
            if (InRing(x, y) && MeshDistance(Vector2f(x + 0.5f, y + 0.5f), mesh, rd.indices) > 0.5f + 1e-4f)
                ++uncovered;
    EXPECT_EQ(uncovered, 0);
    // The nearest ring texels are about 22 pixels from the centre, so a limit of 10 lets triangles
    // cut some way into the hole, while a filled hole would give 0.
    EXPECT_GT(MeshDistance(Vector2f(32, 32), mesh, rd.indices), 10.0f) << "the hole's centre is open";

    SpriteRenderer* renderer = Make<SpriteRenderer>();
    renderer->SmartReset();
    renderer->SetSprite(PPtr<Sprite>(sprite));
    renderer->SetColor(ColorRGBAf(1, 1, 1, 1));
    Image frame;
    Draw(*renderer, frame);

    // Every ring texel shows as it is; outside the mesh the frame stays black.
    int wrong = 0, drawnOutsideRing = 0;
    for (int y = 0; y < kFrame; ++y)
        for (int x = 0; x < kFrame; ++x)
        {
            uint8_t texel[4];
            RingTexel(x, y, texel);
            const uint8_t* pixel = frame.GetRowPtr(y) + (size_t)x * 4;
            if (InRing(x, y))
            {
                // A difference of 1 is allowed for rounding. The break counts a pixel once however
                // many channels differ, and only the first wrong pixel is reported in full.
                for (int c = 0; c < 3; ++c)
                    if (std::abs(pixel[c] - texel[c]) > 1)
                    {
                        if (wrong++ == 0)
                            ADD_FAILURE() << "ring pixel (" << x << ", " << y << ") channel " << c << ": "
                                          << (int)pixel[c] << ", expected " << (int)texel[c];
                        break;
                    }
            }
            else if (pixel[0] != 0 || pixel[1] != 0 || pixel[2] != 0)
                ++drawnOutsideRing;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(drawnOutsideRing, 0) << "transparent texels inside the mesh blend to nothing";
    EXPECT_TRUE(ConvertImageToPNGFile(frame, OutputPath("ring_sprite.png").c_str()));

    // The frame enlarged six times with the triangles outlined.
    const int scale = 6;
    Image large;
    Enlarge(frame, scale, large);
    const uint8_t edge[4] = {255, 255, 255, 255};
    // Frame pixels match texture pixels one to one, so mesh positions only need the scale. The
    // remainder closes each triangle with edges 0-1, 1-2 and 2-0.
    for (size_t t = 0; t + 2 < rd.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k)
            DrawLine(large, mesh[rd.indices[t + k]] * (float)scale, mesh[rd.indices[t + (k + 1) % 3]] * (float)scale,
                     edge);
    EXPECT_TRUE(ConvertImageToPNGFile(large, OutputPath("ring_sprite_triangles.png").c_str()));
}

// The sizes all differ, so rectangles returned in the wrong order fail the size checks as well as
// the byte comparison.
TEST_F(SpriteOutlineDraw, FiveTexturesPackIntoOneAtlas)
{
    const struct
    {
        int w, h;
        uint8_t r, g, b;
    } specs[] = {{64, 32, 230, 40, 40}, {32, 32, 40, 200, 60}, {16, 48, 50, 80, 230}, {48, 16, 240, 200, 30},
                 {8, 8, 200, 60, 220}};
    std::vector<Texture2D*> textures;
    for (const auto& s : specs)
    {
        Texture2D* texture = Make<Texture2D>();
        ASSERT_TRUE(texture->InitTexture(s.w, s.h, kTexFormatRGBA32, 0, 1));
        uint8_t* p = texture->GetRawImageData();
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
            {
                uint8_t* texel = p + ((size_t)y * s.w + x) * 4;
                // A checker of the colour and a darker shade, with a gradient: a shifted copy would show.
                const bool dark = ((x / 4) + (y / 4)) % 2 == 1;
                texel[0] = (uint8_t)(dark ? s.r / 2 : s.r);
                texel[1] = (uint8_t)(dark ? s.g / 2 : s.g);
                // Blue rises by one per column and never reaches the 255 limit with these sizes;
                // alpha falls by one per row. No two texels of a texture are alike: (5, 2) of the
                // first is dark and holds 115, 20, 45, 253.
                texel[2] = (uint8_t)std::min(255, s.b + x);
                texel[3] = (uint8_t)(255 - y);
            }
        texture->UpdateImageDataDontTouchMipmap();
        textures.push_back(texture);
    }
    Texture2D* atlas = Make<Texture2D>();
    // Sized beforehand because the packer gets a bare pointer; entry i belongs to texture i.
    std::vector<Rectf> rects(textures.size());
    ASSERT_TRUE(PackTextureAtlasSimple(atlas, 1024, (int)textures.size(), textures.data(), rects.data(), 2, true,
                                       false));
    // The comparison below depends on this byte order, alpha first.
    ASSERT_EQ(atlas->GetTextureFormat(), kTexFormatARGB32);
    const int W = atlas->GetDataWidth(), H = atlas->GetDataHeight();
    EXPECT_TRUE(atlas->IsUploaded());
    const uint8_t* a = atlas->GetRawImageData();
    ASSERT_NE(a, nullptr);
    for (size_t i = 0; i < textures.size(); ++i)
    {
        // The rectangles are fractions of the atlas. Rounding matters because a product such as
        // 33.9999 would be cut to 33 by a plain cast and shift the whole comparison.
        const int x0 = (int)std::lround(rects[i].x * W), y0 = (int)std::lround(rects[i].y * H);
        EXPECT_EQ((int)std::lround(rects[i].width * W), specs[i].w) << i;
        EXPECT_EQ((int)std::lround(rects[i].height * H), specs[i].h) << i;
        const uint8_t* t = textures[i]->GetRawImageData();
        int wrong = 0;
        for (int y = 0; y < specs[i].h; ++y)
            for (int x = 0; x < specs[i].w; ++x)
            {
                const uint8_t* texel = t + ((size_t)y * specs[i].w + x) * 4;
                // Rows step by the atlas width W here and by the texture's own width in the
                // source. The source's 115, 20, 45, 253 must appear as 253, 115, 20, 45, with no
                // tolerance.
                const uint8_t* argb = a + ((size_t)(y0 + y) * W + (x0 + x)) * 4;
                if (argb[0] != texel[3] || argb[1] != texel[0] || argb[2] != texel[1] || argb[3] != texel[2])
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0) << "texture " << i;
    }
    // As RGBA for the picture.
    Image picture(W, H, kTexFormatRGBA32);
    ImageReference level;
    ASSERT_TRUE(atlas->GetWriteImageReference(&level, 0, 0));
    // Enlarge copies bytes unchanged into an RGBA32 image, so the atlas's ARGB32 pixels are
    // brought into that order first.
    picture.BlitImage(level);
    Image large;
    Enlarge(picture, 4, large);
    EXPECT_TRUE(ConvertImageToPNGFile(large, OutputPath("atlas.png").c_str()));
}
} // namespace
