/*
 * Runs the path-based file helpers against a real temporary tree: whole-file reads and writes,
 * existence queries, folder creation, moves and the cache folder. Results are cross-checked with
 * the test support functions, so a helper is not judged by its own answer alone. Several tests
 * change process-wide state, namely the two current directories, the captured standard output or
 * an environment variable, and undo it before they end.
 */
#include <gtest/gtest.h>

#include "Runtime/File/FileUtilities.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/VirtualFileSystem/FileTestSupport.h"

using namespace filetest;

namespace
{
// Bridges the std::string paths that TempFolder builds to the KorvaStr parameters of the helpers.
KorvaStr K(const std::string& text)
{
    return KorvaStr(text.c_str());
}
}

TEST(FileUtilities, ReadAndWriteWholeFiles)
{
    TempFolder temp;
    ASSERT_TRUE(WriteBytesToFile("payload", 7, K(temp / "w")));
    EXPECT_EQ(ReadText(temp / "w"), "payload");
    EXPECT_EQ(GetFileLength(K(temp / "w")), 7);

    KorvaStr text("untouched");
    EXPECT_TRUE(ReadStringFromFile(text, K(temp / "w")));
    EXPECT_EQ(Str(text), "payload");

    ASSERT_TRUE(WriteText(temp / "empty", ""));
    // Filled beforehand to show that reading an empty file succeeds and clears the string, whereas
    // the missing file below fails and leaves the string as it was.
    text = "something";
    EXPECT_TRUE(ReadStringFromFile(text, K(temp / "empty")));
    EXPECT_EQ(Str(text), "");

    text = "untouched";
    EXPECT_FALSE(ReadStringFromFile(text, K(temp / "missing")));
    EXPECT_EQ(Str(text), "untouched");

    char buffer[4] = {};
    // Offset 3 skips "pay", so the four bytes read are "load".
    EXPECT_TRUE(ReadFromFile(K(temp / "w"), buffer, 3, 4));
    EXPECT_EQ(std::string(buffer, 4), "load");
    EXPECT_FALSE(ReadFromFile(K(temp / "missing"), buffer, 0, 4));

    // Missing parent folders are not created by a write.
    EXPECT_FALSE(WriteBytesToFile("x", 1, K(temp / "no/such/folder/file")));
    // A null pointer is accepted together with length 0, and an empty file is still created.
    EXPECT_TRUE(WriteBytesToFile(nullptr, 0, K(temp / "zero")));
    EXPECT_EQ(ReadText(temp / "zero"), "");
}

TEST(FileUtilities, ExistenceQueries)
{
    TempFolder temp;
    ASSERT_TRUE(WriteText(temp / "f", "x"));
    ASSERT_EQ(mkdir((temp / "d").c_str(), 0755), 0);

    struct Case { std::string path; bool file; bool folder; };
    const Case cases[] = { { temp / "f", true, false }, { temp / "d", false, true }, { temp / "none", false, false } };
    for (const Case& c : cases)
    {
        EXPECT_EQ(IsFileCreated(K(c.path)), c.file) << c.path;
        EXPECT_EQ(IsDirectoryCreated(K(c.path)), c.folder) << c.path;
    }
    EXPECT_TRUE(IsAbsoluteFilePath(K(temp.Path())));
    EXPECT_FALSE(IsAbsoluteFilePath("relative"));

    // Relative paths are resolved against the file system's current directory.
    ScopedDirectories directories("/", temp.Path());
    // The process itself stands in "/" here, so "f" can be found only through the file system's
    // own current directory.
    EXPECT_EQ(Str(PathToAbsolutePath("f")), temp / "f");
    EXPECT_TRUE(IsFileCreated("f"));
    EXPECT_TRUE(IsDirectoryCreated("d"));

    PathSet contents;
    EXPECT_TRUE(GetFolderContentsAtPath(K(temp.Path()), contents));
    EXPECT_EQ(contents, (PathSet{ K(temp / "d"), K(temp / "f") }));
    // A folder that does not exist is still reported as success, so callers cannot use this result
    // as an existence test.
    EXPECT_TRUE(GetFolderContentsAtPath(K(temp / "none"), contents));

    EXPECT_TRUE(DeleteFileOrDirectory(K(temp / "d")));
    EXPECT_FALSE(PathExists(temp / "d"));
    EXPECT_FALSE(IsFileOrDirectoryInUse(K(temp / "f")));
    EXPECT_TRUE(SetFileFlags(K(temp / "f"), 1, 1));
}

