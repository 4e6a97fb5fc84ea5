/*
 * Builds the game data into a temporary folder, opens the main data file in it with the runtime's
 * own reader and checks the time manager stored there. The object goes through produce, read,
 * consistency check and awake, and is then compared with the default settings. The data builder
 * runtime and the async reader are set up before the builder runs and the file is opened.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"

// The data builder puts the time manager with its three settings into "mainData", and a manager read from there
// has them, as start-up reads it.
TEST(TimeManagerDataTest, MainDataHoldsTheTimeManagerSettings)
{
    InitializeDataBuilderRuntime();
    InitializeAsyncReadManager();
    // An array and not a string literal, because mkdtemp replaces the trailing X characters in
    // place.
    char name[] = "/tmp/korva_timedata_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string folder = name;

    DataBuilder builder;
    BuildGameData(builder);
    ASSERT_TRUE(builder.WriteFiles(folder));

    SerializedFile* file = new SerializedFile();
    ASSERT_TRUE(file->InitializeRead((folder + "/" + kMainDataFileName).c_str(), ResourceImageGroup(), 7168, 2,
                                     kNoTransferInstructionFlags));
    // Counts the matches, since with no time manager in the file the checks in the loop would not
    // run and the test would pass unseen.
    int found = 0;
    for (const auto& entry : file->GetObjects())
    {
        if (file->GetClassID(entry.first) != ClassID(TimeManager))
            continue;
        ++found;
        EXPECT_EQ(entry.second.byteSize, 12u) << "three floats, nothing else";
        TimeManager* read = static_cast<TimeManager*>(
            Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
        file->ReadObject(entry.first, kCreateObjectDefault, true, nullptr, nullptr, *read);
        read->CheckConsistency();
        read->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(read->GetFixedDeltaTime(), 0.02F);
        EXPECT_FLOAT_EQ(read->GetInvFixedDeltaTime(), 50.0F);
        EXPECT_EQ(read->GetMaximumDeltaTime(), 1.0F / 3.0F);
        EXPECT_EQ(read->GetTimeScale(), 1.0F);
        DestroySingleObject(read);
    }
    EXPECT_EQ(found, 1);
    file->Release();
    builder.DestroyObjects();
    // The folder holds the files WriteFiles made, so it is removed with its contents.
    const std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}
