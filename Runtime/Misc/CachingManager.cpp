/*
 * Keeps cached content in folders on disk under a size limit and an age limit. CachingManager owns
 * the current Cache, whose ReadCacheIndex starts a background walk that deletes expired entry
 * folders and indexes the others; FreeSpace later deletes indexed entries to make room. m_Mutex
 * guards the index, byte count, limit and expiry, while m_JoinMutex guards joining the thread.
 * m_Ready has two roles: the walk sets it when done, and others set it to make the walk stop. Text
 * info files carry times between runs.
 */
#include "Runtime/Misc/CachingManager.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "Classes/Korva/KorvaShellInterface.h"
#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/Utilities/KorvaGUID.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

namespace
{
const char kCachingInfoFileName[] = "__info";
const char kCachingLockFileName[] = "__lock";
const char kCachingTempFolderName[] = "Temp";
const char kCachingSharedCacheName[] = "Shared";
const uint64_t kCachingSharedMaximumSize = 9223372036854775807ULL; // 2^63 - 1
// Info files are kept out of device backups; a moved entry folder is let back in.
const uint32_t kCachingInfoFileFlags = 10;
const uint32_t kCachingMovedFolderMask = 1;

// Times are kept in 32 bits. Clamping turns 3000000000 into 2147483647, where a plain cast would
// give a negative time.
int32_t CachingClampTime(int64_t seconds)
{
    if (seconds > INT32_MAX)
        return INT32_MAX;
    if (seconds < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(seconds);
}

int64_t CachingNow()
{
    return static_cast<int64_t>(time(nullptr));
}

// A whole line of decimal digits, with an optional leading '-' when allowed.
bool CachingParseInteger(const KorvaStr& text, bool allowNegative, long long& value)
{
    if (text.empty())
        return false;
    // strtoll would accept leading blanks, a plus sign and trailing text, so each character is
    // checked first. "-1" passes when negatives are allowed; "-", "+5" and "12a" fail.
    size_t start = (allowNegative && text[0] == '-') ? 1 : 0;
    if (start == text.size())
        return false;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    // strtoll sets errno on overflow but does not reset it on success, so an old error must be
    // cleared to keep a good number from being refused.
    errno = 0;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0;
}

bool CachingWriteTextFile(const KorvaStr& path, const KorvaStr& text)
{
    File file;
    if (!file.Open(path, kWritePermission, static_cast<FileAutoBehavior>(3)))
        return false;
    const bool written = file.Write(text.data(), text.size());
    // Close runs even after a failed write, so the file is not left open, and its result counts
    // because buffered data may fail to reach the disk only then.
    const bool closed = file.Close();
    if (!written || !closed)
        return false;
    SetFileFlags(path, kCachingInfoFileFlags, kCachingInfoFileFlags);
    return true;
}
}

KorvaStr GetCachingManagerPath(const KorvaStr& relative, bool create)
{
    const char* library = KorvaLibraryDir();
    // Without a library folder there is no cache: a relative root would put it (and its clean-up) in the working
    // directory.
    if (library == nullptr || library[0] == '\0')
        return KorvaStr();
    const KorvaStr root = AppendPathName(library, "KorvaCache");
    // A blank relative path means the cache root. With create set it goes on below so that the
    // folder is made; an empty result there means failure.
    if (relative.empty() && !create)
        return root;
    const KorvaStr path = AppendPathName(root, relative);
    if (create && !CreateDirectoryRecursive(path))
        return KorvaStr();
    return path;
}

uint64_t GetFolderSizeRecursive(const KorvaStr& folder)
{
    if (folder.empty() || !IsDirectoryCreated(folder))
        return 0;
    FileEntryInfoArray entries(kMemDynamicArray);
    GetFileSystem().Enumerate(folder.c_str(), entries, true, kFileEnumerationKeepAll);
    uint64_t total = 0;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        // Folders count only through the files in them, and symbolic links add nothing to the
        // total.
        if (entries[i].isDirectory || entries[i].isSymLink)
            continue;
        total += FileSystemEntry(entries[i].path).Size();
    }
    return total;
}

// Cache

Cache::Cache()
    : m_Expires(INT32_MAX), m_BytesUsed(0), m_MaximumSize(0), m_ExpirationDelay(kDefaultExpirationDelay),
      m_Ready(false)
{
}

