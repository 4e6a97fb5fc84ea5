#pragma once

#include <gtest/gtest.h>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Dynamics/Dynamics3/PhysicMaterial.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"

// The engine's classes initialised (the kit started once) and a fresh manager in its context slot per test.
class PhysicsFixture : public ::testing::Test
{
protected:
    // The engine starts the kit through the classes' initialise callbacks; here they run once per process.
    static void SetUpTestSuite()
    {
        InitializeTestClasses();
        static bool started = false;
        if (!started)
        {
            started = true;
            PhysicsManager::InitializeClass();
            PhysicMaterial::InitializeClass();
        }
    }

    void SetUp() override
    {
        ASSERT_NE(nullptr, GetDynamicsSDK());
        m_Manager = static_cast<PhysicsManager*>(
            Object::Produce(ClassID(PhysicsManager), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kPhysicsManager, m_Manager);
    }

    void TearDown() override
    {
        for (PhysicMaterial* material : m_Materials)
            DestroySingleObject(material);
        DestroySingleObject(m_Manager);
    }

    PhysicMaterial* NewMaterial()
    {
        PhysicMaterial* material = static_cast<PhysicMaterial*>(
            Object::Produce(ClassID(PhysicMaterial), 0, kMemBaseObject, kCreateObjectDefault));
        m_Materials.push_back(material);
        return material;
    }

    PhysicsManager* m_Manager = nullptr;
    std::vector<PhysicMaterial*> m_Materials;
};
