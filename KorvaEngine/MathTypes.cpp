/*
 * Implements the larger operations of the vector, quaternion and matrix types. Component
 * arithmetic, comparison, hashing and text are worked out here, while the axis-angle, Euler and
 * inverse operations of quaternions and the inverse, transpose, identity test, TRS and projections
 * of matrices go out through CallInternal. Each such call names its target by a full signature
 * string and keeps its own static slot. Equality comes in two kinds: operator== accepts small
 * differences, Equals compares component by component through FloatEquals. Text is built by
 * KorvaString::Format from boxed floats or from components already formatted.
 */
#include "KorvaEngine/MathTypes.h"

#include <cmath>
#include <cstring>

#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/KorvaString.h"
#include "KorvaEngine/Mathf.h"

namespace KorvaEngine
{
using brannoc::BoxSingle;

BrannocClass* Vector2::s_Class = nullptr;
BrannocClass* Vector3::s_Class = nullptr;
BrannocClass* Vector4::s_Class = nullptr;
BrannocClass* Quaternion::s_Class = nullptr;
BrannocClass* Matrix4x4::s_Class = nullptr;

namespace
{
// Squared-distance tolerance of ==: 1e-5 squared in single precision.
constexpr float kSqrEpsilon = 9.99999944e-11f;

// Wraps formatted text as a runtime object so that it can stand in the argument list of
// KorvaString::Format.
BrannocString* Text(const std::string& text)
{
    return brannoc::NewString(text.c_str());
}

// Being noreturn, it can end the default branch of a float-returning switch without a return value
// after it.
[[noreturn]] void RaiseIndex(const char* message)
{
    brannoc::RaiseNew("System", "IndexOutOfRangeException", message);
}
}

int32_t FloatHash(float value)
{
    int32_t bits;
    // Copying the bytes reads the bit pattern without breaking the aliasing rules a pointer cast
    // would break; 1.0f gives 0x3F800000.
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

bool FloatEquals(float a, float b)
{
    // NaN never equals itself under ==, so the second half is needed to match two NaNs. The first
    // half already treats 0.0f and -0.0f as equal.
    return a == b || (std::isnan(a) && std::isnan(b));
}

int32_t CombineHashes(int32_t h0, int32_t h1)
{
    // The shift is done unsigned so that high bits simply drop off instead of overflowing a signed
    // int. With h0 = 1 and h1 = 3 the result is 1 ^ 12 = 13.
    return h0 ^ int32_t(uint32_t(h1) << 2);
}

int32_t CombineHashes(int32_t h0, int32_t h1, int32_t h2)
{
    // Extends the two-part hash: parts 1, 3 and 8 give 13 ^ 2 = 15. The shift is on a signed
    // value, so a negative h2 keeps its sign.
    return CombineHashes(h0, h1) ^ (h2 >> 2);
}

int32_t CombineHashes(int32_t h0, int32_t h1, int32_t h2, int32_t h3)
{
    // Continues the same chain: parts 1, 3, 8 and 4 give 15 ^ 2 = 13. The different shifts make
    // the order of the parts matter.
    return CombineHashes(h0, h1, h2) ^ (h3 >> 1);
}

// Vector2

float Vector2::get_Item(int index) const
{
    // Only 0 and 1 are valid; a negative index falls into the default branch as well and raises.
    switch (index)
    {
    case 0: return x;
    case 1: return y;
    default: RaiseIndex("Invalid Vector2 index!");
    }
}

void Vector2::set_Item(int index, float value)
{
    // A bad index raises before anything is written, so the vector stays as it was.
    switch (index)
    {
    case 0: x = value; break;
    case 1: y = value; break;
    default: RaiseIndex("Invalid Vector2 index!");
    }
}

float Vector2::magnitude() const
{
    return std::sqrt(x * x + y * y);
}

// Scales to length 1 in place: (3, 4) has length 5 and becomes (0.6, 0.8).
void Vector2::Normalize()
{
    const float length = magnitude();
    // Dividing by a tiny length would blow up rounding noise, and zero would give NaN, so such
    // vectors become zero. A NaN length fails the comparison too and ends the same way.
    if (length > kEpsilon)
        *this = *this / length;
    else
        *this = zero();
}

// Works on a copy, so the vector it is called on keeps its length.
Vector2 Vector2::normalized() const
{
    Vector2 copy = *this;
    copy.Normalize();
    return copy;
}

bool operator==(const Vector2& lhs, const Vector2& rhs)
{
    // Compares the squared distance, which saves a square root. An offset of 0.000005 on one axis
    // squares to 2.5e-11 and counts as equal, 0.00002 squares to 4e-10 and does not. A NaN
    // component makes the result false.
    return Vector2::SqrMagnitude(lhs - rhs) < kSqrEpsilon;
}

bool Vector2::Equals(const BrannocObject* other) const
{
    const Vector2* that = Unboxed<Vector2>(other);
    // The null test must come first, since the component reads dereference the pointer. No
    // tolerance applies here, unlike in ==.
    return that != nullptr && FloatEquals(x, that->x) && FloatEquals(y, that->y);
}

int32_t Vector2::GetHashCode() const
{
    // Hashes exact bit patterns, so two vectors that are equal only within the tolerance of == can
    // have different hashes.
    return CombineHashes(FloatHash(x), FloatHash(y));
}

BrannocString* Vector2::ToString() const
{
    // F1 keeps one decimal, so small differences between components vanish in this text.
    return KorvaString::Format("({0:F1}, {1:F1})", {BoxSingle(x), BoxSingle(y)});
}

// Vector3

float Vector3::get_Item(int index) const
{
    // Valid indices are 0 to 2, in the order x, y, z.
    switch (index)
    {
    case 0: return x;
    case 1: return y;
    case 2: return z;
    default: RaiseIndex("Invalid Vector3 index!");
    }
}

void Vector3::set_Item(int index, float value)
{
    // As in Vector2, an index out of range raises with no component changed.
    switch (index)
    {
    case 0: x = value; break;
    case 1: y = value; break;
    case 2: z = value; break;
    default: RaiseIndex("Invalid Vector3 index!");
    }
}

float Vector3::Magnitude(const Vector3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Gives the length of a - b without building the difference vector: (1, 2, 3) and (4, 6, 3) differ
// by 3, 4 and 0, so the distance is 5.
float Vector3::Distance(const Vector3& a, const Vector3& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Chosen per component, so the result can be neither input: (1, 5, 0) and (3, 2, 4) give (1, 2,
// 0).
Vector3 Vector3::Min(const Vector3& lhs, const Vector3& rhs)
{
    return Vector3(Mathf::Min(lhs.x, rhs.x), Mathf::Min(lhs.y, rhs.y), Mathf::Min(lhs.z, rhs.z));
}

// The counterpart of Min, also per component: the same two vectors give (3, 5, 4).
Vector3 Vector3::Max(const Vector3& lhs, const Vector3& rhs)
{
    return Vector3(Mathf::Max(lhs.x, rhs.x), Mathf::Max(lhs.y, rhs.y), Mathf::Max(lhs.z, rhs.z));
}

// Overwrites the vector with the result of the static overload, so a vector too short to normalize
// becomes zero here too.
void Vector3::Normalize()
{
    *this = Normalize(*this);
}

// Leaves its argument alone and returns the unit vector: (0, 3, 4) has length 5 and gives (0, 0.6,
// 0.8).
Vector3 Vector3::Normalize(const Vector3& value)
{
    const float length = Magnitude(value);
    if (length > kEpsilon)
        return value / length;
    // Reached for lengths up to kEpsilon and also for a NaN length, because a comparison with NaN
    // is false.
    return zero();
}

Vector3 Vector3::Lerp(const Vector3& from, const Vector3& to, float t)
{
    // Clamping keeps the result between the two ends, so a t of 1.5 acts like 1. With t = 0.25,
    // going from (0, 0, 0) to (4, 8, 0) gives (1, 2, 0).
    t = Mathf::Clamp01(t);
    return Vector3(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t, from.z + (to.z - from.z) * t);
}

// Takes one step of at most maxDistanceDelta along the straight line to the target, without
// overshooting it.
Vector3 Vector3::MoveTowards(const Vector3& current, const Vector3& target, float maxDistanceDelta)
{
    const Vector3 toTarget = target - current;
    const float distance = toTarget.magnitude();
    // Returning the target itself makes repeated steps end exactly on it. The zero test matters
    // when maxDistanceDelta is negative: the first test then fails at distance 0 and the division
    // below would yield NaN.
    if (distance <= maxDistanceDelta || distance == 0.0f)
        return target;
    // From the origin to (10, 0, 0) with a step of 3 the direction is (1, 0, 0) and the result (3,
    // 0, 0). A negative step moves away from the target.
    return current + toTarget / distance * maxDistanceDelta;
}

bool operator==(const Vector3& lhs, const Vector3& rhs)
{
    // The same tolerance on the distance as for Vector2, over three components.
    return Vector3::SqrMagnitude(lhs - rhs) < kSqrEpsilon;
}

bool Vector3::Equals(const BrannocObject* other) const
{
    const Vector3* that = Unboxed<Vector3>(other);
    // Exact per component, with NaN matching NaN, so a vector holding NaN can equal its own boxed
    // copy although == says otherwise.
    return that != nullptr && FloatEquals(x, that->x) && FloatEquals(y, that->y) && FloatEquals(z, that->z);
}

int32_t Vector3::GetHashCode() const
{
    return CombineHashes(FloatHash(x), FloatHash(y), FloatHash(z));
}

BrannocString* Vector3::ToString() const
{
    return KorvaString::Format("({0:F1}, {1:F1}, {2:F1})", {BoxSingle(x), BoxSingle(y), BoxSingle(z)});
}

BrannocString* Vector3::ToString(BrannocString* format) const
{
    // The format is applied to each float separately, and the finished texts are then joined by
    // plain placeholders. That keeps the caller's format out of the composite string, where braces
    // have a meaning of their own.
    const std::string f = brannoc::ToUTF8(format);
    return KorvaString::Format("({0}, {1}, {2})", {Text(brannoc::FormatSingle(x, f)), Text(brannoc::FormatSingle(y, f)),
                                                  Text(brannoc::FormatSingle(z, f))});
}

BrannocString* Vector3::ToString(const char* format) const
{
    // Converts the C string once and leaves the formatting to the overload above.
    return ToString(brannoc::NewString(format));
}

// Vector4

float Vector4::get_Item(int index) const
{
    // Valid indices are 0 to 3, with w last.
    switch (index)
    {
    case 0: return x;
    case 1: return y;
    case 2: return z;
    case 3: return w;
    default: RaiseIndex("Invalid Vector4 index!");
    }
}

void Vector4::set_Item(int index, float value)
{
    switch (index)
    {
    case 0: x = value; break;
    case 1: y = value; break;
    case 2: z = value; break;
    case 3: w = value; break;
    default: RaiseIndex("Invalid Vector4 index!");
    }
}

bool operator==(const Vector4& lhs, const Vector4& rhs)
{
    // All four components count toward the distance, w like the others.
    return Vector4::SqrMagnitude(lhs - rhs) < kSqrEpsilon;
}

bool Vector4::Equals(const BrannocObject* other) const
{
    const Vector4* that = Unboxed<Vector4>(other);
    return that != nullptr && FloatEquals(x, that->x) && FloatEquals(y, that->y) && FloatEquals(z, that->z) &&
           FloatEquals(w, that->w);
}

int32_t Vector4::GetHashCode() const
{
    // Uses the full four-part combination; Matrix4x4 builds its own hash from these column hashes.
    return CombineHashes(FloatHash(x), FloatHash(y), FloatHash(z), FloatHash(w));
}

BrannocString* Vector4::ToString() const
{
    return KorvaString::Format("({0:F1}, {1:F1}, {2:F1}, {3:F1})", {BoxSingle(x), BoxSingle(y), BoxSingle(z), BoxSingle(w)});
}

// Quaternion

float Quaternion::Dot(const Quaternion& a, const Quaternion& b)
{
    // For unit quaternions the absolute value is the cosine of half the angle between the two
    // rotations, which is what == below relies on.
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

Quaternion Quaternion::INTERNAL_CALL_AngleAxis(float angle, Vector3* axis)
{
    // The static slot keeps its value between calls and belongs to this one signature; sharing it
    // with another call would mix up two targets. The function type must agree with the string,
    // where System.Single stands for float and a trailing & for a pointer.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Quaternion (*)(float, Vector3*)>(
        slot, "KorvaEngine.Quaternion::INTERNAL_CALL_AngleAxis(System.Single,KorvaEngine.Vector3&)", angle, axis);
}

Quaternion Quaternion::INTERNAL_CALL_Inverse(Quaternion* rotation)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Quaternion (*)(Quaternion*)>(
        slot, "KorvaEngine.Quaternion::INTERNAL_CALL_Inverse(KorvaEngine.Quaternion&)", rotation);
}

Quaternion Quaternion::INTERNAL_CALL_Internal_FromEulerRad(Vector3* euler)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Quaternion (*)(Vector3*)>(
        slot, "KorvaEngine.Quaternion::INTERNAL_CALL_Internal_FromEulerRad(KorvaEngine.Vector3&)", euler);
}

Vector3 Quaternion::INTERNAL_CALL_Internal_ToEulerRad(Quaternion* rotation)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Vector3 (*)(Quaternion*)>(
        slot, "KorvaEngine.Quaternion::INTERNAL_CALL_Internal_ToEulerRad(KorvaEngine.Quaternion&)", rotation);
}

Quaternion Quaternion::AngleAxis(float angle, const Vector3& axis)
{
    // The internal call takes a non-const pointer, so it gets a local copy and the caller's axis
    // cannot change. The angle is passed on as given, without the scaling that Euler applies.
    Vector3 copy = axis;
    return INTERNAL_CALL_AngleAxis(angle, &copy);
}

Quaternion Quaternion::Inverse(const Quaternion& rotation)
{
    // Copied for the same reason as the axis in AngleAxis.
    Quaternion copy = rotation;
    return INTERNAL_CALL_Inverse(&copy);
}

Quaternion Quaternion::Euler(float x, float y, float z)
{
    // Converts degrees to radians, since the internal call takes radians: 90 becomes about 1.5708.
    return Internal_FromEulerRad(Vector3(x, y, z) * 0.0174532924f);
}

Quaternion Quaternion::Euler(const Vector3& euler)
{
    return Internal_FromEulerRad(euler * 0.0174532924f);
}

Vector3 Quaternion::eulerAngles() const
{
    // The reverse factor of Euler, radians back to degrees: 1.5708 becomes about 90.
    return Internal_ToEulerRad(*this) * 57.29578f;
}

Quaternion Quaternion::Internal_FromEulerRad(const Vector3& euler)
{
    Vector3 copy = euler;
    return INTERNAL_CALL_Internal_FromEulerRad(&copy);
}

Vector3 Quaternion::Internal_ToEulerRad(const Quaternion& rotation)
{
    Quaternion copy = rotation;
    return INTERNAL_CALL_Internal_ToEulerRad(&copy);
}

Quaternion operator*(const Quaternion& lhs, const Quaternion& rhs)
{
    // The product depends on the order: (1, 0, 0, 0) * (0, 1, 0, 0) gives (0, 0, 1, 0), and
    // swapping the two gives (0, 0, -1, 0). The result is not normalized, so rounding errors can
    // build up over long chains.
    return Quaternion(lhs.w * rhs.x + lhs.x * rhs.w + lhs.y * rhs.z - lhs.z * rhs.y,
                      lhs.w * rhs.y + lhs.y * rhs.w + lhs.z * rhs.x - lhs.x * rhs.z,
                      lhs.w * rhs.z + lhs.z * rhs.w + lhs.x * rhs.y - lhs.y * rhs.x,
                      lhs.w * rhs.w - lhs.x * rhs.x - lhs.y * rhs.y - lhs.z * rhs.z);
}

// Applies the rotation by expanding the quaternion into a 3x3 matrix, which is a pure rotation
// only for unit length. A quarter turn about z, (0, 0, 0.7071, 0.7071), has zz and wz close to 1
// and takes (1, 0, 0) to (0, 1, 0).
Vector3 operator*(const Quaternion& rotation, const Vector3& point)
{
    const float X2 = rotation.x * 2.0f;
    const float Y2 = rotation.y * 2.0f;
    const float Z2 = rotation.z * 2.0f;
    // These products already contain the factor 2, so the diagonal terms below are 1 - 2(y*y +
    // z*z) and so on.
    const float xx = rotation.x * X2;
    const float yy = rotation.y * Y2;
    const float zz = rotation.z * Z2;
    const float xy = rotation.x * Y2;
    const float xz = rotation.x * Z2;
    const float yz = rotation.y * Z2;
    const float wx = rotation.w * X2;
    const float wy = rotation.w * Y2;
    const float wz = rotation.w * Z2;
    Vector3 result;
    result.x = (1.0f - (yy + zz)) * point.x + (xy - wz) * point.y + (xz + wy) * point.z;
    result.y = (xy + wz) * point.x + (1.0f - (xx + zz)) * point.y + (yz - wx) * point.z;
    result.z = (xz - wy) * point.x + (yz + wx) * point.y + (1.0f - (xx + yy)) * point.z;
    return result;
}

bool operator==(const Quaternion& lhs, const Quaternion& rhs)
{
    // Meant for unit quaternions: the limit allows rotations about 0.16 degrees apart. A
    // quaternion and its negation describe the same rotation but have a dot product of -1 and
    // compare as different.
    return Quaternion::Dot(lhs, rhs) > 0.999999f;
}

bool operator!=(const Quaternion& lhs, const Quaternion& rhs)
{
    // Written as its own comparison, not as a negation of ==; with a NaN component both operators
    // return false.
    return Quaternion::Dot(lhs, rhs) <= 0.999999f;
}

bool Quaternion::Equals(const BrannocObject* other) const
{
    const Quaternion* that = Unboxed<Quaternion>(other);
    // Compares the stored components, not the rotation, so two quaternions that == accepts may
    // still differ here.
    return that != nullptr && FloatEquals(x, that->x) && FloatEquals(y, that->y) && FloatEquals(z, that->z) &&
           FloatEquals(w, that->w);
}

int32_t Quaternion::GetHashCode() const
{
    return CombineHashes(FloatHash(x), FloatHash(y), FloatHash(z), FloatHash(w));
}

BrannocString* Quaternion::ToString() const
{
    return KorvaString::Format("({0:F1}, {1:F1}, {2:F1}, {3:F1})", {BoxSingle(x), BoxSingle(y), BoxSingle(z), BoxSingle(w)});
}

// Matrix4x4

namespace
{
// The matrix calls follow the pattern of the quaternion ones: one static slot and one signature
// string per function.
Matrix4x4 ICall_Inverse(Matrix4x4* m)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Matrix4x4 (*)(Matrix4x4*)>(
        slot, "KorvaEngine.Matrix4x4::INTERNAL_CALL_Inverse(KorvaEngine.Matrix4x4&)", m);
}
Matrix4x4 ICall_Transpose(Matrix4x4* m)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Matrix4x4 (*)(Matrix4x4*)>(
        slot, "KorvaEngine.Matrix4x4::INTERNAL_CALL_Transpose(KorvaEngine.Matrix4x4&)", m);
}
// The second pointer receives the inverse, and the returned flag comes straight from the call.
bool ICall_Invert(Matrix4x4* in, Matrix4x4* out)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<bool (*)(Matrix4x4*, Matrix4x4*)>(
        slot, "KorvaEngine.Matrix4x4::INTERNAL_CALL_Invert(KorvaEngine.Matrix4x4&,KorvaEngine.Matrix4x4&)", in, out);
}
bool ICall_get_isIdentity(Matrix4x4 self)
{
    static std::atomic<void*> slot{nullptr};
    // The signature has no parameter list because this is an instance getter; the matrix goes by
    // value, not by pointer as in the calls around it.
    return CallInternal<bool (*)(Matrix4x4)>(slot, "KorvaEngine.Matrix4x4::get_isIdentity()", self);
}
Matrix4x4 ICall_TRS(Vector3* pos, Quaternion* q, Vector3* s)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Matrix4x4 (*)(Vector3*, Quaternion*, Vector3*)>(
        slot,
        "KorvaEngine.Matrix4x4::INTERNAL_CALL_TRS(KorvaEngine.Vector3&,KorvaEngine.Quaternion&,KorvaEngine.Vector3&)",
        pos, q, s);
}
Matrix4x4 ICall_Ortho(float left, float right, float bottom, float top, float zNear, float zFar)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Matrix4x4 (*)(float, float, float, float, float, float)>(
        slot,
        "KorvaEngine.Matrix4x4::Ortho(System.Single,System.Single,System.Single,System.Single,System.Single,"
        "System.Single)",
        left, right, bottom, top, zNear, zFar);
}
Matrix4x4 ICall_Perspective(float fov, float aspect, float zNear, float zFar)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Matrix4x4 (*)(float, float, float, float)>(
        slot, "KorvaEngine.Matrix4x4::Perspective(System.Single,System.Single,System.Single,System.Single)", fov,
        aspect, zNear, zFar);
}

