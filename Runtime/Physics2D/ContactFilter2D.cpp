/*
 * Runs a pair of fixtures through a chain of refusals: body types, enabled state, then either the
 * effector masks or the layer matrix, and last the manager's ignored pairs. A pair with a collider
 * on both sides may touch only when no stage refuses it.
 */
#include "Runtime/Physics2D/ContactFilter2D.h"

#include <box2d/b2_body.h>
#include <box2d/b2_fixture.h>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Effector2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"

namespace
{
// True when no effector mask applies to this collider: it is not used by an effector, has none, or
// its effector has the mask turned off.
bool ContactFilter2DFreeOfMask(const Collider2D* collider)
{
    if (!collider->GetUsedByEffector())
        return true;
    const Effector2D* effector = collider->GetEffector();
    return effector == nullptr || !effector->GetUseColliderMask();
}
}

bool ContactFilter2D::ShouldCollide(b2Fixture* fixtureA, b2Fixture* fixtureB)
{
    // Without a dynamic body, as with kinematic against static, a pair passes only if one fixture
    // is a sensor.
    if (fixtureA->GetBody()->GetType() != b2_dynamicBody && fixtureB->GetBody()->GetType() != b2_dynamicBody &&
        !fixtureA->IsSensor() && !fixtureB->IsSensor())
        return false;
    Collider2D* colliderA = reinterpret_cast<Collider2D*>(fixtureA->GetUserData().pointer);
    Collider2D* colliderB = reinterpret_cast<Collider2D*>(fixtureB->GetUserData().pointer);
    if (colliderA == nullptr || colliderB == nullptr)
        return b2ContactFilter::ShouldCollide(fixtureA, fixtureB);
    if (!colliderA->GetEnabled() || !colliderB->GetEnabled())
        return false;
    // A collider used by an effector with a collider mask is tested against that mask, not the layer matrix.
    if (ContactFilter2DFreeOfMask(colliderA) && ContactFilter2DFreeOfMask(colliderB))
    {
        // Missing settings or a missing game object skip the layer test and leave the pair allowed
        // so far.
        const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
        if (settings != nullptr && colliderA->GetGameObjectPtr() != nullptr &&
            colliderB->GetGameObjectPtr() != nullptr &&
            settings->GetIgnoreLayerCollision((int)colliderA->GetGameObject().GetLayer(),
                                              (int)colliderB->GetGameObject().GetLayer()))
            return false;
    }
    else if (!Effector2D::CheckEffectorColliderMask(colliderA, colliderB))
        return false;
    const Physics2DManager* manager = GetPhysicsManager2D();
    return manager == nullptr || !manager->GetIgnoreCollision(colliderA, colliderB);
}
