#pragma once

#include "Runtime/Dynamics/Dynamics3/Collider.h"
#include "Runtime/Math/Vector3.h"

// A box of full edge lengths m_Size around m_Center, in the game object's local space.
class BoxCollider : public Collider
{
    REGISTER_DERIVED_CLASS(BoxCollider, Collider)
    DECLARE_OBJECT_SERIALIZE()
public:
    BoxCollider(MemLabelId label, ObjectCreationMode mode);
    ~BoxCollider() override;

    void Reset() override;
    void SmartReset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Create(const Rigidbody* ignoreRigidbody) override;
    void ScaleChanged() override;
    void GetPositionAndRotation(const Transform& transform, Matrix4x4f& matrix) const override;
    void TransformChanged(int changeMask) override;
    void FetchPoseFromTransform() override;

    const Vector3f& GetSize() const { return m_Size; }
    void SetSize(const Vector3f& size);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);
    // World half extents under the transform's lossy scale times scale.
    Vector3f GetGlobalExtents(const Vector3f& scale) const;

private:
    Vector3f m_Center;
    Vector3f m_Size;
};

template<class TransferFunction>
void BoxCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Align();
    transfer.SetVersion(2);
    if (transfer.IsOldVersion(1))
    {
        // Older boxes stored half sizes.
        transfer.Transfer(m_Size, "m_Extents");
        m_Size *= 2.0f;
    }
    else
        transfer.Transfer(m_Size, "m_Size", kSimpleEditorMask);
    transfer.Transfer(m_Center, "m_Center");
}

void RegisterClass_BoxCollider();
