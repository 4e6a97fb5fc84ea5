/*
 * Serves file reads and handle closes on one background thread, so that callers can queue work and
 * go on. A request marks its command pending, appends it to the queue under the mutex and signals
 * the manager's semaphore. The thread takes the whole queue, serves it in order through the cache
 * of open files and publishes each final status. A caller that must block waits on the command's
 * own semaphore. The free functions forward to one global manager, which has to be initialized
 * before requests can succeed.
 */
#include "Runtime/File/AsyncReadManager.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
AsyncReadManagerThreaded* gAsyncReadManager = nullptr;
}

AsyncReadCommand::AsyncReadCommand()
    : buffer(nullptr)
    , size(0)
    , offset(0)
    , status(kAsyncReadNotQueued)
    , kind(kAsyncReadKindRead)
    , waiting(false)
{
    semaphore.Create();
}

AsyncReadCommand::~AsyncReadCommand()
{
    semaphore.Destroy();
}

// ---------------------------------------------------------------------------------------------------------------
// AsyncReadManagerThreaded

AsyncReadManagerThreaded::AsyncReadManagerThreaded()
    : m_Queue(kMemDynamicArray)
{
    m_Queue.reserve(kReservedCommands);
    m_Semaphore.Create();
    m_Thread.SetName("AsyncReadManager");
    m_Thread.Run(ThreadEntry, this, 0, -1);
}

AsyncReadManagerThreaded::~AsyncReadManagerThreaded()
{
    // The quit flag is set before the signal, so the woken thread sees it and leaves its loop. The
    // cache is closed after the thread has ended, because until then the thread uses it without a
    // lock.
    m_Thread.SignalQuit();
    m_Semaphore.Signal();
    m_Thread.WaitForExit();
    m_Cache.ForceCloseAll();
    m_Semaphore.Destroy();
}

void* AsyncReadManagerThreaded::ThreadEntry(void* userData)
{
    static_cast<AsyncReadManagerThreaded*>(userData)->Run();
    return nullptr;
}

void AsyncReadManagerThreaded::Run()
{
    dynamic_array<AsyncReadCommand*> commands(kMemFile);
    commands.reserve(kReservedCommands);

    for (;;)
    {
        m_Semaphore.WaitForSignal();
        if (m_Thread.IsQuitSignaled())
            break;
        {
            // The batch is copied out so that the mutex is free during file access and new
            // requests can be queued meanwhile. One wake-up takes whatever is queued, so a later
            // one may find nothing to do.
            Mutex::AutoLock lock(m_Mutex);
            commands.assign(m_Queue.begin(), m_Queue.end());
            m_Queue.resize_initialized(0);
        }
        for (size_t i = 0; i < commands.size(); ++i)
            Serve(commands[i]);
        commands.resize_initialized(0);
    }

    // Commands queued but never served fail, so that no thread keeps waiting for them.
    Mutex::AutoLock lock(m_Mutex);
    // This thread still holds the mutex that SetStatus locks again, so the loop relies on a mutex
    // its owner may re-enter.
    for (size_t i = 0; i < m_Queue.size(); ++i)
        SetStatus(m_Queue[i], kAsyncReadFailed);
    m_Queue.resize_initialized(0);
}

void AsyncReadManagerThreaded::Serve(AsyncReadCommand* command)
{
    switch (command->kind)
    {
    case kAsyncReadKindCloseAllFiles:
        m_Cache.ForceCloseAll();
        SetStatus(command, kAsyncReadDone);
        return;
    case kAsyncReadKindCloseFile:
        m_Cache.ForceClose(command->fileName);
        SetStatus(command, kAsyncReadDone);
        return;
    case kAsyncReadKindRead:
        break;
    default:
        SetStatus(command, kAsyncReadFailed);
        return;
    }

    if (command->size < 0 || (command->size > 0 && command->buffer == nullptr))
    {
        KorvaStr message("Invalid read request for file ");
        message += command->fileName;
        ErrorString(message.c_str());
        SetStatus(command, kAsyncReadFailed);
        return;
    }

    File* file = m_Cache.OpenCached(command->fileName);
    const size_t size = (size_t)command->size;
    // A short read counts as failure: 60 bytes delivered for a size of 100 end in
    // kAsyncReadFailed. A size of 0 succeeds if the file opens.
    const bool complete = file != nullptr && file->Read(command->offset, command->buffer, size) == size;
    SetStatus(command, complete ? kAsyncReadDone : kAsyncReadFailed);
}

