#pragma once

// Stand-in until the physics module is built: the operations of the physics module's interface that other
// subsystems call, reached through GetIPhysics (null while no physics module is loaded).
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

class CapsuleCollider;

class IPhysics
{
public:
    virtual ~IPhysics() {}
    virtual void CapsuleColliderSetHeight(CapsuleCollider& collider, float height) = 0;
    // The scene's gravity.
    virtual Vector3f GetGravity() = 0;
};
