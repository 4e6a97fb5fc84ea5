/*
 * Checks the float matrix code: storage layout, inverses, determinants, projections, composition
 * of transforms and the vectorised batch routines. Random cases come from a seeded generator, and
 * float results are held against a double-precision reference, with a tolerance scaled to the
 * reference where an inverse may have large entries. Small hand-made matrices pin single elements,
 * the outcome on singular input, and results when the output is also an input. Each test builds
 * its own data, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Matrix4x4Simd.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/TransformType.h"
#include "Runtime/Math/Vector4.h"
#include "tests/Runtime/Math/MathTestHelpers.h"

using namespace mathtest;

namespace
{
// Writes the diagonal only and relies on a default-constructed matrix having zeros elsewhere. With
// d left at 1 the result is a plain scale matrix with an affine last row.
Matrix4x4f Diagonal(float a, float b, float c, float d = 1.0f)
{
    Matrix4x4f m;
    m[0] = a;
    m[5] = b;
    m[10] = c;
    m[15] = d;
    return m;
}

void ExpectAllZero(const float* m, int count)
{
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(m[i], 0.0f) << "element " << i;
}
}

// Get(row, column) and the flat index must name the same float: Get(2, 1) is element 6 in the 4x4,
// and Get(1, 2) is element 7 in the 3x3. The point check ties this to the maths: z = 7 * 1 + 1 + 3
// = 11, so the 7 in row 2 multiplies the y of the point.
TEST(Matrix4x4, StorageIsColumnMajorWithTranslationAt12)
{
    Matrix4x4f m;
    m.SetTranslate(Vector3f(1, 2, 3));
    EXPECT_EQ(m[12], 1.0f);
    EXPECT_EQ(m[13], 2.0f);
    EXPECT_EQ(m[14], 3.0f);
    m.Get(2, 1) = 7.0f;
    EXPECT_EQ(m[2 + 4 * 1], 7.0f);

    Matrix3x3f m3;
    m3.Get(1, 2) = 5.0f;
    EXPECT_EQ(m3[1 + 3 * 2], 5.0f);

    // Points are column vectors: M * p.
    EXPECT_EQ(m.MultiplyPoint3(Vector3f(1, 1, 1)), Vector3f(2, 3, 4 + 7));
    static_assert(sizeof(Matrix4x4f) == 64 && sizeof(Matrix3x3f) == 36);
}

TEST(Matrix4x4, InvertFullOfSingularMatrixGivesZerosAndFalse)
{
    Matrix4x4f m = Random(1).Matrix(-2, 2);
    // An all-zero column stays exactly zero through row elimination, so the matrix is singular
    // without depending on rounding.
    for (int r = 0; r < 4; ++r)
        m.Get(r, 2) = 0.0f;
    float out[16];
    // The filler value makes the zero check meaningful: it passes only if the failing call really
    // writes all 16 elements.
    std::fill(out, out + 16, 42.0f);
    EXPECT_FALSE(InvertMatrix4x4_Full(m.GetPtr(), out));
    ExpectAllZero(out, 16);
}

TEST(Matrix4x4, InvertFullOfIdentityInPlace)
{
    Matrix4x4f m = Matrix4x4f::identity;
    EXPECT_TRUE(InvertMatrix4x4_Full(m.GetPtr(), m.GetPtr()));
    // A tolerance of zero asks for the exact identity, so reading an element already overwritten
    // by the in-place call would show up.
    EXPECT_TRUE(CompareApproximately(m, Matrix4x4f::identity, 0.0f));
}

TEST(Matrix4x4, InvertFullAgreesWithDoubleReference)
{
    Random rnd(7);
    for (int i = 0; i < 25; ++i)
    {
        Matrix4x4f m = rnd.Matrix(-3, 3);
        DMatrix reference;
        ASSERT_TRUE(Invert(DMatrix(m), reference));
        Matrix4x4f inverse;
        ASSERT_TRUE(InvertMatrix4x4_Full(m.GetPtr(), inverse.GetPtr()));

        // A random matrix close to singular has an inverse with large entries, and the float error
        // grows along with them. Scaling the tolerance by the largest reference entry keeps one
        // relative limit valid for each case.
        double scale = 0.0;
        for (double v : reference.m)
            scale = std::fmax(scale, std::fabs(v));
        EXPECT_LT(MaxAbsDifference(reference, inverse), 1e-4 * scale) << "case " << i;

        // M x inverse ~ I, computed in double from the float results.
        EXPECT_LT(MaxAbsDifference(DMatrix(m) * DMatrix(inverse), Matrix4x4f::identity), 1e-4 * scale) << "case " << i;
    }
}

TEST(Matrix4x4, InvertFullPivotsPastZeroDiagonal)
{
    // A permutation: every leading element is zero until rows are swapped.
    Matrix4x4f m;
    // The non-zero values are powers of two, so their reciprocals 1, 0.5, 0.25 and 0.125 are exact
    // in float and the product can be held to a tight tolerance.
    m.Get(0, 1) = 1; m.Get(1, 2) = 2; m.Get(2, 3) = 4; m.Get(3, 0) = 8;
    Matrix4x4f inverse;
    ASSERT_TRUE(InvertMatrix4x4_Full(m.GetPtr(), inverse.GetPtr()));
    Matrix4x4f product = m;
    product *= inverse;
    EXPECT_TRUE(CompareApproximately(product, Matrix4x4f::identity, 1e-6f));
}

// The determinant of Diagonal(det, 1, 1) is det itself, so the cases probe the cutoff directly:
// 1e-13 counts as singular and 1e-12 does not. The case of -1e-12 shows that the magnitude is
// compared, not the signed value.
TEST(Matrix4x4, InvertGeneral3DDeterminantThreshold)
{
    struct Case { float det; bool success; };
    const Case cases[] = { { 1e-13f, false }, { 1e-12f, true }, { 0.0f, false }, { -1e-12f, true } };
    for (const Case& c : cases)
    {
        Matrix4x4f m = Diagonal(c.det, 1, 1);
        m[12] = 3.0f;
        float out[16];
        std::fill(out, out + 16, 42.0f);
        EXPECT_EQ(InvertMatrix4x4_General3D(m.GetPtr(), out), c.success) << c.det;
        if (!c.success)
            ExpectAllZero(out, 16);
        else
        {
            EXPECT_FLOAT_EQ(out[0], 1.0f / c.det);
            // The inverse translation is the old one negated and put through the inverse basis: x
            // = -3 * (1 / det), which for 1e-12 is about -3e12.
            EXPECT_FLOAT_EQ(out[12], -3.0f / c.det);
            EXPECT_EQ(out[15], 1.0f);
        }
    }
}

TEST(Matrix4x4, InvertGeneral3DAgreesWithDoubleReference)
{
    Random rnd(11);
    for (int i = 0; i < 25; ++i)
    {
        Matrix4x4f m;
        // The scales are all positive and at least 0.2, which keeps the basis from collapsing
        // before the shear is added.
        m.SetTRS(rnd.Vector(-10, 10), rnd.Rotation(), rnd.Vector(0.2f, 4.0f));
        // Shear the basis so that it is not just a rotation and scale.
        m.Get(0, 1) += rnd.Range(-1, 1);
        DMatrix reference;
        ASSERT_TRUE(Invert(DMatrix(m), reference));
        Matrix4x4f inverse;
        ASSERT_TRUE(InvertMatrix4x4_General3D(m.GetPtr(), inverse.GetPtr()));
        double scale = 0.0;
        for (double v : reference.m)
            scale = std::fmax(scale, std::fabs(v));
        EXPECT_LT(MaxAbsDifference(reference, inverse), 1e-5 * scale) << "case " << i;
        // The last row must be exact, not merely close, so that the inverse can again be used as
        // an affine matrix.
        EXPECT_EQ(inverse.GetRow(3), Vector4f(0, 0, 0, 1));
        // In place.
        ASSERT_TRUE(InvertMatrix4x4_General3D(m.GetPtr(), m.GetPtr()));
        // m now holds its own inverse. Zero tolerance means the aliased call must produce the same
        // values as the call with a separate output.
        EXPECT_TRUE(CompareApproximately(m, inverse, 0.0f));
    }
}

// Covers failure and success of the 3x3 inverse. The singular matrix has an all-zero middle row,
// which the extra 5 at (0, 1) does not change, and Invert must leave the object itself zeroed when
// it returns false.
TEST(Matrix3x3, InvertAndInvertTranspose)
{
    Matrix3x3f singular;
    singular.SetScale(Vector3f(1, 0, 2));
    singular.Get(0, 1) = 5.0f;
    EXPECT_FALSE(singular.Invert());
    ExpectAllZero(singular.GetPtr(), 9);

    Random rnd(3);
    Matrix4x4f source = rnd.Matrix(-2, 2);
    Matrix3x3f m(source);
    // Building a 3x3 from a 4x4 has to copy by row and column, not by flat index: (2, 1) is
    // element 5 in the smaller matrix but element 6 in the larger.
    EXPECT_EQ(m.Get(2, 1), source.Get(2, 1));

    Matrix3x3f inverse = m;
    ASSERT_TRUE(inverse.Invert());
    Matrix3x3f product = m;
    product *= inverse;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(product.Get(r, c), r == c ? 1.0f : 0.0f, 1e-5f);

    Matrix3x3f invTranspose = m;
    ASSERT_TRUE(invTranspose.InvertTranspose());
    // Compared without tolerance, so InvertTranspose must give the same floats as Invert with rows
    // and columns swapped.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(invTranspose.Get(r, c), inverse.Get(c, r));
}

TEST(Matrix4x4, DeterminantInDouble)
{
    EXPECT_EQ(Diagonal(2, 3, 4, 5).GetDeterminant(), 120.0);
    Random rnd(5);
    for (int i = 0; i < 10; ++i)
    {
        Matrix4x4f m = rnd.Matrix(-2, 2);
        // det(M) * det(M^-1) = 1 for the double reference.
        DMatrix inverse;
        ASSERT_TRUE(Invert(DMatrix(m), inverse));
        double detInverse = 0.0;
        {
            // Laplace expansion of the reference inverse along its first row.
            auto minor3 = [&](int skipRow, int skipCol) {
                // Collects the nine entries left after dropping one row and one column, row by
                // row, so a[0] to a[2] form the top row of the 3x3 determinant below.
                double a[9];
                int k = 0;
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c)
                        if (r != skipRow && c != skipCol)
                            a[k++] = inverse(r, c);
                return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
            };
            // Cofactor signs alternate along the first row: plus for columns 0 and 2, minus for 1
            // and 3.
            for (int c = 0; c < 4; ++c)
                detInverse += ((c & 1) ? -1.0 : 1.0) * inverse(0, c) * minor3(0, c);
        }
        // The limit of 1e-9 is far below float precision, so GetDeterminant has to do its
        // arithmetic in double, not just return one.
        EXPECT_NEAR(m.GetDeterminant() * detInverse, 1.0, 1e-9);
    }
    // Mirroring flips the sign.
    EXPECT_EQ(Diagonal(-1, 1, 1).GetDeterminant(), -1.0);
}

// Classifies a matrix by the lengths of its basis vectors, within an epsilon of 0.0001. Lengths
// near 1 mean no scale and equal lengths mean uniform scale, but a zero length counts as
// non-uniform even when all three are zero and therefore equal.
TEST(Matrix4x4, ComputeTransformType)
{
    struct Case { Vector3f lengths; TransformType expected; };
    const Case cases[] = {
        { Vector3f(1.00005f, 1, 1), kNoScaleTransform },
        { Vector3f(1, 1, 1), kNoScaleTransform },
        { Vector3f(2, 2, 2), kUniformScaleTransform },
        { Vector3f(2, 2, 3), kNonUniformScaleTransform },
        { Vector3f(0, 1, 1), kNonUniformScaleTransform },
        { Vector3f(0, 0, 0), kNonUniformScaleTransform },
        { Vector3f(0.5f, 0.5f, 0.5f), kUniformScaleTransform },
    };
    const Quaternionf rotation = EulerToQuaternion(Vector3f(0.3f, 1.1f, -0.4f));
    for (const Case& c : cases)
    {
        Matrix4x4f axisAligned = Diagonal(c.lengths.x, c.lengths.y, c.lengths.z);
        EXPECT_EQ(ComputeTransformType(axisAligned, 0.0001f), c.expected) << c.lengths.x << " " << c.lengths.y << " " << c.lengths.z;
        Matrix4x4f rotated;
        rotated.SetTRS(Vector3f(5, 6, 7), rotation, c.lengths);
        // The 1.00005 case is checked only on the diagonal matrix. Building the rotated basis adds
        // rounding to the lengths, which could tip a value this near to the limit.
        if (c.lengths.x != 1.00005f)
        {
            EXPECT_EQ(ComputeTransformType(rotated, 0.0001f), c.expected) << "rotated";
        }
    }
}

// The expected values follow from the usual projection formulas. For 60 degrees the vertical
// factor is cot(30) = 1.7320508. With near 0.3 and far 1000, element 10 is -1000.3 / 999.7 =
// -1.0006002 and element 14 is -600 / 999.7 = -0.60018.
TEST(Matrix4x4, PerspectiveNumbers)
{
    Matrix4x4f m;
    m.SetPerspective(60, 1, 0.3f, 1000);
    EXPECT_NEAR(m[5], 1.7320508f, 2e-7f);
    EXPECT_EQ(m[0], m[5]);
    EXPECT_NEAR(m[10], -1.0006002f, 2e-7f);
    EXPECT_NEAR(m[14], -0.60018f, 1e-6f);
    EXPECT_EQ(m[11], -1.0f);
    EXPECT_EQ(m[15], 0.0f);

    // At 90 degrees the vertical factor is cot(45) = 1, and an aspect of 2 halves the horizontal
    // one to 0.5.
    m.SetPerspective(90, 2, 1, 3);
    EXPECT_NEAR(m[5], 1.0f, 1e-6f);
    EXPECT_NEAR(m[0], 0.5f, 1e-6f);

    Matrix4x4f cot;
    cot.SetPerspectiveCotan(1.7320508f, 0.3f, 1000);
    EXPECT_EQ(cot[0], 1.7320508f);
    EXPECT_EQ(cot[5], 1.7320508f);
    // The setter returns the matrix, so this rebuilds m with the first set of numbers before
    // reading element 10. The two setters must agree exactly on it.
    EXPECT_EQ(cot[10], m.SetPerspective(60, 1, 0.3f, 1000)[10]);
}

TEST(Matrix4x4, OffCentrePerspectiveAndOrthoElements)
{
    struct Element { int index; float value; };
    Matrix4x4f p;
    // Vertical terms use (a3 - a4): here 3 - 1.
    p.SetPerspective(-1, 3, 3, 1, 2, 10);
    // The horizontal extent is 3 - (-1) = 4, the vertical one 3 - 1 = 2 and the depth 10 - 2 = 8.
    // Element 14 is -(2 * 10 * 2) / 8 = -5.
    const Element perspective[] = {
        { 0, 2 * 2.0f / 4 }, { 8, 2.0f / 4 }, { 5, 2 * 2.0f / 2 }, { 9, 4.0f / 2 },
        { 10, -12.0f / 8 }, { 14, -40.0f / 8 }, { 11, -1 }, { 15, 0 }, { 1, 0 }, { 12, 0 },
    };
    for (const Element& e : perspective)
        EXPECT_FLOAT_EQ(p[e.index], e.value) << "perspective element " << e.index;

    Matrix4x4f o;
    // The vertical arguments are swapped compared with the perspective call above: here the extent
    // is the fourth minus the third, again 3 - 1 = 2.
    o.SetOrtho(-1, 3, 1, 3, 2, 10);
    const Element ortho[] = {
        { 0, 2.0f / 4 }, { 12, -2.0f / 4 }, { 5, 2.0f / 2 }, { 13, -4.0f / 2 },
        { 10, -2.0f / 8 }, { 14, -12.0f / 8 }, { 15, 1 }, { 11, 0 }, { 8, 0 },
    };
    for (const Element& e : ortho)
        EXPECT_FLOAT_EQ(o[e.index], e.value) << "ortho element " << e.index;
}

TEST(Matrix4x4, TRSFamilyAgreesWithDoubleReference)
{
    Random rnd(13);
    for (int i = 0; i < 20; ++i)
    {
        const Vector3f t = rnd.Vector(-20, 20);
        const Quaternionf q = rnd.Rotation();
        const Vector3f s = rnd.Vector(-3, 3);

        DMatrix reference = RotationMatrix(q.x, q.y, q.z, q.w);
        // Scale acts before rotation, so it multiplies whole columns of the rotation matrix. The
        // factors may be negative, which makes some of the cases mirrored.
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                reference(r, c) *= s[c];
        reference(0, 3) = t.x; reference(1, 3) = t.y; reference(2, 3) = t.z;

        Matrix4x4f trs;
        trs.SetTRS(t, q, s);
        EXPECT_LT(MaxAbsDifference(reference, trs), 1e-5) << "case " << i;

        Matrix4x4f tr, trInverse;
        tr.SetTR(t, q);
        trInverse.SetTRInverse(t, q);
        // Multiplying in double leaves only the error of the two float matrices, not that of
        // another float product.
        EXPECT_LT(MaxAbsDifference(DMatrix(tr) * DMatrix(trInverse), Matrix4x4f::identity), 1e-5) << "case " << i;

        // Translate and Scale post-multiply.
        Matrix4x4f translated = trs, scaled = trs, expected;
        translated.Translate(s);
        expected.SetTranslate(s);
        EXPECT_LT(MaxAbsDifference(DMatrix(trs) * DMatrix(expected), translated), 1e-4);
        scaled.Scale(s);
        // expected still holds the translation set above, so this comparison also requires
        // SetScale to overwrite the whole matrix.
        expected.SetScale(s);
        EXPECT_LT(MaxAbsDifference(DMatrix(trs) * DMatrix(expected), scaled), 1e-5);

        // The affine product equals the full one for affine inputs; out may alias an input.
        Matrix4x4f affine = tr;
        MultiplyMatrices3x4(affine, trs, affine);
        EXPECT_LT(MaxAbsDifference(DMatrix(tr) * DMatrix(trs), affine), 1e-4);
    }
}

TEST(Matrix4x4, BasisSettersTransposeAndIdentityTest)
{
    const Vector3f x(1, 2, 3), y(4, 5, 6), z(7, 8, 9), p(10, 11, 12);
    Matrix4x4f m;
    // The axes become the columns of the matrix here, whereas SetBasisTransposed below lays them
    // out as rows.
    m.SetPositionAndOrthoNormalBasis(p, x, y, z);
    EXPECT_EQ(m.GetAxisX(), x);
    EXPECT_EQ(m.GetAxisZ(), z);
    EXPECT_EQ(m.GetPosition(), p);
    EXPECT_EQ(m.GetRow(3), Vector4f(0, 0, 0, 1));

    Matrix4x4f transposed;
    transposed.SetBasisTransposed(x, y, z);
    EXPECT_EQ(transposed.GetRow(1), Vector4f(y, 0));
    // m still carries position p from before. SetBasis has to clear it, or Transpose would move it
    // into the last row and the exact comparison would fail.
    m.SetBasis(x, y, z).Transpose();
    EXPECT_TRUE(CompareApproximately(m, transposed, 0.0f));

    Matrix4x4f nearIdentity = Matrix4x4f::identity;
    nearIdentity[6] = 1e-6f;
    EXPECT_TRUE(nearIdentity.IsIdentity(1e-5f));
    EXPECT_FALSE(nearIdentity.IsIdentity(1e-7f));
    // Comparisons with NaN are false, so a check that only looks for a difference above the
    // threshold would accept this matrix. IsIdentity must reject it even with a tolerance of 1.
    nearIdentity[6] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(nearIdentity.IsIdentity(1.0f));

    Matrix3x3f m3;
    m3.SetScale(Vector3f(2, 3, 4));
    // Widening from 3x3 must add a zero translation and a 1 in the last corner, which is what
    // Diagonal supplies by default.
    Matrix4x4f from3(m3);
    EXPECT_TRUE(CompareApproximately(from3, Diagonal(2, 3, 4), 0.0f));
}

TEST(Matrix4x4, TransformPointsWithStridesAndInPlace)
{
    Matrix4x4f m;
    m.SetTRS(Vector3f(1, 2, 3), EulerToQuaternion(Vector3f(0.2f, 0.4f, 0.6f)), Vector3f(2, 2, 2));
    // The padding makes the input stride 16 bytes while the output stride is 12, so using one
    // stride for both would read or write the wrong places.
    struct Vertex { Vector3f position; float pad; };
    Vertex vertices[3] = { { Vector3f(1, 0, 0), -1 }, { Vector3f(0, 1, 0), -2 }, { Vector3f(0, 0, 1), -3 } };

    Vector3f out3x3[3], out3x4[3];
    TransformPoints3x3(m, &vertices[0].position, sizeof(Vertex), out3x3, sizeof(Vector3f), 3);
    TransformPoints3x4(m, &vertices[0].position, sizeof(Vertex), out3x4, sizeof(Vector3f), 3);
    for (int i = 0; i < 3; ++i)
    {
        // The 3x3 routine treats its input as directions and leaves out the translation. The 3x4
        // routine treats it as points and adds (1, 2, 3).
        EXPECT_EQ(out3x3[i], m.MultiplyVector3(vertices[i].position));
        EXPECT_EQ(out3x4[i], m.MultiplyPoint3(vertices[i].position));
    }
    EXPECT_EQ(vertices[1].pad, -2.0f);

    Vector3f inPlace[3] = { vertices[0].position, vertices[1].position, vertices[2].position };
    TransformPoints3x3(m, inPlace, inPlace, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(inPlace[i], out3x3[i]);
}

// Runs the vectorised routines on unstructured random matrices, so a swapped row, column or
// operand shows up in the result.
TEST(Matrix4x4, VectorRoutinesMatchPlainProducts)
{
    Random rnd(17);
    const int kCount = 4;
    Matrix4x4f base = rnd.Matrix(-2, 2), a[kCount], b[kCount];
    for (int i = 0; i < kCount; ++i)
    {
        a[i] = rnd.Matrix(-2, 2);
        b[i] = rnd.Matrix(-2, 2);
    }

    Matrix4x4f product;
    MultiplyMatrices4x4_NEON(&a[0], &b[0], &product);
    EXPECT_LT(MaxAbsDifference(DMatrix(a[0]) * DMatrix(b[0]), product), 1e-5);
    Matrix4x4f viaOperator = a[0];
    viaOperator *= b[0];
    // No tolerance here: the operator and the routine must yield equal values, while the check
    // against the double reference allows for rounding.
    EXPECT_TRUE(CompareApproximately(viaOperator, product, 0.0f));

    Matrix4x4f arrayOut[kCount];
    MultiplyMatrixArray4x4_NEON(a, b, arrayOut, kCount);
    for (int i = 0; i < kCount; ++i)
        EXPECT_LT(MaxAbsDifference(DMatrix(a[i]) * DMatrix(b[i]), arrayOut[i]), 1e-5);

    // out may be a.
    Matrix4x4f aCopy[kCount];
    std::copy(a, a + kCount, aCopy);
    MultiplyMatrixArrayWithBase4x4_NEON(&base, aCopy, b, aCopy, kCount);
    // The base goes on the left of each pair: base * (a * b). The references are built from the
    // untouched a, which is why the call worked on a copy.
    for (int i = 0; i < kCount; ++i)
        EXPECT_LT(MaxAbsDifference(DMatrix(base) * (DMatrix(a[i]) * DMatrix(b[i])), aCopy[i]), 1e-4);

    // A count of 0 touches nothing.
    Matrix4x4f untouched = Matrix4x4f::identity;
    MultiplyMatrixArrayWithBase4x4_NEON(&base, a, b, &untouched, 0);
    MultiplyMatrixArray4x4_NEON(a, b, &untouched, 0);
    EXPECT_TRUE(CompareApproximately(untouched, Matrix4x4f::identity, 0.0f));

    Matrix4x4f transposed, copy;
    TransposeMatrix4x4_NEON(&a[1], &transposed);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(transposed.Get(r, c), a[1].Get(c, r));
    CopyMatrix_NEON(a[2].GetPtr(), copy.GetPtr());
    // A byte comparison demands a bit-exact copy, which is stricter than comparing floats: 0 and
    // -0 would differ.
    EXPECT_EQ(std::memcmp(&copy, &a[2], sizeof(copy)), 0);
}
