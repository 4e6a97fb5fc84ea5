/*
 * Converts between quaternions, rotation matrices and Euler angles, and builds interpolated and
 * look-at rotations. Matrices are the common ground: Euler extraction and look rotations go
 * through a Matrix3x3f, and the 4x4 overloads share the 3x3 arithmetic. The matrix forms assume
 * unit quaternions, and angles are in radians.
 */
#include "Runtime/Math/Quaternion.h"

#include <cmath>

#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"

namespace
{
// Fills the 3x3 rotation of q through an element accessor.
template<class Setter>
void QuaternionToRotation(const Quaternionf& q, Setter set)
{
    // A quarter turn about z has z = w = 0.7071, so element (1, 0) is 0.7071 * 1.4142 = 1 and (0,
    // 0) is 0: x turns into y.
    const float x2 = q.x * 2.0f, y2 = q.y * 2.0f, z2 = q.z * 2.0f;
    set(0, 0, 1.0f - (q.y * y2 + q.z * z2));
    set(1, 0, q.x * y2 + q.w * z2);
    set(2, 0, q.x * z2 - q.w * y2);
    set(0, 1, q.x * y2 - q.w * z2);
    set(1, 1, 1.0f - (q.x * x2 + q.z * z2));
    set(2, 1, q.y * z2 + q.w * x2);
    set(0, 2, q.x * z2 + q.w * y2);
    set(1, 2, q.y * z2 - q.w * x2);
    set(2, 2, 1.0f - (q.x * x2 + q.y * y2));
}

const float kPI = 3.1415927f;
const float kTwoPI = 6.2831855f;

// Adds or removes one turn at most, which suffices for the asin and atan2 results passed in. The
// 0.0001 margin stops rounding noise around 0 from jumping to nearly a full turn.
float WrapAngle(float a)
{
    if (a < -0.0001f)
        return a + kTwoPI;
    if (a > kTwoPI - 0.0001f)
        return a - kTwoPI;
    return a;
}
}

void QuaternionToMatrix(const Quaternionf& q, Matrix3x3f& m)
{
    QuaternionToRotation(q, [&m](int r, int c, float v) { m.Get(r, c) = v; });
}

void QuaternionToMatrix(const Quaternionf& q, Matrix4x4f& m)
{
    QuaternionToRotation(q, [&m](int r, int c, float v) { m.Get(r, c) = v; });
    m.Get(3, 0) = m.Get(3, 1) = m.Get(3, 2) = 0.0f;
    m.Get(0, 3) = m.Get(1, 3) = m.Get(2, 3) = 0.0f;
    m.Get(3, 3) = 1.0f;
}

void MatrixToQuaternion(const Matrix3x3f& m, Quaternionf& q)
{
    const float trace = m.Get(0, 0) + m.Get(1, 1) + m.Get(2, 2);
    if (trace > 0.0f)
    {
        // For a unit quaternion the trace is 4w^2 - 1, so s is 2w here and becomes 1 / (4w) below.
        // A positive trace keeps w above 0.5, well away from a zero divisor.
        float s = std::sqrt(trace + 1.0f);
        q.w = s * 0.5f;
        s = 0.5f / s;
        q.x = (m.Get(2, 1) - m.Get(1, 2)) * s;
        q.y = (m.Get(0, 2) - m.Get(2, 0)) * s;
        q.z = (m.Get(1, 0) - m.Get(0, 1)) * s;
    }
    else
    {
        static const int kNext[3] = { 1, 2, 0 };
        // Otherwise solve for the largest of x, y and z first, to keep the divisor large. A half
        // turn about x has diagonal 1, -1, -1, so i = 0, s = 2 and q.x = 1.
        int i = m.Get(1, 1) > m.Get(0, 0) ? 1 : 0;
        if (m.Get(2, 2) > m.Get(i, i))
            i = 2;
        // i, j, k stay in cyclic order, which the sign of the w term depends on.
        const int j = kNext[i];
        const int k = kNext[j];
        float s = std::sqrt(m.Get(i, i) - m.Get(j, j) - m.Get(k, k) + 1.0f);
        q[i] = s * 0.5f;
        s = 0.5f / s;
        q.w = (m.Get(k, j) - m.Get(j, k)) * s;
        q[j] = (m.Get(j, i) + m.Get(i, j)) * s;
        q[k] = (m.Get(k, i) + m.Get(i, k)) * s;
    }
    q = Normalize(q);
}

