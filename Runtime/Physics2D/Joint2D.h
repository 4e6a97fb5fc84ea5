/*
 * Declares the joint components and the small setting structs they share. Transfer moves the
 * serialized fields in and out, CheckConsistency brings them into range, and each concrete kind's
 * Create turns them into a library joint held in m_Joint. Joint2D supplies the life cycle,
 * AnchoredJoint2D adds the two anchors and the checks before building, and the concrete kinds add
 * their own fields. Most settings are plain public fields, so changing one does not touch a live
 * joint; it takes effect at the next ReCreate.
 */
#pragma once

// The 2D joints: each ties the body of its game object's Rigidbody2D to a connected rigid body's body (or the
// world's ground body) through one library joint that it owns, built from its serialized fields.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Vector2.h"

class b2Body;
// A declaration is enough here, because the cast in KeptReferenceAngle2D::Cleanup is only compiled
// where the template is used, with the library's headers included.
class b2Joint;
struct b2JointDef;
class Rigidbody2D;

// Shared by the hinge, slider and wheel, each of which has its own m_UseMotor flag beside it.
struct JointMotor2D
{
    float m_MotorSpeed = 0.0f; // degrees per second
    // Passed as a torque by the hinge and wheel and as a force by the slider.
    float m_MaximumMotorForce = 10000.0f;

    static const char* GetTypeString() { return "JointMotor2D"; }
    void CheckConsistency();
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_MotorSpeed, "m_MotorSpeed");
        transfer.Transfer(m_MaximumMotorForce, "m_MaximumMotorForce");
    }
};

// The two angles may be stored in either order; HingeJoint2D::Create sorts them.
struct JointAngleLimits2D
{
    float m_LowerAngle = 0.0f; // degrees
    float m_UpperAngle = 359.0f;

    static const char* GetTypeString() { return "JointAngleLimits2D"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_LowerAngle, "m_LowerAngle");
        transfer.Transfer(m_UpperAngle, "m_UpperAngle");
    }
};

// With both at 0, as by default, enabling the limits holds the slider at its starting place.
struct JointTranslationLimits2D
{
    float m_LowerTranslation = 0.0f;
    float m_UpperTranslation = 0.0f;

    static const char* GetTypeString() { return "JointTranslationLimits2D"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_LowerTranslation, "m_LowerTranslation");
        transfer.Transfer(m_UpperTranslation, "m_UpperTranslation");
    }
};

// The wheel's spring along its axis: how strongly it pulls back, how quickly it settles and which
// way it points.
struct JointSuspension2D
{
    float m_DampingRatio = 0.7f;
    float m_Frequency = 2.0f; // Hz
    // Measured in the own body's frame: 0 lies along x and 90 along y.
    float m_Angle = 90.0f;    // degrees

    static const char* GetTypeString() { return "JointSuspension2D"; }
    void CheckConsistency();
    // The axis angle of an older stored axis direction (90 for a non-finite one).
    static float AngleFromLocalAxis(const Vector2f& axis);
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Has to come before the IsOldVersion test. Version 1 stored the axis as a direction and
        // version 2 stores an angle, so old data is read into a temporary and converted: (0, 1)
        // becomes 90.
        transfer.SetVersion(2);
        transfer.Transfer(m_DampingRatio, "m_DampingRatio");
        transfer.Transfer(m_Frequency, "m_Frequency");
        if (transfer.IsOldVersion(1))
        {
            Vector2f axis = Vector2f::zero;
            transfer.Transfer(axis, "m_LocalAxis");
            m_Angle = AngleFromLocalAxis(axis);
        }
        else
            transfer.Transfer(m_Angle, "m_Angle");
    }
};

// The reference angle a hinge or slider keeps while its library joint is rebuilt (a setting changed), so that its
// bodies keep their relative turn; forgotten when the joint goes for good.
struct KeptReferenceAngle2D
{
    // While this is false, the angle below means nothing and is not used.
    bool kept = false;
    float angle = 0.0f;

