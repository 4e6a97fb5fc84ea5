/*
 * Implements the larger members of the four value types. Most results are worked out here from the
 * stored fields, while containment, squared distance, ray hit and closest point of a Bounds go
 * through CallInternal, with public const methods handing local copies to the static wrappers.
 * Equality has two forms: the operators compare values directly, and Equals first unboxes a script
 * object. Vector3::s_Class must be set before the methods that box vectors are used.
 */
#include "KorvaEngine/Geometry.h"

#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/KorvaString.h"
#include "KorvaEngine/Mathf.h"

namespace KorvaEngine
{
using brannoc::BoxSingle;

BrannocClass* Bounds::s_Class = nullptr;
// RegisterGraphics reads this pointer as the type of two fields, so Rect needs its class before
// that function runs.
BrannocClass* Rect::s_Class = nullptr;
BrannocClass* Ray::s_Class = nullptr;
BrannocClass* Plane::s_Class = nullptr;

// Bounds

void Bounds::SetMinMax(const Vector3& min, const Vector3& max)
{
    // The extents come first because the centre is derived from them. On one axis, min 2 and max
    // 10 give extent 4 and centre 6. Swapped corners are not reordered and give negative extents.
    m_Extents = (max - min) * 0.5f;
    m_Center = min + m_Extents;
}

void Bounds::Encapsulate(const Vector3& point)
{
    // Both corners are computed from the old fields before SetMinMax overwrites them. A box from 0
    // to 2 on x that takes in a point at 5 becomes 0 to 5, so centre and extent are both 2.5.
    SetMinMax(Vector3::Min(min(), point), Vector3::Max(max(), point));
}

void Bounds::Encapsulate(const Bounds& bounds)
{
    // Two opposite corners are enough to take in an axis-aligned box.
    Encapsulate(bounds.m_Center - bounds.m_Extents);
    Encapsulate(bounds.m_Center + bounds.m_Extents);
}

void Bounds::Expand(float amount)
{
    // The amount is added to the full size, so half goes to each half size: 2 moves every face out
    // by 1. A negative amount shrinks the box and is not clamped at zero.
    amount *= 0.5f;
    m_Extents = m_Extents + Vector3(amount, amount, amount);
}

void Bounds::Expand(const Vector3& amount)
{
    m_Extents = m_Extents + amount * 0.5f;
}

bool Bounds::Intersects(const Bounds& bounds) const
{
    const Vector3 aMin = min(), aMax = max(), bMin = bounds.min(), bMax = bounds.max();
    // Boxes overlap only if their intervals overlap on all three axes. The comparisons include
    // equality, so boxes that merely touch, such as 0 to 1 and 1 to 2, intersect.
    return aMin.x <= bMax.x && aMax.x >= bMin.x && aMin.y <= bMax.y && aMax.y >= bMin.y && aMin.z <= bMax.z &&
           aMax.z >= bMin.z;
}

bool Bounds::INTERNAL_CALL_Internal_Contains(Bounds* bounds, Vector3* point)
{
    // Each wrapper has its own static slot, tied to its one signature. The function type must
    // agree with the signature text, where every & is a pointer here.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<bool (*)(Bounds*, Vector3*)>(
        slot, "KorvaEngine.Bounds::INTERNAL_CALL_Internal_Contains(KorvaEngine.Bounds&,KorvaEngine.Vector3&)", bounds,
        point);
}

float Bounds::INTERNAL_CALL_Internal_SqrDistance(Bounds* bounds, Vector3* point)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)(Bounds*, Vector3*)>(
        slot, "KorvaEngine.Bounds::INTERNAL_CALL_Internal_SqrDistance(KorvaEngine.Bounds&,KorvaEngine.Vector3&)",
        bounds, point);
}

bool Bounds::INTERNAL_CALL_Internal_IntersectRay(Ray* ray, Bounds* bounds, float* distance)
{
    // The ray comes before the box, the reverse of how the public methods read.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<bool (*)(Ray*, Bounds*, float*)>(
        slot,
        "KorvaEngine.Bounds::INTERNAL_CALL_Internal_IntersectRay(KorvaEngine.Ray&,KorvaEngine.Bounds&,System.Single&)",
        ray, bounds, distance);
}

Vector3 Bounds::INTERNAL_CALL_Internal_GetClosestPoint(Bounds* bounds, Vector3* point)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Vector3 (*)(Bounds*, Vector3*)>(
        slot, "KorvaEngine.Bounds::INTERNAL_CALL_Internal_GetClosestPoint(KorvaEngine.Bounds&,KorvaEngine.Vector3&)",
        bounds, point);
}

bool Bounds::Contains(const Vector3& point) const
{
    // The wrapper takes non-const pointers, so it gets copies; a write through them could not
    // reach this box or the caller's point.
    Bounds self = *this;
    Vector3 p = point;
    return INTERNAL_CALL_Internal_Contains(&self, &p);
}

float Bounds::SqrDistance(const Vector3& point) const
{
    Bounds self = *this;
    Vector3 p = point;
    return INTERNAL_CALL_Internal_SqrDistance(&self, &p);
}

bool Bounds::IntersectRay(const Ray& ray) const
{
    float distance;
    return IntersectRay(ray, distance);
}

