/*
 * Turns a web-stream body, LZMA-packed or stored, into separate files, either below "mem:/" or in
 * a temporary folder that is then moved into the bundle cache. Feed cuts the body into slices of
 * at most 256 KiB and passes them through a virtual method to WebStreamWriting::Process, which
 * gathers the directory, then copies each slice into the files it covers and into the running CRC.
 * The slices must arrive in body order, with Finish last: it checks the CRC before the files are
 * moved. m_Error is the shared stop signal: once it holds text, Feed drops further bytes and
 * Finish returns false. The destructors delete an output folder that was not moved.
 */
#include "PlatformDependent/CommonWebPlugin/FileStreamDecoders.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The LZMA SDK's types (Byte, UInt32, True, False) stay inside this file.
#include <lzma/LzmaDec.h>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem.h"

// Keeps the allocator beside the decoder because LzmaDec_Free needs the same callbacks that
// LzmaDec_Allocate was given, so both must live equally long.
struct KorvaLzmaState
{
    CLzmaDec decoder;
    ISzAlloc allocator;
};

namespace webstreamdecoders
{
// 262144 bytes: the size of the output and work buffers, and so the largest piece handed to
// WebStreamWriting::Process at once.
const size_t kOutputSliceSize = 0x40000;
// Five bytes of LZMA properties followed by an eight-byte uncompressed size.
const size_t kLzmaHeaderSize = 13;
// 8 MiB. SzAlloc compares requests with this exact size, so a dictionary of any other size does
// not use the shared buffer.
const size_t kLzmaSharedBufferSize = 8388608;
const uint32_t kMaxLzmaDictionarySize = 256u << 20;
const char kLockFileName[] = "__lock";

// Both variables are guarded by LZMABufferLock. The flag is only set while the buffer exists, and
// the buffer outlives the decoder that borrowed it.
uint8_t* gLzmaSharedBuffer = nullptr;
bool gLzmaSharedBufferInUse = false;

// The registration takes a start-up and a clean-up function; the buffer is allocated on first use,
// so there is nothing to do at start-up.
void NoInitialize()
{
}
RegisterRuntimeInitializeAndCleanup gLzmaSharedBufferRegistration(NoInitialize, CleanupLZMASharedBuffer);
}

// Constant-initialised: usable by any decoder thread at any time.
static Mutex LZMABufferLock;

// Lends the shared buffer to the first decoder that asks for exactly 8388608 bytes. A second
// decoder running at the same time, a request of another size, or a failed shared allocation falls
// through to an ordinary allocation.
static void* SzAlloc(void*, size_t size)
{
    if (size == webstreamdecoders::kLzmaSharedBufferSize)
    {
        Mutex::AutoLock lock(LZMABufferLock);
        if (!webstreamdecoders::gLzmaSharedBufferInUse)
        {
            if (webstreamdecoders::gLzmaSharedBuffer == nullptr)
                webstreamdecoders::gLzmaSharedBuffer = static_cast<uint8_t*>(KORVA_MALLOC(kMemFile, size));
            if (webstreamdecoders::gLzmaSharedBuffer != nullptr)
            {
                webstreamdecoders::gLzmaSharedBufferInUse = true;
                return webstreamdecoders::gLzmaSharedBuffer;
            }
        }
    }
    return KORVA_MALLOC(kMemFile, size);
}

// Tells the shared buffer from an ordinary block by its address, not its size, since a second 8
// MiB dictionary is an ordinary block. The shared one is only marked free and stays allocated for
// the next decoder.
static void SzFree(void*, void* address)
{
    if (address == nullptr)
        return;
    {
        Mutex::AutoLock lock(LZMABufferLock);
        if (address == webstreamdecoders::gLzmaSharedBuffer)
        {
            webstreamdecoders::gLzmaSharedBufferInUse = false;
            return;
        }
    }
    KORVA_FREE(kMemFile, address);
}

