// Lens flares on the recording device: entries and per-camera fades, the visibility test with and without rays,
// the quads written for a flare, and what the light hands the manager.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HiddenShaderSupport.h"
#include "LightTestSupport.h"
#include "CameraTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Geometry/IRaycast.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
// Mirrors the byte layout of a recorded flare vertex, so that DrawnVertices can copy the raw
// vertex bytes straight into it.
struct FlareTestVertex
{
    float x, y, z;
    uint8_t r, g, b, a;
    float u, v;
};
// Position 12 bytes, colour 4 and texture coordinates 8 make 24. Padding or a changed field would
// shift each vertex after the first.
static_assert(sizeof(FlareTestVertex) == 24, "the flare vertex");

// Answers every ray with a hit while blocking, and records what was cast.
class FlareTestRaycast : public IRaycast
{
public:
    struct Cast
    {
        Ray ray;
        float distance;
        int mask;
    };
    std::vector<Cast> casts;
    // Read at the time of each cast, so a test can switch occlusion on between two updates.
    bool blocking = false;

    int BatchIntersect(const dynamic_array<BatchedRaycast>&, dynamic_array<BatchedRaycastResult>&, int,
                       bool) const override
    {
        return 0;
    }
    bool Raycast(const Ray& ray, float maxDistance, int layerMask, RaycastHit&) override
    {
        // Recorded for hits and misses alike. The RaycastHit stays unfilled, so the return value
        // is the whole answer.
        casts.push_back(Cast{ray, maxDistance, layerMask});
        return blocking;
    }
    void RaycastAll(const Ray&, float, int, dynamic_array<RaycastHit>&) override {}
    Korva::GameObject* GetGameObjectForRaycastHit(const RaycastHit&) override { return nullptr; }
};

// Sets up what a flare needs to be updated and drawn: the shader, a time manager with a fixed
// step, the ray interface, a current camera with a flare layer and a flare of two elements. Tests
// add entries, call Update to move the fades, then RenderFlares, and read the quads back from the
// recording device.
class FlareManagerTest : public LightTest
{
protected:
    void SetUp() override
    {
        LightTest::SetUp();
        m_HiddenShader.Install("Hidden/Internal-Flare");
        m_Time = static_cast<TimeManager*>(
            Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
        // The fixed step makes fades countable: at speed 3 an update adds 3 / 60 = 0.05, so a full
        // fade in takes 20 updates.
        m_Time->SetDeltaTime(1.0f / 60.0f);
        SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
        SetRaycastInterface(&m_Raycast);

        m_Camera = &NewCamera("Flare Camera");
        m_Camera->SetFar(100.0f);
        // The layer gives the camera its fade array. Without it GetFades returns null and Fade()
        // has nothing to read.
        AddFlareLayer(*m_Camera);
        GetRenderManager().SetCurrentCamera(m_Camera);
        m_Texture = &NewTexture(64, 64);
        m_Flare = std::make_unique<Flare>();
        m_Flare->m_Texture = m_Texture;
        m_Flare->m_Elements.resize(2);
    }
    // Undoes the setup with users going before what they use: the current camera is cleared before
    // the camera is destroyed, and the entries are deleted before the flare and the manager go.
    void TearDown() override
    {
        GetRenderManager().SetCurrentCamera(nullptr);
        // Tests may have deleted some of these handles already, and a reused slot can be listed
        // several times, so DeleteFlare has to accept a free entry.
        for (int handle : m_Handles)
            Manager().DeleteFlare(handle);
        DestroyCamera(*m_Camera);
        m_Flare.reset();
        FlareManager::Cleanup();
        // The interface points at a member of this fixture, which dies with the test.
        SetRaycastInterface(nullptr);
        // Taken out of the context before it is destroyed, so the context does not keep a dangling
        // pointer.
        SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
        DestroySingleObject(m_Time);
        m_HiddenShader.Release();
        LightTest::TearDown();
    }

    static FlareLayer* AddFlareLayer(Camera& camera)
    {
        KorvaStr error;
        return static_cast<FlareLayer*>(AddComponent(camera.GetGameObject(), "FlareLayer", &error));
    }
    FlareManager& Manager() { return FlareManager::Get(); }

    // A flare entry at the point (or along the direction) with brightness 1 and white light.
    int AddEntry(const Vector3f& position, bool directional = false, float fadeSpeed = 3.0f)
    {
        const int handle = Manager().AddFlare();
        m_Handles.push_back(handle);
        // The final 6 is the mask of ignored layers, bits 1 and 2. Rays are cast with its
        // complement, which the fade test checks as ~6.
        Manager().UpdateFlare(handle, m_Flare.get(), position, directional, 1.0f, ColorRGBAf(1, 1, 1, 1), fadeSpeed,
                              1, 6);
        return handle;
    }
    // Looks the array up on each call, since adding entries or removing a layer can change it. The
    // fixture camera needs its flare layer and the handle has to be a valid index.
    float Fade(int handle) { return (*Manager().GetFades(m_Camera->GetInstanceID()))[handle]; }
    int FramesUntil(int handle, float value, int limit = 200)
    {
        for (int frame = 1; frame <= limit; ++frame)
        {
            Manager().Update();
            if (Fade(handle) == value)
                return frame;
        }
        return -1;
    }
    // Returns a copy, so the vertices survive a later ClearDraws. memcpy avoids reading floats
    // through a byte pointer.
    std::vector<FlareTestVertex> DrawnVertices(size_t draw) const
    {
        std::vector<FlareTestVertex> out;
        const std::vector<uint8_t>& bytes = m_Device->Draws()[draw].vertexBytes;
        out.resize(bytes.size() / sizeof(FlareTestVertex));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(FlareTestVertex));
        return out;
    }