// One matrix row per text line, tabs between columns and a newline after the last row as well. The
// arguments must therefore come row by row, m00, m01, m02, m03 first.
const char* const kMatrixFormat = "{0:F5}\t{1:F5}\t{2:F5}\t{3:F5}\n{4:F5}\t{5:F5}\t{6:F5}\t{7:F5}\n"
                                  "{8:F5}\t{9:F5}\t{10:F5}\t{11:F5}\n{12:F5}\t{13:F5}\t{14:F5}\t{15:F5}\n";
// The same layout without number formats, for components that are already text.
const char* const kMatrixJoin = "{0}\t{1}\t{2}\t{3}\n{4}\t{5}\t{6}\t{7}\n{8}\t{9}\t{10}\t{11}\n"
                                "{12}\t{13}\t{14}\t{15}\n";
}

float Matrix4x4::get_Item(int index) const
{
    // Data() hands out a bare pointer with no check of its own, so this test is what keeps a read
    // inside the sixteen floats.
    if (index < 0 || index > 15)
        RaiseIndex("Invalid matrix index!");
    return Data()[index];
}

void Matrix4x4::set_Item(int index, float value)
{
    // Checked before the write, so a bad index leaves the matrix unchanged.
    if (index < 0 || index > 15)
        RaiseIndex("Invalid matrix index!");
    Data()[index] = value;
}