void AsyncReadManagerThreaded::SetStatus(AsyncReadCommand* command, int32_t status)
{
    Mutex::AutoLock lock(m_Mutex);
    // Once the status is final the owner may free the command: look at `waiting` first. A waiter keeps the
    // command alive until it has been signalled.
    const bool waiter = command->waiting;
    command->status = status;
    if (waiter)
        command->semaphore.Signal();
}

void AsyncReadManagerThreaded::Request(AsyncReadCommand* command)
{
    if (command == nullptr)
        return;
    if (!m_Thread.IsRunning())
    {
        KorvaStr message("The asynchronous reader is not running; cannot read ");
        message += command->fileName;
        ErrorString(message.c_str());
        command->status = kAsyncReadFailed;
        return;
    }
    {
        Mutex::AutoLock lock(m_Mutex);
        // Status and queue change under one lock, so the reader cannot finish the command before
        // it is marked pending.
        command->status = kAsyncReadPending;
        m_Queue.push_back(command);
    }
    m_Semaphore.Signal();
}

void AsyncReadManagerThreaded::WaitDone(AsyncReadCommand* command)
{
    if (command == nullptr || command->status != kAsyncReadPending)
        return;

    m_Mutex.Lock();
    // Checked again under the mutex: either the final status is seen here, or SetStatus later sees
    // `waiting` and signals. Without the lock the command could finish between test and flag, and
    // this thread would wait for good.
    if (command->status != kAsyncReadPending)
    {
        m_Mutex.Unlock();
        return;
    }
    command->waiting = true;
    m_Mutex.Unlock();

    command->semaphore.WaitForSignal();
    // The reader is done with the command once it has signalled; the manager may already be going away, so the
    // flag is cleared without its mutex.
    command->waiting = false;
}

void AsyncReadManagerThreaded::ForceCloseFile(const KorvaStr& path)
{
    AsyncReadCommand command;
    command.fileName = path;
    command.kind = kAsyncReadKindCloseFile;
    // The command may live on the stack because WaitDone returns after the reader is done with it,
    // or at once if Request refused it. Going through the queue also places the close after reads
    // queued earlier.
    Request(&command);
    WaitDone(&command);
}

// ---------------------------------------------------------------------------------------------------------------
// Global access

void InitializeAsyncReadManager()
{
    if (gAsyncReadManager == nullptr)
        gAsyncReadManager = KORVA_NEW(AsyncReadManagerThreaded, kMemFile)();
}

void CleanupAsyncReadManager()
{
    KORVA_DELETE(gAsyncReadManager, kMemFile);
}

void AsyncReadRequest(AsyncReadCommand* command)
{
    if (command == nullptr)
        return;
    if (gAsyncReadManager == nullptr)
    {
        KorvaStr message("The asynchronous reader is not initialized; cannot read ");
        message += command->fileName;
        ErrorString(message.c_str());
        command->status = kAsyncReadFailed;
        return;
    }
    gAsyncReadManager->Request(command);
}

void AsyncReadWaitDone(AsyncReadCommand* command)
{
    if (gAsyncReadManager != nullptr)
        gAsyncReadManager->WaitDone(command);
}

void AsyncReadForceCloseFile(const KorvaStr& path)
{
    if (gAsyncReadManager != nullptr)
        gAsyncReadManager->ForceCloseFile(path);
}
