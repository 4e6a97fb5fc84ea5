// The controller asset's life cycle: defaults, awakening with its clip links and bindings, the load check, clearing,
// and the behaviour description's lookup.
#include <gtest/gtest.h>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/LegacyStateTestSupport.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/generic/valuearray.h"

namespace
{
// The tests fill a controller by hand, call AwakeFromLoad and check what it links, builds, rejects
// and later releases. The fixture creates the objects and destroys them in reverse order of
// creation. Most of its tests use the smallest constant that awake accepts, then add clips, users
// or a defect. The order within a test matters: clips and constant must be in place before awake,
// which makes the links and bindings. The lookup of behaviour ranges is tested on a bare
// description without a controller.
class AnimatorControllerAssetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeLegacyStateTests(); }
    void TearDown() override
    {
        for (Object* object : m_Objects)
            DestroySingleObject(object);
    }

    template<class T>
    T* New()
    {
        T* object = CreateObjectFromCode<T>();
        // Inserted at the front, so the teardown loop meets the newest object first: a controller
        // made before its clips and users is destroyed after them.
        m_Objects.insert(m_Objects.begin(), object);
        return object;
    }

    // An empty but valid constant (no layers, no machines) in the controller's own allocator.
    static void GiveEmptyConstant(AnimatorController& controller)
    {
        talvine::memory::Allocator& allocator = controller.GetAllocator();
        talvine::animation::ControllerConstant* constant = allocator.Construct<talvine::animation::ControllerConstant>();
        // One float slot is enough for a layout. The default values made from it are what keeps
        // awake from rejecting the constant.
        talvine::ValueArrayConstant* values = talvine::CreateValueArrayConstant(talvine::kFloatType, 1, allocator);
        constant->m_Values = values;
        constant->m_DefaultValues = talvine::CreateValueArray(values, allocator);
        controller.SetController(constant);
    }

    std::vector<Object*> m_Objects;
};
} // namespace

TEST_F(AnimatorControllerAssetTest, FreshAwakenedAndCleared)
{
    AnimatorController* controller = New<AnimatorController>();
    EXPECT_TRUE(controller->HasMultiThreadedStateMachine());
    EXPECT_EQ(controller->GetAsset(), nullptr);
    EXPECT_EQ(controller->GetAnimationSetBindings(), nullptr);
    // An ID missing from the name table gives an empty string, not an error.
    EXPECT_EQ(controller->StringFromID(7), "");
    controller->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(controller->GetAnimationSetBindings(), nullptr) << "no constant, no bindings";

    // A clip listed twice is linked twice; a missing clip stays listed.
    AnimationClip* clip = New<AnimationClip>();
    controller->GetAnimationClipsArray().push_back(PPtr<AnimationClip>(clip));
    controller->GetAnimationClipsArray().push_back(PPtr<AnimationClip>(clip));
    controller->GetAnimationClipsArray().push_back(PPtr<AnimationClip>());
    controller->GetTOS()[7] = "Speed";
    controller->SetControllerSize(512);
    // Moved away from its default of true, so the check after ClearAsset shows a real reset.
    controller->SetMultiThreadedStateMachine(false);
    GiveEmptyConstant(*controller);
    controller->AwakeFromLoad(kDefaultAwakeFromLoad);
    KorvaEngine::Animation::AnimationSetBindings* bindings = controller->GetAnimationSetBindings();
    ASSERT_NE(bindings, nullptr);
    EXPECT_EQ(controller->GetClipLinks().size(), 2u);
    EXPECT_EQ(clip->GetUserList().size(), 2u);
    EXPECT_EQ(controller->GetAnimationClips().size(), 3u);
    EXPECT_EQ(controller->StringFromID(7), "Speed");
    // Awake can run again on the same controller: it keeps the bindings it has and adds no links,
    // which are still 2 further down.
    controller->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(controller->GetAnimationSetBindings(), bindings) << "a second awake changes nothing";

    // Clearing drops the constant, the bindings, the clip list and the names, and puts the
    // threading flag back to true. The links to the clips are not part of this and last until
    // MainThreadCleanup.
    controller->ClearAsset();
    EXPECT_EQ(controller->GetAsset(), nullptr);
    EXPECT_EQ(controller->GetAnimationSetBindings(), nullptr);
    EXPECT_TRUE(controller->GetAnimationClips().empty());
    EXPECT_EQ(controller->StringFromID(7), "");
    EXPECT_TRUE(controller->HasMultiThreadedStateMachine());
    EXPECT_EQ(controller->GetControllerSize(), 512u) << "the size to reserve stays";
    EXPECT_EQ(controller->GetClipLinks().size(), 2u) << "the links stay";

    // Takes the links apart from both sides: the controller's list and the clip's user list both
    // end up empty.
    controller->MainThreadCleanup();
    EXPECT_EQ(controller->GetClipLinks().size(), 0u);
    EXPECT_EQ(clip->GetUserList().size(), 0u);
}