void CleanupLZMASharedBuffer()
{
    // A buffer still lent to a decoder is left alone, because freeing it would pull the dictionary
    // from under that decoder. Resetting the pointer lets a later SzAlloc allocate it anew.
    Mutex::AutoLock lock(LZMABufferLock);
    if (webstreamdecoders::gLzmaSharedBuffer != nullptr && !webstreamdecoders::gLzmaSharedBufferInUse)
    {
        KORVA_FREE(kMemFile, webstreamdecoders::gLzmaSharedBuffer);
        webstreamdecoders::gLzmaSharedBuffer = nullptr;
    }
}

// ---- lock file ----

WebStreamLockFile::WebStreamLockFile() : m_Descriptor(-1), m_Memory(false)
{
}

WebStreamLockFile::~WebStreamLockFile()
{
    Close();
}

// Memory paths have no descriptor to lock, so they go through File. For disk paths flock without
// LOCK_NB waits until another holder lets go, so this call can block.
bool WebStreamLockFile::Open(const KorvaStr& path)
{
    Close();
    m_Memory = path.compare(0, 4, "mem:") == 0;
    if (m_Memory)
        return m_MemoryFile.Open(path, kWritePermission);
    // O_CLOEXEC matters for the lock: a descriptor inherited by an executed program would share
    // the flock and could keep it held.
    m_Descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_Descriptor < 0)
        return false;
    if (flock(m_Descriptor, LOCK_EX) != 0)
    {
        ::close(m_Descriptor);
        m_Descriptor = -1;
        return false;
    }
    return true;
}

// May be called repeatedly and on a lock that was never opened: each handle is tested first, and
// the descriptor goes back to -1 so that a reused number is not closed by mistake.
void WebStreamLockFile::Close()
{
    if (m_MemoryFile.IsValid())
        m_MemoryFile.Close();
    if (m_Descriptor >= 0)
    {
        flock(m_Descriptor, LOCK_UN);
        ::close(m_Descriptor);
        m_Descriptor = -1;
    }
}

bool WebStreamLockFile::IsOpen() const
{
    return m_MemoryFile.IsValid() || m_Descriptor >= 0;
}

// openIndex starts at -1 because 0 is a valid entry; its signed 64-bit type holds -1 as well as
// every uint32_t index.
WebStreamFileWriter::WebStreamFileWriter() : bytesWritten(0), directoryParsed(false), openIndex(-1)
{
}

// ---- writing the files of the body ----

