/*
 * Works on boxes held as centre and half sizes or as minimum and maximum corners. Accumulating
 * points is done in the min/max form, which starts out empty, and converted back at the end. The
 * transforms move the centre as a point and compute new half sizes separately, so the result stays
 * axis aligned and encloses the turned box.
 */
#include "Runtime/Geometry/AABB.h"

#include <cmath>

#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"

void AABB::GetVertices(Vector3f outVertices[8]) const
{
    for (int i = 0; i < 8; ++i)
    {
        // The bits of i pick the sides: i = 5 (binary 101) gives the signs (+1, -1, +1).
        Vector3f sign((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f);
        outVertices[i] = m_Center + Scale(sign, m_Extent);
    }
}

bool AABB::IsInside(const Vector3f& p) const
{
    for (int i = 0; i < 3; ++i)
        if (p[i] < m_Center[i] - m_Extent[i] || p[i] > m_Center[i] + m_Extent[i])
            return false;
    return true;
}

void AABB::Encapsulate(const Vector3f& p)
{
    // Growing one side also moves the centre: centre 0 and extent 1, grown to a point at 3, give
    // min -1 and max 3, then centre 1 and extent 2.
    MinMaxAABB box(*this);
    box.Encapsulate(p);
    m_Center = (box.m_Min + box.m_Max) * 0.5f;
    m_Extent = (box.m_Max - box.m_Min) * 0.5f;
}

bool MinMaxAABB::IsValid() const
{
    return !(m_Min == Vector3f::infinityVec || m_Max == -Vector3f::infinityVec);
}

void MinMaxAABB::GetVertices(Vector3f outVertices[8]) const
{
    outVertices[0].Set(m_Min.x, m_Min.y, m_Min.z);
    outVertices[1].Set(m_Max.x, m_Min.y, m_Min.z);
    outVertices[2].Set(m_Max.x, m_Max.y, m_Min.z);
    outVertices[3].Set(m_Min.x, m_Max.y, m_Min.z);
    outVertices[4].Set(m_Min.x, m_Min.y, m_Max.z);
    outVertices[5].Set(m_Max.x, m_Min.y, m_Max.z);
    outVertices[6].Set(m_Max.x, m_Max.y, m_Max.z);
    outVertices[7].Set(m_Min.x, m_Max.y, m_Max.z);
}

void CalculateClosestPoint(const Vector3f& p, const AABB& box, Vector3f& closest, float& sqrDistance)
{
    Vector3f clamped;
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        const float d = p[i] - box.m_Center[i];
        float c = d;
        if (c < -box.m_Extent[i])
            c = -box.m_Extent[i];
        else if (c > box.m_Extent[i])
            c = box.m_Extent[i];
        // Zero between the two faces. With centre 0, extent 1 and p at 3, c is 1 and the excess of
        // 2 adds 4 to the sum.
        const float excess = d - c;
        sum += excess * excess;
        clamped[i] = c;
    }
    sqrDistance = sum;
    // Returning p itself avoids the rounding of centre plus offset.
    closest = (sum == 0.0f) ? p : box.m_Center + clamped;
}

float CalculateSqrDistance(const Vector3f& p, const AABB& box)
{
    Vector3f closest;
    float sqrDistance;
    CalculateClosestPoint(p, box, closest, sqrDistance);
    return sqrDistance;
}

MinMaxAABB AddAABB(const MinMaxAABB& a, const MinMaxAABB& b)
{
    MinMaxAABB result;
    if (a.IsValid())
        result.Encapsulate(a);
    if (b.IsValid())
        result.Encapsulate(b);
    return result;
}

namespace
{
// extent'[i] = sum_j |R(i, j) * extent[j]|.
template<class M>
Vector3f RotateExtent(const M& m, const Vector3f& extent)
{
    Vector3f result;
    // Absolute values keep the terms from cancelling: a 45 degree turn about z takes half sizes
    // (1, 1, 1) to x = 0.707 + 0.707 = 1.414.
    for (int i = 0; i < 3; ++i)
        result[i] = std::fabs(m.Get(i, 0) * extent.x) + std::fabs(m.Get(i, 1) * extent.y) +
                    std::fabs(m.Get(i, 2) * extent.z);
    return result;
}
}

void TransformAABB(const AABB& box, const Vector3f& position, const Quaternionf& rotation, AABB& out)
{
    Matrix3x3f m;
    QuaternionToMatrix(rotation, m);
    const Vector3f extent = RotateExtent(m, box.m_Extent);
    out.m_Center = position + m.MultiplyPoint3(box.m_Center);
    out.m_Extent = extent;
}

void TransformAABB(const AABB& box, const Matrix4x4f& m, AABB& out)
{
    // Held in a local until box has been read, so out may be the same object as box.
    const Vector3f extent = RotateExtent(m, box.m_Extent);
    out.m_Center = m.MultiplyPoint3(box.m_Center);
    out.m_Extent = extent;
}

void TransformAABBSlow(const AABB& box, const Matrix4x4f& m, AABB& out)
{
    Vector3f corners[8];
    box.GetVertices(corners);
    MinMaxAABB result;
    for (const Vector3f& corner : corners)
        result.Encapsulate(m.MultiplyPoint3(corner));
    out = AABB(result);
}

void InverseTransformAABB(const AABB& box, const Vector3f& position, const Quaternionf& rotation, AABB& out)
{
    Matrix3x3f m;
    QuaternionToMatrix(Conjugate(rotation), m);
    const Vector3f extent = RotateExtent(m, box.m_Extent);
    // Position comes off before the turn, the reverse of TransformAABB. The conjugate is the
    // inverse only for a unit quaternion.
    out.m_Center = m.MultiplyPoint3(box.m_Center - position);
    out.m_Extent = extent;
}

bool IsContainedInAABB(const MinMaxAABB& inner, const MinMaxAABB& outer)
{
    // The negated test makes a NaN in either box count as not contained.
    for (int i = 0; i < 3; ++i)
        if (!(inner.m_Min[i] >= outer.m_Min[i] && inner.m_Max[i] <= outer.m_Max[i]))
            return false;
    return true;
}
