// State machine behaviours whose Awake, OnEnable or OnDisable toggle Animators while the engine sets up or cleans up
// a behaviour list, or while an update batch walks the manager's Animators: in a whole player on a 60 Hz clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AnimatorTestSupport.h"
#include "AnimatorPlayerFixture.h"
#include "AnimatorWalkSupport.h"
#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "LogCapture.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocHandles.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

namespace
{
using namespace animatortest;

// Runs a real player whose state machine behaviours are native-backed script classes, and lets one
// of their callbacks change Animators in the middle of engine work. A test builds a controller,
// puts one action in gToggleAction, then adds, clears or updates an Animator; the first Awake,
// OnEnable or OnDisable to arrive takes the action out and runs it. The callbacks write to
// gToggleCalls, and the tests read back that log, the count of live script objects and the
// Animator's behaviour list. The class pointers are filled in by RegisterToggleProbeAssembly, so
// they are usable only after SetUp has started the player.
const char kToggleProbeAssembly[] = "Assembly-ToggleProbe.dll";

// The calls seen, and what the next toggling callback does (once; nothing while it is empty).
std::vector<std::string> gToggleCalls;
std::function<void()> gToggleAction;
BrannocClass* gAwakeToggler = nullptr;
BrannocClass* gEnableToggler = nullptr;
BrannocClass* gDisableToggler = nullptr;
BrannocClass* gEnterProbe = nullptr;

Object* ToggleEngineObject(void* wrapper)
{
    return wrapper != nullptr ? static_cast<Object*>(
                                    Scripting::GetCachedPtrFromScriptingWrapper(static_cast<ScriptingObject*>(wrapper)))
                              : nullptr;
}

// Swapping the action into a local before calling it empties the global first. An action that sets
// an Animator up again causes further Awake or OnEnable calls, and these find nothing to run, so
// there is no recursion. The local also keeps the callable and its captures alive until it
// returns. Tests use the emptied global as proof that a callback ran.
void ToggleOnce(const char* callback)
{
    gToggleCalls.push_back(callback);
    std::function<void()> action;
    action.swap(gToggleAction);
    if (action)
        action();
}

BrannocObject* ToggleAwake(BrannocObject*, void**)
{
    ToggleOnce("Awake");
    return nullptr;
}

BrannocObject* ToggleOnEnable(BrannocObject*, void**)
{
    ToggleOnce("OnEnable");
    return nullptr;
}

BrannocObject* ToggleOnDisable(BrannocObject*, void**)
{
    ToggleOnce("OnDisable");
    return nullptr;
}

BrannocObject* ToggleEnter(BrannocObject*, void** args)
{
    // The first argument is the Animator, as the parameter list registered for OnStateEnter lays
    // down. A null wrapper or object is logged as "Enter a0" instead of being dereferenced.
    Object* animator = ToggleEngineObject(args[0]);
    gToggleCalls.push_back("Enter a" + std::to_string(animator != nullptr ? animator->GetInstanceID() : 0));
    return nullptr;
}

void RegisterToggleProbeAssembly(BrannocImage* image)
{
    // The engine image is taken from a class already known to live in it, so the Animator and
    // AnimatorStateInfo parameter types come from that same assembly.
    BrannocImage* engine = brannoc_class_get_image(KE::Behaviour::s_Class);
    BrannocType* animator = brannoc_class_get_type(brannoc_class_from_name(engine, "KorvaEngine", "Animator"));
    BrannocType* stateInfo =
        brannoc_class_get_type(brannoc_class_from_name(engine, "KorvaEngine", "AnimatorStateInfo"));
    BrannocType* int32 = brannoc_class_get_type(brannoc::Core().Int32);
    // Makes a class derived from StateMachineBehaviour with a single method whose body is the
    // given native thunk. Each toggler therefore reacts to one callback only, and a test picks the
    // moment of its action by picking the class.
    auto machine = [&](const char* name, const char* method, brannoc::MethodThunk thunk,
                       std::vector<BrannocType*> parameters) {
        BrannocClass* klass = brannoc::DefineClass(
            image, {.nameSpace = "Game", .name = name, .parent = KE::StateMachineBehaviour::s_Class});
        brannoc::AddMethod(klass, {.name = method, .thunk = thunk, .parameters = parameters});
        return klass;
    };
    gAwakeToggler = machine("AwakeToggler", "Awake", &ToggleAwake, {});
    gEnableToggler = machine("EnableToggler", "OnEnable", &ToggleOnEnable, {});
    gDisableToggler = machine("DisableToggler", "OnDisable", &ToggleOnDisable, {});
    gEnterProbe = machine("EnterProbe", "OnStateEnter", &ToggleEnter, {animator, stateInfo, int32});
}

class BehaviourToggleTest : public AnimatorPlayerFixture
{
protected:
    void SetUp() override
    {
        // A failed start leaves SetUp here, and the test body is then not run.
        ASSERT_NO_FATAL_FAILURE(StartPlayerWithProbes(kToggleProbeAssembly, &RegisterToggleProbeAssembly));
        // Cleared after the start, so that calls logged while the player came up are not counted.
        gToggleCalls.clear();
        gToggleAction = nullptr;
    }

