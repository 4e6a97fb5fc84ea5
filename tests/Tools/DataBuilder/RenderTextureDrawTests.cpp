// Render textures on Mesa's OpenGL ES device: a camera whose target is a render texture clears it and draws a cube
// into it while the window's frame stays as it was; a temporary from the pool keeps its
// surfaces and contents across a frame and goes after sixteen unused ones. The frames are kept as PNG files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "BuiltDataTestSupport.h"
#include "GLESDrawSupport.h"

namespace
{
// The window and the target differ in size, so the readbacks of the two need different extents: 96
// by 96 pixels for the window and 256 by 256 for the texture.
const int kWindowSize = 96;
const int kTargetSize = 256;
// Red, green, blue and alpha bytes in that order, compared as a whole by the array's own equality.
typedef std::array<uint8_t, 4> RenderTargetPixel;

// Vertex colours through the camera's matrices.
#define RT_COLOR_PROGRAM(TAG, HEADER, VERSION, IN, OUT, FRAG_IN, FRAG_OUT, FRAG_DECL)                              \
    "      SubProgram \"" TAG " \" {\n"                                                                         \
    "        Bind \"vertex\" Vertex\n"                                                                          \
    "        Bind \"color\" Color\n"                                                                            \
    "\"" HEADER "#ifdef VERTEX\n" VERSION IN " highp vec4 _glesVertex;\n" IN " lowp vec4 _glesColor;\n"         \
    OUT " lowp vec4 color;\n"                                                                                   \
    "uniform highp mat4 glstate_matrix_mvp;\n"                                                                  \
    "void main() { color = _glesColor; gl_Position = glstate_matrix_mvp * _glesVertex; }\n"                      \
    "#endif\n#ifdef FRAGMENT\n" VERSION FRAG_IN " lowp vec4 color;\n" FRAG_DECL "void main() { " FRAG_OUT      \
    " = color; }\n"                                                                                             \
    "#endif\n\"\n"                                                                                              \
    "      }\n"
// Both stages sit in the "vp" program, split by the VERTEX and FRAGMENT defines, while the "fp"
// entries hold only the API header. The fragment stage writes the interpolated vertex colour with
// no lighting or texture, so a face with four equal corner colours comes out as exactly that
// colour. Cull Back makes the index order in NewCube matter.
const char kVertexColorShader[] =
    "Shader \"Test/RenderTextureColors\" { SubShader { Pass {\n"
    "    Cull Back ZTest LEqual ZWrite On\n"
    "    Program \"vp\" {\n"
    RT_COLOR_PROGRAM("gles", "!!GLES", "", "attribute", "varying", "varying", "gl_FragColor", "")
    RT_COLOR_PROGRAM("gles3", "!!GLES3", "#version 300 es\n", "in", "out", "in", "fragColor",
                     "out lowp vec4 fragColor;\n")
    "    }\n"
    "    Program \"fp\" { SubProgram \"gles \" { \"!!GLES\" } SubProgram \"gles3 \" { \"!!GLES3\" } }\n"
    "} } }\n";
#undef RT_COLOR_PROGRAM

// Objects are tracked in three groups because they are destroyed differently: cameras and game
// objects go through DestroyObjectHighLevel, while assets handed to Keep wait for DestroyObjects,
// after everything that refers to them is gone.
class RenderTextureDraw : public DeviceDrawTest
{
protected:
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
        // The result is ignored on purpose: mkdir fails when the folder exists already, and that
        // is fine here.
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    }

    void SetUp() override
    {
        // A fatal failure inside StartDeviceFrame would otherwise only end that function; the
        // wrapper ends SetUp too, so the pool is not created without a device.
        ASSERT_NO_FATAL_FAILURE(StartDeviceFrame(kWindowSize, kWindowSize));
        RenderBufferManager::InitRenderBufferManager();
    }

    void TearDown() override
    {
        // Teardown runs from users to resources. The window becomes the target first, so no
        // texture is destroyed while active; then go the cameras and renderers, the pool's
        // textures, the kept assets and finally the device, which has to outlive the graphics
        // resources made on it.
        RenderTexture::SetActive(nullptr);
        // The list holds the component, but the whole game object that owns it is destroyed.
        for (Camera* camera : m_Cameras)
            DestroyObjectHighLevel(camera->GetGameObjectPtr());
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyObjectHighLevel(gameObject);
        GetRenderBufferManager().Cleanup();
        RenderBufferManager::CleanupRenderBufferManager();
        DestroyObjects();
        GetRenderManager().SetCurrentCamera(nullptr);
        drawtest::StopDevice(m_Device, m_SavedCaps);
    }

