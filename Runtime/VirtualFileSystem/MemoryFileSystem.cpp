/*
 * Keeps a file tree in memory as a sorted map from lower-cased path, with the root prefix skipped,
 * to node; a node with null content is a directory. Open wraps a node's reference-counted content
 * in a MemoryFile, which holds the permission and position, and the entry carries that file until
 * Close. Content is either a table of blocks allocated on first write or one contiguous buffer,
 * possibly borrowed from the caller. One mutex guards the map and node states and each content has
 * its own; where both are held, the file system's is taken first.
 */
#include "Runtime/VirtualFileSystem/MemoryFileSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"

namespace
{
const size_t kBlockAlignment = 16;

// Largest size of block content: its stored size is 32-bit.
const uint64_t kMaxMultiBlockSize = 0xFFFFFFFFull;

// Returns null when memory runs out, and both callers check for it. The zeros matter: bytes
// skipped by a write past the end are never filled in, yet have to read as zeros.
void* AllocateZeroed(MemLabelId label, size_t size)
{
    void* memory = malloc_internal(size, kBlockAlignment, label, kAllocateOptionReturnNullIfOutOfMemory, __FILE__,
                                   __LINE__);
    if (memory != nullptr)
        std::memset(memory, 0, size);
    return memory;
}

void LogTooLarge(uint64_t size)
{
    char message[128];
    std::snprintf(message, sizeof(message), "Memory file cannot hold %llu bytes", (unsigned long long)size);
    ErrorString(message);
}
}

// ---------------------------------------------------------------------------------------------------------------
// MultiBlocksMemoryFileData

MultiBlocksMemoryFileData::MultiBlocksMemoryFileData(MemLabelId label, uint32_t blockSize)
    : m_Label(label)
    , m_BlockSize(blockSize != 0 ? blockSize : (uint32_t)kDefaultBlockSize)
    , m_Blocks(label)
    , m_Size(0)
{
    m_Blocks.reserve(kReservedBlockEntries);
}

MultiBlocksMemoryFileData::~MultiBlocksMemoryFileData()
{
    AdjustBlocksCount(0);
}

// Frees the blocks from count on, then resizes the table; added entries are null, meaning a block
// not yet allocated. With five blocks and a count of 3, blocks 3 and 4 go. Freeing comes first
// because the resize drops the pointers.
void MultiBlocksMemoryFileData::AdjustBlocksCount(size_t count)
{
    for (size_t i = count; i < m_Blocks.size(); ++i)
    {
        if (m_Blocks[i] != nullptr)
            free_alloc_internal(m_Blocks[i], m_Label);
    }
    m_Blocks.resize_initialized(count, nullptr, true);
}

// Returns the number of bytes copied, cut at the end of the file. With 1000-byte blocks, reading
// 500 bytes at 2800 starts in block 2 at offset 800, takes 200 bytes there, then 300 from the
// start of block 3. Null blocks read as zeros.
uint64_t MultiBlocksMemoryFileData::Read(uint64_t position, uint64_t size, void* buffer)
{
    Mutex::AutoLock lock(m_Mutex);
    if (position >= m_Size || size == 0 || buffer == nullptr)
        return 0;
    const uint64_t available = std::min<uint64_t>(size, m_Size - position);
    uint8_t* out = static_cast<uint8_t*>(buffer);

    uint64_t done = 0;
    size_t block = (size_t)(position / m_BlockSize);
    uint64_t offset = position % m_BlockSize;
    while (done < available && block < m_Blocks.size())
    {
        const uint64_t chunk = std::min<uint64_t>(m_BlockSize - offset, available - done);
        if (m_Blocks[block] != nullptr)
            std::memcpy(out + done, m_Blocks[block] + offset, (size_t)chunk);
        else
            std::memset(out + done, 0, (size_t)chunk);
        done += chunk;
        offset = 0;
        ++block;
    }
    return done;
}

