/*
 * Builds the game data into a fresh temporary folder, reads the AudioManager back out of mainData
 * and compares its settings with the expected defaults. Writing and reading are therefore checked
 * together, with the builder runtime and the async read manager started before either step.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Audio/AudioManager.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"

#include "BuiltDataTestSupport.h"

TEST(AudioManagerData, MainDataHoldsTheDefaultSettings)
{
    InitializeDataBuilderRuntime();
    InitializeAsyncReadManager();
    // mkdtemp writes the chosen suffix over the six X characters, so the name has to be a writable
    // array and not a string literal.
    char name[] = "/tmp/korva_audio_data_XXXXXX";
    const char* made = mkdtemp(name);
    ASSERT_NE(made, nullptr);
    const std::string folder = made;

    DataBuilder builder;
    BuildGameData(builder);
    ASSERT_TRUE(builder.WriteFiles(folder));
    std::vector<AudioManager*> managers =
        builttest::ReadObjectsOfClass<AudioManager>(folder + "/mainData", ClassID(AudioManager));
    ASSERT_EQ(1u, managers.size());
    const AudioManager& manager = *managers[0];
    EXPECT_EQ(1.0f, manager.GetSerializedVolume());
    EXPECT_EQ(1.0f, manager.GetRolloffScale());
    EXPECT_EQ(1.0f, manager.GetDopplerFactor());
    EXPECT_EQ(2, manager.GetSpeakerMode());
    EXPECT_EQ(0, manager.GetSampleRate());
    EXPECT_EQ(0, manager.GetDSPBufferSize());
    EXPECT_EQ(512, manager.GetVirtualVoiceCount());
    EXPECT_EQ(32, manager.GetRealVoiceCount());
    EXPECT_FALSE(manager.IsAudioDisabled());
    // Loading the settings alone must not have given the manager an FMOD system.
    EXPECT_EQ(nullptr, manager.GetFMODSystem());
    DestroySingleObject(managers[0]);
    builder.DestroyObjects();
    builttest::RemoveFolder(folder);
}
