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

namespace
{
void RemoveFolder(const std::string& folder)
{
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                std::remove((folder + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(folder.c_str());
}

// Reads every audio manager of a written file (without waking it: no kit starts).
std::vector<AudioManager*> ReadManagers(const std::string& path)
{
    std::vector<AudioManager*> managers;
    SerializedFile* file = new SerializedFile();
    if (!file->InitializeRead(path.c_str(), ResourceImageGroup(), 7168, 2, kNoTransferInstructionFlags))
        return managers;
    for (const std::pair<int64_t, SerializedFile::ObjectInfo>& object : file->GetObjects())
    {
        if (object.second.classID != ClassID(AudioManager))
            continue;
        AudioManager* manager = static_cast<AudioManager*>(
            Object::Produce(ClassID(AudioManager), 0, kMemBaseObject, kCreateObjectDefault));
        file->ReadObject(object.first, kCreateObjectDefault, true, nullptr, nullptr, *manager);
        managers.push_back(manager);
    }
    file->Release();
    return managers;
}
}

TEST(AudioManagerData, MainDataHoldsTheDefaultSettings)
{
    InitializeDataBuilderRuntime();
    InitializeAsyncReadManager();
    char name[] = "/tmp/korva_audio_data_XXXXXX";
    const char* made = mkdtemp(name);
    ASSERT_NE(made, nullptr);
    const std::string folder = made;

    DataBuilder builder;
    BuildGameData(builder);
    ASSERT_TRUE(builder.WriteFiles(folder));
    std::vector<AudioManager*> managers = ReadManagers(folder + "/mainData");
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
    EXPECT_EQ(nullptr, manager.GetFMODSystem());
    DestroySingleObject(managers[0]);
    builder.DestroyObjects();
    RemoveFolder(folder);
}
