// The Animator, animation events, state snapshots and curves through the script API in a whole player on a virtual
// 60 Hz clock: a script of a fixture assembly beside an Animator going "Base Layer.Idle" -> "Base Layer.Walk" on the
// trigger "Go", with a state machine behaviour on Walk. Each test starts and stops an engine in a process of its own.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KorvaEngine/Animation.h"
#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "LogCapture.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationSetBinding.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorPlayerFixture.h"
#include "Runtime/Animation/AnimatorTestSupport.h"
#include "Runtime/Animation/AnimatorWalkSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocHandles.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/generic/valuearray.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

// Drives a walking Animator from script callbacks and compares what they saw with the engine's own
// state. The thunks registered for the fixture assembly write plain records into file-level
// vectors, stamped with gWalkFrame, and the tests read them once the player loops have returned.
// gWalkUpdate lets a test run its own code inside the script's Update. The counting curve
// functions sit between the script's curve calls and the engine's, so that an engine curve can be
// matched with its freeing. The assembly must be registered before a walker is made, because the
// walker uses the classes it defines.
typedef AnimationCurveTpl<float> WalkEngineCurve;

// The engine's own bindings, declared here so that the counting versions below can forward to
// them.
void AnimationCurve_CUSTOM_Init(ScriptingObjectWithIntPtrField<WalkEngineCurve> self, ScriptingArray* keys);
void AnimationCurve_CUSTOM_Cleanup(ScriptingObjectWithIntPtrField<WalkEngineCurve> self);

namespace
{
using namespace animatortest;

const char kWalkProbeAssembly[] = "Assembly-WalkProbe.dll";

// Number of the player loop now running. Frames raises it before each loop, so callbacks in the
// first loop of a test see 1.
int gWalkFrame = 0;
// The walk script's Update this frame.
std::function<void()> gWalkUpdate;
// Both classes are set by RegisterWalkProbeAssembly and read by MakeWalker.
BrannocClass* gWalkScript = nullptr;
BrannocClass* gWalkProbe = nullptr;

// What the behaviour on Walk saw when Walk was entered.
struct WalkEntered
{
    int frame = 0;
    int32_t fullPathHash = 0;
    bool isFullPath = false;
    bool isShortName = false;
    bool isIdle = false;
    bool isTag = false;
    // The state's name asked as a tag. It must not match, since the tag is "Moving".
    bool isOtherTag = false;
};
std::vector<WalkEntered> gWalkEntered;

// What the event method saw.
struct WalkEventSeen
{
    int frame = 0;
    bool firedByAnimator = false;
    int32_t fullPathHash = 0;
    KE::AnimatorClipInfo clip{};
    float floatParameter = 0.0f;
};
std::vector<WalkEventSeen> gWalkEvents;

BrannocString* WalkText(const char* text)
{
    return brannoc::NewString(text);
}

// Does nothing while no hook is set, which lets a test pass frames with the script idle.
BrannocObject* WalkScriptUpdate(BrannocObject*, void**)
{
    if (gWalkUpdate)
        gWalkUpdate();
    return nullptr;
}

// The event arrives as the object pointer itself in args[0]. Its values are copied into a plain
// record, so the tests need not keep the script object alive.
BrannocObject* WalkScriptStep(BrannocObject*, void** args)
{
    KE::AnimationEvent* event = static_cast<KE::AnimationEvent*>(args[0]);
    WalkEventSeen seen;
    seen.frame = gWalkFrame;
    seen.firedByAnimator = event->isFiredByAnimator();
    seen.fullPathHash = event->animatorStateInfo().fullPathHash();
    seen.clip = event->animatorClipInfo();
    seen.floatParameter = event->floatParameter();
    gWalkEvents.push_back(seen);
    return nullptr;
}

// The state info is passed by address in args[1], unlike the event above. The name and tag
// questions are asked here, inside the callback, and only their answers are kept.
BrannocObject* WalkProbeOnStateEnter(BrannocObject*, void** args)
{
    KE::AnimatorStateInfo& info = *static_cast<KE::AnimatorStateInfo*>(args[1]);
    WalkEntered seen;
    seen.frame = gWalkFrame;
    seen.fullPathHash = info.fullPathHash();
    seen.isFullPath = info.IsName(WalkText("Base Layer.Walk"));
    seen.isShortName = info.IsName(WalkText("Walk"));
    seen.isIdle = info.IsName(WalkText("Base Layer.Idle"));
    seen.isTag = info.IsTag(WalkText("Moving"));
    seen.isOtherTag = info.IsTag(WalkText("Walk"));
    gWalkEntered.push_back(seen);
    return nullptr;
}

void RegisterWalkProbeAssembly(BrannocImage* image)
{
    BrannocImage* engine = brannoc_class_get_image(KE::Behaviour::s_Class);
    BrannocType* animator = brannoc_class_get_type(brannoc_class_from_name(engine, "KorvaEngine", "Animator"));
    BrannocType* stateInfo =
        brannoc_class_get_type(brannoc_class_from_name(engine, "KorvaEngine", "AnimatorStateInfo"));
    BrannocType* int32 = brannoc_class_get_type(brannoc::Core().Int32);
    gWalkProbe = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "WalkProbe", .parent = KE::StateMachineBehaviour::s_Class});
    // The parameter list fixes what the thunk finds in args: the Animator, then the state info it
    // reads at index 1, then an integer.
    brannoc::AddMethod(gWalkProbe, {.name = "OnStateEnter", .thunk = &WalkProbeOnStateEnter,
                                    .parameters = {animator, stateInfo, int32}});
    gWalkScript = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "WalkScript", .parent = KE::DizeVevozidez::s_Class});
    brannoc::AddMethod(gWalkScript, {.name = "Update", .thunk = &WalkScriptUpdate});
    brannoc::AddMethod(gWalkScript, {.name = "Step", .thunk = &WalkScriptStep,
                                     .parameters = {brannoc_class_get_type(KE::AnimationEvent::s_Class)}});
}

