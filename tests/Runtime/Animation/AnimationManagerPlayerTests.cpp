// The legacy animation manager in a headless player: which list each step of the frame advances, with what time,
// members leaving and joining during a pass, and the clean-up with members still linked.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationManager.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"

namespace
{
// Records the times it is advanced to and whether a fixed step was running.
class ManagerProbeAnimation : public Animation
{
public:
    ManagerProbeAnimation() : Animation(kMemBaseObject, kCreateObjectDefault) {}

    // Construction and the instance ID are two separate steps here. The caller owns the probe and
    // ends it with DestroySingleObject.
    static ManagerProbeAnimation* Make()
    {
        ManagerProbeAnimation* probe = KORVA_NEW(ManagerProbeAnimation, kMemBaseObject)();
        Object::AllocateAndAssignInstanceID(probe);
        return probe;
    }

    // The time is recorded before the callback runs, so a probe that unlinks itself in onUpdate
    // still counts the call in which it did so.
    void UpdateAnimation(double time) override
    {
        times.push_back(time);
        inFixedStep.push_back(GetTimeManager().IsUsingFixedTimeStep());
        if (onUpdate)
            onUpdate();
    }

    std::vector<double> times;
    std::vector<bool> inFixedStep;
    std::function<void()> onUpdate;
};

class AnimationManagerPlayerTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        StartPlayerOrFail();
        AnimationManager::InitializeClass();
    }
    // One test has already called CleanupClass by the time this runs, so that function has to
    // accept a second call with no manager left.
    void TearDown() override
    {
        AnimationManager::CleanupClass();
        PlayerFixture::TearDown();
    }
};
} // namespace

TEST_F(AnimationManagerPlayerTest, FixedListInFixedStepsNormalListOncePerFrame)
{
    ASSERT_NE(GetAnimationManager(), nullptr);
    EXPECT_NE(gPlayerLoopCallbacks.LegacyAnimationUpdate, nullptr);
    EXPECT_NE(gPlayerLoopCallbacks.LegacyFixedAnimationUpdate, nullptr);
    ManagerProbeAnimation& frame = *ManagerProbeAnimation::Make();
    ManagerProbeAnimation& physics = *ManagerProbeAnimation::Make();
    GetAnimationManager()->AddAnimation(frame.GetAnimationManagerNode());
    GetAnimationManager()->AddFixedAnimation(physics.GetAnimationManagerNode());

    // This first frame runs before the frame length is set. Its time and its fixed steps are
    // collected as well, because both probes are already linked.
    PlayerLoop(false, false, nullptr);
    SetTestFrameSeconds(0.05);
    // The statistics cover the latest frame only, so the count is added up after each PlayerLoop
    // call.
    int fixedSteps = GetFrameStats().fixedUpdateCount;
    std::vector<double> frameTimes = {GetTimeManager().GetCurTime()};
    for (int i = 0; i < 3; ++i)
    {
        PlayerLoop(false, false, nullptr);
        fixedSteps += GetFrameStats().fixedUpdateCount;
        frameTimes.push_back(GetTimeManager().GetCurTime());
    }

    // Compared exactly: the normal list is handed the frame's current time unchanged, once in each
    // of the four frames.
    EXPECT_EQ(frame.times, frameTimes);
    for (bool fixed : frame.inFixedStep)
        EXPECT_FALSE(fixed);
    ASSERT_EQ((int)physics.times.size(), fixedSteps);
    // Four frames give the normal list four calls, so more than four fixed steps prove that the
    // two lists run at different rates.
    EXPECT_GT(fixedSteps, 4);
    for (bool fixed : physics.inFixedStep)
        EXPECT_TRUE(fixed);
    // Fixed-step times advance by the fixed step and never pass the frame's time.
    const double step = GetTimeManager().GetFixedDeltaTime();
    // The difference is also checked across frame boundaries, where a skipped or repeated fixed
    // step would show up.
    for (size_t i = 1; i < physics.times.size(); ++i)
        EXPECT_NEAR(physics.times[i] - physics.times[i - 1], step, 1e-6) << i;
    EXPECT_LE(physics.times.back(), frameTimes.back() + 1e-9);
    DestroySingleObject(&frame);
    DestroySingleObject(&physics);
}

TEST_F(AnimationManagerPlayerTest, MembersLeavingAndJoiningDuringAPass)
{
    ManagerProbeAnimation& first = *ManagerProbeAnimation::Make();
    ManagerProbeAnimation& second = *ManagerProbeAnimation::Make();
    ManagerProbeAnimation& third = *ManagerProbeAnimation::Make();
    ManagerProbeAnimation& joiner = *ManagerProbeAnimation::Make();
    AnimationManager& manager = *GetAnimationManager();
    manager.AddAnimation(first.GetAnimationManagerNode());
    manager.AddAnimation(second.GetAnimationManagerNode());
    manager.AddAnimation(third.GetAnimationManagerNode());
    // The first leaves, takes the third out before its turn and brings a new member in.
    first.onUpdate = [&] {
        // The node leaves the list while the pass is standing on it. The second member is still
        // expected to be advanced, so the pass cannot rely on the links of the current node after
        // the call.
        first.GetAnimationManagerNode().RemoveFromList();
        third.GetAnimationManagerNode().RemoveFromList();
        manager.AddAnimation(joiner.GetAnimationManagerNode());
        first.onUpdate = nullptr;
    };
    // Calling Update directly gives exactly one pass over the normal list, without the rest of a
    // frame.
    manager.Update();
    EXPECT_EQ(first.times.size(), 1u);
    EXPECT_EQ(second.times.size(), 1u);
    EXPECT_EQ(third.times.size(), 0u);
    EXPECT_EQ(joiner.times.size(), 0u) << "joins for the next pass";
    manager.Update();
    EXPECT_EQ(first.times.size(), 1u);
    EXPECT_EQ(second.times.size(), 2u);
    EXPECT_EQ(joiner.times.size(), 1u);
    // The second member and the joiner are left; the first and the third unlinked themselves or
    // were unlinked in the first pass.
    EXPECT_EQ(manager.GetAnimations().size_slow(), 2u);
    for (ManagerProbeAnimation* probe : {&first, &second, &third, &joiner})
        DestroySingleObject(probe);
}

// Components still linked when the manager goes are unlinked first, so destroying them later touches no freed
// memory.
TEST_F(AnimationManagerPlayerTest, CleanupWithMembersStillLinked)
{
    ManagerProbeAnimation* normal = ManagerProbeAnimation::Make();
    ManagerProbeAnimation* fixed = ManagerProbeAnimation::Make();
    GetAnimationManager()->AddAnimation(normal->GetAnimationManagerNode());
    GetAnimationManager()->AddFixedAnimation(fixed->GetAnimationManagerNode());
    // The manager is gone after this call, so whether the probes are linked can only be asked of
    // their own nodes.
    AnimationManager::CleanupClass();
    EXPECT_EQ(GetAnimationManager(), nullptr);
    EXPECT_EQ(gPlayerLoopCallbacks.LegacyAnimationUpdate, nullptr);
    EXPECT_FALSE(normal->GetAnimationManagerNode().IsInList());
    EXPECT_FALSE(fixed->GetAnimationManagerNode().IsInList());
    DestroySingleObject(normal);
    DestroySingleObject(fixed);
    // A frame must still run once the callbacks have been withdrawn and no manager exists.
    PlayerLoop(false, false, nullptr);
}
