/*
 * Declares the math value types with their short operations inline and the longer ones left to the
 * source file. Elements are reached by field or through get_Item and set_Item, which check the
 * index; operator[] only reads. The arithmetic operators return new values and leave their
 * operands alone, while Normalize, the setters and SetTRS change the object in place. Default
 * construction sets everything to zero, for quaternions and matrices too, so an identity has to be
 * asked for explicitly.
 */
#pragma once

// The script-side vector, quaternion and matrix value types, laid out like the engine's (Vector2f, Vector3f,
// Vector4f, Quaternionf, Matrix4x4f) so that internal calls take them by reference unchanged. Everything but the
// conversions and matrix constructors runs in script code.
#include <cstdint>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
// The float hash of the class library: the 32-bit pattern read as an int.
int32_t FloatHash(float value);
// Float Equals of the class library: exact, NaN equal to NaN.
bool FloatEquals(float a, float b);
// The hash combination of the vector types: h0 ^ (h1 << 2) ^ (h2 >> 2) ^ (h3 >> 1), arithmetic right shifts.
int32_t CombineHashes(int32_t h0, int32_t h1);
int32_t CombineHashes(int32_t h0, int32_t h1, int32_t h2);
int32_t CombineHashes(int32_t h0, int32_t h1, int32_t h2, int32_t h3);

// Needed ahead of its definition because Vector2 declares a conversion to it.
struct Vector3;

struct Vector2
{
    // The order and type of the instance fields are the memory layout, so adding, moving or
    // retyping one would break code that takes the struct by pointer.
    float x, y;

    // Static, so it takes no room in the value itself.
    static BrannocClass* s_Class;
    // Vectors no longer than this are normalized to zero instead of being divided by their length.
    static constexpr float kEpsilon = 1e-5f;

    Vector2() : x(0.0f), y(0.0f) {}
    Vector2(float inX, float inY) : x(inX), y(inY) {}

    float get_Item(int index) const;
    void set_Item(int index, float value);
    // Returns a copy of the component, so writing by index has to go through set_Item.
    float operator[](int index) const { return get_Item(index); }
    void Set(float newX, float newY) { x = newX; y = newY; }

    static Vector2 zero() { return Vector2(0.0f, 0.0f); }
    static Vector2 one() { return Vector2(1.0f, 1.0f); }
    static Vector2 up() { return Vector2(0.0f, 1.0f); }

    float magnitude() const;
    // Avoids the square root, which is enough for comparing lengths: (3, 4) gives 25, to be
    // compared with a squared limit.
    float sqrMagnitude() const { return x * x + y * y; }
    static float SqrMagnitude(const Vector2& v) { return v.sqrMagnitude(); }
    static float Dot(const Vector2& lhs, const Vector2& rhs) { return lhs.x * rhs.x + lhs.y * rhs.y; }
    // Multiplies component by component and returns a vector, unlike Dot, which sums the products
    // into one number.
    static Vector2 Scale(const Vector2& a, const Vector2& b) { return Vector2(a.x * b.x, a.y * b.y); }
    void Normalize();
    Vector2 normalized() const;

    // Only declared here, as Vector3 is still incomplete at this point; the body follows after it.
    operator Vector3() const;

    bool Equals(const BrannocObject* other) const;
    int32_t GetHashCode() const;
    BrannocString* ToString() const;
};

// Three floats with z last. It converts implicitly to and from Vector2, so either type can be
// passed where the other is expected.
struct Vector3
{
    float x, y, z;

    static BrannocClass* s_Class;
    static constexpr float kEpsilon = 1e-5f;

    Vector3() : x(0.0f), y(0.0f), z(0.0f) {}
    Vector3(float inX, float inY, float inZ) : x(inX), y(inY), z(inZ) {}
    // Leaves z at 0, the same result as converting from a Vector2.
    Vector3(float inX, float inY) : x(inX), y(inY), z(0.0f) {}

    float get_Item(int index) const;
    void set_Item(int index, float value);
    float operator[](int index) const { return get_Item(index); }
    void Set(float newX, float newY, float newZ) { x = newX; y = newY; z = newZ; }

