#pragma once

// The base of the 2D colliders (class 53). The colliders are not built yet: no collider exists, and the calls of
// the rigid bodies reach these empty operations.
#include "Runtime/GameCode/Behaviour.h"

class Rigidbody2D;

class Collider2D : public Behaviour
{
public:
    // Moves the collider's fixtures to its current body, or to the next body up when ignoring one.
    void RecreateCollider(bool, const Rigidbody2D*) {}
    void Cleanup(bool) {}
};
