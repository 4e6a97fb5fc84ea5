/*
 * Keeps friction and bounciness of a 2D surface within a fixed range. The setters and
 * CheckConsistency share one clamp, so values set from code and values checked after loading obey
 * the same limits.
 */
#include "Runtime/Physics2D/Physics2DMaterial.h"

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(PhysicsMaterial2D)
IMPLEMENT_OBJECT_SERIALIZE(PhysicsMaterial2D)

namespace
{
const float kPhysicsMaterial2DDefaultFriction = 0.4f;
const float kPhysicsMaterial2DMaxValue = 100000.0f;

float ClampPhysicsMaterial2D(float value)
{
    // NaN fails every comparison, so the negated test catches it: NaN and -1 give 0, 0.4 stays,
    // 250000 becomes 100000.
    if (!(value > 0.0f))
        return 0.0f;
    return value > kPhysicsMaterial2DMaxValue ? kPhysicsMaterial2DMaxValue : value;
}
}

PhysicsMaterial2D::PhysicsMaterial2D(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Friction(kPhysicsMaterial2DDefaultFriction), m_Bounciness(0.0f)
{
}

void PhysicsMaterial2D::Reset()
{
    Super::Reset();
    m_Friction = kPhysicsMaterial2DDefaultFriction;
    m_Bounciness = 0.0f;
}

void PhysicsMaterial2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Friction = ClampPhysicsMaterial2D(m_Friction);
    m_Bounciness = ClampPhysicsMaterial2D(m_Bounciness);
}

void PhysicsMaterial2D::SetFriction(float friction)
{
    m_Friction = ClampPhysicsMaterial2D(friction);
}

void PhysicsMaterial2D::SetBounciness(float bounciness)
{
    m_Bounciness = ClampPhysicsMaterial2D(bounciness);
}
