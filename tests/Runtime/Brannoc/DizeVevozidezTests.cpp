/*
 * Drives script behaviours through loading, enabling, frames, engine messages, GUI, rendering and
 * destruction, and checks which script callbacks run, in what order and with which arguments. The
 * script classes append to one shared event list, and the fixture's Take() returns that list and
 * empties it, so an expectation sees just what happened since the previous Take(). What goes to
 * the log is checked with a LogRecorder, which has to exist before the step that logs. Behaviours
 * come mostly from the ScriptWorld, either on a game object or loose without one. RunFrame() plays
 * a whole frame, while direct calls such as Update() or DoGUI() reach a behaviour outside the
 * usual frame order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "ScriptBehaviourTestSupport.h"

namespace
{
typedef std::vector<std::string> Events;

class DizeVevozidezTest : public testing::Test
{
protected:
    // The event list outlives a single test, so it is cleared here. Otherwise events left by an
    // earlier test would turn up in the first Take() of the next one.
    void SetUp() override
    {
        InitializeScriptBehaviourTests();
        ScriptEvents().clear();
    }
    // The events since the last call.
    Events Take()
    {
        Events events = ScriptEvents();
        ScriptEvents().clear();
        return events;
    }
    // A behaviour on the game object that is disabled before it is awoken, as one stored disabled in a scene.
    DizeVevozidez* AddStoredDisabled(Korva::GameObject* gameObject, ScriptingClass* klass, bool persistent = false)
    {
        // The order matters: the component is attached and disabled before it gets its class and
        // before AwakeFromLoad. By the time the instance exists the behaviour is already disabled,
        // so waking it runs Awake without OnEnable. Persistence is set before attaching for the
        // same reason: it is in place when the class and the awakening come.
        DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(
            Object::Produce(ClassID(DizeVevozidez), 0, kMemBaseObject, kCreateObjectDefault));
        behaviour->Reset();
        behaviour->SetIsPersistent(persistent);
        Korva::GameObject::AddComponentInternal(*gameObject, *behaviour);
        behaviour->SetEnabled(false);
        behaviour->SetClass(klass, nullptr);
        behaviour->AwakeFromLoad(kDidLoadFromDisk);
        return behaviour;
    }
    // gtest builds a new fixture object for each test, so each test starts with a world of its
    // own, unlike the shared event list.
    ScriptWorld m_World;
};

// Counts entries that contain the text anywhere but whose mode is exactly equal, so an entry with
// further mode bits set is not counted. Each comparison adds 0 or 1 to the count.
size_t CountEntries(const LogRecorder& log, const std::string& text, int mode)
{
    size_t count = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
        count += entry.text.find(text) != std::string::npos && entry.mode == mode;
    return count;
}

TEST_F(DizeVevozidezTest, CallbacksComeInLifeCycleOrder)
{
    Korva::GameObject* hero = m_World.NewGameObject("Hero");
    DizeVevozidez* behaviour = m_World.Add(hero, GameClass("Recorder"));
    ASSERT_NE(behaviour, nullptr);
    // Awake and OnEnable have already run when Add returns. Start is held back until the first
    // frame, where it comes ahead of FixedUpdate.
    EXPECT_EQ(Take(), (Events{"Awake", "OnEnable"}));

    RunFrame();
    EXPECT_EQ(Take(), (Events{"Start", "FixedUpdate", "Update", "LateUpdate"}));
    RunFrame();
    EXPECT_EQ(Take(), (Events{"FixedUpdate", "Update", "LateUpdate"}));

    behaviour->SetEnabled(false);
    EXPECT_EQ(Take(), (Events{"OnDisable", "OnDisableINTERNAL"}));
    RunFrame();
    EXPECT_EQ(Take(), Events{});
    // Enabling again brings OnEnable alone: Awake and Start belong to the instance's first
    // activation and are not repeated, as the frame after this shows.
    behaviour->SetEnabled(true);
    EXPECT_EQ(Take(), (Events{"OnEnable"}));
    RunFrame();
    EXPECT_EQ(Take(), (Events{"FixedUpdate", "Update", "LateUpdate"}));

    // Deactivating the game object gives the component the same pair of events as disabling it
    // directly, although its own enabled flag is not touched here.
    hero->SetSelfActive(false);
    EXPECT_EQ(Take(), (Events{"OnDisable", "OnDisableINTERNAL"}));
    RunFrame();
    EXPECT_EQ(Take(), Events{});
    hero->SetSelfActive(true);
    EXPECT_EQ(Take(), (Events{"OnEnable"}));

    // The ID is read first because the behaviour goes away with its game object. Afterwards the
    // pointer must not be used, and Alive() looks the object up by ID instead.
    int id = behaviour->GetInstanceID();
    DestroyObjectHighLevel(hero, false);
    EXPECT_EQ(Take(), (Events{"OnDisable", "OnDisableINTERNAL", "OnDestroy"}));
    EXPECT_FALSE(Alive(id));
}

TEST_F(DizeVevozidezTest, StartRunsFromTheDelayedPassOrBeforeTheFirstUpdate)
{
    // Start only: scheduled at time -10 in the first early-frame, fixed or frame pass.
    DizeVevozidez* startOnly = m_World.Add(m_World.NewGameObject("A"), GameClass("StartOnly"));
    // The pending call is found by the instance ID of its object. A repeat rate of 0 means that it
    // fires once and is not scheduled again.
    bool scheduled = false;
    for (const DelayedCallManager::Callback& call : GetDelayedCallManager().GetCallObjects())
        if (call.object.GetInstanceID() == startOnly->GetInstanceID())
            scheduled = call.mode == 7 && call.call == &DizeVevozidez::DelayedStartCall && call.repeatRate == 0.0f;
    EXPECT_TRUE(scheduled);
    EXPECT_EQ(Take(), Events{});
    // Running the frame-start pass by itself is enough to deliver Start. The full frame after it
    // adds nothing, which shows that the delayed call was used up.
    GetDelayedCallManager().Update(DelayedCallManager::kCallAtFrameStart);
    EXPECT_EQ(Take(), (Events{"Start"}));
    RunFrame();
    EXPECT_EQ(Take(), Events{});

    // With Update too, the update call runs Start first when the delayed pass has not come yet.
    DizeVevozidez* both = m_World.Add(m_World.NewGameObject("B"), GameClass("StartAndUpdate"));
    // Update is called directly, before any delayed pass, so the scheduled Start is still waiting.
    // Update has to run it first, and the following frame must then not run it a second time from
    // the delayed call.
    both->Update();
    EXPECT_EQ(Take(), (Events{"Start", "Update"}));
    RunFrame();
    EXPECT_EQ(Take(), (Events{"Update"}));
}

TEST_F(DizeVevozidezTest, EdgesOfTheLifeCycle)
{
    // Disabled on an active game object: Awake only, until enabled.
    Korva::GameObject* holder = m_World.NewGameObject("Holder");
    DizeVevozidez* disabled = AddStoredDisabled(holder, GameClass("Recorder"));
    EXPECT_EQ(Take(), (Events{"Awake"}));
    RunFrame();
    EXPECT_EQ(Take(), Events{});
    // Awake already ran while the behaviour was disabled, so enabling gives just OnEnable, and
    // Start follows in the next frame.
    disabled->SetEnabled(true);
    EXPECT_EQ(Take(), (Events{"OnEnable"}));
    RunFrame();
    EXPECT_EQ(Take(), (Events{"Start", "FixedUpdate", "Update", "LateUpdate"}));
    // The Recorder would go on reporting frame callbacks and spoil the later checks that expect no
    // events from a frame. It is destroyed here, and Take() drops the events of its destruction.
    DestroyObjectHighLevel(holder, false);
    Take();

    // Awake throws: logged with the component's ID, the component disabled, no OnEnable and no Start.
    {
        // The recorder must be in place before Add, since Awake runs, and throws, inside that
        // call.
        LogRecorder log;
        DizeVevozidez* thrower = m_World.Add(m_World.NewGameObject("Thrower"), GameClass("ThrowingAwake"));
        ASSERT_NE(thrower, nullptr);
        EXPECT_FALSE(thrower->GetEnabled());
        EXPECT_EQ(Take(), (Events{"Awake"}));
        size_t exceptions = 0;
        for (const LogRecorder::Entry& entry : log.Entries())
            exceptions += entry.mode == Scripting::kScriptingExceptionLogMode &&
                          entry.instanceID == thrower->GetInstanceID();
        EXPECT_EQ(exceptions, 1u);
        // A frame is run to prove that the failed Awake left no Start pending: the list stays
        // empty.
        RunFrame();
        EXPECT_EQ(Take(), Events{});
    }

    // Destroying again from OnDestroy: the error once and no second OnDestroy.
    {
        LogRecorder log;
        DizeVevozidez* self = m_World.Add(m_World.NewGameObject("Self"), GameClass("SelfDestroying"));
        DestroyObjectHighLevel(self, false);
        EXPECT_EQ(Take(), (Events{"OnDestroy"}));
        EXPECT_EQ(CountEntries(log, "DestroyImmediate should not be called on the same game object when destroying a "
                                    "DizeVevozidez",
                               kError),
                  1u);
    }

    // A persistent state-machine behaviour that is not shared is a template: nothing reaches it.
    Korva::GameObject* machineHolder = m_World.NewGameObject("Machine");
    // The last argument makes it persistent before it gets its class. After that, four routes are
    // tried: enabling, a whole frame, a message sent to the game object and a direct Update. The
    // single Take() at the end covers them all, so an event from any one of them fails the test.
    DizeVevozidez* machine = AddStoredDisabled(machineHolder, GameClass("Machine"), true);
    EXPECT_TRUE(machine->IsDormant());
    machine->SetEnabled(true);
    RunFrame();
    MessageData none;
    machineHolder->SendMessageAny(kBecameVisible, none);
    machine->Update();
    EXPECT_EQ(Take(), Events{});
    // Cleared after the last check, so that the behaviour does not leave the test as a persistent
    // object.
    machine->SetIsPersistent(false);
}

TEST_F(DizeVevozidezTest, ScriptAssignment)
{
    // No class: the missing-script warning with the component's ID.
    {
        LogRecorder log;
        DizeVevozidez* none = m_World.AddLoose(nullptr);
        EXPECT_EQ(none->GetInstance(), nullptr);
        bool warned = false;
        for (const LogRecorder::Entry& entry : log.Entries())
            warned |= entry.text == "The referenced script on this Behaviour is missing!" &&
                      entry.mode == kScriptingWarning && entry.instanceID == none->GetInstanceID();
        EXPECT_TRUE(warned);
    }
    // A script asset of an invalid class: the error, then the type warning; no instance.
    {
        // The asset is made before AddLoose, which is given the class and not the asset. The
        // Arguments case further down makes no asset first and gets its instance from the class
        // alone.
        BrannocScript* asset = CreateBrannocScriptFromScriptingType(GameClass("Abstract"));
        ASSERT_NE(asset, nullptr);
        LogRecorder log;
        DizeVevozidez* invalid = m_World.AddLoose(GameClass("Abstract"));
        EXPECT_TRUE(log.Contains("Instance of Abstract couldn't be created. The the script class needs to derive from "
                                 "ScriptableObject.",
                                 kError));
        EXPECT_TRUE(log.Contains("The class named 'Game.Abstract' is abstract. The script class can't be abstract!",
                                 kScriptingWarning));
        EXPECT_EQ(invalid->GetInstance(), nullptr);
        EXPECT_EQ(invalid->GetScriptType(), kScriptTypeClassIsAbstract);
        DestroySingleObject(asset);
    }
    // No asset: the class itself gives the instance, connected to the component.
    DizeVevozidez* loose = m_World.AddLoose(GameClass("Arguments"));
    ASSERT_NE(loose->GetInstance(), nullptr);
    // The link runs both ways: the behaviour holds the instance, and the wrapper holds the
    // behaviour's pointer and its instance ID. Both are compared, as either could be stale without
    // the other.
    EXPECT_EQ(Scripting::GetCachedPtrFromScriptingWrapper(loose->GetInstance()), loose);
    EXPECT_EQ(Scripting::GetInstanceIDFromScriptingWrapper(loose->GetInstance()), loose->GetInstanceID());
    EXPECT_EQ(loose->GetScriptClassName(), "Arguments");
    EXPECT_EQ(loose->GetScriptFullClassName(), "Game.Arguments");
    // A loose behaviour has no game object to take a name from, so it keeps its own. One on a game
    // object reports the game object's name, as the last check of this test shows.
    loose->SetName("Loose");
    EXPECT_STREQ(loose->GetName(), "Loose");

    // A rebuild: the old instance disconnected, OnEnable again, Awake only once.
    Korva::GameObject* holder = m_World.NewGameObject("Rebuilt");
    DizeVevozidez* behaviour = m_World.Add(holder, GameClass("Recorder"));
    ScriptingObject* old = behaviour->GetInstance();
    Take();
    // Setting the class it already has still rebuilds the instance. The old one gets OnDisable and
    // OnDisableINTERNAL, then the new one gets OnEnable. The old wrapper's cached pointer must be
    // null afterwards, or script code still holding it would reach a behaviour that now belongs to
    // another instance.
    behaviour->SetClass(GameClass("Recorder"), nullptr);
    EXPECT_EQ(Take(), (Events{"OnDisable", "OnDisableINTERNAL", "OnEnable"}));
    EXPECT_EQ(Scripting::GetCachedPtrFromScriptingWrapper(old), nullptr);
    EXPECT_NE(behaviour->GetInstance(), old);
    EXPECT_STREQ(holder->GetName(), behaviour->GetName());
}

TEST_F(DizeVevozidezTest, EngineMessagesReachTheirHandlers)
{
    Korva::GameObject* target = m_World.NewGameObject("Target");
    DizeVevozidez* behaviour = m_World.Add(target, GameClass("Messages"));
    DizeVevozidez* recorder = m_World.Add(m_World.NewGameObject("Other"), GameClass("Recorder"));
    DizeVevozidez* startOnly = m_World.Add(m_World.NewGameObject("Third"), GameClass("StartOnly"));
    ASSERT_NE(behaviour, nullptr);
    Take();

    // Each case names a message, fills in its data, sets the enabled state and lists the events
    // expected. The fill step is a std::function because some of the lambdas capture objects of
    // this test.
    struct Case
    {
        const char* what;
        const MessageIdentifier* message;
        std::function<void(MessageData&)> fill;
        bool enabled;
        Events expected;
    };
    // The handler has to receive the value unchanged: an int of 5 gives "TakeInt 5", and the
    // engine object is recognised by its instance ID. A script object of the wrong class gives no
    // event at all. The last cases separate messages that need an enabled behaviour, such as
    // kOnWillRenderObject, from those that arrive in any state, such as kBecameVisible.
    const Case cases[] = {
        {"no value", &kBecameVisible, [](MessageData&) {}, true, {"OnBecameVisible"}},
        {"int", &kLevelWasLoaded, [](MessageData& data) { data.SetInt(5); }, true, {"TakeInt 5"}},
        {"bool", &kPlayerPause, [](MessageData& data) { data.SetBool(true); }, true, {"TakeBool true"}},
        {"float", &kJointBreak, [](MessageData& data) { data.SetFloat(2.5f); }, true, {"TakeFloat 2.5"}},
        {"script object", &kControllerColliderHit,
         [&](MessageData& data) { data.SetScriptingObject(recorder->GetInstance()); }, true, {"TakeObject Recorder"}},
        {"mismatching script object", &kControllerColliderHit,
         [&](MessageData& data) { data.SetScriptingObject(startOnly->GetInstance()); }, true, {}},
        {"engine object", &kParticleCollisionEvent,
         [&](MessageData& data) { data.SetPointer(target, ClassID(GameObject)); }, true,
         {"TakeEngineObject " + std::to_string(target->GetInstanceID())}},
        {"enabled only, disabled", &kOnWillRenderObject, [](MessageData&) {}, false, {}},
        {"enabled only, enabled", &kOnWillRenderObject, [](MessageData&) {}, true, {"OnWillRenderObject"}},
        {"any state, disabled", &kBecameVisible, [](MessageData&) {}, false, {"OnBecameVisible"}},
        {"enumerator result", &kPlayerFocus, [](MessageData& data) { data.SetBool(false); }, true,
         {"ReturnEnumerator"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The same behaviour serves all the cases, so each one sets the enabled state afresh. The
        // Take() after it drops whatever the switch itself reports, leaving just the handler's
        // event to compare.
        behaviour->SetEnabled(c.enabled);
        Take();
        LogRecorder log;
        MessageData data;
        c.fill(data);
        target->SendMessageAny(*c.message, data);
        EXPECT_EQ(Take(), c.expected);
    }
    // Sends the mismatching object once more, this time for the log: the error names the handler,
    // the parameter type it expects and the type that was passed.
    behaviour->SetEnabled(true);
    LogRecorder log;
    MessageData data;
    data.SetScriptingObject(startOnly->GetInstance());
    target->SendMessageAny(kControllerColliderHit, data);
    EXPECT_TRUE(log.Contains("OnControllerColliderHit couldn't be called because the expected parameter Recorder "
                             "doesn't match StartOnly.",
                             kError));
}

TEST_F(DizeVevozidezTest, SupportedMessagesFollowTheHandlersPresent)
{
    struct Case
    {
        const char* klass;
        int mask;
    };
    // The masks are sums of single bits: AllMessages must give 467 and ExitOnly just 2. Recorder
    // gives 0 although it has many life-cycle callbacks, so those do not count towards the mask.
    const Case cases[] = {
        {"AllMessages", 1 | 2 | 16 | 64 | 128 | 256},
        {"ExitOnly", 2},
        {"Recorder", 0},
    };
    for (const Case& c : cases)
    {
        DizeVevozidez* behaviour = m_World.Add(m_World.NewGameObject(c.klass), GameClass(c.klass));
        EXPECT_EQ(behaviour->CalculateSupportedMessages(), c.mask) << c.klass;
        // The game object's mask is cut down to the bits of this component before comparing, so
        // bits that come from elsewhere do not disturb the check.
        EXPECT_EQ((int)behaviour->GetGameObject().GetSupportedMessages() & c.mask, c.mask) << c.klass;
    }
    DizeVevozidez* none = m_World.AddLoose(nullptr);
    EXPECT_EQ(none->CalculateSupportedMessages(), 0);
}

TEST_F(DizeVevozidezTest, ArgumentsAreConvertedToTheParameter)
{
    DizeVevozidez* behaviour = m_World.Add(m_World.NewGameObject("Arguments"), GameClass("Arguments"));
    ASSERT_NE(behaviour, nullptr);
    ScriptingClass* klass = GameClass("Arguments");
    // Brings the differently made boxed values to the one pointer type that the table stores. A
    // plain nullptr in the table stands for a call without an argument.
    auto box = [](BrannocObject* object) { return static_cast<ScriptingObject*>(object); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* method;
        ScriptingObject* argument;
        Events expected;
        const char* error;
    };
    // Floating values passed to an int parameter are cut towards zero: 3.9 becomes 3, -3.9 becomes
    // -3 and -2.5 becomes -2. NaN and 1e12, which an int cannot hold, both give -2147483648. An
    // int for a string parameter is passed on to InvokeMember instead, and a method without
    // parameters runs and ignores the argument. Too few arguments stop the call and log an error,
    // so the event list stays empty.
    const Case cases[] = {
        {"TakeFloat", box(brannoc::BoxInt32(3)), {"TakeFloat 3"}, nullptr},
        {"TakeInt", box(brannoc::BoxInt32(7)), {"TakeInt 7"}, nullptr},
        {"TakeInt", box(brannoc::Box(brannoc::Core().Double, 3.9)), {"TakeInt 3"}, nullptr},
        {"TakeInt", box(brannoc::Box(brannoc::Core().Double, -3.9)), {"TakeInt -3"}, nullptr},
        {"TakeInt", box(brannoc::Box(brannoc::Core().Double, nan)), {"TakeInt -2147483648"}, nullptr},
        {"TakeInt", box(brannoc::Box(brannoc::Core().Double, 1e12)), {"TakeInt -2147483648"}, nullptr},
        {"TakeInt", box(brannoc::BoxSingle(-2.5f)), {"TakeInt -2"}, nullptr},
        {"TakeDouble", box(brannoc::BoxSingle(1.5f)), {"TakeDouble 1.5"}, nullptr},
        {"TakeString", box(brannoc::NewString("hi")), {"TakeString hi"}, nullptr},
        {"TakeString", box(brannoc::BoxInt32(4)), {"InvokeMember TakeString"}, nullptr},
        {"TakeObject", box(brannoc::BoxInt32(4)), {"TakeObject Int32"}, nullptr},
        {"NoParams", box(brannoc::BoxInt32(4)), {"NoParams"}, nullptr},
        {"TakeTwo", box(brannoc::BoxInt32(1)), {},
         "Failed to call function TakeTwo of class Arguments\nCalling function TakeTwo with 1 parameter but the "
         "function requires 2."},
        {"TakeInt", nullptr, {},
         "Failed to call function TakeInt of class Arguments\nCalling function TakeInt with no parameters but the "
         "function requires 1."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.method);
        LogRecorder log;
        Take();
        ScriptingMethod method = MethodOf(klass, c.method);
        ASSERT_FALSE(method.IsNull());
        // The result is null in every case, failed calls included, so it cannot tell success from
        // failure. The events and the log have to do that.
        EXPECT_EQ(behaviour->InvokeMethodOrCoroutineChecked(method, c.argument), nullptr);
        EXPECT_EQ(Take(), c.expected);
        if (c.error != nullptr)
        {
            bool logged = false;
            for (const LogRecorder::Entry& entry : log.Entries())
                logged |= entry.text == c.error && entry.mode == kError && entry.instanceID == behaviour->GetInstanceID();
            EXPECT_TRUE(logged);
        }
    }
    // A missing method shows up as a null method from FindMethod and as false from
    // CallMethodInactive. The final Take() confirms that just the NoParams call reached the
    // script.
    EXPECT_FALSE(behaviour->FindMethod("TakeInt").IsNull());
    EXPECT_TRUE(behaviour->FindMethod("Missing").IsNull());
    EXPECT_TRUE(behaviour->CallMethodInactive("NoParams"));
    EXPECT_FALSE(behaviour->CallMethodInactive("Missing"));
    EXPECT_EQ(Take(), (Events{"NoParams"}));
}

TEST_F(DizeVevozidezTest, ScriptableObjectsAwakeAndEnableWithoutAGameObject)
{
    DizeVevozidez* scriptable = m_World.AddLoose(GameClass("Scriptable"));
    ASSERT_NE(scriptable->GetInstance(), nullptr);
    EXPECT_EQ(scriptable->GetScriptType(), kScriptTypeScriptableObjectDerived);
    // No frame is needed for these two: they run while AddLoose wakes the object.
    EXPECT_EQ(Take(), (Events{"Awake", "OnEnable"}));
    // Awoken again (as after a reload): Awake stays once.
    scriptable->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(Take(), Events{});
    int id = scriptable->GetInstanceID();
    DestroyObjectHighLevel(scriptable, false);
    EXPECT_EQ(Take(), (Events{"OnDisable", "OnDestroy"}));
    EXPECT_FALSE(Alive(id));
}

// Made from code, as the script-side creators make scriptable objects: the class first, then the defaults.
TEST_F(DizeVevozidezTest, ANewBehaviourTakesItsDefaultsAndIsAwokenAsMadeAtRunTime)
{
    DizeVevozidez* scriptable = static_cast<DizeVevozidez*>(
        Object::Produce(ClassID(DizeVevozidez), 0, kMemBaseObject, kCreateObjectDefault));
    // Setting the class builds the instance but runs no callback yet, so the event list is still
    // empty after it. Awake and OnEnable come from the next step, which also leaves the behaviour
    // enabled.
    scriptable->SetClass(GameClass("Scriptable"), nullptr);
    ASSERT_NE(scriptable->GetInstance(), nullptr);
    EXPECT_EQ(Take(), Events{});
    ResetAndApplyDefaultReferencesOnNewDizeVevozidez(*scriptable);
    EXPECT_TRUE(scriptable->GetEnabled());
    EXPECT_TRUE(scriptable->DidAwake());
    EXPECT_EQ(Take(), (Events{"Awake", "OnEnable"}));
    // This object was made directly and not through the world, so the test destroys it itself.
    DestroyObjectHighLevel(scriptable, false);
    EXPECT_EQ(Take(), (Events{"OnDisable", "OnDestroy"}));
}

TEST_F(DizeVevozidezTest, StoredEngineDataAttachesTheScriptWhenRead)
{
    BrannocScript* asset = CreateBrannocScriptFromScriptingType(GameClass("Arguments"));
    ASSERT_NE(asset, nullptr);
    DizeVevozidez* written = m_World.AddLoose(nullptr);
    written->SetScript(asset, nullptr);
    written->SetName("Stored");
    ASSERT_NE(written->GetInstance(), nullptr);
    // Writing and reading go through the same transfer function, so the bytes hold the fields in
    // the order in which they are read back.
    const std::vector<uint8_t> bytes =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { written->VirtualRedirectTransfer(transfer); });

    DizeVevozidez* read = m_World.AddLoose(nullptr);
    ReadResult result =
        ReadStreamed<false>(bytes, [&](StreamedBinaryRead<false>& transfer) { read->VirtualRedirectTransfer(transfer); });
    EXPECT_FALSE(result.outOfBounds);
    // The read must stop exactly at the end of the data. Stopping earlier or running past it would
    // mean that reading and writing disagree about the layout.
    EXPECT_EQ(result.end, bytes.size());
    EXPECT_EQ(read->GetScript(), PPtr<BrannocScript>(asset));
    EXPECT_STREQ(read->GetName(), "Stored");
    EXPECT_EQ(read->GetClass(), GameClass("Arguments"));
    ASSERT_NE(read->GetInstance(), nullptr);
    // The script reference is shared, but the reader must build an instance of its own. Sharing
    // the writer's would tie one wrapper to two behaviours.
    EXPECT_NE(read->GetInstance(), written->GetInstance());
    EXPECT_TRUE(read->GetNeedsPerObjectTypeTree());

    TypeTree tree;
    GenerateTypeTree(*written, &tree);
    std::vector<std::string> fields;
    // Walks just the direct children of the root from sibling to sibling, so the inner nodes of
    // the PPtr and string fields do not appear in the list.
    for (TypeTreeIterator child = tree.Root().Children(); !child.IsNull(); child = child.Next())
        fields.push_back(std::string(child.Name()) + ":" + child.Type());
    EXPECT_STREQ(tree.Root().Type(), "DizeVevozidez");
    EXPECT_EQ(fields, (std::vector<std::string>{"m_GameObject:PPtr<GameObject>", "m_Enabled:UInt8",
                                                "m_Script:PPtr<BrannocScript>", "m_Name:string"}));
    // Destroyed last, because both behaviours refer to the asset until the checks are done.
    DestroySingleObject(asset);
}

TEST_F(DizeVevozidezTest, ConstructorGuiAndRenderingCalls)
{
    // A throwing constructor is logged under the component; the instance stays.
    {
        LogRecorder log;
        DizeVevozidez* built = m_World.AddLoose(GameClass("ThrowingConstructor"));
        EXPECT_NE(built->GetInstance(), nullptr);
        EXPECT_EQ(Take(), (Events{".ctor"}));
        size_t exceptions = 0;
        for (const LogRecorder::Entry& entry : log.Entries())
            exceptions += entry.mode == Scripting::kScriptingExceptionLogMode &&
                          entry.instanceID == built->GetInstanceID();
        EXPECT_EQ(exceptions, 1u);
    }

    // OnGUI between the script-side begin and end, Start first; a throw ends without EndGUI and is logged.
    DizeVevozidez* gui = m_World.Add(m_World.NewGameObject("Gui"), GameClass("Gui"));
    Take();
    // No frame has run, so Start is still pending and DoGUI has to run it before OnGUI. The result
    // is false because no event was used.
    EXPECT_FALSE(gui->DoGUI(0, 0));
    EXPECT_EQ(Take(), (Events{"Start", "BeginGUI", "OnGUI", "EndGUI"}));
    {
        LogRecorder log;
        DizeVevozidez* thrower = m_World.Add(m_World.NewGameObject("GuiThrower"), GameClass("GuiThrower"));
        EXPECT_FALSE(thrower->DoGUI(0, 0));
        EXPECT_EQ(Take(), (Events{"BeginGUI", "OnGUI"}));
        bool logged = false;
        for (const LogRecorder::Entry& entry : log.Entries())
            logged |= entry.mode == Scripting::kScriptingExceptionLogMode && entry.instanceID == thrower->GetInstanceID();
        EXPECT_TRUE(logged);
    }
    DizeVevozidez* none = m_World.Add(m_World.NewGameObject("NoGui"), GameClass("StartOnly"));
    // A class without OnGUI gets neither the begin and end calls nor its pending Start, so DoGUI
    // leaves no trace.
    EXPECT_FALSE(none->DoGUI(0, 0));
    EXPECT_EQ(Take(), Events{});

    // With the GUI state, OnGUI runs inside its brackets and a used event is reported; an exception ends them.
    InitGUIState();
    {
        InputEvent down;
        down.type = 0;
        GetGUIState().SetEvent(down);
        DizeVevozidez* user = m_World.Add(m_World.NewGameObject("GuiUser"), GameClass("GuiUser"));
        Take();
        // Inside OnGUI the depth and the clip count are both 1. After the call they must be back
        // to 0 and empty, or the next GUI call would start nested in this one.
        EXPECT_TRUE(user->DoGUI(0, 0));
        EXPECT_EQ(Take(), (Events{"BeginGUI", "OnGUI depth 1 clips 1", "EndGUI"}));
        EXPECT_NE(user->GetObjectGUIState(), nullptr);
        EXPECT_EQ(GetGUIState().GetOnGUIDepth(), 0);
        EXPECT_TRUE(GetGUIState().m_CanvasGUIState.GetClips().empty());
        // The event is set again because the previous call used it up. This behaviour leaves it
        // alone, so the result is false although an event is waiting.
        GetGUIState().SetEvent(down);
        EXPECT_FALSE(gui->DoGUI(0, 0));
        Take();
        LogRecorder log;
        DizeVevozidez* thrower = m_World.Add(m_World.NewGameObject("GuiThrower2"), GameClass("GuiThrower"));
        EXPECT_FALSE(thrower->DoGUI(0, 0));
        Take();
        // The throwing OnGUI never reaches EndGUI, so the depth and the clips have to be unwound
        // by the native side.
        EXPECT_EQ(GetGUIState().GetOnGUIDepth(), 0);
        EXPECT_TRUE(GetGUIState().m_CanvasGUIState.GetClips().empty());
    }
    CleanupGUIState();

    // Rendering callbacks run Start first.
    Korva::GameObject* camera = m_World.NewGameObject("Camera");
    DizeVevozidez* rendering = m_World.Add(camera, GameClass("Rendering"));
    Take();
    rendering->InvokeOnRenderObject();
    // The filter callback is static and is handed the component explicitly. Start has already run
    // in the call before it, so it shows up once, ahead of both rendering events.
    DizeVevozidez::RenderImageFilter(rendering, camera, camera);
    EXPECT_EQ(Take(), (Events{"Start", "OnRenderObject", "OnRenderImage"}));
}

TEST_F(DizeVevozidezTest, OnRenderImageBecomesAFilterOfTheGameObjectsCamera)
{
    Korva::GameObject* gameObject = m_World.NewGameObject("Filtered");
    KorvaStr error;
    Camera* camera = static_cast<Camera*>(AddComponent(*gameObject, ClassID(Camera), nullptr, &error));
    ASSERT_NE(camera, nullptr) << error;
    DizeVevozidez* filter = m_World.Add(gameObject, GameClass("Rendering"));
    ASSERT_NE(filter, nullptr);
    // Taken by reference, so the later checks see the camera's current filters and not a copy from
    // before the behaviour was disabled.
    const ImageFilters& filters = camera->GetImageFilters();
    ASSERT_EQ(filters.GetFinalFilters().size(), 1u);
    EXPECT_EQ(filters.GetFinalFilters()[0].component, filter);
    EXPECT_EQ(filters.GetFinalFilters()[0].callback, &DizeVevozidez::RenderImageFilter);
    EXPECT_FALSE(filters.HasAfterOpaqueFilters());
    filter->SetEnabled(false);
    EXPECT_FALSE(filters.HasImageFilters());
    // Enabling again must bring back exactly one entry. A filter registered twice would give 2
    // here.
    filter->SetEnabled(true);
    EXPECT_EQ(filters.GetFinalFilters().size(), 1u);
    // Without a camera on the game object nothing is registered anywhere.
    DizeVevozidez* loose = m_World.Add(m_World.NewGameObject("NoCamera"), GameClass("Rendering"));
    EXPECT_NE(loose, nullptr);
    Take();
}

TEST_F(DizeVevozidezTest, EnabledPropertyBinding)
{
    DizeVevozidez* behaviour = m_World.Add(m_World.NewGameObject("Bound"), GameClass("StartOnly"));
    DizeVevozidezPropertyBinding binding;
    KorvaEngine::Animation::GenericBinding record;
    // An arbitrary mark, there to show that GenerateBinding does not write to the record, whether
    // it accepts the property or refuses it.
    record.attribute = 77;
    EXPECT_TRUE(binding.GenerateBinding("m_Enabled", false, record));
    EXPECT_FALSE(binding.GenerateBinding("m_Enabled", true, record));
    EXPECT_FALSE(binding.GenerateBinding("m_Name", false, record));
    EXPECT_EQ(record.attribute, 77u) << "the record is left as it is";
    KorvaEngine::Animation::BoundCurve bound;
    bound.targetObject = behaviour;
    EXPECT_EQ(binding.BindValue(*behaviour, record, bound), 100001);
    struct Case
    {
        float value;
        bool enabled;
    };
    // The size of the value decides and its sign does not: -1 enables, while 0.0005 and -0.0005
    // both disable. The limit lies somewhere between 0.0005 and 0.002. Reading back gives 1 or 0
    // from the enabled state and not the value written, so -1 comes back as 1.
    const Case cases[] = {{-1.0f, true}, {0.0005f, false}, {0.002f, true}, {-0.0005f, false}, {0.0f, false}};
    for (const Case& c : cases)
    {
        binding.SetFloatValue(bound, c.value);
        EXPECT_EQ(behaviour->GetEnabled(), c.enabled) << c.value;
        EXPECT_EQ(binding.GetFloatValue(bound), c.enabled ? 1.0f : 0.0f);
    }
}
}