    MappedHiddenShader m_HiddenShader;
    TimeManager* m_Time = nullptr;
    FlareTestRaycast m_Raycast;
    Camera* m_Camera = nullptr;
    Texture2D* m_Texture = nullptr;
    // The fixture owns the flare while entries keep its instance ID, so a test can destroy it
    // early to see the ID stop resolving.
    std::unique_ptr<Flare> m_Flare;
    std::vector<int> m_Handles;
};

// Fading in moves 0.05 per update and fading out half of that, 0.025, hence 20 updates up and 40
// down.
TEST_F(FlareManagerTest, FadesMoveByTheSpeedInAndHalfOfItOut)
{
    // The camera looks along +z from the origin.
    const int handle = AddEntry(Vector3f(0.5f, 0.2f, 10.0f));
    EXPECT_EQ(Fade(handle), 0.0f);
    for (int frame = 0; frame < 19; ++frame)
        Manager().Update();
    EXPECT_LT(Fade(handle), 1.0f) << "19 frames";
    Manager().Update();
    EXPECT_NEAR(Fade(handle), 1.0f, 1e-5f) << "20 frames at 60 fps and speed 3";
    // Twenty additions of 0.05 can end a rounding error away from 1. One more update has to clamp
    // the fade to exactly 1.
    Manager().Update();
    EXPECT_EQ(Fade(handle), 1.0f);
    ASSERT_FALSE(m_Raycast.casts.empty());
    const FlareTestRaycast::Cast& cast = m_Raycast.casts.back();
    // The ray ends at the light: the square root of 0.25 + 0.04 + 100 is about 10.0145. The
    // direction is normalised, so its z is 10 / 10.0145.
    EXPECT_NEAR(cast.distance, Magnitude(Vector3f(0.5f, 0.2f, 10.0f)), 1e-4f);
    EXPECT_EQ(cast.mask, (int)~6u) << "layers 1 and 2 never hide the light's own flare";
    EXPECT_NEAR(cast.ray.GetDirection().z, 10.0f / Magnitude(Vector3f(0.5f, 0.2f, 10.0f)), 1e-5f);

    // From here each ray hits, so the fade turns round. After 39 updates 1 - 39 x 0.025 = 0.025 is
    // left.
    m_Raycast.blocking = true;
    for (int frame = 0; frame < 39; ++frame)
        Manager().Update();
    EXPECT_GT(Fade(handle), 0.0f) << "39 frames";
    Manager().Update();
    EXPECT_NEAR(Fade(handle), 0.0f, 1e-5f) << "40 frames out";
}

