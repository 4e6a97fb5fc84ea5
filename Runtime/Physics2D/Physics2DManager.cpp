#include "Runtime/Physics2D/Physics2DManager.h"

#include <box2d/b2_body.h>
#include <box2d/b2_world.h>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Physics2D/Physics2DSettings.h"

namespace
{
const int kCollider2DClassID = 53;
const int kDefaultVelocityIterations2D = 8;
const int kDefaultPositionIterations2D = 3;
const Vector2f kDefaultGravity2D(0.0f, -9.81f);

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
    return static_cast<Physics2DManager*>(gPhysics2DState.manager);
}

void Physics2DState::CreateWorld(const Vector2f& gravity)
{
    world = KORVA_NEW(b2World, kMemPhysics2D)(b2Vec2(gravity.x, gravity.y));
    world->SetContactListener(&listener);
    world->SetContactFilter(&filter);
    b2BodyDef groundDefinition;
    groundBody = world->CreateBody(&groundDefinition);
}

void Physics2DState::DestroyWorld()
{
    if (world == nullptr)
        return;
    if (groundBody != nullptr)
        world->DestroyBody(groundBody);
    groundBody = nullptr;
    KORVA_DELETE(world, kMemPhysics2D);
}

void Physics2DState::RecreateWorld()
{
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
    if (GetIPhysics2D() != nullptr)
        return;
    SetIPhysics2D(KORVA_NEW_ALIGNED(Physics2DManager, kMemPhysics2D, 16)());
}

void CleanupModule_Physics2D()
{
    IPhysics2D* manager = GetIPhysics2D();
    if (manager == nullptr)
        return;
    if (gPhysics2DState.manager == manager)
        gPhysics2DState.manager = nullptr;
    KORVA_DELETE(manager, kMemPhysics2D);
    SetIPhysics2D(nullptr);
}

void InitializePhysicsManager2D()
{
    gPhysics2DState.manager = GetIPhysics2D();
    gPhysics2DState.DestroyWorld();
    gPhysics2DState.CreateWorld(kDefaultGravity2D);
    gPlayerLoopCallbacks.Physics2DFixedUpdate = &Physics2DFixedUpdate;
    gPlayerLoopCallbacks.Physics2DUpdate = &Physics2DUpdate;
}

void CleanupPhysicsManager2D()
{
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

void Physics2DManager::FixedUpdate()
{
    TimeManager* time = GetTimeManagerPtr();
    if (time == nullptr)
        return;
    const float fixedDeltaTime = time->GetFixedDeltaTime();

    if (b2World* world = gPhysics2DState.world)
    {
        const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
        const int velocityIterations =
            settings != nullptr ? settings->m_VelocityIterations : kDefaultVelocityIterations2D;
        const int positionIterations =
            settings != nullptr ? settings->m_PositionIterations : kDefaultPositionIterations2D;
        world->Step(fixedDeltaTime, velocityIterations, positionIterations);
    }

    SetTransformMessageEnabled(false);
    m_RigidbodyListsChanged = false;
    SetTransformMessageEnabled(true);

    // Message handlers of the report may only destroy objects with the delayed destruction.
    const bool disableImmediateDestruction = GetDisableImmediateDestruction();
    SetDisableImmediateDestruction(true);
    gPhysics2DState.listener.ReportCollisions();
    SetDisableImmediateDestruction(disableImmediateDestruction);
}

void Physics2DManager::DynamicUpdate()
{
    if (m_InterpolationList.empty())
        return;
}

ScriptingObject* Physics2DManager::ConvertCollision2DToScripting(Collision2D*)
{
    return nullptr;
}

bool Physics2DManager::Raycast(const Ray&, float, int, RaycastHit2D&)
{
    return false;
}

Korva::GameObject* Physics2DManager::GetGameObjectForRaycastHit(const RaycastHit2D&)
{
    return nullptr;
}

void Physics2DManager::SetTransformMessageEnabled(bool enable)
{
    if (MessageHandler* handler = Korva::GameObject::GetMessageHandler())
        for (int classID : m_ColliderClassIDs)
            handler->SetMessageEnabled(classID, kTransformChanged.messageID, enable);
    m_TransformMessagesEnabled = enable;
}

void Physics2DManager::SetColliderCollisions(Collider2D* collider, Collision2D::ContactMode mode)
{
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
