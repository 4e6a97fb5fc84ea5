/*
 * Implements local file access with stdio streams for content and POSIX calls on the path for
 * metadata and folders. Open stores a FILE* in the entry, and reading, writing and seeking take it
 * from there, so they fail until an Open has succeeded. Size, Exists, Delete and similar calls use
 * just the path and need no open stream. Work on folder children and file copies goes back through
 * FileSystemEntry and FileAccessor rather than calling the stream functions directly.
 */
#include "Runtime/VirtualFileSystem/LocalFileSystemPosix.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

namespace
{
const uint64_t kLocalCopyBufferSize = 65536;
const size_t kReadLinkBufferSize = 1024;

FILE* Stream(const FileEntryData& entry)
{
    return static_cast<FILE*>(entry.file);
}
}

bool LocalFileSystemPosix::Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior)
{
    // Indexed by the FilePermission value, so the order must match the enum: 0 reads, 1 truncates
    // or creates, 2 updates, 3 appends.
    static const char* const kModes[] = { "rb", "wb", "r+b", "ab" };

    FILE* stream = nullptr;
    // Keeps the value inside the table; anything else leaves the stream null and makes Open return
    // false.
    if (permission >= kReadPermission && permission <= kAppendPermission)
    {
        stream = std::fopen(entry.path, kModes[permission]);
        // "r+b" fails on a missing file, and "w+b" then creates it. The order matters, because
        // "w+b" empties an existing file.
        if (stream == nullptr && permission == kReadWritePermission)
            stream = std::fopen(entry.path, "w+b");
        // The initial position of an append stream is up to the C library, so it is set to the end
        // explicitly.
        if (stream != nullptr && permission == kAppendPermission)
            fseeko(stream, 0, SEEK_END);
    }
    entry.file = stream;
    entry.handler = this;
    entry.ioHandler = this;
    return stream != nullptr;
}

bool LocalFileSystemPosix::Read(FileEntryData& entry, uint64_t position, uint64_t size, void* buffer, uint64_t& actual)
{
    actual = 0;
    FILE* stream = Stream(entry);
    if (stream == nullptr)
        return false;
    // Moves the stream's one shared position, so a later sequential read or write continues from
    // where this read stops.
    if (fseeko(stream, static_cast<off_t>(position), SEEK_SET) != 0)
    {
        entry.lastError = errno;
        return false;
    }
    actual = std::fread(buffer, 1, size, stream);
    // Holds the stream's error flag, not an errno value as after the failed seek above.
    entry.lastError = std::ferror(stream);
    return entry.lastError == 0;
}

bool LocalFileSystemPosix::Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t& actual)
{
    actual = 0;
    FILE* stream = Stream(entry);
    if (stream == nullptr)
        return false;
    actual = std::fread(buffer, 1, size, stream);
    entry.lastError = std::ferror(stream);
    // Getting no bytes counts as failure here, so a loop of sequential reads ends at the end of
    // the file. The positioned overload returns true with actual 0 in that case.
    return entry.lastError == 0 && actual > 0;
}

bool LocalFileSystemPosix::Write(FileEntryData& entry, uint64_t position, uint64_t size, const void* data, uint64_t& actual)
{
    actual = 0;
    FILE* stream = Stream(entry);
    if (stream == nullptr)
        return false;
    if (fseeko(stream, static_cast<off_t>(position), SEEK_SET) != 0)
    {
        entry.lastError = errno;
        return false;
    }
    return Write(entry, size, data, actual);
}

bool LocalFileSystemPosix::Write(FileEntryData& entry, uint64_t size, const void* data, uint64_t& actual)
{
    actual = 0;
    FILE* stream = Stream(entry);
    if (stream == nullptr)
        return false;
    // On a stream opened for both reading and writing, C requires a seek between a read and a
    // following write. The positioned overload does that itself; sequential callers must call
    // Seek.
    actual = std::fwrite(data, 1, size, stream);
    entry.lastError = std::ferror(stream);
    return entry.lastError == 0;
}

bool LocalFileSystemPosix::Close(FileEntryData& entry)
{
    // An entry without a stream closes successfully, so a second Close does no harm.
    FILE* stream = Stream(entry);
    if (stream == nullptr)
        return true;
    // Cleared before fclose because the stream may not be used again even when fclose fails, for
    // example while flushing buffered data.
    entry.file = nullptr;
    entry.lastError = 0;
    if (std::fclose(stream) == 0)
        return true;
    entry.lastError = errno;
    return entry.lastError == 0;
}

