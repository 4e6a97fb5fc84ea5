#pragma once

// The contact listener of the 2D world and its per-pair collision record. Collision records and messages are not
// built yet: the listener keeps nothing and reports nothing.
#include <box2d/b2_world_callbacks.h>

class Collider2D;
class Rigidbody2D;

struct Collision2D
{
    enum ContactMode
    {
        kContactModeNone = 0,
        kContactModeEntered = 1,
        kContactModeExited = 2,
        kContactModeStaying = 3,
        kContactModeExitPending = 4
    };
};

class CollisionListener2D : public b2ContactListener
{
public:
    void ReportCollisions() {}
    void SetColliderCollisions(Collider2D*, Collision2D::ContactMode) {}
    void DestroyColliderCollisions(Collider2D*) {}
    void DestroyRigidbodyCollisions(Rigidbody2D*) {}
};
