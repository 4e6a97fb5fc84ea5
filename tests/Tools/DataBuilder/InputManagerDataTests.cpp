/*
 * Writes the game data to a temporary folder, opens the resulting mainData as a serialized file
 * and reads its input manager into a fresh object. Selected axes are then compared with the codes
 * StringToKey gives for the expected key names. The runtime and the async read manager have to be
 * initialized before anything is built or read, and the folder is removed at the end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"

#include "BuiltDataTestSupport.h"

// The game's main data file carries the input manager; reading it back turns the stored key names into codes.
TEST(InputManagerData, MainDataHoldsTheDefaultAxesByKeyName)
{
    InitializeDataBuilderRuntime();
    InitializeAsyncReadManager();
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char name[] = "/tmp/korva_input_data_XXXXXX";
    const char* made = mkdtemp(name);
    ASSERT_NE(made, nullptr);
    const std::string folder = made;

    DataBuilder builder;
    BuildGameData(builder);
    ASSERT_TRUE(builder.WriteFiles(folder));

    SerializedFile* file = new SerializedFile();
    ASSERT_TRUE(file->InitializeRead((folder + "/mainData").c_str(), ResourceImageGroup(), 7168, 2,
                                     kNoTransferInstructionFlags));
    int found = 0;
    for (const std::pair<int64_t, SerializedFile::ObjectInfo>& object : file->GetObjects())
    {
        if (object.second.classID != ClassID(InputManager))
            continue;
        ++found;
        InputManager* input = static_cast<InputManager*>(
            Object::Produce(ClassID(InputManager), 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_NE(input, nullptr);
        // Emptied first, so the axes checked below can only have come from the file.
        input->GetAxes().clear();
        file->ReadObject(object.first, kCreateObjectDefault, true, nullptr, nullptr, *input);

        const InputManager::Axes& axes = input->GetAxes();
        ASSERT_EQ(axes.size(), 18u);
        EXPECT_EQ(axes[0].m_Name, "Horizontal");
        EXPECT_EQ(axes[0].positiveButton, StringToKey("right"));
        EXPECT_EQ(axes[0].altNegativeButton, StringToKey("a"));
        EXPECT_EQ(axes[2].altPositiveButton, StringToKey("mouse 0"));
        EXPECT_EQ(axes[10].type, InputAxis::kJoystickAxis);
        EXPECT_TRUE(axes[10].invert);
        EXPECT_EQ(axes[17].m_Name, "Cancel");
        EXPECT_EQ(axes[17].altPositiveButton, StringToKey("joystick button 1"));
        DestroySingleObject(input);
    }
    // Without this count the test would pass on a file with no input manager, as the checks in the
    // loop would never run.
    EXPECT_EQ(found, 1);
    file->Release();
    builder.DestroyObjects();
    builttest::RemoveFolder(folder);
}
