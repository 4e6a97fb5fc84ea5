#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ObjectTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/Transform.h"

// Component classes on IDs the engine's list leaves free.
enum
{
    kTestHandlerAClassID = 280,   // Component -> A: handlers for kLayerChanged and kPlayerPause
    kTestHandlerBClassID = 281,   // A -> B: its own kLayerChanged handler
    kTestHandlerCClassID = 282,   // B -> C: no handlers of its own
    kTestScriptClassID = 283,     // Component -> script-like: catch-all, plus a kTransformChanged handler
    kTestMismatchClassID = 284,   // Component -> a kEnterTrigger handler registered with class 53
    kTestRecorderClassID = 285    // Component -> records what happens to it
};

// What the fixture components saw, in order.
struct TestEvent
{
    std::string what;   // "awake", "deactivate", "handler A", "message", ...
    int instanceID;     // the receiving component
    int value;          // awake mode, deactivate operation, message ID, ...
    int payloadType;
    MessageDataWord payload;
};
std::vector<TestEvent>& TestEvents();
// Run by TestScript's catch-all after it records a message (receiver, message ID); empty by default.
std::function<void(Korva::Component&, int)>& TestScriptHook();

class TestHandlerA : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestHandlerA, Korva::Component, kTestHandlerAClassID)
public:
    TestHandlerA(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    static void InitializeClass();
};

class TestHandlerB : public TestHandlerA
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestHandlerB, TestHandlerA, kTestHandlerBClassID)
public:
    TestHandlerB(MemLabelId label, ObjectCreationMode mode) : TestHandlerA(label, mode) {}
    static void InitializeClass();
};

class TestHandlerC : public TestHandlerB
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestHandlerC, TestHandlerB, kTestHandlerCClassID)
public:
    TestHandlerC(MemLabelId label, ObjectCreationMode mode) : TestHandlerB(label, mode) {}
};

// Receives script messages through a catch-all; its will-handle test answers s_WillHandle.
class TestScript : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestScript, Korva::Component, kTestScriptClassID)
public:
    TestScript(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    static void InitializeClass();
    static bool s_WillHandle;
};

class TestMismatch : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestMismatch, Korva::Component, kTestMismatchClassID)
public:
    TestMismatch(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    static void InitializeClass();
};

// Records awakes, deactivations, mask changes, destruction notices and the messages kLayerChanged,
// kDidAddComponent, kDidRemoveComponent and kDidModifyMesh. Optional behaviours for single tests.
class TestRecorder : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestRecorder, Korva::Component, kTestRecorderClassID)
public:
    TestRecorder(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode), m_Node(this) {}
    static void InitializeClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(Korva::DeactivateOperation operation) override;
    int CalculateSupportedMessages() override { return m_Mask; }
    void SupportedMessagesDidChange(int mask) override;
    void WillDestroyComponent() override;

    int m_Mask = 0;
    bool m_ActivateOwnerOnDeactivate = false;
    bool m_UnlinkOnMessage = false;
    Korva::GameObject* m_Watched = nullptr;   // its active-list link is recorded at awake
    UserListNode m_Node;
};

struct GameObjectTestAccess
{
    static Korva::GameObject::Container& Components(Korva::GameObject& gameObject) { return gameObject.m_Component; }
    static void SetTag(Korva::GameObject& gameObject, uint16_t tag) { gameObject.m_Tag = tag; }
    static void SetOwner(Korva::Component& component, Korva::GameObject* owner) { component.m_GameObject = owner; }
    static void SetActivating(Korva::GameObject& gameObject, bool activating)
    {
        gameObject.m_IsActivating = activating;
    }
};

struct TransformTestAccess
{
    static void SetValues(Transform& transform, const Vector3f& position, const Quaternionf& rotation,
                          const Vector3f& scale)
    {
        transform.m_LocalPosition = position;
        transform.m_LocalRotation = rotation;
        transform.m_LocalScale = scale;
        transform.RecalculateTransformType();
    }
    static void SetNotifyChanges(Transform& transform, bool notify) { transform.m_NotifyChanges = notify; }
    static uint8_t PendingChanges(const Transform& transform) { return transform.m_PendingChanges; }
    static Transform::TransformComList& Children(Transform& transform) { return transform.m_Children; }
    static void SetFather(Transform& transform, Transform* father) { transform.m_Father = father; }
    static void SetRawRotation(Transform& transform, const Quaternionf& rotation)
    {
        transform.m_LocalRotation = rotation;
    }
};

// Registers the engine's and the fixture classes, assigns the message IDs, runs the class initialisers and
// builds the dispatch table, once per process. What was logged meanwhile stays in SetupLog().
void InitializeGameObjectTestClasses();
const std::vector<LogRecorder::Entry>& SetupLog();

// An inactive game object with a name and no components.
Korva::GameObject* NewGameObject(const char* name);
// Produced, reset and attached.
template<class T>
T* AddTestComponent(Korva::GameObject& gameObject)
{
    Object* object = Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
    T* component = static_cast<T*>(object);
    component->Reset();
    gameObject.AddComponentInternal(component);
    return component;
}
// A game object with a transform, optionally under a parent.
Korva::GameObject* NewGameObjectWithTransform(const char* name, Korva::GameObject* parent = nullptr);
// Destroys the game object's children (through its transform), its components and itself.
void DestroyHierarchy(Korva::GameObject* gameObject);

// The object's streamed form, and reading it back; false when the reader ran past the bytes or left some.
std::vector<uint8_t> WriteObject(Object& object, TransferInstructionFlags flags = kNoTransferInstructionFlags);
bool ReadObject(Object& object, const std::vector<uint8_t>& bytes,
                TransferInstructionFlags flags = kNoTransferInstructionFlags);