// A column is four neighbouring elements in storage: column 3 is read from indices 12 to 15, that
// is m03 to m33.
Vector4 Matrix4x4::GetColumn(int i) const
{
    // Read one by one, in order: a bad index raises at the first read out of range.
    const float x = get_Item(i * 4);
    const float y = get_Item(i * 4 + 1);
    const float z = get_Item(i * 4 + 2);
    const float w = get_Item(i * 4 + 3);
    return Vector4(x, y, z, w);
}

// A row is spread over storage in steps of four: row 1 is read from indices 1, 5, 9 and 13. Any
// row outside 0 to 3 raises at one of these reads.
Vector4 Matrix4x4::GetRow(int i) const
{
    const float x = get_Item(i);
    const float y = get_Item(i + 4);
    const float z = get_Item(i + 8);
    const float w = get_Item(i + 12);
    return Vector4(x, y, z, w);
}

void Matrix4x4::SetColumn(int i, const Vector4& v)
{
    // Column 2 goes to indices 8 to 11. A column outside 0 to 3 already fails at this first write.
    set_Item(i * 4, v.x);
    set_Item(i * 4 + 1, v.y);
    set_Item(i * 4 + 2, v.z);
    set_Item(i * 4 + 3, v.w);
}

// Writes in steps of four, so row 2 goes to indices 2, 6, 10 and 14; i must be 0 to 3.
void Matrix4x4::SetRow(int i, const Vector4& v)
{
    set_Item(i, v.x);
    set_Item(i + 4, v.y);
    set_Item(i + 8, v.z);
    set_Item(i + 12, v.w);
}

