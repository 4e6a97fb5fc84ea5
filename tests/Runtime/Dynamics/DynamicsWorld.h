#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Dynamics/Dynamics3/Collider.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Graphics/Transform.h"

enum
{
    kTestColliderClassID = 292, // Collider -> a sphere of radius 1 without material or trigger support
    kTestMessagesClassID = 293  // Component -> reports a supported-messages mask of the test's choice
};

class TestCollider : public Collider
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestCollider, Collider, kTestColliderClassID)
    DECLARE_OBJECT_SERIALIZE()
public:
    TestCollider(MemLabelId label, ObjectCreationMode mode) : Collider(label, mode) {}
    bool SupportsMaterial() const override { return false; }
    bool SupportsTrigger() const override { return false; }
    void Create(const Rigidbody* ignoreRigidbody) override;
    void ScaleChanged() override {}

    // Whether the body's kit actor was kinematic when each shape on a body was made.
    std::vector<bool> m_KinematicAtCreate;
};

class TestMessages : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestMessages, Korva::Component, kTestMessagesClassID)
public:
    TestMessages(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    int CalculateSupportedMessages() override { return m_Mask; }
    // Sets the mask and lets the game object recompute its own.
    void SetMask(int mask);

    int m_Mask = 0;
};

void RegisterClass_TestCollider();
void RegisterClass_TestMessages();

// What no engine operation reaches from outside: the ignore sets and the raw fields.
struct ColliderTestAccess
{
    static std::vector<Collider*>& IgnoreSet(Collider& collider) { return collider.m_IgnoredColliders; }
    static void SetTriggerField(Collider& collider, bool trigger) { collider.m_IsTrigger = trigger; }
    static void SetMaterialField(Collider& collider, PPtr<PhysicMaterial> material)
    {
        collider.m_Material = material;
    }
};

// The engine's classes registered and initialised once per process (the kit started, the message handlers of the
// physics classes in place); per test a fresh physics manager and the game objects the test makes, destroyed at
// the end.
class DynamicsWorld : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // An active (or inactive) game object with a transform, under parent when given.
    Korva::GameObject& NewObject(const char* name, Korva::GameObject* parent = nullptr, bool active = true);
    // A component of the class, reset and added (which awakes it).
    template<class T>
    T& Add(Korva::GameObject& gameObject)
    {
        return *static_cast<T*>(AddComponent(gameObject, T::GetClassIDStatic()));
    }
    Korva::Component* AddComponent(Korva::GameObject& gameObject, int classID);
    static Transform& TransformOf(Korva::GameObject& gameObject) { return *gameObject.QueryComponentTransform(); }
    // Number of actors of the kind in the scene.
    static uint32_t CountActors(uint32_t selection);

    PhysicsManager* m_Manager = nullptr;

private:
    std::vector<int> m_Objects;
};
