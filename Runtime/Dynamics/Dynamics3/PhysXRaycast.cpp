/*
 * Casts batches of short segments against the physics scene and forwards single casts to the
 * physics manager. A batch first collects candidate shapes with one overlap of a box around all
 * its rays, then tests each ray against the candidates' world bounds, and only then against their
 * exact geometry. This trades one scene query for many small local tests. The single instance is
 * published through the raycast interface between InitializeClass and CleanupClass.
 */
#include "Runtime/Dynamics/Dynamics3/PhysXRaycast.h"

#include <cmath>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Dynamics/Dynamics3/Collider.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
PhysXRaycast* gRaycast = nullptr;

const float kBatchBoundsGrowth = 1e-5f;
const float kMinSegmentLength = 1e-6f;
const rbk::QueryFlags kBatchStaticFlags = rbk::eSTATIC | rbk::ePREFILTER;                // 5
const rbk::QueryFlags kBatchFlags = rbk::eSTATIC | rbk::eDYNAMIC | rbk::ePREFILTER;      // 7
const rbk::HitFlags kBatchHitFlags = rbk::ePOSITION | rbk::eNORMAL;                       // 3

// Keeps the first full batch of candidates and stops the query there.
class CandidateCallback : public rbk::OverlapCallback
{
public:
    CandidateCallback(rbk::OverlapHit* buffer, uint32_t size) : rbk::OverlapCallback(buffer, size) {}
    bool processTouches(const rbk::OverlapHit*, uint32_t) override { return false; }
};

rbk::Pose ShapeGlobalPose(const rbk::Shape& shape)
{
    // The local pose is relative to the actor, so the actor's pose is applied on top of it to
    // reach world space.
    return shape.getActor()->getGlobalPose().transform(shape.getLocalPose());
}
}

void PhysXRaycast::InitializeClass()
{
    gRaycast = KORVA_NEW(PhysXRaycast, kMemPhysics)();
    SetRaycastInterface(gRaycast);
}

void PhysXRaycast::CleanupClass()
{
    // Unpublished before it is deleted, so the interface does not hand out a dangling pointer.
    SetRaycastInterface(nullptr);
    if (gRaycast != nullptr)
        KORVA_DELETE(gRaycast, kMemPhysics);
}

// Returns the number of results written. They are packed from slot 0 and carry their ray's index:
// if only rays 1 and 4 of six hit, the return value is 2 and the first two slots hold indices 1
// and 4. Later slots are left as they were, so callers must stop at the returned count.
int PhysXRaycast::BatchIntersect(const dynamic_array<BatchedRaycast>& rays,
                                 dynamic_array<BatchedRaycastResult>& results, int layerMask, bool staticOnly) const
{
    rbk::Scene* scene = GetDynamicsScene();
    if (scene == nullptr || rays.empty())
        return 0;

    // Broad phase: one overlap with the batch's box.
    MinMaxAABB batchBounds = ComputeBatchAABB(rays);
    // Rays lying in one plane give a box without thickness; the growth gives it a small extent on
    // that axis.
    const Vector3f growth(kBatchBoundsGrowth, kBatchBoundsGrowth, kBatchBoundsGrowth);
    batchBounds.m_Min -= growth;
    batchBounds.m_Max += growth;
    const Vector3f center = (batchBounds.m_Min + batchBounds.m_Max) * 0.5f;
    const Vector3f half = (batchBounds.m_Max - batchBounds.m_Min) * 0.5f;

    rbk::OverlapHit* hits = static_cast<rbk::OverlapHit*>(
        KORVA_MALLOC(kMemTempAlloc, sizeof(rbk::OverlapHit) * kMaxBatchShapes));
    CandidateCallback candidates(hits, kMaxBatchShapes);
    // Accepting shapes as touches lets the overlap gather many of them instead of ending at a
    // single blocking one.
    CastFilter filter(rbk::QueryHitType::eTOUCH, layerMask);
    scene->overlap(rbk::BoxGeometry(half), rbk::Pose(center), candidates,
                   rbk::QueryFilterData(staticOnly ? kBatchStaticFlags : kBatchFlags), &filter);
    const int count = (int)candidates.nbTouches;
    if (count == 0)
    {
        KORVA_FREE(kMemTempAlloc, hits);
        return 0;
    }
    rbk::Shape** shapes = static_cast<rbk::Shape**>(KORVA_MALLOC(kMemTempAlloc, sizeof(rbk::Shape*) * count));
    AABB* bounds = static_cast<AABB*>(KORVA_MALLOC(kMemTempAlloc, sizeof(AABB) * count));
    for (int i = 0; i < count; ++i)
    {
        shapes[i] = hits[i].shape;
        // World bounds are computed once per shape here and reused for each ray below.
        const rbk::Bounds3 world =
            rbk::GeometryQuery::getWorldBounds(shapes[i]->getGeometry().any(), ShapeGlobalPose(*shapes[i]));
        bounds[i] = AABB(world.getCenter(), world.getExtents());
    }

    // The caller's array holds one slot per ray at least: never write past its end.
    if (results.size() < rays.size())
        results.resize_initialized(rays.size(), BatchedRaycastResult());
    int written = 0;
    for (size_t i = 0; i < rays.size(); ++i)
    {
        const BatchedRaycast& ray = rays[i];
        // The cheap box test comes first and spares most work for rays that pass no candidate.
        if (!IntersectAny(ray, bounds, count))
            continue;
        const Vector3f segment = ray.end - ray.start;
        const float length = Magnitude(segment);
        // The negated comparison also skips a NaN length, and it keeps the division below away
        // from zero.
        if (!(length > kMinSegmentLength))
            continue;
        BatchedRaycastResult result;
        if (Intersect(ray.start, segment / length, length, shapes, bounds, count, result))
        {
            result.index = (int)i;
            results[written++] = result;
        }
    }
    KORVA_FREE(kMemTempAlloc, bounds);
    KORVA_FREE(kMemTempAlloc, shapes);
    KORVA_FREE(kMemTempAlloc, hits);
    return written;
}

