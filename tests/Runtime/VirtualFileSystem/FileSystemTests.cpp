/*
 * Tests the file system front end on real temporary folders: choosing a handler for a path,
 * entries that hold a path with its handler, and accessors that read and write. Recording handlers
 * are mounted over part of a folder, so that a copy or move crosses from one handler to another
 * and its reads and renames can be counted. An entry picks its handler when its path is set, so
 * handlers have to be mounted before the entries are made. Mounts and the current directory are
 * global, and each test that changes them puts them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <set>

#include "Runtime/VirtualFileSystem/FileTestSupport.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem.h"

using namespace filetest;

namespace
{
// Strips the root and one separator: with root "/t", "/t/data/a.txt" becomes "data/a.txt". The set
// makes the order of the listing irrelevant, but it would also hide an entry listed twice.
std::set<std::string> Names(const FileEntryInfoArray& list, const std::string& root)
{
    std::set<std::string> names;
    for (size_t i = 0; i < list.size(); ++i)
        names.insert(std::string(list[i].path).substr(root.size() + 1));
    return names;
}

bool WriteThrough(const std::string& path, const std::string& text)
{
    FileAccessor file;
    if (!file.Open(path.c_str(), kWritePermission))
        return false;
    uint64_t written = 0;
    // A short write counts as a failure, and so does a failing Close, which is reached only after
    // a complete write.
    return file.Write(text.size(), text.data(), written) && written == text.size() && file.Close();
}

std::string ReadThrough(const std::string& path)
{
    FileAccessor file;
    if (!file.Open(path.c_str(), kReadPermission))
        return "<unopened>";
    // The buffer takes the reported size and is cut afterwards to what was read. An empty file
    // skips Read and returns an empty string, distinct from both marker texts.
    std::string text(static_cast<size_t>(file.Size()), '\0');
    uint64_t read = 0;
    if (!text.empty() && !file.Read(0, text.size(), &text[0], read))
        return "<unread>";
    text.resize(read);
    return text;
}
}

TEST(FileSystem, CreateWriteReadCopyMoveEnumerateDelete)
{
    TempFolder temp;
    FileSystem& fs = GetFileSystem();

    // Creates "data" and "data/sub" in one call; the writes below need both folders.
    ASSERT_TRUE(fs.CreatePath((temp / "data/sub").c_str()));
    ASSERT_TRUE(WriteThrough(temp / "data/a.txt", "alpha"));
    ASSERT_TRUE(WriteThrough(temp / "data/sub/b.txt", "beta"));
    EXPECT_EQ(ReadThrough(temp / "data/a.txt"), "alpha");
    EXPECT_EQ(FileSystemEntry((temp / "data/a.txt").c_str()).Size(), 5u);

    FileSystemEntry file((temp / "data/a.txt").c_str());
    FileSystemEntry fileCopy((temp / "a-copy.txt").c_str());
    ASSERT_TRUE(file.CopyTo(fileCopy));
    EXPECT_EQ(ReadText(temp / "a-copy.txt"), "alpha");

    FileSystemEntry folder((temp / "data").c_str());
    FileSystemEntry folderCopy((temp / "copy").c_str());
    ASSERT_TRUE(folder.CopyTo(folderCopy));
    EXPECT_EQ(ReadText(temp / "copy/a.txt"), "alpha");
    EXPECT_EQ(ReadText(temp / "copy/sub/b.txt"), "beta");

    FileSystemEntry moved((temp / "moved").c_str());
    // Moving the copy leaves the original "data" in place, so the listing below has to show both
    // trees.
    ASSERT_TRUE(folderCopy.Move(moved));
    EXPECT_FALSE(PathExists(temp / "copy"));
    EXPECT_EQ(ReadText(temp / "moved/sub/b.txt"), "beta");

    FileEntryInfoArray list(kMemDynamicArray);
    ASSERT_TRUE(fs.Enumerate(temp.Path().c_str(), list, true));
    // Folders are listed as well as files, but the enumerated root itself is not.
    const std::set<std::string> expected = { "a-copy.txt", "data", "data/a.txt", "data/sub", "data/sub/b.txt",
                                             "moved", "moved/a.txt", "moved/sub", "moved/sub/b.txt" };
    EXPECT_EQ(Names(list, temp.Path()), expected);

    // The folder still has content, so it is deleted recursively; a single file does not need
    // that.
    EXPECT_TRUE(fs.Delete((temp / "moved").c_str(), true));
    EXPECT_TRUE(fs.Delete((temp / "a-copy.txt").c_str(), false));
    EXPECT_FALSE(PathExists(temp / "moved"));
    EXPECT_FALSE(PathExists(temp / "a-copy.txt"));
    // Deleting what is already gone reports failure.
    EXPECT_FALSE(fs.Delete((temp / "a-copy.txt").c_str(), false));
}

TEST(FileSystem, LastMountedHandlerWinsAndUnmountRemovesEveryOccurrence)
{
    FileSystem& fs = GetFileSystem();
    RecordingHandler first("/claimed/");
    RecordingHandler second("/claimed/");

    EXPECT_EQ(fs.GetHandlerForPath("/claimed/x"), fs.LocalFileSystem());
    // The first handler is mounted below and above the second, and the null mount has to be
    // ignored. The topmost handler that accepts the path wins.
    fs.MountHandler(&first);
    fs.MountHandler(&second);
    fs.MountHandler(&first);
    fs.MountHandler(nullptr);
    EXPECT_EQ(fs.GetHandlerForPath("/claimed/x"), &first);
    EXPECT_EQ(fs.GetHandlerForPath("/other"), fs.LocalFileSystem());

    // One call removes both occurrences. The lower one shows only at the end: had it stayed,
    // unmounting the second handler would bring back the first instead of the local file system.
    fs.UnmountHandler(&first);
    EXPECT_EQ(fs.GetHandlerForPath("/claimed/x"), &second);
    FileSystemEntry entry("/claimed/x");
    EXPECT_EQ(entry.Data().handler, &second);

    fs.UnmountHandler(&second);
    EXPECT_EQ(fs.GetHandlerForPath("/claimed/x"), fs.LocalFileSystem());
}

TEST(FileSystem, MemoryPathsGoToTheMemoryHandlerOnlyWhileMounted)
{
    FileSystem& fs = GetFileSystem();
    MemoryFileSystem* memory = fs.GetMemoryFileSystem();
    ASSERT_NE(memory, nullptr);
    EXPECT_STREQ(memory->Name(), "Memory");

    EXPECT_EQ(fs.GetHandlerForPath("mem:/a"), fs.LocalFileSystem());
    fs.MountMemoryFileSystem();
    // Mounting twice counts once, as the single deletion below undoes it.
    fs.MountMemoryFileSystem();
    EXPECT_EQ(fs.GetHandlerForPath("mem:/a"), memory);
    // The marker is recognised anywhere in the path, not only at its start.
    EXPECT_EQ(fs.GetHandlerForPath("/x/mem:/a"), memory);
    EXPECT_EQ(fs.GetHandlerForPath("/x/a"), fs.LocalFileSystem());

    // A deletion that leaves the memory file system empty unmounts it.
    FileSystemEntry entry("mem:/a");
    EXPECT_EQ(entry.Data().handler, memory);
    // Nothing was ever created under this path; it is enough that the memory file system is empty
    // after the call. A file left there by another test would keep it mounted.
    entry.Delete(true);
    EXPECT_EQ(fs.GetHandlerForPath("mem:/a"), fs.LocalFileSystem());
}

TEST(FileSystem, EntryPathIsConvertedAndCut)
{
    FileSystemEntry entry("C:\\dir\\file");
    EXPECT_STREQ(entry.Path(), "C:/dir/file");
    EXPECT_STREQ(entry.Filename(), "file");
    EXPECT_EQ(entry.Data().handler, GetFileSystem().LocalFileSystem());

    // 1 + 1099 = 1100 characters, so the entry keeps only the first kFileSystemPathLength - 1 and
    // its terminator.
    const std::string longPath = "/" + std::string(1099, 'p');
    entry.Set(longPath.c_str());
    EXPECT_EQ(std::strlen(entry.Path()), static_cast<size_t>(kFileSystemPathLength - 1));
    EXPECT_EQ(std::string(entry.Path()), longPath.substr(0, kFileSystemPathLength - 1));

    // Setting an entry from its own path keeps it.
    entry.Set("/a/b");
    // Source and destination are the same buffer here, so Set must not clear or overwrite the path
    // before it has read it.
    entry.Set(entry.Path());
    EXPECT_STREQ(entry.Path(), "/a/b");

    // A null path is taken as an empty one, and such an entry does not exist.
    FileSystemEntry empty(static_cast<const char*>(nullptr));
    EXPECT_STREQ(empty.Path(), "");
    EXPECT_FALSE(empty.Exists());
}

TEST(FileSystem, AbsolutePathsUseTheCurrentDirectory)
{
    FileSystem& fs = GetFileSystem();
    // Returns the directory it replaces, which the test hands back at the end so that later tests
    // see the original one.
    const KorvaStr previous = fs.SetCurrentDirectory("/base/dir");
    EXPECT_EQ(Str(fs.CurrentDirectory()), "/base/dir");
    EXPECT_EQ(Str(fs.ToAbsolute("file")), "/base/dir/file");
    EXPECT_EQ(Str(fs.ToAbsolute("/abs")), "/abs");
    EXPECT_TRUE(fs.IsAbsoluteFilePath("/abs"));
    EXPECT_FALSE(fs.IsAbsoluteFilePath("rel"));
    EXPECT_EQ(Str(fs.SetCurrentDirectory(previous)), "/base/dir");
    EXPECT_EQ(Str(fs.LastErrorMessage()), "");
}

// There are no bytes to transfer, so the destination has to be created by opening it and not by
// the first write.
TEST(FileSystem, CopyOfEmptyFileCreatesDestination)
{
    TempFolder temp;
    ASSERT_TRUE(WriteText(temp / "empty", ""));
    FileSystemEntry source((temp / "empty").c_str());
    FileSystemEntry destination((temp / "out").c_str());
    EXPECT_TRUE(source.CopyTo(destination));
    EXPECT_TRUE(PathExists(temp / "out"));
    EXPECT_EQ(ReadText(temp / "out"), "");
}

TEST(FileSystem, StreamedCopyUsesTransfersOfAtMost64KiB)
{
    TempFolder temp;
    ASSERT_TRUE(IsFolder(temp.Path()));
    // Claims only the source folder. The destination stays with the local file system, and this
    // difference makes the copy go through reads and writes.
    RecordingHandler recorder(temp / "rec/");
    ScopedMount mount(&recorder);
    ASSERT_EQ(mkdir((temp / "rec").c_str(), 0755), 0);

    std::string content(200000, '\0');
    // Bytes 65536 apart have the same i * 7 after the cast, but i / 251 differs there by 261 or
    // 262, which is 5 or 6 modulo 256. A block that is repeated or swapped would therefore show in
    // the comparison.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 251);
    ASSERT_TRUE(WriteText(temp / "rec/big.bin", content));
    ASSERT_TRUE(WriteText(temp / "out.bin", "old and longer content that must go"));

    FileSystemEntry source((temp / "rec/big.bin").c_str());
    FileSystemEntry destination((temp / "out.bin").c_str());
    ASSERT_EQ(source.Data().handler, &recorder);
    ASSERT_TRUE(source.CopyTo(destination));

    // 200000 = 3 * 65536 + 3392, so three full transfers and a short one.
    ASSERT_EQ(recorder.reads.size(), 4u);
    for (uint64_t size : recorder.reads)
        EXPECT_LE(size, 65536u);
    EXPECT_EQ(ReadText(temp / "out.bin"), content);
}

TEST(FileSystem, CopyReplacesAnExistingDestination)
{
    TempFolder temp;
    ASSERT_TRUE(WriteText(temp / "src", "new"));
    // The destination is a folder with content, which has to make way for a plain file.
    ASSERT_EQ(mkdir((temp / "dst").c_str(), 0755), 0);
    ASSERT_TRUE(WriteText(temp / "dst/old", "old"));

    FileSystemEntry source((temp / "src").c_str());
    FileSystemEntry destination((temp / "dst").c_str());
    EXPECT_TRUE(source.CopyTo(destination));
    EXPECT_EQ(ReadText(temp / "dst"), "new");
}

// A copy replaces its destination, so the checks for overlapping paths and for a missing source
// have to come before anything is removed.
TEST(FileSystem, CopyNeverDestroysTheSource)
{
    TempFolder temp;
    struct Case { const char* source; const char* destination; };
    const Case cases[] = {
        { "tree", "tree" },               // folder onto itself
        { "tree/", "tree" },              // the same folder spelled differently
        { "tree/file", "tree/file" },     // file onto itself
        { "tree", "tree/sub/copy" },      // into its own subtree
        { "tree/sub/inner", "tree" },     // onto a folder that holds the source
        { "missing", "tree" },            // a source that does not open
    };
    for (const Case& c : cases)
    {
        // The tree survives from one case to the next, so mkdir failing on an existing folder is
        // accepted. Rewriting both files gives each case the same starting content.
        ASSERT_EQ(mkdir((temp / "tree").c_str(), 0755) == 0 || IsFolder(temp / "tree"), true);
        mkdir((temp / "tree/sub").c_str(), 0755);
        ASSERT_TRUE(WriteText(temp / "tree/file", "keep"));
        ASSERT_TRUE(WriteText(temp / "tree/sub/inner", "inner"));

        FileSystemEntry source((temp / c.source).c_str());
        FileSystemEntry destination((temp / c.destination).c_str());
        EXPECT_FALSE(source.CopyTo(destination)) << c.source << " -> " << c.destination;
        EXPECT_EQ(ReadText(temp / "tree/file"), "keep") << c.source << " -> " << c.destination;
        EXPECT_EQ(ReadText(temp / "tree/sub/inner"), "inner") << c.source << " -> " << c.destination;
        EXPECT_FALSE(PathExists(temp / "tree/sub/copy"));
    }
}

// A copy that loops until the full size has arrived would never end if reads kept returning no
// bytes, so an empty read has to stop it and count as a failure.
TEST(FileSystem, CopyEndsWhenAReadBringsNothingBeforeTheEnd)
{
    TempFolder temp;
    RecordingHandler recorder(temp / "rec/");
    ScopedMount mount(&recorder);
    ASSERT_EQ(mkdir((temp / "rec").c_str(), 0755), 0);
    ASSERT_TRUE(WriteText(temp / "rec/file", "content"));
    recorder.emptyReads = true;

    FileSystemEntry source((temp / "rec/file").c_str());
    FileSystemEntry destination((temp / "out").c_str());
    EXPECT_FALSE(source.CopyTo(destination));
}

TEST(FileSystem, MoveBetweenHandlersCopiesThenDeletes)
{
    TempFolder temp;
    RecordingHandler recorder(temp / "rec/");
    ScopedMount mount(&recorder);
    ASSERT_EQ(mkdir((temp / "rec").c_str(), 0755), 0);
    ASSERT_TRUE(WriteText(temp / "rec/file", "payload"));

    FileSystemEntry source((temp / "rec/file").c_str());
    FileSystemEntry destination((temp / "out").c_str());
    EXPECT_TRUE(source.Move(destination));
    // A rename cannot cross handlers, so the recorder must not have been asked for one; the
    // missing source shows that it was deleted after the copy.
    EXPECT_EQ(recorder.atomicMoves, 0);
    EXPECT_FALSE(PathExists(temp / "rec/file"));
    EXPECT_EQ(ReadText(temp / "out"), "payload");

    // Within one handler the move is a rename.
    FileSystemEntry back((temp / "rec/again").c_str());
    FileSystemEntry local((temp / "out").c_str());
    ASSERT_TRUE(local.Move(back));
    FileSystemEntry renamed((temp / "rec/renamed").c_str());
    EXPECT_TRUE(back.Move(renamed));
    // The move into the recorder's folder crossed handlers and was a copy, so the count of one
    // belongs to the last move alone.
    EXPECT_EQ(recorder.atomicMoves, 1);
    EXPECT_EQ(ReadText(temp / "rec/renamed"), "payload");
}

TEST(FileSystem, CreatePathReportsWhetherThePathIsAFolder)
{
    TempFolder temp;
    FileSystem& fs = GetFileSystem();

    EXPECT_TRUE(fs.CreatePath((temp / "p/q/r").c_str()));
    EXPECT_TRUE(IsFolder(temp / "p/q/r"));
    // A folder that already exists counts as success.
    EXPECT_TRUE(fs.CreatePath((temp / "p/q/r").c_str()));

    // A plain file in the middle of the path cannot hold a folder, so creation fails there and
    // nothing appears below it.
    ASSERT_TRUE(WriteText(temp / "blocker", "x"));
    EXPECT_FALSE(fs.CreatePath((temp / "blocker/sub").c_str()));
    EXPECT_FALSE(PathExists(temp / "blocker/sub"));

    // Relative paths are built component by component from the process's folder.
    RecordingHandler recorder("a");
    ScopedMount mount(&recorder);
    ScopedDirectories directories(temp.Path(), "");
    EXPECT_TRUE(fs.CreatePath("a/b/c"));
    // Parents come before their children. The recorder claims paths beginning with "a", so it sees
    // all three levels.
    EXPECT_EQ(recorder.createdFolders, (std::vector<std::string>{ "a", "a/b", "a/b/c" }));
    EXPECT_TRUE(IsFolder(temp / "a/b/c"));
}

TEST(FileSystem, MoveToTrashReturnsTheDeleteResult)
{
    TempFolder temp;
    ASSERT_EQ(mkdir((temp / "t").c_str(), 0755), 0);
    ASSERT_TRUE(WriteText(temp / "t/f", "x"));

    FileSystemEntry tree((temp / "t").c_str());
    EXPECT_TRUE(tree.Data().handler->MoveToTrash(tree.Data()));
    EXPECT_FALSE(PathExists(temp / "t"));
    // The tree went with its content in the first call, so the second finds nothing and passes
    // that failure on.
    EXPECT_FALSE(tree.Data().handler->MoveToTrash(tree.Data()));
}

TEST(FileSystem, AccessorWithoutOpenFile)
{
    FileAccessor accessor;
    // Starts at a value other than 0, so the check below proves that a failed read resets the
    // count.
    uint64_t count = 7;
    char buffer[4];
    // Closing with nothing open is a success, which lets callers close without checking first.
    EXPECT_TRUE(accessor.Close());
    EXPECT_FALSE(accessor.Read(4, buffer, count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(accessor.Seek(0, kBeginning));
    EXPECT_EQ(accessor.Size(), 0u);

    EXPECT_FALSE(accessor.Open("/nonexistent/korva/file", kReadPermission));
    // A failed Open leaves the accessor as it was, with reads still refused.
    EXPECT_FALSE(accessor.Read(4, buffer, count));
}
