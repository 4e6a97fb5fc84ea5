#pragma once

// The base of the box, circle, edge and polygon colliders: owns the fixtures that give its game object a shape in
// the 2D world, on the body of the nearest Rigidbody2D (its own game object's, else an ancestor's) or on the
// world's static ground body.
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Physics2D/Physics2DMaterial.h"

class b2Body;
class b2Fixture;
class b2Shape;
struct b2FixtureDef;
class Rigidbody2D;
class Effector2D;

class Collider2D : public Behaviour
{
    REGISTER_DERIVED_CLASS(Collider2D, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Why a collider has no fixtures (or lost some).
    enum ShapeState
    {
        kShapeBuilt = 0,
        kShapeInvalid = 1,
        kShapePiecesDropped = 2
    };

    Collider2D(MemLabelId label, ObjectCreationMode mode);
    ~Collider2D() override;

    static void InitializeClass();

    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(Korva::DeactivateOperation operation) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Builds the shape's fixtures on the chosen body, passing over `excluded`.
    virtual void CreateInternal(Rigidbody2D* excluded) = 0;

    void RecreateCollider(bool keepContacts, const Rigidbody2D* excluded);
    void Cleanup(bool keepContacts);

    void SetMaterial(PPtr<PhysicsMaterial2D> material);
    PPtr<PhysicsMaterial2D> GetMaterial() const { return m_Material; }
    void SetIsTrigger(bool trigger);
    bool GetIsTrigger() const { return m_IsTrigger; }
    bool GetUsedByEffector() const { return m_UsedByEffector; }
    void SetOffset(const Vector2f& offset);
    const Vector2f& GetOffset() const { return m_Offset; }

    bool OverlapPoint(const Vector2f& point) const;
    Rigidbody2D* GetRigidbody() const;
    b2Body* GetBody() const;
    void RecalculateContacts();
    void TransformChanged(int flags);

    const std::vector<b2Fixture*>& GetFixtures() const { return m_Fixtures; }
    int GetShapeState() const { return m_ShapeState; }
    const Matrix4x4f& GetCreationMatrix() const { return m_CreationMatrix; }
    // The effector of the game object (the first one there), or null.
    Effector2D* GetEffector() const;

protected:
    // The body the shapes go on and the matrix that maps the collider's local points into that body's frame.
    void CalculateColliderTransformation(b2Body** body, Matrix4x4f* matrix, const Rigidbody2D* excluded) const;
    // Material, density, owner and trigger flag, then one fixture per shape (or one from the definition).
    void FinalizeCreate(const Matrix4x4f& matrix, b2FixtureDef& definition, b2Body* body,
                        const b2Shape* const* shapes = nullptr, int shapeCount = 0);

    PPtr<PhysicsMaterial2D> m_Material;
    bool m_IsTrigger;
    bool m_UsedByEffector;
    Vector2f m_Offset;
    int m_ShapeState = kShapeBuilt;

private:
    Vector3f CreationScaleFor(const b2Body* body) const;

    std::vector<b2Fixture*> m_Fixtures;
    Matrix4x4f m_CreationMatrix = Matrix4x4f::identity;
    Vector3f m_CreationScale = Vector3f::zero;
};

template<class TransferFunction>
void Collider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Material, "m_Material");
    transfer.Transfer(m_IsTrigger, "m_IsTrigger");
    transfer.Transfer(m_UsedByEffector, "m_UsedByEffector");
    transfer.Align();
    transfer.Transfer(m_Offset, "m_Offset");
}

void RegisterClass_Collider2D();
