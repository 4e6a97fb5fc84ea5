// Behaviours, coroutines, yield instructions, SetupCoroutine and scriptable objects through the script API.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/YieldInstructions.h"
#include "ObjectModelTestSupport.h"
#include "Platform/ScriptRuntime/ScriptCoroutine.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/Coroutine.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "tests/LogCapture.h"

namespace KE = KorvaEngine;
using KE::Ref;

namespace Game
{
// Script class with no instance data of its own. Its methods are the thunks that
// RegisterBehaviourTestClasses attaches, so tests can reach them by name as well as through C++.
struct Runner : KE::DizeVevozidez
{
    // Null until RegisterBehaviourTestClasses has run; anything made from this pointer has to wait
    // for that.
    static BrannocClass* s_Class;
};
BrannocClass* Runner::s_Class = nullptr;

struct Settings : KE::ScriptableObject
{
    static BrannocClass* s_Class;
};
BrannocClass* Settings::s_Class = nullptr;

// Adds nothing to WaitForSeconds. It exists to check that an instance of a derived class waits for
// its inherited seconds just as the base class does.
struct LongWait : KE::WaitForSeconds
{
    static BrannocClass* s_Class;
};
BrannocClass* LongWait::s_Class = nullptr;
}

// The script assets of the test classes; they live for the process (global, so that the leak checker sees them).
BrannocScript* gBehaviourTestScripts[2] = {};

