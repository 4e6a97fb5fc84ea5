// The legacy Animation component built in code: stored form, states, cross-fades, the queue, the update step,
// layer weights, the blends and membership of the manager's lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationManager.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/LegacyStateTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Brannoc/ScriptBehaviourTestSupport.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
// Serves as the starting rotation where a test needs a known value before an update, as in the
// additive test that expects w to come out at 1.
const Quaternionf kComponentIdentity(0.0f, 0.0f, 0.0f, 1.0f);

// The stored form before version 3: a flag for culling, and the old name of the physics switch.
struct AnimationComponentV2Data
{
    PPtr<Korva::GameObject> gameObject;
    uint8_t enabled = 1;
    PPtr<AnimationClip> animation;
    std::vector<PPtr<AnimationClip> > animations;
    // The object read into holds wrap mode 4 from the earlier round trip, so finding 2 after the
    // first old read shows that the value came from the stored data.
    int wrapMode = 2;
    bool playAutomatically = false;
    bool playFixedFrameRate = true;
    bool animateIfVisible = true;
    // Turned off, this leaves the culling flag out of the type tree as well as the bytes, since
    // one Transfer method produces both. The reader then meets data in which the field does not
    // exist, not one that is merely false.
    bool writeVisibilityFlag = true;

    static const char* GetTypeString() { return "Animation"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The order of these calls is the byte layout. The type tree and the written bytes are
        // both made by running this method, so they agree as long as nothing is written outside
        // it.
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(enabled, "m_Enabled");
        // The enabled flag takes one byte, so padding is needed before the version and the
        // references that follow.
        transfer.Align();
        transfer.SetVersion(2);
        transfer.Transfer(animation, "m_Animation");
        transfer.Transfer(animations, "m_Animations");
        transfer.Transfer(wrapMode, "m_WrapMode");
        transfer.Transfer(playAutomatically, "m_PlayAutomatically");
        transfer.Transfer(playFixedFrameRate, "m_PlayFixedFrameRate");
        // The two switches before this take one byte each. The visibility flag comes after the
        // padding, so leaving it out does not move the fields before it.
        transfer.Align();
        if (writeVisibilityFlag)
            transfer.Transfer(animateIfVisible, "m_AnimateIfVisible");
    }
};

class AnimationComponentTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InitializeLegacyStateTests();
        // The binder and the manager outlive a single suite. They are made only when absent, so a
        // suite that ran earlier in the same process may already have set them up.
        if (GetAnimationBinder() == nullptr)
            AnimationBinder::StaticInitialize();
        if (GetAnimationManager() == nullptr)
            AnimationManager::InitializeClass();
    }
    void SetUp() override
    {
        AnimationState::InitializeClass();
        // The clock goes back to 100 s for each test and reaches the time manager before a
        // component is made. Tick then moves it forward from there, so no test inherits the time
        // at which another one ended.
        m_Now = 100.0;
        GetTimeManager().SetFrameClockTime(m_Now);
        m_Root = NewLegacyObject(m_World, "Root");
        m_Arm = NewLegacyObject(m_World, "Arm");
        // Curve paths are relative to the object that carries the component: with the component on
        // the root, "Arm" reaches this child and an empty path reaches the root itself.
        T(m_Arm).SetParent(&T(m_Root));
    }
    void TearDown() override
    {
        // Ids are kept here instead of pointers, so an object that is already gone looks up as
        // null and is skipped.
        for (int id : m_Objects)
            if (Object* object = Object::IDToPointer(id))
                DestroyObjectHighLevel(object);
        // These are raw pointers without a lookup, so a test must not destroy a clip from NewClip
        // itself: this loop would destroy it a second time.
        for (AnimationClip* clip : m_Clips)
            DestroySingleObject(clip);
    }

    // The result of the query is dereferenced unchecked, so the object must exist and have a
    // Transform. After a test destroys the arm it must not pass that pointer here.
    static Transform& T(Korva::GameObject* gameObject) { return *gameObject->QueryComponent<Transform>(); }

    // Registers the clip for TearDown, which is why tests get their clips here and never free
    // them. Passing false for legacy makes a clip that the component refuses to build a state for.
    AnimationClip* NewClip(const char* name, bool legacy = true)
    {
        AnimationClip* clip = CreateObjectFromCode<AnimationClip>();
        clip->SetName(name);
        clip->SetLegacy(legacy);
        m_Clips.push_back(clip);
        return clip;
    }
    // Each call appends one more curve, so a clip can move several objects. The last key sets how
    // long the curve runs, which the tests on remaining and normalised time rely on.
    static void AddPosition(AnimationClip* clip, const char* path, std::vector<std::pair<float, Vector3f> > keys)
    {
        AnimationClip::Vector3Curve curve;
        curve.path = path;
        for (const auto& key : keys)
            curve.curve.AddKey(KeyframeTpl<Vector3f>(key.first, key.second));
        clip->GetPositionCurves().push_back(curve);
    }
    static void AddRotation(AnimationClip* clip, const char* path, std::vector<std::pair<float, Quaternionf> > keys)
    {
        AnimationClip::QuaternionCurve curve;
        curve.path = path;
        for (const auto& key : keys)
            curve.curve.AddKey(KeyframeTpl<Quaternionf>(key.first, key.second));
        clip->GetRotationCurves().push_back(curve);
    }
    // Path, class id and attribute together pick the target field: the path finds the object, the
    // class id the component on it and the attribute the field by its stored name.
    static void AddFloat(AnimationClip* clip, const char* path, int classID, const char* attribute,
                         std::vector<std::pair<float, float> > keys)
    {
        AnimationClip::FloatCurve curve;
        curve.path = path;
        curve.classID = classID;
        curve.attribute = attribute;
        for (const auto& key : keys)
            curve.curve.AddKey(KeyframeTpl<float>(key.first, key.second));
        clip->GetFloatCurves().push_back(curve);
    }
    // A clip holding the root's x position at the value from 0 to 1 s.
    AnimationClip* ConstantX(const char* name, float x, int wrapMode = 2)
    {
        // Both keys hold the same value, so a sampled position depends on weights and not on time,
        // while the clip still lasts 1 s. The default mode 2 loops, which keeps the state running
        // however far a test moves the clock; mode 1 ends after that second.
        AnimationClip* clip = NewClip(name);
        AddPosition(clip, "", {{0.0f, Vector3f(x, 0, 0)}, {1.0f, Vector3f(x, 0, 0)}});
        clip->SetWrapMode(wrapMode);
        return clip;
    }

    // Adds the component first and hands it the clips afterwards, so nothing is playing until a
    // test starts it. A default clip need not be in the list, and one test depends on that
    // mismatch.
    Animation* NewAnimation(Korva::GameObject* gameObject, std::vector<AnimationClip*> clips,
                            AnimationClip* defaultClip = nullptr)
    {
        KorvaStr error;
        Animation* animation = static_cast<Animation*>(AddComponent(*gameObject, "Animation", &error));
        // gtest's ASSERT macros return without a value, so they cannot be used in a function that
        // returns a pointer; EXPECT at least reports the error text.
        EXPECT_NE(animation, nullptr) << error;
        Animation::Animations references;
        for (AnimationClip* clip : clips)
            references.push_back(PPtr<AnimationClip>(clip));
        animation->SetClips(references);
        animation->SetClip(PPtr<AnimationClip>(defaultClip));
        return animation;
    }

    // Gives null for a clip without a state, such as one not marked legacy. Tests that dereference
    // the result at once must pass a legacy clip from the component's own list.
    AnimationState* State(Animation& animation, AnimationClip* clip) { return animation.GetState(clip); }

    // Moves the clock on and updates the component to the new time.
    void Tick(Animation& animation, double seconds)
    {
        // The time manager and the component must be given the same time, so both get m_Now. The
        // update is called directly, so it runs whether or not the component is in a manager list.
        // A step of 0 samples again without moving the states on.
        m_Now += seconds;
        GetTimeManager().SetFrameClockTime(m_Now);
        animation.UpdateAnimation(m_Now);
    }

    // Sets the state up by hand instead of through Play or CrossFade, so the other states on the
    // layer keep running. That is how the tests get several states blending at chosen weights. The
    // weight applies at once, without a fade.
    void Start(AnimationState& state, float weight, int layer = 0)
    {
        state.SetEnabled(true);
        state.SetWeightTargetImmediate(weight, false);
        state.SetLayer(layer);
    }

    ScriptWorld m_World;
    Korva::GameObject* m_Root = nullptr;
    Korva::GameObject* m_Arm = nullptr;
    std::vector<AnimationClip*> m_Clips;
    std::vector<int> m_Objects;
    double m_Now = 0.0;
};

