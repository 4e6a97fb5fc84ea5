#pragma once

#include "Runtime/Math/Vector3.h"

class Matrix4x4f;

// Column-major: element (row r, column c) at index r + 3c.
class Matrix3x3f
{
public:
    float m_Data[9];

    Matrix3x3f() : m_Data{} {}
    explicit Matrix3x3f(const float data[9]);
    // The upper-left 3x3 of m.
    explicit Matrix3x3f(const Matrix4x4f& m);

    float& Get(int row, int column) { return m_Data[row + column * 3]; }
    const float& Get(int row, int column) const { return m_Data[row + column * 3]; }
    float& operator[](int index) { return m_Data[index]; }
    const float& operator[](int index) const { return m_Data[index]; }
    float* GetPtr() { return m_Data; }
    const float* GetPtr() const { return m_Data; }

    Vector3f GetColumn(int c) const { return Vector3f(Get(0, c), Get(1, c), Get(2, c)); }
    void SetColumn(int c, const Vector3f& v) { Get(0, c) = v.x; Get(1, c) = v.y; Get(2, c) = v.z; }

    Matrix3x3f& SetIdentity();
    Matrix3x3f& SetScale(const Vector3f& scale);
    // this = this * m.
    Matrix3x3f& operator*=(const Matrix3x3f& m);

    // On failure the matrix becomes all zeros and the result is false.
    bool Invert();
    bool InvertTranspose();

    // The rotation taking unit vector from to unit vector to.
    void SetFromToRotation(const Vector3f& from, const Vector3f& to);

    Vector3f MultiplyPoint3(const Vector3f& v) const;
    Vector3f MultiplyVector3(const Vector3f& v) const { return MultiplyPoint3(v); }
};

// Fills mtx (row-major, mtx[r][c]) with the rotation taking unit vector from to unit vector to.
void fromToRotation(const float from[3], const float to[3], float mtx[3][3]);