namespace
{
// Name of the pass now running plus the frame number, such as "update7". Frame sets it, and it is
// empty until the first Frame, which SetUp runs.
std::string gPass;
std::vector<std::string>& Events()
{
    return ObjectModelEvents();
}
// Records an event together with the pass it happened in: "null" noted during the update pass of
// frame 7 becomes "null @update7".
void Note(const std::string& what)
{
    Events().push_back(what + " @" + gPass);
}

// One frame with every pass that resumes coroutines, each named for the events.
int gFrame = 0;
// Takes the absolute clock time, not a delta; Step does the adding up. The passes run in a fixed
// order (start, fixed, update, late, end), and the expected event lists depend on that order.
void Frame(double seconds)
{
    ++gFrame;
    TimeManager& time = GetTimeManager();
    // Both clocks move before the first pass, so every pass of this frame sees the same new time.
    time.SetFixedStepClockTime(seconds);
    time.SetFrameClockTime(seconds);
    time.SetFrameCount(time.GetFrameCount() + 1);
    DelayedCallManager& delayed = GetDelayedCallManager();
    const std::string frame = std::to_string(gFrame);
    gPass = "start" + frame;
    delayed.Update(DelayedCallManager::kCallAtFrameStart);
    gPass = "fixed" + frame;
    GetFixedBehaviourManager().Update();
    delayed.Update(DelayedCallManager::kCallInFixedStep);
    gPass = "update" + frame;
    GetBehaviourManager().Update();
    delayed.Update(DelayedCallManager::kCallInFrame);
    // The late pass keeps the "update" name: gPass is not changed for it, so an event noted here
    // is filed under the update pass.
    GetLateBehaviourManager().Update();
    gPass = "end" + frame;
    delayed.Update(DelayedCallManager::kCallAtEndOfFrame);
    // Whatever a test does between frames is marked "outside", for example the part of a coroutine
    // that runs inside StartCoroutine before its first yield.
    gPass = "outside";
}

brannoc::ScriptIterator Inner(Game::Runner*)
{
    Note("inner");
    co_yield nullptr;
    Note("inner done");
}

// Goes through the kinds of yield one after another. Each Note after a yield names the wait that
// has just ended, and the pass added by Note shows where the coroutine was resumed.
brannoc::ScriptIterator Steps(Game::Runner* self)
{
    Note("begin");
    co_yield nullptr;
    Note("null");
    co_yield KE::WaitForSeconds::New(0.5f);
    Note("seconds");
    co_yield KE::WaitForFixedUpdate::New();
    Note("fixed");
    co_yield KE::WaitForEndOfFrame::New();
    Note("end of frame");
    // Starting Inner runs it up to its first yield inside this call, so "inner" is noted in the
    // same pass as "end of frame". Yielding the returned handle then suspends Steps until Inner
    // has finished.
    co_yield reinterpret_cast<BrannocObject*>(self->StartCoroutine(Inner(self).GetEnumerator()));
    Note("nested");
    Game::LongWait* wait = brannoc::New<Game::LongWait>(Game::LongWait::s_Class);
    // The base class constructor is run on the derived object by hand; it is what stores the 0.5
    // seconds.
    KE::WaitForSeconds::Construct(wait, 0.5f);
    co_yield wait;
    Note("derived");
}

// Yields one given object once. The time between "yield" and "resumed" is how long that object
// made the coroutine wait.
brannoc::ScriptIterator Yielding(Game::Runner*, BrannocObject* value)
{
    Note("yield");
    co_yield value;
    Note("resumed");
}

// Runs until it is stopped or its object is destroyed. The name is kept as a raw pointer across
// every suspension, so it must outlive the coroutine; the callers pass string literals.
brannoc::ScriptIterator Forever(Game::Runner*, const char* name)
{
    for (;;)
    {
        Note(name);
        co_yield nullptr;
    }
}

BrannocObject* StepsThunk(BrannocObject* self, void**)
{
    return Steps(static_cast<Game::Runner*>(self)).GetEnumerator();
}
// The parameter is declared as Object, so args[0] is the object reference itself and the number
// has to be unboxed. A null argument is noted as "Loop(null)".
BrannocObject* LoopThunk(BrannocObject* self, void** args)
{
    Note("Loop(" + (args[0] != nullptr ? std::to_string(brannoc::Unbox<int32_t>(static_cast<BrannocObject*>(args[0])))
                                       : std::string("null")) + ")");
    return Forever(static_cast<Game::Runner*>(self), "loop").GetEnumerator();
}
BrannocObject* SpinThunk(BrannocObject* self, void**)
{
    return Forever(static_cast<Game::Runner*>(self), "spin").GetEnumerator();
}
BrannocObject* FThunk(BrannocObject*, void**)
{
    Note("F");
    return nullptr;
}
// For a value type parameter args[0] points at the raw value, unlike the object reference that
// LoopThunk receives, so it is read without unboxing.
BrannocObject* FIntThunk(BrannocObject*, void** args)
{
    Note("F(" + std::to_string(*static_cast<int32_t*>(args[0])) + ")");
    return nullptr;
}
// Reads eight bytes. The reflection test passes a boxed 32-bit 3 and expects "H(3)", so the caller
// must have widened the value before it gets here.
BrannocObject* HLongThunk(BrannocObject*, void** args)
{
    Note("H(" + std::to_string(*static_cast<int64_t*>(args[0])) + ")");
    return nullptr;
}
BrannocObject* GThunk(BrannocObject*, void**)
{
    Note("G");
    return nullptr;
}
// Needs no return statement, as RaiseNew leaves by raising. The message "inside" lets the test
// recognise this exception again as the inner one.
BrannocObject* ThrowThunk(BrannocObject*, void**)
{
    brannoc::RaiseNew("System", "InvalidOperationException", "inside");
}
BrannocObject* OnDisableThunk(BrannocObject*, void**)
{
    Note("OnDisable");
    return nullptr;
}

// Called through gRegisterMoreGameClasses. It reads the s_Class of the engine's base classes as
// parents, so those classes must be defined before it runs.
void RegisterBehaviourTestClasses(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* enumerator = brannoc_class_get_type(core.IEnumerator);
    Game::Runner::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "Runner", .parent = KE::DizeVevozidez::s_Class});
    BrannocClass* runner = Game::Runner::s_Class;
    brannoc::AddMethod(runner, {.name = "Steps", .thunk = &StepsThunk, .returnType = enumerator});
    brannoc::AddMethod(runner, {.name = "Loop",
                                .thunk = &LoopThunk,
                                .returnType = enumerator,
                                .parameters = {brannoc_class_get_type(core.Object)}});
    brannoc::AddMethod(runner, {.name = "Spin", .thunk = &SpinThunk, .returnType = enumerator});
    // Two overloads share the name F, one without parameters and one taking an Int32. The
    // reflection test relies on the argument deciding between them.
    brannoc::AddMethod(runner, {.name = "F", .thunk = &FThunk});
    brannoc::AddMethod(runner, {.name = "F", .thunk = &FIntThunk, .parameters = {brannoc_class_get_type(core.Int32)}});
    brannoc::AddMethod(runner, {.name = "H", .thunk = &HLongThunk, .parameters = {brannoc_class_get_type(core.Int64)}});
    brannoc::AddMethod(runner, {.name = "G", .thunk = &GThunk, .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(runner, {.name = "Throw", .thunk = &ThrowThunk});
    brannoc::AddMethod(runner, {.name = "OnDisable", .thunk = &OnDisableThunk});
    Game::Settings::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "Settings", .parent = KE::ScriptableObject::s_Class});
    Game::LongWait::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "LongWait", .parent = KE::WaitForSeconds::s_Class});
}

