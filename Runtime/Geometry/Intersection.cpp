/*
 * Yes/no and distance tests between rays, segments, triangles, boxes, spheres and sets of planes.
 * The functions keep no state: results come back as return values and through output pointers. Ray
 * distances are in multiples of the direction's length, so they are world distances only for a
 * unit direction. The plane-set tests share one rule, that a box is rejected once it lies wholly
 * behind a single plane, so a box outside the volume but behind no single plane still passes.
 */
#include "Runtime/Geometry/Intersection.h"

#include <cmath>
#include <limits>
#include <immintrin.h>

#include "Runtime/Math/Matrix4x4.h"

bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    float t;
    return IntersectRayTriangle(ray, a, b, c, &t);
}

bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c, float* outT)
{
    const Vector3f e1 = b - a;
    const Vector3f e2 = c - a;
    const Vector3f pv = Cross(ray.m_Direction, e2);
    const float det = Dot(e1, pv);
    // det nears zero when the ray runs parallel to the triangle or the triangle has no area.
    // Taking the absolute value lets triangles of either winding be hit.
    if (std::fabs(det) < 0.000001f)
        return false;

    const Vector3f s = ray.m_Origin - a;
    const float u = Dot(s, pv) / det;
    // u is the weight of b and v, below, the weight of c; the hit is inside when neither is
    // negative and their sum is at most 1.
    if (u < 0.0f || u > 1.0f)
        return false;

    const Vector3f qv = Cross(s, e1);
    const float v = Dot(ray.m_Direction, qv) / det;
    if (v < 0.0f || u + v > 1.0f)
        return false;

    const float t = Dot(e2, qv) / det;
    if (t < 0.0f)
        return false;
    *outT = t;
    return true;
}

bool IntersectRayAABB(const Ray& ray, const AABB& box, float* tEnter, float* tExit)
{
    float enter = -std::numeric_limits<float>::infinity();
    float exit = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i)
    {
        const float g = box.m_Center[i] - ray.m_Origin[i];
        // A zero component gives an infinite inverse. With the origin between the slab faces the
        // interval is then -inf to +inf and narrows nothing; outside them both ends get the same
        // infinity.
        const float invDir = 1.0f / ray.m_Direction[i];
        float t1 = (g + box.m_Extent[i]) * invDir;
        float t2 = (g - box.m_Extent[i]) * invDir;
        // Orders the two crossings for rays running in the negative direction. With g = 5, extent
        // 1 and direction 1 they are 6 and 4, so the ray enters at 4 and exits at 6.
        if (t1 > t2)
        {
            const float tmp = t1;
            t1 = t2;
            t2 = tmp;
        }
        // A NaN (zero direction on a slab face) narrows nothing.
        if (t1 > enter)
            enter = t1;
        if (t2 < exit)
            exit = t2;
        // The intervals of the axes no longer overlap, or the box lies wholly behind the origin.
        // The outputs are written only on a hit.
        if (exit < enter || exit < 0.0f)
            return false;
    }
    *tEnter = enter;
    *tExit = exit;
    return true;
}

bool IntersectRayAABB(const Ray& ray, const AABB& box, float* tEnter)
{
    float tExit;
    return IntersectRayAABB(ray, box, tEnter, &tExit);
}

bool IntersectAABBAABB(const AABB& a, const AABB& b)
{
    // The comparison is negated so that a NaN in either box counts as no intersection.
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(a.m_Center[i] - b.m_Center[i]) < a.m_Extent[i] + b.m_Extent[i]))
            return false;
    return true;
}

bool IntersectAABBAABBInclusive(const AABB& a, const AABB& b)
{
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(a.m_Center[i] - b.m_Center[i]) <= a.m_Extent[i] + b.m_Extent[i]))
            return false;
    return true;
}

bool IntersectAABBAABB(const MinMaxAABB& a, const MinMaxAABB& b, MinMaxAABB* out)
{
    for (int i = 0; i < 3; ++i)
        if (a.m_Min[i] > b.m_Max[i] || a.m_Max[i] < b.m_Min[i])
            return false;
    if (out)
    {
        out->m_Min = max(a.m_Min, b.m_Min);
        out->m_Max = min(a.m_Max, b.m_Max);
    }
    return true;
}

bool IntersectAABBSphere(const AABB& box, const Sphere& sphere)
{
    // Both sides are squared, which avoids a square root; a sphere that only touches the box does
    // not count.
    return CalculateSqrDistance(sphere.m_Center, box) < sphere.m_Radius * sphere.m_Radius;
}