Matrix4x4 Matrix4x4::identity()
{
    Matrix4x4 m;
    // The constructor has zeroed everything, so only the diagonal needs setting.
    m.m00 = m.m11 = m.m22 = m.m33 = 1.0f;
    return m;
}

Matrix4x4 Matrix4x4::Scale(const Vector3& v)
{
    Matrix4x4 m;
    m.m00 = v.x;
    m.m11 = v.y;
    m.m22 = v.z;
    // With 1 in this corner the divisor in MultiplyPoint stays 1 and only the three scale factors
    // take effect.
    m.m33 = 1.0f;
    return m;
}

Matrix4x4 Matrix4x4::TRS(const Vector3& pos, const Quaternion& q, const Vector3& s)
{
    // Local copies again, because the call wants non-const pointers to all three.
    Vector3 p = pos;
    Quaternion r = q;
    Vector3 scale = s;
    return ICall_TRS(&p, &r, &scale);
}

Matrix4x4 Matrix4x4::Inverse(const Matrix4x4& m)
{
    Matrix4x4 copy = m;
    return ICall_Inverse(&copy);
}

bool Matrix4x4::Invert(const Matrix4x4& inMatrix, Matrix4x4& dest)
{
    // Only the input is copied; the result is written straight to dest. Thanks to the copy,
    // inMatrix and dest may be the same matrix.
    Matrix4x4 copy = inMatrix;
    return ICall_Invert(&copy, &dest);
}