void MatrixToQuaternion(const Matrix4x4f& m, Quaternionf& q)
{
    MatrixToQuaternion(Matrix3x3f(m), q);
}

Quaternionf EulerToQuaternion(const Vector3f& euler)
{
    const Quaternionf qx(std::sin(euler.x * 0.5f), 0.0f, 0.0f, std::cos(euler.x * 0.5f));
    const Quaternionf qy(0.0f, std::sin(euler.y * 0.5f), 0.0f, std::cos(euler.y * 0.5f));
    const Quaternionf qz(0.0f, 0.0f, std::sin(euler.z * 0.5f), std::cos(euler.z * 0.5f));
    return (qy * qx) * qz;
}

// At gimbal lock the z angle comes back as 0 with its turn folded into y, so the angles can differ
// from those that built q.
Vector3f QuaternionToEuler(const Quaternionf& q)
{
    Matrix3x3f m;
    QuaternionToMatrix(q, m);
    Vector3f euler;
    MatrixToEuler(m, euler);
    return euler;
}

bool MatrixToEuler(const Matrix3x3f& m, Vector3f& v)
{
    const float m12 = m.Get(1, 2);
    if (m12 < 0.999f && m12 > -0.999f)
    {
        // For qy * qx * qz, element (1, 2) is -sin(x). The atan2 pairs share a factor cos(x),
        // which is positive here and cancels.
        v.x = std::asin(-m12);
        v.y = std::atan2(m.Get(0, 2), m.Get(2, 2));
        v.z = std::atan2(m.Get(1, 0), m.Get(1, 1));
        v.x = WrapAngle(v.x);
        v.y = WrapAngle(v.y);
        v.z = WrapAngle(v.z);
        return true;
    }
    if (m12 <= -0.999f)
    {
        // With x at a quarter turn, y and z turn about the same axis and only y - z can be
        // recovered; it is all given to y. In the opposite case below it is y + z.
        v.x = kPI * 0.5f;
        v.y = std::atan2(m.Get(0, 1), m.Get(0, 0));
    }
    else
    {
        v.x = -kPI * 0.5f;
        v.y = std::atan2(-m.Get(0, 1), m.Get(0, 0));
    }
    v.z = 0.0f;
    v.x = WrapAngle(v.x);
    v.y = WrapAngle(v.y);
    return false;
}

Quaternionf Slerp(const Quaternionf& q1, const Quaternionf& q2, float t)
{
    Quaternionf to = q2;
    float d = Dot(q1, to);
    // q and -q are the same rotation, so flipping the sign picks the shorter arc.
    if (d < 0.0f)
    {
        to = -to;
        d = -d;
    }

    if (d < 0.95f)
    {
        // Weights by sines for constant angular speed. The 0.95 limit keeps sinA away from 0;
        // closer inputs use the normalised straight-line blend below.
        const float angle = std::acos(d);
        const float sinA = std::sin(angle);
        const float a = std::sin(t * angle), b = std::sin((1.0f - t) * angle);
        return Quaternionf((to.x * a + q1.x * b) / sinA, (to.y * a + q1.y * b) / sinA, (to.z * a + q1.z * b) / sinA,
                           (to.w * a + q1.w * b) / sinA);
    }

    if (Dot(q1, to) < 0.0f)
        to = -to;
    return Normalize(q1 + (to - q1) * t);
}

bool LookRotationToMatrix(const Vector3f& view, const Vector3f& up, Matrix3x3f* m)
{
    Vector3f z = view;
    const float zLength = Magnitude(z);
    if (zLength < Vector3f::epsilon)
    {
        m->SetIdentity();
        return false;
    }
    z /= zLength;

    // The length is |up| times the sine of the angle to view, so parallel vectors give zero. View
    // (0, 0, 1) with up (0, 1, 0) gives x = (1, 0, 0).
    Vector3f x = Cross(up, z);
    const float xLength = Magnitude(x);
    if (xLength < Vector3f::epsilon)
    {
        m->SetIdentity();
        return false;
    }
    x /= xLength;

    const Vector3f y = Cross(z, x);
    if (std::fabs(SqrMagnitude(y) - 1.0f) > 0.000001f)
        return false;

    m->SetColumn(0, x);
    m->SetColumn(1, y);
    m->SetColumn(2, z);
    return true;
}

bool LookRotationToQuaternion(const Vector3f& view, const Vector3f& up, Quaternionf* q)
{
    Matrix3x3f m;
    if (!LookRotationToMatrix(view, up, &m))
        return false;
    MatrixToQuaternion(m, *q);
    return true;
}
