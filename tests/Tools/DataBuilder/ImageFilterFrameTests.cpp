// Whole frames through image filters, command buffers and one-frame renderers: a scene of two unlit cubes the data
// builder wrote, drawn by the player loop on Mesa's OpenGL ES context and captured as a screenshot. The PNGs stay in
// the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../Runtime/Graphics/CommandBuffer/CommandStreamWriter.h"
#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Shader.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/CommandBuffer/RenderEventsContext.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "Tools/DataBuilder/ScriptComponents.h"
#include "PlayerFrameSupport.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

namespace
{
// The tests read fixed pixels that follow from this size and the camera in BuildCubes. With a 40
// degree field of view and 32 rows in half the height, one unit at distance d spans about 32 /
// (0.364 * d) = 88 / d pixels, so 11 pixels at distance 8. Changing the size, the field of view or
// the camera position moves the points the tests have to sample.
const int kFilterWidth = 96;
const int kFilterHeight = 64;

// One pass (two with a depth-only caster) over a vertex program and a fragment body, in both dialects.
std::string FilterTestProgram(bool es3, bool texcoord, const std::string& uniforms, const std::string& body)
{
    std::string text = es3 ? "      SubProgram \"gles3 \" {\n" : "      SubProgram \"gles \" {\n";
    text += "        Bind \"vertex\" Vertex\n";
    // Only a body that reads uv needs the texture coordinate bound; the vertex stage declares the
    // attribute either way.
    if (texcoord)
        text += "        Bind \"texcoord\" TexCoord0\n";
    std::string program = es3 ? "!!GLES3" : "!!GLES";
    const std::string version = es3 ? "#version 300 es\n" : "";
    const std::string in = es3 ? "in" : "attribute";
    // ES 2 names the link between the stages varying on both sides, while ES 3 writes out in the
    // vertex stage and in in the fragment stage, so each side needs its own word.
    const std::string vout = es3 ? "out" : "varying";
    const std::string fin = es3 ? "in" : "varying";
    // Both stages share one text, split by the VERTEX and FRAGMENT defines, and each carries its
    // own version line. In the ES 3 fragment stage two macros map gl_FragColor and texture2D to
    // the newer names, so callers write a body once, in ES 2 style. ES has no default precision
    // for floats in a fragment shader, so float uniforms passed in must state lowp or highp
    // themselves.
    program += "#ifdef VERTEX\n" + version + in + " highp vec4 _glesVertex;\n" + in +
               " highp vec4 _glesMultiTexCoord0;\nuniform highp mat4 glstate_matrix_mvp;\n" + vout +
               " highp vec2 uv;\nvoid main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = "
               "_glesMultiTexCoord0.xy; }\n#endif\n#ifdef FRAGMENT\n" + version +
               (es3 ? "out lowp vec4 fragColor;\n#define gl_FragColor fragColor\n#define texture2D texture\n" : "") +
               fin + " highp vec2 uv;\n" + uniforms + "void main() { " + body + " }\n#endif\n";
    text += "\"" + program + "\"\n      }\n";
    return text;
}

// Each pass carries a gles and a gles3 subprogram, so the same shader text serves either API the
// process runs on. The fp entries are bare headers because the vp text already holds the fragment
// stage.
std::string FilterTestPass(const char* state, bool texcoord, const std::string& uniforms, const std::string& body)
{
    return std::string("    Pass {\n") + state + "    Program \"vp\" {\n" +
           FilterTestProgram(false, texcoord, uniforms, body) + FilterTestProgram(true, texcoord, uniforms, body) +
           "    }\n    Program \"fp\" { SubProgram \"gles \" { \"!!GLES\" } SubProgram \"gles3 \" { \"!!GLES3\" } }\n"
           "    }\n";
}

// The passes text is pasted in whole, so it may be several FilterTestPass results joined together,
// as in UnlitShaderText.
std::string FilterTestShader(const char* name, const std::string& passes, const char* properties)
{
    return std::string("Shader \"") + name + "\" {\n  Properties { " + properties + " }\n  SubShader { Tags { "
           "\"RenderType\" = \"Opaque\" }\n" + passes + "  }\n  Fallback Off\n}\n";
}

// The unlit colour with a depth-only caster pass, so the cubes reach the depth texture.
std::string UnlitShaderText()
{
    return FilterTestShader("Test/Unlit Color",
                            FilterTestPass("    Lighting Off Fog { Mode Off }\n", false,
                                           "uniform lowp vec4 _Color;\n", "gl_FragColor = _Color;") +
                                FilterTestPass("    Tags { \"LightMode\" = \"ShadowCaster\" }\n", false, "",
                                               "gl_FragColor = vec4(0.0);"),
                            "_Color (\"Color\", Color) = (1, 1, 1, 1)");
}

// A full-screen draw has to reach each pixel whatever depth the cubes left there, so the depth
// test is set to pass and culling is off. It writes no depth of its own.
const char kFullScreenState[] = "    ZTest Always Cull Off ZWrite Off Fog { Mode Off }\n";

// Alpha is written as 1 and not inverted, which is why ExpectInvertedFrame expects 255 there.
std::string InvertShaderText()
{
    return FilterTestShader("Test/Invert",
                            FilterTestPass(kFullScreenState, true, "uniform sampler2D _MainTex;\n",
                                           "gl_FragColor = vec4(1.0 - texture2D(_MainTex, uv).rgb, 1.0);"),
                            "_MainTex (\"Texture\", 2D) = \"white\" {}");
}

// The stored depth goes out as grey without being made linear, so distant surfaces crowd towards
// white; the depth test compares order, not distances.
std::string DepthGreyShaderText()
{
    return FilterTestShader("Test/Depth Grey",
                            FilterTestPass(kFullScreenState, true,
                                           "uniform sampler2D _MainTex;\nuniform highp sampler2D _CameraDepthTexture;\n",
                                           "gl_FragColor = vec4(vec3(texture2D(_CameraDepthTexture, uv).r), 1.0);"),
                            "_MainTex (\"Texture\", 2D) = \"white\" {}");
}

// _QuadColor is not among the properties, and BuildCubes gives the material no value for it, so
// the colour has to come from the global vector set by the command buffer.
std::string GlobalColorShaderText()
{
    return FilterTestShader("Test/Global Color",
                            FilterTestPass("    Lighting Off Fog { Mode Off }\n", false,
                                           "uniform lowp vec4 _QuadColor;\n", "gl_FragColor = _QuadColor;"),
                            "");
}

using playerframe::FindNamed;

// The filter callback is a plain function that can't carry data, so the material reaches it
// through this pointer. A test sets it before adding the filter, and TearDown clears it. It does
// not own the material.
Korva::Material* g_FilterMaterial = nullptr;

// A filter that draws the source into the destination through the test's material.
void BlitThroughFilterMaterial(Object* component, Object* source, Object* destination)
{
    ImageFilters::Blit(dynamic_cast<Texture*>(source), dynamic_cast<RenderTexture*>(destination), g_FilterMaterial,
                       -1, true);
}

// SetUp registers the assembly under this name and BuildCubes lists the same name in the scene, so
// both must use this constant.
const char kFilterScriptAssembly[] = "ImageFilterFrameProbe.dll";

// A script component whose OnRenderImage blits its source through the material of its field.
struct InvertFilterScript : KE::DizeVevozidez
{
    KE::Material* material;
    static BrannocClass* s_Class;
};
// Filled in by RegisterFilterScriptAssembly; null until then.
BrannocClass* InvertFilterScript::s_Class = nullptr;

// Goes from a script wrapper to the engine object through the instance ID. The result is null for
// a null wrapper, for an ID with no object and for an object of another type. The first cast is
// unchecked, so the wrapper must really be a KE::Object.
template<class T>
T* FilterScriptNative(BrannocObject* wrapper)
{
    KE::Object* object = static_cast<KE::Object*>(wrapper);
    return object != nullptr ? dynamic_cast<T*>(Object::IDToPointer(object->GetInstanceID())) : nullptr;
}

// The args entries follow the parameter order given to AddMethod: source first, destination
// second. The method has no result, so the thunk returns null.
BrannocObject* InvertFilterOnRenderImage(BrannocObject* self, void** args)
{
    ImageFilters::Blit(FilterScriptNative<Texture>(static_cast<BrannocObject*>(args[0])),
                       FilterScriptNative<RenderTexture>(static_cast<BrannocObject*>(args[1])),
                       FilterScriptNative<Korva::Material>(static_cast<InvertFilterScript*>(self)->material), -1, true);
    return nullptr;
}

// The class has to be defined first, because the field and the method are added to the s_Class it
// returns. The size is that of the whole struct, so instances have room for the extra field.
void RegisterFilterScriptAssembly(BrannocImage* image)
{
    InvertFilterScript::s_Class = brannoc::DefineClass(
        image, {.name = "InvertFilter", .parent = KE::DizeVevozidez::s_Class, .size = sizeof(InvertFilterScript)});
    // The field name is the key AddScriptComponent uses to store the material, so renaming it here
    // means renaming it in BuildCubes too. The offset must point at the same member that
    // InvertFilterOnRenderImage reads.
    brannoc::AddField(InvertFilterScript::s_Class, {.name = "material",
                                                    .type = brannoc_class_get_type(KE::Material::s_Class),
                                                    .attributes = BRANNOC_FIELD_PUBLIC,
                                                    .offset = brannoc::FieldOffset(&InvertFilterScript::material)});
    BrannocType* renderTexture = brannoc_class_get_type(KE::RenderTexture::s_Class);
    brannoc::AddMethod(InvertFilterScript::s_Class, {.name = "OnRenderImage",
                                                     .thunk = &InvertFilterOnRenderImage,
                                                     .parameters = {renderTexture, renderTexture}});
}

// SetUp has the builder write the scene, starts the player on it and looks up the loaded camera
// and cube mesh. Tests then change the camera and call Capture, which runs frames and reads the
// picture back. Materials are found by name, so the names in BuildCubes are part of what the tests
// rely on.
class ImageFilterFrame : public PlayerFrameFixture
{
protected:
    // Red cube near (x -1, z 0), green cube far (x +1, z 6), a perspective camera at z -10 looking along +z.
    // With `invertScript` the camera carries an InvertFilter script over the "Invert" material.
    static void BuildCubes(DataBuilder& builder, BuiltFile& scene, bool invertScript)
    {
        Shader* unlit = scene.Produce<Shader>();
        unlit->SetName("Test/Unlit Color");
        unlit->SetScriptDontDirty(KorvaStr(UnlitShaderText().c_str()));
        // The order counts: the materials table below picks these shaders by index, 0 for Invert,
        // 1 for Depth Grey and 2 for Global Color.
        const std::pair<const char*, std::string> others[] = { { "Test/Invert", InvertShaderText() },
                                                               { "Test/Depth Grey", DepthGreyShaderText() },
                                                               { "Test/Global Color", GlobalColorShaderText() } };
        std::vector<Shader*> shaders;
        for (const auto& other : others)
        {
            Shader* shader = scene.Produce<Shader>();
            shader->SetName(other.first);
            shader->SetScriptDontDirty(KorvaStr(other.second.c_str()));
            shaders.push_back(shader);
        }
        Mesh* cube = scene.Produce<Mesh>();
        cube->SetName("Test Cube");
        // A failed ASSERT leaves only this function, so SetUp checks HasFatalFailure afterwards.
        ASSERT_TRUE(GenerateBuiltinMesh(*cube, "Cube.fbx"));
        const struct
        {
            const char* name;
            Shader* shader;
            ColorRGBAf color;
        } materials[] = { { "Red", unlit, ColorRGBAf(1, 0, 0, 1) },
                          { "Green", unlit, ColorRGBAf(0, 1, 0, 1) },
                          { "Yellow", unlit, ColorRGBAf(1, 1, 0, 1) },
                          { "Invert", shaders[0], ColorRGBAf(1, 1, 1, 1) },
                          { "Depth Grey", shaders[1], ColorRGBAf(1, 1, 1, 1) },
                          { "Global Color", shaders[2], ColorRGBAf(1, 1, 1, 1) } };
        // Keeps the table's order: entries 0 and 1 go on the two cubes and entry 3 is the script's
        // Invert material. Inserting a row before those shifts them.
        std::vector<Korva::Material*> made;
        for (const auto& m : materials)
        {
            MaterialContent content;
            content.name = m.name;
            content.shader = m.shader;
            content.colors = { { "_Color", m.color } };
            made.push_back(BuildMaterial(scene, content));
            ASSERT_NE(made.back(), nullptr);
        }
        // From the camera at z -8 the red cube's front face is 7.5 away and spans columns about 20
        // to 8 left of the middle. The green one's is 13.5 away and spans about 7 to 14 right of
        // it. The middle column between them therefore shows the clear colour, which the command
        // buffer and one-frame tests count on.
        const Vector3f positions[] = { Vector3f(-1.2f, 0.0f, 0.0f), Vector3f(1.6f, 0.0f, 6.0f) };
        for (int i = 0; i < 2; ++i)
        {
            Korva::GameObject& gameObject = BuildGameObject(scene, "Cube", nullptr, positions[i]);
            MeshRenderer* renderer = scene.Produce<MeshRenderer>();
            renderer->SmartReset();
            renderer->SetMaterial(PPtr<Korva::Material>(made[(size_t)i]), 0);
            Korva::GameObject::AddComponentInternal(gameObject, *renderer);
            MeshFilter* filter = scene.Produce<MeshFilter>();
            filter->SetSharedMesh(PPtr<Mesh>(cube));
            Korva::GameObject::AddComponentInternal(gameObject, *filter);
        }
        Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f(0.0f, 0.0f, -8.0f));
        Camera& camera = *scene.Produce<Camera>();
        camera.SetClearFlags(Camera::kSolidColor);
        // These values fall on whole bytes, 51, 102 and 153, so kFilterClear can be compared
        // exactly.
        camera.SetBackgroundColor(ColorRGBAf(0.2f, 0.4f, 0.6f, 1.0f));
        camera.SetFov(40.0f);
        camera.SetNear(1.0f);
        camera.SetFar(30.0f);
        Korva::GameObject::AddComponentInternal(cameraObject, camera);
        if (!invertScript)
            return;
        builttest::ListScriptAssembly(scene, kFilterScriptAssembly);
        BuiltFile& shared = AddSharedAssetsFile(builder, 0);
        ASSERT_TRUE(BuildGameScripts(scene, shared));
        // The cast is unchecked and relies on the preload data being the first object of the
        // shared assets file.
        BuildPreloadData(shared, *static_cast<PreloadData*>(shared.GetObjects()[0].object));
        ASSERT_NE(nullptr, AddScriptComponent(scene, cameraObject, "InvertFilter", {{"material", ScriptField(made[3])}}));
    }

