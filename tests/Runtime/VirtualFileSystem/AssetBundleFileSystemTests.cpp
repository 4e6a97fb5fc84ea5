/*
 * Checks that paths starting with "archive:/" are redirected to the real paths registered for
 * them, using two small files in the memory file system as targets. The archive handler only
 * rewrites the path; opening and reading are then done by the handler of the real path. The
 * handler is one shared object and its registrations are not removed between tests, so each test
 * uses a CAB number of its own.
 */
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "Runtime/VirtualFileSystem/AssetBundleFileSystem.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/LocalFileSystemiPhone.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem.h"

namespace
{
// The two marker texts tell a failed open from a failed read, and both from an empty file, which
// skips Read and gives an empty string. The text is cut to the number of bytes actually read.
std::string ReadAll(const char* path)
{
    FileAccessor file;
    if (!file.Open(path, kReadPermission))
        return "<unopened>";
    std::string text((size_t)file.Size(), '\0');
    uint64_t read = 0;
    if (!text.empty() && !file.Read(0, text.size(), &text[0], read))
        return "<unread>";
    text.resize((size_t)read);
    return text;
}

// Claims every archive path, to see which of two handlers was mounted last.
class ArchiveClaimer : public LocalFileSystemiPhone
{
public:
    // Only a prefix counts, so paths with "archive:/" further inside are left to other handlers.
    bool CanHandle(const char* path) override { return std::string(path).rfind("archive:/", 0) == 0; }
};

class AssetBundleFileSystemTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the files are created, and is needed for every test because deleting the
        // last memory file unmounts the memory file system again.
        GetFileSystem().MountMemoryFileSystem();
        ASSERT_TRUE(Memory().CreateFileFromData("mem:/x/level0", m_Level0, 6, false));
        ASSERT_TRUE(Memory().CreateFileFromData("mem:/x/level1", m_Level1, 6, false));
    }
    void TearDown() override
    {
        FileSystemEntry("mem:/x/level0").Delete(false);
        FileSystemEntry("mem:/x/level1").Delete(false);
    }

    static MemoryFileSystem& Memory() { return *GetFileSystem().GetMemoryFileSystem(); }

    // Six characters and the terminator; the files are created with length 6, so the terminator is
    // not part of their content. The arrays live until after TearDown has deleted the files.
    char m_Level0[7] = "level0";
    char m_Level1[7] = "level1";
};
}

TEST_F(AssetBundleFileSystemTest, ArchivePathReadsTheRedirectedFile)
{
    AssetBundleFileSystem* archive = GetAssetBundleFileSystem();
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive, GetAssetBundleFileSystem());
    EXPECT_STREQ(archive->Name(), "ArchiveRedirect");
    EXPECT_EQ(archive->GetRoot(), "archive:/");

    archive->AddPath("archive:/CAB-1/level0", "mem:/x/level0");
    EXPECT_TRUE(archive->IsMounted());
    EXPECT_EQ(GetFileSystem().GetHandlerForPath("archive:/CAB-1/level0"), archive);

    // An extra slash after the prefix has to lead to the same registration.
    for (const char* path : { "archive:/CAB-1/level0", "archive://CAB-1/level0" })
    {
        FileSystemEntry entry(path);
        EXPECT_STREQ(entry.Path(), "mem:/x/level0") << path;
        EXPECT_EQ(entry.Data().handler, &Memory()) << path;
        EXPECT_EQ(entry.Data().ioHandler, &Memory()) << path;
        EXPECT_TRUE(entry.Exists()) << path;
        EXPECT_EQ(ReadAll(path), "level0") << path;

        // The handler itself answers nothing about files.
        EXPECT_FALSE(archive->Exists(entry.Data()));
    }

    // A later registration replaces the real path.
    archive->AddPath("archive:/CAB-1/level0", "mem:/x/level1");
    EXPECT_EQ(ReadAll("archive:/CAB-1/level0"), "level1");
}

