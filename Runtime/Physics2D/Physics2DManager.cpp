/*
 * Steps the Box2D world once per fixed update, copies the resulting poses to the transforms, and
 * moves interpolated bodies between steps. The player loop enters through two callbacks that
 * InitializePhysicsManager2D installs, so InitializeModule_Physics2D must have published the
 * manager before that. World, ground body, listener and manager pointer are shared through
 * gPhysics2DState. Components cleaned up during a step queue their Box2D objects, and
 * DestroyDeferred releases them once the world is unlocked.
 */
#include "Runtime/Physics2D/Physics2DManager.h"

#include <cmath>

#include <box2d/b2_body.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_joint.h>
#include <box2d/b2_world.h>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Effector2D.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"

namespace
{
const int kCollider2DClassID = 53;
const int kDefaultVelocityIterations2D = 8;
const int kDefaultPositionIterations2D = 3;
const Vector2f kDefaultGravity2D(0.0f, -9.81f);
const int kRigidbody2DClassID = 50;
// The last index of the manager's 64 depth lists; it has to stay one below kRigidbodyDepthLists.
const int kMaxRigidbodyDepth2D = 63;
// In degrees per second, because it is compared before the conversion to radians.
const float kMinExtrapolatedAngularSpeed2D = 0.000001f;
const float kDegToRad2D = 0.017453292f;

// The rotation about the world z axis by an angle in radians.
Quaternionf RotationAboutZ2D(float angle)
{
    // A quaternion holds the half angle: a quarter turn (pi/2) gives z = w = 0.7071.
    return Quaternionf(0.0f, 0.0f, std::sin(angle * 0.5f), std::cos(angle * 0.5f));
}

bool IsSimulated2D(const Rigidbody2D& rigidbody)
{
    return rigidbody.GetSimulated();
}

// Its manager pointer is a second copy beside the one behind GetIPhysics2D, and it is null outside
// the initialise and clean-up pair, hence the null tests in the callbacks.
Physics2DState gPhysics2DState;

void Physics2DFixedUpdate()
{
    if (IPhysics2D* manager = gPhysics2DState.manager)
        manager->FixedUpdate();
}

void Physics2DUpdate()
{
    if (IPhysics2D* manager = gPhysics2DState.manager)
        manager->DynamicUpdate();
}
}

Physics2DState& GetPhysics2DState()
{
    return gPhysics2DState;
}

b2World* GetPhysicsWorld2D()
{
    return gPhysics2DState.world;
}

b2Body* GetPhysicsGroundBody2D()
{
    return gPhysics2DState.groundBody;
}

Physics2DManager* GetPhysicsManager2D()
{
    // The cast is unchecked and relies on the stored interface being the Physics2DManager made by
    // InitializeModule_Physics2D.
    return static_cast<Physics2DManager*>(gPhysics2DState.manager);
}

// Overwrites the world pointer without freeing an earlier world, so callers run DestroyWorld
// first.
void Physics2DState::CreateWorld(const Vector2f& gravity)
{
    world = KORVA_NEW(b2World, kMemPhysics2D)(b2Vec2(gravity.x, gravity.y));
    world->SetContactListener(&listener);
    world->SetContactFilter(&filter);
    // A default definition is a static body at the origin.
    b2BodyDef groundDefinition;
    groundBody = world->CreateBody(&groundDefinition);
}

void Physics2DState::DestroyWorld()
{
    if (world == nullptr)
        return;
    // The queues hold raw pointers into this world, so they are emptied while it still exists.
    if (Physics2DManager* physics = static_cast<Physics2DManager*>(manager))
        physics->DestroyDeferred();
    if (groundBody != nullptr)
        world->DestroyBody(groundBody);
    groundBody = nullptr;
    KORVA_DELETE(world, kMemPhysics2D);
    // The world's destructor ends no contact, and freed contacts' addresses come back for new ones.
    listener.ClearKeepDisabled();
    listener.ReleaseReportStorage();
}

void Physics2DState::RecreateWorld()
{
    // One body is the ground alone; a second body or any joint means a component still uses this
    // world.
    if (world == nullptr || world->GetBodyCount() > 1 || world->GetJointCount() != 0)
        return;
    if (groundBody != nullptr && (groundBody->GetFixtureList() != nullptr || groundBody->GetJointList() != nullptr))
        return;
    DestroyWorld();
    const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    CreateWorld(settings != nullptr ? settings->m_Gravity : kDefaultGravity2D);
}

