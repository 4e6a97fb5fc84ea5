// Parameters, state queries, animation events, state machine behaviours and root motion of an Animator in a whole
// player on a virtual 60 Hz clock: a controller going Idle -> Walk on the trigger "Go", Walk playing a looping
// generic clip that moves its root 1 m/s along +z with an event at 0.5 s, and script probes of a fixture assembly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "AnimatorTestSupport.h"
#include "AnimatorPlayerFixture.h"
#include "AnimatorWalkSupport.h"
#include "KorvaEngine/Behaviour.h"
#include "LogCapture.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimationSetBinding.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocHandles.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/talvine/TalvineMuscleClipBuilder.h"
#include "Runtime/talvine/TalvineStateMachineBuilder.h"
#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/generic/valuearray.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

namespace
{
using namespace animatortest;
namespace animation = talvine::animation;

// Runs a whole player frame by frame and checks what an Animator does to its parameters, states,
// behaviours, events and transform. Native thunks stand in for script methods: they append text
// lines to a global call log, and the tests compare that log by prefix, count or exact text. The
// fixture registers the probe classes when the player starts, and it resets the log and the frame
// counter for each test. A test builds a controller, attaches an Animator to a root object, steps
// frames and then reads the log and the Animator's evaluation data. Since log and counter are
// global, tests clear the log just before the frames they want to look at.
const char kRootMotionProbeAssembly[] = "Assembly-RootMotionProbe.dll";
// Doubles as a distance: at 1 m/s one frame of walking covers 1/60 m, about 0.0167 m, so position
// checks compare against this constant directly.
const float kRootMotionFrame = 1.0f / 60.0f;

// What the probes saw, one line per call, with the frame it came in.
std::vector<std::string> gRootMotionCalls;
// Advanced by Frames before it runs the loop, so callbacks of a test's first frame see 1, not 0.
int gRootMotionFrame = 0;
// The class pointers are null until RegisterRootMotionProbeAssembly fills them during SetUp, so
// they must not be used in static initialisers.
BrannocClass* gStateProbe = nullptr;
BrannocClass* gSharedProbe = nullptr;
BrannocClass* gMoveProbe = nullptr;
BrannocClass* gThrowingMove = nullptr;
BrannocClass* gDisablingEnter = nullptr;
BrannocClass* gEventProbe = nullptr;
BrannocClass* gMachineProbe = nullptr;
BrannocClass* gMoveScript = nullptr;
BrannocClass* gDisablingMove = nullptr;

// The CRC-32 of a name serves as its ID here, for parameters ("Go"), short state names ("Walk")
// and full paths ("Base.Walk") alike. Calls that take an int get the same 32 bits cast, which may
// come out negative.
uint32_t RootMotionHash(const char* text)
{
    return talvine::crc32::calculate(text);
}

// Goes from a script wrapper to the native object through the wrapper's cached pointer. A null
// wrapper gives null, and callers also check the result, since a wrapper may have no native object
// behind it.
Object* RootMotionEngineObject(void* wrapper)
{
    return wrapper != nullptr ? static_cast<Object*>(
                                    Scripting::GetCachedPtrFromScriptingWrapper(static_cast<ScriptingObject*>(wrapper)))
                              : nullptr;
}

// Builds one log line, for instance "Enter <path hash> 0 f10 b<behaviour> a<animator> n<name hash>
// l1". The order of the fields matters: tests match lines by prefix, so what they look for most
// (call, state, layer, frame) has to stay in front.
std::string RootMotionStateLine(const char* what, BrannocObject* self, void** args)
{
    // Value-type arguments arrive as pointers to the value, so the state info and the layer are
    // dereferenced, while the Animator in args[0] is the wrapper itself.
    const AnimatorStateInfo& info = *static_cast<AnimatorStateInfo*>(args[1]);
    const int layer = *static_cast<int32_t*>(args[2]);
    Object* behaviour = RootMotionEngineObject(self);
    Object* animator = RootMotionEngineObject(args[0]);
    return std::string(what) + " " + std::to_string((uint32_t)info.m_FullPath) + " " + std::to_string(layer) +
           " f" + std::to_string(gRootMotionFrame) + " b" + std::to_string(behaviour ? behaviour->GetInstanceID() : 0) +
           " a" + std::to_string(animator ? animator->GetInstanceID() : 0) + " n" + std::to_string(info.m_Name) +
           " l" + std::to_string(info.m_Loop);
}

// The four recording thunks differ just in the word they put in front. They return null because
// the script methods they stand for return nothing.
BrannocObject* RootMotionOnStateEnter(BrannocObject* self, void** args)
{
    gRootMotionCalls.push_back(RootMotionStateLine("Enter", self, args));
    return nullptr;
}

BrannocObject* RootMotionOnStateUpdate(BrannocObject* self, void** args)
{
    gRootMotionCalls.push_back(RootMotionStateLine("Update", self, args));
    return nullptr;
}

BrannocObject* RootMotionOnStateExit(BrannocObject* self, void** args)
{
    gRootMotionCalls.push_back(RootMotionStateLine("Exit", self, args));
    return nullptr;
}

BrannocObject* RootMotionOnStateMove(BrannocObject* self, void** args)
{
    gRootMotionCalls.push_back(RootMotionStateLine("Move", self, args));
    return nullptr;
}

// Logs before it raises, so the call can be counted although it fails. Control leaves through the
// exception, hence no return statement.
BrannocObject* RootMotionThrowingMove(BrannocObject*, void**)
{
    gRootMotionCalls.push_back("Throw");
    brannoc::RaiseNew("System", "InvalidOperationException", "move failed");
}

// Deactivates the Animator's game object: its data are freed inside the callback.
BrannocObject* RootMotionDisablingEnter(BrannocObject* self, void** args)
{
    // The line is built before the deactivation because it reads the state info and the Animator
    // through args, and the deactivation frees the Animator's data.
    gRootMotionCalls.push_back(RootMotionStateLine("DisablingEnter", self, args));
    if (Animator* animator = dynamic_cast<Animator*>(RootMotionEngineObject(args[0])))
        animator->GetGameObject().Deactivate(Korva::kNormalDeactivate);
    return nullptr;
}

// This callback has no state info: its parameters are the Animator and an int, so the state
// machine's hash sits in args[1], where the state callbacks have the info.
BrannocObject* RootMotionOnStateMachineEnter(BrannocObject*, void** args)
{
    gRootMotionCalls.push_back("MachineEnter " + std::to_string(*static_cast<int32_t*>(args[1])) + " f" +
                               std::to_string(gRootMotionFrame));
    return nullptr;
}

// std::to_string prints a float with six decimals, so the event's 0.5 is logged as "Step
// 0.500000", the text the walk test counts.
BrannocObject* RootMotionEventStep(BrannocObject*, void** args)
{
    gRootMotionCalls.push_back("Step " + std::to_string(*static_cast<float*>(args[0])) + " f" +
                               std::to_string(gRootMotionFrame));
    return nullptr;
}

// Moves the game object 2 cm along +x each call.
BrannocObject* RootMotionMoveScript(BrannocObject* self, void**)
{
    gRootMotionCalls.push_back("OnAnimatorMove f" + std::to_string(gRootMotionFrame));
    Korva::Component* component = dynamic_cast<Korva::Component*>(RootMotionEngineObject(self));
    if (component != nullptr)
    {
        // Works on the world position, the same one the tests read, so the 0.02 step can be
        // compared without regard to a parent.
        Transform& transform = *component->GetGameObject().QueryComponentTransform();
        transform.SetPosition(transform.GetPosition() + Vector3f(0.02f, 0.0f, 0.0f));
    }
    return nullptr;
}

// Takes the game object down from inside the move callback. The call is logged first, so that a
// test can tell one call from none.
BrannocObject* RootMotionDisablingMove(BrannocObject* self, void**)
{
    gRootMotionCalls.push_back("DisablingMove");
    Korva::Component* component = dynamic_cast<Korva::Component*>(RootMotionEngineObject(self));
    if (component != nullptr)
        component->GetGameObject().Deactivate(Korva::kNormalDeactivate);
    return nullptr;
}

// Defines the probe classes in the given image and stores them in the globals. Parameter types are
// looked up in the engine's own image, so that a probe method has the exact signature of the
// callback it stands for; the names given to AddMethod have to match the callback names too.
void RegisterRootMotionProbeAssembly(BrannocImage* image)
{
    BrannocImage* engine = brannoc_class_get_image(KE::Behaviour::s_Class);
    BrannocType* animator = brannoc_class_get_type(brannoc_class_from_name(engine, "KorvaEngine", "Animator"));
    BrannocType* stateInfo =
        brannoc_class_get_type(brannoc_class_from_name(engine, "KorvaEngine", "AnimatorStateInfo"));
    BrannocType* int32 = brannoc_class_get_type(brannoc::Core().Int32);
    BrannocType* single = brannoc_class_get_type(brannoc::Core().Single);
    // Every method added through this helper gets the same signature (Animator, AnimatorStateInfo,
    // int). A callback with other parameters must be added by hand, as MachineProbe's is below.
    auto machine = [&](const char* name, const std::vector<std::pair<const char*, brannoc::MethodThunk>>& methods) {
        BrannocClass* klass =
            brannoc::DefineClass(image, {.nameSpace = "Game", .name = name, .parent = KE::StateMachineBehaviour::s_Class});
        for (const auto& method : methods)
            brannoc::AddMethod(klass, {.name = method.first, .thunk = method.second,
                                       .parameters = {animator, stateInfo, int32}});
        return klass;
    };
    const std::vector<std::pair<const char*, brannoc::MethodThunk>> states = {
        {"OnStateEnter", &RootMotionOnStateEnter},
        {"OnStateUpdate", &RootMotionOnStateUpdate},
        {"OnStateExit", &RootMotionOnStateExit}};
    // StateProbe and SharedProbe have the same methods and differ only in the attribute added to
    // the second. Any difference in how their instances are cloned therefore comes from that
    // attribute.
    gStateProbe = machine("StateProbe", states);
    gSharedProbe = machine("SharedProbe", states);
    brannoc::AddAttribute(gSharedProbe, brannoc_class_from_name(engine, "KorvaEngine", "SharedBetweenAnimatorsAttribute"));
    gMoveProbe = machine("MoveProbe", {{"OnStateMove", &RootMotionOnStateMove}});
    gThrowingMove = machine("ThrowingMove", {{"OnStateMove", &RootMotionThrowingMove}});
    gDisablingEnter = machine("DisablingEnter", {{"OnStateEnter", &RootMotionDisablingEnter}});

    // Not made with the helper, since OnStateMachineEnter takes two parameters and no state info.
    gMachineProbe =
        brannoc::DefineClass(image, {.nameSpace = "Game", .name = "MachineProbe", .parent = KE::StateMachineBehaviour::s_Class});
    brannoc::AddMethod(gMachineProbe, {.name = "OnStateMachineEnter", .thunk = &RootMotionOnStateMachineEnter,
                                       .parameters = {animator, int32}});
    // The event and move scripts derive from DizeVevozidez rather than StateMachineBehaviour: they
    // are components attached to the game object through Script, not behaviours listed in the
    // controller.
    gEventProbe = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "EventProbe", .parent = KE::DizeVevozidez::s_Class});
    brannoc::AddMethod(gEventProbe, {.name = "Step", .thunk = &RootMotionEventStep, .parameters = {single}});
    gMoveScript = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "MoveScript", .parent = KE::DizeVevozidez::s_Class});
    brannoc::AddMethod(gMoveScript, {.name = "OnAnimatorMove", .thunk = &RootMotionMoveScript});
    gDisablingMove =
        brannoc::DefineClass(image, {.nameSpace = "Game", .name = "DisablingMove", .parent = KE::DizeVevozidez::s_Class});
    brannoc::AddMethod(gDisablingMove, {.name = "OnAnimatorMove", .thunk = &RootMotionDisablingMove});
}

