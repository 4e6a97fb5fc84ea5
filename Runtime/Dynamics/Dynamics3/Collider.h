#pragma once

// Base of the 3D colliders: owns one kit shape while created, placed on the actor of the nearest attached body or
// on a static actor of its own, and keeps its flags, filter words and pose in step with the game object.
#include <cstdint>
#include <vector>

#include "Platform/RigidBodyKit/RigidBodyKit.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Dynamics/Dynamics3/PhysicMaterial.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Math/Matrix4x4.h"

class Rigidbody;
class Transform;
struct RaycastHit;

// Word 2 of a shape's simulation filter data.
enum ColliderShapeKind
{
    kShapeKindStatic = 1,
    kShapeKindDynamic = 2,
    kShapeKindContinuous = 4,
    kShapeKindContinuousDynamic = 8, // written together with kShapeKindContinuous
    kShapeKindCollisionsDisabled = 16
};

// Added to a transform-change mask when a collider's own centre or direction changed.
const uint32_t kColliderChanged = 0x80000000u;

// Contact-report request (bits 8 and up of word 0) for a supported-messages mask.
uint32_t ContactReportRequest(uint32_t supportedMessages);

// Sets the shape's local pose from the matrix's rotation and translation; wakes a dynamic, non-kinematic body in a
// scene.
void SetShapeLocalPoseAndWakeUpActor(rbk::Shape* shape, rbk::RigidActor* actor, const Matrix4x4f& matrix);
rbk::Pose PoseFromMatrix(const Matrix4x4f& matrix);

class Collider : public Korva::Component
{
    REGISTER_DERIVED_CLASS(Collider, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    Collider(MemLabelId label, ObjectCreationMode mode);
    ~Collider() override;

    static void InitializeClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(Korva::DeactivateOperation operation) override;
    void SupportedMessagesDidChange(int mask) override;
    void MainThreadCleanup() override;

    virtual void SetEnabled(bool enabled);
    virtual bool SupportsMaterial() const { return true; }
    virtual bool SupportsTrigger() const { return true; }
    virtual void SetIsTrigger(bool trigger);
    virtual bool GetIsTrigger() const { return m_IsTrigger; }
    virtual Rigidbody* GetRigidbody() const;
    virtual AABB GetBounds();
    virtual void Create(const Rigidbody* ignoreRigidbody) = 0;
    virtual void ScaleChanged() = 0;
    virtual void Cleanup();
    virtual void ReCreate();
    virtual void CreatePhysXObjIfNeeded();
    virtual void GetPositionAndRotation(const Transform& transform, Matrix4x4f& matrix) const;
    virtual void TransformChanged(int changeMask);
    virtual void FetchPoseFromTransform();

    bool GetEnabled() const { return m_Enabled; }
    rbk::Shape* GetShape() const { return m_Shape; }
    float GetContactOffset() const { return m_ContactOffset; }

    bool FinalizeCreate(const rbk::Geometry& geometry, const Rigidbody* ignoreRigidbody);
    void CreateShapeInternal(const rbk::Geometry& geometry, rbk::RigidActor& actor, int collisionDetectionMode,
                             bool disableCollision);
    Rigidbody* FindNewAttachedRigidbody(const Rigidbody* ignoreRigidbody) const;
    // False (with a logged error) when the pose comes out non-finite.
    bool GetRelativePositionAndRotation(const Transform& bodyTransform, Matrix4x4f& matrix) const;

    void SetMaterial(PPtr<PhysicMaterial> material);
    PPtr<PhysicMaterial> GetMaterial() const { return m_Material; }
    void SetupLayer();
    void SetDisableCollision(bool disable);
    void RigidbodyMassDistributionChanged();
    void CreateWithoutIgnoreAttach();
    void RecreateCollider(const Rigidbody* ignoreRigidbody);

    // Against this collider's shape alone; a ray starting inside does not hit.
    bool Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const;

    bool ShouldIgnoreCollision(const Collider& other) const;
    const std::vector<Collider*>& GetIgnoredColliders() const { return m_IgnoredColliders; }

    // A collider's address in filter words 1 (low half) and 3 (high half).
    void SelfPointerToWords(uint32_t& word1, uint32_t& word3) const;
    static Collider* WordsToPointer(uint32_t word1, uint32_t word3);

protected:
    friend struct ColliderTestAccess;

    // Translation of TransformPoint(localPoint) with the transform's rotation.
    static void GetPositionAndRotationUtility(const Transform& transform, const Vector3f& localPoint,
                                              Matrix4x4f& matrix);
    // The own static actor's pose = TransformPoint(localPoint) and the transform's rotation.
    void FetchPoseFromTransformUtility(const Vector3f& localPoint);
    // The primitives' handling of a transform change: scale, the pose on the body or of the own static actor.
    void PrimitiveTransformChanged(int changeMask);
    Transform& GetComponentTransform() const;
    rbk::Material* ResolveKitMaterial() const;
    void WriteShapeFlags();
    void LeaveIgnoreSets();

    PPtr<PhysicMaterial> m_Material;
    rbk::Shape* m_Shape = nullptr;
    bool m_IsTrigger = false;
    bool m_Enabled = true;
    std::vector<Collider*> m_IgnoredColliders; // sorted
    float m_ContactOffset = 0.0f;
};

template<class TransferFunction>
void Collider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if (SupportsMaterial())
        transfer.Transfer(m_Material, "m_Material");
    if (SupportsTrigger())
        transfer.Transfer(m_IsTrigger, "m_IsTrigger");
    transfer.Transfer(m_Enabled, "m_Enabled");
    transfer.Align();
}

void RegisterClass_Collider();
