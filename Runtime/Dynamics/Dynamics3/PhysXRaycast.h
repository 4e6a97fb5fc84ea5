#pragma once

// The ray-cast interface over the physics manager's scene: batched segment casts for particle collisions, and the
// manager's closest and all-hits casts for other modules.
#include "Platform/RigidBodyKit/RigidBodyKit.h"
#include "Runtime/Geometry/IRaycast.h"

class PhysXRaycast : public IRaycast
{
public:
    enum
    {
        kMaxBatchShapes = 256 // candidate shapes of one batch
    };

    // Created and published with SetRaycastInterface; deleted and unpublished.
    static void InitializeClass();
    static void CleanupClass();

    int BatchIntersect(const dynamic_array<BatchedRaycast>& rays, dynamic_array<BatchedRaycastResult>& results,
                       int layerMask, bool staticOnly) const override;
    bool Raycast(const Ray& ray, float maxDistance, int layerMask, RaycastHit& hit) override;
    void RaycastAll(const Ray& ray, float maxDistance, int layerMask, dynamic_array<RaycastHit>& hits) override;
    Korva::GameObject* GetGameObjectForRaycastHit(const RaycastHit& hit) override;

    // The closest non-trigger hit along the unit ray within length among the candidates whose bounds meet the
    // segment's box.
    static bool Intersect(const Vector3f& start, const Vector3f& direction, float length, rbk::Shape* const* shapes,
                          const AABB* bounds, int count, BatchedRaycastResult& result);
};