// Fixture that starts the player with the probe assembly and supplies what the tests share: script
// components, the Idle -> Walk controller, Animators and frame stepping. Tests set
// m_WalkGravityWeight before they make a controller, because its value is copied into the
// description at that point.
class RootMotionTest : public AnimatorPlayerFixture
{
protected:
    void SetUp() override
    {
        // If the player fails to start, the wrapper leaves SetUp at once. Log and counter are
        // reset afterwards, as globals outlive the fixture of the test before.
        ASSERT_NO_FATAL_FAILURE(StartPlayerWithProbes(kRootMotionProbeAssembly, &RegisterRootMotionProbeAssembly));
        gRootMotionCalls.clear();
        gRootMotionFrame = 0;
    }

    // Adds a script component of the given probe class. The error text is not passed on, so a test
    // that depends on the component should check the result or the calls it makes.
    DizeVevozidez* Script(Korva::GameObject& gameObject, BrannocClass* klass)
    {
        KorvaStr error;
        return static_cast<DizeVevozidez*>(AddComponent(gameObject, ClassID(DizeVevozidez), BrannocHandles::S(klass), &error));
    }

    // Idle (clip 0, still) -> Walk (clip 1, root motion and the event) on "Go", 0.25 of Idle; `idle` and `walk`
    // are the behaviours of each state (indices into `behaviours`).
    AnimatorController* MakeWalkController(const std::vector<DizeVevozidez*>& behaviours,
                                           const std::vector<uint32_t>& idle, const std::vector<uint32_t>& walk,
                                           bool multiThreaded = true, AnimationClip* idleClip = nullptr,
                                           uint32_t entryHash = 0, const std::vector<uint32_t>& entry = {})
    {
        // The description carries the arguments over by name. The gravity weight is the one
        // setting that comes from the fixture instead of a parameter.
        WalkControllerDescription description;
        description.behaviours = behaviours;
        description.idle = idle;
        description.walk = walk;
        description.multiThreaded = multiThreaded;
        description.idleClip = idleClip;
        description.entryHash = entryHash;
        description.entry = entry;
        description.walkGravityWeight = m_WalkGravityWeight;
        const WalkController made = animatortest::MakeWalkController(description);
        Keep(made.idleClip);
        Keep(made.walkClip);
        return Keep(made.controller);
    }

