/*
 * Routes file operations to the handler that claims a path. FileSystem keeps the mounted handlers
 * and falls back to the local one. FileSystemEntry resolves its path once, when it is set, and
 * keeps the chosen handlers in its data; FileAccessor copies that data and does its I/O through
 * the ioHandler. Copies within one handler are left to that handler, while others are streamed
 * through a buffer. The global instance is made by Start or by the first GetFileSystem call, and
 * handlers mounted from outside remain their owners' to destroy.
 */
#include "Runtime/VirtualFileSystem/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/VirtualFileSystem/LocalFileSystemiPhone.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem.h"

namespace
{
FileSystem* gFileSystem = nullptr;

// Largest single transfer of a streamed copy.
const uint64_t kCopyBufferSize = 65536;

// Lets public functions accept a null path: strlen and the handlers then get an empty string.
const char* NonNull(const char* path)
{
    return path != nullptr ? path : "";
}

// The file system starts and stops with the runtime itself (FileSystem::Start and Shutdown); its registered
// pair has nothing left to do.
void InitializeFileSystemCallbacks() {}
void CleanupFileSystemCallbacks() {}
RegisterRuntimeInitializeAndCleanup s_FileSystemCallbacks(InitializeFileSystemCallbacks, CleanupFileSystemCallbacks);
}

// ---------------------------------------------------------------------------------------------------------------
// FileSystemEntry

FileSystemEntry::FileSystemEntry()
{
}

FileSystemEntry::FileSystemEntry(const char* path)
{
    Set(path);
}

FileSystemEntry::FileSystemEntry(const KorvaStr& path)
{
    Set(path.c_str());
}

void FileSystemEntry::Set(const char* path)
{
    // Keep the text as passed in: it may point into this entry, and the handler is chosen before conversion.
    const KorvaStr original(NonNull(path));

    // Clears the handlers of an earlier path too, so a reused entry cannot keep routing to them.
    m_Data = FileEntryData();
    m_Data.SetPath(original.c_str());
    ConvertSeparatorsToKorva(m_Data.path);

    FileSystemHandler* handler = GetFileSystem().GetHandlerForPath(original.c_str());
    // The handler may rewrite the path and pass the entry on, as the archive redirection does.
    // m_Data.handler can therefore differ from the handler found here.
    if (handler != nullptr)
        handler->InitializeFileEntry(m_Data);
}

// The result points into this entry's path, so it must not be kept past the next Set or the
// entry's lifetime. "a/b.txt" gives "b.txt" and "a/" gives an empty string. Backslashes count only
// when there is no forward slash.
const char* FileSystemEntry::Filename() const
{
    const char* slash = std::strrchr(m_Data.path, '/');
    if (slash != nullptr)
        return slash + 1;
    const char* backslash = std::strrchr(m_Data.path, '\\');
    if (backslash != nullptr)
        return backslash + 1;
    return m_Data.path;
}

// An entry that no handler took answers false, here and in the other yes-or-no calls below, rather
// than failing on the null pointer.
bool FileSystemEntry::Exists() const
{
    return m_Data.handler != nullptr && m_Data.handler->Exists(m_Data);
}

bool FileSystemEntry::IsDir() const
{
    return m_Data.handler != nullptr && m_Data.handler->IsDir(m_Data);
}

bool FileSystemEntry::FolderExists() const
{
    return IsDir() && Exists();
}

bool FileSystemEntry::IsLocked() const
{
    return m_Data.handler != nullptr && m_Data.handler->IsLocked(m_Data);
}

bool FileSystemEntry::SetFlags(uint32_t mask, uint32_t flags)
{
    return m_Data.handler != nullptr && m_Data.handler->SetFlags(m_Data, mask, flags);
}

bool FileSystemEntry::CreateAsDir()
{
    return m_Data.handler != nullptr && m_Data.handler->CreateAsDir(m_Data);
}

// Returns 0 both for an empty file and for an entry without an I/O handler, so callers cannot tell
// the two apart. The cast is needed because the handlers take the entry as non-const.
uint64_t FileSystemEntry::Size() const
{
    if (m_Data.ioHandler == nullptr)
        return 0;
    FileEntryData& data = const_cast<FileEntryData&>(m_Data);
    return m_Data.ioHandler->Size(data);
}

