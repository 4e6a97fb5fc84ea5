#pragma once

#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/TransformType.h"
#include "Runtime/Math/Vector3.h"

// Position, rotation and scale relative to a parent transform, and the child transforms in sibling order.
class Transform : public Korva::Component
{
    REGISTER_DERIVED_CLASS(Transform, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef dynamic_array<ImmediatePtr<Transform> > TransformComList;
    typedef TransformComList::iterator iterator;

    // Bits of the change mask.
    enum ChangeMask
    {
        kPositionChanged = 0x01,
        kRotationChanged = 0x02,
        kScaleChanged = 0x08,
        kAnimatePhysics = 0x10,
        kParentingChanged = 0x20,
        kRectChanged = 0x40,
        kSiblingOrderChanged = 0x80
    };

    Transform(MemLabelId label, ObjectCreationMode mode);
    ~Transform() override;

    void Reset() override;
    // Asks for the change message when some component of the game object handles it.
    int CalculateSupportedMessages() override;
    void SupportedMessagesDidChange(int mask) override;

    const Quaternionf& GetLocalRotation() const { return m_LocalRotation; }
    const Vector3f& GetLocalPosition() const { return m_LocalPosition; }
    const Vector3f& GetLocalScale() const { return m_LocalScale; }
    TransformType GetLocalTransformType() const { return (TransformType)m_LocalType; }
    uint8_t GetPendingChanges() const { return m_PendingChanges; }
    bool GetNotifyChanges() const { return m_NotifyChanges; }

    Transform* GetParent() const { return m_Father; }
    size_t GetChildrenCount() const { return m_Children.size(); }
    Transform* GetChildPtr(size_t index) const
    {
        return index < m_Children.size() ? (Transform*)m_Children[index] : nullptr;
    }
    iterator begin() { return m_Children.begin(); }
    iterator end() { return m_Children.end(); }
    // The child's position in m_Children, or end().
    iterator Find(const Transform* child);
    // Erases the child's entry if present.
    void ClearChild(Transform* child);
    // Moves this transform from the old parent's children to the new parent's; no notifications, no checks.
    void SetParentInternal(Transform* parent);

    // The local type from the local scale.
    void RecalculateTransformType();

private:
    friend void MergeTransformComponents(Transform& from, Transform& to, bool copyValues);
    friend struct TransformTestAccess;

    Quaternionf m_LocalRotation;
    Vector3f m_LocalPosition;
    Vector3f m_LocalScale;
    Matrix4x4f m_WorldMatrix;
    uint8_t m_WorldType;
    bool m_WorldMatrixValid;
    bool m_ChangedFlag;
    uint8_t m_PendingChanges;
    uint8_t m_LocalType;
    bool m_NotifyChanges;
    TransformComList m_Children;
    ImmediatePtr<Transform> m_Father;
};

// Transform `to` takes `from`'s place under the parent and `from`'s children, and with copyValues its local
// position, rotation and scale (recorded as pending changes).
void MergeTransformComponents(Transform& from, Transform& to, bool copyValues);

// Meta flag of the three local values.
const TransferMetaFlags kTransformLocalValueMetaFlags = (TransferMetaFlags)0x800;
const TransferMetaFlags kTransformFatherMetaFlags = (TransferMetaFlags)0x10001;

template<class TransferFunction>
void Transform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_LocalRotation, "m_LocalRotation", kTransformLocalValueMetaFlags);
    transfer.Transfer(m_LocalPosition, "m_LocalPosition", kTransformLocalValueMetaFlags);
    transfer.Transfer(m_LocalScale, "m_LocalScale", kTransformLocalValueMetaFlags);
    if (transfer.IsReading())
        RecalculateTransformType();
    if ((transfer.GetFlags() & kSerializeCopy) == 0)
    {
        transfer.Transfer(m_Children, "m_Children", Korva::kHierarchyReferenceMetaFlags);
        transfer.Transfer(m_Father, "m_Father", kTransformFatherMetaFlags);
    }
}

void RegisterClass_Transform();