    // Builds an Animator by hand and attaches it as the last step, so that it already has its
    // controller and root motion flag when it joins the game object. With a controller it is
    // initialised on return, before any frame has run; with a null controller it stays
    // uninitialised, which the tests use as the "bare" case.
    Animator* Walker(Korva::GameObject& gameObject, AnimatorController* controller, bool applyRootMotion)
    {
        Animator* animator = KORVA_NEW(Animator, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(animator);
        // Reset comes before the setters, so that the controller and the flag written below are
        // not put back to defaults.
        animator->Reset();
        animator->SetController(PPtr<RuntimeAnimatorController>(controller));
        animator->SetApplyRootMotion(applyRootMotion);
        gameObject.AddComponentInternal(animator);
        return animator;
    }

    // Steps the player by whole frames. Each PlayerLoop call is one frame of 1/60 s, so 60 calls
    // make one second of animation.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // Has to come before PlayerLoop: the probes read the counter from inside the loop, and
            // a trigger script compares it with 10 to pick its frame.
            ++gRootMotionFrame;
            PlayerLoop(false, true, nullptr);
        }
    }

    // Frames until the base layer is out of its transition (at most two seconds).
    void FramesUntilWalking(Animator& animator)
    {
        // The loop goes on while there is a next state, while there is no current state, or while
        // the current state is not Walk. Having no next state is not enough, as that also holds in
        // Idle before the transition starts. The order of the queries matters: the second one
        // overwrites info, so the path compared last is the current state's. Giving up after 120
        // frames reports nothing; the caller's own checks have to notice.
        AnimatorStateInfo info;
        for (int i = 0; i < 120 && (animator.GetAnimatorStateInfo(0, Animator::kNextState, info) ||
                                    !animator.GetAnimatorStateInfo(0, Animator::kCurrentState, info) ||
                                    (uint32_t)info.m_FullPath != RootMotionHash("Base.Walk"));
             ++i)
            Frames(1);
    }

    // The walk clip's "GravityWeight" curve; below 0 none, and the generic clip gives weight 1.
    float m_WalkGravityWeight = -1.0f;
};

// Counts the live objects of DizeVevozidez and its derived classes, originals and clones together.
// Other objects may be included, so a test should compare two counts rather than rely on one.
int RootMotionScriptObjects()
{
    std::vector<int> ids;
    return Object::FindAllDerivedObjects(ClassID(DizeVevozidez), &ids, false);
}

