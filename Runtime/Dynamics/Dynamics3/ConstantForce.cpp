/*
 * Applies four stored vectors to the game object's Rigidbody at each fixed step. AddToManager
 * links the behaviour's node into the fixed-update manager and RemoveFromManager takes it out
 * again, so FixedUpdate is driven from that list. The body is looked up at every call and not
 * cached.
 */
#include "Runtime/Dynamics/Dynamics3/ConstantForce.h"

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS(ConstantForce)
IMPLEMENT_OBJECT_SERIALIZE(ConstantForce)

namespace
{
const int kConstantForceOrder = -1;
}

ConstantForce::ConstantForce(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode)
    , m_Force(Vector3f::zero)
    , m_RelativeForce(Vector3f::zero)
    , m_Torque(Vector3f::zero)
    , m_RelativeTorque(Vector3f::zero)
    , m_FixedUpdateNode(this)
{
}

ConstantForce::~ConstantForce()
{
    // The node points back at this object, so it must leave its list before the memory goes.
    m_FixedUpdateNode.RemoveFromList();
}

void ConstantForce::Reset()
{
    Super::Reset();
    m_Force = Vector3f::zero;
    m_RelativeForce = Vector3f::zero;
    m_Torque = Vector3f::zero;
    m_RelativeTorque = Vector3f::zero;
}

void ConstantForce::FixedUpdate()
{
    // Looking the body up each step means that one added or replaced later is picked up without
    // notice.
    Rigidbody* body = GetGameObjectPtr() != nullptr
                          ? static_cast<Rigidbody*>(GetGameObject().QueryComponentExactTypeImplementation(ClassID(Rigidbody)))
                          : nullptr;
    // Logged again at each step while the body is missing; no force is applied.
    if (body == nullptr)
    {
        DebugStringToFile("ConstantForce requires a Rigidbody component, but non is present.", 0, __FILE__, __LINE__,
                          kError, GetInstanceID());
        return;
    }
    body->AddForce(m_Force, kForceModeForce);
    body->AddRelativeForce(m_RelativeForce, kForceModeForce);
    body->AddTorque(m_Torque, kForceModeForce);
    body->AddRelativeTorque(m_RelativeTorque, kForceModeForce);
}

void ConstantForce::AddToManager()
{
    // Uses the same node and manager as RemoveFromManager; the two must stay paired.
    GetFixedBehaviourManager().AddBehaviour(m_FixedUpdateNode, kConstantForceOrder);
}

void ConstantForce::RemoveFromManager()
{
    GetFixedBehaviourManager().RemoveBehaviour(m_FixedUpdateNode);
}