// Reaches the directory and error of the decoders (FileStream names it a friend).
struct WebStreamWriting
{
    // Writes the body range [position, position + size) into the directory's files. Each chunk goes to the entries
    // in body order, each entry's share exactly once, so a directory listed out of body order still writes every
    // byte once and never reopens a finished file.
    template <class PrepareFolder, class PrepareFile>
    static void Process(FileStream& owner, WebStreamFileWriter& writer, const uint8_t* data, size_t size,
                        uint32_t position, PrepareFolder prepareFolder, PrepareFile prepareFile)
    {
        if (!writer.directoryParsed)
        {
            // The directory may be spread over several chunks, so the bytes are collected and
            // parsed again from the start each time. Once parsing succeeds, only the current chunk
            // and later ones are written into files.
            writer.directoryBytes.insert(writer.directoryBytes.end(), data, data + size);
            const bool errorBefore = !owner.m_Error.empty();
            if (!owner.ParseDirectoryHeaders(writer.directoryBytes.data(), writer.directoryBytes.size()))
            {
                // An incomplete directory also leaves an error text, which would make Feed ignore
                // the bytes still to come. It is cleared unless the refusal is final or an error
                // was there before.
                if (!errorBefore && !owner.IsDirectoryRefused())
                    owner.m_Error.clear();
                return;
            }
            if (!OrderEntries(owner, writer))
                return;
            // Set before the folder is prepared: if that fails, the next call skips this block and
            // stops at the error check, instead of parsing file bytes as a directory.
            writer.directoryParsed = true;
            // Swapping with a temporary vector gives the memory back, which clear() would not do.
            std::vector<uint8_t, stl_allocator<uint8_t, 47 /* File */> >().swap(writer.directoryBytes);
            if (!prepareFolder())
                return;
            SetFileFlags(writer.outputFolder, 3, 3);
            writer.lockFile.Open(AppendPathName(writer.outputFolder, webstreamdecoders::kLockFileName));
            // Must come before the first ContinueCrcCheck below, and runs once per stream.
            owner.BeginCrcCheck();
        }
        if (!owner.m_Error.empty())
            return;

        // 64-bit, so that the end cannot wrap: 0xFFFFFFF0 plus 0x20 would become 0x10 in 32 bits.
        const uint64_t chunkBegin = position;
        const uint64_t chunkEnd = chunkBegin + size;
        for (uint32_t index : writer.order)
        {
            // Copied under the lock because GetDirectory can read the directory from another
            // thread; the lock is not held during the file writes.
            FileStream::Data entry;
            {
                Mutex::AutoLock lock(owner.m_DirectoryMutex);
                entry = owner.m_Directory[index];
            }
            if (writer.finished[index])
                continue;
            const bool empty = entry.begin == entry.end;
            // Skips entries the chunk does not touch. For the chunk [100, 200), entry [50, 100) is
            // skipped, while [200, 300) is opened already with no bytes written. An empty entry
            // [200, 200) passes too, and is created and finished here, since no byte would ever
            // arrive to trigger it.
            if (entry.begin > chunkEnd || (entry.end <= chunkBegin && !empty) || (empty && entry.begin < chunkBegin))
                continue;

            // An entry that continues from the previous chunk is still open and goes straight to
            // the write below.
            if (writer.openIndex != int64_t(index))
            {
                if (writer.openIndex >= 0)
                    continue; // not reached: entries do not overlap
                // An entry name may contain folders, so the parent path is created before the file
                // is opened.
                const KorvaStr path = AppendPathName(writer.outputFolder, entry.name);
                CreateDirectoryRecursive(DeleteLastPathNameComponent(path));
                if (!prepareFile(path, entry.end - entry.begin))
                {
                    SetDecoderError(owner, "Couldn't create cache file in memory!");
                    return;
                }
                if (!writer.dataFile.Open(path, kWritePermission))
                {
                    SetDecoderError(owner, "Couldn't open the cache file!");
                    continue;
                }
                writer.openIndex = index;
                writer.openName = entry.name;
            }

            // Example: entry [150, 400) and chunk [100, 200) give file offset 0, chunk offset 50
            // and length min(50, 250) = 50. The next chunk [200, 300) gives file offset 50, chunk
            // offset 0 and length min(100, 200) = 100.
            const uint64_t fileOffset = chunkBegin > entry.begin ? chunkBegin - entry.begin : 0;
            const uint64_t chunkOffset = entry.begin > chunkBegin ? entry.begin - chunkBegin : 0;
            const uint64_t entrySize = entry.end - entry.begin;
            const uint64_t length = std::min<uint64_t>(size - chunkOffset, entrySize - fileOffset);
            // Appends without seeking: fileOffset only serves to compute the length. This works
            // because chunks come in body order without gaps.
            if (length > 0 && !writer.dataFile.Write(data + chunkOffset, size_t(length)))
            {
                SetDecoderError(owner, "Couldn't write to the cache file!");
                return;
            }
            // This sum, plus the size of the info file, is what MoveToCache reports to the cache.
            writer.bytesWritten += uint32_t(length);
            // Only bytes that belong to a file reach the CRC; the directory itself and gaps
            // between entries are left out.
            owner.ContinueCrcCheck(data + chunkOffset, size_t(length));
            if (fileOffset + length >= entrySize)
            {
                // The file is closed before its path is published under the lock, so a reader that
                // sees a non-empty path finds the file complete.
                writer.dataFile.Close();
                writer.openIndex = -1;
                writer.openName.clear();
                writer.finished[index] = true;
                Mutex::AutoLock lock(owner.m_DirectoryMutex);
                owner.m_Directory[index].path = AppendPathName(writer.outputFolder, entry.name);
            }
        }
    }

