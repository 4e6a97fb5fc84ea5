#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <sparsehash/dense_hash_map>
#include <string_view>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

struct KorvaStrHash
{
    size_t operator()(const KorvaStr& text) const { return std::hash<std::string_view>()(std::string_view(text)); }
};

// The engine allocator under kMemFile with the members the hash table asks of an allocator.
template<class T>
class FileSystemMapAllocator : public stl_allocator<T, 47 /* File */, 16>
{
public:
    typedef T* pointer;
    typedef const T* const_pointer;
    typedef T& reference;
    typedef const T& const_reference;

    template<class U> struct rebind { typedef FileSystemMapAllocator<U> other; };

    FileSystemMapAllocator() noexcept = default;
    template<class U> FileSystemMapAllocator(const FileSystemMapAllocator<U>&) noexcept {}

    size_t max_size() const { return std::numeric_limits<size_t>::max() / sizeof(T); }
};

// Paths under "archive:/" name files inside downloaded archives. This handler does no I/O: it rewrites an entry's
// path to the registered real path and hands the entry to the handler of that path. Redirections are never
// removed. No lock: AddPath and path resolution must not run at the same time on different threads.
class AssetBundleFileSystem : public FileSystemHandler
{
public:
    typedef google::dense_hash_map<KorvaStr, KorvaStr, KorvaStrHash, std::equal_to<KorvaStr>,
                                   FileSystemMapAllocator<std::pair<const KorvaStr, KorvaStr> > >
        RedirectionMap;

    explicit AssetBundleFileSystem(const char* root);
    ~AssetBundleFileSystem() override;

    // Mounts this handler in the global file system the first time, then stores `realPath` for the path of
    // `archivePath` below the root, replacing an earlier one.
    void AddPath(const KorvaStr& archivePath, const KorvaStr& realPath);
    // The text after the root (when the path begins with it), without leading '/'.
    KorvaStr GetRelativeFileSystemPath(const char* path) const;

    bool IsMounted() const { return m_Mounted; }
    const KorvaStr& GetRoot() const { return m_Root; }

    bool Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior behavior) override;
    bool Read(FileEntryData& entry, uint64_t position, uint64_t size, void* buffer, uint64_t& actual) override;
    bool Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t& actual) override;
    bool Write(FileEntryData& entry, uint64_t position, uint64_t size, const void* data, uint64_t& actual) override;
    bool Write(FileEntryData& entry, uint64_t size, const void* data, uint64_t& actual) override;
    bool Close(FileEntryData& entry) override;
    bool Seek(FileEntryData& entry, uint64_t offset, FileOrigin origin) override;
    uint64_t Position(FileEntryData& entry) override;
    bool SetLength(FileEntryData& entry, uint64_t length) override;
    uint64_t Size(FileEntryData& entry) override;

    bool CanHandle(const char* path) override;
    KorvaStr ToAbsolute(const char* path) override;
    bool IsAbsoluteFilePath(const char* path) override;
    void InitializeFileEntry(FileEntryData& entry) override;
    void DestroyFileEntry(FileEntryData& entry) override;
    const char* Name() override;
    bool IsDir(const FileEntryData& entry) override;
    bool CreateAsDir(FileEntryData& entry) override;
    bool Delete(FileEntryData& entry, bool recursive) override;
    bool Enumerate(const char* path, FileEntryInfoArray& result, bool recursive, void** cookie,
                   FileEnumerationFlag flags) override;
    bool Exists(const FileEntryData& entry) override;

private:
    void MountToGlobalFileSystem();

    RedirectionMap m_Redirections;
    FileSystemHandler* m_FallbackHandler; // owned; none here, the local handler answers instead
    KorvaStr m_Root;
    bool m_Mounted;
};

// The root of archive contents.
extern const char* const kArchiveRootPath;

// The process-wide instance (root "archive:/"), created on first use and destroyed at runtime cleanup.
AssetBundleFileSystem* GetAssetBundleFileSystem();