void RegisterModuleICalls_Physics2D()
{
}

void InitializeModule_Physics2D(void*)
{
    // A second initialisation keeps the manager already published.
    if (GetIPhysics2D() != nullptr)
        return;
    SetIPhysics2D(KORVA_NEW_ALIGNED(Physics2DManager, kMemPhysics2D, 16)());
}

void CleanupModule_Physics2D()
{
    IPhysics2D* manager = GetIPhysics2D();
    if (manager == nullptr)
        return;
    // The shared copy is cleared before the delete, so GetPhysicsManager2D cannot return a dead
    // manager.
    if (gPhysics2DState.manager == manager)
        gPhysics2DState.manager = nullptr;
    KORVA_DELETE(manager, kMemPhysics2D);
    SetIPhysics2D(nullptr);
}

void InitializePhysicsManager2D()
{
    // Set before DestroyWorld, which flushes the deferred queues through this pointer.
    gPhysics2DState.manager = GetIPhysics2D();
    gPhysics2DState.DestroyWorld();
    gPhysics2DState.CreateWorld(kDefaultGravity2D);
    gPlayerLoopCallbacks.Physics2DFixedUpdate = &Physics2DFixedUpdate;
    gPlayerLoopCallbacks.Physics2DUpdate = &Physics2DUpdate;
}

void CleanupPhysicsManager2D()
{
    // The callbacks go first so that the player loop cannot step a destroyed world; the manager
    // pointer goes last because DestroyWorld still needs it.
    gPlayerLoopCallbacks.Physics2DFixedUpdate = nullptr;
    gPlayerLoopCallbacks.Physics2DUpdate = nullptr;
    gPhysics2DState.DestroyWorld();
    gPhysics2DState.manager = nullptr;
}

void RecreatePhysicsWorld2D()
{
    gPhysics2DState.RecreateWorld();
}

Physics2DManager::Physics2DManager()
{
    // Collected once and then walked by each SetTransformMessageEnabled call.
    Object::FindAllDerivedClasses(kCollider2DClassID, m_ColliderClassIDs, true);
}

Physics2DManager::~Physics2DManager()
{
    // The nodes belong to their bodies and effectors: they are unlinked, never freed.
    m_InterpolationList.clear();
    for (List<ListNode<Rigidbody2D>>& bodies : m_RigidbodyLists)
        bodies.clear();
    m_EffectorList.clear();
}

namespace
{
// The library object no longer names its component; it waits in the list for the end of the step.
template<class LibraryObject>
void DeferLibraryObject2D(std::vector<LibraryObject*>& deferred, LibraryObject* object)
{
    if (object == nullptr)
        return;
    // Cleared at once, so callbacks in the rest of the step cannot reach the component being
    // cleaned up.
    object->GetUserData().pointer = 0;
    // Duplicates are not filtered: an object may be queued only once, or it would be destroyed
    // twice.
    deferred.push_back(object);
}
}

void Physics2DManager::DeferDestroy(b2Body* body)
{
    DeferLibraryObject2D(m_DeferredBodies, body);
}

void Physics2DManager::DeferDestroy(b2Fixture* fixture)
{
    DeferLibraryObject2D(m_DeferredFixtures, fixture);
}

void Physics2DManager::DeferDestroy(b2Joint* joint)
{
    DeferLibraryObject2D(m_DeferredJoints, joint);
}

void Physics2DManager::DeferRecreate(Collider2D* collider)
{
    // The instance ID is kept instead of the pointer, since the collider may itself be gone when
    // the queue is processed.
    if (collider != nullptr)
        m_DeferredColliders.push_back(collider->GetInstanceID());
}

