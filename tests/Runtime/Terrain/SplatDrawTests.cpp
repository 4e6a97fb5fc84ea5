// Splat materials drawn on Mesa's real OpenGL ES context with the shipped terrain shaders: a plane filling the frame,
// its uv over the whole terrain, lit face-on by a white light and no ambient, so that the frame shows the surface
// colour. Splat material 0 blends the layers by the alpha map; the base-map material shows the base map, which
// holds the same blend. The frames are written as PNG to the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Terrain/SplatMaterials.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Tools/DataBuilder/BuiltDataTestSupport.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GLESDrawSupport.h"
#include "Tools/DataBuilder/TerrainShaders.h"
#include "Tools/DataBuilder/TerrainWriter.h"

namespace
{
// Frame side in pixels. The terrain is 64 units wide too, so one pixel covers one unit and the
// pixel checks below can be read as terrain positions.
const int kSize = 64;

// Eight tightly packed floats, 32 bytes. Draw writes the byte offsets 0, 12 and 24 out by hand, so
// a change to the order or size of these fields needs the same change there.
struct Vertex
{
    float x, y, z, nx, ny, nz, u, v;
};

// Fixture that starts a device and fills a script mapper with the terrain shaders before each
// test. Objects handed to Keep live until TearDown, which also runs when an ASSERT has ended SetUp
// or the test body early, hence its null checks.
class SplatDraw : public ::testing::Test
{
protected:
    void SetUp() override
    {
        builttest::InitializeBuilderRuntimeOnce();
        m_Device = drawtest::StartDevice(kSize, kSize, m_SavedCaps);
        ASSERT_NE(m_Device, nullptr);
        m_Device->SetViewMatrix(Matrix4x4f::identity);
        m_Device->SetProjectionMatrix(Matrix4x4f::identity);
        m_Device->SetWorldMatrix(Matrix4x4f::identity);
        // A white light straight at the plane, no ambient: the frame shows the albedo.
        BuiltinShaderParamValues& values = m_Device->GetBuiltinParamValues();
        for (int i = 61; i <= 67; ++i)
            values.SetVectorParam(i, Vector4f(0, 0, 0, 0));
        // The vector equals the normal of the plane that Draw builds, (0, 0, -1), so the cosine
        // between them is 1 and the diffuse term leaves the surface colour undimmed.
        values.SetVectorParam(kShaderVecWorldSpaceLightPos0, Vector4f(0, 0, -1, 0));
        values.SetVectorParam(kShaderVecPixelLightColor0, Vector4f(1, 1, 1, 1));
        // The pass context is global, so keywords left on by earlier drawing would carry over into
        // the passes set here. TearDown resets them again for whatever runs next.
        Vireshold::g_SharedPassContext->m_Keywords.Reset();

        m_Mapper = Keep(static_cast<ScriptMapper*>(
            Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject, kCreateObjectDefault)));
        // The context holds a plain pointer to an object owned by m_Assets. TearDown therefore
        // clears it before the mapper is destroyed.
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
        for (int i = 0; i < kBuiltTerrainShaderCount; ++i)
        {
            Shader* shader = Keep(CreateObjectFromCode<Shader>());
            ASSERT_TRUE(shader->SetScript(KorvaStr(GetTerrainShaderText(kBuiltTerrainShaderNames[i]))));
            ASSERT_TRUE(shader->IsSupported()) << kBuiltTerrainShaderNames[i];
            m_Mapper->AddShader(shader);
        }
    }
    // Goes from users to what they use: the materials first, then the splat database's own cleanup
    // while the terrain still exists, then the buffers while the device still runs, then the kept
    // objects, and the device last.
    void TearDown() override
    {
        m_Materials.reset();
        if (m_Data != nullptr)
            m_Data->GetSplatDatabase().MainThreadCleanup();
        SetManagerPtrInContext(ManagerContext::kScriptMapper, nullptr);
        if (m_Device != nullptr)
        {
            if (m_Vertices != nullptr)
                m_Device->DeleteVertexBuffer(m_Vertices);
            if (m_Indices != nullptr)
                m_Device->DeleteIndexBuffer(m_Indices);
        }
        // Newest first, so the mapper, which SetUp keeps before anything else, is destroyed after
        // the shaders that were added to it.
        for (auto it = m_Assets.rbegin(); it != m_Assets.rend(); ++it)
            DestroySingleObject(*it);
        Vireshold::g_SharedPassContext->m_Keywords.Reset();
        drawtest::StopDevice(m_Device, m_SavedCaps);
    }
    // Hands ownership to the fixture and returns the same pointer, so that creation can be wrapped
    // in place. A kept object must not be destroyed elsewhere, or TearDown would destroy it a
    // second time.
    template<class T>
    T* Keep(T* object)
    {
        m_Assets.push_back(object);
        return object;
    }
    // Fills the top level by calling pixel(x, y) for each texel, row by row, with x running
    // fastest. The checks use EXPECT because gtest's ASSERT macros can only return from void
    // functions.
    Texture2D* Uploaded(int size, const std::function<ColorRGBA32(int, int)>& pixel)
    {
        Texture2D* texture = Keep(CreateObjectFromCode<Texture2D>());
        EXPECT_TRUE(texture->InitTexture(size, size, kTexFormatARGB32, Texture2D::kMipmapMask, 1));
        std::vector<ColorRGBA32> pixels((size_t)size * size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                pixels[(size_t)y * size + x] = pixel(x, y);
        texture->SetPixels32(0, pixels.data(), (int)pixels.size());
        texture->SetWrapMode(0);
        texture->Apply(true, false);
        return texture;
    }
    // Two layers over a 64 x 64 terrain: a solid red one on the left blending into a blue and white checker of
    // eight cells a side on the right (a tile of a quarter of the terrain).
    void MakeTerrain()
    {
        m_Data = Keep(static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault)));
        // 65 samples enclose 64 intervals, which at a horizontal scale of 1 make the terrain 64
        // units wide. The heights are all zero.
        const int samples = 65;
        std::vector<int16_t> heights((size_t)samples * samples, 0);
        std::vector<float> errors(21, 0.0f), minMax(42, 0.0f);
        m_Data->GetHeightmap().SetData(samples, samples, 2, Vector3f(1, 10, 1), heights.data(), errors.data(),
                                       minMax.data());
        SplatDatabase& db = m_Data->GetSplatDatabase();
        db.SetAlphamapResolution(16);
        db.SetBaseMapResolution(256);
        SplatPrototype red, checker;
        red.texture = Uploaded(4, [](int, int) { return ColorRGBA32(220, 40, 20, 255); });
        red.tileSize = Vector2f(64, 64);
        checker.texture = Uploaded(16, [](int x, int y) {
            return ((x / 8) + (y / 8)) % 2 == 0 ? ColorRGBA32(20, 60, 220, 255) : ColorRGBA32(240, 240, 240, 255);
        });
        // The 16-texel texture spans 16 units, so a texel covers one unit and an 8-texel cell
        // covers 8 units. That gives 64 / 8 = 8 cells across the terrain, each 8 pixels wide in
        // the frame; the test's % 8 arithmetic depends on it.
        checker.tileSize = Vector2f(16, 16);
        db.GetSplatPrototypes() = {red, checker};
        // Full red up to a quarter, then a ramp to full checker at three quarters.
        db.GetAlphaTextures().push_back(Uploaded(16, [](int x, int) {
            // The two weights add up to 255 in every texel, so the blend neither darkens nor
            // brightens. Texel 4 gives 0, texel 8 gives 4 * 255 / 8 = 127, texel 11 gives 223 and
            // texel 12 gives 255.
            const int w = x < 4 ? 0 : x >= 12 ? 255 : (x - 4) * 255 / 8;
            return ColorRGBA32((uint8_t)(255 - w), (uint8_t)w, 0, 0);
        }));
        // Has to follow the setting of the resolutions, layers and alpha texture, since the base
        // map is computed from them here.
        db.AwakeFromLoad(kDefaultAwakeFromLoad);
        ASSERT_NE(db.GetBasemap(), nullptr);
    }
    // The frame after drawing the plane with the material's first pass, rows bottom first.
    std::vector<ColorRGBA32> Draw(Korva::Material& material)
    {
        // The buffers are made on the first call and reused by later ones; TearDown deletes them.
        // With the identity matrices from SetUp the corners at -1 and 1 are already clip
        // coordinates, so the quad covers the whole viewport.
        if (m_Vertices == nullptr)
        {
            const Vertex quad[4] = {{-1, -1, 0, 0, 0, -1, 0, 0},
                                    {-1, 1, 0, 0, 0, -1, 0, 1},
                                    {1, 1, 0, 0, 0, -1, 1, 1},
                                    {1, -1, 0, 0, 0, -1, 1, 0}};
            const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
            m_Vertices = m_Device->CreateVertexBuffer();
            m_Device->UpdateVertexBuffer(m_Vertices, kGfxBufferModeImmutable, kGfxBufferLabelDefault, sizeof(quad),
                                         quad, 0);
            m_Indices = m_Device->CreateIndexBuffer();
            m_Device->UpdateIndexBuffer(m_Indices, kGfxBufferModeImmutable, kGfxBufferLabelDefault, sizeof(indices),
                                        indices, 0);
        }
        m_Device->BeginFrame();
        m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
        const float black[4] = {0, 0, 0, 1};
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, black, 1.0f, 0);
        // Capture begins before SetPass so that messages logged while the pass is set up count as
        // well as those from the draw. Each captured line, whatever its kind, becomes a test
        // failure after EndFrame.
        glestest::ConsoleCapture console;
        const ChannelAssigns* channels = material.SetPass(0, *Vireshold::g_SharedPassContext);
        EXPECT_NE(channels, nullptr);
        // Without channels the draw is skipped, but the frame is still ended and read back, so the
        // caller gets a full-sized, merely cleared image along with the failure.
        if (channels != nullptr)
        {
            VertexChannelsInfo layout;
            // The second number is the byte offset within Vertex: three position floats take 12
            // bytes, three normal floats end at 24, and the uv follows. The stride comes from
            // sizeof(Vertex).
            layout[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
            layout[kShaderChannelNormal] = {0, 12, kChannelFormatFloat, 3};
            layout[kShaderChannelTexCoord0] = {0, 24, kChannelFormatFloat, 2};
            const VertexStreamSource stream = {m_Vertices, sizeof(Vertex)};
            DrawBuffersRange range;
            range.topology = kPrimitiveTriangles;
            range.indexCount = 6;
            range.vertexCount = 4;
            m_Device->DrawBuffers(m_Indices, &stream, 1, &range, 1, m_Device->GetVertexDeclaration(layout),
                                  *channels);
        }
        m_Device->EndFrame();
        for (const std::string& line : console.Lines())
            ADD_FAILURE() << line;
        Image image;
        image.SetImage(kSize, kSize, kTexFormatRGBA32, false);
        EXPECT_TRUE(m_Device->ReadbackImage(image, 0, 0, kSize, kSize, 0, 0));
        std::vector<ColorRGBA32> out((size_t)kSize * kSize);
        // Copied row by row because the image's row stride comes from GetRowBytes and need not
        // equal the 64 * 4 = 256 bytes of pixels. The vector itself is tightly packed.
        for (int y = 0; y < kSize; ++y)
            std::memcpy(&out[(size_t)y * kSize], image.GetImageData() + (size_t)y * image.GetRowBytes(), kSize * 4);
        return out;
    }
    // Does nothing unless KORVA_TEST_OUTPUT_DIR is defined. The pictures are for looking at; no
    // check reads them back.
    void WritePNG(const std::vector<ColorRGBA32>& frame, const std::string& name)
    {
#ifdef KORVA_TEST_OUTPUT_DIR
        // The result is ignored because the call also fails when the folder already exists. If the
        // folder really cannot be made, the fopen check below reports it.
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
        Texture2D* texture = Keep(CreateObjectFromCode<Texture2D>());
        ASSERT_TRUE(texture->InitTexture(kSize, kSize, kTexFormatRGBA32, 0, 1));
        std::vector<ColorRGBA32> opaque = frame;
        // The frame's alpha is whatever the shader wrote; at 255 the picture shows its colours
        // without transparency. Only the copy is changed, so the caller's frame stays as it was
        // read.
        for (ColorRGBA32& pixel : opaque)
            pixel.a = 255;
        texture->SetPixels32(0, opaque.data(), (int)opaque.size());
        dynamic_array<uint8_t> png(kMemTempAlloc);
        ASSERT_TRUE(texture->EncodeToPNG(png));
        // The suffix keeps a run on the version 2 API from overwriting the pictures of another
        // run.
        const std::string api = glestest::ProcessAPI() == 2 ? "_es2" : "";
        FILE* file = std::fopen((std::string(KORVA_TEST_OUTPUT_DIR) + "/" + name + api + ".png").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(png.data(), 1, png.size(), file);
        std::fclose(file);
#endif
    }
    // Compares red, green and blue, each within the tolerance inclusive, and ignores alpha. The
    // text in where tells apart the calls that share these lines.
    static void ExpectNear(ColorRGBA32 actual, ColorRGBA32 expected, int tolerance, const char* where)
    {
        EXPECT_NEAR(actual.r, expected.r, tolerance) << where;
        EXPECT_NEAR(actual.g, expected.g, tolerance) << where;
        EXPECT_NEAR(actual.b, expected.b, tolerance) << where;
    }

    // Filled by StartDevice and handed back to StopDevice, so it has to live as long as the
    // device.
    GraphicsCaps m_SavedCaps;
    GfxDeviceGLES* m_Device = nullptr;
    VertexBuffer* m_Vertices = nullptr;
    IndexBuffer* m_Indices = nullptr;
    ScriptMapper* m_Mapper = nullptr;
    // Not an owner. In the drawing test m_Assets owns the terrain; in the loading test it comes
    // from the persistent manager, and the test must set this to null before destroying it.
    TerrainData* m_Data = nullptr;
    std::unique_ptr<SplatMaterials> m_Materials;
    std::vector<Object*> m_Assets;
};

