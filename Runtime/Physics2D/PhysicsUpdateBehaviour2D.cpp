/*
 * Enters a behaviour's own list node in the fixed-update manager at order -1 and takes it out
 * again.
 */
#include "Runtime/Physics2D/PhysicsUpdateBehaviour2D.h"

#include "Runtime/BaseClasses/ClassIDs.h"

IMPLEMENT_CLASS(PhysicsUpdateBehaviour2D)

namespace
{
const int kPhysicsUpdateBehaviour2DOrder = -1;
}

PhysicsUpdateBehaviour2D::PhysicsUpdateBehaviour2D(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_FixedUpdateNode(this)
{
}

PhysicsUpdateBehaviour2D::~PhysicsUpdateBehaviour2D()
{
    // The node is a member, so a list still linking it after destruction would point into freed
    // memory.
    m_FixedUpdateNode.RemoveFromList();
}

void PhysicsUpdateBehaviour2D::AddToManager()
{
    GetFixedBehaviourManager().AddBehaviour(m_FixedUpdateNode, kPhysicsUpdateBehaviour2DOrder);
}

void PhysicsUpdateBehaviour2D::RemoveFromManager()
{
    GetFixedBehaviourManager().RemoveBehaviour(m_FixedUpdateNode);
}