    void SetUp() override
    {
        PlayerFrameFixture::SetUp();
        if (m_InvertScript)
        {
            StartBuilderScriptRuntime();
            // Registered before the scene is built, because BuildCubes already works with the
            // script class.
            brannoc::RegisterAssembly(kFilterScriptAssembly, &RegisterFilterScriptAssembly);
        }
        // A local copy lets the lambda capture the flag by value without capturing the fixture.
        const bool invertScript = m_InvertScript;
        StartPlayerOverScene(kFilterWidth, kFilterHeight, [invertScript](DataBuilder& builder, BuiltFile& scene) {
            BuildCubes(builder, scene, invertScript);
        });
        ASSERT_FALSE(HasFatalFailure());
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
        // Looked up after the start, so these are the objects the player is running, not the ones
        // the builder produced.
        m_Camera = FindNamed<Camera>(ClassID(Camera), "Main Camera");
        ASSERT_NE(m_Camera, nullptr);
        m_Cube = FindNamed<Mesh>(ClassID(Mesh), "Test Cube");
        ASSERT_NE(m_Cube, nullptr);
    }

    void TearDown() override
    {
        // Cleared here so that no later test starts with a pointer to this test's material.
        g_FilterMaterial = nullptr;
        PlayerFrameFixture::TearDown();
    }

