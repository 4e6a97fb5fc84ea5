#pragma once

#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Geometry/Sphere.h"
#include "Runtime/Math/TransformType.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Math/float4.h"

class Matrix4x4f;

// Moller-Trumbore; t = 0 counts as a hit.
bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c);
bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c, float* t);

// Slab test. tEnter is negative when the origin is inside the box.
bool IntersectRayAABB(const Ray& ray, const AABB& box, float* tEnter, float* tExit);
bool IntersectRayAABB(const Ray& ray, const AABB& box, float* tEnter);

// Touching boxes do not intersect.
bool IntersectAABBAABB(const AABB& a, const AABB& b);
// Touching boxes intersect.
bool IntersectAABBAABBInclusive(const AABB& a, const AABB& b);
// Touching boxes intersect; out (optional) receives the overlap.
bool IntersectAABBAABB(const MinMaxAABB& a, const MinMaxAABB& b, MinMaxAABB* out);

bool IntersectAABBSphere(const AABB& box, const Sphere& sphere);
// box in the space of m; conservative for skewed matrices.
bool IntersectTransformedAABBSphere(const AABB& box, const Matrix4x4f& m, TransformType type, const Sphere& sphere);

// False when the box lies entirely behind one of the planes whose bit is set in mask.
bool IntersectAABBFrustum(const AABB& box, const Plane* planes, uint32_t mask);
bool IntersectAABBPlaneBounds(const AABB& box, const Plane* planes, int count);
bool IntersectAABBFrustumFull(const AABB& box, const Plane* planes);

// Repacks planes four at a time into (all normal x, all normal y, all normal z, all d); lanes past the last plane
// repeat it. out needs count rounded up to a multiple of 4 elements. Returns that number (0 for count < 1).
int PrepareOptimizedPlanes(const Plane* planes, int count, float4* out);
// The plane-bounds test over packed planes; count is the number of planes or lanes. True for count <= 0.
bool IntersectAABBPlaneBoundsOptimized(const AABB& box, const float4* planes, int count);

// Distance from p (xyz) to the nearest plane that has p behind it; 0 when p is behind none.
float PointDistanceToFrustum(const Vector4f& p, const Plane* planes, int count);

// t is written whenever the ray is not parallel; the result is t > 0.
bool IntersectRayPlane(const Ray& ray, const Plane& plane, float* t);
bool IntersectSegmentPlane(const Vector3f& p0, const Vector3f& p1, const Plane& plane, Vector3f* hit);
