#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureAtlas.h"
#include "Runtime/Utilities/LogAssert.h"
#include "TextureKindsSupport.h"

namespace
{
const char kNoData[] = "Could not read texture data for texture 'Missing'. Make sure that Read/Write access is enabled "
                       "in the texture importer advanced settings\n";

class TextureAtlasTest : public TextureKindsTest
{
protected:
    // A texture whose every byte is its own: byte i of the data is seed + i (mod 251), alpha never zero.
    Texture2D* Filled(int w, int h, TextureFormat format, bool mips, uint8_t seed, const char* name = "Fixture")
    {
        Texture2D* texture = Make<Texture2D>(name);
        EXPECT_TRUE(texture->InitTexture(w, h, format, mips ? Texture2D::kMipmapMask : 0, 1));
        const uint32_t size = texture->GetTextureData()->GetDataSize();
        uint8_t* p = texture->GetRawImageData();
        for (uint32_t i = 0; i < size; ++i)
            p[i] = (uint8_t)((seed + i) % 251 + 1);
        return texture;
    }
    // The atlas rectangle of a texture in pixels.
    static RectT<int> Pixels(const Rectf& r, Texture2D* atlas)
    {
        const int W = atlas->GetDataWidth(), H = atlas->GetDataHeight();
        return RectT<int>((int)(r.x * W + 0.5f), (int)(r.y * H + 0.5f), (int)(r.width * W + 0.5f),
                          (int)(r.height * H + 0.5f));
    }
    // RGBA32 texel (x, y) of level 0 compared with the ARGB32 atlas at (ax, ay).
    static bool SameTexel(Texture2D* texture, int x, int y, Texture2D* atlas, int ax, int ay)
    {
        const uint8_t* t = texture->GetRawImageData() + ((size_t)y * texture->GetDataWidth() + x) * 4;
        const uint8_t* a = atlas->GetRawImageData() + ((size_t)ay * atlas->GetDataWidth() + ax) * 4;
        return a[0] == t[3] && a[1] == t[0] && a[2] == t[1] && a[3] == t[2];
    }
};

TEST(TextureAtlasNodes, InsertSplitsOrTakesTheLeaf)
{
    const struct
    {
        float w, h, padding;
        bool align4;
        bool split;
    } cases[] = {
        {16, 16, 2, false, false}, // exactly the leaf less 2 x padding
        {17, 18, 2, false, false},
        {15, 16, 2, false, true},  // 5 to spare across: split
        {17, 17, 0, true, false},  // aligned: under 4 to spare on both sides
        {16, 17, 0, true, true},
    };
    for (const auto& c : cases)
    {
        Node root;
        root.rect = Rectf(0, 0, 20, 20);
        Node* leaf = root.Insert(c.w, c.h, c.padding, c.align4);
        ASSERT_NE(leaf, nullptr) << c.w << "x" << c.h;
        EXPECT_EQ(leaf == &root, !c.split) << c.w << "x" << c.h;
        EXPECT_TRUE(leaf->taken);
        EXPECT_EQ(leaf->rect.x, 0.0f);
        EXPECT_EQ(leaf->rect.y, 0.0f);
    }
    // Too large, and a taken leaf: null.
    Node root;
    root.rect = Rectf(0, 0, 20, 20);
    EXPECT_EQ(root.Insert(21, 4, 0, false), nullptr);
    EXPECT_EQ(root.Insert(20, 19, 1, false), nullptr) << "20 - 1 + 0.5 < 20";
    ASSERT_NE(root.Insert(20, 20, 0, false), nullptr);
    EXPECT_EQ(root.Insert(1, 1, 0, false), nullptr);
    // Aligned splits start the remainder on a multiple of 4.
    Node aligned;
    aligned.rect = Rectf(0, 0, 64, 64);
    Node* first = aligned.Insert(10, 64, 0, true);
    ASSERT_NE(first, nullptr);
    Node* second = aligned.Insert(10, 64, 0, true);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->rect.x, 12.0f);
    aligned.Reset();
    EXPECT_EQ(aligned.child[0], nullptr);
    EXPECT_FALSE(aligned.taken);
}

