#pragma once

// Locks the two bodies together in the relative pose they have when the joint is created.
#include "Runtime/Dynamics/Dynamics3/Joint.h"

class FixedJoint : public Korva::Joint
{
    REGISTER_DERIVED_CLASS(FixedJoint, Korva::Joint)
    DECLARE_OBJECT_SERIALIZE()
public:
    FixedJoint(MemLabelId label, ObjectCreationMode mode);
    ~FixedJoint() override;

    void Reset() override;
    void Create() override;
    void ApplySetupAxesToDesc(int mask) override { ApplySetupAxesIfCreated(mask); }
};

template<class TransferFunction>
void FixedJoint::Transfer(TransferFunction& transfer)
{
    Korva::Component::Transfer(transfer);
    transfer.Transfer(m_ConnectedBody, "m_ConnectedBody", kSimpleEditorMask);
    JointTransferPost(transfer);
}

void RegisterClass_FixedJoint();