TEST_F(SplatDraw, SplatMaterialBlendsTheLayersAndTheBaseMapShowsTheSame)
{
    MakeTerrain();
    m_Materials = std::make_unique<SplatMaterials>(PPtr<TerrainData>(m_Data), PPtr<Korva::Material>(),
                                                   kDiffuseSplatShaders, ColorRGBA32(0, 0, 0, 255), 0.5f);
    Korva::Material* splat = m_Materials->GetSplatMaterial(0);
    Korva::Material* base = m_Materials->GetSplatBaseMaterial();
    ASSERT_NE(splat, nullptr);
    ASSERT_NE(base, nullptr);

    const std::vector<ColorRGBA32> layers = Draw(*splat);
    WritePNG(layers, "splat_material_0");
    const std::vector<ColorRGBA32> baseMap = Draw(*base);
    WritePNG(baseMap, "base_map_material");

    auto at = [](const std::vector<ColorRGBA32>& frame, int x, int y) { return frame[(size_t)y * kSize + x]; };
    // The left edge is the red layer alone.
    ExpectNear(at(layers, 2, 32), ColorRGBA32(220, 40, 20, 255), 3, "left, splat material");
    ExpectNear(at(baseMap, 2, 32), ColorRGBA32(220, 40, 20, 255), 6, "left, base map");
    // The right edge is the checker alone: each of its cells is blue or white, four periods along a row.
    int changes = 0;
    // An alpha texel is 64 / 16 = 4 pixels wide, so texel 12, the first with full checker weight,
    // has its centre at pixel 50. From 53 on, filtering no longer mixes in the red layer. Row 4
    // runs through the middle of a row of cells, away from its horizontal edges.
    for (int x = 53; x < kSize; ++x)
    {
        const ColorRGBA32 p = at(layers, x, 4);
        EXPECT_TRUE(p.r < 60 || p.r > 200) << "no blend at x " << x;
    }
    // Column 60 stays inside the last column of cells, so red flips just where y crosses 8, 16 and
    // so on up to 56: seven flips between eight cells.
    for (int y = 1; y < kSize; ++y)
        changes += (at(layers, 60, y).r > 128) != (at(layers, 60, y - 1).r > 128);
    EXPECT_EQ(changes, 7) << "eight cells up the right edge";
    // Halfway, half of each: red between the two layers' values.
    const ColorRGBA32 middle = at(layers, 32, 36);
    EXPECT_GT(middle.r, 60);
    EXPECT_LT(middle.r, 210);
    EXPECT_GT(middle.b, 30);
    // The base map holds the same blend: away from the checker's cell edges the two frames agree.
    int differing = 0, compared = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            // Keeps offsets 2 to 5 in each 8-pixel cell, which is 32 columns by 32 rows, or 1024
            // compared pixels. Nearer the cell edges, the base map's extra filtering may mix blue
            // and white.
            if (x % 8 < 2 || x % 8 > 5 || y % 8 < 2 || y % 8 > 5)
                continue;
            // Along the ramp the base map's weights step by alpha texel where the pass filters them.
            const int tolerance = x < 12 || x > 52 ? 8 : 40;
            const ColorRGBA32 p = at(layers, x, y), q = at(baseMap, x, y);
            ++compared;
            differing += std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance ||
                         std::abs(p.b - q.b) > tolerance;
        }
    EXPECT_EQ(differing, 0) << "of " << compared;
}