    // Body order of the entries; a directory whose entries overlap is refused for good.
    static bool OrderEntries(FileStream& owner, WebStreamFileWriter& writer)
    {
        // Sorts indices rather than the entries, so m_Directory keeps its listed order. The lock
        // covers the whole check because a refusal also clears the directory.
        Mutex::AutoLock lock(owner.m_DirectoryMutex);
        const FileStream::Directory& directory = owner.m_Directory;
        writer.order.resize(directory.size());
        for (size_t i = 0; i < directory.size(); ++i)
            writer.order[i] = uint32_t(i);
        std::stable_sort(writer.order.begin(), writer.order.end(),
                         [&directory](uint32_t a, uint32_t b) {
                             // For equal begins the shorter entry goes first. [200, 200) before
                             // [200, 300) passes the overlap test below, as 200 < 200 is false;
                             // the other way round, 200 < 300 would count as an overlap.
                             return directory[a].begin != directory[b].begin ? directory[a].begin < directory[b].begin
                                                                             : directory[a].end < directory[b].end;
                         });
        for (size_t i = 1; i < writer.order.size(); ++i)
        {
            const FileStream::Data& previous = directory[writer.order[i - 1]];
            const FileStream::Data& next = directory[writer.order[i]];
            if (next.begin < previous.end)
            {
                // Each name is cut at 300 characters, so two names and the fixed text fit into
                // 768.
                char message[768];
                std::snprintf(message, sizeof(message), "Web stream directory entries '%.300s' and '%.300s' overlap.",
                              previous.name.c_str(), next.name.c_str());
                ErrorString(message);
                // Both names were copied into the message first, because previous and next refer
                // to elements that this clear destroys.
                owner.m_Directory.clear();
                owner.m_DirectoryRefused = true;
                owner.m_Error = "Invalid Korva Web File (Can't read Directory).";
                writer.order.clear();
                return false;
            }
        }
        writer.finished.assign(directory.size(), false);
        return true;
    }

    // Logs the text and stores it in m_Error, which ends the Feed loops and makes Finish return
    // false.
    static void SetDecoderError(FileStream& owner, const char* text)
    {
        ErrorString(text);
        owner.m_Error = text;
    }

    // Closes the files and deletes the output folder with what was written into it.
    static void DeleteOutput(FileStream& owner, WebStreamFileWriter& writer)
    {
        // An empty name means that no folder was chosen yet or that MoveToCache has handed it to
        // the cache; in both cases there is nothing here to delete.
        if (writer.outputFolder.empty())
            return;
        writer.dataFile.Close();
        writer.lockFile.Close();
        if (IsDirectoryCreated(writer.outputFolder))
        {
            DeleteFileOrDirectory(AppendPathName(writer.outputFolder, webstreamdecoders::kLockFileName));
            const FileStream::Directory directory = owner.GetDirectory();
            for (const FileStream::Data& entry : directory)
            {
                // Only finished entries have a path. What a half-written file left behind is up to
                // the deletion of the folder itself.
                if (!entry.path.empty())
                    DeleteFileOrDirectory(entry.path);
            }
            DeleteFileOrDirectory(writer.outputFolder);
        }
        writer.outputFolder.clear();
    }

    // Moves a finished output folder into the current cache as the entry of url and hash.
    static bool MoveToCache(FileStream& owner, WebStreamFileWriter& writer, const KorvaStr& url, const Hash128& hash)
    {
        Cache& cache = GetCachingManager().GetCurrentCache();
        cache.GetFolder(KorvaStr(), true);

        const FileStream::Directory directory = owner.GetDirectory();
        CacheFileNames names;
        for (const FileStream::Data& entry : directory)
            names.push_back(entry.name);
        const size_t infoSize = CachingManager::WriteInfoFile(writer.outputFolder, names);
        if (infoSize == 0)
        {
            SetDecoderError(owner, "Couldn't write cache header file.");
            return false;
        }
        writer.bytesWritten += uint32_t(infoSize);

        // Released and deleted before the move, so that "__lock" does not end up in the cache
        // entry.
        writer.lockFile.Close();
        DeleteFileOrDirectory(AppendPathName(writer.outputFolder, webstreamdecoders::kLockFileName));

        const KorvaStr cacheFolder = cache.GetFolder(Cache::URLToPath(url, hash), false);
        if (cacheFolder.empty() || !GetCachingManager().MoveTempFolder(writer.outputFolder, cacheFolder))
        {
            SetDecoderError(owner, "Couldn't move cache data into place.");
            return false;
        }
        // From here the files belong to the cache; without this, DeleteOutput would still treat
        // the temporary folder as its own. After a failed move the name stays, and the destructor
        // cleans up.
        writer.outputFolder.clear();
        {
            Mutex::AutoLock lock(owner.m_DirectoryMutex);
            for (FileStream::Data& entry : owner.m_Directory)
            {
                // The paths set while writing point into the temporary folder, which has been
                // moved, so each is rebuilt below the cache folder.
                const KorvaStr path = AppendPathName(cacheFolder, entry.name);
                KorvaUpdateNoBackupFlag(path.c_str(), 1);
                entry.path = path;
            }
        }
        printf_console("%s cached to %s\n", url.c_str(), cacheFolder.c_str());
        cache.AddToCache(cacheFolder, writer.bytesWritten);
        return true;
    }

