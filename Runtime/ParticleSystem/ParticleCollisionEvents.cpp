/*
 * Collects particle hits and later turns them into one pair of messages per hit object. AddEvent
 * and the sort work on the current array and SendCollisionEvents on the other, with the swap in
 * between, so the order is add, sort, swap, send.
 */
#include "Runtime/ParticleSystem/ParticleCollisionEvents.h"

#include <algorithm>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"

ParticleCollisionEvent::ParticleCollisionEvent(const Vector3f& inPoint, const Vector3f& inNormal,
                                               const Vector3f& inVelocity, int inColliderID, int inOtherObjectID)
    : point(inPoint), normal(inNormal), velocity(inVelocity), colliderID(inColliderID),
      otherObjectID(inOtherObjectID)
{
}

CollisionEvents::CollisionEvents()
    : collisionEvents{dynamic_array<ParticleCollisionEvent>(kMemDynamicArray),
                      dynamic_array<ParticleCollisionEvent>(kMemDynamicArray)},
      currentArray(0)
{
}

void CollisionEvents::AddEvent(const ParticleCollisionEvent& event)
{
    collisionEvents[currentArray].push_back(event);
}

namespace
{
bool SortCollisionEventsByGameObject(const ParticleCollisionEvent& a, const ParticleCollisionEvent& b)
{
    return a.otherObjectID < b.otherObjectID;
}
}

void CollisionEvents::SortCollisionEventThreadArray()
{
    dynamic_array<ParticleCollisionEvent>& events = collisionEvents[currentArray];
    // The sort is not stable: events of one object may change their order among themselves.
    std::sort(events.begin(), events.end(), SortCollisionEventsByGameObject);
}

void CollisionEvents::SwapCollisionEventArrays()
{
    currentArray = (currentArray + 1) % 2;
    dynamic_array<ParticleCollisionEvent>& events = collisionEvents[currentArray];
    // Events still in this array are dropped, sent or not, so sending has to happen before the
    // next swap.
    events.erase(events.begin(), events.end());
}

void CollisionEvents::SendCollisionEvents(const Korva::Component& owner) const
{
    Korva::GameObject* ownerObject = owner.GetGameObjectPtr();
    if (ownerObject == nullptr)
        return;
    int lastSentID = -1;
    for (const ParticleCollisionEvent& event : collisionEvents[(currentArray + 1) % 2])
    {
        // Comparing with the last ID sent is enough only because the array is sorted: 5, 5, 9
        // sends for 5 and 9 once each, while 5, 9, 5 would send for 5 twice.
        if (event.otherObjectID == lastSentID)
            continue;
        // Only objects already loaded: a hit never loads anything.
        Object* object = Object::IDToPointer(event.otherObjectID);
        // The static_cast below relies on this class check.
        if (object == nullptr || !Object::IsDerivedFromClassID(object->GetClassID(), ClassID(Component)))
            continue;
        Korva::GameObject* hitObject = static_cast<Korva::Component*>(object)->GetGameObjectPtr();
        if (hitObject == nullptr)
            continue;

        MessageData toOwner;
        toOwner.SetPointer(hitObject, ClassID(GameObject));
        ownerObject->SendMessageAny(kParticleCollisionEvent, toOwner);
        MessageData toHit;
        toHit.SetPointer(ownerObject, ClassID(GameObject));
        hitObject->SendMessageAny(kParticleCollisionEvent, toHit);
        lastSentID = event.otherObjectID;
    }
}

void CollisionEvents::Clear()
{
    collisionEvents[0].clear();
    collisionEvents[1].clear();
}
