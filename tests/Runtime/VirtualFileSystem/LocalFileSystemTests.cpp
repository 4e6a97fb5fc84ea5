/*
 * Checks the local file handler against real files in a temporary folder. Most tests prepare files
 * with stdio or system calls, act through FileAccessor, FileSystemEntry or the handler from
 * GetFileSystem().LocalFileSystem(), and then look at the disk independently. The file system
 * object is global, so tests that change its current directory put the previous value back, and
 * the one that changes HOME restores that too. Expected results are mostly kept in tables, with
 * the case printed on failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <unistd.h>
#include <utime.h>

#include "Classes/Korva/DeviceSettings.h"
#include "Runtime/VirtualFileSystem/FileTestSupport.h"

using namespace filetest;

// Each row opens a file in a fresh folder, optionally writes, closes, and compares what is left on
// disk. Read-write keeps the old content and starts at the beginning, so "XY" over "abcdef" gives
// "XYcdef". Append starts at the end, and write drops the old content first. Only a plain read
// needs the file to exist; a permission value outside the known ones is refused and leaves the
// file untouched.
TEST(LocalFileSystem, OpenByPermissionAndFileState)
{
    struct Case
    {
        FilePermission permission;
        const char* existing; // null: no file
        bool opens;
        const char* write;
        const char* afterwards; // file content after close; "<missing>" when there is none
    };
    const Case cases[] = {
        { kReadPermission, nullptr, false, nullptr, "<missing>" },
        { kReadPermission, "abc", true, nullptr, "abc" },
        { kReadWritePermission, nullptr, true, "new", "new" },
        { kReadWritePermission, "abcdef", true, "XY", "XYcdef" },
        { kAppendPermission, "abc", true, "de", "abcde" },
        { kAppendPermission, nullptr, true, "de", "de" },
        { kWritePermission, "abcdef", true, "x", "x" },
        { static_cast<FilePermission>(7), "abc", false, nullptr, "abc" },
    };
    int index = 0;
    for (const Case& c : cases)
    {
        TempFolder temp;
        const std::string path = temp / "file";
        if (c.existing != nullptr)
        {
            ASSERT_TRUE(WriteText(path, c.existing));
        }

        FileAccessor file;
        EXPECT_EQ(file.Open(path.c_str(), c.permission), c.opens) << "case " << index;
        // Rows expected to fail to open never write, so their files must come out unchanged.
        if (c.write != nullptr && c.opens)
        {
            uint64_t written = 0;
            EXPECT_TRUE(file.Write(std::strlen(c.write), c.write, written)) << "case " << index;
            EXPECT_EQ(written, std::strlen(c.write));
        }
        // Close must succeed even for rows where Open failed and there is nothing to close.
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(ReadText(path), c.afterwards) << "case " << index;
        ++index;
    }
}

// Covers the difference between reads at the current position, which move it and fail at the end
// of the file, and reads at a given offset, which leave it alone and succeed with zero bytes past
// the end.
TEST(LocalFileSystem, ReadAndSeek)
{
    TempFolder temp;
    ASSERT_TRUE(WriteText(temp / "f", "0123456789"));
    FileAccessor file;
    ASSERT_TRUE(file.Open((temp / "f").c_str(), kReadPermission));
    LocalFileSystemHandler* local = GetFileSystem().LocalFileSystem();

    char buffer[16] = {};
    uint64_t count = 0;
    // Only three bytes follow offset 7, so a request for 10 succeeds with a count of 3.
    ASSERT_TRUE(file.Seek(7, kBeginning));
    EXPECT_TRUE(file.Read(10, buffer, count));
    EXPECT_EQ(std::string(buffer, count), "789");

    // At the end of the file a read at the current position fails with nothing read.
    count = 99;
    EXPECT_FALSE(file.Read(4, buffer, count));
    EXPECT_EQ(count, 0u);

    // Offsets are unsigned but act as signed: static_cast<uint64_t>(-3) from the end of ten bytes
    // lands on 7 and reads "78".
    struct SeekCase { uint64_t offset; int origin; const char* expected; };
    const SeekCase seeks[] = {
        { 2, 0, "23" }, // an unknown origin counts from the beginning
        { 2, kBeginning, "23" },
        { static_cast<uint64_t>(-3), kEnd, "78" },
        { static_cast<uint64_t>(-1), kCurrent, "12" }, // one back from position 2
    };
    for (const SeekCase& s : seeks)
    {
        // A relative seek needs a known start. From 2, one back is 1, so the two bytes read are
        // "12".
        if (s.origin == kCurrent)
        {
            ASSERT_TRUE(file.Seek(2, kBeginning));
        }
        ASSERT_TRUE(file.Seek(s.offset, static_cast<FileOrigin>(s.origin))) << s.origin;
        count = 0;
        ASSERT_TRUE(file.Read(2, buffer, count));
        EXPECT_EQ(std::string(buffer, count), s.expected) << s.origin;
    }
    // The last case started at 1 and read two bytes, leaving position 3.
    EXPECT_EQ(local->Position(file.Data()), 3u);

    // A read at a position does not depend on the current position.
    EXPECT_TRUE(file.Read(5, 3, buffer, count));
    EXPECT_EQ(std::string(buffer, count), "567");
    // Offset 20 lies past the ten bytes, yet this form of Read returns true with a count of 0,
    // unlike the read at the current position above.
    EXPECT_TRUE(file.Read(20, 3, buffer, count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(file.Size(), 10u);
    EXPECT_TRUE(file.Close());

    // An entry that was initialized but never opened: its position is 0 and closing it succeeds,
    // but seeking fails.
    FileEntryData closed;
    local->InitializeFileEntry(closed);
    EXPECT_EQ(local->Position(closed), 0u);
    EXPECT_TRUE(local->Close(closed));
    EXPECT_FALSE(local->Seek(closed, 0, kBeginning));
}

// Writes four bytes at the start and four beyond 2 GiB, then reopens the file to check size,
// reads, seeks and truncation. The gap is never written, so on file systems with sparse files it
// takes little disk space.
TEST(LocalFileSystem, OffsetsBeyond2GiB)
{
    TempFolder temp;
    const std::string path = temp / "sparse";
    // The value is 3221225489, above the signed 32-bit limit of 2147483647, so an offset squeezed
    // into a signed 32-bit integer would turn negative.
    const uint64_t far = (3ull << 30) + 17; // past both 2 GiB and 4 GiB wrap points for 32-bit offsets
    FileAccessor file;
    ASSERT_TRUE(file.Open(path.c_str(), kReadWritePermission));
    uint64_t count = 0;
    ASSERT_TRUE(file.Write(0, 4, "head", count));
    ASSERT_TRUE(file.Write(far, 4, "tail", count));
    ASSERT_TRUE(file.Close());

    // Read-write is used again because it keeps the content, while kWritePermission would truncate
    // it. Write access is still needed for SetLength below.
    ASSERT_TRUE(file.Open(path.c_str(), kReadWritePermission));
    EXPECT_EQ(file.Size(), far + 4);
    char buffer[8] = {};
    ASSERT_TRUE(file.Read(far, 4, buffer, count));
    EXPECT_EQ(std::string(buffer, count), "tail");
    ASSERT_TRUE(file.Read(0, 4, buffer, count));
    EXPECT_EQ(std::string(buffer, count), "head");

    // One byte past the start of "tail", so the next three bytes are "ail".
    ASSERT_TRUE(file.Seek(far + 1, kBeginning));
    EXPECT_EQ(GetFileSystem().LocalFileSystem()->Position(file.Data()), far + 1);
    ASSERT_TRUE(file.Read(3, buffer, count));
    EXPECT_EQ(std::string(buffer, count), "ail");

    LocalFileSystemHandler* local = GetFileSystem().LocalFileSystem();
    // Cuts the last two bytes of "tail" through the open file; the size must follow at once.
    EXPECT_TRUE(local->SetLength(file.Data(), far + 2));
    EXPECT_EQ(file.Size(), far + 2);
    EXPECT_TRUE(file.Close());
}

// Target gives the text stored in a link, unresolved: "real" comes back as written, not as a full
// path. For a path that is not a link it succeeds and gives the path itself.
TEST(LocalFileSystem, TargetOfLinksAndPlainPaths)
{
    TempFolder temp;
    ASSERT_TRUE(WriteText(temp / "real", "x"));
    ASSERT_EQ(symlink("real", (temp / "link").c_str()), 0);
    const std::string longTarget(1100, 'l');
    // symlink does not check that its target exists, so a link with 1100 characters of text can be
    // made without any such file.
    ASSERT_EQ(symlink(longTarget.c_str(), (temp / "long").c_str()), 0);

    LocalFileSystemHandler* local = GetFileSystem().LocalFileSystem();
    FileSystemEntry target;

    FileSystemEntry link((temp / "link").c_str());
    EXPECT_TRUE(local->IsSymLink(link.Data()));
    EXPECT_TRUE(local->Target(link.Data(), target));
    EXPECT_STREQ(target.Path(), "real");

    FileSystemEntry plain((temp / "real").c_str());
    EXPECT_FALSE(local->IsSymLink(plain.Data()));
    EXPECT_TRUE(local->Target(plain.Data(), target));
    EXPECT_EQ(std::string(target.Path()), temp / "real");

    FileSystemEntry tooLong((temp / "long").c_str());
    // A link text this long must make Target fail rather than hand back a shortened path.
    EXPECT_FALSE(local->Target(tooLong.Data(), target));
}

// Recursive deletion must remove hidden files too, since a folder with anything left in it can't
// be removed, and must treat links as entries to unlink, never as folders to enter.
TEST(LocalFileSystem, DeleteTreesAndLinks)
{
    TempFolder temp;
    ASSERT_EQ(mkdir((temp / "tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((temp / "tree/sub").c_str(), 0755), 0);
    ASSERT_TRUE(WriteText(temp / "tree/a", "a"));
    ASSERT_TRUE(WriteText(temp / "tree/sub/.b", "b"));
    ASSERT_EQ(mkdir((temp / "target").c_str(), 0755), 0);
    ASSERT_TRUE(WriteText(temp / "target/kept", "k"));
    // A link inside the tree to a folder outside it. If deletion followed the link, target/kept
    // would be lost.
    ASSERT_EQ(symlink((temp / "target").c_str(), (temp / "tree/linked").c_str()), 0);

    FileSystemEntry tree((temp / "tree").c_str());
    // Without the recursive argument a folder with contents is refused, and nothing inside it may
    // be touched.
    EXPECT_FALSE(tree.Delete(false));
    EXPECT_TRUE(PathExists(temp / "tree/a"));

    EXPECT_TRUE(tree.Delete(true));
    EXPECT_FALSE(PathExists(temp / "tree"));
    EXPECT_EQ(ReadText(temp / "target/kept"), "k");

    // Same rule when the path given to Delete is itself a link: the link goes and the folder
    // behind it stays.
    ASSERT_EQ(symlink((temp / "target").c_str(), (temp / "direct").c_str()), 0);
    FileSystemEntry direct((temp / "direct").c_str());
    EXPECT_TRUE(direct.Delete(true));
    EXPECT_FALSE(PathExists(temp / "direct"));
    EXPECT_EQ(ReadText(temp / "target/kept"), "k");
}

// Builds visible and hidden files and folders on two levels and checks which of them each flag
// leaves out.
TEST(LocalFileSystem, EnumerateFlags)
{
    TempFolder temp;
    ASSERT_TRUE(WriteText(temp / "f", "1"));
    ASSERT_TRUE(WriteText(temp / ".h", "2"));
    ASSERT_EQ(mkdir((temp / "d").c_str(), 0755), 0);
    ASSERT_TRUE(WriteText(temp / "d/inner", "3"));
    ASSERT_TRUE(WriteText(temp / "d/.hinner", "4"));
    ASSERT_EQ(mkdir((temp / ".hd").c_str(), 0755), 0);
    ASSERT_TRUE(WriteText(temp / ".hd/x", "5"));

    typedef std::set<std::string> Names;
    struct Case { int flags; Names flat; Names recursive; };
    // By effect, 2 drops hidden files, 4 hidden folders, 8 visible files, 0x10 visible folders and
    // 0x20 every name that starts with a dot. A dropped folder is not walked either: with 4, both
    // ".hd" and ".hd/x" disappear, while with 2 ".hd/x" stays because its own name is not hidden.
    const Case cases[] = {
        { 0, { "f", ".h", "d", ".hd" }, { "f", ".h", "d", "d/inner", "d/.hinner", ".hd", ".hd/x" } },
        { 2, { "f", "d", ".hd" }, { "f", "d", "d/inner", ".hd", ".hd/x" } },
        { 4, { "f", ".h", "d" }, { "f", ".h", "d", "d/inner", "d/.hinner" } },
        { 8, { ".h", "d", ".hd" }, { ".h", "d", "d/.hinner", ".hd" } },
        { 0x10, { "f", ".h", ".hd" }, { "f", ".h", ".hd", ".hd/x" } },
        { 0x20, { "f", "d" }, { "f", "d", "d/inner" } },
    };
    for (const Case& c : cases)
    {
        for (bool recursive : { false, true })
        {
            FileEntryInfoArray list(kMemDynamicArray);
            ASSERT_TRUE(GetFileSystem().Enumerate(temp.Path().c_str(), list, recursive,
                                                  static_cast<FileEnumerationFlag>(c.flags)));
            // Collected in a set because the order in which a folder's entries are read from disk
            // is not fixed.
            Names names;
            for (size_t i = 0; i < list.size(); ++i)
            {
                // Cuts the folder and the slash after it, so "<temp>/d/inner" becomes "d/inner".
                const std::string name = std::string(list[i].path).substr(temp.Path().size() + 1);
                names.insert(name);
                // Hidden is decided by the last component alone: "d/.hinner" is hidden, ".hd/x" is
                // not.
                const std::string last = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
                EXPECT_EQ(list[i].isDirectory, name == "d" || name == ".hd") << name;
                EXPECT_EQ(list[i].isHidden, last[0] == '.') << name;
                EXPECT_FALSE(list[i].isSymLink);
                EXPECT_NE(list[i].time.seconds, 0u);
            }
            EXPECT_EQ(names, recursive ? c.recursive : c.flat) << "flags " << c.flags << " recursive " << recursive;
        }
    }

    FileEntryInfoArray list(kMemDynamicArray);
    EXPECT_FALSE(GetFileSystem().Enumerate((temp / "missing").c_str(), list, false));
    EXPECT_EQ(list.size(), 0u);
}

// The link d/up points back to the temporary folder, so a walk that followed links would go round
// through d/up/d/up. Just two entries are expected, d and d/up.
TEST(LocalFileSystem, EnumerateListsLinkedFoldersWithoutWalkingThem)
{
    TempFolder temp;
    ASSERT_EQ(mkdir((temp / "d").c_str(), 0755), 0);
    ASSERT_EQ(symlink("..", (temp / "d/up").c_str()), 0); // a cycle

    FileEntryInfoArray list(kMemDynamicArray);
    ASSERT_TRUE(GetFileSystem().Enumerate(temp.Path().c_str(), list, true));
    ASSERT_EQ(list.size(), 2u);
    // Either entry may come first, so the link is found by its path.
    const FileEntryInfo& link = std::string(list[0].path) == temp / "d/up" ? list[0] : list[1];
    EXPECT_EQ(std::string(link.path), temp / "d/up");
    EXPECT_TRUE(link.isSymLink);
    // The link is reported as a folder because its target is one, even though it isn't entered.
    EXPECT_TRUE(link.isDirectory);
}

// An flock lock belongs to the open file description, not the process, so a lock taken here
// through a separate open conflicts with the one IsLocked attempts, and no second process is
// needed.
TEST(LocalFileSystem, IsLockedSeesAnotherHoldersLock)
{
    TempFolder temp;
    ASSERT_EQ(mkdir((temp / "d").c_str(), 0755), 0);
    ASSERT_TRUE(WriteText(temp / "d/f", "x"));
    FileSystemEntry file((temp / "d/f").c_str());
    FileSystemEntry folder((temp / "d").c_str());
    FileSystemEntry missing((temp / "none").c_str());

    EXPECT_FALSE(file.IsLocked());
    EXPECT_FALSE(folder.IsLocked());
    EXPECT_FALSE(missing.IsLocked());

    const int descriptor = open((temp / "d/f").c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(flock(descriptor, LOCK_EX), 0);
    EXPECT_TRUE(file.IsLocked());
    // A folder counts as locked while a file inside it is.
    EXPECT_TRUE(folder.IsLocked());
    flock(descriptor, LOCK_UN);
    close(descriptor);
    EXPECT_FALSE(file.IsLocked());
}

// Checks the time, name and parent queries, including their answers for a missing file and for
// paths that exist only as text.
TEST(LocalFileSystem, MetadataAndNames)
{
    TempFolder temp;
    ASSERT_TRUE(WriteText(temp / "f", "x"));
    struct utimbuf times = { 1234567, 1234567 };
    // Sets a known modification time in whole seconds, which must come back unchanged in
    // DateTime::seconds.
    ASSERT_EQ(utime((temp / "f").c_str(), &times), 0);

    LocalFileSystemHandler* local = GetFileSystem().LocalFileSystem();
    FileSystemEntry file((temp / "f").c_str());
    const DateTime modified = local->LastModified(file.Data());
    EXPECT_EQ(modified.seconds, 1234567u);
    EXPECT_EQ(modified.highWord, 0);
    EXPECT_EQ(modified.lowWord, 0);
    FileSystemEntry missing((temp / "none").c_str());
    // A missing file gives a default DateTime instead of an error.
    EXPECT_EQ(local->LastModified(missing.Data()), DateTime());
    EXPECT_FALSE(local->IsHidden(file.Data()));
    EXPECT_STREQ(local->Name(), "Local");
    // The result depends on the second argument: false succeeds for an existing file, true fails
    // for the same file, and a missing file fails even with false.
    EXPECT_TRUE(local->MakeLocal(file.Data(), false));
    EXPECT_FALSE(local->MakeLocal(file.Data(), true));
    EXPECT_FALSE(local->MakeLocal(missing.Data(), false));

    struct ParentCase { const char* path; bool found; const char* parent; const char* filename; };
    // Parent and Filename both split the text without touching the disk. Backslash counts as a
    // separator. A trailing slash gives an empty filename but is skipped when looking for the
    // parent, so "/a/b/" has the parent "/a". "/a" has an empty parent that still counts as found,
    // while "a" and "/" have none.
    const ParentCase cases[] = {
        { "/a/b/", true, "/a", "" },
        { "/a/b", true, "/a", "b" },
        { "a\\b", true, "a", "b" },
        { "/a", true, "", "a" },
        { "a", false, "", "a" },
        { "/", false, "", "" },
    };
    for (const ParentCase& c : cases)
    {
        FileEntryData data;
        data.SetPath(c.path);
        KorvaStr parent;
        EXPECT_EQ(local->Parent(data, parent), c.found) << c.path;
        if (c.found)
        {
            EXPECT_EQ(Str(parent), c.parent) << c.path;
        }
        EXPECT_STREQ(local->Filename(data), c.filename) << c.path;
    }
}

// Both names are relative, so the move only works if source and destination are resolved against
// the current directory set here.
TEST(LocalFileSystem, RenameResolvesRelativePathsAgainstTheCurrentDirectory)
{
    TempFolder temp;
    ASSERT_TRUE(WriteText(temp / "from", "x"));
    LocalFileSystemHandler* local = GetFileSystem().LocalFileSystem();
    const KorvaStr previous = GetFileSystem().SetCurrentDirectory(KorvaStr(temp.Path().c_str()));
    FileEntryData from;
    from.SetPath("from");
    FileEntryData to;
    to.SetPath("to");
    EXPECT_TRUE(local->AtomicMove(from, to));
    // Put back before the check, because the setting is global and the temporary folder is about
    // to be removed.
    GetFileSystem().SetCurrentDirectory(previous);
    EXPECT_EQ(ReadText(temp / "to"), "x");
}

// A relative current directory is stored as a full path, joined to the process's working folder.
// build/Data need not exist, as only the path text is compared.
TEST(LocalFileSystem, ARelativeCurrentDirectoryIsTakenAgainstTheWorkingFolder)
{
    char working[4096];
    ASSERT_NE(nullptr, getcwd(working, sizeof(working)));
    const KorvaStr previous = GetFileSystem().SetCurrentDirectory("build/Data");
    const std::string expected = std::string(working) + "/build/Data";
    EXPECT_EQ(std::string(GetFileSystem().CurrentDirectory().c_str()), expected);
    // Making a path absolute twice gives the same path.
    const KorvaStr once = GetFileSystem().ToAbsolute("mainData");
    EXPECT_EQ(std::string(once.c_str()), expected + "/mainData");
    EXPECT_EQ(std::string(GetFileSystem().ToAbsolute(once.c_str()).c_str()), expected + "/mainData");
    GetFileSystem().SetCurrentDirectory(previous);
}

// The handler's application path and folder are both the directory from KorvaApplicationDir, and
// the contents and managed paths are fixed subfolders of it.
TEST(LocalFileSystem, ApplicationFolders)
{
    LocalFileSystemHandler* local = GetFileSystem().LocalFileSystem();
    const std::string application = KorvaApplicationDir();
    ASSERT_FALSE(application.empty());
    EXPECT_EQ(Str(local->GetApplicationPath()), application);
    EXPECT_EQ(Str(local->GetApplicationFolder()), application);
    EXPECT_EQ(Str(local->GetApplicationContentsPath()), application + "/Data");
    EXPECT_EQ(Str(local->GetApplicationManagedPath()), application + "/Data/Managed");
}

// The configuration folder is derived from HOME, created on first request, and shared by
// GetUserConfigFolder and GetUserAppDataFolder.
TEST(LocalFileSystem, UserConfigFolder)
{
    TempFolder temp;
    const char* home = std::getenv("HOME");
    // Copied into a string, because the pointer from getenv may no longer be valid once the
    // variable is changed.
    const std::string savedHome = home != nullptr ? home : "";
    LocalFileSystemHandler* local = GetFileSystem().LocalFileSystem();

    // An unset and an empty HOME are tested apart; both must give an empty path.
    unsetenv("HOME");
    EXPECT_EQ(Str(local->GetUserConfigFolder()), "");
    setenv("HOME", "", 1);
    EXPECT_EQ(Str(local->GetUserConfigFolder()), "");

    // The test makes .config itself, leaving just the last folder for the handler to create.
    ASSERT_EQ(mkdir((temp / ".config").c_str(), 0755), 0);
    setenv("HOME", temp.Path().c_str(), 1);
    const std::string expected = temp / ".config/korva3d";
    testing::internal::CaptureStdout();
    EXPECT_EQ(Str(local->GetUserConfigFolder()), expected);
    EXPECT_EQ(Str(local->GetUserAppDataFolder()), expected);
    const std::string console = testing::internal::GetCapturedStdout();
    // The message appears once for two calls: the first creates the folder, the second finds it
    // already there.
    EXPECT_EQ(console, "Creating user config folder: " + expected + "\n");

    struct stat info;
    ASSERT_EQ(stat(expected.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Only the owner may enter the folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Setting HOME to "" would not be the same as leaving it unset, so a variable that was absent
    // is removed again.
    if (home != nullptr)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}