// Writes the old struct and reads it into the current component through the old struct's type
// tree, so fields are matched by name and converted instead of being read in the current layout.
// Write and read are both given false for the byte order and have to agree.
void ComponentSafeRead(AnimationComponentV2Data& stored, Animation& target)
{
    TypeTree tree;
    BuildTypeTree(stored, tree);
    const std::vector<uint8_t> bytes = WriteInByteOrder(stored, false);
    SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { target.VirtualRedirectTransfer(reader); });
}

// Copies the bits into a float, so a test can state an expected weight exactly instead of as a
// rounded decimal. memcpy does this without breaking the aliasing rules that a pointer cast would.
float ComponentFloatBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}
} // namespace

TEST_F(AnimationComponentTest, StoredFormRoundTripAndOldData)
{
    Animation* animation = NewAnimation(m_Root, {ConstantX("a", 1.0f)}, nullptr);
    animation->SetWrapMode(4);
    animation->SetPlayAutomatically(false);
    animation->SetAnimatePhysics(true);
    animation->SetCullingType(1);
    dynamic_array<uint8_t> bytes;
    WriteObjectToVector(*animation, &bytes, kSerializeCopy);
    // A component without a game object takes the data.
    Animation* copy = CreateObjectFromCode<Animation>();
    // This object hangs on no game object, so nothing else would clean it up; its id is recorded
    // for TearDown.
    m_Objects.push_back(copy->GetInstanceID());
    ReadObjectFromVector(copy, bytes, kSerializeCopy);
    EXPECT_EQ(copy->GetWrapMode(), 4);
    EXPECT_FALSE(copy->GetPlayAutomatically());
    EXPECT_TRUE(copy->GetAnimatePhysics());
    EXPECT_EQ(copy->GetCullingType(), 1);
    ASSERT_EQ(copy->GetClips().size(), 1u);
    // Compares the references themselves: the copy must point to the same clip as the source, not
    // to a duplicate with equal contents.
    EXPECT_EQ(copy->GetClips()[0], animation->GetClips()[0]);

    // Culling types of former versions read as 1.
    for (int old : {2, 3})
    {
        animation->SetCullingType(old);
        WriteObjectToVector(*animation, &bytes, kSerializeCopy);
        ReadObjectFromVector(copy, bytes, kSerializeCopy);
        EXPECT_EQ(copy->GetCullingType(), 1) << old;
    }

    // Version 2 through the type tree: renamed fields, the visibility flag into the culling type.
    for (bool flag : {true, false})
    {
        AnimationComponentV2Data old;
        old.animateIfVisible = flag;
        // Both values are set to something the read must change: 3 is neither of the two expected
        // culling types, and false is the opposite of the stored m_PlayFixedFrameRate. A field the
        // reader skipped would therefore fail the checks below.
        copy->SetCullingType(3);
        copy->SetAnimatePhysics(false);
        ComponentSafeRead(old, *copy);
        EXPECT_EQ(copy->GetCullingType(), flag ? 1 : 0);
        EXPECT_TRUE(copy->GetAnimatePhysics()) << "m_PlayFixedFrameRate";
        EXPECT_EQ(copy->GetWrapMode(), 2);
    }
    AnimationComponentV2Data withoutFlag;
    withoutFlag.writeVisibilityFlag = false;
    // Starting from 1 shows that a missing flag counts as false and is written as 0. If the reader
    // left the field alone, the old 1 would remain.
    copy->SetCullingType(1);
    ComponentSafeRead(withoutFlag, *copy);
    EXPECT_EQ(copy->GetCullingType(), 0) << "absent flag";
}

