/*
 * Bounds and Rect keep different data, which decides how their setters act. Bounds stores its
 * middle and derives the corners, so moving one corner recomputes both fields and keeps the
 * opposite corner. Rect stores a corner and a size, so moving x shifts the whole rectangle. Ray
 * and Plane meet in Plane::Raycast, whose distance can be fed to Ray::GetPoint to find the hit
 * point. Bounds and Ray are passed to internal calls by address, so their field order is fixed by
 * the receiving side.
 */
#pragma once

// The script-side geometric value types Bounds, Rect, Ray and Plane, laid out like the engine's AABB,
// RectT<float>, Ray and Plane. Four box queries of Bounds are internal calls; the rest runs in script code.
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
// Bounds takes a Ray by reference before Ray is defined below.
struct Ray;

// Centre and half sizes.
struct Bounds
{
    Vector3 m_Center;
    Vector3 m_Extents;

    static BrannocClass* s_Class;

    Bounds() {}
    // Takes the full size and stores half: size (4,2,2) becomes extents (2,1,1).
    Bounds(const Vector3& center, const Vector3& size) : m_Center(center), m_Extents(size * 0.5f) {}

    Vector3 center() const { return m_Center; }
    // Moves the box without changing its size.
    void set_center(const Vector3& value) { m_Center = value; }
    Vector3 extents() const { return m_Extents; }
    void set_extents(const Vector3& value) { m_Extents = value; }
    Vector3 size() const { return m_Extents * 2.0f; }
    // Grows or shrinks the box around its present centre.
    void set_size(const Vector3& value) { m_Extents = value * 0.5f; }
    Vector3 min() const { return m_Center - m_Extents; }
    // Keeps the maximum corner, which is computed before SetMinMax writes. On an axis from 0 to 4,
    // a new minimum of 2 gives centre 3 and extent 1. A minimum beyond the maximum gives a
    // negative extent.
    void set_min(const Vector3& value) { SetMinMax(value, max()); }
    Vector3 max() const { return m_Center + m_Extents; }
    void set_max(const Vector3& value) { SetMinMax(min(), value); }

    void SetMinMax(const Vector3& min, const Vector3& max);
    void Encapsulate(const Vector3& point);
    void Encapsulate(const Bounds& bounds);
    void Expand(float amount);
    void Expand(const Vector3& amount);
    bool Intersects(const Bounds& bounds) const;
    bool Contains(const Vector3& point) const;
    float SqrDistance(const Vector3& point) const;
    bool IntersectRay(const Ray& ray) const;
    // distance is filled in by the internal call; the overload above discards it.
    bool IntersectRay(const Ray& ray, float& distance) const;
    Vector3 ClosestPoint(const Vector3& point) const;

    // The internal calls themselves, values by reference.
    static bool INTERNAL_CALL_Internal_Contains(Bounds* bounds, Vector3* point);
    static float INTERNAL_CALL_Internal_SqrDistance(Bounds* bounds, Vector3* point);
    static bool INTERNAL_CALL_Internal_IntersectRay(Ray* ray, Bounds* bounds, float* distance);
    static Vector3 INTERNAL_CALL_Internal_GetClosestPoint(Bounds* bounds, Vector3* point);

    bool Equals(const BrannocObject* other) const;
    int32_t GetHashCode() const;
    BrannocString* ToString() const;
    BrannocString* ToString(BrannocString* format) const;
    BrannocString* ToString(const char* format) const;
};

bool operator==(const Bounds& lhs, const Bounds& rhs);
inline bool operator!=(const Bounds& lhs, const Bounds& rhs) { return !(lhs == rhs); }

// The minimum corner and the size; a negative width or height is kept as it is.
struct Rect
{
    // InternalDrawTextureArguments embeds two Rects by value, so a change to these fields also
    // moves the members that follow them there.
    float m_XMin, m_YMin, m_Width, m_Height;

    static BrannocClass* s_Class;

    Rect() : m_XMin(0.0f), m_YMin(0.0f), m_Width(0.0f), m_Height(0.0f) {}
    Rect(float left, float top, float width, float height)
        : m_XMin(left), m_YMin(top), m_Width(width), m_Height(height)
    {
    }

    static Rect MinMaxRect(float left, float top, float right, float bottom)
    {
        // Edges 2, 3, 10 and 7 give width 8 and height 4. Edges in the wrong order give a negative
        // size.
        return Rect(left, top, right - left, bottom - top);
    }
    void Set(float left, float top, float width, float height)
    {
        m_XMin = left;
        m_YMin = top;
        m_Width = width;
        m_Height = height;
    }

    float x() const { return m_XMin; }
    // The width stays, so the right edge moves by the same amount.
    void set_x(float value) { m_XMin = value; }
    float y() const { return m_YMin; }
    void set_y(float value) { m_YMin = value; }
    float width() const { return m_Width; }
    // The left edge stays and the right edge moves.
    void set_width(float value) { m_Width = value; }
    float height() const { return m_Height; }
    void set_height(float value) { m_Height = value; }
    float xMin() const { return m_XMin; }
    float yMin() const { return m_YMin; }
    float xMax() const { return m_XMin + m_Width; }
    float yMax() const { return m_YMin + m_Height; }
    Vector2 position() const { return Vector2(m_XMin, m_YMin); }
    Vector2 size() const { return Vector2(m_Width, m_Height); }
    Vector2 center() const { return Vector2(m_XMin + m_Width * 0.5f, m_YMin + m_Height * 0.5f); }

    // Minimum edges inside, maximum edges outside.
    bool Contains(const Vector2& point) const;
    bool Contains(const Vector3& point) const;

    bool Equals(const BrannocObject* other) const;
    int32_t GetHashCode() const;
    BrannocString* ToString() const;
};

bool operator==(const Rect& lhs, const Rect& rhs);
bool operator!=(const Rect& lhs, const Rect& rhs);

struct Ray
{
    Vector3 m_Origin;
    // The constructor normalises this, but the field is public and a direct write skips that step.
    Vector3 m_Direction;

    static BrannocClass* s_Class;

    Ray() {}
    Ray(const Vector3& origin, const Vector3& direction) : m_Origin(origin), m_Direction(Vector3::Normalize(direction)) {}

    Vector3 origin() const { return m_Origin; }
    Vector3 direction() const { return m_Direction; }
    // With a unit direction the distance is in world units; a negative one gives a point behind
    // the origin. Origin (1,0,0), direction (0,0,1) and distance 5 give (1,0,5).
    Vector3 GetPoint(float distance) const { return m_Origin + m_Direction * distance; }

    BrannocString* ToString() const;
};

// Points p on the plane satisfy Dot(normal, p) + distance = 0.
struct Plane
{
    Vector3 m_Normal;
    float m_Distance;

    static BrannocClass* s_Class;

    Plane() : m_Distance(0.0f) {}
    Plane(const Vector3& inNormal, const Vector3& inPoint);

    Vector3 normal() const { return m_Normal; }
    float distance() const { return m_Distance; }
    // enter is written on every path, so a false result does not mean it kept its old value.
    bool Raycast(const Ray& ray, float& enter) const;
};
}
