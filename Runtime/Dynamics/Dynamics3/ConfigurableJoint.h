/*
 * Keeps the joint's settings as plain public fields and copies them into the kit joint in one
 * pass, so writing a field has no immediate effect on a live joint. Create runs SetupD6 and then
 * FinalizeCreateD6; after later field changes SetupD6 has to run again. The secondary axis is the
 * exception, as its setter reapplies the joint's rotation at once. Transfer fixes the serialized
 * order and also converts version 1 data, in which each limit carried its own spring.
 */
#pragma once

// Each of the six degrees of freedom locked, limited or free, with linear and angular limits, position and
// velocity drives per axis or one spherical drive, a target pose and velocities, world-space configuration and
// swapped bodies.
#include "Runtime/Dynamics/Dynamics3/Joint.h"
#include "Runtime/Dynamics/Dynamics3/SoftJointLimit.h"

class ConfigurableJoint : public Korva::Joint
{
    REGISTER_DERIVED_CLASS(ConfigurableJoint, Korva::Joint)
    DECLARE_OBJECT_SERIALIZE()
public:
    ConfigurableJoint(MemLabelId label, ObjectCreationMode mode);
    ~ConfigurableJoint() override;

    static void InitializeClass() {}
    static void CleanupClass() {}

    void Reset() override;
    void CheckConsistency() override;
    void CalculateGlobalHingeSpace(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const override;
    void Create() override;
    // Forwards the mask unchanged, so the base class's axis changes and SetSecondaryAxis take the
    // same route.
    void ApplySetupAxesToDesc(int mask) override { ApplySetupAxesIfCreated(mask); }
    virtual void SetSecondaryAxis(const Vector3f& axis);

    // Also corrects out-of-range limits in the fields themselves, so a limit read back afterwards
    // may differ from the one written.
    void SetupD6();
    void FinalizeCreateD6();

    // Fields, for the script API and tests; a live joint takes them at its next SetupD6.
    int m_XMotion, m_YMotion, m_ZMotion;
    // X is the twist, Y the first swing and Z the second.
    int m_AngularXMotion, m_AngularYMotion, m_AngularZMotion;
    SoftJointLimitSpring m_LinearLimitSpring;
    // One distance for all three linear axes; 0 locks those that are limited.
    SoftJointLimit m_LinearLimit;
    SoftJointLimitSpring m_AngularXLimitSpring;
    // Low and high ends of the twist in degrees. The low one also supplies the bounciness and
    // contact distance for the pair.
    SoftJointLimit m_LowAngularXLimit;
    SoftJointLimit m_HighAngularXLimit;
    SoftJointLimitSpring m_AngularYZLimitSpring;
    // Swing limits in degrees, kept within 0 to 180. The Y limit also supplies the cone's
    // bounciness and contact distance.
    SoftJointLimit m_AngularYLimit;
    SoftJointLimit m_AngularZLimit;
    JointDrive m_XDrive, m_YDrive, m_ZDrive;
    // The first two are used when m_RotationDriveMode is 0, m_SlerpDrive for any other value.
    JointDrive m_AngularYZDrive, m_AngularXDrive, m_SlerpDrive;
    // Only the value 1 turns projection on.
    int m_ProjectionMode;
    float m_ProjectionDistance;
    // In degrees; converted to radians when handed to the kit.
    float m_ProjectionAngle;
    int m_RotationDriveMode;
    // Makes the two axes count as world directions; the anchor stays local to the object.
    bool m_ConfiguredInWorldSpace;
    // Read in FinalizeCreateD6, not in SetupD6, so a change needs more than a new SetupD6.
    bool m_SwapBodies;
    Vector3f m_TargetPosition;
    Quaternionf m_TargetRotation;
    Vector3f m_TargetVelocity;
    Vector3f m_TargetAngularVelocity;
    // Need not be perpendicular to m_Axis or of unit length: it is orthonormalised against it on a
    // copy.
    Vector3f m_SecondaryAxis;
};

template<class TransferFunction>
void ConfigurableJoint::Transfer(TransferFunction& transfer)
{
    // Version 2 keeps springs apart from limits. Raise the number when the layout changes again,
    // and keep a branch for the older data.
    transfer.SetVersion(2);
    JointTransferPre(transfer);
    transfer.Transfer(m_SecondaryAxis, "m_SecondaryAxis", kCompactNodeFlag);
    transfer.Transfer(m_XMotion, "m_XMotion");
    transfer.Transfer(m_YMotion, "m_YMotion");
    transfer.Transfer(m_ZMotion, "m_ZMotion");
    transfer.Transfer(m_AngularXMotion, "m_AngularXMotion");
    transfer.Transfer(m_AngularYMotion, "m_AngularYMotion");
    transfer.Transfer(m_AngularZMotion, "m_AngularZMotion");
    if (transfer.IsOldVersion(1))
    {
        // The old limits are read under the same names as the new ones, so they need the old type
        // to pick up the spring and damper stored inside them.
        SoftJointLimitOld linear, lowX, highX, y, z;
        transfer.Transfer(linear, "m_LinearLimit");
        transfer.Transfer(lowX, "m_LowAngularXLimit");
        transfer.Transfer(highX, "m_HighAngularXLimit");
        transfer.Transfer(y, "m_AngularYLimit");
        transfer.Transfer(z, "m_AngularZLimit");
        m_LinearLimitSpring.spring = linear.spring;
        m_LinearLimitSpring.damper = linear.damper;
        m_LinearLimit.limit = linear.limit;
        m_LinearLimit.bounciness = linear.bounciness;
        // Version 1 supplies no contact distance here; 0 makes SetupD6 use its default.
        m_LinearLimit.contactDistance = 0.0f;
        // Two old limits, each with its own spring, become two limits with one shared spring. The
        // swing pair goes the same way.
        ConvertOldLimitPair(lowX, highX, m_LowAngularXLimit, m_HighAngularXLimit, m_AngularXLimitSpring);
        ConvertOldLimitPair(y, z, m_AngularYLimit, m_AngularZLimit, m_AngularYZLimitSpring);
    }
    else
    {
        transfer.Transfer(m_LinearLimitSpring, "m_LinearLimitSpring");
        transfer.Transfer(m_LinearLimit, "m_LinearLimit");
        transfer.Transfer(m_AngularXLimitSpring, "m_AngularXLimitSpring");
        transfer.Transfer(m_LowAngularXLimit, "m_LowAngularXLimit");
        transfer.Transfer(m_HighAngularXLimit, "m_HighAngularXLimit");
        transfer.Transfer(m_AngularYZLimitSpring, "m_AngularYZLimitSpring");
        transfer.Transfer(m_AngularYLimit, "m_AngularYLimit");
        transfer.Transfer(m_AngularZLimit, "m_AngularZLimit");
    }
    transfer.Transfer(m_TargetPosition, "m_TargetPosition");
    transfer.Transfer(m_TargetVelocity, "m_TargetVelocity");
    transfer.Transfer(m_XDrive, "m_XDrive");
    transfer.Transfer(m_YDrive, "m_YDrive");
    transfer.Transfer(m_ZDrive, "m_ZDrive");
    transfer.Transfer(m_TargetRotation, "m_TargetRotation");
    transfer.Transfer(m_TargetAngularVelocity, "m_TargetAngularVelocity");
    transfer.Transfer(m_RotationDriveMode, "m_RotationDriveMode");
    transfer.Transfer(m_AngularXDrive, "m_AngularXDrive");
    transfer.Transfer(m_AngularYZDrive, "m_AngularYZDrive");
    transfer.Transfer(m_SlerpDrive, "m_SlerpDrive");
    transfer.Transfer(m_ProjectionMode, "m_ProjectionMode");
    transfer.Transfer(m_ProjectionDistance, "m_ProjectionDistance");
    transfer.Transfer(m_ProjectionAngle, "m_ProjectionAngle");
    transfer.Transfer(m_ConfiguredInWorldSpace, "m_ConfiguredInWorldSpace");
    transfer.Transfer(m_SwapBodies, "m_SwapBodies");
    // Pads after the two bools, so that what follows starts aligned.
    transfer.Align();
    JointTransferPost(transfer);
}

void RegisterClass_ConfigurableJoint();
