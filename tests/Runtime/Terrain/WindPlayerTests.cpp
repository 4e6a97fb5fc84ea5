// The wind managers in a whole player over built data: there from runtime initialisation with no zones, stepped by
// the wind slot each frame, gone after clean-up.
#include <gtest/gtest.h>

#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Terrain/SpeedTreeWindManager.h"
#include "Runtime/Terrain/WindManager.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
class WindPlayer : public PlayerFixture
{
};
}

TEST_F(WindPlayer, TheManagerLivesFromRuntimeStartToCleanUp)
{
    PrepareBuiltRuntime();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(WindManager::GetInstance(), nullptr);
    EXPECT_TRUE(WindManager::GetInstance()->GetList().empty());
    ASSERT_TRUE(StartPlayer());
    PlayerLoop(false, true, nullptr);
    EXPECT_NE(WindManager::GetInstance(), nullptr);
    PlayerCleanup(true);
    // The recording devices go while the memory manager they were made under still runs.
    recordinggfx::Uninstall();
    RuntimeCleanup();
    m_CleanedUp = true;
    EXPECT_EQ(WindManager::GetInstance(), nullptr);
}

TEST_F(WindPlayer, TheTreeWindManagerStepsOncePerFrameWithTheFrameTime)
{
    PrepareBuiltRuntime();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(SpeedTreeWindManager::GetInstance(), nullptr);
    EXPECT_NE(SpeedTreeWindManager::GetWindDataPool(), nullptr);
    EXPECT_EQ(gPlayerLoopCallbacks.WindUpdate, &WindUpdate::Forward);
    ASSERT_TRUE(StartPlayer());
    for (int frame = 0; frame < 3; ++frame)
    {
        PlayerLoop(false, true, nullptr);
        EXPECT_EQ(SpeedTreeWindManager::GetInstance()->GetTime(), (float)GetTimeManager().GetCurTime())
            << "frame " << frame;
    }
    PlayerCleanup(true);
    recordinggfx::Uninstall();
    RuntimeCleanup();
    m_CleanedUp = true;
    EXPECT_EQ(SpeedTreeWindManager::GetInstance(), nullptr);
    EXPECT_EQ(SpeedTreeWindManager::GetWindDataPool(), nullptr);
    EXPECT_EQ(gPlayerLoopCallbacks.WindUpdate, nullptr);
}
