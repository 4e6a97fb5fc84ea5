/*
 * Stores the geometry of each collider shape, declares the calls that change it and defines how it
 * is serialized. Each Transfer first hands over to the base class and then adds the shape's own
 * field. Box and circle data also carry a version, so that data from version 1, which kept a
 * separate centre, loads into the offset shared through the base class. The edge and the polygon
 * have no such step and read their points directly.
 */
#pragma once

// The four concrete 2D colliders: box, circle, edge (a line of segments) and polygon (paths split into convex
// pieces).
#include <cmath>
#include <vector>

#include "Runtime/Graphics/Polygon2D.h"
#include "Runtime/Physics2D/Collider2D.h"

// The forward declaration is enough because only a pointer to this type appears below, so
// includers need no library header.
struct b2Vec2;

class BoxCollider2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(BoxCollider2D, Collider2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    BoxCollider2D(MemLabelId label, ObjectCreationMode mode);

    void Reset() override;
    void SmartReset() override;
    void CheckConsistency() override;
    void CreateInternal(Rigidbody2D* excluded) override;

    void SetSize(const Vector2f& size);
    const Vector2f& GetSize() const { return m_Size; }

private:
    Vector2f m_Size;
};

class CircleCollider2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(CircleCollider2D, Collider2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    CircleCollider2D(MemLabelId label, ObjectCreationMode mode);

    void Reset() override;
    void SmartReset() override;
    void CheckConsistency() override;
    void CreateInternal(Rigidbody2D* excluded) override;

    void SetRadius(float radius);
    float GetRadius() const { return m_Radius; }

private:
    float m_Radius;
};

class EdgeCollider2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(EdgeCollider2D, Collider2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    EdgeCollider2D(MemLabelId label, ObjectCreationMode mode);

    void Reset() override;
    void SmartReset() override;
    void CreateInternal(Rigidbody2D* excluded) override;

    // False for fewer than 2 points, which changes nothing.
    bool SetPoints(const Vector2f* points, size_t count);
    // The reference is to the live member, so its contents change when the points do; copy them to
    // keep an earlier state.
    const std::vector<Vector2f>& GetPoints() const { return m_Points; }

private:
    std::vector<Vector2f> m_Points;
};

class PolygonCollider2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(PolygonCollider2D, Collider2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    PolygonCollider2D(MemLabelId label, ObjectCreationMode mode);

    static void InitializeClass();

    void Reset() override;
    void SmartReset() override;
    void CreateInternal(Rigidbody2D* excluded) override;
    // Only this const overload is virtual. A call through a non-const collider picks the overload
    // below and gets m_Points itself, whatever a derived class overrides here.
    virtual const Polygon2D& GetPoly() const { return m_Points; }
    Polygon2D& GetPoly() { return m_Points; }

    // One path of `sides` points round the offset, the first straight above it, clockwise.
    void CreatePrimitive(int sides, const Vector2f& scale, const Vector2f& offset, bool recreate);
    void RefreshPoly();

    // Whether the library can make a polygon shape of the points: 3..8 points, welded, a convex hull of positive
    // area and no degenerate edge.
    static bool ValidatePolygonShape(const b2Vec2* points, int count);

private:
    // Holds whole paths rather than one flat list of points, and is serialized as a single value.
    Polygon2D m_Points;
};

template<class TransferFunction>
void BoxCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The version must be set before IsOldVersion is asked, and raised if the stored layout
    // changes again.
    transfer.SetVersion(2);
    transfer.Transfer(m_Size, "m_Size");
    if (transfer.IsOldVersion(1))
    {
        Vector2f center = Vector2f::zero;
        transfer.Transfer(center, "m_Center");
        // Runs after the base class has transferred, so the old centre replaces the offset. One
        // bad component drops both: a centre of (3, NaN) gives an offset of (0, 0), not (3, 0).
        m_Offset = std::isfinite(center.x) && std::isfinite(center.y) ? center : Vector2f::zero;
    }
}

template<class TransferFunction>
void CircleCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Radius, "m_Radius");
    if (transfer.IsOldVersion(1))
    {
        Vector2f center = Vector2f::zero;
        transfer.Transfer(center, "m_Center");
        // Same upgrade as for the box: a finite centre such as (1, 2) becomes the offset, and any
        // infinity or NaN makes it zero.
        m_Offset = std::isfinite(center.x) && std::isfinite(center.y) ? center : Vector2f::zero;
    }
}

template<class TransferFunction>
void EdgeCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Points, "m_Points");
}

template<class TransferFunction>
void PolygonCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Points, "m_Points");
}

void RegisterClass_BoxCollider2D();
void RegisterClass_CircleCollider2D();
void RegisterClass_EdgeCollider2D();
void RegisterClass_PolygonCollider2D();