Cache::~Cache()
{
    // Raising the flag makes a running walk leave its loop at the next entry. The thread uses this
    // object, so it must be joined before the members go away.
    m_Ready.store(true, std::memory_order_release);
    Mutex::AutoLock join(m_JoinMutex);
    m_IndexThread.WaitForExit(true);
}

bool Cache::IsReady() const
{
    // The acquire load pairs with the walk's release store: a caller that sees true also sees what
    // the walk wrote. While the walk runs, this returns at once without joining.
    if (!m_Ready.load(std::memory_order_acquire))
        return false;
    // The walk sets the flag as its last step: its thread is ending and is joined here, so that none is left
    // finished but unjoined for the life of the process.
    Mutex::AutoLock join(m_JoinMutex);
    m_IndexThread.WaitForExit(false);
    return true;
}

KorvaStr Cache::GetFolder(const KorvaStr& name, bool create) const
{
    return GetCachingManagerPath(AppendPathName(m_Name, name), create);
}

KorvaStr Cache::URLToPath(const KorvaStr& url, const Hash128& hash)
{
    // "files/town.bundle?v=2" is reduced to "town.bundle" before hashing. The folder part does not
    // count, so URLs with the same file name share a key unless their content hashes differ.
    KorvaStr text = GetLastPathNameComponent(url);
    const size_t query = text.find('?');
    if (query != KorvaStr::npos)
        text.erase(query);
    if (hash != Hash128())
        text += Hash128ToString(hash);
    return GenerateHash(text.data(), text.size());
}

void Cache::ReadCacheIndex(const KorvaStr& name, bool threaded)
{
    // A walk still running belongs to the old name.
    m_Ready.store(true, std::memory_order_release);
    {
        Mutex::AutoLock join(m_JoinMutex);
        m_IndexThread.WaitForExit(true);
    }

    // The walk reads m_Name without a lock, so the name may change only after the old thread has
    // been joined.
    m_Name = name;
    {
        Mutex::AutoLock lock(m_Mutex);
        // This is the fallback expiry; ReadCacheInfoFile replaces it only when the stored file
        // parses.
        m_Expires = CachingClampTime(CachingNow() + m_ExpirationDelay);
    }
    ReadCacheInfoFile();

    // Without a thread only the info file is read: no walk takes place, and the index and byte
    // count stay as they are.
    if (!threaded)
    {
        m_Ready.store(true, std::memory_order_release);
        return;
    }
    // The flag must drop before the thread starts, because the walk takes a raised flag as a
    // request to stop and would quit at its first entry.
    m_Ready.store(false, std::memory_order_release);
    {
        Mutex::AutoLock lock(m_Mutex);
        m_BytesUsed = 0;
        // The walk adds to the index and the byte count, so leftovers from an earlier walk would
        // be counted again.
        m_CachedFiles.clear();
    }
    Mutex::AutoLock join(m_JoinMutex);
    m_IndexThread.SetName("ReadCacheIndex");
    // If the thread cannot start, the cache is marked ready with an empty index; otherwise callers
    // polling IsReady would wait forever.
    if (!m_IndexThread.Run(ReadCacheIndexThread, this))
        m_Ready.store(true, std::memory_order_release);
}

void* Cache::ReadCacheIndexThread(void* userData)
{
    Cache* cache = static_cast<Cache*>(userData);
    // The cache folder is made here, so that a new cache gets its info file at the end of the first walk.
    const KorvaStr folder = cache->GetFolder(KorvaStr(), true);
    if (!folder.empty())
    {
        PathSet items;
        GetFolderContentsAtPath(folder, items);
        for (const KorvaStr& item : items)
        {
            if (cache->m_Ready.load(std::memory_order_acquire) || cache->m_IndexThread.IsQuitSignaled())
                break;
            // Plain files, such as the cache's own info file beside the entry folders, are not
            // entries.
            if (!IsDirectoryCreated(item))
                continue;
            const uint64_t size = GetFolderSizeRecursive(item);
            // An entry's size is held in 32 bits, so a folder of 5368709120 bytes counts as
            // 4294967295.
            cache->AddToCache(item, size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size));
        }
    }

    // WriteCacheInfoFile locks the same mutex again, so this relies on Mutex being recursive. A
    // walk that was told to stop also passes through here.
    Mutex::AutoLock lock(cache->m_Mutex);
    cache->WriteCacheInfoFile(false);
    cache->m_Ready.store(true, std::memory_order_release);
    return nullptr;
}