// Each case changes the camera, the ray interface or the light, then lets a single update decide
// whether the fade rises above 0.
TEST_F(FlareManagerTest, WhatHidesAFlare)
{
    struct Case
    {
        const char* what;
        Vector3f position;
        bool directional;
        float far;
        bool blocking;
        bool raycast;
        bool visible;
    };
    // The far plane of 5 cuts off the light at distance 10, and the light at x = 100 lies about 84
    // degrees off the axis. The case without an interface sets blocking too, to show that no ray
    // is asked for.
    const Case cases[] = {
        {"ahead", Vector3f(0, 0, 10), false, 100.0f, false, true, true},
        {"past the far plane", Vector3f(0, 0, 10), false, 5.0f, false, true, false},
        {"off to the side", Vector3f(100, 0, 10), false, 100.0f, false, true, false},
        {"occluded", Vector3f(0, 0, 10), false, 100.0f, true, true, false},
        {"no ray interface", Vector3f(0, 0, 10), false, 100.0f, true, false, true},
        // A sun shining toward -z is ahead of the camera, however far the far plane.
        {"directional ahead", Vector3f(0, 0, -1), true, 5.0f, false, true, true},
        {"directional off to the side", Vector3f(-1, 0, 0), true, 100.0f, false, true, false},
    };
    for (const Case& c : cases)
    {
        m_Camera->SetFar(c.far);
        m_Raycast.blocking = c.blocking;
        m_Raycast.casts.clear();
        SetRaycastInterface(c.raycast ? &m_Raycast : nullptr);
        // Speed 30 adds 0.5 in one update, so a visible flare is clearly above 0 at once.
        const int handle = AddEntry(c.position, c.directional, 30.0f);
        Manager().Update();
        EXPECT_EQ(Fade(handle) > 0.0f, c.visible) << c.what;
        if (c.directional && c.visible)
        {
            // A directional light has no position to measure to, so the ray has a fixed length of
            // 10000, unaffected by the far plane of 5.
            ASSERT_EQ(m_Raycast.casts.size(), 1u) << c.what;
            EXPECT_EQ(m_Raycast.casts[0].distance, 10000.0f);
            EXPECT_EQ(m_Raycast.casts[0].ray.GetDirection(), Vector3f(0, 0, 1)) << "along the reversed direction";
        }
        // Frees the slot, so the next case starts from a fade of 0 instead of inheriting this one.
        Manager().DeleteFlare(handle);
    }
}

TEST_F(FlareManagerTest, EntriesAreReusedAndCamerasKeepTheirFades)
{
    const int a = AddEntry(Vector3f(0, 0, 10));
    const int b = AddEntry(Vector3f(0, 0, 10));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // The defaults hold until the first UpdateFlare. All layers ignored means a ray mask of 0, the
    // complement of 0xFFFFFFFF.
    const FlareEntry fresh;
    EXPECT_EQ(fresh.ignoredLayers, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.fadeSpeed, 3.0f);
    EXPECT_TRUE(fresh.used);
    Manager().Update();
    EXPECT_GT(Fade(a), 0.0f);
    Manager().DeleteFlare(a);
    EXPECT_FALSE(Manager().GetEntries()[a].used);
    // Called on the manager directly because a is already in m_Handles, so TearDown frees the
    // reused slot as well.
    EXPECT_EQ(Manager().AddFlare(), a) << "the freed slot";
    EXPECT_EQ(Fade(a), 0.0f) << "a re-added entry starts faded out";
    // Reusing slot a resets that slot's fade and leaves its neighbour alone.
    EXPECT_GT(Fade(b), 0.0f);

    // A second camera: zeros for the entries there are; without a flare layer, no fades and no draws.
    Camera& other = NewCamera("Other Camera");
    EXPECT_EQ(Manager().GetFades(other.GetInstanceID()), nullptr);
    GetRenderManager().SetCurrentCamera(&other);
    m_Device->ClearDraws();
    // The current camera has no fade array here, so nothing may be drawn although entry b is
    // visible to the other camera.
    Manager().RenderFlares();
    EXPECT_TRUE(m_Device->Draws().empty());
    FlareLayer* layer = AddFlareLayer(other);
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(Manager().GetFades(other.GetInstanceID()), nullptr);
    // Adding the layer sizes the array to the two existing entries at once, without waiting for an
    // update.
    EXPECT_EQ(*Manager().GetFades(other.GetInstanceID()), std::vector<float>(2, 0.0f));
    layer->SetEnabled(false);
    EXPECT_EQ(Manager().GetFades(other.GetInstanceID()), nullptr) << "the layer's removal drops the array";
    // Switched back before the other camera is destroyed, so the render manager does not hold a
    // dead camera.
    GetRenderManager().SetCurrentCamera(m_Camera);
    DestroyCamera(other);
}