    void TearDown() override
    {
        // The actions capture test locals by reference. One left over from a test that stopped
        // early must go before the base class tears the player down, or a late callback would call
        // into a finished stack frame.
        gToggleAction = nullptr;
        AnimatorPlayerFixture::TearDown();
    }

    // Every behaviour on the Idle state.
    AnimatorController* Controller(const std::vector<DizeVevozidez*>& behaviours)
    {
        WalkControllerDescription description;
        description.behaviours = behaviours;
        // The idle list holds indices into description.behaviours: two behaviours give 0 and 1.
        for (uint32_t i = 0; i < behaviours.size(); ++i)
            description.idle.push_back(i);
        const WalkController made = MakeWalkController(description);
        Keep(made.idleClip);
        Keep(made.walkClip);
        return Keep(made.controller);
    }

    // Builds the component by hand so that the controller is in place before the Animator joins
    // the game object. On an active object the join itself sets the Animator up, so clone
    // callbacks can run before this function returns.
    static Animator* Walker(Korva::GameObject& gameObject, AnimatorController* controller)
    {
        Animator* animator = KORVA_NEW(Animator, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(animator);
        animator->Reset();
        animator->SetController(PPtr<RuntimeAnimatorController>(controller));
        gameObject.AddComponentInternal(animator);
        return animator;
    }

    static void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            PlayerLoop(false, true, nullptr);
    }

    // Counts the controllers' own behaviours as well as the clones, including those of earlier
    // rounds in the same test. Callers therefore compare against a count taken just before, not
    // against a fixed number.
    static int ScriptObjects()
    {
        std::vector<int> ids;
        return Object::FindAllDerivedObjects(ClassID(DizeVevozidez), &ids, false);
    }

    // Compares whole strings, so "Enter a12" does not also count "Enter a120".
    static size_t Count(const std::string& call)
    {
        size_t n = 0;
        for (const std::string& seen : gToggleCalls)
            n += seen == call ? 1 : 0;
        return n;
    }

    // Must give the same text as ToggleEnter writes, or the counts would be zero.
    static std::string EnterOf(const Animator* animator) { return "Enter a" + std::to_string(animator->GetInstanceID()); }
};
} // namespace