TEST_F(TextureAtlasTest, AtlasSizes)
{
    const struct
    {
        const char* name;
        std::vector<std::pair<int, int> > sizes;
        int max;
        int atlasW, atlasH;
        std::vector<Rectf> rects;
    } cases[] = {
        {"one 64x64", {{64, 64}}, 1024, 64, 64, {Rectf(0, 0, 1, 1)}},
        {"two 64x64", {{64, 64}, {64, 64}}, 1024, 128, 64, {Rectf(0, 0, 0.5f, 1), Rectf(0.5f, 0, 0.5f, 1)}},
        {"2048x512 under 1024", {{2048, 512}}, 1024, 1024, 512, {Rectf(0, 0, 1, 1)}},
        {"max 4 acts as 8", {{8, 8}}, 4, 8, 8, {Rectf(0, 0, 1, 1)}},
        // 32 x 32 grows by the smaller side (height on ties) to 64 x 128.
        {"grows to fit", {{64, 8}, {8, 64}}, 1024, 64, 128, {Rectf(0, 0, 1, 0.0625f), Rectf(0, 0.0625f, 0.125f, 0.5f)}},
    };
    for (const auto& c : cases)
    {
        std::vector<Texture2D*> textures;
        for (const auto& s : c.sizes)
            textures.push_back(Filled(s.first, s.second, kTexFormatRGBA32, false, 7));
        Texture2D* atlas = Make<Texture2D>("Atlas");
        std::vector<Rectf> rects(textures.size());
        ASSERT_TRUE(PackTextureAtlas(atlas, c.max, (int)textures.size(), textures.data(), rects.data(), 0, 0))
            << c.name;
        EXPECT_EQ(atlas->GetDataWidth(), c.atlasW) << c.name;
        EXPECT_EQ(atlas->GetDataHeight(), c.atlasH) << c.name;
        EXPECT_EQ(rects, c.rects) << c.name;
    }
}

TEST_F(TextureAtlasTest, FailuresToFitAndToCreate)
{
    // Five 4x4 textures never fit an 8x8 atlas and cannot shrink: false after the shrink rounds, silently.
    std::vector<Texture2D*> small;
    for (int i = 0; i < 5; ++i)
        small.push_back(Filled(4, 4, kTexFormatRGBA32, false, (uint8_t)i));
    Texture2D* atlas = Make<Texture2D>("Atlas");
    std::vector<Rectf> rects(5);
    {
        LogRecorder log;
        EXPECT_FALSE(PackTextureAtlas(atlas, 8, 5, small.data(), rects.data(), 0, 0));
        EXPECT_TRUE(log.Entries().empty());
    }
    // Larger textures shrink to 3/4 per round until they fit: four 8x8 in an 8x8 atlas end as 4x4.
    std::vector<Texture2D*> shrinking;
    for (int i = 0; i < 4; ++i)
        shrinking.push_back(Filled(8, 8, kTexFormatRGBA32, false, (uint8_t)i));
    ASSERT_TRUE(PackTextureAtlas(atlas, 8, 4, shrinking.data(), rects.data(), 0, 0));
    EXPECT_EQ(atlas->GetDataWidth(), 8);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rects[i].width, 0.5f) << i;

    // A row wider than the largest texture with padding: the atlas cannot be made.
    Texture2D* wide = Filled(16384, 1, kTexFormatAlpha8, false, 1);
    LogRecorder log;
    EXPECT_FALSE(PackTextureAtlas(atlas, 32768, 1, &wide, rects.data(), 1, 0));
    EXPECT_TRUE(log.Contains("Unable to init atlas texture", kError));
}

