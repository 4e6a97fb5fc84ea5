// Ray, line and point queries of the 2D world.
#include <algorithm>
#include <cmath>

#include <box2d/b2_body.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_world.h>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"

namespace
{
// Replaces an infinite distance so that a cast gets a finite end point. RaycastAll also multiplies
// the fractions of such casts by it, which turns them back into distances.
const float kQueryInfiniteDistance2D = 100000.0f;
// Compared with a squared length, so segments of about 1.19e-7 units or less are not cast.
const float kQueryMinSegmentSqr2D = 1.4210855e-14f;
const float kQueryDepthLimit2D = 3.4028235e38f;
const float kQueryParallelEpsilon2D = 0.000001f;

// Missing settings count as switched on, so queries also work without the manager.
bool QueriesHitTriggers2D()
{
    const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    return settings == nullptr || settings->m_RaycastsHitTriggers;
}

bool QueriesStartInColliders2D()
{
    const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    return settings == nullptr || settings->m_RaycastsStartInColliders;
}

// Puts the range in ascending order, so callers may pass it either way: (5, -5) becomes (-5, 5).
// GetRayIntersectionAll depends on this, as its end depth is below the start when the ray runs
// towards negative z. A reversed infinite pair is only swapped, and the comparisons in
// QueryCandidate2D handle infinities as well.
void NormalizeDepthRange2D(float& minDepth, float& maxDepth)
{
    if (minDepth == -INFINITY)
        minDepth = -kQueryDepthLimit2D;
    if (maxDepth == INFINITY)
        maxDepth = kQueryDepthLimit2D;
    if (!(minDepth < maxDepth))
        std::swap(minDepth, maxDepth);
}

// Depth is the world z of the collider's transform, or 0 without a transform. The 2D library knows
// nothing of it, so filtering and sorting by depth happen here.
float ColliderDepth2D(const Collider2D* collider)
{
    const Transform* transform = collider->GetGameObject().QueryComponentTransform();
    return transform != nullptr ? transform->GetPosition().z : 0.0f;
}

// The collider of a fixture when it passes the trigger, layer and depth filters.
Collider2D* QueryCandidate2D(b2Fixture* fixture, int layerMask, float minDepth, float maxDepth)
{
    if (fixture->IsSensor() && !QueriesHitTriggers2D())
        return nullptr;
    // The fixture's user data must hold a Collider2D pointer or null. Both null tests come before
    // GetGameObject, whose result is used as a reference.
    Collider2D* collider = reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer);
    if (collider == nullptr || collider->GetGameObjectPtr() == nullptr)
        return nullptr;
    const unsigned layer = collider->GetGameObject().GetLayer();
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined. Layer
    // 3 passes when the mask has bit value 8 set.
    if (layer >= 32 || (layerMask & (1u << layer)) == 0)
        return nullptr;
    // Both bounds belong to the range: a collider at depth 5 passes a range of 5 to 5.
    const float depth = ColliderDepth2D(collider);
    if (depth < minDepth || depth > maxDepth)
        return nullptr;
    return collider;
}

bool IsFinite2D(const Vector2f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}
}

// Finds the colliders under a point in two stages: the world's box query proposes fixtures, then
// ReportFixture tests each one exactly. The results go straight into the caller's array, held by
// reference, so that array must outlive the query object.
class OverlapPointQuery2D : public b2QueryCallback
{
public:
    OverlapPointQuery2D(const Vector2f& point, int layerMask, float minDepth, float maxDepth,
                        dynamic_array<Collider2D*>& results)
        : m_Point(point), m_LayerMask(layerMask), m_MinDepth(minDepth), m_MaxDepth(maxDepth), m_Results(results)
    {
    }

    int RunQuery()
    {
        m_Results.clear();
        b2World* world = GetPhysicsWorld2D();
        // A point the library cannot place finds nothing.
        if (world == nullptr || !IsFinite2D(m_Point))
            return 0;
        b2AABB box;
        // A box of no size still finds the fixtures around the point, because the library compares
        // it with their bounding boxes. Those boxes are larger than the shapes, hence the exact
        // test in ReportFixture.
        box.lowerBound = box.upperBound = b2Vec2(m_Point.x, m_Point.y);
        world->QueryAABB(this, box);
        // Lowest z first, which is the collider OverlapPoint picks. Colliders at equal depth come
        // in no fixed order, as std::sort is not stable.
        std::sort(m_Results.begin(), m_Results.end(), [](const Collider2D* a, const Collider2D* b) {
            return ColliderDepth2D(a) < ColliderDepth2D(b);
        });
        return (int)m_Results.size();
    }