    // EXPECT is used because ASSERT can't return from a function with a result. A missing material
    // comes back as null, so callers have to check it.
    Korva::Material* MaterialNamed(const char* name)
    {
        Korva::Material* material = FindNamed<Korva::Material>(ClassID(Material), name);
        EXPECT_NE(material, nullptr) << name;
        return material;
    }

    // The API number in the file name keeps ES 2 and ES 3 runs from overwriting each other: with
    // API 3, "plain" becomes es3_plain.png.
    bool Capture(const char* name, int frames, playerframe::Picture& picture)
    {
        const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) +
                                 "_" + name + ".png";
        return RunFramesAndCapture(frames, path, picture);
    }

    Camera* m_Camera = nullptr;
    Mesh* m_Cube = nullptr;
    bool m_InvertScript = false;
};

class ImageFilterScriptFrame : public ImageFilterFrame
{
protected:
    // The constructor runs before SetUp, which reads the flag to decide whether to start the
    // script runtime.
    ImageFilterScriptFrame() { m_InvertScript = true; }
};

// Takes the largest difference over red, green and blue and ignores alpha: (51, 102, 153) against
// (51, 100, 158) gives 5.
int FilterMaxDifference(const std::array<int, 4>& a, const std::array<int, 4>& b)
{
    int worst = 0;
    for (int i = 0; i < 3; ++i)
        worst = std::max(worst, std::abs(a[(size_t)i] - b[(size_t)i]));
    return worst;
}

