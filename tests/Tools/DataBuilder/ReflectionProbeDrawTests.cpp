// Cube renders and reflection probes on Mesa's OpenGL ES 3: a camera at the origin among six unlit quads of distinct
// colours renders into a readable Cubemap and into a cube render texture; a realtime probe in that scene is
// refreshed by the manager's updates; the probe cube utilities keep a uniform colour through every mip level and
// blend two cubes. The six faces go to the test's output folder as one PNG.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/ProbeRenderer.h"
#include "Runtime/Camera/ReflectionProbe.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "PlayerFrameSupport.h"
#include "UnlitShaderText.h"

namespace
{
// A power of two, so the mip chain halves evenly from 64 down to 1 in seven levels.
const int kCubeFaceSize = 64;


// Faces +X, -X, +Y, -Y, +Z, -Z: where each quad stands, its flattened scale and its colour.
struct ProbeQuad
{
    Vector3f position;
    // Thin along the axis towards the origin and wide across the other two. With a cube mesh of
    // edge 1, the near side stands 4.95 away and reaches 6 to either side, more than the 4.95 a 90
    // degree view needs, so one quad fills a whole face.
    Vector3f scale;
    // Red, green and blue from 0 to 255: divided by 255 for the material and compared as they are
    // with the pixels read back.
    std::array<int, 3> color;
};
// The index is the cube face number. The tests look up kProbeQuads[face], so a reordered entry
// would be compared with the wrong face.
const ProbeQuad kProbeQuads[6] = {
    {Vector3f(5, 0, 0), Vector3f(0.1f, 12, 12), {255, 0, 0}},
    {Vector3f(-5, 0, 0), Vector3f(0.1f, 12, 12), {0, 255, 0}},
    {Vector3f(0, 5, 0), Vector3f(12, 0.1f, 12), {0, 0, 255}},
    {Vector3f(0, -5, 0), Vector3f(12, 0.1f, 12), {255, 255, 0}},
    {Vector3f(0, 0, 5), Vector3f(12, 12, 0.1f), {255, 0, 255}},
    {Vector3f(0, 0, -5), Vector3f(12, 12, 0.1f), {0, 255, 255}},
};

// Holds the quad scene and the objects a test makes at run time. A test calls StartQuads first and
// checks for a fatal failure, because the other helpers need a running player. Run-time objects go
// into m_Shaders or m_Objects, which TearDown empties into the destroy calls before the player
// itself goes.
class ReflectionProbeFrame : public PlayerFrameFixture
{
protected:
    // Static so that it can be passed as a plain function to StartPlayerOverScene, which also
    // looks for a fatal failure left by the assertions in here.
    static void BuildQuads(DataBuilder&, BuiltFile& scene)
    {
        Shader* shader = scene.Produce<Shader>();
        ASSERT_NE(shader, nullptr);
        shader->SetName("Test/Probe Unlit");
        // With lighting and fog off a pixel shows the plain _Color, which is what allows the
        // camera test a tolerance of 0.
        const std::string text = drawtest::ColorUnlitShader("Test/Probe Unlit", "Lighting Off Fog { Mode Off } Cull Off");
        shader->SetScriptDontDirty(KorvaStr(text.c_str()));
        // One mesh serves all six quads; the material is made anew for each, since it carries the
        // colour.
        Mesh* cube = scene.Produce<Mesh>();
        ASSERT_TRUE(GenerateBuiltinMesh(*cube, "Cube.fbx"));
        for (const ProbeQuad& quad : kProbeQuads)
        {
            MaterialContent content;
            content.name = "Quad";
            content.shader = shader;
            content.colors = {{"_Color", ColorRGBAf(quad.color[0] / 255.0f, quad.color[1] / 255.0f,
                                                    quad.color[2] / 255.0f, 1.0f)}};
            Korva::Material* material = BuildMaterial(scene, content);
            Korva::GameObject& object = BuildGameObject(scene, "Quad", nullptr, quad.position, Vector3f::zero,
                                                        quad.scale);
            MeshFilter* filter = scene.Produce<MeshFilter>();
            filter->SetSharedMesh(PPtr<Mesh>(cube));
            Korva::GameObject::AddComponentInternal(object, *filter);
            MeshRenderer* renderer = scene.Produce<MeshRenderer>();
            renderer->SmartReset();
            renderer->SetMaterial(PPtr<Korva::Material>(material), 0);
            Korva::GameObject::AddComponentInternal(object, *renderer);
        }
        Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f::zero);
        Camera& camera = *scene.Produce<Camera>();
        camera.SetClearFlags(Camera::kSolidColor);
        // Black is none of the six quad colours, so a face that misses its quad cannot pass by
        // showing the background.
        camera.SetBackgroundColor(ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f));
        camera.SetNear(0.3f);
        camera.SetFar(100.0f);
        Korva::GameObject::AddComponentInternal(cameraObject, camera);
    }

    void StartQuads()
    {
        StartPlayerOverScene(64, 64, &ReflectionProbeFrame::BuildQuads);
        if (HasFatalFailure())
            return;
        std::vector<Object*> cameras;
        Object::FindObjectsOfType(ClassID(Camera), &cameras, false);
        ASSERT_FALSE(cameras.empty());
        // The pointer belongs to the loaded scene, so it is not put among the objects TearDown
        // destroys one by one. The scene holds a single camera, which makes the first one found
        // the right one.
        m_Camera = static_cast<Camera*>(cameras.front());
        // An assertion and not a skip: on another API the test fails here, before any cube is
        // rendered.
        ASSERT_EQ(glestest::ProcessAPI(), 3) << "cube renders run on ES 3";
        RegisterCubeShaders();
    }

    // The probe utilities' shaders, found by name through the script mapper.
    void RegisterCubeShaders()
    {
        ScriptMapper* mapper = GetScriptMapperPtr();
        ASSERT_NE(mapper, nullptr);
        for (const char* name : {"Internal-CubeBlur.shader", "Internal-CubeCopy.shader", "Internal-CubeBlend.shader",
                                 "Internal-BlitCopy.shader"})
        {
            // Made by the test and not loaded with the data, so the fixture has to destroy them.
            // They have a list of their own because materials made from them must go first.
            Shader* shader = CreateObjectFromCode<Shader>();
            shader->SetScript(KorvaStr(GetBuiltinShaderText(name)));
            mapper->AddShader(shader);
            m_Shaders.push_back(shader);
        }
    }

    void TearDown() override
    {
        // The order matters: materials that use the registered shaders, then the shaders, then the
        // test's textures, and at the end the base class, which shuts down the player and runtime
        // that the destroy calls need.
        CleanupProbeRendererMaterials();
        // The blit-copy material was made from the shader registered here.
        std::vector<Object*> materials;
        Object::FindObjectsOfType(ClassID(Material), &materials, false);
        // The loop walks a list gathered beforehand, so destroying a material does not disturb the
        // walk.
        for (Object* material : materials)
            if (std::string(material->GetName()) == "Hidden/BlitCopy")
                DestroySingleObject(material);
        ImageFilters::CleanupBlitCopyMaterial();
        for (Shader* shader : m_Shaders)
            DestroySingleObject(shader);
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        PlayerFrameFixture::TearDown();
    }

    // Hands its argument back so that it can wrap a creation call. An object passed through here
    // must not be destroyed by the test as well, or TearDown would destroy it a second time.
    template<class T>
    T* Own(T* object)
    {
        m_Objects.push_back(object);
        return object;
    }

    RenderTexture* MakeCubeTexture(int size, bool mipMaps)
    {
        RenderTexture* texture = Own(CreateObjectFromCode<RenderTexture>());
        texture->SetWidth(size);
        texture->SetHeight(size);
        texture->SetDimension(kTexDimCUBE);
        texture->SetColorFormat(kRTFormatARGB32);
        texture->SetDepthFormat(kDepthFormatNone);
        texture->SetMipMap(mipMaps);
        // The mip levels exist but are not filled automatically, so what a test reads from a
        // smaller level was written by the code under test.
        texture->SetGenerateMips(false);
        EXPECT_TRUE(texture->Create());
        return texture;
    }

    Cubemap* MakeUniformCube(int size, const ColorRGBA32& color)
    {
        Cubemap* cube = Own(CreateObjectFromCode<Cubemap>());
        // EXPECT instead of ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(cube->InitTexture(size, size, kTexFormatARGB32, Texture2D::kMipmapMask));
        std::vector<ColorRGBAf> pixels((size_t)(size * size), ColorRGBAf(color.r / 255.0f, color.g / 255.0f,
                                                                          color.b / 255.0f, color.a / 255.0f));
        // The same block of size * size pixels goes to all six faces; for size 64 that is 4096
        // pixels a face.
        for (int face = 0; face < 6; ++face)
            cube->SetPixels(0, 0, size, size, size * size, pixels.data(), 0, face);
        cube->Apply(true, false);
        return cube;
    }

    // The pixels of one face and mip level of a cube render texture, rows bottom first.
    std::vector<ColorRGBA32> ReadFace(RenderTexture* texture, int level, int face)
    {
        // Level 3 of a 64 texture is 8 wide. The lower bound of 1 keeps the size valid for a level
        // past the end of the chain.
        const int size = std::max(1, texture->GetWidth() >> level);
        Texture2D* image = CreateObjectFromCode<Texture2D>();
        image->InitTexture(size, size, kTexFormatARGB32, 0, 1);
        // ReadPixels takes its pixels from the active target, so the level and face are bound
        // first. The binding is dropped again straight after the read, so later work does not draw
        // into this face.
        RenderTexture::SetActive(texture, level, face);
        image->ReadPixels(0, 0, 0, size, size, 0, 0, false, false);
        RenderTexture::SetActive(nullptr);
        std::vector<ColorRGBA32> pixels((size_t)(size * size));
        image->GetPixels32(0, pixels.data(), (int)pixels.size());
        // The image is a temporary that lives for this call alone, so it is destroyed here and
        // never handed to Own.
        DestroySingleObject(image);
        return pixels;
    }

    // Alpha is not compared. The tolerance is in steps of 1/255 and applies to each channel by
    // itself.
    static void ExpectColor(const ColorRGBA32& actual, const std::array<int, 3>& expected, int tolerance,
                            const std::string& what)
    {
        EXPECT_NEAR(actual.r, expected[0], tolerance) << what;
        EXPECT_NEAR(actual.g, expected[1], tolerance) << what;
        EXPECT_NEAR(actual.b, expected[2], tolerance) << what;
    }

    Camera* m_Camera = nullptr;
    std::vector<Shader*> m_Shaders;
    std::vector<Object*> m_Objects;
};

