// What scripts ask of engine objects: messages, destruction, scriptable objects and finding objects, over a scene
// built in code and hand-made frames.
#include <gtest/gtest.h>

#include <set>

#include "ScriptingClassesTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"

namespace
{
// GoogleTest builds a new fixture, and with it a new m_Scene, for each test. The event list behind
// ScriptEvents() lives outside the fixture, so SetUp has to empty it or a test would compare
// events of the one before.
class ScriptingObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeScriptingClassesTests();
        ScriptEvents().clear();
        // Puts the clock at 0, so the delays in the destroy tests can be read as absolute times: a
        // delay of 2 falls due in the frame at 2.0.
        RunFrameAt(0.0);
    }

    Scene m_Scene;
};

std::vector<std::string> Events()
{
    return ScriptEvents();
}

ScriptingObject* BoxedInt(int32_t value)
{
    return scripting_value_box(GetCommonScriptingClasses().systemInt32, &value);
}

// Keeps the array's own order, without sorting or dropping repeats, because callers check the
// order of the search result on this list.
std::vector<int> IDsOf(ScriptingArray* array)
{
    std::vector<int> ids;
    for (size_t i = 0; i < GetScriptingArraySize(array); ++i)
        ids.push_back(Scripting::GetInstanceIDFromScriptingWrapper(
            Scripting::GetScriptingArrayObjectElementNoRefImpl(array, i)));
    return ids;
}
}

