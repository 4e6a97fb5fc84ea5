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
class SpriteDraw : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InitializeDataBuilderRuntime();
        InitializeAsyncReadManager();
        char name[] = "/tmp/korva_sprite_draw_XXXXXX";
        const char* made = mkdtemp(name);
        ASSERT_NE(made, nullptr);
        s_Folder = made;
        {
            DataBuilder builder;
            ASSERT_TRUE(BuildBuiltinResources(builder.AddFile(kBuiltinResourcesFileName)));
            ASSERT_TRUE(builder.WriteFiles(s_Folder));
            builder.DestroyObjects();
        }
        s_File = s_Folder + "/" + kBuiltinResourcesFileName;
        GetPersistentManager().SetPathRemap("library/korva default resources", s_File.c_str());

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

    static void TearDownTestSuite()
    {
        std::vector<Object*> loaded;
        for (const BuiltinResourceManager::Resource& resource : GetBuiltinResourceManager().GetResources())
            if (Object* object = Object::IDToPointer(resource.instanceID))
                loaded.push_back(object);
        for (Object* object : loaded)
            DestroySingleObject(object);
        GetPersistentManager().UnloadStream("Library/korva default resources", false);
        Shader::UnloadDefaultViresholdShader();
        if (s_Device != nullptr)
        {
            GfxDevice* device = s_Device;
            SetGfxDevice(nullptr);
            KORVA_DELETE(device, kMemGfxDevice);
            s_Device = nullptr;
            for (int i = 0; i < 70; ++i)
                GetBufferManagerGLES()->AdvanceFrame();
            glestest::BindSystemFramebuffer();
        }
        gGraphicsCaps = s_SavedCaps;
        builttest::RemoveFolder(s_Folder);
    }

    void SetUp() override
    {
        ASSERT_NE(s_Device, nullptr);
        s_Device->SetViewMatrix(Matrix4x4f::identity);
        s_Device->SetProjectionMatrix(Matrix4x4f::identity);
        s_Device->SetWorldMatrix(Matrix4x4f::identity);
    }

    void TearDown() override
    {
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        if (m_Settings != nullptr)
        {
            SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
            DestroySingleObject(m_Settings);
            gGraphicsCaps.hasSRGBReadWrite = m_SavedSRGB;
        }
    }

    template<class T>
    T* Make()
    {
        T* object = CreateObjectFromCode<T>();
        m_Objects.insert(m_Objects.begin(), object);
        return object;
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
    void Draw(SpriteRenderer& renderer, Image& image)
    {
        Korva::Material* material = renderer.GetMaterial(0);
        ASSERT_NE(material, nullptr);
        s_Device->BeginFrame();
        s_Device->SetViewport(RectInt(0, 0, kSize, kSize));
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        s_Device->Clear(kGfxClearColor | kGfxClearDepth, black, 1.0f, 0);
        glestest::ConsoleCapture console;
        const ChannelAssigns* channels = material->SetPass(0, *Vireshold::g_SharedPassContext);
        ASSERT_NE(channels, nullptr);
        renderer.Render(0, *channels);
        s_Device->EndFrame();
        for (const std::string& line : console.Lines())
            ADD_FAILURE() << line;
        image.SetImage(kSize, kSize, kTexFormatRGBA32, false);
        ASSERT_TRUE(s_Device->ReadbackImage(image, 0, 0, kSize, kSize, 0, 0));
    }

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

    static std::string s_Folder;
    static std::string s_File;
    static GraphicsCaps s_SavedCaps;
    static GfxDeviceGLES* s_Device;
    std::vector<Object*> m_Objects;
    PlayerSettings* m_Settings = nullptr;
    bool m_SavedSRGB = false;
};

std::string SpriteDraw::s_Folder;
std::string SpriteDraw::s_File;
GraphicsCaps SpriteDraw::s_SavedCaps;
GfxDeviceGLES* SpriteDraw::s_Device = nullptr;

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