Matrix4x4 Matrix4x4::Transpose(const Matrix4x4& m)
{
    Matrix4x4 copy = m;
    return ICall_Transpose(&copy);
}

bool Matrix4x4::isIdentity() const
{
    // Passing *this by value makes the copy, so no local is needed here.
    return ICall_get_isIdentity(*this);
}

Matrix4x4 Matrix4x4::Ortho(float left, float right, float bottom, float top, float zNear, float zFar)
{
    return ICall_Ortho(left, right, bottom, top, zNear, zFar);
}

Matrix4x4 Matrix4x4::Perspective(float fov, float aspect, float zNear, float zFar)
{
    return ICall_Perspective(fov, aspect, zNear, zFar);
}

// Transforms a point with the full matrix, including the perspective divide. If the matrix is the
// identity except for m33 = 2, the point (4, 6, 8) gets w = 2 and becomes (2, 3, 4).
Vector3 Matrix4x4::MultiplyPoint(const Vector3& v) const
{
    Vector3 result;
    result.x = m00 * v.x + m01 * v.y + m02 * v.z + m03;
    result.y = m10 * v.x + m11 * v.y + m12 * v.z + m13;
    result.z = m20 * v.x + m21 * v.y + m22 * v.z + m23;
    float w = m30 * v.x + m31 * v.y + m32 * v.z + m33;
    // Takes the reciprocal once and multiplies three times. There is no test for w = 0, in which
    // case the components come out infinite or NaN.
    w = 1.0f / w;
    result.x *= w;
    result.y *= w;
    result.z *= w;
    return result;
}