TEST_F(ScriptingObjectTest, SendCallsEveryReceivingScriptOfTheObjectInOrder)
{
    Korva::GameObject* target = m_Scene.Add("Target");
    m_Scene.AddScript(target, "Game.Receiver");
    // A script in the middle that hears neither message. Three scripts but two events per message
    // show that it is passed over and does not stop the one after it.
    m_Scene.AddScript(target, "Game.FilterBase");
    m_Scene.AddScript(target, "Game.Receiver");
    // Adding scripts may record events of its own; clearing here leaves only what the messages
    // cause.
    ScriptEvents().clear();

    EXPECT_TRUE(Scripting::SendScriptingMessage(*target, "Ping", nullptr));
    // The overload with an argument hands the boxed 7 to each receiver, which is why the number
    // ends both "Take" events.
    EXPECT_TRUE(Scripting::SendScriptingMessage(*target, KorvaStr("Take"), BoxedInt(7), 0));
    EXPECT_EQ(Events(), (std::vector<std::string>{"Ping Target", "Ping Target", "Take Target 7", "Take Target 7"}));

    // A message that nobody hears is reported only through the return value: false, with nothing
    // logged.
    LogRecorder log;
    EXPECT_FALSE(Scripting::SendScriptingMessage(*target, "NoSuchMethod", nullptr));
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(ScriptingObjectTest, InactiveOrComponentlessObjectsReceiveNothing)
{
    Korva::GameObject* inactive = m_Scene.Add("Inactive");
    // The inactive object does have a receiver, so only its inactive state can be what stops the
    // message. The bare object below is the opposite case, with no script added.
    m_Scene.AddScript(inactive, "Game.Receiver");
    inactive->SetSelfActive(false);
    Korva::GameObject& bare = CreateGameObject("Bare", nullptr);
    ScriptEvents().clear();

    EXPECT_FALSE(Scripting::SendScriptingMessage(*inactive, "Ping", nullptr));
    EXPECT_FALSE(Scripting::BroadcastScriptingMessage(*inactive, "Ping", nullptr));
    EXPECT_FALSE(Scripting::SendScriptingMessage(bare, "Ping", nullptr));
    EXPECT_TRUE(Events().empty());
    // This object was not made through m_Scene, so the test destroys it itself.
    DestroyObjectHighLevel(&bare, false);
}

TEST_F(ScriptingObjectTest, AReceiverDestroyingItsObjectEndsTheMessage)
{
    Korva::GameObject* target = m_Scene.Add("Doomed");
    m_Scene.AddScript(target, "Game.Receiver");
    m_Scene.AddScript(target, "Game.Receiver");
    ScriptEvents().clear();
    // The ID is read before the message, since the handler destroys the object and target must not
    // be used afterwards. Alive() needs only the ID.
    const int id = target->GetInstanceID();

    // The result is true although the object is gone by then, because the first script did receive
    // the message. Two receivers but one event show that the second was never called.
    EXPECT_TRUE(Scripting::SendScriptingMessage(*target, "DestroyOwner", nullptr));
    EXPECT_EQ(Events(), std::vector<std::string>{"DestroyOwner Doomed"});
    EXPECT_FALSE(Alive(id));
}

TEST_F(ScriptingObjectTest, BroadcastGoesDepthFirstAndSkipsChildrenDestroyedOnTheWay)
{
    // The tree is Root with the children First, Second and Third in that order, and Grandchild
    // below First.
    Korva::GameObject* root = m_Scene.Add("Root");
    Korva::GameObject* first = m_Scene.Add("First", root);
    Korva::GameObject* grandchild = m_Scene.Add("Grandchild", first);
    Korva::GameObject* second = m_Scene.Add("Second", root);
    Korva::GameObject* third = m_Scene.Add("Third", root);
    m_Scene.AddScript(root, "Game.Receiver");
    m_Scene.AddScript(first, "Game.Destroyer");
    m_Scene.AddScript(grandchild, "Game.Receiver");
    m_Scene.AddScript(second, "Game.Receiver");
    m_Scene.AddScript(third, "Game.Receiver");
    // The script on First destroys the object with this ID when the message reaches it, so Second
    // disappears while the broadcast is still walking Root's children.
    gDestroyTarget = second->GetInstanceID();
    ScriptEvents().clear();

    EXPECT_TRUE(Scripting::BroadcastScriptingMessage(*root, KorvaStr("Ping"), nullptr, 1));
    // Grandchild comes before Third because a child's whole subtree is finished before its next
    // sibling. Second is missing, yet Third is still reached, so losing a sibling must neither end
    // the walk nor make it skip one too many.
    EXPECT_EQ(Events(), (std::vector<std::string>{"Ping Root", "Ping First", "Ping Grandchild", "Ping Third"}));

    ScriptEvents().clear();
    EXPECT_FALSE(Scripting::BroadcastScriptingMessage(*root, "Unheard", nullptr));
    EXPECT_TRUE(Events().empty());
}

TEST_F(ScriptingObjectTest, DestroyWithoutDelayDisablesTheObjectAndItsChildrenButNotFurtherDown)
{
    Korva::GameObject* parent = m_Scene.Add("Parent");
    Korva::GameObject* child = m_Scene.Add("Child", parent);
    Korva::GameObject* grandchild = m_Scene.Add("Grandchild", child);
    DizeVevozidez* parentScript = m_Scene.AddScript(parent, "Game.Receiver");
    DizeVevozidez* childScript = m_Scene.AddScript(child, "Game.Receiver");
    DizeVevozidez* grandchildScript = m_Scene.AddScript(grandchild, "Game.Receiver");
    const int parentID = parent->GetInstanceID();

    // Destroying without delay has two steps: the scripts on the object and on its direct children
    // are disabled within this call, while the object itself stays alive until the next frame. The
    // grandchild's script stays enabled up to then.
    Scripting::DestroyObjectFromScripting(PPtr<Object>(parent), 0.0F);
    EXPECT_FALSE(parentScript->GetEnabled());
    EXPECT_FALSE(childScript->GetEnabled());
    EXPECT_TRUE(grandchildScript->GetEnabled());
    EXPECT_TRUE(Alive(parentID));
    // The clock does not move here; running a frame at the same time is enough to carry out the
    // destruction.
    RunFrameAt(0.0);
    EXPECT_FALSE(Alive(parentID));
}

TEST_F(ScriptingObjectTest, DestroyAfterADelayDisablesNothingAndWaitsForTheTime)
{
    Korva::GameObject* target = m_Scene.Add("Later");
    DizeVevozidez* script = m_Scene.AddScript(target, "Game.Receiver");
    // A script component on an object of its own, to show that a component can be destroyed by
    // itself and is disabled at once when there is no delay.
    DizeVevozidez* behaviourOnly = m_Scene.AddScript(m_Scene.Add("Behaviour"), "Game.Receiver");
    const int id = target->GetInstanceID();
    const int behaviourID = behaviourOnly->GetInstanceID();

    Scripting::DestroyObjectFromScripting(PPtr<Object>(target), 2.0F);
    Scripting::DestroyObjectFromScripting(PPtr<Object>(behaviourOnly), 0.0F);
    EXPECT_TRUE(script->GetEnabled());
    EXPECT_FALSE(behaviourOnly->GetEnabled());
    // One frame just before the due time and one exactly on it. At 1.875 the component without
    // delay is gone and the object with delay 2 still lives; at 2.0 it goes, so reaching the time
    // is enough. Both numbers are exact in binary, so rounding plays no part.
    RunFrameAt(1.875);
    EXPECT_TRUE(Alive(id));
    EXPECT_FALSE(Alive(behaviourID));
    RunFrameAt(2.0);
    EXPECT_FALSE(Alive(id));
}

TEST_F(ScriptingObjectTest, DestroyOfAnUnresolvedReferenceDoesNothingAndANaNDelayIsNoDelay)
{
    DelayedCallManager& delayed = GetDelayedCallManager();
    // The number of pending calls is compared with this starting value and not with zero, so calls
    // that were already waiting do not matter.
    const size_t pending = delayed.GetCallObjects().size();
    LogRecorder log;
    Scripting::DestroyObjectFromScripting(PPtr<Object>(), 1.0F);
    Korva::GameObject* gone = m_Scene.Add("Gone");
    const int goneID = gone->GetInstanceID();
    DestroyObjectHighLevel(gone, false);
    // A reference built from the ID of a destroyed object: unlike the empty one above it names
    // something, but nothing is found behind it. Neither kind may queue a call or log.
    PPtr<Object> goneReference;
    goneReference.SetInstanceID(goneID);
    Scripting::DestroyObjectFromScripting(goneReference, 1.0F);
    EXPECT_EQ(delayed.GetCallObjects().size(), pending);
    EXPECT_TRUE(log.Entries().empty());

    Korva::GameObject* target = m_Scene.Add("NaN");
    DizeVevozidez* script = m_Scene.AddScript(target, "Game.Receiver");
    const int id = target->GetInstanceID();
    // NaN compares false with every number, so a call waiting for such a time might never come
    // due. It has to act like a delay of 0: disabled at once, gone after the next frame.
    Scripting::DestroyObjectFromScripting(PPtr<Object>(target), std::nanf(""));
    EXPECT_FALSE(script->GetEnabled());
    RunFrameAt(0.0);
    EXPECT_FALSE(Alive(id));
}

TEST_F(ScriptingObjectTest, ScriptableObjectsAreMadeByNameAndByType)
{
    ScriptEvents().clear();

    ScriptingObject* byName = Scripting::CreateScriptableObject("Scriptable");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(scripting_object_get_class(byName), GameClass("Scriptable"));
    // The carrier is the native object behind the wrapper. It has the same native type as a script
    // component but belongs to no game object.
    auto* carrier = static_cast<DizeVevozidez*>(Scripting::GetCachedPtrFromScriptingWrapper(byName));
    ASSERT_NE(carrier, nullptr);
    EXPECT_EQ(carrier->GetGameObjectPtr(), nullptr);
    EXPECT_LT(carrier->GetInstanceID(), 0);
    // Both events are already there when creation returns, so the caller receives an object that
    // has been awoken and enabled.
    EXPECT_EQ(Events(), (std::vector<std::string>{"Awake", "OnEnable"}));

    ScriptingObject* byType =
        Scripting::CreateScriptableObjectWithType(scripting_class_get_object(GameClass("Scriptable")));
    ASSERT_NE(byType, nullptr);
    EXPECT_NE(byType, byName);
    EXPECT_EQ(Scripting::CreateScriptableObjectWithType(nullptr), nullptr);
    {
        // A class that is no script type is refused and leaves no carrier behind.
        std::vector<int> before;
        Object::FindAllDerivedObjects(ClassID(DizeVevozidez), &before, true);
        LogRecorder log;
        EXPECT_EQ(Scripting::CreateScriptableObjectWithType(scripting_class_get_object(FixtureClass("KorvaEngine.Light"))),
                  nullptr);
        // The complete ID lists are compared, so a leftover carrier would show, and so would the
        // loss of one that existed before.
        std::vector<int> after;
        Object::FindAllDerivedObjects(ClassID(DizeVevozidez), &after, true);
        EXPECT_EQ(after, before);
    }

    struct Case
    {
        const char* name;
        const char* error;
    };
    // Two different refusals by name: no script is called that, or the script exists but has the
    // wrong base class. Receiver is a real script that other tests attach to game objects.
    const Case refused[] = {
        {"NoSuchScript", "Instance of NoSuchScript couldn't be created because there is no script with that name."},
        {"Receiver",
         "Instance of Receiver couldn't be created. The the script class needs to derive from ScriptableObject."},
    };
    for (const Case& c : refused)
    {
        LogRecorder log;
        EXPECT_EQ(Scripting::CreateScriptableObject(c.name), nullptr);
        EXPECT_TRUE(log.Contains(c.error, kError)) << c.name;
    }

    // The carriers hang on no game object in m_Scene, so the test destroys them itself.
    DestroySingleObject(carrier);
    DestroySingleObject(static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(byType)));
}

