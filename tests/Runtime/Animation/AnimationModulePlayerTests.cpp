// The animation module in a whole player over built data: what its start-up publishes and registers, and what its
// clean-up leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "fakes/RecordingGfxDevice.h"
#include "Runtime/Animation/AnimationBinder.h"
#include "Runtime/Animation/AnimationManager.h"
#include "Runtime/Animation/AnimatorManager.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/Animation/IAnimation.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
class AnimationModulePlayerTest : public PlayerFixture
{
};
} // namespace

TEST_F(AnimationModulePlayerTest, StartUpPublishesAndRegistersCleanupWithdrawsEverything)
{
    PrepareBuiltRuntime();
    StartPlayerOrFail();
    EXPECT_NE(GetIAnimation(), nullptr);
    EXPECT_NE(gCalculateAnimatorSkinMatricesFunc, nullptr);
    EXPECT_NE(GetIAnimationStateNetworkProvider(), nullptr);
    KorvaEngine::Animation::GenericAnimationBindingCache* cache =
        KorvaEngine::Animation::GetGenericAnimationBindingCache();
    ASSERT_NE(cache, nullptr);
    const std::vector<std::pair<int, int> >& pairs = cache->GetRegisteredCustomBindings();
    for (const std::pair<int, int>& expected :
         {std::make_pair(25, 21), std::make_pair(25, 22), std::make_pair(212, 23), std::make_pair(114, 24)})
    {
        EXPECT_NE(std::find(pairs.begin(), pairs.end(), expected), pairs.end())
            << expected.first << "/" << expected.second;
        EXPECT_NE(cache->GetCustomBinding(expected.second), nullptr) << expected.second;
    }

    PlayerCleanup(true);
    EXPECT_EQ(GetIAnimation(), nullptr);
    EXPECT_EQ(gCalculateAnimatorSkinMatricesFunc, nullptr);
    EXPECT_EQ(GetIAnimationStateNetworkProvider(), nullptr);
    // What the animation classes own goes with the player; the binding cache and the legacy binder live as long
    // as the runtime, and are the only animation-label blocks left until its clean-up.
    EXPECT_EQ(GetAnimatorManager(), nullptr);
    EXPECT_EQ(GetAnimationManager(), nullptr);
    EXPECT_NE(KorvaEngine::Animation::GetGenericAnimationBindingCache(), nullptr);
    EXPECT_NE(GetAnimationBinder(), nullptr);
    recordinggfx::Uninstall();
    RuntimeCleanup();
    EXPECT_EQ(KorvaEngine::Animation::GetGenericAnimationBindingCache(), nullptr);
    EXPECT_EQ(GetAnimationBinder(), nullptr);
    m_CleanedUp = true;
}
