#pragma once

// Base of the joint components (abstract): ties the Rigidbody of its game object to a connected body, or to the
// world, through one kit joint whose frames it builds from the anchor, the axis and the two transforms.
#include "Platform/RigidBodyKit/RigidBodyKit.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"

rbk::Physics* GetDynamicsSDK();

class Rigidbody;
class Transform;

namespace Korva
{
class Joint : public Component
{
    REGISTER_DERIVED_CLASS(Joint, Component)
public:
    // Bits of the frame set-up mask.
    enum
    {
        kSetupRotation = 1,
        kSetupPosition = 2,
        kSetupAll = 3
    };

    Joint(MemLabelId label, ObjectCreationMode mode);
    ~Joint() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void CheckConsistency() override;

    // Slots in their order.
    void Deactivate(DeactivateOperation operation) override;
    virtual void SetAxis(const Vector3f& axis);
    virtual void SetAnchor(const Vector3f& anchor);
    virtual void SetConnectedAnchor(const Vector3f& anchor);
    virtual void SetAutoConfigureConnectedAnchor(bool autoConfigure);
    virtual void SetEnableCollision(bool enable);
    // The world anchor, the primary axis and the secondary axis.
    virtual void CalculateGlobalHingeSpace(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const;
    virtual void Create() = 0;
    virtual void ApplySetupAxesToDesc(int mask) = 0;

    void Cleanup();
    // swapBodies: the own body is actor 1.
    void FinalizeCreate(bool swapBodies = false);
    void SetupAxes(int mask);
    Vector3f CalculateGlobalConnectedAnchor(bool autoConfigure);
    void SetEnablePreprocessing(bool enable);
    // The linear force and the torque of the last step.
    virtual void GetCurrentForces(Vector3f& force, Vector3f& torque);

    void SetConnectedBody(PPtr<Rigidbody> body) { m_ConnectedBody = body; }
    PPtr<Rigidbody> GetConnectedBody() const { return m_ConnectedBody; }
    Vector3f GetAxis() const { return m_Axis; }
    Vector3f GetAnchor() const { return m_Anchor; }
    Vector3f GetConnectedAnchor() const { return m_ConnectedAnchor; }
    bool GetAutoConfigureConnectedAnchor() const { return m_AutoConfigureConnectedAnchor; }
    void SetBreakForce(float force);
    float GetBreakForce() const { return m_BreakForce; }
    void SetBreakTorque(float torque);
    float GetBreakTorque() const { return m_BreakTorque; }
    bool GetEnableCollision() const { return m_EnableCollision; }
    bool GetEnablePreprocessing() const { return m_EnablePreprocessing; }
    rbk::Joint* GetKitJoint() const { return m_Joint; }

    // The shared transfer routines of the kinds.
    template<class TransferFunction>
    void JointTransferPre(TransferFunction& transfer);
    template<class TransferFunction>
    void JointTransferPreNoAxis(TransferFunction& transfer);
    template<class TransferFunction>
    void JointTransferPost(TransferFunction& transfer);

protected:
    // The Rigidbody on the joint's own game object, or null.
    Rigidbody* GetOwnBody() const;
    // The connected body when it resolves, or null.
    Rigidbody* GetConnectedBodyPtr() const;
    // The kit actors of the own body (made first) and of the connected body when its game object is active.
    rbk::RigidActor* OwnActorForCreate() const;
    rbk::RigidActor* ConnectedActorForCreate() const;
    // Makes the kit joint, when there is none yet, between those two actors through `create` (the kit's make
    // function of the kind); false when there is still none.
    template<class KitJoint>
    bool CreateKitJointIfNone(KitJoint* (*create)(rbk::Physics&, rbk::RigidActor*, const rbk::Pose&, rbk::RigidActor*,
                                                  const rbk::Pose&))
    {
        if (m_Joint == nullptr)
        {
            rbk::RigidActor* own = OwnActorForCreate();
            rbk::Physics* sdk = GetDynamicsSDK();
            if (own == nullptr || sdk == nullptr)
                return false;
            m_Joint = create(*sdk, own, rbk::Pose(), ConnectedActorForCreate(), rbk::Pose());
        }
        return m_Joint != nullptr;
    }
    // Every kind's ApplySetupAxesToDesc.
    void ApplySetupAxesIfCreated(int mask);

    PPtr<Rigidbody> m_ConnectedBody;
    Vector3f m_Anchor;
    Vector3f m_ConnectedAnchor;
    Vector3f m_Axis;
    bool m_AutoConfigureConnectedAnchor;
    float m_BreakForce;
    float m_BreakTorque;
    bool m_EnableCollision;
    bool m_EnablePreprocessing;

    rbk::Joint* m_Joint = nullptr;
    bool m_DidSetupAxes = false;
    // The own body is the kit joint's actor 1 (the last FinalizeCreate was asked to swap): frames follow their bodies.
    bool m_BodiesSwapped = false;
};

template<class TransferFunction>
void Joint::JointTransferPre(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    transfer.Transfer(m_ConnectedBody, "m_ConnectedBody", kSimpleEditorMask);
    transfer.Transfer(m_Anchor, "m_Anchor", kSimpleEditorMask | kCompactNodeFlag);
    transfer.Transfer(m_Axis, "m_Axis", kSimpleEditorMask | kCompactNodeFlag);
    transfer.Transfer(m_AutoConfigureConnectedAnchor, "m_AutoConfigureConnectedAnchor", kSimpleEditorMask);
    transfer.Align();
    transfer.Transfer(m_ConnectedAnchor, "m_ConnectedAnchor", kSimpleEditorMask | kCompactNodeFlag);
}

template<class TransferFunction>
void Joint::JointTransferPreNoAxis(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    transfer.Transfer(m_ConnectedBody, "m_ConnectedBody", kSimpleEditorMask);
    transfer.Transfer(m_Anchor, "m_Anchor", kSimpleEditorMask | kCompactNodeFlag);
    transfer.Transfer(m_AutoConfigureConnectedAnchor, "m_AutoConfigureConnectedAnchor", kSimpleEditorMask);
    transfer.Align();
    transfer.Transfer(m_ConnectedAnchor, "m_ConnectedAnchor", kSimpleEditorMask | kCompactNodeFlag);
}

template<class TransferFunction>
void Joint::JointTransferPost(TransferFunction& transfer)
{
    transfer.Transfer(m_BreakForce, "m_BreakForce");
    transfer.Transfer(m_BreakTorque, "m_BreakTorque");
    transfer.Transfer(m_EnableCollision, "m_EnableCollision");
    transfer.Transfer(m_EnablePreprocessing, "m_EnablePreprocessing");
}

// The unit quaternion of the rotation whose matrix columns are x, y and x cross y.
Quaternionf JointFrameRotation(const Vector3f& x, const Vector3f& y);
} // namespace Korva

void RegisterClass_Joint();
