/*
 * Sets up the engine for the physics tests and records the messages their objects receive.
 * Classes, script runtime and the time and delayed call managers are set up once per process,
 * while the physics manager and the game objects are new for each test. Messages to a TestReceiver
 * pass through one handler, which turns collision data to the receiver's side, appends an entry to
 * a shared log and then runs the test's callback. Teardown destroys the objects before the
 * manager.
 */
#include "DynamicsWorld.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/LooseObjectSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/Dynamics/Collision.h"
#include "Runtime/Dynamics/Dynamics3/CharacterController.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Geometry/IRaycast.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "../BaseClasses/TestScriptRuntime.h"

template<class TransferFunction>
void TestCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

// TestReceiver alone passes an initialiser here, the one that registers its message handlers.
IMPLEMENT_CLASS_FULL(TestCollider, TestCollider, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TestCollider)
IMPLEMENT_CLASS_FULL(TestMessages, TestMessages, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(TestReceiver, TestReceiver, false, &TestReceiver::InitializeClass, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(TestJoint, TestJoint, false, nullptr, nullptr, nullptr)

namespace
{
// The script classes the physics queries need beyond the small engine assembly.
void RegisterDynamicsScriptClasses(BrannocImage* image, BrannocClass*)
{
    brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "RaycastHit",
                                 .flags = brannoc::kClassValueType, .size = sizeof(RaycastHit)});
    // This one is a class, not a value type, so its instances start with the script object header
    // and the size has to include it. Taking sizes from the C++ structs keeps both layouts in
    // step.
    brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "ControllerColliderHit",
                                 .size = (uint32_t)(kScriptObjectHeaderSize + sizeof(ScriptControllerColliderHit))});
}

// Gives "-" for null, for an object that isn't a component and for a component without a game
// object. The pointer must be null or point to a live object.
const char* NameOf(const Object* object)
{
    const Korva::Component* component = dynamic_cast<const Korva::Component*>(object);
    if (component == nullptr || component->GetGameObjectPtr() == nullptr)
        return "-";
    return component->GetGameObject().GetName();
}

void RecordPhysicsMessage(void* receiver, int messageID, MessageData& data)
{
    // The handler receives an untyped pointer to the Object base, so the cast goes through Object
    // first.
    TestReceiver& self = *static_cast<TestReceiver*>(static_cast<Object*>(receiver));
    ReceivedMessage entry;
    entry.receiver = self.GetGameObject().GetName();
    const MessageIdentifier* message = Korva::GameObject::GetMessageHandler()->MessageIDToMessageIdentifier(messageID);
    entry.message = message->messageName;
    if (data.type == kMessageCollision)
    {
        const Collision& collision = *data.GetPointer<Collision>();
        entry.side = collision.swapped;
        // The receiver is side 0 unless the collision is swapped, so the other side is 1, or 0
        // when swapped.
        const int other = collision.swapped ? 0 : 1;
        entry.other = collision.collider[other];
        entry.otherBody = collision.rigidbody[other];
        // The record holds side 0's velocity relative to side 1, and an entry wants the other
        // side's velocity as seen by the receiver. A record of (1, -2, 0) is logged as (-1, 2, 0)
        // by side 0 and unchanged by side 1.
        entry.relativeVelocity = collision.swapped ? collision.relativeVelocity : -collision.relativeVelocity;
        for (const ContactPoint& contact : collision.contacts)
            entry.normals.push_back(collision.swapped ? -contact.normal : contact.normal);
    }
    else if (data.type == kMessageFloat)
        entry.value = data.GetFloat();
    else if (data.type == kMessageScriptingObject)
    {
        // Without a script object the entry keeps just the receiver and message names.
        if (data.scriptingObjectData != nullptr)
        {
            const ScriptControllerColliderHit& hit =
                ExtractScriptingObjectData<ScriptControllerColliderHit>(data.scriptingObjectData);
            // Controller hits share the entry's general fields: otherBody holds the controller,
            // relativeVelocity the move direction, value the move length and side the push.
            entry.other = static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(hit.m_Collider));
            entry.otherBody = static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(hit.m_Controller));
            entry.point = hit.m_Point;
            entry.normals.push_back(hit.m_Normal);
            entry.relativeVelocity = hit.m_MoveDirection;
            entry.value = hit.m_MoveLength;
            entry.side = hit.m_Push;
        }
    }
    else
        entry.other = data.GetPointer<Object>();
    // Logged before the callback runs, so the message is kept whatever the callback does to the
    // object. The callback gets the local entry, not a reference into the log, which may change
    // meanwhile.
    TestReceiver::Log().push_back(entry);
    if (self.m_OnMessage)
        self.m_OnMessage(entry);
}
}

std::string ReceivedMessage::Text() const
{
    // Looks the name up at the time of the call, so the other object must still exist then.
    return receiver + " " + message + " " + NameOf(other);
}

