/*
 * Checks the in-memory file system at three levels: MemoryFileSystem with its nodes, MemoryFile
 * with position and permissions, and the content objects that hold the bytes. Most tests build
 * their own MemoryFileSystem with the root "mem:/" and drive it through Entry and the small
 * helpers below. The content tests create block objects directly and end with Release. The last
 * test uses the global file system, to show that FileAccessor, File and FileSystemEntry reach the
 * same files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/File/File.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem.h"

namespace
{
// An entry of the file system under test, opened and closed through the handler itself.
class Entry
{
public:
    // The path is set before the handler initializes the entry. The file system is held by
    // reference and must outlive the entry.
    Entry(MemoryFileSystem& fs, const char* path) : m_FileSystem(fs)
    {
        m_Data.SetPath(path);
        fs.InitializeFileEntry(m_Data);
    }
    // Only an entry with a file is closed, because closing one that isn't open returns false.
    // Leaving a scope therefore ends a writer's hold on its file even when the test never calls
    // Close.
    ~Entry()
    {
        if (m_Data.file != nullptr)
            m_FileSystem.Close(m_Data);
    }

    bool Open(FilePermission permission) { return m_FileSystem.Open(m_Data, permission, kFileAutoBehaviorNone); }
    bool Close() { return m_FileSystem.Close(m_Data); }

    // Writes at the current position and treats a short write as a failure.
    bool Write(const std::string& text)
    {
        uint64_t written = 0;
        return m_FileSystem.Write(m_Data, text.size(), text.data(), written) && written == text.size();
    }
    // Reads from offset 0 whatever the current position is, so it can be called at any time on an
    // open entry. The text is sized by Size first and then cut to the count really read.
    std::string ReadAll()
    {
        std::string text((size_t)m_FileSystem.Size(m_Data), '\0');
        uint64_t read = 0;
        if (!m_FileSystem.Read(m_Data, 0, text.size(), &text[0], read))
            return "<unread>";
        text.resize((size_t)read);
        return text;
    }

    FileEntryData& Data() { return m_Data; }

private:
    MemoryFileSystem& m_FileSystem;
    FileEntryData m_Data;
};

// Returns "" on success and a marker naming the failed step otherwise, so a failed ASSERT_EQ shows
// what went wrong. Opening for writing drops any earlier content.
std::string Write(MemoryFileSystem& fs, const char* path, const std::string& text)
{
    Entry entry(fs, path);
    if (!entry.Open(kWritePermission))
        return "<unopened>";
    // Closed explicitly so that a failing Close is noticed; after a failed write the destructor
    // does it.
    return entry.Write(text) && entry.Close() ? "" : "<unwritten>";
}

std::string Read(MemoryFileSystem& fs, const char* path)
{
    Entry entry(fs, path);
    if (!entry.Open(kReadPermission))
        return "<unopened>";
    return entry.ReadAll();
}

bool MakeDir(MemoryFileSystem& fs, const char* path)
{
    Entry entry(fs, path);
    return fs.CreateAsDir(entry.Data());
}

bool Exists(MemoryFileSystem& fs, const char* path)
{
    Entry entry(fs, path);
    return fs.Exists(entry.Data());
}

// Returns the paths in the order Enumerate gave them, which the tests rely on. `result` receives
// its return value, since an empty list alone can't tell an empty folder from a missing one.
std::vector<std::string> ListEntries(MemoryFileSystem& fs, const char* path, bool recursive,
                              FileEnumerationFlag flags = kFileEnumerationKeepAll, bool* result = nullptr)
{
    FileEntryInfoArray list(kMemDynamicArray);
    void* cookie = nullptr;
    const bool listed = fs.Enumerate(path, list, recursive, &cookie, flags);
    if (result != nullptr)
        *result = listed;
    std::vector<std::string> paths;
    for (size_t i = 0; i < list.size(); ++i)
        paths.push_back(list[i].path);
    return paths;
}

// The letters repeat every 23 bytes, which does not divide 4096, so blocks start with different
// letters: byte 0 is 'a', and byte 4096 is 'c' because 4096 % 23 is 2. A block read from the wrong
// place is noticed.
std::string Pattern(size_t size)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = (char)('a' + i % 23);
    return text;
}
}

// Nodes are found by a key: the text after the root, without leading slashes and in lower case.
// Paths that differ only in case therefore name the same file.
TEST(MemoryFileSystem, KeyIsThePathAfterTheRootInLowerCase)
{
    MemoryFileSystem fs("mem:/");
    struct Case { const char* path; const char* key; } cases[] = {
        { "mem:/Dir/File.TXT", "dir/file.txt" },
        { "mem:///A/b", "a/b" },
        { "/data/mem:/X", "x" }, // the root anywhere in the path
        { "mem:", "" },
        { "mem:/", "" },
        { "Other/PATH", "other/path" }, // no root: the whole path
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(fs.GetKey(c.path).c_str()), c.key) << c.path;

    ASSERT_EQ(Write(fs, "mem:/A/B.txt", "same"), "");
    EXPECT_EQ(Read(fs, "mem:/a/b.TXT"), "same");
    // The root is kept without the trailing slash it was given.
    EXPECT_EQ(fs.GetRoot(), "mem:");
    EXPECT_TRUE(fs.CanHandle("/x/mem:/a"));
    EXPECT_FALSE(fs.CanHandle("/x/me:/a"));
    EXPECT_TRUE(fs.IsAbsoluteFilePath("mem:/a"));
    // CanHandle accepts the root anywhere in the path, but a path is absolute only when it begins
    // with the root.
    EXPECT_FALSE(fs.IsAbsoluteFilePath("/x/mem:/a"));
    EXPECT_EQ(fs.ToAbsolute("a/b"), "mem:/a/b");
}

// A failed open must leave neither a node nor a file object behind, while opening for writing
// creates the file at once, without needing a node for its folder.
TEST(MemoryFileSystem, OpenCreatesFilesForWritingOnly)
{
    MemoryFileSystem fs("mem:/");

    Entry missing(fs, "mem:/dir/new.txt");
    EXPECT_FALSE(missing.Open(kReadPermission));
    EXPECT_EQ(missing.Data().lastError, -1);
    EXPECT_FALSE(Exists(fs, "mem:/dir/new.txt"));

    // A permission value outside the known ones is refused, even though a write to this path would
    // create the file.
    EXPECT_FALSE(missing.Open((FilePermission)4));
    EXPECT_EQ(missing.Data().file, nullptr);

    // The same entry can be opened after its earlier failures.
    ASSERT_TRUE(missing.Open(kWritePermission));
    EXPECT_TRUE(Exists(fs, "mem:/dir/new.txt"));
    EXPECT_FALSE(Exists(fs, "mem:/dir")); // no folder nodes
    EXPECT_EQ(missing.Data().handler, &fs);
    EXPECT_EQ(missing.Data().ioHandler, &fs);
    EXPECT_TRUE(missing.Close());
    EXPECT_EQ(missing.Data().file, nullptr);
    // A second Close fails because the first one cleared the file pointer.
    EXPECT_FALSE(missing.Close());

    // A folder cannot be opened for writing; reading it gives an empty file.
    ASSERT_TRUE(MakeDir(fs, "mem:/folder"));
    Entry folder(fs, "mem:/folder");
    EXPECT_FALSE(folder.Open(kWritePermission));
    ASSERT_TRUE(folder.Open(kReadPermission));
    EXPECT_EQ(folder.ReadAll(), "");
}

// Any number of readers can share a file, and a writer may join them, but once a writer is in,
// every new open is refused until all holders have closed.
TEST(MemoryFileSystem, WriterExcludesEveryOtherOpenUntilTheLastHolderCloses)
{
    MemoryFileSystem fs("mem:/");
    ASSERT_EQ(Write(fs, "mem:/f", "data"), "");

    Entry reader(fs, "mem:/f");
    Entry secondReader(fs, "mem:/f");
    ASSERT_TRUE(reader.Open(kReadPermission));
    ASSERT_TRUE(secondReader.Open(kReadPermission));
    EXPECT_FALSE(fs.IsLocked(reader.Data()));

    // A file open for reading can be reopened for writing.
    Entry writer(fs, "mem:/f");
    ASSERT_TRUE(writer.Open(kReadWritePermission));
    EXPECT_TRUE(fs.IsLocked(writer.Data()));

    // Upper case on purpose: the key is in lower case, so this is the same file and the same lock.
    Entry other(fs, "mem:/F");
    EXPECT_FALSE(other.Open(kReadPermission));
    EXPECT_FALSE(other.Open(kWritePermission));
    EXPECT_FALSE(other.Open(kAppendPermission));

    // Readers closing leave the node open for writing while the writer holds the content.
    EXPECT_TRUE(reader.Close());
    EXPECT_TRUE(secondReader.Close());
    EXPECT_TRUE(fs.IsLocked(writer.Data()));
    EXPECT_FALSE(other.Open(kReadPermission));

    // The writer is the last of the three holders, so its Close is what frees the file for a new
    // writer.
    EXPECT_TRUE(writer.Close());
    EXPECT_FALSE(fs.IsLocked(writer.Data()));
    EXPECT_TRUE(other.Open(kWritePermission));
}

// An open file holds its own reference to the content. Replacing or deleting the node changes what
// later opens see, not what is already open.
TEST(MemoryFileSystem, OpenFileKeepsItsContentWhenTheNodeIsReplacedOrDeleted)
{
    MemoryFileSystem fs("mem:/");
    ASSERT_EQ(Write(fs, "mem:/f", "old bytes"), "");
    ASSERT_EQ(Write(fs, "mem:/g", "kept"), "");

    Entry replaced(fs, "mem:/f");
    Entry deleted(fs, "mem:/g");
    ASSERT_TRUE(replaced.Open(kReadPermission));
    ASSERT_TRUE(deleted.Open(kReadPermission));

    char fresh[] = "new";
    ASSERT_TRUE(fs.CreateFileFromData("mem:/f", fresh, 3, false));
    ASSERT_TRUE(fs.Delete(deleted.Data(), false));

    EXPECT_EQ(replaced.ReadAll(), "old bytes");
    EXPECT_EQ(deleted.ReadAll(), "kept");
    EXPECT_EQ(Read(fs, "mem:/f"), "new");
    EXPECT_FALSE(Exists(fs, "mem:/g"));
    EXPECT_TRUE(replaced.Close());
    EXPECT_TRUE(deleted.Close());
}

// Queries on nodes by path, with no file opened by the entries being asked.
TEST(MemoryFileSystem, MetadataOfNodes)
{
    MemoryFileSystem fs("mem:/");
    ASSERT_TRUE(MakeDir(fs, "mem:/d"));
    // Fails because "D" and "d" share one key and the folder already exists.
    EXPECT_FALSE(MakeDir(fs, "mem:/D"));
    ASSERT_EQ(Write(fs, "mem:/d/file.bin", "12345"), "");

    Entry file(fs, "mem:/d/file.bin");
    Entry folder(fs, "mem:/d");
    EXPECT_FALSE(fs.IsDir(file.Data()));
    EXPECT_TRUE(fs.IsDir(folder.Data()));
    EXPECT_EQ(fs.Size(file.Data()), 5u);
    EXPECT_EQ(fs.Size(folder.Data()), 0u);
    // No times are kept, so every file reports the default DateTime.
    EXPECT_EQ(fs.LastModified(file.Data()), DateTime());
    EXPECT_STREQ(fs.Filename(file.Data()), "file.bin");

    KorvaStr parent;
    EXPECT_TRUE(fs.Parent(file.Data(), parent));
    EXPECT_EQ(parent, "mem:/d");
    EXPECT_TRUE(fs.Parent(folder.Data(), parent)); // the root node
    Entry orphan(fs, "mem:/none/x");
    // Parent succeeds only if the parent has a node. "mem:/none" has none, although a file below
    // it can still be created further down.
    EXPECT_FALSE(fs.Parent(orphan.Data(), parent));

    // An existing file is not replaced or emptied; CreateAsFile fails instead.
    EXPECT_FALSE(fs.CreateAsFile(file.Data()));
    EXPECT_TRUE(fs.CreateAsFile(orphan.Data()));
    EXPECT_EQ(Read(fs, "mem:/none/x"), "");
    // There is no trash here: the call fails and the file must still exist.
    EXPECT_FALSE(fs.MoveToTrash(file.Data()));
    EXPECT_TRUE(Exists(fs, "mem:/d/file.bin"));
}

// Keys are sorted as text, and '-' and '.' come before '/', so the order is "a", "a-b", "a.txt",
// "a/x", "a/y", "a/y/z", "ab". A search for children that stopped at the first key not below "a"
// would find none of them.
TEST(MemoryFileSystem, DeleteRemovesAFolderWithEverythingBelowIt)
{
    MemoryFileSystem fs("mem:/");
    ASSERT_TRUE(MakeDir(fs, "mem:/a"));
    ASSERT_TRUE(MakeDir(fs, "mem:/a/y"));
    for (const char* path : { "mem:/a/x", "mem:/a/y/z", "mem:/ab", "mem:/a-b", "mem:/a.txt" })
        ASSERT_EQ(Write(fs, path, "x"), "") << path;

    Entry root(fs, "mem:/");
    // The root node can't be deleted, not even recursively.
    EXPECT_FALSE(fs.Delete(root.Data(), true));
    Entry missing(fs, "mem:/nothing");
    EXPECT_FALSE(fs.Delete(missing.Data(), true));

    // Names such as "a-b" and "a.txt" sort between "a" and its children; they neither hide them nor go with them.
    Entry folder(fs, "mem:/a");
    // Refused because the folder has children, and both it and they must survive.
    EXPECT_FALSE(fs.Delete(folder.Data(), false));
    EXPECT_TRUE(Exists(fs, "mem:/a/x"));
    EXPECT_TRUE(Exists(fs, "mem:/a"));

    EXPECT_TRUE(fs.Delete(folder.Data(), true));
    for (const char* path : { "mem:/a", "mem:/a/x", "mem:/a/y", "mem:/a/y/z" })
        EXPECT_FALSE(Exists(fs, path)) << path;
    for (const char* path : { "mem:/ab", "mem:/a-b", "mem:/a.txt" })
        EXPECT_TRUE(Exists(fs, path)) << path;

    ASSERT_TRUE(MakeDir(fs, "mem:/empty"));
    Entry empty(fs, "mem:/empty");
    // An empty folder needs no recursive argument.
    EXPECT_TRUE(fs.Delete(empty.Data(), false));

    Entry file(fs, "mem:/ab");
    EXPECT_TRUE(fs.Delete(file.Data(), false));
    EXPECT_FALSE(fs.IsEmpty());
    Entry others[] = { Entry(fs, "mem:/a-b"), Entry(fs, "mem:/a.txt") };
    for (Entry& other : others)
        EXPECT_TRUE(fs.Delete(other.Data(), false));
    // The root node is still there but does not count as content.
    EXPECT_TRUE(fs.IsEmpty());
}

// Results follow the sorted keys, so whole lists can be compared in order, unlike on disk. Listed
// names are the lower-case keys with the root put in front, which is why "mem:/A/" gives
// "mem:/a/x".
TEST(MemoryFileSystem, EnumerateListsAFolderInKeyOrder)
{
    MemoryFileSystem fs("mem:/");
    ASSERT_TRUE(MakeDir(fs, "mem:/a"));
    ASSERT_TRUE(MakeDir(fs, "mem:/a/y"));
    for (const char* path : { "mem:/a/x", "mem:/a/y/z", "mem:/ab", "mem:/a-b" })
        ASSERT_EQ(Write(fs, path, "x"), "") << path;

    typedef std::vector<std::string> Paths;
    EXPECT_EQ(ListEntries(fs, "mem:/a", false), (Paths{ "mem:/a/x", "mem:/a/y" }));
    EXPECT_EQ(ListEntries(fs, "mem:/A/", false), (Paths{ "mem:/a/x", "mem:/a/y" }));
    EXPECT_EQ(ListEntries(fs, "mem:/a", true), (Paths{ "mem:/a/x", "mem:/a/y", "mem:/a/y/z" }));
    EXPECT_EQ(ListEntries(fs, "mem:/a/y/z", true), Paths{}); // a file has nothing below it

    // The root lists itself under the empty name.
    EXPECT_EQ(ListEntries(fs, "mem:/", false), (Paths{ "mem:/", "mem:/a", "mem:/a-b", "mem:/ab" }));

    // A path that does not begin with the root gives the keys themselves.
    EXPECT_EQ(ListEntries(fs, "/data/mem:/A", true), (Paths{ "a/x", "a/y", "a/y/z" }));

    bool listed = true;
    // A missing folder gives false as well as an empty list.
    EXPECT_EQ(ListEntries(fs, "mem:/missing", true, kFileEnumerationKeepAll, &listed), Paths{});
    EXPECT_FALSE(listed);

    ASSERT_EQ(Write(fs, "mem:/a/.hidden", "x"), "");
    ASSERT_TRUE(MakeDir(fs, "mem:/a/.git"));
    // No node is ever marked hidden here, so a leading dot matters only to
    // kFileEnumerationSkipDotNames. The two hidden flags drop nothing, and skipping visible files
    // also removes ".hidden".
    struct Case { FileEnumerationFlag flags; Paths expected; } cases[] = {
        { kFileEnumerationKeepAll, { "mem:/a/.git", "mem:/a/.hidden", "mem:/a/x", "mem:/a/y" } },
        { kFileEnumerationSkipVisibleFiles, { "mem:/a/.git", "mem:/a/y" } },
        { kFileEnumerationSkipVisibleDirectories, { "mem:/a/.hidden", "mem:/a/x" } },
        { kFileEnumerationSkipDotNames, { "mem:/a/x", "mem:/a/y" } },
        { kFileEnumerationSkipHiddenFiles | kFileEnumerationSkipHiddenDirectories,
          { "mem:/a/.git", "mem:/a/.hidden", "mem:/a/x", "mem:/a/y" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ListEntries(fs, "mem:/a", false, c.flags), c.expected) << "flags " << c.flags;

    FileEntryInfoArray list(kMemDynamicArray);
    void* cookie = nullptr;
    ASSERT_TRUE(fs.Enumerate("mem:/a", list, false, &cookie, kFileEnumerationKeepAll));
    // Four entries in key order: .git, .hidden, x and y, so index 0 is a folder and index 1 a
    // file.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_TRUE(list[0].isDirectory);
    EXPECT_FALSE(list[1].isDirectory);
    EXPECT_FALSE(list[1].isHidden);
    EXPECT_FALSE(list[1].isSymLink);
    EXPECT_EQ(list[1].time, DateTime());
}

// Content is kept in blocks of 4096 bytes that exist only once something is written to them.
// Offset 5000 falls in block 1, at byte 904, so block 0 stays null and reads as zeros.
TEST(MemoryFileSystem, BlocksAreAllocatedWhereWrittenAndUnwrittenBytesReadAsZeros)
{
    MultiBlocksMemoryFileData* data = KORVA_NEW(MultiBlocksMemoryFileData, kMemFile)(kMemFile);
    const char bytes[10] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    EXPECT_EQ(data->Write(5000, 10, bytes), 10u);
    EXPECT_EQ(data->Size(), 5010u);
    ASSERT_EQ(data->GetBlockCount(), 2u);
    EXPECT_EQ(data->GetBlock(0), nullptr);
    ASSERT_NE(data->GetBlock(1), nullptr);
    // Block memory must be aligned to 16 bytes.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data->GetBlock(1)) % 16, 0u);

    // Filled with 'x' so that the zeros checked below must come from Read and not from the buffer.
    std::vector<char> all(6000, 'x');
    // 6000 bytes are asked for, but the count stops at the size, 5010.
    ASSERT_EQ(data->Read(0, all.size(), all.data()), 5010u);
    for (size_t i = 0; i < 5000; ++i)
        ASSERT_EQ(all[i], 0) << "byte " << i;
    EXPECT_EQ(std::memcmp(all.data() + 5000, bytes, 10), 0);

    char tail[4] = {};
    EXPECT_EQ(data->Read(5010, 4, tail), 0u);
    // Two bytes remain after offset 5008, the values 9 and 10, so tail[1] is 10.
    EXPECT_EQ(data->Read(5008, 4, tail), 2u);
    EXPECT_EQ(tail[1], 10);
    // A write of zero bytes neither changes the size nor allocates a block.
    EXPECT_EQ(data->Write(100, 0, bytes), 0u);
    EXPECT_EQ(data->Size(), 5010u);

    // A two-block file locks as one contiguous copy of its bytes.
    void* locked = nullptr;
    data->Lock(locked);
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ(std::memcmp(locked, all.data(), 5010), 0);
    data->Unlock(locked);

    // Content objects are reference counted, so the creator gives up its reference with Release
    // instead of deleting the object.
    data->Release(kMemFile);
}

// Starts from 9000 bytes, which take three blocks, and cuts to lengths around the block borders:
// 4096 needs one block, 4097 and 8192 need two, and 0 needs none.
TEST(MemoryFileSystem, SetLengthKeepsTheBytesUpToTheNewLength)
{
    const std::string pattern = Pattern(9000);
    for (uint64_t length : { 5000ull, 4096ull, 4097ull, 100ull, 0ull, 8192ull })
    {
        MultiBlocksMemoryFileData* data = KORVA_NEW(MultiBlocksMemoryFileData, kMemFile)(kMemFile);
        ASSERT_EQ(data->Write(0, pattern.size(), pattern.data()), pattern.size());
        ASSERT_TRUE(data->SetLength(length));
        EXPECT_EQ(data->Size(), length);
        // Rounds up to whole blocks: for 5000, (5000 + 4095) / 4096 is 2.
        EXPECT_EQ(data->GetBlockCount(), (size_t)((length + 4095) / 4096)) << length;

        // Refilled with '?' so that a byte Read did not deliver can't pass for a pattern byte or a
        // zero.
        std::string read(9000, '?');
        EXPECT_EQ(data->Read(0, 9000, &read[0]), length) << length;
        EXPECT_EQ(read.substr(0, (size_t)length), pattern.substr(0, (size_t)length)) << length;

        // Growing again shows zeros, not the bytes that were cut.
        ASSERT_TRUE(data->SetLength(9000));
        ASSERT_EQ(data->Read(0, 9000, &read[0]), 9000u);
        EXPECT_EQ(read.substr(0, (size_t)length), pattern.substr(0, (size_t)length));
        EXPECT_EQ(read.substr((size_t)length), std::string(9000 - (size_t)length, '\0')) << length;
        data->Release(kMemFile);
    }
}

// Covers where the position starts and moves for each permission and seek origin, and what a
// closed file answers.
TEST(MemoryFileSystem, FileSeekAppendAndPermissions)
{
    MemoryFileSystem fs("mem:/");
    ASSERT_EQ(Write(fs, "mem:/f", "0123456789"), "");

    {
        // The inner scope closes the appender; while it is open for writing, the read that follows
        // would be refused.
        Entry appender(fs, "mem:/f");
        ASSERT_TRUE(appender.Open(kAppendPermission));
        EXPECT_EQ(fs.Position(appender.Data()), 10u);
        EXPECT_TRUE(appender.Write("ab"));
    }
    EXPECT_EQ(Read(fs, "mem:/f"), "0123456789ab");

    // Given no content, the file starts empty with storage of its own.
    MemoryFile file(nullptr, kReadWritePermission, kMemFile);
    uint64_t count = 0;
    ASSERT_TRUE(file.Write(20, "abcdefghijklmnopqrst", count));
    // Offsets from the end count backwards here: 5 from the end of 20 bytes is 15, whereas the
    // local handler is given a negative offset. A seek to the size itself is allowed; one beyond
    // it, such as 18 + 3 = 21, fails and leaves the position as it was. The rows depend on their
    // order, since each starts where the one before ended.
    struct Case { uint64_t offset; FileOrigin origin; bool result; uint64_t position; } cases[] = {
        { 0, kEnd, true, 20 },
        { 5, kEnd, true, 15 },
        { 21, kEnd, false, 15 },
        { 3, kCurrent, true, 18 },
        { 3, kCurrent, false, 18 },
        { 4, kBeginning, true, 4 },
        { 6, (FileOrigin)0, true, 6 },
        { 21, kBeginning, false, 6 },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(file.Seek(c.offset, c.origin), c.result) << c.offset << " from " << c.origin;
        EXPECT_EQ(file.Position(), c.position) << c.offset << " from " << c.origin;
    }
    char buffer[4] = {};
    // The last successful seek left position 6, and the seventh letter is 'g'.
    ASSERT_TRUE(file.Read(2, buffer, count));
    EXPECT_EQ(std::string(buffer, 2), "gh");
    EXPECT_EQ(file.Position(), 8u);

    // Truncating write; read-only and write-only files refuse the other direction.
    {
        Entry truncating(fs, "mem:/f");
        ASSERT_TRUE(truncating.Open(kWritePermission));
        EXPECT_EQ(fs.Size(truncating.Data()), 0u);
        // Starts at 7 to show that a refused read still sets the count to 0.
        uint64_t read = 7;
        EXPECT_FALSE(fs.Read(truncating.Data(), 0, 1, buffer, read));
        EXPECT_EQ(read, 0u);
        EXPECT_TRUE(truncating.Write("w"));
    }
    Entry reader(fs, "mem:/f");
    ASSERT_TRUE(reader.Open(kReadPermission));
    EXPECT_FALSE(reader.Write("x"));
    EXPECT_FALSE(fs.SetLength(reader.Data(), 0));
    EXPECT_EQ(reader.ReadAll(), "w");

    // After Close every operation fails and the size reads as 0, with no need for callers to check
    // IsOpen first.
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Seek(0, kBeginning));
    EXPECT_FALSE(file.Read(1, buffer, count));
    EXPECT_EQ(file.Size(), 0u);
}

// With the last argument false the file works directly on the caller's memory: nothing is copied,
// writes show up in the array, the size can't grow, and the array must outlive every use of the
// file.
TEST(MemoryFileSystem, FileFromDataBorrowsTheBuffer)
{
    MemoryFileSystem fs("mem:/");
    char borrowed[8] = { 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h' };
    ASSERT_TRUE(fs.CreateFileFromData("mem:/Borrowed", borrowed, sizeof(borrowed), false));
    EXPECT_EQ(Read(fs, "mem:/borrowed"), "abcdefgh");

    {
        Entry entry(fs, "mem:/borrowed");
        ASSERT_TRUE(entry.Open(kReadWritePermission));
        // The cast is valid because a file made from supplied data keeps it as one single block; a
        // file created by writing should not be cast this way.
        SingleBlockMemoryFileData* content =
            static_cast<SingleBlockMemoryFileData*>(static_cast<MemoryFile*>(entry.Data().file)->GetContent());
        EXPECT_TRUE(content->IsBorrowed());
        EXPECT_EQ(content->GetData(), borrowed); // read in place

        // Writes are cut at the buffer's end; at or past it nothing is written.
        uint64_t written = 0;
        // Only two bytes lie between offset 6 and the end at 8, so "WX" is stored and "YZ" is
        // dropped. The call still returns true, so callers have to look at the count.
        EXPECT_TRUE(fs.Write(entry.Data(), 6, 4, "WXYZ", written));
        EXPECT_EQ(written, 2u);
        EXPECT_TRUE(fs.Write(entry.Data(), 8, 1, "!", written));
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(fs.Size(entry.Data()), 8u);
    }
    EXPECT_EQ(std::string(borrowed, 8), "abcdefWX");

    // Deleting the file never frees the borrowed buffer (it lives on this stack).
    Entry entry(fs, "mem:/borrowed");
    EXPECT_TRUE(fs.Delete(entry.Data(), false));
    EXPECT_EQ(std::string(borrowed, 8), "abcdefWX");

    // No bytes: an empty file, and nothing is taken.
    char none[1] = { 'q' };
    // Ownership is offered here for an array on the stack, which would be fatal to free; with a
    // size of 0 the file system must leave it alone.
    ASSERT_TRUE(fs.CreateFileFromData("mem:/empty", none, 0, true));
    Entry empty(fs, "mem:/empty");
    EXPECT_TRUE(fs.Exists(empty.Data()));
    EXPECT_FALSE(fs.IsDir(empty.Data()));
    EXPECT_EQ(Read(fs, "mem:/empty"), "");

    // A folder node becomes a file.
    ASSERT_TRUE(MakeDir(fs, "mem:/was-folder"));
    ASSERT_TRUE(fs.CreateFileFromData("mem:/was-folder", borrowed, 3, false));
    EXPECT_EQ(Read(fs, "mem:/was-folder"), "abc");

    LogCapture log;
    // The root has to stay a folder, so the call fails and logs an error that mentions the root.
    EXPECT_FALSE(fs.CreateFileFromData("mem:/", borrowed, 3, false));
    EXPECT_TRUE(log.HasError("root"));
    Entry root(fs, "mem:/");
    EXPECT_TRUE(fs.IsDir(root.Data()));
}

// Passing true hands the buffer to the file system, and it is freed with the last reference to the
// content, whether that is the node or an open file. The test must not free it itself.
TEST(MemoryFileSystem, FileFromDataFreesAnOwnedBufferWithTheLastReference)
{
    MemoryFileSystem fs("mem:/");
    const size_t size = 256 * 1024;
    char* owned = static_cast<char*>(KORVA_MALLOC(kMemFile, size));
    std::memset(owned, 'o', size);
    // The allocator is looked up while the pointer is still valid, so that its byte count can be
    // compared later.
    BaseAllocator* allocator = GetMemoryManager().GetAllocatorContainingPtr(owned);
    ASSERT_NE(allocator, nullptr);
    ASSERT_TRUE(fs.CreateFileFromData("mem:/owned", owned, size, true));

    Entry reader(fs, "mem:/owned");
    ASSERT_TRUE(reader.Open(kReadPermission));
    Entry node(fs, "mem:/owned");
    ASSERT_TRUE(fs.Delete(node.Data(), false));

    // The open file still holds the buffer; closing it lets the buffer go.
    const size_t before = allocator->GetAllocatedMemorySize();
    EXPECT_EQ(reader.ReadAll(), std::string(size, 'o'));
    ASSERT_TRUE(reader.Close());
    // At least the buffer's size, because closing may free the file object and other small blocks
    // as well.
    EXPECT_GE(before - allocator->GetAllocatedMemorySize(), size);
}

// Unlike a borrowed buffer, an owned one grows on demand, and bytes that were never written must
// read as zeros.
TEST(MemoryFileSystem, OwnedBufferGrowsWithZerosBetweenTheOldEndAndTheWrite)
{
    SingleBlockMemoryFileData* data = KORVA_NEW(SingleBlockMemoryFileData, kMemFile)(kMemFile, nullptr, 4, false);
    EXPECT_EQ(data->Size(), 0u); // a size without data only reserves
    EXPECT_EQ(data->Write(0, 3, "abc"), 3u);
    // Starts seven bytes past the old end of 3, so bytes 3 to 9 become zeros and the size becomes
    // 12.
    EXPECT_EQ(data->Write(10, 2, "yz"), 2u);
    ASSERT_EQ(data->Size(), 12u);
    char read[12];
    ASSERT_EQ(data->Read(0, 12, read), 12u);
    // The length is given explicitly because the text contains null bytes, which would otherwise
    // end it after "abc".
    EXPECT_EQ(std::string(read, 12), std::string("abc\0\0\0\0\0\0\0yz", 12));

    // Shrinking to 2 cuts the 'c'; growing back to 5 must show a zero in its place.
    ASSERT_TRUE(data->SetLength(2));
    ASSERT_TRUE(data->SetLength(5));
    ASSERT_EQ(data->Read(0, 12, read), 5u);
    EXPECT_EQ(std::string(read, 5), std::string("ab\0\0\0", 5));
    data->Release(kMemFile);
}

// Goes through the global file system, where paths with the memory root must reach the memory
// handler whichever class opens them, and must stop doing so once it holds no files.
TEST(MemoryFileSystem, GlobalMemoryFilesReadThroughAccessorAndFileUntilTheLastIsDeleted)
{
    FileSystem& fs = GetFileSystem();
    fs.MountMemoryFileSystem();
    MemoryFileSystem* memory = fs.GetMemoryFileSystem();
    // Static because the buffer is borrowed by a file system that outlives this test, even if an
    // assertion ends the test early.
    static char level[] = "level zero bytes";
    // One less than the array size leaves out the terminating null, so the file has 16 bytes.
    ASSERT_TRUE(memory->CreateFileFromData("mem:/x/level0", level, sizeof(level) - 1, false));

    FileAccessor accessor;
    ASSERT_TRUE(accessor.Open("mem:/x/level0", kReadPermission));
    EXPECT_EQ(accessor.Size(), sizeof(level) - 1);
    char buffer[32] = {};
    uint64_t read = 0;
    ASSERT_TRUE(accessor.Read(5, buffer, read));
    EXPECT_EQ(std::string(buffer, (size_t)read), "level");
    EXPECT_TRUE(accessor.Close());

    File file;
    ASSERT_TRUE(file.Open(KorvaStr("mem:/X/Level0"), kReadPermission));
    // Reads from offset 6, just past "level ", so 10 of the 32 bytes asked for are available.
    EXPECT_EQ(file.Read(6, buffer, 32), 10u);
    EXPECT_EQ(std::string(buffer, 10), "zero bytes");
    EXPECT_TRUE(file.Close());

    FileSystemEntry entry("mem:/x/level0");
    EXPECT_TRUE(entry.Exists());
    EXPECT_TRUE(entry.Delete(false));
    // With its last file deleted, the memory file system no longer claims the path, and the lookup
    // falls back to the local handler.
    EXPECT_EQ(fs.GetHandlerForPath("mem:/x/level0"), (FileSystemHandler*)fs.LocalFileSystem());
}