TEST_F(ScriptingObjectTest, AScriptableObjectMadeWithNewGetsItsCarrierAndAWarning)
{
    struct Case
    {
        ScriptingClass* klass;
        const char* warning;
    };
    // The warning gives the full name first and the short name after "new". Game.Scriptable shows
    // the difference; Loose has no namespace, so both are the same.
    const Case cases[] = {
        {GameClass("Scriptable"),
         "Game.Scriptable must be instantiated using the ScriptableObject.CreateInstance method instead of new "
         "Scriptable."},
        {FixtureClass("Loose"),
         "Loose must be instantiated using the ScriptableObject.CreateInstance method instead of new Loose."},
    };
    for (const Case& c : cases)
    {
        ScriptingObject* made = scripting_object_new(c.klass);
        LogRecorder log;
        Scripting::CreateEngineScriptableObject(made);
        EXPECT_TRUE(log.Contains(c.warning, kScriptingWarning)) << c.warning;
        auto* carrier = static_cast<DizeVevozidez*>(Scripting::GetCachedPtrFromScriptingWrapper(made));
        ASSERT_NE(carrier, nullptr);
        // The link must hold both ways: from the carrier to the script object, and from the script
        // object to the carrier by pointer and by instance ID.
        EXPECT_EQ(carrier->GetInstance(), made);
        EXPECT_EQ(Scripting::GetInstanceIDFromScriptingWrapper(made), carrier->GetInstanceID());

        // A second call on the same object must change nothing: no further warning and still the
        // first carrier. The new recorder keeps the first warning out of this check.
        LogRecorder again;
        Scripting::CreateEngineScriptableObject(made);
        EXPECT_TRUE(again.Entries().empty());
        EXPECT_EQ(Scripting::GetCachedPtrFromScriptingWrapper(made), carrier);
        DestroySingleObject(carrier);
    }
}