    // At clean-up: forgets the angle, or keeps the reference angle of the library joint being destroyed.
    template<class LibraryJoint>
    void Cleanup(bool forget, b2Joint* joint)
    {
        // Clearing the flag is enough, as the number is not read without it. With forget false and
        // no joint, neither branch runs and an angle kept earlier survives a repeated clean-up.
        if (forget)
            kept = false;
        else if (joint != nullptr)
        {
            // The cast is unchecked, so the caller must name the very class its Create makes, and
            // must call this while the joint still exists.
            angle = static_cast<LibraryJoint*>(joint)->GetReferenceAngle();
            kept = true;
        }
    }
};

class Joint2D : public Behaviour
{
    REGISTER_DERIVED_CLASS(Joint2D, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    Joint2D(MemLabelId label, ObjectCreationMode mode);
    ~Joint2D() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(Korva::DeactivateOperation operation) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Called by ReCreate once the old joint is gone. An implementation may return without making a
    // joint, leaving m_Joint null.
    virtual void Create() = 0;
    // Destroys the library joint; `forget` is true when it will not come back as the same joint.
    virtual void Cleanup(bool forget);

    // Cleans up, then builds again if the component is enabled and its game object active.
    void ReCreate(bool forget);

    void SetEnableCollision(bool enable) { m_EnableCollision = enable; }
    bool GetEnableCollision() const { return m_EnableCollision; }
    void SetConnectedRigidBody(PPtr<Rigidbody2D> body) { m_ConnectedRigidBody = body; }
    PPtr<Rigidbody2D> GetConnectedRigidBody() const { return m_ConnectedRigidBody; }
    // Null whenever no joint is built, so callers need to check it.
    b2Joint* GetJoint() const { return m_Joint; }

protected:
    // Fills in the bodies, collision flag and user data, so a kind's Create sets only its own part
    // of the definition.
    void FinalizeCreateJoint(b2JointDef* definition);
    b2Body* FetchBodyA() const;
    b2Body* FetchBodyB() const;
    // A new joint's reference angle: the kept one, else body B's angle less body A's; false without both bodies.
    bool PickReferenceAngle(const KeptReferenceAngle2D& kept, float& angle) const;
    // The connected rigid body when the reference resolves.
    Rigidbody2D* ResolveConnected() const;

    bool m_EnableCollision;
    // Left empty, it ties the joint to the ground body, except for the wheel, which is then not
    // built.
    PPtr<Rigidbody2D> m_ConnectedRigidBody;
    // Owned by this component: set by FinalizeCreateJoint and given up in Cleanup.
    b2Joint* m_Joint = nullptr;
};

class AnchoredJoint2D : public Joint2D
{
    REGISTER_DERIVED_CLASS(AnchoredJoint2D, Joint2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    AnchoredJoint2D(MemLabelId label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;

    virtual void SetAnchor(const Vector2f& anchor);
    virtual void SetConnectedAnchor(const Vector2f& anchor);
    const Vector2f& GetAnchor() const { return m_Anchor; }
    const Vector2f& GetConnectedAnchor() const { return m_ConnectedAnchor; }

protected:
    // The common steps before the kind's own fields: false when no joint may be made now.
    bool CanCreate(bool needsConnected = false) const;
    // The local anchors, scaled by each side's lossy world scale.
    void ScaledAnchors(Vector2f& anchorA, Vector2f& anchorB) const;

    // Both anchors are stored unscaled, each in its own side's local space; the scale is applied
    // when the joint is built.
    Vector2f m_Anchor;
    Vector2f m_ConnectedAnchor;
};

class DistanceJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(DistanceJoint2D, AnchoredJoint2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    DistanceJoint2D(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;
    void Create() override;

    // Used as given: unlike the anchors, it is not multiplied by the transform's scale.
    float m_Distance;
    // True lets the bodies come closer than m_Distance but not move further apart.
    bool m_MaxDistanceOnly;
};

class SpringJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(SpringJoint2D, AnchoredJoint2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    SpringJoint2D(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;
    void Create() override;

    float m_Distance;
    float m_DampingRatio;
    // In Hz; 0 turns the spring into a rigid rod of length m_Distance.
    float m_Frequency;
};

class HingeJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(HingeJoint2D, AnchoredJoint2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    HingeJoint2D(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;
    void Create() override;
    void Cleanup(bool forget) override;

    // Becomes true once a live joint is cleaned up without forgetting, and stays true after the
    // rebuild until a clean-up that forgets.
    bool HasKeptReferenceAngle() const { return m_ReferenceAngle.kept; }

    bool m_UseMotor;
    JointMotor2D m_Motor;
    bool m_UseLimits;
    JointAngleLimits2D m_AngleLimits;

private:
    KeptReferenceAngle2D m_ReferenceAngle;
};

class SliderJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(SliderJoint2D, AnchoredJoint2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    SliderJoint2D(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;
    void Create() override;
    void Cleanup(bool forget) override;

    bool HasKeptReferenceAngle() const { return m_ReferenceAngle.kept; }

    // Direction of travel in degrees, in the own body's frame.
    float m_Angle;
    bool m_UseMotor;
    JointMotor2D m_Motor;
    bool m_UseLimits;
    JointTranslationLimits2D m_TranslationLimits;

private:
    // Keeps the bodies' relative turn across rebuilds; the slide's starting point is given by the
    // anchors instead.
    KeptReferenceAngle2D m_ReferenceAngle;
};

class WheelJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(WheelJoint2D, AnchoredJoint2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    WheelJoint2D(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;
    void Create() override;

    JointSuspension2D m_Suspension;
    bool m_UseMotor;
    JointMotor2D m_Motor;
};

// Names, order and Align calls together make up the stored layout, so changing one of them affects
// existing data. Align follows a bool so that the next value starts on an aligned position.
template<class TransferFunction>
void Joint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_EnableCollision, "m_EnableCollision");
    transfer.Align();
    transfer.Transfer(m_ConnectedRigidBody, "m_ConnectedRigidBody");
}

template<class TransferFunction>
void AnchoredJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Anchor, "m_Anchor");
    transfer.Transfer(m_ConnectedAnchor, "m_ConnectedAnchor");
}

template<class TransferFunction>
void DistanceJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Distance, "m_Distance");
    transfer.Transfer(m_MaxDistanceOnly, "m_MaxDistanceOnly");
    transfer.Align();
}

template<class TransferFunction>
void SpringJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Distance, "m_Distance");
    transfer.Transfer(m_DampingRatio, "m_DampingRatio");
    transfer.Transfer(m_Frequency, "m_Frequency");
}