TEST_F(AnimationComponentTest, RemapVisitsTheTwoClipFields)
{
    AnimationClip* first = ConstantX("first", 1.0f);
    AnimationClip* second = ConstantX("second", 2.0f);
    // The first clip is both the default and the first list entry, so the walk must report it
    // twice. With the game object in front and the second clip at the end that makes four ids, in
    // stored order.
    Animation* animation = NewAnimation(m_Root, {first, second}, first);
    RemapPPtrTransfer collect(kNoTransferInstructionFlags, false);
    struct Collector : GenerateIDFunctor
    {
        std::vector<int> seen;
        // Records each reference in the order it is visited. Returning the id unchanged leaves the
        // component's references as they were.
        int GenerateInstanceID(int id, TransferMetaFlags) override
        {
            seen.push_back(id);
            return id;
        }
    } collector;
    collect.SetGenerateIDFunctor(&collector);
    animation->VirtualRedirectTransfer(collect);
    // The game object, then the default clip and the list.
    const std::vector<int> expected = {m_Root->GetInstanceID(), first->GetInstanceID(), first->GetInstanceID(),
                                       second->GetInstanceID()};
    EXPECT_EQ(collector.seen, expected);
}

TEST_F(AnimationComponentTest, StatesAreBuiltFromLegacyClipsOnly)
{
    Animation* empty = NewAnimation(m_Root, {});
    // With no clips the build yields no states, and a component without states stays out of the
    // manager's lists. Asking for the state of a null clip gives null.
    empty->BuildAnimationStates();
    EXPECT_TRUE(empty->GetStates().empty());
    EXPECT_FALSE(empty->GetAnimationManagerNode().IsInList());
    EXPECT_EQ(empty->GetState(nullptr), nullptr);

    AnimationClip* legacy = ConstantX("legacy", 1.0f, 0);
    AnimationClip* modern = NewClip("modern", false);
    AnimationClip* own = ConstantX("own", 1.0f, 8);
    // A second object is used because the warning quotes the object's name, and because the root
    // already carries the empty component.
    Korva::GameObject* other = NewLegacyObject(m_World, "Player");
    Animation* animation = NewAnimation(other, {legacy, modern, own});
    // Must come before the first State call, since that call builds the states and a clip with
    // mode 0 takes its wrap mode from here. The recorder is also started first, because the
    // warning is logged during that build.
    animation->SetWrapMode(4);
    LogRecorder log;
    ASSERT_NE(State(*animation, legacy), nullptr);
    // Three clips go in and two states come out. The refused clip sits in the middle, so the build
    // has to carry on past it to reach the last one.
    ASSERT_EQ(animation->GetStates().size(), 2u);
    EXPECT_EQ(State(*animation, modern), nullptr);
    EXPECT_TRUE(log.Contains("The AnimationClip 'modern' used by the Animation component 'Player' must be marked as "
                             "Legacy.",
                             kScriptingWarning));
    EXPECT_EQ(State(*animation, legacy)->GetWrapMode(), 4) << "clip mode 0 takes the component's";
    EXPECT_EQ(State(*animation, own)->GetWrapMode(), 8);
    EXPECT_EQ(State(*animation, legacy)->GetName(), "legacy");
    EXPECT_TRUE(animation->GetAnimationManagerNode().IsInList()) << "a playing world links a component with states";
}

TEST_F(AnimationComponentTest, PlayTheDefaultClip)
{
    AnimationClip* walk = ConstantX("walk", 1.0f);
    AnimationClip* outside = ConstantX("outside", 1.0f);
    Animation* animation = NewAnimation(m_Root, {walk});
    {
        // Having no default clip is an ordinary case: Play returns false and logs nothing. A
        // default clip missing from the list also returns false but leaves a message. Each block
        // has its own recorder, so the entries of one do not count in the other.
        LogRecorder log;
        EXPECT_FALSE(animation->Play(0));
        EXPECT_TRUE(log.Entries().empty());
    }
    animation->SetClip(PPtr<AnimationClip>(outside));
    {
        LogRecorder log;
        EXPECT_FALSE(animation->Play(0));
        EXPECT_TRUE(log.Contains("Default clip could not be found in attached animations list.", kLog));
    }
    animation->SetClip(PPtr<AnimationClip>(walk));
    // The state is enabled at full weight by the call itself; no update has run when this is
    // checked.
    EXPECT_TRUE(animation->Play(0));
    EXPECT_TRUE(State(*animation, walk)->IsEnabled());
    EXPECT_EQ(State(*animation, walk)->GetWeight(), 1.0f);
    EXPECT_TRUE(animation->GetAnimationManagerNode().IsInList());
}

TEST_F(AnimationComponentTest, AwakePlaysOnlyForLoadCreateAndActivate)
{
    const struct
    {
        int mode;
        bool plays;
    } cases[] = {{1, true}, {4, true}, {8, true}, {2, false}, {0, false}};
    for (const auto& c : cases)
    {
        AnimationClip* walk = ConstantX("walk", 1.0f);
        Animation* animation = NewAnimation(NewLegacyObject(m_World, "Awake"), {walk}, walk);
        // Stops everything first, so a state found enabled afterwards can only have been started
        // by the awake call.
        animation->Stop();
        animation->AwakeFromLoad((AwakeFromLoadMode)c.mode);
        EXPECT_EQ(State(*animation, walk)->IsEnabled(), c.plays) << c.mode;
    }
    AnimationClip* walk = ConstantX("walk", 1.0f);
    Animation* idle = NewAnimation(NewLegacyObject(m_World, "Idle"), {walk}, walk);
    // The switch overrides the mode: even an activation, which starts the default clip in the
    // cases above, starts nothing here.
    idle->SetPlayAutomatically(false);
    idle->AwakeFromLoad(kActivateAwakeFromLoad);
    EXPECT_FALSE(State(*idle, walk)->IsEnabled());
}

