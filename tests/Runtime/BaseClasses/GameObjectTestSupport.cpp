/*
 * Supplies the components and helpers for game object tests. The test classes register message
 * handlers in their InitializeClass functions, and handlers and overridden methods alike write
 * what happened to the one list behind TestEvents. InitializeGameObjectTestClasses has to run
 * before objects of these classes are made. The remaining functions build and destroy hierarchies
 * and pass an object through binary serialization.
 */
#include "GameObjectTestSupport.h"
#include "TestScriptRuntime.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS_FULL(TestHandlerA, TestHandlerA, false, &TestHandlerA::InitializeClass, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(TestHandlerB, TestHandlerB, false, &TestHandlerB::InitializeClass, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(TestHandlerC, TestHandlerC, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(TestScript, TestScript, false, &TestScript::InitializeClass, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(TestMismatch, TestMismatch, false, &TestMismatch::InitializeClass, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(TestRecorder, TestRecorder, false, &TestRecorder::InitializeClass, nullptr, nullptr)

namespace
{
std::vector<LogRecorder::Entry> gSetupLog;

// The meaning of value depends on the caller: a message ID, an awake mode, a deactivate operation
// or a mask. Without message data, type and data are recorded as 0.
void Record(const char* what, void* receiver, int value, const MessageData* data = nullptr)
{
    Object* object = static_cast<Object*>(receiver);
    TestEvent event = {what, object->GetInstanceID(), value, data != nullptr ? data->type : 0,
                       data != nullptr ? data->data : 0};
    TestEvents().push_back(event);
}

void HandlerA(void* receiver, int messageID, MessageData& data) { Record("handler A", receiver, messageID, &data); }
void HandlerB(void* receiver, int messageID, MessageData& data) { Record("handler B", receiver, messageID, &data); }
void ScriptCatchAll(void* receiver, int messageID, MessageData& data)
{
    // Recorded before the hook runs, so events caused by the hook come after the message that led
    // to them.
    Record("script catch-all", receiver, messageID, &data);
    if (TestScriptHook())
        TestScriptHook()(*static_cast<Korva::Component*>(static_cast<Object*>(receiver)), messageID);
}
bool ScriptWillHandle(void*, int, MessageData&) { return TestScript::s_WillHandle; }
void ScriptTransformChanged(void* receiver, int messageID, MessageData& data)
{
    Record("script transform changed", receiver, messageID, &data);
}
void MismatchTrigger(void* receiver, int messageID, MessageData& data)
{
    Record("mismatch trigger", receiver, messageID, &data);
}
void RecorderMessage(void* receiver, int messageID, MessageData& data)
{
    Record("message", receiver, messageID, &data);
    TestRecorder* recorder = static_cast<TestRecorder*>(static_cast<Object*>(receiver));
    // Takes the component's node out of its list while the message is still being handled.
    if (recorder->m_UnlinkOnMessage)
        recorder->m_Node.Clear();
}
}

std::vector<TestEvent>& TestEvents()
{
    // Created on first use, so it does not depend on the order in which static objects of
    // different source files are constructed.
    static std::vector<TestEvent> events;
    return events;
}

std::function<void(Korva::Component&, int)>& TestScriptHook()
{
    static std::function<void(Korva::Component&, int)> hook;
    return hook;
}

bool TestScript::s_WillHandle = true;

void TestHandlerA::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(kTestHandlerAClassID, kLayerChanged, HandlerA, 0);
    Korva::GameObject::RegisterMessageHandler(kTestHandlerAClassID, kPlayerPause, HandlerA, kMessageBool);
}

void TestHandlerB::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(kTestHandlerBClassID, kLayerChanged, HandlerB, 0);
}

void TestScript::InitializeClass()
{
    // The script has a catch-all handler, which can be switched off through s_WillHandle, and next
    // to it a handler of its own for kTransformChanged.
    Korva::GameObject::RegisterAllMessagesHandler(kTestScriptClassID, ScriptCatchAll, ScriptWillHandle);
    Korva::GameObject::RegisterMessageHandler(kTestScriptClassID, kTransformChanged, ScriptTransformChanged,
                                              kMessageInt);
}

void TestMismatch::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(kTestMismatchClassID, kEnterTrigger, MismatchTrigger,
                                              ClassID(Collider2D));
}

void TestRecorder::InitializeClass()
{
    const MessageIdentifier* messages[] = {&kLayerChanged, &kDidAddComponent, &kDidRemoveComponent, &kDidModifyMesh};
    // One function serves these messages; the recorded message ID tells them apart.
    for (const MessageIdentifier* message : messages)
        Korva::GameObject::RegisterMessageHandler(kTestRecorderClassID, *message, RecorderMessage, 0);
}

