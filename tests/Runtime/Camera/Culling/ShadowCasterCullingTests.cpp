/*
 * Checks which objects may cast shadows into a camera's view, from the geometry up to a full scene
 * cull. The first tests build a fixed frustum and examine the caster planes made from it for
 * directional and point lights. The next ones feed hand-placed boxes through the per-caster
 * filters, the light-type loops and the cascade masks, with expected results that can be worked
 * out by hand. The last test culls a real scene through the job queue and compares the caster
 * lists with a plain loop over the same planes. Quality settings are global state, so a scope
 * object swaps them in and restores them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "../CameraTestSupport.h"
#include "../LightTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Geometry/BoundingUtils.h"

namespace
{
const bool kSkipNone[6] = {false, false, false, false, false, false};

// A 90 degree frustum at the origin looking along +z, near 1, far 50.
struct Frustum
{
    // The tests rely on the order of these planes: 0 is left, 2 is bottom, 4 is near and 5 is far.
    // Normals point inward, so a positive distance means inside.
    Plane planes[6];
    Matrix4x4f clipToWorld;
    Vector3f corners[8];

    // SetPerspective produces a projection that looks down -z. Multiplying the z flip on the right
    // applies it to world points first, which turns the view toward +z. The planes, the inverse
    // matrix and the corners must come from this one matrix, or the corner checks would test a
    // different frustum.
    Frustum()
    {
        Matrix4x4f projection;
        projection.SetPerspective(90.0f, 1.0f, 1.0f, 50.0f);
        Matrix4x4f flip;
        flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        Matrix4x4f worldToClip = projection;
        worldToClip *= flip;
        ExtractProjectionPlanes(worldToClip, planes);
        InvertMatrix4x4_Full(worldToClip.GetPtr(), clipToWorld.GetPtr());
        GetFrustumPoints(clipToWorld, corners);
    }

    // The eye stays at the origin, matching the matrix built in the constructor. The skip array
    // needs six flags, one for each frustum plane in the same order as planes.
    ShadowCasterCull Cull(int type, const Vector3f& light, const bool* skip = kSkipNone) const
    {
        ShadowCasterCull out;
        CalculateShadowCasterCull(false, planes, clipToWorld, Vector3f(0.0f, 0.0f, 0.0f), 1.0f, 1.0f, type, light,
                                  out, skip);
        return out;
    }
};

// Compares squared lengths, so 1e-6 accepts normals that differ by less than 0.001. With no planes
// the loop does not run and the result is false.
bool HasPlaneWithNormal(const ShadowCasterCull& cull, const Vector3f& normal)
{
    for (int i = 0; i < cull.planeCount; ++i)
        if (SqrMagnitude(cull.planes[i].normal - normal) < 1e-6f)
            return true;
    return false;
}

// The counts follow from which frustum planes survive. A directional light keeps the planes whose
// normals point against its vector, and each edge between a kept and a dropped plane adds one
// more. For (0, 0, 1) just the far plane stays, with four edges: 1 + 4 = 5. For (0, 0, -1) the
// near plane and four sides stay, plus the four far edges: 5 + 4 = 9.
TEST(ShadowCasterPlanes, PlaneSetsForLightPositions)
{
    const Frustum frustum;
    // Both non-zero components of a 45 degree side plane's unit normal have this size. It converts
    // a distance from the left plane into an offset in x: moving x by -0.005 / s puts the point
    // 0.005 outside.
    const float s = std::sqrt(0.5f);
    // Index 5 is the far plane. It is the one plane that a light along the view keeps, so skipping
    // it leaves neither a plane nor an edge, and the expected count drops from 5 to 0.
    const bool skipFar[6] = {false, false, false, false, false, true};
    struct Case
    {
        const char* name;
        int type;
        Vector3f light;
        const bool* skip;
        int count;
    };
    // Left plane: x = -z, so a point at z = 20 is 1 outside it per sqrt(2) in x.
    const Case cases[] = {
        {"directional along the view: far plane and its four edges", kLightDirectional, Vector3f(0, 0, 1), kSkipNone,
         5},
        {"directional against the view: near, sides and the far edges", kLightDirectional, Vector3f(0, 0, -1),
         kSkipNone, 9},
        {"directional along the view, far skipped", kLightDirectional, Vector3f(0, 0, 1), skipFar, 0},
        {"point inside", kLightPoint, Vector3f(0, 0, 20), kSkipNone, 6},
        {"point just outside the left plane", kLightPoint, Vector3f(-20.0f - 0.005f / s, 0, 20), kSkipNone, 6},
        {"point well outside the left plane", kLightPoint, Vector3f(-30, 0, 20), kSkipNone, 9},
    };
    // For the point lights, a light inside keeps the six planes and needs no edges. At (-30, 0,
    // 20) the light is about 7.07 outside the left plane, so that plane goes and its four edges
    // come in: 5 + 4 = 9.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ShadowCasterCull cull = frustum.Cull(c.type, c.light, c.skip);
        EXPECT_EQ(cull.planeCount, c.count);
    }
    // Casters behind the camera still cast along the view.
    EXPECT_FALSE(HasPlaneWithNormal(frustum.Cull(kLightDirectional, Vector3f(0, 0, 1)), Vector3f(0, 0, 1)));
    // A point light just outside a plane gets that plane moved through it.
    const Vector3f justOutside(-20.0f - 0.005f / s, 0, 20);
    // The unmoved left plane would give this light a distance of -0.005, which fails the -1e-4
    // bound below. The check therefore passes only if the plane was shifted and not merely kept.
    const ShadowCasterCull cull = frustum.Cull(kLightPoint, justOutside);
    for (int i = 0; i < cull.planeCount; ++i)
        EXPECT_GE(cull.planes[i].GetDistanceToPoint(justOutside), -1e-4f) << i;
}

// A caster plane that cuts into the frustum would drop objects standing in plain view, so the
// eight corners must lie on the inner side for whatever light is drawn. The fixed seed makes a
// failure repeatable.
TEST(ShadowCasterPlanes, EveryPlaneKeepsTheFrustumInside)
{
    const Frustum frustum;
    std::mt19937 random(126);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Positions up to 80 reach past the far distance of 50 and past the sides, so the point lights
    // fall both inside and outside the frustum.
    std::uniform_real_distribution<float> far(-80.0f, 80.0f);
    for (int i = 0; i < 400; ++i)
    {
        const bool directional = i % 2 == 0;
        // Even rounds use a direction in the unit cube, normalized below, and odd rounds use a
        // position. The two need different ranges because a direction's length carries no meaning
        // here.
        Vector3f light = directional ? Vector3f(unit(random), unit(random), unit(random))
                                     : Vector3f(far(random), far(random), far(random));
        if (directional)
            light = Normalize(light);
        const ShadowCasterCull cull = frustum.Cull(directional ? kLightDirectional : kLightPoint, light);
        // An assertion and not an expectation, because the loop below indexes planes up to
        // planeCount and must not run past the array.
        ASSERT_LE(cull.planeCount, kMaxCullingPlanes);
        for (int p = 0; p < cull.planeCount; ++p)
        {
            // GetDistanceToPoint yields true distances only for unit normals, so the tolerance in
            // the corner check depends on this one holding.
            EXPECT_NEAR(Magnitude(cull.planes[p].normal), 1.0f, 1e-4f);
            for (const Vector3f& corner : frustum.corners)
                EXPECT_GE(cull.planes[p].GetDistanceToPoint(corner), -1e-2f) << i << " plane " << p;
        }
    }
}

// A caster plane has to contain both the edge and the light direction. When the two are parallel
// they do not fix a single plane, so the function must report failure instead of returning a
// meaningless normal.
TEST(ShadowCasterPlanes, LightAlongTheEdgeAddsNoPlane)
{
    const Frustum frustum;
    // The edge between the left and bottom planes runs from the eye along (-1, -1, 1).
    const Vector3f along = Normalize(Vector3f(-1.0f, -1.0f, 1.0f));
    Plane plane;
    EXPECT_FALSE(AddShadowCasterCullPlane(false, frustum.planes, frustum.clipToWorld, Vector3f(0, 0, 0), 1.0f, 1.0f,
                                          0, 2, 5, kLightDirectional, along, plane));
    // This must stop the test on failure, since the checks below read the plane. With light (1, 0,
    // 0) and edge (-1, -1, 1) the normal is along (0, 1, 1), and its dot product with the summed
    // normals of planes 0 and 2 is 1.5, so it faces inward.
    ASSERT_TRUE(AddShadowCasterCullPlane(false, frustum.planes, frustum.clipToWorld, Vector3f(0, 0, 0), 1.0f, 1.0f, 0,
                                         2, 5, kLightDirectional, Vector3f(1, 0, 0), plane));
    // The plane faces the same way as the two frustum planes together.
    EXPECT_GT(Dot(plane.normal, frustum.planes[0].normal + frustum.planes[2].normal), 0.0f);
    EXPECT_NEAR(plane.GetDistanceToPoint(frustum.corners[4]), 0.0f, 1e-3f);
}

// A renderer with a set shadow casting mode and world bounds.
class CasterRenderer : public LayerRenderer
{
public:
    CasterRenderer(int layer, uint8_t castShadows, const AABB& bounds) : LayerRenderer(layer)
    {
        // These fields are written directly so that no real mesh or transform is needed. The
        // identity matrix is what allows the local and world bounds to be the same box.
        m_CastShadows = castShadows;
        m_TransformInfo.worldMatrix.SetIdentity();
        m_TransformInfo.worldAABB = m_TransformInfo.localAABB = bounds;
    }
};

class ShadowCasterCullingTest : public LightTest
{
};

// Each case changes one or two inputs of CullCastersCommon, so a failure points at a single rule.
// The data object is shared between cases, and the loop rewrites its spherical flag and base
// distance each time so nothing carries over.
TEST_F(ShadowCasterCullingTest, CommonCasterTests)
{
    ShadowCullData data;
    data.eyePos = Vector3f(0.0f, 0.0f, 0.0f);
    data.shadowCullPlanes[kCullingFarPlane] = Plane(Vector3f(0.0f, 0.0f, -1.0f), 50.0f);
    // Layer 3 is the one given a distance. The other layers tested have none, which is why a
    // caster at z = 1000 on layer 0 still passes.
    data.layerCullDistances[3] = 10.0f;
    data.baseFarDistance = 0.0f;
    struct Case
    {
        const char* name;
        int layer;
        uint8_t cast;
        int lightmapIndex;
        bool exclude;
        bool spherical;
        float baseDistance;
        Vector3f centre;
        bool passes;
    };
    const Vector3f near(0.0f, 0.0f, 5.0f);
    // In planar mode the limit is the base distance plus the layer distance. With 0 + 10 a box at
    // z = 20 is beyond it, and with 15 + 10 = 25 the same box passes.
    const Vector3f far(0.0f, 0.0f, 20.0f);
    const Case cases[] = {
        {"casts", 0, 1, -1, false, false, 0.0f, near, true},
        {"cast shadows off", 0, 0, -1, false, false, 0.0f, near, false},
        {"lightmapped, not excluded", 0, 1, 0, false, false, 0.0f, near, true},
        {"lightmapped, excluded", 0, 1, 0, true, false, 0.0f, near, false},
        {"reserved lightmap index, excluded", 0, 1, 0xFFFE, true, false, 0.0f, near, false},
        {"no lightmap, excluded", 0, 1, -1, true, false, 0.0f, near, true},
        {"layer outside the caster mask", 5, 1, -1, false, false, 0.0f, near, false},
        {"no layer distance", 0, 1, -1, false, false, 0.0f, Vector3f(0, 0, 1000), true},
        {"planar layer distance, inside", 3, 1, -1, false, false, 0.0f, near, true},
        {"planar layer distance, beyond", 3, 1, -1, false, false, 0.0f, far, false},
        {"planar layer distance moved by the base distance", 3, 1, -1, false, false, 15.0f, far, true},
        {"spherical layer distance, inside", 3, 1, -1, false, true, 0.0f, Vector3f(6, 0, 6), true},
        {"spherical layer distance, beyond", 3, 1, -1, false, true, 0.0f, Vector3f(8, 0, 8), false},
    };
    // In spherical mode the straight distance from the eye counts. The box at (6, 0, 6) is centred
    // about 8.5 away, within 10. The box at (8, 0, 8) has its nearest edge at (7.5, 0, 7.5), about
    // 10.6 away, so it is dropped.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        data.layerCullSpherical = c.spherical;
        data.baseFarDistance = c.baseDistance;
        const AABB bounds(c.centre, Vector3f(0.5f, 0.5f, 0.5f));
        CasterRenderer renderer(c.layer, c.cast, bounds);
        renderer.SetLightmapIndexIntNoDirty(c.lightmapIndex, kLightmapBaked);
        SceneNode node;
        node.renderer = &renderer;
        // The layer is given to the node as well as to the renderer, so both agree whichever one
        // the mask and the layer distance are read from.
        node.layer = c.layer;
        ShadowCasterCullingContext context;
        context.shadowCullData = &data;
        // Sets every layer bit except 5, which makes layer 5 the one rejected by the mask.
        context.casterMask = ~(1u << 5);
        context.excludeLightmapped = c.exclude;
        EXPECT_EQ(CullCastersCommon(context, node, bounds), c.passes);
    }
}

// Runs the same five boxes through the directional, point and spot loops. Entry i of nodes, bounds
// and renderers describes the same caster, and the index list refers to them by that number.
TEST_F(ShadowCasterCullingTest, PointAndSpotCasterLoops)
{
    ShadowCullData data;
    std::vector<std::unique_ptr<CasterRenderer> > renderers;
    std::vector<SceneNode> nodes;
    std::vector<AABB> bounds;
    const Vector3f centres[] = {Vector3f(0, 0, 5), Vector3f(0, 0, 12), Vector3f(6, 0, 5), Vector3f(0, 0, -3),
                                Vector3f(0, 2.5f, 8)};
    for (const Vector3f& centre : centres)
    {
        bounds.push_back(AABB(centre, Vector3f(0.5f, 0.5f, 0.5f)));
        // The constructor copies the box into the renderer, so later growth of the bounds vector
        // does not disturb it. The renderers sit behind unique_ptr so that the raw pointers in the
        // nodes stay valid while the vector grows.
        renderers.push_back(std::make_unique<CasterRenderer>(0, 1, bounds.back()));
        SceneNode node;
        node.renderer = renderers.back().get();
        nodes.push_back(node);
    }
    ShadowCasterCullingContext context;
    context.shadowCullData = &data;
    context.casterMask = ~0u;
    int storage[5];
    IndexList list;
    list.indices = storage;
    list.reservedSize = 5;
    // The cull functions shrink the list in place, so it has to be refilled with 0 to 4 before
    // each run. Otherwise a loop would start from the survivors of the previous one.
    auto fill = [&]() {
        list.size = 5;
        for (int i = 0; i < 5; ++i)
            storage[i] = i;
    };
    auto kept = [&]() { return std::vector<int>(list.indices, list.indices + list.size); };

    fill();
    // A directional light has no range, so with no layer distances and a full mask nothing is
    // dropped.
    CullDirectionalShadows(list, nodes.data(), bounds.data(), context);
    EXPECT_EQ(kept(), (std::vector<int>{0, 1, 2, 3, 4}));

    // Point light at the origin, range 10.
    context.lightSphere = Vector4f(0.0f, 0.0f, 0.0f, 10.0f);
    fill();
    CullPointShadows(list, nodes.data(), bounds.data(), context);
    EXPECT_EQ(kept(), (std::vector<int>{0, 2, 3, 4}));

    // Spot light at the origin looking along +z, range 10, 60 degrees: casters beyond the range, beside the cone
    // or behind the light are dropped.
    const float cotangent = 1.0f / std::tan(30.0f * 3.14159265f / 180.0f);
    Matrix4x4f projection;
    projection.SetPerspectiveCotan(cotangent, 1e-4f, 10.0f);
    Matrix4x4f flip;
    flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    projection *= flip;
    // The matrix and the planes must describe the same cone, so both are taken from the flipped
    // projection.
    context.spotWorldToProjection = projection;
    ExtractProjectionPlanes(projection, context.spotPlanes);
    fill();
    CullSpotShadows(list, nodes.data(), bounds.data(), context);
    EXPECT_EQ(kept(), (std::vector<int>{0, 4}));
}

// The offset shrinks linearly with the field of view: at 60 degrees it is 0.4 * 2/3, about 0.267,
// and near 180 it approaches zero. An orthographic camera gets the full 0.4, even though the field
// of view was left at 179.
TEST_F(ShadowCasterCullingTest, ShadowSphereOffsetAndFade)
{
    CameraFixture fixture;
    Camera& camera = NewCamera("Camera");
    camera.SetFov(60.0f);
    EXPECT_FLOAT_EQ(CalculateShadowSphereOffset(camera), 0.4f * (1.0f - 60.0f / 180.0f));
    camera.SetFov(179.0f);
    EXPECT_NEAR(CalculateShadowSphereOffset(camera), 0.4f / 180.0f, 1e-6f);
    camera.SetOrthographic(true);
    EXPECT_FLOAT_EQ(CalculateShadowSphereOffset(camera), 0.4f);

    camera.SetFar(200.0f);
    Vector4f fade;
    // The x component is one minus the strength. With z = 0.1 and w = -3, distance * z + w runs
    // from 0 at 30 to 1 at 40, so the fade covers the last 10 units.
    CalculateLightShadowFade(camera, 0.75f, 50.0f, 40.0f, fade);
    EXPECT_FLOAT_EQ(fade.x, 0.25f);
    EXPECT_FLOAT_EQ(fade.y, 4.0f);
    EXPECT_FLOAT_EQ(fade.z, 0.1f);
    EXPECT_FLOAT_EQ(fade.w, -3.0f); // -(40 - 10) / 10: shadows end at 40
    // With a shadow distance of zero, z = 0 and w = 1 make distance * z + w equal 1 everywhere, so
    // shadows are fully faded at any distance.
    CalculateLightShadowFade(camera, 0.75f, 50.0f, 0.0f, fade);
    EXPECT_FLOAT_EQ(fade.x, 0.25f);
    EXPECT_TRUE(std::isinf(fade.y) && fade.y > 0.0f);
    EXPECT_EQ(fade.z, 0.0f);
    EXPECT_EQ(fade.w, 1.0f);
    DestroyCamera(camera);
}
}

namespace
{
// Quality settings of one level with the given shadow projection, the scene's while the object lives.
class ShadowProjectionScope
{
public:
    explicit ShadowProjectionScope(int projection, int shadows = 0, float shadowDistance = 15.0f)
    {
        m_Settings = static_cast<QualitySettings*>(
            Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
        QualitySettings::QualitySetting level;
        level.shadowProjection = projection;
        level.shadows = shadows;
        level.shadowDistance = shadowDistance;
        // The list holds one level and index 0 selects it, so the values set above are the ones in
        // effect.
        m_Settings->SetQualitySettings(QualitySettings::QualitySettingsList(1, level), 0);
        // The old pointer must be read before the next line replaces it, because the destructor
        // puts it back.
        m_Previous = GetManagerFromContext(ManagerContext::kQualitySettings);
        SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Settings);
    }
    ~ShadowProjectionScope()
    {
        // The context is pointed back at the old settings before the temporary object is
        // destroyed, so the manager slot does not refer to a dead object in between.
        SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Previous);
        DestroySingleObject(m_Settings);
    }

private:
    QualitySettings* m_Settings;
    Object* m_Previous;
};

// The mask is a starting value, chosen by the tests to show whether a cull rewrites the cascades,
// leaves them alone or fills them from zero.
std::vector<ShadowCasterData> Casters(const std::vector<AABB>& boxes, uint32_t mask)
{
    std::vector<ShadowCasterData> casters(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        casters[i].worldAABB = boxes[i];
        casters[i].visibleCascades = mask;
    }
    return casters;
}

std::vector<uint32_t> Masks(const std::vector<ShadowCasterData>& casters)
{
    std::vector<uint32_t> masks;
    for (const ShadowCasterData& caster : casters)
        masks.push_back(caster.visibleCascades);
    return masks;
}
}

TEST_F(ShadowCasterCullingTest, DirectionalCascadeMasks)
{
    const Frustum frustum;
    ShadowCullData data;
    for (int i = 0; i < 6; ++i)
        data.shadowCullPlanes[i] = frustum.planes[i];
    data.cullClipToWorld = frustum.clipToWorld;
    data.projectionNear = 1.0f;
    data.projectionFar = 50.0f;
    data.shadowDistance = 50.0f;
    // Light straight down moves shadows along y and not along z. A caster's shadow therefore stays
    // in the depth slice that the caster itself occupies, and the expected masks can be read from
    // the z extents.
    const Vector3f down(0.0f, -1.0f, 0.0f);
    const Quaternionf identity(0.0f, 0.0f, 0.0f, 1.0f);
    const std::vector<AABB> boxes = {AABB(Vector3f(0, -3, 8), Vector3f(0.5f, 0.5f, 0.5f)),
                                     AABB(Vector3f(0, -3, 5), Vector3f(1.0f, 0.5f, 1.0f)),
                                     AABB(Vector3f(0, -3, 40), Vector3f(0.5f, 0.5f, 0.5f))};

    ShadowCascadeInfo cascades[4];
    const float splits[5] = {1.0f, 5.0f, 12.0f, 25.0f, 50.0f};
    for (int c = 0; c < 4; ++c)
    {
        cascades[c].enabled = true;
        cascades[c].splitNear = splits[c];
        cascades[c].splitFar = splits[c + 1];
    }
    {
        ShadowProjectionScope scope(0);
        // With projection 0 and a single cascade there is nothing to choose between, so the odd
        // starting mask of 5 must come back unchanged.
        std::vector<ShadowCasterData> one = Casters(boxes, 5u);
        CullDirectionalCascades(one, cascades, 1, identity, down, data);
        EXPECT_EQ(Masks(one), (std::vector<uint32_t>{5u, 5u, 5u}));

        // Each caster keeps the cascades whose depth slice it reaches.
        std::vector<ShadowCasterData> four = Casters(boxes, 1u);
        CullDirectionalCascades(four, cascades, 4, identity, down, data);
        EXPECT_EQ(Masks(four), (std::vector<uint32_t>{0x2u, 0x3u, 0x8u}));
    }
    {
        // Light-space distance to the cascade sphere: depth along the light does not count.
        ShadowProjectionScope scope(1);
        ShadowCascadeInfo sphere;
        sphere.enabled = true;
        sphere.sphereCenter = Vector3f(0.0f, 0.0f, 10.0f);
        sphere.sphereRadius = 3.0f;
        // Seen along z, the first box sits on the sphere's axis and counts although it is 20 away
        // in depth. The second is 5 off the axis, too far for radius 3 and a half size of 0.5. The
        // third has its centre at 3.5, outside the radius, but its box reaches in.
        std::vector<ShadowCasterData> casters = Casters(
            {AABB(Vector3f(0, 0, 30), Vector3f(0.5f, 0.5f, 0.5f)), AABB(Vector3f(5, 0, 10), Vector3f(0.5f, 0.5f, 0.5f)),
             AABB(Vector3f(3.5f, 0, 10), Vector3f(0.5f, 0.5f, 0.5f))},
            0u);
        CullDirectionalCascades(casters, &sphere, 1, identity, Vector3f(0, 0, 1), data);
        EXPECT_EQ(Masks(casters), (std::vector<uint32_t>{1u, 0u, 1u}));
    }
}

// A 60 degree camera at the origin looking along +z, near 1, far 100; shadows to 40.
TEST_F(ShadowCasterCullingTest, ShadowCullDataFromCamera)
{
    CameraFixture fixture;
    Camera& camera = NewCamera("Camera");
    camera.SetFov(60.0f);
    camera.SetNear(1.0f);
    camera.SetFar(100.0f);
    // About 0.267, the share of the shadow distance by which the sphere centre moves ahead of the
    // camera.
    const float offset = 0.4f * (1.0f - 60.0f / 180.0f);
    for (int projection : {0, 1})
    {
        SCOPED_TRACE(projection);
        ShadowProjectionScope scope(projection, 1, 40.0f);
        ShadowCullData data;
        SceneCullingParameters parameters;
        ShaderReplaceData replace;
        // An arbitrary number that can be recognized again, to show that the replacement data is
        // carried into the result.
        replace.replacementTagID = 7;
        SetupShadowCullData(camera, Vector3f(0.0f, 0.0f, 0.0f), replace, &parameters, data);
        EXPECT_EQ(data.camera, &camera);
        EXPECT_EQ(data.sceneCullParameters, &parameters);
        EXPECT_EQ(data.shaderReplace.replacementTagID, 7);
        EXPECT_NEAR(Magnitude(data.viewDir - Vector3f(0.0f, 0.0f, 1.0f)), 0.0f, 1e-5f);
        EXPECT_FLOAT_EQ(data.shadowDistance, 40.0f);
        // The shadow distance as a fraction of the far clip: 40 / 100.
        EXPECT_FLOAT_EQ(data.farPlaneScale, 0.4f);
        // A plain perspective frustum culls with the camera's own matrix.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(data.cullWorldToClip.GetPtr()[i], data.worldToClip.GetPtr()[i]);
        // Shadow planes end at the shadow distance, camera planes at the far clip.
        EXPECT_NEAR(data.shadowCullPlanes[kCullingFarPlane].GetDistanceToPoint(Vector3f(0.0f, 0.0f, 40.0f)), 0.0f,
                    1e-3f);
        EXPECT_NEAR(data.cameraCullPlanes[kCullingFarPlane].GetDistanceToPoint(Vector3f(0.0f, 0.0f, 100.0f)), 0.0f,
                    1e-3f);
        EXPECT_NEAR(data.shadowCullPlanes[4].GetDistanceToPoint(Vector3f(0.0f, 0.0f, 1.0f)), 0.0f, 1e-3f);

        Vector4f centreAndType;
        float distance = 0.0f;
        float radius = 0.0f;
        CalculateLightShadowCenterAndType(camera, centreAndType, distance, radius);
        EXPECT_FLOAT_EQ(distance, 40.0f);
        // Starting values that no correct result would produce. They let the projection 0 branch
        // prove that a failed call leaves both outputs untouched.
        Vector3f centre(9.0f, 9.0f, 9.0f);
        float sphereRadius = -1.0f;
        if (projection == 0)
        {
            EXPECT_FALSE(data.useSphereCulling);
            EXPECT_EQ(data.shadowCullRadius, 1e15f);
            EXPECT_FALSE(CalculateSphericalShadowRange(camera, centre, sphereRadius));
            EXPECT_EQ(centre, Vector3f(9.0f, 9.0f, 9.0f));
            EXPECT_EQ(sphereRadius, -1.0f);
            EXPECT_EQ(centreAndType.w, 0.0f);
            EXPECT_EQ(centreAndType.z, 0.0f);
            EXPECT_FLOAT_EQ(radius, 40.0f);
        }
        else
        {
            EXPECT_TRUE(data.useSphereCulling);
            // The centre lies about 10.67 ahead and the radius is about 29.33. Together they give
            // 40, so the sphere ends at the shadow distance along the view axis.
            EXPECT_NEAR(data.shadowCullCenter.z, offset * 40.0f, 1e-4f);
            EXPECT_NEAR(data.shadowCullRadius, (1.0f - offset) * 40.0f, 1e-4f);
            EXPECT_NEAR(data.shadowCullSquareRadius, data.shadowCullRadius * data.shadowCullRadius, 1e-2f);
            EXPECT_EQ(centreAndType.w, 1.0f);
            EXPECT_NEAR(centreAndType.z, offset * 40.0f, 1e-4f);
            EXPECT_NEAR(radius, (1.0f - offset) * 40.0f, 1e-4f);
        }
    }

    // An oblique projection is not a plain frustum: culling uses the implicit projection of near and far.
    ShadowProjectionScope scope(0, 1, 40.0f);
    Matrix4x4f oblique;
    oblique.SetPerspective(60.0f, 1.0f, 1.0f, 100.0f);
    // Changing the depth row of the projection tilts its clip planes, so planes taken from this
    // matrix would not bound an ordinary view frustum.
    oblique.Get(2, 0) = 0.5f;
    oblique.Get(2, 2) = oblique.Get(2, 2) * 0.5f;
    camera.SetProjectionMatrix(oblique);
    ShadowCullData data;
    SetupShadowCullData(camera, camera.GetPosition(), ShaderReplaceData(), nullptr, data);
    // The reference is built as projection times world-to-camera, so world points pass through the
    // camera transform first.
    Matrix4x4f expected;
    camera.GetImplicitProjectionMatrix(camera.GetNear(), camera.GetFar(), expected);
    expected *= camera.GetWorldToCameraMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(data.cullWorldToClip.GetPtr()[i], expected.GetPtr()[i]);
    // Guards the comparison above: if the custom projection had no effect, both matrices would
    // match and the test would show nothing.
    bool differs = false;
    for (int i = 0; i < 16; ++i)
        differs = differs || data.cullWorldToClip.GetPtr()[i] != data.worldToClip.GetPtr()[i];
    EXPECT_TRUE(differs);
    camera.ResetProjectionMatrix();
    DestroyCamera(camera);
}

namespace
{
// The test parameter is the number of workers. The queue is created after the base setup and
// destroyed before the base teardown, so it exists for the whole test body.
class ShadowedSceneTest : public ShadowCasterCullingTest, public testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        ShadowCasterCullingTest::SetUp();
        CreateJobQueue(GetParam());
    }
    void TearDown() override
    {
        DestroyJobQueue();
        ShadowCasterCullingTest::TearDown();
    }
};

std::vector<int> Indices(const IndexList& list)
{
    return std::vector<int>(list.indices, list.indices + list.size);
}
}

// A camera cull of a scene with a shadowed directional light and a shadowed point light: each gets caster lists
// equal to a reference over its caster planes.
TEST_P(ShadowedSceneTest, CameraCullMakesShadowedLightsWithCasterLists)
{
    CameraFixture fixture;
    ShadowProjectionScope scope(1, 1, 40.0f);
    Camera& camera = NewCamera("Camera");
    camera.SetFov(60.0f);
    camera.SetNear(1.0f);
    camera.SetFar(100.0f);
    // Shining down and forward: casters above the view throw shadows into it.
    Light& sun = NewLight(kLightDirectional, Vector3f::zero, Vector3f(60.0f, 0.0f, 0.0f));
    sun.SetCullingMask(~0u);
    sun.SetIntensity(1.0f);
    // The copy is changed and written back to the light, then reused for the point light. The
    // third light does not get it, and it is later expected to have no shadow entry.
    ShadowSettings settings = sun.GetShadowSettings();
    settings.m_Type = kShadowHard;
    sun.SetShadowSettings(settings);
    Light& point = NewLight(kLightPoint, Vector3f(0.0f, 0.0f, 20.0f));
    point.SetCullingMask(~0u);
    point.SetIntensity(1.0f);
    point.SetRange(5.0f);
    point.SetShadowSettings(settings);
    Light& plain = NewLight(kLightPoint, Vector3f(0.0f, 2.0f, 20.0f));
    plain.SetCullingMask(~0u);
    plain.SetIntensity(1.0f);
    plain.SetRange(5.0f);

    std::vector<AABB> boxes;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(-60.0f, 60.0f);
    for (int i = 0; i < 300; ++i)
        boxes.push_back(AABB(Vector3f(coordinate(random), coordinate(random), coordinate(random) + 30.0f),
                             Vector3f(1.0f, 1.0f, 1.0f)));
    boxes.push_back(AABB(Vector3f(0.0f, 1.0f, 21.0f), Vector3f(1.0f, 1.0f, 1.0f))); // lit by both points
    // Under a sun tilted 60 degrees the ray from here drops 40 units while moving about 23
    // forward, and meets the view axis near z = 13.
    boxes.push_back(AABB(Vector3f(0.0f, 40.0f, -10.0f), Vector3f(1.0f, 1.0f, 1.0f))); // behind, toward the sun
    std::vector<std::unique_ptr<CasterRenderer> > renderers;
    std::vector<Korva::SceneHandle> handles;
    Korva::Scene& scene = Korva::GetScene();
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        // Every seventh renderer, starting at index 3, has casting turned off, so the lists must
        // filter on it. The two hand-placed boxes have indices 300 and 301, which do not fall on
        // that pattern and do cast.
        renderers.push_back(std::make_unique<CasterRenderer>(0, i % 7 == 3 ? 0 : 1, boxes[i]));
        handles.push_back(scene.AddRendererInternal(renderers.back().get(), 0, boxes[i]));
    }

    {
        // The inner block ends the life of the results before the renderers they point to are
        // taken out of the scene.
        CullResults results;
        camera.Cull(results);
        // Culling may still be running in jobs when Cull returns. The lists must not be read
        // before this wait.
        SyncFenceCullResults(results);
        const ActiveLights& active = results.activeLights;
        ASSERT_EQ(active.numDirLights, 1);
        ASSERT_EQ(active.numPointLights, 2);
        EXPECT_TRUE(active.hasShadowedDirectionalLight);
        ASSERT_EQ(results.shadowedLights.size(), 2u);
        EXPECT_EQ(active.lights[0].shadowedLight, &results.shadowedLights[0]);
        EXPECT_EQ(results.shadowedLights[0].lightIndex, 0);
        // The order of the two point lights is not assumed. They occupy slots 1 and 2, so 3 -
        // pointIndex gives the other one.
        const int pointIndex = active.lights[1].light == &point ? 1 : 2;
        EXPECT_EQ(active.lights[pointIndex].shadowedLight, &results.shadowedLights[1]);
        EXPECT_EQ(active.lights[3 - pointIndex].shadowedLight, nullptr);
        EXPECT_EQ(results.shadowedLights[1].lightIndex, pointIndex);

        const SceneCullingParameters& sunParameters = results.shadowedLights[0].cullingParameters;
        // The stored direction points toward the light, opposite to the way it shines, so adding
        // the forward vector must give zero.
        EXPECT_NEAR(Magnitude(sunParameters.lightDir + sun.GetWorldForward()), 0.0f, 1e-5f);
        const RendererCullData& list = results.sceneCullParameters.renderers[kDynamicRenderers];
        // The scene must hold just the renderers added here. That is why they are removed at the
        // end: a leftover would break the count in the next parameter run.
        ASSERT_EQ(list.rendererCount, boxes.size());
        for (int s = 0; s < 2; ++s)
        {
            SCOPED_TRACE(s);
            const ShadowedLight& shadowed = results.shadowedLights[s];
            const Light& light = *active.lights[shadowed.lightIndex].light;
            // The reference visits renderers in rising index order, and the vectors are compared
            // element by element, so the culled list must match in order as well as content.
            std::vector<int> expected;
            for (int i = 0; i < (int)list.rendererCount; ++i)
            {
                const AABB& bounds = list.bboxes[i];
                if (!IntersectAABBPlaneBounds(bounds, shadowed.cullingParameters.cullingPlanes,
                                              shadowed.cullingParameters.cullingPlaneCount))
                    continue;
                if (list.nodes[i].renderer->GetCastShadows() == 0)
                    continue;
                // Entry 1 is the point light, whose casters must also touch its range. The sun has
                // no such limit.
                if (s == 1 && !IntersectAABBSphere(bounds, Sphere(light.GetWorldPosition(), light.GetRange())))
                    continue;
                expected.push_back(i);
            }
            EXPECT_EQ(Indices(shadowed.visibleShadowCasters.visible[kDynamicRenderers]), expected);
            // Without this, two empty lists would count as a match.
            EXPECT_FALSE(expected.empty());
        }
        // The caster behind the camera, toward the sun, can throw a shadow into the view.
        const std::vector<int> sunCasters = Indices(results.shadowedLights[0].visibleShadowCasters.visible[1]);
        EXPECT_NE(std::find(sunCasters.begin(), sunCasters.end(), (int)boxes.size() - 1), sunCasters.end());
    }

    // Testing i before lowering it lets an unsigned counter run down to index 0 and stop. Removal
    // comes before the renderers vector is destroyed, since the scene was given raw pointers to
    // them.
    for (size_t i = handles.size(); i-- > 0;)
        scene.RemoveRenderer(handles[i]);
    DestroyCamera(camera);
}

// Runs the scene test once with no worker threads and once with three, since the caster lists must
// not depend on how the jobs are spread. The tests are named 0Workers and 3Workers.
INSTANTIATE_TEST_SUITE_P(Workers, ShadowedSceneTest, testing::Values(0, 3),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Workers"; });
