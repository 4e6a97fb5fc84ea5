// A camera clearing with the skybox on Mesa's real OpenGL ES context: the six-sided box with one colour per pass,
// and the sphere with a pass whose colour encodes the view direction. The frames are kept as PNG files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "fakes/ShellGraphicsDouble.h"
#include "BuiltDataTestSupport.h"
#include "GLESDrawSupport.h"
#include "SixSidedSkyboxShader.h"

namespace
{
// Width and height of the frame. It is even, so the centre falls between the pixels 15 and 16 of
// both axes, which Center() and the sphere test build on.
const int kSize = 32;

// The direction d of the sphere's texture coordinate as the colour d / 2 + 1/2.
#define DIRECTION_PROGRAM(TAG, HEADER, VERSION, IN, OUT, VARYING_IN, FRAG_OUT, FRAG_DECL)                               \
    "      SubProgram \"" TAG " \" {\n"                                                                        \
    "        Bind \"vertex\" Vertex\n"                                                                         \
    "        Bind \"texcoord\" TexCoord0\n"                                                                    \
    "\"" HEADER "#ifdef VERTEX\n" VERSION IN " highp vec4 _glesVertex;\n" IN " highp vec4 _glesMultiTexCoord0;\n"      \
    "uniform highp mat4 glstate_matrix_mvp;\n" OUT " highp vec3 dir;\n"                                        \
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; dir = _glesMultiTexCoord0.xyz; }\n"        \
    "#endif\n#ifdef FRAGMENT\n" VERSION VARYING_IN " highp vec3 dir;\n" FRAG_DECL                                     \
    "void main() { " FRAG_OUT " = vec4(normalize(dir) * 0.5 + 0.5, 1.0); }\n#endif\n\"\n"                     \
    "      }\n"
// Carries one program for OpenGL ES 2 and one for ES 3, which differ in keywords and output
// variable but compute the same colour. Both stages sit in the "vp" entries; the "fp" entries hold
// just their header. Looking along +x gives (1, 0.5, 0.5), along -x (0, 0.5, 0.5).
const char kDirectionShader[] =
    "Shader \"Test/Directions\" { SubShader { Pass {\n"
    "    Cull Off ZWrite Off\n"
    "    Program \"vp\" {\n"
    DIRECTION_PROGRAM("gles", "!!GLES", "", "attribute", "varying", "varying", "gl_FragColor", "")
    DIRECTION_PROGRAM("gles3", "!!GLES3", "#version 300 es\n", "in", "out", "in", "fragColor",
                      "out lowp vec4 fragColor;\n")
    "    }\n"
    "    Program \"fp\" { SubProgram \"gles \" { \"!!GLES\" } SubProgram \"gles3 \" { \"!!GLES3\" } }\n"
    "} } }\n";
#undef DIRECTION_PROGRAM

// One camera direction with what each test expects there. axis and degrees turn the camera,
// direction is the result and gives the sphere's colour, and faceColor is the six-sided shader's
// pass colour. Direction and rotation are written out separately and have to agree: 90 degrees
// about +y takes +z to +x.
struct View
{
    const char* name;
    Vector3f direction;
    Vector3f axis;
    float degrees;
    uint8_t faceColor[3];
};
// Rotations that turn the camera's forward (+z) onto each axis.
const View kViews[] = {
    {"pz", Vector3f(0, 0, 1), Vector3f(0, 1, 0), 0.0f, {255, 0, 0}},
    {"nz", Vector3f(0, 0, -1), Vector3f(0, 1, 0), 180.0f, {0, 255, 0}},
    {"px", Vector3f(1, 0, 0), Vector3f(0, 1, 0), 90.0f, {0, 0, 255}},
    {"nx", Vector3f(-1, 0, 0), Vector3f(0, 1, 0), -90.0f, {255, 255, 0}},
    {"py", Vector3f(0, 1, 0), Vector3f(1, 0, 0), -90.0f, {0, 255, 255}},
    {"ny", Vector3f(0, -1, 0), Vector3f(1, 0, 0), 90.0f, {255, 0, 255}},
};

// Unit quaternion for a rotation about an axis, which must have length 1. Dividing by 360 instead
// of 180 gives half the angle in radians: 90 degrees becomes 0.785, so both the sine and the
// cosine are about 0.707.
Quaternionf AxisAngle(const Vector3f& axis, float degrees)
{
    const float half = degrees * 3.14159265f / 360.0f;
    const float s = std::sin(half);
    return Quaternionf(axis.x * s, axis.y * s, axis.z * s, std::cos(half));
}