bool Cache::ReadCacheInfoFile()
{
    const KorvaStr folder = GetFolder(KorvaStr(), false);
    if (folder.empty())
        return false;
    const KorvaStr path = AppendPathName(folder, kCachingInfoFileName);
    if (!IsFileCreated(path))
        return false;
    KorvaStr text;
    if (!ReadStringFromFile(text, path))
        return false;

    const PathComponents lines = FindSeparatedPathComponents(text.data(), text.size(), '\n');
    long long expires = 0;
    // Negative numbers are refused, so an entry's info file, which starts with -1, is not taken
    // for a cache's. Any failure leaves m_Expires as ReadCacheIndex set it.
    if (lines.empty() || !CachingParseInteger(lines[0], false, expires) || expires > INT32_MAX)
        return false;
    if (lines.size() > 1)
    {
        long long layout = 0;
        // A file may hold the expiry alone, but once a layout line follows, it must be at least 1
        // and a third line must exist.
        if (!CachingParseInteger(lines[1], true, layout) || layout < 1 || lines.size() < 3)
            return false;
    }
    Mutex::AutoLock lock(m_Mutex);
    m_Expires = static_cast<int32_t>(expires);
    return true;
}

bool Cache::WriteCacheInfoFile(bool renew)
{
    Mutex::AutoLock lock(m_Mutex);
    const KorvaStr folder = GetFolder(KorvaStr(), false);
    if (folder.empty() || !IsDirectoryCreated(folder))
        return false;
    if (renew)
        m_Expires = CachingClampTime(CachingNow() + m_ExpirationDelay);
    // Takes the time of the first entry in the set's order, or 0 when the index is empty.
    const unsigned long long oldest =
        m_CachedFiles.empty() ? 0ULL : static_cast<unsigned long long>(m_CachedFiles.begin()->time);
    char text[96];
    // The two large numbers take at most 20 digits each, so the text with its terminator needs no
    // more than 45 of the 96 bytes.
    std::snprintf(text, sizeof(text), "%llu\n%d\n%llu\n", static_cast<unsigned long long>(m_Expires), 1, oldest);
    const KorvaStr path = AppendPathName(folder, kCachingInfoFileName);
    if (!CachingWriteTextFile(path, text))
    {
        ErrorString(("Couldn't write the cache info file " + path).c_str());
        return false;
    }
    return true;
}

void Cache::AddToCache(const KorvaStr& folder, uint32_t size)
{
    time_t written = 0;
    // The time stays 0 when the info file is absent or malformed, and such a folder is indexed,
    // not expired. With a delay of 100 and a current time of 1000, an entry written at 899 is
    // deleted and one written at 900 stays.
    CachingManager::ReadInfoFile(folder, &written, nullptr);
    if (written > 0 && static_cast<int64_t>(written) < CachingNow() - m_ExpirationDelay)
    {
        DeleteFileOrDirectory(folder);
        return;
    }

    CachedFile file;
    file.path = folder;
    file.size = size;
    file.version = 0;
    file.time = CachingClampTime(static_cast<int64_t>(written));
    const KorvaStr name = GetLastPathNameComponent(folder);
    // The version follows the last '@': "town@12" gives 12. Without an '@', or without digits
    // after it, the version is 0.
    const size_t at = name.rfind('@');
    if (at != KorvaStr::npos)
        file.version = static_cast<int>(std::strtol(name.c_str() + at + 1, nullptr, 10));

    Mutex::AutoLock lock(m_Mutex);
    m_BytesUsed += size;
    m_CachedFiles.insert(file);
}