TEST_F(FlareManagerTest, ImageCellsOfTheLayouts)
{
    struct Case
    {
        int layout, image;
        float x, y, w, h; // from the top left, rows down
    };
    // Small images follow the big ones row by row. In layout 1 images from 3 on fill two columns:
    // image 10 is the eighth of them, row 3 and column 1, so x = 0.5 + 0.25 and y = 0.5 + 3 x
    // 0.125. Layout 5 is a plain 4 x 4 grid, where image 6 is row 1, column 2.
    const Case cases[] = {
        {0, 0, 0.0f, 0.0f, 1.0f, 0.5f},     {0, 1, 0.0f, 0.5f, 0.5f, 0.25f},   {0, 2, 0.5f, 0.5f, 0.5f, 0.25f},
        {0, 4, 0.5f, 0.75f, 0.5f, 0.25f},   {1, 0, 0.0f, 0.0f, 1.0f, 0.5f},    {1, 2, 0.0f, 0.75f, 0.5f, 0.25f},
        {1, 3, 0.5f, 0.5f, 0.25f, 0.125f},  {1, 10, 0.75f, 0.875f, 0.25f, 0.125f},
        {2, 0, 0.0f, 0.0f, 1.0f, 1.0f},     {3, 3, 0.5f, 0.5f, 0.5f, 0.5f},    {5, 6, 0.5f, 0.25f, 0.25f, 0.25f},
    };
    // Half a texel of a 64 pixel texture, 0.0078125. Cells shrink by it on each side so that
    // filtering does not pick up the neighbouring image.
    const float half = 0.5f / 64.0f;
    for (const Case& c : cases)
    {
        float u0, v0, u1, v1;
        Flare::GetImageCell(c.layout, c.image, half, half, u0, v0, u1, v1);
        EXPECT_FLOAT_EQ(u0, c.x + half) << c.layout << "/" << c.image;
        EXPECT_FLOAT_EQ(u1, c.x + c.w - half) << c.layout << "/" << c.image;
        // The table counts y from the top and v runs from the bottom. For layout 0, image 1, y =
        // 0.5 and h = 0.25 give v from 0.25 to 0.5, before the insets.
        EXPECT_FLOAT_EQ(v1, 1.0f - c.y - half) << c.layout << "/" << c.image << ": v flipped";
        EXPECT_FLOAT_EQ(v0, 1.0f - c.y - c.h + half) << c.layout << "/" << c.image;
    }
}