TEST_F(TextureAtlasTest, UncompressedCopies)
{
    // RGBA32 textures with and without mips: an ARGB32 atlas with mips, each level in its place.
    Texture2D* a = Filled(16, 16, kTexFormatRGBA32, true, 3);
    Texture2D* b = Filled(8, 8, kTexFormatRGBA32, false, 90);
    Texture2D* textures[2] = {a, b};
    Texture2D* atlas = Make<Texture2D>("Atlas");
    Rectf rects[2];
    ASSERT_TRUE(PackTextureAtlas(atlas, 1024, 2, textures, rects, 0, 0));
    EXPECT_EQ(atlas->GetTextureFormat(), kTexFormatARGB32);
    EXPECT_TRUE(atlas->HasMipMap());
    for (int i = 0; i < 2; ++i)
    {
        const RectT<int> r = Pixels(rects[i], atlas);
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                ASSERT_TRUE(SameTexel(textures[i], x, y, atlas, r.x + x, r.y + y)) << i << " " << x << "," << y;
    }
    // Level 1 of the first texture at half the position.
    const RectT<int> r = Pixels(rects[0], atlas);
    ImageReference atlasLevel, sourceLevel;
    ASSERT_TRUE(atlas->GetWriteImageReference(&atlasLevel, 0, 1));
    ASSERT_TRUE(a->GetWriteImageReference(&sourceLevel, 0, 1));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const uint8_t* s = sourceLevel.GetRowPtr(y) + x * 4;
            const uint8_t* d = atlasLevel.GetRowPtr(r.y / 2 + y) + (r.x / 2 + x) * 4;
            ASSERT_TRUE(d[0] == s[3] && d[1] == s[0] && d[2] == s[1] && d[3] == s[2]) << x << "," << y;
        }

    // A texture without pixels after a readable one of the same size that had to be decompressed: its place stays
    // transparent black, not a copy of the texture before it.
    Texture2D* readable = Filled(8, 8, kTexFormatETC2_RGB, false, 5);
    Texture2D* gone = Filled(8, 8, kTexFormatRGBA32, false, 6);
    gone->SetIsReadable(false);
    gone->UpdateImageData();
    ASSERT_EQ(gone->GetTextureData(), nullptr);
    Texture2D* pair[2] = {readable, gone};
    {
        LogRecorder log;
        ASSERT_TRUE(PackTextureAtlas(atlas, 1024, 2, pair, rects, 0, 0));
    }
    EXPECT_EQ(atlas->GetTextureFormat(), kTexFormatARGB32);
    const RectT<int> full = Pixels(rects[0], atlas);
    int opaque = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            opaque += atlas->GetRawImageData()[((size_t)(full.y + y) * atlas->GetDataWidth() + full.x + x) * 4] != 0;
    EXPECT_EQ(opaque, 64) << "the readable texture, decompressed";
    const RectT<int> empty = Pixels(rects[1], atlas);
    EXPECT_EQ(empty.width, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const uint8_t* d = atlas->GetRawImageData() + ((size_t)(empty.y + y) * atlas->GetDataWidth() + empty.x + x) * 4;
            ASSERT_EQ(d[0] | d[1] | d[2] | d[3], 0) << x << "," << y;
        }
}

TEST_F(TextureAtlasTest, AtlasFormats)
{
    const struct
    {
        const char* name;
        std::vector<TextureFormat> formats;
        std::vector<bool> mips;
        int max;
        bool argb4444, rgba4444;
        TextureFormat atlas;
    } cases[] = {
        {"all DXT1", {kTexFormatDXT1, kTexFormatDXT1}, {true, true}, 1024, false, false, kTexFormatDXT1},
        {"DXT1 and DXT5", {kTexFormatDXT1, kTexFormatDXT5}, {true, true}, 1024, false, false, kTexFormatDXT5},
        {"DXT mixed mips", {kTexFormatDXT1, kTexFormatDXT1}, {true, false}, 1024, false, false, kTexFormatARGB32},
        {"DXT halved", {kTexFormatDXT1}, {false}, 8, false, false, kTexFormatARGB32},
        {"DXT and RGBA32", {kTexFormatDXT1, kTexFormatRGBA32}, {false, false}, 1024, false, false, kTexFormatARGB32},
        {"4444, both supported", {kTexFormatARGB4444, kTexFormatRGBA4444}, {false, false}, 1024, true, true, kTexFormatARGB4444},
        {"4444, RGBA only", {kTexFormatARGB4444, kTexFormatRGBA4444}, {false, false}, 1024, false, true, kTexFormatRGBA4444},
        {"4444, none", {kTexFormatARGB4444}, {false}, 1024, false, false, kTexFormatARGB32},
        {"4444 and RGBA32", {kTexFormatARGB4444, kTexFormatRGBA32}, {false, false}, 1024, true, true, kTexFormatARGB32},
    };
    for (const auto& c : cases)
    {
        gGraphicsCaps.supportsTextureFormat[kTexFormatARGB4444] = c.argb4444;
        gGraphicsCaps.supportsTextureFormat[kTexFormatRGBA4444] = c.rgba4444;
        std::vector<Texture2D*> textures;
        for (size_t i = 0; i < c.formats.size(); ++i)
            textures.push_back(Filled(16, 16, c.formats[i], c.mips[i], (uint8_t)(i * 40)));
        Texture2D* atlas = Make<Texture2D>("Atlas");
        std::vector<Rectf> rects(textures.size());
        ASSERT_TRUE(PackTextureAtlas(atlas, c.max, (int)textures.size(), textures.data(), rects.data(), 0, 0))
            << c.name;
        EXPECT_EQ(atlas->GetTextureFormat(), c.atlas) << c.name;
    }
}

