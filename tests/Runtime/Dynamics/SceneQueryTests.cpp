/*
 * Checks ray queries against a live physics scene, both through the manager and through the
 * published ray cast interface. Each test builds a row of colliders along +x with the fixture's
 * helpers, casts rays along that row and compares hits with positions worked out by hand. The
 * boxes keep their default size and are one unit wide, so a box centred at x is entered at x - 0.5
 * from the left and at x + 0.5 from the right; most expected distances follow from that. The
 * manager's trigger setting, its reused hit list and the published interface are shared state, so
 * the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "DynamicsWorld.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/PhysXRaycast.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/Dynamics3/SphereCollider.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
// As a 32-bit mask, -1 has every bit set, so layers 0 to 31 all pass.
const int kAllLayers = -1;
const float kInfinity = std::numeric_limits<float>::infinity();

// Adds scene-building helpers to the physics world fixture. Colliders made without a body count as
// static, while those under a kinematic body do not, a difference the batch tests rely on.
class SceneQueryTest : public DynamicsWorld
{
protected:
    BoxCollider& StaticBox(const char* name, const Vector3f& position, Korva::GameObject* parent = nullptr)
    {
        Korva::GameObject& gameObject = NewObject(name, parent);
        TransformOf(gameObject).SetPosition(position);
        return Add<BoxCollider>(gameObject);
    }

    Rigidbody& KinematicBody(const char* name, const Vector3f& position)
    {
        Korva::GameObject& gameObject = NewObject(name);
        TransformOf(gameObject).SetPosition(position);
        Rigidbody& body = Add<Rigidbody>(gameObject);
        // Kinematic, so that gravity and contacts cannot move the body away from the position the
        // expected hits are computed from.
        body.SetIsKinematic(true);
        return body;
    }

    static const char* NameOf(const Collider* collider)
    {
        // The "-" stands for no collider, which lets a missed hit be compared as a string rather
        // than dereferencing null. No test object may use that name.
        return collider != nullptr ? collider->GetGameObject().GetName() : "-";
    }

    static Ray AlongX(float x = 0.0f) { return Ray(Vector3f(x, 0.0f, 0.0f), Vector3f(1.0f, 0.0f, 0.0f)); }
};
} // namespace

// The closest hit and any-hit over three boxes along +x at 2, 5 and 8.
TEST_F(SceneQueryTest, RaycastFindsTheNearestAcceptedCollider)
{
    // The reference is kept because the loop below changes this box's trigger flag and layer for
    // each case; the other two boxes stay as they are.
    BoxCollider& near = StaticBox("Near", Vector3f(2.0f, 0.0f, 0.0f));
    StaticBox("Middle", Vector3f(5.0f, 0.0f, 0.0f));
    StaticBox("Far", Vector3f(8.0f, 0.0f, 0.0f));

    // One row sets every input the loop varies, including the state of the nearest box and the
    // manager's trigger setting, so no row depends on what an earlier one left behind. The
    // expected distance is not read when no hit is expected.
    struct Case
    {
        const char* what;
        Ray ray;
        float distance;
        int layerMask;
        bool trigger;          // Near is a trigger
        bool hitsTriggers;     // m_RaycastsHitTriggers
        int nearLayer;
        const char* expected;  // "-" for no hit
        float expectedDistance;
    };
    // Near covers x 1.5 to 2.5, Middle 4.5 to 5.5 and Far 7.5 to 8.5. A ray of length 1 from the
    // origin stops before 1.5 and misses. A ray starting at x = 2 is inside Near, which is not
    // reported, so it goes on to Middle at 4.5 - 2 = 2.5. Layer 31 is shifted as unsigned because
    // 1 << 31 would not fit a signed int.
    const Case cases[] = {
        {"nearest", AlongX(), 100.0f, kAllLayers, false, true, 0, "Near", 1.5f},
        {"infinite distance", AlongX(), kInfinity, kAllLayers, false, true, 0, "Near", 1.5f},
        {"too short", AlongX(), 1.0f, kAllLayers, false, true, 0, "-", 0.0f},
        {"backwards", Ray(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(-1.0f, 0.0f, 0.0f)), 100.0f, kAllLayers, false, true, 0,
         "-", 0.0f},
        {"start inside: the box behind", AlongX(2.0f), 100.0f, kAllLayers, false, true, 0, "Middle", 2.5f},
        {"trigger hit", AlongX(), 100.0f, kAllLayers, true, true, 0, "Near", 1.5f},
        {"trigger hidden", AlongX(), 100.0f, kAllLayers, true, false, 0, "Middle", 4.5f},
        {"layer 31 in the mask", AlongX(), 100.0f, (int)(1u << 31), false, true, 31, "Near", 1.5f},
        {"layer 31 not in the mask", AlongX(), 100.0f, 1, false, true, 31, "Middle", 4.5f},
        {"layer 3 not in the mask", AlongX(), 100.0f, ~(1 << 3), false, true, 3, "Middle", 4.5f},
    };
    for (const Case& c : cases)
    {
        near.SetIsTrigger(c.trigger);
        near.GetGameObject().SetLayer(c.nearLayer);
        m_Manager->SetRaycastsHitTriggers(c.hitsTriggers);
        RaycastHit hit;
        const bool found = m_Manager->Raycast(c.ray, c.distance, hit, c.layerMask);
        EXPECT_EQ(std::string(c.expected) != "-", found) << c.what;
        // The any-hit query takes a separate entry point but must agree with the closest-hit one
        // on trigger and layer filtering, so each row checks both.
        EXPECT_EQ(found, m_Manager->RaycastTest(c.ray, c.distance, c.layerMask)) << c.what;
        if (!found)
            continue;
        EXPECT_STREQ(c.expected, NameOf(hit.m_Collider)) << c.what;
        EXPECT_FLOAT_EQ(c.expectedDistance, hit.m_Distance) << c.what;
        EXPECT_EQ(c.ray.GetPoint(c.expectedDistance), hit.m_Point) << c.what;
        // The rays that hit travel along +x and meet a left face, so the normal points back at the
        // origin of the ray.
        EXPECT_EQ(Vector3f(-1.0f, 0.0f, 0.0f), hit.m_Normal) << c.what;
        // A box hit carries no triangle: the face index is -1 and the texture coordinates are
        // zero.
        EXPECT_EQ(-1, hit.m_FaceID) << c.what;
        EXPECT_EQ(Vector2f(0.0f, 0.0f), hit.m_UV) << c.what;
    }
}

// Layers above 31 never match, and a query naming a collider skips the colliders it ignores.
TEST_F(SceneQueryTest, CastFilterRefusesHighLayersAndIgnoredColliders)
{
    BoxCollider& a = StaticBox("A", Vector3f(2.0f, 0.0f, 0.0f));
    BoxCollider& b = StaticBox("B", Vector3f(5.0f, 0.0f, 0.0f));
    BoxCollider& c = StaticBox("C", Vector3f(8.0f, 0.0f, 0.0f));
    // The ignore relation is entered on both sides, as each collider holds its own set. C is in
    // neither set and serves as the control that still blocks.
    ColliderTestAccess::IgnoreSet(a) = {&b};
    ColliderTestAccess::IgnoreSet(b) = {&a};

    rbk::FilterData query;
    // Words 1 and 3 of the query data identify A as the collider doing the cast. The pre-filter
    // needs them to find the ignored pairs: with default filter data, as in the third check, B
    // blocks again.
    a.SelfPointerToWords(query.word1, query.word3);
    CastFilter filter(rbk::QueryHitType::eBLOCK, kAllLayers);
    rbk::HitFlags flags = 0;
    EXPECT_EQ(rbk::QueryHitType::eNONE, filter.preFilter(query, b.GetShape(), b.GetShape()->getActor(), flags));
    EXPECT_EQ(rbk::QueryHitType::eBLOCK, filter.preFilter(query, c.GetShape(), c.GetShape()->getActor(), flags));
    EXPECT_EQ(rbk::QueryHitType::eBLOCK,
              filter.preFilter(rbk::FilterData(), b.GetShape(), b.GetShape()->getActor(), flags));
    // A filter can also be given one actor to leave out. C passed the previous filter with the
    // same query, so the refusal here comes from the actor alone.
    CastFilter ignoring(rbk::QueryHitType::eTOUCH, kAllLayers, c.GetShape()->getActor());
    EXPECT_EQ(rbk::QueryHitType::eNONE, ignoring.preFilter(query, c.GetShape(), c.GetShape()->getActor(), flags));

    // The post-filter refuses hits at distance 0 (from inside).
    rbk::RaycastHit inside;
    inside.distance = 0.0f;
    EXPECT_EQ(rbk::QueryHitType::eNONE, filter.postFilter(query, inside));
    inside.distance = 0.5f;
    // A refused hit yields eNONE, while an accepted one yields the hit type the filter was built
    // with, here eBLOCK.
    EXPECT_EQ(rbk::QueryHitType::eBLOCK, filter.postFilter(query, inside));

    // The mask has all 32 bits set, so only a range check can refuse these layers. Shifting a
    // 32-bit value by 32 or more is undefined in C++, and where the count wraps, 32 would act as
    // layer 0 and let A through.
    for (uint32_t layer : {32u, 33u, 255u})
    {
        rbk::FilterData data = a.GetShape()->getQueryFilterData();
        // The low byte of word0 holds the layer; the mask replaces just that byte and keeps the
        // upper bits.
        data.word0 = (data.word0 & ~0xFFu) | layer;
        a.GetShape()->setQueryFilterData(data);
        RaycastHit hit;
        ASSERT_TRUE(m_Manager->Raycast(AlongX(), 100.0f, hit, kAllLayers)) << layer;
        EXPECT_STREQ("B", NameOf(hit.m_Collider)) << layer;
    }
    ColliderTestAccess::IgnoreSet(a).clear();
    ColliderTestAccess::IgnoreSet(b).clear();
}

// Every hit along a line through 200 colliders, collected in 128-hit batches into the manager's reused list; the
// script copy carries the colliders' script objects.
TEST_F(SceneQueryTest, RaycastAllCollectsEveryHitIntoTheReusedList)
{
    for (int i = 0; i < 200; ++i)
        StaticBox("Box", Vector3f(2.0f + 2.0f * (float)i, 0.0f, 0.0f));
    // Bound by reference, not copied: the later calls in this test overwrite the same list, so
    // everything read through this name has to be checked before them. With 200 hits and batches
    // of 128, at least one batch boundary is crossed.
    const dynamic_array<RaycastHit>& all = m_Manager->RaycastAll(AlongX(), kInfinity, kAllLayers);
    ASSERT_EQ(200u, all.size());
    std::vector<Collider*> seen;
    for (const RaycastHit& hit : all)
    {
        ASSERT_NE(nullptr, hit.m_Collider);
        seen.push_back(hit.m_Collider);
    }
    // Sorting the pointers brings duplicates together, so a hit reported twice at a batch boundary
    // would make unique return an earlier end. It also keeps the test independent of hit order.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen.end(), std::unique(seen.begin(), seen.end()));

    ScriptingArray* managed = PhysicsManager::ConvertNativeRaycastHitsToManaged(all);
    ASSERT_NE(nullptr, managed);
    ASSERT_EQ(200u, GetScriptingArraySize(managed));
    // A step of 37 samples indices 0, 37, 74, 111, 148 and 185, on both sides of the 128-hit
    // boundary.
    for (size_t i = 0; i < all.size(); i += 37)
    {
        const ScriptRaycastHit* element = static_cast<const ScriptRaycastHit*>(
            scripting_array_element_ptr(managed, i, (int)sizeof(ScriptRaycastHit)));
        EXPECT_EQ(all[i].m_Point, element->m_Point);
        EXPECT_EQ(all[i].m_Normal, element->m_Normal);
        EXPECT_EQ(all[i].m_Distance, element->m_Distance);
        EXPECT_EQ(-1, element->m_FaceID);
        EXPECT_EQ(Scripting::ScriptingWrapperFor(all[i].m_Collider), element->m_Collider);
        EXPECT_EQ(all[i].m_Collider->GetInstanceID(),
                  Scripting::GetInstanceIDFromScriptingWrapper(element->m_Collider));
    }

    // The next call clears and refills the same list.
    const dynamic_array<RaycastHit>& few = m_Manager->RaycastAll(AlongX(), 6.0f, kAllLayers);
    EXPECT_EQ(&all, &few);
    EXPECT_EQ(3u, few.size());
    EXPECT_EQ(0u, m_Manager->RaycastAll(AlongX(), 1.0f, kAllLayers).size());
}

// Batched segment casts: the closest solid hit per ray, with the ray's position in the batch.
TEST_F(SceneQueryTest, BatchIntersect)
{
    StaticBox("Wall", Vector3f(5.0f, 0.0f, 0.0f));
    // The body has no collider of its own; the box sits on a child object. That makes the
    // collider's ID differ from the body's, so the two ID fields of a result can be told apart.
    Rigidbody& body = KinematicBody("Body", Vector3f(3.0f, 0.0f, 0.0f));
    Korva::GameObject& child = NewObject("Child", &body.GetGameObject());
    BoxCollider& bodyBox = Add<BoxCollider>(child);
    BoxCollider& trigger = StaticBox("Trigger", Vector3f(1.5f, 0.0f, 0.0f));
    trigger.SetIsTrigger(true);
    const IRaycast& raycast = *GetRaycastInterface();

    // The first argument is 7 for every ray, yet results are expected to report 0 or 1, which
    // shows that the index comes from the ray's place in the batch and not from this value.
    auto segment = [](float y, float fromX, float toX) {
        return BatchedRaycast(7, Vector3f(fromX, y, 0.0f), Vector3f(toX, y, 0.0f));
    };
    struct Case
    {
        const char* what;
        std::vector<BatchedRaycast> rays;
        bool staticOnly;
        std::vector<int> indices;
        std::vector<std::string> hits;
    };
    // Along y = 0 the trigger covers 1 to 2, the child's box 2.5 to 3.5 and the wall 4.5 to 5.5.
    // The segment at 4.8 lies inside the wall but has no length, so it finds nothing. In the row
    // with misses, the first segment passes above everything, the second meets the wall from the
    // right, and the third ends at 4.4 in the gap.
    const Case cases[] = {
        {"zero-length rays", {segment(0.0f, 0.0f, 0.0f), segment(0.0f, 4.8f, 4.8f)}, false, {}, {}},
        {"bodies and triggers", {segment(0.0f, 0.0f, 10.0f)}, false, {0}, {"Child"}},
        {"static only", {segment(0.0f, 0.0f, 10.0f)}, true, {0}, {"Wall"}},
        {"misses skipped", {segment(5.0f, 0.0f, 10.0f), segment(0.0f, 10.0f, 0.0f), segment(0.0f, 4.0f, 4.4f)},
         false, {1}, {"Wall"}},
        {"too short to reach", {segment(0.0f, 0.0f, 2.0f)}, false, {}, {}},
    };
    for (const Case& c : cases)
    {
        dynamic_array<BatchedRaycast> rays;
        for (const BatchedRaycast& ray : c.rays)
            rays.push_back(ray);
        dynamic_array<BatchedRaycastResult> results;
        results.resize_initialized(rays.size(), BatchedRaycastResult());
        // The return value is the number of hits, and those hits are packed at the front of the
        // array. Entries from count onwards carry no result, so a ray is matched to its hit
        // through index, not through its slot.
        const int count = raycast.BatchIntersect(rays, results, kAllLayers, c.staticOnly);
        ASSERT_EQ((int)c.indices.size(), count) << c.what;
        for (int i = 0; i < count; ++i)
        {
            EXPECT_EQ(c.indices[i], results[i].index) << c.what;
            Object* collider = Object::IDToPointer(results[i].colliderInstanceID);
            ASSERT_NE(nullptr, collider) << c.what;
            EXPECT_EQ(c.hits[i], static_cast<Collider*>(collider)->GetGameObject().GetName()) << c.what;
        }
    }

    // What a result carries.
    dynamic_array<BatchedRaycast> rays;
    rays.push_back(segment(0.2f, 0.0f, 10.0f));
    rays.push_back(segment(0.0f, 9.0f, 0.0f));
    dynamic_array<BatchedRaycastResult> results;
    results.resize_initialized(2, BatchedRaycastResult());
    ASSERT_EQ(2, raycast.BatchIntersect(rays, results, kAllLayers, false));
    EXPECT_EQ(0, results[0].index);
    EXPECT_TRUE(CompareApproximately(Vector3f(2.5f, 0.2f, 0.0f), results[0].point, 1e-4f));
    EXPECT_TRUE(CompareApproximately(Vector3f(-1.0f, 0.0f, 0.0f), results[0].normal, 1e-4f));
    EXPECT_EQ(bodyBox.GetInstanceID(), results[0].colliderInstanceID);
    EXPECT_EQ(body.GetInstanceID(), results[0].rigidBodyOrColliderInstanceID);
    EXPECT_EQ(1, results[1].index);
    EXPECT_TRUE(CompareApproximately(Vector3f(5.5f, 0.0f, 0.0f), results[1].point, 1e-4f));
    // The wall has no rigid body, so the second ID falls back to the collider's own.
    const int wallID = results[1].colliderInstanceID;
    EXPECT_EQ(wallID, results[1].rigidBodyOrColliderInstanceID);

    // Triggers are skipped even while queries hit them, and outside the layer mask nothing is found.
    m_Manager->SetRaycastsHitTriggers(true);
    rays.clear();
    // This segment crosses the trigger at 1 to 2 and stops at 2.2, short of the child's box at
    // 2.5, so a trigger is the one thing it could hit.
    rays.push_back(segment(0.0f, 0.0f, 2.2f));
    EXPECT_EQ(0, raycast.BatchIntersect(rays, results, kAllLayers, false));
    rays[0] = segment(0.0f, 0.0f, 10.0f);
    EXPECT_EQ(0, raycast.BatchIntersect(rays, results, 0, false));
}

// A results array shorter than the batch grows to one slot per ray instead of being written past its end.
TEST_F(SceneQueryTest, BatchIntersectGrowsAShortResultsArray)
{
    StaticBox("Wall", Vector3f(5.0f, 0.0f, 0.0f));
    dynamic_array<BatchedRaycast> rays;
    for (int i = 0; i < 3; ++i)
        rays.push_back(BatchedRaycast(i, Vector3f(0.0f, 0.1f * (float)i, 0.0f), Vector3f(10.0f, 0.1f * (float)i, 0.0f)));
    dynamic_array<BatchedRaycastResult> results;
    // The results array starts empty here. The three rays run at heights 0, 0.1 and 0.2, all
    // within the wall's half height of 0.5, so each one needs a slot.
    ASSERT_EQ(3, GetRaycastInterface()->BatchIntersect(rays, results, kAllLayers, false));
    ASSERT_EQ(3u, results.size());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(i, results[i].index);
        EXPECT_TRUE(CompareApproximately(Vector3f(4.5f, 0.1f * (float)i, 0.0f), results[i].point, 1e-4f));
    }
    // A longer array keeps its size.
    results.resize_initialized(5, BatchedRaycastResult());
    EXPECT_EQ(3, GetRaycastInterface()->BatchIntersect(rays, results, kAllLayers, false));
    EXPECT_EQ(5u, results.size());
}

// The broad phase keeps at most 256 candidate shapes: a nearer box beyond them is not seen.
TEST_F(SceneQueryTest, BatchIntersectConsidersAtMost256Shapes)
{
    // Centres run from 3.0 to 5.55 and all the boxes overlap the ray, so they fill the 256
    // candidates exactly. The nearest face is at 3.0 - 0.5 = 2.5.
    for (int i = 0; i < 256; ++i)
        StaticBox("Far", Vector3f(3.0f + 0.01f * (float)i, 0.0f, 0.0f));
    dynamic_array<BatchedRaycast> rays;
    rays.push_back(BatchedRaycast(0, Vector3f(0.0f, 0.0f, 0.0f), Vector3f(10.0f, 0.0f, 0.0f)));
    dynamic_array<BatchedRaycastResult> results;
    ASSERT_EQ(1, GetRaycastInterface()->BatchIntersect(rays, results, kAllLayers, false));
    EXPECT_NEAR(2.5f, results[0].point.x, 1e-4f);

    // The 257th shape is nearer, but the candidates are full.
    StaticBox("Near", Vector3f(1.0f, 0.0f, 0.0f));
    ASSERT_EQ(1, GetRaycastInterface()->BatchIntersect(rays, results, kAllLayers, false));
    EXPECT_NEAR(2.5f, results[0].point.x, 1e-4f);
    // The nearer box is there for a plain ray cast.
    RaycastHit hit;
    ASSERT_TRUE(m_Manager->Raycast(AlongX(), 100.0f, hit, kAllLayers));
    EXPECT_FLOAT_EQ(0.5f, hit.m_Distance);
}

// The interface's casts reach the manager's; a hit names the body's game object before the collider's.
TEST_F(SceneQueryTest, RaycastInterface)
{
    ASSERT_NE(nullptr, GetRaycastInterface());
    IRaycast& raycast = *GetRaycastInterface();
    StaticBox("Wall", Vector3f(8.0f, 0.0f, 0.0f));
    Rigidbody& body = KinematicBody("Body", Vector3f(4.0f, 0.0f, 0.0f));
    Korva::GameObject& child = NewObject("Child", &body.GetGameObject());
    Add<SphereCollider>(child).SetRadius(0.5f);

    RaycastHit hit;
    ASSERT_TRUE(raycast.Raycast(AlongX(), 100.0f, kAllLayers, hit));
    EXPECT_STREQ("Child", NameOf(hit.m_Collider));
    EXPECT_FLOAT_EQ(3.5f, hit.m_Distance);
    EXPECT_EQ(&body.GetGameObject(), raycast.GetGameObjectForRaycastHit(hit));

    dynamic_array<RaycastHit> hits;
    // The empty entry put in beforehand shows that the interface appends to the caller's list,
    // unlike the manager's own list, which is cleared on each call. The two real hits therefore
    // start at index 1.
    hits.push_back(RaycastHit());
    raycast.RaycastAll(AlongX(), 100.0f, kAllLayers, hits);
    ASSERT_EQ(3u, hits.size());
    EXPECT_EQ(nullptr, hits[0].m_Collider);
    std::vector<std::string> names = {NameOf(hits[1].m_Collider), NameOf(hits[2].m_Collider)};
    // Sorted because the order of the hits is not part of what is checked.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"Child", "Wall"}), names);
    for (size_t i = 1; i < 3; ++i)
        if (std::string(NameOf(hits[i].m_Collider)) == "Wall")
            EXPECT_EQ(&hits[i].m_Collider->GetGameObject(), raycast.GetGameObjectForRaycastHit(hits[i]));
    EXPECT_EQ(nullptr, raycast.GetGameObjectForRaycastHit(RaycastHit()));

    // Unpublished by the clean-up, published again by the initialisation.
    PhysXRaycast::CleanupClass();
    EXPECT_EQ(nullptr, GetRaycastInterface());
    PhysXRaycast::InitializeClass();
    EXPECT_NE(nullptr, GetRaycastInterface());
}