TEST_F(FlareManagerTest, QuadsOfOneFlareInOneDraw)
{
    Flare::Element& plain = m_Flare->m_Elements[0];
    plain.position = 0.5f;
    plain.size = 2.0f;
    plain.color = ColorRGBAf(1.0f, 0.5f, 0.25f, 1.0f);
    // Position and size stay at their defaults, which the checks below take as at the light itself
    // and size 1.
    Flare::Element& lit = m_Flare->m_Elements[1];
    lit.useLightColor = true;
    lit.rotate = true;
    const Vector3f light(2.0f, 0.0f, 10.0f);
    const int handle = AddEntry(light, false, 3.0f);
    // Updates the same entry again with brightness 0.5 and a tinted light, so that the two
    // elements differ in how they use them.
    Manager().UpdateFlare(handle, m_Flare.get(), light, false, 0.5f, ColorRGBAf(0.2f, 0.4f, 0.6f, 1.0f), 3.0f, 1, 6);
    for (int frame = 0; frame < 30; ++frame)
        Manager().Update();
    // The fade has to be exactly 1, or it would scale the colours checked below.
    ASSERT_EQ(Fade(handle), 1.0f);
    m_Device->ClearDraws();
    Manager().RenderFlares();
    ASSERT_EQ(m_Device->Draws().size(), 1u) << "one draw for all quads of the flare";
    const std::vector<FlareTestVertex> v = DrawnVertices(0);
    ASSERT_EQ(v.size(), 8u);

    // View space looks along -z, so p is (2, 0, -10) and h below is negative: 2 x -10 x 0.01 =
    // -0.2. The first corner of the plain quad therefore lies at x = 1 + 0.2 = 1.2 and the second
    // at 0.8.
    const Vector3f p = m_Camera->GetWorldToCameraMatrix().MultiplyPoint3(light);
    // Plain element: centre halfway to the screen centre, half-size size x P.z x 0.01, corners (-h,-h) ... (-h,h).
    const float h = 2.0f * p.z * 0.01f;
    const float corners[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(v[i].x, p.x * 0.5f + corners[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].y, p.y * 0.5f + corners[i][1]) << i;
        EXPECT_FLOAT_EQ(v[i].z, p.z) << i;
    }
    // Brightness 0.5 in gamma: 1.055 x 0.5^(1/2.4) - 0.055.
    const float gamma = 1.055f * std::pow(0.5f, 1.0f / 2.4f) - 0.055f;
    // The gamma value is about 0.735, so red is near 187.5 and green near 93.8. Alpha is dimmed as
    // well. The tolerance of 1 covers the rounding to bytes.
    EXPECT_NEAR(v[0].r, 255.0f * gamma, 1.0f);
    EXPECT_NEAR(v[0].g, 255.0f * 0.5f * gamma, 1.0f);
    EXPECT_NEAR(v[0].a, 255.0f * gamma, 1.0f);
    // Texture coordinates of image 0 in layout 0, half-texel insets.
    const float half = 0.5f / 64.0f;
    EXPECT_FLOAT_EQ(v[0].u, half);
    EXPECT_FLOAT_EQ(v[0].v, 0.5f + half);
    EXPECT_FLOAT_EQ(v[2].u, 1.0f - half);
    EXPECT_FLOAT_EQ(v[2].v, 1.0f - half);

    // Lit, rotated element at the light: light colour without brightness (no fade flag), corners at 1.4 h along d
    // and its perpendicular; d is the light's screen direction.
    const float hl = 1.0f * p.z * 0.01f;
    const float dx = p.x / std::sqrt(p.x * p.x + p.y * p.y);
    const float dy = p.y / std::sqrt(p.x * p.x + p.y * p.y);
    // With p.y = 0 the direction d is (1, 0), and hl is -0.1. The first corner then lies at p.x +
    // 0.14 on the axis and the second 0.14 above the centre, which makes a diamond.
    const float rotated[4][2] = {{-1.4f * hl * dx, -1.4f * hl * dy},
                                 {1.4f * hl * dy, -1.4f * hl * dx},
                                 {1.4f * hl * dx, 1.4f * hl * dy},
                                 {-1.4f * hl * dy, 1.4f * hl * dx}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(v[4 + i].x, p.x + rotated[i][0], 1e-5f) << i;
        EXPECT_NEAR(v[4 + i].y, p.y + rotated[i][1], 1e-5f) << i;
    }
    // The light colour times 255: 0.2, 0.4 and 0.6 give 51, 102 and 153, untouched by the
    // brightness of 0.5.
    EXPECT_EQ(v[4].r, 51);
    EXPECT_EQ(v[4].g, 102);
    EXPECT_EQ(v[4].b, 153);

    // With the fade flag the light colour is scaled by the brightness too; zoom scales h by b x 0.01.
    lit.fade = true;
    // lit refers to the element inside the flare, and RenderFlares reads elements as it draws, so
    // no further UpdateFlare is needed.
    lit.rotate = false;
    lit.zoom = true;
    m_Device->ClearDraws();
    Manager().RenderFlares();
    ASSERT_EQ(m_Device->Draws().size(), 1u);
    const std::vector<FlareTestVertex> w = DrawnVertices(0);
    EXPECT_NEAR(w[4].b, 153.0f * gamma, 1.0f);
    // Zoom uses the plain brightness of 0.5 and not its gamma value: the width is 2 x 0.5 x -10 x
    // 0.01 = -0.1, negative like h.
    EXPECT_NEAR(w[6].x - w[4].x, 2.0f * 0.5f * p.z * 0.01f, 1e-5f);
}