// Allocates only the blocks the data touches, so a write far past the end costs table entries but
// no memory for the gap. If a block cannot be allocated, the bytes already copied stay and are
// counted in the result.
uint64_t MultiBlocksMemoryFileData::Write(uint64_t position, uint64_t size, const void* data)
{
    Mutex::AutoLock lock(m_Mutex);
    if (size == 0 || data == nullptr)
        return 0;
    // Compared by subtraction because position + size could wrap and look small; the first test
    // keeps the subtraction itself from wrapping.
    if (position > kMaxMultiBlockSize || size > kMaxMultiBlockSize - position)
    {
        LogTooLarge(position + size);
        return 0;
    }

    // With 1000-byte blocks, 500 bytes at 2800 end at 3300, giving 3 + 1 = 4 entries. An end on a
    // boundary, such as 3000, also gives 4, and the spare entry stays null.
    const size_t needed = (size_t)((position + size) / m_BlockSize + 1);
    if (needed > m_Blocks.size())
        AdjustBlocksCount(needed);

    const uint8_t* in = static_cast<const uint8_t*>(data);
    uint64_t done = 0;
    size_t block = (size_t)(position / m_BlockSize);
    uint64_t offset = position % m_BlockSize;
    while (done < size)
    {
        if (m_Blocks[block] == nullptr)
        {
            // Zeroed, so bytes of the block that are never written read as zeros.
            m_Blocks[block] = static_cast<uint8_t*>(AllocateZeroed(m_Label, m_BlockSize));
            if (m_Blocks[block] == nullptr)
                break;
        }
        const uint64_t chunk = std::min<uint64_t>(m_BlockSize - offset, size - done);
        std::memcpy(m_Blocks[block] + offset, in + done, (size_t)chunk);
        done += chunk;
        offset = 0;
        ++block;
    }
    if (done != 0)
        m_Size = (uint32_t)std::max<uint64_t>(m_Size, position + done);
    return done;
}

bool MultiBlocksMemoryFileData::SetLength(uint64_t length)
{
    Mutex::AutoLock lock(m_Mutex);
    if (length > kMaxMultiBlockSize)
    {
        LogTooLarge(length);
        return false;
    }
    // Keep the block that holds the last byte, and clear what lies past the new end in it, so that growing the
    // file again shows zeros.
    const size_t keep = (size_t)((length + m_BlockSize - 1) / m_BlockSize);
    // For a length of 2500 and 1000-byte blocks, keep is 3 and tail is 500, so bytes 500 to 999 of
    // block 2 are cleared. For 3000, tail is 0 and the last block is full. When growing, this call
    // only adds null entries.
    AdjustBlocksCount(keep);
    const uint64_t tail = length % m_BlockSize;
    if (keep != 0 && tail != 0 && m_Blocks[keep - 1] != nullptr)
        std::memset(m_Blocks[keep - 1] + tail, 0, (size_t)(m_BlockSize - tail));
    m_Size = (uint32_t)length;
    return true;
}

uint64_t MultiBlocksMemoryFileData::Size()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Size;
}

// Returns with the mutex still held, so every call needs an Unlock with the same pointer, even
// when data is null because the file is empty or the allocation failed. A single written block is
// handed out directly. Read locks again below, so the mutex has to be one that a thread can take
// twice.
void MultiBlocksMemoryFileData::Lock(void*& data)
{
    m_Mutex.Lock();
    data = nullptr;
    if (m_Size == 0)
        return;
    uint8_t* first = m_Blocks.empty() ? nullptr : m_Blocks[0];
    if (m_Size <= m_BlockSize && first != nullptr)
    {
        data = first;
        return;
    }
    // Several blocks, or an unwritten first one: a contiguous copy.
    data = malloc_internal(m_Size, kBlockAlignment, m_Label, kAllocateOptionReturnNullIfOutOfMemory, __FILE__,
                           __LINE__);
    if (data != nullptr)
        Read(0, m_Size, data);
}

// A pointer other than the first block is the copy made by Lock; it is freed and changes to it are
// not written back. The comparison has to come before the mutex is released, while the block table
// cannot change.
void MultiBlocksMemoryFileData::Unlock(void* data)
{
    const uint8_t* first = m_Blocks.empty() ? nullptr : m_Blocks[0];
    if (data != nullptr && data != first)
        free_alloc_internal(data, m_Label);
    m_Mutex.Unlock();
}

