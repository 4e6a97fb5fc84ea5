#pragma once

// The contact filter of the 2D world. Until the colliders decide it, every pair gets the library's own answer.
#include <box2d/b2_world_callbacks.h>

class ContactFilter2D : public b2ContactFilter
{
public:
    bool ShouldCollide(b2Fixture* fixtureA, b2Fixture* fixtureB) override
    {
        return b2ContactFilter::ShouldCollide(fixtureA, fixtureB);
    }
};
