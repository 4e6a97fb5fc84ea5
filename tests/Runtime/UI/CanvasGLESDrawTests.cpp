// An overlay canvas of 256 × 256 built in code and drawn on Mesa's headless OpenGL ES context with the default UI
// material: A (texture T1), B (T2, over A) and C (T1, touching B's right edge) take three draws in depth order, and
// two once C moves a pixel away from B and joins A. The frames are kept as PNG files for a person to look at.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/UIShaders.h"

#include "Tools/DataBuilder/BuiltDataTestSupport.h"
#include "Tools/DataBuilder/GLESDrawSupport.h"
#include "Tools/DataBuilder/BuiltinResourcesSupport.h"

namespace
{
// Side of the screen, the viewport and the image read back, in pixels. They have to agree for one
// canvas unit to be one pixel, which the colour checks rely on.
const int kCanvasFrame = 256;

// The device and the built-in resources are set up once for the suite, while shaders, textures and
// the canvas belong to a single test. Helpers put what they create into m_Objects or under m_Root,
// and TearDown destroys both.
class CanvasGLESDraw : public BuiltinResourcesSuite<CanvasGLESDraw>
{
protected:
    static void SetUpTestSuite()
    {
        InitializeDataBuilderRuntime();
        InitializeAsyncReadManager();
        // The resources have to be in the folder before the device is started with them. If
        // writing fails, the macro leaves the setup here and no device is started.
        ASSERT_NO_FATAL_FAILURE(builttest::WriteBuiltinResources("korva_canvas_draw", s_Folder));
        s_Device = builttest::StartDeviceWithBuiltins(kCanvasFrame, kCanvasFrame, s_SavedCaps, false);
        ASSERT_NE(s_Device, nullptr);
        InitScreenManager();
        GetScreenManager().SetScreen(kCanvasFrame, kCanvasFrame, 60);
    }

    void TearDown() override
    {
        // Users go before what they use: first the canvas tree, then the material its renderers
        // hold, then the shaders and textures. The root is null when a test stopped before making
        // its canvas.
        if (m_Root != nullptr)
            DestroyObjectHighLevel(m_Root);
        // Asked for while the mapper is still in the context, since the getter needs it whenever
        // it has no material to return.
        if (Korva::Material* material = UI::GetDefaultUIMaterial())
            DestroySingleObject(material);
        SetManagerPtrInContext(ManagerContext::kScriptMapper, nullptr);
        // Runs backwards through the order of creation, so textures go first, then the shaders,
        // and the mapper, which MakeShaders adds before anything else, goes last.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroySingleObject(*it);
    }