// Counts the logged calls that begin with the prefix. "Enter" finds "Enter 123 0 f1" but neither
// "DisablingEnter ..." nor "MachineEnter ...", and this is what lets tests tell the probes apart.
size_t RootMotionCount(const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& call : gRootMotionCalls)
        n += call.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}
} // namespace

// Bool and trigger writes by ID: every result code, nothing logged, and a trigger kept until a transition takes it.
TEST_F(RootMotionTest, ParameterWrites)
{
    AnimatorController* controller = MakeWalkController({}, {}, {});
    Korva::GameObject& idle = Root("Idle");
    Animator* animator = Walker(idle, controller, false);
    ASSERT_TRUE(animator->IsInitialize());
    Korva::GameObject& empty = Root("Empty");
    // Has no controller, so that a parameter write can be tried on an Animator with nothing to
    // write to.
    Animator* bare = Walker(empty, nullptr, false);

    // "Driven" stands for a parameter a clip curve animates.
    animation::AnimationSet* set = controller->GetAnimationSetBindings()->animationSet;
    ASSERT_NE(set->m_ValueIndexArray, nullptr);
    // Changes slot 3 in the controller's own animation set, after the Animator was built from it.
    // It is this entry that makes the write to "Driven" return 4 below instead of succeeding.
    set->m_ValueIndexArray[3] = 0;

    LogCapture log;
    struct
    {
        Animator* animator;
        uint32_t id;
        bool value;
        // The codes as the cases show them: 0 written, 1 a parameter that does not take a bool, 2
        // an unknown ID, 3 an Animator without a controller, 4 a parameter driven by a curve. "Go"
        // shows that a trigger accepts a bool write.
        int result;
    } cases[] = {{bare, RootMotionHash("Go"), true, 3},      {animator, RootMotionHash("Nothing"), true, 2},
                 {animator, RootMotionHash("Driven"), true, 4}, {animator, RootMotionHash("Speed"), true, 1},
                 {animator, RootMotionHash("Flag"), true, 0},   {animator, RootMotionHash("Go"), true, 0}};
    for (const auto& c : cases)
        EXPECT_EQ((int)c.animator->SetValue<bool>(c.id, c.value), c.result) << c.id;
    EXPECT_TRUE(log.Lines().empty()) << "parameter writes report nothing";
    // Triggers live in the same bool array as plain bools: "Go" is entry 0 and "Flag" entry 1.
    // Reading the array directly shows what was stored before any frame has run.
    const talvine::ValueArray* values =
        animator->GetEvaluationData().m_AvatarMemory->m_ControllerMemory->m_Values.Get();
    EXPECT_TRUE(values->m_BoolValues[0]) << "Go";
    EXPECT_TRUE(values->m_BoolValues[1]) << "Flag";

    // Set and reset in one frame: nothing happens.
    EXPECT_EQ(animator->ResetTrigger((int)RootMotionHash("Go")), Animator::kParameterWritten);
    EXPECT_FALSE(values->m_BoolValues[0]);
    // Several frames, so that a transition which merely started late would show up as well.
    Frames(3);
    AnimatorStateInfo info;
    EXPECT_FALSE(animator->GetAnimatorStateInfo(0, Animator::kNextState, info)) << "no transition";

    // A trigger stays set until the transition takes it.
    EXPECT_EQ(animator->SetTrigger((int)RootMotionHash("Go")), Animator::kParameterWritten);
    EXPECT_TRUE(values->m_BoolValues[0]);
    // One frame is enough: the transition starts in the first evaluation after the trigger is set.
    // The trigger is cleared at that start, while Walk is still the next state, and not at the end
    // of the transition.
    Frames(1);
    EXPECT_TRUE(animator->GetAnimatorStateInfo(0, Animator::kNextState, info));
    EXPECT_EQ((uint32_t)info.m_FullPath, RootMotionHash("Base.Walk"));
    EXPECT_FALSE(animator->GetEvaluationData().m_AvatarMemory->m_ControllerMemory->m_Values->m_BoolValues[0])
        << "consumed";
}

