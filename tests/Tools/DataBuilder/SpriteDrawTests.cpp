// A sprite renderer drawn on Mesa's real OpenGL ES context with the built-in sprite material from the data
// builder's built-in resources: the frame holds the sprite's texels times the renderer's tint, converted to linear
// space when that is the active colour space. The frames are written as PNGs for a person to look at.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Shaders/ColorSpaceConversion.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "fakes/ShellGraphicsDouble.h"

#include "BuiltDataTestSupport.h"
#include "GLESDrawSupport.h"
#include "Tools/DataBuilder/BuiltinResourcesSupport.h"
#include "SpriteDrawSupport.h"

namespace
{
const int kSize = 64;

// Opaque texels whose channels differ across the texture, so that a flipped or shifted picture shows.
void Texel(int x, int y, uint8_t* out)
{
    out[0] = (uint8_t)(x * 4);
    out[1] = (uint8_t)(y * 4);
    out[2] = (uint8_t)(255 - ((x + y) * 2));
    out[3] = 255;
}

// One device, one built-in resources file and one default material for the whole suite: the resource table is
// filled once per process.
class SpriteDraw : public SpriteDrawSuite<SpriteDraw>
{
protected:
    static void SetUpTestSuite()
    {
        InitializeDataBuilderRuntime();
        InitializeAsyncReadManager();
        ASSERT_NO_FATAL_FAILURE(builttest::WriteBuiltinResources("korva_sprite_draw", s_Folder));
        s_File = s_Folder + "/" + kBuiltinResourcesFileName;

        ASSERT_TRUE(glestest::MakeContext(kSize, kSize));
        s_SavedCaps = gGraphicsCaps;
        gGraphicsCaps = GraphicsCaps();
        shellgfx::State().selectedAPI = glestest::ProcessAPI();
        ASSERT_TRUE(InitializeGfxDevice());
        KorvaSetAsDefaultFBO(glestest::System().color, glestest::System().depth);
        s_Device = static_cast<GfxDeviceGLES*>(&GetGfxDevice());

        // The sprite renderer's default material arrives with the graphics.
        GetBuiltinResourceManager().InitializeResources();
        GlobalCallbacks::Get().initializedEngineGraphics.Invoke();
    }

    void TearDown() override
    {
        SpriteDrawSuite::TearDown();
        if (m_Settings != nullptr)
        {
            SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
            DestroySingleObject(m_Settings);
            gGraphicsCaps.hasSRGBReadWrite = m_SavedSRGB;
        }
    }

    // A 64 x 64 sprite at 32 pixels per unit fills clip space one texel per pixel.
    SpriteRenderer* MakeSpriteRenderer(const ColorRGBAf& tint)
    {
        Texture2D* texture = Make<Texture2D>();
        EXPECT_TRUE(texture->InitTexture(kSize, kSize, kTexFormatRGBA32, 0, 1));
        uint8_t* pixels = texture->GetRawImageData();
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                Texel(x, y, pixels + ((size_t)y * kSize + x) * 4);
        texture->UpdateImageDataDontTouchMipmap();
        Sprite* sprite = Make<Sprite>();
        sprite->Initialize(texture, Rectf(0, 0, kSize, kSize), Vector2f(0.5f, 0.5f), kSize / 2.0f, 0,
                           kSpriteMeshTypeFullRect, Vector4f());
        sprite->GetRenderDataForPlayMode().CalculateUVs(false);
        SpriteRenderer* renderer = Make<SpriteRenderer>();
        renderer->SmartReset();
        renderer->SetSprite(PPtr<Sprite>(sprite));
        renderer->SetColor(tint);
        return renderer;
    }

    // Clears to black, draws the renderer with its first material's pass and reads the frame back.
    void Draw(SpriteRenderer& renderer, Image& image) { drawtest::DrawSprite(*s_Device, renderer, kSize, image); }

    void WritePNG(const Image& image, const char* name)
    {
        mkdir(SPRITE_DRAW_OUTPUT, 0755);
        // One file per API: the ES 2.0 run writes beside the ES 3 one.
        const std::string path = std::string(SPRITE_DRAW_OUTPUT) + "/es" + std::to_string(glestest::ProcessAPI()) +
                                 "_" + name;
        EXPECT_TRUE(ConvertImageToPNGFile(image, path.c_str()));
    }

    void SetColorSpace(int space)
    {
        if (m_Settings == nullptr)
        {
            m_Settings = static_cast<PlayerSettings*>(
                Object::Produce(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault));
            SetManagerPtrInContext(ManagerContext::kPlayerSettings, m_Settings);
            m_SavedSRGB = gGraphicsCaps.hasSRGBReadWrite;
        }
        gGraphicsCaps.hasSRGBReadWrite = true;
        m_Settings->m_ActiveColorSpace = space;
        ASSERT_EQ(GetActiveColorSpace(), space);
    }

    // Every pixel is its texel times the tint bytes; the count of pixels that are not.
    static int CountWrongPixels(const Image& image, const uint8_t tint[4])
    {
        int wrong = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                uint8_t texel[4];
                Texel(x, y, texel);
                const uint8_t* pixel = image.GetImageData() + (size_t)y * image.GetRowBytes() + (size_t)x * 4;
                for (int c = 0; c < 3; ++c)
                {
                    const int expected = (int)(texel[c] * tint[c] / 255.0f + 0.5f);
                    if (pixel[c] != expected)
                    {
                        if (wrong == 0)
                            ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": "
                                          << (int)pixel[c] << ", expected " << expected;
                        ++wrong;
                        break;
                    }
                }
            }
        return wrong;
    }

    PlayerSettings* m_Settings = nullptr;
    bool m_SavedSRGB = false;
};

TEST_F(SpriteDraw, DefaultMaterialDrawsTheTexelsTinted)
{
    Korva::Material* material = SpriteRenderer::GetDefaultSpriteMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_STREQ(material->GetName(), "Sprites-Default.mat");
    ASSERT_NE(material->GetShader(), nullptr);
    EXPECT_TRUE(material->GetShader()->IsSupported());

    // White leaves the texels as they are; tint bytes 255, 0 and 51 scale each channel.
    const struct
    {
        ColorRGBAf tint;
        uint8_t bytes[4];
        const char* file;
    } cases[] = {
        {ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f), {255, 255, 255, 255}, "sprite_white.png"},
        {ColorRGBAf(1.0f, 0.0f, 0.2f, 1.0f), {255, 0, 51, 255}, "sprite_tinted.png"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        SpriteRenderer* renderer = MakeSpriteRenderer(c.tint);
        EXPECT_EQ(static_cast<Korva::Material*>(renderer->GetMaterial(0)), material);
        Image image;
        Draw(*renderer, image);
        WritePNG(image, c.file);
        EXPECT_EQ(CountWrongPixels(image, c.bytes), 0);
    }
}

TEST_F(SpriteDraw, InLinearSpaceTheTintArrivesConverted)
{
    SetColorSpace(1);
    // 0.4845 packs as 124 in gamma space and as 51 (0.2) once linear: texels times 0.2 round without ties.
    const float tint = 0.4845f;
    const uint8_t converted = (uint8_t)(GammaToLinearSpace(tint) * 255.0f + 0.5f);
    ASSERT_EQ(converted, 51);
    SpriteRenderer* renderer = MakeSpriteRenderer(ColorRGBAf(tint, 1.0f, tint, 1.0f));
    Image image;
    Draw(*renderer, image);
    WritePNG(image, "sprite_linear.png");
    const uint8_t bytes[4] = {converted, 255, converted, 255};
    EXPECT_EQ(CountWrongPixels(image, bytes), 0);
}
}