TEST_F(AnimationComponentTest, CrossFades)
{
    struct Case
    {
        const char* what;
        float fade;
        int mode;
    };
    // A length of 0.001 is applied inside the call: B is at weight 1 and A is stopped before any
    // update. The other two cases differ only in mode: 0 fades out the states on B's layer, while
    // 4 reaches the state on layer 1 as well.
    for (const Case& c : {Case{"at once", 0.001f, 0}, Case{"over 0.5 s", 0.5f, 0}, Case{"all layers", 0.5f, 4}})
    {
        SCOPED_TRACE(c.what);
        AnimationClip* a = ConstantX("a", 1.0f);
        AnimationClip* b = ConstantX("b", 2.0f);
        AnimationClip* upper = ConstantX("upper", 3.0f);
        Animation* animation = NewAnimation(NewLegacyObject(m_World, "Fader"), {a, b, upper});
        AnimationState& stateA = *State(*animation, a);
        AnimationState& stateB = *State(*animation, b);
        AnimationState& stateUpper = *State(*animation, upper);
        Start(stateA, 1.0f);
        Start(stateUpper, 1.0f, 1);
        animation->CrossFade(stateB, c.fade, c.mode, true);
        EXPECT_TRUE(stateB.IsEnabled());
        EXPECT_EQ(stateB.GetFadeOutLength(), c.fade);
        if (c.fade <= 0.001f)
        {
            EXPECT_EQ(stateB.GetWeight(), 1.0f);
            EXPECT_FALSE(stateA.IsEnabled());
            EXPECT_EQ(stateA.GetWeight(), 0.0f);
            // Nothing is left to fade in this case, so the timed checks below do not apply.
            continue;
        }
        EXPECT_TRUE(stateB.IsFading());
        EXPECT_TRUE(stateA.IsFading());
        EXPECT_TRUE(stateA.GetStopWhenFadedOut());
        EXPECT_EQ(stateUpper.IsFading(), c.mode == 4);
        // Halfway through the 0.5 s fade: A has gone from 1 to 0.5 and B from 0 to 0.5.
        Tick(*animation, 0.25);
        EXPECT_NEAR(stateA.GetWeight(), 0.5f, 1e-5);
        EXPECT_NEAR(stateB.GetWeight(), 0.5f, 1e-5);
        // At 0.6 s in total the 0.5 s fade is over. A is not just at weight 0 but disabled,
        // because it was marked to stop when faded out. The upper state ends the same way in mode
        // 4 and keeps running in mode 0.
        Tick(*animation, 0.35);
        EXPECT_FALSE(stateA.IsEnabled());
        EXPECT_EQ(stateA.GetWeight(), 0.0f);
        EXPECT_EQ(stateB.GetWeight(), 1.0f);
        EXPECT_EQ(stateUpper.IsEnabled(), c.mode != 4);
    }
}

TEST_F(AnimationComponentTest, CrossFadeClearsQueuedEntriesAndReportsForeignStates)
{
    AnimationClip* a = ConstantX("a", 1.0f);
    AnimationClip* b = ConstantX("b", 2.0f);
    Animation* animation = NewAnimation(m_Root, {a, b});
    AnimationState& stateA = *State(*animation, a);
    AnimationState& stateB = *State(*animation, b);
    Start(stateA, 1.0f);
    AnimationState* queuedB = animation->QueueCrossFade(stateB, 0.1f, 0, 0);
    ASSERT_NE(queuedB, nullptr);
    ASSERT_EQ(animation->GetQueue().size(), 1u);
    // The last argument, true, empties the queue. The clone made for the entry is only marked here
    // and deleted in the next update, so queuedB may still be read on the lines below but not
    // after the Tick.
    animation->CrossFade(stateA, 0.0f, 0, true);
    EXPECT_TRUE(animation->GetQueue().empty());
    EXPECT_TRUE(queuedB->ShouldCleanup());
    Tick(*animation, 0.1);
    EXPECT_EQ(animation->GetStates().size(), 2u) << "the cleared clone is deleted in the update";

    // This state uses a clip the component knows, yet it is not in the component's own list.
    // Membership is judged by the state, not by its clip.
    AnimationState foreign;
    foreign.Init("stranger", a, 0.0, 2, false);
    // With A left at full weight by the cross-fade above, both of the component's states are now
    // enabled. The rejected call can thus be seen to fade out both of them.
    Start(stateB, 1.0f);
    LogRecorder log;
    animation->CrossFade(foreign, 0.5f, 0, true);
    EXPECT_TRUE(log.Contains("The animation state stranger could not be played because it is not attached to the "
                             "animation component!\nYou have to provide an animation state that is attached to the "
                             "same animation component.",
                             kError));
    EXPECT_TRUE(stateA.IsFading()) << "the others still fade";
    EXPECT_TRUE(stateB.IsFading());
    EXPECT_EQ(animation->QueueCrossFade(foreign, 0.5f, 0, 0), nullptr);
    // One entry comes from CrossFade and one from QueueCrossFade, which reports the foreign state
    // as well and returns null instead of a clone.
    EXPECT_EQ(log.Entries().size(), 2u);
}