bool IntersectTransformedAABBSphere(const AABB& box, const Matrix4x4f& m, TransformType type, const Sphere& sphere)
{
    const Vector3f axes[3] = { m.GetAxisX(), m.GetAxisY(), m.GetAxisZ() };

    // type must describe m truthfully, since the axes are not checked against it here.
    if ((type & kNonUniformScaleTransform) == 0)
    {
        // Rotation with at most a uniform scale: test in the box's space.
        const float s = (type == kNoScaleTransform) ? 1.0f : 1.0f / Magnitude(axes[0]);
        const float s2 = s * s;
        const Vector3f offset = sphere.m_Center - m.GetPosition();
        // One factor of s normalizes the axis and the other undoes the scale. With scale 2, an
        // offset of 4 along an axis gives a dot product of 8, times 0.25 is 2 in box space.
        const Vector3f local(Dot(offset, axes[0]) * s2, Dot(offset, axes[1]) * s2, Dot(offset, axes[2]) * s2);
        const float radius = sphere.m_Radius * s;
        return CalculateSqrDistance(local, box) < radius * radius;
    }

    const Vector3f boxCenter = m.MultiplyPoint3(box.m_Center);
    const Vector3f delta = sphere.m_Center - boxCenter;
    const float radiusSqr = sphere.m_Radius * sphere.m_Radius;
    // A sphere that contains the box centre hits whatever the axes look like.
    if (SqrMagnitude(delta) < radiusSqr)
        return true;

    Vector3f normals[3];
    float lengths[3];
    for (int i = 0; i < 3; ++i)
    {
        lengths[i] = Magnitude(axes[i]);
        normals[i] = lengths[i] > 0.0f ? axes[i] / lengths[i] : axes[i];
    }

    float skew = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        // For unit axes this is the cosine of the angle between them, 0 when they are
        // perpendicular. The three pairs are 0-1, 1-2 and 2-0.
        const float d = std::fabs(Dot(normals[i], normals[(i + 1) % 3]));
        if (d > skew)
            skew = d;
    }

    const bool skewed = skew > 0.0001f;
    float halfSizes[3];
    if (skewed)
    {
        // The face normals of the skewed box are the rows of the inverse of its unit-axis basis.
        Matrix4x4f basis;
        basis.SetBasis(normals[0], normals[1], normals[2]);
        Matrix4x4f inverse;
        InvertMatrix4x4_General3D(basis.GetPtr(), inverse.GetPtr());
        for (int i = 0; i < 3; ++i)
        {
            Vector3f n(inverse.Get(i, 0), inverse.Get(i, 1), inverse.Get(i, 2));
            const float length = Magnitude(n);
            // A normal too short to normalize becomes zero, which makes its half size and its
            // separation zero, so that axis never rejects the sphere.
            normals[i] = length > Vector3f::epsilon ? n / length : Vector3f::zero;
            // The other two axes lie in this face, so only this one adds thickness across it. An
            // axis of length 2 leaning 60 degrees from the normal gives an extent of 1 a half size
            // of 1.
            halfSizes[i] = box.m_Extent[i] * Dot(axes[i], normals[i]);
        }
    }
    else
    {
        for (int i = 0; i < 3; ++i)
            halfSizes[i] = box.m_Extent[i] * lengths[i];
    }

    float separation[3];
    for (int i = 0; i < 3; ++i)
    {
        const float s = std::fabs(Dot(delta, normals[i])) - std::fabs(halfSizes[i]);
        separation[i] = s > 0.0f ? s : 0.0f;
    }

    if (skewed)
    {
        // Skewed normals are not perpendicular, so their separations cannot be combined by
        // Pythagoras. The largest one never exceeds the true distance, so a real hit is not lost,
        // though a near miss may be reported as a hit.
        float largest = separation[0];
        for (int i = 1; i < 3; ++i)
            if (separation[i] > largest)
                largest = separation[i];
        return largest < sphere.m_Radius;
    }
    // With perpendicular normals the squares add up to the squared distance from the sphere centre
    // to the box; separations 3, 4 and 0 give 25.
    return separation[0] * separation[0] + separation[1] * separation[1] + separation[2] * separation[2] < radiusSqr;
}

namespace
{
inline bool IsAABBBehindPlane(const AABB& box, const Plane& p)
{
    const Vector3f& n = p.normal;
    const float distance = n.x * box.m_Center.x + n.y * box.m_Center.y + n.z * box.m_Center.z + p.d;
    // The box's half size projected on the normal, so distance + radius belongs to the corner
    // farthest along it. For normal (1, 0, 0), d = 0, centre x = -3 and extent 2 the sum is -1:
    // behind.
    const float radius = std::fabs(n.x) * box.m_Extent.x + std::fabs(n.y) * box.m_Extent.y +
                         std::fabs(n.z) * box.m_Extent.z;
    return distance + radius < 0.0f;
}
}

bool IntersectAABBFrustum(const AABB& box, const Plane* planes, uint32_t mask)
{
    // The loop ends after the highest set bit, so planes beyond it are not read and a zero mask
    // accepts the box. The k < 32 check comes first because shifting by 32 is undefined.
    for (int k = 0; k < 32 && (mask >> k) != 0; ++k)
        if (((mask >> k) & 1) && IsAABBBehindPlane(box, planes[k]))
            return false;
    return true;
}

