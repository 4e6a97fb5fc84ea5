/*
 * Covers reading and writing precomputed lighting data: the page-cached stream over a file, the
 * hashed file names, and the loaders for each kind of data. The stream tests mount a handler that
 * logs every positional read and write, so they can check when the cache goes to the file as well
 * as what it delivers. The data tests build objects, store their bytes under hashed paths, read
 * them back and compare. An allocator that counts live blocks shows whether successful and failed
 * loads release their memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Platform/GIKit/ScopedKitAllocator.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/GI/Enlighten/KorvaGeoStream.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/VirtualFileSystem/AssetBundleFileSystem.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/FileTestSupport.h"

using namespace Enlighten;

namespace
{
// Local files below a prefix, counting positional reads and writes, with injected failures.
class CountingHandler : public LocalFileSystemiPhone
{
public:
    explicit CountingHandler(const std::string& prefix) : m_Prefix(prefix) {}

    // Claims any path that begins with the prefix, compared as plain text.
    bool CanHandle(const char* path) override { return std::string(path).compare(0, m_Prefix.size(), m_Prefix) == 0; }
    bool Read(FileEntryData& entry, uint64_t position, uint64_t size, void* buffer, uint64_t& actual) override
    {
        // Logged before the failure check, so an injected failure still appears in the list.
        reads.push_back({ position, size });
        if (failReads)
        {
            // An injected failure reports zero bytes and never reaches the disk.
            actual = 0;
            return false;
        }
        return LocalFileSystemiPhone::Read(entry, position, size, buffer, actual);
    }
    bool Write(FileEntryData& entry, uint64_t position, uint64_t size, const void* data, uint64_t& actual) override
    {
        writes.push_back({ position, size });
        return LocalFileSystemiPhone::Write(entry, position, size, data, actual);
    }

    // One file access. Equality lets whole lists of accesses be compared, which checks their
    // number and order too.
    struct Call
    {
        uint64_t position, size;
        bool operator==(const Call& o) const { return position == o.position && size == o.size; }
    };
    std::vector<Call> reads, writes;
    bool failReads = false;

private:
    std::string m_Prefix;
};

// Lets a failed comparison print the accesses as readable pairs.
std::ostream& operator<<(std::ostream& out, const CountingHandler::Call& call)
{
    return out << "(" << call.position << ", " << call.size << ")";
}

Hash128 MakeHash(uint64_t a, uint64_t b)
{
    Hash128 hash;
    hash.u64[0] = a;
    hash.u64[1] = b;
    return hash;
}

// Produces a repeatable pattern, 1, 8, 15 and so on, wrapping at 256. As 7 is odd, no value recurs
// within 256 bytes, so data shifted by a few bytes does not match.
std::string Bytes(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char)(i * 7 + 1);
    return bytes;
}


// Writes the stream's bytes to a file, creating its folder.
void WriteFile(const std::string& path, const std::string& bytes)
{
    // The hashed layout puts files into subfolders that may not exist yet. The assertion below
    // ends just this helper on failure; the calling test carries on, marked as failed.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(filetest::WriteText(path, bytes)) << path;
}

int32_t Int(const std::string& bytes, size_t offset)
{
    int32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Joins the values as 4-byte integers in the machine's own byte order, which is how the mask and
// visibility headers are written. Pack({ 3, 2 }) gives 8 bytes.
std::string Pack(std::initializer_list<int32_t> values)
{
    std::string bytes;
    for (int32_t value : values)
        bytes.append(reinterpret_cast<const char*>(&value), 4);
    return bytes;
}
}

// Gives each test a 10000-byte file behind a counting handler. With pages of 4096 bytes that makes
// two full pages and a last one of 1808, so page borders and the early end can both be reached.
class GIStreamTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Handler = new CountingHandler(m_Folder.Path());
        m_Mount = new filetest::ScopedMount(m_Handler);
        m_Path = m_Folder / "data.bin";
        m_Content = Bytes(10000);
        ASSERT_TRUE(filetest::WriteText(m_Path, m_Content));
    }
    void TearDown() override
    {
        // The mount refers to the handler, so it has to go first. Both go before the temporary
        // folder, which is a member and is destroyed after TearDown.
        delete m_Mount;
        delete m_Handler;
    }

    filetest::TempFolder m_Folder;
    CountingHandler* m_Handler = nullptr;
    filetest::ScopedMount* m_Mount = nullptr;
    std::string m_Path;
    std::string m_Content;
};

TEST_F(GIStreamTest, ReadsGoThroughOnePageCache)
{
    // One read at a position. The counts are in elements of the given size, and reads lists the
    // file accesses this step alone may cause; an empty list means the cache served it.
    struct Step
    {
        uint64_t position;
        size_t size, count;
        size_t expectedCount;
        std::vector<CountingHandler::Call> reads; // file reads of this step
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    // A request inside one page loads that whole page, while one that crosses a border bypasses
    // the cache: 4094 + 4 = 4098 passes 4096. Reading 2 bytes at 8190 ends exactly at 8192 and
    // still hits the second page. Going back to 10 loads the first page again, because just one
    // page is kept.
    const Case cases[] = {
        { "across a page boundary: a direct read", { { 4094, 4, 1, 1, { { 4094, 4 } } } } },
        { "8 then 12: one page read", { { 8, 4, 1, 1, { { 0, 4096 } } }, { 12, 4, 1, 1, {} } } },
        { "second page, then back to the first",
          { { 5000, 2, 2, 2, { { 4096, 4096 } } }, { 8190, 2, 1, 1, {} }, { 10, 1, 1, 1, { { 0, 4096 } } } } },
        { "a whole page", { { 4096, 4096, 1, 1, { { 4096, 4096 } } } } },
        { "nothing asked", { { 16, 4, 0, 0, {} }, { 16, 0, 4, 0, {} } } },
    };
    for (const Case& c : cases)
    {
        // A new file and stream for each case, so that no page cached by the previous case can
        // hide a read.
        FileAccessor file;
        ASSERT_TRUE(file.Open(m_Path.c_str(), kReadPermission));
        KorvaGeoStream stream(file);
        for (const Step& step : c.steps)
        {
            // Cleared per step, while the stream and its cached page carry over to the next step.
            m_Handler->reads.clear();
            // The extra byte keeps the buffer from being empty in the cases that ask for nothing.
            std::vector<char> buffer(step.size * step.count + 1);
            stream.SetPosition(step.position);
            EXPECT_EQ(step.expectedCount, stream.Read(buffer.data(), step.size, step.count)) << c.name;
            EXPECT_EQ(step.reads, m_Handler->reads) << c.name << " at " << step.position;
            EXPECT_EQ(0, std::memcmp(buffer.data(), m_Content.data() + step.position, step.size * step.expectedCount))
                << c.name;
            // The position advances by the elements delivered, so it stays put when nothing was
            // asked.
            EXPECT_EQ(step.position + step.size * step.expectedCount, stream.GetPosition()) << c.name;
        }
        EXPECT_TRUE(stream.IsOk()) << c.name;
        EXPECT_FALSE(stream.IsEof()) << c.name;
    }
}

TEST_F(GIStreamTest, ShortAndFailedReadsClearIsOk)
{
    FileAccessor file;
    ASSERT_TRUE(file.Open(m_Path.c_str(), kReadPermission));
    {
        // The last page ends early: the request goes to the file and delivers 2 of 4 elements.
        KorvaGeoStream stream(file);
        // Ten bytes remain from here. The request for 16 therefore yields two whole elements, with
        // two bytes over.
        stream.SetPosition(9990);
        char buffer[16];
        EXPECT_EQ(2u, stream.Read(buffer, 4, 4));
        EXPECT_FALSE(stream.IsOk());
        // After a short read the position stays at the start of the request, even though two
        // elements were delivered.
        EXPECT_EQ(9990u, stream.GetPosition());
        EXPECT_FALSE(stream.IsEof());
        // Seeking does not check against the file length: a position far past the end is accepted
        // and merely stored.
        EXPECT_TRUE(stream.SetPosition(123456789));
        EXPECT_EQ(123456789u, stream.GetPosition());
    }
    {
        // A second stream on the same file starts with its own position, cache and status,
        // unaffected by the short read above.
        KorvaGeoStream stream(file);
        char buffer[4];
        ASSERT_EQ(1u, stream.Read(buffer, 4, 1));
        // Four bytes were asked for, but the whole first page was loaded.
        EXPECT_EQ(4096u, stream.GetCacheLength());
        // SetPosition leaves the cache alone.
        stream.SetPosition(5000);
        EXPECT_EQ(4096u, stream.GetCacheLength());
        // Position 5000 lies outside the cached first page, so the next read must go to the file,
        // where the failure waits.
        m_Handler->failReads = true;
        EXPECT_EQ(0u, stream.Read(buffer, 4, 1));
        EXPECT_FALSE(stream.IsOk());
        // The old page is dropped when loading a new one fails, so later reads cannot be served
        // from a half-replaced cache. The position does not move.
        EXPECT_EQ(0u, stream.GetCacheLength());
        EXPECT_EQ(5000u, stream.GetPosition());
        m_Handler->failReads = false;
    }
}

TEST_F(GIStreamTest, WritesAreCachedWithinAPageAndFlushedOnce)
{
    const std::string path = m_Folder / "written.bin";
    FileAccessor file;
    ASSERT_TRUE(file.Open(path.c_str(), kWritePermission));
    KorvaGeoStream stream(file);
    const std::string small = Bytes(100);
    EXPECT_EQ(10u, stream.Write(small.data(), 10, 10));
    EXPECT_EQ(25u, stream.Write(small.data(), 4, 25));
    // 10 × 10 + 4 × 25 = 200 bytes fit in a page, so nothing has reached the file yet although the
    // position already counts them.
    EXPECT_TRUE(m_Handler->writes.empty());
    EXPECT_EQ(200u, stream.GetPosition());
    EXPECT_TRUE(stream.FlushWriteCache());
    // Both writes arrive as a single access.
    EXPECT_EQ(std::vector<CountingHandler::Call>({ { 0, 200 } }), m_Handler->writes);
    EXPECT_TRUE(stream.FlushWriteCache()); // nothing left
    EXPECT_EQ(1u, m_Handler->writes.size());

    // Larger than a page: straight to the file, after the cache.
    m_Handler->writes.clear();
    // These 8 bytes stay cached until the large write, which must push them out first: 200 + 8 =
    // 208 is where the large block starts. Written in the other order, the log would not match.
    EXPECT_EQ(1u, stream.Write(small.data(), 8, 1));
    const std::string large = Bytes(5000);
    EXPECT_EQ(1u, stream.Write(large.data(), 5000, 1));
    EXPECT_EQ(std::vector<CountingHandler::Call>({ { 200, 8 }, { 208, 5000 } }), m_Handler->writes);
    EXPECT_EQ(5208u, stream.GetPosition());
    EXPECT_TRUE(stream.IsOk());
    // Closed before the content is read back through a separate route.
    file.Close();
    const std::string written = filetest::ReadText(path);
    ASSERT_EQ(5208u, written.size());
    EXPECT_EQ(small.substr(0, 10), written.substr(0, 10));
    EXPECT_EQ(large, written.substr(208));
}

// Provides a level folder path and a helper that stores bytes under hashed names. The folder
// itself is not created until the first file is written.
class GIDataFilesTest : public testing::Test
{
protected:
    std::string Folder() const { return m_Temp / "Levels/GI/level1"; }
    // Writes bytes at the item's hashed path below the folder.
    void WriteHashed(const std::string& folder, const Hash128& hash, const std::string& extension,
                     const std::string& bytes)
    {
        WriteFile(folder + "/" + GetRelativeHashFilePath(hash, extension.c_str()).c_str(), bytes);
    }

    filetest::TempFolder m_Temp;
};

TEST_F(GIDataFilesTest, PathsAndExtensions)
{
    // The lowest byte of the first word, 3f, becomes the first two digits of the text and so the
    // name of the subfolder.
    const Hash128 hash = MakeHash(0x0123456789abcd3fULL, 0x1122334455667788ULL);
    const std::string text = Hash128ToString(hash).c_str();
    ASSERT_EQ("3f", text.substr(0, 2));
    EXPECT_EQ("3f/" + text + ".rsc.neo", std::string(GetRelativeHashFilePath(hash, "rsc.neo").c_str()));
    EXPECT_EQ("3f/" + text + ".ecm", std::string(GetRelativeHashFilePath(hash, "ecm").c_str()));

    struct Kind
    {
        KorvaStr extension;
        const char* expected;
    };
    // The null pointers serve only to choose the overload by type. Three kinds carry a platform
    // suffix; vis, taw and ecm do not.
    const Kind kinds[] = {
        { GetHashedDataExtension((const RadSystemCore*)nullptr, -1), "rsc.neo" },
        { GetHashedDataExtension((const InputWorkspace*)nullptr, -1), "iws.neo" },
        { GetHashedDataExtension((const RadProbeSetCore*)nullptr, -1), "rpc.neo" },
        { GetHashedDataExtension((const PrecomputedVisibilityData*)nullptr, -1), "vis" },
        { GetHashedDataExtension((const TextureAlbedoWorkspaceMaterialData*)nullptr, -1), "taw" },
        { GetHashedDataExtension((const ChartMask*)nullptr, -1), "ecm" },
        { GetHashedDataExtension((const RadSystemCore*)nullptr, 3), "rsc.ps3" },
    };
    for (const Kind& kind : kinds)
        EXPECT_STREQ(kind.expected, kind.extension.c_str());

    // Indices -1 and 5 give the same suffix, and values outside the known range, such as 6 and -2,
    // give "nil".
    const char* const suffixes[] = { "neo", "ref", "sse", "nil", "ps3", "wiu", "neo", "nil", "nil" };
    const int indices[] = { -1, 0, 1, 2, 3, 4, 5, 6, -2 };
    for (int i = 0; i < 9; ++i)
        EXPECT_STREQ(suffixes[i], GetCurrentPlatformExtension(indices[i])) << indices[i];

    // With no object to ask, the result is the same as for platform 0.
    EXPECT_STREQ("ref", GetPlatformSpecificExtension((const RadSystemCore*)nullptr));
    EXPECT_STREQ("ref", GetPlatformSpecificExtension((const InputWorkspace*)nullptr));
    EXPECT_STREQ("ref", GetPlatformSpecificExtension((const RadProbeSetCore*)nullptr));
    RadSystemCore core;
    InputWorkspace workspace;
    RadProbeSetCore probes;
    for (Geo::u16 platform : { 0, 1, 4, 5, 6, 65535 })
    {
        core.m_Platform = workspace.m_Platform = probes.m_Platform = platform;
        // The stored platform is unsigned, so 65535 does not act as the index -1: it gives "nil",
        // where -1 would give "neo".
        const char* expected = platform <= 5 ? GetCurrentPlatformExtension(platform) : "nil";
        EXPECT_STREQ(expected, GetPlatformSpecificExtension(&core)) << platform;
        EXPECT_STREQ(expected, GetPlatformSpecificExtension(&workspace)) << platform;
        EXPECT_STREQ(expected, GetPlatformSpecificExtension(&probes)) << platform;
    }

    EXPECT_EQ("/abs/folder/3f/x.ecm", std::string(GetAbsoluteHashFilePath("/abs/folder", "3f/x.ecm").c_str()));
    // A trailing slash on the folder must not lead to a double one.
    EXPECT_EQ("/abs/folder/3f/x.ecm", std::string(GetAbsoluteHashFilePath("/abs/folder/", "3f/x.ecm").c_str()));
    // A relative folder becomes absolute through the current directory, here the temporary folder.
    filetest::ScopedDirectories directories(m_Temp.Path(), m_Temp.Path());
    EXPECT_EQ(m_Temp / "Levels/GI/3f/x.ecm", std::string(GetAbsoluteHashFilePath("Levels/GI", "3f/x.ecm").c_str()));
}

TEST_F(GIDataFilesTest, EveryKindForTwoHashesReadsBackThroughTheKitAllocator)
{
    ScopedKitAllocator scoped;
    // The low bytes 01 and 02 differ, so the two sets of files land in different subfolders.
    const Hash128 hashes[2] = { MakeHash(0xaa01, 1), MakeHash(0xbb02, 2) };
    const std::string folder = Folder();
    for (int h = 0; h < 2; ++h)
    {
        // Every kind stores a value derived from the seed, 100 or 200, so data read under the
        // wrong hash would be noticed.
        const Geo::u32 seed = 100 * (h + 1);
        // Each object is built, written to a memory stream and deleted at once; from then on only
        // the bytes are used.
        Geo::MemoryStream system, workspace, probes, albedo;
        RadSystemCore* core = CreateRadSystemCore(2, 2);
        core->m_Guid = GeoGuid::Create(seed, 0, 0, 1);
        core->m_EnvironmentResolution = 8;
        core->m_TexelPoints[3] = (s32)seed;
        WriteRadSystemCore(*core, system);
        DeleteRadSystemCore(core);
        InputWorkspace* points = CreateInputWorkspace(3);
        points->m_Guid = GeoGuid::Create(seed, 0, 0, 2);
        points->m_Points[2].normal[2] = (float)seed;
        WriteInputWorkspace(*points, workspace);
        DeleteInputWorkspace(points);
        RadProbeSetCore* probeSet = CreateRadProbeSetCore(1);
        probeSet->m_Guid = GeoGuid::Create(seed, 0, 0, 3);
        probeSet->m_Positions[1] = (float)seed;
        WriteRadProbeSetCore(*probeSet, probes);
        DeleteRadProbeSetCore(probeSet);
        TextureAlbedoWorkspaceMaterialData* materials = CreateTextureAlbedoWorkspaceMaterialData(1, 2, 1);
        materials->m_MaterialGuids[0] = GeoGuid::Create(seed, 0, 0, 4);
        WriteTextureAlbedoWorkspaceMaterialData(*materials, albedo);
        DeleteTextureAlbedoWorkspaceMaterialData(materials);
        PrecomputedVisibilityData* visibility = CreatePrecomputedVisibilityData(2);
        GetVisibilityWords(visibility)[1] = seed;
        Geo::MemoryStream visibilityBlock;
        WritePrecomputedVisibilityData(*visibility, visibilityBlock);
        DeletePrecomputedVisibilityData(visibility);

        WriteHashed(folder, hashes[h], "rsc.neo", system.Bytes());
        WriteHashed(folder, hashes[h], "iws.neo", workspace.Bytes());
        WriteHashed(folder, hashes[h], "rpc.neo", probes.Bytes());
        WriteHashed(folder, hashes[h], "taw", albedo.Bytes());
        // The visibility block is preceded by its size as a 4-byte integer, unlike the four
        // streams above, which are stored as they are.
        WriteHashed(folder, hashes[h], "vis", Pack({ (int32_t)visibilityBlock.Bytes().size() }) + visibilityBlock.Bytes());
        // Width 3 and height 1, followed by the three chart numbers.
        WriteHashed(folder, hashes[h], "ecm", Pack({ 3, 1, (int32_t)seed, 1, 2 }));
    }
    // Everything made while writing must be gone, or the counts taken after reading would mean
    // nothing.
    ASSERT_EQ(0, scoped.m_Allocator.GetLiveCount());
    // One hash, six kinds: six files in one two-digit folder.
    size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(folder + "/" + Hash128ToString(hashes[0]).substr(0, 2).c_str()))
        files += entry.is_regular_file() ? 1 : 0;
    // The kinds differ in extension alone, so they share a folder without overwriting each other.
    EXPECT_EQ(6u, files);

    // Emptied after the writing phase, so that the first entry belongs to the first reader below.
    ClearKitLog();
    LogCapture log;
    for (int h = 0; h < 2; ++h)
    {
        const Geo::u32 seed = 100 * (h + 1);
        // The caller owns what a successful read returns and must free it with the function for
        // its kind, as done at the end of the loop.
        RadSystemCore* core = nullptr;
        ASSERT_TRUE(ReadHashedData(core, folder.c_str(), hashes[h], -1));
        EXPECT_EQ(GeoGuid::Create(seed, 0, 0, 1), core->m_Guid);
        EXPECT_EQ((s32)seed, core->m_TexelPoints[3]);
        InputWorkspace* workspace = nullptr;
        ASSERT_TRUE(ReadHashedData(workspace, folder.c_str(), hashes[h], -1));
        EXPECT_EQ((float)seed, workspace->m_Points[2].normal[2]);
        RadProbeSetCore* probes = nullptr;
        ASSERT_TRUE(ReadHashedData(probes, folder.c_str(), hashes[h], -1));
        EXPECT_EQ((float)seed, probes->m_Positions[1]);
        TextureAlbedoWorkspaceMaterialData* albedo = nullptr;
        ASSERT_TRUE(ReadHashedData(albedo, folder.c_str(), hashes[h], -1));
        EXPECT_EQ(GeoGuid::Create(seed, 0, 0, 4), albedo->m_MaterialGuids[0]);
        PrecomputedVisibilityData* visibility = nullptr;
        ASSERT_TRUE(ReadHashedData(visibility, folder.c_str(), hashes[h], -1));
        // The block must begin on a 16-byte boundary, as must the mask's texels further down.
        EXPECT_EQ(0u, (uintptr_t)visibility % 16);
        EXPECT_EQ(seed, GetVisibilityWords(visibility)[1]);
        ChartMask* mask = nullptr;
        ASSERT_TRUE(ReadHashedData(mask, folder.c_str(), hashes[h], -1));
        EXPECT_EQ(3, mask->width);
        EXPECT_EQ(1, mask->height);
        EXPECT_EQ((int32_t)seed, mask->data[0]);
        EXPECT_EQ(2, mask->data[2]);
        EXPECT_EQ(0u, (uintptr_t)mask->data % 16);
        EXPECT_GT(scoped.m_Allocator.GetLiveCount(), 0);

        DeleteRadSystemCore(core);
        DeleteInputWorkspace(workspace);
        DeleteRadProbeSetCore(probes);
        DeleteTextureAlbedoWorkspaceMaterialData(albedo);
        DeletePrecomputedVisibilityData(visibility);
        // The mask is given back with Release and not with a delete function like the others.
        mask->Release();
    }
    EXPECT_EQ(0, scoped.m_Allocator.GetLiveCount());
    EXPECT_TRUE(log.Lines().empty());
    // The readers were given their section arguments.
    const std::vector<std::string> calls = GetKitLog();
    // Only the first five entries are checked, those of the first hash; their order follows the
    // reads above. Calling rfind with position 0 tests for a prefix, so the text after the section
    // argument may vary. 4294967295 is -1 as an unsigned 32-bit number.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(0u, calls[0].rfind("ReadRadSystemCore 0 ", 0));
    EXPECT_EQ(0u, calls[1].rfind("ReadInputWorkspace 4 ", 0));
    EXPECT_EQ(0u, calls[2].rfind("ReadRadProbeSetCore 4294967295 ", 0));
    EXPECT_EQ(0u, calls[3].rfind("ReadTextureAlbedoWorkspaceMaterialData 1 ", 0));
    EXPECT_EQ("ConvertEndian 0", calls[4]);
}

TEST_F(GIDataFilesTest, MissingAndUnreadableFilesAreReportedByTheirRelativePath)
{
    const Hash128 hash = MakeHash(0x3f, 7);
    const std::string folder = Folder();
    {
        LogCapture log;
        // Starts as a junk non-null pointer to prove that a failed read resets it to null. It is
        // never dereferenced.
        RadSystemCore* core = reinterpret_cast<RadSystemCore*>(1);
        EXPECT_FALSE(ReadHashedData(core, folder.c_str(), hash, -1));
        EXPECT_EQ(nullptr, core);
        const std::vector<LogCapture::Line> lines = log.Lines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(LogType_Error, lines[0].kind);
        EXPECT_NE(std::string::npos,
                  lines[0].text.find(std::string("Failed opening GI file: '") +
                                     GetRelativeHashFilePath(hash, "rsc.neo").c_str() + "'."));
    }
    // This time the file opens but holds no valid core, which leads to the second message instead
    // of the first.
    WriteHashed(folder, hash, "rsc.neo", "garbage, not a core");
    {
        LogCapture log;
        RadSystemCore* core = nullptr;
        EXPECT_FALSE(ReadHashedData(core, folder.c_str(), hash, -1));
        EXPECT_EQ(nullptr, core);
        const std::vector<LogCapture::Line> lines = log.Lines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(LogType_Error, lines[0].kind);
        EXPECT_NE(std::string::npos, lines[0].text.find(std::string("Failed reading from: '") +
                                                        GetRelativeHashFilePath(hash, "rsc.neo").c_str() + "'."));
        // The message names the relative path and leaves the folder out.
        EXPECT_EQ(std::string::npos, lines[0].text.find(folder));
    }
}

TEST_F(GIDataFilesTest, ArchiveFoldersFallBackToLightmapsTwoLevelsUp)
{
    const Hash128 hash = MakeHash(0x51, 9);
    const KorvaStr relative = GetRelativeHashFilePath(hash, "ecm");
    const std::string real = m_Temp / "bundle.ecm";
    WriteFile(real, Pack({ 2, 1, 5, 6 }));
    // The file is registered under Lightmaps alone. Reading from archive:/a/b/c therefore misses
    // first, goes up two levels to archive:/a and finds it in Lightmaps there. The empty log
    // afterwards shows that the first miss is not reported.
    GetAssetBundleFileSystem()->AddPath(KorvaStr("archive:/a/Lightmaps/") + relative, real.c_str());

    ChartMask* mask = nullptr;
    {
        LogCapture log;
        ASSERT_TRUE(ReadHashedData(mask, "archive:/a/b/c", hash, -1));
        EXPECT_TRUE(log.Lines().empty());
    }
    EXPECT_EQ(6, mask->data[1]);
    mask->Release();

    // A plain folder is not retried.
    LogCapture log;
    FileAccessor file;
    EXPECT_FALSE(OpenFileForReading(file, (m_Temp / "a/b/c").c_str(), relative));
    EXPECT_TRUE(log.HasError(std::string("Failed opening GI file: '") + relative.c_str() + "'."));
    // Puts a file where the fallback would look, so the second failure shows that ordinary folders
    // are not retried, and not merely that nothing was there.
    std::filesystem::create_directories(m_Temp / "a/Lightmaps/" + relative.substr(0, 2).c_str());
    WriteFile(m_Temp / "a/Lightmaps/" + relative.c_str(), Pack({ 0, 0 }));
    EXPECT_FALSE(OpenFileForReading(file, (m_Temp / "a/b/c").c_str(), relative));
}

TEST_F(GIDataFilesTest, ChartMasksAndVisibilityBlocks)
{
    ScopedKitAllocator scoped;
    struct Case
    {
        const char* name;
        std::string bytes;
        bool loads;
        int width, height;
    };
    // A zero side loads successfully but keeps the earlier 9 × 9 mask. For the negative pair, -4 ×
    // -4 = 16 texels need 64 bytes and more than that follow, so the signs themselves must be
    // refused. 65536 × 65536 is 2^32, which wraps to 0 in 32 bits, so the size has to be checked
    // without that overflow.
    const Case cases[] = {
        { "0 x 5: no data", Pack({ 0, 5 }), true, 9, 9 },
        { "3 x 0: no data", Pack({ 3, 0 }), true, 9, 9 },
        { "3 x 2", Pack({ 3, 2, 0, 1, 2, 3, 4, 5 }), true, 3, 2 },
        { "truncated texels", Pack({ 3, 2, 0, 1, 2 }), false, 0, 0 },
        { "truncated size", Pack({ 3 }), false, 0, 0 },
        { "negative pair", Pack({ -4, -4, 1, 2 }) + std::string(64, '\0'), false, 0, 0 },
        { "negative width", Pack({ -4, 4 }), false, 0, 0 },
        { "65536 x 65536 in 16 bytes", Pack({ 65536, 65536, 1, 2 }), false, 0, 0 },
    };
    for (const Case& c : cases)
    {
        const std::string path = m_Temp / "mask.ecm";
        WriteFile(path, c.bytes);
        FileAccessor file;
        ASSERT_TRUE(file.Open(path.c_str(), kReadPermission));
        KorvaGeoStream stream(file);
        // Filled beforehand, with a marker in the last of its 81 texels, to tell data that was
        // kept from data that was replaced.
        ChartMask* mask = ChartMask::Create(9, 9);
        ASSERT_NE(nullptr, mask);
        mask->data[80] = 77;
        EXPECT_EQ(c.loads, mask->Load(stream)) << c.name;
        if (c.loads)
        {
            EXPECT_EQ(c.width, mask->width) << c.name;
            EXPECT_EQ(c.height, mask->height) << c.name;
            // A width of 9 marks the cases without new data. In the 3 × 2 case the last of the six
            // texels must have been read, and it holds 5.
            if (c.width == 9)
                EXPECT_EQ(77, mask->data[80]) << c.name; // old data kept
            else
                EXPECT_EQ(5, mask->data[5]) << c.name;
        }
        // The mask is released after a failed load too, so it must still be in a state that allows
        // this.
        mask->Release();
        file.Close();
    }
    EXPECT_EQ(nullptr, ChartMask::Create(0, 0)->data);

    // A truncated mask file read by hash: false, and the mask released (nothing live).
    const Hash128 hash = MakeHash(0x77, 1);
    WriteHashed(Folder(), hash, "ecm", Pack({ 3, 2, 0 }));
    ChartMask* mask = nullptr;
    {
        LogCapture log;
        EXPECT_FALSE(ReadHashedData(mask, Folder().c_str(), hash, -1));
        EXPECT_TRUE(log.HasError("Failed reading from: '"));
    }
    EXPECT_EQ(nullptr, mask);

    struct VisCase
    {
        const char* name;
        std::string bytes;
        bool loads;
    };
    PrecomputedVisibilityData* block = CreatePrecomputedVisibilityData(2);
    Geo::MemoryStream blockBytes;
    WritePrecomputedVisibilityData(*block, blockBytes);
    DeletePrecomputedVisibilityData(block);
    // The bytes of a real block serve both as file content and as the reference for the
    // comparison.
    const std::string good = blockBytes.Bytes();
    // The truncated file promises three bytes more than it has. 2^31 does not fit a signed 32-bit
    // integer and reads as negative there. "ab" is shorter than the 4-byte count itself.
    const VisCase visCases[] = {
        { "whole block", Pack({ (int32_t)good.size() }) + good, true },
        { "truncated block", Pack({ (int32_t)good.size() }) + good.substr(0, good.size() - 3), false },
        { "n = 2^31", Pack({ (int32_t)0x80000000u }) + good, false },
        { "no count", "ab", false },
    };
    for (const VisCase& c : visCases)
    {
        const std::string path = m_Temp / "block.vis";
        WriteFile(path, c.bytes);
        FileAccessor file;
        ASSERT_TRUE(file.Open(path.c_str(), kReadPermission));
        KorvaGeoStream stream(file);
        PrecomputedVisibilityData* data = LoadStream<PrecomputedVisibilityData>(stream);
        EXPECT_EQ(c.loads, data != nullptr) << c.name;
        if (data != nullptr)
            EXPECT_EQ(0, std::memcmp(data, good.data(), good.size())) << c.name;
        // Also called with null in the cases that fail to load.
        DeletePrecomputedVisibilityData(data);
        // Checked after every case, so a failed load that kept its block would be reported under
        // its name.
        EXPECT_EQ(0, scoped.m_Allocator.GetLiveCount()) << c.name;
        file.Close();
    }
}
