// The data builder's lit shader drawn on Mesa's real OpenGL ES context: a cube seen face-on by an orthographic
// view, its material colour lit by the built-in light values the device holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LitShader.h"
#include "Tools/DataBuilder/MaterialWriter.h"

#include "BuiltDataTestSupport.h"
#include "GLESDrawSupport.h"

namespace
{
// The view spans 2 units over 16 pixels, so 8 pixels make a unit. The cube covers the pixels from
// 4 to 11 each way, which leaves pixel 8 on its face and pixel 1 on the background.
const int kSize = 16;
// The components used in the corner check are whole bytes, 0.2 * 255 = 51 and 0.6 * 255 = 153, so
// that check can ask for exact equality.
const float kClearColor[4] = {0.2f, 0.4f, 0.6f, 1.0f};
const ColorRGBAf kMaterialColor(0.8f, 0.6f, 0.4f, 1.0f);

// Clamps to 0..1 and rounds, as a colour is stored in an 8-bit target; 0.4 becomes 102.
int Byte(float value)
{
    return (int)std::lround(std::min(std::max(value, 0.0f), 1.0f) * 255.0f);
}

// One device and one loaded file for the whole suite.
class LitShaderDraw : public ::testing::Test
{
protected:
    // Writes a mesh, a shader and a material to a file, destroys the originals and loads them
    // again, so the tests draw with what came from the file. The order of production matters: the
    // objects are loaded below by the local IDs 1, 2 and 3.
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/korva_lit_draw_XXXXXX";
        const char* made = mkdtemp(name);
        ASSERT_NE(made, nullptr);
        s_Folder = made;
        s_Device = drawtest::StartDevice(kSize, kSize, s_SavedCaps);
        ASSERT_NE(s_Device, nullptr);
        {
            DataBuilder builder;
            BuiltFile& file = builder.AddFile("lit");
            Mesh* mesh = static_cast<Mesh*>(file.Produce(ClassID(Mesh)));
            ASSERT_TRUE(GenerateBuiltinMesh(*mesh, "Cube.fbx"));
            MaterialContent content;
            content.name = "Lit";
            content.shader = BuildLitShader(file);
            ASSERT_NE(content.shader, nullptr);
            content.colors.emplace_back("_Color", kMaterialColor);
            ASSERT_NE(BuildMaterial(file, content), nullptr);
            ASSERT_TRUE(builder.WriteFiles(s_Folder));
            builder.DestroyObjects();
        }
        // Load reads s_Path, so it has to be set before the first call. It also tells
        // TearDownTestSuite that there is a stream to unload.
        s_Path = s_Folder + "/lit";
        s_Mesh = Load<Mesh>(1);
        s_Shader = Load<Shader>(2);
        s_Material = Load<Korva::Material>(3);
    }

    // Runs even when SetUpTestSuite stopped early, so it copes with a partly finished set-up: an
    // ID without an object is skipped and an empty path unloads nothing. The loaded objects and
    // the default shader go first, while the device still exists.
    static void TearDownTestSuite()
    {
        for (int id : s_Loaded)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        s_Loaded.clear();
        if (!s_Path.empty())
            GetPersistentManager().UnloadStream(s_Path.c_str(), false);
        Shader::UnloadDefaultViresholdShader();
        drawtest::StopDevice(s_Device, s_SavedCaps);
        builttest::RemoveFolder(s_Folder);
    }