void WriteFacesPNG(const std::vector<std::vector<ColorRGBA32>>& faces, int size, const std::string& path)
{
    Texture2D* strip = CreateObjectFromCode<Texture2D>();
    strip->InitTexture(size * 6, size, kTexFormatRGBA32, 0, 1);
    std::vector<ColorRGBA32> pixels((size_t)(size * 6 * size));
    // Places the faces side by side in one strip, keeping their row order. With size 64 a strip
    // row has 384 pixels, so face 2 at x 3, y 1 lands at 384 + 128 + 3 = 515. Each face must hold
    // size * size pixels.
    for (int face = 0; face < 6; ++face)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                pixels[(size_t)(y * size * 6 + face * size + x)] = faces[face][(size_t)(y * size + x)];
    strip->SetPixels32(0, pixels.data(), (int)pixels.size());
    dynamic_array<uint8_t> png(kMemTempAlloc);
    // A failure to encode or to open the file is passed over: the picture is there to be looked at
    // and decides no test.
    if (strip->EncodeToPNG(png))
        if (FILE* file = std::fopen(path.c_str(), "wb"))
        {
            std::fwrite(png.data(), 1, png.size(), file);
            std::fclose(file);
        }
    DestroySingleObject(strip);
}

TEST_F(ReflectionProbeFrame, EachCubeFaceSeesTheQuadInItsDirection)
{
    StartQuads();
    ASSERT_FALSE(HasFatalFailure());

    Cubemap* cubemap = Own(CreateObjectFromCode<Cubemap>());
    ASSERT_TRUE(cubemap->InitTexture(kCubeFaceSize, kCubeFaceSize, kTexFormatARGB32, 0));
    // 63 is 0b111111, one bit for each of the six faces.
    ASSERT_TRUE(m_Camera->StandaloneRenderToCubemap(cubemap, 63));
    const int centre = kCubeFaceSize / 2;
    std::vector<std::vector<ColorRGBA32>> faces;
    for (int face = 0; face < 6; ++face)
    {
        std::vector<ColorRGBA32> pixels((size_t)(kCubeFaceSize * kCubeFaceSize));
        ASSERT_TRUE(cubemap->GetPixels(0, 0, kCubeFaceSize, kCubeFaceSize, 0, pixels.data(), face));
        // The centre pixel, index 32 * 64 + 32 = 2080, looks almost straight along the face's
        // axis, well away from the borders where neighbouring quads meet.
        ExpectColor(pixels[(size_t)(centre * kCubeFaceSize + centre)], kProbeQuads[face].color, 0,
                    "Cubemap face " + std::to_string(face));
        faces.push_back(pixels);
    }
    // The result is ignored, since the folder may be there from an earlier run.
    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    WriteFacesPNG(faces, kCubeFaceSize, std::string(KORVA_TEST_OUTPUT_DIR) + "/cubemap_faces.png");

    // Into a cube render texture.
    RenderTexture* cubeTexture = MakeCubeTexture(kCubeFaceSize, false);
    ASSERT_TRUE(m_Camera->StandaloneRenderToCubemap(cubeTexture, 63));
    for (int face = 0; face < 6; ++face)
        ExpectColor(ReadFace(cubeTexture, 0, face)[(size_t)(centre * kCubeFaceSize + centre)],
                    kProbeQuads[face].color, 0, "render texture face " + std::to_string(face));

    // Mask 0b000101 rewrites faces 0 and 2 only.
    std::vector<ColorRGBAf> grey((size_t)(kCubeFaceSize * kCubeFaceSize), ColorRGBAf(0.5f, 0.5f, 0.5f, 1.0f));
    // All six faces are overwritten first. They still hold the right colours from the first
    // render, so without this a face the mask wrongly skipped or wrongly drew would go unnoticed.
    for (int face = 0; face < 6; ++face)
        cubemap->SetPixels(0, 0, kCubeFaceSize, kCubeFaceSize, (int)grey.size(), grey.data(), 0, face);
    ASSERT_TRUE(m_Camera->StandaloneRenderToCubemap(cubemap, 0b000101));
    for (int face = 0; face < 6; ++face)
    {
        ColorRGBA32 pixel;
        ASSERT_TRUE(cubemap->GetPixels(centre, centre, 1, 1, 0, &pixel, face));
        const bool rendered = face == 0 || face == 2;
        // The tolerance of 1 is for the grey: 0.5 * 255 = 127.5 may be stored as 127 or 128.
        ExpectColor(pixel, rendered ? kProbeQuads[face].color : std::array<int, 3>{128, 128, 128}, 1,
                    "masked face " + std::to_string(face));
    }
}

