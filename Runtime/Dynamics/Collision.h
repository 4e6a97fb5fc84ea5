#pragma once

#include <cstdint>

#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Object;

// One contact of a collision report: the colliders of side 0 and side 1, the point and the normal (from side 1
// towards side 0).
struct ContactPoint
{
    Object* collider[2];
    Vector3f point;
    Vector3f normal;
};

// A collision report of one shape pair, as the physics module records it and hands it to the message payload
// (type 100004). The same record is delivered to both sides; swapped is the side receiving it (0 or 1).
struct Collision
{
    uint32_t events;            // touch found 4, persists 8, lost 16; several may be set
    uint8_t swapped;
    Object* rigidbody[2];       // null where a side has no body (a static actor)
    Object* collider[2];
    Vector3f relativeVelocity;  // velocity of side 0 minus that of side 1
    dynamic_array<ContactPoint> contacts;
};