bool Cache::FreeSpace(uint64_t needed)
{
    // Held throughout, so the byte count and the index change together. With a maximum of 100, 80
    // used and 30 needed, only 20 are left; deleting an entry of 15 leaves 35 and the loop ends.
    Mutex::AutoLock lock(m_Mutex);
    // Bytes in use can exceed a lowered maximum: then nothing fits.
    auto fits = [&]() { return m_BytesUsed <= m_MaximumSize && needed <= m_MaximumSize - m_BytesUsed; };
    if (fits())
        return true;

    CachedFiles::iterator it = m_CachedFiles.begin();
    while (it != m_CachedFiles.end() && !fits())
    {
        const CachedFile& file = *it;
        // Folders in use, whether by the file system's account or by this cache's own set, are
        // passed over and stay indexed.
        const bool deletable = IsDirectoryCreated(file.path) && !IsFileOrDirectoryInUse(file.path) &&
                               m_FoldersInUse.find(file.path) == m_FoldersInUse.end();
        if (deletable && DeleteFileOrDirectory(file.path))
        {
            // Must come before the erase, since file refers to the element being removed. The test
            // keeps the unsigned count from wrapping below zero.
            m_BytesUsed = file.size <= m_BytesUsed ? m_BytesUsed - file.size : 0;
            it = m_CachedFiles.erase(it);
        }
        else
            ++it;
    }
    // Can still be false when the remaining entries could not be deleted; those already deleted
    // are not restored.
    return fits();
}

int32_t Cache::GetExpirationTime() const
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Expires;
}

uint64_t Cache::GetBytesUsed() const
{
    Mutex::AutoLock lock(m_Mutex);
    return m_BytesUsed;
}

uint64_t Cache::GetMaximumDiskSpaceAvailable() const
{
    Mutex::AutoLock lock(m_Mutex);
    return m_MaximumSize;
}

void Cache::SetMaximumDiskSpaceAvailable(uint64_t bytes)
{
    Mutex::AutoLock lock(m_Mutex);
    // Lowering the limit deletes nothing by itself; entries go when FreeSpace is next called.
    m_MaximumSize = bytes;
}

Cache::CachedFiles Cache::GetCachedFiles() const
{
    Mutex::AutoLock lock(m_Mutex);
    // Returns a copy made under the lock, so the caller can iterate while the walk or FreeSpace
    // changes the index.
    return m_CachedFiles;
}

Cache::FolderSet Cache::GetFoldersInUse() const
{
    Mutex::AutoLock lock(m_Mutex);
    return m_FoldersInUse;
}

void Cache::RemoveFolderInUse(const KorvaStr& folder)
{
    Mutex::AutoLock lock(m_Mutex);
    // From here on FreeSpace may delete the folder again.
    m_FoldersInUse.erase(folder);
}

// CachingManager

CachingManager::CachingManager() : m_Cache(nullptr)
{
    Reset();
}

CachingManager::~CachingManager()
{
    KORVA_DELETE(m_Cache, kMemFile);
}

void CachingManager::Reset()
{
    // The global caches go first, then the current one; the shared cache is opened afresh before
    // leftover temporary folders are cleared.
    GetGlobalCachingManager().Dispose();
    KORVA_DELETE(m_Cache, kMemFile);
    SetCurrentCache(kCachingSharedCacheName, kCachingSharedMaximumSize);
    ClearTempFolder();
}

// Destroying the old cache waits for its walk to end, and any pointer to it becomes invalid. The
// new walk runs in the background, so the index may be incomplete until IsReady returns true.
void CachingManager::SetCurrentCache(const KorvaStr& name, uint64_t maximumSize)
{
    KORVA_DELETE(m_Cache, kMemFile);
    m_Cache = KORVA_NEW(Cache, kMemFile)();
    m_Cache->SetMaximumDiskSpaceAvailable(maximumSize);
    m_Cache->ReadCacheIndex(name, true);
}

KorvaStr CachingManager::GetTempFolder()
{
    // A fresh GUID gives each caller its own folder, so parallel downloads do not write into one
    // another's files. An empty result means that the folder could not be made.
    KorvaGUID guid;
    guid.Init();
    return GetCachingManagerPath(AppendPathName(kCachingTempFolderName, GUIDToString(guid)), true);
}

bool CachingManager::MoveTempFolder(const KorvaStr& from, const KorvaStr& to)
{
    if (!MoveFileOrDirectory(from, to))
        return false;
    SetFileFlags(to, kCachingMovedFolderMask, 0);
    return true;
}

size_t CachingManager::WriteInfoFile(const KorvaStr& folder, const CacheFileNames& names)
{
    return WriteInfoFile(folder, names, time(nullptr));
}