// Layer checks, the three states and their fields.
TEST_F(RootMotionTest, StateQueries)
{
    AnimatorController* controller = MakeWalkController({}, {}, {});
    Korva::GameObject& root = Root("Walker");
    Animator* animator = Walker(root, controller, false);
    Korva::GameObject& empty = Root("Empty");
    Animator* bare = Walker(empty, nullptr, false);
    // Gives the state machine evaluated time before it is queried, so that the normalised time and
    // length compared below come from a real evaluation.
    Frames(2);

    AnimatorStateInfo info;
    {
        // A capture of its own for the queries that must log. The block ends it before the silent
        // queries below, which expect an empty log.
        LogCapture log;
        // The controller has a single layer, so 0 is the one valid index; -1 and 1 test both sides
        // of the range.
        EXPECT_FALSE(animator->GetAnimatorStateInfo(-1, Animator::kCurrentState, info));
        EXPECT_FALSE(animator->GetAnimatorStateInfo(1, Animator::kCurrentState, info));
        EXPECT_FALSE(animator->FindAnimatorStateInfo(1, (int)RootMotionHash("Base.Idle"), info));
        const std::vector<LogCapture::Line> lines = log.Lines();
        ASSERT_EQ(lines.size(), 3u) << "one message per query";
        for (const LogCapture::Line& line : lines)
        {
            EXPECT_EQ(line.kind, LogType_Error);
            EXPECT_NE(line.text.find("Invalid Layer Index"), std::string::npos) << line.text;
        }
    }
    {
        LogCapture log;
        EXPECT_FALSE(bare->GetAnimatorStateInfo(0, Animator::kCurrentState, info)) << "not initialized";
        EXPECT_FALSE(animator->GetAnimatorStateInfo(0, Animator::kNextState, info)) << "outside a transition";
        // 3 is one past the current, next and exit states. Unlike a wrong layer, a wrong state
        // index fails without a message.
        EXPECT_FALSE(animator->GetAnimatorStateInfo(0, (Animator::StateInfoIndex)3, info));
        EXPECT_FALSE(animator->FindAnimatorStateInfo(0, 12345, info)) << "neither current, next nor exit";
        EXPECT_TRUE(log.Lines().empty());
    }

    ASSERT_TRUE(animator->GetAnimatorStateInfo(0, Animator::kCurrentState, info));
    const animation::ControllerMemory* memory = animator->GetEvaluationData().m_AvatarMemory->m_ControllerMemory.Get();
    // This reference is kept across the frames run below. The exit state's length is compared
    // through it at the end, so it shows the values after the transition, not those of this
    // moment.
    const talvine::statemachine::StateMachineMemory& machine = *memory->m_StateMachineMemory[0];
    // m_Name is the hash of the short name, whereas the two path fields hash the name with its
    // layer in front.
    EXPECT_EQ((uint32_t)info.m_Name, RootMotionHash("Idle"));
    EXPECT_EQ((uint32_t)info.m_Path, RootMotionHash("Base.Idle"));
    EXPECT_EQ((uint32_t)info.m_FullPath, RootMotionHash("Base.Idle"));
    EXPECT_EQ(info.m_NormalizedTime, machine.m_CurrentStatePreviousTime);
    EXPECT_EQ(info.m_Length, machine.m_CurrentStateDuration);
    EXPECT_EQ(info.m_Loop, 1);

    animator->SetTrigger((int)RootMotionHash("Go"));
    FramesUntilWalking(*animator);
    ASSERT_TRUE(animator->GetAnimatorStateInfo(0, Animator::kExitState, info));
    EXPECT_EQ((uint32_t)info.m_FullPath, RootMotionHash("Base.Idle"));
    // A state that has been left reports a normalised time of exactly 1, wherever in its cycle it
    // was when the transition ended.
    EXPECT_EQ(info.m_NormalizedTime, 1.0f);
    EXPECT_EQ(info.m_Length, machine.m_ExitStateDuration);
    EXPECT_TRUE(animator->FindAnimatorStateInfo(0, (int)RootMotionHash("Base.Idle"), info)) << "as the exit state";
}

