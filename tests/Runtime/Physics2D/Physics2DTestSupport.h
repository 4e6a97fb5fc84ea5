#pragma once

#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"

// The engine's classes, the 2D module and its world started once per process; a fresh settings object in its
// context slot per test, and a world holding only its empty ground body after each test.
class Physics2DFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InitializeTestClasses();
        if (GetIPhysics2D() == nullptr)
            InitializeModule_Physics2D(nullptr);
        if (GetPhysicsWorld2D() == nullptr)
            Physics2DSettings::InitializeClass();
    }

    // The world's memory is the library's own: nothing is left for the leak checker at exit.
    static void TearDownTestSuite()
    {
        Physics2DSettings::CleanupClass();
        CleanupModule_Physics2D();
    }

    void SetUp() override
    {
        ASSERT_NE(nullptr, GetPhysicsWorld2D());
        ASSERT_NE(nullptr, GetPhysicsManager2D());
        ResetPhysics2DTuningMessages();
        m_Settings = NewSettings();
        SetManagerPtrInContext(ManagerContext::kPhysics2DSettings, m_Settings);
        GetPhysicsWorld2D()->SetGravity(b2Vec2(0.0f, -9.81f));
    }

    void TearDown() override
    {
        if (b2World* world = GetPhysicsWorld2D())
        {
            b2Body* ground = GetPhysicsGroundBody2D();
            for (b2Body* body = world->GetBodyList(); body != nullptr;)
            {
                b2Body* next = body->GetNext();
                if (body != ground)
                    world->DestroyBody(body);
                body = next;
            }
            while (ground != nullptr && ground->GetFixtureList() != nullptr)
                ground->DestroyFixture(ground->GetFixtureList());
        }
        SetManagerPtrInContext(ManagerContext::kPhysics2DSettings, nullptr);
        for (Physics2DSettings* settings : m_AllSettings)
            DestroySingleObject(settings);
        m_AllSettings.clear();
    }

    Physics2DSettings* NewSettings()
    {
        Physics2DSettings* settings = static_cast<Physics2DSettings*>(
            Object::Produce(ClassID(Physics2DSettings), 0, kMemBaseObject, kCreateObjectDefault));
        m_AllSettings.push_back(settings);
        return settings;
    }

    // A body with one box fixture (density 1) of the given half extents.
    static b2Body* AddBox(b2BodyType type, const b2Vec2& position, float halfWidth, float halfHeight,
                          float restitution = 0.0f)
    {
        b2BodyDef definition;
        definition.type = type;
        definition.position = position;
        b2Body* body = GetPhysicsWorld2D()->CreateBody(&definition);
        b2PolygonShape shape;
        shape.SetAsBox(halfWidth, halfHeight);
        b2FixtureDef fixture;
        fixture.shape = &shape;
        fixture.density = 1.0f;
        fixture.restitution = restitution;
        fixture.restitutionThreshold = GetPhysics2DTuning().velocityThreshold;
        body->CreateFixture(&fixture);
        return body;
    }

    Physics2DSettings* m_Settings = nullptr;
    std::vector<Physics2DSettings*> m_AllSettings;
};
