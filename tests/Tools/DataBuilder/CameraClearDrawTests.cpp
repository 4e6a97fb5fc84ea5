// Cameras clearing on Mesa's real OpenGL ES context: a full-screen camera, a camera over the right half and a
// depth-only camera give exact bytes in each region, by the device clear and by the clear shader's quad; a mesh
// drawn through the current camera lands on its projected pixels. The frames are kept as PNG files.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "fakes/ShellGraphicsDouble.h"
#include "BuiltDataTestSupport.h"
#include "GLESDrawSupport.h"
#include "UnlitShaderText.h"

namespace
{
// The frame's aspect is 2, so an orthographic half height of 1 shows 2 world units up and 4
// across: 16 pixels per unit both ways.
const int kWidth = 64;
const int kHeight = 32;
typedef std::array<uint8_t, 4> Pixel;
// The cameras' clear colours times 255: 0.2, 0.4 and 0.6 give 51, 102 and 153, and 0.8 in kRight
// gives 204. They land on whole bytes, so pixels can be compared exactly.
const Pixel kFull = { 51, 102, 153, 255 };
const Pixel kRight = { 255, 204, 0, 255 };
const Pixel kGreen = { 0, 255, 0, 255 };

// Each test gets a device frame of its own. Cameras are drawn in the order they were added, and
// TearDown destroys what is left in m_Cameras and m_Objects before it stops the device.
class CameraClearDraw : public DeviceDrawTest
{
protected:
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
        // The call fails harmlessly when the folder is already there, so its result is not
        // checked.
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartDeviceFrame(kWidth, kHeight));
        // The device clear case depends on this capability being present from the start; the quad
        // case turns it off itself.
        ASSERT_TRUE(gGraphicsCaps.hasClearPartialViewport) << "the OpenGL ES clear honours the scissor";
    }

    void TearDown() override
    {
        // A clear shader made by a test sits in m_Objects, so the global pointer to it is dropped
        // before DestroyObjects runs.
        Shader::SetScreenClearShader(nullptr);
        for (Camera* camera : m_Cameras)
            DestroyObjectHighLevel(camera->GetGameObjectPtr());
        DestroyObjects();
        GetRenderManager().SetCurrentCamera(nullptr);
        drawtest::StopDevice(m_Device, m_SavedCaps);
    }

    // Adds an active orthographic camera ten units in front of the plane z = 0, centred on the
    // world origin. The viewport is x, y, width and height as fractions of the frame: (0.5, 0,
    // 0.5, 1) covers columns 32 to 63.
    Camera& AddCamera(const char* name, int clearFlags, const Rectf& viewport, const ColorRGBAf& color)
    {
        // The null pointer ends the variable-length list of component names.
        Korva::GameObject& gameObject = CreateGameObjectWithHideFlags(name, true, 0, "Transform", "Camera", nullptr);
        Camera& camera = *gameObject.QueryComponent<Camera>();
        camera.SetClearFlags(clearFlags);
        camera.SetBackgroundColor(color);
        camera.SetNormalizedViewportRect(viewport);
        camera.SetOrthographic(true);
        camera.SetOrthographicSize(1.0f);
        gameObject.QueryComponentTransform()->SetPosition(Vector3f(0.0f, 0.0f, -10.0f));
        m_Cameras.push_back(&camera);
        return camera;
    }

    // The shader goes into m_Objects for TearDown, so the caller must not destroy it.
    Shader& NewShader(const char* text)
    {
        Shader* shader = CreateObjectFromCode<Shader>();
        shader->SetScript(KorvaStr(text));
        m_Objects.push_back(shader);
        return *shader;
    }

    // Culls and renders each camera in the order given, as a frame does by depth.
    void RenderCameras()
    {
        // Later cameras clear over earlier ones. The right camera has to follow the full-screen
        // one, or the full clear would cover its half.
        for (Camera* camera : m_Cameras)
        {
            CullResults results;
            camera->Cull(results);
            camera->Render(results, *Vireshold::g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
        }
    }

    // Ends the frame before reading it, so drawing has to be finished by then. The image comes
    // back through a reference because ASSERT_TRUE needs a function that returns void.
    void ReadFrame(const char* name, Image& image)
    {
        m_Device->EndFrame();
        image.SetImage(kWidth, kHeight, kTexFormatRGBA32, false);
        ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, kWidth, kHeight, 0, 0));
        const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/" + name + ".png";
        EXPECT_TRUE(ConvertImageToPNGFile(image, KorvaStr(path.c_str())));
    }

    // Every pixel of the rectangle (bottom-left origin) that differs from the expected one.
    static int WrongPixels(const Image& image, int x0, int y0, int x1, int y1, const Pixel& expected)
    {
        // x1 and y1 are exclusive. Counting gives one failure with a number instead of a message
        // for each of up to 2048 pixels.
        int wrong = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
            {
                wrong += drawtest::PixelAt(image, x, y) != expected ? 1 : 0;
            }
        return wrong;
    }

    // Creation order is also render order. Whoever destroys the cameras before TearDown must clear
    // the list too, or they would be destroyed twice.
    std::vector<Camera*> m_Cameras;
};
}