TEST_F(AnimationComponentTest, QueuedClonesWaitTheirTurn)
{
    AnimationClip* loop = ConstantX("loop", 1.0f, 2);
    AnimationClip* once = ConstantX("once", 2.0f, 1);
    AnimationClip* next = ConstantX("next", 3.0f, 1);
    AnimationClip* upper = ConstantX("upper", 4.0f, 1);
    Animation* animation = NewAnimation(m_Root, {loop, once, next, upper});
    AnimationState& stateLoop = *State(*animation, loop);
    AnimationState& stateOnce = *State(*animation, once);
    AnimationState& stateNext = *State(*animation, next);
    AnimationState& stateUpper = *State(*animation, upper);
    stateUpper.SetLayer(1);

    // A looping state on the layer holds the entry.
    Start(stateLoop, 1.0f);
    AnimationState* clone = animation->QueueCrossFade(stateNext, 0.3f, 0, 0);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetName(), "next - Queued Clone");
    EXPECT_EQ(clone->GetParentName(), "next");
    // The clone points to the curves of the state it was made from and does not own them, so
    // deleting the clone leaves the original state's curves intact.
    EXPECT_EQ(clone->GetCurves(), stateNext.GetCurves());
    EXPECT_FALSE(clone->OwnsCurves());
    EXPECT_TRUE(clone->GetAutoCleanup());
    Tick(*animation, 0.5);
    EXPECT_FALSE(clone->IsEnabled());

    // A non-looping one starts it once its remaining time is no more than the fade length.
    animation->CrossFade(stateOnce, 0.0f, 0, false);
    ASSERT_EQ(animation->GetQueue().size(), 1u);
    Tick(*animation, 0.5); // once at 0.5 of 1: 0.5 left
    EXPECT_FALSE(clone->IsEnabled());
    Tick(*animation, 0.25); // 0.25 left
    EXPECT_TRUE(clone->IsEnabled());
    EXPECT_TRUE(animation->GetQueue().empty());

    // The clone is marked when it stops and leaves the list.
    const size_t withClone = animation->GetStates().size();
    Tick(*animation, 1.5);
    EXPECT_EQ(animation->GetStates().size(), withClone - 1);

    // Mode 4 waits for every layer; with no enabled state on its layer an entry starts at once.
    animation->Stop();
    // Only layer 1 is busy now. After 0.01 s the upper state has 0.99 s left, more than the fade
    // length of 0.1, so the entry in mode 4 waits while the one in mode 0 looks at its empty layer
    // and starts.
    Start(stateUpper, 1.0f, 1);
    AnimationState* waiting = animation->QueueCrossFade(stateOnce, 0.1f, 0, 4);
    AnimationState* layerOnly = animation->QueueCrossFade(stateNext, 0.1f, 0, 0);
    Tick(*animation, 0.01);
    EXPECT_FALSE(waiting->IsEnabled());
    EXPECT_TRUE(layerOnly->IsEnabled()) << "nothing enabled on layer 0";
    // The upper state is now at 0.95 of 1, with 0.05 s left. The clone that started on layer 0
    // also counts in mode 4, and it too is within 0.1 s of its end, so the waiting entry can
    // start.
    Tick(*animation, 0.94);
    EXPECT_TRUE(waiting->IsEnabled());
}

TEST_F(AnimationComponentTest, AStateEndingInAnUpdateIsSampledAtItsEndWithTheUnstoppedWeight)
{
    AnimationClip* hold = ConstantX("hold", 0.0f, 2);
    AnimationClip* ending = NewClip("ending");
    AddPosition(ending, "", {{0.0f, Vector3f(0, 0, 0)}, {1.0f, Vector3f(1, 0, 0)}});
    ending->SetWrapMode(1);
    Animation* animation = NewAnimation(m_Root, {hold, ending});
    AnimationState& stateHold = *State(*animation, hold);
    AnimationState& stateEnding = *State(*animation, ending);
    Start(stateHold, 1.0f);
    Start(stateEnding, 1.0f);
    // Two states of equal weight on one layer share it evenly. The holding one gives x = 0, so the
    // result is half of the other curve's value.
    Tick(*animation, 0.5);
    EXPECT_NEAR(T(m_Root).GetLocalPosition().x, 0.5f * ending->GetPositionCurves()[0].curve.EvaluateClamp(0.5f).x,
                1e-5);
    // Takes the ending state to 1.5 s, past its end at 1 s. The update must still sample it once,
    // or the object would miss the clip's final pose.
    Tick(*animation, 1.0);
    // The ending state counts with this weight at x = 1 and the holding one with weight 1 at x =
    // 0. Dividing by the sum of the weights gives unstopped / (1 + unstopped).
    const float unstopped = ComponentFloatBits(0x38D1ECC8u);
    EXPECT_FLOAT_EQ(T(m_Root).GetLocalPosition().x, unstopped / (1.0f + unstopped));
    EXPECT_FALSE(stateEnding.IsEnabled());
    EXPECT_EQ(stateEnding.GetWeight(), 0.0f);
    EXPECT_EQ(stateEnding.GetWrappedTime(), 0.0f);

    // Nothing contributes and nothing stopped: no sample.
    stateHold.Stop();
    // A value that neither clip produces: finding 7 after the update proves that the transform was
    // not written.
    T(m_Root).SetLocalPosition(Vector3f(7, 0, 0));
    Tick(*animation, 0.5);
    EXPECT_EQ(T(m_Root).GetLocalPosition().x, 7.0f);
}

