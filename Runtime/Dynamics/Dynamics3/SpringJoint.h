/*
 * Declares a joint that holds two distances, a spring and a damper as plain fields. The setters
 * store their value, and Create hands the fields to the kit joint.
 */
#pragma once

// Keeps the distance between the two anchors within a range and pulls with a spring.
#include "Runtime/Dynamics/Dynamics3/Joint.h"

class SpringJoint : public Korva::Joint
{
    REGISTER_DERIVED_CLASS(SpringJoint, Korva::Joint)
    DECLARE_OBJECT_SERIALIZE()
public:
    SpringJoint(MemLabelId label, ObjectCreationMode mode);
    ~SpringJoint() override;

    void Reset() override;
    void Create() override;
    void ApplySetupAxesToDesc(int mask) override { ApplySetupAxesIfCreated(mask); }

    void SetMinDistance(float distance) { m_MinDistance = distance; }
    float GetMinDistance() const { return m_MinDistance; }
    void SetMaxDistance(float distance) { m_MaxDistance = distance; }
    float GetMaxDistance() const { return m_MaxDistance; }
    void SetSpring(float spring) { m_Spring = spring; }
    float GetSpring() const { return m_Spring; }
    void SetDamper(float damper) { m_Damper = damper; }
    float GetDamper() const { return m_Damper; }

private:
    // May be larger than m_MaxDistance, because neither setter compares the two; Create sorts
    // them.
    float m_MinDistance;
    float m_MaxDistance;
    float m_Spring;
    float m_Damper;
};

template<class TransferFunction>
void SpringJoint::Transfer(TransferFunction& transfer)
{
    // The shared joint fields are split around the spring's own: one helper runs before them and
    // the other after them. That order is the stored layout and must stay.
    JointTransferPreNoAxis(transfer);
    transfer.Transfer(m_Spring, "m_Spring");
    transfer.Transfer(m_Damper, "m_Damper");
    transfer.Transfer(m_MinDistance, "m_MinDistance");
    transfer.Transfer(m_MaxDistance, "m_MaxDistance");
    JointTransferPost(transfer);
}

void RegisterClass_SpringJoint();
