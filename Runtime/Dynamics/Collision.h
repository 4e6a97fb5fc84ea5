#pragma once

#include <cstdint>

#include "Runtime/Math/Vector3.h"

class Object;

// One contact of a collision report: the colliders of side 0 and side 1, the point and the normal.
struct ContactPoint
{
    Object* collider[2];
    Vector3f point;
    Vector3f normal;
};

// A collision report as the physics module hands it to the message payload (type 100004). The same record is
// delivered to both sides; swapped tells which side it is read from.
struct Collision
{
    uint8_t swapped;
    Object* rigidbody[2];       // null where a side has none
    Object* collider[2];
    Vector3f relativeVelocity;
    const ContactPoint* contacts;
    int contactCount;
};
