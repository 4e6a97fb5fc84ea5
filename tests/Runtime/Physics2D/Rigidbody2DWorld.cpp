/*
 * Lets tests drive the 2D physics manager against a live Box2D world. Suite set-up brings the
 * engine up once per process, and for a later suite restarts just the module or world that is
 * absent. Each test gets its own settings object in the manager context, builds objects through
 * helpers that note them in m_Objects, and moves time on with Step. Because the world is shared
 * between tests, TearDown destroys those objects before it checks that nothing else was left
 * behind.
 */
#include "Rigidbody2DWorld.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/LooseObjectSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/TestScriptRuntime.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Input/TimeManager.h"

void (*gRigidbody2DWorldExtraClasses)() = nullptr;
TestEngineClassRegistrar gRigidbody2DWorldExtraScriptClasses = nullptr;

void Rigidbody2DWorld::SetUpTestSuite()
{
    // Outlives a suite: gtest calls this once for each suite, and later calls must skip the class
    // registration below.
    static bool initialized = false;
    if (initialized)
    {
        // A suite before this one took the module and its world down.
        if (GetIPhysics2D() == nullptr)
            InitializeModule_Physics2D(nullptr);
        // Asked after the module is up, so the world is made here just when that start did not
        // bring one.
        if (GetPhysicsWorld2D() == nullptr)
            Physics2DSettings::InitializeClass();
        return;
    }
    initialized = true;
    RegisterAllClasses();
    // Runs before InitializeAllClasses, so that the classes it adds are initialised with the
    // engine's own.
    if (gRigidbody2DWorldExtraClasses != nullptr)
        gRigidbody2DWorldExtraClasses();
    Object::InitializeAllClasses();
    {
        // Start-up reports the script classes the small test assembly lacks.
        LogRecorder quiet;
        StartTestScriptRuntime(gRigidbody2DWorldExtraScriptClasses);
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
    // Both managers stay in the context for later suites: the suite tear-down leaves them, and the
    // early return above does not make them again.
    SetManagerPtrInContext(ManagerContext::kTimeManager,
                           Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kDelayedCallManager,
                           Object::Produce(ClassID(DelayedCallManager), 0, kMemBaseObject, kCreateObjectDefault));
}

// The world's memory is the library's own: nothing is left for the leak checker at exit.
void Rigidbody2DWorld::TearDownTestSuite()
{
    Physics2DSettings::CleanupClass();
    CleanupModule_Physics2D();
}

void Rigidbody2DWorld::SetUp()
{
    // A fatal failure here makes gtest skip the test body, which would otherwise dereference null
    // in Manager().
    ASSERT_NE(nullptr, GetPhysicsWorld2D());
    ASSERT_NE(nullptr, GetPhysicsManager2D());
    LogRecorder quiet;
    m_Settings = static_cast<Physics2DSettings*>(
        Object::Produce(ClassID(Physics2DSettings), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kPhysics2DSettings, m_Settings);
    // The world outlives the test, so gravity changed by an earlier test has to be overwritten
    // from the new settings.
    m_Settings->UpdateBox2DGravity();
}

void Rigidbody2DWorld::TearDown()
{
    // Has to come first: the body count below expects the ground body alone.
    looseobjects::DestroyMade(m_Objects);
    b2World* world = GetPhysicsWorld2D();
    ASSERT_NE(nullptr, world);
    EXPECT_EQ(1, world->GetBodyCount());
    b2Body* ground = GetPhysicsGroundBody2D();
    // Destroying a fixture unlinks it from the body, so the list head is read again on each pass.
    // Boxes left from AddGround would collide in the next test.
    while (ground->GetFixtureList() != nullptr)
        ground->DestroyFixture(ground->GetFixtureList());
    for (int depth = 0; depth < Physics2DManager::kRigidbodyDepthLists; ++depth)
        EXPECT_TRUE(Manager().GetRigidbodyList(depth).empty());
    // Cleared before the object dies, so the context does not keep a dangling pointer.
    SetManagerPtrInContext(ManagerContext::kPhysics2DSettings, nullptr);
    DestroySingleObject(m_Settings);
}

Korva::GameObject& Rigidbody2DWorld::NewObject(const char* name, Korva::GameObject* parent, bool active)
{
    return looseobjects::NewGameObject(name, parent, active, m_Objects);
}

Korva::Component* Rigidbody2DWorld::AddComponent(Korva::GameObject& gameObject, int classID)
{
    return looseobjects::NewComponent(gameObject, classID);
}

b2Fixture* Rigidbody2DWorld::AddBoxFixture(Rigidbody2D& rigidbody, float halfWidth, float halfHeight,
                                           const b2Vec2& center, bool sensor)
{
    b2PolygonShape shape;
    // SetAsBox takes half extents: 0.5 and 0.5 give a 1 by 1 box, which at density 1 adds mass 1
    // to a dynamic body. CreateFixture clones the shape, so a local one is enough.
    shape.SetAsBox(halfWidth, halfHeight, center, 0.0f);
    b2FixtureDef definition;
    definition.shape = &shape;
    definition.density = 1.0f;
    definition.isSensor = sensor;
    return rigidbody.GetBody()->CreateFixture(&definition);
}

b2Fixture* Rigidbody2DWorld::AddGround(float halfWidth, float halfHeight, const b2Vec2& center)
{
    b2PolygonShape shape;
    shape.SetAsBox(halfWidth, halfHeight, center, 0.0f);
    return GetPhysicsGroundBody2D()->CreateFixture(&shape, 0.0f);
}

void Rigidbody2DWorld::Step(int count)
{
    for (int i = 0; i < count; ++i)
        Manager().FixedUpdate();
}

float Rigidbody2DWorld::Dt()
{
    return GetTimeManager().GetFixedDeltaTime();
}
