#pragma once

#include <cstdint>
#include <map>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

// Label number of kMemFile, for containers typed before the labels are initialised.
enum { kMemFileLabelNumber = 47 };

// Content of a memory file, shared by the node and every file open on it. Every operation takes the object's own
// mutex; Lock keeps it until Unlock.
class MemoryFileData : public ThreadSharedObject
{
public:
    // `data` is null for empty content. Otherwise it points at Size() bytes until Unlock(data).
    virtual void Lock(void*& data) = 0;
    virtual void Unlock(void* data) = 0;
    // Bytes copied; fewer than asked (or none) past the end.
    virtual uint64_t Read(uint64_t position, uint64_t size, void* buffer) = 0;
    // Bytes copied.
    virtual uint64_t Write(uint64_t position, uint64_t size, const void* data) = 0;
    // False (with a logged error) when the content cannot be that long.
    virtual bool SetLength(uint64_t length) = 0;
    virtual uint64_t Size() = 0;
};

// Content in fixed-size blocks allocated as they are written; a block never written is null and reads as zeros.
class MultiBlocksMemoryFileData : public MemoryFileData
{
public:
    enum { kDefaultBlockSize = 4096, kReservedBlockEntries = 64 };

    explicit MultiBlocksMemoryFileData(MemLabelId label, uint32_t blockSize = kDefaultBlockSize);
    ~MultiBlocksMemoryFileData() override;

    void Lock(void*& data) override;
    void Unlock(void* data) override;
    uint64_t Read(uint64_t position, uint64_t size, void* buffer) override;
    uint64_t Write(uint64_t position, uint64_t size, const void* data) override;
    bool SetLength(uint64_t length) override;
    uint64_t Size() override;

    // The block list as it stands (null entries are blocks never written); for inspection.
    size_t GetBlockCount();
    const void* GetBlock(size_t index);

private:
    void AdjustBlocksCount(size_t count);

    MemLabelId m_Label;
    uint32_t m_BlockSize;
    dynamic_array<uint8_t*> m_Blocks;
    uint32_t m_Size;
    Mutex m_Mutex;
};

// Content in one contiguous buffer, which may be borrowed from the caller (never freed, never written past its
// capacity) or owned.
class SingleBlockMemoryFileData : public MemoryFileData
{
public:
    // Non-null data with a non-zero size: the content is those bytes, borrowed; with takeOwnership the buffer is
    // owned and freed under `label`. Otherwise a non-zero size only reserves that capacity.
    SingleBlockMemoryFileData(MemLabelId label, void* data, uint64_t size, bool takeOwnership);
    ~SingleBlockMemoryFileData() override;

    void Lock(void*& data) override;
    void Unlock(void* data) override;
    uint64_t Read(uint64_t position, uint64_t size, void* buffer) override;
    uint64_t Write(uint64_t position, uint64_t size, const void* data) override;
    bool SetLength(uint64_t length) override;
    uint64_t Size() override;

    bool IsBorrowed() { Mutex::AutoLock lock(m_Mutex); return !OwnsData(); }
    const void* GetData() { Mutex::AutoLock lock(m_Mutex); return m_Data; }

private:
    enum : uint32_t { kBorrowedBit = 0x80000000u, kMaxCapacity = 0x7FFFFFFFu };

    bool OwnsData() const { return (m_Capacity & kBorrowedBit) == 0; }
    uint32_t Capacity() const { return m_Capacity & kMaxCapacity; }
    // Moves the bytes into owned memory of at least `capacity` bytes, zeroed past the stored size.
    bool Grow(uint64_t capacity);

    MemLabelId m_Label;
    // The bytes, stored size and capacity (top bit: borrowed), as in a dynamic_array.
    uint8_t* m_Data;
    uint32_t m_Size;
    uint32_t m_Capacity;
    Mutex m_Mutex;
};

// An open file of a handler that keeps its own file objects.
class IFile
{
public:
    virtual ~IFile() {}
    virtual bool IsOpen() const = 0;
    virtual bool Close() = 0;
    virtual bool Read(uint64_t position, uint64_t size, void* buffer, uint64_t& actual) = 0;
    virtual bool Read(uint64_t size, void* buffer, uint64_t& actual) = 0;
    virtual bool Write(uint64_t position, uint64_t size, const void* data, uint64_t& actual) = 0;
    virtual bool Write(uint64_t size, const void* data, uint64_t& actual) = 0;
    virtual bool Seek(uint64_t offset, FileOrigin origin) = 0;
    virtual uint64_t Position() const = 0;
    virtual bool SetLength(uint64_t length) = 0;
    virtual uint64_t Size() = 0;
    virtual bool Flush() = 0;
};