TEST_F(FlareManagerTest, TheFlareTextureAndPassAreSetOnlyWhenTheTextureChanges)
{
    // Two flares of one texture, then a third of another: one draw each, the pass set twice.
    Flare second;
    second.m_Texture = m_Texture;
    second.m_Elements.resize(1);
    Flare third;
    third.m_Texture = &NewTexture(32, 32);
    third.m_Elements.resize(1);
    // AddEntry binds all three entries to m_Flare. The two updates below point the second and
    // third at their own flares.
    const int handles[3] = {AddEntry(Vector3f(0, 0, 10)), AddEntry(Vector3f(1, 0, 10)), AddEntry(Vector3f(2, 0, 10))};
    Manager().UpdateFlare(handles[1], &second, Vector3f(1, 0, 10), false, 1.0f, ColorRGBAf(1, 1, 1, 1), 3.0f, 1, 6);
    Manager().UpdateFlare(handles[2], &third, Vector3f(2, 0, 10), false, 1.0f, ColorRGBAf(1, 1, 1, 1), 3.0f, 1, 6);
    for (int frame = 0; frame < 30; ++frame)
        Manager().Update();
    m_Device->ClearDraws();
    // The counter keeps running across draws, so only its difference over this RenderFlares call
    // counts: one pass for the shared texture and one for the third flare's.
    const int setPasses = GetGfxDevice().GetFrameStats().GetDrawStats().setPassCalls;
    Manager().RenderFlares();
    EXPECT_EQ(m_Device->Draws().size(), 3u);
    EXPECT_EQ(GetGfxDevice().GetFrameStats().GetDrawStats().setPassCalls - setPasses, 2);
    // The second and third flares are locals that die before TearDown runs, so their entries are
    // removed here.
    for (int handle : handles)
        Manager().DeleteFlare(handle);
}