    // The cache entry's temporary output folder, with room made for `totalSize` bytes.
    static bool PrepareCacheFolder(FileStream& owner, WebStreamFileWriter& writer, const KorvaStr& url,
                                   const Hash128& hash, uint32_t totalSize)
    {
        Cache& cache = GetCachingManager().GetCurrentCache();
        const KorvaStr cacheFolder = cache.GetFolder(Cache::URLToPath(url, hash), false);
        // An older entry for the same url and hash is removed first, before the used space is
        // measured.
        if (!cacheFolder.empty() && IsDirectoryCreated(cacheFolder) && !DeleteFileOrDirectory(cacheFolder))
        {
            SetDecoderError(owner, "Couldn't remove existing cached file.");
            return false;
        }
        writer.outputFolder = GetCachingManager().GetTempFolder();

        const uint64_t used = cache.GetBytesUsed();
        const uint64_t maximum = cache.GetMaximumDiskSpaceAvailable();
        // Testing used <= maximum first keeps the unsigned subtraction from wrapping. With 900 of
        // 1000 bytes used, a body of 200 does not fit in the remaining 100, so FreeSpace(200) is
        // asked to make room.
        const bool fits = used <= maximum && uint64_t(totalSize) <= maximum - used;
        if (!fits && !cache.FreeSpace(totalSize))
        {
            SetDecoderError(owner, "Not enough space in cache to write file.");
            return false;
        }
        if (writer.outputFolder.empty() || !CreateDirectoryRecursive(writer.outputFolder))
        {
            SetDecoderError(owner, "Couldn't create cache directory!");
            return false;
        }
        return true;
    }
};

// ---- LZMA decoders ----

CompressedFileStream::CompressedFileStream()
    : m_Lzma(nullptr), m_Initialised(false), m_Aborted(false), m_TotalSize(0), m_ProcessedBytes(0),
      m_OutputBuffer(nullptr)
{
}

CompressedFileStream::~CompressedFileStream()
{
    FreeLzma();
}

// Called by Finish, Abort and the destructor, so it may run more than once; the pointers are reset
// for that reason. LzmaDec_Free comes before the delete because it uses the allocator stored in
// the same state, and it returns a borrowed shared buffer through SzFree.
void CompressedFileStream::FreeLzma()
{
    if (m_Lzma != nullptr)
    {
        LzmaDec_Free(&m_Lzma->decoder, &m_Lzma->allocator);
        KORVA_DELETE(m_Lzma, kMemFile);
        m_Lzma = nullptr;
    }
    if (m_OutputBuffer != nullptr)
    {
        KORVA_FREE(kMemFile, m_OutputBuffer);
        m_OutputBuffer = nullptr;
    }
}