size_t MultiBlocksMemoryFileData::GetBlockCount()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Blocks.size();
}

// Null means an index past the table or a block never written. The mutex is released on return, so
// the pointer lasts only until a shorter SetLength or the destructor frees the block.
const void* MultiBlocksMemoryFileData::GetBlock(size_t index)
{
    Mutex::AutoLock lock(m_Mutex);
    return index < m_Blocks.size() ? m_Blocks[index] : nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// SingleBlockMemoryFileData

SingleBlockMemoryFileData::SingleBlockMemoryFileData(MemLabelId label, void* data, uint64_t size, bool takeOwnership)
    : m_Label(label)
    , m_Data(nullptr)
    , m_Size(0)
    , m_Capacity(0)
{
    // The capacity shares its field with the borrowed bit, so the size has to stay within
    // kMaxCapacity. An owned buffer is freed on refusal, because the caller has already given it
    // up.
    if (size > kMaxCapacity)
    {
        LogTooLarge(size);
        if (data != nullptr && takeOwnership)
            free_alloc_internal(data, label);
        return;
    }
    // The buffer is used in place, not copied; if owned, it must have been allocated under the
    // same label, which is used to free it. Without data, size only reserves zeroed capacity and
    // m_Size stays 0.
    if (data != nullptr && size != 0)
    {
        m_Data = static_cast<uint8_t*>(data);
        m_Size = (uint32_t)size;
        m_Capacity = (uint32_t)size | (takeOwnership ? 0u : (uint32_t)kBorrowedBit);
    }
    else if (size != 0)
        Grow(size);
}

SingleBlockMemoryFileData::~SingleBlockMemoryFileData()
{
    if (OwnsData() && m_Data != nullptr)
        free_alloc_internal(m_Data, m_Label);
}

// Moves the content to a new zeroed buffer that this object owns. A borrowed buffer is left to its
// owner, and storing the plain capacity clears the borrowed bit. The new memory is obtained first,
// so a failure changes nothing.
bool SingleBlockMemoryFileData::Grow(uint64_t capacity)
{
    if (capacity > kMaxCapacity)
        capacity = kMaxCapacity;
    uint8_t* memory = static_cast<uint8_t*>(AllocateZeroed(m_Label, (size_t)capacity));
    if (memory == nullptr)
        return false;
    if (m_Data != nullptr)
    {
        std::memcpy(memory, m_Data, std::min<size_t>(Capacity(), (size_t)capacity));
        if (OwnsData())
            free_alloc_internal(m_Data, m_Label);
    }
    m_Data = memory;
    m_Capacity = (uint32_t)capacity;
    return true;
}

uint64_t SingleBlockMemoryFileData::Read(uint64_t position, uint64_t size, void* buffer)
{
    Mutex::AutoLock lock(m_Mutex);
    if (position >= m_Size || size == 0 || buffer == nullptr)
        return 0;
    const uint64_t count = std::min<uint64_t>(size, m_Size - position);
    std::memcpy(buffer, m_Data + position, (size_t)count);
    return count;
}

uint64_t SingleBlockMemoryFileData::Write(uint64_t position, uint64_t size, const void* data)
{
    Mutex::AutoLock lock(m_Mutex);
    if (size == 0 || data == nullptr)
        return 0;
    if (!OwnsData())
    {
        // A borrowed buffer never grows: the write is cut to it.
        if (position >= Capacity())
            return 0;
        // With a capacity of 100, 30 bytes at position 90 are cut to 10.
        size = std::min<uint64_t>(size, Capacity() - position);
    }
    if (position > kMaxCapacity || size > kMaxCapacity - position)
    {
        LogTooLarge(position + size);
        return 0;
    }

    const uint64_t end = position + size;
    if (end > m_Size)
    {
        // Doubling keeps small appends from copying the file each time: from a capacity of 100, an
        // end of 120 grows to 200 and an end of 500 to 500. Grow caps the figure at kMaxCapacity,
        // and the check above ensures that end still fits.
        if (end > Capacity() && !Grow(std::max<uint64_t>(end, 2ull * Capacity())))
            return 0;
        m_Size = (uint32_t)end;
    }
    std::memcpy(m_Data + position, data, (size_t)size);
    return size;
}

// Growing past the capacity moves even a borrowed buffer into owned memory, unlike Write, which
// cuts the data instead.
bool SingleBlockMemoryFileData::SetLength(uint64_t length)
{
    Mutex::AutoLock lock(m_Mutex);
    if (length > kMaxCapacity)
    {
        LogTooLarge(length);
        return false;
    }
    if (length > Capacity())
    {
        if (!Grow(length))
            return false;
    }
    else if (length < m_Size && OwnsData())
    {
        // Owned memory past the end stays zero, so a later growth shows zeros.
        std::memset(m_Data + length, 0, m_Size - (size_t)length);
    }
    m_Size = (uint32_t)length;
    return true;
}

uint64_t SingleBlockMemoryFileData::Size()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Size;
}

