/*
 * Feeds KorvaWebStream with stored and LZMA streams built in memory and checks the decoded files,
 * error texts, caching and the limit on queued download buffers. A test usually creates a
 * StreamHolder, feeds bytes whole or in pieces, waits for the decoding thread, checks for an error
 * before it touches the decoder, and then reads the files back through the engine's file API.
 * Without a URL the files land under mem:/, with one they go to the cache folder unless caching
 * fails. The current cache is shared, so the fixture gives it a temporary library folder and
 * restores its size limit.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "PlatformDependent/CommonWebPlugin/FileStream.h"
#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"
#include "PlatformDependent/CommonWebPlugin/WebStreamFixture.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/File/File.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "fakes/ShellDeviceDouble.h"

// Stays at global scope, where a class in a header can name it as a friend; a type in the unnamed
// namespace below would be a different one.
struct KorvaWebStreamTestAccess
{
    // While held, the decoding thread leaves queued buffers alone, which lets a test fill the
    // queue to a known count.
    static void HoldThread(KorvaWebStream& stream, bool hold) { stream.m_ThreadHeld.store(hold); }
    static int BufferCount(KorvaWebStream& stream) { return stream.m_BufferCount.load(); }
    static void SetError(KorvaWebStream& stream, const char* text)
    {
        // The text is written before the flag, so a thread that sees the flag set also finds the
        // text complete.
        stream.m_ErrorText = text;
        stream.m_Error.store(true);
    }
};

namespace
{
namespace fs = std::filesystem;
using webstreamfixture::Bytes;
using DecoderAccess = KorvaWebStreamTestAccess;

class DecoderTestEnvironment : public testing::Environment
{
public:
    void SetUp() override { RegisterRuntimeInitializeAndCleanup::ExecuteInitializations(); }
    void TearDown() override { RegisterRuntimeInitializeAndCleanup::ExecuteCleanup(); }
};
// Registered during static initialization, hence before the tests run. gtest takes ownership and
// deletes the environment, so nothing here does.
testing::Environment* const gDecoderTestEnvironment = testing::AddGlobalTestEnvironment(new DecoderTestEnvironment);

// Bytes that compress to about half: runs of a small alphabet from a fixed generator.
std::string PatternBytes(size_t size, uint32_t seed)
{
    std::string text(size, '\0');
    // Unsigned arithmetic wraps by definition, so a seed gives the same text on each run, and seed
    // 0 starts from state 1.
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i)
    {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so bits 16 to 19 choose one of the
        // letters a to p.
        text[i] = char('a' + ((state >> 16) % 16));
    }
    return text;
}

// A bundle-like body: a serialized file, three small assets and a resource file; an odd total size.
std::vector<webstreamfixture::File> BundleFiles()
{
    // The contents add up to 273014 bytes, more than two pieces of 131072, so file data crosses
    // piece boundaries. The empty file covers an entry that has no bytes to write.
    return { { "CAB-5c1e0a77", PatternBytes(150001, 1) },
             { "hero.txt", "hero text" },
             { "villain.txt", PatternBytes(3001, 2) },
             { "empty.txt", "" },
             { "CAB-5c1e0a77.resS", PatternBytes(120003, 3) } };
}

// Runs one CRC over the contents as if they were joined, leaving out header and directory. The
// order must be that of the data in the body, which can differ from the order of the directory.
uint32_t CrcOfFiles(const std::vector<webstreamfixture::File>& filesInBodyOrder)
{
    uLong crc = crc32(0, nullptr, 0);
    for (const auto& file : filesInBodyOrder)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(file.contents.data()), uInt(file.contents.size()));
    return uint32_t(crc);
}

std::string ReadEngineFile(const KorvaStr& path)
{
    File file;
    // The marker differs from the contents expected by the tests, so a missing file is not
    // mistaken for an empty one.
    if (!file.Open(path, kReadPermission))
        return "<missing>";
    std::string text;
    char buffer[65536];
    size_t position = 0;
    for (;;)
    {
        const size_t count = file.Read(position, buffer, sizeof(buffer));
        if (count == 0)
            break;
        text.append(buffer, count);
        // Advances by what was really read, so short reads are fine; only a count of 0 ends the
        // loop.
        position += count;
    }
    file.Close();
    return text;
}

bool LogHas(const LogCapture& log, const std::string& text)
{
    for (const LogCapture::Line& line : log.Lines())
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

// Owns one reference to a stream.
struct StreamHolder
{
    KorvaWebStream* stream;
    // A null URL asks for decoding into memory. A crc of 0 goes with tests that want no CRC check.
    StreamHolder(const char* url, uint32_t crc) : stream(KORVA_NEW(KorvaWebStream, kMemFile)(url, Hash128(), crc))
    {
        stream->Retain();
    }
    // Dropping the reference also removes the stream's memory files, so read them while the holder
    // is in scope.
    ~StreamHolder() { stream->Release(); }
    KorvaWebStream* operator->() { return stream; }
};

// Only the final call carries the last-data flag: 2500 bytes in pieces of 1000 go out as 1000,
// 1000 and 500. The loop tests at its end so that empty input still makes one call, with the flag
// set. The piece size must not be 0, or the position would not advance.
void FeedInPieces(KorvaWebStream& stream, const Bytes& bytes, size_t piece)
{
    size_t at = 0;
    do
    {
        const size_t count = std::min(piece, bytes.size() - at);
        stream.FeedDownloadData(bytes.data() + at, count, at + count == bytes.size());
        at += count;
    } while (at < bytes.size());
}

// A temporary library folder for the bundle cache.
class WebStreamDecoderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/korva-webdecode-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array.
        ASSERT_NE(nullptr, mkdtemp(pattern));
        library = pattern;
        shelldouble::Reset();
        shelldouble::Config().libraryDir = library.string();
        Cache& cache = GetCachingManager().GetCurrentCache();
        // The cache may need a while to become ready. This polls up to 1000 times, about five
        // seconds, and the assertion then fails instead of hanging.
        for (int i = 0; i < 1000 && !cache.IsReady(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(cache.IsReady());
        maximum = cache.GetMaximumDiskSpaceAvailable();
    }
    void TearDown() override
    {
        GetCachingManager().GetCurrentCache().SetMaximumDiskSpaceAvailable(maximum);
        // The overloads with an error code do not throw on a file system error, so a failed
        // cleanup does not break the teardown.
        std::error_code ignored;
        // Gives the owner access again first, since a folder without it could not be emptied.
        fs::permissions(library, fs::perms::owner_all, ignored);
        fs::remove_all(library, ignored);
    }
    // The path depends on URL and hash, so the hash here must equal the one StreamHolder passes.
    fs::path EntryFolder(const std::string& url)
    {
        return library / "KorvaCache" / "Shared" / Cache::URLToPath(url.c_str(), Hash128()).c_str();
    }

    fs::path library;
    uint64_t maximum = 0;
};

struct RoundTripCase
{
    bool compressed;
    bool withURL;
    size_t piece; // 0: one call
};

std::string RoundTripName(const testing::TestParamInfo<RoundTripCase>& info)
{
    const RoundTripCase& c = info.param;
    // gtest wants unique names of letters and digits. A new piece size needs its own label,
    // because the last branch calls anything other than 0 and 131072 Pieces1000.
    return std::string(c.compressed ? "Lzma" : "Stored") + (c.withURL ? "Cached" : "Memory") +
           (c.piece == 0 ? "OneCall" : c.piece == 131072 ? "FullBuffers" : "Pieces1000");
}

class WebStreamRoundTrip : public WebStreamDecoderTest, public testing::WithParamInterface<RoundTripCase>
{
};

TEST_P(WebStreamRoundTrip, FilesEqualTheirSourcesAndTheStreamFinishes)
{
    const RoundTripCase& c = GetParam();
    const auto files = BundleFiles();
    const Bytes bytes = c.compressed ? webstreamfixture::WriteLzmaStream(files, {})
                                     : webstreamfixture::WriteRawStream(files, {});
    const std::string url = "http://example.test/bundles/hero.unity3d?v=2";
    LogCapture log;
    StreamHolder holder(c.withURL ? url.c_str() : nullptr, CrcOfFiles(files));
    KorvaWebStream& stream = *holder.stream;

    if (c.piece == 0)
        stream.FeedDownloadData(bytes.data(), bytes.size(), true);
    else
        FeedInPieces(stream, bytes, c.piece);
    // Checked before the wait below, otherwise the decoding thread could have done the work.
    if (c.piece == 0 && !c.compressed)
    {
        EXPECT_TRUE(stream.IsDecompressionDone()) << "a whole stored stream decodes on the calling thread";
    }
    stream.WaitForThreadDecompression();

    // Stops here on failure, because the lines below use the decoder and its directory.
    ASSERT_FALSE(stream.HasError()) << stream.GetError().c_str();
    EXPECT_TRUE(stream.IsDecompressionDone());
    KorvaWebStream::UpdateAllKorvaWebStreams();
    EXPECT_TRUE(stream.IsFinished());
    FileStream* decoder = stream.GetDecoder();
    ASSERT_NE(nullptr, decoder);
    EXPECT_EQ(decoder->GetTotalSize(), decoder->GetProcessedBytes());
    // The type is built from two choices: 0 is LZMA in memory, 1 LZMA cached, 2 stored in memory
    // and 3 stored cached.
    EXPECT_EQ((c.compressed ? 0 : 2) + (c.withURL ? 1 : 0), decoder->GetType());

    const FileStream::Directory directory = decoder->GetDirectory();
    ASSERT_EQ(files.size(), directory.size());
    const fs::path entry = EntryFolder(url);
    for (size_t i = 0; i < files.size(); ++i)
    {
        SCOPED_TRACE(files[i].name);
        const std::string path = directory[i].path.c_str();
        if (c.withURL)
        {
            EXPECT_EQ((entry / files[i].name).string(), path);
        }
        else
        {
            EXPECT_EQ("mem:/CAB-5c1e0a77/" + files[i].name, path);
        }
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both texts, which can be
        // 150001 bytes long.
        EXPECT_TRUE(ReadEngineFile(path.c_str()) == files[i].contents);
    }
    if (c.withURL)
    {
        // An entry counts as complete here when its info file exists, its lock file is gone and
        // the Temp folder holds no leftovers.
        EXPECT_TRUE(fs::exists(entry / "__info"));
        EXPECT_FALSE(fs::exists(entry / "__lock"));
        EXPECT_TRUE(LogHas(log, url + " cached to " + entry.string()));
        EXPECT_TRUE(fs::is_empty(library / "KorvaCache" / "Temp"));
    }
    else
    {
        EXPECT_FALSE(fs::exists(entry));
    }
}

// Crosses stored or LZMA, memory or cache, and three ways of feeding: 2 * 2 * 3 = 12 cases.
INSTANTIATE_TEST_SUITE_P(Table, WebStreamRoundTrip,
                         testing::Values(RoundTripCase{ false, false, 0 }, RoundTripCase{ false, false, 131072 },
                                         RoundTripCase{ false, false, 1000 }, RoundTripCase{ false, true, 0 },
                                         RoundTripCase{ false, true, 131072 }, RoundTripCase{ false, true, 1000 },
                                         RoundTripCase{ true, false, 0 }, RoundTripCase{ true, false, 131072 },
                                         RoundTripCase{ true, false, 1000 }, RoundTripCase{ true, true, 0 },
                                         RoundTripCase{ true, true, 131072 }, RoundTripCase{ true, true, 1000 }),
                         RoundTripName);

TEST_F(WebStreamDecoderTest, MemoryFilesGoWithTheStream)
{
    const auto files = BundleFiles();
    const Bytes bytes = webstreamfixture::WriteLzmaStream(files, {});
    KorvaStr folder;
    {
        // The holder lives in this inner block, so its release is the only thing that happens
        // between the folder check inside and the checks after it.
        StreamHolder holder(nullptr, 0);
        holder->FeedDownloadData(bytes.data(), bytes.size(), true);
        holder->WaitForThreadDecompression();
        ASSERT_FALSE(holder->HasError());
        folder = "mem:/CAB-5c1e0a77";
        EXPECT_TRUE(IsDirectoryCreated(folder));
    }
    EXPECT_FALSE(IsDirectoryCreated(folder));
    EXPECT_FALSE(IsFileCreated("mem:/CAB-5c1e0a77/hero.txt"));
}

struct ErrorCase
{
    const char* label;
    Bytes bytes;
    uint32_t crc;
    size_t firstPiece; // 0: everything in one call
    std::string error; // the start of the stream's error text
};

TEST_F(WebStreamDecoderTest, BrokenStreamsFailWithTheirText)
{
    const auto files = BundleFiles();
    const Bytes body = webstreamfixture::WriteBody(files);
    const Bytes lzma = webstreamfixture::WriteLzmaStream(files, {});
    // Compressing the same body again gives the same length, so the difference is the length of
    // the stream header and thus where the LZMA data begins.
    const size_t lzmaHeader = lzma.size() - webstreamfixture::CompressLzma(body).size();

    webstreamfixture::HeaderFields shortFields;
    shortFields.signature = "KorvaWeb";
    shortFields.levels = { { 5, 5 } };
    Bytes shortBody = webstreamfixture::WriteHeader(shortFields);
    // Five bytes follow the header, fewer than the 13 for properties and unpacked size that
    // precede LZMA data.
    shortBody.insert(shortBody.end(), { 0x5d, 0, 0, 0x80, 0 });

    Bytes badProperties = lzma;
    // A valid property byte is below 9 * 5 * 5 = 225, and 0xe1 is exactly 225, the first value
    // refused.
    badProperties[lzmaHeader] = 0xe1;
    Bytes corrupted = lzma;
    // Starts 13 bytes in, so properties and size stay valid and the failure comes from decoding
    // the data itself.
    std::fill(corrupted.begin() + lzmaHeader + 13, corrupted.begin() + lzmaHeader + 64, 0xff);
    Bytes cutShort = webstreamfixture::WriteRawStream(files, {});
    // The header still announces the full length, so the loss of 100 bytes shows as a wrong file
    // length.
    cutShort.resize(cutShort.size() - 100);
    webstreamfixture::HeaderFields bigHeader;
    // With 140000 bytes of padding the header cannot fit in the first piece of 131072.
    bigHeader.padding = 140000;
    const Bytes bigHeaderStream = webstreamfixture::WriteRawStream(files, bigHeader);

    const std::vector<ErrorCase> cases = {
        { "LZMA body of 5 bytes", shortBody, 0, 0,
          "Invalid Korva Web File (LZMA header to short, got 5, needed 13)." },
        { "property byte e1", badProperties, 0, 0, "Invalid Korva Web File (Couldn't Decode LZMA Header, Error 4, "
                                                   "props: e1" },
        { "corrupted LZMA data", corrupted, 0, 0, "Invalid Korva Web File (Decompression Failure)." },
        { "download cut short", cutShort, 0, 0, "Bad file length." },
        { "wrong CRC, stored", webstreamfixture::WriteRawStream(files, {}), 0x1234567, 0,
          "CRC Mismatch. Provided 1234567, calculated " },
        { "wrong CRC, LZMA", lzma, 0x1234567, 0, "CRC Mismatch. Provided 1234567, calculated " },
        { "header past the first buffer", bigHeaderStream, 0, 131072,
          "Invalid Korva Web File (Can't parse header)." },
    };
    for (const ErrorCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        LogCapture log;
        // Log and stream are new for each case, so an error from an earlier case cannot satisfy
        // the checks.
        StreamHolder holder(nullptr, c.crc);
        if (c.firstPiece == 0)
            holder->FeedDownloadData(c.bytes.data(), c.bytes.size(), true);
        else
            FeedInPieces(*holder.stream, c.bytes, c.firstPiece);
        holder->WaitForThreadDecompression();
        ASSERT_TRUE(holder->HasError());
        // Position 0 means the text starts with the expected part; the rest, such as the
        // calculated CRC, is left open.
        EXPECT_EQ(0u, std::string(holder->GetError().c_str()).find(c.error)) << holder->GetError().c_str();
        EXPECT_TRUE(log.HasError(c.error));
        EXPECT_TRUE(holder->IsFinished());
    }
}

TEST_F(WebStreamDecoderTest, DirectoryLargerThanAnOutputSliceIsGathered)
{
    std::vector<webstreamfixture::File> files;
    for (int i = 0; i < 5600; ++i)
    {
        char name[64];
        std::snprintf(name, sizeof(name), "folder/entry-with-a-long-name-%05d.txt", i);
        files.push_back({ name, PatternBytes(7 + i % 5, uint32_t(i)) });
    }
    // Guards the premise of the test: counted at 47 bytes an entry, plus 4 for the number of
    // entries, the directory takes 5600 * 47 + 4 = 263204 bytes, which is above 262144.
    ASSERT_GT(webstreamfixture::WriteDirectory({}).size() + files.size() * (38 + 1 + 8), 262144u);
    for (bool compressed : { false, true })
    {
        SCOPED_TRACE(compressed ? "LZMA" : "stored");
        const Bytes bytes = webstreamfixture::WriteStreamOfBody(webstreamfixture::WriteBody(files), compressed, {});
        StreamHolder holder(nullptr, CrcOfFiles(files));
        // 262144 is not a multiple of 50000, so input pieces and output slices end at different
        // places.
        FeedInPieces(*holder.stream, bytes, 50000);
        holder->WaitForThreadDecompression();
        ASSERT_FALSE(holder->HasError()) << holder->GetError().c_str();
        const FileStream::Directory directory = holder->GetDecoder()->GetDirectory();
        ASSERT_EQ(files.size(), directory.size());
        // Samples one file in 97 to save time. The last index, 5599, is not a multiple of 97, so
        // the last file is checked separately.
        for (size_t i = 0; i < files.size(); i += 97)
            EXPECT_TRUE(ReadEngineFile(directory[i].path) == files[i].contents) << files[i].name;
        EXPECT_TRUE(ReadEngineFile(directory.back().path) == files.back().contents);
    }
}

TEST_F(WebStreamDecoderTest, EntriesListedOutOfBodyOrderAreWrittenOnce)
{
    // "big" is listed first but lies after "small" in the body.
    const std::string small = PatternBytes(1000, 7);
    const std::string big = PatternBytes(300000, 8);
    // The count takes 4 bytes and an entry its name, a zero and two 4-byte numbers: 4 + 12 + 14 =
    // 30. So "small" starts at 30 and "big" at 1030.
    const uint32_t directorySize = 4 + (3 + 1 + 8) + (5 + 1 + 8);
    Bytes body = webstreamfixture::WriteDirectory(
        { { "big", directorySize + 1000, uint32_t(big.size()) }, { "small", directorySize, 1000 } });
    // The offsets were worked out by hand, so a change in the directory format must stop the test
    // here.
    ASSERT_EQ(directorySize, body.size());
    body.insert(body.end(), small.begin(), small.end());
    body.insert(body.end(), big.begin(), big.end());
    // Follows the body, "small" before "big", although the directory lists them the other way
    // round.
    const uint32_t crc = CrcOfFiles({ { "small", small }, { "big", big } });

    for (bool compressed : { false, true })
    {
        SCOPED_TRACE(compressed ? "LZMA" : "stored");
        const Bytes bytes = webstreamfixture::WriteStreamOfBody(body, compressed, {});
        StreamHolder holder(nullptr, crc);
        FeedInPieces(*holder.stream, bytes, 131072);
        holder->WaitForThreadDecompression();
        ASSERT_FALSE(holder->HasError()) << holder->GetError().c_str();
        const FileStream::Directory directory = holder->GetDecoder()->GetDirectory();
        ASSERT_EQ(2u, directory.size());
        // The decoder's directory keeps the listed order, not the order of the data.
        EXPECT_TRUE(ReadEngineFile(directory[0].path) == big);
        EXPECT_TRUE(ReadEngineFile(directory[1].path) == small);
    }
}

TEST_F(WebStreamDecoderTest, OverlappingEntriesAreRefused)
{
    const uint32_t directorySize = 4 + 2 * (1 + 1 + 8);
    // The directory takes 24 bytes, so "a" covers 24 to 124 and "b" 74 to 174. The 150 bytes of
    // data end exactly at 174, which leaves the shared 50 bytes as the only thing wrong.
    Bytes body = webstreamfixture::WriteDirectory({ { "a", directorySize, 100 }, { "b", directorySize + 50, 100 } });
    const std::string data = PatternBytes(150, 9);
    body.insert(body.end(), data.begin(), data.end());
    LogCapture log;
    StreamHolder holder("http://example.test/overlap.unity3d", 0);
    const Bytes bytes = webstreamfixture::WriteStreamOfBody(body, true, {});
    holder->FeedDownloadData(bytes.data(), bytes.size(), true);
    holder->WaitForThreadDecompression();
    ASSERT_TRUE(holder->HasError());
    EXPECT_EQ("Invalid Korva Web File (Can't read Directory).", std::string(holder->GetError().c_str()));
    EXPECT_TRUE(log.HasError("overlap"));
    // A URL was given so that this can show a refused stream leaves no cache entry behind.
    EXPECT_FALSE(fs::exists(EntryFolder("http://example.test/overlap.unity3d")));
}

// State of the cache before the stream is created. With the last two values the stream is expected
// to decode into memory without an error.
enum CacheSetup
{
    kCacheEmpty,
    kCacheHoldsOldEntry,
    kCacheFull,
    kCacheUnwritable
};

TEST_F(WebStreamDecoderTest, CachingStreams)
{
    struct Case
    {
        const char* label;
        CacheSetup setup;
        bool compressed;
        bool cached; // else decoded into memory
    };
    const Case cases[] = {
        { "stored into an empty cache", kCacheEmpty, false, true },
        { "LZMA replaces an old entry", kCacheHoldsOldEntry, true, true },
        { "stored, cache full", kCacheFull, false, false },
        { "LZMA, cache full", kCacheFull, true, false },
        { "stored, cache folder unusable", kCacheUnwritable, false, false },
        { "LZMA, cache folder unusable", kCacheUnwritable, true, false },
    };
    const auto files = BundleFiles();
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // A URL of its own per case keeps cache entries from being shared between cases.
        const std::string url = "http://example.test/cache-" + std::to_string(round++) + ".unity3d";
        const fs::path entry = EntryFolder(url);
        Cache& cache = GetCachingManager().GetCurrentCache();
        // The case before may have lowered the limit to 1000, so it is raised again before this
        // one is set up.
        cache.SetMaximumDiskSpaceAvailable(maximum);
        fs::remove_all(library / "KorvaCache");
        if (c.setup == kCacheHoldsOldEntry)
        {
            fs::create_directories(entry);
            std::ofstream(entry / "old.txt") << "old";
        }
        // 1000 bytes are far fewer than the bundle needs.
        if (c.setup == kCacheFull)
            cache.SetMaximumDiskSpaceAvailable(1000);
        // A plain file in place of the cache folder means no folder can be created below it.
        if (c.setup == kCacheUnwritable)
            std::ofstream(library / "KorvaCache") << "not a folder";
        // Taken after the setup, so the old entry and the changed limit do not count as growth
        // caused by the stream.
        const uint64_t usedBefore = cache.GetBytesUsed();

        const Bytes bytes = c.compressed ? webstreamfixture::WriteLzmaStream(files, {})
                                         : webstreamfixture::WriteRawStream(files, {});
        LogCapture log;
        StreamHolder holder(url.c_str(), CrcOfFiles(files));
        FeedInPieces(*holder.stream, bytes, 131072);
        holder->WaitForThreadDecompression();
        ASSERT_FALSE(holder->HasError()) << holder->GetError().c_str();
        KorvaWebStream::UpdateAllKorvaWebStreams();
        EXPECT_TRUE(holder->IsFinished());
        const FileStream::Directory directory = holder->GetDecoder()->GetDirectory();
        ASSERT_EQ(files.size(), directory.size());
        EXPECT_TRUE(ReadEngineFile(directory[0].path) == files[0].contents);
        if (c.cached)
        {
            EXPECT_TRUE(fs::exists(entry / "__info"));
            EXPECT_FALSE(fs::exists(entry / "__lock"));
            // The old file must be gone: the new entry replaces the folder's contents and is not
            // merged into them.
            EXPECT_FALSE(fs::exists(entry / "old.txt"));
            EXPECT_GT(cache.GetBytesUsed(), usedBefore);
            EXPECT_EQ(url, holder->GetURL().c_str());
        }
        else
        {
            EXPECT_EQ(0u, std::string(directory[0].path.c_str()).find("mem:/"));
            EXPECT_FALSE(fs::exists(entry));
            // Falling back to memory also clears the stream's URL, while a cached stream keeps it.
            EXPECT_TRUE(holder->GetURL().empty());
            EXPECT_EQ(usedBefore, cache.GetBytesUsed());
        }
        std::error_code ignored;
        // This remove is not recursive: it deletes the plain file, while a folder with contents
        // stays and the ignored error covers that. The next case then starts with remove_all.
        fs::remove(library / "KorvaCache", ignored);
    }
}

TEST_F(WebStreamDecoderTest, FeederWaitsForTheTenthBuffer)
{
    const std::vector<webstreamfixture::File> files = { { "CAB-77aa00ff", PatternBytes(1400000, 4) } };
    const Bytes bytes = webstreamfixture::WriteRawStream(files, {});
    StreamHolder holder(nullptr, CrcOfFiles(files));
    // Must come before the first feed, or the thread could take buffers and the count would not
    // reach nine.
    DecoderAccess::HoldThread(*holder.stream, true);
    // If a buffer holds 131072 bytes, nine take 1179648 of the more than 1400000, so the second
    // feed needs a tenth.
    const size_t nine = 9 * size_t(CacheDownloadBuffers::kBufferSize);
    holder->FeedDownloadData(bytes.data(), nine, false);
    EXPECT_EQ(9, DecoderAccess::BufferCount(*holder.stream));

    std::atomic<bool> fed{ false };
    // The second feed blocks, so it runs on its own thread and this one stays free to let the
    // decoder go.
    std::thread feeder([&] {
        holder->FeedDownloadData(bytes.data() + nine, bytes.size() - nine, true);
        fed.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(fed.load()) << "the tenth buffer must wait";
    // Has to precede the join; with the decoder still held, the feeder would wait for a buffer and
    // the join would not return.
    DecoderAccess::HoldThread(*holder.stream, false);
    feeder.join();
    EXPECT_TRUE(fed.load());
    holder->WaitForThreadDecompression();
    ASSERT_FALSE(holder->HasError()) << holder->GetError().c_str();
    EXPECT_TRUE(ReadEngineFile(holder->GetDecoder()->GetDirectory()[0].path) == files[0].contents);
    // The count is back at 0 once the buffers have been decoded and returned.
    EXPECT_EQ(0, DecoderAccess::BufferCount(*holder.stream));
}

TEST_F(WebStreamDecoderTest, FeederGivesUpOnAFailedStream)
{
    const std::vector<webstreamfixture::File> files = { { "CAB-77aa00fe", PatternBytes(1400000, 5) } };
    const Bytes bytes = webstreamfixture::WriteRawStream(files, {});
    StreamHolder holder(nullptr, 0);
    DecoderAccess::HoldThread(*holder.stream, true);
    const size_t nine = 9 * size_t(CacheDownloadBuffers::kBufferSize);
    holder->FeedDownloadData(bytes.data(), nine, false);
    // The decoder is still held, so no buffer will come free; only the error can end the feeder's
    // wait.
    DecoderAccess::SetError(*holder.stream, "failed elsewhere");
    const auto start = std::chrono::steady_clock::now();
    holder->FeedDownloadData(bytes.data() + nine, bytes.size() - nine, true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Still nine: the feeder gave up without taking another buffer.
    EXPECT_EQ(9, DecoderAccess::BufferCount(*holder.stream));
}

TEST(CacheDownloadBuffers, PoolKeepsAtMostFourFree)
{
    std::atomic<int> count{ 0 };
    std::atomic<bool> abort{ false };
    std::vector<uint8_t*> buffers;
    for (int i = 0; i < 7; ++i)
        buffers.push_back(CacheDownloadBuffers::AllocateBuffer(count, abort));
    EXPECT_EQ(7, count.load());
    // At most four buffers could be left over from earlier tests, so seven allocations empty the
    // pool whatever ran before.
    EXPECT_EQ(0, CacheDownloadBuffers::GetFreeBufferCount());
    for (uint8_t* buffer : buffers)
        CacheDownloadBuffers::DeallocateBuffer(count, buffer);
    EXPECT_EQ(0, count.load());
    // Of the seven returned, four stay in the pool for reuse and three do not.
    EXPECT_EQ(4, CacheDownloadBuffers::GetFreeBufferCount());

    // A tenth buffer for a stream holding nine is refused once the abort flag is set.
    count.store(9);
    // Raised before the call, because nothing else returns a buffer here and the call would wait
    // on this very thread.
    abort.store(true);
    EXPECT_EQ(nullptr, CacheDownloadBuffers::AllocateBuffer(count, abort));
    EXPECT_EQ(9, count.load());
}
}
