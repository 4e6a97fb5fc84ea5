// A whole engine started over built data with and without the audio module published: the player's pause reaches
// the audio manager only through the module, and frames, pauses and a level load run without errors either way.
// Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PreloadManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
std::vector<std::string> gErrors;

void RecordErrors(const char* text, int, const char*, int, int mode, int, int, DebugStringToFileEntryCallback)
{
    if ((mode & (kError | kAssert | kFatal)) != 0)
        gErrors.push_back(text != nullptr ? text : "");
}

class AudioModulePlayerTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        gErrors.clear();
        PrepareBuiltRuntime();
        StartPlayerOrFail();
        // A second level whose (empty) file exists.
        BuildSettings* buildSettings = GetBuildSettingsPtr();
        buildSettings->levels = {"Assets/Menu.scene", "Assets/Game.scene"};
        buildSettings->AwakeFromLoad(kDefaultAwakeFromLoad);
        FILE* file = std::fopen((m_DataFolder + "/level0").c_str(), "wb");
        ASSERT_NE(nullptr, file);
        std::fclose(file);
        SetLogFullEntryHook(RecordErrors);
    }
    void TearDown() override
    {
        SetLogFullEntryHook(nullptr);
        PlayerFixture::TearDown();
    }

    // Frames, a pause of the player (what the audio manager saw during it), a level load and more frames.
    bool FramesPauseAndLevelLoad()
    {
        for (int frame = 0; frame < 3; ++frame)
            PlayerLoop(false, true, nullptr);
        SetPlayerPause(kPlayerPaused);
        const bool audioPaused = GetAudioManager().GetApplicationPause();
        PlayerLoop(false, true, nullptr);
        SetPlayerPause(kPlayerRunning);
        AsyncOperation* operation =
            LoadLevelOperation::LoadLevel("level0", "sharedassets1.assets", 1, LoadLevelOperation::kLoadLevel, false);
        GetPreloadManager().WaitForAllAsyncOperationsToComplete();
        if (operation != nullptr)
            operation->Release();
        for (int frame = 0; frame < 3; ++frame)
            PlayerLoop(false, true, nullptr);
        EXPECT_EQ(1, PlayerGetLoadedLevel());
        return audioPaused;
    }
};

TEST_F(AudioModulePlayerTest, WithTheModuleThePlayersPauseReachesTheAudioManager)
{
    ASSERT_NE(nullptr, dynamic_cast<AudioModule*>(GetIAudio()));
    EXPECT_TRUE(FramesPauseAndLevelLoad());
    EXPECT_FALSE(GetAudioManager().GetApplicationPause());
    EXPECT_TRUE(gErrors.empty()) << gErrors.front();
}

TEST_F(AudioModulePlayerTest, WithoutTheModuleTheEngineRunsWithoutAudio)
{
    CleanupModule_Audio();
    ASSERT_EQ(nullptr, GetIAudio());
    EXPECT_FALSE(FramesPauseAndLevelLoad());
    EXPECT_TRUE(gErrors.empty()) << gErrors.front();
}
}
