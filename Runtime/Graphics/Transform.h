#pragma once

#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/TransformType.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/KorvaStr.h"

namespace UI
{
class RectTransform;
}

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

    // Options of SetParent.
    enum SetParentOption
    {
        kParentKeepWorldPose = 1,
        kParentKeepLocalPose = 2,
        kParentSilent = 8
    };

    Transform(MemLabelId label, ObjectCreationMode mode);
    ~Transform() override;

    void AwakeFromLoad(AwakeFromLoadMode awakeMode) override;
    void CheckConsistency() override;
    void Reset() override;
    // Asks for the change message when some component of the game object handles it.
    int CalculateSupportedMessages() override;
    void SupportedMessagesDidChange(int mask) override;

    // Local values. The setters do nothing when the value is bit-for-bit equal.
    const Quaternionf& GetLocalRotation() const { return m_LocalRotation; }
    const Vector3f& GetLocalPosition() const { return m_LocalPosition; }
    const Vector3f& GetLocalScale() const { return m_LocalScale; }
    TransformType GetLocalTransformType() const { return (TransformType)m_LocalType; }
    uint8_t GetPendingChanges() const { return m_PendingChanges; }
    bool GetNotifyChanges() const { return m_NotifyChanges; }
    bool GetChangedFlag() const { return m_ChangedFlag; }
    bool IsWorldMatrixCached() const { return m_WorldMatrixValid; }

    void SetLocalPosition(const Vector3f& position);
    void SetLocalRotation(const Quaternionf& rotation);
    void SetLocalRotationSafe(const Quaternionf& rotation);
    void SetLocalScale(const Vector3f& scale);
    // Degrees.
    void SetLocalEulerAngles(const Vector3f& eulerAngles);
    Vector3f GetLocalEulerAngles() const;

    // World values.
    Vector3f GetPosition() const;
    Quaternionf GetRotation() const;
    void GetPositionAndRotation(Vector3f& position, Quaternionf& rotation) const;
    Matrix3x3f GetWorldRotationAndScale() const;
    Matrix3x3f GetWorldScale() const;
    Vector3f GetWorldScaleLossy() const;

    void SetPosition(const Vector3f& position);
    void SetRotation(const Quaternionf& rotation);
    void SetRotationSafe(const Quaternionf& rotation);
    void SetPositionAndRotationSafe(const Vector3f& position, const Quaternionf& rotation);
    void SetPositionAndRotationSafeWithoutNotification(const Vector3f& position, const Quaternionf& rotation);
    void SetPositionWithoutNotification(const Vector3f& position);
    void SetRotationWithoutNotification(const Quaternionf& rotation);
    // The local scale becomes the diagonal of what brings the world rotation and scale to m; shear is dropped.
    void SetWorldRotationAndScaleWithoutNotification(const Matrix3x3f& m);
    // Moves the transform so that its local point localOffset lands on worldPosition.
    void SetPositionWithLocalOffset(const Vector3f& worldPosition, const Vector3f& localOffset);
    void RotateAroundSafe(const Vector3f& worldAxis, float radians);

    Vector3f TransformPoint(const Vector3f& point) const;
    Vector3f InverseTransformPoint(const Vector3f& point) const;
    Vector3f TransformDirection(const Vector3f& direction) const;
    Vector3f InverseTransformDirection(const Vector3f& direction) const;

    // Matrices. The world matrix is cached per transform until a change reaches it.
    Matrix4x4f GetLocalToWorldMatrix() const;
    TransformType CalculateTransformMatrix(Matrix4x4f& matrix) const;
    TransformType CalculateTransformMatrixIterative(Matrix4x4f& matrix) const;
    TransformType CalculateLocalTransformMatrix(Matrix4x4f& matrix) const;
    TransformType CalculateTransformMatrixScaleDelta(Matrix4x4f& matrix) const;
    Matrix4x4f GetWorldToLocalMatrix() const;
    Matrix4x4f GetLocalToWorldMatrixNoScale() const;
    Matrix4x4f GetWorldToLocalMatrixNoScale() const;

    // Hierarchy.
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
    // False when a game object is being destroyed or activated, or when parent is this or a descendant.
    bool SetParent(Transform* parent, SetParentOption options = kParentKeepWorldPose);
    // Moves this transform from the old parent's children to the new parent's; no notifications, no checks.
    void SetParentInternal(Transform* parent);
    // Leaves m_Father as it is: the caller destroys the transform next.
    void RemoveFromParent(bool notify);
    void SetSiblingIndexInternal(int index, bool notify);
    void SendBeforeParentingChanged();
    void BroadcastMessageAny(const MessageIdentifier& message, MessageData& data);
    void SetCacheDirty();

    // Change notification.
    void SendTransformChanged(int mask);
    void SendTransformChangedToModifiedTransforms();
    // Silent setters that record the change in the pending mask unless it is within epsilon.
    void SetLocalPositionOnCompareWithoutNotification(const Vector3f& position);
    void SetLocalRotationOnCompareWithoutNotification(const Quaternionf& rotation);
    void SetLocalScaleOnCompareWithoutNotification(const Vector3f& scale);
    // Silent setters that record the change in the pending mask without comparing (the scale's type is left to
    // the caller's RecalculateTransformType).
    void SetLocalPositionWithoutNotification(const Vector3f& position);
    void SetLocalRotationWithoutNotification(const Quaternionf& rotation);
    void SetLocalScaleWithoutNotification(const Vector3f& scale);
    void CopyTRSNoNotification(const Transform& source);

    // The local type from the local scale.
    void RecalculateTransformType();

