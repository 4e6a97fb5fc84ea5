/*
 * Checks ray casts, overlap tests and bounds on boxes, spheres and capsules, against a scene and
 * directly on a single geometry. The scene tests place actors through a fixture and then query,
 * passing a filter callback that picks block, touch or none for a candidate and records what it
 * was shown. Results come back in a caller's buffer, or in batches through a callback when there
 * are more touches than the buffer holds. The geometry tests need no scene, so their expected
 * numbers follow from the sizes and poses alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "KitTestSupport.h"

using namespace kittest;

namespace
{
// Layers live in the low byte of word 0; a mask of accepted layers, touches or blocks, and a post-filter that drops
// hits at distance 0 (the ray started inside).
class LayerFilter : public rbk::QueryFilterCallback
{
public:
    rbk::QueryHitType preFilter(const rbk::FilterData& query, const rbk::Shape* shape, const rbk::RigidActor*,
                                rbk::HitFlags&) override
    {
        ++preCalls;
        const rbk::FilterData words = shape->getQueryFilterData();
        seen.push_back(words);
        // A shape whose word equals the query's own word passes whatever the mask says; the mask
        // decides only for the others. The shift is defined for layer numbers 0 to 31, so a
        // shape's low byte must stay in that range. Layer 5 tests bit 32, for example.
        if (query.word0 != words.word0 && !((1u << (words.word0 & 0xFF)) & layerMask))
            return rbk::QueryHitType::eNONE;
        return touch ? rbk::QueryHitType::eTOUCH : rbk::QueryHitType::eBLOCK;
    }
    rbk::QueryHitType postFilter(const rbk::FilterData&, const rbk::RaycastHit& hit) override
    {
        // Recorded before the distance test, so that dropped hits also appear in the list; the
        // test that starts a ray inside a box looks for the 0 left here.
        postDistances.push_back(hit.distance);
        if (hit.distance <= 0.0f)
            return rbk::QueryHitType::eNONE;
        return touch ? rbk::QueryHitType::eTOUCH : rbk::QueryHitType::eBLOCK;
    }
    uint32_t layerMask = 0xFFFFFFFFu;
    bool touch = false;
    int preCalls = 0;
    std::vector<rbk::FilterData> seen;
    std::vector<float> postDistances;
};

// Gathers touches over several batches. The hits are copied out in the callback because the same
// 128 slots serve the next batch, and returning true lets the query go on to it.
class Collector : public rbk::RaycastCallback
{
public:
    // The base is constructed before m_Buffer, so at this point it can be given the array's
    // address but must not read the elements.
    Collector() : rbk::RaycastCallback(m_Buffer, 128) {}
    bool processTouches(const rbk::RaycastHit* buffer, uint32_t count) override
    {
        batches.push_back(count);
        for (uint32_t i = 0; i < count; ++i)
            hits.push_back(buffer[i]);
        return true;
    }
    rbk::RaycastHit m_Buffer[128];
    std::vector<uint32_t> batches;
    std::vector<rbk::RaycastHit> hits;
};

const rbk::QueryFilterData kAllFilters(rbk::eSTATIC | rbk::eDYNAMIC | rbk::ePREFILTER | rbk::ePOSTFILTER); // 15
const rbk::HitFlags kAllHitFlags = rbk::ePOSITION | rbk::eNORMAL | rbk::eDISTANCE | rbk::eUV;            // 15

TEST(KitQuery, ClosestHitCarriesShapeActorPointNormalDistanceFaceAndUv)
{
    KitFixture w;
    rbk::RigidStatic* near = w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f));
    w.Static(Vector3f(3, 0, 0), rbk::SphereGeometry(0.5f));
    LayerFilter filter;
    rbk::RaycastBuffer hit;
    // The box face towards the ray lies at x = -0.5, so a ray from x = -5 travels 4.5. The offset
    // of 0.1 in y shows that the hit position comes from the ray and not from the box's centre.
    // The sphere at x = 3 is a farther candidate that must lose.
    ASSERT_TRUE(w.m_Scene->raycast(Vector3f(-5, 0.1f, 0), Vector3f(1, 0, 0), 100.0f, hit, kAllHitFlags, kAllFilters,
                                   &filter));
    ASSERT_TRUE(hit.hasBlock);
    EXPECT_EQ(near, hit.block.actor);
    EXPECT_EQ(w.FirstShape(*near), hit.block.shape);
    EXPECT_NEAR(4.5f, hit.block.distance, 1e-5f);
    EXPECT_NEAR(-0.5f, hit.block.position.x, 1e-5f);
    EXPECT_NEAR(0.1f, hit.block.position.y, 1e-5f);
    EXPECT_EQ(Vector3f(-1, 0, 0), hit.block.normal);
    // A box has no triangle to name, so the face index is expected to be all ones and u and v to
    // be zero.
    EXPECT_EQ(0xFFFFFFFFu, hit.block.faceIndex);
    EXPECT_EQ(0.0f, hit.block.u);
    EXPECT_EQ(0.0f, hit.block.v);
    EXPECT_EQ(kAllHitFlags, hit.block.flags);
    // Too short a ray misses.
    EXPECT_FALSE(w.m_Scene->raycast(Vector3f(-5, 0, 0), Vector3f(1, 0, 0), 4.4f, hit, kAllHitFlags, kAllFilters,
                                    &filter));
}

TEST(KitQuery, RayStartingInsideABoxReturnsTheBoxBehind)
{
    KitFixture w;
    w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f));
    rbk::RigidStatic* behind = w.Static(Vector3f(3, 0, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f));
    LayerFilter filter;
    rbk::RaycastBuffer hit;
    // The first box holds the origin and is reported at distance 0, which the post-filter refuses.
    // That must not end the search: the next box has its near face at 3 - 0.5 = 2.5.
    ASSERT_TRUE(w.m_Scene->raycast(Vector3f(0, 0, 0), Vector3f(1, 0, 0), 100.0f, hit, kAllHitFlags, kAllFilters,
                                   &filter));
    EXPECT_EQ(behind, hit.block.actor);
    EXPECT_NEAR(2.5f, hit.block.distance, 1e-5f);
    ASSERT_FALSE(filter.postDistances.empty());
    EXPECT_EQ(0.0f, filter.postDistances[0]);
}

TEST(KitQuery, AnyHitLayerRefusalAndActorTypeFlags)
{
    KitFixture w;
    rbk::RigidStatic* wall = w.Static(Vector3f(2, 0, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f), false, 5);
    rbk::RigidDynamic* body = w.Dynamic(Vector3f(4, 0, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f), true, false, 1);
    rbk::RigidStatic* far = w.Static(Vector3f(6, 0, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f), false, 1);
    LayerFilter filter;
    rbk::RaycastBuffer hit;
    const Vector3f origin(0, 0, 0), dir(1, 0, 0);

    // 31 is the four flags of kAllFilters, 15, plus the bit 16. Any of the three actors may answer
    // such a query, so only the presence of a block is checked.
    ASSERT_TRUE(w.m_Scene->raycast(origin, dir, 100, hit, 0, rbk::QueryFilterData(31), &filter)); // any hit
    EXPECT_TRUE(hit.hasBlock);

    filter.layerMask = ~(1u << 5); // layer 5 refused by the pre-filter
    ASSERT_TRUE(w.m_Scene->raycast(origin, dir, 100, hit, kAllHitFlags, kAllFilters, &filter));
    EXPECT_EQ(body, hit.block.actor);
    // The pre-filter saw every candidate's query words as written.
    bool sawWall = false;
    for (const rbk::FilterData& words : filter.seen)
        sawWall = sawWall || words.word0 == 5;
    EXPECT_TRUE(sawWall);

    // Two rules work together here: the mask still refuses the wall on layer 5, and leaving out
    // eDYNAMIC removes the body at x = 4, so the static at x = 6 is the nearest one left.
    ASSERT_TRUE(w.m_Scene->raycast(origin, dir, 100, hit, kAllHitFlags,
                                   rbk::QueryFilterData(rbk::eSTATIC | rbk::ePREFILTER | rbk::ePOSTFILTER), &filter));
    EXPECT_EQ(far, hit.block.actor);
    // With the mask open again the wall would pass the filter, so only the missing eSTATIC flag
    // keeps it from being the nearest hit.
    filter.layerMask = 0xFFFFFFFFu;
    ASSERT_TRUE(w.m_Scene->raycast(origin, dir, 100, hit, kAllHitFlags,
                                   rbk::QueryFilterData(rbk::eDYNAMIC | rbk::ePREFILTER | rbk::ePOSTFILTER), &filter));
    EXPECT_EQ(body, hit.block.actor);
    // No callback is given, so the pre-filter and post-filter flags are left out as well; the
    // nearest static is then the wall.
    ASSERT_TRUE(w.m_Scene->raycast(origin, dir, 100, hit, kAllHitFlags, rbk::QueryFilterData(rbk::eSTATIC), nullptr));
    EXPECT_EQ(wall, hit.block.actor);
}

TEST(KitQuery, TwoHundredTouchesComeInBatchesOfTheBuffer)
{
    KitFixture w;
    // Centres run from x = 2 to x = 400, so the near faces are at 1.5, 3.5 and so on up to 399.5,
    // within the ray's 1000. The origin lies outside the first box, so the post-filter drops none
    // of them.
    for (int i = 0; i < 200; ++i)
        w.Static(Vector3f(2.0f * (float)i + 2.0f, 0, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f));
    LayerFilter filter;
    // As blocks, the boxes would leave just the nearest one; as touches they are all kept, and 200
    // splits into 128 and 72.
    filter.touch = true;
    Collector all;
    ASSERT_TRUE(w.m_Scene->raycast(Vector3f(0, 0, 0), Vector3f(1, 0, 0), 1000.0f, all, kAllHitFlags, kAllFilters,
                                   &filter));
    ASSERT_EQ(2u, all.batches.size());
    EXPECT_EQ(128u, all.batches[0]);
    EXPECT_EQ(72u, all.batches[1]);
    ASSERT_EQ(200u, all.hits.size());
    // The strict comparison also spans the step from hit 127 to hit 128, so order must hold across
    // batches, and a box reported twice in a row would fail.
    for (size_t i = 1; i < all.hits.size(); ++i)
        EXPECT_LT(all.hits[i - 1].distance, all.hits[i].distance);
    EXPECT_FALSE(all.hasBlock);
}

TEST(KitQuery, OverlapBoxFindsTheShapesItTouches)
{
    KitFixture w;
    rbk::RigidStatic* a = w.Static(Vector3f(0, 0, 0), rbk::SphereGeometry(0.5f));
    rbk::RigidDynamic* b = w.Dynamic(Vector3f(1.4f, 0, 0), rbk::CapsuleGeometry(0.3f, 0.5f), true);
    // The query box spans x from 0.2 to 1.0 and y from -0.4 to 0.4. This sphere's centre is 0.15
    // past the corner on both axes, about 0.212 away, which is more than its radius of 0.2.
    w.Static(Vector3f(1.15f, 0.55f, 0), rbk::SphereGeometry(0.2f)); // its bounds meet the box's corner, it does not
    w.Static(Vector3f(5, 0, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f));
    LayerFilter filter;
    filter.touch = true;
    rbk::OverlapHit buffer[8];
    rbk::OverlapBuffer hits(buffer, 8);
    const rbk::BoxGeometry query(0.4f, 0.4f, 0.4f);
    ASSERT_TRUE(w.m_Scene->overlap(query, rbk::Pose(Vector3f(0.6f, 0, 0)), hits,
                                   rbk::QueryFilterData(rbk::eSTATIC | rbk::eDYNAMIC | rbk::ePREFILTER), &filter));
    ASSERT_EQ(2u, hits.nbTouches);
    EXPECT_EQ(a, hits.touches[0].actor);
    EXPECT_EQ(b, hits.touches[1].actor);
    // The same buffer is used again, so a count of 1 also shows that the two earlier touches were
    // not added to.
    ASSERT_TRUE(w.m_Scene->overlap(query, rbk::Pose(Vector3f(0.6f, 0, 0)), hits,
                                   rbk::QueryFilterData(rbk::eDYNAMIC | rbk::ePREFILTER), &filter));
    EXPECT_EQ(1u, hits.nbTouches);
}

// One ray against one geometry. When hit is false, distance and normal are not read.
struct GeometryRow
{
    const char* name;
    int kind; // 0 box (0.5, 1, 2), 1 sphere 0.75, 2 capsule r 0.25 hh 1 (along X)
    Vector3f origin;
    Vector3f dir;
    bool hit;
    float distance;
    Vector3f normal;
};

class KitGeometryQuery : public testing::TestWithParam<GeometryRow>
{
};

// The geometries are static so that the returned reference stays valid after the call. The casts
// give the conditional's branches a common base type; any kind other than 0 or 1 yields the
// capsule.
const rbk::Geometry& RowGeometry(int kind)
{
    static const rbk::BoxGeometry box(0.5f, 1.0f, 2.0f);
    static const rbk::SphereGeometry sphere(0.75f);
    static const rbk::CapsuleGeometry capsule(0.25f, 1.0f);
    return kind == 0 ? (const rbk::Geometry&)box : kind == 1 ? (const rbk::Geometry&)sphere : capsule;
}

// At the pose (10, 0, 0), no rotation.
TEST_P(KitGeometryQuery, RaycastWithoutAScene)
{
    const GeometryRow& row = GetParam();
    rbk::RaycastHit hit;
    const uint32_t count = rbk::GeometryQuery::raycast(row.origin, row.dir, RowGeometry(row.kind),
                                                       rbk::Pose(Vector3f(10, 0, 0)), 50.0f, kAllHitFlags, 1, &hit);
    ASSERT_EQ(row.hit ? 1u : 0u, count);
    if (!row.hit)
        return;
    EXPECT_NEAR(row.distance, hit.distance, 1e-4f);
    EXPECT_NEAR(row.normal.x, hit.normal.x, 1e-4f);
    EXPECT_NEAR(row.normal.y, hit.normal.y, 1e-4f);
    EXPECT_NEAR(row.normal.z, hit.normal.z, 1e-4f);
    // This holds only for directions of unit length, as in the table. For the rows that start
    // inside, distance 0 makes the expected point the origin itself.
    const Vector3f expected = row.origin + row.dir * row.distance;
    EXPECT_NEAR(0.0f, Magnitude(hit.position - expected), 1e-4f);
    EXPECT_EQ(0xFFFFFFFFu, hit.faceIndex);
}

// Distances follow from the centre at x = 10: the capsule's cap ends at 10 + 1 + 0.25 = 11.25, so
// a ray from 15 travels 3.75. Rays starting inside expect distance 0 and a normal opposite to
// their direction. The names become part of the test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, KitGeometryQuery,
    testing::Values(
        GeometryRow{ "BoxFace", 0, Vector3f(0, 0.5f, 1), Vector3f(1, 0, 0), true, 9.5f, Vector3f(-1, 0, 0) },
        GeometryRow{ "BoxFromAbove", 0, Vector3f(10, 5, 1.5f), Vector3f(0, -1, 0), true, 4.0f, Vector3f(0, 1, 0) },
        GeometryRow{ "BoxMiss", 0, Vector3f(0, 1.5f, 0), Vector3f(1, 0, 0), false, 0, Vector3f() },
        GeometryRow{ "BoxInside", 0, Vector3f(10, 0, 0), Vector3f(0, 0, 1), true, 0.0f, Vector3f(0, 0, -1) },
        GeometryRow{ "Sphere", 1, Vector3f(10, -5, 0), Vector3f(0, 1, 0), true, 4.25f, Vector3f(0, -1, 0) },
        GeometryRow{ "SphereBehind", 1, Vector3f(12, 0, 0), Vector3f(1, 0, 0), false, 0, Vector3f() },
        GeometryRow{ "CapsuleSide", 2, Vector3f(10.5f, 3, 0), Vector3f(0, -1, 0), true, 2.75f, Vector3f(0, 1, 0) },
        GeometryRow{ "CapsuleCap", 2, Vector3f(15, 0, 0), Vector3f(-1, 0, 0), true, 3.75f, Vector3f(1, 0, 0) },
        GeometryRow{ "CapsuleInside", 2, Vector3f(9.2f, 0.1f, 0), Vector3f(0, 1, 0), true, 0.0f, Vector3f(0, -1, 0) }),
    [](const testing::TestParamInfo<GeometryRow>& info) { return std::string(info.param.name); });

TEST(KitGeometryBounds, ExactForEachPrimitive)
{
    // A quarter turn about Z.
    const float h = std::sqrt(0.5f);
    const rbk::Pose turned(Vector3f(1, 2, 3), Quaternionf(0, 0, h, h));
    struct Row
    {
        // A reference, because a copy into the base type would slice off the dimensions of the
        // derived geometry.
        const rbk::Geometry& geometry;
        Vector3f extents;
    };
    const rbk::BoxGeometry box(0.5f, 1.0f, 2.0f);
    const rbk::SphereGeometry sphere(0.75f);
    const rbk::CapsuleGeometry capsule(0.25f, 1.0f);
    // The quarter turn swaps the x and y extents: the box (0.5, 1, 2) becomes (1, 0.5, 2), and the
    // capsule's length of 1 + 0.25 moves from x to y.
    const Row rows[] = { { box, Vector3f(1.0f, 0.5f, 2.0f) },
                         { sphere, Vector3f(0.75f, 0.75f, 0.75f) },
                         { capsule, Vector3f(0.25f, 1.25f, 0.25f) } };
    for (const Row& row : rows)
    {
        const rbk::Bounds3 b = rbk::GeometryQuery::getWorldBounds(row.geometry, turned, 1.0f);
        EXPECT_NEAR(0.0f, Magnitude(b.getCenter() - Vector3f(1, 2, 3)), 1e-5f);
        EXPECT_NEAR(0.0f, Magnitude(b.getExtents() - row.extents), 1e-5f);
        // The last argument multiplies the extents about the centre; it is not a margin added to
        // them.
        const rbk::Bounds3 inflated = rbk::GeometryQuery::getWorldBounds(row.geometry, turned, 2.0f);
        EXPECT_NEAR(0.0f, Magnitude(inflated.getExtents() - row.extents * 2.0f), 1e-5f);
    }
    // An actor's bounds follow its shapes.
    KitFixture w;
    rbk::RigidStatic* actor = w.Static(Vector3f(1, 2, 3), box);
    // The actor is created unturned, so bounds kept from creation would still show (0.5, 1, 2) and
    // fail below.
    actor->setGlobalPose(turned);
    const rbk::Bounds3 b = actor->getWorldBounds(1.0f);
    EXPECT_NEAR(0.0f, Magnitude(b.getExtents() - Vector3f(1.0f, 0.5f, 2.0f)), 1e-5f);
}

TEST(KitGeometryBounds, OverlapOfPrimitives)
{
    const rbk::BoxGeometry box(0.5f, 0.5f, 0.5f);
    const rbk::SphereGeometry sphere(0.5f);
    const rbk::CapsuleGeometry capsule(0.25f, 1.0f);
    // A slab with almost no thickness must still count as solid: the sphere of radius 0.5 touches
    // it from 0.45 away and misses it from 0.55.
    const rbk::BoxGeometry flat(1.1920929e-7f, 2.0f, 2.0f);
    EXPECT_TRUE(rbk::GeometryQuery::overlap(box, rbk::Pose(), sphere, rbk::Pose(Vector3f(0.95f, 0, 0))));
    EXPECT_FALSE(rbk::GeometryQuery::overlap(box, rbk::Pose(), sphere, rbk::Pose(Vector3f(1.05f, 0, 0))));
    // Near the box's corner the sphere stays out although the bounds meet.
    EXPECT_FALSE(rbk::GeometryQuery::overlap(box, rbk::Pose(), sphere, rbk::Pose(Vector3f(0.85f, 0.85f, 0.85f))));
    // The capsule reaches x = 1.25 and the box begins at 1.2, so they meet. In the next check the
    // box begins at y = 0.3, above the capsule's radius of 0.25.
    EXPECT_TRUE(rbk::GeometryQuery::overlap(capsule, rbk::Pose(), box, rbk::Pose(Vector3f(1.7f, 0, 0))));
    EXPECT_FALSE(rbk::GeometryQuery::overlap(capsule, rbk::Pose(), box, rbk::Pose(Vector3f(0, 0.8f, 0))));
    EXPECT_TRUE(rbk::GeometryQuery::overlap(flat, rbk::Pose(), sphere, rbk::Pose(Vector3f(0.45f, 0, 0))));
    EXPECT_FALSE(rbk::GeometryQuery::overlap(flat, rbk::Pose(), sphere, rbk::Pose(Vector3f(0.55f, 0, 0))));
}
} // namespace