    // A failed ASSERT in SetUpTestSuite does not keep the tests from starting, so each test checks
    // the shared objects again. The rest puts back state that lives on the shared device and pass
    // context, where values from an earlier test would otherwise carry over.
    void SetUp() override
    {
        ASSERT_NE(s_Device, nullptr);
        ASSERT_NE(s_Mesh, nullptr);
        ASSERT_NE(s_Shader, nullptr);
        ASSERT_NE(s_Material, nullptr);
        m_Device = s_Device;
        m_Mesh = s_Mesh;
        m_Shader = s_Shader;
        m_Material = s_Material;

        // The camera sits at z = -5 looking along +z: the cube's -z face fills the middle of the frame.
        Matrix4x4f view, move, projection;
        // The product applies the move first and the flip second. The face at z = -0.5 goes to 4.5
        // and then to -4.5, since OpenGL view space looks along -z; that is within the near and
        // far distances of 0.1 and 100.
        view.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        move.SetTranslate(Vector3f(0.0f, 0.0f, 5.0f));
        view *= move;
        projection.SetOrtho(-1.0f, 1.0f, -1.0f, 1.0f, 0.1f, 100.0f);
        m_Device->SetViewMatrix(view);
        m_Device->SetProjectionMatrix(projection);
        m_Device->SetWorldMatrix(Matrix4x4f::identity);
        BuiltinShaderParamValues& values = m_Device->GetBuiltinParamValues();
        // Zeroes these parameters and the main light's colour, so a test starts from known values
        // and adds the light it needs through SetVector.
        for (int i = 61; i <= 67; ++i)
            values.SetVectorParam(i, Vector4f(0, 0, 0, 0));
        values.SetVectorParam(kShaderVecPixelLightColor0, Vector4f(0, 0, 0, 0));
        Vireshold::g_SharedPassContext->m_Keywords.Reset();
    }

    // The keywords belong to the global pass context. One left enabled, such as POINT, could
    // choose another shader variant for whatever draws next.
    void TearDown() override { Vireshold::g_SharedPassContext->m_Keywords.Reset(); }

    // Turns a local ID in the built file into an instance ID and returns the object a PPtr with
    // that ID leads to. The ID is recorded in s_Loaded first, so TearDownTestSuite can find and
    // destroy the object.
    template<class T>
    static T* Load(int64_t localID)
    {
        const int id = GetPersistentManager().GetInstanceIDFromPathAndFileID(s_Path.c_str(), localID);
        s_Loaded.push_back(id);
        PPtr<T> pointer;
        pointer.SetInstanceID(id);
        return pointer;
    }

    // Looks the parameter up by its shader name and sets it on the current device. An unknown name
    // is a fatal failure here and nothing is written, but the calling test goes on because the
    // ASSERT leaves only this function.
    static void SetVector(const char* name, const Vector4f& value)
    {
        int index = -1;
        ASSERT_TRUE(IsVectorBuiltinParam(name, &index)) << name;
        GetGfxDevice().GetBuiltinParamValues().SetVectorParam(index, value);
    }