    static Vector3 zero() { return Vector3(0.0f, 0.0f, 0.0f); }
    static Vector3 one() { return Vector3(1.0f, 1.0f, 1.0f); }
    // The named directions fix the axes: x points right, y up and z forward.
    static Vector3 forward() { return Vector3(0.0f, 0.0f, 1.0f); }
    static Vector3 back() { return Vector3(0.0f, 0.0f, -1.0f); }
    static Vector3 up() { return Vector3(0.0f, 1.0f, 0.0f); }
    static Vector3 down() { return Vector3(0.0f, -1.0f, 0.0f); }
    static Vector3 left() { return Vector3(-1.0f, 0.0f, 0.0f); }
    static Vector3 right() { return Vector3(1.0f, 0.0f, 0.0f); }

    float magnitude() const { return Magnitude(*this); }
    float sqrMagnitude() const { return x * x + y * y + z * z; }
    static float Magnitude(const Vector3& v);
    static float SqrMagnitude(const Vector3& v) { return v.sqrMagnitude(); }
    // Zero for perpendicular vectors, negative when they point more than 90 degrees apart.
    static float Dot(const Vector3& lhs, const Vector3& rhs) { return lhs.x * rhs.x + lhs.y * rhs.y + lhs.z * rhs.z; }
    static float Distance(const Vector3& a, const Vector3& b);
    static Vector3 Scale(const Vector3& a, const Vector3& b) { return Vector3(a.x * b.x, a.y * b.y, a.z * b.z); }
    static Vector3 Min(const Vector3& lhs, const Vector3& rhs);
    static Vector3 Max(const Vector3& lhs, const Vector3& rhs);
    void Normalize();
    // Returns the unit vector, whereas the member without arguments overwrites its object;
    // normalized() uses this one.
    static Vector3 Normalize(const Vector3& value);
    Vector3 normalized() const { return Normalize(*this); }
    static Vector3 Lerp(const Vector3& from, const Vector3& to, float t);
    static Vector3 MoveTowards(const Vector3& current, const Vector3& target, float maxDistanceDelta);

    // Drops z without notice, so (1, 2, 3) converted to Vector2 and back becomes (1, 2, 0).
    operator Vector2() const { return Vector2(x, y); }

    bool Equals(const BrannocObject* other) const;
    int32_t GetHashCode() const;
    BrannocString* ToString() const;
    // Each component in the float text of `format`.
    BrannocString* ToString(BrannocString* format) const;
    BrannocString* ToString(const char* format) const;
};

// Placed here because it needs the complete Vector3, and inline so that several source files can
// include the header without duplicate definitions.
inline Vector2::operator Vector3() const
{
    return Vector3(x, y, 0.0f);
}

// Four floats treated alike: w takes part in length, dot product, equality and hash. Matrix rows
// and columns are exchanged in this type.
struct Vector4
{
    float x, y, z, w;

    static BrannocClass* s_Class;
    static constexpr float kEpsilon = 1e-5f;

    Vector4() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    Vector4(float inX, float inY, float inZ, float inW) : x(inX), y(inY), z(inZ), w(inW) {}

    float get_Item(int index) const;
    void set_Item(int index, float value);
    float operator[](int index) const { return get_Item(index); }

    static Vector4 zero() { return Vector4(0.0f, 0.0f, 0.0f, 0.0f); }

    float sqrMagnitude() const { return x * x + y * y + z * z + w * w; }
    static float SqrMagnitude(const Vector4& v) { return v.sqrMagnitude(); }
    static float Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

    bool Equals(const BrannocObject* other) const;
    int32_t GetHashCode() const;
    BrannocString* ToString() const;
};

// The operators from here on work component by component; only == and != compare against a
// tolerance.
inline Vector2 operator+(const Vector2& a, const Vector2& b) { return Vector2(a.x + b.x, a.y + b.y); }
inline Vector2 operator-(const Vector2& a, const Vector2& b) { return Vector2(a.x - b.x, a.y - b.y); }
inline Vector2 operator-(const Vector2& a) { return Vector2(-a.x, -a.y); }
inline Vector2 operator*(const Vector2& a, float d) { return Vector2(a.x * d, a.y * d); }
// Does not check the divisor: zero gives infinities or NaN, so callers such as Normalize test the
// length first.
inline Vector2 operator/(const Vector2& a, float d) { return Vector2(a.x / d, a.y / d); }
bool operator==(const Vector2& lhs, const Vector2& rhs);
// The exact negation of ==, so a vector with a NaN component is unequal even to itself.
inline bool operator!=(const Vector2& lhs, const Vector2& rhs) { return !(lhs == rhs); }