void Physics2DManager::DestroyDeferred()
{
    b2World* world = gPhysics2DState.world;
    // Box2D does not allow destruction while it steps; the queues stay filled for the next call.
    if (world == nullptr || world->IsLocked())
        return;
    // Joints and fixtures before the bodies that would take them along.
    for (b2Joint* joint : m_DeferredJoints)
        world->DestroyJoint(joint);
    m_DeferredJoints.clear();
    for (b2Fixture* fixture : m_DeferredFixtures)
    {
        // Destroying a fixture makes Box2D recompute the body's mass from the remaining fixtures.
        // The mark lets ApplyPendingMassData restore the component's values before the next step.
        if (Rigidbody2D* owner = Rigidbody2D::OwnerOf(fixture->GetBody()))
            owner->MarkMassDataPending();
        fixture->GetBody()->DestroyFixture(fixture);
    }
    m_DeferredFixtures.clear();
    for (b2Body* body : m_DeferredBodies)
        world->DestroyBody(body);
    m_DeferredBodies.clear();
    std::vector<int> colliders;
    // Swapped out so that a collider queued during the loop lands in the emptied member and does
    // not disturb the vector being walked.
    colliders.swap(m_DeferredColliders);
    for (int instanceID : colliders)
    {
        Collider2D* collider = dynamic_cast<Collider2D*>(Object::IDToPointer(instanceID));
        // A collider that has fixtures again, for instance because it was queued twice, is left
        // alone.
        if (collider != nullptr && collider->GetFixtures().empty())
            collider->RecreateCollider(false, nullptr);
    }
}

void Physics2DManager::AddRigidbodyUpdates(Rigidbody2D* rigidbody)
{
    if (rigidbody == nullptr || rigidbody->GetGameObjectPtr() == nullptr)
        return;
    const Transform* transform = rigidbody->GetGameObject().QueryComponentTransform();
    int depth = transform != nullptr ? GetTransformDepth(*transform) : 0;
    // Depth 70 goes to list 63 and -1 to list 0. Bodies sharing a list keep insertion order, so
    // parents come first only across different lists.
    depth = depth < 0 ? 0 : (depth > kMaxRigidbodyDepth2D ? kMaxRigidbodyDepth2D : depth);
    m_RigidbodyLists[depth].push_back(rigidbody->GetUpdateNode());
    // Makes the next FixedUpdate rebuild the interpolation list.
    m_RigidbodyListsChanged = true;
}

void Physics2DManager::AddEffectorUpdates(Effector2D* effector)
{
    if (effector == nullptr)
        return;
    // Unlinking first keeps an effector added twice from being on the list twice; it moves to the
    // end.
    effector->GetEffectorNode().RemoveFromList();
    m_EffectorList.push_back(effector->GetEffectorNode());
}

void Physics2DManager::RemoveEffectorUpdates(Effector2D* effector)
{
    if (effector != nullptr)
        effector->GetEffectorNode().RemoveFromList();
}

void Physics2DManager::RemoveRigidbodyUpdates(Rigidbody2D* rigidbody)
{
    if (rigidbody == nullptr)
        return;
    // Both links are cut, the depth list and the interpolation list, so neither walk meets a
    // removed body.
    rigidbody->GetUpdateNode().RemoveFromList();
    rigidbody->GetMovementState().RemoveFromList();
    m_RigidbodyListsChanged = true;
}

