// The share road on a real headless OpenGL ES device: a camera clears the frame, a script texture of the screen's
// size reads it back, applies it and encodes it as PNG; the bytes decode to the clear colour and load again into
// another texture.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "KorvaEngine/Sprite.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/SettingsTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "fakes/ShellGraphicsDouble.h"

namespace KE = KorvaEngine;

namespace
{
// Renders into a small headless surface and follows the pixels from the framebuffer through a
// texture, a PNG and back into a texture. The fixture builds a context, a graphics device and a
// matching window rectangle, and TearDown removes objects before the device they may use. Textures
// come from the script API and pass through a helper that registers them for destruction, while
// another helper reaches the native object for checks the script side does not offer. A second
// test fills a tiny texture by hand to pin down row order and the result of undecodable image
// data.
const int kWidth = 24;
const int kHeight = 16;

// RGBA rows of a PNG file, top row first; empty when the bytes do not decode.
std::vector<uint8_t> DecodePNG(const uint8_t* data, size_t size, int& width, int& height)
{
    png_image image;
    std::memset(&image, 0, sizeof(image));
    // libpng's simplified API wants a zeroed struct with the version set before the first read
    // call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return {};
    // Set after the header is read and before PNG_IMAGE_SIZE, which depends on it: 24 by 16 in
    // RGBA needs 1536 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, top row first.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    // Written only on success, so a caller's initial zeros survive a failed decode.
    width = (int)image.width;
    height = (int)image.height;
    return pixels;
}

// The cached pointer is untyped and the downcast unchecked, so the caller must name the object's
// real engine class.
template<class TEngine>
TEngine* Native(const KE::Object* object)
{
    return static_cast<TEngine*>(reinterpret_cast<Object*>(object->m_CachedPtr));
}

class TextureReadbackTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        // Static, so the engine is initialized once per process while the rest of SetUp runs for
        // each test.
        static bool initialized = false;
        if (!initialized)
            Vireshold::InitVireshold();
        initialized = true;
        InitializeSettingsTestClasses();
        ASSERT_TRUE(glestest::MakeContext(kWidth, kHeight));
        m_SavedCaps = gGraphicsCaps;
        // Starts device creation from default capabilities instead of those left by an earlier
        // device.
        gGraphicsCaps = GraphicsCaps();
        // The API has to be chosen before InitializeGfxDevice runs.
        shellgfx::State().selectedAPI = glestest::ProcessAPI();
        {
            glestest::ConsoleCapture console;
            ASSERT_TRUE(InitializeGfxDevice());
        }
        KorvaSetAsDefaultFBO(glestest::System().color, glestest::System().depth);
        m_Device = &GetGfxDevice();
        // Matches the surface size, so the camera's clear covers every pixel that is read back.
        GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, (float)kWidth, (float)kHeight));
    }
    void TearDown() override
    {
        DestroyAllGameObjects();
        // IDs are resolved again here, and a texture that is already gone yields null and is
        // skipped.
        for (int id : m_Objects)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        // Still null when SetUp stopped at an assertion before the device was created.
        if (m_Device != nullptr)
        {
            // The global is cleared before the delete so that nothing can reach the dead device
            // through it.
            SetGfxDevice(nullptr);
            KORVA_DELETE(m_Device, kMemGfxDevice);
        }
        gGraphicsCaps = m_SavedCaps;
        glestest::BindSystemFramebuffer();
        ObjectScriptTest::TearDown();
    }

    // Records the instance ID, not the pointer, so TearDown can tell whether the texture still
    // exists. Textures made without this call are not destroyed by the fixture's list.
    KE::Texture2D* Made(KE::Ref<KE::Texture2D> texture)
    {
        m_Objects.push_back(Native<::Texture2D>(texture.Get())->GetInstanceID());
        return texture.Get();
    }

    GfxDevice* m_Device = nullptr;
    GraphicsCaps m_SavedCaps;
    std::vector<int> m_Objects;
};