inline Vector3 operator+(const Vector3& a, const Vector3& b) { return Vector3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vector3 operator-(const Vector3& a, const Vector3& b) { return Vector3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vector3 operator-(const Vector3& a) { return Vector3(-a.x, -a.y, -a.z); }
inline Vector3 operator*(const Vector3& a, float d) { return Vector3(a.x * d, a.y * d, a.z * d); }
// Allows the factor on the left as well, with the same result as the form above.
inline Vector3 operator*(float d, const Vector3& a) { return Vector3(a.x * d, a.y * d, a.z * d); }
inline Vector3 operator/(const Vector3& a, float d) { return Vector3(a.x / d, a.y / d, a.z / d); }
bool operator==(const Vector3& lhs, const Vector3& rhs);
inline bool operator!=(const Vector3& lhs, const Vector3& rhs) { return !(lhs == rhs); }

inline Vector4 operator+(const Vector4& a, const Vector4& b) { return Vector4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
inline Vector4 operator-(const Vector4& a, const Vector4& b) { return Vector4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
inline Vector4 operator-(const Vector4& a) { return Vector4(-a.x, -a.y, -a.z, -a.w); }
inline Vector4 operator*(const Vector4& a, float d) { return Vector4(a.x * d, a.y * d, a.z * d, a.w * d); }
inline Vector4 operator/(const Vector4& a, float d) { return Vector4(a.x / d, a.y / d, a.z / d, a.w / d); }
bool operator==(const Vector4& lhs, const Vector4& rhs);
inline bool operator!=(const Vector4& lhs, const Vector4& rhs) { return !(lhs == rhs); }

// A rotation with the vector part in x, y, z and the scalar part in w. Multiplication, rotating a
// point and == all expect unit length, and nothing here enforces it.
struct Quaternion
{
    float x, y, z, w;

    static BrannocClass* s_Class;
    static constexpr float kEpsilon = 1e-6f;

    // All zero is not a rotation and not the identity: its dot product with identity() is 0, so ==
    // tells them apart.
    Quaternion() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    Quaternion(float inX, float inY, float inZ, float inW) : x(inX), y(inY), z(inZ), w(inW) {}

    // The rotation that changes nothing: multiplying by it returns the other factor.
    static Quaternion identity() { return Quaternion(0.0f, 0.0f, 0.0f, 1.0f); }
    static float Dot(const Quaternion& a, const Quaternion& b);

    static Quaternion AngleAxis(float angle, const Vector3& axis);
    static Quaternion Inverse(const Quaternion& rotation);
    // Takes degrees, as does the overload below, and eulerAngles returns degrees; the two
    // Internal_ functions work in radians.
    static Quaternion Euler(float x, float y, float z);
    static Quaternion Euler(const Vector3& euler);
    Vector3 eulerAngles() const;
    static Quaternion Internal_FromEulerRad(const Vector3& euler);
    static Vector3 Internal_ToEulerRad(const Quaternion& rotation);

    // The internal calls themselves, values by reference.
    static Quaternion INTERNAL_CALL_AngleAxis(float angle, Vector3* axis);
    // The callee gets a plain pointer to the value, which is why the public functions pass a copy
    // of their const argument.
    static Quaternion INTERNAL_CALL_Inverse(Quaternion* rotation);
    static Quaternion INTERNAL_CALL_Internal_FromEulerRad(Vector3* euler);
    static Vector3 INTERNAL_CALL_Internal_ToEulerRad(Quaternion* rotation);

    bool Equals(const BrannocObject* other) const;
    int32_t GetHashCode() const;
    BrannocString* ToString() const;
};

// rhs applied first, then lhs.
Quaternion operator*(const Quaternion& lhs, const Quaternion& rhs);
// Rotates the point about the origin; the quaternion stands on the left.
Vector3 operator*(const Quaternion& rotation, const Vector3& point);
bool operator==(const Quaternion& lhs, const Quaternion& rhs);
// Has its own definition, since it is not simply the negation of ==.
bool operator!=(const Quaternion& lhs, const Quaternion& rhs);

// Column-major: the field mRC (row R, column C) at storage index R + 4C.
struct Matrix4x4
{
    // Declared column by column, which is what makes a flat index row + 4 * column: m12 is the
    // tenth field, at index 1 + 8 = 9. Reordering the fields would break every indexed access.
    float m00, m10, m20, m30;
    float m01, m11, m21, m31;
    float m02, m12, m22, m32;
    float m03, m13, m23, m33;

    static BrannocClass* s_Class;

    // Gives the zero matrix, which maps every vector to zero; identity() is the usual starting
    // point for a transform.
    Matrix4x4()
        : m00(0), m10(0), m20(0), m30(0), m01(0), m11(0), m21(0), m31(0), m02(0), m12(0), m22(0), m32(0), m03(0),
          m13(0), m23(0), m33(0)
    {
    }

    float get_Item(int index) const;
    void set_Item(int index, float value);
    // Row and column must each be 0 to 3, because only the combined index is checked: (4, 0) means
    // index 4, which is m01.
    float get_Item(int row, int column) const { return get_Item(row + column * 4); }
    void set_Item(int row, int column, float value) { set_Item(row + column * 4, value); }
    float operator[](int index) const { return get_Item(index); }

    Vector4 GetColumn(int i) const;
    Vector4 GetRow(int i) const;
    void SetColumn(int i, const Vector4& v);
    void SetRow(int i, const Vector4& v);

    static Matrix4x4 zero() { return Matrix4x4(); }
    static Matrix4x4 identity();
    static Matrix4x4 Scale(const Vector3& v);
    static Matrix4x4 TRS(const Vector3& pos, const Quaternion& q, const Vector3& s);
    // Replaces the whole matrix, so nothing of its earlier content remains.
    void SetTRS(const Vector3& pos, const Quaternion& q, const Vector3& s) { *this = TRS(pos, q, s); }
    Matrix4x4 inverse() const { return Inverse(*this); }
    static Matrix4x4 Inverse(const Matrix4x4& m);
    // Reports through the return value and delivers the matrix through dest, unlike Inverse, which
    // returns the matrix alone.
    static bool Invert(const Matrix4x4& inMatrix, Matrix4x4& dest);
    Matrix4x4 transpose() const { return Transpose(*this); }
    static Matrix4x4 Transpose(const Matrix4x4& m);
    bool isIdentity() const;
    static Matrix4x4 Ortho(float left, float right, float bottom, float top, float zNear, float zFar);
    static Matrix4x4 Perspective(float fov, float aspect, float zNear, float zFar);

    // The three differ in what they use: this one the whole matrix with a divide by w, the next no
    // bottom row, the last no translation either.
    Vector3 MultiplyPoint(const Vector3& v) const;
    Vector3 MultiplyPoint3x4(const Vector3& v) const;
    Vector3 MultiplyVector(const Vector3& v) const;

    bool Equals(const BrannocObject* other) const;
    int32_t GetHashCode() const;
    BrannocString* ToString() const;
    BrannocString* ToString(BrannocString* format) const;
    BrannocString* ToString(const char* format) const;

private:
    // Treats the sixteen fields as one array starting at m00, which relies on their lying next to
    // each other in declared order. Private, so that outside access goes through the checked
    // functions.
    float* Data() { return &m00; }
    const float* Data() const { return &m00; }
};

// Not commutative: lhs * rhs applies rhs first.
Matrix4x4 operator*(const Matrix4x4& lhs, const Matrix4x4& rhs);
// Uses all four components of v and does not divide by w, unlike MultiplyPoint.
Vector4 operator*(const Matrix4x4& lhs, const Vector4& v);
bool operator==(const Matrix4x4& lhs, const Matrix4x4& rhs);
inline bool operator!=(const Matrix4x4& lhs, const Matrix4x4& rhs) { return !(lhs == rhs); }
}