bool LocalFileSystemPosix::Seek(FileEntryData& entry, uint64_t offset, FileOrigin origin)
{
    FILE* stream = Stream(entry);
    if (stream == nullptr)
        return false;
    int whence = SEEK_SET;
    if (origin == kCurrent)
        whence = SEEK_CUR;
    else if (origin == kEnd)
        whence = SEEK_END;
    // The offset is read as signed, which allows backward seeks: 2^64 - 1 becomes -1, and with
    // kEnd that lands one byte before the end. Origins other than kCurrent and kEnd count from the
    // beginning.
    return fseeko(stream, static_cast<off_t>(static_cast<int64_t>(offset)), whence) == 0;
}

uint64_t LocalFileSystemPosix::Position(FileEntryData& entry)
{
    FILE* stream = Stream(entry);
    if (stream == nullptr)
        return 0;
    return static_cast<uint64_t>(static_cast<int64_t>(ftello(stream)));
}

bool LocalFileSystemPosix::SetLength(FileEntryData& entry, uint64_t length)
{
    // Bytes still buffered in an open stream would land after the cut.
    if (Stream(entry) != nullptr)
        std::fflush(Stream(entry));
    return truncate(entry.path, static_cast<off_t>(length)) == 0;
}

uint64_t LocalFileSystemPosix::Size(FileEntryData& entry)
{
    // Asks the file system rather than the stream, so bytes still in a stdio buffer are not
    // counted. A path that cannot be examined gives 0.
    struct stat info;
    if (stat(entry.path, &info) != 0)
        return 0;
    return static_cast<uint64_t>(info.st_size);
}

bool LocalFileSystemPosix::Parent(const FileEntryData& entry, KorvaStr& parent)
{
    KorvaStr path(entry.path);
    ConvertSeparatorsToKorva(path);
    // Trailing slashes are dropped first so that "/a/b/" yields "/a" and not "/a/b". A bare name
    // has no parent and leaves the output untouched.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == KorvaStr::npos)
        return false;
    parent = path.substr(0, slash);
    return true;
}

const char* LocalFileSystemPosix::Filename(const FileEntryData& entry)
{
    // A backslash separates only when the path has no '/'. The result points into entry.path and
    // lives no longer than the entry.
    const char* slash = std::strrchr(entry.path, '/');
    if (slash != nullptr)
        return slash + 1;
    const char* backslash = std::strrchr(entry.path, '\\');
    if (backslash != nullptr)
        return backslash + 1;
    return entry.path;
}

