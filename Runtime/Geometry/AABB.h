#pragma once

#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"

class Matrix4x4f;
struct Quaternionf;
class MinMaxAABB;

// A box by centre and half sizes.
class AABB
{
public:
    Vector3f m_Center;
    Vector3f m_Extent;

    constexpr AABB() {}
    constexpr AABB(const Vector3f& center, const Vector3f& extent) : m_Center(center), m_Extent(extent) {}
    explicit AABB(const MinMaxAABB& box);

    void SetCenterAndExtent(const Vector3f& center, const Vector3f& extent) { m_Center = center; m_Extent = extent; }
    const Vector3f& GetCenter() const { return m_Center; }
    const Vector3f& GetExtent() const { return m_Extent; }
    Vector3f& GetCenter() { return m_Center; }
    Vector3f& GetExtent() { return m_Extent; }
    Vector3f GetMin() const { return m_Center - m_Extent; }
    Vector3f GetMax() const { return m_Center + m_Extent; }

    // Corners with x varying fastest, then y, then z.
    void GetVertices(Vector3f outVertices[8]) const;
    // Faces included.
    bool IsInside(const Vector3f& p) const;
    void Encapsulate(const Vector3f& p);

    bool operator==(const AABB& b) const { return m_Center == b.m_Center && m_Extent == b.m_Extent; }
    bool operator!=(const AABB& b) const { return !(*this == b); }

    static const AABB zero;

    static const char* GetTypeString() { return "AABB"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Center, "m_Center", kCompactNodeFlag);
        transfer.Transfer(m_Extent, "m_Extent", kCompactNodeFlag);
    }
};

inline constexpr AABB AABB::zero(Vector3f::zero, Vector3f::zero);

// A box by its minimum and maximum corners. The default box is empty: min +inf, max -inf.
class MinMaxAABB
{
public:
    Vector3f m_Min;
    Vector3f m_Max;

    MinMaxAABB() { Init(); }
    MinMaxAABB(const Vector3f& min, const Vector3f& max) : m_Min(min), m_Max(max) {}
    explicit MinMaxAABB(const AABB& box) : m_Min(box.GetMin()), m_Max(box.GetMax()) {}

    void Init() { m_Min = Vector3f::infinityVec; m_Max = -Vector3f::infinityVec; }
    const Vector3f& GetMin() const { return m_Min; }
    const Vector3f& GetMax() const { return m_Max; }
    Vector3f GetCenter() const { return (m_Min + m_Max) * 0.5f; }
    Vector3f GetExtent() const { return (m_Max - m_Min) * 0.5f; }

    void Encapsulate(const Vector3f& p) { m_Min = min(m_Min, p); m_Max = max(m_Max, p); }
    void Encapsulate(const MinMaxAABB& box) { m_Min = min(m_Min, box.m_Min); m_Max = max(m_Max, box.m_Max); }
    // True unless min is (+inf, +inf, +inf) or max is (-inf, -inf, -inf).
    bool IsValid() const;

    // Corners around the min-z face, then around the max-z face.
    void GetVertices(Vector3f outVertices[8]) const;
};

inline AABB::AABB(const MinMaxAABB& box) : m_Center(box.GetCenter()), m_Extent(box.GetExtent()) {}

// Closest point of the box to p and its squared distance; closest is p itself when p is inside.
void CalculateClosestPoint(const Vector3f& p, const AABB& box, Vector3f& closest, float& sqrDistance);
float CalculateSqrDistance(const Vector3f& p, const AABB& box);

// The union of two boxes; empty inputs are ignored.
MinMaxAABB AddAABB(const MinMaxAABB& a, const MinMaxAABB& b);

void TransformAABB(const AABB& box, const Vector3f& position, const Quaternionf& rotation, AABB& out);
void TransformAABB(const AABB& box, const Matrix4x4f& m, AABB& out);
// Through the eight corners (affine, no perspective division).
void TransformAABBSlow(const AABB& box, const Matrix4x4f& m, AABB& out);
void InverseTransformAABB(const AABB& box, const Vector3f& position, const Quaternionf& rotation, AABB& out);

// Equal faces count as contained.
bool IsContainedInAABB(const MinMaxAABB& inner, const MinMaxAABB& outer);
