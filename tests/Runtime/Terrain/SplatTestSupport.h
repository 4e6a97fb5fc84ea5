#pragma once

// A terrain asset of 65 x 65 samples built in code with layer textures and alpha maps made to order, for the splat
// database and splat material tests; every object made is destroyed with the fixture.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Terrain/TerrainData.h"
#include "fakes/RecordingGfxDevice.h"

namespace splattest
{
// Colour of texel (x, y) of a mip level of the given size.
typedef std::function<ColorRGBA32(int x, int y, int mip)> PixelFunction;

class SplatFixture : public testing::Test
{
public:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override
    {
        recordinggfx::Install();
        recordinggfx::Current().SetTextureCombinersValid(true);
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.maxTextureSize = 4096;
        gGraphicsCaps.npotTextures = 2;
    }
    void TearDown() override
    {
        for (TerrainData* data : m_Terrains)
        {
            data->GetSplatDatabase().MainThreadCleanup();
            // Alpha maps the database made itself.
            for (const PPtr<Texture2D>& map : data->GetSplatDatabase().GetAlphaTextures())
            {
                Texture2D* texture = map.Resolve();
                if (texture != nullptr && std::find(m_Assets.begin(), m_Assets.end(), texture) == m_Assets.end())
                    m_Assets.push_back(texture);
            }
        }
        for (auto it = m_Assets.rbegin(); it != m_Assets.rend(); ++it)
            DestroySingleObject(*it);
        gGraphicsCaps = m_SavedCaps;
        recordinggfx::Uninstall();
    }
    template<class T>
    T* Keep(T* object)
    {
        m_Assets.push_back(object);
        return object;
    }
    // A flat terrain `size` wide and deep.
    TerrainData& MakeTerrain(float size = 64.0f)
    {
        TerrainData* data = Keep(static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault)));
        data->SetName("Fields");
        const int samples = 65;
        std::vector<int16_t> heights((size_t)samples * samples, 0);
        std::vector<float> errors(21, 0.0f), minMax(42, 0.0f);
        data->GetHeightmap().SetData(samples, samples, 2, Vector3f(size / 64, 10.0f, size / 64), heights.data(),
                                     errors.data(), minMax.data());
        m_Terrains.push_back(data);
        return *data;
    }
    // A texture of the format with mip maps when asked, every level filled by the function.
    Texture2D* MakeTexture(int size, const PixelFunction& pixel, TextureFormat format = kTexFormatARGB32,
                           bool mipMaps = false, TextureColorSpace space = kTexColorSpaceLinear)
    {
        Texture2D* texture = Keep(CreateObjectFromCode<Texture2D>());
        EXPECT_TRUE(texture->InitTexture(size, size, format, mipMaps ? Texture2D::kMipmapMask : 0, 1));
        for (int mip = 0; mip < texture->CountDataMipmaps(); ++mip)
        {
            const int w = std::max(size >> mip, 1);
            std::vector<ColorRGBA32> pixels((size_t)w * w);
            for (int y = 0; y < w; ++y)
                for (int x = 0; x < w; ++x)
                    pixels[(size_t)y * w + x] = pixel(x, y, mip);
            texture->SetPixels32(mip, pixels.data(), (int)pixels.size());
        }
        texture->SetStoredColorSpaceNoDirtyNoApply(space);
        return texture;
    }
    Texture2D* Solid(ColorRGBA32 color, int size = 4, TextureFormat format = kTexFormatARGB32,
                     TextureColorSpace space = kTexColorSpaceLinear)
    {
        return MakeTexture(size, [color](int, int, int) { return color; }, format, false, space);
    }
    // An alpha map of the resolution whose texel (x, y) has the function's weights.
    Texture2D* AlphaMap(int resolution, const PixelFunction& weights)
    {
        return MakeTexture(resolution, weights, kTexFormatARGB32);
    }
    static SplatPrototype Layer(Texture2D* texture, float tile = 64.0f)
    {
        SplatPrototype layer;
        layer.texture = texture;
        layer.tileSize = Vector2f(tile, tile);
        return layer;
    }
    static std::vector<ColorRGBA32> Pixels(Texture2D* texture, int mip = 0)
    {
        const int w = std::max(texture->GetDataWidth() >> mip, 1);
        const int h = std::max(texture->GetDataHeight() >> mip, 1);
        std::vector<ColorRGBA32> out((size_t)w * h);
        EXPECT_TRUE(texture->GetPixels32(mip, out.data(), (int)out.size()));
        return out;
    }

    // Level 0 as a PNG in the test's output folder.
    static void WritePNG(Texture2D* texture, const std::string& name)
    {
#ifdef KORVA_TEST_OUTPUT_DIR
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
        dynamic_array<uint8_t> png(kMemTempAlloc);
        ASSERT_TRUE(texture->EncodeToPNG(png));
        const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/" + name + ".png";
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(png.data(), 1, png.size(), file);
        std::fclose(file);
#endif
    }

    GraphicsCaps m_SavedCaps;
    std::vector<TerrainData*> m_Terrains;
    std::vector<Object*> m_Assets;
};
}