TEST_F(CameraClearDraw, EachCameraClearsItsOwnRegion)
{
    struct Case
    {
        const char* name;
        bool deviceClear;
    };
    for (const Case& c : { Case{ "device_clear", true }, Case{ "quad_clear", false } })
    {
        SCOPED_TRACE(c.name);
        // The capability picks the path: true clears by the device, false draws a quad with the
        // clear shader that is set just below.
        gGraphicsCaps.hasClearPartialViewport = c.deviceClear;
        if (!c.deviceClear)
            Shader::SetScreenClearShader(&NewShader(GetBuiltinShaderText("Internal-Clear.shader")));
        AddCamera("Full", Camera::kSolidColor, Rectf(0, 0, 1, 1), ColorRGBAf(0.2f, 0.4f, 0.6f, 1.0f));
        AddCamera("Right", Camera::kSolidColor, Rectf(0.5f, 0, 0.5f, 1), ColorRGBAf(1.0f, 0.8f, 0.0f, 1.0f));
        // Its magenta must not show. A depth-only clear leaves colour alone, so a magenta pixel
        // would count as wrong in either half.
        AddCamera("Depth only", Camera::kDepthOnly, Rectf(0, 0, 1, 1), ColorRGBAf(1.0f, 0.0f, 1.0f, 1.0f));
        RenderCameras();
        Image image;
        ReadFrame(c.name, image);
        EXPECT_EQ(WrongPixels(image, 0, 0, kWidth / 2, kHeight, kFull), 0);
        EXPECT_EQ(WrongPixels(image, kWidth / 2, 0, kWidth, kHeight, kRight), 0);
        for (Camera* camera : m_Cameras)
            DestroyObjectHighLevel(camera->GetGameObjectPtr());
        // Without this the next case would render the destroyed cameras.
        m_Cameras.clear();
    }
}

TEST_F(CameraClearDraw, AMeshDrawnThroughTheCurrentCameraShowsAtItsProjectedPixels)
{
    AddCamera("Full", Camera::kSolidColor, Rectf(0, 0, 1, 1), ColorRGBAf(0.2f, 0.4f, 0.6f, 1.0f));
    AddCamera("Right", Camera::kSolidColor, Rectf(0.5f, 0, 0.5f, 1), ColorRGBAf(1.0f, 0.8f, 0.0f, 1.0f));
    AddCamera("Depth only", Camera::kDepthOnly, Rectf(0, 0, 1, 1), ColorRGBAf(1.0f, 0.0f, 1.0f, 1.0f));
    RenderCameras();
    // The mesh is projected by the last camera rendered, which covers the whole frame. With the
    // right camera current it would land in the right half.
    ASSERT_EQ(GetRenderManager().GetCurrentCameraPtr(), m_Cameras.back());

    // World x from -1 to 0 and y from -0.5 to 0.5: with half height 1 and aspect 2, pixels 16-31 by 8-23.
    Mesh* mesh = CreateObjectFromCode<Mesh>();
    m_Objects.push_back(mesh);
    // A column is (x + 2) * 16 and a row is (y + 1) * 16: x from -1 to 0 gives 16 to 32, y from
    // -0.5 to 0.5 gives 8 to 24, with the ends exclusive.
    const Vector3f corners[4] = { Vector3f(-1.0f, -0.5f, 0.0f), Vector3f(-1.0f, 0.5f, 0.0f), Vector3f(0.0f, 0.5f, 0.0f),
                                  Vector3f(0.0f, -0.5f, 0.0f) };
    mesh->SetVertices(corners, 4);
    const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
    mesh->SetSubMeshCount(1);
    ASSERT_TRUE(mesh->SetIndices(indices, 6, 0, kPrimitiveTriangles));
    // With culling off the winding of the two triangles does not matter.
    Shader& shader = NewShader(drawtest::GreenUnlitShader("Cull Off").c_str());
    ASSERT_TRUE(shader.IsSupported());
    Korva::Material* material = Korva::Material::CreateMaterial(shader, 0);
    m_Objects.push_back(material);
    // The pass has to be set before drawing, as DrawMesh takes the channels it returns.
    const ChannelAssigns* channels = material->SetPass(0, *Vireshold::g_SharedPassContext);
    ASSERT_NE(channels, nullptr);
    DrawUtil::DrawMesh(*channels, *mesh, Matrix4x4f::identity, -1);

    Image image;
    ReadFrame("mesh", image);
    EXPECT_EQ(WrongPixels(image, 16, 8, 32, 24, kGreen), 0);
    // The background checks stay two pixels away from the mesh's edges, while the green check
    // above covers its full rectangle.
    EXPECT_EQ(WrongPixels(image, 0, 0, 14, kHeight, kFull), 0);
    EXPECT_EQ(WrongPixels(image, 16, 0, 32, 6, kFull), 0);
    EXPECT_EQ(WrongPixels(image, kWidth / 2 + 2, 0, kWidth, kHeight, kRight), 0);
}