bool FileSystemEntry::Delete(bool recursive)
{
    // Remembered up front because Delete receives the entry by non-const reference, and the test
    // below needs the handler that did the work.
    FileSystemHandler* handler = m_Data.handler;
    if (handler == nullptr)
        return false;
    const bool result = handler->Delete(m_Data, recursive);

    FileSystem& fileSystem = GetFileSystem();
    MemoryFileSystem* memory = fileSystem.GetMemoryFileSystem();
    // An empty memory file system leaves the lookup list, so later paths are no longer offered to
    // it. MountMemoryFileSystem can put it back.
    if (memory != nullptr && handler == memory && memory->IsEmpty())
        fileSystem.UnmountHandler(memory);
    return result;
}

namespace
{
// The entry's absolute path with doubled and trailing separators dropped, for comparing two entries of one handler.
KorvaStr ComparablePath(const FileEntryData& data)
{
    FileSystemHandler* handler = data.handler;
    KorvaStr path = handler->IsAbsoluteFilePath(data.path) ? KorvaStr(data.path) : handler->ToAbsolute(data.path);
    // Searching again from the same position handles longer runs: "a///b" becomes "a//b" and then
    // "a/b".
    for (size_t doubled = path.find("//"); doubled != KorvaStr::npos; doubled = path.find("//", doubled))
        path.erase(doubled, 1);
    // The length test keeps the root "/" from being stripped to nothing.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool SamePath(const KorvaStr& a, const KorvaStr& b, bool ignoreCase)
{
    // The sizes are compared first because strncasecmp looks at no more than a.size() characters,
    // and a mere prefix would otherwise count as equal.
    if (ignoreCase)
        return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
    return a == b;
}

// True when `inner` lies below the folder `outer`.
bool IsBelow(const KorvaStr& inner, const KorvaStr& outer, bool ignoreCase)
{
    if (inner.size() <= outer.size())
        return false;
    const bool outerIsRoot = outer == "/";
    // The match must end at a separator: "/data2/x" has '2' at index 5 and so is not below
    // "/data". The root is exempt because it already ends in its separator.
    if (!outerIsRoot && inner[outer.size()] != '/')
        return false;
    return SamePath(inner.substr(0, outer.size()), outer, ignoreCase);
}
}

// Replaces the destination with a copy of this file or folder. A source without a handler and
// overlapping paths are refused before the destination is touched.
bool FileSystemEntry::CopyTo(FileSystemEntry& destination)
{
    if (m_Data.handler == nullptr)
        return false;

    // Copying onto itself, into its own subtree or over a folder that holds the source would destroy the source
    // when the old destination is deleted.
    FileSystemHandler* destinationHandler = destination.m_Data.handler;
    if (destinationHandler == m_Data.handler)
    {
        // Only the memory file system is compared without regard to case, so there "mem:/A" and
        // "mem:/a" count as the same file.
        const bool ignoreCase = m_Data.handler == GetFileSystem().GetMemoryFileSystem();
        const KorvaStr sourcePath = ComparablePath(m_Data);
        const KorvaStr destinationPath = ComparablePath(destination.m_Data);
        if (SamePath(sourcePath, destinationPath, ignoreCase) || IsBelow(destinationPath, sourcePath, ignoreCase) ||
            IsBelow(sourcePath, destinationPath, ignoreCase))
            return false;
    }

    if (IsDir())
        return CopyDirectoryTo(destination);
    return CopyFileTo(destination);
}

bool FileSystemEntry::CopyDirectoryTo(FileSystemEntry& destination)
{
    FileEntryInfoArray children(kMemDynamicArray);
    void* cookie = nullptr;
    // The source is listed before the old destination is deleted, so a failed listing leaves the
    // destination as it was. The listing is not recursive, since CopyTo descends into each
    // subfolder itself.
    if (!m_Data.handler->Enumerate(m_Data.path, children, false, &cookie, kFileEnumerationKeepAll))
        return false;

    if (destination.m_Data.handler != nullptr)
        destination.m_Data.handler->Delete(destination.m_Data, true);
    // Made before the loop, so that the children have a parent and an empty folder is copied as
    // well.
    destination.CreateAsDir();

    for (size_t i = 0; i < children.size(); ++i)
    {
        FileSystemEntry child(children[i].path);
        KorvaStr target(destination.Path());
        target += '/';
        // Only the last name is carried over: copying "/a" to "/b" sends "/a/x.txt" to "/b/x.txt".
        target += child.Filename();
        FileSystemEntry childDestination(target);
        // The first failure ends the copy, and children copied so far stay in the destination.
        if (!child.CopyTo(childDestination))
            return false;
    }
    return true;
}

// Opens the source, removes the old destination, then either lets a shared handler do the copy or
// streams the bytes. Files still open on an early return are closed by the FileAccessor
// destructors.
bool FileSystemEntry::CopyFileTo(FileSystemEntry& destination)
{
    FileAccessor source;
    if (m_Data.ioHandler == nullptr || !source.Open(m_Data, kReadPermission))
        return false;

    // The old destination goes only once the source is known to be readable.
    if (destination.m_Data.handler != nullptr)
        destination.m_Data.handler->Delete(destination.m_Data, true);

    if (m_Data.handler == destination.m_Data.handler && m_Data.ioHandler == destination.m_Data.ioHandler)
    {
        // The source was opened only to prove it readable; it is closed before the handler makes
        // its own copy.
        source.Close();
        return m_Data.handler->Copy(m_Data, destination.m_Data);
    }

    FileAccessor target;
    if (destination.m_Data.ioHandler == nullptr || target.Open(destination.m_Data, kWritePermission) != true)
        return false;

    const uint64_t size = source.Size();
    // Opening the target for writing was all an empty file needs, so no buffer is allocated.
    if (size == 0)
        return target.Close();

    // A small file gets a buffer of its own size. For 200000 bytes the buffer is 65536, which
    // makes three full transfers and a last one of 3392.
    const uint64_t bufferSize = std::min(size, kCopyBufferSize);
    void* buffer = KORVA_MALLOC_NULL(kMemTempAlloc, bufferSize);
    if (buffer == nullptr)
        return false;

    bool completed = true;
    uint64_t copied = 0;
    while (copied < size)
    {
        uint64_t read = 0;
        // A read that brings nothing before the end would never finish.
        if (source.Read(bufferSize, buffer, read) != true || read == 0)
        {
            completed = false;
            break;
        }
        uint64_t written = 0;
        if (target.Write(read, buffer, written) != true)
        {
            completed = false;
            break;
        }
        copied += written;
    }
    // Failures in the loop break instead of returning, so the buffer is freed on every path.
    KORVA_FREE(kMemTempAlloc, buffer);

    // Closed in a statement of its own, so that it happens after a failed copy too. A failing
    // close makes the whole copy fail.
    const bool closed = target.Close();
    return completed && closed;
}

// AtomicMove is tried only when both entries share their handlers. If it declines, or they differ,
// the move becomes a copy followed by a delete.
bool FileSystemEntry::Move(FileSystemEntry& destination)
{
    if (m_Data.handler != nullptr && m_Data.handler == destination.m_Data.handler &&
        m_Data.ioHandler == destination.m_Data.ioHandler &&
        m_Data.handler->AtomicMove(m_Data, destination.m_Data))
        return true;
    return MoveByCopying(destination);
}

bool FileSystemEntry::MoveByCopying(FileSystemEntry& destination)
{
    // The source is deleted only after a complete copy. If that delete fails the result is false,
    // although the destination already holds the copy.
    if (CopyTo(destination) != true)
        return false;
    return Delete(true);
}

// ---------------------------------------------------------------------------------------------------------------
// FileAccessor

FileAccessor::FileAccessor()
    : m_Open(false)
{
}

FileAccessor::~FileAccessor()
{
    if (m_Open)
        Close();
}

bool FileAccessor::Open(const FileEntryData& entry, FilePermission permission, FileAutoBehavior behavior)
{
    // Reopening must not leak the file that is open now.
    if (m_Open)
        Close();
    // The accessor works on its own copy of the entry, so the entry passed in need not outlive the
    // call. Clearing the file field keeps it from sharing a file that the source data may refer
    // to.
    m_Data = entry;
    m_Data.file = nullptr;
    // Set before the outcome is known, so after a failed open Close and the destructor still call
    // the handler's Close.
    m_Open = true;
    if (m_Data.ioHandler == nullptr)
        return false;
    return m_Data.ioHandler->Open(m_Data, permission, behavior);
}

bool FileAccessor::Open(const FileSystemEntry& entry, FilePermission permission, FileAutoBehavior behavior)
{
    return Open(entry.Data(), permission, behavior);
}

bool FileAccessor::Open(const char* path, FilePermission permission, FileAutoBehavior behavior)
{
    // A temporary is enough here, because the resolved data is copied into the accessor.
    FileSystemEntry entry(path);
    return Open(entry.Data(), permission, behavior);
}

bool FileAccessor::Read(uint64_t size, void* buffer, uint64_t& actual)
{
    // Cleared before the handler test, so a missing handler reports no bytes along with false. The
    // other transfer methods follow the same pattern.
    actual = 0;
    return m_Data.ioHandler != nullptr && m_Data.ioHandler->Read(m_Data, size, buffer, actual);
}

bool FileAccessor::Read(uint64_t position, uint64_t size, void* buffer, uint64_t& actual)
{
    actual = 0;
    return m_Data.ioHandler != nullptr && m_Data.ioHandler->Read(m_Data, position, size, buffer, actual);
}

bool FileAccessor::Write(uint64_t size, const void* data, uint64_t& actual)
{
    actual = 0;
    return m_Data.ioHandler != nullptr && m_Data.ioHandler->Write(m_Data, size, data, actual);
}

bool FileAccessor::Write(uint64_t position, uint64_t size, const void* data, uint64_t& actual)
{
    actual = 0;
    return m_Data.ioHandler != nullptr && m_Data.ioHandler->Write(m_Data, position, size, data, actual);
}

bool FileAccessor::Seek(uint64_t offset, FileOrigin origin)
{
    return m_Data.ioHandler != nullptr && m_Data.ioHandler->Seek(m_Data, offset, origin);
}

uint64_t FileAccessor::Size()
{
    return m_Data.ioHandler != nullptr ? m_Data.ioHandler->Size(m_Data) : 0;
}

bool FileAccessor::Close()
{
    if (!m_Open)
        return true;
    // Cleared before the handler is called, so a close that fails is not repeated by the
    // destructor. Closing again simply returns true.
    m_Open = false;
    if (m_Data.ioHandler == nullptr)
        return false;
    return m_Data.ioHandler->Close(m_Data);
}

// ---------------------------------------------------------------------------------------------------------------
// FileSystem

FileSystem::FileSystem()
    : m_Handlers(kMemFile)
    , m_LocalFileSystem(KORVA_NEW(LocalFileSystemiPhone, kMemFile)())
    , m_MemoryFileSystem(KORVA_NEW(MemoryFileSystem, kMemFile)("mem:/"))
{
}

FileSystem::~FileSystem()
{
    // The list may point to the memory file system, so it is emptied before that is deleted. Other
    // mounted handlers are only forgotten here, not destroyed.
    m_Handlers.clear();
    KORVA_DELETE(m_MemoryFileSystem, kMemFile);
    KORVA_DELETE(m_LocalFileSystem, kMemFile);
}

// Calling it again while an instance exists does nothing, so an earlier GetFileSystem call does no
// harm.
void FileSystem::Start()
{
    if (gFileSystem == nullptr)
        gFileSystem = KORVA_NEW(FileSystem, kMemFile)();
}

void FileSystem::Shutdown()
{
    KORVA_DELETE(gFileSystem, kMemFile);
}

bool FileSystem::IsStarted()
{
    return gFileSystem != nullptr;
}

FileSystem& GetFileSystem()
{
    if (gFileSystem == nullptr)
        FileSystem::Start();
    return *gFileSystem;
}

// Appends without looking for duplicates. Position is priority: GetHandlerForPath searches from
// the back, so the latest mount is asked first.
void FileSystem::MountHandler(FileSystemHandler* handler)
{
    if (handler != nullptr)
        m_Handlers.push_back(handler);
}

void FileSystem::UnmountHandler(FileSystemHandler* handler)
{
    size_t kept = 0;
    // Closes the gaps in place and keeps the order, which the lookup priority depends on. Removing
    // B from A, B, C moves C to index 1 and leaves two; a handler mounted twice is removed
    // entirely.
    for (size_t i = 0; i < m_Handlers.size(); ++i)
    {
        if (m_Handlers[i] != handler)
            m_Handlers[kept++] = m_Handlers[i];
    }
    m_Handlers.resize_initialized(kept, nullptr);
}

void FileSystem::MountMemoryFileSystem()
{
    FileSystemHandler* memory = m_MemoryFileSystem;
    // Avoids a second entry when it is already mounted. Mounting it anew puts it at the end, ahead
    // of the others in lookup.
    if (std::find(m_Handlers.begin(), m_Handlers.end(), memory) == m_Handlers.end())
        MountHandler(memory);
}

FileSystemHandler* FileSystem::GetHandlerForPath(const char* path)
{
    path = NonNull(path);
    // The decrement sits in the condition so that the unsigned index can count down to 0 without
    // wrapping; an empty list skips the loop. The local file system takes whatever nobody claims.
    for (size_t i = m_Handlers.size(); i-- > 0;)
    {
        if (m_Handlers[i]->CanHandle(path))
            return m_Handlers[i];
    }
    return m_LocalFileSystem;
}

bool FileSystem::IsAbsoluteFilePath(const char* path)
{
    path = NonNull(path);
    for (size_t i = 0; i < m_Handlers.size(); ++i)
    {
        if (m_Handlers[i]->IsAbsoluteFilePath(path))
            return true;
    }
    return m_LocalFileSystem->IsAbsoluteFilePath(path);
}

KorvaStr FileSystem::ToAbsolute(const char* path)
{
    path = NonNull(path);
    // A path that a mounted handler regards as absolute is returned unchanged. The rest is left to
    // the local file system, so relative paths are not resolved against a mounted handler's root.
    for (size_t i = m_Handlers.size(); i-- > 0;)
    {
        if (m_Handlers[i]->IsAbsoluteFilePath(path))
            return KorvaStr(path);
    }
    return m_LocalFileSystem->ToAbsolute(path);
}

LocalFileSystemHandler* FileSystem::LocalFileSystem()
{
    return m_LocalFileSystem;
}

KorvaStr FileSystem::CurrentDirectory()
{
    return m_LocalFileSystem->CurrentDirectory();
}

KorvaStr FileSystem::SetCurrentDirectory(const KorvaStr& directory)
{
    return m_LocalFileSystem->SetCurrentDirectory(directory);
}

KorvaStr FileSystem::LastErrorMessage()
{
    return m_LocalFileSystem->LastErrorMessage();
}

bool FileSystem::Delete(const char* path, bool recursive)
{
    FileSystemEntry entry(path);
    return entry.Delete(recursive);
}

bool FileSystem::Enumerate(const char* path, FileEntryInfoArray& result, bool recursive, FileEnumerationFlag flags)
{
    path = NonNull(path);
    FileEntryData data;
    data.SetPath(path);
    FileSystemHandler* handler = GetHandlerForPath(path);
    handler->InitializeFileEntry(data);
    if (data.handler == nullptr)
        return false;
    void* cookie = nullptr;
    // Uses the handler and path left by InitializeFileEntry, not the ones looked up above, so a
    // redirected path lists its real folder.
    return data.handler->Enumerate(data.path, result, recursive, &cookie, flags);
}

bool FileSystem::CreatePath(const char* path)
{
    path = NonNull(path);
    const size_t length = std::strlen(path);
    PathComponents components = FindSeparatedPathComponents(path, length, '/');

    if (IsAbsoluteFilePath(path))
    {
        FileSystemEntry whole(path);
        // Tries the full path in one step first, which is enough when the handler can create it
        // directly. Otherwise the folders are made one by one from the root.
        if (whole.CreateAsDir())
            return true;
        components.insert(components.begin(), KorvaStr("/"));
    }

    KorvaStr accumulated;
    for (const KorvaStr& component : components)
    {
        // No separator is added after the root's own. "/a/b" is tried as "/", "/a" and "/a/b", and
        // the relative "a/b" as "a" and "a/b".
        if (!accumulated.empty() && accumulated.back() != '/')
            accumulated += '/';
        accumulated += component;
        FileSystemEntry step(accumulated);
        step.CreateAsDir();
    }

    // Success means the whole path is a folder now, whether or not each step made one.
    FileSystemEntry whole(path);
    return whole.FolderExists();
}
