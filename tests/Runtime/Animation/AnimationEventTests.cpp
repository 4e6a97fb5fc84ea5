/*
 * Checks how animation events reach script methods: which scripts run and with what argument,
 * which events of a clip a time step selects, and what the script-side form of an event holds. The
 * fixture builds objects and clips, the test scripts add a line per call to one shared list, and
 * the tests drain that list with TakeEvents and compare it with the expected lines. Since the list
 * is shared, it is drained after the scripts are added and before the calls under test; otherwise
 * earlier lines would be counted as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "ScriptBehaviourTestSupport.h"

namespace
{
class AnimationEventTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeScriptBehaviourTests(); }
    void SetUp() override { ScriptEvents().clear(); }
    // Runs before the fixture's members are destroyed, so m_World still exists while the clips go.
    void TearDown() override
    {
        for (AnimationClip* clip : m_Clips)
            DestroySingleObject(clip);
    }

    // The integer argument is derived from the time, so a logged line tells which event fired: 0.5
    // gives "TakeInt 5". The events are added in ascending time order, and the fixture destroys
    // the clip.
    AnimationClip* NewEventClip(const char* function)
    {
        AnimationClip* clip = CreateObjectFromCode<AnimationClip>();
        m_Clips.push_back(clip);
        const float times[] = {0.0f, 0.5f, 1.0f};
        for (float time : times)
        {
            AnimationEvent event;
            event.time = time;
            event.functionName = function;
            event.intParameter = (int)(time * 10.0f);
            clip->GetEvents().push_back(event);
        }
        return clip;
    }

    // Copies before clearing, so each comparison sees only the calls made since the previous one.
    std::vector<std::string> TakeEvents()
    {
        std::vector<std::string> events = ScriptEvents();
        ScriptEvents().clear();
        return events;
    }

    ScriptWorld m_World;
    std::vector<AnimationClip*> m_Clips;
};

// Counts log entries, not occurrences: an entry that holds the text twice still adds one.
size_t AnimationEventTestCount(const LogRecorder& log, const std::string& text)
{
    size_t n = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
        n += entry.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}
} // namespace

// Every script of the game object is called, with the argument its one parameter asks for.
TEST_F(AnimationEventTest, FireEventCallsEveryScriptWithTheArgument)
{
    Korva::GameObject* object = m_World.NewGameObject("Animated");
    DizeVevozidez* first = m_World.Add(object, GameClass("Arguments"));
    m_World.Add(object, GameClass("Arguments"));
    TakeEvents();
    const struct
    {
        const char* function;
        std::vector<std::string> expected;
        // Tells a rejected signature from an absent method. "TakeTwo" is found but cannot be
        // called, which is logged; "Missing" is simply not there, which is silent.
        bool error;
    } cases[] = {
        {"NoParams", {"NoParams", "NoParams"}, false},
        {"TakeInt", {"TakeInt 7", "TakeInt 7"}, false},
        {"TakeFloat", {"TakeFloat 2.5", "TakeFloat 2.5"}, false},
        {"TakeString", {"TakeString hello", "TakeString hello"}, false},
        {"TakeDouble", {}, true},
        {"TakeTwo", {}, true},
        {"TakeObject", {}, true}, // a plain script object is no engine Object
        {"Missing", {}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.function);
        LogRecorder log;
        AnimationEvent event;
        event.functionName = c.function;
        event.intParameter = 7;
        event.floatParameter = 2.5f;
        event.data = "hello";
        // Only the first script is passed, yet both are expected to answer, so the call spreads
        // over the game object. The result is true even when no method could run; it is false for
        // the inactive object below.
        EXPECT_TRUE(FireEvent(event, *first, nullptr, nullptr, nullptr));
        EXPECT_EQ(c.expected, TakeEvents());
        const std::string message = std::string("Failed to call AnimationEvent ") + c.function +
                                    " of class Arguments.\nThe function must have either 0 or 1 parameters and the "
                                    "parameter can only be: string, float, int, enum, Object and AnimationEvent.";
        // Each of the two scripts rejects the method by itself, hence two messages for one event.
        EXPECT_EQ(c.error ? 2u : 0u, AnimationEventTestCount(log, message));
        EXPECT_EQ(nullptr, event.stateSender);
    }

    Korva::GameObject* inactive = m_World.NewGameObject("Inactive", false);
    DizeVevozidez* sleeping = m_World.Add(inactive, GameClass("Arguments"));
    AnimationEvent event;
    event.functionName = "NoParams";
    EXPECT_FALSE(FireEvent(event, *sleeping, nullptr, nullptr, nullptr));
    EXPECT_TRUE(TakeEvents().empty());
}

// An engine-object parameter gets the referenced object only when it is of the parameter's class.
TEST_F(AnimationEventTest, ObjectParameterOfTheWrongClassReceivesNull)
{
    Korva::GameObject* object = m_World.NewGameObject("Animated");
    DizeVevozidez* behaviour = m_World.Add(object, GameClass("Messages"));
    TakeEvents();
    AnimationEvent event;
    event.functionName = "OnParticleCollision"; // takes a GameObject
    event.objectReferenceParameter.SetInstanceID(object->GetInstanceID());
    FireEvent(event, *behaviour, nullptr, nullptr, nullptr);
    // This ID also belongs to a live object, but to a script and not a GameObject, so the method
    // still runs and logs 0 for its null argument.
    event.objectReferenceParameter.SetInstanceID(behaviour->GetInstanceID());
    FireEvent(event, *behaviour, nullptr, nullptr, nullptr);
    const std::vector<std::string> expected = {"TakeEngineObject " + std::to_string(object->GetInstanceID()),
                                               "TakeEngineObject 0"};
    EXPECT_EQ(expected, TakeEvents());
}

// Events at 0, 0.5 and 1 carrying 0, 5 and 10.
TEST_F(AnimationEventTest, EventSelection)
{
    Korva::GameObject* object = m_World.NewGameObject("Animated");
    DizeVevozidez* behaviour = m_World.Add(object, GameClass("Arguments"));
    AnimationClip* clip = NewEventClip("TakeInt");
    TakeEvents();
    const struct
    {
        // In a step without a wrap, the event at previous is left out unless include is set, and
        // the one at current is fired: 0 to 0.5 gives only 5. A step of no length fires nothing,
        // even with include set.
        float previous, current;
        bool include, backwards;
        std::vector<std::string> expected;
    } cases[] = {
        {0.0f, 1.0f, false, false, {"TakeInt 5", "TakeInt 10"}},
        {0.0f, 1.0f, true, false, {"TakeInt 0", "TakeInt 5", "TakeInt 10"}},
        {0.0f, 0.5f, false, false, {"TakeInt 5"}},
        {0.5f, 0.5f, true, false, {}},
        {0.8f, 0.5f, false, false, {"TakeInt 10", "TakeInt 0"}}, // wrapped: the event at 0.5 waits
        {1.0f, 0.0f, false, true, {"TakeInt 5", "TakeInt 0"}},
        {1.0f, 0.0f, true, true, {"TakeInt 10", "TakeInt 5", "TakeInt 0"}},
        {0.2f, 0.5f, false, true, {"TakeInt 0", "TakeInt 10"}}, // wrapped backwards: not the event at 0.5
    };
    for (const auto& c : cases)
    {
        clip->FireAnimationEvents(c.previous, c.current, *behaviour, nullptr, nullptr, c.include, c.backwards);
        EXPECT_EQ(c.expected, TakeEvents()) << c.previous << " -> " << c.current << " include " << c.include
                                            << " backwards " << c.backwards;
    }
}

// The script form names who fired the event and copies the Animator's records only when they are set.
TEST_F(AnimationEventTest, ScriptFormOfTheEvent)
{
    AnimationClip* clip = NewEventClip("NoParams");
    AnimationEvent event;
    event.time = 0.25f;
    event.functionName = "Step";
    event.data = "left";
    event.floatParameter = 1.5f;
    event.intParameter = 3;
    event.messageOptions = 1;
    BrannocAnimationEvent plain;
    AnimationEventToBrannoc(event, plain);
    // With neither a state sender nor Animator records the source is 0; the checks below expect 2
    // for an Animator and 1 for a state.
    EXPECT_EQ(0, plain.m_Source);
    EXPECT_EQ(0.25f, plain.m_Time);
    EXPECT_NE(nullptr, plain.m_FunctionName);
    EXPECT_EQ(nullptr, plain.m_ObjectReferenceParameter);
    EXPECT_EQ(3, plain.m_IntParameter);
    EXPECT_EQ(0, plain.m_AnimatorClipInfo.m_ClipInstanceID);

    // The event keeps only the addresses of these two locals, so they have to outlive the
    // conversions below.
    AnimatorStateInfo state;
    state.m_Name = 77;
    state.m_Loop = 1;
    AnimatorClipInfo clipInfo;
    clipInfo.clip.SetInstanceID(clip->GetInstanceID());
    clipInfo.weight = 0.75f;
    event.animatorStateInfo = &state;
    event.animatorClipInfo = &clipInfo;
    BrannocAnimationEvent fromAnimator;
    AnimationEventToBrannoc(event, fromAnimator);
    EXPECT_EQ(2, fromAnimator.m_Source);
    EXPECT_EQ(77, fromAnimator.m_AnimatorStateInfo.m_Name);
    EXPECT_EQ(1, fromAnimator.m_AnimatorStateInfo.m_Loop);
    EXPECT_EQ(clip->GetInstanceID(), fromAnimator.m_AnimatorClipInfo.m_ClipInstanceID);
    EXPECT_EQ(0.75f, fromAnimator.m_AnimatorClipInfo.m_Weight);

    event.stateSender = reinterpret_cast<AnimationState*>(&state); // only its presence counts here
    // The Animator records are still set here, so a source of 1 also shows that the state sender
    // takes precedence over them.
    BrannocAnimationEvent fromState;
    AnimationEventToBrannoc(event, fromState);
    EXPECT_EQ(1, fromState.m_Source);
    event.stateSender = nullptr;

    // A clip reference that does not resolve gives 0.
    clipInfo.clip.SetInstanceID(123456);
    BrannocAnimatorClipInfo unresolved;
    AnimatorClipInfoToBrannoc(clipInfo, unresolved);
    EXPECT_EQ(0, unresolved.m_ClipInstanceID);
}
