#pragma once

#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Collider;
namespace Korva
{
class GameObject;
}

// A ray hit, laid out like the script-side value type field for field (the script copy holds the collider's
// script object where this holds the collider).
struct RaycastHit
{
    Vector3f m_Point;
    Vector3f m_Normal;
    int m_FaceID = -1; // the source mesh's triangle for a mesh; -1 for shapes without faces
    float m_Distance = 0.0f;
    Vector2f m_UV;     // barycentric coordinates on the triangle
    Collider* m_Collider = nullptr;
};

// One segment of a batched ray cast.
struct BatchedRaycast
{
    int32_t index; // owned by the caller, not read by the ray-cast code
    Vector3f start;
    Vector3f end;

    BatchedRaycast() : index(0) {}
    BatchedRaycast(int32_t inIndex, const Vector3f& inStart, const Vector3f& inEnd)
        : index(inIndex), start(inStart), end(inEnd) {}
};

// The closest hit of one ray of a batch.
struct BatchedRaycastResult
{
    int index; // the ray's position in the batch
    Vector3f point;
    Vector3f normal;
    int colliderInstanceID;
    int rigidBodyOrColliderInstanceID; // the collider's body, or the collider when it has none
};

// The ray-cast interface of the physics module (registered through SetRaycastInterface; null without the module).
class IRaycast
{
public:
    virtual ~IRaycast() {}

    // The closest non-trigger hit of every ray whose segment is longer than 1e-6, written in ray order from the
    // start of results (grown to the ray count when shorter); returns the number written.
    virtual int BatchIntersect(const dynamic_array<BatchedRaycast>& rays, dynamic_array<BatchedRaycastResult>& results,
                               int layerMask, bool staticOnly) const = 0;
    // The closest hit.
    virtual bool Raycast(const Ray& ray, float maxDistance, int layerMask, RaycastHit& hit) = 0;
    // Appends every hit.
    virtual void RaycastAll(const Ray& ray, float maxDistance, int layerMask, dynamic_array<RaycastHit>& hits) = 0;
    // The game object of the hit collider's body, else of the collider; null without a collider.
    virtual Korva::GameObject* GetGameObjectForRaycastHit(const RaycastHit& hit) = 0;

    // The box around both end points of every ray; an empty batch gives min +inf and max -inf.
    static MinMaxAABB ComputeBatchAABB(const dynamic_array<BatchedRaycast>& rays);
    // Whether the box spanned by the ray's end points touches or overlaps any of the boxes, tested in order.
    static bool IntersectAny(const BatchedRaycast& ray, const AABB* boxes, int count);
};