TEST(FileUtilities, CreateDirectory)
{
    TempFolder temp;
    ASSERT_TRUE(WriteText(temp / "file", "x"));

    // Output is captured separately for each outcome: a file in the way fails silently, an
    // existing folder counts as success, and a missing parent fails with a message.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CreateDirectory(K(temp / "file")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    EXPECT_TRUE(CreateDirectory(K(temp / "new")));
    EXPECT_TRUE(CreateDirectory(K(temp / "new")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(IsFolder(temp / "new"));

    testing::internal::CaptureStdout();
    EXPECT_FALSE(CreateDirectory(K(temp / "missing/child")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CreateDirectory '" + (temp / "missing/child") + "' failed: \n");
}

TEST(FileUtilities, CreateDirectoryRecursive)
{
    TempFolder temp;
    // The prefix has no trailing slash, so the creation of "rec" itself is recorded along with the
    // folders below it.
    RecordingHandler recorder(temp / "rec");
    ScopedMount mount(&recorder);

    EXPECT_TRUE(CreateDirectoryRecursive(K(temp / "rec/a/b/c")));
    // Parents come before children, since a folder can be made only once its parent exists.
    EXPECT_EQ(recorder.createdFolders,
              (std::vector<std::string>{ temp / "rec", temp / "rec/a", temp / "rec/a/b", temp / "rec/a/b/c" }));
    EXPECT_TRUE(IsFolder(temp / "rec/a/b/c"));
    EXPECT_TRUE(CreateDirectoryRecursive(K(temp / "rec/a/b/c")));

    ASSERT_TRUE(WriteText(temp / "blocker", "x"));
    // A plain file stops the creation both as the last component and as an ancestor of the
    // requested folder.
    EXPECT_FALSE(CreateDirectoryRecursive(K(temp / "blocker")));
    EXPECT_FALSE(CreateDirectoryRecursive(K(temp / "blocker/sub/deeper")));
}

TEST(FileUtilities, CreateDirectoryRecursiveOfASingleComponent)
{
    TempFolder temp;
    {
        // Relative, with an empty current directory: the folder is made in the process's folder.
        ScopedDirectories directories(temp.Path(), "");
        EXPECT_TRUE(CreateDirectoryRecursive("single"));
    }
    EXPECT_TRUE(IsFolder(temp / "single"));

    // Absolute, directly below the root: the result says whether the folder is there (it may not be writable).
    const std::string top = "/korva-files-" + std::to_string(getpid());
    const bool created = CreateDirectoryRecursive(K(top));
    EXPECT_EQ(created, IsFolder(top));
    // This folder lies outside the temporary one, so it has to be removed by hand.
    if (created)
        rmdir(top.c_str());
}

TEST(FileUtilities, MoveFileOrDirectory)
{
    struct Case
    {
        const char* from;
        const char* to;
        bool result;
        const char* movedTo; // where the content is afterwards
    };
    // Data and data must be two distinct folders, so the test needs a case-sensitive disk;
    // elsewhere the second mkdir below fails.
    const Case cases[] = {
        { "Data/a.txt", "data/A.TXT", true, "data/A.TXT" },      // case-only rename skips the folder test
        { "Data/a.txt", "data/b.txt", false, "Data/a.txt" },     // a folder already there
        { "Data/a.txt", "nowhere/a.txt", false, "Data/a.txt" },  // no parent folder
        { "Data/a.txt", "data/c.txt", true, "data/c.txt" },
        { "Data/a.txt", "top.txt", true, "top.txt" },            // relative destination without a folder
    };
    for (const Case& c : cases)
    {
        // The tree is rebuilt for each case because a successful move changes it.
        TempFolder temp;
        ASSERT_EQ(mkdir((temp / "Data").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((temp / "data").c_str(), 0755), 0);
        // A folder occupies this destination just as one occupies data/b.txt, yet the move here is
        // expected to succeed because source and destination differ only in case.
        ASSERT_EQ(mkdir((temp / "data/A.TXT").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((temp / "data/b.txt").c_str(), 0755), 0);
        ASSERT_TRUE(WriteText(temp / "Data/a.txt", "content"));

        ScopedDirectories directories(temp.Path(), temp.Path());
        EXPECT_EQ(MoveFileOrDirectory(c.from, c.to), c.result) << c.to;
        // For a refused move movedTo is the source path, so this also proves that the content was
        // left in place.
        EXPECT_EQ(ReadText(temp / c.movedTo), "content") << c.to;
        if (c.result)
        {
            EXPECT_FALSE(PathExists(temp / c.from)) << c.to;
        }
    }
}

TEST(FileUtilities, TemporaryCachePathIsCreated)
{
    TempFolder temp;
    // Set before the first query: the shell keeps the folder it reports.
    setenv("XDG_CACHE_HOME", (temp / "cache").c_str(), 1);
    const std::string path = Str(GetTemporaryCachePathApplicationSpecific());
    ASSERT_FALSE(path.empty());
    // Compares just the leading characters: the result must lie below the cache folder, while the
    // rest of the path is left open.
    EXPECT_EQ(path.compare(0, (temp / "cache/").size(), temp / "cache/"), 0) << path;
    EXPECT_TRUE(IsFolder(path));
    unsetenv("XDG_CACHE_HOME");
}