// Ignores the bottom row and so skips the divide. It agrees with MultiplyPoint when that row is 0,
// 0, 0, 1, as in rotation, scale and translation matrices.
Vector3 Matrix4x4::MultiplyPoint3x4(const Vector3& v) const
{
    return Vector3(m00 * v.x + m01 * v.y + m02 * v.z + m03, m10 * v.x + m11 * v.y + m12 * v.z + m13,
                   m20 * v.x + m21 * v.y + m22 * v.z + m23);
}

// Leaves out the fourth column too, so translation has no effect; meant for directions, not
// positions.
Vector3 Matrix4x4::MultiplyVector(const Vector3& v) const
{
    return Vector3(m00 * v.x + m01 * v.y + m02 * v.z, m10 * v.x + m11 * v.y + m12 * v.z,
                   m20 * v.x + m21 * v.y + m22 * v.z);
}

Matrix4x4 operator*(const Matrix4x4& lhs, const Matrix4x4& rhs)
{
    Matrix4x4 result;
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
        {
            // Element (r, c) is row r of lhs times column c of rhs, so the product applied to a
            // vector acts like rhs first, then lhs. It is collected in a separate matrix because
            // both operands are read until the end.
            result.set_Item(r, c, lhs.get_Item(r, 0) * rhs.get_Item(0, c) + lhs.get_Item(r, 1) * rhs.get_Item(1, c) +
                                      lhs.get_Item(r, 2) * rhs.get_Item(2, c) + lhs.get_Item(r, 3) * rhs.get_Item(3, c));
        }
    }
    return result;
}