// Hands out the buffer itself and keeps the mutex until Unlock, so another thread's Write or
// SetLength cannot move the buffer while it is in use.
void SingleBlockMemoryFileData::Lock(void*& data)
{
    m_Mutex.Lock();
    data = m_Size != 0 ? m_Data : nullptr;
}

void SingleBlockMemoryFileData::Unlock(void*)
{
    m_Mutex.Unlock();
}

// ---------------------------------------------------------------------------------------------------------------
// MemoryFile

MemoryFile::MemoryFile(MemoryFileData* content, FilePermission permission, MemLabelId label)
    : m_Content(content)
    , m_Permission(permission)
    , m_Label(label)
    , m_Position(0)
{
    // Shared content gains a reference, while new content starts with the one this file holds;
    // Close gives up one in both cases.
    if (m_Content != nullptr)
        m_Content->AddRef();
    else
        m_Content = KORVA_NEW(MultiBlocksMemoryFileData, kMemFile)(label);
}

MemoryFile::~MemoryFile()
{
    Close();
}

// Clearing the pointer makes a second call, such as the destructor's after an explicit Close, do
// nothing. The content lives on while a node or another file holds it.
bool MemoryFile::Close()
{
    if (m_Content != nullptr)
    {
        m_Content->Release(kMemFile);
        m_Content = nullptr;
    }
    return true;
}

// Write-only and append files refuse to read. Reaching the end is still a success, with actual at
// 0. A positioned read also moves the position, so the next sequential call continues after it.
bool MemoryFile::Read(uint64_t position, uint64_t size, void* buffer, uint64_t& actual)
{
    actual = 0;
    if (m_Content == nullptr || (m_Permission != kReadPermission && m_Permission != kReadWritePermission))
        return false;
    actual = m_Content->Read(position, size, buffer);
    m_Position = position + actual;
    return true;
}

bool MemoryFile::Read(uint64_t size, void* buffer, uint64_t& actual)
{
    return Read(m_Position, size, buffer, actual);
}

// A short write still returns true, so callers have to compare actual with size.
bool MemoryFile::Write(uint64_t position, uint64_t size, const void* data, uint64_t& actual)
{
    actual = 0;
    if (m_Content == nullptr || m_Permission == kReadPermission)
        return false;
    actual = m_Content->Write(position, size, data);
    m_Position = position + actual;
    return true;
}

bool MemoryFile::Write(uint64_t size, const void* data, uint64_t& actual)
{
    return Write(m_Position, size, data, actual);
}

// With kEnd the offset counts back from the end: in a 100-byte file, 10 gives 90, while 101 wraps
// to a huge number and is refused. The end itself is a valid target, but nothing beyond it.
bool MemoryFile::Seek(uint64_t offset, FileOrigin origin)
{
    if (m_Content == nullptr)
        return false;
    const uint64_t size = m_Content->Size();
    uint64_t target;
    if (origin == kEnd)
        target = size - offset; // wraps past the start, which the check below refuses
    else if (origin == kCurrent)
        target = m_Position + offset;
    else
        target = offset;
    if (target > size)
        return false;
    m_Position = target;
    return true;
}