// The walk of the issue: the trigger from a script's Update in frame 10, the behaviours of both states, the event
// once per cycle.
TEST_F(RootMotionTest, BehavioursAndEventsOfAWalk)
{
    // Index 0 is the plain probe and index 1 the shared one. Idle lists just the first and Walk
    // both, so a frame of Idle logs one update and a frame of Walk two.
    DizeVevozidez* own = Behaviour(gStateProbe);
    DizeVevozidez* shared = Behaviour(gSharedProbe);
    AnimatorController* controller = MakeWalkController({own, shared}, {0}, {0, 1});
    Korva::GameObject& root = Root("Walker");
    Animator* animator = Walker(root, controller, false);
    Script(root, gEventProbe);
    Korva::GameObject& second = Root("Second");
    Animator* other = Walker(second, controller, false);

    // Two Animators: a hidden clone each of the plain behaviour, the shared one as it stands.
    const auto& list = animator->GetStateMachineBehaviours();
    ASSERT_EQ(list.size(), 2u);
    ASSERT_NE(list[0].GetInstanceID(), own->GetInstanceID());
    // The list holds the Animator's own clones, and the flags are checked on the clone, not on the
    // behaviour the controller refers to.
    EXPECT_EQ(static_cast<DizeVevozidez*>(list[0])->GetHideFlags(), 61);
    EXPECT_NE(other->GetStateMachineBehaviours()[0].GetInstanceID(), list[0].GetInstanceID());
    EXPECT_EQ(list[1].GetInstanceID(), shared->GetInstanceID());
    EXPECT_EQ(other->GetStateMachineBehaviours()[1].GetInstanceID(), shared->GetInstanceID());
    const int clone = list[0].GetInstanceID();
    // The second Animator was needed for comparing clones. It goes before the first frame, or its
    // callbacks would be counted along with those of the first.
    DestroyObjectHighLevel(&second, false);

    // Sets the trigger from a script's Update inside the loop. The Animator is evaluated later in
    // the same frame, so Walk is entered in frame 10 and not in frame 11.
    TracingBehaviour* trigger = AddBehaviour("Trigger");
    trigger->m_OnUpdate = [&]() {
        if (gRootMotionFrame == 10)
            animator->SetTrigger((int)RootMotionHash("Go"));
    };
    // Nine frames give one Enter and eight Updates: a state is not updated in the frame in which
    // it is entered.
    Frames(9);
    const std::string idle = std::to_string(RootMotionHash("Base.Idle"));
    const std::string walk = std::to_string(RootMotionHash("Base.Walk"));
    const std::string self = " a" + std::to_string(animator->GetInstanceID());
    EXPECT_EQ(RootMotionCount("Enter " + idle), 1u) << "the clone's first frame";
    EXPECT_EQ(RootMotionCount("Update " + idle), 8u);
    // Empties the log so that frame 10 can be checked call by call, order included.
    gRootMotionCalls.clear();

    Frames(1);
    // The current state first: Idle updates while it leaves, then Walk is entered by its two behaviours in order.
    const std::string enter = "Enter " + walk + " 0 f10 b" + std::to_string(clone) + self + " n" +
                              std::to_string((int32_t)RootMotionHash("Walk")) + " l1";
    // Stops after the Animator's ID because the line is compared as a prefix; the full text, with
    // name and loop flag, is checked on the clone's line.
    const std::string enterShared = "Enter " + walk + " 0 f10 b" + std::to_string(shared->GetInstanceID()) + self;
    ASSERT_EQ(gRootMotionCalls.size(), 3u);
    EXPECT_EQ(gRootMotionCalls[0].find("Update " + idle + " 0 f10"), 0u) << gRootMotionCalls[0];
    EXPECT_EQ(gRootMotionCalls[1], enter);
    EXPECT_EQ(gRootMotionCalls[2].find(enterShared), 0u) << gRootMotionCalls[2];

    gRootMotionCalls.clear();
    int exitFrame = 0;
    // Steps until Idle is left, for at most 60 frames. The log is not cleared in between, so the
    // count of Walk updates grows by two per frame: after the third pass (i = 2) it is 6.
    for (int i = 0; i < 60 && exitFrame == 0; ++i)
    {
        Frames(1);
        if (RootMotionCount("Exit " + idle) > 0)
            exitFrame = gRootMotionFrame;
        EXPECT_EQ(RootMotionCount("Update " + walk), 2u * (size_t)(i + 1)) << "each frame, both behaviours";
    }
    // exitFrame stays 0 if the exit never came, so this check also covers a transition that does
    // not end.
    ASSERT_GT(exitFrame, 10);
    AnimatorStateInfo info;
    EXPECT_FALSE(animator->GetAnimatorStateInfo(0, Animator::kNextState, info)) << "the transition is done";

    // Walk began in frame 10: its event at 0.5 s runs once per cycle, with its float.
    gRootMotionCalls.clear();
    // 120 frames are 2 s, two cycles of the walk. A window of two whole cycles holds the event
    // twice wherever in the cycle it begins, so the result does not depend on the exact exit
    // frame.
    Frames(120);
    EXPECT_EQ(RootMotionCount("Step 0.500000"), 2u);
    // Looping the clip does not enter the state again.
    EXPECT_EQ(RootMotionCount("Enter"), 0u);

    // Clearing destroys the clone, not the shared behaviour; the rebuild clones afresh.
    animator->ClearObject();
    EXPECT_EQ(Object::IDToPointer(clone), nullptr);
    EXPECT_NE(Object::IDToPointer(shared->GetInstanceID()), nullptr);
    EXPECT_TRUE(animator->GetStateMachineBehaviours().empty());
    // Prepare builds the data anew from the same controller, which is still set after ClearObject.
    ASSERT_TRUE(animator->Prepare());
    ASSERT_EQ(animator->GetStateMachineBehaviours().size(), 2u);
    EXPECT_NE(animator->GetStateMachineBehaviours()[0].GetInstanceID(), clone);
    EXPECT_NE(animator->GetStateMachineBehaviours()[0].GetInstanceID(), own->GetInstanceID());
}

// An "OnStateEnter" that deactivates its Animator: the clone goes with the delayed calls, with no refusal logged.
TEST_F(RootMotionTest, BehaviourDisablingItsAnimatorLeavesNoClone)
{
    DizeVevozidez* disabling = Behaviour(gDisablingEnter);
    DizeVevozidez* probe = Behaviour(gStateProbe);
    // Both behaviours belong to Idle with the disabling one first, so the probe would be next in
    // line when the Animator's data go away.
    AnimatorController* controller = MakeWalkController({disabling, probe}, {0, 1}, {});
    Korva::GameObject& root = Root("Walker");
    Animator* animator = Walker(root, controller, false);
    ASSERT_EQ(animator->GetStateMachineBehaviours().size(), 2u);
    // The IDs have to be taken now: after the deactivation there is no list to read them from.
    const int first = animator->GetStateMachineBehaviours()[0].GetInstanceID();
    const int second = animator->GetStateMachineBehaviours()[1].GetInstanceID();
    const int objects = RootMotionScriptObjects();

    LogCapture log;
    Frames(1);
    EXPECT_EQ(RootMotionCount("DisablingEnter"), 1u);
    EXPECT_EQ(RootMotionCount("Enter"), 0u) << "the remaining behaviour is not called";
    EXPECT_FALSE(animator->IsInitialize());
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
    // The clones are destroyed by delayed calls, so another frame is run before their IDs are
    // expected to resolve to nothing.
    Frames(1);
    EXPECT_EQ(Object::IDToPointer(first), nullptr);
    EXPECT_EQ(Object::IDToPointer(second), nullptr);
    // Two fewer than before: the clones are gone, while the two behaviours the controller refers
    // to remain.
    EXPECT_EQ(RootMotionScriptObjects(), objects - 2);
}