::DizeVevozidez& Native(const Ref<Game::Runner>& runner)
{
    // m_CachedPtr holds the address of the native behaviour, so the reference is good just as long
    // as that native object lives; call this before the game object is destroyed.
    return *reinterpret_cast<::DizeVevozidez*>(runner.Get()->m_CachedPtr);
}

BrannocObject* Box(int32_t v)
{
    return brannoc::BoxInt32(v);
}

// The hook is set during static initialization, before any suite's set-up can run. It is a single
// pointer, so another assignment to it replaces this one.
const bool gRegistered = [] {
    gRegisterMoreGameClasses = &RegisterBehaviourTestClasses;
    return true;
}();


class BehaviourApiTest : public ObjectScriptTest
{
protected:
    static void SetUpTestSuite()
    {
        // The base set-up comes first because the scripts below are made from s_Class pointers,
        // which are null until the classes have been registered.
        ObjectScriptTest::SetUpTestSuite();
        // The scripts outlive the suite, so a second run of the suite in the same process reuses
        // them instead of creating more.
        if (gBehaviourTestScripts[0] == nullptr)
        {
            gBehaviourTestScripts[0] =
                CreateBrannocScriptFromScriptingType(reinterpret_cast<ScriptingClass*>(Game::Settings::s_Class));
            gBehaviourTestScripts[1] =
                CreateBrannocScriptFromScriptingType(reinterpret_cast<ScriptingClass*>(Game::Runner::s_Class));
        }
    }
    void SetUp() override
    {
        ASSERT_TRUE(gRegistered);
        // Undoes the time scale an earlier test may have left behind.
        GetTimeManager().SetTimeScale(1.0f);
        m_Clock = 0.0;
        // A first frame at time zero puts the clocks back and sets gPass to "outside". gFrame is
        // not reset, so tests have to work out frame numbers from its current value.
        Frame(m_Clock);
    }
    void TearDown() override
    {
        ObjectScriptTest::TearDown();
        // Runs the finalizers of what this test dropped now, not in the middle of a later test
        // whose live counts or captured log they could change.
        DrainCollector();
    }
    // Next frame, dt seconds later.
    void Step(double dt = 0.1)
    {
        m_Clock += dt;
        Frame(m_Clock);
    }
    Ref<Game::Runner> NewRunner(bool active = true)
    {
        // For an inactive runner the game object is switched off before the component is added, so
        // the component is never on an active object.
        Ref<KE::GameObject> go = KE::GameObject::New("Runner");
        if (!active)
            go->SetActive(false);
        return go->AddComponent<Game::Runner>();
    }
    // The collector scans the stack conservatively: clear what dead frames left there first.
    __attribute__((noinline)) static void ScrubStack()
    {
        // The function is kept out of line so that this array lies where earlier calls had their
        // frames, and volatile keeps the compiler from dropping writes that nobody reads.
        volatile char area[64 * 1024];
        for (size_t i = 0; i < sizeof(area); ++i)
            area[i] = 0;
    }
    static void DrainCollector()
    {
        ScrubStack();
        // Several rounds, because running a finalizer can let go of further objects that just a
        // later collection finds.
        for (int i = 0; i < 3; ++i)
        {
            brannoc_gc_collect(brannoc_gc_max_generation());
            scripting_gc_invoke_finalizers();
        }
    }
    // Hands over the events and empties the list, so each expectation covers what happened since
    // the previous Take.
    static std::vector<std::string> Take()
    {
        std::vector<std::string> events = Events();
        Events().clear();
        return events;
    }
    double m_Clock = 0.0;
};
using Strings = std::vector<std::string>;