bool MemoryFile::SetLength(uint64_t length)
{
    if (m_Content == nullptr || m_Permission == kReadPermission)
        return false;
    return m_Content->SetLength(length);
}

uint64_t MemoryFile::Size()
{
    return m_Content != nullptr ? m_Content->Size() : 0;
}

// ---------------------------------------------------------------------------------------------------------------
// MemoryFileSystem

namespace
{
MemoryFile* OpenFile(const FileEntryData& entry)
{
    return static_cast<MemoryFile*>(entry.file);
}

// An empty prefix matches every key, which lets Enumerate walk the whole map from the root.
bool HasPrefix(const KorvaStr& text, const KorvaStr& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

void StorePath(char* destination, const KorvaStr& text)
{
    const size_t length = std::min<size_t>(text.size(), kFileSystemPathLength - 1);
    std::memcpy(destination, text.data(), length);
    destination[length] = 0;
}
}

MemoryFileSystem::MemoryFileSystem(const char* root)
    : m_Root(root != nullptr ? root : "")
{
    if (!m_Root.empty() && m_Root.back() == '/')
        m_Root.pop_back();
    // The root directory has the empty key. Delete refuses that key, and IsEmpty counts on this
    // node being there.
    CreateNode(KorvaStr(), true);
}

MemoryFileSystem::~MemoryFileSystem()
{
    for (NodeMap::iterator it = m_Nodes.begin(); it != m_Nodes.end(); ++it)
        DestroyNode(it->second);
    m_Nodes.clear();
}

// Lowers only A to Z, so lookups ignore case for those letters and leave other bytes alone. A null
// path gives the root's key. The case used at creation is not kept, so Enumerate reports
// lower-case names.
KorvaStr MemoryFileSystem::GetKey(const char* path) const
{
    if (path == nullptr)
        return KorvaStr();
    KorvaStr key(SkipPathPrefix(path, m_Root.c_str(), m_Root.size(), false));
    for (char& c : key)
    {
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    }
    return key;
}

MemoryFileSystem::Node* MemoryFileSystem::FindNode(const char* path)
{
    NodeMap::iterator it = m_Nodes.find(GetKey(path));
    return it != m_Nodes.end() ? it->second : nullptr;
}

MemoryFileSystem::Node* MemoryFileSystem::FindNodeOrCreate(const char* path, bool isDirectory)
{
    const KorvaStr key = GetKey(path);
    NodeMap::iterator it = m_Nodes.find(key);
    if (it != m_Nodes.end())
        return it->second;
    return CreateNode(key, isDirectory);
}

// Callers have to check that the key is free: an existing node would be overwritten in the map and
// leaked. Missing parent folders are not created.
MemoryFileSystem::Node* MemoryFileSystem::CreateNode(const KorvaStr& key, bool isDirectory)
{
    Node* node = KORVA_NEW(Node, kMemFile)();
    node->content = isDirectory ? nullptr : KORVA_NEW(MultiBlocksMemoryFileData, kMemFile)(kMemFile);
    node->time = DateTime();
    node->state = kNodeClosed;
    m_Nodes[key] = node;
    return node;
}

// Gives up only the node's own reference, so files still open on the content can go on using it.
// Removing the map entry is left to the caller.
void MemoryFileSystem::DestroyNode(Node* node)
{
    if (node->content != nullptr)
        node->content->Release(kMemFile);
    KORVA_DELETE(node, kMemFile);
}

// Reading needs an existing node, while the other permissions create a missing one. A file open
// for writing refuses further opens; one open for reading still accepts a writer. Check and state
// change share one lock, so two threads cannot both become the writer.
bool MemoryFileSystem::Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior)
{
    if ((unsigned)permission > (unsigned)kAppendPermission)
    {
        entry.lastError = -1;
        return false;
    }

    MemoryFile* file = nullptr;
    {
        Mutex::AutoLock lock(m_Mutex);
        if (permission == kReadPermission)
        {
            Node* node = FindNode(entry.path);
            if (node != nullptr && node->state != kNodeOpenForWriting)
            {
                node->state = kNodeOpenForReading;
                file = KORVA_NEW(MemoryFile, kMemFile)(node->content, kReadPermission, kMemFile);
            }
        }
        else
        {
            Node* node = FindNodeOrCreate(entry.path, false);
            if (node->content != nullptr && node->state != kNodeOpenForWriting)
            {
                node->state = kNodeOpenForWriting;
                file = KORVA_NEW(MemoryFile, kMemFile)(node->content, permission, kMemFile);
                // Write permission empties the file, append starts at its end, and read-write
                // keeps the content and starts at 0.
                if (permission == kWritePermission)
                    file->SetLength(0);
                else if (permission == kAppendPermission && !file->Seek(0, kEnd))
                    file->Close();
            }
        }
    }

    if (file == nullptr || !file->IsOpen())
    {
        KORVA_DELETE(file, kMemFile);
        entry.lastError = -1;
        return false;
    }
    entry.handler = this;
    entry.ioHandler = this;
    entry.file = file;
    return true;
}

