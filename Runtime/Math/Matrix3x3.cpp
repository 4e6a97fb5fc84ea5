/*
 * Implements a 3x3 matrix stored column by column, so element (row, column) sits at row + column *
 * 3. Inversion goes through a 4x4 copy and the general 4x4 routine. The rotation between two
 * directions is built in a plain array indexed by row first, then copied in element by element.
 */
#include "Runtime/Math/Matrix3x3.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "Runtime/Math/Matrix4x4.h"

Matrix3x3f::Matrix3x3f(const float data[9])
{
    std::memcpy(m_Data, data, sizeof(m_Data));
}

Matrix3x3f::Matrix3x3f(const Matrix4x4f& m)
{
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            Get(r, c) = m.Get(r, c);
}

Matrix3x3f& Matrix3x3f::SetIdentity()
{
    SetScale(Vector3f::one);
    return *this;
}

Matrix3x3f& Matrix3x3f::SetScale(const Vector3f& scale)
{
    std::memset(m_Data, 0, sizeof(m_Data));
    Get(0, 0) = scale.x;
    Get(1, 1) = scale.y;
    Get(2, 2) = scale.z;
    return *this;
}

Matrix3x3f& Matrix3x3f::operator*=(const Matrix3x3f& m)
{
    // The product is built aside because each result element needs the old values, and m may be
    // this same matrix. The result applies m first, then the old matrix.
    float r[9];
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            r[row + c * 3] = Get(row, 0) * m.Get(0, c) + Get(row, 1) * m.Get(1, c) + Get(row, 2) * m.Get(2, c);
    std::memcpy(m_Data, r, sizeof(r));
    return *this;
}

bool Matrix3x3f::Invert()
{
    Matrix4x4f m(*this);
    // The matrix is overwritten even when this returns false, so callers must test the result
    // before using it.
    bool success = InvertMatrix4x4_Full(m.GetPtr(), m.GetPtr());
    *this = Matrix3x3f(m);
    return success;
}

bool Matrix3x3f::InvertTranspose()
{
    bool success = Invert();
    // Swapping the three mirrored off-diagonal pairs transposes in place; elements 0, 4 and 8 stay
    // put.
    std::swap(m_Data[1], m_Data[3]);
    std::swap(m_Data[2], m_Data[6]);
    std::swap(m_Data[5], m_Data[7]);
    return success;
}

void Matrix3x3f::SetFromToRotation(const Vector3f& from, const Vector3f& to)
{
    float mtx[3][3];
    fromToRotation(from.GetPtr(), to.GetPtr(), mtx);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            Get(r, c) = mtx[r][c];
}

Vector3f Matrix3x3f::MultiplyPoint3(const Vector3f& v) const
{
    return Vector3f(m_Data[0] * v.x + m_Data[3] * v.y + m_Data[6] * v.z,
                    m_Data[1] * v.x + m_Data[4] * v.y + m_Data[7] * v.z,
                    m_Data[2] * v.x + m_Data[5] * v.y + m_Data[8] * v.z);
}

// Both inputs must have unit length, since their dot product is used as the cosine of the angle.
void fromToRotation(const float from[3], const float to[3], float mtx[3][3])
{
    const double kEpsilon = 0.000001;
    const Vector3f f(from), t(to);
    const float e = Dot(f, t);

    // Parallel vectors have a zero cross product, which would make the division for h below 0 / 0.
    if ((double)e > 1.0 - kEpsilon)
    {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                mtx[r][c] = (r == c) ? 1.0f : 0.0f;
        return;
    }

    if ((double)e < -1.0 + kEpsilon)
    {
        // Nearly opposite: a half turn about an axis perpendicular to from.
        Vector3f left(0.0f, f.z, -f.y);
        // The first candidate vanishes when from lies along x; this one is also perpendicular to
        // from and is then near unit length.
        if ((double)Dot(left, left) < kEpsilon)
            left = Vector3f(-f.z, 0.0f, f.x);
        left = Normalize(left);
        const Vector3f up = Cross(left, f);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                mtx[r][c] = -f[r] * f[c] + up[r] * up[c] - left[r] * left[c];
        // The matrix negates f and left and keeps up, so up is the axis of the half turn.
        return;
    }

    const Vector3f v = Cross(f, t);
    // For unit vectors this equals 1 / (1 + e). Turning x onto y gives e = 0, v = (0, 0, 1) and h
    // = 1, so mtx[1][0] is 1 and mtx[0][1] is -1.
    const float h = (1.0f - e) / Dot(v, v);
    const float hvx = h * v.x, hvz = h * v.z, hvxy = hvx * v.y, hvxz = hvx * v.z, hvyz = hvz * v.y;
    mtx[0][0] = e + hvx * v.x;
    mtx[0][1] = hvxy - v.z;
    mtx[0][2] = hvxz + v.y;
    mtx[1][0] = hvxy + v.z;
    mtx[1][1] = e + h * v.y * v.y;
    mtx[1][2] = hvyz - v.x;
    mtx[2][0] = hvxz - v.y;
    mtx[2][1] = hvyz + v.x;
    mtx[2][2] = e + hvz * v.z;
}