TEST_F(TextureAtlasTest, BlockCopies)
{
    // DXT1 with mips: blocks copied level by level at the aligned nodes.
    Texture2D* big = Filled(16, 16, kTexFormatDXT1, true, 11);
    Texture2D* small = Filled(8, 8, kTexFormatDXT1, true, 77);
    Texture2D* textures[2] = {big, small};
    Texture2D* atlas = Make<Texture2D>("Atlas");
    Rectf rects[2];
    ASSERT_TRUE(PackTextureAtlas(atlas, 1024, 2, textures, rects, 1, 0));
    ASSERT_EQ(atlas->GetTextureFormat(), kTexFormatDXT1);
    const int W = atlas->GetDataWidth();
    for (int i = 0; i < 2; ++i)
    {
        const RectT<int> r = Pixels(rects[i], atlas);
        EXPECT_EQ(r.x % 4, 0);
        EXPECT_EQ(r.y % 4, 0);
        // Level 0: block rows of the texture at ((y / 4) * (W / 4) + x / 4) * 8.
        const int blocksAcross = textures[i]->GetDataWidth() / 4;
        for (int row = 0; row < textures[i]->GetDataHeight() / 4; ++row)
        {
            const uint8_t* src = textures[i]->GetRawImageData() + (size_t)row * blocksAcross * 8;
            const uint8_t* dst = atlas->GetRawImageData() + ((size_t)(r.y / 4 + row) * (W / 4) + r.x / 4) * 8;
            EXPECT_EQ(std::memcmp(src, dst, (size_t)blocksAcross * 8), 0) << i << " row " << row;
        }
    }

    // DXT1 into a DXT5 atlas: each block gains an opaque alpha block before its colour block.
    Texture2D* five = Filled(8, 8, kTexFormatDXT5, false, 30);
    Texture2D* one = Filled(8, 8, kTexFormatDXT1, false, 60);
    Texture2D* mixed[2] = {five, one};
    ASSERT_TRUE(PackTextureAtlas(atlas, 1024, 2, mixed, rects, 0, 0));
    ASSERT_EQ(atlas->GetTextureFormat(), kTexFormatDXT5);
    const RectT<int> r = Pixels(rects[1], atlas);
    const int blocksAcross = atlas->GetDataWidth() / 4;
    const uint8_t* block = atlas->GetRawImageData() + ((size_t)(r.y / 4) * blocksAcross + r.x / 4) * 16;
    EXPECT_EQ(std::memcmp(block + 8, one->GetRawImageData(), 8), 0);
    EXPECT_EQ(block[0], 255);

    // A compressed texture without pixel bytes: logged by name, its place left zero, packing goes on.
    Texture2D* missing = Make<Texture2D>("Missing");
    ASSERT_TRUE(missing->InitTexture(0, 0, kTexFormatDXT1, 0, 1));
    Texture2D* withMissing[2] = {Filled(8, 8, kTexFormatDXT1, false, 3), missing};
    LogRecorder log;
    EXPECT_TRUE(PackTextureAtlas(atlas, 1024, 2, withMissing, rects, 0, 0));
    EXPECT_EQ(atlas->GetTextureFormat(), kTexFormatDXT1);
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].text, kNoData);
}

