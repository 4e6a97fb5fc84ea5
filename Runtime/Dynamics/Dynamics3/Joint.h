#pragma once

// Base of the joint components (abstract). Until the joint kinds exist it offers what the break reports need: the
// forces the kit last applied through the joint.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Math/Vector3.h"

namespace Korva
{
class Joint : public Component
{
    REGISTER_DERIVED_CLASS(Joint, Component)
public:
    Joint(MemLabelId label, ObjectCreationMode mode) : Component(label, mode) {}

    // The linear force and the torque of the last step.
    virtual void GetCurrentForces(Vector3f& force, Vector3f& torque) = 0;
};
} // namespace Korva

void RegisterClass_Joint();