    bool ReportFixture(b2Fixture* fixture) override
    {
        Collider2D* collider = QueryCandidate2D(fixture, m_LayerMask, m_MinDepth, m_MaxDepth);
        // A collider may own several fixtures but is listed once. Only accepted colliders are in
        // the list, so a fixture that misses the point does not keep a later one of the same
        // collider from matching. Returning true keeps the box query going.
        if (collider == nullptr || std::find(m_Results.begin(), m_Results.end(), collider) != m_Results.end())
            return true;
        if (fixture->TestPoint(b2Vec2(m_Point.x, m_Point.y)))
            m_Results.push_back(collider);
        return true;
    }

private:
    Vector2f m_Point;
    int m_LayerMask;
    float m_MinDepth;
    float m_MaxDepth;
    dynamic_array<Collider2D*>& m_Results;
};

// Collects at most one hit per collider along a segment. RunQuery first adds the colliders that
// contain the start point, then lets the world call ReportFixture for each fixture the segment
// crosses, and finally sorts by fraction.
class Raycast2DQuery : public b2RayCastCallback
{
public:
    Raycast2DQuery(const Vector2f& start, const Vector2f& end, int layerMask, float minDepth, float maxDepth,
                   dynamic_array<RaycastHit2D>& results)
        : m_LayerMask(layerMask), m_MinDepth(minDepth), m_MaxDepth(maxDepth), m_Start(start), m_End(end),
          m_Results(results)
    {
    }

    int RunQuery()
    {
        const Vector2f segment = m_End - m_Start;
        const float lengthSqr = SqrMagnitude(segment);
        const bool castable = lengthSqr > kQueryMinSegmentSqr2D;
        if (QueriesStartInColliders2D())
        {
            // The library's ray cast does not report a polygon or circle that contains the start
            // point, so these colliders come from a point query and get distance and fraction 0.
            dynamic_array<Collider2D*> inside(kMemTempAlloc);
            GetPhysicsManager2D()->OverlapPointAll(m_Start, m_LayerMask, m_MinDepth, m_MaxDepth, inside);
            // With no surface crossed, the normal points back along the cast: a segment of (3, 4)
            // has length 5 and gives (-0.6, -0.8). A segment too short to cast gets a zero normal,
            // which avoids dividing by zero.
            const Vector2f back = castable ? -segment / std::sqrt(lengthSqr) : Vector2f::zero;
            for (Collider2D* collider : inside)
            {
                RaycastHit2D hit;
                hit.centroid = hit.point = m_Start;
                hit.normal = back;
                hit.distance = 0.0f;
                hit.fraction = 0.0f;
                hit.collider = collider;
                m_Results.push_back(hit);
            }
        }
        // The library aborts on a segment of no length.
        if (castable && GetPhysicsWorld2D() != nullptr && IsFinite2D(m_Start) && IsFinite2D(m_End))
        {
            // Fixtures are reported in the order of the library's tree, not by distance, so the
            // sort has to follow the cast. Hits at the start have fraction 0 and go to the front.
            GetPhysicsWorld2D()->RayCast(this, b2Vec2(m_Start.x, m_Start.y), b2Vec2(m_End.x, m_End.y));
            std::sort(m_Results.begin(), m_Results.end(),
                      [](const RaycastHit2D& a, const RaycastHit2D& b) { return a.fraction < b.fraction; });
        }
        return (int)m_Results.size();
    }