const std::array<int, 4> kFilterClear = { 51, 102, 153, 255 };

// Every pixel of `inverted` is 255 minus the plain frame's: the clear colour exactly, the cubes within 2.
void ExpectInvertedFrame(const playerframe::Picture& plain, const playerframe::Picture& inverted)
{
    ASSERT_EQ(inverted.width, plain.width);
    ASSERT_EQ(inverted.height, plain.height);
    int clearPixels = 0, cubePixels = 0, wrong = 0;
    // Both loops stop after ten wrong pixels, so a broken frame doesn't flood the log; the counts
    // below are then incomplete as well.
    for (int y = 0; y < kFilterHeight && wrong < 10; ++y)
        for (int x = 0; x < kFilterWidth && wrong < 10; ++x)
        {
            const std::array<int, 4> p = plain.At(x, y);
            const std::array<int, 4> expected = { 255 - p[0], 255 - p[1], 255 - p[2], 255 };
            // A pixel counts as clear only if it matches the clear colour exactly, so blended edge
            // pixels count as cube and get the tolerance of 2.
            const bool clear = FilterMaxDifference(p, kFilterClear) == 0;
            const int tolerance = clear ? 0 : 2;
            if (FilterMaxDifference(inverted.At(x, y), expected) > tolerance)
            {
                const std::array<int, 4> a = inverted.At(x, y);
                ADD_FAILURE() << "pixel " << x << ", " << y << " is " << a[0] << " " << a[1] << " " << a[2]
                              << ", not " << expected[0] << " " << expected[1] << " " << expected[2];
                ++wrong;
            }
            // The front faces cover roughly 137 pixels for red and 42 for green, so the limit of
            // 150 below is meant to need both cubes.
            ++(clear ? clearPixels : cubePixels);
        }
    // Both cubes are in the picture.
    EXPECT_GT(cubePixels, 150);
    EXPECT_GT(clearPixels, kFilterWidth * kFilterHeight / 2);
}
}