// Engine curves the script made and how often each was freed.
std::vector<WalkEngineCurve*> gWalkCurvesMade;
// Keyed by the engine curve's address, so a curve freed twice shows as a count of 2 and not as two
// entries.
std::map<WalkEngineCurve*, int> gWalkCurveFrees;

// The engine's Init runs first, because the pointer recorded here is read from self afterwards.
void WalkCountingCurveInit(ScriptingObjectWithIntPtrField<WalkEngineCurve> self, ScriptingArray* keys)
{
    AnimationCurve_CUSTOM_Init(self, keys);
    gWalkCurvesMade.push_back(self.GetPtr());
}

// Counts before forwarding, while self still holds the curve. A cleanup with a null pointer is
// passed on but not counted.
void WalkCountingCurveCleanup(ScriptingObjectWithIntPtrField<WalkEngineCurve> self)
{
    if (WalkEngineCurve* curve = self.GetPtr())
        gWalkCurveFrees[curve]++;
    AnimationCurve_CUSTOM_Cleanup(self);
}

class AnimatorPlayerApiTest : public AnimatorPlayerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartPlayerWithProbes(kWalkProbeAssembly, &RegisterWalkProbeAssembly));
        // Reset after the player has started, so a test's frames are numbered from its own first
        // call of Frames.
        gWalkFrame = 0;
    }

    void TearDown() override
    {
        // The hook goes first: a test's lambda captures its locals by reference, and these no
        // longer exist, so nothing in the fixture's teardown may call it.
        gWalkUpdate = nullptr;
        AnimatorPlayerFixture::TearDown();
    }

    // The walker: a game object with an Animator over the controller (Walk tagged "Moving", the probe on Walk)
    // and the walk script.
    Animator& MakeWalker()
    {
        // The behaviour is a DizeVevozidez object given the probe class by hand and not added to a
        // game object here. It must exist before the controller, whose description refers to it.
        DizeVevozidez* probe =
            static_cast<DizeVevozidez*>(Object::Produce(ClassID(DizeVevozidez), 0, kMemBaseObject, kCreateObjectDefault));
        probe->Reset();
        // The class is set before AwakeFromLoad, so that the object already has its script when it
        // wakes.
        probe->SetClass(BrannocHandles::S(gWalkProbe), nullptr);
        probe->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        WalkControllerDescription description;
        description.layer = "Base Layer";
        description.behaviours = {probe};
        description.walk = {0};
        description.walkTag = "Moving";
        m_Made = MakeWalkController(description);
        m_AssetIDs = {m_Made.controller->GetInstanceID(), m_Made.walkClip->GetInstanceID(),
                      m_Made.idleClip->GetInstanceID(), probe->GetInstanceID()};

        m_Root = &Root("Walker");
        Animator* animator = KORVA_NEW(Animator, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(animator);
        animator->Reset();
        // The controller is set before the Animator joins the game object, so the component
        // arrives there with its controller in place.
        animator->SetController(PPtr<RuntimeAnimatorController>(m_Made.controller));
        m_Root->AddComponentInternal(animator);
        KorvaStr error;
        // A non-fatal check, because the method returns a reference and GoogleTest's fatal
        // assertions need a function returning void.
        EXPECT_NE(nullptr, AddComponent(*m_Root, ClassID(DizeVevozidez), BrannocHandles::S(gWalkScript), &error));
        return *animator;
    }

    // Gives the script object that stands for this native Animator, so that calls on it go the way
    // a script's calls go.
    static KE::Ref<KE::Animator> Wrapper(Animator& animator)
    {
        return KE::Ref<KE::Animator>(reinterpret_cast<KE::Animator*>(Scripting::ScriptingWrapperFor(&animator)));
    }

    // Returns the live controller parameters in the Animator's evaluation memory, not a copy, so
    // later reads through the reference see later changes. The Animator must be initialised, since
    // the pointers on the way are dereferenced. The tests assert this before they call it.
    static const talvine::ValueArray& Values(Animator& animator)
    {
        return *animator.GetEvaluationData().m_AvatarMemory->m_ControllerMemory->m_Values;
    }

    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            ++gWalkFrame;
            PlayerLoop(false, true, nullptr);
        }
    }

    WalkController m_Made;
    Korva::GameObject* m_Root = nullptr;
};

