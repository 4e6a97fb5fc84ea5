#pragma once

#include <cstddef>

#include "Runtime/Math/TransformType.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class Matrix3x3f;
struct Quaternionf;

// Column-major: element (row r, column c) at index r + 4c. Columns 0-2 are the basis axes, column 3 (indices
// 12, 13, 14) the translation. Points are column vectors: M * p.
class Matrix4x4f
{
public:
    float m_Data[16];

    Matrix4x4f() : m_Data{} {}
    explicit Matrix4x4f(const float data[16]);
    explicit Matrix4x4f(const Matrix3x3f& m);
    Matrix4x4f& operator=(const Matrix3x3f& m);

    float& Get(int row, int column) { return m_Data[row + column * 4]; }
    const float& Get(int row, int column) const { return m_Data[row + column * 4]; }
    float& operator[](int index) { return m_Data[index]; }
    const float& operator[](int index) const { return m_Data[index]; }
    float* GetPtr() { return m_Data; }
    const float* GetPtr() const { return m_Data; }

    Vector3f GetAxisX() const { return Vector3f(m_Data[0], m_Data[1], m_Data[2]); }
    Vector3f GetAxisY() const { return Vector3f(m_Data[4], m_Data[5], m_Data[6]); }
    Vector3f GetAxisZ() const { return Vector3f(m_Data[8], m_Data[9], m_Data[10]); }
    Vector3f GetPosition() const { return Vector3f(m_Data[12], m_Data[13], m_Data[14]); }
    Vector4f GetRow(int r) const { return Vector4f(Get(r, 0), Get(r, 1), Get(r, 2), Get(r, 3)); }
    Vector4f GetColumn(int c) const { return Vector4f(m_Data + c * 4); }

    // Every element within tolerance of the identity; a NaN fails.
    bool IsIdentity(float tolerance) const;
    // Leibniz expansion in double precision.
    double GetDeterminant() const;

    // this = this * m.
    Matrix4x4f& operator*=(const Matrix4x4f& m);

    Matrix4x4f& SetIdentity();
    Matrix4x4f& SetBasis(const Vector3f& x, const Vector3f& y, const Vector3f& z);
    Matrix4x4f& SetBasisTransposed(const Vector3f& x, const Vector3f& y, const Vector3f& z);
    Matrix4x4f& SetPositionAndOrthoNormalBasis(const Vector3f& position, const Vector3f& x, const Vector3f& y,
                                               const Vector3f& z);
    Matrix4x4f& SetScale(const Vector3f& scale);
    // this = this * scale(s).
    Matrix4x4f& Scale(const Vector3f& scale);
    Matrix4x4f& SetTranslate(const Vector3f& translation);
    // this = this * translate(t).
    Matrix4x4f& Translate(const Vector3f& translation);
    Matrix4x4f& Transpose();

    Matrix4x4f& SetTR(const Vector3f& position, const Quaternionf& rotation);
    Matrix4x4f& SetTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale);
    // The inverse of SetTR(position, rotation).
    Matrix4x4f& SetTRInverse(const Vector3f& position, const Quaternionf& rotation);

    // fovY in degrees; clip space z in [-1, 1].
    Matrix4x4f& SetPerspective(float fovY, float aspect, float zNear, float zFar);
    Matrix4x4f& SetPerspectiveCotan(float cotangent, float zNear, float zFar);
    // Off-centre frustum; the vertical terms use (a3 - a4) as denominator.
    Matrix4x4f& SetPerspective(float left, float right, float a3, float a4, float zNear, float zFar);
    Matrix4x4f& SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar);

    // Affine transforms (the bottom row is ignored).
    Vector3f MultiplyPoint3(const Vector3f& p) const;
    Vector3f MultiplyVector3(const Vector3f& v) const;
    // Full product with (p, 1).
    Vector4f MultiplyPoint4(const Vector3f& p) const;

    static const Matrix4x4f identity;

    // Row by row: element eRC (memory float R + 4C) under the name "eRC".
    static const char* GetTypeString() { return "Matrix4x4f"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kNames[16] = {"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13",
                                               "e20", "e21", "e22", "e23", "e30", "e31", "e32", "e33"};
        for (int n = 0; n < 16; ++n)
            transfer.Transfer(m_Data[n / 4 + 4 * (n % 4)], kNames[n]);
    }

private:
    struct IdentityTag {};
    constexpr explicit Matrix4x4f(IdentityTag) : m_Data{ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 } {}
};

inline constexpr Matrix4x4f Matrix4x4f::identity{ Matrix4x4f::IdentityTag() };

TransformType ComputeTransformType(const Matrix4x4f& m, float tolerance);

// Gauss-Jordan inverse with partial pivoting; in and out may be the same array.
// A singular matrix gives 16 zeros and false.
bool InvertMatrix4x4_Full(const float* in, float* out);
// Inverse of an affine matrix (bottom row 0, 0, 0, 1). Fails with 16 zeros when det^2 < 1e-25.
bool InvertMatrix4x4_General3D(const float* in, float* out);

bool CompareApproximately(const Matrix4x4f& a, const Matrix4x4f& b, float tolerance);

// out = a * b (affine parts; out's bottom row becomes 0, 0, 0, 1). out may be a or b.
void MultiplyMatrices3x4(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out);

// out = upper-left 3x3 of m * in (no translation); in and out may be the same array.
void TransformPoints3x3(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, int count);
void TransformPoints3x3(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride,
                        int count);
// out = m * (p, 1) without perspective division.
void TransformPoints3x4(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride,
                        int count);