bool LocalFileSystemPosix::IsDir(const FileEntryData& entry)
{
    struct stat info;
    // stat follows links, so a link to a folder is a folder here; IsSymLink uses lstat to tell the
    // two apart.
    return stat(entry.path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool LocalFileSystemPosix::IsHidden(const FileEntryData&)
{
    return false;
}

bool LocalFileSystemPosix::IsSymLink(const FileEntryData& entry)
{
    struct stat info;
    return lstat(entry.path, &info) == 0 && S_ISLNK(info.st_mode);
}

DateTime LocalFileSystemPosix::LastModified(const FileEntryData& entry)
{
    DateTime time;
    struct stat info;
    if (stat(entry.path, &info) == 0)
        UnixTimeToKorvaTime(static_cast<uint32_t>(info.st_mtime), time);
    return time;
}

bool LocalFileSystemPosix::IsLocked(const FileEntryData& entry)
{
    // A linked folder is not walked, as in Delete.
    if (IsDir(entry) && !IsSymLink(entry))
    {
        FileEntryInfoArray children(kMemDynamicArray);
        void* cookie = nullptr;
        // Lists one level and asks each child in turn; the first locked child makes the whole
        // folder count as locked.
        Enumerate(entry.path, children, false, &cookie, kFileEnumerationKeepAll);
        for (size_t i = 0; i < children.size(); ++i)
        {
            FileSystemEntry child(children[i].path);
            if (child.IsLocked())
                return true;
        }
        return false;
    }
    if (!Exists(entry))
        return false;

    // The copy starts without an open file, so opening and closing it leaves the caller's stream
    // alone.
    FileEntryData probe(entry);
    // A file that exists but cannot be opened for reading is reported as locked.
    if (!Open(probe, kReadPermission, kFileAutoBehaviorNone))
        return true;
    const int descriptor = fileno(Stream(probe));
    // LOCK_NB makes flock fail at once instead of waiting for the holder. Only flock locks are
    // noticed this way, and a lock gained by the probe is released again.
    const bool locked = flock(descriptor, LOCK_EX | LOCK_NB) != 0;
    if (!locked)
        flock(descriptor, LOCK_UN);
    Close(probe);
    return locked;
}

bool LocalFileSystemPosix::SetFlags(FileEntryData&, uint32_t, uint32_t)
{
    return true;
}

bool LocalFileSystemPosix::CreateAsFile(FileEntryData& entry)
{
    // Mode "w" also empties a file that already exists.
    FILE* stream = std::fopen(entry.path, "w");
    if (stream == nullptr)
        return false;
    std::fclose(stream);
    return true;
}

bool LocalFileSystemPosix::CreateAsDir(FileEntryData& entry)
{
    return mkdir(entry.path, 0755) == 0;
}

bool LocalFileSystemPosix::Delete(FileEntryData& entry, bool recursive)
{
    if (IsDir(entry))
    {
        // IsDir is true for a link to a folder as well. Such a link is removed with unlink, and
        // the contents of its target stay.
        const bool isLink = IsSymLink(entry);
        if (recursive && !isLink)
        {
            FileEntryInfoArray children(kMemDynamicArray);
            void* cookie = nullptr;
            Enumerate(entry.path, children, false, &cookie, kFileEnumerationKeepAll);
            for (size_t i = 0; i < children.size(); ++i)
            {
                FileSystemEntry child(children[i].path);
                // The result can be ignored: a child that remains makes the rmdir below fail, and
                // that is what the caller sees.
                child.Delete(true);
            }
        }
        if (!isLink)
            return rmdir(entry.path) == 0;
    }
    return unlink(entry.path) == 0;
}

bool LocalFileSystemPosix::Target(const FileEntryData& entry, FileSystemEntry& target)
{
    if (IsSymLink(entry))
    {
        char buffer[kReadLinkBufferSize];
        // readlink adds no terminator and cuts silently. A length of 1024 may therefore be a cut
        // target and is refused; 1023 still leaves room for the NUL.
        const ssize_t length = readlink(entry.path, buffer, sizeof(buffer));
        if (length < 0 || length > static_cast<ssize_t>(kReadLinkBufferSize - 1))
            return false;
        buffer[length] = 0;
        target.Set(buffer);
        return true;
    }
    target.Set(entry.path);
    return true;
}

bool LocalFileSystemPosix::Lock(FileEntryData&, FileLockMode)
{
    return true;
}

bool LocalFileSystemPosix::Copy(FileEntryData& source, FileEntryData& destination)
{
    FileAccessor input;
    // The source is opened first, so a missing source does not create or empty the destination.
    if (!input.Open(source, kReadPermission))
        return false;
    FileAccessor output;
    if (!output.Open(destination, kWritePermission))
        return false;

    const uint64_t size = input.Size();
    // Opening for writing has already created or emptied the destination, so an empty source is
    // fully copied at this point.
    if (size == 0)
        return true;

    // Small files get a buffer of their own size. A file of 100000 bytes uses 65536, and the loop
    // copies 65536 and then 34464 bytes.
    const uint64_t bufferSize = std::min(size, kLocalCopyBufferSize);
    void* buffer = KORVA_MALLOC_NULL(kMemTempAlloc, bufferSize);
    if (buffer == nullptr)
        return false;

    uint64_t transferred = 0;
    while (transferred < size)
    {
        uint64_t read = 0;
        // Stopping on a read of 0 bytes keeps the loop from spinning when the source has shrunk
        // since its size was taken.
        if (input.Read(bufferSize, buffer, read) != true || read == 0)
            break;
        uint64_t written = 0;
        if (!output.Write(read, buffer, written))
            break;
        transferred += written;
    }
    KORVA_FREE(kMemTempAlloc, buffer);

    // Closed explicitly because the last buffered bytes may reach the disk only now, and a failure
    // there must make the copy fail.
    const bool closed = output.Close();
    return transferred == size && closed;
}

bool LocalFileSystemPosix::AtomicMove(FileEntryData& source, FileEntryData& destination)
{
    const KorvaStr from = ToAbsolute(source.path);
    const KorvaStr to = ToAbsolute(destination.path);
    // rename replaces an existing destination file in one step, but it cannot cross file systems
    // and then returns false.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool LocalFileSystemPosix::Enumerate(const char* path, FileEntryInfoArray& result, bool recursive, void** cookie,
                                     FileEnumerationFlag flags)
{
    if (path == nullptr)
        return false;
    DIR* directory = opendir(path);
    if (directory == nullptr)
        return false;

    KorvaStr prefix(path);
    // Both "/a" and "/a/" give entries of the form "/a/name".
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';

    bool finished = true;
    while (struct dirent* item = readdir(directory))
    {
        const char* name = item->d_name;
        // Following these two would recurse into the same folder or its parent again.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;

        // Zeroed so that an item whose stat fails, such as a dangling link, is still listed and
        // counts as a non-folder.
        FileEntryInfo info = {};
        std::snprintf(info.path, sizeof(info.path), "%s%s", prefix.c_str(), name);
        struct stat status;
        if (stat(info.path, &status) == 0)
        {
            info.isDirectory = S_ISDIR(status.st_mode);
            UnixTimeToKorvaTime(static_cast<uint32_t>(status.st_mtime), info.time);
        }
        struct stat linkStatus;
        info.isSymLink = lstat(info.path, &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode);
        info.isHidden = name[0] == '.';

        if (flags != kFileEnumerationKeepAll)
        {
            int kindFlag;
            // Each item maps to exactly one of four skip flags: a folder ".x" to 4, a file "x" to
            // 8. With flags 12 both are left out. A skipped folder is not descended into either,
            // since the loop continues before the recursion.
            if (info.isDirectory)
                kindFlag = info.isHidden ? kFileEnumerationSkipHiddenDirectories : kFileEnumerationSkipVisibleDirectories;
            else
                kindFlag = info.isHidden ? kFileEnumerationSkipHiddenFiles : kFileEnumerationSkipVisibleFiles;
            if ((flags & kindFlag) != 0)
                continue;
            if ((flags & kFileEnumerationSkipDotNames) != 0 && name[0] == '.')
                continue;
        }

        // A folder is added before its contents, so parents precede their children in the result.
        result.push_back(info);

        // Linked folders are listed but not descended into, so a link cycle cannot recurse without end.
        if (recursive && info.isDirectory && !info.isSymLink)
        {
            if (!Enumerate(info.path, result, recursive, cookie, flags))
            {
                // One unreadable subfolder ends the whole enumeration with false. Entries gathered
                // so far stay in the result, and leaving by break still closes the directory.
                finished = false;
                break;
            }
        }
    }
    closedir(directory);
    return finished;
}

bool LocalFileSystemPosix::Exists(const FileEntryData& entry)
{
    // access follows links, so a link whose target is gone does not exist by this test.
    return access(entry.path, F_OK) == 0;
}

KorvaStr LocalFileSystemPosix::GetApplicationManagedPath()
{
    return AppendPathName(GetApplicationContentsPath(), "Managed");
}

KorvaStr LocalFileSystemPosix::GetApplicationContentsPath()
{
    return AppendPathName(GetApplicationFolder(), "Data");
}

KorvaStr LocalFileSystemPosix::GetUserAppDataFolder()
{
    return GetUserConfigFolder();
}

KorvaStr LocalFileSystemPosix::GetUserConfigFolder()
{
    const char* home = std::getenv("HOME");
    // Without a home directory the result is an empty string, which callers must be ready for.
    if (home == nullptr || home[0] == 0)
        return KorvaStr();
    const KorvaStr folder = AppendPathName(home, ".config/korva3d");
    struct stat info;
    if (stat(folder.c_str(), &info) != 0)
    {
        printf_console("Creating user config folder: %s\n", folder.c_str());
        // Created on first use, with access for the owner alone.
        mkdir(folder.c_str(), 0700);
    }
    return folder;
}