bool IntersectAABBPlaneBounds(const AABB& box, const Plane* planes, int count)
{
    for (int k = 0; k < count; ++k)
        if (IsAABBBehindPlane(box, planes[k]))
            return false;
    return true;
}

bool IntersectAABBFrustumFull(const AABB& box, const Plane* planes)
{
    return IntersectAABBPlaneBounds(box, planes, 6);
}

int PrepareOptimizedPlanes(const Plane* planes, int count, float4* out)
{
    if (count < 1)
        return 0;
    // Six planes give 8 lanes: planes 0 to 3, then 4, 5, 5, 5. A repeated plane cannot change the
    // outcome of the test.
    const int lanes = (count + 3) & ~3;
    for (int g = 0; g < lanes; g += 4)
    {
        float4* group = out + g;
        for (int lane = 0; lane < 4; ++lane)
        {
            int index = g + lane;
            if (index >= count)
                index = count - 1;
            const Plane& p = planes[index];
            group[0][lane] = p.normal.x;
            group[1][lane] = p.normal.y;
            group[2][lane] = p.normal.z;
            group[3][lane] = p.d;
        }
    }
    return lanes;
}

bool IntersectAABBPlaneBoundsOptimized(const AABB& box, const float4* planes, int count)
{
    const __m128 cx = _mm_set1_ps(box.m_Center.x), cy = _mm_set1_ps(box.m_Center.y), cz = _mm_set1_ps(box.m_Center.z);
    const __m128 ex = _mm_set1_ps(box.m_Extent.x), ey = _mm_set1_ps(box.m_Extent.y), ez = _mm_set1_ps(box.m_Extent.z);
    const __m128 signMask = _mm_set1_ps(-0.0f);
    const __m128 zero = _mm_setzero_ps();
    // A count of 6 or 8 visits the same two groups. The loads below need planes aligned to 16
    // bytes.
    for (int g = 0; g < count; g += 4)
    {
        const __m128 nx = _mm_load_ps(&planes[g][0]);
        const __m128 ny = _mm_load_ps(&planes[g + 1][0]);
        const __m128 nz = _mm_load_ps(&planes[g + 2][0]);
        const __m128 d = _mm_load_ps(&planes[g + 3][0]);
        // Same order of operations as the one-plane test.
        const __m128 distance =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, cx), _mm_mul_ps(ny, cy)), _mm_mul_ps(nz, cz)), d);
        // Clearing the sign bit with andnot takes the absolute value of four components at once.
        const __m128 radius = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_andnot_ps(signMask, nx), ex),
                                                    _mm_mul_ps(_mm_andnot_ps(signMask, ny), ey)),
                                         _mm_mul_ps(_mm_andnot_ps(signMask, nz), ez));
        // One lane below zero is enough to reject the box, as it is wholly behind that plane.
        if (_mm_movemask_ps(_mm_cmplt_ps(_mm_add_ps(distance, radius), zero)) != 0)
            return false;
    }
    return true;
}

float PointDistanceToFrustum(const Vector4f& p, const Plane* planes, int count)
{
    const Vector3f point(p.x, p.y, p.z);
    float nearest = 0.0f;
    bool found = false;
    for (int k = 0; k < count; ++k)
    {
        const float distance = planes[k].GetDistanceToPoint(point);
        // Among negative distances the largest is the closest plane: -5, -2 and 3 select -2, and
        // the result is 2. found lets the first negative value replace the initial 0.
        if (distance < 0.0f && (!found || distance > nearest))
        {
            nearest = distance;
            found = true;
        }
    }
    return found ? -nearest : 0.0f;
}

bool IntersectRayPlane(const Ray& ray, const Plane& plane, float* t)
{
    const float denominator = Dot(plane.normal, ray.m_Direction);
    if (std::fabs(denominator) <= 0.000001f)
        return false;
    *t = (-Dot(plane.normal, ray.m_Origin) - plane.d) / denominator;
    // A ray that starts on the plane gets t = 0 and does not count as a hit.
    return *t > 0.0f;
}

bool IntersectSegmentPlane(const Vector3f& p0, const Vector3f& p1, const Plane& plane, Vector3f* hit)
{
    const Vector3f direction = p1 - p0;
    const float denominator = Dot(plane.normal, direction);
    // The denominator shrinks with the segment's length, so a very short segment is treated like a
    // parallel one.
    if (std::fabs(denominator) <= 0.000001f)
        return false;
    const float t = (-Dot(plane.normal, p0) - plane.d) / denominator;
    // Both end points count. Signed distances of 3 at p0 and -1 at p1 give t = -3 / -4 = 0.75.
    if (t < 0.0f || t > 1.0f)
        return false;
    *hit = p0 + direction * t;
    return true;
}
