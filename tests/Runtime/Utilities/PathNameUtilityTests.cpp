/*
 * Checks the path helpers with tables of inputs and expected results, covering joining,
 * extensions, components, separators, prefixes, mount points and flattening. Functions that take
 * one string and return one share CheckTable; those with more arguments have a local Case table in
 * their test. The edge rows matter most, because they settle what happens to empty strings,
 * doubled slashes and leading or trailing separators.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/Utilities/PathNameUtility.h"

namespace
{
struct UnaryCase
{
    const char* input;
    const char* expected;
};

typedef KorvaStr (*UnaryFunction)(const KorvaStr&);

// Calls the function on each input and prints its name and the input on failure, since the line
// number alone would not tell which row failed.
void CheckTable(const char* name, UnaryFunction function, std::initializer_list<UnaryCase> cases)
{
    for (const UnaryCase& c : cases)
        EXPECT_STREQ(function(c.input).c_str(), c.expected) << name << "(\"" << c.input << "\")";
}
}

TEST(PathName, AppendPathNameJoinsWithExactlyOneSlash)
{
    struct Case { const char* a; const char* b; const char* expected; };
    // The results fit a rule that drops at most one slash from each side of the joint and then
    // adds one. "a//" and "//b" therefore become "a/" and "/b" and join to "a///b", so surplus
    // slashes are not collapsed. An empty side returns the other one with no slash added.
    const Case cases[] = {
        { "a/", "/b", "a/b" }, { "a", "b", "a/b" }, { "", "b", "b" }, { "a", "", "a" }, { "a/", "b", "a/b" },
        { "a", "/b", "a/b" }, { "/", "/", "/" }, { "a//", "//b", "a///b" },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(AppendPathName(c.a, c.b).c_str(), c.expected) << c.a << " + " << c.b;

    EXPECT_EQ(AppendPathNameExtension("file", "txt"), KorvaStr("file.txt"));
    // An empty extension adds no dot either.
    EXPECT_EQ(AppendPathNameExtension("file", ""), KorvaStr("file"));
}

TEST(PathName, ExtensionAndComponentTables)
{
    // Only a dot after the last slash counts, so "dir.old/file" has no extension. The last such
    // dot wins, and a leading dot counts too: ".hidden" is all extension, and deleting the
    // extension leaves nothing.
    CheckTable("GetPathNameExtension", GetPathNameExtension,
               { { "dir.old/file", "" }, { "archive.tar.gz", "gz" }, { "a/b.txt", "txt" }, { "name.", "" },
                 { "noext", "" }, { ".hidden", "hidden" } });
    CheckTable("DeletePathNameExtension", DeletePathNameExtension,
               { { "dir.old/file", "dir.old/file" }, { ".hidden", "" }, { "a/b.txt", "a/b" },
                 { "archive.tar.gz", "archive.tar" } });
    // The path is split at its last slash. A trailing slash therefore leaves an empty last
    // component, and deleting that component from "a/b/" removes only the slash.
    CheckTable("GetLastPathNameComponent", GetLastPathNameComponent,
               { { "a/b/", "" }, { "a/b", "b" }, { "file", "file" }, { "/", "" } });
    CheckTable("DeleteLastPathNameComponent", DeleteLastPathNameComponent,
               { { "/a", "" }, { "a/b/c", "a/b" }, { "file", "" }, { "a/b/", "a/b" } });
    // A single leading slash is removed, but "//a" keeps both of its slashes and a lone "/" stays
    // as it is.
    CheckTable("StandardizePathName", StandardizePathName,
               { { "/a", "a" }, { "//a", "//a" }, { "/", "/" }, { "a/b", "a/b" }, { "", "" } });
}

TEST(PathName, ConvertSeparatorsBothForms)
{
    // The conversion writes in place, so this has to be an array and not a pointer to a literal.
    char buffer[] = "C:\\dir\\file";
    ConvertSeparatorsToKorva(buffer);
    EXPECT_STREQ(buffer, "C:/dir/file");

    // Each backslash is replaced one for one: the doubled one becomes "//" and is not merged.
    KorvaStr text("\\a\\\\b/");
    ConvertSeparatorsToKorva(text);
    EXPECT_EQ(text, KorvaStr("/a//b/"));

    // A null pointer must be accepted. The cast selects the char* form over the one taking a
    // string object.
    ConvertSeparatorsToKorva(static_cast<char*>(nullptr));
}

TEST(PathName, FindSeparatedPathComponentsSkipsEmptyRuns)
{
    PathComponents parts = FindSeparatedPathComponents("//a//b/", 7, '/');
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], KorvaStr("a"));
    EXPECT_EQ(parts[1], KorvaStr("b"));

    // A length of 0 gives no components even though the text itself is not empty.
    EXPECT_TRUE(FindSeparatedPathComponents("abc", 0, '/').empty());

    // Only the given length is walked.
    parts = FindSeparatedPathComponents("ab:cd:ef", 4, ':');
    ASSERT_EQ(parts.size(), 2u);
    // Four characters are "ab:c", so the second component is cut short inside "cd".
    EXPECT_EQ(parts[1], KorvaStr("c"));
}

TEST(PathName, SkipPathPrefix)
{
    struct Case { const char* path; const char* prefix; bool exact; const char* expected; };
    const Case cases[] = {
        { "mem:///x/y", "mem:/", true, "x/y" },
        { "mem:/x", "archive:/", true, "mem:/x" },
        { "/a/mem:/Dir/File", "mem:", false, "Dir/File" },
        { "/a/b", "mem:", false, "a/b" }, // no prefix: only the leading '/' are skipped
        { "xmem:/a", "mem:/", true, "xmem:/a" },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(SkipPathPrefix(c.path, c.prefix, std::strlen(c.prefix), c.exact), c.expected) << c.path;
}

TEST(PathName, RemoveMountpoint)
{
    // A drive, a server with its share, or a device is cut off and the slash after it stays, so
    // the rest still looks rooted. Backslashes come out as slashes. "//server" has no share to end
    // the mount point, so it only loses its leading slashes.
    CheckTable("RemoveMountpoint", RemoveMountpoint,
               { { "//server/share/dir/file", "/dir/file" },
                 { "C:/a/b", "/a/b" },
                 { "C:\\a\\b", "/a/b" },
                 { "//?/C:/a/b", "/a/b" },
                 { "//?/UNC/server/share/dir", "/dir" },
                 { "//./device/x", "/x" },
                 { "//server", "server" },
                 { "//?/", "" },
                 { "a/b", "a/b" },
                 { "", "" } });
}

TEST(PathName, FlattenRelativePath)
{
    struct Case { const char* path; bool drop; const char* expected; };
    // In "a/./b/../c/" the dot is dropped and ".." cancels b, while the trailing slash survives,
    // giving "a/c/". In "a/../../x" the first ".." cancels a and the second finds nothing to
    // cancel, so it is kept. Setting drop removes such leading ".." parts and also a leading
    // slash. The drive in "C:\dir\..\f" goes, but the slash after it stays.
    const Case cases[] = {
        { "a/./b/../c/", false, "a/c/" },
        { "../x", false, "../x" },
        { "../x", true, "x" },
        { "/a/b", false, "/a/b" },
        { "/a/b", true, "a/b" },
        { "a/..", false, "" },
        { "a//b///c", false, "a/b/c" },
        { "../../x", false, "../../x" }, // a ".." never cancels a kept ".."
        { "../../x", true, "x" },
        { "a/../../x", false, "../x" },
        { "a/b/../../c", false, "c" },
        { "./.", false, "" },
        { "C:\\dir\\..\\f", false, "/f" },
        { "", false, "" },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(FlattenRelativePathAndRemoveMountpoint(c.path, c.drop).c_str(), c.expected)
            << c.path << " drop=" << c.drop;
}