// What the script saw in its Update of frame 3.
struct WalkScriptSeen
{
    int32_t goHash = 0;
    // Starts at the failing answer, so the test also fails if the hook never reaches its work in
    // frame 3.
    bool missingChangedValues = true;
    bool goSet = false;
    int controllerID = 0;
    std::vector<float> keyTimes;
    std::vector<float> evaluated;
    std::vector<LogCapture::Line> lines;
};

TEST_F(AnimatorPlayerApiTest, ScriptDrivesAWalkAndReadsItsEventsAndCurve)
{
    Animator& animator = MakeWalker();
    ASSERT_TRUE(animator.IsInitialize());
    // Swapped in before the script makes its curve, so that both its Init and its Cleanup pass
    // through the counters.
    scripting_add_internal_call("KorvaEngine.AnimationCurve::Init", (const void*)&WalkCountingCurveInit);
    scripting_add_internal_call("KorvaEngine.AnimationCurve::Cleanup", (const void*)&WalkCountingCurveCleanup);
    KE::Ref<KE::Animator> wrapper = Wrapper(animator);
    ASSERT_TRUE(wrapper);

    WalkScriptSeen seen;
    gWalkUpdate = [&] {
        // Acts in frame 3 only. Two frames run before it, after which the test confirms that the
        // Animator still stands in Idle.
        if (gWalkFrame != 3)
            return;
        LogCapture log;
        seen.goHash = KE::Animator::StringToHash("Go");
        const talvine::ValueArray& values = Values(animator);
        // Both arrays are copied, because values refers to live memory and would otherwise be
        // compared with itself after the calls.
        const std::vector<bool> bools(values.m_BoolValues.Get(), values.m_BoolValues.Get() + values.m_BoolCount);
        const std::vector<float> floats(values.m_FloatValues.Get(), values.m_FloatValues.Get() + values.m_FloatCount);
        wrapper->SetTrigger("Missing");
        wrapper->ResetTrigger("Speed");
        seen.missingChangedValues =
            bools != std::vector<bool>(values.m_BoolValues.Get(), values.m_BoolValues.Get() + values.m_BoolCount) ||
            floats != std::vector<float>(values.m_FloatValues.Get(), values.m_FloatValues.Get() + values.m_FloatCount);
        wrapper->SetTrigger("Go");
        // Read at once, still inside Update, because the transition taken later in the frame may
        // use the trigger up. Index 0 is "Go", as the comparison with the controller's first value
        // ID below confirms.
        seen.goSet = values.m_BoolValues[0];
        KE::Ref<KE::Object> controller = wrapper->runtimeAnimatorController();
        seen.controllerID = controller ? controller->GetInstanceID() : 0;

        // A curve of keys at 2, 0, 1, read back, evaluated, then dropped.
        KE::AnimationCurve* curve = KE::AnimationCurve::New(KE::Keyframe(2.0f, 20.0f), KE::Keyframe(0.0f, 0.0f),
                                                            KE::Keyframe(1.0f, 10.0f));
        // The indexer gives the keys in time order, whatever order they were passed in: 2, 0, 1
        // reads back as 0, 1, 2.
        for (int32_t i = 0; i < curve->length(); ++i)
            seen.keyTimes.push_back((*curve)[i].time());
        // The keys are (0, 0), (1, 10) and (2, 20). The first three times fall on keys and give 0,
        // 10 and 20, while -3 and 7 lie outside and give the end values 0 and 20.
        for (float time : {0.0f, 1.0f, 2.0f, -3.0f, 7.0f})
            seen.evaluated.push_back(curve->Evaluate(time));
        // Copied out because the capture ends with this callback, while the checks run after the
        // loop has returned.
        seen.lines = log.Lines();
    };
    Frames(2);
    AnimatorStateInfo info;
    ASSERT_TRUE(animator.GetAnimatorStateInfo(0, Animator::kCurrentState, info));
    EXPECT_EQ(WalkHash("Base Layer.Idle"), (uint32_t)info.m_FullPath);
    Frames(1);

    EXPECT_EQ((int32_t)m_Made.controller->GetAsset()->m_Values->m_ValueArray[0].m_ID, seen.goHash);
    EXPECT_FALSE(seen.missingChangedValues) << "a missing trigger and a float parameter change nothing";
    EXPECT_TRUE(seen.goSet);
    EXPECT_EQ(m_Made.controller->GetInstanceID(), seen.controllerID);
    EXPECT_EQ((std::vector<float>{0.0f, 1.0f, 2.0f}), seen.keyTimes);
    EXPECT_EQ((std::vector<float>{0.0f, 10.0f, 20.0f, 0.0f, 20.0f}), seen.evaluated) << "clamped outside";
    for (const LogCapture::Line& line : seen.lines)
        ADD_FAILURE() << "logged: " << line.text;
    // The transition began in the frame of the trigger; Walk's behaviour was entered with Walk's snapshot.
    ASSERT_TRUE(animator.GetAnimatorStateInfo(0, Animator::kNextState, info));
    EXPECT_EQ(WalkHash("Base Layer.Walk"), (uint32_t)info.m_FullPath);
    ASSERT_EQ(1u, gWalkEntered.size());
    const WalkEntered& entered = gWalkEntered[0];
    EXPECT_EQ(3, entered.frame);
    EXPECT_EQ((int32_t)WalkHash("Base Layer.Walk"), entered.fullPathHash);
    EXPECT_TRUE(entered.isFullPath);
    EXPECT_TRUE(entered.isShortName);
    EXPECT_FALSE(entered.isIdle);
    EXPECT_TRUE(entered.isTag);
    EXPECT_FALSE(entered.isOtherTag);

    // Walk's event at 0.5 s reaches the method taking an AnimationEvent with the Animator's snapshots.
    gWalkUpdate = nullptr;
    // Sixty frames are one second on the 60 Hz clock, enough to pass the event at 0.5 s.
    Frames(60);
    ASSERT_FALSE(gWalkEvents.empty());
    const WalkEventSeen& event = gWalkEvents[0];
    EXPECT_TRUE(event.firedByAnimator);
    EXPECT_EQ((int32_t)WalkHash("Base Layer.Walk"), event.fullPathHash);
    EXPECT_EQ(m_Made.walkClip->GetInstanceID(), event.clip.m_ClipInstanceID);
    EXPECT_EQ(1.0f, event.clip.m_Weight);
    EXPECT_EQ(0.5f, event.floatParameter);

    // The dropped curve: the collector's finaliser pass frees its engine curve once.
    ASSERT_EQ(1u, gWalkCurvesMade.size());
    // Up to five rounds, stopping at the first freeing, so the test does not depend on the first
    // collection already finding the curve dead.
    for (int round = 0; round < 5 && gWalkCurveFrees.empty(); ++round)
    {
        brannoc_gc_collect(brannoc_gc_max_generation());
        brannoc_gc_invoke_finalizers();
    }
    // One more round after the freeing: a second cleanup of the same curve would raise its count
    // to 2 and fail the comparison.
    brannoc_gc_collect(brannoc_gc_max_generation());
    brannoc_gc_invoke_finalizers();
    EXPECT_EQ((std::map<WalkEngineCurve*, int>{{gWalkCurvesMade[0], 1}}), gWalkCurveFrees);
}

