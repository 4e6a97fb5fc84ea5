/*
 * Checks the parsing of web streams, and the hash, CRC and output folder helpers around it,
 * against bytes built by webstreamfixture. The header tests pass a byte range to ParseStreamHeader
 * and read its result: 0 for a parsed header, 1 when more data is needed, 2 for a refused one. The
 * directory tests call ParseDirectoryHeaders on a RecordingFileStream whose total size of 1,000
 * bounds the entries' ranges. A directory fails in two ways with the same error text, so the tests
 * also look at IsDirectoryRefused and the log to tell an incomplete one from a refused one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "PlatformDependent/CommonWebPlugin/FileStream.h"
#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"
#include "PlatformDependent/CommonWebPlugin/WebStreamFixture.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

using webstreamfixture::Bytes;
using webstreamfixture::HeaderFields;

namespace
{
const char kDirectoryError[] = "Invalid Korva Web File (Can't read Directory).";

// The length is separate from the buffer so that a test can offer any prefix of a header; it must
// not exceed bytes.size(), because the end pointer is computed from it unchecked.
int Parse(const Bytes& bytes, size_t length, KorvaWebStreamHeader& header)
{
    return ParseStreamHeader(header, bytes.data(), bytes.data() + length);
}

struct CompleteHeaderCase
{
    const char* label;
    HeaderFields fields;
    // Kept apart from fields.completeFileSize, since a version 1 header is given that value too
    // but does not carry it.
    uint32_t expectedCompleteSize;
};

// The values differ from field to field, so a parser that swaps two fields fails a comparison. The
// four bytes of 0x01020304 differ as well: read in the wrong byte order it would come out as
// 0x04030201.
HeaderFields Fields(const char* signature, uint32_t version, uint32_t padding)
{
    HeaderFields fields;
    fields.signature = signature;
    fields.version = version;
    fields.versionString1 = "v1-" + std::to_string(version);
    fields.versionString2 = "engine";
    fields.sizeValue = 0x01020304;
    fields.levelsBeforeFinished = 1;
    fields.levels = { { 10, 100 }, { 20, 250 } };
    fields.completeFileSize = 0xA0B0C0D0;
    fields.unnamedField = 0x55;
    fields.padding = padding;
    return fields;
}

TEST(WebStreamHeader, CompleteHeadersGiveEveryFieldAndEveryShorterPrefixNeedsMore)
{
    const CompleteHeaderCase cases[] = {
        // Version 1 has no complete size and no trailing field: its complete size reads as 0.
        { "version 1", Fields("KorvaRaw", 1, 0), 0 },
        { "version 2", Fields("KorvaWeb", 2, 0), 0xA0B0C0D0 },
        { "version 3 with padding", Fields("KorvaRaw", 3, 7), 0xA0B0C0D0 },
    };
    for (const CompleteHeaderCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        Bytes bytes = webstreamfixture::WriteHeader(c.fields);
        // Body bytes after the header are not part of it.
        bytes.push_back(0x42);
        // Measured after the extra body byte was appended, hence the minus 1. In the third case it
        // includes the 7 padding bytes, which the parsed headerSize must count too.
        const size_t headerSize = bytes.size() - 1;

        KorvaWebStreamHeader header;
        ASSERT_EQ(0, Parse(bytes, bytes.size(), header));
        EXPECT_TRUE(header.parsed);
        // Whether a stream is compressed is told by the signature alone: KorvaWeb is compressed,
        // KorvaRaw is stored.
        EXPECT_EQ(c.fields.signature == "KorvaWeb", header.compressed);
        EXPECT_EQ(c.fields.version, header.version);
        EXPECT_EQ(c.fields.versionString1, std::string(header.versionString1.c_str()));
        EXPECT_EQ("engine", std::string(header.versionString2.c_str()));
        EXPECT_EQ(0x01020304u, header.sizeValue);
        EXPECT_EQ(headerSize, header.headerSize);
        EXPECT_EQ(c.expectedCompleteSize, header.completeFileSize);
        EXPECT_EQ(1u, header.levelsBeforeFinished);
        ASSERT_EQ(2u, header.levels.size());
        EXPECT_EQ(10u, header.levels[0].compressedEnd);
        EXPECT_EQ(100u, header.levels[0].uncompressedEnd);
        EXPECT_EQ(20u, header.levels[1].compressedEnd);
        EXPECT_EQ(250u, header.levels[1].uncompressedEnd);

        // A header split anywhere needs more data, and parses completely once all of it has arrived.
        for (size_t length = 0; length < headerSize; ++length)
        {
            // A new header for each prefix, so no attempt can profit from what an earlier one
            // filled in.
            KorvaWebStreamHeader partial;
            ASSERT_EQ(1, Parse(bytes, length, partial)) << "prefix of " << length << " bytes";
            EXPECT_FALSE(partial.parsed);
        }
        // The byte after the header is not needed: exactly headerSize bytes already give a
        // complete parse.
        KorvaWebStreamHeader exact;
        EXPECT_EQ(0, Parse(bytes, headerSize, exact));
    }
}

// Each header is offered whole and must give 2 rather than 1, because a caller told 1 would go on
// waiting for data that cannot repair it.
TEST(WebStreamHeader, InvalidHeadersAreRefused)
{
    struct Case
    {
        const char* label;
        Bytes bytes;
    };
    HeaderFields levelsAbove = Fields("KorvaRaw", 3, 0);
    // One more than the two levels that Fields writes, so the stream could never reach its
    // finishing level.
    levelsAbove.levelsBeforeFinished = 3;

    // A level count from the download that the header cannot hold: refused before anything is allocated for it.
    HeaderFields hugeLevelCount = Fields("KorvaRaw", 3, 0);
    hugeLevelCount.levels.clear();
    hugeLevelCount.overrideLevelCount = true;
    hugeLevelCount.levelCount = 0xFFFFFFFF;
    // With N at 0 the rule that N must not exceed the level count cannot be what refuses this
    // header.
    hugeLevelCount.levelsBeforeFinished = 0;
    hugeLevelCount.padding = 64;
    // A level takes two 32-bit numbers, so 64 bytes could hold 8 levels at the very most, far
    // below the count claimed.
    hugeLevelCount.headerSize = 64;

    // The header size ends inside the fields that precede it.
    HeaderFields shortHeaderSize = Fields("KorvaRaw", 3, 0);
    // The signature with its NUL takes 9 bytes and the version 4, which makes 13 and already
    // passes 12 before any version string is counted.
    shortHeaderSize.headerSize = 12;

    // The size covers the levels but not the version's trailing fields.
    HeaderFields noRoomForTrailing = Fields("KorvaWeb", 3, 0);
    // WriteHeader runs while headerSize is still 0, so it returns a header of the true length.
    // Taking 4 off leaves the last 32-bit field outside, which works because this header has no
    // padding.
    noRoomForTrailing.headerSize = uint32_t(webstreamfixture::WriteHeader(noRoomForTrailing).size() - 4);

    // The plain text case has a NUL after its sixth character, so its signature is complete and
    // can be judged at once. KorvaWebX shows that starting with a valid signature is not enough.
    const Case cases[] = {
        { "signature with more bytes before its NUL", webstreamfixture::WriteHeader(Fields("KorvaWebX", 3, 0)) },
        { "other signature", webstreamfixture::WriteHeader(Fields("KorvaZip", 3, 0)) },
        { "plain text", Bytes{ '<', 'h', 't', 'm', 'l', '>', 0, 1, 2, 3 } },
        { "N above L", webstreamfixture::WriteHeader(levelsAbove) },
        { "level count past the header size", webstreamfixture::WriteHeader(hugeLevelCount) },
        { "header size inside its own fields", webstreamfixture::WriteHeader(shortHeaderSize) },
        { "trailing fields past the header size", webstreamfixture::WriteHeader(noRoomForTrailing) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        KorvaWebStreamHeader header;
        EXPECT_EQ(2, Parse(c.bytes, c.bytes.size(), header));
        EXPECT_FALSE(header.parsed);
        // No levels may be left behind, even where the level pairs themselves fit and only a later
        // field fails.
        EXPECT_TRUE(header.levels.empty());
    }
}

// The same nine letters are refused once a NUL follows them, as the cases above show. Without the
// NUL the signature has no end yet, so the answer is to wait.
TEST(WebStreamHeader, SignatureWithoutItsNulNeedsMoreData)
{
    const Bytes bytes = { 'K', 'o', 'r', 'v', 'a', 'W', 'e', 'b', 'X' };
    KorvaWebStreamHeader header;
    EXPECT_EQ(1, Parse(bytes, bytes.size(), header));
    // An empty range given as two null pointers also counts as too little data.
    EXPECT_EQ(1, ParseStreamHeader(header, nullptr, nullptr));
}

// The expected texts are the well-known SHA-1 digests of "abc" and of the empty message, 20 bytes
// written as 40 hex digits. A null pointer with length 0 is hashed as the empty message.
TEST(WebStreamHash, GenerateHashIsLowerCaseSha1Text)
{
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", std::string(GenerateHash("abc", 3).c_str()));
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", std::string(GenerateHash(nullptr, 0).c_str()));
}

// Directory parsing and the CRC over a recording decoder whose body is 1,000 bytes.
class FileStreamTest : public testing::Test
{
protected:
    // googletest builds a new fixture for each test, so an error text or expected CRC set in one
    // does not reach the next.
    webstreamfixture::RecordingFileStream stream{ kFileStreamUncompressedMemory, 1000 };
};

// Names lose a leading "./" and doubled slashes but keep their folders. The end is offset plus
// size, 40 + 100 = 140, and an entry of size 0 is valid with its begin equal to its end.
TEST_F(FileStreamTest, DirectoryGivesFlattenedNamesAndRanges)
{
    const Bytes directory = webstreamfixture::WriteDirectory({ { "./CAB-one", 40, 100 }, { "sub//dir/two.resS", 140, 0 } });
    ASSERT_TRUE(stream.ParseDirectoryHeaders(directory.data(), directory.size()));
    EXPECT_TRUE(stream.GetError().empty());

    const FileStream::Directory entries = stream.GetDirectory();
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("CAB-one", std::string(entries[0].name.c_str()));
    EXPECT_EQ(40u, entries[0].begin);
    EXPECT_EQ(140u, entries[0].end);
    EXPECT_TRUE(entries[0].path.empty());
    EXPECT_EQ("sub/dir/two.resS", std::string(entries[1].name.c_str()));
    EXPECT_EQ(140u, entries[1].begin);
    EXPECT_EQ(140u, entries[1].end);

    // Parsing again starts from an empty directory.
    ASSERT_TRUE(stream.ParseDirectoryHeaders(directory.data(), directory.size()));
    EXPECT_EQ(2u, stream.GetDirectory().size());
}

// A directory cut short may only be waiting for more bytes, so it must fail without being marked
// as refused.
TEST_F(FileStreamTest, TruncatedDirectoryIsIncompleteNotRefused)
{
    const Bytes directory = webstreamfixture::WriteDirectory({ { "first", 40, 100 }, { "second", 140, 10 } });
    // Cuts inside the count, the first name, an offset, and the last size.
    const size_t firstEntry = 4;
    // The first entry is "first" with its NUL, 6 bytes, then 8 bytes of offset and size, so the
    // second starts at 4 + 6 + 8 = 18.
    const size_t secondEntry = firstEntry + 6 + 8;
    // The fifth cut is 18 + 7 + 4 + 2 = 31: past "second" with its NUL and its offset, two bytes
    // into its size. The whole directory has 33 bytes, so the last cut, 32, lacks a single byte.
    const size_t cuts[] = { 0, 3, firstEntry + 2, firstEntry + 6 + 1, secondEntry + 7 + 4 + 2, directory.size() - 1 };
    for (size_t cut : cuts)
    {
        SCOPED_TRACE(cut);
        // Clears the text left by the cut before, so the check below proves that this call set it.
        stream.SetError("");
        LogCapture log;
        EXPECT_FALSE(stream.ParseDirectoryHeaders(directory.data(), cut));
        EXPECT_EQ(kDirectoryError, std::string(stream.GetError().c_str()));
        EXPECT_FALSE(stream.IsDirectoryRefused());
        // Gathering a directory is not an error worth a log line.
        EXPECT_TRUE(log.Lines().empty());
    }
    stream.SetError("");
    // The same decoder accepts the whole directory after all the failed tries, which is what
    // gathering it piece by piece relies on.
    EXPECT_TRUE(stream.ParseDirectoryHeaders(directory.data(), directory.size()));
}

// Names are reduced to a relative path inside the output folder, and refused when nothing remains
// ("a/../..") or a colon is left within ("a:mem:/x"). Ranges may end at the body's end, 990 + 10 =
// 1,000, but not past it, 990 + 11 = 1,001. In the last case 0xFFFFFFF0 + 0x20 wraps to 0x10,
// which would pass a check made on the 32-bit sum.
TEST_F(FileStreamTest, UnsafeNamesAndRangesPastTheBodyRefuseTheDirectory)
{
    struct Case
    {
        const char* name;
        uint32_t offset;
        uint32_t size;
        const char* expected; // null: refused
    };
    const Case cases[] = {
        { "../../x", 0, 10, "x" },
        { "/etc/x", 0, 10, "etc/x" },
        { "C:/x", 0, 10, "x" },
        { "a/../..", 0, 10, nullptr },
        { "a:mem:/x", 0, 10, nullptr },
        { "", 0, 10, nullptr },
        { "ends-at-body-end", 990, 10, "ends-at-body-end" },
        { "ends-past-body", 990, 11, nullptr },
        // Offset plus size wraps in 32 bits.
        { "wraps", 0xFFFFFFF0u, 0x20, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A decoder for each case, so a refusal cannot carry over into the next.
        webstreamfixture::RecordingFileStream decoder(kFileStreamUncompressedMemory, 1000);
        const Bytes directory = webstreamfixture::WriteDirectory({ { "fine", 0, 1 }, { c.name, c.offset, c.size } });
        LogCapture log;
        const bool parsed = decoder.ParseDirectoryHeaders(directory.data(), directory.size());
        if (c.expected != nullptr)
        {
            ASSERT_TRUE(parsed);
            ASSERT_EQ(2u, decoder.GetDirectory().size());
            EXPECT_EQ(c.expected, std::string(decoder.GetDirectory()[1].name.c_str()));
            continue;
        }
        EXPECT_FALSE(parsed);
        EXPECT_TRUE(decoder.IsDirectoryRefused());
        EXPECT_EQ(kDirectoryError, std::string(decoder.GetError().c_str()));
        // The valid entry "fine" comes first and must go as well: a refused directory leaves no
        // entries at all.
        EXPECT_TRUE(decoder.GetDirectory().empty());
        EXPECT_TRUE(log.HasError("Web stream directory entry"));
    }
}

TEST_F(FileStreamTest, CrcCoversExactlyTheFileBytes)
{
    // The standard check value of CRC-32 over "123456789".
    const std::string contents = "123456789";
    const Bytes directory = webstreamfixture::WriteDirectory({ { "file", 0, 9 } });

    stream.SetExpectedCRC(0xCBF43926);
    stream.BeginCrcCheck();
    // Fed in pieces of 4 and 5 bytes, because the running value must not depend on how the data is
    // split.
    stream.ContinueCrcCheck(reinterpret_cast<const uint8_t*>(contents.data()), 4);
    stream.ContinueCrcCheck(reinterpret_cast<const uint8_t*>(contents.data()) + 4, 5);
    EXPECT_TRUE(stream.FinishCrcCheck());
    EXPECT_TRUE(stream.GetError().empty());

    // The directory's bytes fed as well make a mismatch.
    LogCapture log;
    // Starts the running value afresh; the expected CRC set above still applies.
    stream.BeginCrcCheck();
    stream.ContinueCrcCheck(directory.data(), directory.size());
    stream.ContinueCrcCheck(reinterpret_cast<const uint8_t*>(contents.data()), contents.size());
    EXPECT_FALSE(stream.FinishCrcCheck());
    const std::string error = stream.GetError().c_str();
    EXPECT_EQ(0u, error.find("CRC Mismatch. Provided cbf43926, calculated "));
    EXPECT_NE(std::string::npos, error.find(" from downloaded data. Will not load AssetBundle"));
    EXPECT_EQ(std::string::npos, error.find("calculated cbf43926"));
    EXPECT_TRUE(log.HasError("CRC Mismatch"));
}

TEST_F(FileStreamTest, NoExpectedCrcChecksNothing)
{
    stream.BeginCrcCheck();
    stream.ContinueCrcCheck(reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_TRUE(stream.FinishCrcCheck());
    EXPECT_TRUE(stream.GetError().empty());
}

// The folder takes the last part of the first file's name for the CAB- and BuildPlayer- names
// here, as long as no folder of that name exists. Otherwise, and for "plain.assets", it gets the
// lowest free number.
TEST(FileStreamOutput, TemporaryFoldersInMemoryAreNamedAfterTheFirstFileOrNumbered)
{
    GetFileSystem().MountMemoryFileSystem();
    std::vector<std::string> made;
    // The decoder ends with each call but its folder stays, so a second call with the same entries
    // meets a name already in use.
    auto create = [&](const std::vector<webstreamfixture::DirectoryEntry>& entries) {
        webstreamfixture::RecordingFileStream decoder(kFileStreamUncompressedMemory, 1000);
        const Bytes directory = webstreamfixture::WriteDirectory(entries);
        EXPECT_TRUE(decoder.ParseDirectoryHeaders(directory.data(), directory.size()));
        const std::string folder = decoder.CreateTempOutputDirectory("mem:/").c_str();
        EXPECT_TRUE(IsDirectoryCreated(folder.c_str())) << folder;
        made.push_back(folder);
        return folder;
    };

    const std::vector<webstreamfixture::DirectoryEntry> bundle = { { "archive/CAB-0a1b2c3d", 0, 10 } };
    EXPECT_EQ("mem:/CAB-0a1b2c3d", create(bundle));
    EXPECT_EQ("mem:/KorvaWebStream-1", create(bundle));
    EXPECT_EQ("mem:/KorvaWebStream-2", create(bundle));
    EXPECT_EQ("mem:/BuildPlayer-level0", create({ { "BuildPlayer-level0", 0, 10 } }));
    EXPECT_EQ("mem:/KorvaWebStream-3", create({ { "plain.assets", 0, 10 } }));

    for (const std::string& folder : made)
        EXPECT_TRUE(DeleteFileOrDirectory(folder.c_str()));
    // A stream whose directory is empty.
    webstreamfixture::RecordingFileStream empty(kFileStreamUncompressedMemory, 0);
    // The numbered folders were deleted above, so the count starts at 1 again.
    const KorvaStr folder = empty.CreateTempOutputDirectory("mem:/");
    EXPECT_EQ("mem:/KorvaWebStream-1", std::string(folder.c_str()));
    DeleteFileOrDirectory(folder);
}
}