TEST_F(AnimationComponentTest, LayerWeights)
{
    const struct
    {
        const char* what;
        float weightA;
        int layerA;
        float weightB;
        int layerB;
        // States on one layer share by weight: 0.3 / 0.6 = 0.5. A higher layer takes its weight
        // first and leaves the rest: with 0.3 above, the lower state counts as 0.7 * 0.3 = 0.21,
        // and both are divided by 0.51. An upper weight of 1 leaves nothing below.
        float x; // A holds x = 1, B holds x = 0
    } cases[] = {
        {"one layer", 0.3f, 0, 0.3f, 0, 0.5f},
        {"upper A", 0.3f, 1, 0.3f, 0, 0.3f / 0.51f},
        {"upper B", 0.3f, 0, 0.3f, 1, 0.21f / 0.51f},
        {"upper A at 1 hides B", 1.0f, 1, 1.0f, 0, 1.0f},
    };
    for (const auto& c : cases)
    {
        AnimationClip* a = ConstantX("a", 1.0f);
        AnimationClip* b = ConstantX("b", 0.0f);
        // Gives B a curve that A does not have. The arm must reach the full 5 in each case, even
        // where A hides B on the root, so shares are worked out for each curve from the states
        // that animate it.
        AddPosition(b, "Arm", {{0.0f, Vector3f(0, 5, 0)}, {1.0f, Vector3f(0, 5, 0)}});
        Korva::GameObject* root = NewLegacyObject(m_World, "Weights");
        Korva::GameObject* arm = NewLegacyObject(m_World, "Arm");
        T(arm).SetParent(&T(root));
        Animation* animation = NewAnimation(root, {a, b});
        Start(*State(*animation, a), c.weightA, c.layerA);
        Start(*State(*animation, b), c.weightB, c.layerB);
        Tick(*animation, 0.1);
        EXPECT_NEAR(T(root).GetLocalPosition().x, c.x, 1e-5) << c.what;
        EXPECT_NEAR(T(arm).GetLocalPosition().y, 5.0f, 1e-5) << c.what << ": only B animates the arm";
    }
}

TEST_F(AnimationComponentTest, StatesSortByLayerThenGreaterName)
{
    AnimationClip* a = ConstantX("a", 1.0f);
    AnimationClip* b = ConstantX("b", 1.0f);
    AnimationClip* ab = ConstantX("ab", 1.0f);
    AnimationClip* top = ConstantX("top", 1.0f);
    Animation* animation = NewAnimation(m_Root, {a, b, ab, top});
    Start(*State(*animation, a), 0.5f);
    Start(*State(*animation, top), 0.5f, 2);
    State(*animation, a)->SetDirtyMask(2);
    Tick(*animation, 0.1);
    std::vector<std::string> names;
    // The state on layer 2 leads. The others share layer 0, where the greater name goes first:
    // "b", then "ab", then its prefix "a". States that are not enabled are sorted as well.
    for (AnimationState* state : animation->GetStates())
        names.push_back(state->GetName().c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"top", "b", "ab", "a"}));
}

TEST_F(AnimationComponentTest, RotationBlends)
{
    const float h = std::sqrt(0.5f);
    const Quaternionf q(0.0f, h, 0.0f, h);
    // q and -q are the same rotation, but adding them with equal weights gives zero. The blend has
    // to bring them to the same sign first, or the root would lose its rotation.
    const Quaternionf minusQ(0.0f, -h, 0.0f, -h);
    AnimationClip* plus = NewClip("plus");
    AddRotation(plus, "", {{0.0f, q}, {1.0f, q}});
    AnimationClip* minus = NewClip("minus");
    AddRotation(minus, "", {{0.0f, minusQ}, {1.0f, minusQ}});
    AnimationClip* zero = NewClip("zero");
    AddRotation(zero, "Arm", {{0.0f, Quaternionf(0, 0, 0, 0)}, {1.0f, Quaternionf(0, 0, 0, 0)}});
    Animation* animation = NewAnimation(m_Root, {plus, minus, zero});
    Start(*State(*animation, plus), 0.5f);
    Start(*State(*animation, minus), 0.5f);
    // Animates nothing but the arm, so its weight of 1 on a higher layer does not hide the two
    // root rotations.
    Start(*State(*animation, zero), 1.0f, 1);
    // Starts the arm away from the identity, so the identity checked below must have been written
    // by the update.
    T(m_Arm).SetLocalRotation(q);
    Tick(*animation, 0.1);
    const Quaternionf r = T(m_Root).GetLocalRotation();
    // Either sign is a correct answer for the root, so the result is turned to a positive w before
    // comparing.
    const float sign = r.w < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(sign * r.y, h, 1e-5);
    EXPECT_NEAR(sign * r.w, h, 1e-5);
    const Quaternionf arm = T(m_Arm).GetLocalRotation();
    EXPECT_EQ(arm.x, 0.0f);
    EXPECT_EQ(arm.y, 0.0f);
    EXPECT_EQ(arm.w, 1.0f) << "a cancelling sum gives the identity";
}

// 33 equal states take the generic path; 32 keep the optimized one. Both give the mean.
TEST_F(AnimationComponentTest, ManyStatesBlendToTheMean)
{
    for (int count : {32, 33})
    {
        Korva::GameObject* root = NewLegacyObject(m_World, "Many");
        std::vector<AnimationClip*> clips;
        // State i holds x = i and all weights are equal, so the mean is (count - 1) / 2: 15.5 for
        // 32 states and 16 for 33. Adding 100 gives all names the same number of digits.
        for (int i = 0; i < count; ++i)
            clips.push_back(ConstantX(("c" + std::to_string(100 + i)).c_str(), (float)i));
        Animation* animation = NewAnimation(root, clips);
        for (AnimationClip* clip : clips)
            Start(*State(*animation, clip), 0.5f);
        Tick(*animation, 0.1);
        EXPECT_NEAR(T(root).GetLocalPosition().x, (count - 1) / 2.0f, 1e-4) << count;
        EXPECT_EQ(animation->GetActiveStateCount(), count == 32 ? 32 : 0) << count << ": the generic path";
    }
}