TEST_F(AssetBundleFileSystemTest, UnregisteredArchivePathGoesToTheLocalHandlerUnchanged)
{
    AssetBundleFileSystem* archive = GetAssetBundleFileSystem();
    archive->AddPath("archive:/CAB-2/level0", "mem:/x/level0");

    FileSystemEntry entry("archive:/CAB-2/missing");
    EXPECT_STREQ(entry.Path(), "archive:/CAB-2/missing");
    // Without a registration the path is neither rewritten nor claimed by the archive handler, so
    // the open simply fails in the local file system.
    EXPECT_EQ(entry.Data().handler, GetFileSystem().LocalFileSystem());
    EXPECT_FALSE(entry.Exists());
    EXPECT_EQ(ReadAll("archive:/CAB-2/missing"), "<unopened>");

    // The prefix goes together with all slashes after it. In the next line the path does not start
    // with the prefix, so only its leading slash is removed.
    EXPECT_EQ(archive->GetRelativeFileSystemPath("archive:///a/b"), "a/b");
    EXPECT_EQ(archive->GetRelativeFileSystemPath("/archive:/a"), "archive:/a");
    EXPECT_TRUE(archive->IsAbsoluteFilePath("archive:/a"));
    EXPECT_FALSE(archive->CanHandle("/data/archive:/a"));
    EXPECT_EQ(archive->ToAbsolute("a/b"), "archive:/a/b");
    // A path that already has the prefix must not get it a second time.
    EXPECT_EQ(archive->ToAbsolute("archive:/a"), "archive:/a");
}

TEST_F(AssetBundleFileSystemTest, HandlerIsMountedOnlyByTheFirstRegistration)
{
    AssetBundleFileSystem* archive = GetAssetBundleFileSystem();
    archive->AddPath("archive:/CAB-3/level0", "mem:/x/level0");

    // Mounted after the archive handler, the claimer answers from now on unless the archive handler is mounted
    // again.
    ArchiveClaimer claimer;
    GetFileSystem().MountHandler(&claimer);
    archive->AddPath("archive:/CAB-3/level1", "mem:/x/level1");
    EXPECT_EQ(GetFileSystem().GetHandlerForPath("archive:/CAB-3/level1"), &claimer);
    // The claimer lives on the stack, so it has to be unmounted before the test ends. The
    // registration made while it was mounted is still in the table and works at once.
    GetFileSystem().UnmountHandler(&claimer);
    EXPECT_EQ(ReadAll("archive:/CAB-3/level1"), "level1");
}

TEST_F(AssetBundleFileSystemTest, RealPathsAreCutAndUnusableRegistrationsRefused)
{
    AssetBundleFileSystem* archive = GetAssetBundleFileSystem();
    // 5 + 1100 = 1105 characters, more than an entry can hold; the last place is kept for the
    // terminator.
    const std::string longPath = "mem:/" + std::string(1100, 'p');
    archive->AddPath("archive:/CAB-4/long", longPath.c_str());
    FileSystemEntry entry("archive:/CAB-4/long");
    EXPECT_EQ(std::string(entry.Path()), longPath.substr(0, kFileSystemPathLength - 1));

    // The table's own markers and paths that lead back into the archive cannot be registered.
    LogCapture log;
    archive->AddPath("archive:/", "mem:/x/level0");
    archive->AddPath("archive:/<>", "mem:/x/level0");
    archive->AddPath("archive:/CAB-4/loop", "archive:/CAB-4/loop");
    EXPECT_EQ(log.Lines().size(), 3u);
    EXPECT_TRUE(log.HasError("Cannot redirect the archive path archive:/CAB-4/loop"));
    // A path redirected to itself would never resolve to a file; refused, it stays as it was and
    // does not open.
    EXPECT_STREQ(FileSystemEntry("archive:/CAB-4/loop").Path(), "archive:/CAB-4/loop");
    EXPECT_EQ(ReadAll("archive:/CAB-4/loop"), "<unopened>");
}