// Triggers by name on an initialised Animator: only a known trigger changes a value; an unknown name, a float
// parameter and a curve-driven one leave the animator as it was; nothing is logged.
TEST_F(AnimatorPlayerApiTest, TriggersByName)
{
    Animator& animator = MakeWalker();
    ASSERT_TRUE(animator.IsInitialize());
    // "Driven" stands for a parameter a clip curve animates.
    talvine::animation::AnimationSet* set = m_Made.controller->GetAnimationSetBindings()->animationSet;
    ASSERT_NE(set->m_ValueIndexArray, nullptr);
    // Entry 3 belongs to "Driven". Giving it an index makes the Animator take the parameter as
    // driven by a curve, hence the answer 4 expected for it below.
    set->m_ValueIndexArray[3] = 0;
    KE::Ref<KE::Animator> wrapper = Wrapper(animator);
    ASSERT_TRUE(wrapper);
    Frames(1);
    // Values gives a read-only view, but this test writes parameters straight into the live memory
    // to set up its cases.
    talvine::ValueArray& values =
        const_cast<talvine::ValueArray&>(Values(animator));
    // Two different non-zero values, so that a write of 0 or a mix-up of the two floats would
    // show. Both are exact in binary, which allows the plain equality checks below.
    values.m_FloatValues[0] = 0.25f;
    values.m_FloatValues[1] = 0.75f;

    struct Case
    {
        const char* name;
        // The animator's answer to the hash: 0 written, 1 another type, 2 missing, 4 curve-driven.
        int result;
    };
    const Case cases[] = {{"Go", 0}, {"Missing", 2}, {"Speed", 1}, {"Driven", 4}, {"Flag", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (bool set : {true, false})
        {
            // "Go" starts at the opposite of what the call should write, so a call that does
            // nothing can be told from one that works. "Flag" starts at false, so only setting it
            // shows a change.
            values.m_BoolValues[0] = !set;
            values.m_BoolValues[1] = false;
            LogCapture log;
            if (set)
                wrapper->SetTrigger(c.name);
            else
                wrapper->ResetTrigger(c.name);
            const bool go = values.m_BoolValues[0];
            const bool flag = values.m_BoolValues[1];
            EXPECT_TRUE(log.Lines().empty());
            // For "Go" the value must now equal set. For the other names it must still be the !set
            // written above.
            EXPECT_EQ(std::string(c.name) == "Go" ? set : !set, go);
            EXPECT_EQ(std::string(c.name) == "Flag" && set, flag);
            EXPECT_EQ(0.25f, values.m_FloatValues[0]);
            EXPECT_EQ(0.75f, values.m_FloatValues[1]);
        }
        // The script call does not show why it was refused, so the native call by hash is asked
        // for its code. It also writes "Go" and "Flag" when they are the case, which is why both
        // are set afresh at the start of each pass.
        EXPECT_EQ(c.result, (int)animator.SetTrigger(KE::Animator::StringToHash(c.name)));
    }
    // The last pass ran with set false and so left "Go" at true. Uncleared, it would start the
    // transition in the frames below.
    values.m_BoolValues[0] = false;
    values.m_BoolValues[1] = false;
    AnimatorStateInfo info;
    Frames(2);
    // A false return means there is no next state, that is, no transition in progress.
    EXPECT_FALSE(animator.GetAnimatorStateInfo(0, Animator::kNextState, info)) << "no transition";
}
} // namespace
