#pragma once

// Particle collisions recorded during a system's update and delivered to scripts as "OnParticleCollision" after
// all particle jobs have finished.
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace Korva
{
class Component;
}

struct ParticleCollisionEvent
{
    Vector3f point;      // where the particle hit, world space
    Vector3f normal;     // surface normal at the hit, world space
    Vector3f velocity;   // particle velocity at the hit, world space
    int colliderID;      // instance ID of the collider that was hit
    int otherObjectID;   // its rigidbody's instance ID when it has one, else the collider's

    ParticleCollisionEvent(const Vector3f& point, const Vector3f& normal, const Vector3f& velocity, int colliderID,
                           int otherObjectID);
};

// Two arrays: the current one receives the events of this frame's update (on the system's job), the other holds
// those of the previous update, which are sent on the main thread.
class CollisionEvents
{
public:
    CollisionEvents();

    void AddEvent(const ParticleCollisionEvent& event);
    // Orders the current array by otherObjectID, ascending, so that each hit object comes as one run.
    void SortCollisionEventThreadArray();
    // The current array becomes the one sent; the other one, emptied, receives the next events.
    void SwapCollisionEventArrays();
    // One "OnParticleCollision" to the owner's game object per hit object and one to each hit object's game
    // object, from the array that is not current. Objects that are not loaded are skipped.
    void SendCollisionEvents(const Korva::Component& owner) const;
    // Empties both arrays and frees their storage.
    void Clear();

    dynamic_array<ParticleCollisionEvent> collisionEvents[2];
    int currentArray;
};
