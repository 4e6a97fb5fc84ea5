/*
 * Writes one time manager with a changed time scale to a temporary file and reads it back into a
 * new manager, once for each listed combination of byte order and type trees. The classes have to
 * be registered and the async reader started before a manager can be produced or a file opened.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Tools/DataWriter/SerializedFileWriter.h"

// The time manager's settings as the main data file stores them: written by the data writer in each form the
// reader accepts and read back into a new manager, as start-up does.
TEST(TimeManagerFileTest, SettingsRoundTripThroughASerializedFile)
{
    static bool initialized = false;
    if (!initialized)
    {
        initialized = true;
        RegisterAllClasses();
        Object::InitializeAllClasses();
        Object::CallInitializeClass();
        ManagerContextInitializeClasses();
        InitializeAsyncReadManager();
    }
    char name[] = "/tmp/korva_timefile_XXXXXX";
    // mkstemp creates the file as well as its name. Just the name is needed, so the descriptor is
    // closed and the writer and reader open the path themselves.
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);

    TimeManager* stored = static_cast<TimeManager*>(
        Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
    // Settings changed from the defaults, as a content build may leave them.
    stored->SetTimeScale(0.5F);

    const struct
    {
        bool bigEndian, trees;
    } forms[] = {{false, false}, {false, true}, {true, true}};
    for (const auto& form : forms)
    {
        SerializedFileContents contents;
        // The object is stored under identifier 1, which the class check and the read below use to
        // find it.
        contents.objects = {WrittenObject{1, stored}};
        SerializedFileWriteOptions options;
        options.bigEndian = form.bigEndian;
        options.typeTrees = form.trees;
        ASSERT_TRUE(WriteSerializedFileToPath(contents, options, name));

        SerializedFile* file = new SerializedFile();
        ASSERT_TRUE(file->InitializeRead(name, ResourceImageGroup(), 256, 2, kNoTransferInstructionFlags));
        EXPECT_EQ(file->GetClassID(1), ClassID(TimeManager));
        // A new manager for each form, so that a value read from the previous form cannot hide a
        // failed read.
        TimeManager* read = static_cast<TimeManager*>(
            Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
        file->ReadObject(1, kCreateObjectDefault, true, nullptr, nullptr, *read);
        read->CheckConsistency();
        read->AwakeFromLoad(kDidLoadFromDisk);
        // A failure prints the two flags of the form, byte order first.
        EXPECT_EQ(read->GetFixedDeltaTime(), 0.02F) << form.bigEndian << form.trees;
        EXPECT_FLOAT_EQ(read->GetInvFixedDeltaTime(), 50.0F);
        EXPECT_EQ(read->GetMaximumDeltaTime(), 1.0F / 3.0F);
        EXPECT_EQ(read->GetTimeScale(), 0.5F) << form.bigEndian << form.trees;
        file->Release();
        DestroySingleObject(read);
    }
    DestroySingleObject(stored);
    std::remove(name);
}