bool MemoryFileSystem::Read(FileEntryData& entry, uint64_t position, uint64_t size, void* buffer, uint64_t& actual)
{
    actual = 0;
    MemoryFile* file = OpenFile(entry);
    return file != nullptr && file->Read(position, size, buffer, actual);
}

bool MemoryFileSystem::Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t& actual)
{
    actual = 0;
    MemoryFile* file = OpenFile(entry);
    return file != nullptr && file->Read(size, buffer, actual);
}

bool MemoryFileSystem::Write(FileEntryData& entry, uint64_t position, uint64_t size, const void* data,
                             uint64_t& actual)
{
    actual = 0;
    MemoryFile* file = OpenFile(entry);
    return file != nullptr && file->Write(position, size, data, actual);
}

bool MemoryFileSystem::Write(FileEntryData& entry, uint64_t size, const void* data, uint64_t& actual)
{
    actual = 0;
    MemoryFile* file = OpenFile(entry);
    return file != nullptr && file->Write(size, data, actual);
}

bool MemoryFileSystem::Close(FileEntryData& entry)
{
    MemoryFile* file = OpenFile(entry);
    if (file == nullptr)
        return false;

    Mutex::AutoLock lock(m_Mutex);
    // Deleting the file gives back its reference before the count is read below, where 1 means
    // that only the node still holds the content. The node is found by entry.path, so the path
    // must not change between Open and Close.
    KORVA_DELETE(file, kMemFile);
    entry.file = nullptr;
    entry.lastError = 0;
    // Another open file may still hold the content; the node stays open until the last one closes.
    Node* node = FindNode(entry.path);
    if (node != nullptr && (node->content == nullptr || node->content->GetRefCount() == 1))
        node->state = kNodeClosed;
    return true;
}

bool MemoryFileSystem::Seek(FileEntryData& entry, uint64_t offset, FileOrigin origin)
{
    MemoryFile* file = OpenFile(entry);
    return file != nullptr && file->Seek(offset, origin);
}

uint64_t MemoryFileSystem::Position(FileEntryData& entry)
{
    MemoryFile* file = OpenFile(entry);
    return file != nullptr ? file->Position() : 0;
}

bool MemoryFileSystem::SetLength(FileEntryData& entry, uint64_t length)
{
    MemoryFile* file = OpenFile(entry);
    return file != nullptr && file->SetLength(length);
}

// An open entry is measured through its file. Otherwise the node at its path is used, and a
// directory or missing path gives 0.
uint64_t MemoryFileSystem::Size(FileEntryData& entry)
{
    MemoryFile* file = OpenFile(entry);
    if (file != nullptr)
        return file->Size();
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNode(entry.path);
    return node != nullptr && node->content != nullptr ? node->content->Size() : 0;
}

bool MemoryFileSystem::CanHandle(const char* path)
{
    return path != nullptr && std::strstr(path, m_Root.c_str()) != nullptr;
}

KorvaStr MemoryFileSystem::ToAbsolute(const char* path)
{
    return AppendPathName(m_Root, KorvaStr(path != nullptr ? path : ""));
}