bool Bounds::IntersectRay(const Ray& ray, float& distance) const
{
    Ray r = ray;
    Bounds self = *this;
    // Unlike the ray and the box, distance is passed without a copy so that the result lands in
    // the caller's variable.
    return INTERNAL_CALL_Internal_IntersectRay(&r, &self, &distance);
}

Vector3 Bounds::ClosestPoint(const Vector3& point) const
{
    Bounds self = *this;
    Vector3 p = point;
    return INTERNAL_CALL_Internal_GetClosestPoint(&self, &p);
}

bool operator==(const Bounds& lhs, const Bounds& rhs)
{
    return lhs.m_Center == rhs.m_Center && lhs.m_Extents == rhs.m_Extents;
}

bool Bounds::Equals(const BrannocObject* other) const
{
    const Bounds* that = Unboxed<Bounds>(other);
    // The null test must come first, since the fields are read through that pointer. The vectors
    // are boxed because Vector3::Equals takes an object.
    return that != nullptr && m_Center.Equals(brannoc::Box(Vector3::s_Class, that->m_Center)) &&
           m_Extents.Equals(brannoc::Box(Vector3::s_Class, that->m_Extents));
}

int32_t Bounds::GetHashCode() const
{
    return CombineHashes(m_Center.GetHashCode(), m_Extents.GetHashCode());
}

BrannocString* Bounds::ToString() const
{
    // Prints the stored half sizes, not the full size: a box of size 4 shows an extent of 2.
    return KorvaString::Format("Center: {0}, Extents: {1}", {brannoc::Box(Vector3::s_Class, m_Center),
                                                             brannoc::Box(Vector3::s_Class, m_Extents)});
}

BrannocString* Bounds::ToString(BrannocString* format) const
{
    return KorvaString::Format("Center: {0}, Extents: {1}", {m_Center.ToString(format), m_Extents.ToString(format)});
}

BrannocString* Bounds::ToString(const char* format) const
{
    return ToString(brannoc::NewString(format));
}

// Rect

bool Rect::Contains(const Vector2& point) const
{
    // A rectangle at x 0 with width 10 holds 0 but not 10, so neighbours sharing an edge do not
    // both claim a point. With a zero or negative width or height no point can pass.
    return point.x >= xMin() && point.x < xMax() && point.y >= yMin() && point.y < yMax();
}

bool Rect::Contains(const Vector3& point) const
{
    // z is ignored.
    return point.x >= xMin() && point.x < xMax() && point.y >= yMin() && point.y < yMax();
}

bool operator==(const Rect& lhs, const Rect& rhs)
{
    // Exact comparison without tolerance; a NaN in any field makes the rectangles unequal.
    return lhs.m_XMin == rhs.m_XMin && lhs.m_YMin == rhs.m_YMin && lhs.m_Width == rhs.m_Width &&
           lhs.m_Height == rhs.m_Height;
}

bool operator!=(const Rect& lhs, const Rect& rhs)
{
    return lhs.m_XMin != rhs.m_XMin || lhs.m_YMin != rhs.m_YMin || lhs.m_Width != rhs.m_Width ||
           lhs.m_Height != rhs.m_Height;
}

bool Rect::Equals(const BrannocObject* other) const
{
    const Rect* that = Unboxed<Rect>(other);
    return that != nullptr && FloatEquals(m_XMin, that->m_XMin) && FloatEquals(m_YMin, that->m_YMin) &&
           FloatEquals(m_Width, that->m_Width) && FloatEquals(m_Height, that->m_Height);
}

int32_t Rect::GetHashCode() const
{
    // x, width, y, height in that order.
    return CombineHashes(FloatHash(m_XMin), FloatHash(m_Width), FloatHash(m_YMin), FloatHash(m_Height));
}

BrannocString* Rect::ToString() const
{
    return KorvaString::Format("(x:{0:F2}, y:{1:F2}, width:{2:F2}, height:{3:F2})",
                               {BoxSingle(m_XMin), BoxSingle(m_YMin), BoxSingle(m_Width), BoxSingle(m_Height)});
}

// Ray

BrannocString* Ray::ToString() const
{
    return KorvaString::Format("Origin: {0}, Dir: {1}", {brannoc::Box(Vector3::s_Class, m_Origin),
                                                         brannoc::Box(Vector3::s_Class, m_Direction)});
}

// Plane

Plane::Plane(const Vector3& inNormal, const Vector3& inPoint)
    : m_Normal(Vector3::Normalize(inNormal)),
      m_Distance(-(inNormal.x * inPoint.x + inNormal.y * inPoint.y + inNormal.z * inPoint.z))
{
}

bool Plane::Raycast(const Ray& ray, float& enter) const
{
    // Solves Dot(origin + t * direction, normal) + distance = 0 for t, which is n / a. With normal
    // (0,1,0), distance 0, origin (0,5,0) and direction (0,-1,0), a is -1 and n is -5, so enter is
    // 5.
    const float a = Vector3::Dot(ray.m_Direction, m_Normal);
    const float n = -Vector3::Dot(ray.m_Origin, m_Normal) - m_Distance;
    // A ray parallel to the plane would divide by nearly zero. It counts as a miss even when it
    // lies in the plane.
    if (Mathf::Approximately(a, 0.0f))
    {
        enter = 0.0f;
        return false;
    }
    enter = n / a;
    // A plane behind the origin returns false but leaves the negative distance in enter. An origin
    // exactly on the plane gives 0 and also returns false.
    return enter > 0.0f;
}
}
