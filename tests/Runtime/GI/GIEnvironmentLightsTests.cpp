/*
 * Checks how ambient settings, scene lights and meta pass renders become the data that the GI
 * system takes in. Cases on the shared fixture set up a scene through Settings(), AddLight() and
 * UseColorSpace(), call one conversion and compare the raw floats, bytes or struct fields it
 * wrote. Several outputs start with a sentinel value, so that an element left unwritten shows. The
 * rendering cases draw empty object lists and look at what the render leaves behind: the shared
 * shader properties and the calls kept by the recording device.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "GISceneTestSupport.h"
#include "LogCapture.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/GI/AlbedoRenderer.h"
#include "Runtime/GI/GIEnvironmentData.h"
#include "Runtime/GI/GIInputLights.h"
#include "Runtime/Shaders/ColorSpaceConversion.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Vector3.h"

class GIEnvironmentTest : public GISceneTest
{
protected:
    // The buffer holds six faces one after another, size * size texels each, four floats per
    // texel; size 8 gives 1536 floats. They start at -1, which no expected colour equals, so a
    // texel the generator skips fails the caller's checks. EXPECT is used because ASSERT cannot
    // stand in a function that returns a value; after a failed call the cube is still returned.
    std::vector<float> Generate(int size = 8)
    {
        std::vector<float> cube((size_t)6 * size * size * 4, -1.0f);
        EXPECT_TRUE(GenerateEnvironmentData(size, cube.data()));
        return cube;
    }
};

TEST(GISRGBTest, ToLinearRule)
{
    struct Case
    {
        float c, expected;
    };
    // The rows cover each piece of the curve: the straight part up to 0.04045, the 2.4 power from
    // there to 1, and a plain 2.2 power above 1, where 2 becomes about 4.59.
    const Case cases[] = {
        { 0.0f, 0.0f },
        { 0.04045f, 0.04045f / 12.92f },
        { 0.5f, (float)std::pow((0.5 + 0.055) / 1.055, 2.4) },
        { 1.0f, 1.0f },
        { 2.0f, (float)std::pow(2.0, 2.2) },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.expected, GammaToLinearSpace(c.c), 1e-5f) << c.c;
}

TEST_F(GIEnvironmentTest, FlatAndGradientAmbient)
{
    EXPECT_FALSE(GenerateEnvironmentData(8, nullptr));

    Settings().SetAmbientIntensity(1.0f);
    // The colour is given in gamma space. ((0.5 + 0.055) / 1.055)^2.4 is about 0.214, the linear
    // value expected in each texel for both modes.
    Settings().SetAmbientSkyColor(ColorRGBAf(0.5f, 0.5f, 0.5f, 1.0f));
    for (int mode : { 2, 0 }) // flat; skybox mode without a skybox
    {
        Settings().SetAmbientMode(mode);
        const std::vector<float> cube = Generate();
        for (size_t i = 0; i < cube.size(); i += 4)
        {
            ASSERT_NEAR(0.214f, cube[i], 1e-3f) << mode << " " << i;
            ASSERT_NEAR(0.214f, cube[i + 1], 1e-3f);
            ASSERT_NEAR(0.214f, cube[i + 2], 1e-3f);
            ASSERT_EQ(1.0f, cube[i + 3]);
        }
    }

    Settings().SetAmbientMode(1);
    // Each colour fills a single channel, and 0 and 1 convert to themselves, so the expected
    // values need no conversion and a swapped face shows at once.
    Settings().SetAmbientSkyColor(ColorRGBAf(1.0f, 0.0f, 0.0f, 1.0f));
    Settings().SetAmbientEquatorColor(ColorRGBAf(0.0f, 1.0f, 0.0f, 1.0f));
    Settings().SetAmbientGroundColor(ColorRGBAf(0.0f, 0.0f, 1.0f, 1.0f));
    const std::vector<float> cube = Generate(4);
    // Face 2 takes the sky colour, face 3 the ground colour and the four side faces the equator
    // colour. Nothing is blended towards the edges: the 16 texels of a face are equal.
    const float expected[6][3] = { { 0, 1, 0 }, { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 }, { 0, 1, 0 } };
    for (int face = 0; face < 6; ++face)
        for (int texel = 0; texel < 16; ++texel)
        {
            // Faces are stored whole, so face 2, texel 5 starts at float (2 * 16 + 5) * 4 = 148.
            const float* t = &cube[((size_t)face * 16 + texel) * 4];
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(expected[face][c], t[c], 1e-5f) << face << " " << texel << " " << c;
            ASSERT_EQ(1.0f, t[3]);
        }
}

TEST_F(GIEnvironmentTest, FaceProcessorFormatsAndIntensity)
{
    std::vector<float> cube(6 * 4 * 4, -1.0f);
    Image bytes(2, 2, kTexFormatARGB32);
    // The bytes are in the order alpha, red, green, blue. The alpha of 7 must not reach the
    // output, whose fourth float is 1.
    const uint8_t argb[4] = { 7, 255, 128, 0 };
    for (int i = 0; i < 4; ++i)
        std::memcpy(bytes.GetImageData() + i * 4, argb, 4);
    const Vector3f axis(0, 0, 0);
    CalculateEnlightenEnvironmentFaceProcessor processor = { cube.data(), 0.5f, 2 };
    processor(bytes, 1, axis, axis, axis);
    // The intensity goes through the same conversion as a colour, so 0.5 scales by about 0.214.
    // Green 128 then ends near 0.216 * 0.214 = 0.046.
    const float k = GammaToLinearSpace(0.5f);
    const float* face1 = &cube[1 * 4 * 4];
    EXPECT_NEAR(1.0f * k, face1[0], 1e-5f);
    EXPECT_NEAR(GammaToLinearSpace(128 / 255.0f) * k, face1[1], 1e-5f);
    EXPECT_EQ(0.0f, face1[2]);
    EXPECT_EQ(1.0f, face1[3]);
    EXPECT_EQ(-1.0f, cube[0]); // face 0 untouched

    Image floats(2, 2, kTexFormatARGBFloat);
    const float argbFloat[4] = { 0.0f, 0.5f, 2.0f, 0.25f };
    for (int i = 0; i < 4; ++i)
        std::memcpy(floats.GetImageData() + i * 16, argbFloat, 16);
    UseColorSpace(1);
    // Intensity 1 converts to 1 and drops out of the results. The processor is kept across the
    // switch of colour space below: 2 stays 2 on face 2 but becomes about 4.59 on face 3, so the
    // space has to be looked up on each call.
    CalculateEnlightenEnvironmentFaceProcessor linear = { cube.data(), 1.0f, 2 };
    linear(floats, 2, axis, axis, axis);
    const float* face2 = &cube[2 * 4 * 4];
    EXPECT_EQ(0.5f, face2[0]); // a float image in linear space is taken as it is
    EXPECT_EQ(2.0f, face2[1]);
    UseColorSpace(0);
    linear(floats, 3, axis, axis, axis);
    EXPECT_NEAR(GammaToLinearSpace(2.0f), cube[3 * 4 * 4 + 1], 1e-5f);

    // A format that is neither of the two above leaves its face alone, here still at the sentinel.
    Image other(2, 2, kTexFormatRGB24);
    linear(other, 4, axis, axis, axis);
    EXPECT_EQ(-1.0f, cube[4 * 4 * 4]);
}

TEST_F(GIEnvironmentTest, InputLights)
{
    Enlighten::InputLight light;
    std::memset(&light, 0, sizeof(light));

    Light& spot = AddLight(kLightSpot, Vector3f(1, 2, 3));
    spot.SetSpotAngle(30.0f);
    spot.SetColor(ColorRGBAf(1.0f, 0.5f, 0.0f, 0.8f));
    // Intensity 2 times bounce intensity 0.5 is 1, so the colour checks see the converted colour
    // alone.
    spot.SetIntensity(2.0f);
    spot.SetBounceIntensity(0.5f);
    spot.SetRange(12.0f);
    spot.GetGameObject().QueryComponentTransform()->SetLocalEulerAngles(Vector3f(90, 0, 0));
    ASSERT_TRUE(ConvertToDynamicLight(spot, light));
    EXPECT_EQ((Geo::u32)Enlighten::kInputLightSpot, light.m_Type);
    EXPECT_FLOAT_EQ((float)(M_PI / 6.0), light.m_SpotOuterAngle);
    // Both are full cone angles in radians. The inner one scales the tangent of the half angle:
    // tan 15° is 0.268, times 0.71875 is 0.193, which gives about 0.381 rad or 21.8° inside the
    // 30° cone.
    EXPECT_FLOAT_EQ((float)(2.0 * std::atan(0.71875 * std::tan(M_PI / 12.0))), light.m_SpotInnerAngle);
    EXPECT_EQ(1.0f, light.m_Position[0]);
    EXPECT_EQ(3.0f, light.m_Position[2]);
    EXPECT_EQ(1.0f, light.m_Position[3]);
    EXPECT_NEAR(0.0f, light.m_Direction[0], 1e-5f);
    EXPECT_NEAR(-1.0f, light.m_Direction[1], 1e-5f); // pitched 90°: forward points down
    EXPECT_EQ(0.0f, light.m_Direction[3]);
    EXPECT_NEAR(GammaToLinearSpace(1.0f), light.m_Color[0], 1e-5f);
    EXPECT_NEAR(GammaToLinearSpace(0.5f), light.m_Color[1], 1e-5f);
    // Alpha is not gamma converted; that would have turned 0.8 into about 0.604.
    EXPECT_NEAR(0.8f, light.m_Color[3], 1e-6f);
    EXPECT_EQ(12.0f, light.m_Range);
    EXPECT_EQ(GetFalloffTable(), light.m_FalloffTable);

    Light& point = AddLight(kLightPoint, Vector3f(0, 0, 0));
    // The struct still holds the spot's values, so the zero outer angle below shows that the
    // conversion overwrites the field and does not rely on a cleared struct.
    ASSERT_TRUE(ConvertToDynamicLight(point, light));
    EXPECT_EQ((Geo::u32)Enlighten::kInputLightPoint, light.m_Type);
    EXPECT_EQ(0.0f, light.m_Direction[2]);
    EXPECT_EQ(0.0f, light.m_SpotOuterAngle);

    Enlighten::InputLight untouched;
    std::memset(&untouched, 0, sizeof(untouched));
    untouched.m_Range = 99.0f;
    Light& sun = AddLight(kLightDirectional, Vector3f(0, 0, 0));
    sun.SetBounceIntensity(0.0f);
    // Without bounce the light is refused. The type is written even so, while the range keeps its
    // 99, so a caller must go by the return value and not by the type.
    EXPECT_FALSE(ConvertToDynamicLight(sun, untouched));
    EXPECT_EQ((Geo::u32)Enlighten::kInputLightDirectional, untouched.m_Type);
    EXPECT_EQ(99.0f, untouched.m_Range);
    Light& area = AddLight(kLightArea, Vector3f(0, 0, 0));
    // An area light is refused too, and its type becomes all ones, replacing the directional type
    // left by the call before.
    EXPECT_FALSE(ConvertToDynamicLight(area, untouched));
    EXPECT_EQ(0xFFFFFFFFu, untouched.m_Type);

    // A freshly constructed table gives the reference for entry 15, which must keep its
    // constructor value.
    const Enlighten::InputLightFalloffTable constructed;
    const Enlighten::InputLightFalloffTable* table = GetFalloffTable();
    // Repeated calls return the same table, which is why a converted light can be compared with it
    // by pointer.
    EXPECT_EQ(table, GetFalloffTable());
    EXPECT_EQ(0.0f, table->m_Table[0]);
    EXPECT_EQ(0.0f, table->m_Table[1]);
    for (int i = 2; i < 15; ++i)
    {
        const float s = Enlighten::InputLightFalloffTable::g_TableSampleIndices[i];
        // The attenuation takes the square of the sample position. The comparison is exact, so the
        // table has to be filled by the same computation, not by an approximation.
        EXPECT_EQ(Light::AttenuateNormalized(s * s), table->m_Table[i]) << i;
    }
    EXPECT_EQ(constructed.m_Table[15], table->m_Table[15]);
}

TEST_F(GIEnvironmentTest, LookupsAndSystemTextures)
{
    Light& light = AddLight(kLightPoint, Vector3f(0, 0, 0));
    EXPECT_EQ(&light, GetLightFromInstanceId(light.GetInstanceID()));
    // A typed lookup gives null when the id belongs to an object of another type, and also for id
    // 0 and for an id that no object has.
    EXPECT_EQ(nullptr, GetRendererFromInstanceId(light.GetInstanceID()));
    EXPECT_EQ(nullptr, GetTerrainFromInstanceId(light.GetInstanceID()));
    EXPECT_EQ(nullptr, GetLightFromInstanceId(light.GetGameObject().GetInstanceID()));
    EXPECT_EQ(nullptr, GetObjectFromInstanceId(0));
    EXPECT_EQ(nullptr, GetLightFromInstanceId(-987654));

    Texture2D* texture = BuildSystemTexture(4, 2, kTexFormatRGBA32, kTexUsageLightmapRGBM, "Korva GI test");
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(61, texture->GetHideFlags());
    EXPECT_STREQ("Korva GI test", texture->GetName());
    EXPECT_EQ(1, texture->GetImageCount());
    EXPECT_EQ(1, texture->CountDataMipmaps());
    const uint8_t* data = texture->GetRawImageData();
    // 4 * 2 texels of 4 bytes: all 32 bytes must be zero from the start.
    for (int i = 0; i < 4 * 2 * 4; ++i)
        ASSERT_EQ(0, data[i]) << i;
    DestroySingleObject(texture);

    Cubemap* cube = BuildSystemTexture(8, kTexFormatRGBA32, kTexUsageNone, true);
    ASSERT_NE(nullptr, cube);
    EXPECT_EQ(6, cube->GetImageCount());
    EXPECT_GT(cube->CountDataMipmaps(), 1);
    EXPECT_STREQ("Korva GI cubemap", cube->GetName());
    EXPECT_EQ(2, cube->GetSettings().m_FilterMode);
    DestroySingleObject((Object*)cube);
}

TEST_F(GIEnvironmentTest, MetaPassValuesByRenderTypeAndKind)
{
    auto name = [](const char* text) {
        Vireshold::FastPropertyName property;
        property.Init(text);
        return property;
    };
    // This is a reference, so the checks in the loop see what the latest render stored.
    const Vireshold::PropertySheet& properties = Vireshold::g_SharedPassContext->m_Properties;
    struct Case
    {
        int type;
        eRenderTextureType kind;
        Vector4f vertex, fragment;
    };
    // In these rows albedo sets fragment x, while emission sets it only for type 1. Types 2 and 4
    // set fragment y, and bit 8 moves the vertex control from y to x. Albedo with 8 | 2 therefore
    // gives vertex (1, 0) and fragment (1, 1).
    const Case cases[] = {
        { 0, kRenderEmission, Vector4f(0, 1, 0, 0), Vector4f(0, 0, 0, 0) },
        { 1, kRenderEmission, Vector4f(0, 1, 0, 0), Vector4f(1, 0, 0, 0) },
        { 2, kRenderEmission, Vector4f(0, 1, 0, 0), Vector4f(0, 1, 0, 0) },
        { 4, kRenderEmission, Vector4f(0, 1, 0, 0), Vector4f(0, 1, 0, 0) },
        { 8, kRenderEmission, Vector4f(1, 0, 0, 0), Vector4f(0, 0, 0, 0) },
        { 0, kRenderAlbedo, Vector4f(0, 1, 0, 0), Vector4f(1, 0, 0, 0) },
        { 8 | 2, kRenderAlbedo, Vector4f(1, 0, 0, 0), Vector4f(1, 1, 0, 0) },
    };
    // The shader property holds the reciprocal, so a boost of 2 is expected as 0.5.
    m_Lightmaps->GetGISettings().m_AlbedoBoost = 2.0f;
    for (int colorSpace : { 0, 1 })
    {
        UseColorSpace(colorSpace);
        for (const Case& c : cases)
        {
            dynamic_array<AlbedoRendererObject> none(kMemTempAlloc);
            // The properties are set even when there is no object to draw.
            RenderAllTheObjects(c.type, none, c.kind);
            const Vector4f& vertex = properties.GetVectorsMap().at(name("korva_MetaVertexControl"));
            const Vector4f& fragment = properties.GetVectorsMap().at(name("korva_MetaFragmentControl"));
            EXPECT_EQ(c.vertex.x, vertex.x) << c.type;
            EXPECT_EQ(c.vertex.y, vertex.y) << c.type;
            EXPECT_EQ(c.fragment.x, fragment.x) << c.type << " " << c.kind;
            EXPECT_EQ(c.fragment.y, fragment.y) << c.type << " " << c.kind;
            EXPECT_EQ(0.0f, fragment.z);
            EXPECT_EQ(0.5f, properties.GetFloatsMap().at(name("korva_OneOverOutputBoost")));
            EXPECT_EQ(0.97f, properties.GetFloatsMap().at(name("korva_MaxOutputValue")));
            EXPECT_EQ((float)colorSpace, properties.GetFloatsMap().at(name("korva_UseLinearSpace")));
        }
    }
    // No device of any kind: the albedo error and false.
    LogCapture log;
    recordinggfx::Uninstall();
    dynamic_array<AlbedoRendererObject> none(kMemTempAlloc);
    ColorRGBA32 out[4];
    EXPECT_FALSE(RenderAlbedo(2, 2, none, out, 0, 0, 0, false, nullptr));
    EXPECT_TRUE(log.HasError("Error: Global Illumination requires a graphics device to render albedo."));
    // The fixture's pointer still refers to the device removed above, so it is replaced along with
    // the installation.
    m_Device = &recordinggfx::Install();
}

TEST_F(GIEnvironmentTest, RenderObjectsTargetWireframeAndFrame)
{
    // The pool is created only if none exists, and only a pool made here may be torn down at the
    // end.
    const bool ownPool = GetRenderBufferManagerPtr() == nullptr;
    if (ownPool)
        RenderBufferManager::InitRenderBufferManager();
    RenderBufferManager& pool = GetRenderBufferManager();
    // Linear space: only there is the albedo target sRGB, so the two kinds ask for different targets.
    UseColorSpace(1);
    dynamic_array<AlbedoRendererObject> none(kMemTempAlloc);
    struct Case
    {
        eRenderTextureType kind;
        bool insideFrame;
        int readWrite;
        bool sRGB;
    };
    for (const Case& c : { Case{ kRenderAlbedo, false, 2, true }, Case{ kRenderEmission, false, 1, false },
                           Case{ kRenderAlbedo, true, 2, true } })
    {
        if (c.insideFrame)
            m_Device->BeginFrame();
        // Cleared after the BeginFrame above, so that only the frames RenderObjects itself begins
        // are counted.
        m_Device->ClearCalls();
        // Without an OpenGL ES context the recording device reads nothing back: the result is the read-back's.
        Image image;
        // The image has its size even though the call returns false: it is set up before the
        // read-back.
        EXPECT_FALSE(RenderObjects(c.kind, 4, 2, none, 0, image)) << c.kind;
        EXPECT_EQ(4, image.GetWidth());
        // A frame of its own only outside one.
        EXPECT_EQ(c.insideFrame ? 0u : 1u, m_Device->CountOf("BeginFrame")) << c.kind;
        EXPECT_EQ(c.insideFrame ? 0u : 1u, m_Device->CountOf("EndFrame")) << c.kind;
        EXPECT_EQ(c.insideFrame, m_Device->GetInsideFrame());
        EXPECT_EQ(1u, m_Device->CountOf("ReadbackImage"));
        // The second pass in wireframe, then the state it found.
        std::vector<std::string> wireframe;
        // rfind with position 0 matches only at the start, which makes it a prefix test.
        for (const std::string& call : m_Device->Calls())
            if (call.rfind("SetWireframe", 0) == 0)
                wireframe.push_back(call);
        EXPECT_EQ((std::vector<std::string>{ "SetWireframe(true)", "SetWireframe(false)" }), wireframe);
        if (c.insideFrame)
            m_Device->EndFrame();
        // The released target comes back for the same request (no new texture): format 0, no depth, the kind's
        // read-write mode, one sample.
        const int textures = Object::FindAllDerivedObjects(ClassID(RenderTexture), nullptr, false);
        // An unchanged number of RenderTexture objects shows that the pool handed out an existing
        // target. Had RenderObjects kept its target or asked for other parameters, a new one would
        // have been needed.
        RenderTexture* again = pool.GetTempBuffer(4, 2, 0, 0, 0, c.readWrite, 1);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(textures, Object::FindAllDerivedObjects(ClassID(RenderTexture), nullptr, false)) << c.kind;
        EXPECT_EQ(c.sRGB, again->GetSRGBReadWrite()) << c.kind;
        EXPECT_EQ(1, again->GetAntiAliasing());
        EXPECT_EQ(0, (int)again->GetDepthFormat());
        EXPECT_EQ(0, (int)again->GetColorFormat());
        pool.ReleaseTempBuffer(again);
    }
    // The last part needs a process without a pool, so it is left out when the pool belongs to
    // someone else.
    if (!ownPool)
        return;
    // The pool reference must not be used after these two calls.
    pool.Cleanup();
    RenderBufferManager::CleanupRenderBufferManager();

    // No temporary target: false, the frame it began ended.
    m_Device->ClearCalls();
    Image image;
    EXPECT_FALSE(RenderObjects(kRenderAlbedo, 4, 2, none, 0, image));
    EXPECT_EQ(1u, m_Device->CountOf("BeginFrame"));
    EXPECT_EQ(1u, m_Device->CountOf("EndFrame"));
    EXPECT_FALSE(m_Device->GetInsideFrame());
    EXPECT_EQ(0u, m_Device->CountOf("ReadbackImage"));
}
