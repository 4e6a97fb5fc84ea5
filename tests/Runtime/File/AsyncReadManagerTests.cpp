/*
 * Tests the asynchronous file reader from outside: commands are queued, served by one reader
 * thread and waited for, over memory files that log what reaches them. Those logs show what a
 * command's status cannot, namely which handles stay cached, which are closed to make room and in
 * what order reads are served. The fixture mounts the files before starting the reader and stops
 * the reader before unmounting them, so it does not run without its files. One test stops a read
 * halfway to shut down with another command still queued.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/FileTestSupport.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem.h"

using namespace filetest;

namespace
{
// Memory files under "rec:/" that record which files are opened, closed and read, and can hold a read until
// the test lets it go.
class RecordingFileSystem : public MemoryFileSystem
{
public:
    RecordingFileSystem() : MemoryFileSystem("rec:/") {}

    bool Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior behavior) override
    {
        // Logged before the attempt, so an open that fails is listed too.
        Record(m_Handles, std::string("open ") + entry.path);
        return MemoryFileSystem::Open(entry, permission, behavior);
    }
    bool Close(FileEntryData& entry) override
    {
        Record(m_Handles, std::string("close ") + entry.path);
        return MemoryFileSystem::Close(entry);
    }
    bool Read(FileEntryData& entry, uint64_t position, uint64_t size, void* buffer, uint64_t& actual) override
    {
        // Room for fifteen characters and the terminator, which is why the thread test expects the
        // name "AsyncReadManage".
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        // Logged before the read can be held, so a held read is already in the list. Record takes
        // m_Mutex itself and has to be called before the lock below, since the mutex is not
        // recursive.
        Record(m_Reads, std::string(entry.path) + "@" + std::to_string(position));
        Record(m_Threads, name);
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Entered = true;
            m_Changed.notify_all();
            // The wait gives up the mutex, so the test thread can still take logs and release the
            // read. Without a hold the condition is already true and the read goes straight on.
            m_Changed.wait(lock, [this] { return !m_Held; });
        }
        return MemoryFileSystem::Read(entry, position, size, buffer, actual);
    }

    void HoldReads()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held = true;
        // Earlier reads leave this flag set; unless it is cleared, WaitForHeldRead would return
        // before the next read has begun.
        m_Entered = false;
    }
    bool WaitForHeldRead()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // False after ten seconds, so a reader that never gets to the file fails the test and does
        // not hang it.
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_Entered; });
    }
    void ReleaseReads()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held = false;
        m_Changed.notify_all();
    }

    std::vector<std::string> TakeHandles() { return Take(m_Handles); }
    std::vector<std::string> TakeReads() { return Take(m_Reads); }
    std::vector<std::string> TakeThreads() { return Take(m_Threads); }

private:
    void Record(std::vector<std::string>& list, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        list.push_back(text);
    }
    std::vector<std::string> Take(std::vector<std::string>& list)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<std::string> taken;
        // Taking a list empties it, so each check sees only what happened since the one before.
        taken.swap(list);
        return taken;
    }

    // Guards the three lists and both flags, which the reader thread and the test threads share.
    std::mutex m_Mutex;
    // Signals changes of either flag, so both sides wake everyone and test their own condition.
    std::condition_variable m_Changed;
    bool m_Held = false;
    bool m_Entered = false;
    std::vector<std::string> m_Handles;
    std::vector<std::string> m_Reads;
    std::vector<std::string> m_Threads;
};

typedef std::vector<std::string> Lines;

class AsyncReadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // 251 is prime and below 256, so the pattern does not line up with powers of two: offsets
        // 0 and 256 hold 0 and 5. A read from the wrong place therefore shows in the data.
        for (size_t i = 0; i < sizeof(m_Data); ++i)
            m_Data[i] = (char)(i % 251);
        ASSERT_TRUE(m_Files.CreateFileFromData("rec:/data", m_Data, sizeof(m_Data), false));
        GetFileSystem().MountHandler(&m_Files);
        InitializeAsyncReadManager();
    }
    void TearDown() override
    {
        // First, because a test that gave up while holding a read would leave the reader stuck
        // inside the file system during the cleanup.
        m_Files.ReleaseReads();
        CleanupAsyncReadManager();
        GetFileSystem().UnmountHandler(&m_Files);
    }

    // Requests and waits; the final status.
    int ReadNow(const std::string& path, uint32_t offset, int32_t size, void* buffer, int32_t kind = 0)
    {
        AsyncReadCommand command;
        command.fileName = path.c_str();
        command.offset = offset;
        command.size = size;
        command.buffer = buffer;
        command.kind = kind;
        AsyncReadRequest(&command);
        // The command lives in this stack frame and the reader writes its status, so the function
        // must not return before it has been served.
        AsyncReadWaitDone(&command);
        return command.status;
    }

    void AddFile(const char* path, const char* text)
    {
        ASSERT_TRUE(m_Files.CreateFileFromData(path, const_cast<char*>(text), std::strlen(text), false));
    }

    RecordingFileSystem m_Files;
    char m_Data[400];
};
}

TEST_F(AsyncReadTest, StatusOfEachKindOfCommand)
{
    TempFolder temp;
    ASSERT_TRUE(WriteText(temp / "local", "on disk"));

    // A read is all or nothing: 20 bytes from offset 390 of a 400-byte file could give only ten,
    // and that counts as failed, without a log entry. Size 0 succeeds, a negative size is refused
    // with an error, and closing a file that was never opened is a success.
    struct Case
    {
        const char* name;
        std::string path;
        uint32_t offset;
        int32_t size;
        int32_t kind;
        int status;
        const char* error; // empty: nothing is logged
    } cases[] = {
        { "whole file", "rec:/data", 0, 400, 0, kAsyncReadDone, "" },
        { "range", "rec:/data", 100, 50, 0, kAsyncReadDone, "" },
        { "local file", temp / "local", 3, 4, 0, kAsyncReadDone, "" },
        { "nothing to read", "rec:/data", 0, 0, 0, kAsyncReadDone, "" },
        { "short read", "rec:/data", 390, 20, 0, kAsyncReadFailed, "" },
        { "past the end", "rec:/data", 400, 1, 0, kAsyncReadFailed, "" },
        { "missing file", "rec:/missing", 0, 4, 0, kAsyncReadFailed, "Could not open file rec:/missing for read" },
        { "empty name", "", 0, 4, 0, kAsyncReadFailed, "Could not open file  for read" },
        { "negative size", "rec:/data", 0, -1, 0, kAsyncReadFailed, "Invalid read request for file rec:/data" },
        { "unknown kind", "rec:/data", 0, 4, 5, kAsyncReadFailed, "" },
        { "close one", "rec:/never-opened", 0, 0, 1, kAsyncReadDone, "" },
        { "close all", "", 0, 0, 2, kAsyncReadDone, "" },
    };
    for (const Case& c : cases)
    {
        char buffer[400] = {};
        LogCapture log;
        EXPECT_EQ(ReadNow(c.path, c.offset, c.size, buffer, c.kind), c.status) << c.name;
        if (c.error[0] == 0)
            EXPECT_EQ(log.Lines().size(), 0u) << c.name;
        else
            EXPECT_TRUE(log.HasError(std::string(c.error) + "\n")) << c.name;
        // Only reads of the memory files can be compared with m_Data. Searching backwards from
        // position 0 matches at the very start or not at all, so it tests for the prefix.
        if (c.status == kAsyncReadDone && c.kind == 0 && c.path.rfind("rec:/", 0) == 0)
        {
            EXPECT_EQ(std::memcmp(buffer, m_Data + c.offset, c.size), 0) << c.name;
        }
    }

    char local[4];
    // "on disk" from offset 3 is "disk"; the loop above checked only the status of this read.
    ASSERT_EQ(ReadNow(temp / "local", 3, 4, local), kAsyncReadDone);
    EXPECT_EQ(std::string(local, 4), "disk");

    // Waiting on a command that was never requested returns at once.
    AsyncReadCommand never;
    AsyncReadWaitDone(&never);
    EXPECT_EQ(never.status, kAsyncReadNotQueued);
    EXPECT_EQ(never.kind, kAsyncReadKindRead);
    EXPECT_FALSE(never.waiting);
}

TEST_F(AsyncReadTest, FiveFilesStayOpenAndTheLeastRecentlyUsedIsClosed)
{
    const char* names[] = { "rec:/f0", "rec:/f1", "rec:/f2", "rec:/f3", "rec:/f4", "rec:/f5" };
    // Each file holds its own seven-character path, so the buffer tells which file was really
    // read.
    for (const char* name : names)
        AddFile(name, name);
    char buffer[8];
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(ReadNow(names[i], 0, 7, buffer), kAsyncReadDone);
    EXPECT_EQ(m_Files.TakeHandles(),
              (Lines{ "open rec:/f0", "open rec:/f1", "open rec:/f2", "open rec:/f3", "open rec:/f4" }));

    // All five slots are taken. The oldest, f0, is closed before the new file opens, so six are
    // never open together.
    ASSERT_EQ(ReadNow("rec:/f5", 0, 7, buffer), kAsyncReadDone);
    EXPECT_EQ(m_Files.TakeHandles(), (Lines{ "close rec:/f0", "open rec:/f5" }));

    // Reading the first again reopens it in place of the least recently used one.
    ASSERT_EQ(ReadNow("rec:/f0", 0, 7, buffer), kAsyncReadDone);
    EXPECT_EQ(m_Files.TakeHandles(), (Lines{ "close rec:/f1", "open rec:/f0" }));
    // A hit opens nothing but makes f2 the most recently used. The next miss therefore closes f3;
    // had the order been that of opening, f2 would have gone.
    ASSERT_EQ(ReadNow("rec:/f2", 0, 7, buffer), kAsyncReadDone);
    EXPECT_EQ(m_Files.TakeHandles(), Lines{});
    ASSERT_EQ(ReadNow("rec:/f1", 0, 7, buffer), kAsyncReadDone);
    EXPECT_EQ(m_Files.TakeHandles(), (Lines{ "close rec:/f3", "open rec:/f1" }));
    EXPECT_EQ(std::string(buffer, 7), "rec:/f1");

    // A file that cannot be opened leaves its slot free; cached files stay open.
    LogCapture log;
    // From oldest to newest the slots now hold f4, f5, f0, f2 and f1. Room is made before the open
    // is tried, so f4 is lost even though the open then fails.
    ASSERT_EQ(ReadNow("rec:/gone", 0, 1, buffer), kAsyncReadFailed);
    EXPECT_EQ(m_Files.TakeHandles(), (Lines{ "close rec:/f4", "open rec:/gone", "close rec:/gone" }));
    // Goes into the slot left free, so no cached file has to close.
    ASSERT_EQ(ReadNow("rec:/f3", 0, 7, buffer), kAsyncReadDone);
    EXPECT_EQ(m_Files.TakeHandles(), Lines{ "open rec:/f3" });

    // Forced closes: one path, an uncached path, then everything.
    AsyncReadForceCloseFile("rec:/f3");
    AsyncReadForceCloseFile("rec:/not-cached");
    // The uncached path leaves no trace, since there is no handle to close.
    EXPECT_EQ(m_Files.TakeHandles(), Lines{ "close rec:/f3" });
    ASSERT_EQ(ReadNow("", 0, 0, nullptr, kAsyncReadKindCloseAllFiles), kAsyncReadDone);
    // f5, f0, f2 and f1 are left. Only the number is checked, so the order of closing stays open.
    EXPECT_EQ(m_Files.TakeHandles().size(), 4u);
}

// The memory files ignore case, so both spellings reach the one file added here, but the reader's
// cache compares paths exactly and opens it once for each spelling. The third read finds the first
// handle still cached.
TEST_F(AsyncReadTest, PathsDifferingInCaseTakeTwoSlots)
{
    AddFile("rec:/Case", "either");
    char buffer[6];
    ASSERT_EQ(ReadNow("rec:/Case", 0, 6, buffer), kAsyncReadDone);
    ASSERT_EQ(ReadNow("rec:/case", 0, 6, buffer), kAsyncReadDone);
    ASSERT_EQ(ReadNow("rec:/Case", 0, 6, buffer), kAsyncReadDone);
    EXPECT_EQ(m_Files.TakeHandles(), (Lines{ "open rec:/Case", "open rec:/case" }));
}

TEST_F(AsyncReadTest, ReadsFromSeveralThreadsAreServedInQueueOrderOnTheReaderThread)
{
    const int kThreads = 4;
    const int kReadsPerThread = 25;
    std::mutex requestMutex;
    Lines requested;
    int failures = 0;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kReadsPerThread; ++r)
            {
                // Every read gets its own four bytes: the last, with t = 3 and r = 24, starts at
                // 99 * 4 = 396 and ends exactly at the file's 400 bytes.
                const uint32_t offset = (uint32_t)(t * kReadsPerThread + r) * 4;
                char buffer[4] = {};
                AsyncReadCommand command;
                command.fileName = "rec:/data";
                command.offset = offset;
                command.size = 4;
                command.buffer = buffer;
                {
                    // Requests leave this lock in queue order.
                    std::lock_guard<std::mutex> lock(requestMutex);
                    requested.push_back("rec:/data@" + std::to_string(offset));
                    AsyncReadRequest(&command);
                }
                // Waits outside the lock so that other threads can queue meanwhile; under it, no
                // two commands would ever be outstanding together.
                AsyncReadWaitDone(&command);
                // The same mutex also guards the failure count.
                std::lock_guard<std::mutex> lock(requestMutex);
                if (command.status != kAsyncReadDone || std::memcmp(buffer, m_Data + offset, 4) != 0)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(m_Files.TakeReads(), requested);
    EXPECT_EQ(m_Files.TakeThreads(), Lines(kThreads * kReadsPerThread, "AsyncReadManage"));
    // One open serves all hundred reads, whichever thread asked.
    EXPECT_EQ(m_Files.TakeHandles(), Lines{ "open rec:/data" });
}

TEST_F(AsyncReadTest, ShutdownFailsQueuedCommandsAndReleasesTheirWaiters)
{
    char first[4] = {};
    char second[4] = {};
    AsyncReadCommand held;
    held.fileName = "rec:/data";
    held.size = 4;
    held.buffer = first;
    AsyncReadCommand queued;
    queued.fileName = "rec:/data";
    queued.offset = 8;
    queued.size = 4;
    queued.buffer = second;

    m_Files.HoldReads();
    AsyncReadRequest(&held);
    // The reader is now inside the first read and cannot take another command, so the second one
    // stays pending for as long as the test needs.
    ASSERT_TRUE(m_Files.WaitForHeldRead());
    AsyncReadRequest(&queued);
    EXPECT_EQ(queued.status, kAsyncReadPending);

    std::thread waiter([&] { AsyncReadWaitDone(&queued); });
    // Polls for up to about ten seconds until the waiter has marked the command, so that the
    // shutdown meets a thread that is really waiting.
    for (int i = 0; i < 10000 && !queued.waiting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(queued.waiting);

    // On a thread of its own, because the cleanup has to wait for the held read and this thread is
    // the one that releases it.
    std::thread cleanup([] { CleanupAsyncReadManager(); });
    // Give the cleanup time to ask the reader to stop before the held read returns (generous: CI machines are busy).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    m_Files.ReleaseReads();
    cleanup.join();
    waiter.join();

    // The read under way is finished properly; the command behind it fails without touching the
    // file, and its waiter is woken.
    EXPECT_EQ(held.status, kAsyncReadDone);
    EXPECT_EQ(std::memcmp(first, m_Data, 4), 0);
    EXPECT_EQ(queued.status, kAsyncReadFailed);
    EXPECT_FALSE(queued.waiting);
    EXPECT_EQ(m_Files.TakeReads(), Lines{ "rec:/data@0" });
    // Stopping the reader also closes the handle it had cached.
    EXPECT_EQ(m_Files.TakeHandles(), (Lines{ "open rec:/data", "close rec:/data" }));

    // Without a reader a request fails at once.
    LogCapture log;
    AsyncReadCommand late;
    late.fileName = "rec:/data";
    AsyncReadRequest(&late);
    EXPECT_EQ(late.status, kAsyncReadFailed);
    EXPECT_TRUE(log.HasError("not initialized"));
    // Neither call may block or crash with the reader gone; the failed command leaves nothing to
    // wait for.
    AsyncReadWaitDone(&late);
    AsyncReadForceCloseFile("rec:/data");
}