TEST_F(TextureAtlasTest, SimplePackingAndUpload)
{
    Texture2D* a = Filled(32, 32, kTexFormatRGBA32, false, 1);
    Texture2D* b = Filled(16, 16, kTexFormatRGBA32, false, 2);
    Texture2D* list[4] = {a, nullptr, b, a};
    Rectf rects[4] = {Rectf(9, 9, 9, 9), Rectf(9, 9, 9, 9), Rectf(9, 9, 9, 9), Rectf(9, 9, 9, 9)};
    Texture2D* atlas = Make<Texture2D>("Atlas");
    ASSERT_TRUE(PackTextureAtlasSimple(atlas, 1024, 4, list, rects, 0, false, false));
    EXPECT_EQ(rects[0], rects[3]);
    EXPECT_EQ(rects[1], Rectf(0, 0, 0, 0));
    EXPECT_NE(rects[0], rects[2]);
    EXPECT_EQ(atlas->GetDataWidth() * atlas->GetDataHeight(), 64 * 32) << "the repeated texture packed once";
    EXPECT_FALSE(atlas->IsUploaded());

    // Only nulls: nothing packed, still true.
    Texture2D* nulls[2] = {nullptr, nullptr};
    EXPECT_TRUE(PackTextureAtlasSimple(atlas, 1024, 2, nulls, rects, 0, false, false));
    EXPECT_EQ(rects[0], Rectf(0, 0, 0, 0));

    // The device's largest texture size limits the atlas: 128 halves to 64.
    gGraphicsCaps.maxTextureSize = 64;
    Texture2D* large = Filled(128, 128, kTexFormatRGBA32, false, 4);
    ASSERT_TRUE(PackTextureAtlasSimple(atlas, 1024, 1, &large, rects, 0, false, false));
    EXPECT_EQ(atlas->GetDataWidth(), 64);
    gGraphicsCaps.maxTextureSize = 4096;

    // Upload: the mip maps of an uncompressed atlas are rebuilt, then the atlas goes to the device.
    Texture2D* mipped = Filled(16, 16, kTexFormatRGBA32, true, 5);
    ASSERT_TRUE(PackTextureAtlasSimple(atlas, 1024, 1, &mipped, rects, 0, true, false));
    EXPECT_TRUE(atlas->IsUploaded());
    EXPECT_TRUE(atlas->GetIsReadable());
    ImageReference level1;
    ASSERT_TRUE(atlas->GetWriteImageReference(&level1, 0, 1));
    std::vector<uint8_t> zero(8 * 8 * 4, 0);
    EXPECT_NE(std::memcmp(level1.GetImageData(), zero.data(), zero.size()), 0) << "level 1 rebuilt from level 0";

    // No longer readable and no longer kept on the device: the upload says so and an unload deletes it.
    atlas->SetIsUnreloadable(true);
    ASSERT_TRUE(PackTextureAtlasSimple(atlas, 1024, 1, &mipped, rects, 0, true, true));
    EXPECT_TRUE(atlas->IsUploaded());
    EXPECT_FALSE(atlas->GetIsReadable());
    const std::vector<std::string> uploads = CallsOf("UploadTexture2D(");
    ASSERT_GE(uploads.size(), 2u);
    EXPECT_EQ(std::stoul(ArgOf(uploads[uploads.size() - 2], 8)) & 16u, 16u);
    EXPECT_EQ(std::stoul(ArgOf(uploads.back(), 8)) & 16u, 0u);
    atlas->UnloadFromGfxDevice(false);
    EXPECT_FALSE(atlas->IsUploaded());

    // A DXT atlas is uploaded as it is: no rebuild (which would log that compressed mips cannot be rebuilt).
    Texture2D* dxt = Filled(16, 16, kTexFormatDXT1, true, 6);
    Texture2D* dxtAtlas = Make<Texture2D>("DXT atlas");
    LogRecorder log;
    ASSERT_TRUE(PackTextureAtlasSimple(dxtAtlas, 1024, 1, &dxt, rects, 0, true, false));
    EXPECT_EQ(dxtAtlas->GetTextureFormat(), kTexFormatDXT1);
    EXPECT_TRUE(dxtAtlas->IsUploaded());
    EXPECT_EQ(std::stoi(ArgOf(CallsOf("UploadTexture2D(").back(), 6)), (int)kTexFormatDXT1);
    EXPECT_TRUE(log.Entries().empty());
}
} // namespace
