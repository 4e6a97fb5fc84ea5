// A whole engine started over built data: the audio manager loads with the global managers, starts the kit on the
// no-sound output, and the player's clean-up gives everything back. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "Platform/AudioKit/fmod.hpp"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"

namespace
{
// What the audio code and the kit logged.
std::vector<std::string> gAudioLog;

// Keeps an entry when its source path or its text points to audio. The mode is not looked at, so
// even a plain message makes the tests' empty-log checks fail.
void RecordAudioEntry(const char* text, int, const char* file, int, int mode, int, int, DebugStringToFileEntryCallback)
{
    // Either pointer may be null, and building a std::string from null is undefined.
    const std::string message = text != nullptr ? text : "";
    const std::string source = file != nullptr ? file : "";
    if (source.find("Runtime/Audio") != std::string::npos || source.find("AudioKit") != std::string::npos ||
        message.find("FMOD") != std::string::npos)
        gAudioLog.push_back(message);
}

class AudioPlayerTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        gAudioLog.clear();
        // Set before the tests start the player, so start-up messages are recorded too.
        SetLogFullEntryHook(RecordAudioEntry);
    }
    void TearDown() override
    {
        // Removed first, so nothing the base clean-up logs is recorded.
        SetLogFullEntryHook(nullptr);
        PlayerFixture::TearDown();
    }
};
}

TEST_F(AudioPlayerTest, StartUpStartsTheKitFromTheSettingsAndCleanupReleasesIt)
{
    // The count is changed in the objects of the built data, so finding 64 in the running manager
    // shows that it came through loading.
    PrepareBuiltRuntime([](BuiltFile& mainData) {
        for (const WrittenObject& written : mainData.GetObjects())
            if (written.object->GetClassID() == ClassID(AudioManager))
                static_cast<AudioManager*>(written.object)->SetVirtualVoiceCount(64);
    });
    ASSERT_TRUE(StartPlayer());
    AudioManager* manager = GetAudioManagerPtr();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(manager, gAudioManager);
    EXPECT_EQ(64, manager->GetVirtualVoiceCount());
    FMOD::System* system = manager->GetFMODSystem();
    ASSERT_NE(nullptr, system);
    // Starts at a value other than the expected one, so a call that writes nothing cannot pass.
    FMOD_OUTPUTTYPE output = FMOD_OUTPUTTYPE_AUTODETECT;
    system->getOutput(&output);
    EXPECT_EQ(FMOD_OUTPUTTYPE_NOSOUND, output);
    EXPECT_NE(nullptr, manager->GetChannelGroup_NoFX_UseVolume());
    EXPECT_NE(nullptr, manager->GetSoundManager());
    // The setting alone is not enough: the kit must have been started with it.
    EXPECT_EQ(64, manager->GetActiveConfiguration().virtualVoiceCount);
    // Shows that the kit did allocate, which gives the zero after clean-up its meaning.
    EXPECT_GT(GetFMODLiveAllocationCount(), 0);

    PlayerCleanup(true);
    // Records for the fixture that the test has already cleaned up the player.
    m_CleanedUp = true;
    EXPECT_EQ(nullptr, GetAudioManagerPtr());
    EXPECT_EQ(0, GetFMODLiveAllocationCount()) << "nothing left in the kit";
    // The streamed message is evaluated only on failure, so front() is not called on an empty log.
    EXPECT_TRUE(gAudioLog.empty()) << gAudioLog.front();
    RuntimeCleanup();
}

TEST_F(AudioPlayerTest, DisabledAudioInTheSettingsStartsNoKit)
{
    PrepareBuiltRuntime([](BuiltFile& mainData) {
        for (const WrittenObject& written : mainData.GetObjects())
            if (written.object->GetClassID() == ClassID(AudioManager))
                static_cast<AudioManager*>(written.object)->SetDisableAudio(true);
    });
    ASSERT_TRUE(StartPlayer());
    ASSERT_NE(nullptr, GetAudioManagerPtr());
    // Disabling audio leaves the manager itself loaded; only its kit system is absent, and the kit
    // has allocated nothing.
    EXPECT_EQ(nullptr, GetAudioManagerPtr()->GetFMODSystem());
    EXPECT_EQ(0, GetFMODLiveAllocationCount());
    PlayerCleanup(true);
    m_CleanedUp = true;
    EXPECT_TRUE(gAudioLog.empty()) << gAudioLog.front();
    RuntimeCleanup();
}
