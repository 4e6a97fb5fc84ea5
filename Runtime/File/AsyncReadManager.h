#pragma once

#include <atomic>
#include <cstdint>

#include "PlatformDependent/iPhonePlayer/PlatformSemaphore.h"
#include "Runtime/File/OpenFileCache.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

// Status of an asynchronous read command.
enum AsyncReadCommandStatus
{
    kAsyncReadDone = 0,
    kAsyncReadPending = 1,  // queued or being served
    kAsyncReadFailed = 2,   // the file could not be opened or fewer bytes were read
    kAsyncReadNotQueued = 3
};

// Kind of an asynchronous read command.
enum AsyncReadCommandKind
{
    kAsyncReadKindRead = 0,
    kAsyncReadKindCloseFile = 1,
    kAsyncReadKindCloseAllFiles = 2
};

// One read of a byte range of a file. The caller owns it and keeps it alive until it has finished; it may be
// requested again afterwards. Status changes happen under the manager's mutex; the status may be read at any time.
struct AsyncReadCommand
{
    AsyncReadCommand();
    ~AsyncReadCommand();

    AsyncReadCommand(const AsyncReadCommand&) = delete;
    AsyncReadCommand& operator=(const AsyncReadCommand&) = delete;

    KorvaStr fileName;
    void* buffer;
    int32_t size;
    uint32_t offset;
    std::atomic<int32_t> status;
    int32_t kind;
    std::atomic<bool> waiting; // a thread is blocked in WaitDone on this command
    PlatformSemaphore semaphore; // signalled when the command finishes while `waiting` is set
};

// Serves queued commands in queue order on the thread "AsyncReadManager", keeping recently read files open.
class AsyncReadManagerThreaded
{
public:
    enum { kReservedCommands = 16 };

    AsyncReadManagerThreaded();
    // Stops the thread; commands it has not served end failed, and their waiters are released.
    ~AsyncReadManagerThreaded();

    AsyncReadManagerThreaded(const AsyncReadManagerThreaded&) = delete;
    AsyncReadManagerThreaded& operator=(const AsyncReadManagerThreaded&) = delete;

    void Request(AsyncReadCommand* command);
    // Returns once the command is no longer pending; at once when it is not.
    void WaitDone(AsyncReadCommand* command);
    // Closes the reader's cached handle of `path` and waits for that.
    void ForceCloseFile(const KorvaStr& path);

private:
    static void* ThreadEntry(void* userData);
    void Run();
    void Serve(AsyncReadCommand* command);
    void SetStatus(AsyncReadCommand* command, int32_t status);

    dynamic_array<AsyncReadCommand*> m_Queue;
    Mutex m_Mutex;
    Thread m_Thread;
    PlatformSemaphore m_Semaphore;
    OpenFileCache m_Cache;
};

void InitializeAsyncReadManager();
void CleanupAsyncReadManager();
// Queues the command; its status is pending until it has been served.
void AsyncReadRequest(AsyncReadCommand* command);
// Returns once the command is no longer pending.
void AsyncReadWaitDone(AsyncReadCommand* command);
// Closes the reader's cached handle of the file.
void AsyncReadForceCloseFile(const KorvaStr& path);