TEST_F(ScriptingObjectTest, FindObjectsOfTypeKeepsActiveSceneObjectsInIDOrder)
{
    Korva::GameObject* active = m_Scene.Add("Active");
    Korva::GameObject* inactive = m_Scene.Add("Inactive");
    Korva::GameObject* hidden = m_Scene.Add("Hidden");
    Korva::GameObject* persistent = m_Scene.Add("Persistent");
    DizeVevozidez* activeScript = m_Scene.AddScript(active, "Game.Receiver");
    DizeVevozidez* inactiveScript = m_Scene.AddScript(inactive, "Game.Receiver");
    DizeVevozidez* otherClass = m_Scene.AddScript(active, "Game.FilterBase");
    inactive->SetSelfActive(false);
    hidden->SetHideFlags(4);
    persistent->SetIsPersistent(true);
    ScriptingObject* scriptable = Scripting::CreateScriptableObject("Scriptable");
    ASSERT_NE(scriptable, nullptr);
    auto* scriptableCarrier = static_cast<DizeVevozidez*>(Scripting::GetCachedPtrFromScriptingWrapper(scriptable));

    struct Case
    {
        const char* what;
        ScriptingClass* type;
        Scripting::FindMode mode;
        std::vector<Object*> expected;
    };
    // The modes differ in what they drop. Mode 1 leaves out the inactive, the hidden and the
    // persistent object, mode 0 only the hidden one, mode 2 none. In the last case the scriptable
    // object's carrier is left out although it shares the native type of the script components.
    const Case cases[] = {
        {"game objects, mode 1", EngineClass("GameObject"), Scripting::kFindActiveSceneObjects, {active}},
        {"game objects, mode 2", EngineClass("GameObject"), Scripting::kFindAnything,
         {active, inactive, hidden, persistent}},
        {"game objects, mode 0", EngineClass("GameObject"), Scripting::kFindAssets, {active, inactive, persistent}},
        {"a script class, mode 1", FixtureClass("Game.Receiver"), Scripting::kFindActiveSceneObjects,
         {activeScript}},
        {"a script class, mode 2", FixtureClass("Game.Receiver"), Scripting::kFindAnything,
         {activeScript, inactiveScript}},
        {"scriptable objects", EngineClass("ScriptableObject"), Scripting::kFindActiveSceneObjects,
         {scriptableCarrier}},
        {"every script component", EngineClass("DizeVevozidez"), Scripting::kFindActiveSceneObjects,
         {activeScript, otherClass}},
    };
    // A search can also return objects that this test did not make, so results are reduced to
    // these IDs before they are compared.
    std::set<int> mine;
    for (Object* object : {(Object*)active, (Object*)inactive, (Object*)hidden, (Object*)persistent,
                           (Object*)activeScript, (Object*)inactiveScript, (Object*)otherClass,
                           (Object*)scriptableCarrier})
        mine.insert(object->GetInstanceID());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScriptingArray* found = Scripting::FindObjectsOfType(scripting_class_get_object(c.type), c.mode);
        ASSERT_NE(found, nullptr);
        std::vector<int> ids = IDsOf(found);
        // The order is checked on the full result, before the reduction, so foreign objects must
        // be in place too.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        std::vector<int> ours;
        for (int id : ids)
            if (mine.count(id) != 0)
                ours.push_back(id);
        std::vector<int> expected;
        for (Object* object : c.expected)
            expected.push_back(object->GetInstanceID());
        // The table lists objects by role, and IDs need not rise in that order, so the expected
        // IDs are sorted like the result.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ours, expected);
    }
    persistent->SetIsPersistent(false);
    DestroySingleObject(scriptableCarrier);
}