TEST_F(FlareManagerTest, BrightnessFogAndCentredLights)
{
    m_Flare->m_Elements.resize(1);
    m_Flare->m_Elements[0].rotate = true;
    // A light straight ahead: d falls back to (1, 0).
    const int handle = AddEntry(Vector3f(0.0f, 0.0f, 10.0f));
    for (int frame = 0; frame < 30; ++frame)
        Manager().Update();
    struct Case
    {
        float brightness;
        float expected; // in gamma
    };
    // The curve has three parts. Below 0.0031308 the value passes unchanged: 0.002 gives 0.51 of
    // 255, while the usual sRGB factor of 12.92 would give 6.6. From there up to 1 the sRGB power
    // applies, and above 1 the exponent is 1 / 2.2.
    const Case cases[] = {
        {0.002f, 0.002f},
        {0.0031308f, 1.055f * std::pow(0.0031308f, 1.0f / 2.4f) - 0.055f},
        {1.0f, 1.0f},
        {2.0f, std::pow(2.0f, 1.0f / 2.2f)},
    };
    for (const Case& c : cases)
    {
        Manager().UpdateFlare(handle, m_Flare.get(), Vector3f(0, 0, 10), false, c.brightness, ColorRGBAf(1, 1, 1, 1),
                              3.0f, 1, 6);
        m_Device->ClearDraws();
        Manager().RenderFlares();
        ASSERT_EQ(m_Device->Draws().size(), 1u);
        const std::vector<FlareTestVertex> v = DrawnVertices(0);
        // Brightness 2 gives about 1.37, or 349 of 255, which a byte can only hold as 255.
        EXPECT_NEAR(v[0].r, std::min(255.0f, 255.0f * c.expected), 0.6f) << c.brightness;
        const float p = m_Camera->GetWorldToCameraMatrix().MultiplyPoint3(Vector3f(0, 0, 10)).z;
        // p is -10, so the first corner lands at x = 0.14. A light at the centre has no screen
        // direction, and dividing by its zero length would give no usable corners.
        EXPECT_NEAR(v[0].x, -1.4f * p * 0.01f, 1e-5f) << "along (1, 0)";
        EXPECT_NEAR(v[0].y, 0.0f, 1e-5f);
    }

    // In the linear colour space red, green and blue go from sRGB to linear; alpha stays.
    m_Flare->m_Elements[0].color = ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f);
    Manager().UpdateFlare(handle, m_Flare.get(), Vector3f(0, 0, 10), false, 1.0f, ColorRGBAf(1, 1, 1, 1), 3.0f, 1, 6);
    UseColorSpace(1);
    m_Device->ClearDraws();
    Manager().RenderFlares();
    ASSERT_EQ(m_Device->Draws().size(), 1u);
    // A gamma value of 0.5 becomes about 0.214 in linear space, so red is 55, while alpha keeps
    // 0.5 x 255 rounded to 128.
    EXPECT_EQ(DrawnVertices(0)[0].r, (int)std::lround(255.0f * std::pow((0.5f + 0.055f) / 1.055f, 2.4f)));
    EXPECT_EQ(DrawnVertices(0)[0].a, 128);
    // Back to gamma space, which the fog check below expects.
    UseColorSpace(0);
    m_Flare->m_Elements[0].color = ColorRGBAf(1, 1, 1, 1);

    // Fog dims the flare by 1 - the fog factor at its depth.
    SetDefaultSpotCookie(nullptr);
    // Fog has to be on in the render settings and, through m_UseFog, on the flare.
    m_RenderSettings->SetUseFog(true);
    m_RenderSettings->SetFogDensity(0.05f);
    m_Flare->m_UseFog = true;
    Manager().UpdateFlare(handle, m_Flare.get(), Vector3f(0, 0, 10), false, 1.0f, ColorRGBAf(1, 1, 1, 1), 3.0f, 1, 6);
    m_Device->ClearDraws();
    Manager().RenderFlares();
    ASSERT_EQ(m_Device->Draws().size(), 1u);
    // The depth is the view-space z of the light, -10. Fog scales the brightness before the gamma
    // curve, so the expected byte applies the curve to the fogged value.
    const float fogged = 1.0f - m_RenderSettings->CalcFogFactor(-10.0f);
    EXPECT_NEAR(DrawnVertices(0)[0].r, 255.0f * (1.055f * std::pow(fogged, 1.0f / 2.4f) - 0.055f), 1.0f);
}

TEST_F(FlareManagerTest, LightsHandTheirFlareToTheManager)
{
    Light& light = NewLight(kLightPoint, Vector3f(1, 2, 3));
    light.SetFlare(PPtr<Flare>(m_Flare.get()));
    light.Precalc();
    const int handle = light.GetFlareHandle();
    // A handle of -1 means the light has no entry and could not index the list below.
    ASSERT_GE(handle, 0);
    const FlareEntry& entry = Manager().GetEntries()[handle];
    EXPECT_EQ(entry.flare, m_Flare->GetInstanceID());
    EXPECT_EQ(entry.position, Vector3f(1, 2, 3));
    EXPECT_FALSE(entry.directional);
    // The light supplies the same mask of 6 that AddEntry passes by hand.
    EXPECT_EQ(entry.ignoredLayers, 6u);
    EXPECT_TRUE(entry.used);
    EXPECT_EQ(PPtr<Flare>(m_Flare.get()).Resolve(), m_Flare.get());
    EXPECT_EQ(m_Flare->GetInstanceID() % 2 != 0, true) << "never an ID of the object registry";

    light.SetEnabled(false);
    // Disabling the light gives its entry back: the light forgets the handle, while the slot stays
    // in the list as unused.
    EXPECT_EQ(light.GetFlareHandle(), -1);
    EXPECT_FALSE(Manager().GetEntries()[handle].used);

    // A flare that no longer lives resolves to nothing.
    const int id = m_Flare->GetInstanceID();
    // The ID was read beforehand, as the flare is gone after this. The reset in TearDown then
    // finds an empty pointer and does nothing.
    m_Flare.reset();
    PPtr<Flare> gone;
    gone.SetInstanceID(id);
    EXPECT_EQ(gone.Resolve(), nullptr);
}
}