// Reads the 13-byte header, which must lie entirely in the first Feed: a shorter first piece is an
// error, not a reason to wait. On success data and size are moved past the header, so the caller
// can decode the rest.
bool CompressedFileStream::Init(const uint8_t*& data, size_t& size)
{
    char message[160];
    if (size < webstreamdecoders::kLzmaHeaderSize)
    {
        std::snprintf(message, sizeof(message), "Invalid Korva Web File (LZMA header to short, got %d, needed %d).",
                      int(size), int(webstreamdecoders::kLzmaHeaderSize));
        ErrorString(message);
        m_Error = message;
        return false;
    }
    // The header's dictionary size is allocated up front: no larger than the bytes the stream says it holds (the
    // decoder never reaches further back than its output), and refused past a bound.
    const uint32_t totalSize =
        uint32_t(data[5]) | uint32_t(data[6]) << 8 | uint32_t(data[7]) << 16 | uint32_t(data[8]) << 24;
    uint8_t props[LZMA_PROPS_SIZE];
    std::memcpy(props, data, LZMA_PROPS_SIZE);
    uint32_t dictionary = uint32_t(props[1]) | uint32_t(props[2]) << 8 | uint32_t(props[3]) << 16 |
                          uint32_t(props[4]) << 24;
    // Example: a header asking for 64 MiB in front of a 1 MiB body allocates for 1 MiB. The bound
    // is tested after this, so a 512 MiB dictionary passes with a 100 MiB body but is refused with
    // a 300 MiB one.
    dictionary = std::min(dictionary, totalSize);
    if (dictionary > webstreamdecoders::kMaxLzmaDictionarySize)
    {
        std::snprintf(message, sizeof(message), "Invalid Korva Web File (LZMA dictionary of %u bytes is too large).",
                      dictionary);
        ErrorString(message);
        m_Error = message;
        return false;
    }
    // LzmaDec_Allocate takes the size from the property bytes, so the reduced value is written
    // back in little-endian order: 0x00800000 becomes 00 00 80 00.
    for (int i = 0; i < 4; ++i)
        props[1 + i] = uint8_t(dictionary >> (8 * i));
    m_Lzma = KORVA_NEW(KorvaLzmaState, kMemFile)();
    m_Lzma->allocator.Alloc = SzAlloc;
    m_Lzma->allocator.Free = SzFree;
    // Clears the decoder's pointers; LzmaDec_Allocate looks at them and would otherwise take
    // garbage for existing buffers.
    LzmaDec_Construct(&m_Lzma->decoder);
    const SRes result = LzmaDec_Allocate(&m_Lzma->decoder, props, LZMA_PROPS_SIZE, &m_Lzma->allocator);
    if (result != SZ_OK)
    {
        std::snprintf(message, sizeof(message),
                      "Invalid Korva Web File (Couldn't Decode LZMA Header, Error %d, props: %02x%02x%02x%02x%02x)",
                      int(result), data[0], data[1], data[2], data[3], data[4]);
        ErrorString(message);
        m_Error = message;
        // LzmaDec_Allocate releases its own tables when it fails, so only the state is deleted
        // here.
        KORVA_DELETE(m_Lzma, kMemFile);
        m_Lzma = nullptr;
        return false;
    }
    LzmaDec_Init(&m_Lzma->decoder);
    m_TotalSize = totalSize;
    m_OutputBuffer = static_cast<uint8_t*>(KORVA_MALLOC(kMemFile, webstreamdecoders::kOutputSliceSize));
    m_Initialised = true;
    data += webstreamdecoders::kLzmaHeaderSize;
    size -= webstreamdecoders::kLzmaHeaderSize;
    return true;
}

void CompressedFileStream::Feed(const uint8_t* data, size_t size)
{
    if (m_Aborted || !m_Error.empty())
        return;
    if (!m_Initialised && !Init(data, size))
        return;
    Decompress(data, size);
}