TEST_F(AnimationComponentTest, FieldWritesAwakenEachObjectOncePerRun)
{
    KorvaStr error;
    LegacyBinderFields* first = static_cast<LegacyBinderFields*>(AddComponent(*m_Root, "LegacyBinderFields", &error));
    LegacyBinderFields* second = static_cast<LegacyBinderFields*>(AddComponent(*m_Arm, "LegacyBinderFields", &error));
    ASSERT_NE(first, nullptr) << error;
    AnimationClip* clip = NewClip("fields");
    AddFloat(clip, "", 298, "m_Speed", {{0.0f, 2.5f}, {1.0f, 2.5f}});
    AddFloat(clip, "", 298, "m_On", {{0.0f, 1.0f}, {1.0f, 1.0f}});
    AddFloat(clip, "Arm", 298, "m_Speed", {{0.0f, 4.0f}, {1.0f, 4.0f}});
    Animation* animation = NewAnimation(m_Root, {clip});
    Start(*State(*animation, clip), 1.0f);
    // Clears the counts after all set-up, so that only notifications from the update are measured.
    first->m_ChangeAwakes = 0;
    second->m_ChangeAwakes = 0;
    Tick(*animation, 0.1);
    EXPECT_EQ(first->m_Speed, 2.5f);
    EXPECT_TRUE(first->m_On);
    EXPECT_EQ(second->m_Speed, 4.0f);
    // Two fields were written on this object, yet it is notified once: the writes to one object
    // are gathered before it is told of the change.
    EXPECT_EQ(first->m_ChangeAwakes, 1);
    EXPECT_EQ(second->m_ChangeAwakes, 1);
}

TEST_F(AnimationComponentTest, ADestroyedTargetIsRebound)
{
    AnimationClip* clip = NewClip("arm");
    AddPosition(clip, "Arm", {{0.0f, Vector3f(0, 2, 0)}, {1.0f, Vector3f(0, 2, 0)}});
    AddPosition(clip, "", {{0.0f, Vector3f(1, 0, 0)}, {1.0f, Vector3f(1, 0, 0)}});
    Animation* animation = NewAnimation(m_Root, {clip});
    Start(*State(*animation, clip), 1.0f);
    Tick(*animation, 0.1);
    EXPECT_EQ(animation->GetBoundCurves().size(), 2u);
    DestroyObjectHighLevel(m_Arm);
    m_Arm = nullptr;
    // Moves the root away from the clip's x = 1, so the last check shows that its curve is still
    // applied after the arm has gone.
    T(m_Root).SetLocalPosition(Vector3f(0, 0, 0));
    Tick(*animation, 0.1);
    ASSERT_EQ(animation->GetBoundCurves().size(), 2u);
    // The curve of the destroyed arm stays in the list without a target. Adding the two kinds
    // avoids relying on the order in which the curves were bound.
    EXPECT_EQ(animation->GetBoundCurves()[0].GetKind() + animation->GetBoundCurves()[1].GetKind(), 1);
    EXPECT_EQ(T(m_Root).GetLocalPosition().x, 1.0f);
}

TEST_F(AnimationComponentTest, AdditiveStates)
{
    const float h = std::sqrt(0.5f);
    struct Case
    {
        const char* what;
        float weight;
        float x;
    };
    // The additive clip is 7 - 5 = 2 above its first key at the sampled time. On a base of 1 that
    // gives 3 at weight 1, still 3 at weight 2 because the weight is capped, and 1 + 0.5 * 2 = 2
    // at half weight.
    for (const Case& c : {Case{"weight 1", 1.0f, 3.0f}, Case{"weight 2 acts as 1", 2.0f, 3.0f},
                          Case{"half", 0.5f, 2.0f}})
    {
        AnimationClip* base = ConstantX("base", 1.0f);
        AnimationClip* add = NewClip("add");
        // Position from key 0 to 2 over its first key: +2 at full weight.
        AddPosition(add, "", {{0.0f, Vector3f(5, 0, 0)}, {0.5f, Vector3f(7, 0, 0)}, {1.0f, Vector3f(7, 0, 0)}});
        // A rotation equal to its first key changes nothing.
        AddRotation(add, "", {{0.0f, Quaternionf(0, h, 0, h)}, {1.0f, Quaternionf(0, h, 0, h)}});
        // If this state's float were applied in any form, the field would move away from 0; the
        // curve is skipped because the state is additive.
        AddFloat(add, "", 298, "m_Speed", {{0.0f, 9.0f}, {1.0f, 9.0f}});
        Korva::GameObject* root = NewLegacyObject(m_World, "Additive");
        KorvaStr error;
        LegacyBinderFields* fields = static_cast<LegacyBinderFields*>(AddComponent(*root, "LegacyBinderFields", &error));
        Animation* animation = NewAnimation(root, {base, add});
        Start(*State(*animation, base), 1.0f);
        AnimationState& additive = *State(*animation, add);
        Start(additive, c.weight);
        additive.SetBlendMode(1);
        // Puts the state at 0.75 s, where the position curve has levelled off at 7. The Tick of 0
        // below samples it without moving the time on.
        additive.SetTime(0.75f);
        T(root).SetLocalRotation(kComponentIdentity);
        Tick(*animation, 0.0);
        EXPECT_NEAR(T(root).GetLocalPosition().x, c.x, 1e-5) << c.what;
        EXPECT_NEAR(T(root).GetLocalRotation().w, 1.0f, 1e-6) << c.what;
        EXPECT_EQ(fields->m_Speed, 0.0f) << c.what << ": floats are not additive";
    }

    // A zero first key at weight 1 gives nothing to turn by: the rotation stays finite.
    AnimationClip* base = NewClip("base");
    AddRotation(base, "", {{0.0f, Quaternionf(0, h, 0, h)}, {1.0f, Quaternionf(0, h, 0, h)}});
    AnimationClip* add = NewClip("add");
    // A zero quaternion has no length to normalise by, so a plain division would spread NaN into
    // the transform. The base rotation must come through unchanged.
    AddRotation(add, "", {{0.0f, Quaternionf(0, 0, 0, 0)}, {1.0f, Quaternionf(0, 0, 0, 0)}});
    Korva::GameObject* root = NewLegacyObject(m_World, "ZeroKey");
    Animation* animation = NewAnimation(root, {base, add});
    Start(*State(*animation, base), 1.0f);
    Start(*State(*animation, add), 1.0f);
    State(*animation, add)->SetBlendMode(1);
    Tick(*animation, 0.1);
    const Quaternionf r = T(root).GetLocalRotation();
    EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z) && std::isfinite(r.w));
    EXPECT_NEAR(r.y, h, 1e-5);
    EXPECT_NEAR(r.w, h, 1e-5);
}