// Two names a and b at time 1700000000 give the lines -1, 1700000000, 2, a, b: 20 bytes, which is
// the return value. The header lines are always present, so 0 can only mean a failed write.
size_t CachingManager::WriteInfoFile(const KorvaStr& folder, const CacheFileNames& names, time_t time)
{
    char number[32];
    KorvaStr text = "-1\n";
    std::snprintf(number, sizeof(number), "%lld\n", static_cast<long long>(time));
    text += number;
    std::snprintf(number, sizeof(number), "%zu\n", names.size());
    text += number;
    for (const KorvaStr& name : names)
    {
        text += name;
        text += '\n';
    }
    const KorvaStr path = AppendPathName(folder, kCachingInfoFileName);
    if (!CachingWriteTextFile(path, text))
        return 0;
    return text.size();
}

bool CachingManager::ReadInfoFile(const KorvaStr& folder, time_t* time, CacheFileNames* names)
{
    const KorvaStr path = AppendPathName(folder, kCachingInfoFileName);
    KorvaStr text;
    if (!IsFileCreated(path) || !ReadStringFromFile(text, path))
        return false;

    const PathComponents lines = FindSeparatedPathComponents(text.data(), text.size(), '\n');
    long long layout = 0;
    long long written = 0;
    // A negative first line marks this layout.
    if (lines.size() < 3 || !CachingParseInteger(lines[0], true, layout) || layout >= 0 ||
        !CachingParseInteger(lines[1], true, written))
        return false;
    if (names != nullptr)
    {
        long long count = 0;
        // At least three lines are assured above, so the subtraction cannot wrap. Five lines allow
        // a count of up to 2, and surplus lines are ignored. Both outputs are written only after
        // all checks, so a false result leaves them untouched.
        if (!CachingParseInteger(lines[2], false, count) || static_cast<unsigned long long>(count) > lines.size() - 3)
            return false;
        names->assign(lines.begin() + 3, lines.begin() + 3 + static_cast<size_t>(count));
    }
    if (time != nullptr)
        *time = static_cast<time_t>(written);
    return true;
}

void CachingManager::ClearTempFolder()
{
    const KorvaStr temp = GetCachingManagerPath(kCachingTempFolderName, false);
    if (temp.empty() || !IsDirectoryCreated(temp))
        return;
    PathSet items;
    GetFolderContentsAtPath(temp, items);
    for (const KorvaStr& item : items)
    {
        // A stream still writing holds its lock file.
        if (IsFileCreated(AppendPathName(item, kCachingLockFileName)) && IsFileOrDirectoryInUse(item))
            continue;
        // A lock file alone does not keep a folder: one left behind by a run that ended early is
        // deleted once nothing uses the folder.
        DeleteFileOrDirectory(item);
    }
}

void CachingManager::DidUnloadAssetBundle(const KorvaStr& folder)
{
    m_Cache->RemoveFolderInUse(folder);
}

CachingManager& GetCachingManager()
{
    // Static initialisation of a local is done once, also under concurrent first calls.
    static CachingManager* manager = KORVA_NEW(CachingManager, kMemFile)();
    return *manager;
}

// GlobalCachingManager

void GlobalCachingManager::Dispose()
{
    // Each destructor joins its cache's walk, so this can block for a while. The list is cleared
    // afterwards because its pointers are dead.
    for (Cache* cache : m_Caches)
        KORVA_DELETE(cache, kMemFile);
    m_Caches.clear();
}

GlobalCachingManager& GetGlobalCachingManager()
{
    // The CachingManager constructor gets here through Reset while the static in GetCachingManager
    // is still being initialised. Nothing on this path may call GetCachingManager, as re-entering
    // that initialisation is undefined behaviour.
    static GlobalCachingManager* manager = KORVA_NEW(GlobalCachingManager, kMemFile)();
    return *manager;
}

// CachedKorvaWebStream

CachedKorvaWebStream::~CachedKorvaWebStream()
{
    // The file is closed before it is deleted because some platforms refuse to delete an open
    // file. Only the lock file goes; the folder itself stays.
    lockFile.Close();
    if (!path.empty())
        DeleteFileOrDirectory(AppendPathName(path, kCachingLockFileName));
}

void CachedKorvaWebStream::DidUnloadAssetBundle()
{
    // The in-use set is searched by value, so path must match the text under which the folder was
    // entered.
    GetCachingManager().DidUnloadAssetBundle(path);
}