// Decodes until a round yields no output, not until the input is used up, because output can still
// be pending when a slice is full. Input left over inside a symbol is kept by the decoder itself,
// so the caller's buffer is not needed after the return.
void CompressedFileStream::Decompress(const uint8_t* data, size_t size)
{
    if (m_Lzma == nullptr || m_OutputBuffer == nullptr)
        return;
    while (m_Error.empty())
    {
        SizeT outputSize = webstreamdecoders::kOutputSliceSize;
        ELzmaFinishMode mode = LZMA_FINISH_ANY;
        // Does not wrap, since no round may produce more than what remains. A body of 600000 bytes
        // comes out as 262144, 262144 and 75712, the last one with LZMA_FINISH_END.
        const uint32_t remaining = m_TotalSize - m_ProcessedBytes;
        if (remaining < outputSize)
        {
            outputSize = remaining;
            mode = LZMA_FINISH_END;
        }
        SizeT inputSize = size;
        ELzmaStatus status;
        const SRes result =
            LzmaDec_DecodeToBuf(&m_Lzma->decoder, m_OutputBuffer, &outputSize, data, &inputSize, mode, &status);
        if (result != SZ_OK)
        {
            ErrorString("Invalid Korva Web File (Decompression Failure).");
            m_Error = "Invalid Korva Web File (Decompression Failure).";
            return;
        }
        // Either the decoder needs more input, which the next Feed brings, or the whole body has
        // been produced.
        if (outputSize == 0)
            return;
        // ProcessDecompressedData takes m_ProcessedBytes as the position of this slice, so the
        // counter is raised only afterwards.
        ProcessDecompressedData(outputSize);
        m_ProcessedBytes += uint32_t(outputSize);
        data += inputSize;
        size -= inputSize;
    }
}

bool CompressedFileStream::Finish()
{
    if (m_Aborted || !m_Error.empty())
        return false;
    // The CRC is checked first, so that a damaged body does not get into the cache. On failure the
    // decoder memory is left to the destructor.
    if (!FinishCrcCheck() || !MoveFilesToCachePath())
        return false;
    FreeLzma();
    return true;
}

void CompressedFileStream::Abort()
{
    // The flag makes later Feed and Finish calls return at once. The output folder stays until the
    // destructor runs.
    m_Aborted = true;
    FreeLzma();
}

CompressedFileStreamMemory::CompressedFileStreamMemory()
{
}

// Also serves the disk-cache subclass. The memory files live only as long as the stream, so their
// paths must not be used after it is destroyed.
CompressedFileStreamMemory::~CompressedFileStreamMemory()
{
    WebStreamWriting::DeleteOutput(*this, m_Writer);
}

void CompressedFileStreamMemory::ProcessDecompressedData(size_t size)
{
    if (m_ProcessedBytes >= m_TotalSize)
        return;
    size = std::min<size_t>(size, m_TotalSize - m_ProcessedBytes);
    // The folder step goes through the virtual PrepareDecompressedData, which is how the
    // disk-cache subclass puts its own folder in place. No per-file preparation is needed, as
    // Process opens the file itself.
    WebStreamWriting::Process(
        *this, m_Writer, m_OutputBuffer, size, m_ProcessedBytes, [this]() { return PrepareDecompressedData(); },
        [](const KorvaStr&, uint32_t) { return true; });
}

bool CompressedFileStreamMemory::MoveFilesToCachePath()
{
    // Nothing to move: the files are used where they were written, and Process has already set
    // their paths.
    return true;
}

bool CompressedFileStreamMemory::PrepareDecompressedData()
{
    // Mounted first, because the folder is created below "mem:/".
    GetFileSystem().MountMemoryFileSystem();
    m_Writer.outputFolder = CreateTempOutputDirectory("mem:/");
    if (m_Writer.outputFolder.empty())
    {
        WebStreamWriting::SetDecoderError(*this, "Couldn't create cache directory!");
        return false;
    }
    return true;
}

CompressedFileStreamDiskCache::CompressedFileStreamDiskCache(const KorvaStr& url, const Hash128& hash)
    : m_URL(url), m_Hash(hash)
{
}

bool CompressedFileStreamDiskCache::MoveFilesToCachePath()
{
    return WebStreamWriting::MoveToCache(*this, m_Writer, m_URL, m_Hash);
}

bool CompressedFileStreamDiskCache::PrepareDecompressedData()
{
    // m_TotalSize is the unpacked size from the LZMA header, so room is made for the files as they
    // will be stored.
    return WebStreamWriting::PrepareCacheFolder(*this, m_Writer, m_URL, m_Hash, m_TotalSize);
}

// ---- stored decoders ----