TEST_F(ImageFilterFrame, AnInvertingFilterInvertsEveryPixel)
{
    playerframe::Picture plain;
    ASSERT_TRUE(Capture("plain", 3, plain));
    g_FilterMaterial = MaterialNamed("Invert");
    ASSERT_NE(g_FilterMaterial, nullptr);
    // Kept in a variable because the same value is needed again to remove the filter.
    const ImageFilter filter(m_Camera, &BlitThroughFilterMaterial, false, false);
    m_Camera->AddImageFilter(filter);
    playerframe::Picture inverted;
    ASSERT_TRUE(Capture("inverted", 2, inverted));
    m_Camera->RemoveImageFilter(filter);
    ExpectInvertedFrame(plain, inverted);
}

// The camera's script component with OnRenderImage is its filter while it is enabled.
TEST_F(ImageFilterScriptFrame, AScriptsOnRenderImageInvertsEveryPixel)
{
    DizeVevozidez* script = nullptr;
    std::vector<Object*> scripts;
    Object::FindObjectsOfType(ClassID(DizeVevozidez), &scripts, false);
    for (Object* object : scripts)
        if (static_cast<DizeVevozidez*>(object)->GetGameObjectPtr() == m_Camera->GetGameObjectPtr())
            script = static_cast<DizeVevozidez*>(object);
    ASSERT_NE(script, nullptr);
    // A reference, so the checks below see the list change as the script is switched off and on.
    const ImageFilters& filters = m_Camera->GetImageFilters();
    ASSERT_EQ(filters.GetFinalFilters().size(), 1u);
    EXPECT_EQ(filters.GetFinalFilters()[0].component, script);
    EXPECT_FALSE(filters.HasAfterOpaqueFilters());

    // The filter must be gone as soon as the script is disabled, before another frame runs. That
    // also gives the plain picture from the same scene.
    script->SetEnabled(false);
    EXPECT_FALSE(filters.HasImageFilters());
    playerframe::Picture plain;
    ASSERT_TRUE(Capture("script_plain", 3, plain));
    script->SetEnabled(true);
    ASSERT_EQ(filters.GetFinalFilters().size(), 1u);
    playerframe::Picture inverted;
    ASSERT_TRUE(Capture("script_inverted", 2, inverted));
    ExpectInvertedFrame(plain, inverted);
}

