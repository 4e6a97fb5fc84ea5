/*
 * Gives tests real files on disk, checks on them that bypass the code under test, and scoped
 * changes to global state. TempFolder supplies the folder, WriteText and ReadText fill and check
 * it, and a RecordingHandler built with a path prefix can be mounted there through ScopedMount.
 * The handler passes calls on to LocalFileSystemiPhone, noting them or forcing a failure when a
 * flag is set. ScopedMount and ScopedDirectories change process-wide state and undo it in their
 * destructors, so they must be destroyed before the folder and handler they refer to.
 */
#pragma once

// Helpers for the file tests: a temporary folder removed afterwards, plain stdio access for setting up and checking
// files independently of the code under test, and a local handler that claims one folder and records its calls.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/LocalFileSystemiPhone.h"

namespace filetest
{
// nftw callback. A nonzero result from remove stops the walk, so the first entry that can't be
// removed leaves the rest in place.
inline int RemoveOne(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

class TempFolder
{
public:
    // mkdtemp replaces the X characters in place, which is why the pattern is copied into a
    // writable, null-terminated buffer. If it fails, m_Path stays empty and the destructor removes
    // nothing.
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != 0 ? base : "/tmp") + "/korva-files-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (mkdtemp(buffer.data()) != nullptr)
            m_Path = buffer.data();
    }
    // FTW_DEPTH visits the contents before their folder, since remove only takes empty folders.
    // FTW_PHYS keeps the walk from following links, so a link is removed and its target survives.
    ~TempFolder()
    {
        if (!m_Path.empty())
            nftw(m_Path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

// fclose runs even after a short write, and its own result counts because buffered bytes may only
// reach the disk there.
inline bool WriteText(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

// A file that can't be opened gives the marker "<missing>", which keeps it apart from an empty
// file, which gives "".
inline std::string ReadText(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "<missing>";
    std::string text;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, count);
    std::fclose(file);
    return text;
}

// lstat looks at the link itself, so a link whose target is gone still exists here.
inline bool PathExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// A link to a folder is not a folder here, because lstat does not follow it.
inline bool IsFolder(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A local handler for every path below `prefix`, recording what it is asked to do.
class RecordingHandler : public LocalFileSystemiPhone
{
public:
    explicit RecordingHandler(const std::string& prefix) : m_Prefix(prefix) {}

    // Plain text comparison, not by path component: the prefix "/t/a" also claims "/t/ab". A path
    // shorter than the prefix never matches.
    bool CanHandle(const char* path) override { return std::string(path).compare(0, m_Prefix.size(), m_Prefix) == 0; }

    bool Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior behavior) override
    {
        // Counted before the forced failure, so refused opens are included.
        ++openCalls;
        if (failOpen)
        {
            entry.file = nullptr;
            return false;
        }
        return LocalFileSystemiPhone::Open(entry, permission, behavior);
    }
    bool Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t& actual) override
    {
        // Reports success with zero bytes; such reads are not added to the list.
        if (emptyReads)
        {
            actual = 0;
            return true;
        }
        const bool result = LocalFileSystemiPhone::Read(entry, size, buffer, actual);
        // Records the size asked for, whatever the result or the number of bytes read.
        reads.push_back(size);
        return result;
    }
    bool Write(FileEntryData& entry, uint64_t size, const void* data, uint64_t& actual) override
    {
        writes.push_back(size);
        return LocalFileSystemiPhone::Write(entry, size, data, actual);
    }
    bool Close(FileEntryData& entry) override
    {
        // The base class closes first, so a forced failure changes only the reported result.
        const bool result = LocalFileSystemiPhone::Close(entry);
        return failClose ? false : result;
    }
    bool CreateAsDir(FileEntryData& entry) override
    {
        createdFolders.push_back(entry.path);
        return LocalFileSystemiPhone::CreateAsDir(entry);
    }
    bool AtomicMove(FileEntryData& source, FileEntryData& destination) override
    {
        ++atomicMoves;
        return LocalFileSystemiPhone::AtomicMove(source, destination);
    }

    bool failOpen = false;
    bool failClose = false;
    bool emptyReads = false;
    int openCalls = 0;
    int atomicMoves = 0;
    std::vector<uint64_t> reads;
    std::vector<uint64_t> writes;
    std::vector<std::string> createdFolders;

private:
    std::string m_Prefix;
};

class ScopedMount
{
public:
    // Keeps a bare pointer that must stay valid until the destructor unmounts it, so declare the
    // handler before the mount.
    explicit ScopedMount(FileSystemHandler* handler) : m_Handler(handler) { GetFileSystem().MountHandler(handler); }
    ~ScopedMount() { GetFileSystem().UnmountHandler(m_Handler); }
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

private:
    FileSystemHandler* m_Handler;
};

// Runs with the process in `folder` and the file system's current directory set to `current`.
class ScopedDirectories
{
public:
    ScopedDirectories(const std::string& folder, const std::string& current)
    {
        char buffer[4096];
        if (getcwd(buffer, sizeof(buffer)) != nullptr)
            m_Previous = buffer;
        // The process folder changes first because a relative `current` is resolved against it by
        // SetCurrentDirectory.
        EXPECT_EQ(chdir(folder.c_str()), 0);
        m_PreviousCurrent = GetFileSystem().SetCurrentDirectory(KorvaStr(current.c_str()));
    }
    ~ScopedDirectories()
    {
        GetFileSystem().SetCurrentDirectory(m_PreviousCurrent);
        if (!m_Previous.empty() && chdir(m_Previous.c_str()) != 0)
            ADD_FAILURE() << "could not return to " << m_Previous;
    }

private:
    std::string m_Previous;
    KorvaStr m_PreviousCurrent;
};

inline std::string Str(const KorvaStr& text)
{
    // Copies by length, so null bytes inside the text are kept.
    return std::string(text.c_str(), text.size());
}
}