// With the start at 0 s, "null" comes at 0.1 and begins the 0.5 s wait, due at 0.6. The frame at
// 0.4 is too early and the one at 0.7 resumes it. The derived wait begins at 0.9 and is due at
// 1.4, so the frame at 1.3 stays silent and the one at 1.5 resumes it.
TEST_F(BehaviourApiTest, CoroutineResumesInThePassesItsYieldsAsk)
{
    Ref<Game::Runner> runner = NewRunner();
    runner->StartCoroutine("Steps");
    EXPECT_EQ(Strings{"begin @outside"}, Take());
    // Number of the last frame run so far. Expected passes are counted from it, since gFrame goes
    // on counting from test to test.
    const int first = gFrame;
    auto at = [&](const char* pass, int offset) { return std::string(pass) + std::to_string(first + offset); };
    Step(0.1); // null resumes in the next frame's update pass
    EXPECT_EQ((Strings{"null @" + at("update", 1)}), Take());
    Step(0.3);
    EXPECT_TRUE(Take().empty()) << "0.3 s of 0.5 s";
    Step(0.3);
    EXPECT_EQ((Strings{"seconds @" + at("update", 3)}), Take());
    Step(0.1); // the fixed step runs before the update
    EXPECT_EQ((Strings{"fixed @" + at("fixed", 4), "end of frame @" + at("end", 4), "inner @" + at("end", 4)}),
              Take());
    Step(0.1);
    // The end of Inner resumes the coroutine waiting on it within the same pass, with no extra
    // frame between the two events.
    EXPECT_EQ((Strings{"inner done @" + at("update", 5), "nested @" + at("update", 5)}), Take());
    Step(0.4);
    EXPECT_TRUE(Take().empty());
    Step(0.2);
    EXPECT_EQ((Strings{"derived @" + at("update", 7)}), Take());
}

