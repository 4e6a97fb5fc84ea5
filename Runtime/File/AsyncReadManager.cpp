#include "Runtime/File/AsyncReadManager.h"

#include "Runtime/File/File.h"
#include "Runtime/Utilities/LogAssert.h"

// Stand-in until the threaded reader exists: every request is served on the calling thread before
// AsyncReadRequest returns, through File, with the statuses the threaded reader gives. No handles are kept
// open between requests.

void InitializeAsyncReadManager()
{
}

void CleanupAsyncReadManager()
{
}

void AsyncReadRequest(AsyncReadCommand* command)
{
    command->status = kAsyncReadPending;
    if (command->kind == kAsyncReadKindCloseFile || command->kind == kAsyncReadKindCloseAllFiles)
    {
        command->status = kAsyncReadDone;
        return;
    }
    if (command->kind != kAsyncReadKindRead || command->fileName.empty() || command->size < 0)
    {
        command->status = kAsyncReadFailed;
        return;
    }
    File file;
    if (!file.Open(command->fileName, kReadPermission))
    {
        ErrorString(("Could not open file " + command->fileName + " for read").c_str());
        command->status = kAsyncReadFailed;
        return;
    }
    const size_t read = file.Read(command->offset, command->buffer, (size_t)command->size);
    file.Close();
    command->status = read == (size_t)command->size ? kAsyncReadDone : kAsyncReadFailed;
}

void AsyncReadWaitDone(AsyncReadCommand*)
{
}

void AsyncReadForceCloseFile(const KorvaStr&)
{
}
