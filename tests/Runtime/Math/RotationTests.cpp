/*
 * Checks conversions between Euler angles, quaternions and matrices, and the routines that build
 * rotations or orthonormal vectors from directions. Expected values come from closed formulas,
 * from double-precision matrices, or from properties a correct result must have, such as
 * orthonormal columns and a determinant of 1. The cases are picked to reach special branches:
 * gimbal lock, half turns, opposite or parallel vectors, and vectors too short to normalise.
 * Quaternions are compared with care for sign, since q and -q describe one rotation.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "tests/Runtime/Math/MathTestHelpers.h"

using namespace mathtest;

namespace
{
// Builds a unit quaternion from the half angle: the axis scaled by sin(angle / 2) and w =
// cos(angle / 2). The axis may have any non-zero length, as it is normalised first.
Quaternionf AxisAngle(Vector3f axis, float angle)
{
    axis = Normalize(axis);
    const float s = std::sin(angle * 0.5f);
    return Quaternionf(axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f));
}

void ExpectMatrixNear(const Matrix3x3f& m, const DMatrix& reference, double tolerance, const char* what)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m.Get(r, c), reference(r, c), tolerance) << what << " (" << r << "," << c << ")";
}

DMatrix ToD(const Matrix3x3f& m)
{
    DMatrix d = DMatrix::Identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            d(r, c) = m.Get(r, c);
    return d;
}

// A matrix is a pure rotation when its transpose times itself is identity and its determinant is
// +1. The first check alone would also accept a mirrored basis, whose determinant is -1.
void ExpectRotation(const Matrix3x3f& m, const char* what)
{
    const DMatrix d = ToD(m);
    DMatrix transposed = d;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            transposed(r, c) = d(c, r);
    ExpectMatrixNear(Matrix3x3f(Matrix4x4f::identity), transposed * d, 1e-5, what);
    // Widening to 4x4 adds only a 1 in the corner, so the determinant stays that of the 3x3 part.
    Matrix4x4f m4(m);
    EXPECT_NEAR(m4.GetDeterminant(), 1.0, 1e-5) << what;
}
}

TEST(Rotation, MatrixToEulerIdentityAndGimbalLock)
{
    Matrix3x3f m;
    m.SetIdentity();
    // Starts away from zero, so the check below proves that all three angles are written.
    Vector3f e(9, 9, 9);
    EXPECT_TRUE(MatrixToEuler(m, e));
    EXPECT_EQ(e, Vector3f(0, 0, 0));

    // -90 degrees about x: m(1,2) = 1, the lower lock.
    QuaternionToMatrix(AxisAngle(Vector3f::xAxis, -1.5707964f), m);
    EXPECT_FALSE(MatrixToEuler(m, e));
    // The angle is reported as 3 * pi / 2 = 4.712389 instead of -pi / 2, because angles are
    // wrapped into the range from 0 to 2 pi.
    EXPECT_FLOAT_EQ(e.x, 4.712389f);
    EXPECT_FLOAT_EQ(e.y, std::atan2(-m.Get(0, 1), m.Get(0, 0)));
    // In gimbal lock y and z turn about the same line, so only their combination can be recovered.
    // It is all given to y, z is set to zero, and the return value false tells the caller.
    EXPECT_EQ(e.z, 0.0f);

    // +90 degrees about x, then 0.5 about y: the upper lock keeps the y angle.
    QuaternionToMatrix(AxisAngle(Vector3f::yAxis, 0.5f) * AxisAngle(Vector3f::xAxis, 1.5707964f), m);
    EXPECT_FALSE(MatrixToEuler(m, e));
    EXPECT_FLOAT_EQ(e.x, 1.5707964f);
    EXPECT_NEAR(e.y, 0.5f, 1e-6f);
    EXPECT_EQ(e.z, 0.0f);
}

TEST(Rotation, EulerRoundTripsAndWraps)
{
    // Negative angles come back with a full turn added: -0.1 becomes 6.2831855 - 0.1, about 6.183.
    // Angles that are already positive, such as 3.0, are returned unchanged.
    struct Case { Vector3f in, out; };
    const Case cases[] = {
        { Vector3f(0.1f, 0.2f, 0.3f), Vector3f(0.1f, 0.2f, 0.3f) },
        { Vector3f(-0.1f, 0, 0), Vector3f(6.2831855f - 0.1f, 0, 0) },
        { Vector3f(0, -0.5f, 0), Vector3f(0, 6.2831855f - 0.5f, 0) },
        { Vector3f(0, 0, 3.0f), Vector3f(0, 0, 3.0f) },
    };
    for (const Case& c : cases)
    {
        const Vector3f e = QuaternionToEuler(EulerToQuaternion(c.in));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(e[i], c.out[i], 2e-6f) << c.in.x << " " << c.in.y << " " << c.in.z << " component " << i;
    }
}

TEST(Rotation, EulerToQuaternionIsYThenXThenZProduct)
{
    Random rnd(21);
    for (int i = 0; i < 30; ++i)
    {
        // The range reaches slightly past a full turn in both directions, so the sine and cosine
        // of the half angles take both signs.
        const Vector3f e = rnd.Vector(-6.3f, 6.3f);
        const Quaternionf q = EulerToQuaternion(e);

        // Hamilton product qy * qx * qz in double.
        const double hx = e.x * 0.5, hy = e.y * 0.5, hz = e.z * 0.5;
        // The z term is negative because y times x gives -z in quaternion multiplication.
        // Reversing the order to qx * qy would flip just that sign.
        const double yx[4] = { std::cos(hy) * std::sin(hx), std::sin(hy) * std::cos(hx), -std::sin(hy) * std::sin(hx),
                               std::cos(hy) * std::cos(hx) }; // (x, y, z, w) of qy * qx
        const double sz = std::sin(hz), cz = std::cos(hz);
        const double expected[4] = { yx[0] * cz + yx[1] * sz, yx[1] * cz - yx[0] * sz, yx[2] * cz + yx[3] * sz,
                                     yx[3] * cz - yx[2] * sz };
        // No sign correction is made here, unlike in the tests that accept -q, so
        // EulerToQuaternion must return this very quaternion.
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(q[k], expected[k], 1e-6) << "case " << i << " component " << k;

        // As a matrix: Ry * Rx * Rz, so z acts first.
        Matrix3x3f m;
        QuaternionToMatrix(q, m);
        ExpectMatrixNear(m, AxisRotation(1, e.y) * AxisRotation(0, e.x) * AxisRotation(2, e.z), 2e-6, "euler matrix");

        // Back to angles: the same rotation (angles may differ by the wrap or the equivalent triple).
        Matrix3x3f back;
        QuaternionToMatrix(EulerToQuaternion(QuaternionToEuler(q)), back);
        ExpectMatrixNear(back, ToD(m), 2e-5, "round trip");
    }
}

TEST(Rotation, MatrixToQuaternionBranches)
{
    // The trace of a rotation matrix is 1 + 2 * cos(angle). For 0.5 it is about 2.76, but for 2.9
    // and above it is negative, and the conversion must then start from the largest diagonal
    // element. For a half turn about x the diagonal is (1, -1, -1).
    struct Case { const char* branch; Vector3f axis; float angle; };
    const Case cases[] = {
        { "positive trace", Vector3f(1, 2, 3), 0.5f },
        { "x largest", Vector3f(1, 0, 0), 3.1415927f },
        { "x largest, off axis", Vector3f(1, 0.2f, 0.1f), 3.0f },
        { "y largest", Vector3f(0, 1, 0), 3.1415927f },
        { "y largest, off axis", Vector3f(0.1f, 1, -0.3f), 3.0f },
        { "z largest", Vector3f(0, 0, 1), 3.1415927f },
        { "z largest, off axis", Vector3f(-0.2f, 0.1f, 1), 2.9f },
    };
    for (const Case& c : cases)
    {
        const Quaternionf expected = AxisAngle(c.axis, c.angle);
        Matrix3x3f m;
        QuaternionToMatrix(expected, m);
        Quaternionf q;
        MatrixToQuaternion(m, q);
        EXPECT_NEAR(Magnitude(q), 1.0f, 1e-6f) << c.branch;
        // q and -q are the same rotation.
        const float sign = Dot(q, expected) < 0.0f ? -1.0f : 1.0f;
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(q[k] * sign, expected[k], 1e-5f) << c.branch << " component " << k;

        Quaternionf from4;
        MatrixToQuaternion(Matrix4x4f(m), from4);
        // The 4x4 overload has to take the same path as the 3x3 one, so the results are compared
        // directly, without sign handling.
        EXPECT_EQ(from4, q) << c.branch;
    }
}

TEST(Rotation, FromToRotation)
{
    // Inputs are unit vectors. For equal vectors the cross product vanishes and for opposite ones
    // the turning axis is not unique, so both need their own handling. Opposite cases are judged
    // only by where from ends up and by the result being a rotation.
    struct Case { Vector3f from, to; };
    const Case cases[] = {
        { Vector3f(0, 0.6f, 0.8f), Vector3f(0, 0.6f, 0.8f) },  // equal: identity
        { Vector3f(1, 0, 0), Vector3f(-1, 0, 0) },             // opposite, first helper axis is zero
        { Vector3f(0, 0.6f, 0.8f), Vector3f(0, -0.6f, -0.8f) }, // opposite
        { Vector3f(1, 0, 0), Vector3f(0, 1, 0) },
        { Normalize(Vector3f(1, 2, 3)), Normalize(Vector3f(-3, 1, 0.5f)) },
    };
    for (const Case& c : cases)
    {
        Matrix3x3f m;
        m.SetFromToRotation(c.from, c.to);
        EXPECT_TRUE(CompareApproximately(m.MultiplyVector3(c.from), c.to, 1e-5f))
            << c.from.x << "," << c.from.y << "," << c.from.z << " -> " << c.to.x << "," << c.to.y << "," << c.to.z;
        ExpectRotation(m, "from-to");
    }

    Matrix3x3f equal;
    equal.SetFromToRotation(Vector3f::zAxis, Vector3f::zAxis);
    // Equal inputs must give the exact identity, with no rounding left over.
    EXPECT_EQ(Matrix4x4f(equal).IsIdentity(0.0f), true);

    Random rnd(23);
    for (int i = 0; i < 20; ++i)
    {
        const Vector3f from = Normalize(rnd.Vector(-1, 1)), to = Normalize(rnd.Vector(-1, 1));
        Matrix3x3f m;
        m.SetFromToRotation(from, to);
        EXPECT_TRUE(CompareApproximately(m.MultiplyVector3(from), to, 1e-5f)) << "case " << i;
        ExpectRotation(m, "random from-to");
    }
}

TEST(Rotation, Slerp)
{
    const Quaternionf a = AxisAngle(Vector3f(1, 2, 3), 0.4f);
    // a and -a are the same rotation, so after Slerp takes the shorter way both ends coincide and
    // each t has to return a.
    for (float t : { 0.0f, 0.3f, 1.0f })
        EXPECT_TRUE(CompareApproximately(Slerp(a, -a, t), a, 1e-6f)) << t;

    // d = 0.95 exactly takes the normalised linear branch.
    const Quaternionf q1(0, 0, 0, 1), q2(std::sqrt(1.0f - 0.95f * 0.95f), 0, 0, 0.95f);
    // Guards the setup: if rounding moved the dot product off 0.95, the checks below would no
    // longer test the boundary itself.
    ASSERT_EQ(Dot(q1, q2), 0.95f);
    const float t = 0.25f;
    const Quaternionf linear = Normalize(q1 + (q2 - q1) * t);
    const double theta = std::acos(0.95);
    const double spherical = std::sin(t * theta) / std::sin(theta) * q2.x;
    const Quaternionf result = Slerp(q1, q2, t);
    EXPECT_TRUE(CompareApproximately(result, linear, 1e-7f));
    // Shows that the two formulas can be told apart here: x is about 0.0793 on the spherical path
    // and about 0.0788 on the linear one.
    EXPECT_GT(std::fabs(result.x - spherical), 1e-4);

    // Below 0.95: the spherical formula, against double precision; the shorter way round for negative dots.
    Random rnd(29);
    for (int i = 0; i < 20; ++i)
    {
        Quaternionf p = rnd.Rotation(), q = rnd.Rotation();
        // Stops at 0.9 rather than 0.95 to stay clear of the linear branch, whose results differ
        // from the formula used below.
        if (std::fabs(Dot(p, q)) >= 0.9f)
            continue;
        const float s = rnd.Range(0, 1);
        const Quaternionf r = Slerp(p, q, s);
        const double d = Dot(p, q);
        const double sign = d < 0 ? -1.0 : 1.0;
        const double angle = std::acos(std::fabs(d));
        for (int k = 0; k < 4; ++k)
        {
            // The sign is applied to q and not to p, so the result starts at p itself when s is 0.
            const double expected = (sign * q[k] * std::sin(s * angle) + p[k] * std::sin((1 - s) * angle)) / std::sin(angle);
            EXPECT_NEAR(r[k], expected, 1e-5) << "case " << i;
        }
        // Negating q must not matter, because the shorter way round is chosen in both cases.
        EXPECT_TRUE(CompareApproximately(Slerp(p, -q, s), r, 1e-6f));
    }
}

// Failure leaves different results behind: the matrix version resets its output to identity, while
// the quaternion version leaves its output alone. Both outputs are filled with odd values first so
// that the difference is visible.
TEST(Rotation, LookRotation)
{
    struct Case { Vector3f view, up; bool success; };
    const Case cases[] = {
        { Vector3f(0, 2, 0), Vector3f(0, 1, 0), false }, // parallel to up
        { Vector3f(0, 0, 0), Vector3f(0, 1, 0), false }, // zero view
        { Vector3f(0, 0, 1e-6f), Vector3f(0, 1, 0), false },
        { Vector3f(0, 0, 5), Vector3f(0, 1, 0), true },
        { Vector3f(1, -2, 3), Vector3f(0.3f, 1, 0), true },
    };
    for (const Case& c : cases)
    {
        Matrix3x3f m;
        m.SetScale(Vector3f(7, 7, 7));
        EXPECT_EQ(LookRotationToMatrix(c.view, c.up, &m), c.success);
        if (!c.success)
        {
            EXPECT_TRUE(Matrix4x4f(m).IsIdentity(0.0f));
            Quaternionf q(1, 2, 3, 4);
            EXPECT_FALSE(LookRotationToQuaternion(c.view, c.up, &q));
            EXPECT_EQ(q, Quaternionf(1, 2, 3, 4));
            continue;
        }
        ExpectRotation(m, "look");
        // The view direction becomes the z column. For view (0, 0, 5) and up (0, 1, 0) that column
        // is (0, 0, 1).
        EXPECT_TRUE(CompareApproximately(m.GetColumn(2), Normalize(c.view), 1e-6f));
        // y lies in the plane of view and up, on up's side.
        EXPECT_NEAR(Dot(m.GetColumn(0), c.up), 0.0f, 1e-6f);
        // Together with x being perpendicular to up, this rules out an upside-down basis.
        EXPECT_GT(Dot(m.GetColumn(1), c.up), 0.0f);

        Quaternionf q;
        ASSERT_TRUE(LookRotationToQuaternion(c.view, c.up, &q));
        Matrix3x3f fromQ;
        QuaternionToMatrix(q, fromQ);
        ExpectMatrixNear(fromQ, ToD(m), 1e-5, "look quaternion");
    }
}

TEST(Vectors, NormalizeRobust)
{
    // Components of 1e-6 are treated as zero, while 3e-5 still counts. A vector with nothing left
    // falls back to (0, 1, 0) with an inverse length of 0. In the mixed case the length is 5e-5,
    // giving 20000, and z must be 0 instead of 1e-6 * 20000 = 0.02. Squaring 1e30 overflows a
    // float, so that case requires scaling first.
    struct Case { Vector3f in, out; float invLength; };
    const Case cases[] = {
        { Vector3f(1e-6f, 0, 0), Vector3f(0, 1, 0), 0.0f },
        { Vector3f(0, 0, 0), Vector3f(0, 1, 0), 0.0f },
        { Vector3f(1e30f, 1e30f, 0), Vector3f(0.70710677f, 0.70710677f, 0), 0.70710677f / 1e30f },
        { Vector3f(-5, 0, 0), Vector3f(-1, 0, 0), 0.2f },
        { Vector3f(0, -3, 4), Vector3f(0, -0.6f, 0.8f), 0.2f },
        { Vector3f(3e-5f, 4e-5f, 1e-6f), Vector3f(0.6f, 0.8f, 0), 20000.0f },
        { Vector3f(0, 0, -2), Vector3f(0, 0, -1), 0.5f },
    };
    for (const Case& c : cases)
    {
        float invLength = -1.0f;
        const Vector3f v = NormalizeRobust(c.in, invLength);
        EXPECT_TRUE(CompareApproximately(v, c.out, 1e-6f)) << c.in.x << " " << c.in.y << " " << c.in.z;
        // The tolerance is relative, so where the expected value is 0 it is also 0 and the inverse
        // length has to match exactly.
        EXPECT_NEAR(invLength, c.invLength, std::fabs(c.invLength) * 1e-5f) << c.in.x << " " << c.in.y << " " << c.in.z;
    }
}

// The first vector keeps its direction, and the second loses its part along the first: (1, 1, 0)
// against the x axis leaves (0, 1, 0). A zero first vector is replaced by the x axis.
TEST(Vectors, OrthoNormalize)
{
    struct Case { Vector3f a, b, expectedA; };
    const Case cases[] = {
        { Vector3f(0, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 0, 0) },
        { Vector3f(0, 0, 2), Vector3f(0, 0, 5), Vector3f(0, 0, 1) }, // parallel pair
        { Vector3f(3, 0, 0), Vector3f(1, 1, 0), Vector3f(1, 0, 0) },
        { Vector3f(1, 2, 3), Vector3f(-2, 0.5f, 1), Normalize(Vector3f(1, 2, 3)) },
    };
    for (const Case& c : cases)
    {
        Vector3f a = c.a, b = c.b;
        OrthoNormalize(&a, &b);
        EXPECT_TRUE(CompareApproximately(a, c.expectedA, 1e-6f));
        EXPECT_NEAR(Magnitude(b), 1.0f, 1e-6f);
        EXPECT_NEAR(Dot(a, b), 0.0f, 1e-6f);
    }

    Vector3f a(0, 0, 2), b(0, 0, 5);
    OrthoNormalize(&a, &b);
    // For a parallel pair nothing remains of b after the projection, so it must be replaced by the
    // perpendicular that OrthoNormalVectorFast picks for a.
    EXPECT_EQ(b, OrthoNormalVectorFast(a));

    // Many vectors are perpendicular to a given one. These two lines fix which is chosen,
    // including its sign: -y for the z axis and +y for the x axis.
    EXPECT_TRUE(CompareApproximately(OrthoNormalVectorFast(Vector3f(0, 0, 1)), Vector3f(0, -1, 0), 0.0f));
    EXPECT_TRUE(CompareApproximately(OrthoNormalVectorFast(Vector3f(1, 0, 0)), Vector3f(0, 1, 0), 0.0f));
}