    // Clears, draws the cube with the material's pass and returns the frame's middle pixel.
    std::vector<int> DrawMiddle(int pass)
    {
        m_Device->BeginFrame();
        m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, kClearColor, 1.0f, 0);
        // Capturing starts before SetPass, so messages logged while the pass is set up count as
        // well as those from the draw; each line becomes a test failure below.
        glestest::ConsoleCapture console;
        // SetPass applies the chosen pass with the keywords and properties now in the shared
        // context, so a test must set those before it calls DrawMiddle. The channels it returns
        // decide which vertex data is fetched from the mesh.
        const ChannelAssigns* channels = m_Material->SetPass(pass, *Vireshold::g_SharedPassContext);
        EXPECT_NE(channels, nullptr);
        // ASSERT cannot be used in a function that returns a value. The empty vector makes the
        // size check in ExpectColor fail instead.
        if (channels == nullptr)
            return {};
        MeshBuffers buffers;
        EXPECT_TRUE(m_Mesh->GetMeshBuffers(buffers, channels->GetSourceMap()));
        const DrawBuffersRange range = m_Mesh->GetSubMeshDrawBuffersRange(0, false);
        m_Device->DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.streamCount, &range, 1,
                              buffers.vertexDecl, *channels);
        m_Device->EndFrame();
        for (const std::string& line : console.Lines())
            ADD_FAILURE() << line;
        Image image;
        image.SetImage(kSize, kSize, kTexFormatRGBA32, false);
        EXPECT_TRUE(m_Device->ReadbackImage(image, 0, 0, kSize, kSize, 0, 0));
        // Row 8, column 8: eight rows down, then 8 * 4 = 32 bytes along, as RGBA32 takes 4 bytes a
        // pixel. Rows are stepped by GetRowBytes, not by an assumed width.
        const uint8_t* p = image.GetImageData() + (kSize / 2) * image.GetRowBytes() + (kSize / 2) * 4;
        // Pixel (1, 1), one row down and one pixel in.
        const uint8_t* c = image.GetImageData() + image.GetRowBytes() + 4;
        // The cube covers the middle half only: the corner keeps the clear.
        EXPECT_EQ(Byte(kClearColor[0]), c[0]);
        EXPECT_EQ(Byte(kClearColor[2]), c[2]);
        return {p[0], p[1], p[2]};
    }

    // The size check guards the indexing below, since DrawMiddle returns an empty vector when the
    // pass could not be set. Channels may differ by 2 steps of 255 to allow for rounding in the
    // shader and the target.
    static void ExpectColor(const std::vector<int>& pixel, float r, float g, float b)
    {
        ASSERT_EQ(3u, pixel.size());
        const int expected[3] = {Byte(r), Byte(g), Byte(b)};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(expected[i], pixel[i], 2) << "channel " << i;
    }

    static std::string s_Folder;
    static std::string s_Path;
    // Instance IDs given out by Load, kept so the suite can destroy what it loaded.
    static std::vector<int> s_Loaded;
    // Handed to StartDevice and again to StopDevice, so it has to last as long as the device.
    static GraphicsCaps s_SavedCaps;
    static GfxDeviceGLES* s_Device;
    static Mesh* s_Mesh;
    static Shader* s_Shader;
    static Korva::Material* s_Material;
    // Copies of the suite's pointers, taken in SetUp. The suite owns the objects, so a test must
    // not destroy them.
    GfxDeviceGLES* m_Device = nullptr;
    Mesh* m_Mesh = nullptr;
    Shader* m_Shader = nullptr;
    Korva::Material* m_Material = nullptr;
};

std::string LitShaderDraw::s_Folder;
std::string LitShaderDraw::s_Path;
std::vector<int> LitShaderDraw::s_Loaded;
GraphicsCaps LitShaderDraw::s_SavedCaps;
GfxDeviceGLES* LitShaderDraw::s_Device = nullptr;
Mesh* LitShaderDraw::s_Mesh = nullptr;
Shader* LitShaderDraw::s_Shader = nullptr;
Korva::Material* LitShaderDraw::s_Material = nullptr;

// The order matters beyond this test: the others draw by index, with 0 for the base pass and 1 for
// the additive pass.
TEST_F(LitShaderDraw, PassesAreForwardBaseThenForwardAdd)
{
    ASSERT_TRUE(m_Shader->IsSupported());
    EXPECT_STREQ(kLitShaderName, m_Shader->GetName());
    const Vireshold::IntShader* parsed = m_Shader->GetParsedShader();
    ASSERT_NE(parsed, nullptr);
    const Vireshold::SubShader& sub = parsed->GetSubShader(parsed->GetActiveSubShaderIndex());
    // Then the vertex-lit, light pre-pass, (where the device supports it) deferred and GI meta passes.
    ASSERT_EQ(gGraphicsCaps.supportsDeferred ? 9 : 8, sub.GetValidPassCount());
    // Reached through the total pass count, so the check does not depend on whether the deferred
    // pass counts as valid on this device.
    EXPECT_EQ(11, (int)sub.GetPass(sub.GetTotalPassCount() - 1)->GetState().m_LightMode);
    EXPECT_EQ(4, (int)sub.GetPass(0)->GetState().m_LightMode);
    EXPECT_EQ(5, (int)sub.GetPass(1)->GetState().m_LightMode);
    // Light modes of passes 3 to 6. Pass 2 is left out here because it is the shadow caster
    // checked below.
    const int later[] = {1, 2, 6, 7};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(later[i], (int)sub.GetPass(3 + i)->GetState().m_LightMode) << i;
    // The depth-only pass that puts lit objects into depth textures.
    EXPECT_EQ(2, sub.GetShadowCasterPassIndex());
}

