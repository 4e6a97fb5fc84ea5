#pragma once

// The cache of downloaded bundles under the application's Library folder: "KorvaCache/Shared/<entry>" folders
// named from the URL and content hash, each with an "__info" file; "KorvaCache/Temp/<guid>" folders while a
// stream writes. The index of entries is read on a thread of its own when a cache becomes current.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <set>
#include <vector>

#include "Runtime/File/File.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/KorvaStr.h"

typedef std::vector<KorvaStr, stl_allocator<KorvaStr, 47 /* File */> > CacheFileNames;

class Cache
{
public:
    struct CachedFile
    {
        KorvaStr path;
        uint32_t size;
        int version;
        int32_t time;

        // Oldest first; a multiset keeps equal times in insertion order.
        bool operator<(const CachedFile& other) const { return time < other.time; }
    };
    typedef std::multiset<CachedFile, std::less<CachedFile>, stl_allocator<CachedFile, 47 /* File */> > CachedFiles;
    typedef std::set<KorvaStr, std::less<KorvaStr>, stl_allocator<KorvaStr, 47 /* File */> > FolderSet;

    enum
    {
        kDefaultExpirationDelay = 12960000 // 150 days
    };

    Cache();
    // Stops a running index walk at its next item and waits for the thread.
    ~Cache();

    // Names the cache and reads its info file; threaded, drops every entry and walks the folder on the
    // "ReadCacheIndex" thread (ready when done), else only sets the ready flag.
    void ReadCacheIndex(const KorvaStr& name, bool threaded);
    // Takes the expiration time from the cache info file; true when the file is valid.
    bool ReadCacheInfoFile();
    // Only when the cache folder exists; renew sets the expiration to now plus the delay. True when written.
    bool WriteCacheInfoFile(bool renew);

    // The cache folder joined with `name`; with create the folder is made (empty when that fails). Empty when
    // there is no library folder.
    KorvaStr GetFolder(const KorvaStr& name, bool create) const;
    // The entry name of a download: SHA-1 text of the URL's last component without its query, followed by the
    // hash's text when the hash is not zero.
    static KorvaStr URLToPath(const KorvaStr& url, const Hash128& hash);

    // Records an entry folder, or deletes it when its info file is older than the expiration delay.
    void AddToCache(const KorvaStr& folder, uint32_t size);
    // Deletes the oldest deletable entries until `needed` bytes fit below the maximum; true when they fit.
    bool FreeSpace(uint64_t needed);

    const KorvaStr& GetName() const { return m_Name; }
    int32_t GetExpirationTime() const;
    int32_t GetExpirationDelay() const { return m_ExpirationDelay; }
    uint64_t GetBytesUsed() const;
    uint64_t GetMaximumDiskSpaceAvailable() const;
    void SetMaximumDiskSpaceAvailable(uint64_t bytes);
    // True once the index is read; the first caller to see a threaded walk done joins its thread.
    bool IsReady() const;
    // Copies taken under the cache's mutex.
    CachedFiles GetCachedFiles() const;
    FolderSet GetFoldersInUse() const;
    void RemoveFolderInUse(const KorvaStr& folder);

private:
    friend struct CacheTestAccess;

    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    static void* ReadCacheIndexThread(void* userData);

    KorvaStr m_Name;
    int32_t m_Expires;
    uint64_t m_BytesUsed;
    uint64_t m_MaximumSize;
    int32_t m_ExpirationDelay;
    // Joined under m_JoinMutex, by whichever of IsReady, ReadCacheIndex and the destructor comes first.
    mutable Thread m_IndexThread;
    mutable Mutex m_JoinMutex;
    mutable Mutex m_Mutex;
    std::atomic<bool> m_Ready;
    CachedFiles m_CachedFiles;
    FolderSet m_FoldersInUse;
};

class CachingManager
{
public:
    CachingManager();
    ~CachingManager();

    // Drops every cache, makes "Shared" current (maximum 2^63 - 1 bytes, index read on its thread) and deletes
    // abandoned temporary folders.
    void Reset();
    void SetCurrentCache(const KorvaStr& name, uint64_t maximumSize);
    Cache& GetCurrentCache() { return *m_Cache; }

    // A new "Temp/<guid>" folder, created; empty when it cannot be made.
    KorvaStr GetTempFolder();
    // Moves a finished temporary folder into place and lets backups include it.
    bool MoveTempFolder(const KorvaStr& from, const KorvaStr& to);
    // Writes the entry's "__info" file; the byte count written, 0 on failure.
    static size_t WriteInfoFile(const KorvaStr& folder, const CacheFileNames& names);
    static size_t WriteInfoFile(const KorvaStr& folder, const CacheFileNames& names, time_t time);
    // True when the entry's "__info" file is valid; the outputs are set only then and may be null.
    static bool ReadInfoFile(const KorvaStr& folder, time_t* time, CacheFileNames* names);
    // Deletes every temporary folder unless its "__lock" file is held.
    void ClearTempFolder();
    void DidUnloadAssetBundle(const KorvaStr& folder);

private:
    CachingManager(const CachingManager&) = delete;
    CachingManager& operator=(const CachingManager&) = delete;

    Cache* m_Cache;
};

// Created and reset on first use, once even when first used from several threads; lives until the process ends.
CachingManager& GetCachingManager();

// Further caches: none is ever added here; Reset disposes them.
class GlobalCachingManager
{
public:
    void Dispose();

private:
    std::vector<Cache*, stl_allocator<Cache*, 47 /* File */> > m_Caches;
};
GlobalCachingManager& GetGlobalCachingManager();

// A bundle opened straight from a cache entry; it holds the entry's "__lock" open while it lives.
class CachedKorvaWebStream
{
public:
    CachedKorvaWebStream() {}
    // Closes and deletes the lock file.
    virtual ~CachedKorvaWebStream();
    // Tells the cache that the bundle opened from this entry went (CachingManager::DidUnloadAssetBundle). Virtual,
    // as the destructor: a bundle reaches the cache through them without linking it.
    virtual void DidUnloadAssetBundle();

    CacheFileNames fileNames;
    KorvaStr path;
    File lockFile;

private:
    CachedKorvaWebStream(const CachedKorvaWebStream&) = delete;
    CachedKorvaWebStream& operator=(const CachedKorvaWebStream&) = delete;
};

// The library folder's "KorvaCache" joined with `relative` (the root itself for an empty relative path without
// create); with create the folder and its parents are made. Empty when the platform gives no library folder or
// the folder cannot be made.
KorvaStr GetCachingManagerPath(const KorvaStr& relative, bool create);
// Bytes of all files below the folder; 0 when it is not a folder.
uint64_t GetFolderSizeRecursive(const KorvaStr& folder);
