// The wind manager in a whole player over built data: there from runtime initialisation with no zones, gone after
// clean-up.
#include <gtest/gtest.h>

#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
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
