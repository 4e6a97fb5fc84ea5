/*
 * Follows the shared 2D physics world and its module through start-up, scene unload, clean-up and
 * registration in full callback lists. The manager, the world, the ground body, the player loop
 * slots and the callback lists belong to the whole process, so tests that take the world down
 * start it again before they end. Start-up initialises the module first and the settings class
 * second, and clean-up goes the other way round. Small filler templates supply enough different
 * callbacks to occupy whole lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Physics2DTestSupport.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/ModuleManager.h"

namespace
{
// Each N gives a function of its own, so one template supplies as many different callbacks as a
// list has room for.
template<int N>
void World2DFillerCallback()
{
}

// The fold over the comma operator registers the fillers one after another, from the lowest number
// up.
template<class Array, int... N>
void FillWorld2DCallbacks(Array& callbacks, std::integer_sequence<int, N...>)
{
    (callbacks.Register(&World2DFillerCallback<N>), ...);
}

// Has to be given the same sequence as the fill: the same numbers name the same functions, which
// is how their entries are found.
template<class Array, int... N>
void ClearWorld2DCallbacks(Array& callbacks, std::integer_sequence<int, N...>)
{
    (callbacks.Unregister(&World2DFillerCallback<N>), ...);
}

// A separate filler, because the initialise list takes callbacks with a void pointer argument.
template<int N>
void World2DFillerInitialize(void*)
{
}

template<int... N>
void FillWorld2DInitializers(std::integer_sequence<int, N...>)
{
    (ModuleManager::Get().initializeModule.Register(&World2DFillerInitialize<N>), ...);
}

template<int... N>
void ClearWorld2DInitializers(std::integer_sequence<int, N...>)
{
    (ModuleManager::Get().initializeModule.Unregister(&World2DFillerInitialize<N>), ...);
}

using World2DAllSlots = std::make_integer_sequence<int, 22>;

// Adds nothing to the fixture; the name gives these tests a suite of their own.
class Physics2DWorldTest : public Physics2DFixture
{
};
}

TEST_F(Physics2DWorldTest, StartedModuleHasAWorldWithAnEmptyStaticGroundBody)
{
    Physics2DState& state = GetPhysics2DState();
    EXPECT_EQ(GetIPhysics2D(), state.manager);
    // The manager is converted to its interface first, so that both sides are compared as the same
    // pointer type.
    EXPECT_EQ(static_cast<IPhysics2D*>(GetPhysicsManager2D()), GetIPhysics2D());
    ASSERT_NE(nullptr, state.world);
    ASSERT_NE(nullptr, state.groundBody);
    EXPECT_EQ(state.world, GetPhysicsWorld2D());
    EXPECT_EQ(state.groundBody, GetPhysicsGroundBody2D());
    b2Body& ground = *state.groundBody;
    EXPECT_EQ(b2_staticBody, ground.GetType());
    EXPECT_EQ(b2Vec2(0.0f, 0.0f), ground.GetPosition());
    EXPECT_EQ(0.0f, ground.GetAngle());
    EXPECT_EQ(nullptr, ground.GetFixtureList());
    // No engine object is attached to the ground body.
    EXPECT_EQ(0u, ground.GetUserData().pointer);
    EXPECT_EQ(1, state.world->GetBodyCount());
    EXPECT_NE(nullptr, gPlayerLoopCallbacks.Physics2DFixedUpdate);
    EXPECT_NE(nullptr, gPlayerLoopCallbacks.Physics2DUpdate);

    // The query and conversion slots answer nothing yet.
    IPhysics2D& physics = *GetIPhysics2D();
    // Left as constructed by the failed raycast, and still accepted by the lookup below, which
    // finds no object for it.
    RaycastHit2D hit;
    EXPECT_FALSE(physics.Raycast(Ray(Vector3f(0.0f, 0.0f, -5.0f), Vector3f(0.0f, 0.0f, 1.0f)), 10.0f, -1, hit));
    EXPECT_EQ(nullptr, physics.GetGameObjectForRaycastHit(hit));
    EXPECT_EQ(nullptr, physics.ConvertCollision2DToScripting(nullptr));
}

// A scene unload rebuilds the world only when nothing but the empty ground body is left in it.
TEST_F(Physics2DWorldTest, SceneUnloadRebuildsOnlyAnEmptyWorld)
{
    enum Content
    {
        kNothing,
        kBody,
        kJointedBody,
        kGroundFixture
    };
    struct Case
    {
        const char* name;
        Content content;
        bool rebuilt;
    };
    const Case cases[] = {
        {"only the ground body", kNothing, true},
        {"a body", kBody, false},
        {"a body jointed to the ground", kJointedBody, false},
        {"a fixture on the ground body", kGroundFixture, false},
    };
    // Differs both from the default -9.81 and from the mark put on each world below, so a world
    // rebuilt from the settings can be recognised.
    m_Settings->m_Gravity = Vector2f(0.0f, -3.0f);
    for (const Case& c : cases)
    {
        b2World* world = GetPhysicsWorld2D();
        // Marks the current world. Gravity is compared instead of the world's address, because a
        // new world could be allocated where the old one was.
        world->SetGravity(b2Vec2(1.0f, 1.0f));
        b2Body* body = nullptr;
        if (c.content == kBody || c.content == kJointedBody)
            body = AddBox(b2_dynamicBody, b2Vec2(0.0f, 2.0f), 0.5f, 0.5f);
        if (c.content == kJointedBody)
        {
            b2RevoluteJointDef joint;
            joint.Initialize(GetPhysicsGroundBody2D(), body, b2Vec2(0.0f, 2.0f));
            world->CreateJoint(&joint);
        }
        if (c.content == kGroundFixture)
        {
            // The body count stays at 1 here, so counting bodies alone would take this world for
            // an empty one.
            b2CircleShape circle;
            circle.m_radius = 1.0f;
            GetPhysicsGroundBody2D()->CreateFixture(&circle, 0.0f);
        }

        GlobalCallbacks::Get().didUnloadScene.Invoke();
        // Fetched again, because the earlier pointer is dangling if the world was rebuilt.
        world = GetPhysicsWorld2D();
        ASSERT_NE(nullptr, world) << c.name;
        // A rebuilt world takes -3 from the settings, while one that was kept still shows the mark
        // (1, 1).
        const b2Vec2 expected = c.rebuilt ? b2Vec2(0.0f, -3.0f) : b2Vec2(1.0f, 1.0f);
        EXPECT_EQ(expected, world->GetGravity()) << c.name;
        EXPECT_EQ(GetPhysicsGroundBody2D(), GetPhysics2DState().groundBody) << c.name;
        // Run by hand to empty the world between rows. SetUp also makes a new settings object, so
        // the gravity has to be set on it again.
        TearDown();
        SetUp();
        m_Settings->m_Gravity = Vector2f(0.0f, -3.0f);
    }
}

TEST_F(Physics2DWorldTest, FullCallbackListsDropTheRegistrations)
{
    // The settings class's scene-unloaded entry.
    CallbackArray<>& unloaded = GlobalCallbacks::Get().didUnloadScene;
    // Taken down first so that the class's own entry leaves the list and the fillers can take its
    // place.
    Physics2DSettings::CleanupClass();
    EXPECT_EQ(nullptr, GetPhysicsWorld2D());
    FillWorld2DCallbacks(unloaded, World2DAllSlots());
    InitializeModule_Physics2D(nullptr);
    Physics2DSettings::InitializeClass();
    ASSERT_NE(nullptr, GetPhysicsWorld2D());
    // The list has no free slot left, so the class started without its entry.
    for (int i = 0; i < CallbackArray<>::kMaxCallback; ++i)
        EXPECT_NE(nullptr, unloaded.Get(i));
    GetPhysicsWorld2D()->SetGravity(b2Vec2(1.0f, 1.0f));
    // Nothing rebuilds the world now, so the mark set just before survives the unload.
    unloaded.Invoke();
    EXPECT_EQ(b2Vec2(1.0f, 1.0f), GetPhysicsWorld2D()->GetGravity());
    ClearWorld2DCallbacks(unloaded, World2DAllSlots());
    // Freeing the slots is not enough: the class registers its entry when it is initialised, so it
    // has to be restarted.
    Physics2DSettings::CleanupClass();
    Physics2DSettings::InitializeClass();
    GetPhysicsWorld2D()->SetGravity(b2Vec2(1.0f, 1.0f));
    unloaded.Invoke();
    // The entry is back: the unload replaced the marked world by one with the settings' default
    // gravity.
    EXPECT_EQ(b2Vec2(0.0f, -9.81f), GetPhysicsWorld2D()->GetGravity());

    // The module's three entries: the first free slot of each list, none when a list is full.
    ModuleManager& modules = ModuleManager::Get();
    RegisterModule_Physics2D();
    EXPECT_TRUE(modules.initializeModule.IsRegistered(&InitializeModule_Physics2D));
    EXPECT_TRUE(modules.registerModuleICalls.IsRegistered(&RegisterModuleICalls_Physics2D));
    EXPECT_TRUE(modules.cleanupModule.IsRegistered(&CleanupModule_Physics2D));
    // Taken out again so that the fillers can occupy the lists completely before the second
    // attempt.
    modules.initializeModule.Unregister(&InitializeModule_Physics2D);
    modules.registerModuleICalls.Unregister(&RegisterModuleICalls_Physics2D);
    modules.cleanupModule.Unregister(&CleanupModule_Physics2D);
    FillWorld2DInitializers(World2DAllSlots());
    FillWorld2DCallbacks(modules.registerModuleICalls, World2DAllSlots());
    FillWorld2DCallbacks(modules.cleanupModule, World2DAllSlots());
    // With no slot free, the registration has to return without adding any of its three entries.
    RegisterModule_Physics2D();
    EXPECT_FALSE(modules.initializeModule.IsRegistered(&InitializeModule_Physics2D));
    EXPECT_FALSE(modules.registerModuleICalls.IsRegistered(&RegisterModuleICalls_Physics2D));
    EXPECT_FALSE(modules.cleanupModule.IsRegistered(&CleanupModule_Physics2D));
    // The lists are shared by the process, so the fillers must not stay behind for later tests.
    ClearWorld2DInitializers(World2DAllSlots());
    ClearWorld2DCallbacks(modules.registerModuleICalls, World2DAllSlots());
    ClearWorld2DCallbacks(modules.cleanupModule, World2DAllSlots());
}

TEST_F(Physics2DWorldTest, CleanupsRemoveTheWorldTheSlotsAndTheManager)
{
    // Cleaning up the class alone already removes the world, the ground body and the player loop
    // slots; the module follows below.
    Physics2DSettings::CleanupClass();
    EXPECT_EQ(nullptr, GetPhysicsWorld2D());
    EXPECT_EQ(nullptr, GetPhysicsGroundBody2D());
    EXPECT_EQ(nullptr, GetPhysicsManager2D());
    EXPECT_EQ(nullptr, gPlayerLoopCallbacks.Physics2DFixedUpdate);
    EXPECT_EQ(nullptr, gPlayerLoopCallbacks.Physics2DUpdate);
    // A scene unload without a world does nothing.
    RecreatePhysicsWorld2D();
    // The call must not create a world where none existed.
    EXPECT_EQ(nullptr, GetPhysicsWorld2D());
    CleanupModule_Physics2D();
    EXPECT_EQ(nullptr, GetIPhysics2D());
    // A second clean-up finds nothing left and has to be harmless.
    CleanupModule_Physics2D();

    // Restarts in the order the fixture uses, because SetUp of a later test asserts that the world
    // and the manager exist.
    InitializeModule_Physics2D(nullptr);
    Physics2DSettings::InitializeClass();
    ASSERT_NE(nullptr, GetIPhysics2D());
    EXPECT_EQ(GetIPhysics2D(), GetPhysics2DState().manager);
    EXPECT_EQ(b2Vec2(0.0f, -9.81f), GetPhysicsWorld2D()->GetGravity());
}

TEST_F(Physics2DWorldTest, TransformMessagesAreSwitchedForTheFourShapeClasses)
{
    Physics2DManager& manager = *GetPhysicsManager2D();
    std::vector<int> classes = manager.GetColliderClassIDs();
    // Sorted because the order in which the manager lists its classes is not part of the check.
    std::sort(classes.begin(), classes.end());
    EXPECT_EQ((std::vector<int>{58, 60, 61, 68}), classes);
    EXPECT_TRUE(manager.IsTransformMessageEnabled());
    manager.SetTransformMessageEnabled(false);
    EXPECT_FALSE(manager.IsTransformMessageEnabled());
    // The manager outlives this test, so the switch goes back to the state it was found in.
    manager.SetTransformMessageEnabled(true);
    EXPECT_TRUE(manager.IsTransformMessageEnabled());
}