TEST_F(LitShaderDraw, BaseIsColourTimesAmbientPlusMainLightPlusVertexLights)
{
    // A flat ambient is the constant band of the harmonics.
    const Vector4f ambient(0.2f, 0.25f, 0.3f, 0.0f);
    // Only w is set, so the normal has no influence and the ambient is the same on each face. Red
    // comes to 0.8 * 0.2 = 0.16, or byte 41.
    SetVector("korva_SHAr", Vector4f(0, 0, 0, ambient.x));
    SetVector("korva_SHAg", Vector4f(0, 0, 0, ambient.y));
    SetVector("korva_SHAb", Vector4f(0, 0, 0, ambient.z));
    ExpectColor(DrawMiddle(0), kMaterialColor.r * ambient.x, kMaterialColor.g * ambient.y,
                kMaterialColor.b * ambient.z);

    // The face looks along -z; a light 60 degrees off it gives half its colour.
    const float c = std::cos(60.0f * 3.14159265f / 180.0f), s = std::sin(60.0f * 3.14159265f / 180.0f);
    // A w of 0 marks a direction towards the light, not a position. Its dot product with the face
    // normal (0, 0, -1) is c, which is 0.5.
    SetVector("_WorldSpaceLightPos0", Vector4f(0.0f, s, -c, 0.0f));
    SetVector("_LightColor0", Vector4f(0.6f, 0.4f, 1.0f, 1.0f));
    // Light is summed before the material colour multiplies it: red is 0.2 + 0.6 * 0.5 = 0.5,
    // times 0.8 gives 0.4, or byte 102.
    const float lit[3] = {ambient.x + 0.6f * 0.5f, ambient.y + 0.4f * 0.5f, ambient.z + 1.0f * 0.5f};
    ExpectColor(DrawMiddle(0), kMaterialColor.r * lit[0], kMaterialColor.g * lit[1], kMaterialColor.b * lit[2]);

    // A light from behind the face adds nothing.
    SetVector("_WorldSpaceLightPos0", Vector4f(0.0f, 0.0f, 1.0f, 0.0f));
    // The dot product is -1 here and has to be clamped to 0; without the clamp the light would
    // darken the ambient.
    ExpectColor(DrawMiddle(0), kMaterialColor.r * ambient.x, kMaterialColor.g * ambient.y,
                kMaterialColor.b * ambient.z);

    // One vertex light 2 units in front of the face centre, attenuation factor 0.25. Vertex lights are lit at the
    // vertices: each corner of the face is 4.5 squared units away, at N·L 2 / sqrt(4.5).
    const float vertexLight = 2.0f / std::sqrt(4.5f) / (1.0f + 4.5f * 0.25f);
    // Each of these vectors holds one coordinate for four lights, so light 0 is the x components:
    // (0, 0, -2.5), 2 units from the face at z = -0.5. The other three lights are switched off by
    // their black colours.
    SetVector("korva_4LightPosX0", Vector4f(0, 0, 0, 0));
    SetVector("korva_4LightPosY0", Vector4f(0, 0, 0, 0));
    SetVector("korva_4LightPosZ0", Vector4f(-2.5f, 0, 0, 0));
    SetVector("korva_4LightAtten0", Vector4f(0.25f, 1, 1, 1));
    SetVector("korva_LightColor0", Vector4f(0.4f, 0.4f, 0.2f, 1.0f));
    SetVector("korva_LightColor1", Vector4f(0, 0, 0, 0));
    SetVector("korva_LightColor2", Vector4f(0, 0, 0, 0));
    SetVector("korva_LightColor3", Vector4f(0, 0, 0, 0));
    // Without the keyword the vertex lights are not read.
    ExpectColor(DrawMiddle(0), kMaterialColor.r * ambient.x, kMaterialColor.g * ambient.y,
                kMaterialColor.b * ambient.z);
    // The same values are drawn before and after this line, so the keyword alone accounts for the
    // difference. The factor is about 0.943 / 2.125 = 0.444, and red becomes 0.8 * (0.2 + 0.4 *
    // 0.444), or byte 77.
    Vireshold::g_SharedPassContext->m_Keywords.Enable(keywords::Create("VERTEXLIGHT_ON"));
    ExpectColor(DrawMiddle(0), kMaterialColor.r * (ambient.x + 0.4f * vertexLight),
                kMaterialColor.g * (ambient.y + 0.4f * vertexLight),
                kMaterialColor.b * (ambient.z + 0.2f * vertexLight));
}