class SkyboxDraw : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
        // The result is not checked, as the folder may exist already; if it cannot be written to,
        // the PNG check in RenderView fails.
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    }

    void SetUp() override
    {
        // Comes first, since the shader, material and camera work need a device. The capabilities
        // saved here are handed back to StopDevice.
        m_Device = drawtest::StartDevice(kSize, kSize, m_SavedCaps);
        ASSERT_NE(m_Device, nullptr);

        m_Settings = static_cast<RenderSettings*>(
            Object::Produce(ClassID(RenderSettings), 0, kMemBaseObject, kCreateObjectDefault));
        m_Settings->Reset();
        SetManagerPtrInContext(ManagerContext::kRenderSettings, m_Settings);

        Korva::GameObject& gameObject =
            CreateGameObjectWithHideFlags("Sky Camera", true, 0, "Transform", "Camera", nullptr);
        m_Camera = gameObject.QueryComponent<Camera>();
        ASSERT_NE(m_Camera, nullptr);
        m_Camera->SetClearFlags(Camera::kSkybox);
        m_Camera->SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
        m_Camera->SetNear(0.3f);
        m_Camera->SetFar(100.0f);
        m_Camera->SetFov(60.0f);
        // Away from the origin on purpose of the check: the expected colours depend on direction
        // alone, so the sky has to stay centred on the camera.
        gameObject.QueryComponentTransform()->SetPosition(Vector3f(5.0f, -3.0f, 2.0f));
    }

    // Takes things down in the reverse of their dependence: the camera, then the settings once the
    // manager context no longer points to them, then the material ahead of its shader. The
    // skybox's vertex buffers are released while the device still exists. The null checks cover a
    // SetUp or UseSkybox that ended early.
    void TearDown() override
    {
        if (m_Camera != nullptr)
            DestroyObjectHighLevel(m_Camera->GetGameObjectPtr());
        SetManagerPtrInContext(ManagerContext::kRenderSettings, nullptr);
        if (m_Settings != nullptr)
            DestroySingleObject(m_Settings);
        if (m_Material != nullptr)
            DestroySingleObject(m_Material);
        if (m_Shader != nullptr)
            DestroySingleObject(m_Shader);
        SkyboxGenerator::ReleaseSkyboxVertexBuffers();
        drawtest::StopDevice(m_Device, m_SavedCaps);
    }

    // Call it once per test: the fixture keeps one shader and one material, and TearDown destroys
    // the ones held last.
    void UseSkybox(const char* shaderText)
    {
        m_Shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        m_Shader->SetScript(KorvaStr(shaderText));
        ASSERT_TRUE(m_Shader->IsSupported());
        m_Material = Korva::Material::CreateMaterial(*m_Shader, 0);
        m_Settings->SetSkyboxMaterial(PPtr<Korva::Material>(m_Material));
    }

    // Renders the camera looking along the view and reads the frame back; the PNG keeps it.
    void RenderView(const View& view, const char* prefix, Image& image)
    {
        m_Camera->GetGameObject().QueryComponentTransform()->SetRotation(AxisAngle(view.axis, view.degrees));
        // No scene objects are needed for the sky, so empty results already marked as culled are
        // passed in.
        CullResults results;
        results.isCulled = true;
        m_Camera->Render(results, *Vireshold::g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
        m_Device->EndFrame();
        // Sized to the whole frame at four bytes a pixel, the format that Center() and the sphere
        // test's indexing assume.
        image.SetImage(kSize, kSize, kTexFormatRGBA32, false);
        ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, kSize, kSize, 0, 0));
        const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/" + prefix + "_" + view.name + ".png";
        EXPECT_TRUE(ConvertImageToPNGFile(image, KorvaStr(path.c_str())));
    }

    // Pixel (16, 16), the upper of the two middle positions on both axes: 16 rows down the data
    // plus 16 * 4 bytes. The pointer refers to the image's own data and is valid as long as that
    // is.
    static const uint8_t* Center(const Image& image)
    {
        return image.GetImageData() + (kSize / 2) * image.GetRowBytes() + (kSize / 2) * 4;
    }

    GraphicsCaps m_SavedCaps;
    GfxDeviceGLES* m_Device = nullptr;
    RenderSettings* m_Settings = nullptr;
    Camera* m_Camera = nullptr;
    Shader* m_Shader = nullptr;
    Korva::Material* m_Material = nullptr;
};

TEST_F(SkyboxDraw, SixSidedFacesShowTheirPassColours)
{
    UseSkybox(kSixSidedShader);
    ASSERT_EQ(m_Material->GetPassCount(), 6);
    for (const View& view : kViews)
    {
        SCOPED_TRACE(view.name);
        Image image;
        RenderView(view, "six_sided", image);
        const uint8_t* p = Center(image);
        // Exact comparison works because the channels are 0 or 1 and become 0 or 255 without
        // rounding. The pixel being slightly off centre does no harm: a face spans 90 degrees and
        // the field of view is 60, so it fills the frame.
        EXPECT_EQ(p[0], view.faceColor[0]);
        EXPECT_EQ(p[1], view.faceColor[1]);
        EXPECT_EQ(p[2], view.faceColor[2]);
        EXPECT_EQ(p[3], 255);
    }
}

TEST_F(SkyboxDraw, SphereColourFollowsTheViewDirection)
{
    UseSkybox(kDirectionShader);
    ASSERT_EQ(m_Material->GetPassCount(), 1);
    for (const View& view : kViews)
    {
        SCOPED_TRACE(view.name);
        Image image;
        RenderView(view, "sphere", image);
        // The frame's centre lies between four pixels: their mean is the colour along the view direction.
        const float expected[3] = {view.direction.x, view.direction.y, view.direction.z};
        for (int c = 0; c < 3; ++c)
        {
            // A single pixel would not do: at 60 degrees and 32 pixels its centre is about 0.018
            // off the view direction, which is 2.3 colour steps and more than the tolerance of 2.
            // Over the four pixels these offsets cancel out.
            float sum = 0.0f;
            for (int y = kSize / 2 - 1; y <= kSize / 2; ++y)
                for (int x = kSize / 2 - 1; x <= kSize / 2; ++x)
                    sum += image.GetImageData()[y * image.GetRowBytes() + x * 4 + c];
            // Maps the direction from -1..1 to 0..255 as the shader does: 1 gives 255, 0 gives
            // 127.5 and -1 gives 0.
            EXPECT_NEAR(sum / 4.0f, (expected[c] * 0.5f + 0.5f) * 255.0f, 2.0f) << c;
        }
    }
}
}
