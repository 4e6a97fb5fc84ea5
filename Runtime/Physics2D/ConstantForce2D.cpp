/*
 * Keeps a stored force, relative force and torque finite and passes them to the body at each fixed
 * step. The step does nothing without a game object or a Rigidbody2D, so the component can exist
 * alone.
 */
#include "Runtime/Physics2D/ConstantForce2D.h"

#include <cmath>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(ConstantForce2D)
IMPLEMENT_OBJECT_SERIALIZE(ConstantForce2D)

namespace
{
const float kConstantForce2DDegToRad = 0.017453292f;

bool IsFiniteForce2D(const Vector2f& value)
{
    return std::isfinite(value.x) && std::isfinite(value.y);
}
}

ConstantForce2D::ConstantForce2D(MemLabelId label, ObjectCreationMode mode)
    : PhysicsUpdateBehaviour2D(label, mode), m_Force(Vector2f::zero), m_RelativeForce(Vector2f::zero), m_Torque(0.0f)
{
}

void ConstantForce2D::Reset()
{
    Super::Reset();
    m_Force = Vector2f::zero;
    m_RelativeForce = Vector2f::zero;
    m_Torque = 0.0f;
}

void ConstantForce2D::CheckConsistency()
{
    Super::CheckConsistency();
    // One bad component resets the whole vector: a force of (NaN, 5) becomes (0, 0), not (0, 5).
    if (!IsFiniteForce2D(m_Force))
        m_Force = Vector2f::zero;
    if (!IsFiniteForce2D(m_RelativeForce))
        m_RelativeForce = Vector2f::zero;
    if (!std::isfinite(m_Torque))
        m_Torque = 0.0f;
}

void ConstantForce2D::FixedUpdate()
{
    if (GetGameObjectPtr() == nullptr)
        return;
    Rigidbody2D* rigidbody =
        static_cast<Rigidbody2D*>(GetGameObject().QueryComponentExactTypeImplementation(ClassID(Rigidbody2D)));
    if (rigidbody == nullptr)
        return;
    rigidbody->AddForce(m_Force, kForceMode2DForce);
    rigidbody->AddRelativeForce(m_RelativeForce, kForceMode2DForce);
    // The torque is stored in degrees but applied in radians: 90 is passed on as about 1.5708.
    rigidbody->AddTorque(m_Torque * kConstantForce2DDegToRad, kForceMode2DForce);
}
