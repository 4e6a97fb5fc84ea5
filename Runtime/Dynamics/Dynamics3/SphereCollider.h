/*
 * Declares a collider whose radius and centre are stored in the local space of its transform and
 * scaled when the shape is built or queried. GetRadius returns the stored value, while
 * GetScaledRadius and GetGlobalCenter give the world values.
 */
#pragma once

#include "Runtime/Dynamics/Dynamics3/Collider.h"
#include "Runtime/Math/Vector3.h"

// A sphere of m_Radius around m_Center; under non-uniform scale it grows with the largest axis scale.
class SphereCollider : public Collider
{
    REGISTER_DERIVED_CLASS(SphereCollider, Collider)
    DECLARE_OBJECT_SERIALIZE()
public:
    SphereCollider(MemLabelId label, ObjectCreationMode mode);
    ~SphereCollider() override;

    void Reset() override;
    void SmartReset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    AABB GetBounds() override;
    void Create(const Rigidbody* ignoreRigidbody) override;
    void ScaleChanged() override;
    void GetPositionAndRotation(const Transform& transform, Matrix4x4f& matrix) const override;
    void TransformChanged(int changeMask) override;
    void FetchPoseFromTransform() override;

    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);
    // The given scale is multiplied onto the world scale of the transform, so a caller that wants
    // the plain world radius passes (1, 1, 1).
    float GetScaledRadius(const Vector3f& scale) const;
    Vector3f GetGlobalCenter() const;

private:
    float m_Radius;
    Vector3f m_Center;
};

template<class TransferFunction>
void SphereCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Align();
    transfer.SetVersion(2);
    transfer.Transfer(m_Radius, "m_Radius", kSimpleEditorMask);
    transfer.Transfer(m_Center, "m_Center");
}

void RegisterClass_SphereCollider();
