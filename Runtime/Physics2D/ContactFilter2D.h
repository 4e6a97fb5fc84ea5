#pragma once

// The contact filter of the 2D world: which pairs of colliders may touch (bodies, enabled state, layers, the
// manager's ignored pairs). Fixtures without a collider get the library's own answer.
#include <box2d/b2_world_callbacks.h>

class ContactFilter2D : public b2ContactFilter
{
public:
    bool ShouldCollide(b2Fixture* fixtureA, b2Fixture* fixtureB) override;
};