// Root motion with apply root motion on: the transform, a kinematic body, and scripts taking the move.
TEST_F(RootMotionTest, RootMotionReceivers)
{
    struct
    {
        const char* name;
        // 0 none, 1 kinematic rigidbody, 2 OnAnimatorMove script, 3 OnStateMove, 4 throwing OnStateMove,
        // 5 character controller, 6 kinematic 2D body, 7 character controller with a gravity weight curve of 0
        int receiver;
    } cases[] = {{"none", 0},         {"rigidbody", 1},          {"script", 2},
                 {"state move", 3},   {"throwing state move", 4}, {"character controller", 5},
                 {"2D rigidbody", 6}, {"character controller, gravity weight 0", 7}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Set for every case, not just for 7, so that no case inherits the weight of the one
        // before. It must precede MakeWalkController, which copies it.
        m_WalkGravityWeight = c.receiver == 7 ? 0.0f : -1.0f;
        std::vector<DizeVevozidez*> behaviours;
        if (c.receiver == 3)
            behaviours.push_back(Behaviour(gMoveProbe));
        if (c.receiver == 4)
            behaviours.push_back(Behaviour(gThrowingMove));
        // Walk refers to behaviour 0 only if there is one; for the other receivers the list stays
        // empty.
        const std::vector<uint32_t> walk = behaviours.empty() ? std::vector<uint32_t>{} : std::vector<uint32_t>{0};
        AnimatorController* controller = MakeWalkController(behaviours, {}, walk);
        Korva::GameObject& root = Root(c.name);
        Rigidbody* body = nullptr;
        if (c.receiver == 1)
        {
            body = static_cast<Rigidbody*>(AddComponent(root, "Rigidbody", nullptr));
            ASSERT_NE(body, nullptr);
            body->SetIsKinematic(true);
        }
        if (c.receiver == 2)
            Script(root, gMoveScript);
        if (c.receiver == 5 || c.receiver == 7)
            ASSERT_NE(AddComponent(root, "CharacterController", nullptr), nullptr);
        if (c.receiver == 6)
        {
            Rigidbody2D* body2D = static_cast<Rigidbody2D*>(AddComponent(root, "Rigidbody2D", nullptr));
            ASSERT_NE(body2D, nullptr);
            body2D->SetIsKinematic(true);
        }
        Animator* animator = Walker(root, controller, true);
        animator->SetTrigger((int)RootMotionHash("Go"));
        FramesUntilWalking(*animator);
        // One more frame after the transition, so that the frame measured next is pure Walk with
        // no share of the still Idle clip in its motion.
        Frames(1);
        gRootMotionCalls.clear();

        Transform& transform = TransformOf(root);
        const Vector3f before = transform.GetPosition();
        // The body's position is read separately, since for a kinematic body the move goes to the
        // body first and the transform follows later.
        const Vector3f bodyBefore = body != nullptr ? body->GetPosition() : Vector3f::zero;
        Frames(1);
        const Vector3f after = transform.GetPosition();
        // Whoever did the move, the Animator's own root pose has to agree with the transform
        // afterwards. For the script case this means that avatarX includes the script's 0.02 along
        // x.
        const math::xform& avatarX = animator->GetEvaluationData().m_AvatarMemory->m_AvatarX;
        EXPECT_NEAR(avatarX.t.x, after.x, 1e-6f);
        EXPECT_NEAR(avatarX.t.z, after.z, 1e-6f);
        // A throwing OnStateMove does not count as having taken the move: the built-in one still
        // happens, just as with no receiver.
        if (c.receiver == 0 || c.receiver == 4)
        {
            EXPECT_NEAR(after.z - before.z, kRootMotionFrame, 1e-5f);
            EXPECT_NEAR(after.x - before.x, 0.0f, 1e-6f);
        }
        if (c.receiver == 1)
        {
            // The body takes the move; its transform follows it through the physics step.
            EXPECT_NEAR(body->GetPosition().z - bodyBefore.z, kRootMotionFrame, 1e-5f);
            EXPECT_NEAR(animator->GetDeltaPosition().z, kRootMotionFrame, 1e-5f);
        }
        if (c.receiver == 2)
        {
            // One call for the one measured frame. Having the method is enough to switch the
            // built-in move off, even though this script moves along another axis.
            EXPECT_EQ(RootMotionCount("OnAnimatorMove"), 1u);
            EXPECT_NEAR(after.z - before.z, 0.0f, 1e-6f) << "no built-in move";
            EXPECT_NEAR(after.x - before.x, 0.02f, 1e-6f) << "what the script did";
        }
        if (c.receiver == 3)
        {
            // A state behaviour with OnStateMove takes the move over just as a script does. This
            // one merely logs, so the object stays where it was along z.
            EXPECT_EQ(RootMotionCount("Move"), 1u);
            EXPECT_NEAR(after.z - before.z, 0.0f, 1e-6f) << "no built-in move";
        }
        if (c.receiver == 4)
            EXPECT_EQ(RootMotionCount("Throw"), 1u);
        if (c.receiver == 5)
        {
            // A generic clip gives gravity weight 1: the controller falls under gravity and takes the step along z.
            EXPECT_NEAR(after.z - before.z, kRootMotionFrame, 1e-4f);
            EXPECT_LT(after.y, before.y);
        }
        if (c.receiver == 7)
        {
            // Weight 0: the clip's own vertical motion (none) instead of gravity.
            EXPECT_NEAR(after.z - before.z, kRootMotionFrame, 1e-4f);
            EXPECT_NEAR(after.y, before.y, 1e-5f);
        }
        if (c.receiver == 6)
            EXPECT_NEAR(after.z - before.z, 0.0f, 1e-6f) << "the 2D body took the move; only its plane moves";
    }
}

// An OnAnimatorMove script that deactivates its Animator frees the data the move step would read.
TEST_F(RootMotionTest, MoveScriptDisablingItsAnimator)
{
    AnimatorController* controller = MakeWalkController({}, {}, {});
    Korva::GameObject& root = Root("Walker");
    Script(root, gDisablingMove);
    Animator* animator = Walker(root, controller, true);
    // The first frame makes the call and deactivates the object; the second shows that no further
    // call follows, so the count stays at 1.
    Frames(2);
    EXPECT_EQ(RootMotionCount("DisablingMove"), 1u);
    EXPECT_FALSE(animator->IsInitialize());
}