TEST_F(ReflectionProbeFrame, ARealtimeProbeIsPresentedByTheThirdUpdate)
{
    StartQuads();
    ASSERT_FALSE(HasFatalFailure());
    // GetCurrent returns a const reference, hence the cast. It changes the active quality level
    // alone, and does so before the first update.
    const_cast<QualitySettings::QualitySetting&>(GetQualitySettingsPtr()->GetCurrent()).realtimeReflectionProbes = true;
    ReflectionProbes& manager = GetReflectionProbes();
    Korva::GameObject& object = CreateGameObject("Probe", "Transform", nullptr);
    {
        // The probe lives on the stack in a scope of its own, so it is gone before the game object
        // it was constructed with is destroyed. The manager is given its address, so it has to be
        // removed before the scope ends.
        ReflectionProbe probe(&object);
        probe.m_Mode = kReflectionProbeRealtime;
        probe.m_RefreshMode = 1;
        probe.m_TimeSlicingMode = kProbeTimeSlicingAllFacesAtOnce;
        probe.m_Resolution = 64;
        probe.m_HDR = false;
        manager.AddProbe(&probe);
        // Pins the moment exactly: no content before updates 1, 2 and 3, and content after the
        // third. Both an earlier and a later result fail.
        for (int update = 1; update <= 3; ++update)
        {
            EXPECT_FALSE(probe.m_RealtimeTextureHasContent) << "before update " << update;
            manager.Update();
        }
        EXPECT_TRUE(probe.m_RealtimeTextureHasContent);
        RenderTexture* texture = probe.m_RealtimeTexture;
        ASSERT_NE(texture, nullptr);
        ReflectionSample sample;
        manager.GetSample(AABB(Vector3f(1, 0, 0), Vector3f(0.5f, 0.5f, 0.5f)), nullptr, kReflectionProbesBlend,
                          sample);
        // The box sits close to the probe, and the first entry of the sample must carry the
        // probe's own realtime texture.
        EXPECT_EQ(sample.probes[0].textureID, texture->GetTextureID());
        // The probe saw the quads: its +X face is red.
        const int centre = 32;
        // 64 repeats m_Resolution above and 32 is its half, so a change of the resolution has to
        // be made here too.
        ExpectColor(ReadFace(texture, 0, 0)[(size_t)(centre * 64 + centre)], kProbeQuads[0].color, 2, "probe +X");
        manager.RemoveProbe(&probe);
    }
    DestroyObjectHighLevel(&object);
}