TEST_F(ImageFilterFrame, TheDepthTextureShowsTheNearerCubeDarker)
{
    if (glestest::ProcessAPI() < 3)
        GTEST_SKIP() << "depth textures are sampled on OpenGL ES 3";
    m_Camera->SetDepthTextureMode(1);
    g_FilterMaterial = MaterialNamed("Depth Grey");
    ASSERT_NE(g_FilterMaterial, nullptr);
    m_Camera->AddImageFilter(ImageFilter(m_Camera, &BlitThroughFilterMaterial, false, false));
    playerframe::Picture depth;
    ASSERT_TRUE(Capture("depth", 3, depth));

    // The cubes' centres: red left of the middle, green right of it and further away.
    const std::array<int, 4> near = depth.At(kFilterWidth / 2 - 11, kFilterHeight / 2);
    // With near 1 and far 30, depth is 30 / 29 * (1 - 1 / d). The red face at 7.5 gives about
    // 0.897, or 229, and the green one at 13.5 about 0.958, or 244. The empty corner keeps the
    // cleared depth of 1, or 255.
    const std::array<int, 4> far = depth.At(kFilterWidth / 2 + 9, kFilterHeight / 2);
    const std::array<int, 4> background = depth.At(2, 2);
    EXPECT_EQ(background[0], 255);
    EXPECT_LT(near[0], far[0]);
    EXPECT_LT(far[0], 255);
    EXPECT_EQ(near[0], near[1]);
}