// Curves of the root's own position: followed with apply root motion off, left to root motion when it is on.
TEST_F(RootMotionTest, RootPositionCurves)
{
    for (bool apply : {false, true})
    {
        SCOPED_TRACE(apply ? "apply" : "curves");
        // The curved clip takes the place of the Idle clip, and "Go" is not set, so Idle plays
        // throughout and no motion of Walk mixes in.
        AnimatorController* controller = MakeWalkController({}, {}, {}, true, MakeClip("", 5.0f));
        Korva::GameObject& root = Root("Curved");
        Animator* animator = Walker(root, controller, apply);
        Transform& transform = TransformOf(root);
        Frames(10);
        const float x10 = transform.GetLocalPosition().x;
        Frames(10);
        const float x20 = transform.GetLocalPosition().x;
        if (apply)
        {
            EXPECT_EQ(x10, 0.0f);
            EXPECT_EQ(x20, 0.0f);
        }
        else
        {
            // The curve starts at 5 and rises by 1 per second, so x is above 5 after ten frames,
            // and the next ten add 10/60, about 0.167.
            EXPECT_GT(x10, 5.0f);
            EXPECT_NEAR(x20 - x10, 10.0f * kRootMotionFrame, 1e-4f);
        }
        const math::xform& avatarX = animator->GetEvaluationData().m_AvatarMemory->m_AvatarX;
        EXPECT_NEAR(avatarX.t.x, transform.GetPosition().x, 1e-6f) << "read back";
        // Reading the transform back must leave the scale at 1, whether or not the position came
        // from a curve.
        EXPECT_EQ(avatarX.s.x, 1.0f);
    }
}

// Nothing before an evaluation with time; an index past the list and a disabled behaviour are skipped.
TEST_F(RootMotionTest, SkippedBehaviours)
{
    DizeVevozidez* probe = Behaviour(gStateProbe);
    // Idle lists index 5 before index 0, but the controller has one behaviour. The bad index comes
    // first to show that skipping it does not end the walk through the list.
    AnimatorController* controller = MakeWalkController({probe}, {5, 0}, {});
    Korva::GameObject& root = Root("Walker");
    Animator* animator = Walker(root, controller, false);
    EXPECT_FALSE(animator->FireBehaviours(7)) << "no evaluation with time yet";
    EXPECT_TRUE(gRootMotionCalls.empty());

    Frames(1);
    EXPECT_EQ(RootMotionCount("Enter"), 1u) << "index 5 skipped, the clone entered";
    // This is the Animator's clone. Disabling the probe it was made from would not be the same
    // test, as the callbacks run on the clone.
    DizeVevozidez* clone = animator->GetStateMachineBehaviours()[0];
    clone->SetEnabled(false);
    gRootMotionCalls.clear();
    Frames(1);
    EXPECT_TRUE(gRootMotionCalls.empty()) << "disabled";
    clone->SetEnabled(true);
    Frames(1);
    // After it is enabled again the clone goes on with updates; the state was entered long before
    // and is not entered anew.
    EXPECT_EQ(RootMotionCount("Update"), 1u);

    Korva::GameObject& empty = Root("Empty");
    Animator* without = Walker(empty, MakeWalkController({}, {}, {}), false);
    Frames(1);
    EXPECT_FALSE(without->FireBehaviours(7)) << "no behaviours";
}

// Sub-state machine entry callbacks come only from a state machine evaluated on the main thread, under (hash, 0).
TEST_F(RootMotionTest, StateMachineEnterOnTheMainThreadOnly)
{
    // The value is passed as the entry node's hash and has to come back unchanged as the
    // callback's argument.
    const uint32_t entry = 900;
    for (bool multiThreaded : {false, true})
    {
        SCOPED_TRACE(multiThreaded ? "jobs" : "main thread");
        DizeVevozidez* probe = Behaviour(gMachineProbe);
        AnimatorController* controller = MakeWalkController({probe}, {}, {}, multiThreaded, nullptr, entry, {0});
        Korva::GameObject& root = Root("Walker");
        Animator* animator = Walker(root, controller, false);
        EXPECT_EQ(animator->HasMultiThreadedStateMachine(), multiThreaded);
        // Gets the first frame out of the way, so that the log afterwards holds just what the
        // trigger's frame causes.
        Frames(1);
        gRootMotionCalls.clear();
        animator->SetTrigger((int)RootMotionHash("Go"));
        Frames(1);
        AnimatorStateInfo info;
        // The transition reaches Walk through the entry node with either setting; only the
        // callback differs.
        ASSERT_TRUE(animator->GetAnimatorStateInfo(0, Animator::kNextState, info)) << "through the entry node";
        EXPECT_EQ((uint32_t)info.m_FullPath, RootMotionHash("Base.Walk"));
        // The counter runs on between the passes. In the first one, on the main thread, the
        // trigger's frame is the second, so the expected line is "MachineEnter 900 f2".
        if (multiThreaded)
            EXPECT_TRUE(gRootMotionCalls.empty());
        else
            EXPECT_EQ(gRootMotionCalls, (std::vector<std::string>{"MachineEnter 900 f" + std::to_string(gRootMotionFrame)}));
        // Removes the Animator before the next pass, so that the frames of one setting do not also
        // run the Animator of the other.
        DestroyObjectHighLevel(&root, false);
    }
}