    float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction) override
    {
        Collider2D* collider = QueryCandidate2D(fixture, m_LayerMask, m_MinDepth, m_MaxDepth);
        // Returning -1 tells the library to ignore this fixture and carry on with the segment
        // unchanged.
        if (collider == nullptr)
            return -1.0f;
        RaycastHit2D hit;
        hit.centroid = hit.point = Vector2f(point.x, point.y);
        hit.normal = Vector2f(normal.x, normal.y);
        hit.distance = fraction > 0.0f ? Magnitude(hit.point - m_Start) : 0.0f;
        hit.fraction = fraction;
        hit.collider = collider;
        // Keeps the nearest hit when a collider has several fixtures: after 0.6, a report at 0.25
        // replaces it, and one at 0.8 is dropped. A collider already found at the start has
        // fraction 0, so nothing replaces it.
        for (RaycastHit2D& found : m_Results)
        {
            if (found.collider != collider)
                continue;
            if (fraction < found.fraction)
                found = hit;
            return 1.0f;
        }
        m_Results.push_back(hit);
        // Returning 1 leaves the segment at full length. Returning the fraction would clip it
        // there and lose the colliders behind.
        return 1.0f;
    }

private:
    int m_LayerMask;
    float m_MinDepth;
    float m_MaxDepth;
    Vector2f m_Start;
    Vector2f m_End;
    dynamic_array<RaycastHit2D>& m_Results;
};

// Turns origin, direction and distance into a segment for Raycast2DQuery. The direction's length
// does not matter: (0, 5) with distance 10 ends 10 units above the origin. A zero direction makes
// the segment a point, so only colliders containing the origin can be found.
int Physics2DManager::RaycastAll(const Vector2f& origin, const Vector2f& direction, float distance, int layerMask,
                                 float minDepth, float maxDepth, dynamic_array<RaycastHit2D>& results)
{
    const float lengthSqr = SqrMagnitude(direction);
    const Vector2f unit = lengthSqr > 0.0f ? direction / std::sqrt(lengthSqr) : Vector2f::zero;
    const bool infinite = distance == INFINITY;
    if (infinite)
        distance = kQueryInfiniteDistance2D;
    Vector2f end = origin + unit * distance;
    // A huge finite distance such as 1e30 overflows when squared, so the end falls back to the
    // finite limit. If the origin itself is not finite, the end stays so too, and RunQuery skips
    // the cast.
    if (!std::isfinite(Magnitude(end - origin)))
        end = origin + unit * kQueryInfiniteDistance2D;
    NormalizeDepthRange2D(minDepth, maxDepth);
    const size_t first = results.size();
    Raycast2DQuery query(origin, end, layerMask, minDepth, maxDepth, results);
    query.RunQuery();
    // For an infinite distance the fraction is reported as a distance: a hit 25 units away has
    // fraction 0.00025 of the 100000 cast, which becomes 25.
    if (infinite)
        for (size_t i = first; i < results.size(); ++i)
            results[i].fraction *= kQueryInfiniteDistance2D;
    return (int)(results.size() - first);
}

int Physics2DManager::Raycast(const Vector2f& origin, const Vector2f& direction, float distance, int layerMask,
                              float minDepth, float maxDepth, RaycastHit2D* results, int capacity)
{
    if (capacity <= 0 || results == nullptr)
        return 0;
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    const int found = RaycastAll(origin, direction, distance, layerMask, minDepth, maxDepth, hits);
    // The hits are sorted by fraction, so a small buffer receives the nearest ones.
    const int count = std::min(found, capacity);
    std::copy(hits.begin(), hits.begin() + count, results);
    return count;
}

int Physics2DManager::LinecastAll(const Vector2f& start, const Vector2f& end, int layerMask, float minDepth,
                                  float maxDepth, dynamic_array<RaycastHit2D>& results)
{
    NormalizeDepthRange2D(minDepth, maxDepth);
    const size_t first = results.size();
    Raycast2DQuery query(start, end, layerMask, minDepth, maxDepth, results);
    query.RunQuery();
    return (int)(results.size() - first);
}

// Replaces the content of results, since RunQuery clears the array before searching.
int Physics2DManager::OverlapPointAll(const Vector2f& point, int layerMask, float minDepth, float maxDepth,
                                      dynamic_array<Collider2D*>& results)
{
    NormalizeDepthRange2D(minDepth, maxDepth);
    OverlapPointQuery2D query(point, layerMask, minDepth, maxDepth, results);
    return query.RunQuery();
}

Collider2D* Physics2DManager::OverlapPoint(const Vector2f& point, int layerMask, float minDepth, float maxDepth)
{
    dynamic_array<Collider2D*> colliders(kMemTempAlloc);
    return OverlapPointAll(point, layerMask, minDepth, maxDepth, colliders) > 0 ? colliders[0] : nullptr;
}

