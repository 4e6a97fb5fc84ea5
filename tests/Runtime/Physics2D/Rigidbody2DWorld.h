#pragma once

#include <gtest/gtest.h>

#include <vector>

#include <box2d/box2d.h>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"

#include "Runtime/BaseClasses/TestScriptRuntime.h"

// A test program's own engine classes and script classes, set before its first suite starts (null: none).
extern void (*gRigidbody2DWorldExtraClasses)();
extern TestEngineClassRegistrar gRigidbody2DWorldExtraScriptClasses;

// The engine's classes registered and initialised once per process (the 2D module and its world started, the
// message handlers in place, a time manager); per test fresh 2D settings and the game objects the test makes,
// destroyed at the end, leaving only the empty ground body in the world.
class Rigidbody2DWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    Korva::GameObject& NewObject(const char* name, Korva::GameObject* parent = nullptr, bool active = true);
    template<class T>
    T& Add(Korva::GameObject& gameObject)
    {
        return *static_cast<T*>(AddComponent(gameObject, T::GetClassIDStatic()));
    }
    Korva::Component* AddComponent(Korva::GameObject& gameObject, int classID);
    static Transform& TransformOf(Korva::GameObject& gameObject) { return *gameObject.QueryComponentTransform(); }

    // A fixture on the body straight from the library (density 1), as a collider would make it.
    static b2Fixture* AddBoxFixture(Rigidbody2D& rigidbody, float halfWidth, float halfHeight,
                                    const b2Vec2& center = b2Vec2(0.0f, 0.0f), bool sensor = false);
    // A static box on the ground body.
    static b2Fixture* AddGround(float halfWidth, float halfHeight, const b2Vec2& center);

    static Physics2DManager& Manager() { return *GetPhysicsManager2D(); }
    static void Step(int count = 1);
    static float Dt();

    Physics2DSettings* m_Settings = nullptr;

private:
    std::vector<int> m_Objects;
};