TEST_F(TextureReadbackTest, AClearedFrameReadsBackEncodesAndLoadsAgain)
{
    // The null pointer ends the variable list of component names.
    Korva::GameObject& cameraObject = CreateGameObject("Main Camera", "Transform", "Camera", nullptr);
    Camera& camera = *cameraObject.QueryComponent<Camera>();
    camera.SetClearFlags(Camera::kSolidColor);
    const ColorRGBA32 background(51, 102, 204, 255);
    // The same colour as the byte version above: 51/255 is 0.2, 102/255 is 0.4 and 204/255 is 0.8.
    camera.SetBackgroundColor(ColorRGBAf(51 / 255.0f, 102 / 255.0f, 204 / 255.0f, 1.0f));

    m_Device->BeginFrame();
    GetRenderManager().RenderCameras();

    // The script's share picture, read while the frame is being drawn.
    KE::Texture2D* shot = Made(KE::Texture2D::New(kWidth, kHeight, KE::TextureFormat::RGB24, false));
    {
        glestest::ConsoleCapture console;
        // Has to run between BeginFrame and EndFrame, after the cameras have rendered, to see the
        // cleared frame.
        shot->ReadPixels(KE::Rect(0, 0, (float)kWidth, (float)kHeight), 0, 0);
        shot->Apply();
        for (const std::string& line : console.Lines())
            ADD_FAILURE() << line;
    }
    m_Device->EndFrame();
    EXPECT_TRUE(Native<::Texture2D>(shot)->IsUploaded());

    BrannocArray* png = shot->EncodeToPNG();
    ASSERT_NE(nullptr, png);
    const size_t size = brannoc_array_length(png);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(brannoc_array_addr_with_size(png, 1, 0));
    int width = 0, height = 0;
    const std::vector<uint8_t> pixels = DecodePNG(bytes, size, width, height);
    // Stops on a failed decode, where the size stays 0; the loop below would otherwise pass on an
    // empty vector.
    ASSERT_EQ(kWidth, width);
    ASSERT_EQ(kHeight, height);
    // Mismatches are counted so that a bad frame gives one failure, not up to 384.
    int wrong = 0;
    // Bytes promote to int, so the differences may be negative. Colour may be off by one, but
    // alpha must be exactly 255 because the RGB24 texture stores none.
    for (size_t i = 0; i < pixels.size(); i += 4)
        if (std::abs(pixels[i] - background.r) > 1 || std::abs(pixels[i + 1] - background.g) > 1 ||
            std::abs(pixels[i + 2] - background.b) > 1 || pixels[i + 3] != 255)
            ++wrong;
    EXPECT_EQ(0, wrong) << "every pixel holds the background colour";

    // Created at 2 by 2 so that the sizes checked below can only come from the loaded image.
    KE::Texture2D* loaded = Made(KE::Texture2D::New(2, 2));
    EXPECT_TRUE(loaded->LoadImage(png));
    EXPECT_EQ(kWidth, loaded->width());
    EXPECT_EQ(kHeight, loaded->height());
    std::vector<ColorRGBA32> original((size_t)(kWidth * kHeight)), restored((size_t)(kWidth * kHeight));
    ASSERT_TRUE(Native<::Texture2D>(shot)->GetPixels32(0, original.data(), (int)original.size()));
    ASSERT_TRUE(Native<::Texture2D>(loaded)->GetPixels32(0, restored.data(), (int)restored.size()));
    // Exact equality holds because PNG is lossless; the rounding allowance above concerns
    // rendering only.
    EXPECT_TRUE(original == restored);
    EXPECT_TRUE(Native<::Texture2D>(loaded)->IsUploaded());
}

TEST_F(TextureReadbackTest, PNGBytesOfASmallTextureAndJPEGFallback)
{
    KE::Texture2D* texture = Made(KE::Texture2D::New(2, 2));
    // Texture rows run bottom to top: red and green form the bottom row, blue and half-transparent
    // white the top.
    const std::vector<KE::Color> colors = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 0.5f}};
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), KE::Color::s_Class, colors.size());
    for (size_t i = 0; i < colors.size(); ++i)
        *reinterpret_cast<KE::Color*>(brannoc_array_addr_with_size(array, sizeof(KE::Color), i)) = colors[i];
    texture->SetPixels(array);
    texture->Apply();
    BrannocArray* png = texture->EncodeToPNG();
    ASSERT_NE(nullptr, png);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(brannoc_array_addr_with_size(png, 1, 0));
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(brannoc_array_length(png), 8u);
    EXPECT_EQ(0, std::memcmp(signature, bytes, 8));
    int width = 0, height = 0;
    const std::vector<uint8_t> pixels = DecodePNG(bytes, brannoc_array_length(png), width, height);
    // Four pixels of four bytes; this also guards the fixed indices read below.
    ASSERT_EQ(16u, pixels.size());
    // Top row first in the file: the texture's second row (blue, half-transparent white) comes first.
    EXPECT_EQ(255, pixels[2]);
    // Alpha of the second pixel: 0.5 of 255 is 127.5, so either rounding is accepted. Index 8
    // below is the red channel of the third pixel, the texture's bottom left.
    EXPECT_NEAR(128, pixels[7], 1);
    EXPECT_EQ(255, pixels[8]);

    // A truncated JPEG start decodes to nothing: the placeholder.
    KE::Texture2D* other = Made(KE::Texture2D::New(4, 4));
    const uint8_t truncated[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};
    BrannocArray* jpeg = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Byte, sizeof(truncated));
    std::memcpy(brannoc_array_addr_with_size(jpeg, 1, 0), truncated, sizeof(truncated));
    // Loading reports success even though nothing decodes. The width of 8 differs from the
    // original 4, which shows that the placeholder replaced the texture's contents.
    EXPECT_TRUE(other->LoadImage(jpeg));
    EXPECT_EQ(8, other->width());
    EXPECT_EQ(kTexFormatRGB24, Native<::Texture2D>(other)->GetTextureFormat());
}
}
