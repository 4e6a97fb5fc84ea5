/*
 * Drives game objects and components through activation, adding and removing, transform merging,
 * repair after loading and streaming, and compares the outcome with what the fixture components
 * recorded and what was logged. The recorders append to one process-wide event list, so a test
 * arranges its objects, clears the list and then performs the step it checks. Classes and message
 * IDs must be set up before an object is produced, which the suite setup sees to. Tracked game
 * objects are destroyed at teardown together with the components they still list, so a test that
 * makes two game objects list the same component has to undo that before it ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GameObjectTestSupport.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/PersistentManager.h"

namespace
{
using Korva::GameObject;
using Korva::GameObjectManager;

// Owns the objects a test makes. A game object goes in through Track, and a component that no game
// object lists goes into m_Objects.
class GameObjectTest : public testing::Test
{
protected:
    // The activation suite inherits this and runs it again, which is harmless because the
    // initialiser does its work once per process.
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override { TestEvents().clear(); }
    void TearDown() override
    {
        // Destroying a game object takes its children and components with it, so neither may be
        // registered for destruction a second time.
        for (GameObject* gameObject : m_GameObjects)
            DestroyHierarchy(gameObject);
        // These must be in no tracked game object's list by now, or they would already have been
        // destroyed by the loop above.
        for (Object* object : m_Objects)
            DestroySingleObject(object);
    }

    // Hands the object back so that creation and registration fit in one expression. A child
    // created under a tracked parent is not tracked itself, because the parent's destruction
    // reaches it.
    GameObject* Track(GameObject* gameObject)
    {
        m_GameObjects.push_back(gameObject);
        return gameObject;
    }

    // The events of one kind, as (component, value).
    static std::vector<std::pair<int, int> > Events(const char* what)
    {
        // Recording order is kept, so comparing the result with an expected list checks the order
        // of the calls as well as their receivers.
        std::vector<std::pair<int, int> > found;
        for (const TestEvent& event : TestEvents())
            if (event.what == what)
                found.push_back(std::make_pair(event.instanceID, event.value));
        return found;
    }

    // Reads one of the manager's two lists from front to back: 0 is the tagged list, any other
    // number the list of active untagged game objects.
    static std::vector<GameObject*> ActiveList(int list)
    {
        GameObjectManager* manager = Korva::GetGameObjectManagerPtr();
        GameObjectManager::GameObjectList& nodes = list == 0 ? manager->m_TaggedNodes : manager->m_ActiveNodes;
        std::vector<GameObject*> gameObjects;
        for (GameObjectManager::GameObjectList::iterator it = nodes.begin(); it != nodes.end(); ++it)
            gameObjects.push_back(it->GetData());
        return gameObjects;
    }

    std::vector<GameObject*> m_GameObjects;
    std::vector<Object*> m_Objects;
};

// ---------------------------------------------------------------------------------------------------------------
// Activation

class ActivationTest : public GameObjectTest
{
protected:
    // Builds a chain of three with a recorder on each, where the root's own flag alone keeps the
    // whole chain inactive. A test can then switch the chain with one SetSelfActive on the root.
    void SetUp() override
    {
        GameObjectTest::SetUp();
        m_Root = Track(NewGameObjectWithTransform("Root"));
        m_Child = NewGameObjectWithTransform("Child", m_Root);
        m_Grandchild = NewGameObjectWithTransform("Grandchild", m_Child);
        m_RootRecorder = AddTestComponent<TestRecorder>(*m_Root);
        m_ChildRecorder = AddTestComponent<TestRecorder>(*m_Child);
        m_GrandchildRecorder = AddTestComponent<TestRecorder>(*m_Grandchild);
        m_Child->SetSelfActive(true);
        m_Grandchild->SetSelfActive(true);
        // Adding the recorders has already recorded awakes and messages, which would otherwise
        // show up in the tests' expected lists.
        TestEvents().clear();
    }

    GameObject* m_Root = nullptr;
    GameObject* m_Child = nullptr;
    GameObject* m_Grandchild = nullptr;
    TestRecorder* m_RootRecorder = nullptr;
    TestRecorder* m_ChildRecorder = nullptr;
    TestRecorder* m_GrandchildRecorder = nullptr;
};

TEST_F(ActivationTest, ChildrenOfAnInactiveParentAreInactive)
{
    // The object's own flag and its effective state are separate: the child's flag is set, but the
    // inactive root above it decides.
    EXPECT_TRUE(m_Child->IsSelfActive());
    EXPECT_FALSE(m_Child->IsActive());
    EXPECT_FALSE(m_Grandchild->IsActive());
    EXPECT_TRUE(ActiveList(1).empty());
}

TEST_F(ActivationTest, ActivationQueuesDeepestFirstAndAwakesAfterTheWalk)
{
    // The grandchild awakes first, so what it sees of the root's list link at that moment shows
    // whether linking was finished before the first awake.
    m_GrandchildRecorder->m_Watched = m_Root;
    m_Root->SetSelfActive(true);

    EXPECT_TRUE(m_Root->IsActive());
    EXPECT_TRUE(m_Child->IsActive());
    EXPECT_TRUE(m_Grandchild->IsActive());
    // Children come before their parent: grandchild, child, root.
    std::vector<std::pair<int, int> > expected = {{m_GrandchildRecorder->GetInstanceID(), kActivateAwakeFromLoad},
                                                  {m_ChildRecorder->GetInstanceID(), kActivateAwakeFromLoad},
                                                  {m_RootRecorder->GetInstanceID(), kActivateAwakeFromLoad}};
    EXPECT_EQ(Events("awake"), expected);
    // The first component awoke after the root, the last one walked, was linked.
    EXPECT_EQ(Events("watched linked at awake"),
              (std::vector<std::pair<int, int> >{{m_GrandchildRecorder->GetInstanceID(), 1}}));
    // The list has the same order as the awakes, so the root, linked last, stands at the end.
    EXPECT_EQ(ActiveList(1), (std::vector<GameObject*>{m_Grandchild, m_Child, m_Root}));
    EXPECT_TRUE(ActiveList(0).empty());

    // Already active: nothing happens.
    TestEvents().clear();
    // Activate is called directly because the root is active already, and a repeated call must not
    // awake the components again.
    m_Root->Activate();
    EXPECT_TRUE(TestEvents().empty());
}

TEST_F(ActivationTest, DeactivationTellsTheDeepestComponentsFirst)
{
    m_Root->SetSelfActive(true);
    TestEvents().clear();
    m_Root->SetSelfActive(false);

    // Deactivation uses the same order as activation, children before parents, and
    // SetSelfActive(false) arrives at the components as the normal operation.
    std::vector<std::pair<int, int> > expected = {{m_GrandchildRecorder->GetInstanceID(), Korva::kNormalDeactivate},
                                                  {m_ChildRecorder->GetInstanceID(), Korva::kNormalDeactivate},
                                                  {m_RootRecorder->GetInstanceID(), Korva::kNormalDeactivate}};
    EXPECT_EQ(Events("deactivate"), expected);
    EXPECT_TRUE(Events("awake").empty());
    EXPECT_FALSE(m_Grandchild->IsActive());
    // Switching the root off leaves the flags of its descendants alone, which is why switching it
    // on again brings the whole chain back.
    EXPECT_TRUE(m_Grandchild->IsSelfActive());
    EXPECT_TRUE(ActiveList(1).empty());

    // The operation is handed through.
    m_Root->SetSelfActive(true);
    TestEvents().clear();
    // Goes past SetSelfActive to pass another operation. The front event belongs to the
    // grandchild, two levels down, so the value has travelled through the recursion unchanged.
    m_Root->Deactivate(Korva::kWillDestroyGameObjectDeactivate);
    EXPECT_EQ(Events("deactivate").front().second, Korva::kWillDestroyGameObjectDeactivate);
}

TEST_F(ActivationTest, TaggedGameObjectsGoToTheOtherList)
{
    // The helper writes the tag field and does nothing else, so the tag is set while the child is
    // still in neither list. With tag 5 the child lands in list 0, and the two untagged objects
    // keep their relative order in list 1.
    GameObjectTestAccess::SetTag(*m_Child, 5);
    m_Root->SetSelfActive(true);
    EXPECT_EQ(ActiveList(0), (std::vector<GameObject*>{m_Child}));
    EXPECT_EQ(ActiveList(1), (std::vector<GameObject*>{m_Grandchild, m_Root}));
}

TEST_F(ActivationTest, ReparentingUnderAnInactiveParentDeactivates)
{
    m_Root->SetSelfActive(true);
    GameObject* inactive = Track(NewGameObjectWithTransform("Inactive"));
    inactive->IsActive();
    TestEvents().clear();

    // The parent is exchanged first and the game object is told afterwards, so that it judges its
    // state by the new, inactive parent.
    m_Child->QueryComponentTransform()->SetParentInternal(inactive->QueryComponentTransform());
    m_Child->TransformParentHasChanged();
    EXPECT_FALSE(m_Child->IsActive());
    // One event each for the child and the grandchild that moved with it. The root stays active
    // and linked.
    EXPECT_EQ(Events("deactivate").size(), 2u);
    EXPECT_EQ(ActiveList(1), (std::vector<GameObject*>{m_Root}));
}

TEST_F(GameObjectTest, PersistentGameObjectIsNeverActive)
{
    GameObject* prefab = Track(NewGameObjectWithTransform("Prefab"));
    AddTestComponent<TestRecorder>(*prefab);
    // Persistence overrides the flag: SetSelfActive(true) is remembered, but the object does not
    // become active, awake its components or enter a list.
    prefab->SetIsPersistent(true);
    TestEvents().clear();
    prefab->SetSelfActive(true);
    EXPECT_TRUE(prefab->IsSelfActive());
    EXPECT_FALSE(prefab->IsActive());
    EXPECT_TRUE(Events("awake").empty());
    EXPECT_FALSE(prefab->GetActiveGONode().IsInList());
    // Set back so that teardown destroys an ordinary object.
    prefab->SetIsPersistent(false);
}

TEST_F(GameObjectTest, ReentrantActivationIsRefusedAndTheFirstWalkCompletes)
{
    GameObject* gameObject = Track(NewGameObjectWithTransform("Busy"));
    TestRecorder* first = AddTestComponent<TestRecorder>(*gameObject);
    TestRecorder* second = AddTestComponent<TestRecorder>(*gameObject);
    gameObject->SetSelfActive(true);
    // Makes the first component call back into its owner while the deactivation walk is still
    // running, which is the re-entrant case.
    first->m_ActivateOwnerOnDeactivate = true;
    TestEvents().clear();

    LogRecorder log;
    gameObject->SetSelfActive(false);
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].text, "GameObject is already being activated or deactivated.");
    EXPECT_EQ(log.Entries()[0].mode, kError);
    EXPECT_EQ(log.Entries()[0].instanceID, gameObject->GetInstanceID());
    // Both components are told exactly once: the refused activation neither cuts the walk short
    // before the second component nor starts it over. The value 0 is the normal operation.
    EXPECT_EQ(Events("deactivate"), (std::vector<std::pair<int, int> >{{first->GetInstanceID(), 0},
                                                                        {second->GetInstanceID(), 0}}));
    EXPECT_FALSE(gameObject->IsActive());
    // The busy flag has to be released at the end of the walk, otherwise each later activation or
    // deactivation would be refused too.
    EXPECT_FALSE(gameObject->IsActivating());
    EXPECT_FALSE(gameObject->GetActiveGONode().IsInList());
}

// ---------------------------------------------------------------------------------------------------------------
// Components

TEST_F(GameObjectTest, LayerOutOfRangeIsRefused)
{
    GameObject* gameObject = Track(NewGameObject("Layered"));
    TestRecorder* recorder = AddTestComponent<TestRecorder>(*gameObject);
    // A layer other than the default 0, so that a refused value can be told apart from a reset
    // one.
    gameObject->SetLayer(4);
    TestEvents().clear();

    // The nearest values outside the range on either side: one above 31 and one below 0.
    for (int layer : {32, -1})
    {
        LogRecorder log;
        gameObject->SetLayer(layer);
        EXPECT_TRUE(log.Contains(
            "A game object can only be in one layer. The layer needs to be in the range [0...31]", kError));
        EXPECT_EQ(gameObject->GetLayer(), 4u);
    }
    // A refused layer sends no kLayerChanged, so components do not react to a change that did not
    // happen.
    EXPECT_TRUE(TestEvents().empty());

    // The upper bound itself is valid and is announced with a single message.
    gameObject->SetLayer(31);
    EXPECT_EQ(gameObject->GetLayer(), 31u);
    EXPECT_EQ(Events("message"),
              (std::vector<std::pair<int, int> >{{recorder->GetInstanceID(), kLayerChanged.messageID}}));
}

TEST_F(GameObjectTest, AddingAwakesByActiveStateAndAnnouncesTheComponent)
{
    struct Case
    {
        bool active;
        int awakeMode;
    };
    // The same addition on an inactive and on an active owner. The awake mode is 0 in the first
    // case and the activation mode in the second.
    for (Case c : {Case{false, 0}, Case{true, kActivateAwakeFromLoad}})
    {
        GameObject* gameObject = Track(NewGameObjectWithTransform("Adding"));
        // Set before the components are added, because a new component takes over the hide flags
        // its owner has at that time.
        gameObject->SetHideFlags(3);
        if (c.active)
            gameObject->SetSelfActive(true);
        TestRecorder* first = AddTestComponent<TestRecorder>(*gameObject);
        // Drops the events of the first recorder's own arrival, so that what follows belongs to
        // the second.
        TestEvents().clear();
        TestRecorder* second = AddTestComponent<TestRecorder>(*gameObject);

        EXPECT_EQ(Events("awake"), (std::vector<std::pair<int, int> >{{second->GetInstanceID(), c.awakeMode}}));
        std::vector<TestEvent> messages;
        for (const TestEvent& event : TestEvents())
            if (event.what == "message")
                messages.push_back(event);
        // The announcement goes out after the new component is in the list, so it reaches the
        // newcomer as well as the component that was there before.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].instanceID, first->GetInstanceID());
        EXPECT_EQ(messages[1].instanceID, second->GetInstanceID());
        EXPECT_EQ(messages[0].value, kDidAddComponent.messageID);
        EXPECT_EQ(messages[0].payloadType, ClassID(Component));
        // The payload word holds the address as an Object pointer, so the expected value is
        // converted to Object before the cast to a word.
        EXPECT_EQ(messages[0].payload, (MessageDataWord)static_cast<Object*>(second));
        EXPECT_EQ(second->GetHideFlags(), 3);
        EXPECT_EQ(&second->GetGameObject(), gameObject);
        // The transform is at index 0 and the first recorder at 1, so the newcomer, appended at
        // the end, is at 2.
        EXPECT_EQ(gameObject->GetComponentIndex(second), 2);
        EXPECT_EQ(gameObject->GetComponentClassIDAtIndex(2), kTestRecorderClassID);
    }
}

TEST_F(GameObjectTest, RemovingDetachesAndAnnouncesTheComponent)
{
    GameObject* gameObject = Track(NewGameObject("Removing"));
    TestRecorder* kept = AddTestComponent<TestRecorder>(*gameObject);
    TestRecorder* removed = AddTestComponent<TestRecorder>(*gameObject);
    // Removal detaches the component without destroying it, and teardown of the game object will
    // no longer find it, so the fixture takes it over.
    m_Objects.push_back(removed);
    TestEvents().clear();

    gameObject->RemoveComponentAtIndex(1);
    EXPECT_EQ(removed->GetGameObjectPtr(), nullptr);
    EXPECT_EQ(gameObject->GetComponentCount(), 1);
    ASSERT_EQ(Events("message").size(), 1u);
    // The one message goes to the component that stays. The removed one has left the list before
    // the announcement and does not hear of its own removal.
    EXPECT_EQ(Events("message")[0], std::make_pair(kept->GetInstanceID(), kDidRemoveComponent.messageID));
    EXPECT_EQ(TestEvents()[0].payload, (MessageDataWord)static_cast<Object*>(removed));

    LogRecorder log;
    // With one component left, index 1 is just past the end. That is logged once and changes
    // nothing.
    gameObject->RemoveComponentAtIndex(1);
    EXPECT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(gameObject->GetComponentCount(), 1);
}

TEST_F(GameObjectTest, SupportedMessagesAreToldOnlyOfChanges)
{
    GameObject* gameObject = Track(NewGameObjectWithTransform("Mask"));
    TestRecorder* first = AddTestComponent<TestRecorder>(*gameObject);
    EXPECT_TRUE(Events("mask changed").empty());

    // Writing the field tells nobody. The new value is picked up when the next added component
    // makes the owner work out its mask again.
    first->m_Mask = Korva::kSupportsCollisionStay;
    TestRecorder* second = AddTestComponent<TestRecorder>(*gameObject);
    EXPECT_EQ(gameObject->GetSupportedMessages(), (uint32_t)Korva::kSupportsCollisionStay);
    // The owner's mask changed, so both recorders are told, including the one whose arrival caused
    // it.
    EXPECT_EQ(Events("mask changed"),
              (std::vector<std::pair<int, int> >{{first->GetInstanceID(), 1}, {second->GetInstanceID(), 1}}));

    TestEvents().clear();
    // The mask is worked out again with the same result, and without a difference there is no
    // notification.
    gameObject->SetSupportedMessagesDirty();
    EXPECT_TRUE(Events("mask changed").empty());

    // A component handling kTransformChanged makes the transform send it.
    Transform* transform = gameObject->QueryComponentTransform();
    EXPECT_FALSE(transform->GetNotifyChanges());
    // The script's kTransformChanged handler adds its bit to the combined mask, and the owner
    // passes this on to the transform as its notify flag.
    AddTestComponent<TestScript>(*gameObject);
    EXPECT_EQ(gameObject->GetSupportedMessages(),
              (uint32_t)(Korva::kSupportsCollisionStay | Korva::kSupportsTransformChanged));
    EXPECT_TRUE(transform->GetNotifyChanges());

    // While destroying, the mask stays 0 and nobody is told.
    TestEvents().clear();
    // From here on the recorders still report their bits, yet the owner answers 0. Otherwise
    // components about to be destroyed would be notified of mask changes.
    gameObject->WillDestroyGameObject();
    gameObject->SetSupportedMessagesDirty();
    EXPECT_EQ(gameObject->GetSupportedMessages(), 0u);
    EXPECT_TRUE(Events("mask changed").empty());
    // One notice for each of the two recorders. The transform and the script do not write to the
    // event list.
    EXPECT_EQ(Events("will destroy").size(), 2u);
    EXPECT_TRUE(gameObject->IsDestroying());
}

TEST_F(GameObjectTest, QueriesReadTheStoredClassIDs)
{
    GameObject* gameObject = Track(NewGameObject("Queries"));
    TestHandlerB* b = AddTestComponent<TestHandlerB>(*gameObject);
    TestHandlerC* c = AddTestComponent<TestHandlerC>(*gameObject);
    UI::RectTransform* rect = AddTestComponent<UI::RectTransform>(*gameObject);

    // Both components derive from A, and the query returns the first match in list order, which is
    // b at index 0.
    EXPECT_EQ(gameObject->QueryComponentImplementation(kTestHandlerAClassID), b);
    EXPECT_EQ(gameObject->QueryComponentImplementation(kTestHandlerCClassID), c);
    // The exact query does not accept derived classes, so A finds nothing although two components
    // derive from it.
    EXPECT_EQ(gameObject->QueryComponentExactTypeImplementation(kTestHandlerAClassID), nullptr);
    EXPECT_EQ(gameObject->QueryComponentExactTypeImplementation(kTestHandlerCClassID), c);
    // A RectTransform counts as the game object's transform, both in the dedicated lookup and in
    // the typed query.
    EXPECT_EQ(gameObject->QueryComponentTransform(), rect);
    EXPECT_EQ(gameObject->QueryComponent<Transform>(), rect);
    // B and C derive from A, which gives 2. The RectTransform is a component but not an A, so it
    // makes 3 for Component.
    EXPECT_EQ(gameObject->CountDerivedComponents(kTestHandlerAClassID), 2);
    EXPECT_EQ(gameObject->CountDerivedComponents(ClassID(Component)), 3);
    EXPECT_EQ(gameObject->FindConflictingComponentPtr(kTestHandlerAClassID), nullptr);
    // Index 3 is one past the last of three components and yields null, and a null component has
    // index -1.
    EXPECT_EQ(gameObject->GetComponentPtrAtIndex(3), nullptr);
    EXPECT_EQ(gameObject->GetComponentIndex(nullptr), -1);
}

TEST_F(GameObjectTest, NamesHideFlagsAndProperties)
{
    GameObject* gameObject = Track(NewGameObject("Ball"));
    TestRecorder* recorder = AddTestComponent<TestRecorder>(*gameObject);
    // A component has no name of its own: reading it gives the owner's name, and setting it
    // renames the owner.
    EXPECT_STREQ(recorder->GetName(), "Ball");
    recorder->SetName("Gem");
    EXPECT_STREQ(gameObject->GetName(), "Gem");

    Object* detached = Object::Produce(kTestRecorderClassID, 0, kMemBaseObject, kCreateObjectDefault);
    m_Objects.push_back(detached);
    // Without an owner the class name stands in for the name. Setting a name or sending a message
    // then has no target and must simply return.
    EXPECT_STREQ(detached->GetName(), "TestRecorder");
    detached->SetName("ignored");
    MessageData data;
    static_cast<TestRecorder*>(detached)->SendMessageAny(kLayerChanged, data);

    // Hide flags set on the owner are handed to the components it already has.
    gameObject->SetHideFlags(8);
    EXPECT_EQ(recorder->GetHideFlags(), 8);

    gameObject->SetLayer(9);
    GameObjectTestAccess::SetTag(*gameObject, 7);
    gameObject->SetSelfActive(true);
    GameObject* copy = Track(NewGameObject("Copy"));
    // Asked while the copy is still inactive, so the check after CopyProperties covers a change
    // from inactive to active.
    copy->IsActive();
    gameObject->CopyProperties(*copy);
    EXPECT_STREQ(copy->GetName(), "Gem");
    EXPECT_EQ(copy->GetLayer(), 9u);
    EXPECT_EQ(copy->GetTag(), 7u);
    EXPECT_TRUE(copy->IsActive());

    copy->Reset();
    EXPECT_EQ(copy->GetLayer(), 0u);
    EXPECT_EQ(copy->GetTag(), 0u);

    GarbageCollectorThreadState state;
    gameObject->MarkGameObjectAndComponentDependencies(state);
    recorder->MarkGameObjectAndComponentDependencies(state);
    static_cast<TestRecorder*>(detached)->MarkGameObjectAndComponentDependencies(state);
    // Three calls, three entries: the game object marks its recorder, the recorder marks its
    // owner, and the detached recorder marks 0 for the owner it lacks.
    EXPECT_EQ(state.markedInstanceIDs, (std::vector<int>{recorder->GetInstanceID(), gameObject->GetInstanceID(), 0}));
}

// ---------------------------------------------------------------------------------------------------------------
// One transform per game object

struct TransformValues
{
    Vector3f position;
    Quaternionf rotation;
    Vector3f scale;
};

// The two sets differ in position, rotation and scale, so each of the three shows which transform
// the surviving values came from.
const TransformValues kFirstValues = {Vector3f(1, 2, 3), Quaternionf(0, 0, 1, 0), Vector3f(2, 2, 2)};
const TransformValues kSecondValues = {Vector3f(-4, 5, 6), Quaternionf(1, 0, 0, 0), Vector3f(1, 3, 1)};

// Adds a transform of either class and writes the values straight into its fields, so no change
// notification is involved. The helper recalculates the transform type to match them.
Transform* AddTransformOfClass(GameObject& gameObject, int classID, const TransformValues& values)
{
    Transform* transform = classID == ClassID(RectTransform) ? AddTestComponent<UI::RectTransform>(gameObject)
                                                              : AddTestComponent<Transform>(gameObject);
    TransformTestAccess::SetValues(*transform, values.position, values.rotation, values.scale);
    return transform;
}

TEST_F(GameObjectTest, EnsureUniqueTransformKeepsOneAtIndexZero)
{
    const int T = ClassID(Transform);
    const int RT = ClassID(RectTransform);
    struct Case
    {
        int first;
        int second;
        bool preferPlain;
        int keptClass;
        bool keptFirst;              // the first transform object survives
        const TransformValues* values;
    };
    // If the classes differ, the RectTransform is kept unless the plain one is preferred, and the
    // kept transform takes over the values of the removed one. For RT then T, for example, the
    // first object survives with the second's values. If the classes are equal, the first stays
    // with its own values.
    const Case cases[] = {
        {T, RT, false, RT, false, &kFirstValues},
        {RT, T, false, RT, true, &kSecondValues},
        {RT, T, true, T, false, &kFirstValues},
        {T, T, false, T, true, &kFirstValues},
    };
    for (const Case& c : cases)
    {
        // Tracked before the parent it is put under below. Teardown goes in that order, and
        // destroying the parent first would take this object with it and leave a stale pointer.
        GameObject* gameObject = Track(NewGameObject("Merge"));
        GameObject* parent = Track(NewGameObjectWithTransform("Parent"));
        // Added ahead of the transforms, so it holds index 0 at first and has to give that place
        // up to the kept transform.
        TestRecorder* recorder = AddTestComponent<TestRecorder>(*gameObject);
        Transform* first = AddTransformOfClass(*gameObject, c.first, kFirstValues);
        Transform* second = AddTransformOfClass(*gameObject, c.second, kSecondValues);
        // The first transform gets a parent and a child, so the cases that keep the second one
        // must move both links across.
        first->SetParentInternal(parent->QueryComponentTransform());
        GameObject* childOfFirst = NewGameObjectWithTransform("Child of first", gameObject);
        Transform* childTransform = childOfFirst->QueryComponentTransform();
        TransformTestAccess::SetNotifyChanges(*first, true);
        TransformTestAccess::SetNotifyChanges(*second, false);
        // The IDs are read before the merge because one of the two pointers is dangling after it.
        const int survivorID = (c.keptFirst ? first : second)->GetInstanceID();
        const int loserID = (c.keptFirst ? second : first)->GetInstanceID();

        // The result says whether the list was already in order, so a successful merge also
        // returns false.
        EXPECT_FALSE(gameObject->EnsureUniqueTransform(c.preferPlain, true));

        ASSERT_EQ(gameObject->GetComponentCount(), 2);
        Transform* kept = gameObject->QueryComponentTransform();
        ASSERT_EQ(gameObject->GetComponentPtrAtIndex(0), kept);
        EXPECT_EQ(gameObject->GetComponentPtrAtIndex(1), recorder);
        EXPECT_EQ(kept->GetInstanceID(), survivorID);
        EXPECT_EQ(kept->GetClassID(), c.keptClass);
        EXPECT_EQ(Object::IDToPointer(loserID), nullptr);
        EXPECT_EQ(kept->GetLocalPosition(), c.values->position);
        EXPECT_EQ(kept->GetLocalRotation(), c.values->rotation);
        EXPECT_EQ(kept->GetLocalScale(), c.values->scale);
        // The kept transform took the first one's place and children.
        EXPECT_EQ(kept->GetParent(), parent->QueryComponentTransform());
        EXPECT_EQ(parent->QueryComponentTransform()->GetChildrenCount(), 1u);
        // The parent's child entry has to point to the kept object, not to the destroyed one whose
        // place it took.
        EXPECT_EQ(parent->QueryComponentTransform()->GetChildPtr(0), kept);
        EXPECT_EQ(childTransform->GetParent(), kept);
        EXPECT_EQ(kept->GetChildrenCount(), 1u);
        // The kept transform takes the notify flag of the one merged into it.
        EXPECT_EQ(kept->GetNotifyChanges(), !c.keptFirst);
        childTransform->SetParentInternal(nullptr);
        DestroyHierarchy(childOfFirst);
    }
}

TEST_F(GameObjectTest, EnsureUniqueTransformAddsAMissingOne)
{
    GameObject* gameObject = Track(NewGameObject("Bare"));
    TestRecorder* recorder = AddTestComponent<TestRecorder>(*gameObject);
    LogRecorder log;
    // False again, since a transform had to be added. The new one goes in at index 0 and pushes
    // the recorder to 1.
    EXPECT_FALSE(gameObject->EnsureUniqueTransform(false, false));
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].text, "Transform component could not be found on game object. Adding one!");
    EXPECT_EQ(log.Entries()[0].instanceID, gameObject->GetInstanceID());
    ASSERT_EQ(gameObject->GetComponentCount(), 2);
    EXPECT_EQ(gameObject->GetComponentClassIDAtIndex(0), ClassID(Transform));
    EXPECT_EQ(gameObject->GetComponentPtrAtIndex(1), recorder);
    EXPECT_EQ(gameObject->QueryComponentTransform()->GetLocalScale(), Vector3f::one);
    // With the transform in place, a second call finds nothing to do and returns true.
    EXPECT_TRUE(gameObject->EnsureUniqueTransform(false, false));
}

TEST_F(GameObjectTest, EnsureUniqueTransformLeavesAPrefabAlone)
{
    GameObject* prefab = Track(NewGameObject("Prefab"));
    Transform* first = AddTransformOfClass(*prefab, ClassID(Transform), kFirstValues);
    Transform* second = AddTransformOfClass(*prefab, ClassID(Transform), kSecondValues);
    // Set after both transforms are added. On a persistent object the call reports the problem by
    // returning false but leaves order, objects and values as they are.
    prefab->SetIsPersistent(true);
    EXPECT_FALSE(prefab->EnsureUniqueTransform(false, false));
    EXPECT_EQ(prefab->GetComponentPtrAtIndex(0), first);
    EXPECT_EQ(prefab->GetComponentPtrAtIndex(1), second);
    EXPECT_EQ(second->GetLocalPosition(), kSecondValues.position);
    prefab->SetIsPersistent(false);
}

// ---------------------------------------------------------------------------------------------------------------
// Consistency after loading

TEST_F(GameObjectTest, ConsistencyRepairsABrokenComponentList)
{
    GameObject* gameObject = Track(NewGameObjectWithTransform("Ball"));
    GameObject* other = Track(NewGameObjectWithTransform("Other"));
    GameObject::Container& components = GameObjectTestAccess::Components(*gameObject);

    TestRecorder* duplicated = AddTestComponent<TestRecorder>(*gameObject);
    // Goes past AddComponentInternal to list the same object twice, at indices 1 and 2.
    components.push_back(GameObject::ComponentPair(kTestRecorderClassID, ImmediatePtr<Korva::Component>(duplicated)));

    // Made for the loading thread: they exist but no instance ID leads to them.
    Korva::Component* unloadable = static_cast<Korva::Component*>(
        Object::Produce(kTestRecorderClassID, 424242, kMemBaseObject, kCreateObjectFromNonMainThread));
    Korva::Component* obsolete = static_cast<Korva::Component*>(
        Object::Produce(kTestRecorderClassID, 424244, kMemBaseObject, kCreateObjectFromNonMainThread));
    components.push_back(GameObject::ComponentPair(kTestHandlerAClassID, ImmediatePtr<Korva::Component>(unloadable)));
    // The entry with stored ID 17 is dropped without a log line, unlike its neighbours, so the
    // expected texts below do not mention it.
    components.push_back(GameObject::ComponentPair(17, ImmediatePtr<Korva::Component>(obsolete)));
    // A null pointer with a known class ID is reported under the name of that class.
    components.push_back(GameObject::ComponentPair(kTestScriptClassID, ImmediatePtr<Korva::Component>()));

    TestRecorder* ownerless = static_cast<TestRecorder*>(
        Object::Produce(kTestRecorderClassID, 0, kMemBaseObject, kCreateObjectDefault));
    // Wrong in two ways: the component has no owner, and its entry carries the ID of another
    // class. Such an entry is repaired, not removed.
    components.push_back(GameObject::ComponentPair(kTestHandlerAClassID, ImmediatePtr<Korva::Component>(ownerless)));

    TestRecorder* foreign = AddTestComponent<TestRecorder>(*other);
    // This component belongs to another game object and is listed there too, so here the entry has
    // to go and the component must survive.
    components.push_back(GameObject::ComponentPair(kTestRecorderClassID, ImmediatePtr<Korva::Component>(foreign)));

    LogRecorder log;
    gameObject->CheckConsistency();

    const int id = gameObject->GetInstanceID();
    // Texts for entries that lead to no object take the class name from the stored ID, hence
    // TestHandlerA for what is really a recorder. Texts for reachable components use the real
    // class.
    std::vector<LogRecorder::Entry> expected = {
        {"Object GameObject (named 'Ball') has multiple entries of the same TestRecorder component. Removing it!",
         kError, id},
        {"Component TestHandlerA could not be loaded when loading game object. Cleaning up!", kError, id},
        {"Component TestScript could not be loaded when loading game object. Cleaning up!", kError, id},
        {"Component (TestRecorder) has a broken GameObject reference. Fixing!", kError, id},
        {"Failed to load component (TestRecorder)! Removing it!", kError, id},
    };
    ASSERT_EQ(log.Entries().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(log.Entries()[i].text, expected[i].text);
        EXPECT_EQ(log.Entries()[i].mode, expected[i].mode);
        EXPECT_EQ(log.Entries()[i].instanceID, expected[i].instanceID);
    }
    // Eight entries shrink to three: the transform, the duplicated recorder once, and the
    // ownerless recorder.
    ASSERT_EQ(gameObject->GetComponentCount(), 3);
    EXPECT_EQ(gameObject->GetComponentPtrAtIndex(1), duplicated);
    EXPECT_EQ(gameObject->GetComponentPtrAtIndex(2), ownerless);
    // The stored ID, written as TestHandlerA above, now matches the object's real class.
    EXPECT_EQ(gameObject->GetComponentClassIDAtIndex(2), kTestRecorderClassID);
    EXPECT_EQ(ownerless->GetGameObjectPtr(), gameObject);
    // Losing the entry here does not touch the component's link to its real owner, although its
    // hide flags come out as 61.
    EXPECT_EQ(foreign->GetGameObjectPtr(), other);
    EXPECT_EQ(foreign->GetHideFlags(), 61);
    // The check took these two out of the list but did not destroy them, and the fixture does not
    // hold them either.
    delete_object_internal(unloadable);
    delete_object_internal(obsolete);

    // A component whose owner does not list it is added back.
    TestRecorder* unlisted = static_cast<TestRecorder*>(
        Object::Produce(kTestRecorderClassID, 0, kMemBaseObject, kCreateObjectDefault));
    // Sets the back pointer alone, so the component names an owner whose list does not contain it.
    GameObjectTestAccess::SetOwner(*unlisted, gameObject);
    LogRecorder componentLog;
    unlisted->CheckConsistency();
    ASSERT_EQ(componentLog.Entries().size(), 1u);
    EXPECT_EQ(componentLog.Entries()[0].text,
              "CheckConsistency: GameObject does not reference component TestRecorder. Fixing.");
    EXPECT_EQ(componentLog.Entries()[0].instanceID, id);
    EXPECT_EQ(gameObject->GetComponentIndex(unlisted), 3);
    // The first check appended it at index 3, so a second one finds both directions in agreement
    // and logs nothing more.
    unlisted->CheckConsistency();
    EXPECT_EQ(componentLog.Entries().size(), 1u);
}

TEST_F(GameObjectTest, ConsistencyReportsMultipleTransforms)
{
    struct Case
    {
        bool persistent;
        const char* text;
        int transformsLeft;
    };
    // An ordinary game object has its two transforms merged into one. A persistent one keeps both
    // and gets the error text.
    const Case cases[] = {
        {false, "GameObject has multiple Transform components! Merged into single one.", 1},
        {true, "Prefab has multiple Transform components! Removing them automatically would not be safe.", 2},
    };
    for (const Case& c : cases)
    {
        GameObject* gameObject = Track(NewGameObjectWithTransform("Doubled"));
        AddTestComponent<Transform>(*gameObject);
        // Set after the second transform has been added, so both cases start from the same
        // component list.
        gameObject->SetIsPersistent(c.persistent);
        LogRecorder log;
        gameObject->CheckConsistency();
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].text, c.text);
        EXPECT_EQ(log.Entries()[0].instanceID, gameObject->GetInstanceID());
        EXPECT_EQ(gameObject->CountDerivedComponents(ClassID(Transform)), c.transformsLeft);
        gameObject->SetIsPersistent(false);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Streamed form

std::vector<uint8_t> Bytes(std::initializer_list<int32_t> words)
{
    std::vector<uint8_t> bytes;
    for (int32_t word : words)
    {
        uint8_t raw[4];
        // Copies the word in the machine's own byte order. The tag bytes spelled out in the layout
        // test come low byte first, so the expected streams are those of a little-endian machine.
        std::memcpy(raw, &word, 4);
        bytes.insert(bytes.end(), raw, raw + 4);
    }
    return bytes;
}

TEST_F(GameObjectTest, StreamedLayoutOfAGameObject)
{
    GameObject* gameObject = Track(NewGameObjectWithTransform("Ball"));
    gameObject->SetLayer(8);
    GameObjectTestAccess::SetTag(*gameObject, 0x1234);
    gameObject->SetSelfActive(true);
    const int transformID = gameObject->QueryComponentTransform()->GetInstanceID();

    // In order: component count, class ID, a twelve-byte reference (the instance ID followed by
    // two zero words), layer and name length. Name, tag and active flag follow as bytes, which
    // makes 28 + 4 + 2 + 1 = 35.
    std::vector<uint8_t> expected = Bytes({1, ClassID(Transform), transformID, 0, 0, 8, 4});
    expected.insert(expected.end(), {'B', 'a', 'l', 'l', 0x34, 0x12, 1});
    std::vector<uint8_t> bytes = WriteObject(*gameObject);
    EXPECT_EQ(bytes.size(), 35u);
    EXPECT_EQ(bytes, expected);

    // File-local references are (file index, local ID) from the persistent manager, and read back: the transform
    // stored in another file becomes the written file's first external.
    PersistentManager& persistent = GetPersistentManager();
    // Gives the transform a home in another file under local ID 77, so that the reference to it
    // has to cross files.
    persistent.MakeObjectPersistent(transformID, "gameobject tests/other.assets", 77);
    const int writtenPathID = persistent.InsertPathName("gameobject tests/ball.assets");
    // File indices are relative to the file being written or read, so its path must be the active
    // name space during the call and is cleared straight after it.
    persistent.SetActiveNameSpaceForWriting(writtenPathID);
    std::vector<uint8_t> fileForm = WriteObject(*gameObject, kReadWriteFromSerializedFile);
    persistent.ClearActiveNameSpaceForWriting();
    // Bytes 8 to 19 are the reference after the count and class ID. It is now file index 1 and a
    // 64-bit local ID, 77 with its low word first.
    EXPECT_EQ(std::vector<uint8_t>(fileForm.begin() + 8, fileForm.begin() + 20), Bytes({1, 77, 0}));
    GameObject* fromFile = Track(NewGameObject(""));
    persistent.SetActiveNameSpace(writtenPathID);
    ASSERT_TRUE(ReadObject(*fromFile, fileForm, kReadWriteFromSerializedFile));
    persistent.ClearActiveNameSpace();
    EXPECT_EQ(fromFile->GetComponentPtrAtIndex(0), gameObject->QueryComponentTransform());
    // This list points at the transform that still belongs to the first game object, and teardown
    // would destroy it twice.
    GameObjectTestAccess::Components(*fromFile).clear();
    persistent.MakeObjectUnpersistent(transformID, kDontDestroyFromFile);

    // A copy leaves out the component list.
    std::vector<uint8_t> copyForm = WriteObject(*gameObject, kSerializeCopy);
    // The twenty bytes left out are the count, one class ID and one reference, so the copy starts
    // at the layer.
    EXPECT_EQ(copyForm, std::vector<uint8_t>(expected.begin() + 20, expected.end()));

    Korva::Component* transform = gameObject->QueryComponentTransform();
    // The bit pattern of 1.0f, as the expected stream is put together from integer words.
    const int32_t one = 0x3f800000;
    // Owner reference, rotation (0, 0, 0, 1), position and scale, then four zero words for no
    // children and no father. That is 17 words.
    EXPECT_EQ(WriteObject(*transform),
              Bytes({gameObject->GetInstanceID(), 0, 0, 0, 0, 0, one, 0, 0, 0, one, one, one, 0, 0, 0, 0}));
    // Ten words: rotation, position and scale. The owner and the hierarchy links are not part of a
    // copy.
    EXPECT_EQ(WriteObject(*transform, kSerializeCopy).size(), 40u);
}

TEST_F(GameObjectTest, GameObjectAndComponentsReadBack)
{
    GameObject* source = Track(NewGameObjectWithTransform("Gem"));
    source->SetLayer(5);
    GameObjectTestAccess::SetTag(*source, 3);
    source->SetSelfActive(true);
    AddTestComponent<TestRecorder>(*source);
    std::vector<uint8_t> gameObjectBytes = WriteObject(*source);
    std::vector<uint8_t> transformBytes = WriteObject(*source->QueryComponentTransform());

    // A new game object and transform read the stored form; the transform's owner reference resolves to the
    // source, which the read game object repairs in its consistency check.
    GameObject* copy = Track(NewGameObject(""));
    ASSERT_TRUE(ReadObject(*copy, gameObjectBytes));
    EXPECT_STREQ(copy->GetName(), "Gem");
    EXPECT_EQ(copy->GetLayer(), 5u);
    EXPECT_EQ(copy->GetTag(), 3u);
    EXPECT_TRUE(copy->IsSelfActive());
    ASSERT_EQ(copy->GetComponentCount(), 2);
    // Reading resolves the stored references to the live objects, so the copy now lists the
    // source's own components instead of new ones.
    EXPECT_EQ(copy->GetComponentPtrAtIndex(0), source->GetComponentPtrAtIndex(0));
    EXPECT_EQ(copy->GetComponentClassIDAtIndex(1), kTestRecorderClassID);

    GameObject* holder = Track(NewGameObject("Holder"));
    Transform* transform = AddTestComponent<Transform>(*holder);
    ASSERT_TRUE(ReadObject(*transform, transformBytes));
    EXPECT_EQ(transform->GetGameObjectPtr(), source);
    EXPECT_EQ(transform->GetLocalScale(), Vector3f::one);
    EXPECT_EQ(transform->GetLocalTransformType(), kNoScaleTransform);
    // Reading replaced the owner with the source. The holder still lists this transform, so the
    // link is set back to agree with that list.
    GameObjectTestAccess::SetOwner(*transform, holder);

    // Not the copy's own components: emptied before the copy is destroyed.
    GameObjectTestAccess::Components(*copy).clear();

    // A truncated stream is reported, not crashed on.
    LogRecorder log;
    // Ten bytes end two bytes into the first twelve-byte reference, after the count and one class
    // ID.
    std::vector<uint8_t> truncated(gameObjectBytes.begin(), gameObjectBytes.begin() + 10);
    GameObject* broken = Track(NewGameObject(""));
    EXPECT_FALSE(ReadObject(*broken, truncated));
    EXPECT_FALSE(log.Entries().empty());
    // The interrupted read may have left partly read entries behind, so they are dropped before
    // teardown walks the list.
    GameObjectTestAccess::Components(*broken).clear();
}

TEST_F(GameObjectTest, LoadedGameObjectIsRepairedAndLinkedThroughTheAwakeQueue)
{
    // Made without a transform on purpose, so the stored form has an empty component list for the
    // awake queue to repair.
    GameObject* source = NewGameObject("Loaded");
    source->SetSelfActive(true);
    std::vector<uint8_t> bytes = WriteObject(*source);
    // The bytes are all that is needed from the source, so it is destroyed here and not tracked.
    DestroyHierarchy(source);

    GameObject* loaded = Track(NewGameObject(""));
    ASSERT_TRUE(ReadObject(*loaded, bytes));
    LogRecorder log;
    AwakeFromLoadQueue queue(kMemTempAlloc);
    queue.Add(*loaded);
    queue.AwakeFromLoad(kDidLoadFromDisk, true);
    EXPECT_TRUE(log.Contains("Transform component could not be found on game object. Adding one!", kError));
    EXPECT_EQ(loaded->GetComponentClassIDAtIndex(0), ClassID(Transform));
    // The stored flag says active. Reading sets the flag, and the awake step then activates the
    // object and links it into the manager's list.
    EXPECT_TRUE(loaded->IsActive());
    EXPECT_TRUE(loaded->GetActiveGONode().IsInList());
}

// Class IDs stored in a file index the dispatch and derived-class tables only within their bounds.
TEST_F(GameObjectTest, OutOfRangeStoredClassIDsMatchNothingUntilChecked)
{
    GameObject* source = Track(NewGameObjectWithTransform("Odd"));
    TestRecorder* recorder = AddTestComponent<TestRecorder>(*source);
    GameObject::Container& stored = GameObjectTestAccess::Components(*source);
    // One ID far above the range and one negative, present just long enough to be written to the
    // stream. The source gets its real IDs back afterwards.
    stored[0].first = 5000;
    stored[1].first = -3;
    std::vector<uint8_t> bytes = WriteObject(*source);
    stored[0].first = ClassID(Transform);
    stored[1].first = kTestRecorderClassID;

    GameObject* loaded = Track(NewGameObject(""));
    ASSERT_TRUE(ReadObject(*loaded, bytes));
    // Even a query for the base class Component finds nothing, because an ID outside the tables
    // counts as derived from no class.
    EXPECT_EQ(loaded->QueryComponentImplementation(ClassID(Component)), nullptr);
    EXPECT_EQ(loaded->QueryComponentImplementation(ClassID(Transform)), nullptr);
    EXPECT_EQ(loaded->QueryComponentTransform(), nullptr);
    EXPECT_EQ(loaded->QueryComponent<TestRecorder>(), nullptr);
    EXPECT_EQ(loaded->CountDerivedComponents(ClassID(Object)), 0);
    TestEvents().clear();
    MessageData data;
    // Dispatch skips the two entries as well, although the recorder behind one of them handles
    // this message.
    loaded->SendMessageAny(kLayerChanged, data);
    EXPECT_FALSE(loaded->WillHandleMessage(kLayerChanged));
    EXPECT_TRUE(TestEvents().empty());

    // The components belong to the source; the check moves them over with the broken-reference text.
    GameObjectTestAccess::SetOwner(*recorder, nullptr);
    GameObjectTestAccess::SetOwner(*source->QueryComponentTransform(), nullptr);
    LogRecorder log;
    loaded->CheckConsistency();
    // The check rewrote 5000 and -3 with the IDs of the actual objects, so queries and messages
    // reach them again.
    EXPECT_EQ(loaded->GetComponentClassIDAtIndex(0), ClassID(Transform));
    EXPECT_EQ(loaded->GetComponentClassIDAtIndex(1), kTestRecorderClassID);
    EXPECT_EQ(loaded->QueryComponent<TestRecorder>(), recorder);
    loaded->SendMessageAny(kLayerChanged, data);
    EXPECT_EQ(Events("message").size(), 1u);
    // The components now belong to the loaded game object. The source still lists them and would
    // destroy them a second time.
    GameObjectTestAccess::Components(*source).clear();
}
}
