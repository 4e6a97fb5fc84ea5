/*
 * Creates a kit fixed joint between the bodies through the base class's create and finalize steps,
 * adding no settings of its own.
 */
#include "Runtime/Dynamics/Dynamics3/FixedJoint.h"

#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(FixedJoint)
IMPLEMENT_OBJECT_SERIALIZE(FixedJoint)

FixedJoint::FixedJoint(MemLabelId label, ObjectCreationMode mode) : Korva::Joint(label, mode)
{
}

FixedJoint::~FixedJoint()
{
}

void FixedJoint::Reset()
{
    Super::Reset();
    // Overrides whatever anchor the base Reset chose, so it must follow that call.
    m_Anchor = Vector3f(0.0f, 0.0f, 0.0f);
}

void FixedJoint::Create()
{
    if (!CreateKitJointIfNone(&rbk::FixedJointCreate))
        return;
    FinalizeCreate(false);
}