// Works in two passes. The ray is flattened to xy and cast as a line, which yields candidate
// colliders between the ray's start and end depths. Each candidate is then tested at the point
// where the real ray meets its depth. A ray straight along z flattens to a point, so its
// candidates come only from the overlap test at the start.
int Physics2DManager::GetRayIntersectionAll(const Vector3f& origin, const Vector3f& direction, float distance,
                                            int layerMask, dynamic_array<RaycastHit2D>& results)
{
    results.clear();
    const float length = Magnitude(direction);
    const Ray ray(origin, length > 0.0f ? direction / length : Vector3f::zero);
    const Vector3f& unit = ray.m_Direction;
    // Later multiplies t, the length along the ray: distance 50 gives 0.02, so t = 10 becomes 0.2.
    // For an infinite distance it stays 1 and leaves t as it is.
    float scale = 1.0f;
    if (distance == INFINITY)
        distance = kQueryInfiniteDistance2D;
    else
        scale = 1.0f / distance;
    const float endZ = origin.z + distance * unit.z;
    // A ray that does not change depth meets no depth plane at a single point. This also covers a
    // zero direction and a zero distance, and the negated comparison rejects NaN.
    if (!(std::fabs(origin.z - endZ) > kQueryParallelEpsilon2D))
        return 0;

    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    const Vector2f start(origin.x, origin.y);
    LinecastAll(start, start + Vector2f(unit.x, unit.y) * distance, layerMask, origin.z, endZ, hits);
    if (origin.z < unit.z)
        std::sort(hits.begin(), hits.end(), [](const RaycastHit2D& a, const RaycastHit2D& b) {
            return ColliderDepth2D(a.collider) < ColliderDepth2D(b.collider);
        });
    else
        std::sort(hits.begin(), hits.end(), [](const RaycastHit2D& a, const RaycastHit2D& b) {
            return ColliderDepth2D(a.collider) > ColliderDepth2D(b.collider);
        });
    for (RaycastHit2D& hit : hits)
    {
        // The plane z = depth: a collider at depth 5 gets normal (0, 0, 1) and constant -5.
        const Plane plane(0.0f, 0.0f, 1.0f, -ColliderDepth2D(hit.collider));
        float t = 0.0f;
        if (!IntersectRayPlane(ray, plane, &t))
            continue;
        // The direction has length 1, so t is a distance. From (0, 0, -10) along (0.6, 0, 0.8), a
        // collider at z = -2 gives t = 10 and the point (6, 0).
        const Vector2f point = start + Vector2f(unit.x, unit.y) * t;
        // The flattened line may cross a collider at a place the ray reaches only at another
        // depth, so the exact point decides. Hits that pass keep the normal of the line cast.
        if (!hit.collider->OverlapPoint(point))
            continue;
        hit.centroid = hit.point = point;
        hit.distance = hit.fraction = t * scale;
        results.push_back(hit);
    }
    return (int)results.size();
}

int Physics2DManager::GetRayIntersection(const Vector3f& origin, const Vector3f& direction, float distance,
                                         int layerMask, RaycastHit2D* results, int capacity)
{
    if (capacity <= 0 || results == nullptr)
        return 0;
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    const int found = GetRayIntersectionAll(origin, direction, distance, layerMask, hits);
    const int count = std::min(found, capacity);
    std::copy(hits.begin(), hits.begin() + count, results);
    return count;
}

// Asks for one hit only. The caller's hit is written only when the result is true.
bool Physics2DManager::Raycast(const Ray& ray, float distance, int layerMask, RaycastHit2D& hit)
{
    return GetRayIntersection(ray.m_Origin, ray.m_Direction, distance, layerMask, &hit, 1) == 1;
}

// A collider attached to a rigidbody is represented by the rigidbody's object, which may differ
// from the collider's own.
Korva::GameObject* Physics2DManager::GetGameObjectForRaycastHit(const RaycastHit2D& hit)
{
    if (hit.collider == nullptr)
        return nullptr;
    if (Rigidbody2D* rigidbody = hit.collider->GetRigidbody())
        return rigidbody->GetGameObjectPtr();
    return hit.collider->GetGameObjectPtr();
}
