// What runtime clean-up leaves behind, and a second start in the same process.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "PlayerTestSupport.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/File/File.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

namespace
{
typedef PlayerFixture RuntimeCleanupMendTest;

TEST_F(RuntimeCleanupMendTest, CleanUpLeavesNoFileSystemAndASecondStartWorks)
{
    std::ofstream(m_DataFolder + "/mainData") << "x";
    for (int run = 1; run <= 2; ++run)
    {
        SCOPED_TRACE(run);
        RuntimeInitialize();
        EXPECT_TRUE(FileSystem::IsStarted());
        File::SetCurrentDirectory(m_DataFolder.c_str());
        EXPECT_EQ(std::string(GetFileSystem().CurrentDirectory().c_str()), m_DataFolder);
        EXPECT_TRUE(IsFileCreated("mainData")) << "relative to the current folder";
        EXPECT_FALSE(IsFileCreated("level0"));
        RuntimeCleanup();
        EXPECT_FALSE(FileSystem::IsStarted());
    }
    m_CleanedUp = true;
}

// The read thread allocates through the memory manager, so clean-up stops it before the allocators go, also when
// the player's own clean-up did not run.
TEST_F(RuntimeCleanupMendTest, CleanUpStopsTheAsynchronousReader)
{
    RuntimeInitialize();
    InitializeAsyncReadManager();
    RuntimeCleanup();
    m_CleanedUp = true;

    // A command any running reader completes.
    AsyncReadCommand command;
    command.kind = kAsyncReadKindCloseAllFiles;
    AsyncReadRequest(&command);
    AsyncReadWaitDone(&command);
    EXPECT_EQ(command.status.load(), kAsyncReadFailed) << "no reader is left to serve the command";
}

TEST_F(RuntimeCleanupMendTest, TheBuiltinResourceTableLivesFromRuntimeStartToCleanUp)
{
    EXPECT_EQ(GetBuiltinResourceManagerPtr(), nullptr);
    StartPlayerOrFail();
    ASSERT_NE(GetBuiltinResourceManagerPtr(), nullptr);
    EXPECT_TRUE(GetBuiltinResourceManagerPtr()->IsInitialized());
    PlayerCleanup(true);
    RuntimeCleanup();
    EXPECT_EQ(GetBuiltinResourceManagerPtr(), nullptr);

    // The next run starts with a table of its own, filled by its own graphics start-up.
    RuntimeInitialize();
    ASSERT_NE(GetBuiltinResourceManagerPtr(), nullptr);
    EXPECT_FALSE(GetBuiltinResourceManagerPtr()->IsInitialized());
    RuntimeCleanup();
    EXPECT_EQ(GetBuiltinResourceManagerPtr(), nullptr);
    m_CleanedUp = true;
}
}