// A clone's Awake or OnEnable deactivates its own Animator while the behaviour list is set up: the controller's
// behaviours survive, no clone is left without a list, and the Animator sets up normally once active again.
TEST_F(BehaviourToggleTest, SetUpCallbacksThatDeactivateTheirAnimator)
{
    for (BrannocClass* toggler : {gAwakeToggler, gEnableToggler})
    {
        DizeVevozidez* first = Behaviour(toggler);
        DizeVevozidez* probe = Behaviour(gEnterProbe);
        AnimatorController* controller = Controller({first, probe});
        // Taken once the two originals exist and before any Animator does: a complete set-up then
        // adds exactly two, one clone per behaviour.
        const int objects = ScriptObjects();
        Korva::GameObject& root = Root("Walker");
        // Set only after the controller is built, so that a callback from making the originals
        // cannot use the action up.
        gToggleAction = [&root] { root.Deactivate(Korva::kNormalDeactivate); };
        LogCapture log;
        Animator* animator = Walker(root, controller);
        EXPECT_FALSE(gToggleAction) << "the clone's callback ran";
        EXPECT_FALSE(root.IsActive());
        EXPECT_FALSE(animator->IsInitialize());
        EXPECT_TRUE(animator->GetStateMachineBehaviours().empty());
        // A frame passes with the object inactive before the originals and the object count are
        // checked, so a delayed clean-up would show as well.
        Frames(1);
        EXPECT_NE(Object::IDToPointer(first->GetInstanceID()), nullptr) << "the controller keeps its behaviours";
        EXPECT_NE(Object::IDToPointer(probe->GetInstanceID()), nullptr);
        EXPECT_EQ(ScriptObjects(), objects) << "no clone outlives the set-up it was made for";

        // The action is spent by now, so the same callback runs again without deactivating
        // anything and the set-up can finish.
        root.Activate();
        Frames(1);
        ASSERT_TRUE(animator->IsInitialize());
        ASSERT_EQ(animator->GetStateMachineBehaviours().size(), 2u);
        // A different ID shows that the list holds a clone and not the controller's own behaviour.
        EXPECT_NE(animator->GetStateMachineBehaviours()[0].GetInstanceID(), first->GetInstanceID());
        EXPECT_EQ(ScriptObjects(), objects + 2);
        // Only the second set-up may reach the state; an entry from the interrupted one would make
        // this 2.
        EXPECT_EQ(Count(EnterOf(animator)), 1u);
        for (const LogCapture::Line& line : log.Lines())
            ADD_FAILURE() << line.text;
        gToggleCalls.clear();
    }
}

// A clone's callback clears its Animator and sets it up again inside the set-up or the clean-up of its list: the
// Animator ends with exactly one set of clones.
TEST_F(BehaviourToggleTest, CallbacksThatSetTheirAnimatorUpAgain)
{
    const struct
    {
        const char* name;
        BrannocClass* toggler;
        bool clearFirst; // the clean-up runs the callback: the test clears the Animator to start it
    } cases[] = {{"Awake", gAwakeToggler, false}, {"OnEnable", gEnableToggler, false}, {"OnDisable", gDisableToggler, true}};
    for (const auto& c : cases)
    {
        DizeVevozidez* first = Behaviour(c.toggler);
        DizeVevozidez* probe = Behaviour(gEnterProbe);
        AnimatorController* controller = Controller({first, probe});
        const int objects = ScriptObjects();
        Korva::GameObject& root = Root(std::string("Walker ") + c.name);
        Animator* animator = nullptr;
        // Holds the pointer variable by reference, so it acts on whatever animator points to when
        // the callback runs, not on the null it has here.
        auto again = [&animator] {
            animator->ClearObject();
            animator->Prepare();
        };
        if (!c.clearFirst)
            gToggleAction = [&] {
                // Walker has not returned yet: the Animator is the root's.
                animator = root.QueryComponent<Animator>();
                again();
            };
        LogCapture log;
        Animator* made = Walker(root, controller);
        animator = made;
        if (c.clearFirst)
        {
            ASSERT_EQ(ScriptObjects(), objects + 2) << c.name;
            // Set after the first set-up, so that the action is run by OnDisable during the
            // clean-up started on the next line, which nests a second clear and a new set-up
            // inside the first clear.
            gToggleAction = again;
            animator->ClearObject();
        }
        EXPECT_FALSE(gToggleAction) << c.name << ": the clone's callback ran";
        Frames(2);
        ASSERT_TRUE(animator->IsInitialize()) << c.name;
        const Animator::StateMachineBehaviourVector& list = animator->GetStateMachineBehaviours();
        ASSERT_EQ(list.size(), 2u) << c.name;
        for (const PPtr<DizeVevozidez>& entry : list)
        {
            EXPECT_NE(Object::IDToPointer(entry.GetInstanceID()), nullptr) << c.name;
            EXPECT_NE(entry.GetInstanceID(), first->GetInstanceID()) << c.name;
            EXPECT_NE(entry.GetInstanceID(), probe->GetInstanceID()) << c.name;
        }
        // A set left behind by the interrupted work would give objects + 4 here, even if the list
        // itself held two entries.
        EXPECT_EQ(ScriptObjects(), objects + 2) << c.name << ": one set of clones";
        EXPECT_EQ(Count(EnterOf(animator)), 1u) << c.name;
        for (const LogCapture::Line& line : log.Lines())
            ADD_FAILURE() << c.name << ": " << line.text;
        gToggleCalls.clear();
    }
}

