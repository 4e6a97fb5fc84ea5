/*
 * Measures what the engine's 2D physics layer costs on top of plain Box2D. The engine classes are
 * started once, and each iteration then creates its own game objects, whose bodies live in the
 * engine's physics world. That world is cloned before the first step, because a clone taken later
 * would begin from a different state. Only the two stepping loops lie between the clock readings,
 * whereas the time printed by the benchmark library also includes building, copying and tearing
 * down.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include <box2d/box2d.h>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/BaseClasses/TestScriptRuntime.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Physics2D/ColliderShapes2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

// 500 bodies, boxes and circles, falling into a box of four edges: 600 fixed steps through the 2D manager (with
// its write-back to the transforms and its contact reports), against the same world, copied fixture by fixture,
// stepped by the library alone; the ratio of the two is reported.
namespace
{
const int kBodies = 500;
const int kSteps = 600;

void StartEngineClasses()
{
    // The benchmark function can be called several times in one process, while this start-up must
    // run once.
    static bool started = false;
    if (started)
        return;
    started = true;
    // As the player starts: the memory manager, then the registered runtime initialisers.
    if (!GetMemoryManager().IsActive())
        MemoryManager::StaticInitialize();
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    RegisterAllClasses();
    Object::InitializeAllClasses();
    {
        // The block ends the recorder's life right after this one call, so it does not cover the
        // steps that follow.
        LogRecorder quiet;
        StartTestScriptRuntime(nullptr);
    }
    Korva::GameObject::InitializeMessageIdentifiers();
    InitializeModule_Physics2D(nullptr);
    {
        LogRecorder quiet;
        Object::CallInitializeClass();
    }
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    ManagerContextInitializeClasses();
    // These managers have to be in place before the benchmark asks for the fixed time step and the
    // physics settings.
    SetManagerPtrInContext(ManagerContext::kTimeManager,
                           Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kDelayedCallManager,
                           Object::Produce(ClassID(DelayedCallManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kPhysics2DSettings,
                           Object::Produce(ClassID(Physics2DSettings), 0, kMemBaseObject, kCreateObjectDefault));
}

// Creates a component by T's class ID, resets it and attaches it. The cast back to T holds because
// the object was produced from that same ID, so T must be a component class with its own
// GetClassIDStatic.
template<class T>
T& Add(Korva::GameObject& gameObject)
{
    Korva::Component* component = static_cast<Korva::Component*>(
        Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    component->Reset();
    gameObject.AddComponentInternal(component);
    return *static_cast<T*>(component);
}

// The transform is attached before the position is set. Callers add their remaining components to
// the returned object and call Activate last.
Korva::GameObject& NewObject(const Vector3f& position)
{
    Korva::GameObject* gameObject = static_cast<Korva::GameObject*>(
        Object::Produce(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    gameObject->Reset();
    Transform* transform =
        static_cast<Transform*>(Object::Produce(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
    transform->Reset();
    gameObject->AddComponentInternal(transform);
    transform->SetPosition(position);
    return *gameObject;
}

// The scene of game objects; returns them for destruction.
std::vector<Korva::GameObject*> BuildScene()
{
    std::vector<Korva::GameObject*> objects;
    Korva::GameObject& walls = NewObject(Vector3f(0.0f, 0.0f, 0.0f));
    // The points run down the left side, along the floor at y = 0 and up the right side, an area
    // 40 wide and 60 high.
    const Vector2f corners[] = { { -20.0f, 60.0f }, { -20.0f, 0.0f }, { 20.0f, 0.0f }, { 20.0f, 60.0f } };
    Add<EdgeCollider2D>(walls).SetPoints(corners, 4);
    walls.Activate();
    objects.push_back(&walls);
    for (int i = 0; i < kBodies; ++i)
    {
        // A grid of 25 columns and 20 rows, with x from -15 to 15 and y from 2 to 30.5. Body 26 is
        // in column 1, row 1, at (-13.75, 3.5). The spacing of 1.25 by 1.5 exceeds the shapes'
        // size of 1, so nothing overlaps at the start and all bodies begin between the walls.
        Korva::GameObject& body = NewObject(Vector3f(-15.0f + (float)(i % 25) * 1.25f, 2.0f + (float)(i / 25) * 1.5f,
                                                     0.0f));
        Add<Rigidbody2D>(body);
        // Even numbers become boxes and odd ones circles. Since a row holds an odd number of
        // bodies, the shapes alternate up the columns as well as along the rows.
        if (i % 2 == 0)
            Add<BoxCollider2D>(body).SetSize(Vector2f(1.0f, 1.0f));
        else
            Add<CircleCollider2D>(body).SetRadius(0.5f);
        body.Activate();
        objects.push_back(&body);
    }
    return objects;
}

// A library-only copy of a world: every body with its type, pose, velocities and fixtures.
b2World* CopyWorld(b2World& source)
{
    // The caller owns the copy and must delete it.
    b2World* copy = new b2World(source.GetGravity());
    // Box2D puts a new body at the head of its list, so the copy lists the bodies in the opposite
    // order to the source. The same holds for the fixtures of a body.
    for (b2Body* body = source.GetBodyList(); body != nullptr; body = body->GetNext())
    {
        b2BodyDef definition;
        definition.type = body->GetType();
        definition.position = body->GetPosition();
        definition.angle = body->GetAngle();
        definition.linearVelocity = body->GetLinearVelocity();
        definition.angularVelocity = body->GetAngularVelocity();
        definition.linearDamping = body->GetLinearDamping();
        definition.angularDamping = body->GetAngularDamping();
        definition.gravityScale = body->GetGravityScale();
        definition.fixedRotation = body->IsFixedRotation();
        definition.bullet = body->IsBullet();
        definition.allowSleep = body->IsSleepingAllowed();
        b2Body* made = copy->CreateBody(&definition);
        for (b2Fixture* fixture = body->GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext())
        {
            b2FixtureDef fixtureDefinition;
            // CreateFixture clones the shape, so the two worlds share no shape memory.
            fixtureDefinition.shape = fixture->GetShape();
            fixtureDefinition.friction = fixture->GetFriction();
            fixtureDefinition.restitution = fixture->GetRestitution();
            fixtureDefinition.restitutionThreshold = fixture->GetRestitutionThreshold();
            fixtureDefinition.density = fixture->GetDensity();
            fixtureDefinition.isSensor = fixture->IsSensor();
            fixtureDefinition.filter = fixture->GetFilterData();
            made->CreateFixture(&fixtureDefinition);
        }
        // This must follow the fixture loop, because creating a fixture with a density
        // recalculates the body's mass and would overwrite these values. Box2D ignores mass data
        // set on bodies that are not dynamic.
        if (definition.type == b2_dynamicBody)
        {
            b2MassData mass;
            body->GetMassData(&mass);
            made->SetMassData(&mass);
        }
    }
    return copy;
}

void DestroyScene(std::vector<Korva::GameObject*>& objects)
{
    // Last created goes first, so the walls, which were pushed first, are destroyed after all the
    // bodies.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        DestroyObjectHighLevel(*it);
    objects.clear();
}

// Each iteration builds the scene, copies its world for the library alone, then steps both from the same start.
void BM_Physics2DAgainstBox2D(benchmark::State& state)
{
    StartEngineClasses();
    Physics2DManager& manager = *GetPhysicsManager2D();
    // The bare world is stepped with the engine's own fixed step and, below, its iteration counts,
    // so that both sides are asked for the same amount of simulation.
    const float step = GetTimeManager().GetFixedDeltaTime();
    const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    double managerSeconds = 0.0, librarySeconds = 0.0;
    for (auto _ : state)
    {
        std::vector<Korva::GameObject*> objects = BuildScene();
        b2World* world = CopyWorld(*GetPhysicsWorld2D());
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kSteps; ++i)
            manager.FixedUpdate();
        auto middle = std::chrono::steady_clock::now();
        for (int i = 0; i < kSteps; ++i)
            world->Step(step, settings->m_VelocityIterations, settings->m_PositionIterations);
        auto end = std::chrono::steady_clock::now();
        managerSeconds += std::chrono::duration<double>(middle - start).count();
        librarySeconds += std::chrono::duration<double>(end - middle).count();
        // Both worlds are cleared before the next iteration. CopyWorld takes every body it finds,
        // so objects left behind would be simulated again on both sides.
        delete world;
        DestroyScene(objects);
    }
    // Milliseconds for a whole run of 600 steps, not for one step: 3 s over 10 iterations gives
    // 300, or 0.5 per step.
    state.counters["manager_ms"] = benchmark::Counter(managerSeconds * 1e3 / (double)state.iterations());
    state.counters["box2d_ms"] = benchmark::Counter(librarySeconds * 1e3 / (double)state.iterations());
    state.counters["ratio"] = benchmark::Counter(librarySeconds > 0.0 ? managerSeconds / librarySeconds : 0.0);
}
}

// The unit applies to the library's own time columns; the counters are already converted above.
BENCHMARK(BM_Physics2DAgainstBox2D)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
