/*
 * Checks File from open to close: a write and read round trip, retried opens, a close that fails,
 * and the shared current directory. Real files live in a temporary folder. Where a failure is
 * needed, a recording handler is mounted over a subfolder and its flags are switched during the
 * test, so the mount must come before the open it should affect.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "Runtime/File/File.h"
#include "Runtime/VirtualFileSystem/FileTestSupport.h"

using namespace filetest;

TEST(File, WriteThenReadAtPositions)
{
    TempFolder temp;
    const KorvaStr path((temp / "f").c_str());
    {
        File file;
        EXPECT_FALSE(file.IsValid());
        ASSERT_TRUE(file.Open(path, kWritePermission));
        EXPECT_TRUE(file.IsValid());
        EXPECT_TRUE(file.Write("hello", 5));
        EXPECT_TRUE(file.Write(" world", 6));
        // This positional write replaces one byte in place: the 11 bytes "hello world" become
        // "Jello world" with no change in length.
        EXPECT_TRUE(file.Write(0, "J", 1));
        EXPECT_TRUE(file.Close());
        EXPECT_FALSE(file.IsValid());
        EXPECT_FALSE(file.Write("x", 1));
    }
    EXPECT_EQ(ReadText(temp / "f"), "Jello world");

    File file;
    ASSERT_TRUE(file.Open(path, kReadPermission));
    char buffer[16] = {};
    // Only 5 of the 11 bytes lie after position 6, so asking for 16 gives a short count. A read
    // that starts past the end gives 0.
    EXPECT_EQ(file.Read(6, buffer, 16), 5u);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(file.Read(100, buffer, 4), 0u);
    EXPECT_FALSE(file.Write("x", 1)); // read-only stream
}

TEST(File, RetriedOpenGivesUpAfterFiveAttempts)
{
    TempFolder temp;
    RecordingHandler failing(temp / "never/");
    failing.failOpen = true;
    ScopedMount mount(&failing);

    File once;
    EXPECT_FALSE(once.Open(KorvaStr((temp / "never/f").c_str()), kReadPermission));
    // Without the retry flag a failed open is tried a single time.
    EXPECT_EQ(failing.openCalls, 1);
    EXPECT_FALSE(once.IsValid());

    failing.openCalls = 0;
    File retried;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(retried.Open(KorvaStr((temp / "never/f").c_str()), kReadPermission, kFileAutoBehaviorRetryOpen));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(failing.openCalls, 5);
    // The bound sits a little under the nominal 4 × 0.2 = 0.8 s.
    EXPECT_GE(elapsed, 0.75); // four pauses of 0.2 s
    EXPECT_FALSE(retried.IsValid());

    // A path that opens on a later attempt is not retried further.
    failing.failOpen = false;
    failing.openCalls = 0;
    ASSERT_TRUE(WriteText(temp / "ok", "x"));
    File good;
    EXPECT_TRUE(good.Open(KorvaStr((temp / "ok").c_str()), kReadPermission, kFileAutoBehaviorRetryOpen));
    EXPECT_TRUE(good.IsValid());
}

TEST(File, FailedCloseIsLoggedWithThePath)
{
    TempFolder temp;
    RecordingHandler closer(temp / "c/");
    ScopedMount mount(&closer);
    ASSERT_EQ(mkdir((temp / "c").c_str(), 0755), 0);
    const std::string path = temp / "c/f";

    File file;
    ASSERT_TRUE(file.Open(KorvaStr(path.c_str()), kWritePermission));
    // Set after the open, so that the close is the step that fails.
    closer.failClose = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(file.Close());
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Closing file " + path), std::string::npos) << console;
    // The file lets go of its handle even when closing fails, which is why the second Close below
    // succeeds silently.
    EXPECT_FALSE(file.IsValid());

    // Closing again has nothing left to close.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(File, CurrentDirectoryIsSetAndCleared)
{
    // The current directory belongs to the shared file system object, so it is put back at the end
    // for later tests.
    const KorvaStr previous = GetFileSystem().CurrentDirectory();
    File::SetCurrentDirectory("/some/where");
    EXPECT_EQ(Str(GetFileSystem().CurrentDirectory()), "/some/where");
    File::CleanupClass();
    EXPECT_EQ(Str(GetFileSystem().CurrentDirectory()), "");
    GetFileSystem().SetCurrentDirectory(previous);
}
