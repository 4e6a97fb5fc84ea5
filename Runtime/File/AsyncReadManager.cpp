#include "Runtime/File/AsyncReadManager.h"

#include <fcntl.h>
#include <unistd.h>

#include "Runtime/Utilities/LogAssert.h"

// Stand-in until the threaded reader exists: every request is served on the calling thread before
// AsyncReadRequest returns, with plain POSIX reads and the statuses the threaded reader gives. No handles are
// kept open between requests.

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
    const int fd = open(command->fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        ErrorString(("Could not open file " + command->fileName + " for read").c_str());
        command->status = kAsyncReadFailed;
        return;
    }
    size_t done = 0;
    const size_t wanted = (size_t)command->size;
    while (done < wanted)
    {
        const ssize_t n = pread(fd, (char*)command->buffer + done, wanted - done, (off_t)command->offset + done);
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    close(fd);
    command->status = done == wanted ? kAsyncReadDone : kAsyncReadFailed;
}

void AsyncReadWaitDone(AsyncReadCommand*)
{
}

void AsyncReadForceCloseFile(const KorvaStr&)
{
}