private:
    friend void MergeTransformComponents(Transform& from, Transform& to, bool copyValues);
    friend struct TransformTestAccess;
    friend class UI::RectTransform;

    // Detaches this transform when it is its own ancestor; true when it was.
    bool BreakParentCycle();
    // True when this transform or one of its ancestors is on the game object.
    bool HasGameObjectOnPath(const Korva::GameObject* gameObject) const;

    Quaternionf m_LocalRotation;
    Vector3f m_LocalPosition;
    Vector3f m_LocalScale;
    mutable Matrix4x4f m_WorldMatrix;
    mutable uint8_t m_WorldType;
    mutable bool m_WorldMatrixValid;
    bool m_ChangedFlag;
    uint8_t m_PendingChanges;
    uint8_t m_LocalType;
    bool m_NotifyChanges;
    TransformComList m_Children;
    ImmediatePtr<Transform> m_Father;
};

// Combines a world type with the local types along t's chain of ancestors; the parity of mirrored transforms
// decides bit 4.
TransformType UpdateTransformType(TransformType type, const Transform* transform);
// True when b is a or one of a's ancestors.
bool IsChildOrSameTransform(const Transform& a, const Transform& b);
int GetTransformDepth(const Transform& transform);

// Lookup by '/'-separated names; ".." is the parent, a leading '/' searches the roots of the active game objects.
Transform* FindRelativeTransformWithPath(Transform& transform, const char* path, bool activeOnly);
Transform* FindActiveTransformWithPath(const char* path);
Transform* FindActiveTransformWithPathImpl(const char* path, Korva::GameObject& gameObject, bool rootOnly);
// Names from t upwards, joined with '/', stopping before root (never included).
KorvaStr CalculateTransformPath(const Transform& transform, const Transform* root);

// Transform `to` takes `from`'s place under the parent and `from`'s children, and with copyValues its local
// position, rotation and scale (recorded as pending changes).
void MergeTransformComponents(Transform& from, Transform& to, bool copyValues);

// Meta flags of the three local values: their type-tree nodes are compact nodes.
const TransferMetaFlags kTransformLocalValueMetaFlags = (TransferMetaFlags)(0x800 | kCompactNodeFlag);
const TransferMetaFlags kTransformFatherMetaFlags = (TransferMetaFlags)0x10001;

template<class TransferFunction>
void Transform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_LocalRotation, "m_LocalRotation", kTransformLocalValueMetaFlags);
    transfer.Transfer(m_LocalPosition, "m_LocalPosition", kTransformLocalValueMetaFlags);
    transfer.Transfer(m_LocalScale, "m_LocalScale", kTransformLocalValueMetaFlags);
    // Before the hierarchy fields, which may pull in other transforms.
    if (transfer.IsReading())
        RecalculateTransformType();
    if ((transfer.GetFlags() & kSerializeCopy) == 0)
    {
        transfer.Transfer(m_Children, "m_Children", Korva::kHierarchyReferenceMetaFlags);
        transfer.Transfer(m_Father, "m_Father", kTransformFatherMetaFlags);
    }
}

void RegisterClass_Transform();
