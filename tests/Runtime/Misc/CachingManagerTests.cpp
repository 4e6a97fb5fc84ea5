/*
 * Tests the caching manager and its caches against real folders: start-up, indexing, info files,
 * temporary folders, URL hashing and eviction. A test usually prepares files on disk, resets the
 * one global manager over them, waits until the cache is ready and then compares the cache's view
 * with the disk. Because the manager outlives each test, the fixture waits for it to be idle
 * before deleting folders. Locks on "__lock" files and the set of folders in use stand for entries
 * that must not be deleted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "LogCapture.h"
#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/Utilities/Hash128.h"
#include "fakes/ShellDeviceDouble.h"

struct CacheTestAccess
{
    static void AddFolderInUse(Cache& cache, const std::string& folder)
    {
        // Holds the cache's own mutex while changing the set, which lets a test mark a folder as
        // used without loading a bundle.
        Mutex::AutoLock lock(cache.m_Mutex);
        cache.m_FoldersInUse.insert(folder.c_str());
    }
};

namespace
{
namespace fs = std::filesystem;

// In seconds, to match the times in info files.
const long long kDay = 24 * 60 * 60;

long long Now()
{
    return (long long)time(nullptr);
}

std::string ReadText(const fs::path& path)
{
    // A missing file reads as an empty string, so a comparison fails instead of throwing.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // caller goes on.
    std::ofstream(path) << text;
}

// An entry folder with a file of `size` bytes and, when `written` is not negative, an info file of that time.
void MakeEntry(const fs::path& folder, size_t size, long long written)
{
    fs::create_directories(folder);
    // The info text below holds, line by line, -1, the time, the number of names and the names.
    // With a ten-digit time it is 21 bytes long, which the size checks rely on.
    WriteText(folder / "data", std::string(size, 'd'));
    if (written >= 0)
        WriteText(folder / "__info", "-1\n" + std::to_string(written) + "\n1\ndata\n");
}

// Holds "__lock" in the folder the way a writing stream does.
class HeldLock
{
public:
    explicit HeldLock(const fs::path& folder)
    {
        fs::create_directories(folder);
        m_Descriptor = open((folder / "__lock").c_str(), O_CREAT | O_RDWR, 0644);
        EXPECT_GE(m_Descriptor, 0);
        // flock belongs to the open file description, so another open of the same file conflicts
        // even inside this process. That is how the test can block the cache it runs with.
        EXPECT_EQ(0, flock(m_Descriptor, LOCK_EX));
    }
    // Closing the only descriptor releases the lock; the file itself stays.
    ~HeldLock() { close(m_Descriptor); }

private:
    int m_Descriptor;
};

bool WaitUntilReady(Cache& cache)
{
    // Gives up after about five seconds and returns the final state, so a cache that hangs shows
    // as a failed check.
    for (int i = 0; i < 1000 && !cache.IsReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return cache.IsReady();
}

// A fresh library folder for every test; the manager is reset over it.
class CachingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/korva-cache-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        library = pattern;
        shelldouble::Reset();
        // Must come before the first use of the manager below, whose start-up works in this
        // folder.
        shelldouble::Config().libraryDir = library.string();
        root = library / "KorvaCache";
        shared = root / "Shared";
        // The first test to run creates the manager (with its own start-up); each test then starts from an empty
        // library folder.
        ASSERT_TRUE(WaitUntilReady(GetCachingManager().GetCurrentCache()));
        // Safe only after the wait above, since start-up could otherwise still be reading or
        // creating files here.
        fs::remove_all(root);
    }
    void TearDown() override
    {
        // Waits for any indexing to finish before its folder disappears.
        EXPECT_TRUE(WaitUntilReady(GetCachingManager().GetCurrentCache()));
        fs::remove_all(library);
    }

    Cache& ResetManager()
    {
        // Runs start-up again over whatever the test has put on disk. The cache is fetched after
        // the reset, not before, so that the caller gets the current one.
        GetCachingManager().Reset();
        Cache& cache = GetCachingManager().GetCurrentCache();
        EXPECT_TRUE(WaitUntilReady(cache));
        return cache;
    }

    std::vector<std::string> EntryNames(Cache& cache)
    {
        std::vector<std::string> names;
        // Keeps the cache's own order, so comparing the names also checks the sorting.
        for (const Cache::CachedFile& file : cache.GetCachedFiles())
            names.push_back(fs::path(file.path.c_str()).filename().string());
        return names;
    }

    fs::path library;
    fs::path root;
    fs::path shared;
};

TEST_F(CachingTest, StartUpMakesTheSharedCacheAndItsInfoFile)
{
    const long long before = Now();
    const std::string infoFlag = "KorvaUpdateNoBackupFlag(" + (shared / "__info").string() + ",1)";
    // Counted as a difference, because in the first test to run, creating the manager in SetUp may
    // already have recorded the same flag.
    const size_t flagsBefore = shelldouble::CountOf(infoFlag);
    Cache& cache = ResetManager();
    EXPECT_EQ("Shared", std::string(cache.GetName().c_str()));
    // The largest signed 64-bit number, so by default there is practically no limit. The delay
    // below is 150 days of 86400 seconds.
    EXPECT_EQ(9223372036854775807ULL, cache.GetMaximumDiskSpaceAvailable());
    EXPECT_EQ(12960000, cache.GetExpirationDelay());
    EXPECT_TRUE(fs::is_directory(shared));
    EXPECT_EQ(shared.string(), std::string(cache.GetFolder("", false).c_str()));

    // Expiration (now plus 150 days), the layout number, no oldest entry.
    const std::string text = ReadText(shared / "__info");
    // atoll stops at the first line break, so this is the first line only. It must lie between the
    // times taken before and after the reset, plus the delay.
    const long long expires = std::atoll(text.c_str());
    EXPECT_GE(expires, before + 12960000);
    EXPECT_LE(expires, Now() + 12960000);
    EXPECT_EQ(std::to_string(expires) + "\n1\n0\n", text);
    EXPECT_EQ(flagsBefore + 1, shelldouble::CountOf(infoFlag));

    // A valid info file's expiration is kept by the next start-up.
    WriteText(shared / "__info", "1234567\n1\n0\n");
    // The stored time is long past, yet it is kept as it is and not replaced by a new one.
    EXPECT_EQ(1234567, ResetManager().GetExpirationTime());
}

TEST_F(CachingTest, CacheInfoFileValidity)
{
    struct Case
    {
        const char* text;
        bool valid;
    };
    // The first line alone is enough, but once a layout number follows, the third line is required
    // too. A layout of 0, an empty file, text, a negative time and a time that is too large are
    // all refused. After a refusal the expiration is the current time plus the delay, compared
    // with five seconds of slack.
    const Case cases[] = {
        { "777\n", true },          { "777\n1\n0\n", true },  { "777\n2\n5\n", true }, { "777\n0\n0\n", false },
        { "777\n1\n", false },      { "", false },            { "soon\n", false },     { "-5\n", false },
        { "99999999999\n", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        WriteText(shared / "__info", c.text);
        Cache cache;
        // Called with false the cache is ready on return, so no waiting is needed here.
        cache.ReadCacheIndex("Shared", false);
        EXPECT_TRUE(cache.IsReady());
        EXPECT_EQ(c.valid, cache.ReadCacheInfoFile());
        if (c.valid)
            EXPECT_EQ(777, cache.GetExpirationTime());
        else
            EXPECT_NEAR((double)(Now() + 12960000), (double)cache.GetExpirationTime(), 5.0);
    }
}

TEST_F(CachingTest, IndexingOrdersEntriesByTimeAndDeletesExpiredOnes)
{
    const long long now = Now();
    // The delay is 150 days, so the entry of 151 days goes and the one of 149 stays. The entry
    // without an info file has no time; it is not treated as expired and sorts before all the
    // others. The loose file is not an entry and is not listed.
    MakeEntry(shared / "fresh", 10, now - 10 * kDay);
    MakeEntry(shared / "old", 20, now - 151 * kDay);
    MakeEntry(shared / "older", 30, now - 149 * kDay);
    MakeEntry(shared / "no-info", 40, -1);
    MakeEntry(shared / "bundle@12", 50, now - 20 * kDay);
    WriteText(shared / "loose-file", "not an entry");

    Cache& cache = ResetManager();
    EXPECT_FALSE(fs::exists(shared / "old"));
    EXPECT_TRUE(fs::exists(shared / "no-info"));
    EXPECT_EQ((std::vector<std::string>{ "no-info", "older", "bundle@12", "fresh" }), EntryNames(cache));

    std::vector<int> versions;
    uint64_t total = 0;
    for (const Cache::CachedFile& file : cache.GetCachedFiles())
    {
        versions.push_back(file.version);
        total += file.size;
    }
    // Same order as the names above: the number after "@" becomes the version, and a folder
    // without one has version 0.
    EXPECT_EQ((std::vector<int>{ 0, 0, 12, 0 }), versions);
    // Sizes count every file below the entry, its info file too.
    const uint64_t infoFiles = 3 * ReadText(shared / "fresh" / "__info").size();
    // Three surviving entries have an info file of equal length, 21 bytes each, so the total is
    // 130 + 63 = 193.
    EXPECT_EQ(10u + 30u + 40u + 50u + infoFiles, total);
    EXPECT_EQ(total, cache.GetBytesUsed());
    // The oldest entry has no time.
    EXPECT_NE(std::string::npos, ReadText(shared / "__info").find("\n1\n0\n"));
}

TEST_F(CachingTest, StartUpDeletesTemporaryFoldersUnlessTheirLockIsHeld)
{
    WriteText(root / "Temp" / "abandoned" / "file", "x");
    // A lock file that nobody holds does not protect its folder; only a lock that is held does.
    WriteText(root / "Temp" / "stale-lock" / "__lock", "");
    // Lives until the end of the test, so the lock is held during the whole reset.
    HeldLock held(root / "Temp" / "writing");
    WriteText(root / "Temp" / "writing" / "file", "x");

    ResetManager();
    EXPECT_FALSE(fs::exists(root / "Temp" / "abandoned"));
    EXPECT_FALSE(fs::exists(root / "Temp" / "stale-lock"));
    EXPECT_TRUE(fs::exists(root / "Temp" / "writing" / "file"));
}

TEST_F(CachingTest, TemporaryFoldersAreFreshGuidFoldersMovedIntoPlace)
{
    ResetManager();
    CachingManager& manager = GetCachingManager();
    const std::string first = manager.GetTempFolder().c_str();
    const std::string second = manager.GetTempFolder().c_str();
    EXPECT_NE(first, second);
    EXPECT_EQ((root / "Temp").string(), fs::path(first).parent_path().string());
    EXPECT_EQ(32u, fs::path(first).filename().string().size());
    EXPECT_TRUE(fs::is_directory(first));

    WriteText(fs::path(first) / "file", "x");
    const std::string entry = (shared / "entry").string();
    // The folder itself is moved: its file appears under the entry and the old path is gone.
    EXPECT_TRUE(manager.MoveTempFolder(first.c_str(), entry.c_str()));
    EXPECT_TRUE(fs::exists(fs::path(entry) / "file"));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(1u, shelldouble::CountOf("KorvaUpdateNoBackupFlag(" + entry + ",0)"));

    // An existing entry is not replaced.
    EXPECT_FALSE(manager.MoveTempFolder(second.c_str(), entry.c_str()));
    // After a refused move the temporary folder is still there for the caller to deal with.
    EXPECT_TRUE(fs::is_directory(second));
}

TEST_F(CachingTest, EntryInfoFilesWriteAndReadBack)
{
    ResetManager();
    const fs::path folder = shared / "entry";
    fs::create_directories(folder);
    CacheFileNames names;
    names.push_back("CAB-1234");
    names.push_back("CAB-1234.resS");
    const size_t written = CachingManager::WriteInfoFile(folder.string().c_str(), names, 1500000000);
    // The result must equal the length of this text: 3 + 11 + 2 + 9 + 14 = 39 bytes.
    const std::string expected = "-1\n1500000000\n2\nCAB-1234\nCAB-1234.resS\n";
    EXPECT_EQ(expected, ReadText(folder / "__info"));
    EXPECT_EQ(expected.size(), written);
    EXPECT_EQ(1u, shelldouble::CountOf("KorvaUpdateNoBackupFlag(" + (folder / "__info").string() + ",1)"));

    time_t time = 0;
    CacheFileNames read;
    ASSERT_TRUE(CachingManager::ReadInfoFile(folder.string().c_str(), &time, &read));
    EXPECT_EQ(1500000000, (long long)time);
    ASSERT_EQ(2u, read.size());
    EXPECT_EQ("CAB-1234.resS", std::string(read[1].c_str()));

    // A folder that cannot take the file.
    LogCapture log;
    // The folder is not created on the way; the result is 0 bytes written.
    EXPECT_EQ(0u, CachingManager::WriteInfoFile((shared / "missing").string().c_str(), names, 1));
}

TEST_F(CachingTest, EntryInfoFileValidity)
{
    struct Case
    {
        const char* text; // null: no file
        bool validForTime;
        bool validWithNames;
    };
    // Reading only the time needs -1 in the first line, a time and a count line, but the count is
    // not checked against the names. Asking for the names also needs as many lines as the count
    // says, so "2" followed by one name fails, and so does a negative count.
    const Case cases[] = {
        { "-1\n123\n2\na\nb\n", true, true },
        { nullptr, false, false },
        { "", false, false },
        { "1\n123\n0\n", false, false },
        { "0\n123\n0\n", false, false },
        { "-1\n123\n", false, false },
        { "-1\n123\n2\na\n", true, false },
        { "-1\n123\n-2\n", true, false },
    };
    const fs::path folder = library / "entry";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text != nullptr ? c.text : "no file");
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.text != nullptr)
            WriteText(folder / "__info", c.text);
        time_t time = 0;
        EXPECT_EQ(c.validForTime, CachingManager::ReadInfoFile(folder.string().c_str(), &time, nullptr));
        // On failure the caller's time keeps the 0 it was given.
        EXPECT_EQ(c.validForTime ? 123 : 0, (long long)time);
        CacheFileNames names;
        EXPECT_EQ(c.validWithNames, CachingManager::ReadInfoFile(folder.string().c_str(), nullptr, &names));
    }
    ResetManager();
}

TEST_F(CachingTest, UrlToPathIgnoresQueryHostAndFoldersButNotTheHash)
{
    // The expected value is the hash of the bare file name, 14 characters long. Host, folders and
    // query must not change it, so the same bundle from another server shares the entry.
    const std::string plain = GenerateHash("bundle.unity3d", 14).c_str();
    const char* sameEntry[] = { "http://host/a/bundle.unity3d", "https://other.example/b/c/bundle.unity3d?v=2&x=y",
                                "bundle.unity3d" };
    for (const char* url : sameEntry)
        EXPECT_EQ(plain, std::string(Cache::URLToPath(url, Hash128()).c_str())) << url;

    Hash128 hash;
    hash.u64[0] = 0x0123456789abcdefULL;
    // The text of the hash is appended to the file name and the whole is hashed, so two builds of
    // one bundle get different entries.
    const std::string withHash = (std::string("bundle.unity3d") + Hash128ToString(hash).c_str());
    EXPECT_EQ(std::string(GenerateHash(withHash.data(), withHash.size()).c_str()),
              std::string(Cache::URLToPath("http://host/bundle.unity3d?v=1", hash).c_str()));
    Hash128 other = hash;
    other.u64[1] = 1;
    EXPECT_NE(std::string(Cache::URLToPath("http://host/bundle.unity3d", hash).c_str()),
              std::string(Cache::URLToPath("http://host/bundle.unity3d", other).c_str()));
    EXPECT_EQ(40u, plain.size());
    ResetManager();
}

TEST_F(CachingTest, FreeSpaceEvictsOldestFirstAndSkipsFoldersInUse)
{
    const long long now = Now();
    // The data files are empty, so each entry weighs just its 21-byte info file and the four use
    // 84 bytes.
    MakeEntry(shared / "a-oldest", 0, now - 3000);
    MakeEntry(shared / "b-held", 0, now - 2000);
    MakeEntry(shared / "c-in-use", 0, now - 1000);
    MakeEntry(shared / "d-newest", 0, now - 500);
    HeldLock held(shared / "b-held");

    Cache& cache = ResetManager();
    CacheTestAccess::AddFolderInUse(cache, (shared / "c-in-use").string());
    // No room to spare: the maximum is what the entries (their info files) use.
    const uint64_t used = cache.GetBytesUsed();
    cache.SetMaximumDiskSpaceAvailable(used);
    EXPECT_TRUE(cache.FreeSpace(0));

    // Only the oldest entry needs to go for a few bytes.
    EXPECT_TRUE(cache.FreeSpace(5));
    // Removing one entry leaves 63 bytes, and 63 + 5 fits into 84, so eviction stops there.
    EXPECT_FALSE(fs::exists(shared / "a-oldest"));
    EXPECT_EQ((std::vector<std::string>{ "b-held", "c-in-use", "d-newest" }), EntryNames(cache));

    // Everything: the held and the in-use entries stay, the newest goes, and it still does not fit.
    const uint64_t before = cache.GetBytesUsed();
    // Asking for the whole maximum needs an empty cache. Evicting the newest leaves 42 bytes in
    // the two protected entries, so the answer is false although something was deleted.
    EXPECT_FALSE(cache.FreeSpace(cache.GetMaximumDiskSpaceAvailable()));
    EXPECT_TRUE(fs::exists(shared / "b-held"));
    EXPECT_TRUE(fs::exists(shared / "c-in-use"));
    EXPECT_FALSE(fs::exists(shared / "d-newest"));
    EXPECT_EQ((std::vector<std::string>{ "b-held", "c-in-use" }), EntryNames(cache));
    EXPECT_LT(cache.GetBytesUsed(), before);

    // Nothing deletable: false, bytes unchanged.
    const uint64_t remaining = cache.GetBytesUsed();
    EXPECT_FALSE(cache.FreeSpace(cache.GetMaximumDiskSpaceAvailable()));
    EXPECT_EQ(remaining, cache.GetBytesUsed());

    // Once the bundle is unloaded its folder can go.
    GetCachingManager().DidUnloadAssetBundle((shared / "c-in-use").string().c_str());
    EXPECT_TRUE(cache.GetFoldersInUse().empty());
    // The released folder is deleted now, but the entry with the held lock remains, so the request
    // still fails.
    EXPECT_FALSE(cache.FreeSpace(cache.GetMaximumDiskSpaceAvailable()));
    EXPECT_FALSE(fs::exists(shared / "c-in-use"));
}

TEST_F(CachingTest, FreeSpaceWithMoreInUseThanTheMaximumHasNoRoom)
{
    const long long now = Now();
    MakeEntry(shared / "held-one", 0, now - 100);
    MakeEntry(shared / "held-two", 0, now - 50);
    // Both entries are locked, so nothing can be evicted to make room.
    HeldLock first(shared / "held-one");
    HeldLock second(shared / "held-two");

    // 150 bytes of held entries against a maximum of 100.
    Cache standalone;
    standalone.ReadCacheIndex("Shared", false);
    standalone.SetMaximumDiskSpaceAvailable(100);
    // The 150 bytes checked below are these two sizes alone, whatever the index found on disk for
    // the same folders.
    standalone.AddToCache((shared / "held-one").string().c_str(), 75);
    standalone.AddToCache((shared / "held-two").string().c_str(), 75);
    ASSERT_EQ(150u, standalone.GetBytesUsed());
    // Use is already above the maximum. In unsigned arithmetic 100 - 150 would wrap to a huge
    // number and look like plenty of room, so even one byte must be refused here.
    EXPECT_FALSE(standalone.FreeSpace(1));
    EXPECT_EQ(150u, standalone.GetBytesUsed());
    EXPECT_TRUE(fs::exists(shared / "held-one"));
    ResetManager();
}

TEST_F(CachingTest, WithoutALibraryFolderThereIsNoCache)
{
    shelldouble::Config().libraryDir = "";
    const fs::path workingTemp = fs::current_path() / "Temp";
    // The working directory may already hold a "Temp" folder, so the test checks that its presence
    // is unchanged, not that it is absent.
    const bool hadTemp = fs::exists(workingTemp);
    EXPECT_TRUE(GetCachingManagerPath("", false).empty());
    EXPECT_TRUE(GetCachingManagerPath("Temp", true).empty());
    Cache& cache = ResetManager();
    EXPECT_TRUE(cache.GetFolder("", true).empty());
    EXPECT_TRUE(GetCachingManager().GetTempFolder().empty());
    EXPECT_EQ(hadTemp, fs::exists(workingTemp));
    EXPECT_FALSE(fs::exists(fs::current_path() / "Shared"));
}

TEST(CachingFolderSize, CountsEveryFileBelowAFolder)
{
    char pattern[] = "/tmp/korva-size-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const fs::path folder = pattern;
    WriteText(folder / "a", std::string(7, 'a'));
    WriteText(folder / "sub" / "b", std::string(11, 'b'));
    WriteText(folder / "sub" / "deeper" / "c", std::string(13, 'c'));
    // 7 + 11 + 13 bytes over three levels. A path that is a file or does not exist counts as 0 and
    // is no error.
    EXPECT_EQ(31u, GetFolderSizeRecursive(folder.string().c_str()));
    EXPECT_EQ(0u, GetFolderSizeRecursive((folder / "a").string().c_str()));
    EXPECT_EQ(0u, GetFolderSizeRecursive((folder / "missing").string().c_str()));
    fs::remove_all(folder);
}
}