void TestReceiver::InitializeClass()
{
    // Trigger messages are registered with the Collider class as their data type, so they reach
    // the handler's last branch, which reads the data as an object pointer.
    const MessageIdentifier* colliderMessages[] = {&kEnterTrigger, &kStayTrigger, &kExitTrigger};
    for (const MessageIdentifier* message : colliderMessages)
        Korva::GameObject::RegisterMessageHandler(kTestReceiverClassID, *message, &RecordPhysicsMessage,
                                                  ClassID(Collider));
    const MessageIdentifier* contactMessages[] = {&kEnterContact, &kStayContact, &kExitContact};
    for (const MessageIdentifier* message : contactMessages)
        Korva::GameObject::RegisterMessageHandler(kTestReceiverClassID, *message, &RecordPhysicsMessage,
                                                  kMessageCollision);
    Korva::GameObject::RegisterMessageHandler(kTestReceiverClassID, kJointBreak, &RecordPhysicsMessage,
                                              kMessageFloat);
    Korva::GameObject::RegisterMessageHandler(kTestReceiverClassID, kControllerColliderHit, &RecordPhysicsMessage,
                                              kMessageScriptingObject);
}

void TestReceiver::SetMask(int mask)
{
    m_Mask = mask;
    // Before the component is attached there is no game object to notify, and the mask is just
    // stored.
    if (GetGameObjectPtr() != nullptr)
        GetGameObject().SetSupportedMessagesDirty();
}

std::vector<ReceivedMessage>& TestReceiver::Log()
{
    // One list for the whole process, returned by reference so that tests can clear it.
    static std::vector<ReceivedMessage> log;
    return log;
}

std::vector<std::string> TestReceiver::Lines()
{
    std::vector<std::string> lines;
    for (const ReceivedMessage& entry : Log())
        lines.push_back(entry.Text());
    return lines;
}

void TestCollider::Create(const Rigidbody* ignoreRigidbody)
{
    // The old shape is released first, so calling Create again replaces it.
    if (m_Shape != nullptr)
        Cleanup();
    FinalizeCreate(rbk::SphereGeometry(1.0f), ignoreRigidbody);
    // FinalizeCreate may leave no shape, hence the null check. For a dynamic actor this notes
    // whether it was already kinematic when the shape was made; static actors add no entry.
    if (m_Shape != nullptr && m_Shape->getActor()->getType() == rbk::ActorType::eRIGID_DYNAMIC)
        m_KinematicAtCreate.push_back(
            (static_cast<rbk::RigidDynamic*>(m_Shape->getActor())->getRigidBodyFlags() & rbk::eKINEMATIC) != 0);
}

void TestMessages::SetMask(int mask)
{
    m_Mask = mask;
    if (GetGameObjectPtr() != nullptr)
        GetGameObject().SetSupportedMessagesDirty();
}

void DynamicsWorld::SetUpTestSuite()
{
    // The test framework calls this for each suite built on the fixture, but the registrations
    // hold for the whole process and must run just once.
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    RegisterAllClasses();
    // The test classes are registered before InitializeAllClasses, so they are initialised
    // together with the engine's own.
    RegisterClass_TestCollider();
    RegisterClass_TestMessages();
    RegisterClass_TestReceiver();
    RegisterClass_TestJoint();
    Object::InitializeAllClasses();
    // Start-up reports the script classes the small test assembly lacks.
    LogRecorder quiet;
    StartTestScriptRuntime(&RegisterDynamicsScriptClasses);
    Korva::GameObject::InitializeMessageIdentifiers();
    Object::CallInitializeClass();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    ManagerContextInitializeClasses();
    // These two managers are shared by the tests that follow; TearDown leaves them in place.
    SetManagerPtrInContext(ManagerContext::kTimeManager,
                           Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kDelayedCallManager,
                           Object::Produce(ClassID(DelayedCallManager), 0, kMemBaseObject, kCreateObjectDefault));
}

void DynamicsWorld::SetUp()
{
    ASSERT_NE(nullptr, GetDynamicsSDK());
    m_Manager = static_cast<PhysicsManager*>(
        Object::Produce(ClassID(PhysicsManager), 0, kMemBaseObject, kCreateObjectDefault));
    // Set before a test makes any object, so that components find this test's manager in the
    // context.
    SetManagerPtrInContext(ManagerContext::kPhysicsManager, m_Manager);
    // Entries left by an earlier test could point to objects that no longer exist.
    TestReceiver::Log().clear();
}

void DynamicsWorld::TearDown()
{
    // The objects go first, while the manager and its scene are still there for their colliders
    // and bodies to leave.
    looseobjects::DestroyMade(m_Objects);
    SetManagerPtrInContext(ManagerContext::kPhysicsManager, nullptr);
    DestroySingleObject(m_Manager);
    // Fails the test if a rigid actor outlived its object; without a scene the count is 0.
    EXPECT_EQ(0u, CountActors(rbk::eSELECT_RIGID_STATIC | rbk::eSELECT_RIGID_DYNAMIC));
}

// The object is entered in m_Objects, the list that TearDown destroys.
Korva::GameObject& DynamicsWorld::NewObject(const char* name, Korva::GameObject* parent, bool active)
{
    return looseobjects::NewGameObject(name, parent, active, m_Objects);
}

Korva::Component* DynamicsWorld::AddComponent(Korva::GameObject& gameObject, int classID)
{
    return looseobjects::NewComponent(gameObject, classID);
}

// Usable without a scene too, as in TearDown after the manager is gone; it then returns 0.
uint32_t DynamicsWorld::CountActors(uint32_t selection)
{
    return GetDynamicsScene() != nullptr ? GetDynamicsScene()->getNbActors(selection) : 0;
}