void Physics2DManager::FixedUpdate()
{
    TimeManager* time = GetTimeManagerPtr();
    if (time == nullptr)
        return;
    const float fixedDeltaTime = time->GetFixedDeltaTime();

    // Before the step, the current pose becomes the previous one, giving DynamicUpdate its
    // starting point.
    for (RigidbodyMovementState2D& state : m_InterpolationList)
    {
        if (state.owner == nullptr || !IsSimulated2D(*state.owner))
            continue;
        if (state.owner->GetInterpolation() != kNoInterpolation2D)
            state.SetInterpolationState();
        else
            state.interpolationValid = false;
    }

    // Effectors with contacts act before the world step.
    for (ListNode<Effector2D>& node : m_EffectorList)
    {
        Effector2D* effector = node.GetData();
        if (effector != nullptr && !effector->GetContacts().empty())
            effector->ContactUpdateCallback(fixedDeltaTime);
    }

    if (b2World* world = gPhysics2DState.world)
    {
        // Mass data the library reset or refused since the last step (fixtures destroyed after it, setters called
        // during it) are given again; every other body's are as its component last gave them.
        for (List<ListNode<Rigidbody2D>>& bodies : m_RigidbodyLists)
            for (ListNode<Rigidbody2D>& node : bodies)
                node.GetData()->ApplyPendingMassData();
        // Read at each step, so changed iteration counts apply from the next one.
        const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
        const int velocityIterations =
            settings != nullptr ? settings->m_VelocityIterations : kDefaultVelocityIterations2D;
        const int positionIterations =
            settings != nullptr ? settings->m_PositionIterations : kDefaultPositionIterations2D;
        LogPhysics2DFixedTuningOfStep(*world, fixedDeltaTime);
        world->Step(fixedDeltaTime, velocityIterations, positionIterations);
        // The world is unlocked again, so objects queued by callbacks during the step go before
        // any pose is read.
        DestroyDeferred();
    }

    // Colliders must not treat the moves written below as moves made from outside the simulation.
    SetTransformMessageEnabled(false);
    if (m_RigidbodyListsChanged)
        m_InterpolationList.clear();
    // Parents first: a child's pose is written after its parent has moved it.
    for (List<ListNode<Rigidbody2D>>& bodies : m_RigidbodyLists)
    {
        for (ListNode<Rigidbody2D>& node : bodies)
        {
            Rigidbody2D& rigidbody = *node.GetData();
            if (!IsSimulated2D(rigidbody))
                continue;
            RigidbodyMovementState2D& state = rigidbody.GetMovementState();
            // Done before the awake test, so a body that fell asleep also loses its temporary
            // velocity.
            state.ResetLinearMoveState();
            state.ResetAngularMoveState();
            // Appended in depth order, so DynamicUpdate writes parents first as well.
            if (m_RigidbodyListsChanged && rigidbody.GetInterpolation() != kNoInterpolation2D)
                m_InterpolationList.push_back(state);
            b2Body* body = rigidbody.GetBody();
            if (body == nullptr || !body->IsAwake())
                continue;
            // A NaN or infinite pose must not reach the transform.
            if (!std::isfinite(body->GetPosition().x) || !std::isfinite(body->GetPosition().y) ||
                !std::isfinite(body->GetAngle()))
                rigidbody.CorrectBodyState();
            Transform* transform = rigidbody.GetGameObject().QueryComponentTransform();
            if (transform == nullptr)
                continue;
            Vector3f position;
            Quaternionf rotation;
            transform->GetPositionAndRotation(position, rotation);
            // The transform's turn about z alone: z = w = 0.7071 gives 2 * pi/4, a quarter turn.
            const float currentAngle = 2.0f * std::atan2(rotation.z, rotation.w);
            const Vector3f newPosition(body->GetPosition().x, body->GetPosition().y, position.z);
            // Only the difference is applied, which keeps any tilt about x and y. With the
            // transform at 90 degrees and the body at 100, it turns by 10.
            const Quaternionf newRotation = RotationAboutZ2D(body->GetAngle() - currentAngle) * rotation;
            state.writing = true;
            transform->SetPositionAndRotationSafe(newPosition, newRotation);
            // The step pose is both what was written and what interpolation builds on.
            state.writtenPosition = state.currentPosition = newPosition;
            state.writtenRotation = state.currentRotation = newRotation;
            state.writing = false;
        }
    }
    // Cleared only after the walk, which tests it for each body.
    m_RigidbodyListsChanged = false;
    SetTransformMessageEnabled(true);

    // Message handlers of the report may only destroy objects with the delayed destruction.
    const bool disableImmediateDestruction = GetDisableImmediateDestruction();
    SetDisableImmediateDestruction(true);
    // Runs after the poses are written, so handlers see the transforms of this step.
    gPhysics2DState.listener.ReportCollisions();
    SetDisableImmediateDestruction(disableImmediateDestruction);
}