// Each case starts from a constant that awake would accept and spoils one thing, so the rejection
// can only come from that.
TEST_F(AnimatorControllerAssetTest, CorruptedBlobsAreRejectedAtAwake)
{
    const struct
    {
        const char* name;
        void (*spoil)(AnimatorController&);
    } cases[] = {
        {"no default values", [](AnimatorController& c) { c.GetAsset()->m_DefaultValues.Reset(); }},
        {"a range past the indices",
         [](AnimatorController& c) {
             c.GetDescription().m_StateMachineBehaviourIndices.push_back(0);
             // The range starts at 1 and counts 1, so it ends at 2, while there is only one index.
             c.GetDescription().m_StateMachineBehaviourRanges.push_back({StateKey{5, 0}, StateRange{1, 1}});
         }},
        {"a range whose end wraps around",
         [](AnimatorController& c) {
             c.GetDescription().m_StateMachineBehaviourIndices.push_back(0);
             // In 32 bits, 1 + 0xFFFFFFFF gives 0, which would pass a plain comparison of the end
             // with the one index. The check must hold without relying on that sum.
             c.GetDescription().m_StateMachineBehaviourRanges.push_back({StateKey{5, 0}, StateRange{1, 0xFFFFFFFFu}});
         }},
    };
    for (const auto& c : cases)
    {
        AnimatorController* controller = New<AnimatorController>();
        controller->SetName("Broken");
        GiveEmptyConstant(*controller);
        c.spoil(*controller);
        // Set up after the controller is filled and spoiled, so the single entry expected below
        // comes from awake alone.
        LogRecorder log;
        controller->AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_TRUE(log.Contains("The animator controller 'Broken' holds corrupted data and is not used.", kError))
            << c.name;
        EXPECT_EQ(log.Entries().size(), 1u) << c.name;
        // A rejected controller stays usable as an object but has no constant, as if none had been
        // given.
        EXPECT_EQ(controller->GetAsset(), nullptr) << c.name;
        EXPECT_EQ(controller->GetAnimationSetBindings(), nullptr) << c.name;
        EXPECT_EQ(controller->GetClipLinks().size(), 0u) << c.name;
    }
}

TEST(AnimatorControllerDescription, LookupOrder)
{
    StateMachineBehaviourVectorDescription description;
    // Stored sorted: state IDs unsigned (0x80000000 after 1), layers signed (-1 before 0).
    description.m_StateMachineBehaviourRanges = {{StateKey{1, -1}, StateRange{0, 1}},
                                                  {StateKey{1, 0}, StateRange{1, 2}},
                                                  {StateKey{0x80000000u, 0}, StateRange{3, 1}}};
    // Compared as signed numbers, 0x80000000 would be negative and come first; the stored order
    // would then no longer fit the lookup.
    EXPECT_TRUE((StateKey{1, 0} < StateKey{0x80000000u, 0}));
    EXPECT_TRUE((StateKey{1, -1} < StateKey{1, 0}));
    const struct
    {
        StateKey key;
        int start; // -1: no range
    } cases[] = {{{1, -1}, 0}, {{1, 0}, 1}, {{0x80000000u, 0}, 3}, {{1, 1}, -1}, {{2, 0}, -1}, {{0, 0}, -1}};
    for (const auto& c : cases)
    {
        const StateRange* range = description.Find(c.key);
        if (c.start < 0)
            EXPECT_EQ(range, nullptr) << c.key.m_StateID << "/" << c.key.m_LayerIndex;
        else
        {
            ASSERT_NE(range, nullptr) << c.key.m_StateID << "/" << c.key.m_LayerIndex;
            EXPECT_EQ(range->m_StartIndex, (uint32_t)c.start);
        }
    }
    // Four 32-bit values with no padding between or after them.
    EXPECT_EQ(sizeof(std::pair<StateKey, StateRange>), 16u);
}

// Links one clip once and the other twice, then counts what reaches two users, to show that
// messages follow links and not clips.
TEST_F(AnimatorControllerAssetTest, ClipChangesReachTheUsersAndCleanUpTellsThemFirst)
{
    AnimatorController* controller = New<AnimatorController>();
    AnimationClip* once = New<AnimationClip>();
    AnimationClip* twice = New<AnimationClip>();
    controller->GetAnimationClipsArray().push_back(PPtr<AnimationClip>(once));
    controller->GetAnimationClipsArray().push_back(PPtr<AnimationClip>(twice));
    controller->GetAnimationClipsArray().push_back(PPtr<AnimationClip>(twice));
    GiveEmptyConstant(*controller);
    controller->AwakeFromLoad(kDefaultAwakeFromLoad);

    LegacyBinderFields* users[2] = {New<LegacyBinderFields>(), New<LegacyBinderFields>()};
    for (LegacyBinderFields* user : users)
    {
        controller->GetControllerUsers().AddUser(user->m_ControllerLink);
        // Lets the user see, when a message arrives, whether the controller still has its asset.
        user->m_WatchedController = controller;
    }
    // One message per user per link of the changed clip.
    once->GetUserList().SendMessage(kDidModifyMotion);
    for (LegacyBinderFields* user : users)
        EXPECT_EQ(user->m_ControllerChanges, 1);
    // This clip is listed twice and so linked twice: each user gets two more messages, 1 + 2 = 3.
    twice->GetUserList().SendMessage(kDidModifyMotion);
    for (LegacyBinderFields* user : users)
        EXPECT_EQ(user->m_ControllerChanges, 3);

    // Cleanup sends one last message, which makes 4, and only then empties the user list, unlinks
    // the clips and drops the asset.
    controller->MainThreadCleanup();
    for (LegacyBinderFields* user : users)
    {
        EXPECT_EQ(user->m_ControllerChanges, 4);
        // Equal to the total count, so every message, the last one included, came while the asset
        // was there.
        EXPECT_EQ(user->m_ControllerChangesWithAsset, 4) << "told while the asset still exists";
    }
    EXPECT_EQ(controller->GetControllerUsers().size(), 0u);
    EXPECT_EQ(controller->GetClipLinks().size(), 0u);
    EXPECT_EQ(twice->GetUserList().size(), 0u);
    EXPECT_EQ(controller->GetAsset(), nullptr);
}