bool PhysXRaycast::Intersect(const Vector3f& start, const Vector3f& direction, float length,
                             rbk::Shape* const* shapes, const AABB* bounds, int count, BatchedRaycastResult& result)
{
    // The segment's box is built from its midpoint: length 4 along -x from the origin gives centre
    // -2 and half extent -2, which Abs turns into 2.
    const Vector3f half = direction * (length * 0.5f);
    const AABB segment(start + half, Abs(half));
    bool found = false;
    float closest = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        if (!IntersectAABBAABBInclusive(segment, bounds[i]))
            continue;
        rbk::Shape* shape = shapes[i];
        rbk::RaycastHit hit;
        if (rbk::GeometryQuery::raycast(start, direction, shape->getGeometry().any(), ShapeGlobalPose(*shape), length,
                                        kBatchHitFlags, 1, &hit) == 0)
            continue;
        // Triggers and shapes without a collider are dropped before the distance is compared, so
        // they cannot hide a solid shape behind them.
        const Collider* collider = static_cast<const Collider*>(shape->userData);
        if (collider == nullptr || collider->GetIsTrigger())
            continue;
        // Squared distances order hits the same way as distances and need no root. On a tie the
        // earlier candidate stays.
        const float distance2 = SqrMagnitude(hit.position - start);
        if (found && distance2 >= closest)
            continue;
        found = true;
        closest = distance2;
        result.point = hit.position;
        result.normal = hit.normal;
        result.colliderInstanceID = collider->GetInstanceID();
        const Rigidbody* body = collider->GetRigidbody();
        result.rigidBodyOrColliderInstanceID = body != nullptr ? body->GetInstanceID() : collider->GetInstanceID();
    }
    return found;
}

bool PhysXRaycast::Raycast(const Ray& ray, float maxDistance, int layerMask, RaycastHit& hit)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    return manager != nullptr && manager->Raycast(ray, maxDistance, hit, layerMask);
}

void PhysXRaycast::RaycastAll(const Ray& ray, float maxDistance, int layerMask, dynamic_array<RaycastHit>& hits)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (manager == nullptr)
        return;
    // The returned list belongs to the manager and is refilled by its next RaycastAll, so the hits
    // are copied. They are appended to whatever the caller's array already holds.
    const dynamic_array<RaycastHit>& found = manager->RaycastAll(ray, maxDistance, layerMask);
    for (const RaycastHit& hit : found)
        hits.push_back(hit);
}

Korva::GameObject* PhysXRaycast::GetGameObjectForRaycastHit(const RaycastHit& hit)
{
    Collider* collider = hit.m_Collider;
    if (collider == nullptr)
        return nullptr;
    // A collider that belongs to a body reports the body's object, which may be a different object
    // from the collider's own.
    if (Rigidbody* body = collider->GetRigidbody())
        return body->GetGameObjectPtr();
    return collider->GetGameObjectPtr();
}