TEST_F(BehaviourApiTest, YieldRecordsAndTimeScale)
{
    struct Case
    {
        const char* name;
        float timeScale;
        // A function instead of a ready object, so that each yielded object is made just before
        // its coroutine starts and is not held in the table through the frames of earlier cases.
        std::function<BrannocObject*()> make;
        double dtBeforeResume; // game time per frame of 0.1 s, scaled as the time manager scales it
        // Frames until the coroutine resumes: 0.5 s at 0.1 s a frame takes 5, and at 0.2 s a frame
        // 2.5, which rounds up to 3. A negative wait, and an object that asks for no particular
        // wait, resume in the next frame.
        int frames;
    };
    const Case cases[] = {
        {"seconds scale 1", 1.0f, [] { return KE::WaitForSeconds::New(0.5f); }, 0.1, 5},
        {"seconds scale 2", 2.0f, [] { return KE::WaitForSeconds::New(0.5f); }, 0.2, 3},
        {"derived", 1.0f,
         [] {
             Game::LongWait* wait = brannoc::New<Game::LongWait>(Game::LongWait::s_Class);
             KE::WaitForSeconds::Construct(wait, 0.5f);
             return static_cast<BrannocObject*>(wait);
         },
         0.1, 5},
        {"negative seconds", 1.0f, [] { return KE::WaitForSeconds::New(-1.0f); }, 0.1, 1},
        {"plain yield instruction", 1.0f,
         [] { return brannoc::New<BrannocObject>(KE::YieldInstruction::s_Class); }, 0.1, 1},
        {"unrelated object", 1.0f, [] { return brannoc::New<BrannocObject>(Game::Plain::s_Class); }, 0.1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GetTimeManager().SetTimeScale(c.timeScale);
        Step(0.1);
        Ref<Game::Runner> runner = NewRunner();
        runner->StartCoroutine(Yielding(runner.Get(), c.make()).GetEnumerator());
        // Drops the "yield" event noted at the start, so that the loop below ends at "resumed".
        Take();
        int frames = 0;
        // The limit of 20 frames turns a coroutine that never resumes into a failed expectation
        // instead of an endless loop.
        while (Events().empty() && frames < 20)
        {
            Step(c.dtBeforeResume);
            ++frames;
        }
        EXPECT_EQ(c.frames, frames);
        EXPECT_EQ(1u, Events().size());
        Take();
        KE::Object::DestroyImmediate(runner->gameObject().Get());
    }
    EXPECT_FLOAT_EQ(0.5f, KE::WaitForSeconds::New(0.5f)->m_Seconds);
    EXPECT_FLOAT_EQ(-7.0f, KE::WaitForSeconds::New(-7.0f)->m_Seconds) << "stored unchanged";
}

TEST_F(BehaviourApiTest, CoroutineBindingChecks)
{
    Ref<Game::Runner> runner = NewRunner();
    ExpectRaises([&] { runner->StartCoroutine_Auto(nullptr); }, "System.NullReferenceException", "(null)");
    ExpectRaises([&] { runner->StartCoroutine(static_cast<BrannocString*>(nullptr), brannoc::BoxInt32(1)); },
                 "System.NullReferenceException", "(null)");
    ExpectRaises([&] { runner->StopCoroutine_Auto(nullptr); }, "System.NullReferenceException", "(null)");
    // A handle that StartCoroutine did not return, so there is no native record behind it.
    KE::Coroutine* released = brannoc::New<KE::Coroutine>(KE::Coroutine::s_Class);
    ExpectRaises([&] { runner->StopCoroutine_Auto(released); }, "System.NullReferenceException", "(null)");
    ExpectRaises([&] { runner->StopCoroutineViaEnumerator_Auto(nullptr); }, "System.NullReferenceException", "(null)");
    // Stopping by a null name is accepted quietly, in contrast to the null enumerator and null
    // handle above, which raise.
    EXPECT_NO_THROW(runner->StopCoroutine(static_cast<BrannocString*>(nullptr)));
    EXPECT_TRUE(Native(runner).GetCoroutines().empty());

    // The script object stays reachable through runner after its native half is destroyed, so
    // calls on it test the missing native object and not a null script reference.
    Game::Runner* dead = runner.Get();
    KE::Object::DestroyImmediate(runner->gameObject().Get());
    ExpectRaises([&] { dead->StartCoroutine(Yielding(dead, nullptr).GetEnumerator()); },
                 "System.NullReferenceException", "");
    // A null enumerator gives the same "(null)" message here as on a live runner, while a real
    // enumerator on the dead one gives an empty message.
    ExpectRaises([&] { dead->StartCoroutine_Auto(nullptr); }, "System.NullReferenceException", "(null)");
}

TEST_F(BehaviourApiTest, StartAndStopThroughTheApi)
{
    Ref<Game::Runner> runner = NewRunner();
    KE::Coroutine* byName = runner->StartCoroutine("Loop", Box(4));
    runner->StartCoroutine("Spin");
    BrannocObject* enumerator = Forever(runner.Get(), "enum").GetEnumerator();
    KE::Coroutine* byEnumerator = runner->StartCoroutine(enumerator);
    ASSERT_NE(nullptr, byName);
    ASSERT_NE(nullptr, byEnumerator);
    EXPECT_EQ((Strings{"Loop(4) @outside", "loop @outside", "spin @outside", "enum @outside"}),
              Take());
    // The native list itself, not a copy, so the emptiness check further down sees the effect of
    // the stops.
    List<Coroutine>& list = Native(runner).GetCoroutines();
    EXPECT_EQ(reinterpret_cast<Coroutine*>(byEnumerator->m_Ptr)->GetEnumerator(), enumerator) << "m_Ptr is the record";

    runner->StopCoroutine("Loop");
    Step();
    EXPECT_EQ((Strings{"spin @update" + std::to_string(gFrame), "enum @update" + std::to_string(gFrame)}), Take())
        << "by name stops only that name's; the enumerator one runs on";
    // One coroutine is stopped by name and the other by the very enumerator object it was started
    // with; the list must then be empty.
    runner->StopCoroutine("Spin");
    runner->StopCoroutine(enumerator);
    Step();
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(list.empty());

    KE::Coroutine* handle = runner->StartCoroutine(Forever(runner.Get(), "h").GetEnumerator());
    runner->StartCoroutine(Forever(runner.Get(), "other").GetEnumerator());
    runner->StopCoroutine(handle);
    // Drops the first "h" and "other" events, noted when the two started, so that the next frame
    // shows just the coroutine that still runs.
    Take();
    Step();
    EXPECT_EQ((Strings{"other @update" + std::to_string(gFrame)}), Take());
    runner->StopAllCoroutines();
    Step();
    EXPECT_TRUE(Take().empty());
}

// Kept out of line so that the returned handle lives just in this frame, which ScrubStack can
// overwrite. Inlined, a copy could stay in the test's own frame, where the conservative scan would
// find it and keep the handle alive.
__attribute__((noinline)) void StartDropped(Game::Runner* runner, BrannocObject* yielded)
{
    runner->StartCoroutine(Yielding(runner, yielded).GetEnumerator());
}

// Out of line for the same reason as StartDropped. The wrapper takes over one reference to the
// operation, which its finalizer is expected to release.
__attribute__((noinline)) void NewDroppedOperation(::AsyncOperation* operation)
{
    brannoc::New<KE::AsyncOperation>(KE::AsyncOperation::s_Class)->m_Ptr = reinterpret_cast<intptr_t>(operation);
}

TEST_F(BehaviourApiTest, DroppedHandlesAreReleasedOnceByTheirFinalizers)
{
    // Collects leftovers before the count is taken; otherwise their finalizers could lower it
    // during the test.
    DrainCollector();
    const int before = Coroutine::GetLiveCount();
    Ref<Game::Runner> runner = NewRunner();
    {
        // A finished coroutine's handle: the record lives until the handle is collected.
        StartDropped(runner.Get(), nullptr);
        Step();
        Take();
        EXPECT_EQ(before + 1, Coroutine::GetLiveCount());
        DrainCollector();
        EXPECT_EQ(before, Coroutine::GetLiveCount());
    }
    {
        // A running one's: the record goes when the coroutine ends.
        StartDropped(runner.Get(), KE::WaitForSeconds::New(1.0f));
        // The handle is collected while the coroutine still waits, and the count stays one up
        // because the running coroutine keeps its record.
        DrainCollector();
        EXPECT_EQ(before + 1, Coroutine::GetLiveCount());
        Step(1.5);
        EXPECT_EQ(before, Coroutine::GetLiveCount());
        Take();
    }

    struct CountingOperation : ::AsyncOperation
    {
        bool IsDone() override { return true; }
        float GetProgress() override { return 1.0f; }
    };
    CountingOperation* operation = new CountingOperation;
    // The test's own reference, which raises the count from 1 to 2. The finalizer's release brings
    // it back to 1, so the object can still be inspected, and the last Release below gives it up.
    operation->Retain();
    NewDroppedOperation(operation);
    DrainCollector();
    EXPECT_EQ(1, operation->GetRefCount()) << "one Release";
    operation->Release();

    // A release that raises: logged, and the pump goes on to the next finalizer.
    LogCapture log;
    NewDroppedOperation(nullptr);
    // Made alongside the wrapper with a null pointer, so one drain has both to finalize; its count
    // shows whether the failing one held it up.
    CountingOperation* second = new CountingOperation;
    second->Retain();
    NewDroppedOperation(second);
    DrainCollector();
    EXPECT_EQ(1, second->GetRefCount());
    second->Release();
    // The message text comes from the stack-trace utility of the engine assembly, which is not there yet: the
    // exception is one script-exception entry.
    EXPECT_EQ(1u, log.Lines().size());
}

TEST_F(BehaviourApiTest, SetupCoroutineInvokesByReflection)
{
    Ref<Game::Runner> runner = NewRunner();
    BrannocObject* b = runner.Get();
    // The argument picks the overload: null calls the F without parameters, a boxed 3 calls
    // F(Int32), and H(Int64) accepts the same boxed Int32.
    KE::SetupCoroutine::InvokeMember(b, brannoc::NewString("F"), nullptr);
    KE::SetupCoroutine::InvokeMember(b, brannoc::NewString("F"), Box(3));
    KE::SetupCoroutine::InvokeMember(b, brannoc::NewString("H"), Box(3));
    KE::SetupCoroutine::InvokeStatic(KE::TypeOf<Game::Runner>(), brannoc::NewString("G"), nullptr);
    EXPECT_EQ((Strings{"F @outside", "F(3) @outside", "H(3) @outside", "G @outside"}), Take());

    ExpectRaises([&] { KE::SetupCoroutine::InvokeMember(b, brannoc::NewString("Nope"), nullptr); },
                 "System.MissingMethodException", "Method 'Game.Runner.Nope' not found.");
    // The name exists but no overload takes a string, and "3" is not converted to a number. The
    // error is the same as for an unknown name.
    ExpectRaises([&] { KE::SetupCoroutine::InvokeMember(b, brannoc::NewString("F"), brannoc::NewString("3")); },
                 "System.MissingMethodException", "Method 'Game.Runner.F' not found.");
    ExpectRaises([&] { KE::SetupCoroutine::InvokeMember(nullptr, brannoc::NewString("F"), nullptr); },
                 "System.NullReferenceException", "Object reference not set to an instance of an object.");
    // Written out instead of using ExpectRaises because the inner exception has to be looked at
    // too: reflection wraps what the method raised.
    try
    {
        KE::SetupCoroutine::InvokeMember(b, brannoc::NewString("Throw"), nullptr);
        ADD_FAILURE() << "nothing raised";
    }
    catch (const brannoc::ScriptException& exception)
    {
        BrannocException* raised = exception.GetException();
        EXPECT_EQ("TargetInvocationException", std::string(brannoc_class_get_name(raised->klass)));
        ASSERT_NE(nullptr, raised->innerException);
        EXPECT_EQ("inside", brannoc::ToUTF8(raised->innerException->message));
    }
    // The engine's cached entry point reaches it too.
    BrannocMethod* invokeMember =
        brannoc_class_get_method_from_name(KE::SetupCoroutine::s_Class, "InvokeMember", 3);
    void* args[] = {b, brannoc::NewString("F"), nullptr};
    BrannocObject* exception = nullptr;
    // The method is static, so no instance is passed. An exception would come back through the
    // last argument, which is why it is checked afterwards.
    brannoc_runtime_invoke(invokeMember, nullptr, args, &exception);
    EXPECT_EQ(nullptr, exception);
    EXPECT_EQ(Strings{"F @outside"}, Take());
}

TEST_F(BehaviourApiTest, EnabledAndInvoke)
{
    Ref<Game::Runner> runner = NewRunner();
    EXPECT_TRUE(runner->enabled());
    EXPECT_TRUE(runner->isActiveAndEnabled());
    runner->set_enabled(false);
    EXPECT_EQ(Strings{"OnDisable @outside"}, Take());
    EXPECT_FALSE(runner->enabled());
    EXPECT_FALSE(runner->isActiveAndEnabled());

    Ref<Game::Runner> inactive = NewRunner(false);
    // Enabled is the component's own flag, while isActiveAndEnabled also needs an active game
    // object, so the two differ here.
    inactive->set_enabled(true);
    EXPECT_TRUE(inactive->enabled());
    EXPECT_FALSE(inactive->isActiveAndEnabled());

    Ref<Game::Runner> invoker = NewRunner();
    invoker->Invoke("F", 0.5f);
    // Names are compared with their case, so cancelling "f" leaves the pending "F" alone: nothing
    // at 0.3 s, then one call at 0.6 s.
    invoker->CancelInvoke("f");
    Take();
    Step(0.3);
    EXPECT_TRUE(Take().empty());
    Step(0.3);
    EXPECT_EQ(1u, Take().size()) << "called once after 0.5 s";
    Step(1.0);
    EXPECT_TRUE(Take().empty());
    invoker->Invoke("F", 0.5f);
    invoker->CancelInvoke("F");
    Step(1.0);
    EXPECT_TRUE(Take().empty());
}

TEST_F(BehaviourApiTest, ScriptableObjectsAndTrackedReferences)
{
    {
        LogCapture log;
        Ref<Game::Settings> made = KE::ScriptableObject::New<Game::Settings>();
        EXPECT_NE(0, made->GetInstanceID());
        EXPECT_TRUE(bool(made));
        ASSERT_EQ(1u, log.Lines().size());
        // Finding the text at position 0 makes this a prefix check, so the log entry may go on
        // after the sentence.
        EXPECT_EQ(0u, log.Lines()[0].text.rfind("Game.Settings must be instantiated using the "
                                                 "ScriptableObject.CreateInstance method instead of new Settings.",
                                                 0));
        KE::Object::DestroyImmediate(made.Get());
    }
    {
        LogCapture log;
        // The name is given without its namespace. It can be found because SetUpTestSuite made a
        // script for Settings; "NoSuchScript" below has none.
        Ref<KE::ScriptableObject> byName = KE::ScriptableObject::CreateInstance("Settings");
        Ref<KE::ScriptableObject> byType = KE::ScriptableObject::CreateInstance(KE::TypeOf<Game::Settings>());
        Ref<Game::Settings> typed = KE::ScriptableObject::CreateInstance<Game::Settings>();
        for (KE::ScriptableObject* object : {byName.Get(), byType.Get(), static_cast<KE::ScriptableObject*>(typed.Get())})
        {
            ASSERT_NE(nullptr, object);
            EXPECT_NE(0, object->GetInstanceID());
            KE::Object::DestroyImmediate(object);
        }
        EXPECT_TRUE(log.Lines().empty());
        EXPECT_TRUE(KE::ScriptableObject::CreateInstance("NoSuchScript").IsNull());
        EXPECT_TRUE(log.HasError("Instance of NoSuchScript couldn't be created because there is no script with that name."));
    }

    auto tracked = [](intptr_t ptr) {
        KE::TrackedReference* t = brannoc::New<KE::TrackedReference>(KE::TrackedReference::s_Class);
        t->m_Ptr = ptr;
        return t;
    };
    KE::TrackedReference* zero = tracked(0);
    // Two separate objects with the same pointer value, so the comparisons below show that
    // equality goes by the pointer and not by the object.
    KE::TrackedReference* a = tracked(0x1234567800000042);
    KE::TrackedReference* b = tracked(0x1234567800000042);
    EXPECT_TRUE(KE::TrackedReference::Equal(nullptr, nullptr));
    // A reference whose pointer is zero counts as null, in both argument orders.
    EXPECT_TRUE(KE::TrackedReference::Equal(nullptr, zero));
    EXPECT_TRUE(KE::TrackedReference::Equal(zero, nullptr));
    EXPECT_FALSE(KE::TrackedReference::Equal(a, nullptr));
    EXPECT_TRUE(KE::TrackedReference::Equal(a, b));
    EXPECT_FALSE(KE::TrackedReference::Equal(a, zero));
    EXPECT_TRUE(a->Equals(b));
    EXPECT_FALSE(a->Equals(brannoc::NewString("x"))) << "a non-reference is taken as null";
    EXPECT_TRUE(zero->Equals(brannoc::NewString("x")));
    // The hash is the low 32 bits of the pointer: 0x1234567800000042 gives 0x00000042. The upper
    // half is filled so that a hash mixing it in would show.
    EXPECT_EQ(0x42, a->GetHashCode());
}
}
