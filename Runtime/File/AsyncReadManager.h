#pragma once

#include <cstdint>

#include "Runtime/Utilities/KorvaStr.h"

// Status of an asynchronous read command.
enum AsyncReadCommandStatus
{
    kAsyncReadDone = 0,
    kAsyncReadPending = 1,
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

// One read of a byte range of a file. The caller owns it and keeps it alive until it has finished.
struct AsyncReadCommand
{
    KorvaStr fileName;
    void* buffer = nullptr;
    int32_t size = 0;
    uint32_t offset = 0;
    volatile int32_t status = kAsyncReadNotQueued;
    int32_t kind = kAsyncReadKindRead;
    bool waiting = false;
};

void InitializeAsyncReadManager();
void CleanupAsyncReadManager();
// Queues the command; its status is pending until it has been served.
void AsyncReadRequest(AsyncReadCommand* command);
// Returns once the command is no longer pending.
void AsyncReadWaitDone(AsyncReadCommand* command);
// Closes the reader's cached handle of the file.
void AsyncReadForceCloseFile(const KorvaStr& path);