TEST_F(AnimationComponentTest, NegativeAdditiveWeightActsAsZero)
{
    AnimationClip* add = NewClip("add");
    AddPosition(add, "", {{0.0f, Vector3f(0, 0, 0)}, {1.0f, Vector3f(4, 0, 0)}});
    Animation* animation = NewAnimation(m_Root, {add});
    AnimationState& state = *State(*animation, add);
    Start(state, 1.0f);
    state.SetBlendMode(1);
    T(m_Root).SetLocalPosition(Vector3f(1, 0, 0));
    // The weight is negative only inside the update's blend: a fade below zero.
    state.SetWeight(-0.5f);
    // Samples directly instead of through Tick, so neither the clock nor a fade can change the
    // weight that was just set.
    animation->SampleInternal();
    EXPECT_EQ(T(m_Root).GetLocalPosition().x, 1.0f) << "weight <= 0.0001 is not collected";
}

TEST_F(AnimationComponentTest, VisibilityCullingAndManagerLists)
{
    AnimationClip* walk = ConstantX("walk", 1.0f);
    KorvaStr error;
    Renderer* near = static_cast<Renderer*>(AddComponent(*m_Root, "MeshRenderer", &error));
    // This renderer sits on the child object. Finding two below shows that the component gathers
    // renderers from its children as well as from its own object.
    Renderer* far = static_cast<Renderer*>(AddComponent(*m_Arm, "MeshRenderer", &error));
    ASSERT_NE(near, nullptr) << error;
    Animation* animation = NewAnimation(m_Root, {walk}, walk);
    // With this culling type a component belongs in the manager's list only while one of its
    // renderers is visible. Play still succeeds and enables the state; the component merely stays
    // out of the list.
    animation->SetCullingType(1);
    ASSERT_TRUE(animation->Play(0));
    EXPECT_EQ(animation->GetContainedRenderers().size(), 2u);
    EXPECT_FALSE(animation->IsVisible());
    EXPECT_FALSE(animation->GetAnimationManagerNode().IsInList()) << "no renderer visible";

    // Places the root away from the clip's x = 1. No Tick follows, so reading 1 afterwards proves
    // that becoming visible samples the pose itself, without showing a stale one until the next
    // update.
    T(m_Root).SetLocalPosition(Vector3f(9, 9, 9));
    far->RendererBecameVisible();
    EXPECT_TRUE(animation->IsVisible());
    EXPECT_TRUE(animation->GetAnimationManagerNode().IsInList());
    EXPECT_EQ(T(m_Root).GetLocalPosition().x, 1.0f) << "sampled at once";
    far->RendererBecameInvisible();
    EXPECT_FALSE(animation->GetAnimationManagerNode().IsInList());

    // A renderer going away leaves the list by swap.
    DestroyObjectHighLevel(near);
    ASSERT_EQ(animation->GetContainedRenderers().size(), 1u);
    EXPECT_EQ(animation->GetContainedRenderers()[0], far);

    // Physics animation goes to the fixed list.
    animation->SetCullingType(0);
    animation->SetAnimatePhysics(true);
    animation->AddToManager();
    EXPECT_TRUE(GetAnimationManager()->GetFixedAnimations().size_slow() >= 1);
    bool inFixed = false;
    // The list belongs to the shared manager and may hold other components, so the test looks for
    // its own entry instead of expecting an exact size.
    for (auto it = GetAnimationManager()->GetFixedAnimations().begin();
         it != GetAnimationManager()->GetFixedAnimations().end(); ++it)
        inFixed = inFixed || it->GetData() == animation;
    EXPECT_TRUE(inFixed);

    // Deactivation stops the states and drops the bindings.
    EXPECT_FALSE(animation->GetBoundCurves().empty());
    animation->Deactivate(Korva::kNormalDeactivate);
    EXPECT_FALSE(State(*animation, walk)->IsEnabled());
    EXPECT_TRUE(animation->GetBoundCurves().empty());
    EXPECT_EQ(animation->GetDirtyMask() & 1u, 1u);
}

TEST_F(AnimationComponentTest, SyncedLayerTimes)
{
    AnimationClip* a = NewClip("a");
    AddPosition(a, "", {{0.0f, Vector3f(0, 0, 0)}, {1.0f, Vector3f(1, 0, 0)}});
    AnimationClip* b = NewClip("b");
    AddPosition(b, "", {{0.0f, Vector3f(0, 0, 0)}, {2.0f, Vector3f(1, 0, 0)}});
    Animation* animation = NewAnimation(m_Root, {a, b});
    AnimationState& stateA = *State(*animation, a);
    AnimationState& stateB = *State(*animation, b);
    Start(stateA, 0.5f);
    Start(stateB, 0.5f);
    stateA.SetTime(0.5f); // half way
    stateB.SetTime(0.5f); // a quarter
    // Brings both clips to the same fraction of their lengths: 0.375 is 0.375 s of 1 s and 0.75 s
    // of 2 s. The shared rate of 0.75 lengths per second becomes a speed of 0.75 for A and 1.5 for
    // B, which keeps them in step.
    animation->SyncLayerTime(0);
    // Normalised time (0.5 + 0.25) / 2 = 0.375, speed (1 + 0.5) / 2 = 0.75 per length.
    EXPECT_NEAR(stateA.GetTime(), 0.375, 1e-6);
    EXPECT_NEAR(stateB.GetTime(), 0.75, 1e-6);
    EXPECT_NEAR(stateA.GetSyncedSpeed(), 0.75f, 1e-6);
    EXPECT_NEAR(stateB.GetSyncedSpeed(), 1.5f, 1e-6);
    // Syncing fills a separate speed and leaves the one set by the user alone.
    EXPECT_EQ(stateA.GetSpeed(), 1.0f);
}
