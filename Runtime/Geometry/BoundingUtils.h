#pragma once

#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Matrix4x4f;

// The pyramid around a spot light's cone: the apex, then the four far corners.
struct SpotLightBounds
{
    Vector3f points[5];
};

// The eight corners of the clip cube [-1, 1]^3 taken to world space (divided by w; (0, 0, 0) when |w| <= 1e-7):
// near plane (-1,-1), (1,-1), (1,1), (-1,1), then the far plane in the same order.
void GetFrustumPoints(const Matrix4x4f& clipToWorld, Vector3f outPoints[8]);
// The slice of a frustum between the fractions nearFrac and farFrac of its near-to-far edges.
void GetFrustumPortion(const Vector3f in[8], float nearFrac, float farFrac, Vector3f out[8]);

// Clips one polygon by the plane, keeping the side where the signed distance is >= 0. out needs room for
// 2 * count points (count + 1 for a convex polygon); every intersection point is also appended to capPoints at
// *capCount (the caller zeroes it; capPoints needs room for count more). Returns whether anything was kept.
bool ClipPolysByPlane(uint8_t count, const Vector3f* poly, const Plane& plane, uint8_t* outCount, Vector3f* out,
                      uint8_t* capCount, Vector3f* capPoints);

// Clips the hull's faces (consecutive in points, faceCounts[i] points each) by the plane, projects what is kept
// with m (perspective divide) and grows bounds; x and y are then clamped to [-1, 1].
void CalcHullBounds(const Vector3f* points, const uint8_t* faceCounts, uint8_t faceCount, const Plane& plane,
                    const Matrix4x4f& m, MinMaxAABB& bounds);

// The frustum clipped by the scene box, each point followed by its projection along -lightDir onto the far side
// of the box. Appends to hull; nothing when the frustum misses the box.
void CalculateFocusedLightHull(const Vector3f frustum[8], const Vector3f& lightDir, const MinMaxAABB& sceneBounds,
                               dynamic_array<Vector3f>& hull);

// A sphere containing the frustum corners 0, 3, 5 and 7.
void CalculateBoundingSphereFromFrustumPoints(const Vector3f points[8], Vector3f& center, float& radius);
// The sphere through four points; for coplanar points, the sphere at their mean reaching the farthest of them.
void CalculateSphereFrom4Points(const Vector3f points[4], Vector3f& center, float& radius);

void CalculateSpotLightBounds(float range, float cotHalfAngle, const Matrix4x4f& lightToWorld, SpotLightBounds& out);

float TriangleArea3D(const Vector3f& a, const Vector3f& b, const Vector3f& c);