Vector4 operator*(const Matrix4x4& lhs, const Vector4& v)
{
    // Adds up the columns weighted by the components of v, which equals the row-by-row product and
    // suits the column-major storage.
    return lhs.GetColumn(0) * v.x + lhs.GetColumn(1) * v.y + lhs.GetColumn(2) * v.z + lhs.GetColumn(3) * v.w;
}

bool operator==(const Matrix4x4& lhs, const Matrix4x4& rhs)
{
    for (int c = 0; c < 4; ++c)
    {
        // Uses the tolerance of Vector4 for each column on its own, so small errors in different
        // columns do not add up. A NaN anywhere makes the matrices unequal.
        if (!(lhs.GetColumn(c) == rhs.GetColumn(c)))
            return false;
    }
    return true;
}

bool Matrix4x4::Equals(const BrannocObject* other) const
{
    const Matrix4x4* that = Unboxed<Matrix4x4>(other);
    if (that == nullptr)
        return false;
    // Column by column, as Vector4.Equals compares them.
    for (int i = 0; i < 16; ++i)
    {
        if (!FloatEquals(Data()[i], that->Data()[i]))
            return false;
    }
    return true;
}

int32_t Matrix4x4::GetHashCode() const
{
    // The column hashes are combined with the same shifts as vector components, so exchanging two
    // columns normally changes the result.
    return CombineHashes(GetColumn(0).GetHashCode(), GetColumn(1).GetHashCode(), GetColumn(2).GetHashCode(),
                         GetColumn(3).GetHashCode());
}

