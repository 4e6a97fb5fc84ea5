#pragma once

// A ball-and-socket joint: positions locked, rotation limited by a twist range about the primary axis and a swing
// cone about the swing axis and its perpendicular, with soft limit springs and optional projection.
#include "Runtime/Dynamics/Dynamics3/Joint.h"
#include "Runtime/Dynamics/Dynamics3/SoftJointLimit.h"

class CharacterJoint : public Korva::Joint
{
    REGISTER_DERIVED_CLASS(CharacterJoint, Korva::Joint)
    DECLARE_OBJECT_SERIALIZE()
public:
    CharacterJoint(MemLabelId label, ObjectCreationMode mode);
    ~CharacterJoint() override;

    void Reset() override;
    void CheckConsistency() override;
    void CalculateGlobalHingeSpace(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const override;
    void Create() override;
    void ApplySetupAxesToDesc(int mask) override { ApplySetupAxesIfCreated(mask); }
    virtual void SetSwingAxis(const Vector3f& axis);

    void SetLowTwistLimit(const SoftJointLimit& limit);
    void SetHighTwistLimit(const SoftJointLimit& limit);
    void SetSwing1Limit(const SoftJointLimit& limit);
    void SetSwing2Limit(const SoftJointLimit& limit);
    void SetTwistLimitSpring(const SoftJointLimitSpring& spring);
    void SetSwingLimitSpring(const SoftJointLimitSpring& spring);

    Vector3f GetSwingAxis() const { return m_SwingAxis; }
    SoftJointLimit GetLowTwistLimit() const { return m_LowTwistLimit; }
    SoftJointLimit GetHighTwistLimit() const { return m_HighTwistLimit; }
    SoftJointLimit GetSwing1Limit() const { return m_Swing1Limit; }
    SoftJointLimit GetSwing2Limit() const { return m_Swing2Limit; }
    SoftJointLimitSpring GetTwistLimitSpring() const { return m_TwistLimitSpring; }
    SoftJointLimitSpring GetSwingLimitSpring() const { return m_SwingLimitSpring; }
    void SetEnableProjection(bool enable) { m_EnableProjection = enable; }
    bool GetEnableProjection() const { return m_EnableProjection; }
    float GetProjectionDistance() const { return m_ProjectionDistance; }
    float GetProjectionAngle() const { return m_ProjectionAngle; }

private:
    rbk::D6Joint* KitD6() const { return static_cast<rbk::D6Joint*>(m_Joint); }
    void SetSwingLimit(const SoftJointLimit& limit, bool first);

    Vector3f m_SwingAxis;
    SoftJointLimitSpring m_TwistLimitSpring;
    SoftJointLimit m_LowTwistLimit;
    SoftJointLimit m_HighTwistLimit;
    SoftJointLimitSpring m_SwingLimitSpring;
    SoftJointLimit m_Swing1Limit;
    SoftJointLimit m_Swing2Limit;
    bool m_EnableProjection;
    float m_ProjectionDistance;
    float m_ProjectionAngle;
};

template<class TransferFunction>
void CharacterJoint::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    JointTransferPre(transfer);
    transfer.Transfer(m_SwingAxis, "m_SwingAxis", kCompactNodeFlag);
    if (transfer.IsOldVersion(1))
    {
        SoftJointLimitOld lowTwist, highTwist, swing1, swing2;
        transfer.Transfer(lowTwist, "m_LowTwistLimit");
        transfer.Transfer(highTwist, "m_HighTwistLimit");
        transfer.Transfer(swing1, "m_Swing1Limit");
        transfer.Transfer(swing2, "m_Swing2Limit");
        ConvertOldLimitPair(lowTwist, highTwist, m_LowTwistLimit, m_HighTwistLimit, m_TwistLimitSpring);
        ConvertOldLimitPair(swing1, swing2, m_Swing1Limit, m_Swing2Limit, m_SwingLimitSpring);
    }
    else
    {
        transfer.Transfer(m_TwistLimitSpring, "m_TwistLimitSpring");
        transfer.Transfer(m_LowTwistLimit, "m_LowTwistLimit");
        transfer.Transfer(m_HighTwistLimit, "m_HighTwistLimit");
        transfer.Transfer(m_SwingLimitSpring, "m_SwingLimitSpring");
        transfer.Transfer(m_Swing1Limit, "m_Swing1Limit");
        transfer.Transfer(m_Swing2Limit, "m_Swing2Limit");
    }
    transfer.Transfer(m_EnableProjection, "m_EnableProjection");
    transfer.Align();
    transfer.Transfer(m_ProjectionDistance, "m_ProjectionDistance");
    transfer.Transfer(m_ProjectionAngle, "m_ProjectionAngle");
    JointTransferPost(transfer);
}

void RegisterClass_CharacterJoint();
