/*
 * Resolves relative paths for local files against a current directory kept in one static buffer,
 * not against the process's working folder. SetCurrentDirectory fills that buffer and ToAbsolute
 * reads it, so a change affects every later resolution through any local handler. Entries need no
 * state beyond the two handler pointers, which is why destroying one does nothing here.
 */
#include "Runtime/VirtualFileSystem/LocalFileSystemHandler.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "Runtime/Utilities/PathNameUtility.h"

namespace
{
char gCurrentDirectory[kFileSystemPathLength] = { 0 };
}

bool LocalFileSystemHandler::CanHandle(const char*)
{
    return true;
}

KorvaStr LocalFileSystemHandler::ToAbsolute(const char* path)
{
    if (path == nullptr)
        path = "";
    if (IsAbsoluteFilePath(path))
        return KorvaStr(path);
    return AppendPathName(KorvaStr(gCurrentDirectory), KorvaStr(path));
}

bool LocalFileSystemHandler::IsAbsoluteFilePath(const char* path)
{
    // A leading '/' alone decides: "/data/a" is absolute, while "data/a", "" and null are not.
    return path != nullptr && path[0] == '/';
}

void LocalFileSystemHandler::InitializeFileEntry(FileEntryData& entry)
{
    entry.handler = this;
    entry.ioHandler = this;
}

void LocalFileSystemHandler::DestroyFileEntry(FileEntryData&)
{
}

const char* LocalFileSystemHandler::Name()
{
    return "Local";
}

bool LocalFileSystemHandler::MakeLocal(FileEntryData& entry, bool flag)
{
    // A request with the flag set is refused even when the file exists.
    if (flag)
        return false;
    return Exists(entry);
}

KorvaStr LocalFileSystemHandler::LastErrorMessage()
{
    return KorvaStr();
}

int LocalFileSystemHandler::LastError()
{
    return 0;
}

KorvaStr LocalFileSystemHandler::CurrentDirectory()
{
    return KorvaStr(gCurrentDirectory);
}

KorvaStr LocalFileSystemHandler::SetCurrentDirectory(const KorvaStr& requested)
{
    // Copied before the buffer is overwritten, because the caller gets the old value back.
    KorvaStr previous(gCurrentDirectory);
    // A relative folder is taken against the process's working folder: paths made absolute under the current
    // folder must not be made absolute a second time.
    KorvaStr directory(requested);
    char workingFolder[kFileSystemPathLength];
    if (!directory.empty() && !IsAbsoluteFilePath(directory.c_str()) &&
        getcwd(workingFolder, sizeof(workingFolder)) != nullptr)
        directory = AppendPathName(KorvaStr(workingFolder), directory);
    const size_t length = std::min<size_t>(directory.size(), kFileSystemPathLength - 1);
    std::memcpy(gCurrentDirectory, directory.data(), length);
    gCurrentDirectory[length] = 0;
    return previous;
}