TEST_F(ImageFilterFrame, ACommandBufferAfterEverythingDrawsWithItsGlobalColour)
{
    Korva::Material* material = MaterialNamed("Global Color");
    ASSERT_NE(material, nullptr);
    Vireshold::FastPropertyName quadColor;
    quadColor.Init("_QuadColor");
    // A cube of half a unit in front of both, in the middle.
    Matrix4x4f matrix;
    // The front face is 4.75 from the camera, where a unit spans about 18.5 pixels, so the cube
    // covers some 9 pixels around the middle.
    matrix.SetTRS(Vector3f(0.0f, 0.0f, -3.0f), Quaternionf::identity(), Vector3f(0.5f, 0.5f, 0.5f));
    const float color[4] = { 1.0f, 0.0f, 1.0f, 1.0f };
    // Commands run in the order written, so the colour has to be set before the draw that reads
    // it.
    RenderingCommandBuffer* buffer = cmdstream::Writer()
                                         .SetGlobalVector(quadColor.index, color)
                                         .DrawMesh(matrix.GetPtr(), m_Cube->GetInstanceID(), material->GetInstanceID(), 0, -1)
                                         .Make("magenta quad");
    cmdstream::Attach(m_Camera->GetRenderEventsContext(), kCameraEventAfterEverything, buffer);
    // Gives up the test's own reference once the buffer is attached to the camera's event context.
    buffer->Release();
    playerframe::Picture picture;
    ASSERT_TRUE(Capture("command_buffer", 2, picture));
    m_Camera->GetRenderEventsContext().RemoveAllCommandBuffers();
    const std::array<int, 4> middle = picture.At(kFilterWidth / 2, kFilterHeight / 2);
    EXPECT_EQ(middle[0], 255);
    EXPECT_EQ(middle[1], 0);
    EXPECT_EQ(middle[2], 255);
    // The corner still has the clear colour, so the buffer drew over the finished frame without
    // wiping it.
    EXPECT_EQ(FilterMaxDifference(picture.At(2, 2), kFilterClear), 0);
}

TEST_F(ImageFilterFrame, OneFrameRenderersShowOnceAndOnlyToTheirCamera)
{
    Korva::Material* yellow = MaterialNamed("Yellow");
    ASSERT_NE(yellow, nullptr);
    Matrix4x4f matrix;
    matrix.SetTRS(Vector3f(0.0f, 1.0f, -3.0f), Quaternionf::identity(), Vector3f(0.5f, 0.5f, 0.5f));
    // The cube's centre is one unit up at distance 5, about 88 / 5 = 17.6 pixels above the middle.
    const int mx = kFilterWidth / 2, my = kFilterHeight / 2 + 17;

    playerframe::Picture first;
    // Each capture in this test runs a single frame; with more, a renderer that lives for one
    // frame could be gone before the picture is taken.
    ASSERT_TRUE(Capture("intermediate_frame1", 1, first));
    EXPECT_EQ(FilterMaxDifference(first.At(mx, my), kFilterClear), 0);

    AddMeshIntermediateRenderer(matrix, m_Cube, PPtr<Korva::Material>(yellow), 0, 0, false, 0, nullptr);
    playerframe::Picture queued;
    ASSERT_TRUE(Capture("intermediate_queued", 1, queued));
    const std::array<int, 4> shown = queued.At(mx, my);
    EXPECT_EQ(shown[0], 255);
    EXPECT_EQ(shown[1], 255);
    EXPECT_EQ(shown[2], 0);

    playerframe::Picture next;
    // Nothing was queued again, so the cube must have vanished.
    ASSERT_TRUE(Capture("intermediate_next", 1, next));
    EXPECT_EQ(FilterMaxDifference(next.At(mx, my), kFilterClear), 0);

    // Queued for this camera it shows; queued for another camera it does not.
    AddMeshIntermediateRenderer(matrix, m_Cube, PPtr<Korva::Material>(yellow), 0, 0, false, 0, m_Camera);
    playerframe::Picture own;
    ASSERT_TRUE(Capture("intermediate_own_camera", 1, own));
    // Blue alone tells the two apart: yellow has 0 and the clear colour 153.
    EXPECT_EQ(own.At(mx, my)[2], 0);
    Camera* other = static_cast<Camera*>(Object::Produce(ClassID(Camera), 0, kMemBaseObject, kCreateObjectDefault));
    AddMeshIntermediateRenderer(matrix, m_Cube, PPtr<Korva::Material>(yellow), 0, 0, false, 0, other);
    playerframe::Picture foreign;
    ASSERT_TRUE(Capture("intermediate_other_camera", 1, foreign));
    EXPECT_EQ(FilterMaxDifference(foreign.At(mx, my), kFilterClear), 0);
    // The renderer queued for this camera is still waiting, so its queue is emptied before the
    // camera is destroyed.
    other->GetIntermediateRenderers().Clear(0);
    DestroySingleObject(other);
}