// The batch prepares its Animators; a clone made then deactivates, destroys or spawns Animators of the same list:
// each Animator still listed runs once in that frame, and one taken out runs not at all.
TEST_F(BehaviourToggleTest, BatchScriptsThatToggleOtherAnimators)
{
    enum Action
    {
        kDeactivate,
        kDestroy,
        kSpawn
    };
    const struct
    {
        const char* name;
        Action action;
    } cases[] = {{"deactivate", kDeactivate}, {"destroy", kDestroy}, {"spawn", kSpawn}};
    for (const auto& c : cases)
    {
        AnimatorController* toggling = Controller({Behaviour(gAwakeToggler), Behaviour(gEnterProbe)});
        AnimatorController* plain = Controller({Behaviour(gEnterProbe)});
        Korva::GameObject& a = Root("A");
        Korva::GameObject& b = Root("B");
        Korva::GameObject& cRoot = Root("C");
        Animator* animatorA = Walker(a, toggling);
        Animator* animatorB = Walker(b, plain);
        Animator* animatorC = Walker(cRoot, plain);
        // Unprepared but listed: the batch's Prepare() makes the clones, and A's clone acts.
        for (Animator* animator : {animatorA, animatorB, animatorC})
            animator->ClearObject();
        // Built before the frame because the destroy case leaves animatorB dangling, and its ID
        // could no longer be read afterwards.
        const std::string enterA = EnterOf(animatorA), enterB = EnterOf(animatorB), enterC = EnterOf(animatorC);
        std::vector<Animator*> spawned;
        switch (c.action)
        {
            case kDeactivate: gToggleAction = [&b] { b.Deactivate(Korva::kNormalDeactivate); }; break;
            case kDestroy: gToggleAction = [&b] { DestroyObjectHighLevel(&b, false); }; break;
            case kSpawn:
                // Enough to move the manager's list.
                gToggleAction = [&] {
                    // Runs inside the frame, while the batch is working through the manager's
                    // Animators; spawned is filled here and read only after Frames has returned.
                    for (int i = 0; i < 64; ++i)
                        spawned.push_back(Walker(Root("Spawned " + std::to_string(i)), plain));
                };
                break;
        }
        // Drops what was logged while the three Animators were made and cleared, so the counts
        // below cover a single frame.
        gToggleCalls.clear();
        LogCapture log;
        Frames(1);
        EXPECT_FALSE(gToggleAction) << c.name << ": the clone's callback ran";
        EXPECT_EQ(Count(enterA), 1u) << c.name;
        EXPECT_EQ(Count(enterC), 1u) << c.name;
        // A's clone acts before B has entered its state, so a deactivated or destroyed B logs
        // nothing, while in the spawn case B is untouched and enters once.
        EXPECT_EQ(Count(enterB), c.action == kSpawn ? 1u : 0u) << c.name;
        if (c.action == kSpawn)
        {
            ASSERT_EQ(spawned.size(), 64u);
            EXPECT_EQ(Count(EnterOf(spawned.back())), 0u) << "not in the running batch";
            Frames(1);
            EXPECT_EQ(Count(EnterOf(spawned.back())), 1u) << "in the next";
        }
        for (const LogCapture::Line& line : log.Lines())
            ADD_FAILURE() << c.name << ": " << line.text;
    }
}
