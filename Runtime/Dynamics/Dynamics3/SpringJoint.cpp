/*
 * Builds a kit distance joint from the stored spring, damper and distance range. Create does the
 * whole transfer in one pass and ends with FinalizeCreate, after the joint has been configured.
 */
#include "Runtime/Dynamics/Dynamics3/SpringJoint.h"

#include <algorithm>

#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(SpringJoint)
IMPLEMENT_OBJECT_SERIALIZE(SpringJoint)

// The distances and spring start at their reset values.
SpringJoint::SpringJoint(MemLabelId label, ObjectCreationMode mode)
    : Korva::Joint(label, mode), m_MinDistance(0.0f), m_MaxDistance(0.0f), m_Spring(10.0f), m_Damper(0.2f)
{
}

SpringJoint::~SpringJoint()
{
}

void SpringJoint::Reset()
{
    Super::Reset();
    m_MinDistance = 0.0f;
    m_MaxDistance = 0.0f;
    m_Spring = 10.0f;
    m_Damper = 0.2f;
}

void SpringJoint::Create()
{
    // Nothing below runs unless the helper returns true, so m_Joint is dereferenced only after
    // that check.
    if (!CreateKitJointIfNone(&rbk::DistanceJointCreate))
        return;
    rbk::DistanceJoint* distance = static_cast<rbk::DistanceJoint*>(m_Joint);
    distance->setStiffness(m_Spring);
    distance->setDamping(m_Damper);
    // The smaller field is the minimum, whatever the order they were given in.
    distance->setMinDistance(std::min(m_MinDistance, m_MaxDistance));
    // Fields of 3 and 1 give the range 1 to 3, while the stored fields keep their order.
    distance->setMaxDistance(std::max(m_MinDistance, m_MaxDistance));
    distance->setDistanceJointFlags(distance->getDistanceJointFlags() | 0xE);
    FinalizeCreate(false);
}