    // Registers the object for teardown and hands it back as a reference, so creation and
    // registration fit in one expression. The caller must not destroy it as well.
    template<class T>
    T& Keep(T* object)
    {
        m_Objects.push_back(object);
        return *object;
    }

    // A unit cube of 24 vertices, each face in its own colour.
    Mesh& NewCube()
    {
        // Normals and colours are parallel arrays: face f takes entry f of both. Each colour
        // channel is 0 or 255, which the cube test relies on when it counts face colours.
        static const Vector3f kNormals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        static const ColorRGBA32 kColors[6] = {ColorRGBA32(255, 0, 0, 255),   ColorRGBA32(0, 255, 255, 255),
                                               ColorRGBA32(0, 255, 0, 255),   ColorRGBA32(255, 0, 255, 255),
                                               ColorRGBA32(0, 0, 255, 255),   ColorRGBA32(255, 255, 0, 255)};
        std::vector<Vector3f> positions;
        std::vector<ColorRGBA32> colors;
        std::vector<uint16_t> indices;
        for (int f = 0; f < 6; ++f)
        {
            const Vector3f n = kNormals[f];
            // The up axis must not be parallel to the normal, or the cross product below would be
            // zero. Side faces use +Y; the top and bottom use Z with the sign of n.y.
            const Vector3f u = std::fabs(n.y) > 0.5f ? Vector3f(0, 0, n.y) : Vector3f(0, 1, 0);
            // This makes Cross(u, v) equal n for each face, so all six wind the same way about
            // their outward normal. For n = (1, 0, 0), u is (0, 1, 0) and v is (0, 0, 1), and the
            // corners start at (0.5, -0.5, -0.5).
            const Vector3f v = Cross(u, n) * -1.0f;
            const Vector3f c = n * 0.5f;
            // Index of the face's first vertex, read before its corners are added. The second face
            // gets base 4 and the triangles 4, 5, 6 and 4, 6, 7. Corners are not shared between
            // faces, since sharing would blend their colours.
            const uint16_t base = (uint16_t)positions.size();
            for (const Vector3f& corner : {c - u * 0.5f - v * 0.5f, c + u * 0.5f - v * 0.5f, c + u * 0.5f + v * 0.5f,
                                           c - u * 0.5f + v * 0.5f})
            {
                positions.push_back(corner);
                colors.push_back(kColors[f]);
            }
            indices.insert(indices.end(), {base, (uint16_t)(base + 1), (uint16_t)(base + 2), base,
                                           (uint16_t)(base + 2), (uint16_t)(base + 3)});
        }
        Mesh& mesh = Keep(CreateObjectFromCode<Mesh>());
        mesh.SetVertices(positions.data(), positions.size());
        mesh.SetColors(colors.data(), colors.size());
        // The sub-mesh has to exist before SetIndices fills number 0.
        mesh.SetSubMeshCount(1);
        EXPECT_TRUE(mesh.SetIndices(indices.data(), (uint32_t)indices.size(), 0, kPrimitiveTriangles));
        return mesh;
    }

    void KeepFrame(const ImageReference& image, const char* name)
    {
        // The API value is part of the name, so runs under different APIs do not overwrite each
        // other's pictures: with a value of 3 the name "camera_target" ends up as
        // es3_camera_target.png.
        const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) +
                                 "_" + name + ".png";
        EXPECT_TRUE(ConvertImageToPNGFile(image, KorvaStr(path.c_str())));
    }

    static RenderTargetPixel At(const Image& image, int x, int y)
    {
        // Rows are stepped by GetRowBytes and pixels by four bytes, so the image must be in a
        // four-byte format such as RGBA32. Coordinates are not checked against the image size.
        const uint8_t* p = image.GetImageData() + y * image.GetRowBytes() + x * 4;
        return RenderTargetPixel{p[0], p[1], p[2], p[3]};
    }

    std::vector<Camera*> m_Cameras;
    std::vector<Korva::GameObject*> m_GameObjects;
};