// The clear colour stands in for what was drawn before, so no base pass is needed. The light faces
// the cube directly and counts in full: red is 0.2 + 0.8 * 0.25 = 0.4, or byte 102.
TEST_F(LitShaderDraw, AddPassAddsOneDirectionalLightOverWhatIsDrawn)
{
    Vireshold::g_SharedPassContext->m_Keywords.Enable(keywords::Create("DIRECTIONAL"));
    SetVector("_WorldSpaceLightPos0", Vector4f(0.0f, 0.0f, -1.0f, 0.0f));
    SetVector("_LightColor0", Vector4f(0.25f, 0.5f, 0.5f, 1.0f));
    ExpectColor(DrawMiddle(1), kClearColor[0] + kMaterialColor.r * 0.25f, kClearColor[1] + kMaterialColor.g * 0.5f,
                kClearColor[2] + kMaterialColor.b * 0.5f);
}
}

namespace
{
TEST_F(LitShaderDraw, AddPassAttenuatesAPointLightThroughItsTexture)
{
    builtintex::GenerateBuiltinTextures();
    Texture2D* attenuation = builtintex::GetAttenuationTexture();
    ASSERT_NE(attenuation, nullptr);
    Vireshold::FastPropertyName lightTexture;
    lightTexture.Init("_LightTexture0");
    // The texture goes into the global pass context, which outlives this test, so it has to be
    // taken out again at the end.
    Vireshold::g_SharedPassContext->m_Properties.SetTexture(lightTexture, attenuation);
    Vireshold::g_SharedPassContext->m_Keywords.Enable(keywords::Create("POINT"));

    // A light of range 3 straight in front of the face, 1.5 away: light space holds the position over the range,
    // so the face centre samples the texture at (1.5 / 3)².
    const Vector3f position(0.0f, 0.0f, -2.0f);
    const float range = 3.0f;
    Matrix4x4f scale, translate;
    // The product moves the light to the origin first and divides by the range second. The face
    // centre (0, 0, -0.5) goes to (0, 0, 1.5) and then to (0, 0, 0.5), whose squared length is
    // 0.25.
    scale.SetScale(Vector3f(1.0f / range, 1.0f / range, 1.0f / range));
    translate.SetTranslate(-position);
    scale *= translate;
    m_Device->GetBuiltinParamValues().SetMatrixParam(kShaderMatLightMatrix, scale);
    // A w of 1 marks a position, unlike the 0 used for directional lights.
    SetVector("_WorldSpaceLightPos0", Vector4f(position, 1.0f));
    SetVector("_LightColor0", Vector4f(1.0f, 1.0f, 1.0f, 1.0f));
    // The argument is the squared distance over the squared range, 2.25 / 9 = 0.25, and not the
    // plain ratio of 0.5.
    const float atten = Light::AttenuateNormalized(0.25f);
    const std::vector<int> pixel = DrawMiddle(1);
    ExpectColor(pixel, kClearColor[0] + kMaterialColor.r * atten, kClearColor[1] + kMaterialColor.g * atten,
                kClearColor[2] + kMaterialColor.b * atten);

    // The context lets go of the texture before the built-in textures are cleaned up, so it does
    // not keep a pointer to a destroyed one.
    Vireshold::g_SharedPassContext->m_Properties.SetTexture(lightTexture, nullptr);
    builtintex::CleanupBuiltinTextures();
}
}
