// The splat database built in code: layer weights from the alpha maps and their messages, replacement of missing
// maps, the base map against a reference worked out here, tiling, the specular/metallic map, colour spaces, both
// threads and degenerate sizes. The base maps of the reference fixture are written as PNG.
#include <gtest/gtest.h>

#include <thread>

#include "LogCapture.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "SplatTestSupport.h"
#include "Runtime/Misc/PlayerColorSpaceScope.h"

namespace
{
using splattest::SplatFixture;

// Each test builds a terrain, sets the resolutions, layers and alpha maps of its splat database,
// triggers the computation through RecalculateBasemap or AwakeFromLoad, and compares pixels. The
// helpers below give uniform weights and count log lines of one kind.
class SplatDatabaseTest : public SplatFixture
{
protected:
    // Layer weights of the colour's channels everywhere.
    Texture2D* Weights(int resolution, ColorRGBA32 weights)
    {
        // One alpha map holds the weights of four layers, one per channel, with 255 as full
        // weight. The callback ignores position and mip, so the result does not depend on which
        // texel is read.
        return AlphaMap(resolution, [weights](int, int, int) { return weights; });
    }
    static int Count(const LogCapture& log, LogType kind, const std::string& text)
    {
        int n = 0;
        // The whole condition is added as 0 or 1, so a line counts only if both its kind and its
        // text match.
        for (const LogCapture::Line& line : log.Lines())
            n += line.kind == kind && line.text.find(text) != std::string::npos;
        return n;
    }
};

// Map 0 decides the resolution and later maps must agree with it. A bad map 1 costs only the
// layers it holds, while a map 0 that differs from the setting corrects the setting.
TEST_F(SplatDatabaseTest, LayerWeightsAndTheirMessages)
{
    struct Case
    {
        const char* what;
        int secondMap;      // resolution of map 1; 0 for a null reference
        int firstMap;       // resolution of map 0
        int resolution;     // the weights' resolution afterwards
        LogType kind;       // of the first message
        const char* message; // null: none
    };
    const Case cases[] = {
        {"five layers, two maps", 4, 4, 4, LogType_Error, nullptr},
        {"map 1 null", 0, 4, 4, LogType_Error, "splatdatabase alphamap 1 is null"},
        {"map 1 of another size", 8, 4, 4, LogType_Error,
         "splatdatabase alphamap 1 texture size doesn't match to other alphamap textures."},
        {"map 0 of another size", 8, 8, 8, LogType_Warning,
         "splatdatabase alphamap 0 texture size doesn't match alphamap resolution setting: please resave the terrain "
         "asset."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TerrainData& data = MakeTerrain();
        SplatDatabase& db = data.GetSplatDatabase();
        // The setting stays at 4 in every row, so the last one, where both maps are 8 wide, has to
        // end at 8 with a warning.
        db.SetAlphamapResolution(4);
        Texture2D* white = Solid(ColorRGBA32(255, 255, 255, 255));
        // Five layers is the smallest count that needs a second map: layers 0 to 3 use the
        // channels of map 0 and layer 4 uses the red of map 1.
        db.GetSplatPrototypes().assign(5, Layer(white));
        db.GetAlphaTextures().push_back(Weights(c.firstMap, ColorRGBA32(10, 20, 30, 40)));
        db.GetAlphaTextures().push_back(c.secondMap == 0 ? PPtr<Texture2D>()
                                                         : PPtr<Texture2D>(Weights(c.secondMap, ColorRGBA32(50, 60, 70, 80))));
        // Created after the setup, so the counts below cover only messages logged while the
        // weights are gathered.
        LogCapture log;
        dynamic_array<uint8_t> weights(kMemTempAlloc);
        db.GetAlphamaps(weights, true);
        const size_t n = (size_t)c.resolution * c.resolution;
        // Weights are stored texel by texel with the layers side by side, so layer k of texel t is
        // at t * 5 + k. A resolution of 4 gives 80 bytes.
        ASSERT_EQ(weights.size(), 5 * n);
        EXPECT_EQ(db.GetAlphamapResolution(), c.resolution);
        // Map 1 counts only if its size equals the final resolution. The null row has 0 here and
        // the mismatched row has 8 against 4, so in both layer 4 weighs nothing.
        const bool secondValid = c.secondMap == c.resolution;
        for (size_t t = 0; t < n; ++t)
        {
            EXPECT_EQ(weights[t * 5 + 0], 10);
            EXPECT_EQ(weights[t * 5 + 3], 40);
            // Layer 4 from the red of map 1; its other channels weigh no layer.
            EXPECT_EQ(weights[t * 5 + 4], secondValid ? 50 : 0);
        }
        if (c.message == nullptr)
            EXPECT_TRUE(log.Lines().empty());
        else
        {
            EXPECT_EQ(Count(log, c.kind, c.message), 1);
            // A rejected map 1 logs two errors, the specific reason and this general one. The map
            // 0 warning comes without it, because both maps are still used there.
            EXPECT_EQ(Count(log, LogType_Error, "splatdatabase alphamap 1 is invalid"), secondValid ? 0 : 1);
        }
    }
}

TEST_F(SplatDatabaseTest, MissingAlphaMapsAreReplacedAndStoredListsFitTheLayers)
{
    TerrainData& data = MakeTerrain();
    SplatDatabase& db = data.GetSplatDatabase();
    db.SetAlphamapResolution(8);
    Texture2D* white = Solid(ColorRGBA32(255, 255, 255, 255));
    db.GetSplatPrototypes().assign(5, Layer(white));
    db.GetAlphaTextures().assign(2, PPtr<Texture2D>());
    // Computes once with the maps missing, only to clear the dirty flag. The flag seen after
    // CheckConsistency must then come from the replacement of the maps.
    db.RecalculateBasemap(false);
    ASSERT_FALSE(db.IsBasemapDirty());

    db.CheckConsistency();
    EXPECT_TRUE(db.IsBasemapDirty());
    for (int i = 0; i < 2; ++i)
    {
        Texture2D* map = db.GetAlphaTexture(i);
        ASSERT_NE(map, nullptr);
        EXPECT_STREQ(map->GetName(), "SplatAlpha 2");
        EXPECT_EQ(map->GetTextureFormat(), kTexFormatARGB32);
        EXPECT_EQ(map->GetDataWidth(), 8);
        EXPECT_EQ(map->GetWrapMode(), 1);
        EXPECT_GT(map->CountDataMipmaps(), 1);
        // Red at 255 in map 0 gives the first layer full weight, and map 1 is all zero, so the
        // weights of a texel still add up to one full layer.
        for (const ColorRGBA32& pixel : Pixels(map))
            ASSERT_EQ(pixel, i == 0 ? ColorRGBA32(255, 0, 0, 0) : ColorRGBA32(0, 0, 0, 0));
    }
    // The first layer alone at full weight.
    dynamic_array<uint8_t> weights(kMemTempAlloc);
    db.GetAlphamaps(weights, true);
    EXPECT_EQ(weights[0], 255);
    EXPECT_EQ(weights[1] + weights[2] + weights[3] + weights[4], 0);
    // Present maps stay.
    Texture2D* first = db.GetAlphaTexture(0);
    db.CheckConsistency();
    EXPECT_EQ(db.GetAlphaTexture(0), first);

    // Read back, a list is one map per four layers: short ones get empty slots, long ones lose the extra maps.
    struct Case
    {
        size_t layers, stored, read;
    };
    // The expected count is the layer count divided by four, rounded up: 5 layers need 2 maps, 1
    // needs 1, 0 needs none and 8 need 2.
    for (const Case& c : {Case{5, 1, 2}, Case{1, 3, 1}, Case{0, 2, 0}, Case{8, 2, 2}})
    {
        SplatDatabase source(nullptr);
        source.GetSplatPrototypes().assign(c.layers, SplatPrototype());
        source.GetAlphaTextures().assign(c.stored, PPtr<Texture2D>(white));
        std::vector<uint8_t> bytes = WriteToBytes(source);
        SplatDatabase read(nullptr);
        EXPECT_FALSE(ReadFromBytes<false>(bytes, read).outOfBounds);
        EXPECT_EQ(read.GetAlphaTextures().size(), c.read) << c.layers << " layers, " << c.stored << " stored";
        if (c.read > 0)
        {
            // Both padding and cutting happen at the end of the list, so the first stored map
            // keeps its slot.
            EXPECT_EQ(read.GetAlphaTextures()[0], PPtr<Texture2D>(white));
        }
    }
}

// Two solid layers over a weight gradient, a checker tiled twice, and the same maps from the loading thread.
TEST_F(SplatDatabaseTest, BaseMapEqualsItsReferenceAndTilesAsAsked)
{
    const ColorRGBA32 a(200, 40, 0, 255), b(20, 100, 240, 255);
    // Shared by the two terrains below so that their inputs are identical and their pixels can be
    // compared directly.
    auto fill = [&](TerrainData& data) {
        SplatDatabase& db = data.GetSplatDatabase();
        db.SetAlphamapResolution(32);
        db.SetBaseMapResolution(64);
        db.GetSplatPrototypes() = {Layer(Solid(a)), Layer(Solid(b))};
        db.GetAlphaTextures().push_back(
            AlphaMap(32, [](int x, int, int) { return ColorRGBA32((uint8_t)(x * 8), (uint8_t)(255 - x * 8), 0, 0); }));
    };
    TerrainData& main = MakeTerrain();
    fill(main);
    SplatDatabase& db = main.GetSplatDatabase();
    db.AwakeFromLoad(kDefaultAwakeFromLoad);
    Texture2D* base = db.GetBasemap();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->GetDataWidth(), 64);
    EXPECT_EQ(base->GetTextureFormat(), kTexFormatRGBA32);
    EXPECT_GT(base->CountDataMipmaps(), 1);
    EXPECT_EQ(base->GetHideFlags(), 61);
    EXPECT_EQ(base->GetWrapMode(), 1);
    EXPECT_EQ(base->GetStoredColorSpace(), kTexColorSpaceLinear);
    // Base texel (r, c) reads alpha texel (r / 2, c / 2); each channel adds channel * weight / 256 per layer.
    const std::vector<ColorRGBA32> pixels = Pixels(base);
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c)
        {
            const int wa = (c / 2) * 8, wb = 255 - (c / 2) * 8;
            // Each product is cut to an integer before the sum, so rounding once at the end would
            // differ. At column 10 the weights are 40 and 215, and red is 31 + 16 = 47. Alpha is
            // 39 + 214 = 253, which is why it can stay below 255.
            auto channel = [&](int pa, int pb) { return (uint8_t)((pa * wa >> 8) + (pb * wb >> 8)); };
            const ColorRGBA32 expected(channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), channel(255, 255));
            ASSERT_EQ(pixels[(size_t)r * 64 + c], expected) << r << ", " << c;
        }
    WritePNG(base, "two_layers_base");
    // Specular map: min(32, 64 / 4) = 16 texels a side; no specular colour, alpha forced to 255.
    Texture2D* specular = db.GetSpecularMetallicMap();
    ASSERT_NE(specular, nullptr);
    EXPECT_EQ(specular->GetDataWidth(), 16);
    // The first texel lies where the second layer has the full weight of 255, and 255 * 255 / 256
    // cuts to 254.
    EXPECT_EQ(Pixels(specular)[0], ColorRGBA32(0, 0, 0, 254));

    // The same maps computed on another thread and uploaded on this one.
    TerrainData& loaded = MakeTerrain();
    fill(loaded);
    SplatDatabase& threaded = loaded.GetSplatDatabase();
    std::thread loader([&] { threaded.AwakeFromLoadThreaded(); });
    // Joined before anything else touches the database. The test is about computing away from the
    // main thread, not about two threads working at once.
    loader.join();
    EXPECT_EQ(threaded.GetBasemap(), nullptr) << "no instance ID before the upload";
    // The second half of the load has to run on this thread: it gives the computed maps their
    // instance IDs and makes them visible through the getters.
    threaded.AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_NE(threaded.GetBasemap(), nullptr);
    EXPECT_NE(threaded.GetBasemap()->GetInstanceID(), 0);
    EXPECT_EQ(threaded.GetBasemap()->GetHideFlags(), 61);
    EXPECT_EQ(Pixels(threaded.GetBasemap()), pixels);
    EXPECT_EQ(Pixels(threaded.GetSpecularMetallicMap()), Pixels(specular));

    // A black and white checker of one period a texture, tiled twice over the terrain: two periods per side.
    TerrainData& checker = MakeTerrain();
    SplatDatabase& tiled = checker.GetSplatDatabase();
    tiled.SetAlphamapResolution(8);
    tiled.SetBaseMapResolution(64);
    Texture2D* cells = MakeTexture(16, [](int x, int y, int) {
        // Cells are 8 pixels wide in a 16 pixel texture, so one texture holds exactly one period
        // and repeats without a seam.
        const uint8_t v = ((x / 8) + (y / 8)) % 2 == 0 ? 0 : 255;
        return ColorRGBA32(v, v, v, 255);
    });
    tiled.GetSplatPrototypes() = {Layer(cells, 32.0f)};
    tiled.GetAlphaTextures().push_back(Weights(8, ColorRGBA32(255, 0, 0, 0)));
    tiled.RecalculateBasemap(false);
    const std::vector<ColorRGBA32> tiles = Pixels(tiled.GetBasemap());
    int changes = 0;
    for (int c = 1; c < 64; ++c)
        changes += tiles[c] != tiles[c - 1];
    // Two periods over 64 texels make cells 16 texels wide, so the colour changes at 16, 32 and
    // 48.
    EXPECT_EQ(changes, 3) << "four cells along a row";
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c)
        {
            // One tile covers 32 texels, so the quarter at the origin must repeat both to the side
            // and along the other axis.
            ASSERT_EQ(tiles[(size_t)r * 64 + c], tiles[(size_t)r * 64 + c + 32]);
            ASSERT_EQ(tiles[(size_t)r * 64 + c], tiles[(size_t)(r + 32) * 64 + c]);
        }
    WritePNG(tiled.GetBasemap(), "checker_tiled_twice");
}

