/*
 * Builds, combines, inverts and applies 4x4 transforms. The Set functions overwrite the whole
 * matrix, while Scale, Translate, Transpose and operator*= modify what is already there, so a Set
 * call comes first in a chain; returning *this allows such chaining. Rotations come from
 * QuaternionToMatrix, which also resets the translation and bottom row, so position is written
 * after it. Products and inverses are worked out in local storage before the output is written,
 * which lets the output share memory with an input.
 */
#include "Runtime/Math/Matrix4x4.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"

Matrix4x4f::Matrix4x4f(const float data[16])
{
    // An array parameter is really a pointer, so the size has to come from m_Data; the caller must
    // supply 16 floats in column-major order.
    std::memcpy(m_Data, data, sizeof(m_Data));
}

Matrix4x4f::Matrix4x4f(const Matrix3x3f& m)
{
    *this = m;
}

// Overwrites all 16 elements, so any earlier translation or projection terms are lost. The
// constructor above relies on this to leave nothing unset.
Matrix4x4f& Matrix4x4f::operator=(const Matrix3x3f& m)
{
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
            Get(r, c) = m.Get(r, c);
        Get(3, c) = 0.0f;
        Get(c, 3) = 0.0f;
    }
    Get(3, 3) = 1.0f;
    return *this;
}

bool Matrix4x4f::IsIdentity(float tolerance) const
{
    for (int i = 0; i < 16; ++i)
    {
        // Diagonal elements sit at indices 0, 5, 10 and 15, the multiples of 5.
        float expected = (i % 5 == 0) ? 1.0f : 0.0f;
        // Written so that a NaN fails.
        if (!(std::fabs(m_Data[i] - expected) <= tolerance))
            return false;
    }
    return true;
}