UncompressedFileStream::UncompressedFileStream()
    : m_TotalSize(0), m_ProcessedBytes(0), m_MemoryFileSystem(nullptr), m_WorkBuffer(nullptr), m_Aborted(false)
{
    m_Writer.directoryBytes.reserve(1024);
}

UncompressedFileStream::~UncompressedFileStream()
{
    if (m_WorkBuffer != nullptr)
        KORVA_FREE(kMemFile, m_WorkBuffer);
    WebStreamWriting::DeleteOutput(*this, m_Writer);
}

// SetTotalSize must be called before the first Feed: the total is compared with the processed
// bytes here, and the disk-cache subclass reserves cache space by it. With the initial 0, a second
// Feed would be dropped.
void UncompressedFileStream::Feed(const uint8_t* data, size_t size)
{
    if (m_Aborted)
        return;
    if (m_WorkBuffer == nullptr)
        m_WorkBuffer = static_cast<uint8_t*>(KORVA_MALLOC(kMemFile, webstreamdecoders::kOutputSliceSize));
    if (m_ProcessedBytes > m_TotalSize)
    {
        char message[96];
        std::snprintf(message, sizeof(message), "Processing more than expected, %d < %d", int(m_ProcessedBytes),
                      int(m_TotalSize));
        ErrorString(message);
        return;
    }
    while (size > 0 && m_Error.empty())
    {
        const size_t slice = std::min(size, webstreamdecoders::kOutputSliceSize);
        // Processing runs on the decoder's own copy of each slice; 600000 bytes take three rounds.
        std::memcpy(m_WorkBuffer, data, slice);
        ProcessData(m_WorkBuffer, slice);
        // Raised after ProcessData, which uses the old value as the position of the slice.
        m_ProcessedBytes += uint32_t(slice);
        data += slice;
        size -= slice;
    }
}

void UncompressedFileStream::ProcessData(const uint8_t* data, size_t size)
{
    WebStreamWriting::Process(
        *this, m_Writer, data, size, m_ProcessedBytes, [this]() { return PrepareData(); },
        [this](const KorvaStr& path, uint32_t fileSize) { return PrepareOutputFile(path, fileSize); });
}

bool UncompressedFileStream::Finish()
{
    if (m_Aborted || !m_Error.empty())
        return false;
    if (!FinishCrcCheck())
        return false;
    // Reached only with a matching CRC; virtual, so the disk-cache subclass moves its folder into
    // the cache here.
    return MoveFilesToCachePath();
}

bool UncompressedFileStream::MoveFilesToCachePath()
{
    return true;
}

bool UncompressedFileStream::PrepareData()
{
    GetFileSystem().MountMemoryFileSystem();
    // Kept for PrepareOutputFile, which fails while this is null. Process runs PrepareData before
    // it opens the first file.
    m_MemoryFileSystem = GetFileSystem().GetMemoryFileSystem();
    m_Writer.outputFolder = CreateTempOutputDirectory("mem:/");
    if (m_Writer.outputFolder.empty())
    {
        WebStreamWriting::SetDecoderError(*this, "Couldn't create cache directory!");
        return false;
    }
    return true;
}

bool UncompressedFileStream::PrepareOutputFile(const KorvaStr& path, uint32_t)
{
    // An empty file: the writes fill it in order.
    return m_MemoryFileSystem != nullptr && m_MemoryFileSystem->CreateFileFromData(path.c_str(), nullptr, 0, false);
}

UncompressedFileStreamDiskCache::UncompressedFileStreamDiskCache(const KorvaStr& url, const Hash128& hash)
    : m_URL(url), m_Hash(hash)
{
}

bool UncompressedFileStreamDiskCache::MoveFilesToCachePath()
{
    return WebStreamWriting::MoveToCache(*this, m_Writer, m_URL, m_Hash);
}

bool UncompressedFileStreamDiskCache::PrepareData()
{
    return WebStreamWriting::PrepareCacheFolder(*this, m_Writer, m_URL, m_Hash, m_TotalSize);
}

bool UncompressedFileStreamDiskCache::PrepareOutputFile(const KorvaStr&, uint32_t)
{
    // Files on disk need no entry made beforehand; Process opens the path for writing right after
    // this.
    return true;
}
