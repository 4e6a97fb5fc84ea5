/*
 * Implements small helpers for whole files and folders on top of the file system and its entry and
 * accessor classes. They hold no state of their own between calls. Apart from CreateDirectory they
 * log nothing themselves, so callers have to test the result. Making a folder with its parents
 * builds on the existence tests and the single-folder function.
 */
#include "Runtime/File/FileUtilities.h"

#include <strings.h>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

bool IsDirectoryCreated(const KorvaStr& path)
{
    FileSystemEntry entry(GetFileSystem().ToAbsolute(path.c_str()));
    return entry.FolderExists();
}

bool IsFileCreated(const KorvaStr& path)
{
    FileSystemEntry entry(GetFileSystem().ToAbsolute(path.c_str()));
    return !entry.IsDir() && entry.Exists();
}

bool IsAbsoluteFilePath(const KorvaStr& path)
{
    return GetFileSystem().IsAbsoluteFilePath(path.c_str());
}

KorvaStr PathToAbsolutePath(const KorvaStr& path)
{
    return GetFileSystem().ToAbsolute(path.c_str());
}

bool GetFolderContentsAtPath(const KorvaStr& path, PathSet& paths)
{
    FileEntryInfoArray children(kMemDynamicArray);
    GetFileSystem().Enumerate(path.c_str(), children, false, kFileEnumerationKeepAll);
    // Adds to what `paths` already holds; a path found twice is kept once.
    for (size_t i = 0; i < children.size(); ++i)
        paths.insert(KorvaStr(children[i].path));
    return true;
}

bool ReadStringFromFile(KorvaStr& text, const KorvaStr& path)
{
    FileSystemEntry entry(path);
    const uint32_t size = static_cast<uint32_t>(entry.Size());

    FileAccessor file;
    if (!file.Open(entry, kReadPermission))
        return false;

    text.resize(size);
    bool succeeded = true;
    // An empty file succeeds without a read. Otherwise, fewer bytes than the size taken above
    // count as failure, and the text is cleared so that no partial content gets out.
    if (size != 0)
    {
        uint64_t actual = 0;
        succeeded = file.Read(size, &text[0], actual) && actual == size;
    }
    file.Close();
    if (!succeeded)
        text.clear();
    return succeeded;
}

bool WriteBytesToFile(const void* data, size_t length, const KorvaStr& path)
{
    FileAccessor file;
    if (!file.Open(path.c_str(), kWritePermission))
        return false;
    uint64_t actual = 0;
    // With length 0 the file is opened for writing and closed again, so `data` may be null then.
    // The close is a statement of its own so that it also runs after a failed write.
    const bool written = length == 0 || (file.Write(length, data, actual) && actual == length);
    // Closing flushes the stream: a failure there loses the bytes too.
    const bool closed = file.Close();
    return written && closed;
}

bool ReadFromFile(const KorvaStr& path, void* buffer, uint64_t position, uint64_t length)
{
    FileAccessor file;
    if (!file.Open(path.c_str(), kReadPermission))
        return false;
    uint64_t actual = 0;
    const bool result = file.Read(position, length, buffer, actual);
    file.Close();
    return result;
}

bool DeleteFileOrDirectory(const KorvaStr& path)
{
    return GetFileSystem().Delete(path.c_str(), true);
}

bool CreateDirectory(const KorvaStr& path)
{
    const KorvaStr absolute = PathToAbsolutePath(path);
    FileSystemEntry entry(absolute);
    // A file of that name is a failure, an existing folder a success, so the call can be repeated.
    if (entry.Exists() && !entry.IsDir())
        return false;
    if (entry.FolderExists())
        return true;
    if (entry.CreateAsDir())
        return true;
    printf_console("CreateDirectory '%s' failed: %s\n", absolute.c_str(), GetFileSystem().LastErrorMessage().c_str());
    return false;
}

bool CreateDirectoryRecursive(const KorvaStr& path)
{
    if (IsDirectoryCreated(path))
        return true;

    // An empty parent ("x", "/x") counts as existing: the path itself is made here.
    const KorvaStr parent = DeleteLastPathNameComponent(path);
    // For "a/b/c" with just "a" present, the inner call makes "a/b" first, then "c" is made in it.
    // If "a/b" is a file, the inner call returns false and nothing is created.
    if (!parent.empty() && !IsDirectoryCreated(parent))
    {
        if (!CreateDirectoryRecursive(parent))
            return false;
    }
    if (IsFileCreated(path))
        return false;
    return CreateDirectory(path);
}

int GetFileLength(const KorvaStr& path)
{
    FileSystemEntry entry(path);
    return static_cast<int>(entry.Size());
}

bool SetFileFlags(const KorvaStr& path, uint32_t mask, uint32_t flags)
{
    FileSystemEntry entry(path);
    return entry.SetFlags(mask, flags);
}

bool IsFileOrDirectoryInUse(const KorvaStr& path)
{
    FileSystemEntry entry(path);
    return entry.IsLocked();
}

bool MoveFileOrDirectory(const KorvaStr& from, const KorvaStr& to)
{
    const KorvaStr parent = DeleteLastPathNameComponent(to);
    // The destination's folder must exist already; it is not created here.
    if (!parent.empty() && !FileSystemEntry(parent).FolderExists())
        return false;

    // A rename that only changes case skips the test for a folder at the destination.
    const bool caseOnly = from.size() == to.size() && strncasecmp(from.c_str(), to.c_str(), from.size()) == 0;
    // Where the file system ignores case, renaming the folder "Data" to "data" would find the
    // source itself at the destination. The sizes are compared too, since the prefix test alone
    // would match "data" with "database".
    if (!caseOnly && FileSystemEntry(to).FolderExists())
        return false;

    FileSystemEntry source(from);
    FileSystemEntry destination(to);
    return source.Move(destination);
}

KorvaStr GetTemporaryCachePathApplicationSpecific()
{
    const KorvaStr path = systeminfo::GetTemporaryCachePath();
    if (path.empty())
        return KorvaStr();
    if (CreateDirectoryRecursive(path))
        return path;
    return KorvaStr();
}