TEST_F(SplatDatabaseTest, BaseMapCases)
{
    // Base map 512 and alpha maps 1024: a 128 x 128 specular map; no layers: a white base map.
    {
        TerrainData& data = MakeTerrain();
        SplatDatabase& db = data.GetSplatDatabase();
        // No base map size is set, so the default of 512 applies. A quarter of it is 128, smaller
        // than the alpha resolution, and that sets the specular size.
        db.SetAlphamapResolution(1024);
        db.RecalculateBasemap(false);
        EXPECT_EQ(db.GetSpecularMetallicMap()->GetDataWidth(), 128);
        // Plain 255 rather than 254, because without layers no weight is multiplied in.
        for (const ColorRGBA32& pixel : Pixels(db.GetBasemap()))
            ASSERT_EQ(pixel, ColorRGBA32(255, 255, 255, 255));
    }
    struct Case
    {
        const char* what;
        // Runs before the layer is copied into the database, so it can change the layer as well as
        // the database's settings. The fixture is passed in because the lambdas capture nothing.
        std::function<void(SplatDatabaseTest&, SplatPrototype&, SplatDatabase&)> setUp;
        ColorRGBA32 base, specular;
        const char* error;
    };
    // Solid layers at full weight 255: each channel comes out as channel * 255 / 256.
    const Case cases[] = {
        {"a layer without alpha, smoothness 0.5, smoothness required: alpha 127",
         [](SplatDatabaseTest& f, SplatPrototype& layer, SplatDatabase&) {
             // This format has no alpha channel, so the blend takes the layer's smoothness
             // instead: 0.5 becomes 127, and 127 * 255 / 256 cuts to 126. Without the smoothness
             // requirement alpha counts as 255 and comes out as 254.
             layer.texture = f.Solid(ColorRGBA32(10, 20, 30, 255), 4, kTexFormatRGB24);
             layer.smoothness = 0.5f;
         },
         ColorRGBA32(9, 19, 29, 126), ColorRGBA32(0, 0, 0, 254), nullptr},
        {"the same without smoothness required",
         [](SplatDatabaseTest& f, SplatPrototype& layer, SplatDatabase& db) {
             layer.texture = f.Solid(ColorRGBA32(10, 20, 30, 255), 4, kTexFormatRGB24);
             layer.smoothness = 0.5f;
             db.SetMaterialRequiresSmoothness(false);
         },
         ColorRGBA32(9, 19, 29, 254), ColorRGBA32(0, 0, 0, 254), nullptr},
        {"one tile over the terrain, 512 texture: mip 0",
         [](SplatDatabaseTest& f, SplatPrototype& layer, SplatDatabase&) {
             // Each mip has its own red value, 40 per level, so the blended red tells which level
             // was sampled.
             layer.texture = f.MakeTexture(512, [](int, int, int mip) { return ColorRGBA32((uint8_t)(mip * 40), 0, 0, 255); },
                                           kTexFormatARGB32, true);
         },
         ColorRGBA32(0, 0, 0, 254), ColorRGBA32(0, 0, 0, 254), nullptr},
        {"a quarter of the terrain a tile: ratio 16, mip 2",
         [](SplatDatabaseTest& f, SplatPrototype& layer, SplatDatabase&) {
             layer.texture = f.MakeTexture(512, [](int, int, int mip) { return ColorRGBA32((uint8_t)(mip * 40), 0, 0, 255); },
                                           kTexFormatARGB32, true);
             // A tile now covers 128 of the 512 base texels, so 4 texture texels fall on each one
             // per axis, 16 by area. That selects mip 2, whose red of 80 comes out as 79.
             layer.tileSize = Vector2f(16, 16);
         },
         ColorRGBA32(79, 0, 0, 254), ColorRGBA32(0, 0, 0, 254), nullptr},
        {"a missing layer texture: one white pixel",
         [](SplatDatabaseTest&, SplatPrototype& layer, SplatDatabase&) { layer.texture = PPtr<Texture2D>(); },
         ColorRGBA32(254, 254, 254, 254), ColorRGBA32(0, 0, 0, 254), "TerrainData is missing splat texture 0."},
        {"metallic required: (w, w, w, 255)",
         [](SplatDatabaseTest& f, SplatPrototype& layer, SplatDatabase&) {
             layer.texture = f.Solid(ColorRGBA32(0, 0, 0, 255));
             // Metallic is required by default, so w alone fills the three colour channels: 0.8 *
             // 255 = 204, and 204 * 255 / 256 cuts to 203.
             layer.specularMetallic = Vector4f(0.2f, 0.4f, 0.6f, 0.8f);
         },
         ColorRGBA32(0, 0, 0, 254), ColorRGBA32(203, 203, 203, 254), nullptr},
        {"specular: (x, y, z, 255)",
         [](SplatDatabaseTest& f, SplatPrototype& layer, SplatDatabase& db) {
             layer.texture = f.Solid(ColorRGBA32(0, 0, 0, 255));
             layer.specularMetallic = Vector4f(0.2f, 0.4f, 0.6f, 0.8f);
             // Without the metallic requirement x, y and z are used instead: 51, 102 and 153 come
             // out as 50, 101 and 152, and w has no effect.
             db.SetMaterialRequiresMetallic(false);
         },
         ColorRGBA32(0, 0, 0, 254), ColorRGBA32(50, 101, 152, 254), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TerrainData& data = MakeTerrain();
        SplatDatabase& db = data.GetSplatDatabase();
        db.SetAlphamapResolution(16);
        SplatPrototype layer = Layer(nullptr);
        c.setUp(*this, layer, db);
        db.GetSplatPrototypes() = {layer};
        db.GetAlphaTextures().push_back(Weights(16, ColorRGBA32(255, 0, 0, 0)));
        LogCapture log;
        db.RecalculateBasemap(false);
        if (c.error != nullptr)
            EXPECT_TRUE(log.HasError(c.error));
        else
            EXPECT_TRUE(log.Lines().empty());
        const std::vector<ColorRGBA32> base = Pixels(db.GetBasemap());
        EXPECT_EQ(base[0], c.base);
        // A second texel from the middle row, so a result that is right only at the corner does
        // not pass.
        EXPECT_EQ(base[base.size() / 2 + 7], c.base);
        EXPECT_EQ(Pixels(db.GetSpecularMetallicMap())[5], c.specular);
    }
}

TEST_F(SplatDatabaseTest, ColourSpaceOfTheBlend)
{
    // Weights 0.2 and 0.8 of two solid layers.
    auto make = [&](TextureColorSpace first) -> SplatDatabase& {
        TerrainData& data = MakeTerrain();
        SplatDatabase& db = data.GetSplatDatabase();
        db.SetAlphamapResolution(8);
        db.SetBaseMapResolution(32);
        db.GetSplatPrototypes() = {Layer(Solid(ColorRGBA32(200, 100, 0, 255), 4, kTexFormatARGB32, first)),
                                   Layer(Solid(ColorRGBA32(0, 50, 200, 255)))};
        db.GetAlphaTextures().push_back(Weights(8, ColorRGBA32(51, 204, 0, 0)));
        db.RecalculateBasemap(false);
        return db;
    };
    {
        PlayerColorSpaceScope linear(1);
        // No sRGB layer: bytes, stored linear.
        SplatDatabase& bytes = make(kTexColorSpaceLinear);
        EXPECT_EQ(bytes.GetBasemap()->GetStoredColorSpace(), kTexColorSpaceLinear);
        // The byte path cuts each product separately: green is 19 + 39 = 58 and alpha 50 + 203 =
        // 253.
        EXPECT_EQ(Pixels(bytes.GetBasemap())[0], ColorRGBA32(39, 58, 159, 253));
        // One sRGB layer under linear: sqrt(sum of p^2 b) * 255, worked out by hand: 200 sqrt(0.2),
        // sqrt(0.2 * 100^2 + 0.8 * 50^2), 200 sqrt(0.8).
        SplatDatabase& floats = make(kTexColorSpaceSRGB);
        EXPECT_EQ(floats.GetBasemap()->GetStoredColorSpace(), kTexColorSpaceSRGB);
        EXPECT_EQ(floats.GetColorSpace(), 1);
        const ColorRGBA32 pixel = Pixels(floats.GetBasemap())[0];
        // The float path cuts only the final value: 200 * sqrt(0.2) = 89.4 gives 89, sqrt(4000) =
        // 63.2 gives 63 and 200 * sqrt(0.8) = 178.9 gives 178.
        EXPECT_EQ(pixel.r, 89);
        EXPECT_EQ(pixel.g, 63);
        EXPECT_EQ(pixel.b, 178);
        EXPECT_GE(pixel.a, 254);

        // Gamma: bytes again, still stored sRGB; GetBasemap recomputes once for the change.
        linear.Set(0);
        // Nothing marks the database dirty here. GetBasemap itself has to notice that the player's
        // colour space differs from the one the map was computed for.
        Texture2D* base = floats.GetBasemap();
        EXPECT_EQ(floats.GetColorSpace(), 0);
        EXPECT_EQ(base->GetStoredColorSpace(), kTexColorSpaceSRGB);
        EXPECT_EQ(Pixels(base)[0], ColorRGBA32(39, 58, 159, 253));
        // Plants a marker in the pixel data. Another recomputation would write the blended value
        // over it, so the 7 survives only if the second call leaves the map alone.
        base->GetRawImageData()[0] = 7;
        floats.GetBasemap();
        EXPECT_EQ(base->GetRawImageData()[0], 7) << "no second recomputation";
    }
}

// Tile sizes, offsets and terrain widths that lead to divisions by zero or huge texture
// coordinates. The layer has one colour, so whichever texel is picked the result must be 99, 149,
// 199.
TEST_F(SplatDatabaseTest, DegenerateSizesStillCompute)
{
    struct Case
    {
        const char* what;
        float terrainSize;
        Vector2f tileSize, tileOffset;
    };
    const Case cases[] = {
        {"tile size (0, 0)", 64.0f, Vector2f(0, 0), Vector2f(0, 0)},
        {"a negative tile offset", 64.0f, Vector2f(10, 10), Vector2f(-7, -3)},
        {"a terrain of width 0", 0.0f, Vector2f(15, 15), Vector2f(2, 2)},
        {"a huge tile count", 64.0f, Vector2f(1e-30f, -1e-30f), Vector2f(1e30f, -1e30f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TerrainData& data = MakeTerrain(c.terrainSize);
        SplatDatabase& db = data.GetSplatDatabase();
        db.SetAlphamapResolution(8);
        db.SetBaseMapResolution(32);
        SplatPrototype layer = Layer(Solid(ColorRGBA32(100, 150, 200, 255), 8), 1.0f);
        // Replaces the tile size that Layer set, so the row's values reach the computation
        // unchanged.
        layer.tileSize = c.tileSize;
        layer.tileOffset = c.tileOffset;
        db.GetSplatPrototypes() = {layer};
        db.GetAlphaTextures().push_back(Weights(8, ColorRGBA32(255, 0, 0, 0)));
        db.RecalculateBasemap(false);
        for (const ColorRGBA32& pixel : Pixels(db.GetBasemap()))
            ASSERT_EQ(pixel, ColorRGBA32(99, 149, 199, 254));
    }
    // A damaged alpha-map resolution with no map to correct it: an error and no weights, not a huge buffer.
    TerrainData& data = MakeTerrain();
    SplatDatabase& db = data.GetSplatDatabase();
    // A side of 100000 would need ten thousand million weights for a single layer. Normally map 0
    // would correct the setting, but here the only entry is null.
    db.SetAlphamapResolution(100000);
    db.SetBaseMapResolution(32);
    db.GetSplatPrototypes() = {Layer(Solid(ColorRGBA32(100, 150, 200, 255)))};
    db.GetAlphaTextures().assign(1, PPtr<Texture2D>());
    LogCapture log;
    db.RecalculateBasemap(false);
    EXPECT_TRUE(log.HasError("splatdatabase alphamap resolution 100000 is out of range"));
    // With no weights no layer contributes, so even alpha stays 0, unlike the white map of a
    // terrain without layers.
    EXPECT_EQ(Pixels(db.GetBasemap())[0], ColorRGBA32(0, 0, 0, 0));
}

// Follows the generated maps through their life: absent at first, made on load, reused on
// recomputation, kept dirty after a failure and destroyed on cleanup.
TEST_F(SplatDatabaseTest, RunTimeTexturesLifeAndDirtyFlags)
{
    TerrainData& data = MakeTerrain();
    SplatDatabase& db = data.GetSplatDatabase();
    db.SetAlphamapResolution(8);
    db.SetBaseMapResolution(16);
    db.GetSplatPrototypes() = {Layer(Solid(ColorRGBA32(255, 0, 0, 255)))};
    db.GetAlphaTextures().assign(1, PPtr<Texture2D>());
    EXPECT_EQ(db.GetBasemap(), nullptr);
    EXPECT_EQ(db.GetSpecularMetallicMap(), nullptr);
    EXPECT_FALSE(db.CheckResourcesAvailable()) << "the alpha map is missing";

    // Awake: the missing map is made, then the maps are computed and uploaded.
    db.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_TRUE(db.CheckResourcesAvailable());
    EXPECT_TRUE(db.CheckAlphamaps(true));
    Texture2D* base = db.GetBasemap();
    Texture2D* specular = db.GetSpecularMetallicMap();
    ASSERT_NE(base, nullptr);
    ASSERT_NE(specular, nullptr);
    EXPECT_EQ(specular->GetHideFlags(), 61);
    // The load replaced the missing alpha map with one that gives the first layer full weight, so
    // its red of 255 comes out as 254.
    EXPECT_EQ(Pixels(base)[3], ColorRGBA32(254, 0, 0, 254));
    EXPECT_FALSE(db.IsBasemapDirty());

    // A changed requirement dirties the base map once; the recomputation reuses the textures.
    db.SetMaterialRequiresMetallic(true);
    EXPECT_FALSE(db.IsBasemapDirty());
    db.SetMaterialRequiresMetallic(false);
    EXPECT_TRUE(db.IsBasemapDirty());
    db.RecalculateBasemapIfDirty();
    EXPECT_FALSE(db.IsBasemapDirty());
    // The same object is filled again, so pointers to the base map taken earlier stay usable after
    // a recomputation.
    EXPECT_EQ(db.GetBasemap(), base);
    db.SetMaterialRequiresSmoothness(false);
    EXPECT_TRUE(db.IsBasemapDirty());

    // A base map that cannot be made stops with its error and leaves the flag set.
    db.SetBaseMapResolution(0);
    {
        LogCapture log;
        db.RecalculateBasemap(false);
        EXPECT_TRUE(log.HasError("Unable to create base map"));
    }
    // The flag must outlive the failure, or RecalculateBasemapIfDirty would take the old pixels as
    // up to date.
    EXPECT_TRUE(db.IsBasemapDirty());

    // The IDs are taken before the cleanup because the pointers must not be followed afterwards.
    // Looking them up later shows that the textures are destroyed and not just dropped by the
    // database.
    const int baseID = base->GetInstanceID(), specularID = specular->GetInstanceID();
    db.MainThreadCleanup();
    EXPECT_EQ(Object::IDToPointer(baseID), nullptr);
    EXPECT_EQ(Object::IDToPointer(specularID), nullptr);
    EXPECT_EQ(db.GetSpecularMetallicMap(), nullptr);
}
}

namespace
{
// A tool without a graphics device loads a terrain: its maps are made and registered, nothing is uploaded.
TEST_F(SplatDatabaseTest, WithoutADeviceNothingIsUploaded)
{
    recordinggfx::Uninstall();
    struct Reinstall
    {
        // Puts the device back in a destructor, so it also happens when a failed ASSERT leaves the
        // test early. Tests that run later in the same process would otherwise find no device.
        ~Reinstall()
        {
            recordinggfx::Install();
            // Has to follow Install, since the setting belongs to the device that Current returns.
            recordinggfx::Current().SetTextureCombinersValid(true);
        }
    } reinstall;
    TerrainData& data = MakeTerrain();
    SplatDatabase& db = data.GetSplatDatabase();
    db.SetAlphamapResolution(8);
    db.SetBaseMapResolution(16);
    db.GetSplatPrototypes() = {Layer(Solid(ColorRGBA32(0, 255, 0, 255)))};
    db.GetAlphaTextures().assign(1, PPtr<Texture2D>());
    db.AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_NE(db.GetAlphaTexture(0), nullptr);
    EXPECT_FALSE(db.GetAlphaTexture(0)->IsUploaded());
    ASSERT_NE(db.GetBasemap(), nullptr);
    EXPECT_FALSE(db.GetBasemap()->IsUploaded());
    // The pixels are complete in main memory even though nothing was uploaded: green 255 at full
    // weight gives 254.
    EXPECT_EQ(Pixels(db.GetBasemap())[0], ColorRGBA32(0, 254, 0, 254));
}
}