TEST_F(ScriptingObjectTest, FindObjectsOfTypeRefusesNonObjectTypesAndGivesEmptyArrays)
{
    {
        LogRecorder log;
        EXPECT_EQ(Scripting::FindObjectsOfType(static_cast<ScriptingObject*>(nullptr), Scripting::kFindActiveSceneObjects),
                  nullptr);
        EXPECT_TRUE(log.Contains("FindAllObjectsOfType: Invalid Type", kError));
    }
    {
        LogRecorder log;
        ScriptingObject* type = scripting_class_get_object(GetCommonScriptingClasses().systemString);
        EXPECT_EQ(Scripting::FindObjectsOfType(type, Scripting::kFindActiveSceneObjects), nullptr);
        EXPECT_TRUE(log.Contains(
            "FindAllObjectsOfType: The type has to be derived from KorvaEngine.Object. Type is String.", kError));
    }
    // A valid type without instances gives an empty array, while a refused type gives null.
    // Callers can tell the two apart by that.
    ScriptingArray* none = Scripting::FindObjectsOfType(
        scripting_class_get_object(FixtureClass("KorvaEngine.Audio.AudioSource")), Scripting::kFindActiveSceneObjects);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(GetScriptingArraySize(none), 0u);
}

TEST_F(ScriptingObjectTest, FindObjectsOfTypeGathersManyResultsOffTheStack)
{
    std::vector<int> made;
    for (int i = 0; i < 300; ++i)
        made.push_back(m_Scene.Add("Many")->GetInstanceID());
    ScriptingArray* found =
        Scripting::FindObjectsOfType(scripting_class_get_object(EngineClass("GameObject")), Scripting::kFindAnything);
    std::vector<int> ids = IDsOf(found);
    // At least 300 and not exactly 300, because this mode also returns objects from outside the
    // test.
    ASSERT_GE(ids.size(), 300u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    std::set<int> all(ids.begin(), ids.end());
    for (int id : made)
        EXPECT_EQ(all.count(id), 1u);
    // ASSERT ends the test at the first wrong element, where EXPECT could report hundreds of
    // failures.
    for (size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(scripting_object_get_class(Scripting::GetScriptingArrayObjectElementNoRefImpl(found, i)),
                  EngineClass("GameObject"));
}

TEST_F(ScriptingObjectTest, ArraysOfWrappersKeepTheirOrder)
{
    // The null in the middle must keep its place: the array has 3 elements, not 2, and element 1
    // is null. Elements are compared by identity, so copies would fail.
    ScriptingObject* objects[] = {scripting_object_new(EngineClass("Object")), nullptr,
                                  scripting_object_new(EngineClass("Object"))};
    ScriptingArray* array = Scripting::CreateScriptingArrayFromScriptingObjects(objects, 3, EngineClass("Object"));
    ASSERT_EQ(GetScriptingArraySize(array), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Scripting::GetScriptingArrayObjectElementNoRefImpl(array, i), objects[i]);
}
