#pragma once

// Adds a constant force, a constant force in the body's own frame and a constant torque (degrees) to the
// Rigidbody2D of its game object at every fixed step.
#include "Runtime/Math/Vector2.h"
#include "Runtime/Physics2D/PhysicsUpdateBehaviour2D.h"

class ConstantForce2D : public PhysicsUpdateBehaviour2D
{
    REGISTER_DERIVED_CLASS(ConstantForce2D, PhysicsUpdateBehaviour2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    ConstantForce2D(MemLabelId label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    void FixedUpdate() override;

    Vector2f m_Force;
    Vector2f m_RelativeForce;
    float m_Torque;
};

template<class TransferFunction>
void ConstantForce2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Force, "m_Force");
    transfer.Transfer(m_RelativeForce, "m_RelativeForce");
    transfer.Transfer(m_Torque, "m_Torque");
}

void RegisterClass_ConstantForce2D();
