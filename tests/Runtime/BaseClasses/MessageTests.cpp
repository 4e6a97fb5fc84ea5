/*
 * Checks how messages get their IDs, how classes are bound to them and how sends reach components,
 * along with payload storage, user lists and the conversion of collisions for scripts. Test
 * components append to the shared TestEvents list, and most tests clear it just before a send and
 * then compare what arrived. The message handler and the registered identifiers belong to the
 * whole process, so changes made by one test are seen by the next. The last test clears the
 * identifiers and runs the start-up sequence again, which has to end in the same state.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "GameObjectTestSupport.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/Collision.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"

namespace
{
// Game objects passed to Track are destroyed after each test. One that a test destroys itself must
// stay untracked, or TearDown would use a dead pointer.
class MessageTest : public testing::Test
{
protected:
    // Runs once before the first test of the suite; the message IDs and the handler used by all
    // tests here come from this start.
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override { TestEvents().clear(); }
    void TearDown() override
    {
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyHierarchy(gameObject);
    }

    // Returns its argument, so the creation of an object can be wrapped in the call.
    Korva::GameObject* Track(Korva::GameObject* gameObject)
    {
        m_GameObjects.push_back(gameObject);
        return gameObject;
    }

    static MessageHandler& Handler() { return *Korva::GameObject::GetMessageHandler(); }

    // The names of the handlers that ran, in order.
    static std::vector<std::string> Handlers()
    {
        // Keeps only the name of each event, which is enough for tests that compare who received a
        // message and in what order.
        std::vector<std::string> names;
        for (const TestEvent& event : TestEvents())
            names.push_back(event.what);
        return names;
    }

    std::vector<Korva::GameObject*> m_GameObjects;
};

// IDs are positions in the sorted list of dispatched names, counted from 0 to 64. Adding or
// renaming a message therefore shifts the IDs of those sorted after it, and the numbers in this
// table have to follow.
TEST_F(MessageTest, IDsAreTheRanksOfTheDispatchedNames)
{
    struct Case
    {
        const MessageIdentifier* message;
        const char* name;
        int id;
    };
    // The sort goes by the message string, not the variable: kEnterContact is OnCollisionEnter and
    // gets 17, and OnCollisionEnter2D, which has it as a prefix, comes right after with 18. The
    // last entry is not dispatched and keeps -1.
    const Case cases[] = {
        {&kForceRecreateCollider, "ForceRecreateCollider", 0}, {&kAnimatorIK, "OnAnimatorIK", 1},
        {&kAnimatorMove, "OnAnimatorMove", 2},                 {&kEnterContact, "OnCollisionEnter", 17},
        {&kCollisionEnter2D, "OnCollisionEnter2D", 18},         {&kTransformChanged, "OnTransformChanged", 55},
        {&kEnterTrigger, "OnTriggerEnter", 58},                 {&kOnWillRenderObject, "OnWillRenderObject", 64},
        {&kDestroyedComponentNotification, "OnDestroyedComponent", -1},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.message->messageName, c.name);
        EXPECT_EQ(c.message->messageID, c.id) << c.name;
        // An ID of -1 is no position in the list, so the way back from ID to name is checked only
        // for dispatched messages.
        if (c.id >= 0)
        {
            EXPECT_STREQ(Handler().MessageIDToName(c.id), c.name);
        }
    }
    EXPECT_EQ(Handler().GetMessageCount(), 65);
    EXPECT_EQ(Handler().MessageNameToID("OnDestroyedComponent"), -1);
    EXPECT_EQ(Handler().MessageIDToParameter(kEnterTrigger.messageID), ClassID(Collider));
}

TEST_F(MessageTest, DefinitionsKeepTheirOptionsAndParameters)
{
    // Compared by address: the registered list holds pointers to the definitions themselves.
    EXPECT_EQ(MessageIdentifier::GetRegisteredMessages().front(), &kEnterTrigger);
    // The options are bits that add up, so 5 is 4 and 1 together.
    EXPECT_EQ(kOnWillRenderObject.options, 5);
    EXPECT_EQ(kDidVelocityChange.options, 4);
    EXPECT_EQ(kDestroyedComponentNotification.options, 2);
    EXPECT_EQ(kJointBreak.parameterClassID, 100002);
    EXPECT_EQ(kControllerColliderHit.parameterClassID, 100003);
    EXPECT_EQ(kDidModifyAvatar.parameterClassID, 0);
    EXPECT_STREQ(kDisconnectedFromServer.scriptParameterName, "NetworkDisconnection");
    EXPECT_EQ(kLevelWasLoaded.scriptParameterName, nullptr);
}

// Two definitions may share a name, but they must agree on parameter and options. Here one differs
// in each respect, and the sorted result has to keep the values of the first definition.
TEST_F(MessageTest, ConflictingDefinitionsAreLoggedAndTheFirstStays)
{
    // Constructing an identifier registers it, and the list keeps its address, so these are static
    // and outlive the test. They stay registered for the rest of the process, which is why the
    // restart test accepts conflict messages.
    static MessageIdentifier otherParameter("OnTriggerEnter", MessageIdentifier::kSendToScripts, ClassID(Collider2D));
    static MessageIdentifier otherOptions("OnTriggerExit", MessageIdentifier::kNoOptions, ClassID(Collider));

    // The conflicts are reported while sorting, not at construction, so the recorder has to exist
    // before the next call.
    LogRecorder log;
    MessageIdentifier::SortedMessages sorted = MessageIdentifier::GetSortedMessages(false);
    EXPECT_TRUE(log.Contains("There are conflicting definitions of the message: OnTriggerEnter. The parameter of one "
                             "message has to be the same across all definitions of that message.",
                             kError));
    EXPECT_TRUE(log.Contains("There are conflicting options of the message: OnTriggerExit", kError));
    EXPECT_EQ(log.Entries().size(), 2u);
    EXPECT_EQ(sorted.at("OnTriggerEnter").parameterClassID, ClassID(Collider));
    EXPECT_EQ(sorted.at("OnTriggerExit").options, MessageIdentifier::kSendToScripts);
    // Still 65, the same as the handler's message count, because the two additions repeat names
    // that are already there.
    EXPECT_EQ(sorted.size(), 65u);
    EXPECT_EQ(MessageIdentifier::GetSortedMessages(true).size(), 1u);
}

// Covers a class that takes one handler from its direct base and another from further up.
// TestHandlerC answers the layer message with B's handler and the pause message with A's.
TEST_F(MessageTest, HandlersAreInheritedFromTheNearestBase)
{
    const int layer = kLayerChanged.messageID;
    const int pause = kPlayerPause.messageID;
    EXPECT_TRUE(Handler().HasMessageCallback(kTestHandlerCClassID, layer));
    EXPECT_TRUE(Handler().HasMessageCallback(kTestHandlerCClassID, pause));
    EXPECT_FALSE(Handler().HasMessageCallback(kTestHandlerCClassID, kEnterTrigger.messageID));
    // Inheritance runs downwards only: Component does not gain the handlers of classes derived
    // from it.
    EXPECT_FALSE(Handler().HasMessageCallback(ClassID(Component), layer));

    Korva::GameObject* gameObject = Track(NewGameObject("Handlers"));
    AddTestComponent<TestHandlerA>(*gameObject);
    AddTestComponent<TestHandlerB>(*gameObject);
    AddTestComponent<TestHandlerC>(*gameObject);

    // Cleared after the components are added, so that only events of the send below are compared.
    TestEvents().clear();
    gameObject->SetLayer(3);
    // One entry per component in the order they were added: A uses its own handler, B its own, and
    // C the one from B, its nearest base with a handler.
    EXPECT_EQ(Handlers(), (std::vector<std::string>{"handler A", "handler B", "handler B"}));

    TestEvents().clear();
    MessageData paused;
    paused.SetBool(true);
    gameObject->SendMessageAny(kPlayerPause, paused);
    // Nobody overrides A's pause handler, so all three components run it, and the payload arrives
    // as a bool stored as 1.
    EXPECT_EQ(Handlers(), (std::vector<std::string>{"handler A", "handler A", "handler A"}));
    EXPECT_EQ(TestEvents()[0].payloadType, kMessageBool);
    EXPECT_EQ(TestEvents()[0].payload, 1u);
}

TEST_F(MessageTest, AMessageSwitchedOffForAClassIsNotDeliveredUntilSwitchedOn)
{
    const int layer = kLayerChanged.messageID;
    Korva::GameObject* gameObject = Track(NewGameObject("Switched"));
    AddTestComponent<TestHandlerA>(*gameObject);
    AddTestComponent<TestHandlerB>(*gameObject);

    // This changes the process-wide handler for the class, not just this object, so the test has
    // to switch the message on again for the tests after it.
    Handler().SetMessageEnabled(kTestHandlerBClassID, layer, false);
    EXPECT_FALSE(Handler().HasMessageCallback(kTestHandlerBClassID, layer));
    EXPECT_TRUE(Handler().HasMessageCallback(kTestHandlerAClassID, layer));
    TestEvents().clear();
    gameObject->SetLayer(4);
    // Only B was switched off; its base A keeps its own setting and still receives.
    EXPECT_EQ(Handlers(), (std::vector<std::string>{"handler A"}));

    Handler().SetMessageEnabled(kTestHandlerBClassID, layer, true);
    TestEvents().clear();
    gameObject->SetLayer(5);
    EXPECT_EQ(Handlers(), (std::vector<std::string>{"handler A", "handler B"}));

    // Switching on never adds a message the class does not handle; out-of-range IDs are ignored.
    Handler().SetMessageEnabled(kTestHandlerAClassID, kEnterTrigger.messageID, true);
    EXPECT_FALSE(Handler().HasMessageCallback(kTestHandlerAClassID, kEnterTrigger.messageID));
    // Neither a negative class ID nor a message ID beyond the last may change anything, which the
    // check below confirms for A.
    Handler().SetMessageEnabled(-1, layer, false);
    Handler().SetMessageEnabled(kTestHandlerAClassID, 100000, false);
    EXPECT_TRUE(Handler().HasMessageCallback(kTestHandlerAClassID, layer));
}

TEST_F(MessageTest, CatchAllTakesOnlyScriptMessagesBesideItsOwnHandlers)
{
    // Walks every dispatched message: the script class must take those marked for scripts, plus
    // OnTransformChanged, for which it has a handler of its own, and no others.
    for (int id = 0; id < Handler().GetMessageCount(); ++id)
    {
        const MessageIdentifier* message = Handler().MessageIDToMessageIdentifier(id);
        bool expected = message->HasOption(MessageIdentifier::kSendToScripts) || id == kTransformChanged.messageID;
        EXPECT_EQ(Handler().HasMessageCallback(kTestScriptClassID, id), expected) << message->messageName;
    }

    Korva::GameObject* gameObject = Track(NewGameObject("Script"));
    AddTestComponent<TestScript>(*gameObject);
    TestEvents().clear();
    MessageData data;
    gameObject->SendMessageAny(kBecameVisible, data);
    gameObject->SendMessageAny(kLayerChanged, data);
    data.SetInt(0x0B);
    gameObject->SendMessageAny(kTransformChanged, data);
    // Three sends give two events: the layer message is neither meant for scripts nor handled by
    // the class, so it leaves no trace.
    ASSERT_EQ(TestEvents().size(), 2u);
    EXPECT_EQ(TestEvents()[0].what, "script catch-all");
    EXPECT_EQ(TestEvents()[0].value, kBecameVisible.messageID);
    EXPECT_EQ(TestEvents()[1].what, "script transform changed");
    // The integer set before the send reaches the script's own handler unchanged.
    EXPECT_EQ(TestEvents()[1].payload, 0x0Bu);

    // Will-handle asks the script only for script messages it has no handler for.
    TestScript::s_WillHandle = false;
    // With the flag off the script declines the catch-all message, yet OnTransformChanged is still
    // reported as handled because its own handler decides that.
    EXPECT_FALSE(gameObject->WillHandleMessage(kBecameVisible));
    EXPECT_TRUE(gameObject->WillHandleMessage(kTransformChanged));
    EXPECT_FALSE(gameObject->WillHandleMessage(kLayerChanged));
    // The flag is static, so the value set here also holds for the tests that follow.
    TestScript::s_WillHandle = true;
    EXPECT_TRUE(gameObject->WillHandleMessage(kBecameVisible));
}

// A receiver may destroy the game object it was sent to: every send to that object under way stops there (the
// outer one too), a send to another object in between runs to its end, and nothing reads the freed object.
TEST_F(MessageTest, AReceiverThatDestroysItsGameObjectEndsTheSendsToIt)
{
    // Not tracked, because the hook destroys this object during the test.
    Korva::GameObject* doomed = NewGameObject("Doomed");
    for (int i = 0; i < 3; ++i)
        AddTestComponent<TestScript>(*doomed);
    Korva::GameObject* kept = Track(NewGameObject("Kept"));
    AddTestComponent<TestScript>(*kept);
    AddTestComponent<TestScript>(*kept);
    // Taken while the object lives; afterwards the ID is the only way to ask about it without
    // touching freed memory.
    const int doomedID = doomed->GetInstanceID();
    int doomedCalls = 0, keptCalls = 0;
    // The first call on the doomed object sends to the kept one, whose two scripts each count
    // once, and then sends to the doomed object again. The first receiver of that inner send makes
    // the count 2 and destroys the object. Both sends to it must then stop, although it had three
    // scripts.
    TestScriptHook() = [&](Korva::Component& component, int) {
        if (component.GetGameObjectPtr() != doomed)
        {
            ++keptCalls;
            return;
        }
        MessageData inner;
        if (++doomedCalls == 1)
        {
            kept->SendMessageAny(kBecameVisible, inner);
            doomed->SendMessageAny(kBecameVisible, inner);
        }
        else
            DestroyHierarchy(doomed);
    };
    MessageData data;
    doomed->SendMessageAny(kBecameVisible, data);
    // The hook captures local variables by reference, so it has to be removed before they go out
    // of scope and before the next send.
    TestScriptHook() = nullptr;
    EXPECT_EQ(doomedCalls, 2) << "the first receiver, then the first of the inner send, which destroys it";
    EXPECT_EQ(keptCalls, 2);
    EXPECT_EQ(Object::IDToPointer(doomedID), nullptr);

    // Sends to the other object go on as before.
    TestEvents().clear();
    kept->SendMessageAny(kBecameVisible, data);
    EXPECT_EQ(TestEvents().size(), 2u);
}

TEST_F(MessageTest, HandlerWithAnotherParameterClassIsLoggedAndNeverCalled)
{
    bool logged = false;
    // The mismatch is reported while the classes are set up, before this test runs, so it is
    // looked up in the setup log instead of a new recorder. Other entries may surround it.
    for (const LogRecorder::Entry& entry : SetupLog())
        logged |= entry.mode == kError &&
                  entry.text == "The message: OnTriggerEnter in the class with classID: 284 uses a parameter type "
                                "that is different from the message's parameter type: 53 != 56.";
    EXPECT_TRUE(logged);
    // A handler with the wrong parameter class is left unbound, so the payload cannot reach it as
    // an object of another type.
    EXPECT_FALSE(Handler().HasMessageCallback(kTestMismatchClassID, kEnterTrigger.messageID));

    Korva::GameObject* gameObject = Track(NewGameObject("Mismatch"));
    AddTestComponent<TestMismatch>(*gameObject);
    TestEvents().clear();
    MessageData data;
    gameObject->SendMessageAny(kEnterTrigger, data);
    EXPECT_TRUE(TestEvents().empty());
}

TEST_F(MessageTest, UndispatchedMessagesAndUnknownClassesHaveNoBits)
{
    // The undispatched message has ID -1, and even the script's catch-all gets no bit for it. The
    // class IDs -3 and 5000 likewise have to give false.
    EXPECT_FALSE(Handler().HasMessageCallback(kTestScriptClassID, kDestroyedComponentNotification.messageID));
    EXPECT_FALSE(Handler().HasMessageCallback(-3, kLayerChanged.messageID));
    EXPECT_FALSE(Handler().HasMessageCallback(5000, kLayerChanged.messageID));
    EXPECT_FALSE(Handler().WillHandleMessage(nullptr, 5000, kLayerChanged.messageID));

    Korva::GameObject* gameObject = Track(NewGameObject("Script"));
    AddTestComponent<TestScript>(*gameObject);
    TestEvents().clear();
    MessageData data;
    // Sending a message without a dispatch ID is allowed and simply reaches nobody.
    gameObject->SendMessageAny(kDestroyedComponentNotification, data);
    EXPECT_TRUE(TestEvents().empty());
}

TEST_F(MessageTest, PayloadWordsAndFieldOrder)
{
    MessageData empty;
    EXPECT_EQ(empty.type, 0);
    EXPECT_EQ(empty.data, 0u);
    EXPECT_EQ(empty.scriptingObjectData, nullptr);
    // Pins the order of the fields in memory, so moving one of them makes the test fail.
    EXPECT_LT(offsetof(MessageData, type), offsetof(MessageData, data));
    EXPECT_LT(offsetof(MessageData, data), offsetof(MessageData, scriptingObjectData));

    MessageData data;
    data.SetFloat(-2.5f);
    uint32_t bits;
    float value = -2.5f;
    // memcpy reads the bits of the float without breaking the aliasing rules. For -2.5 they are
    // 0xC0200000, and the payload word must hold exactly these bits, not a converted number.
    std::memcpy(&bits, &value, sizeof(bits));
    EXPECT_EQ(data.type, kMessageFloat);
    EXPECT_EQ(data.data, (MessageDataWord)bits);
    EXPECT_EQ(data.GetFloat(), -2.5f);
    data.SetInt(-7);
    EXPECT_EQ(data.GetInt(), -7);
    // A negative integer is stored as its 32 bits with zeros above: -7 becomes 0xFFFFFFF9, with no
    // sign extension when the word is wider.
    EXPECT_EQ((uint64_t)data.data, 0xFFFFFFF9u);

    // Addresses keep all their bits.
    int target = 0;
    // An address has to survive in full, so the payload word cannot be narrower than a pointer.
    data.SetPointer(&target, ClassID(Component));
    EXPECT_EQ(data.GetPointer<int>(), &target);
}

// A user list sends to the partners linked to it, and a receiver may unlink itself while the send
// is running. Nobody may be skipped or reached twice because of that.
TEST_F(MessageTest, UserListReachesEveryPartnerOnceWhileReceiversUnlink)
{
    Korva::GameObject* gameObject = Track(NewGameObject("Users"));
    TestRecorder* owner = AddTestComponent<TestRecorder>(*gameObject);
    UserList list(owner);
    std::vector<TestRecorder*> users;
    for (int i = 0; i < 4; ++i)
    {
        users.push_back(AddTestComponent<TestRecorder>(*gameObject));
        list.AddUser(users.back()->m_Node);
    }
    // A second list as a partner: its owner receives too.
    TestRecorder* otherOwner = AddTestComponent<TestRecorder>(*gameObject);
    UserList other(otherOwner);
    // A list can itself be a partner of another list; the message then goes to the owner of the
    // linked list.
    list.AddUser(other);

    // Receivers in the middle and at the end unlink themselves.
    users[1]->m_UnlinkOnMessage = true;
    users[3]->m_UnlinkOnMessage = true;
    TestEvents().clear();
    list.SendMessage(kDidModifyMesh);

    std::vector<int> received;
    for (const TestEvent& event : TestEvents())
        received.push_back(event.instanceID);
    // Partners are reached in reverse order of linking, so the list linked last comes first and
    // user 0 last. The owner of the sending list is not among them.
    std::vector<int> expected = {otherOwner->GetInstanceID(), users[3]->GetInstanceID(), users[2]->GetInstanceID(),
                                 users[1]->GetInstanceID(), users[0]->GetInstanceID()};
    EXPECT_EQ(received, expected);
    // Five partners were linked and two unlinked themselves, which leaves three.
    EXPECT_EQ(list.size(), 3u);
    EXPECT_FALSE(users[1]->m_Node.IsInList());

    // An empty list sends nothing.
    UserList empty(owner);
    TestEvents().clear();
    empty.SendMessage(kDidModifyMesh);
    EXPECT_TRUE(TestEvents().empty());
    // Unlinks the remaining partners while their components still live; TearDown destroys those
    // only after the local lists are gone.
    list.Clear();
}

// One collision record serves both bodies, and its swapped flag chooses whose view the script
// object describes. Each side must see the other's body and collider, with the contact data turned
// to match.
TEST_F(MessageTest, CollisionForEachSideNamesTheOtherAndMirrorsTheContact)
{
    Korva::GameObject* gameObject = Track(NewGameObject("Bodies"));
    Object* body0 = AddTestComponent<TestRecorder>(*gameObject);
    Object* collider0 = AddTestComponent<TestRecorder>(*gameObject);
    Object* collider1 = AddTestComponent<TestRecorder>(*gameObject);

    // The second contact lacks its second collider, so the instance ID has to come out as 0 on
    // whichever side that collider falls.
    ContactPoint contacts[2] = {
        {{collider0, collider1}, Vector3f(1.0f, 2.0f, 3.0f), Vector3f(0.0f, 1.0f, 0.0f)},
        {{collider0, nullptr}, Vector3f(4.0f, 5.0f, 6.0f), Vector3f(1.0f, 0.0f, 0.0f)},
    };
    Collision collision = {};
    collision.events = 4;
    collision.rigidbody[0] = body0;
    collision.rigidbody[1] = nullptr;
    collision.collider[0] = collider0;
    collision.collider[1] = collider1;
    collision.relativeVelocity = Vector3f(0.5f, -1.0f, 2.0f);
    collision.contacts.push_back(contacts[0]);
    collision.contacts.push_back(contacts[1]);

    // Holds the expected view of one side; the two arrays have one entry per contact, not per
    // body.
    struct Side
    {
        uint8_t swapped;
        Object* rigidbody;
        Object* collider;
        float velocitySign;
        Object* thisCollider[2];
        Object* otherCollider[2];
    };
    // Unswapped, the other side is index 1: no rigidbody, collider1, and the velocity (0.5, -1, 2)
    // becomes (-0.5, 1, -2). Swapped, the other side is index 0 and the velocity keeps its sign.
    const Side sides[] = {
        {0, nullptr, collider1, -1.0f, {collider0, collider0}, {collider1, nullptr}},
        {1, body0, collider0, 1.0f, {collider1, nullptr}, {collider0, collider0}},
    };
    for (const Side& side : sides)
    {
        collision.swapped = side.swapped;
        ScriptingObject* result = ConvertContactToBrannoc(&collision);
        ASSERT_NE(result, nullptr);
        ScriptCollision& fields = ExtractScriptingObjectData<ScriptCollision>(result);
        EXPECT_EQ(fields.m_RelativeVelocity, collision.relativeVelocity * side.velocitySign);
        EXPECT_EQ(fields.m_Rigidbody, Scripting::ScriptingWrapperFor(side.rigidbody));
        EXPECT_EQ(fields.m_Collider, Scripting::ScriptingWrapperFor(side.collider));
        ASSERT_EQ(GetScriptingArraySize(fields.m_Contacts), 2u);
        for (size_t i = 0; i < 2; ++i)
        {
            // The element size of 32 bytes is two vectors of three floats, 24 bytes, plus two
            // 4-byte instance IDs. It has to change together with ScriptContactPoint.
            auto* element = static_cast<ScriptContactPoint*>(scripting_array_element_ptr(fields.m_Contacts, i, 32));
            EXPECT_EQ(element->m_Point, contacts[i].point);
            // Normals flip where the velocity does not: swapped, (0, 1, 0) becomes (0, -1, 0),
            // while the contact point is the same for both sides.
            EXPECT_EQ(element->m_Normal, contacts[i].normal * (side.swapped ? -1.0f : 1.0f));
            EXPECT_EQ(element->m_ThisColliderInstanceID,
                      side.thisCollider[i] != nullptr ? side.thisCollider[i]->GetInstanceID() : 0);
            EXPECT_EQ(element->m_OtherColliderInstanceID,
                      side.otherCollider[i] != nullptr ? side.otherCollider[i]->GetInstanceID() : 0);
        }
    }
    // Goes the other way, from the wrapper back to the instance ID of the engine object.
    EXPECT_EQ(Scripting::GetInstanceIDFromScriptingWrapper(Scripting::ScriptingWrapperFor(body0)),
              body0->GetInstanceID());
}

TEST_F(MessageTest, CollisionWithoutRecordIsRefusedAndOneWithoutContactsGivesAnEmptyList)
{
    LogRecorder log;
    // A null record gives a null result and one log entry.
    EXPECT_EQ(ConvertContactToBrannoc(nullptr), nullptr);
    EXPECT_EQ(log.Entries().size(), 1u);
    // A record of zeros is valid input: the result is an object whose contact array has length 0,
    // and the log count below stays at one.
    Collision collision = {};
    ScriptingObject* result = ConvertContactToBrannoc(&collision);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(GetScriptingArraySize(ExtractScriptingObjectData<ScriptCollision>(result).m_Contacts), 0u);
    EXPECT_EQ(log.Entries().size(), 1u);
}
}

// The renderers' hidden game object, which a class start makes.
extern Korva::GameObject* gRendererIdentityGameObject;

// A second engine start in one process runs the start-up order again after the clean-up: every message gets its
// ID back and every class its handlers, as on the first start.
TEST_F(MessageTest, ASecondStartAfterCleanupDispatchesAsTheFirstDid)
{
    // The second class start makes the renderers' hidden game object again: the first one goes with this test.
    if (gRendererIdentityGameObject != nullptr)
        Track(gRendererIdentityGameObject);
    // The IDs are saved first because Cleanup resets them in the identifiers.
    const int layer = kLayerChanged.messageID;
    const int transformChanged = kTransformChanged.messageID;
    const int count = Handler().GetMessageCount();
    // Without a real ID to begin with, comparing before and after could succeed on -1 alone.
    ASSERT_GE(layer, 0);

    MessageIdentifier::Cleanup();
    EXPECT_EQ(kLayerChanged.messageID, -1);
    EXPECT_EQ(kTransformChanged.messageID, -1);

    LogRecorder recorder;
    // The order matters: messages get their IDs first, then the classes initialise, and only then
    // are handlers bound, since binding goes by class and message ID.
    Korva::GameObject::InitializeMessageIdentifiers();
    Object::CallInitializeClass();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    // What the first start logged (the mismatched test handler), and the conflicting definitions another test in
    // this program may have added, nothing else.
    for (const LogRecorder::Entry& entry : recorder.Entries())
    {
        // Position 0 means the text begins with these words. Whether such entries appear depends
        // on whether the conflict test ran earlier in this process, so they are accepted but not
        // required.
        bool known = entry.text.find("There are conflicting") == 0;
        for (const LogRecorder::Entry& first : SetupLog())
            known = known || first.text == entry.text;
        EXPECT_TRUE(known) << entry.text;
    }

    EXPECT_EQ(Handler().GetMessageCount(), count);
    EXPECT_EQ(kLayerChanged.messageID, layer);
    EXPECT_EQ(kTransformChanged.messageID, transformChanged);
    EXPECT_TRUE(Handler().HasMessageCallback(kTestHandlerCClassID, layer));
    EXPECT_TRUE(Handler().HasMessageCallback(kTestScriptClassID, transformChanged));

    // Equal IDs and bits are not enough; a real send has to arrive at a component added after the
    // restart.
    Korva::GameObject* gameObject = Track(NewGameObject("Restarted"));
    AddTestComponent<TestHandlerA>(*gameObject);
    TestEvents().clear();
    gameObject->SetLayer(2);
    EXPECT_EQ(Handlers(), (std::vector<std::string>{"handler A"}));
}