    void MakeShaders()
    {
        ScriptMapper* mapper =
            static_cast<ScriptMapper*>(Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(mapper);
        SetManagerPtrInContext(ManagerContext::kScriptMapper, mapper);
        for (int i = 0; i < kUIShaderCount; ++i)
        {
            Shader* shader =
                static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
            m_Objects.push_back(shader);
            shader->SetScript(KorvaStr(GetUIShaderText(kUIShaderNames[i])));
            mapper->AddShader(shader);
        }
    }
    Texture2D* MakeTexture(uint8_t r, uint8_t g, uint8_t b)
    {
        // One opaque colour throughout, so the result does not depend on which texel is sampled or
        // how it is filtered. The 4 by 4 texels of four bytes each make 64 bytes, which the loop
        // fills in 16 steps.
        Texture2D* texture = CreateObjectFromCode<Texture2D>();
        m_Objects.push_back(texture);
        texture->InitTexture(4, 4, kTexFormatRGBA32, 0, 1);
        uint8_t* pixels = texture->GetRawImageData();
        for (int i = 0; i < 16; ++i)
        {
            pixels[i * 4 + 0] = r;
            pixels[i * 4 + 1] = g;
            pixels[i * 4 + 2] = b;
            pixels[i * 4 + 3] = 255;
        }
        // Has to come after the loop, as it passes on the bytes written there.
        texture->UpdateImageDataDontTouchMipmap();
        return texture;
    }
    // A renderer below the canvas with one quad, in the canvas's pixels (origin at the canvas's centre).
    UI::CanvasRenderer* MakeQuad(const char* name, float x0, float y0, float x1, float y1, Texture2D* texture)
    {
        Korva::GameObject& object =
            CreateGameObjectWithHideFlags(name, true, 0, "RectTransform", "CanvasRenderer", nullptr);
        // Keeps the child's local pose, so the corners stay relative to the canvas's centre.
        // Keeping the world pose instead could bring the canvas's own position and scale into the
        // quad.
        object.QueryComponentTransform()->SetParent(m_Root->QueryComponentTransform(), Transform::kParentKeepLocalPose);
        UI::CanvasRenderer* renderer = object.QueryComponent<UI::CanvasRenderer>();
        SetQuad(renderer, x0, y0, x1, y1);
        renderer->SetMaterial(UI::GetDefaultUIMaterial(), texture);
        return renderer;
    }
    static void SetQuad(UI::CanvasRenderer* renderer, float x0, float y0, float x1, float y1)
    {
        UI::UIVertex quad[4] = {};
        // Corners and texture coordinates run round the rectangle in the same order and have to
        // stay in step. For x from 21 to 61 and y from -30 to 30 the corners are (21, -30), (21,
        // 30), (61, 30) and (61, -30).
        const Vector3f corners[] = {Vector3f(x0, y0, 0), Vector3f(x0, y1, 0), Vector3f(x1, y1, 0), Vector3f(x1, y0, 0)};
        const Vector2f uvs[] = {Vector2f(0, 0), Vector2f(0, 1), Vector2f(1, 1), Vector2f(1, 0)};
        for (int i = 0; i < 4; ++i)
        {
            quad[i].position = corners[i];
            quad[i].color = ColorRGBA32(255, 255, 255, 255);
            quad[i].uv0 = uvs[i];
            quad[i].normal = Vector3f(0, 0, -1);
        }
        renderer->SetVertices(quad, 4);
    }
    void DrawFrame(Image& image)
    {
        s_Device->BeginFrame();
        s_Device->SetViewport(RectInt(0, 0, kCanvasFrame, kCanvasFrame));
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        // The black clear is what the background checks expect to read where no quad was drawn.
        s_Device->Clear(kGfxClearColor | kGfxClearDepth | kGfxClearStencil, black, 1.0f, 0);
        // Opened after the clear, so it covers the overlay pass and the end of the frame. Any line
        // printed there, such as a shader error, fails the test even if the pixels are right.
        glestest::ConsoleCapture console;
        UI::GetCanvasManager()->RenderOverlays();
        s_Device->EndFrame();
        for (const std::string& line : console.Lines())
            ADD_FAILURE() << line;
        // The image needs its size and format before the readback fills it. Setting them on each
        // call lets the test use one image for both frames.
        image.SetImage(kCanvasFrame, kCanvasFrame, kTexFormatRGBA32, false);
        ASSERT_TRUE(s_Device->ReadbackImage(image, 0, 0, kCanvasFrame, kCanvasFrame, 0, 0));
    }
    // The pixel at the canvas point (origin at its centre).
    static const uint8_t* Pixel(const Image& image, int x, int y)
    {
        // Moves the origin from the centre to the image's corner, so x and y may run from -128 to
        // 127. The point (-80, 0) is row 128, column 48, which starts at byte 192 of that row. The
        // pointer is good only while the image keeps its data.
        return image.GetRowPtr(y + kCanvasFrame / 2) + (size_t)(x + kCanvasFrame / 2) * 4;
    }
    static std::string OutputPath(const char* name)
    {
        // The result is not looked at, because mkdir also fails when the folder is already there
        // from an earlier run.
        mkdir(CANVAS_DRAW_OUTPUT, 0755);
        return std::string(CANVAS_DRAW_OUTPUT) + "/es" + std::to_string(glestest::ProcessAPI()) + "_" + name;
    }

    Korva::GameObject* m_Root = nullptr;
    std::vector<Object*> m_Objects;
};

TEST_F(CanvasGLESDraw, OverlappingItemsDrawInDepthOrderAndMergeWhenApart)
{
    // Comes first because the default material can only be made once its shader is in the mapper.
    MakeShaders();
    ASSERT_NE(UI::GetDefaultUIMaterial(), nullptr);
    Texture2D* t1 = MakeTexture(255, 0, 0);
    Texture2D* t2 = MakeTexture(0, 255, 0);
    m_Root = &CreateGameObjectWithHideFlags("Canvas", false, 0, "RectTransform", "Canvas", nullptr);
    UI::Canvas* canvas = m_Root->QueryComponent<UI::Canvas>();
    canvas->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceOverlay);
    m_Root->Activate();
    canvas->UpdateCanvasRectTransform(true);
    // A spans x from -100 to -20 and B from -40 to 20, so they overlap between -40 and -20. C
    // begins at 20, exactly where B ends, and a shared edge counts as overlap. C therefore has to
    // stay after B and cannot join A, although both use t1, which makes three batches.
    MakeQuad("A", -100, -50, -20, 50, t1);
    MakeQuad("B", -40, -30, 20, 30, t2);
    UI::CanvasRenderer* c = MakeQuad("C", 20, -30, 60, 30, t1);

    Image frame;
    DrawFrame(frame);
    ASSERT_EQ(canvas->GetBatchOutputs().size(), 1u);
    EXPECT_EQ(canvas->GetBatchOutputs()[0].GetBatchCount(), 3u);
    EXPECT_TRUE(ConvertImageToPNGFile(frame, OutputPath("three_draws.png").c_str()));
    // Holds the frame by reference, so the same checks read the new picture after the second
    // DrawFrame. Blue is always expected to be 0, as neither texture has any.
    const auto expectColour = [&](int x, int y, int r, int g, const char* what) {
        const uint8_t* p = Pixel(frame, x, y);
        EXPECT_EQ(p[0], r) << what;
        EXPECT_EQ(p[1], g) << what;
        EXPECT_EQ(p[2], 0) << what;
    };
    expectColour(-80, 0, 255, 0, "A alone");
    expectColour(-30, 0, 0, 255, "A under B shows B");
    expectColour(0, 0, 0, 255, "B alone");
    expectColour(40, 0, 255, 0, "C");
    expectColour(100, 100, 0, 0, "background");

    // C a pixel to the right: apart from B, one batch with A.
    SetQuad(c, 21, -30, 61, 30);
    // Setting new vertices is all that was done to C, so this also shows that the canvas builds
    // its batches again after such a change.
    DrawFrame(frame);
    EXPECT_EQ(canvas->GetBatchOutputs()[0].GetBatchCount(), 2u);
    EXPECT_TRUE(ConvertImageToPNGFile(frame, OutputPath("two_draws.png").c_str()));
    expectColour(-30, 0, 0, 255, "A under B shows B");
    expectColour(41, 0, 255, 0, "C");
    // Pixel x covers the canvas from x to x + 1. B ends at 20, so 19 is its last column, and C now
    // starts at 21, which leaves column 20 black.
    expectColour(19, 0, 0, 255, "B's last column");
    expectColour(20, 0, 0, 0, "the column between B and C");
}
}
