#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Dynamics/Dynamics3/Collider.h"
#include "Runtime/Dynamics/Dynamics3/Joint.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Graphics/Transform.h"

enum
{
    kTestColliderClassID = 292, // Collider -> a sphere of radius 1 without material or trigger support
    kTestMessagesClassID = 293, // Component -> reports a supported-messages mask of the test's choice
    kTestReceiverClassID = 294, // Component -> records the physics messages it receives
    kTestJointClassID = 297     // Joint -> reports fixed current forces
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

// One physics message as a TestReceiver saw it. For triggers, other is the parameter collider; for contacts, the
// record as seen from the receiving side (as scripts see it); for a joint break, value is the force; for a
// controller hit, other is the collider hit, otherBody the controller, point and normals[0] the hit's,
// relativeVelocity the move direction, value the move length and side the push value.
struct ReceivedMessage
{
    std::string receiver; // the receiver's game object name
    std::string message;  // "OnTriggerEnter", ...
    Object* other = nullptr;
    float value = 0.0f;
    int side = -1;
    Object* otherBody = nullptr;
    Vector3f relativeVelocity;
    std::vector<Vector3f> normals;
    Vector3f point;

    std::string Text() const;
};

// Records kEnterTrigger .. kJointBreak into Log(), then runs OnMessage when set.
class TestReceiver : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestReceiver, Korva::Component, kTestReceiverClassID)
public:
    TestReceiver(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    static void InitializeClass();
    int CalculateSupportedMessages() override { return m_Mask; }
    void SetMask(int mask);

    static std::vector<ReceivedMessage>& Log();
    // "receiver message other" lines of the log, other by game object name ("-" for none).
    static std::vector<std::string> Lines();

    int m_Mask = 0;
    std::function<void(const ReceivedMessage&)> m_OnMessage;
};

class TestJoint : public Korva::Joint
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestJoint, Korva::Joint, kTestJointClassID)
public:
    TestJoint(MemLabelId label, ObjectCreationMode mode) : Korva::Joint(label, mode) {}
    // No kit joint of its own: the reports are driven by hand.
    void Create() override {}
    void ApplySetupAxesToDesc(int) override {}
    void GetCurrentForces(Vector3f& force, Vector3f& torque) override
    {
        force = m_Force;
        torque = Vector3f(0.0f, 0.0f, 1.0f);
    }
    Vector3f m_Force = Vector3f(3.0f, 4.0f, 0.0f);
};

void RegisterClass_TestCollider();
void RegisterClass_TestMessages();
void RegisterClass_TestReceiver();
void RegisterClass_TestJoint();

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