void TestRecorder::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    Record("awake", this, (int)mode);
    // Records 1 if the watched component's game object was already in a list when this component
    // awoke, and 0 if not.
    if (m_Watched != nullptr)
        Record("watched linked at awake", this, m_Watched->GetActiveGONode().IsInList() ? 1 : 0);
}

void TestRecorder::Deactivate(Korva::DeactivateOperation operation)
{
    Record("deactivate", this, (int)operation);
    // Switches the owner back on from inside its own deactivation. The event is recorded before
    // that, and a component without a game object skips the step.
    if (m_ActivateOwnerOnDeactivate && GetGameObjectPtr() != nullptr)
        GetGameObject().SetSelfActive(true);
}

void TestRecorder::SupportedMessagesDidChange(int mask)
{
    Record("mask changed", this, mask);
}

void TestRecorder::WillDestroyComponent()
{
    Record("will destroy", this, 0);
}

void InitializeGameObjectTestClasses()
{
    // Classes are registered once per process, so later calls return at once and SetupLog keeps
    // the messages of the first run.
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;

    RegisterAllClasses();
    RegisterClass_TestHandlerA();
    RegisterClass_TestHandlerB();
    RegisterClass_TestHandlerC();
    RegisterClass_TestScript();
    RegisterClass_TestMismatch();
    RegisterClass_TestRecorder();
    Object::InitializeAllClasses();
    StartTestScriptRuntime();

    // The engine's start-up order: IDs, class initialisers (which register handlers), then the table.
    LogRecorder recorder;
    Korva::GameObject::InitializeMessageIdentifiers();
    Object::CallInitializeClass();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    // Holds what was logged since the recorder was created, that is by the four start-up calls
    // above and not by the class registration before them.
    gSetupLog = recorder.Entries();
}

const std::vector<LogRecorder::Entry>& SetupLog()
{
    return gSetupLog;
}

Korva::GameObject* NewGameObject(const char* name)
{
    Korva::GameObject* gameObject = static_cast<Korva::GameObject*>(
        Object::Produce(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    gameObject->Reset();
    gameObject->SetName(name);
    return gameObject;
}

Korva::GameObject* NewGameObjectWithTransform(const char* name, Korva::GameObject* parent)
{
    Korva::GameObject* gameObject = NewGameObject(name);
    Transform* transform = AddTestComponent<Transform>(*gameObject);
    if (parent != nullptr)
        transform->SetParentInternal(parent->QueryComponentTransform());
    return gameObject;
}

// Works from the leaves up and accepts null. Each child is detached before it is destroyed, so the
// child count falls by one per round and the loop ends; the object also leaves its own parent
// before it goes.
void DestroyHierarchy(Korva::GameObject* gameObject)
{
    if (gameObject == nullptr)
        return;
    if (Transform* transform = gameObject->QueryComponentTransform())
    {
        while (transform->GetChildrenCount() != 0)
        {
            Transform* child = transform->GetChildPtr(transform->GetChildrenCount() - 1);
            child->SetParentInternal(nullptr);
            DestroyHierarchy(child->GetGameObjectPtr());
        }
        transform->SetParentInternal(nullptr);
    }
    gameObject->WillDestroyGameObject();
    Korva::GameObject::Container& components = GameObjectTestAccess::Components(*gameObject);
    while (!components.empty())
    {
        Korva::Component* component = components.back().second;
        // The entry is erased before its component is destroyed, so the container never holds a
        // pointer to freed memory.
        components.erase(components.end() - 1);
        // Empty entries and components that name another game object as owner are only dropped
        // from the list, not destroyed.
        if (component != nullptr && component->GetGameObjectPtr() == gameObject)
            DestroySingleObject(component);
    }
    DestroySingleObject(gameObject);
}

std::vector<uint8_t> WriteObject(Object& object, TransferInstructionFlags flags)
{
    return WriteStreamed([&](StreamedBinaryWrite<false>& writer) { object.VirtualRedirectTransfer(writer); }, flags);
}

// Succeeds only if the read stayed within the bytes and used them all. If 20 bytes were written
// and reading stops after 16, the result is false, which reveals a mismatch between writing and
// reading. The flags should match those given to WriteObject.
bool ReadObject(Object& object, const std::vector<uint8_t>& bytes, TransferInstructionFlags flags)
{
    ReadResult result = ReadStreamed<false>(
        bytes, [&](StreamedBinaryRead<false>& reader) { object.VirtualRedirectTransfer(reader); }, flags,
        object.GetMemoryLabel());
    return !result.outOfBounds && result.end == bytes.size();
}
