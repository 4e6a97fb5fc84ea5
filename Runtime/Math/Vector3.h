/*
 * A three-float vector with componentwise arithmetic, plus the free functions for products,
 * lengths, bounds, interpolation and approximate comparison. The inline helpers do no checking, so
 * Normalize needs a vector of usable length. NormalizeRobust and OrthoNormalize, declared at the
 * end, handle degenerate input themselves.
 */
#pragma once

#include <cmath>
#include <limits>

struct Vector3f
{
    float x, y, z;

    constexpr Vector3f() : x(0.0f), y(0.0f), z(0.0f) {}
    constexpr Vector3f(float inX, float inY, float inZ) : x(inX), y(inY), z(inZ) {}
    // v must point to at least three readable floats; they are copied, so the pointer is not kept.
    explicit Vector3f(const float* v) : x(v[0]), y(v[1]), z(v[2]) {}

    void Set(float inX, float inY, float inZ) { x = inX; y = inY; z = inZ; }

    // Relies on x, y and z lying next to each other in this order; i must be 0, 1 or 2.
    // NormalizeRobust picks its components through this operator.
    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }
    float* GetPtr() { return &x; }
    const float* GetPtr() const { return &x; }

    Vector3f& operator+=(const Vector3f& v) { x += v.x; y += v.y; z += v.z; return *this; }
    Vector3f& operator-=(const Vector3f& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    // s is taken by value, so v *= v.x scales all three components by the old x. A reference would
    // see x change after the first step.
    Vector3f& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    Vector3f& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
    Vector3f operator-() const { return Vector3f(-x, -y, -z); }

    // Exact, without tolerance; CompareApproximately is the choice for computed values.
    bool operator==(const Vector3f& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const Vector3f& v) const { return !(*this == v); }

    static const char* GetTypeString() { return "Vector3f"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
    }

    static constexpr float epsilon = 0.00001f;
    static constexpr float infinity = std::numeric_limits<float>::infinity();
    // These constants have the enclosing type, which is incomplete at this point, so they are
    // declared here and defined after the class.
    static const Vector3f infinityVec;
    static const Vector3f zero;
    static const Vector3f one;
    static const Vector3f xAxis;
    static const Vector3f yAxis;
    static const Vector3f zAxis;
};

inline constexpr Vector3f Vector3f::infinityVec(Vector3f::infinity, Vector3f::infinity, Vector3f::infinity);
inline constexpr Vector3f Vector3f::zero(0.0f, 0.0f, 0.0f);
inline constexpr Vector3f Vector3f::one(1.0f, 1.0f, 1.0f);
inline constexpr Vector3f Vector3f::xAxis(1.0f, 0.0f, 0.0f);
inline constexpr Vector3f Vector3f::yAxis(0.0f, 1.0f, 0.0f);
inline constexpr Vector3f Vector3f::zAxis(0.0f, 0.0f, 1.0f);

inline Vector3f operator+(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vector3f operator-(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vector3f operator*(const Vector3f& v, float s) { return Vector3f(v.x * s, v.y * s, v.z * s); }
inline Vector3f operator*(float s, const Vector3f& v) { return Vector3f(v.x * s, v.y * s, v.z * s); }
inline Vector3f operator/(const Vector3f& v, float s) { return Vector3f(v.x / s, v.y / s, v.z / s); }

inline Vector3f Scale(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x * b.x, a.y * b.y, a.z * b.z); }
inline float Dot(const Vector3f& a, const Vector3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The order matters: xAxis with yAxis gives zAxis, and swapping the arguments negates the result.
// Parallel inputs give zero.
inline Vector3f Cross(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// Avoids the square root, which is enough for comparing lengths against a squared limit.
inline float SqrMagnitude(const Vector3f& v) { return Dot(v, v); }
// The squares overflow to infinity once a component passes about 1.8e19, although the length
// itself would still fit in a float.
inline float Magnitude(const Vector3f& v) { return std::sqrt(SqrMagnitude(v)); }
// Divides by the length without testing it, so v must not be zero.
inline Vector3f Normalize(const Vector3f& v) { return v / Magnitude(v); }
inline Vector3f Abs(const Vector3f& v) { return Vector3f(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)); }
// Works per component, so the result may mix a and b: (1, 5, 2) and (3, 4, 2) give (1, 4, 2). If
// either value of a pair is NaN, the comparison fails and b's value is taken.
inline Vector3f min(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z);
}
inline Vector3f max(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z);
}
// t is not clamped, so values outside 0 to 1 extrapolate along the line.
inline Vector3f Lerp(const Vector3f& a, const Vector3f& b, float t) { return a * (1.0f - t) + b * t; }

// The tolerance is absolute and inclusive, so it does not grow with the operands. Two equal
// infinities compare false, because their difference is NaN.
inline bool CompareApproximately(float a, float b, float epsilon = Vector3f::epsilon)
{
    return std::fabs(a - b) <= epsilon;
}
inline bool CompareApproximately(const Vector3f& a, const Vector3f& b, float epsilon = Vector3f::epsilon)
{
    // Tests the distance between the points, not each component. Differences of 0.000008 in both x
    // and y would pass the scalar test one by one, but fail here: 1.28e-10 exceeds 1e-10.
    return SqrMagnitude(a - b) <= epsilon * epsilon;
}

// Orthonormalises a and b in place (Gram-Schmidt); degenerate inputs get fixed unit vectors.
void OrthoNormalize(Vector3f* a, Vector3f* b);
// A unit vector perpendicular to the unit vector n.
Vector3f OrthoNormalVectorFast(const Vector3f& n);
// Unit vector of v without overflow or underflow for extreme components; invLength receives 1 / |v|
// (0 when v is treated as zero, and the result is then (0, 1, 0)).
Vector3f NormalizeRobust(const Vector3f& v, float& invLength);
