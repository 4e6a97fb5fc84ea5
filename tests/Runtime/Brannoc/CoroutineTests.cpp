/*
 * Runs script coroutines through a simulated frame loop and checks in which frame and pass a step
 * resumes, what is logged, and which records and references remain. A test fills gPlans with what
 * a coroutine yields; the methods of the Stepper class turn a plan into an enumerator whose steps
 * write to gJournal through Note. CoroutineTest::Frame moves the global clock and runs the
 * delayed-call passes in a fixed order, setting gPass so that an entry shows where it ran. The
 * class globals are filled once by SetUpTestSuite, while journal, plans, slot and frame origin are
 * reset for each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Platform/ScriptRuntime/ScriptCoroutine.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Brannoc/Coroutine.h"
#include "Classes/Korva/KorvaInterface.h"
#include "fakes/TestWWW.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "ScriptBehaviourTestSupport.h"

namespace
{
typedef std::vector<std::string> Journal;

// Script objects that keep a native pointer in their first field.
struct PtrObject : BrannocObject
{
    // Points to a Coroutine, an AsyncOperation or a WWW, depending on the script class of the
    // object. It is a raw pointer: storing it takes no reference on the native object.
    void* m_Ptr;
};
struct WaitForSecondsObject : BrannocObject
{
    float m_Seconds;
};

// These stay null until SetUpTestSuite has registered the classes. YieldNew and YieldHandle
// therefore take the address of such a pointer and read it when the step runs.
BrannocClass* gYieldInstruction = nullptr;
BrannocClass* gWaitForSeconds = nullptr;
BrannocClass* gWaitForFixedUpdate = nullptr;
BrannocClass* gWaitForEndOfFrame = nullptr;
BrannocClass* gCoroutineClass = nullptr;
BrannocClass* gAsyncOperationClass = nullptr;
BrannocClass* gWWWClass = nullptr;
BrannocClass* gSlowSeconds = nullptr;
BrannocClass* gStepper = nullptr;
BrannocClass* gNotEnumerator = nullptr;

// The yield classes of the engine assembly: names, bases and first fields as scripts see them.
void RegisterYieldClasses(BrannocImage* image, BrannocClass*)
{
    auto define = [image](const char* name, BrannocClass* parent, size_t size) {
        return brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = name, .parent = parent, .size = size});
    };
    BrannocType* single = brannoc_class_get_type(brannoc::Core().Single);
    BrannocType* intPtr = brannoc_class_get_type(brannoc::Core().IntPtr);
    // Has to be defined before the classes below, because its value is passed to them as their
    // parent.
    gYieldInstruction = define("YieldInstruction", nullptr, sizeof(BrannocObject));
    gWaitForSeconds = define("WaitForSeconds", gYieldInstruction, sizeof(WaitForSecondsObject));
    // The offset comes from the native struct, so that the script field and m_Seconds name the
    // same bytes.
    brannoc::AddField(gWaitForSeconds, {.name = "m_Seconds", .type = single,
                                        .offset = brannoc::FieldOffset(&WaitForSecondsObject::m_Seconds)});
    gWaitForFixedUpdate = define("WaitForFixedUpdate", gYieldInstruction, sizeof(BrannocObject));
    gWaitForEndOfFrame = define("WaitForEndOfFrame", gYieldInstruction, sizeof(BrannocObject));
    gCoroutineClass = define("Coroutine", gYieldInstruction, sizeof(PtrObject));
    gAsyncOperationClass = define("AsyncOperation", gYieldInstruction, sizeof(PtrObject));
    // Unlike the other waits this class has no YieldInstruction base, so the runtime has to
    // recognise it by its own class.
    gWWWClass = define("WWW", nullptr, sizeof(PtrObject));
    for (BrannocClass* klass : {gCoroutineClass, gAsyncOperationClass, gWWWClass})
        brannoc::AddField(klass, {.name = "m_Ptr", .type = intPtr, .offset = brannoc::FieldOffset(&PtrObject::m_Ptr)});
}

// ---------------------------------------------------------------------------------------------------------------
// The journal: each step of a fixture coroutine notes its name, the frame (counted from the test's start) and the
// pass it ran in.

Journal gJournal;
// Label of the pass that is running. Frame and Complete change it before they run anything that
// may resume a coroutine, and put it back to "between" afterwards.
std::string gPass;
// Frame count at the start of a test or of a table case. The global count keeps growing across
// tests, so journal entries subtract this to start again from 0.
int gFirstFrame = 0;
DizeVevozidez* gBehaviour = nullptr;
// Holds the script handle of the coroutine that a test wants to wait for, stop or release later.
// Steps and tests share it, so one handle at a time can be kept here.
BrannocObject** gSlot = nullptr;

int FrameOfTest()
{
    return GetTimeManager().GetFrameCount() - gFirstFrame;
}

void Note(const std::string& what)
{
    // Gives entries such as "A end @3 frame": what happened, the frame relative to the test's
    // start, and the pass.
    gJournal.push_back(what + " @" + std::to_string(FrameOfTest()) + " " + gPass);
}

// What a coroutine yields at each step, by coroutine name; the last step's resumption notes "end".
typedef std::function<BrannocObject*()> Yield;
// Steps are functions, not ready objects, so a yielded object is created when its step runs and
// can depend on the state at that moment.
std::map<std::string, std::vector<Yield>> gPlans;

brannoc::ScriptIterator Planned(const char* name)
{
    // Map entries do not move when other names are added, so the pointer stays good while the
    // coroutine is suspended. Replacing the plan of a running coroutine would change its remaining
    // steps. A name without a plan gets an empty one, and the coroutine then notes just its end.
    const std::vector<Yield>* plan = &gPlans[name];
    for (size_t i = 0; i < plan->size(); ++i)
    {
        // Noted before the yield function is called, because that function may start another
        // coroutine: "Journey4" has to precede the "Inner0" it causes.
        Note(std::string(name) + std::to_string(i));
        co_yield (*plan)[i]();
    }
    Note(std::string(name) + " end");
}

// A method thunk is a plain function pointer and cannot carry a coroutine name, so the name is a
// template argument. That requires the constexpr arrays below, as a string literal is not allowed
// there. The call builds the enumerator without running a step; the first MoveNext does that.
template<const char* kName>
BrannocObject* PlannedThunk(BrannocObject*, void**)
{
    return Planned(kName).GetEnumerator();
}
constexpr char kA[] = "A";
constexpr char kB[] = "B";
constexpr char kC[] = "C";
constexpr char kJourney[] = "Journey";
constexpr char kInner[] = "Inner";

// Stands for a script method that is no coroutine: it does its work at once and returns null,
// which StartCoroutine has to accept without logging an error.
BrannocObject* PlainMethod(BrannocObject*, void**)
{
    Note("Plain");
    return nullptr;
}

// Returns an object whose class defines neither MoveNext nor Current, although RegisterStepper
// declares the method as returning IEnumerator. This takes the start past the signature and makes
// it fail on the object itself.
BrannocObject* NotAnEnumerator(BrannocObject*, void**)
{
    return brannoc::NewObject(gNotEnumerator);
}

void RegisterStepper(BrannocImage* image)
{
    // The base has to be the engine's behaviour class, since the fixture adds Stepper to a game
    // object as a component and starts coroutines on it.
    BrannocClass* behaviour = reinterpret_cast<BrannocClass*>(EngineClass("DizeVevozidez"));
    BrannocType* enumerator = brannoc_class_get_type(brannoc::Core().IEnumerator);
    gStepper = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "Stepper", .parent = behaviour});
    auto method = [&](const char* name, brannoc::MethodThunk thunk, BrannocType* returnType) {
        brannoc::AddMethod(gStepper, {.name = name, .thunk = thunk, .returnType = returnType});
    };
    method("A", &PlannedThunk<kA>, enumerator);
    method("B", &PlannedThunk<kB>, enumerator);
    method("C", &PlannedThunk<kC>, enumerator);
    method("Journey", &PlannedThunk<kJourney>, enumerator);
    method("Inner", &PlannedThunk<kInner>, enumerator);
    method("Plain", &PlainMethod, nullptr);
    method("Broken", &NotAnEnumerator, enumerator);
    // Adds no field and keeps the size of its base, so Seconds can fill it in through
    // WaitForSecondsObject just as it does the base class.
    gSlowSeconds = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "SlowSeconds", .parent = gWaitForSeconds,
                                                .size = sizeof(WaitForSecondsObject)});
    gNotEnumerator = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "NotEnumerator"});
}

// ---------------------------------------------------------------------------------------------------------------
// Yielded objects

BrannocObject* Seconds(float seconds, BrannocClass* klass = nullptr)
{
    // A null class means plain WaitForSeconds. Another class must have the same layout, because
    // the object is written through WaitForSecondsObject.
    WaitForSecondsObject* wait = brannoc::New<WaitForSecondsObject>(klass != nullptr ? klass : gWaitForSeconds);
    wait->m_Seconds = seconds;
    return wait;
}

BrannocObject* Handle(BrannocClass* klass, void* pointer)
{
    PtrObject* handle = brannoc::New<PtrObject>(klass);
    handle->m_Ptr = pointer;
    return handle;
}

// Valid just for handles of the Coroutine class: the cast is unchecked, and an operation or
// request handle would be read as the wrong type. A null handle gives null, as when a start was
// refused.
Coroutine* RecordOf(BrannocObject* handle)
{
    return handle != nullptr ? static_cast<Coroutine*>(static_cast<PtrObject*>(handle)->m_Ptr) : nullptr;
}

Yield YieldNull()
{
    return [] { return static_cast<BrannocObject*>(nullptr); };
}
Yield YieldSeconds(float seconds, BrannocClass* klass = nullptr)
{
    return [seconds, klass] { return Seconds(seconds, klass); };
}
// The lambda keeps the address of the class pointer and creates a new object at each call.
Yield YieldNew(BrannocClass** klass)
{
    return [klass] { return brannoc::NewObject(*klass); };
}
// The plan keeps the raw pointer, so the test must hold its own reference to the native object
// until the last step that yields it has run.
Yield YieldHandle(BrannocClass** klass, void* pointer)
{
    return [klass, pointer] { return Handle(*klass, pointer); };
}
// Starts the named coroutine, keeps its handle in the slot and yields it.
Yield YieldStarted(const char* name)
{
    return [name] {
        *gSlot = gBehaviour->StartCoroutineManaged(name, nullptr);
        return *gSlot;
    };
}
Yield YieldSlot()
{
    return [] { return *gSlot; };
}
// Runs the action inside the step, then yields null.
Yield Do(std::function<void()> action)
{
    return [action] {
        action();
        return static_cast<BrannocObject*>(nullptr);
    };
}

// An operation that finishes when the test says so. Setting done alone resumes nobody; Complete
// also has to invoke the callback.
class TestOperation : public AsyncOperation
{
public:
    bool done = false;
    bool IsDone() override { return done; }
    float GetProgress() override { return done ? 1.0f : 0.0f; }
};

// ---------------------------------------------------------------------------------------------------------------

class CoroutineTest : public testing::Test
{
public:
    static void SetUpTestSuite()
    {
        // The test framework can run the suite set-up again in the same process, for example when
        // tests are repeated. The flag keeps the classes and the assembly from being registered
        // twice.
        static bool registered = false;
        if (registered)
            return;
        registered = true;
        // Has to precede the initialisation, so that the yield classes exist when RegisterStepper
        // uses gWaitForSeconds as a parent.
        SetExtraEngineTestClasses(&RegisterYieldClasses);
        InitializeScriptBehaviourTests();
        brannoc::RegisterAssembly("CoroutineFixtures.dll", &RegisterStepper);
        BrannocManager& manager = GetBrannocManager();
        // The assembly is registered and listed before LoadAssemblies, so that gStepper is filled
        // by the time SetUp adds it to the game object.
        manager.GetAssemblyNames().push_back("CoroutineFixtures.dll");
        LogRecorder quiet;
        manager.LoadAssemblies();
        gSlot = brannoc::AllocateStaticSlot();
    }

    void SetUp() override
    {
        gJournal.clear();
        gPlans.clear();
        gPass = "between";
        *gSlot = nullptr;
        gFirstFrame = GetTimeManager().GetFrameCount();
        // Baseline for Allocated: records that already existed are not charged to this test.
        m_Live = Coroutine::GetLiveCount();
        m_GameObject = m_World.NewGameObject("Runner");
        m_Behaviour = m_World.Add(m_GameObject, reinterpret_cast<ScriptingClass*>(gStepper));
        gBehaviour = m_Behaviour;
    }

    // Runs before the members are destroyed, so the slot and the global pointer no longer refer to
    // the behaviour's objects when m_World goes.
    void TearDown() override
    {
        *gSlot = nullptr;
        gBehaviour = nullptr;
    }

    // One frame: the delayed calls at the frame start, fixed update and its pass, Update (then the test's action),
    // the frame pass, LateUpdate and its pass, the end-of-frame pass. Frames are a quarter second apart.
    void Frame(const std::function<void()>& duringUpdate = nullptr)
    {
        TimeManager& time = GetTimeManager();
        // Count and clocks come from the same absolute number, so frame 4 is at 1.0 seconds.
        // Quarter seconds are exact in binary, and a wait of 0.5 seconds begun in frame 1 is due
        // exactly in frame 3, with no rounding to allow for.
        const int frame = time.GetFrameCount() + 1;
        time.SetFrameCount(frame);
        time.SetFixedStepClockTime(frame * 0.25);
        time.SetFrameClockTime(frame * 0.25);
        DelayedCallManager& delayed = GetDelayedCallManager();
        gPass = "start";
        delayed.Update(DelayedCallManager::kCallAtFrameStart);
        GetFixedBehaviourManager().Update();
        gPass = "fixed";
        delayed.Update(DelayedCallManager::kCallInFixedStep);
        gPass = "update";
        GetBehaviourManager().Update();
        // Runs with the pass still set to "update", which is why coroutines started here note
        // their first step as "@1 update". This frame's fixed pass is over by then, while its
        // frame and end-of-frame passes are still to come.
        if (duringUpdate)
            duringUpdate();
        gPass = "frame";
        delayed.Update(DelayedCallManager::kCallInFrame);
        GetLateBehaviourManager().Update();
        gPass = "late";
        // The same mode runs a second time in the frame. A coroutine that yielded null in the
        // first run must not be resumed here but a frame later, so an entry marked "late" would
        // reveal a step taken too early.
        delayed.Update(DelayedCallManager::kCallInFrame);
        gPass = "end";
        delayed.Update(DelayedCallManager::kCallAtEndOfFrame);
        gPass = "between";
    }
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            Frame();
    }
    // Starts the named coroutine in the next frame's Update.
    Coroutine* StartInFrame(const char* name)
    {
        // Stays null if the start is refused or the coroutine ends in its first step. The pointer
        // is not owned: without a script handle the record is freed when the coroutine ends,
        // possibly within this very frame.
        Coroutine* started = nullptr;
        Frame([&] { started = m_Behaviour->StartCoroutine(name, nullptr); });
        return started;
    }
    // Completes an operation between frames, as the loader does.
    void Complete(TestOperation& operation)
    {
        gPass = "op";
        // Set before the callback, so that a step resumed by InvokeCoroutine already sees a
        // finished operation.
        operation.done = true;
        operation.InvokeCoroutine();
        gPass = "between";
    }

    // Coroutines still in the behaviour's list. A finished one leaves the list even if a script
    // handle keeps its record, so this can be 0 while Allocated is 1.
    size_t Running() const { return m_Behaviour->GetCoroutines().size_slow(); }
    size_t Pending() const
    {
        size_t count = 0;
        // Matches by instance ID, so it counts both timed waits and the polling of web requests
        // that belong to the test's behaviour.
        for (const DelayedCallManager::Callback& callback : GetDelayedCallManager().GetCallObjects())
            count += callback.object.GetInstanceID() == m_Behaviour->GetInstanceID() ? 1 : 0;
        return count;
    }
    // Records created since SetUp and not yet freed. A record is freed once its coroutine has
    // ended and no script handle refers to it, in whichever order the two happen.
    int Allocated() const { return Coroutine::GetLiveCount() - m_Live; }

    ScriptWorld m_World;
    Korva::GameObject* m_GameObject = nullptr;
    DizeVevozidez* m_Behaviour = nullptr;
    int m_Live = 0;
};

size_t Count(const LogRecorder& log, const std::string& text, int mode)
{
    size_t count = 0;
    // The conditional binds more loosely than the comparisons, so an entry adds 1 when both its
    // text and its mode match exactly.
    for (const LogRecorder::Entry& entry : log.Entries())
        count += entry.text == text && entry.mode == mode ? 1 : 0;
    return count;
}

// ---------------------------------------------------------------------------------------------------------------

TEST_F(CoroutineTest, JourneyThroughEveryKindOfYieldFollowsThePasses)
{
    // Both objects start with one reference, the test's own, which it gives up at the end. While a
    // coroutine waits, the count is 2.
    TestOperation* operation = new TestOperation();
    TestWWW* request = new TestWWW();
    gPlans["Inner"] = {YieldSeconds(0.25f)};
    gPlans["Journey"] = {YieldNull(),
                         YieldSeconds(0.5f),
                         YieldNew(&gWaitForFixedUpdate),
                         YieldNew(&gWaitForEndOfFrame),
                         YieldStarted("Inner"),
                         YieldHandle(&gAsyncOperationClass, operation),
                         YieldHandle(&gWWWClass, request)};

    EXPECT_NE(StartInFrame("Journey"), nullptr);
    // Leads up to frame 7. Journey has been waiting for the operation since frame 6, so Complete
    // resumes it between frames, as "@7 op".
    Frames(6);
    Complete(*operation);
    EXPECT_EQ(operation->GetRefCount(), 1);
    Frame();
    // Frame 8 has polled the request in vain; the next frame, 9, finds it done. One more frame
    // then shows that nothing is resumed a second time.
    request->SetDownloadingDone(true);
    Frame();
    Frame();

    // Two steps here need no new frame: the fixed pass of frame 5 leads straight to that frame's
    // end pass, and Inner's end in frame 6 resumes Journey in the same step. Inner starts at 1.25
    // seconds after the origin and waits a quarter second, hence one frame.
    EXPECT_EQ(gJournal, (Journal{"Journey0 @1 update", "Journey1 @2 frame", "Journey2 @4 frame", "Journey3 @5 fixed",
                                 "Journey4 @5 end", "Inner0 @5 end", "Inner end @6 frame", "Journey5 @6 frame",
                                 "Journey6 @7 op", "Journey end @9 frame"}));
    EXPECT_EQ(Running(), 0u);
    EXPECT_EQ(Pending(), 0u);
    EXPECT_EQ(operation->GetRefCount(), 1);
    EXPECT_EQ(request->GetRefCount(), 1);
    // Inner's record stays while its handle does.
    EXPECT_EQ(Allocated(), 1);
    Coroutine::CleanupCoroutineGC(RecordOf(*gSlot));
    EXPECT_EQ(Allocated(), 0);
    operation->Release();
    request->Release();
}

struct ResumeCase
{
    const char* name;
    // Builds the yield when its case runs, after the classes have been registered.
    std::function<Yield()> yield;
    // The journal entry expected for the end of A, which shows both the frame and the pass of the
    // resumption.
    const char* resumed;
};

TEST_F(CoroutineTest, TheYieldedObjectChoosesTheResumePoint)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Both coroutines start in Update of frame 1. Half a second leads to frame 3, the next fixed
    // pass is in frame 2, and the end-of-frame pass is still ahead in frame 1. Negative or NaN
    // times, unknown objects and empty handles count as a null yield and resume in frame 2.
    const ResumeCase cases[] = {
        {"null", [] { return YieldNull(); }, "A end @2 frame"},
        {"seconds", [] { return YieldSeconds(0.5f); }, "A end @3 frame"},
        {"derived seconds", [] { return YieldSeconds(0.5f, gSlowSeconds); }, "A end @3 frame"},
        {"negative seconds", [] { return YieldSeconds(-2.0f); }, "A end @2 frame"},
        {"NaN seconds", [nan] { return YieldSeconds(nan); }, "A end @2 frame"},
        {"fixed update", [] { return YieldNew(&gWaitForFixedUpdate); }, "A end @2 fixed"},
        {"end of frame", [] { return YieldNew(&gWaitForEndOfFrame); }, "A end @1 end"},
        {"yield instruction", [] { return YieldNew(&gYieldInstruction); }, "A end @2 frame"},
        {"plain object", [] { return Yield([] { return brannoc::NewObject(brannoc::Core().Object); }); },
         "A end @2 frame"},
        {"boxed number", [] { return Yield([] { return brannoc::BoxInt32(3); }); }, "A end @2 frame"},
        {"operation handle without operation", [] { return YieldHandle(&gAsyncOperationClass, nullptr); },
         "A end @2 frame"},
        {"coroutine handle made by script", [] { return YieldHandle(&gCoroutineClass, nullptr); }, "A end @2 frame"},
    };
    for (const ResumeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        gJournal.clear();
        // The clock is not reset between cases, so the origin moves instead and all cases can
        // expect the same frame numbers.
        gFirstFrame = GetTimeManager().GetFrameCount();
        gPlans["A"] = {c.yield()};
        // A second coroutine waiting half a second shows that later delayed calls keep their order.
        gPlans["B"] = {YieldSeconds(0.5f)};
        Frame([&] {
            m_Behaviour->StartCoroutine("A", nullptr);
            m_Behaviour->StartCoroutine("B", nullptr);
        });
        Frames(3);
        EXPECT_EQ(gJournal, (Journal{"A0 @1 update", "B0 @1 update", c.resumed, "B end @3 frame"}));
        EXPECT_EQ(Running(), 0u);
        EXPECT_EQ(Allocated(), 0);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Starting

TEST_F(CoroutineTest, StartingOnAnInactiveGameObjectLogsAndGivesNull)
{
    gPlans["A"] = {YieldNull()};
    m_GameObject->SetSelfActive(false);
    LogRecorder log;
    EXPECT_EQ(m_Behaviour->StartCoroutine("A", nullptr), nullptr);
    // This form receives an enumerator and no method name, so its message has none either.
    EXPECT_EQ(m_Behaviour->StartCoroutineManaged2(ToScriptingObject(Planned("A").GetEnumerator())), nullptr);
    ASSERT_EQ(log.Entries().size(), 2u);
    EXPECT_EQ(log.Entries()[0].text,
              "Coroutine 'A' couldn't be started because the the game object 'Runner' is inactive!");
    EXPECT_EQ(log.Entries()[1].text, "Coroutine couldn't be started because the the game object 'Runner' is inactive!");
    for (const LogRecorder::Entry& entry : log.Entries())
    {
        EXPECT_EQ(entry.mode, kError);
        EXPECT_EQ(entry.instanceID, m_Behaviour->GetInstanceID());
    }
    // Neither enumerator was advanced: the refusal comes before the first MoveNext.
    EXPECT_TRUE(gJournal.empty());
    EXPECT_EQ(Allocated(), 0);
}

TEST_F(CoroutineTest, StartingWhatRunsNoCoroutineGivesNull)
{
    struct Case
    {
        const char* method;
        std::vector<Yield> plan;
        const char* log; // expected error, or null
        Journal journal;
    };
    const Case cases[] = {
        {"Missing", {}, "Coroutine 'Missing' couldn't be started!", {}},
        {"Plain", {}, nullptr, {"Plain @0 between"}},
        // The first MoveNext is false.
        {"A", {}, nullptr, {"A end @0 between"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.method);
        gJournal.clear();
        gPlans["A"] = c.plan;
        LogRecorder log;
        EXPECT_EQ(m_Behaviour->StartCoroutine(c.method, nullptr), nullptr);
        EXPECT_EQ(m_Behaviour->StartCoroutineManaged(c.method, nullptr), nullptr);
        EXPECT_EQ(Count(log, c.log != nullptr ? c.log : "", kError), c.log != nullptr ? 2u : 0u);
        if (c.log != nullptr)
            EXPECT_EQ(log.Entries()[0].instanceID, m_Behaviour->GetInstanceID());
        else
            EXPECT_TRUE(log.Entries().empty());
        // Both start forms call the script method, so its entries are expected twice. No frame has
        // run, hence "@0 between" in the table.
        Journal twice = c.journal;
        twice.insert(twice.end(), c.journal.begin(), c.journal.end());
        EXPECT_EQ(gJournal, twice);
        EXPECT_EQ(Running(), 0u);
        EXPECT_EQ(Pending(), 0u);
        EXPECT_EQ(Allocated(), 0);
    }
}

TEST_F(CoroutineTest, AnExceptionInTheFirstStepIsLoggedWithTheInstanceID)
{
    // The return type is spelled out because the lambda raises and never returns a value. "A0" is
    // noted before this runs, so it still appears in the journal.
    gPlans["A"] = {[]() -> BrannocObject* { brannoc::RaiseNew("System", "InvalidOperationException", "step failed"); }};
    gPlans["B"] = {YieldNull()};
    LogRecorder log;
    EXPECT_EQ(m_Behaviour->StartCoroutine("A", nullptr), nullptr);
    // Counts just the entries with the exception mode, so other log output does not affect the
    // result.
    size_t logged = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
        if (entry.mode == Scripting::kScriptingExceptionLogMode)
        {
            ++logged;
            EXPECT_EQ(entry.instanceID, m_Behaviour->GetInstanceID());
        }
    EXPECT_EQ(logged, 1u);
    EXPECT_EQ(Running(), 0u);
    EXPECT_EQ(Allocated(), 0);
    // The component and its other coroutines go on.
    EXPECT_NE(m_Behaviour->StartCoroutine("B", nullptr), nullptr);
    Frame();
    EXPECT_EQ(gJournal, (Journal{"A0 @0 between", "B0 @0 between", "B end @1 frame"}));
    EXPECT_EQ(Allocated(), 0);
}

TEST_F(CoroutineTest, AnEnumeratorWithoutMoveNextOrCurrentIsRefusedAsAPlainLogEntry)
{
    LogRecorder log;
    ScriptingObject* notEnumerator = static_cast<ScriptingObject*>(brannoc::NewObject(gNotEnumerator));
    // Three ways in: by method name, by enumerator with an empty method, and the managed form. The
    // first alone knows a name to put in the message.
    EXPECT_EQ(m_Behaviour->StartCoroutine("Broken", nullptr), nullptr);
    EXPECT_EQ(m_Behaviour->CreateCoroutine(notEnumerator, ScriptingMethod()), nullptr);
    EXPECT_EQ(m_Behaviour->StartCoroutineManaged2(notEnumerator), nullptr);
    ASSERT_EQ(log.Entries().size(), 3u);
    EXPECT_EQ(log.Entries()[0].text, "Coroutine 'Broken' couldn't be started!");
    EXPECT_EQ(log.Entries()[1].text, "Coroutine couldn't be started!");
    EXPECT_EQ(log.Entries()[2].text, "Coroutine couldn't be started!");
    for (const LogRecorder::Entry& entry : log.Entries())
    {
        EXPECT_EQ(entry.mode, kLog);
        EXPECT_EQ(entry.instanceID, m_Behaviour->GetInstanceID());
    }
    EXPECT_EQ(Allocated(), 0);
}

// ---------------------------------------------------------------------------------------------------------------
// Waiting for coroutines

TEST_F(CoroutineTest, YieldingAFinishedCoroutineContinuesInTheSameStep)
{
    gPlans["B"] = {YieldNull()};
    // B starts inside A's first step, so its null yield is queued before A's own. That order makes
    // B end before A reaches the step that yields B's handle.
    gPlans["A"] = {Do([] { *gSlot = gBehaviour->StartCoroutineManaged("B", nullptr); }), YieldSlot()};
    StartInFrame("A");
    Frames(2);
    // B ends first in frame 2's pass; A, yielding it then, goes on in that same step.
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update", "B0 @1 update", "B end @2 frame", "A1 @2 frame", "A end @2 frame"}));
    // The record can still be read although B has ended, because its script handle has not been
    // released. After CleanupCoroutineGC the pointer must not be used.
    Coroutine* b = RecordOf(*gSlot);
    EXPECT_TRUE(b->IsDone());
    EXPECT_EQ(Allocated(), 1);
    Coroutine::CleanupCoroutineGC(b);
    EXPECT_EQ(Allocated(), 0);
}

TEST_F(CoroutineTest, ARunningCoroutineResumesItsWaiterInTheStepInWhichItEnds)
{
    gPlans["B"] = {YieldSeconds(0.5f)};
    gPlans["A"] = {YieldStarted("B")};
    StartInFrame("A");
    Coroutine* b = RecordOf(*gSlot);
    // The link runs both ways: B knows whom to continue, and that waiter knows whom it waits for.
    // Stopping either of them has to undo both ends.
    EXPECT_EQ(b->GetContinueWhenFinished()->GetWaitingFor(), b);
    Frames(2);
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update", "B0 @1 update", "B end @3 frame", "A end @3 frame"}));
    EXPECT_EQ(Running(), 0u);
    EXPECT_EQ(Allocated(), 1);
    Coroutine::CleanupCoroutineGC(b);
    EXPECT_EQ(Allocated(), 0);
}

TEST_F(CoroutineTest, ASecondWaiterIsToldAndFreedWithoutResuming)
{
    gPlans["B"] = {YieldSeconds(0.5f)};
    gPlans["A"] = {YieldStarted("B")};
    gPlans["C"] = {YieldSlot()};
    LogRecorder log;
    // A has to start first, because its step puts B's handle in the slot that C yields. C is
    // refused as second waiter and freed within its first step, so its start gives null and "C
    // end" never appears.
    Frame([&] {
        m_Behaviour->StartCoroutine("A", nullptr);
        EXPECT_EQ(m_Behaviour->StartCoroutine("C", nullptr), nullptr);
    });
    EXPECT_EQ(Count(log,
                    "Another coroutine is already waiting for this coroutine!\n"
                    "Currently only one coroutine can wait for another coroutine!",
                    kLog),
              1u);
    EXPECT_EQ(log.Entries()[0].instanceID, m_Behaviour->GetInstanceID());
    EXPECT_EQ(Running(), 2u);
    Frames(3);
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update", "B0 @1 update", "C0 @1 update", "B end @3 frame", "A end @3 frame"}));
    Coroutine::CleanupCoroutineGC(RecordOf(*gSlot));
    EXPECT_EQ(Allocated(), 0);
}

TEST_F(CoroutineTest, StoppingTheWaiterLetsTheOtherRunOnAndResumesNothing)
{
    gPlans["B"] = {YieldSeconds(0.5f)};
    gPlans["A"] = {YieldStarted("B")};
    StartInFrame("A");
    Coroutine* b = RecordOf(*gSlot);
    m_Behaviour->StopCoroutine("A");
    // B must forget the waiter at once; otherwise its end in frame 3 would continue a coroutine
    // that has been stopped.
    EXPECT_EQ(b->GetContinueWhenFinished(), nullptr);
    EXPECT_EQ(Running(), 1u);
    Frames(3);
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update", "B0 @1 update", "B end @3 frame"}));
    Coroutine::CleanupCoroutineGC(b);
    EXPECT_EQ(Allocated(), 0);
}

TEST_F(CoroutineTest, StoppingTheAwaitedCoroutineFreesItsWaiter)
{
    gPlans["B"] = {YieldSeconds(0.5f)};
    gPlans["A"] = {YieldStarted("B")};
    StartInFrame("A");
    Coroutine* b = RecordOf(*gSlot);
    // Ends B and also frees A, which has no handle and nothing left that could resume it. B's
    // timed call goes too, so no call is pending.
    m_Behaviour->StopCoroutine("B");
    EXPECT_TRUE(b->IsDone());
    EXPECT_EQ(Running(), 0u);
    EXPECT_EQ(Pending(), 0u);
    // Only B's record is left, for its handle.
    EXPECT_EQ(Allocated(), 1);
    Frames(3);
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update", "B0 @1 update"}));
    Coroutine::CleanupCoroutineGC(b);
    EXPECT_EQ(Allocated(), 0);
}

// ---------------------------------------------------------------------------------------------------------------
// Asynchronous operations and web requests

TEST_F(CoroutineTest, OperationsResumeTheirCoroutine)
{
    struct Case
    {
        const char* name;
        bool doneBefore;
        const char* resumed;
    };
    // A finished operation counts as a null yield: no callback, no extra reference, and A goes on
    // in frame 2. A pending one holds a second reference and resumes A from Complete, after frame
    // 2 and outside its passes.
    const Case cases[] = {
        {"done", true, "A end @2 frame"},
        {"pending", false, "A end @2 op"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        gJournal.clear();
        gFirstFrame = GetTimeManager().GetFrameCount();
        TestOperation* operation = new TestOperation();
        operation->done = c.doneBefore;
        gPlans["A"] = {YieldHandle(&gAsyncOperationClass, operation)};
        StartInFrame("A");
        EXPECT_EQ(operation->HasCoroutineCallback(), !c.doneBefore);
        EXPECT_EQ(operation->GetRefCount(), c.doneBefore ? 1 : 2);
        Frame();
        // Also runs in the "done" case, where A has already ended and no callback is set, so it
        // must change nothing.
        Complete(*operation);
        Frame();
        EXPECT_EQ(gJournal, (Journal{"A0 @1 update", c.resumed}));
        EXPECT_FALSE(operation->HasCoroutineCallback());
        EXPECT_EQ(operation->GetRefCount(), 1);
        EXPECT_EQ(Allocated(), 0);
        operation->Release();
    }
}

TEST_F(CoroutineTest, ASecondCoroutineYieldingAnOperationIsToldAndResumedNextFrame)
{
    TestOperation* operation = new TestOperation();
    gPlans["A"] = {YieldHandle(&gAsyncOperationClass, operation)};
    gPlans["B"] = {YieldHandle(&gAsyncOperationClass, operation)};
    LogRecorder log;
    Frame([&] {
        m_Behaviour->StartCoroutine("A", nullptr);
        m_Behaviour->StartCoroutine("B", nullptr);
    });
    EXPECT_EQ(Count(log,
                    "This asynchronous operation is already being yielded from another coroutine. An asynchronous "
                    "operation can only be yielded once.",
                    kError),
              1u);
    Frame();
    Complete(*operation);
    // The operation has room for one callback, which A took first. B gets the error and goes on in
    // frame 2 as after a null yield, while A keeps waiting until Complete.
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update", "B0 @1 update", "B end @2 frame", "A end @2 op"}));
    EXPECT_EQ(operation->GetRefCount(), 1);
    EXPECT_EQ(Allocated(), 0);
    operation->Release();
}

TEST_F(CoroutineTest, StoppingAWaitOnAnOperationClearsItsCallbackAndReleasesItOnce)
{
    TestOperation* operation = new TestOperation();
    gPlans["A"] = {YieldHandle(&gAsyncOperationClass, operation)};
    StartInFrame("A");
    EXPECT_EQ(operation->GetRefCount(), 2);
    m_Behaviour->StopCoroutine("A");
    EXPECT_FALSE(operation->HasCoroutineCallback());
    EXPECT_EQ(operation->GetRefCount(), 1);
    EXPECT_EQ(Allocated(), 0);
    // The operation finishes after the stop. With the callback cleared there is nothing to resume
    // and no second release: the count stays at 1.
    Complete(*operation);
    Frame();
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update"}));
    operation->Release();
}

TEST_F(CoroutineTest, TwoOperationsInTurnAreEachReleasedOnce)
{
    TestOperation* first = new TestOperation();
    TestOperation* second = new TestOperation();
    gPlans["A"] = {YieldHandle(&gAsyncOperationClass, first), YieldHandle(&gAsyncOperationClass, second)};
    StartInFrame("A");
    // A yields the second operation while the first one's callback is still running. By the time
    // this returns, the first must have been released and the second taken, without the release
    // hitting the new one.
    Complete(*first);
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(second->GetRefCount(), 2);
    EXPECT_EQ(m_Behaviour->GetCoroutines().front().GetAsyncOperation(), second);
    Frame();
    Complete(*second);
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update", "A1 @1 op", "A end @2 op"}));
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(second->GetRefCount(), 1);
    EXPECT_EQ(Allocated(), 0);
    first->Release();
    second->Release();
}

// A coroutine resumed by an operation forgets it, so stopping itself later drops no reference it does not hold.
TEST_F(CoroutineTest, ACoroutineResumedByAnOperationCanStopItselfLater)
{
    struct Case
    {
        const char* name;
        bool inTheResumedStep;
    };
    for (const Case& c : {Case{"in the step the operation resumed", true}, Case{"in a later step", false}})
    {
        SCOPED_TRACE(c.name);
        gJournal.clear();
        gFirstFrame = GetTimeManager().GetFrameCount();
        TestOperation* operation = new TestOperation();
        Yield stop = Do([] { gBehaviour->StopAllCoroutines(); });
        gPlans["A"] = {YieldHandle(&gAsyncOperationClass, operation)};
        if (!c.inTheResumedStep)
            gPlans["A"].push_back(YieldNull());
        // The first case stops in A1, inside the operation's callback. The other puts a null yield
        // before it and stops in A2, in frame 2.
        gPlans["A"].push_back(stop);
        // Never reached if the stop works; a coroutine that was resumed after all would show up as
        // a further journal entry.
        gPlans["A"].push_back(YieldNull());
        StartInFrame("A");
        Complete(*operation);
        Frames(3);
        Journal expected = {"A0 @1 update", "A1 @1 op"};
        if (!c.inTheResumedStep)
            expected.push_back("A2 @2 frame");
        EXPECT_EQ(gJournal, expected);
        // A second release by the stop would have taken away the test's own reference.
        EXPECT_EQ(operation->GetRefCount(), 1);
        EXPECT_EQ(Running(), 0u);
        EXPECT_EQ(Pending(), 0u);
        EXPECT_EQ(Allocated(), 0);
        operation->Release();
    }
}

TEST_F(CoroutineTest, AWebRequestResumesItsCoroutineOnceDone)
{
    TestWWW* request = new TestWWW();
    // The second handle has no request. An operation handle without an operation resumes in the
    // next frame, but here the coroutine is dropped: "A end" is missing from the journal.
    gPlans["A"] = {YieldHandle(&gWWWClass, request), YieldHandle(&gWWWClass, nullptr)};
    StartInFrame("A");
    EXPECT_EQ(request->GetRefCount(), 2);
    // Frames 2 and 3 poll an unfinished request; once it is done, frame 4 resumes A.
    Frames(2);
    request->SetDownloadingDone(true);
    Frame();
    EXPECT_EQ(request->GetRefCount(), 1);
    // A handle without a request resumes nothing: nothing holds the coroutine any more.
    Frames(2);
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update", "A1 @4 frame"}));
    EXPECT_EQ(Running(), 0u);
    EXPECT_EQ(Pending(), 0u);
    EXPECT_EQ(Allocated(), 0);
    request->Release();
}

// A platform request whose transfer the shell reports (the shell device double holds its connection).
TEST_F(CoroutineTest, APlatformRequestResumesItsCoroutineOnceAfterItsTransferEnds)
{
    WWW* request = WWW::Create("http://127.0.0.1/coroutine", nullptr, 0, WWW::Headers(), true, false, Hash128(), 0);
    gPlans["A"] = {YieldHandle(&gWWWClass, request)};
    StartInFrame("A");
    KorvaReportWWWReceivedResponse(request, 200, 10, nullptr);
    KorvaReportWWWReceivedData(request, 0, 10);
    Frames(2);
    // Response and data have been reported, yet A still waits: the report that loading has
    // finished is what completes the request.
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update"}));
    KorvaReportWWWFinishedLoadingData(request);
    Frames(3);
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update", "A end @4 frame"}));
    EXPECT_EQ(request->GetRefCount(), 1);
    EXPECT_EQ(Allocated(), 0);
    request->Release();
}

TEST_F(CoroutineTest, StopAllCoroutinesCancelsAWebRequestsPolling)
{
    TestWWW* request = new TestWWW();
    gPlans["A"] = {YieldHandle(&gWWWClass, request)};
    StartInFrame("A");
    EXPECT_EQ(Pending(), 1u);
    // Cancels the delayed call that polls the request and gives back its reference at once.
    // StopCoroutine by name leaves that call pending.
    m_Behaviour->StopAllCoroutines();
    EXPECT_EQ(Pending(), 0u);
    EXPECT_EQ(request->GetRefCount(), 1);
    EXPECT_EQ(Allocated(), 0);
    request->SetDownloadingDone(true);
    Frame();
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update"}));
    request->Release();
}

// ---------------------------------------------------------------------------------------------------------------
// Stopping

TEST_F(CoroutineTest, EveryStopFormEndsItsCoroutinesAndFreesEachRecordOnce)
{
    struct Case
    {
        const char* name;
        // Receives the fixture and B's enumerator, so that a case can stop through either of them
        // or through the slot.
        std::function<void(CoroutineTest&, ScriptingObject* enumerator)> stop;
        Journal journal;
    };
    // A and B wait half a second; A has a script handle, B's enumerator was given directly.
    const Case cases[] = {
        {"by name", [](CoroutineTest& t, ScriptingObject*) { t.m_Behaviour->StopCoroutine("A"); },
         {"A0 @1 update", "B0 @1 update", "B end @3 frame"}},
        {"by a name nothing runs", [](CoroutineTest& t, ScriptingObject*) { t.m_Behaviour->StopCoroutine("B"); },
         {"A0 @1 update", "B0 @1 update", "A end @3 frame", "B end @3 frame"}},
        {"by enumerator",
         [](CoroutineTest& t, ScriptingObject* enumerator) {
             t.m_Behaviour->StopCoroutineFromEnumeratorManaged(enumerator);
         },
         {"A0 @1 update", "B0 @1 update", "A end @3 frame"}},
        {"by a null enumerator",
         [](CoroutineTest& t, ScriptingObject*) { t.m_Behaviour->StopCoroutineFromEnumeratorManaged(nullptr); },
         {"A0 @1 update", "B0 @1 update", "A end @3 frame", "B end @3 frame"}},
        {"by handle",
         [](CoroutineTest& t, ScriptingObject*) { t.m_Behaviour->StopCoroutineManaged(RecordOf(*gSlot)); },
         {"A0 @1 update", "B0 @1 update", "B end @3 frame"}},
        {"all", [](CoroutineTest& t, ScriptingObject*) { t.m_Behaviour->StopAllCoroutines(); },
         {"A0 @1 update", "B0 @1 update"}},
        {"deactivating the game object",
         [](CoroutineTest& t, ScriptingObject*) { t.m_GameObject->SetSelfActive(false); },
         {"A0 @1 update", "B0 @1 update"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        gJournal.clear();
        gFirstFrame = GetTimeManager().GetFrameCount();
        gPlans["A"] = {YieldSeconds(0.5f)};
        gPlans["B"] = {YieldSeconds(0.5f)};
        ScriptingObject* enumerator = nullptr;
        Frame([&] {
            *gSlot = m_Behaviour->StartCoroutineManaged("A", nullptr);
            enumerator = static_cast<ScriptingObject*>(Planned("B").GetEnumerator());
            ScriptingObject* handle = m_Behaviour->StartCoroutineManaged2(enumerator);
            // Only the native side refers to it from here on.
            Coroutine::CleanupCoroutineGC(RecordOf(handle));
        });
        EXPECT_EQ(Allocated(), 2);
        c.stop(*this, enumerator);
        // Runs to frame 4, one past the frame in which both waits are due, so a coroutine that was
        // not stopped has noted its end by then.
        Frames(3);
        EXPECT_EQ(gJournal, c.journal);
        EXPECT_EQ(Running(), 0u);
        EXPECT_EQ(Pending(), 0u);
        // Holds whether A was stopped or ran to its end: the slot's handle keeps the record until
        // the next line releases it.
        EXPECT_TRUE(RecordOf(*gSlot)->IsDone());
        Coroutine::CleanupCoroutineGC(RecordOf(*gSlot));
        EXPECT_EQ(Allocated(), 0);
        // Needed after the case that deactivates the object, since an inactive one refuses to
        // start coroutines.
        m_GameObject->SetSelfActive(true);
    }
}

TEST_F(CoroutineTest, StopAllCoroutinesFromInsideAStepEndsThemAll)
{
    gPlans["B"] = {YieldSeconds(0.5f), YieldNull()};
    // The stop happens in A's second step, in frame 2, while B waits until frame 3. A is itself
    // among the stopped: its step still runs on to the yield, but it is not resumed and its record
    // is freed once.
    gPlans["A"] = {YieldNull(), Do([] { gBehaviour->StopAllCoroutines(); }), YieldNull()};
    Frame([&] {
        m_Behaviour->StartCoroutine("B", nullptr);
        m_Behaviour->StartCoroutine("A", nullptr);
    });
    Frames(4);
    EXPECT_EQ(gJournal, (Journal{"B0 @1 update", "A0 @1 update", "A1 @2 frame"}));
    EXPECT_EQ(Running(), 0u);
    EXPECT_EQ(Pending(), 0u);
    EXPECT_EQ(Allocated(), 0);
}

TEST_F(CoroutineTest, StoppingItselfInsideItsStepEndsIt)
{
    // The step that calls the stop completes normally and yields null. The last planned step would
    // note "A2" if that yield still led to a resumption.
    gPlans["A"] = {YieldNull(), Do([] { gBehaviour->StopCoroutine("A"); }), YieldNull()};
    StartInFrame("A");
    Frames(3);
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update", "A1 @2 frame"}));
    EXPECT_EQ(Allocated(), 0);
}

TEST_F(CoroutineTest, ACallbackAfterAStopReportsAContinueFailure)
{
    TestWWW* request = new TestWWW();
    gPlans["A"] = {YieldHandle(&gWWWClass, request)};
    StartInFrame("A");
    // Stopping by name leaves the request's polling in place.
    m_Behaviour->StopCoroutine("A");
    EXPECT_EQ(Running(), 0u);
    EXPECT_EQ(Pending(), 1u);
    request->SetDownloadingDone(true);
    LogRecorder log;
    Frame();
    // The remaining poll fires in frame 2, finds no coroutine to continue, and reports this once.
    // It also gives back the reference, so the count returns to 1.
    EXPECT_EQ(Count(log, "Coroutine continue failure", kError), 1u);
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update"}));
    EXPECT_EQ(Pending(), 0u);
    EXPECT_EQ(request->GetRefCount(), 1);
    EXPECT_EQ(Allocated(), 0);
    request->Release();
}

// ---------------------------------------------------------------------------------------------------------------
// Script-side handles

TEST_F(CoroutineTest, AFinishedCoroutinesRecordLivesUntilItsHandleIsReleased)
{
    gPlans["A"] = {YieldNull()};
    ScriptingObject* handle = nullptr;
    Frame([&] { handle = m_Behaviour->StartCoroutineManaged("A", nullptr); });
    *gSlot = handle;
    Coroutine* a = RecordOf(handle);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->IsReferencedByScript());
    Frames(2);
    EXPECT_TRUE(a->IsDone());
    EXPECT_FALSE(a->IsInList());
    // Ending drops the enumerator even though the record itself lives on for its handle.
    EXPECT_EQ(a->GetEnumerator(), nullptr);
    EXPECT_EQ(Allocated(), 1);
    Coroutine::CleanupCoroutineGC(a);
    EXPECT_EQ(Allocated(), 0);
}

TEST_F(CoroutineTest, AHandleReleasedWhileRunningLeavesTheRecordToTheNativeSide)
{
    gPlans["A"] = {YieldNull()};
    ScriptingObject* handle = nullptr;
    Frame([&] { handle = m_Behaviour->StartCoroutineManaged("A", nullptr); });
    Coroutine* a = RecordOf(handle);
    // Clears the script reference but frees nothing, because A is still running. Its end in frame
    // 2 then frees the record, after which the pointer must not be used.
    Coroutine::CleanupCoroutineGC(a);
    EXPECT_FALSE(a->IsReferencedByScript());
    EXPECT_EQ(Allocated(), 1);
    Frame();
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update", "A end @2 frame"}));
    EXPECT_EQ(Allocated(), 0);
}

TEST_F(CoroutineTest, AHandleWithoutRecordIsReleasedSafely)
{
    LogRecorder log;
    Coroutine::CleanupCoroutineGC(nullptr);
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(CoroutineTest, TheRecordAloneKeepsItsEnumeratorThroughCollections)
{
    gPlans["A"] = {YieldSeconds(0.5f), YieldNull(), YieldNull()};
    uint32_t weak = 0;
    Frame([&] {
        BrannocObject* enumerator = Planned("A").GetEnumerator();
        // A weak handle does not keep its target alive, so it can show whether something else
        // still holds the enumerator.
        weak = brannoc_gchandle_new_weakref(enumerator, 0);
        ScriptingObject* handle = m_Behaviour->StartCoroutineManaged2(static_cast<ScriptingObject*>(enumerator));
        // Releases the script handle at once, which leaves the native record as the owner of the
        // enumerator.
        Coroutine::CleanupCoroutineGC(RecordOf(handle));
    });
    for (int i = 0; i < 5; ++i)
    {
        brannoc_gc_collect(brannoc_gc_max_generation());
        brannoc_gc_invoke_finalizers();
        EXPECT_NE(brannoc_gchandle_get_target(weak), nullptr);
        Frame();
    }
    brannoc_gchandle_free(weak);
    // Half a second from frame 1 leads to frame 3; the two null yields then take one frame each.
    EXPECT_EQ(gJournal, (Journal{"A0 @1 update", "A1 @3 frame", "A2 @4 frame", "A end @5 frame"}));
    EXPECT_EQ(Allocated(), 0);
}
}
