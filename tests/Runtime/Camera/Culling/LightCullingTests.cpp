/*
 * Checks light culling from single predicates up to a whole scene cull. Lights made in the scene
 * are culled against a View into ActiveLights, grouped as directional, on-screen spot, on-screen
 * point, off-screen spot and off-screen point; per-object culling then gives each visible node a
 * sorted list of indices into those records. Expected results come from small tables or from
 * brute-force loops that repeat the rules one light at a time. Tests that schedule jobs run with
 * zero and with three workers, and they wait on the fence before reading any output. Lights belong
 * to the fixture and stay in the scene until TearDown, so a test that looks at the whole scene has
 * to clear them between cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../LightTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Camera/PerObjectLightCulling.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/Sphere.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"

namespace
{
// The view's side planes lie at 45 degrees, so moving a point sideways by k * kSqrt2 moves it k
// away from the plane.
const float kSqrt2 = std::sqrt(2.0f);

// Changes the type on a copy of the settings and stores it back, which keeps the light's other
// shadow settings.
void SetShadows(Light& light, int type)
{
    ShadowSettings settings = light.GetShadowSettings();
    settings.m_Type = type;
    light.SetShadowSettings(settings);
}

// A 90 degree camera at the origin looking along +z, near 1, far 100, shadows to 50.
struct View
{
    // The shadow data points at the parameters in the same object, so a copied View would still
    // refer to the original's. Pass it by reference.
    SceneCullingParameters parameters;
    ShadowCullData shadow;

    View()
    {
        Matrix4x4f projection;
        projection.SetPerspective(90.0f, 1.0f, 1.0f, 100.0f);
        Matrix4x4f worldToCamera;
        // The projection looks down -z, and negating z turns that into the world's +z. Since the
        // planes are extracted from the combined matrix, they come out in world space.
        worldToCamera.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        Matrix4x4f worldToClip = projection;
        worldToClip *= worldToCamera;
        Plane planes[6];
        ExtractProjectionPlanes(worldToClip, planes);
        parameters.cullingMask = ~0u;
        SetCullingPlanes(parameters, planes, 6);
        parameters.worldToClipMatrix = worldToClip;

        shadow.worldToClip = worldToClip;
        shadow.cullWorldToClip = worldToClip;
        shadow.eyePos = Vector3f(0.0f, 0.0f, 0.0f);
        shadow.viewDir = Vector3f(0.0f, 0.0f, 1.0f);
        shadow.projectionNear = 1.0f;
        shadow.projectionFar = 100.0f;
        shadow.shadowDistance = 50.0f;
        for (int i = 0; i < 6; ++i)
            shadow.shadowCullPlanes[i] = shadow.cameraCullPlanes[i] = planes[i];
        // The far plane's normal points back at the eye, so its distance is where it cuts the z
        // axis. Changing 100 to 50 ends the shadow volume at z = 50, while the camera's own planes
        // still reach 100.
        shadow.shadowCullPlanes[kCullingFarPlane].d = 50.0f;
        shadow.sceneCullParameters = &parameters;
    }
};

class LightCullingTest : public LightTest
{
protected:
    // The job queue exists only in the tests with workers, hence the check. It goes before the
    // base class releases what its own SetUp made.
    void TearDown() override
    {
        if (GetJobQueue() != nullptr)
            DestroyJobQueue();
        LightTest::TearDown();
    }

    // White makes a light's luminance equal to its intensity, which the expected sort values rely
    // on. The full mask lets it reach every layer unless a test narrows it.
    Light& NewWhiteLight(int type, const Vector3f& position, float intensity = 1.0f,
                         const Vector3f& euler = Vector3f::zero)
    {
        Light& light = NewLight(type, position, euler);
        light.SetColor(ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
        light.SetIntensity(intensity);
        light.SetCullingMask(~0u);
        return light;
    }

    // Runs the camera's light culling over the lights made so far.
    void Cull(View& view, CullResults& results)
    {
        // Without this pointer the cull produces no lights. It is cleared afterwards so that the
        // results do not keep the address of a View that may end before them.
        results.shadowCullData = &view.shadow;
        CullLights(view.parameters, results);
        results.shadowCullData = nullptr;
    }
};

TEST_F(LightCullingTest, BrightestDirectionalLightLeadsTheDirectionalGroup)
{
    struct Spec
    {
        float intensity;
        int shadows;
        int renderMode;
    };
    struct Case
    {
        const char* name;
        std::vector<Spec> lights;
        int brightest;
        bool hasShadowed;
    };
    // Candidates compare by luminance, multiplied by 16 if they cast shadows: 1 * 16 beats 8 but
    // loses to 17. A light forced to vertex mode cannot lead, whatever its brightness, yet it
    // still counts for hasShadowed, as the last row shows.
    const Case cases[] = {
        {"none", {}, -1, false},
        {"equal luminance goes to the first", {{1.0f, kShadowNone, 0}, {1.0f, kShadowNone, 0}}, 0, false},
        {"brighter wins", {{0.5f, kShadowNone, 0}, {1.0f, kShadowNone, 0}}, 1, false},
        {"shadows count 16 times", {{8.0f, kShadowNone, 0}, {1.0f, kShadowSoft, 0}}, 1, true},
        {"shadowed but dimmer than 1/16", {{17.0f, kShadowNone, 0}, {1.0f, kShadowHard, 0}}, 0, true},
        {"not important never leads", {{9.0f, kShadowNone, kLightRenderModeForceVertex}, {1.0f, kShadowNone, 0}}, 1,
         false},
        {"only not important", {{1.0f, kShadowHard, kLightRenderModeForceVertex}}, -1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<const Light*> lights;
        for (const Spec& spec : c.lights)
        {
            Light& light = NewWhiteLight(kLightDirectional, Vector3f::zero, spec.intensity);
            SetShadows(light, spec.shadows);
            light.SetRenderMode(spec.renderMode);
            lights.push_back(&light);
        }
        EXPECT_EQ(GetBrightestDirectionalLightIndex(lights.data(), lights.size()), c.brightest);

        ActiveLights active;
        AddDirectionalLights(lights.data(), lights.size(), active);
        // Must hold before the records are indexed below; an ASSERT leaves the test here if it
        // fails.
        ASSERT_EQ(active.lights.size(), lights.size());
        EXPECT_EQ(active.numDirLights, (int)lights.size());
        EXPECT_EQ(active.hasMainLight, c.brightest >= 0);
        EXPECT_EQ(active.hasShadowedDirectionalLight, c.hasShadowed);
        // The brightest first, then the others in list order.
        std::vector<const Light*> expected;
        if (c.brightest >= 0)
            expected.push_back(lights[c.brightest]);
        for (size_t i = 0; i < lights.size(); ++i)
            if ((int)i != c.brightest)
                expected.push_back(lights[i]);
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const ActiveLight& record = active.lights[i];
            EXPECT_EQ(record.light, expected[i]) << i;
            // A directional light has no position to cull, so its record is fixed: visible,
            // unfaded, covering the full width of the screen and with infinite bounds.
            EXPECT_TRUE(record.visible && record.insideShadowRange && !record.isOffscreen);
            EXPECT_EQ(record.fade, 1.0f);
            EXPECT_EQ(record.screenRect.width, 1.0f);
            EXPECT_TRUE(std::isinf(record.bounds.GetExtent().x));
        }
        // This call takes no list and searches the scene's own lights, so it agrees with the table
        // only while no other case's lights are alive.
        EXPECT_EQ(FindBrightestDirectionalLight(false), c.brightest >= 0 ? lights[c.brightest] : nullptr);
        // Drops this case's lights before the next one starts. The SetUp that follows also leaves
        // the fixture whole for the TearDown that the test framework runs at the end.
        TearDown();
        SetUp();
    }
}

TEST_F(LightCullingTest, ValidRenderingLights)
{
    struct Case
    {
        const char* name;
        int type;
        std::function<void(Light&)> change;
        uint32_t cameraMask;
        bool valid;
    };
    // A light is valid if it still needs realtime work and can have an effect. Baked-only lights
    // drop out once they are actually lightmapped, not when the setting is chosen. Masks must
    // share a bit: 8 and 16 share none, while 9 and 8 share bit 3. An intensity of 0.001 still
    // passes.
    const Case cases[] = {
        {"point", kLightPoint, [](Light&) {}, ~0u, true},
        {"area", kLightArea, [](Light&) {}, ~0u, false},
        {"baked only",
         kLightPoint,
         [](Light& l) {
             l.SetLightmapping(Light::kLightmappingBakedOnly);
             l.SetActuallyLightmapped(true);
         },
         ~0u, false},
        {"baked and realtime",
         kLightPoint,
         [](Light& l) {
             l.SetLightmapping(Light::kLightmappingBakedAndRealtime);
             l.SetActuallyLightmapped(true);
         },
         ~0u, true},
        {"baked only but not baked yet", kLightPoint,
         [](Light& l) { l.SetLightmapping(Light::kLightmappingBakedOnly); }, ~0u, true},
        {"no shared mask bit", kLightPoint, [](Light& l) { l.SetCullingMask(1u << 3); }, 1u << 4, false},
        {"one shared mask bit", kLightPoint, [](Light& l) { l.SetCullingMask(1u << 3 | 1u); }, 1u << 3, true},
        {"intensity 0.0005", kLightPoint, [](Light& l) { l.SetIntensity(0.0005f); }, ~0u, false},
        {"intensity 0.001", kLightDirectional, [](Light& l) { l.SetIntensity(0.001f); }, ~0u, true},
        {"spot range below 0.001", kLightSpot, [](Light& l) { l.SetRange(0.0009f); }, ~0u, false},
        {"spot angle below 0.001", kLightSpot, [](Light& l) { l.SetSpotAngle(0.0009f); }, ~0u, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Light& light = NewWhiteLight(c.type, Vector3f::zero);
        c.change(light);
        EXPECT_EQ(IsValidRenderingLight(light, c.type, c.cameraMask), c.valid);
    }
}

TEST_F(LightCullingTest, ActiveLightLightmapModes)
{
    struct Case
    {
        int type;
        bool lightmapped;
        int lightmapping;
        int mode;
    };
    // Mode 0 means not lightmapped yet, whatever the setting says. Once lightmapped, a light that
    // is both baked and realtime gets 1 and the other settings get 2.
    const Case cases[] = {{kLightDirectional, false, Light::kLightmappingBakedOnly, 0},
                          {kLightDirectional, true, Light::kLightmappingBakedAndRealtime, 1},
                          {kLightDirectional, true, Light::kLightmappingBakedOnly, 2},
                          {kLightDirectional, true, Light::kLightmappingRealtimeOnly, 2}};
    for (const Case& c : cases)
    {
        Light& light = NewWhiteLight(c.type, Vector3f::zero);
        light.SetLightmapping(c.lightmapping);
        light.SetActuallyLightmapped(c.lightmapped);
        const Light* lights[] = {&light};
        ActiveLights active;
        AddDirectionalLights(lights, 1, active);
        EXPECT_EQ(active.lights[0].lightmapMode, c.mode) << c.lightmapped << " " << c.lightmapping;
    }
}

class LightCullingWorkersTest : public LightCullingTest, public testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        LightCullingTest::SetUp();
        // Created after the base SetUp and destroyed by LightCullingTest::TearDown. The parameter
        // is the number of worker threads.
        CreateJobQueue(GetParam());
    }
};

TEST_P(LightCullingWorkersTest, ActiveLightsComeInGroupOrder)
{
    View view;
    Light& dimDirectional = NewWhiteLight(kLightDirectional, Vector3f::zero, 1.0f);
    // Made second and dimmer, yet expected first: shadows raise 0.5 to 8, against 1 for the other.
    Light& shadowedDirectional = NewWhiteLight(kLightDirectional, Vector3f::zero, 0.5f);
    SetShadows(shadowedDirectional, kShadowHard);
    // Off-screen point: outside the left plane by 1.5 radii.
    Light& fadingPoint = NewWhiteLight(kLightPoint, Vector3f(-20.0f - 3.0f * kSqrt2, 0.0f, 20.0f));
    fadingPoint.SetRange(2.0f);
    // Five units outside is past two radii (4), so this light must be missing from the records.
    Light& droppedPoint = NewWhiteLight(kLightPoint, Vector3f(-20.0f - 5.0f * kSqrt2, 0.0f, 20.0f));
    droppedPoint.SetRange(2.0f);
    Light& point = NewWhiteLight(kLightPoint, Vector3f(0.0f, 0.0f, 20.0f));
    point.SetRange(2.0f);
    // Mixed light beyond the shadow distance: counted, but not visible.
    Light& mixedPoint = NewWhiteLight(kLightPoint, Vector3f(0.0f, 0.0f, 70.0f));
    mixedPoint.SetRange(2.0f);
    mixedPoint.SetLightmapping(Light::kLightmappingBakedAndRealtime);
    mixedPoint.SetActuallyLightmapped(true);
    // Spot whose sphere reaches the frustum but whose cone lies behind the near plane.
    Light& backSpot = NewWhiteLight(kLightSpot, Vector3f(0.0f, 0.0f, 0.5f), 1.0f, Vector3f(0.0f, 180.0f, 0.0f));
    backSpot.SetRange(1.0f);
    backSpot.SetSpotAngle(30.0f);
    Light& spot = NewWhiteLight(kLightSpot, Vector3f(0.0f, 0.0f, 10.0f));
    spot.SetRange(5.0f);
    spot.SetSpotAngle(30.0f);

    CullResults results;
    Cull(view, results);
    const ActiveLights& active = results.activeLights;
    const std::vector<const Light*> expected = {&shadowedDirectional, &dimDirectional, &spot,     &point,
                                                &mixedPoint,          &backSpot,       &fadingPoint};
    ASSERT_EQ(active.lights.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(active.lights[i].light, expected[i]) << i;
    EXPECT_TRUE(active.hasMainLight);
    EXPECT_TRUE(active.hasShadowedDirectionalLight);
    EXPECT_EQ(active.numDirLights, 2);
    EXPECT_EQ(active.numSpotLights, 1);
    // The on-screen point and the mixed one. The mixed light stays in this group although it is
    // not visible.
    EXPECT_EQ(active.numPointLights, 2);
    EXPECT_EQ(active.numOffScreenSpotLights, 1);
    EXPECT_EQ(active.numOffScreenPointLights, 1);
    // One entry for each of the six spot and point lights that were tested, including the dropped
    // one; directional lights have none.
    ASSERT_EQ(results.lightBounds.size(), 6u);

    const ActiveLight& onScreen = active.lights[3];
    EXPECT_TRUE(onScreen.visible);
    EXPECT_FALSE(onScreen.isOffscreen);
    EXPECT_EQ(onScreen.fade, 1.0f);
    // The rectangle is that of the light's bounding box, whose nearest face is at z = 18. With a
    // 90 degree view the box reaches 2 / 18 = 1 / 9 on a -1 to 1 scale, which is 1 / 18 either
    // side of 0.5.
    EXPECT_NEAR(onScreen.screenRect.x, 0.5f - 1.0f / 18.0f, 1e-4f);
    EXPECT_NEAR(onScreen.screenRect.y, 0.5f - 1.0f / 18.0f, 1e-4f);
    EXPECT_NEAR(onScreen.screenRect.width, 1.0f / 9.0f, 1e-4f);
    EXPECT_NEAR(onScreen.screenRect.height, 1.0f / 9.0f, 1e-4f);
    EXPECT_EQ(onScreen.bounds.GetCenter(), Vector3f(0.0f, 0.0f, 20.0f));
    EXPECT_EQ(onScreen.bounds.GetExtent(), Vector3f(2.0f, 2.0f, 2.0f));
    EXPECT_TRUE(onScreen.insideShadowRange);
    EXPECT_FALSE(onScreen.intersectsNear);
    EXPECT_FALSE(onScreen.intersectsFar);

    const ActiveLight& mixed = active.lights[4];
    EXPECT_EQ(mixed.lightmapMode, 1);
    EXPECT_FALSE(mixed.visible);
    EXPECT_FALSE(mixed.insideShadowRange);
    EXPECT_EQ(mixed.screenRect.width, 0.0f);
    EXPECT_EQ(mixed.screenRect.height, 0.0f);

    const ActiveLight& spotRecord = active.lights[2];
    EXPECT_TRUE(spotRecord.visible);
    EXPECT_GT(spotRecord.screenRect.width, 0.0f);
    // The bounds follow the cone, from its tip at 10 to 10 + 5, and not the sphere around it,
    // which would begin at 5.
    EXPECT_NEAR(spotRecord.bounds.GetMin().z, 10.0f, 1e-4f);
    EXPECT_NEAR(spotRecord.bounds.GetMax().z, 15.0f, 1e-4f);

    const ActiveLight& behind = active.lights[5];
    EXPECT_FALSE(behind.visible);
    EXPECT_TRUE(behind.isOffscreen);
    EXPECT_EQ(behind.fade, 1.0f);
    EXPECT_TRUE(behind.intersectsNear);

    const ActiveLight& fading = active.lights[6];
    EXPECT_TRUE(fading.isOffscreen);
    EXPECT_NEAR(fading.fade, 0.5f, 1e-4f);
    EXPECT_EQ(fading.screenRect.width, 0.0f);
    // Index among the spot and point lights in creation order, before culling. This light was the
    // first of them, though its record comes last.
    EXPECT_EQ(fading.localIndex, 0);
}

TEST_P(LightCullingWorkersTest, LocalFrustumJobsMatchBruteForce)
{
    View view;
    // The fixed seed repeats the same draws on each run. C++ leaves the order in which arguments
    // are evaluated open, so compilers may hand the draws out differently; the expected values are
    // worked out from the stored spheres and do not depend on it.
    std::mt19937 random(79);
    std::uniform_real_distribution<float> coordinate(-60.0f, 60.0f);
    std::uniform_real_distribution<float> radius(0.5f, 8.0f);
    for (int count : {1, 15, 16, 17, 40, 300})
    {
        SCOPED_TRACE(count);
        dynamic_array<Vector4f> spheres(kMemTempAlloc);
        dynamic_array<int> shadows(kMemTempAlloc);
        for (int i = 0; i < count; ++i)
        {
            spheres.push_back(Vector4f(coordinate(random), coordinate(random), coordinate(random), radius(random)));
            shadows.push_back(0);
        }
        std::vector<int> expectedVisible;
        std::vector<int> expectedFading;
        std::vector<float> expectedFades;
        for (int i = 0; i < count; ++i)
        {
            const float r = spheres[i].w;
            // Distance outside the frustum decides the list: below one radius is visible, from one
            // up to two radii is fading, and from two on the light is dropped. The fade falls from
            // 1 to 0 over that second radius, so r = 2 and d = 3 give 0.5.
            const float d = PointDistanceToFrustum(spheres[i], view.parameters.cullingPlanes, 6);
            if (d < r)
                expectedVisible.push_back(i);
            else if (d < 2.0f * r)
            {
                expectedFading.push_back(i);
                expectedFades.push_back(1.0f - (d - r) / r);
            }
        }

        IndexList visible;
        IndexList fading;
        // Either list may have to take each light, so both get room for the full count.
        InitIndexList(visible, count);
        InitIndexList(fading, count);
        dynamic_array<float> fades(kMemTempAlloc);
        JobFence fence;
        JobFence none;
        CullLocalLights(fence, none, view.parameters, spheres, shadows, visible, fading, fades);
        // The lists and fades belong to the jobs until the fence completes, so nothing may be read
        // before this.
        CompleteFenceInternal(fence);
        // Comparing whole vectors also checks the order: results from separate jobs must come out
        // in ascending light index.
        EXPECT_EQ(std::vector<int>(visible.indices, visible.indices + visible.size), expectedVisible);
        EXPECT_EQ(std::vector<int>(fading.indices, fading.indices + fading.size), expectedFading);
        // The comparison is exact, so the brute-force fade has to use the same arithmetic as the
        // job. Only the first fading.size entries are compared.
        EXPECT_EQ(std::vector<float>(fades.data(), fades.data() + fading.size), expectedFades);
        DestroyIndexList(fading);
        DestroyIndexList(visible);
    }
}

TEST_P(LightCullingWorkersTest, NoLightsOrNoShadowDataLeaveEveryCountZero)
{
    View view;
    CullResults results;
    // A stale count from an earlier frame; culling with no lights has to reset it.
    results.activeLights.numPointLights = 5;
    Cull(view, results);
    EXPECT_TRUE(results.activeLights.lights.empty());
    EXPECT_EQ(results.activeLights.numPointLights, 0);

    NewWhiteLight(kLightDirectional, Vector3f::zero);
    // A light exists by now, so the empty result comes from the missing shadow data alone. The
    // next call passes that data and finds the light.
    CullLights(view.parameters, results); // no shadow cull data
    EXPECT_TRUE(results.activeLights.lights.empty());
    Cull(view, results);
    EXPECT_EQ(results.activeLights.numDirLights, 1);
    EXPECT_FALSE(results.activeLights.hasShadowedDirectionalLight);
}

INSTANTIATE_TEST_SUITE_P(Workers, LightCullingWorkersTest, testing::Values(0, 3),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Workers";
                         });

TEST_F(LightCullingTest, LocalLightRecordDetails)
{
    View view;
    const LocalLightCullingParameters parameters{Plane(Vector3f(0.0f, 0.0f, 1.0f), 0.0f), 100.0f, true, ~0u};
    struct Case
    {
        const char* name;
        float z;
        float range;
        bool near;
        bool far;
    };
    // Point lights: reach the near or far plane within 1.27 r, with near × 1.001 and far × 0.999.
    const Case cases[] = {
        {"middle", 50.0f, 2.0f, false, false},
        {"near edge", 1.0f + 1.27f * 2.0f, 2.0f, true, false},
        {"just past near edge", 1.01f + 1.27f * 2.0f, 2.0f, false, false},
        {"far edge", 100.0f - 1.27f * 2.0f, 2.0f, false, true},
        {"just before far edge", 99.8f - 1.27f * 2.0f, 2.0f, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Light& light = NewWhiteLight(kLightPoint, Vector3f(0.0f, 0.0f, c.z));
        light.SetRange(c.range);
        Matrix4x4f lightToWorld;
        lightToWorld.SetIdentity();
        ActiveLight out;
        // The record is filled directly, without a frustum cull before it. The local index 3 is
        // arbitrary and must come back unchanged.
        SetupActiveLocalLight(parameters, view.shadow, light, lightToWorld, Vector4f(0.0f, 0.0f, c.z, c.range),
                              Rectf(0.1f, 0.1f, 0.2f, 0.2f), true, 1.0f, 3, out);
        EXPECT_EQ(out.intersectsNear, c.near);
        EXPECT_EQ(out.intersectsFar, c.far);
        EXPECT_EQ(out.localIndex, 3);
        EXPECT_EQ(out.sphere.w, c.range);
    }
}

TEST_F(LightCullingTest, ShadowRangeUsesSphereOrPlane)
{
    View view;
    const AABB nearBox(Vector3f(0.0f, 0.0f, 10.0f), Vector3f(1.0f, 1.0f, 1.0f));
    const AABB farBox(Vector3f(0.0f, 0.0f, 60.0f), Vector3f(1.0f, 1.0f, 1.0f));
    const AABB straddlingBox(Vector3f(0.0f, 0.0f, 50.5f), Vector3f(1.0f, 1.0f, 1.0f));
    EXPECT_TRUE(IsObjectWithinShadowRange(view.shadow, nearBox));
    EXPECT_FALSE(IsObjectWithinShadowRange(view.shadow, farBox));
    // Its centre at 50.5 is beyond the shadow distance, but the box begins at 49.5. Touching the
    // range is enough.
    EXPECT_TRUE(IsObjectWithinShadowRange(view.shadow, straddlingBox));

    // Sphere mode replaces the plane test: the far box now passes and the near one fails. The
    // radius and its square are separate fields and have to be set together.
    view.shadow.useSphereCulling = true;
    view.shadow.shadowCullCenter = Vector3f(0.0f, 0.0f, 60.0f);
    view.shadow.shadowCullRadius = 5.0f;
    view.shadow.shadowCullSquareRadius = 25.0f;
    EXPECT_TRUE(IsObjectWithinShadowRange(view.shadow, farBox));
    EXPECT_FALSE(IsObjectWithinShadowRange(view.shadow, nearBox));
    // The centre is 5.5 from the sphere's centre, but the nearest face is at z = 55.5, only 4.5
    // away and within the radius of 5.
    EXPECT_TRUE(IsObjectWithinShadowRange(view.shadow, AABB(Vector3f(0.0f, 0.0f, 54.5f), Vector3f(1, 1, 1))));
}

TEST_F(LightCullingTest, ScissorRectangles)
{
    const Rectf light(0.25f, 0.5f, 0.5f, 0.3f);
    const Rectf viewport(10.0f, 20.0f, 201.0f, 100.0f);
    // The light rectangle is a fraction of the viewport: x is 10 + 0.25 * 201 = 60.25 and the
    // width is 0.5 * 201 = 100.5.
    SetLightScissorRect(light, viewport, false, *m_Device);
    EXPECT_TRUE(m_Device->IsScissorEnabled());
    RectInt rect = m_Device->GetScissorRect();
    // 60.25 -> 60, 70 -> 70, 100.5 -> 101, 30 -> 30
    EXPECT_EQ(rect.x, 60);
    EXPECT_EQ(rect.y, 70);
    EXPECT_EQ(rect.width, 101);
    EXPECT_EQ(rect.height, 30);
    // With this flag the viewport's own offset is left out: 50.25 and 50 instead of 60.25 and 70.
    SetLightScissorRect(light, viewport, true, *m_Device);
    rect = m_Device->GetScissorRect();
    EXPECT_EQ(rect.x, 50);
    EXPECT_EQ(rect.y, 50);

    const RectInt previous(1, 2, 3, 4);
    // The flag says whether scissoring was on before. If so the previous rectangle comes back,
    // otherwise scissoring is switched off.
    ClearScissorRect(true, previous, *m_Device);
    rect = m_Device->GetScissorRect();
    EXPECT_TRUE(m_Device->IsScissorEnabled());
    EXPECT_EQ(rect.x, 1);
    EXPECT_EQ(rect.height, 4);
    ClearScissorRect(false, previous, *m_Device);
    EXPECT_FALSE(m_Device->IsScissorEnabled());
}
}

namespace
{
// Visible nodes over layer-only renderers, with identity world matrices.
struct Nodes
{
    // Nodes keep raw pointers to these renderers. Holding them through unique_ptr keeps the
    // addresses fixed while the vector grows, so this object has to outlive any use of its nodes.
    std::vector<std::unique_ptr<LayerRenderer> > renderers;
    dynamic_array<VisibleNode> nodes{kMemTempJobAlloc};

    LayerRenderer& Add(const Vector3f& centre, const Vector3f& extent, int layer = 0)
    {
        renderers.push_back(std::make_unique<LayerRenderer>(layer));
        // Constructs the node in place in the slot that push_back returned. The reference is good
        // only until the next Add, which may move the array, so the caller gets the renderer
        // instead.
        VisibleNode& node = *new (&nodes.push_back()) VisibleNode();
        node.worldMatrix.SetIdentity();
        node.worldAABB = node.localAABB = AABB(centre, extent);
        node.transformType = kNoScaleTransform;
        node.renderer = renderers.back().get();
        return *renderers.back();
    }
};

struct PerObjectResult
{
    dynamic_array<CulledLight> lights{kMemTempJobAlloc};
    dynamic_array<uint32_t> offsets{kMemTempJobAlloc};

    // A node's lights lie between its own offset and the next one, which is why the offsets have
    // one more entry than there are nodes.
    std::vector<uint32_t> Of(int node) const
    {
        std::vector<uint32_t> result;
        for (uint32_t i = offsets[node]; i < offsets[node + 1]; ++i)
            result.push_back(lights[i].lightIndex);
        return result;
    }
};

PerObjectResult CullPerObject(const Nodes& nodes, const ActiveLights& active, int path = kRenderPathForward)
{
    PerObjectResult result;
    JobFence fence;
    CullAllPerObjectLights(fence, path, nodes.nodes, active, result.lights, result.offsets);
    // The jobs write into the local result, so they must be done before it is returned.
    CompleteFenceInternal(fence);
    return result;
}

// Builds a record by hand with just the fields set here, so a test controls order and flags
// without a frustum cull. It keeps a pointer to the light, which must outlive it.
ActiveLight PointRecord(const Light& light, int renderMode = kLightRenderModeAuto, bool offscreen = false)
{
    ActiveLight record;
    record.light = &light;
    record.lightType = kLightPoint;
    record.cullingMask = light.GetCullingMask();
    record.luminance = light.GetIntensity();
    record.renderMode = renderMode;
    record.isOffscreen = offscreen;
    return record;
}
}

TEST(PerObjectLightCullingSplit, MinimumNodesPerJob)
{
    struct Case
    {
        int nodes, lights, expected;
    };
    // The values fit about 500 node and light pairs a job, held between one node and the node
    // count: 1000 nodes with 2 lights give 250, 3 nodes with 1000 lights give 1, and 499 nodes
    // with 1 light stay in one job.
    const Case cases[] = {{1, 1, 1}, {1000, 1, 500}, {1000, 2, 250}, {10, 100, 5}, {3, 1000, 1}, {499, 1, 499}};
    for (const Case& c : cases)
        EXPECT_EQ(PerObjectLightCullingMinimumNodesPerJob(c.nodes, c.lights), c.expected) << c.nodes << " " << c.lights;
}

TEST_P(LightCullingWorkersTest, PerObjectListsMatchBruteForce)
{
    View view;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-30.0f, 30.0f);
    std::uniform_real_distribution<float> depth(2.0f, 60.0f);
    std::uniform_real_distribution<float> size(0.2f, 4.0f);
    std::uniform_int_distribution<int> renderMode(0, 2);
    NewWhiteLight(kLightDirectional, Vector3f::zero, 0.7f);
    for (int i = 0; i < 24; ++i)
    {
        Light& light = NewWhiteLight(kLightPoint, Vector3f(coordinate(random), coordinate(random), depth(random)),
                                     size(random));
        light.SetRange(2.0f * size(random) + 1.0f);
        light.SetRenderMode(renderMode(random));
        // Every fifth light reaches layer 2 alone. The nodes cycle through layers 0 to 2, so the
        // mask test has lights to reject.
        light.SetCullingMask(i % 5 == 0 ? 1u << 2 : ~0u);
    }
    CullResults results;
    Cull(view, results);
    const ActiveLights& active = results.activeLights;
    // Guards against a random scene in which too few point lights survive to make the comparison
    // mean anything.
    ASSERT_GT(active.numPointLights + active.numOffScreenPointLights, 4);

    Nodes nodes;
    for (int i = 0; i < 300; ++i)
        nodes.Add(Vector3f(coordinate(random), coordinate(random), depth(random)),
                  Vector3f(size(random), size(random), size(random)), i % 3);
    const PerObjectResult result = CullPerObject(nodes, active);
    ASSERT_EQ(result.offsets.size(), nodes.nodes.size() + 1);
    // The closing offset equals the total, so the last node's range ends where the light list
    // does.
    EXPECT_EQ(result.offsets[nodes.nodes.size()], result.lights.size());

    for (size_t n = 0; n < nodes.nodes.size(); ++n)
    {
        const VisibleNode& node = nodes.nodes[n];
        std::vector<CulledLight> expected;
        bool offscreen = false;
        for (size_t i = 0; i < active.lights.size(); ++i)
        {
            const ActiveLight& light = active.lights[i];
            // Nodes were added with layer i % 3, so the index gives the layer back.
            if ((light.cullingMask & (1u << (n % 3))) == 0)
                continue;
            float value = light.luminance;
            if (light.lightType == kLightPoint)
            {
                const float range = light.light->GetRange();
                if (!IntersectAABBSphere(node.worldAABB, Sphere(light.light->GetWorldPosition(), range)))
                    continue;
                const float d2 = SqrMagnitude(light.light->GetWorldPosition() - node.worldAABB.GetCenter());
                // Luminance falls with the squared distance from the light to the node's centre:
                // none is lost at distance 0, and 1 / 26 is left at full range. A directional
                // light skips this and keeps its 0.7.
                value *= 1.0f / (1.0f + 25.0f * d2 / (range * range));
            }
            // Indexed by render mode. The bias of 1000 either way is far larger than the
            // luminances used here, so important lights always come before automatic ones and
            // unimportant lights after them, with brightness deciding inside each group.
            const float bias[] = {0.0f, 1000.0f, -1000.0f};
            expected.push_back({(uint32_t)i, value + bias[light.renderMode]});
            offscreen = offscreen || light.isOffscreen;
        }
        // Stable, so lights of equal value stay in the order of their records.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const CulledLight& a, const CulledLight& b) { return a.sortValue > b.sortValue; });
        ASSERT_EQ(result.offsets[n + 1] - result.offsets[n], expected.size()) << n;
        for (size_t k = 0; k < expected.size(); ++k)
        {
            EXPECT_EQ(result.lights[result.offsets[n] + k].lightIndex, expected[k].lightIndex) << n << " " << k;
            EXPECT_FLOAT_EQ(result.lights[result.offsets[n] + k].sortValue, expected[k].sortValue);
        }
        // The flag follows the node's own list: one off-screen light in it is enough, and those
        // rejected by mask or distance do not count.
        EXPECT_EQ(node.hasOffscreenLights, offscreen) << n;
    }
}

TEST_P(LightCullingWorkersTest, PerObjectLightOrderAndFilters)
{
    Light& at1 = NewWhiteLight(kLightPoint, Vector3f(1.0f, 0.0f, 0.0f));
    Light& at2 = NewWhiteLight(kLightPoint, Vector3f(2.0f, 0.0f, 0.0f));
    Light& at3 = NewWhiteLight(kLightPoint, Vector3f(3.0f, 0.0f, 0.0f));
    for (Light* light : {&at1, &at2, &at3})
        light->SetRange(10.0f);
    // Five times as bright and closer than the others, this light heads the list whenever it is
    // kept: 5 / 1.0625 is about 4.7, against 0.8 for at1. Its absence therefore has to come from
    // the filter.
    Light& baked = NewWhiteLight(kLightPoint, Vector3f(0.5f, 0.0f, 0.0f), 5.0f);
    baked.SetRange(10.0f);
    baked.SetLightmapping(Light::kLightmappingBakedAndRealtime);
    baked.SetActuallyLightmapped(true);
    Light& otherLayer = NewWhiteLight(kLightPoint, Vector3f(0.5f, 0.0f, 0.0f), 5.0f);
    otherLayer.SetRange(10.0f);
    otherLayer.SetCullingMask(1u << 7);

    struct Case
    {
        const char* name;
        std::vector<ActiveLight> lights;
        uint16_t lightmapIndex;
        int legacyMode;
        std::vector<uint32_t> expected;
        bool offscreen;
    };
    // Expected numbers are positions in the case's own list. At distances 1, 2 and 3 with range 10
    // the values are 0.8, 0.5 and about 0.31, so the first row gives 1, 2, 0. Lightmap index 0
    // marks a lightmapped object, while 0xFFFF and 0xFFFE both count as not lightmapped.
    const Case cases[] = {
        {"nearest first", {PointRecord(at3), PointRecord(at1), PointRecord(at2)}, 0xFFFF, 0, {1, 2, 0}, false},
        {"important far before near automatic",
         {PointRecord(at1), PointRecord(at3, kLightRenderModeForcePixel)},
         0xFFFF,
         0,
         {1, 0},
         false},
        {"not important last", {PointRecord(at1, kLightRenderModeForceVertex), PointRecord(at3)}, 0xFFFF, 0, {1, 0},
         false},
        {"off-screen light flags the node", {PointRecord(at1), PointRecord(at2, 0, true)}, 0xFFFF, 0, {0, 1}, true},
        {"other layer skipped", {PointRecord(otherLayer), PointRecord(at1)}, 0xFFFF, 0, {1}, false},
        {"lightmapped object skips baked light", {PointRecord(baked), PointRecord(at1)}, 0, 0, {1}, false},
        {"legacy mode keeps baked light", {PointRecord(baked), PointRecord(at1)}, 0, 1, {0, 1}, false},
        {"unlightmapped object keeps baked light", {PointRecord(baked), PointRecord(at1)}, 0xFFFE, 0, {0, 1}, false},
    };
    LightmapSettings& settings = *static_cast<LightmapSettings*>(
        Object::Produce(ClassID(LightmapSettings), 0, kMemBaseObject, kCreateObjectDefault));
    Object* previousSettings = GetManagerFromContext(ManagerContext::kLightmapSettings);
    // The legacy mode is read from the manager in this global context, so the test puts its own
    // settings object there for the duration of the loop.
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, &settings);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        settings.SetLightmapsModeLegacy(c.legacyMode);
        ActiveLights active;
        for (const ActiveLight& light : c.lights)
            active.lights.push_back(light);
        // Set by hand to agree with the records, since no cull filled in the counts.
        active.numPointLights = (int)c.lights.size();
        Nodes nodes;
        nodes.Add(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.5f, 0.5f, 0.5f))
            .SetLightmapIndexIntNoDirty(c.lightmapIndex, kLightmapBaked);
        const PerObjectResult result = CullPerObject(nodes, active);
        EXPECT_EQ(result.Of(0), c.expected);
        EXPECT_EQ(nodes.nodes[0].hasOffscreenLights, c.offscreen);
    }
    // Put back before the settings are destroyed, so the context never holds a deleted object.
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, previousSettings);
    DestroySingleObject(&settings);
}

namespace
{
// A renderer whose transform data is fixed: its bounds are its world bounds.
class BoundsRenderer : public LayerRenderer
{
public:
    explicit BoundsRenderer(const AABB& bounds)
    {
        // With an identity matrix local and world bounds are the same, so one box serves for both.
        m_TransformInfo.worldMatrix.SetIdentity();
        m_TransformInfo.worldAABB = m_TransformInfo.localAABB = bounds;
    }
};
}

// The whole cull: active lights, then each visible node's light list.
TEST_P(LightCullingWorkersTest, CullSceneBuildsActiveAndPerObjectLights)
{
    View view;
    NewWhiteLight(kLightDirectional, Vector3f::zero, 0.5f);
    Light& point = NewWhiteLight(kLightPoint, Vector3f(0.0f, 0.0f, 20.0f));
    point.SetRange(3.0f);

    const AABB boxes[3] = {AABB(Vector3f(0.0f, 0.0f, 21.0f), Vector3f(0.5f, 0.5f, 0.5f)),
                           AABB(Vector3f(0.0f, 5.0f, 30.0f), Vector3f(0.5f, 0.5f, 0.5f)),
                           AABB(Vector3f(0.0f, 0.0f, -30.0f), Vector3f(0.5f, 0.5f, 0.5f))}; // behind the camera
    std::vector<std::unique_ptr<BoundsRenderer> > renderers;
    SceneNode nodes[3];
    for (int i = 0; i < 3; ++i)
    {
        renderers.push_back(std::make_unique<BoundsRenderer>(boxes[i]));
        nodes[i].renderer = renderers.back().get();
    }
    // Nodes and boxes are parallel arrays: entry i of one describes the same renderer as entry i
    // of the other. They are plain pointers here, so both arrays must live until the cull is
    // finished.
    view.parameters.renderers[kDynamicRenderers].nodes = nodes;
    view.parameters.renderers[kDynamicRenderers].bboxes = boxes;
    view.parameters.renderers[kDynamicRenderers].rendererCount = 3;
    view.parameters.cullLights = true;

    CullResults results;
    results.Init(nullptr, view.parameters.renderers);
    results.shadowCullData = &view.shadow;
    CullScene(view.parameters, results);
    // Waits for the culling jobs. The shadow data is detached only after this, because they may
    // still be using it.
    SyncFenceCullResults(results);
    results.shadowCullData = nullptr;

    EXPECT_EQ(results.activeLights.numDirLights, 1);
    EXPECT_EQ(results.activeLights.numPointLights, 1);
    // The box behind the camera is gone, which leaves two nodes and three offsets.
    ASSERT_EQ(results.nodes.size(), 2u);
    ASSERT_EQ(results.perObjectLightOffsets.size(), 3u);
    EXPECT_EQ(results.perObjectLightOffsets[0], 0u);
    // Near node: the directional light (0.5) beats the point light 1 away (1 / (1 + 25 / 9)); far node: directional.
    EXPECT_EQ(results.perObjectLightOffsets[1], 2u);
    // The far node is out of the point light's range of 3 and lists one light, so the offsets run
    // 0, 2, 3.
    EXPECT_EQ(results.perObjectLightOffsets[2], 3u);
    ASSERT_EQ(results.culledLights.size(), 3u);
    EXPECT_EQ(results.culledLights[0].lightIndex, 0u);
    EXPECT_EQ(results.culledLights[1].lightIndex, 1u);
    EXPECT_NEAR(results.culledLights[1].sortValue, 1.0f / (1.0f + 25.0f / 9.0f), 1e-5f);
    EXPECT_EQ(results.culledLights[2].lightIndex, 0u);
}