// A weighted average of equal values is that value, so a blur of any width must leave a uniform
// cube unchanged. A wrong weight sum or a level left unwritten shows up as another colour.
TEST_F(ReflectionProbeFrame, ConvolvingAUniformCubeKeepsItsColourAtEveryLevel)
{
    StartQuads();
    ASSERT_FALSE(HasFatalFailure());
    const std::array<int, 3> colour = {200, 120, 40};
    Cubemap* source = MakeUniformCube(kCubeFaceSize, ColorRGBA32(200, 120, 40, 255));
    RenderTexture* target = MakeCubeTexture(kCubeFaceSize, true);
    RenderTexture* scratch = MakeCubeTexture(kCubeFaceSize, true);
    // Both inputs are the same cube, so the target gets the source's colour whatever the weight;
    // this fills it before the convolution runs on it.
    ASSERT_TRUE(CubemapGPUBlend(source, source, 1.0f, target));
    EXPECT_EQ(CubemapGPUConvolution(target, scratch, false, 63, 1, 0xFFFFFFFFu, true), 1);
    // Ends when the shift reaches 0: 64 >> 6 is 1 and 64 >> 7 is 0, so seven levels are read on
    // six faces.
    for (int level = 0; (kCubeFaceSize >> level) >= 1; ++level)
        for (int face = 0; face < 6; ++face)
        {
            const std::vector<ColorRGBA32> pixels = ReadFace(target, level, face);
            // Half the pixel count is row 32, column 0 at level 0 and falls to index 0 in the 1 x
            // 1 level. It is not the centre, but in a uniform cube one pixel is as good as
            // another.
            ExpectColor(pixels[pixels.size() / 2], colour, 2,
                        "level " + std::to_string(level) + " face " + std::to_string(face));
        }

    // Blending two uniform cubes at 0.25 gives the mix at every level.
    Cubemap* red = MakeUniformCube(kCubeFaceSize, ColorRGBA32(255, 0, 0, 255));
    Cubemap* blue = MakeUniformCube(kCubeFaceSize, ColorRGBA32(0, 0, 255, 255));
    // The target is used again and still holds the first colour, so a level the blend leaves out
    // would fail below.
    ASSERT_TRUE(CubemapGPUBlend(red, blue, 0.25f, target));
    for (int level = 0; (kCubeFaceSize >> level) >= 1; ++level)
        for (int face = 0; face < 6; ++face)
        {
            const std::vector<ColorRGBA32> pixels = ReadFace(target, level, face);
            // The weight belongs to the second cube: red keeps 255 * 0.75 = 191.25 and blue gets
            // 255 * 0.25 = 63.75, rounded to 191 and 64.
            ExpectColor(pixels[pixels.size() / 2], {191, 0, 64}, 2,
                        "blend level " + std::to_string(level) + " face " + std::to_string(face));
        }
}
}