bool MemoryFileSystem::IsAbsoluteFilePath(const char* path)
{
    return path != nullptr && std::strncmp(path, m_Root.c_str(), m_Root.size()) == 0;
}

void MemoryFileSystem::InitializeFileEntry(FileEntryData& entry)
{
    entry.handler = this;
    entry.ioHandler = this;
}

void MemoryFileSystem::DestroyFileEntry(FileEntryData&) {}

const char* MemoryFileSystem::Name()
{
    return "Memory";
}

// The parent path is filled in either way; the result only tells whether that folder has a node.
bool MemoryFileSystem::Parent(const FileEntryData& entry, KorvaStr& parent)
{
    parent = DeleteLastPathNameComponent(KorvaStr(entry.path));
    Mutex::AutoLock lock(m_Mutex);
    return FindNode(parent.c_str()) != nullptr;
}

// The result points into entry.path and lasts only as long as the entry. A backslash counts only
// if there is no slash: "a\b" gives "b", but "a/b\c" gives "b\c".
const char* MemoryFileSystem::Filename(const FileEntryData& entry)
{
    const char* slash = std::strrchr(entry.path, '/');
    if (slash != nullptr)
        return slash + 1;
    const char* backslash = std::strrchr(entry.path, '\\');
    if (backslash != nullptr)
        return backslash + 1;
    return entry.path;
}

bool MemoryFileSystem::IsDir(const FileEntryData& entry)
{
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNode(entry.path);
    return node != nullptr && node->content == nullptr;
}

DateTime MemoryFileSystem::LastModified(const FileEntryData& entry)
{
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNode(entry.path);
    return node != nullptr ? node->time : DateTime();
}

bool MemoryFileSystem::IsLocked(const FileEntryData& entry)
{
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNode(entry.path);
    return node != nullptr && node->content != nullptr && node->state == kNodeOpenForWriting;
}

// Fails if a file or a directory already has the key; the new file is not opened.
bool MemoryFileSystem::CreateAsFile(FileEntryData& entry)
{
    Mutex::AutoLock lock(m_Mutex);
    const KorvaStr key = GetKey(entry.path);
    if (m_Nodes.find(key) != m_Nodes.end())
        return false;
    CreateNode(key, false);
    return true;
}

bool MemoryFileSystem::CreateAsDir(FileEntryData& entry)
{
    const KorvaStr path = StandardizePathName(KorvaStr(entry.path));
    Mutex::AutoLock lock(m_Mutex);
    const KorvaStr key = GetKey(path.c_str());
    if (m_Nodes.find(key) != m_Nodes.end())
        return false;
    CreateNode(key, true);
    return true;
}

// Removes a file, or a folder that is empty or deleted with recursive set; the root is refused.
// Open files do not prevent it, so Close has to cope with a missing node.
bool MemoryFileSystem::Delete(FileEntryData& entry, bool recursive)
{
    const KorvaStr key = GetKey(entry.path);
    if (key.empty())
        return false;

    Mutex::AutoLock lock(m_Mutex);
    NodeMap::iterator it = m_Nodes.find(key);
    if (it == m_Nodes.end())
        return false;

    if (it->second->content == nullptr)
    {
        // The folder's entries are the keys under key + '/'. They are found from that text on: names such as
        // "a-b" or "a.txt" sort between "a" and "a/".
        const KorvaStr prefix = key + '/';
        NodeMap::iterator first = m_Nodes.lower_bound(prefix);
        NodeMap::iterator last = first;
        // Keys with the same prefix lie side by side in the sorted map, so the first mismatch ends
        // the folder. For "a" the range holds "a/b" and "a/b/c".
        while (last != m_Nodes.end() && HasPrefix(last->first, prefix))
            ++last;
        if (!recursive && first != last)
            return false;
        for (NodeMap::iterator child = first; child != last; ++child)
            DestroyNode(child->second);
        // The folder's own key sorts before key + '/', so it lies outside this range and its
        // iterator can still be used below.
        m_Nodes.erase(first, last);
    }
    DestroyNode(it->second);
    m_Nodes.erase(it);
    return true;
}

bool MemoryFileSystem::MoveToTrash(FileEntryData&)
{
    return false;
}