TEST_F(RenderTextureDraw, ACameraDrawsACubeIntoItsTargetTexture)
{
    // The window's frame first: grey.
    m_Device->BeginFrame();
    RenderTexture::SetActive(nullptr);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    // The window is cleared before the camera renders, within the same device frame, so a draw or
    // clear that reached the window by mistake would show in the last check.
    m_Device->Clear(kGfxClearAll, grey, 1.0f, 0);

    RenderTexture& target = Keep(CreateObjectFromCode<RenderTexture>());
    target.SetName("Camera Target");
    // The size is set before AwakeFromLoad; the surfaces themselves are expected only once the
    // camera renders.
    target.SetWidth(kTargetSize);
    target.SetHeight(kTargetSize);
    target.AwakeFromLoad(kDidLoadFromDisk);

    // The closing nullptr ends the variable list of component names and must stay last.
    Korva::GameObject& gameObject =
        CreateGameObjectWithHideFlags("Target Camera", true, 0, "Transform", "Camera", nullptr);
    Camera& camera = *gameObject.QueryComponent<Camera>();
    m_Cameras.push_back(&camera);
    camera.SetClearFlags(Camera::kSolidColor);
    // Blue 0.2 times 255 is 51, which gives the background pixel (0, 0, 51, 255) expected below.
    // No cube face has that colour, so it separates covered pixels from empty ones.
    camera.SetBackgroundColor(ColorRGBAf(0.0f, 0.0f, 0.2f, 1.0f));
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(1.0f);
    camera.SetTargetTexture(&target);
    gameObject.QueryComponentTransform()->SetPosition(Vector3f(0.0f, 0.0f, -10.0f));

    // A cube of face colours in front of the camera, drawn by the camera's render loop.
    Shader& shader = Keep(CreateObjectFromCode<Shader>());
    // A fatal check, as the material below is built from this shader; IsSupported then stops the
    // test if the device cannot use it.
    ASSERT_TRUE(shader.SetScript(KorvaStr(kVertexColorShader)));
    ASSERT_TRUE(shader.IsSupported());
    Korva::Material* material = Korva::Material::CreateMaterial(shader, 0);
    Keep(material);
    Korva::GameObject& cubeObject =
        CreateGameObjectWithHideFlags("Cube", true, 0, "Transform", "MeshFilter", "MeshRenderer", nullptr);
    m_GameObjects.push_back(&cubeObject);
    cubeObject.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(&NewCube()));
    cubeObject.QueryComponent<MeshRenderer>()->SetMaterial(PPtr<Korva::Material>(material), 0);
    Transform& cubeTransform = *cubeObject.QueryComponentTransform();
    cubeTransform.SetRotation(EulerToQuaternion(Vector3f(0.5f, 0.7f, 0.0f)));
    cubeTransform.SetLocalScale(Vector3f(0.9f, 0.9f, 0.9f));

    // Renderers are updated after the transform changes above and before culling, so that Cull
    // works with the cube's current placement.
    GetRenderManager().UpdateAllRenderers();
    CullResults results;
    camera.Cull(results);
    // The flag has Render bind the camera's own target; the window was the active target until
    // here.
    camera.Render(results, *Vireshold::g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
    ASSERT_TRUE(target.IsCreated()) << "the camera's first use made the surfaces";
    RenderTexture::SetActive(&target);

    // Read with the texture active.
    Image drawn;
    drawn.SetImage(kTargetSize, kTargetSize, kTexFormatRGBA32, false);
    ASSERT_TRUE(m_Device->ReadbackImage(drawn, 0, 0, kTargetSize, kTargetSize, 0, 0));
    KeepFrame(drawn, "camera_target");
    const RenderTargetPixel background = {0, 0, 51, 255};
    // Two opposite corners, (2, 2) and (253, 253), must show the clear colour, so the clear
    // reached across the texture and the cube stays clear of its edges.
    EXPECT_EQ(At(drawn, 2, 2), background);
    EXPECT_EQ(At(drawn, kTargetSize - 3, kTargetSize - 3), background);
    EXPECT_NE(At(drawn, kTargetSize / 2, kTargetSize / 2), background) << "the cube covers the middle";
    int covered = 0, faceColours = 0;
    for (int y = 0; y < kTargetSize; ++y)
        for (int x = 0; x < kTargetSize; ++x)
        {
            const RenderTargetPixel p = At(drawn, x, y);
            if (p == background)
                continue;
            ++covered;
            // Counts pixels whose three colour channels are each 0 or 255. A blended one such as
            // (128, 0, 51) raises covered alone, and the two totals then differ.
            faceColours += (p[0] == 0 || p[0] == 255) && (p[1] == 0 || p[1] == 255) && (p[2] == 0 || p[2] == 255) ? 1 : 0;
        }
    // Of 65536 pixels, more than 8192 and fewer than 32768 must be covered. The range rules out a
    // missing or tiny cube and one that fills the view, without depending on exact rasterisation.
    EXPECT_GT(covered, kTargetSize * kTargetSize / 8);
    EXPECT_LT(covered, kTargetSize * kTargetSize / 2);
    EXPECT_EQ(faceColours, covered) << "only face colours are drawn";

    // The window's frame is as it was.
    RenderTexture::SetActive(nullptr);
    m_Device->EndFrame();
    Image window;
    window.SetImage(kWindowSize, kWindowSize, kTexFormatRGBA32, false);
    ASSERT_TRUE(m_Device->ReadbackImage(window, 0, 0, kWindowSize, kWindowSize, 0, 0));
    KeepFrame(window, "window_after_target");
    int changed = 0;
    // Grey 0.5 times 255 is 127.5, stored as 128. Every pixel is compared, so a single stray one
    // fails the test.
    for (int y = 0; y < kWindowSize; ++y)
        for (int x = 0; x < kWindowSize; ++x)
            changed += At(window, x, y) != RenderTargetPixel{128, 128, 128, 255} ? 1 : 0;
    EXPECT_EQ(changed, 0);
}