void Physics2DManager::DynamicUpdate()
{
    if (m_InterpolationList.empty())
        return;
    TimeManager* time = GetTimeManagerPtr();
    if (time == nullptr)
        return;
    SetTransformMessageEnabled(false);
    MessageHandler* handler = Korva::GameObject::GetMessageHandler();
    // Rigid bodies are silenced too, unlike in FixedUpdate, because these poses are for display
    // and are not simulation results.
    if (handler != nullptr)
        handler->SetMessageEnabled(kRigidbody2DClassID, kTransformChanged.messageID, false);

    const float elapsed = (float)time->GetCurTime() - (float)time->GetFixedStepClockTime();
    const float fixedDeltaTime = time->GetFixedDeltaTime();
    // With a step of 0.02 and 0.015 elapsed, t is 0.75.
    float t = fixedDeltaTime > 0.0f ? elapsed / fixedDeltaTime : 1.0f;
    // The negated test also turns NaN into 0.
    if (!(t > 0.0f))
        t = 0.0f;
    else if (t > 1.0f)
        t = 1.0f;

    for (RigidbodyMovementState2D& state : m_InterpolationList)
    {
        Rigidbody2D* rigidbody = state.owner;
        // Without a valid previous pose there is nothing to blend from, and a sleeping body has no
        // motion to show.
        if (rigidbody == nullptr || !IsSimulated2D(*rigidbody) || !state.interpolationValid ||
            rigidbody->IsSleeping())
            continue;
        Vector3f position;
        Quaternionf rotation;
        if (rigidbody->GetInterpolation() == kInterpolate2D)
        {
            // Blends the last two step poses, so the display trails the simulation: from x = 0 to
            // x = 4, t = 0.25 gives 1.
            position = state.currentPosition * t + state.previousPosition * (1.0f - t);
            rotation = Slerp(state.previousRotation, state.currentRotation, t);
        }
        else if (rigidbody->GetInterpolation() == kExtrapolate2D)
        {
            const Vector2f velocity = rigidbody->GetVelocity();
            // Uses the unclamped elapsed time: x = 10 at velocity 5 after 0.01 seconds gives
            // 10.05.
            position = Vector3f(state.currentPosition.x + velocity.x * elapsed,
                                state.currentPosition.y + velocity.y * elapsed, state.currentPosition.z);
            const float angularVelocity = rigidbody->GetAngularVelocity();
            rotation = std::fabs(angularVelocity) <= kMinExtrapolatedAngularSpeed2D
                           ? state.currentRotation
                           : RotationAboutZ2D(angularVelocity * kDegToRad2D * elapsed) * state.currentRotation;
        }
        else
            continue;
        Transform* transform = rigidbody->GetGameObject().QueryComponentTransform();
        if (transform == nullptr)
            continue;
        state.writing = true;
        transform->SetPositionAndRotationSafe(position, rotation);
        // currentPosition stays untouched, so the next frame starts from the step pose again and
        // errors do not build up.
        state.writtenPosition = position;
        state.writtenRotation = rotation;
        state.writing = false;
    }

    if (handler != nullptr)
        handler->SetMessageEnabled(kRigidbody2DClassID, kTransformChanged.messageID, true);
    SetTransformMessageEnabled(true);
}

ScriptingObject* Physics2DManager::ConvertCollision2DToScripting(Collision2D* collision)
{
    // The leading colons select the free function; without them the method would call itself.
    return ::ConvertCollision2DToScripting(collision);
}

void Physics2DManager::SetTransformMessageEnabled(bool enable)
{
    // The switch does not count: one enabling call undoes any number of disabling ones. The flag
    // below changes even without a handler.
    if (MessageHandler* handler = Korva::GameObject::GetMessageHandler())
        for (int classID : m_ColliderClassIDs)
            handler->SetMessageEnabled(classID, kTransformChanged.messageID, enable);
    m_TransformMessagesEnabled = enable;
}

Physics2DManager::ColliderPair Physics2DManager::MakeColliderPair(Collider2D* a, Collider2D* b)
{
    // IDs 7 and 3 give (3, 7) in either argument order. The hash depends on the order, so every
    // lookup needs this form. Both pointers must be non-null.
    return a->GetInstanceID() <= b->GetInstanceID() ? ColliderPair(a, b) : ColliderPair(b, a);
}

bool Physics2DManager::GetIgnoreCollision(Collider2D* a, Collider2D* b) const
{
    if (a == nullptr || b == nullptr || a == b)
        return false;
    return m_IgnoreSet.find(MakeColliderPair(a, b)) != m_IgnoreSet.end();
}

void Physics2DManager::DestroyColliderIgnoreCollisions(Collider2D* collider)
{
    // The keys are raw pointers, so a collider's pairs must go before its address can be reused.
    // It may be in either half, hence the full scan.
    for (IgnoreSet::iterator it = m_IgnoreSet.begin(); it != m_IgnoreSet.end();)
    {
        if (it->first.first == collider || it->first.second == collider)
            it = m_IgnoreSet.erase(it);
        else
            ++it;
    }
}

void Physics2DManager::SetColliderCollisions(Collider2D* collider, Collision2D::ContactMode mode)
{
    // Collision records live in the shared listener that FixedUpdate reports from; this method and
    // the two below only forward to it.
    gPhysics2DState.listener.SetColliderCollisions(collider, mode);
}

void Physics2DManager::DestroyColliderCollisions(Collider2D* collider)
{
    gPhysics2DState.listener.DestroyColliderCollisions(collider);
}

void Physics2DManager::DestroyRigidbodyCollisions(Rigidbody2D* rigidbody)
{
    gPhysics2DState.listener.DestroyRigidbodyCollisions(rigidbody);
}