bool MemoryFileSystem::Lock(FileEntryData&, FileLockMode)
{
    Mutex::AutoLock lock(m_Mutex);
    return false;
}

bool MemoryFileSystem::Touch(FileEntryData&)
{
    Mutex::AutoLock lock(m_Mutex);
    return false;
}

// Appends the nodes in key order, with the root in front of each path only if the given path was
// absolute. An unknown folder returns false, while one without entries returns true.
bool MemoryFileSystem::Enumerate(const char* path, FileEntryInfoArray& result, bool recursive, void**,
                                 FileEnumerationFlag flags)
{
    const bool absolute = IsAbsoluteFilePath(path);
    KorvaStr key = GetKey(path);
    // A trailing '/' would make the lookup below fail, since "a/" is not the key of folder "a".
    if (!key.empty() && key.back() == '/')
        key.pop_back();

    Mutex::AutoLock lock(m_Mutex);
    NodeMap::iterator it;
    KorvaStr prefix;
    if (key.empty())
        it = m_Nodes.begin();
    else
    {
        if (m_Nodes.find(key) == m_Nodes.end())
            return false;
        prefix = key + '/';
        it = m_Nodes.lower_bound(prefix);
    }

    for (; it != m_Nodes.end(); ++it)
    {
        const KorvaStr& entryKey = it->first;
        if (!HasPrefix(entryKey, prefix))
            break;
        // Another '/' after the prefix marks a deeper level: for "a/", "a/b" is listed and "a/b/c"
        // is not. The loop goes on because direct children may follow.
        if (!recursive && entryKey.find('/', prefix.size()) != KorvaStr::npos)
            continue;

        const bool isDirectory = it->second->content == nullptr;
        if (flags != 0)
        {
            if (isDirectory && (flags & kFileEnumerationSkipVisibleDirectories) != 0)
                continue;
            if (!isDirectory && (flags & kFileEnumerationSkipVisibleFiles) != 0)
                continue;
            // Only the last part of the key is tested for a dot, so "a/.b" is skipped, but a
            // recursive listing still includes ".a/b".
            const size_t slash = entryKey.rfind('/');
            const size_t nameStart = slash == KorvaStr::npos ? 0 : slash + 1;
            if ((flags & kFileEnumerationSkipDotNames) != 0 && nameStart < entryKey.size() &&
                entryKey[nameStart] == '.')
                continue;
        }

        FileEntryInfo& info = result.push_back();
        info = FileEntryInfo();
        StorePath(info.path, absolute ? m_Root + "/" + entryKey : entryKey);
        info.time = it->second->time;
        info.isDirectory = isDirectory;
        info.isSymLink = false;
        info.isHidden = false;
    }
    return true;
}

bool MemoryFileSystem::Exists(const FileEntryData& entry)
{
    Mutex::AutoLock lock(m_Mutex);
    return FindNode(entry.path) != nullptr;
}

// Replaces the content at path, while files already open keep the old content through their own
// references. With takeOwnership, the buffer must have been allocated under kMemFile, the label
// used to free it.
bool MemoryFileSystem::CreateFileFromData(const char* path, void* data, uint64_t size, bool takeOwnership)
{
    const KorvaStr key = GetKey(path);
    if (key.empty())
    {
        ErrorString("Cannot create a memory file at the root of the memory file system");
        return false;
    }

    Mutex::AutoLock lock(m_Mutex);
    NodeMap::iterator it = m_Nodes.find(key);
    // Created as a directory only to avoid allocating block content that the assignment below
    // would replace at once.
    Node* node = it != m_Nodes.end() ? it->second : CreateNode(key, true);
    if (node->content != nullptr)
        node->content->Release(kMemFile);
    node->content = KORVA_NEW(SingleBlockMemoryFileData, kMemFile)(kMemFile, data, size, takeOwnership);
    return true;
}

bool MemoryFileSystem::IsEmpty()
{
    Mutex::AutoLock lock(m_Mutex);
    // The root node stays in the map, so a count of 1 means there is nothing else.
    return m_Nodes.size() <= 1;
}