// The motor and limits are stored even when their flags are off, so their values survive being
// switched off and on.
template<class TransferFunction>
void HingeJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
    transfer.Transfer(m_UseLimits, "m_UseLimits");
    transfer.Align();
    transfer.Transfer(m_AngleLimits, "m_AngleLimits");
}

template<class TransferFunction>
void SliderJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The version has to be set before it is tested. Angles from version 1 are measured from a
    // different zero and gain 90 degrees: a stored 0 becomes 90, which Create turns into the axis
    // (0, 1).
    transfer.SetVersion(2);
    transfer.Transfer(m_Angle, "m_Angle");
    if (transfer.IsOldVersion(1))
        m_Angle += 90.0f;
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
    transfer.Transfer(m_UseLimits, "m_UseLimits");
    transfer.Align();
    transfer.Transfer(m_TranslationLimits, "m_TranslationLimits");
}

// The suspension carries its own version, so its old axis form is converted inside its own
// Transfer and needs no handling here.
template<class TransferFunction>
void WheelJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Suspension, "m_Suspension");
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
}

void RegisterClass_Joint2D();
void RegisterClass_AnchoredJoint2D();
void RegisterClass_DistanceJoint2D();
void RegisterClass_SpringJoint2D();
void RegisterClass_HingeJoint2D();
void RegisterClass_SliderJoint2D();
void RegisterClass_WheelJoint2D();