BrannocString* Matrix4x4::ToString() const
{
    // Listed by rows although the fields are stored by columns, so the text reads like a matrix on
    // paper.
    return KorvaString::Format(
        kMatrixFormat, {BoxSingle(m00), BoxSingle(m01), BoxSingle(m02), BoxSingle(m03), BoxSingle(m10), BoxSingle(m11),
                        BoxSingle(m12), BoxSingle(m13), BoxSingle(m20), BoxSingle(m21), BoxSingle(m22), BoxSingle(m23),
                        BoxSingle(m30), BoxSingle(m31), BoxSingle(m32), BoxSingle(m33)});
}

BrannocString* Matrix4x4::ToString(BrannocString* format) const
{
    const std::string f = brannoc::ToUTF8(format);
    // Captures the converted format by reference, so it is converted once and reused for all
    // sixteen elements.
    auto text = [&f](float value) { return Text(brannoc::FormatSingle(value, f)); };
    return KorvaString::Format(kMatrixJoin, {text(m00), text(m01), text(m02), text(m03), text(m10), text(m11),
                                             text(m12), text(m13), text(m20), text(m21), text(m22), text(m23),
                                             text(m30), text(m31), text(m32), text(m33)});
}

BrannocString* Matrix4x4::ToString(const char* format) const
{
    // Forwards like the C-string overload of Vector3.
    return ToString(brannoc::NewString(format));
}
}