double Matrix4x4f::GetDeterminant() const
{
    // Widened to double before multiplying, so the fourfold products and their sum are not rounded
    // to float.
    double m[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = Get(r, c);

    // Leibniz: sum over the 24 permutations p of sign(p) * m[0][p0] * m[1][p1] * m[2][p2] * m[3][p3].
    static const int kPermutations[24][4] = {
        { 0, 1, 2, 3 }, { 0, 1, 3, 2 }, { 0, 2, 1, 3 }, { 0, 2, 3, 1 }, { 0, 3, 1, 2 }, { 0, 3, 2, 1 },
        { 1, 0, 2, 3 }, { 1, 0, 3, 2 }, { 1, 2, 0, 3 }, { 1, 2, 3, 0 }, { 1, 3, 0, 2 }, { 1, 3, 2, 0 },
        { 2, 0, 1, 3 }, { 2, 0, 3, 1 }, { 2, 1, 0, 3 }, { 2, 1, 3, 0 }, { 2, 3, 0, 1 }, { 2, 3, 1, 0 },
        { 3, 0, 1, 2 }, { 3, 0, 2, 1 }, { 3, 1, 0, 2 }, { 3, 1, 2, 0 }, { 3, 2, 0, 1 }, { 3, 2, 1, 0 },
    };
    double det = 0.0;
    for (const int* p : kPermutations)
    {
        // The sign follows from the parity of out-of-order pairs: { 1, 0, 2, 3 } has one such pair
        // and is subtracted, { 1, 2, 0, 3 } has two and is added.
        int inversions = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                inversions += p[i] > p[j];
        double term = m[0][p[0]] * m[1][p[1]] * m[2][p[2]] * m[3][p[3]];
        det += (inversions & 1) ? -term : term;
    }
    return det;
}

static void MultiplyMatrices4x4Plain(const float* a, const float* b, float* out)
{
    // The local result is needed because operator*= passes the same array as a and out; writing
    // directly would overwrite elements that later sums still read. It also makes m *= m work.
    float result[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            result[r + c * 4] = a[r] * b[c * 4] + a[r + 4] * b[c * 4 + 1] + a[r + 8] * b[c * 4 + 2] + a[r + 12] * b[c * 4 + 3];
    std::memcpy(out, result, sizeof(result));
}

Matrix4x4f& Matrix4x4f::operator*=(const Matrix4x4f& m)
{
    MultiplyMatrices4x4Plain(m_Data, m.m_Data, m_Data);
    return *this;
}

Matrix4x4f& Matrix4x4f::SetIdentity()
{
    *this = identity;
    return *this;
}

// Stores x, y and z as columns 0 to 2, so the matrix maps the unit axes onto them. Translation is
// cleared.
Matrix4x4f& Matrix4x4f::SetBasis(const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    const Vector3f* axes[3] = { &x, &y, &z };
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
            Get(r, c) = (*axes[c])[r];
        Get(3, c) = 0.0f;
    }
    Get(0, 3) = Get(1, 3) = Get(2, 3) = 0.0f;
    Get(3, 3) = 1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetBasisTransposed(const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    // Swapping within the 3x3 is enough, since SetBasis has just zeroed the translation and the
    // rest of the bottom row. For orthonormal axes the result is the inverse of SetBasis.
    SetBasis(x, y, z);
    for (int r = 0; r < 3; ++r)
        for (int c = r + 1; c < 3; ++c)
            std::swap(Get(r, c), Get(c, r));
    return *this;
}

// The axes are stored as given, with neither a check nor a normalisation, so orthonormality is up
// to the caller.
Matrix4x4f& Matrix4x4f::SetPositionAndOrthoNormalBasis(const Vector3f& position, const Vector3f& x, const Vector3f& y,
                                                       const Vector3f& z)
{
    SetBasis(x, y, z);
    Get(0, 3) = position.x;
    Get(1, 3) = position.y;
    Get(2, 3) = position.z;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetScale(const Vector3f& scale)
{
    std::memset(m_Data, 0, sizeof(m_Data));
    Get(0, 0) = scale.x;
    Get(1, 1) = scale.y;
    Get(2, 2) = scale.z;
    Get(3, 3) = 1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::Scale(const Vector3f& scale)
{
    // Multiplying on the right by a scale multiplies whole columns, bottom row included. Column 3
    // stays as it is, so an existing translation is not scaled.
    for (int r = 0; r < 4; ++r)
    {
        Get(r, 0) *= scale.x;
        Get(r, 1) *= scale.y;
        Get(r, 2) *= scale.z;
    }
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTranslate(const Vector3f& translation)
{
    SetIdentity();
    Get(0, 3) = translation.x;
    Get(1, 3) = translation.y;
    Get(2, 3) = translation.z;
    return *this;
}

// The new column 3 is this * (t, 1), so t is moved through the existing rotation and scale. With a
// scale of 2 and no translation, t = (1, 0, 0) gives a translation of (2, 0, 0).
Matrix4x4f& Matrix4x4f::Translate(const Vector3f& t)
{
    // Each row reads its own old column 3 value before replacing it, and columns 0 to 2 are not
    // changed, so no temporary is needed.
    for (int r = 0; r < 4; ++r)
        Get(r, 3) = Get(r, 0) * t.x + Get(r, 1) * t.y + Get(r, 2) * t.z + Get(r, 3);
    return *this;
}

Matrix4x4f& Matrix4x4f::Transpose()
{
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c)
            std::swap(Get(r, c), Get(c, r));
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTR(const Vector3f& position, const Quaternionf& rotation)
{
    QuaternionToMatrix(rotation, *this);
    Get(0, 3) = position.x;
    Get(1, 3) = position.y;
    Get(2, 3) = position.z;
    return *this;
}

// Composes translate * rotate * scale: a point is scaled along its local axes, then rotated, then
// moved.
Matrix4x4f& Matrix4x4f::SetTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
{
    QuaternionToMatrix(rotation, *this);
    // Three rows are enough here, because QuaternionToMatrix left zeros in the bottom row of these
    // columns.
    for (int r = 0; r < 3; ++r)
    {
        Get(r, 0) *= scale.x;
        Get(r, 1) *= scale.y;
        Get(r, 2) *= scale.z;
    }
    Get(0, 3) = position.x;
    Get(1, 3) = position.y;
    Get(2, 3) = position.z;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTRInverse(const Vector3f& position, const Quaternionf& rotation)
{
    // The conjugate is the inverse rotation only for a unit quaternion, so rotation must be
    // normalised. Translate then multiplies on the right, so a point first has position subtracted
    // and is rotated back afterwards.
    QuaternionToMatrix(Quaternionf(-rotation.x, -rotation.y, -rotation.z, rotation.w), *this);
    Translate(-position);
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPerspective(float fovY, float aspect, float zNear, float zFar)
{
    // Half the angle in radians: fovY = 90 gives 0.25 * pi, about 0.785, whose cotangent is 1. An
    // fovY of 0 would make the sine, and so the divisor, zero.
    float halfAngle = (fovY * 0.5f / 360.0f) * 2.0f * 3.1415927f;
    float cotangent = std::cos(halfAngle) / std::sin(halfAngle);
    std::memset(m_Data, 0, sizeof(m_Data));
    Get(0, 0) = cotangent / aspect;
    Get(1, 1) = cotangent;
    // With zNear = 1 and zFar = 3 these terms are -2 and -3. A point at z = -1 gets clip z = -1
    // and w = 1, and one at z = -3 gets 3 and 3, so depth after division runs from -1 to 1. The
    // two distances must differ.
    Get(2, 2) = (zNear + zFar) / (zNear - zFar);
    Get(2, 3) = (2.0f * zNear * zFar) / (zNear - zFar);
    // Copies -z into w, so the view looks down the negative z axis and the later division shrinks
    // distant points.
    Get(3, 2) = -1.0f;
    return *this;
}

// Uses one cotangent for both axes, which equals SetPerspective with an aspect of 1.
Matrix4x4f& Matrix4x4f::SetPerspectiveCotan(float cotangent, float zNear, float zFar)
{
    std::memset(m_Data, 0, sizeof(m_Data));
    Get(0, 0) = cotangent;
    Get(1, 1) = cotangent;
    Get(2, 2) = (zNear + zFar) / (zNear - zFar);
    Get(2, 3) = (2.0f * zNear * zFar) / (zNear - zFar);
    Get(3, 2) = -1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPerspective(float left, float right, float a3, float a4, float zNear, float zFar)
{
    std::memset(m_Data, 0, sizeof(m_Data));
    // The frustum edges are measured on the near plane. The column 2 terms shift an off-centre
    // window to the middle and vanish when left = -right.
    Get(0, 0) = 2.0f * zNear / (right - left);
    Get(0, 2) = (right + left) / (right - left);
    // At the near plane y = a3 lands on +1 and y = a4 on -1, so the upper edge comes first, the
    // reverse of SetOrtho's bottom, top order.
    Get(1, 1) = 2.0f * zNear / (a3 - a4);
    Get(1, 2) = (a3 + a4) / (a3 - a4);
    Get(2, 2) = -(zNear + zFar) / (zFar - zNear);
    Get(2, 3) = -(2.0f * zFar * zNear) / (zFar - zNear);
    Get(3, 2) = -1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar)
{
    std::memset(m_Data, 0, sizeof(m_Data));
    // Each axis is scaled to a width of 2 and then centred: left = 0 and right = 10 give 0.2 and
    // -1, so x = 10 maps to 1. Opposite edges must differ.
    Get(0, 0) = 2.0f / (right - left);
    Get(0, 3) = -(left + right) / (right - left);
    Get(1, 1) = 2.0f / (top - bottom);
    Get(1, 3) = -(bottom + top) / (top - bottom);
    Get(2, 2) = -2.0f / (zFar - zNear);
    Get(2, 3) = -(zNear + zFar) / (zFar - zNear);
    // With a bottom row of 0, 0, 0, 1, w stays 1 and depth is linear, unlike in the perspective
    // forms.
    Get(3, 3) = 1.0f;
    return *this;
}

Vector3f Matrix4x4f::MultiplyPoint3(const Vector3f& p) const
{
    return Vector3f(m_Data[0] * p.x + m_Data[4] * p.y + m_Data[8] * p.z + m_Data[12],
                    m_Data[1] * p.x + m_Data[5] * p.y + m_Data[9] * p.z + m_Data[13],
                    m_Data[2] * p.x + m_Data[6] * p.y + m_Data[10] * p.z + m_Data[14]);
}

// Leaves out column 3, so directions and offsets are rotated and scaled but not moved.
Vector3f Matrix4x4f::MultiplyVector3(const Vector3f& v) const
{
    return Vector3f(m_Data[0] * v.x + m_Data[4] * v.y + m_Data[8] * v.z,
                    m_Data[1] * v.x + m_Data[5] * v.y + m_Data[9] * v.z,
                    m_Data[2] * v.x + m_Data[6] * v.y + m_Data[10] * v.z);
}

// Keeps w, so this is the form to use with a projection matrix; the caller does the division.
Vector4f Matrix4x4f::MultiplyPoint4(const Vector3f& p) const
{
    return Vector4f(m_Data[0] * p.x + m_Data[4] * p.y + m_Data[8] * p.z + m_Data[12],
                    m_Data[1] * p.x + m_Data[5] * p.y + m_Data[9] * p.z + m_Data[13],
                    m_Data[2] * p.x + m_Data[6] * p.y + m_Data[10] * p.z + m_Data[14],
                    m_Data[3] * p.x + m_Data[7] * p.y + m_Data[11] * p.z + m_Data[15]);
}

// Classifies by the lengths of the three basis columns. Lengths carry no sign, so a mirrored axis
// counts like an unmirrored one, and angles between the axes are not examined.
TransformType ComputeTransformType(const Matrix4x4f& m, float tolerance)
{
    float lengths[3];
    for (int c = 0; c < 3; ++c)
        lengths[c] = Magnitude(Vector3f(m.Get(0, c), m.Get(1, c), m.Get(2, c)));
    float minLength = lengths[0], maxLength = lengths[0];
    for (int c = 1; c < 3; ++c)
    {
        if (lengths[c] < minLength)
            minLength = lengths[c];
        if (lengths[c] > maxLength)
            maxLength = lengths[c];
    }

    // As a double, a very small tolerance is not rounded away when added to 1.
    const double tol = tolerance;
    if (minLength >= 1.0 - tol && maxLength <= 1.0 + tol)
        return kNoScaleTransform;
    // The ratio makes the test independent of size: a scale of (2, 2, 2) has a ratio of 1 and is
    // uniform. A zero-length column would divide by zero, so it falls through to non-uniform.
    if (minLength != 0.0f && maxLength / minLength < 1.0 + tol)
        return kUniformScaleTransform;
    return kNonUniformScaleTransform;
}

bool InvertMatrix4x4_Full(const float* in, float* out)
{
    // Rows of [M | I].
    float rows[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            rows[r][c] = in[r + c * 4];
            rows[r][c + 4] = (r == c) ? 1.0f : 0.0f;
        }
    // Pivoting swaps these pointers rather than eight floats; from here on, rows must be reached
    // through row[], not rows[].
    float* row[4] = { rows[0], rows[1], rows[2], rows[3] };

    // Forward elimination with partial pivoting.
    for (int c = 0; c < 4; ++c)
    {
        // Choosing the largest remaining entry keeps the factors below at a magnitude of at most 1
        // for finite input, which limits the growth of rounding errors.
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(row[r][c]) > std::fabs(row[pivot][c]))
                pivot = r;
        std::swap(row[c], row[pivot]);
        // The comparison is exact, so a nearly singular matrix is still inverted and may give very
        // large values.
        if (row[c][c] == 0.0f)
        {
            std::memset(out, 0, 16 * sizeof(float));
            return false;
        }
        for (int r = c + 1; r < 4; ++r)
        {
            float m = row[r][c] / row[c][c];
            // Column c itself is not updated, because entries below a pivot are not read again.
            for (int j = c + 1; j < 4; ++j)
                row[r][j] -= m * row[c][j];
            for (int j = 4; j < 8; ++j)
                if (row[c][j] != 0.0f)
                    row[r][j] -= m * row[c][j];
        }
    }

    // Back substitution, scaling each row by its pivot's reciprocal.
    for (int c = 3; c >= 0; --c)
    {
        float s = 1.0f / row[c][c];
        for (int j = 4; j < 8; ++j)
            row[c][j] *= s;
        for (int r = c - 1; r >= 0; --r)
        {
            // Row c now holds its final inverse values, so subtracting its multiple removes column
            // c from the rows above. Only the right half needs updating.
            float m = row[r][c];
            for (int j = 4; j < 8; ++j)
                row[r][j] -= m * row[c][j];
        }
    }

    // The input was copied into rows at the start, so writing here cannot disturb it even when in
    // and out are the same array.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[r + c * 4] = row[r][c + 4];
    return true;
}

bool InvertMatrix4x4_General3D(const float* in, float* out)
{
#define M(r, c) in[(r) + (c) * 4]
    // Positive and negative terms of the 3x3 determinant are summed apart and joined once at the
    // end, which keeps cancellation to a single addition.
    float pos = 0.0f, neg = 0.0f, t;
    t = M(0, 0) * M(1, 1) * M(2, 2);
    if (t >= 0.0f) pos += t; else neg += t;
    t = M(1, 0) * M(2, 1) * M(0, 2);
    if (t >= 0.0f) pos += t; else neg += t;
    t = M(2, 0) * M(0, 1) * M(1, 2);
    if (t >= 0.0f) pos += t; else neg += t;
    t = -M(2, 0) * M(1, 1) * M(0, 2);
    if (t >= 0.0f) pos += t; else neg += t;
    t = -M(1, 0) * M(0, 1) * M(2, 2);
    if (t >= 0.0f) pos += t; else neg += t;
    t = -M(0, 0) * M(2, 1) * M(1, 2);
    if (t >= 0.0f) pos += t; else neg += t;
    float det = pos + neg;

    // The limit corresponds to |det| below about 3.2e-13. A uniform scale of 1e-4 has a
    // determinant of 1e-12 and passes; 1e-5 gives 1e-15 and is rejected.
    if ((double)det * (double)det < 1e-25)
    {
        std::memset(out, 0, 16 * sizeof(float));
        return false;
    }

    float inv = 1.0f / det;
    float r[16];
#define R(row, col) r[(row) + (col) * 4]
    // The inverse is the transposed cofactor matrix divided by the determinant, which is why row
    // and column indices appear exchanged.
    R(0, 0) = (M(1, 1) * M(2, 2) - M(2, 1) * M(1, 2)) * inv;
    R(1, 0) = -(M(1, 0) * M(2, 2) - M(2, 0) * M(1, 2)) * inv;
    R(2, 0) = (M(1, 0) * M(2, 1) - M(2, 0) * M(1, 1)) * inv;
    R(0, 1) = -(M(0, 1) * M(2, 2) - M(2, 1) * M(0, 2)) * inv;
    R(1, 1) = (M(0, 0) * M(2, 2) - M(2, 0) * M(0, 2)) * inv;
    R(2, 1) = -(M(0, 0) * M(2, 1) - M(2, 0) * M(0, 1)) * inv;
    R(0, 2) = (M(0, 1) * M(1, 2) - M(1, 1) * M(0, 2)) * inv;
    R(1, 2) = -(M(0, 0) * M(1, 2) - M(1, 0) * M(0, 2)) * inv;
    R(2, 2) = (M(0, 0) * M(1, 1) - M(1, 0) * M(0, 1)) * inv;

    // The inverse translation is the old one taken through the inverted 3x3 and negated, so the
    // 3x3 must be complete first. Scale 2 with translation (4, 0, 0) gives scale 0.5 and
    // translation (-2, 0, 0).
    for (int row = 0; row < 3; ++row)
        R(row, 3) = -(R(row, 0) * M(0, 3) + R(row, 1) * M(1, 3) + R(row, 2) * M(2, 3));
    R(3, 0) = R(3, 1) = R(3, 2) = 0.0f;
    R(3, 3) = 1.0f;
#undef R
#undef M
    std::memcpy(out, r, sizeof(r));
    return true;
}

bool CompareApproximately(const Matrix4x4f& a, const Matrix4x4f& b, float tolerance)
{
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(a.m_Data[i] - b.m_Data[i]) <= tolerance))
            return false;
    return true;
}

// Saves work by taking both bottom rows as 0, 0, 0, 1 without reading them, so it is unsuitable
// for projection matrices.
void MultiplyMatrices3x4(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out)
{
    float r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 3; ++row)
            r[row + c * 4] = a.Get(row, 0) * b.Get(0, c) + a.Get(row, 1) * b.Get(1, c) + a.Get(row, 2) * b.Get(2, c);
    // The implied 1 at the bottom of b's last column brings in a's translation, for column 3
    // alone.
    for (int row = 0; row < 3; ++row)
        r[row + 12] += a.Get(row, 3);
    r[3] = r[7] = r[11] = 0.0f;
    r[15] = 1.0f;
    std::memcpy(out.m_Data, r, sizeof(r));
}

void TransformPoints3x3(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, int count)
{
    TransformPoints3x3(m, in, sizeof(Vector3f), out, sizeof(Vector3f), count);
}

// Strides are in bytes, so vectors can be read from and written to interleaved records. A count of
// 0 or less does nothing.
void TransformPoints3x3(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride,
                        int count)
{
    const char* src = reinterpret_cast<const char*>(in);
    char* dst = reinterpret_cast<char*>(out);
    for (int i = 0; i < count; ++i, src += inStride, dst += outStride)
    {
        Vector3f p;
        // Copying through memcpy puts no alignment demand on the stride, and taking the whole
        // vector before writing permits in-place use with equal strides.
        std::memcpy(&p, src, sizeof(p));
        Vector3f r = m.MultiplyVector3(p);
        std::memcpy(dst, &r, sizeof(r));
    }
}

void TransformPoints3x4(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride,
                        int count)
{
    const char* src = reinterpret_cast<const char*>(in);
    char* dst = reinterpret_cast<char*>(out);
    for (int i = 0; i < count; ++i, src += inStride, dst += outStride)
    {
        Vector3f p;
        std::memcpy(&p, src, sizeof(p));
        Vector3f r = m.MultiplyPoint3(p);
        std::memcpy(dst, &r, sizeof(r));
    }
}