// A terrain asset written by the builder and loaded by the persistent manager: its awake computes the base map in
// the loading step (its layer textures are loaded first) and uploads it; computed again on this thread, the maps are
// the same.
TEST_F(SplatDraw, LoadedBaseMapEqualsTheMainThreadOne)
{
    const std::string folder = builttest::MakeTempFolder("korva_splat_file");
    ASSERT_FALSE(folder.empty());
    std::vector<int64_t> localIDs, textureIDs;
    int64_t dataID = 0;
    {
        // The builder lives only in this block, and its objects are destroyed at the end of it, so
        // what is loaded afterwards comes from the written file and not from the objects made
        // here.
        DataBuilder builder;
        BuiltFile& file = builder.AddFile("sharedassets2.assets");
        // Unlike Uploaded, the texture belongs to the builder's file and must not be passed to
        // Keep.
        auto texture = [&](int size, const std::function<ColorRGBA32(int, int)>& pixel) {
            Texture2D* made = file.Produce<Texture2D>();
            EXPECT_TRUE(made->InitTexture(size, size, kTexFormatARGB32, Texture2D::kMipmapMask, 1));
            std::vector<ColorRGBA32> pixels((size_t)size * size);
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    pixels[(size_t)y * size + x] = pixel(x, y);
            made->SetPixels32(0, pixels.data(), (int)pixels.size());
            made->RebuildMipMap();
            return made;
        };
        // The layers and weights vary with x and y, so swapped axes or a shifted sample would
        // change the bytes of the result. The products stay within a byte: at most 7 * 30 = 210
        // here and 15 * 15 = 225 for the rock.
        Texture2D* grass = texture(8, [](int x, int y) { return ColorRGBA32((uint8_t)(x * 30), 160, (uint8_t)(y * 20), 255); });
        Texture2D* rock = texture(16, [](int x, int y) { return ColorRGBA32(120, (uint8_t)(x * y), 90, 255); });
        Texture2D* weights = texture(16, [](int x, int y) {
            return ColorRGBA32((uint8_t)(x * 16), (uint8_t)(255 - x * 16), (uint8_t)(y * 8), 0);
        });
        TerrainData* data =
            BuildTerrainData(file, "Meadow", 2, Vector3f(1, 10, 1), std::vector<int16_t>(65 * 65, 0));
        ASSERT_NE(data, nullptr);
        SplatDatabase& db = data->GetSplatDatabase();
        db.SetAlphamapResolution(16);
        db.SetBaseMapResolution(64);
        SplatPrototype first, second;
        first.texture = grass;
        first.tileSize = Vector2f(16, 16);
        second.texture = rock;
        // The tile does not divide the terrain evenly (64 / 40 = 1.6 repeats) and one offset is
        // negative, so both computations have to handle partial tiles and coordinates below zero.
        second.tileSize = Vector2f(40, 24);
        second.tileOffset = Vector2f(3, -5);
        db.GetSplatPrototypes() = {first, second};
        db.GetAlphaTextures().push_back(PPtr<Texture2D>(weights));
        // localIDs takes in every object of the file, for the destruction at the end, while
        // textureIDs holds just the three textures to load early. The lookups by instance ID need
        // the live objects, so they come before DestroyObjects.
        for (const WrittenObject& object : file.GetObjects())
            localIDs.push_back(object.localID);
        const BuiltFile* owner = nullptr;
        for (Texture2D* made : {grass, rock, weights})
        {
            int64_t id = 0;
            ASSERT_TRUE(builder.FindObject(made->GetInstanceID(), owner, id));
            textureIDs.push_back(id);
        }
        ASSERT_TRUE(builder.FindObject(data->GetInstanceID(), owner, dataID));
        ASSERT_TRUE(builder.WriteFiles(folder));
        builder.DestroyObjects();
    }
    const std::string path = folder + "/sharedassets2.assets";
    std::vector<int> loaded;
    for (int64_t id : localIDs)
        loaded.push_back(GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), id));
    for (int64_t id : textureIDs)
    {
        PPtr<Texture2D> texture;
        texture.SetInstanceID(GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), id));
        ASSERT_NE(texture.Resolve(), nullptr);
    }
    PPtr<TerrainData> reference;
    reference.SetInstanceID(GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), dataID));
    // Kept in the fixture's field so that TearDown still runs the database's cleanup if an ASSERT
    // below ends the test early.
    m_Data = reference;
    ASSERT_NE(m_Data, nullptr);
    SplatDatabase& db = m_Data->GetSplatDatabase();
    Texture2D* base = db.GetBasemap();
    ASSERT_NE(base, nullptr);
    ASSERT_NE(db.GetSpecularMetallicMap(), nullptr);
    // Copies, because the recalculation writes into the same texture, and comparing through the
    // old pointer would compare the buffer with itself. The length is the 64 x 64 top level at
    // four bytes a texel, 16384 bytes; the specular map is read as 16 x 16, 1024 bytes.
    const std::vector<uint8_t> loadedBase(base->GetRawImageData(), base->GetRawImageData() + 64 * 64 * 4);
    const std::vector<uint8_t> loadedSpecular(db.GetSpecularMetallicMap()->GetRawImageData(),
                                              db.GetSpecularMetallicMap()->GetRawImageData() + 16 * 16 * 4);
    db.RecalculateBasemap(false);
    // The recalculation must reuse the existing texture; the next line also reads through this
    // pointer.
    EXPECT_EQ(db.GetBasemap(), base);
    EXPECT_EQ(std::vector<uint8_t>(base->GetRawImageData(), base->GetRawImageData() + 64 * 64 * 4), loadedBase);
    EXPECT_EQ(std::vector<uint8_t>(db.GetSpecularMetallicMap()->GetRawImageData(),
                                   db.GetSpecularMetallicMap()->GetRawImageData() + 16 * 16 * 4),
              loadedSpecular);

    // The loaded terrain is not in m_Assets, so it is cleaned up and destroyed here. Clearing
    // m_Data keeps TearDown from touching it afterwards, and the file is unloaded before its
    // folder is removed.
    db.MainThreadCleanup();
    m_Data = nullptr;
    builttest::DestroyLoadedAndUnload(loaded, path);
    builttest::RemoveFolder(folder);
}
}