TEST_F(RenderTextureDraw, ATemporaryKeepsItsSurfacesForAFrameAndGoesAfterSixteen)
{
    RenderBufferManager& pool = GetRenderBufferManager();
    RenderTexture* temporary = pool.GetTempBuffer(128, 128, kDepthFormat24, kRTFormatARGB32, 0, 0, 1);
    ASSERT_NE(temporary, nullptr);
    m_Device->BeginFrame();
    ASSERT_TRUE(RenderTexture::SetActive(temporary));
    const float orange[4] = {1.0f, 0.6f, 0.0f, 1.0f};
    m_Device->Clear(kGfxClearAll, orange, 1.0f, 0);
    // Kept only to compare identity later; it is never dereferenced.
    const RenderSurfaceBase* surface = temporary->GetColorSurfaceHandle().object;
    ASSERT_NE(surface, nullptr);
    RenderTexture::SetActive(nullptr);
    m_Device->EndFrame();
    pool.ReleaseTempBuffer(temporary);

    // The next frame's collection keeps it; the same description gets the same texture and surfaces.
    pool.GarbageCollect(15);
    RenderTexture* again = pool.GetTempBuffer(128, 128, kDepthFormat24, kRTFormatARGB32, 0, 0, 1);
    // Getting the same pointer for equal arguments proves reuse. The surface check after it also
    // rules out a texture object kept with newly made surfaces.
    ASSERT_EQ(again, temporary);
    EXPECT_EQ(again->GetColorSurfaceHandle().object, surface);
    m_Device->BeginFrame();
    ASSERT_TRUE(RenderTexture::SetActive(again));
    Image contents;
    contents.SetImage(128, 128, kTexFormatRGBA32, false);
    ASSERT_TRUE(m_Device->ReadbackImage(contents, 0, 0, 128, 128, 0, 0));
    KeepFrame(contents, "temporary_next_frame");
    // Nothing was cleared in this frame, so the orange must come from the previous one: 0.6 times
    // 255 is 153.
    EXPECT_EQ(At(contents, 64, 64), (RenderTargetPixel{255, 153, 0, 255})) << "what was drawn is still there";
    RenderTexture::SetActive(nullptr);
    m_Device->EndFrame();

    // Unused for sixteen frames: destroyed.
    const int id = again->GetInstanceID();
    pool.ReleaseTempBuffer(again);
    // Fifteen collections must leave it alive. Together with the one before the reuse that makes
    // sixteen, so this also shows that taking the buffer again restarted its count; the sixteenth
    // since the second release removes it.
    for (int frame = 0; frame < 15; ++frame)
        pool.GarbageCollect(15);
    EXPECT_NE(Object::IDToPointer(id), nullptr);
    pool.GarbageCollect(15);
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
}
}
