#pragma once

// The base of the 2D physics components that act once per fixed step: while active and enabled it sits on the
// fixed-update behaviour list.
#include "Runtime/GameCode/Behaviour.h"

class PhysicsUpdateBehaviour2D : public Behaviour
{
    REGISTER_DERIVED_CLASS(PhysicsUpdateBehaviour2D, Behaviour)
public:
    PhysicsUpdateBehaviour2D(MemLabelId label, ObjectCreationMode mode);
    ~PhysicsUpdateBehaviour2D() override;

    void AddToManager() override;
    void RemoveFromManager() override;

private:
    BehaviourListNode m_FixedUpdateNode;
};

void RegisterClass_PhysicsUpdateBehaviour2D();