// An open memory file: one reference to the content, the permission it was opened with and a position.
class MemoryFile : public IFile
{
public:
    // Null content gives fresh empty block content owned by this file.
    MemoryFile(MemoryFileData* content, FilePermission permission, MemLabelId label);
    ~MemoryFile() override;

    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool IsOpen() const override { return m_Content != nullptr; }
    bool Close() override;
    bool Read(uint64_t position, uint64_t size, void* buffer, uint64_t& actual) override;
    bool Read(uint64_t size, void* buffer, uint64_t& actual) override;
    bool Write(uint64_t position, uint64_t size, const void* data, uint64_t& actual) override;
    bool Write(uint64_t size, const void* data, uint64_t& actual) override;
    // Origin 3 counts back from the end; a target past the end fails.
    bool Seek(uint64_t offset, FileOrigin origin) override;
    uint64_t Position() const override { return m_Position; }
    bool SetLength(uint64_t length) override;
    uint64_t Size() override;
    bool Flush() override { return true; }

    MemoryFileData* GetContent() const { return m_Content; }

private:
    MemoryFileData* m_Content;
    FilePermission m_Permission;
    MemLabelId m_Label;
    uint64_t m_Position;
};

// Files kept in memory, reached through paths containing the root ("mem:" for "mem:/"). A flat map from the
// lower-cased path after the root to a node; folders are nodes without content.
class MemoryFileSystem : public FileSystemHandler
{
public:
    enum NodeState
    {
        kNodeOpenForReading = 1,
        kNodeOpenForWriting = 2,
        kNodeClosed = 8
    };

    struct Node
    {
        MemoryFileData* content; // null for a folder
        DateTime time;
        int state;
    };

    explicit MemoryFileSystem(const char* root);
    ~MemoryFileSystem() override;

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
    bool Parent(const FileEntryData& entry, KorvaStr& parent) override;
    const char* Filename(const FileEntryData& entry) override;
    bool IsDir(const FileEntryData& entry) override;
    DateTime LastModified(const FileEntryData& entry) override;
    bool IsLocked(const FileEntryData& entry) override;
    bool CreateAsFile(FileEntryData& entry) override;
    bool CreateAsDir(FileEntryData& entry) override;
    bool Delete(FileEntryData& entry, bool recursive) override;
    bool MoveToTrash(FileEntryData& entry) override;
    bool Lock(FileEntryData& entry, FileLockMode mode) override;
    bool Enumerate(const char* path, FileEntryInfoArray& result, bool recursive, void** cookie,
                   FileEnumerationFlag flags) override;
    bool Touch(FileEntryData& entry) override;
    bool Exists(const FileEntryData& entry) override;

    // Makes `path` a file whose content is `data` (borrowed, not copied; with takeOwnership freed under kMemFile
    // when the last reference goes). Replaces the content of an existing node; a size of 0 gives an empty file
    // and takes nothing. False only for a path that names the root.
    bool CreateFileFromData(const char* path, void* data, uint64_t size, bool takeOwnership);

    // True while the map holds nothing but the root.
    bool IsEmpty();

    // The map key of a path: the text after the first occurrence of the root, leading '/' dropped, ASCII
    // lower-cased.
    KorvaStr GetKey(const char* path) const;

    const KorvaStr& GetRoot() const { return m_Root; }

private:
    typedef std::map<KorvaStr, Node*, std::less<KorvaStr>,
                     stl_allocator<std::pair<const KorvaStr, Node*>, kMemFileLabelNumber> > NodeMap;

    // Callers hold m_Mutex.
    Node* FindNode(const char* path);
    Node* FindNodeOrCreate(const char* path, bool isDirectory);
    Node* CreateNode(const KorvaStr& key, bool isDirectory);
    void DestroyNode(Node* node);

    NodeMap m_Nodes;
    Mutex m_Mutex;
    KorvaStr m_Root;
};
