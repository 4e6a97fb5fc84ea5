/*
 * Keeps live web streams in a linked list, advances their level counts, parses stream headers,
 * pools download buffers and turns bytes into hash text. UpdateAllKorvaWebStreams walks the list
 * under one mutex, and each stream compares its decoder's processed bytes with the level ends from
 * its header. That mutex also guards the reference counts and the links, while the buffer pool has
 * its own. The decompression thread reports back through atomic flags. A stream leaves the list
 * once its levels are ready but lives until the last Release. Streams are linked and buffers kept
 * only while the runtime's initialise call is in effect.
 */
#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <openssl/evp.h>

#include "PlatformDependent/CommonWebPlugin/FileStream.h"
#include "PlatformDependent/CommonWebPlugin/WebStreamCursor.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Export/WWW.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/TestProbe.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

namespace
{
// Holds just the two ends; the links between are the streams' own m_Previous and m_Next. Both ends
// are null when the list is empty.
struct KorvaWebStreamList
{
    KorvaWebStream* first = nullptr;
    KorvaWebStream* last = nullptr;
};

// Constant-initialised: usable before and after the runtime's initialise and clean-up calls.
Mutex gKorvaWebStreamListMutex;
KorvaWebStreamList* gKorvaWebStreamList = nullptr;

RegisterRuntimeInitializeAndCleanup gKorvaWebStreamRegistration(InitializeKorvaWebStreams, CleanupKorvaWebStreams);

const double kWebStreamThreadSleepSeconds = 0.05;

// The download buffer pool; its mutex is constant-initialised.
struct KorvaDownloadBufferPool
{
    // Used as a stack: the buffer returned last is handed out first. Buffers in here count towards
    // no stream.
    std::vector<uint8_t*, stl_allocator<uint8_t*, 6 /* Manager */> > freeBuffers;
};
Mutex gDownloadBufferPoolMutex;
KorvaDownloadBufferPool* gDownloadBufferPool = nullptr;

RegisterRuntimeInitializeAndCleanup gDownloadBufferPoolRegistration(CacheDownloadBuffers::StaticInitialize,
                                                                    CacheDownloadBuffers::StaticDestroy);
}

uint8_t* CacheDownloadBuffers::AllocateBuffer(std::atomic<int>& count, const std::atomic<bool>& abortFlag)
{
    // Takes the slot first and tests afterwards, so two callers cannot both get the last one. With
    // 8 buffers held the sum is 9 and the loop ends; with 9 held it is 10, so the slot is given
    // back and the wait begins.
    while (count.fetch_add(1) + 1 > kMaxBuffersPerStream)
    {
        count.fetch_sub(1);
        // The flag is looked at only while the stream is at its limit; with a slot free, a buffer
        // is given out even when the flag is set.
        if (abortFlag.load(std::memory_order_acquire))
            return nullptr;
        Thread::Sleep(kWebStreamThreadSleepSeconds);
    }
    {
        Mutex::AutoLock lock(gDownloadBufferPoolMutex);
        if (gDownloadBufferPool != nullptr && !gDownloadBufferPool->freeBuffers.empty())
        {
            uint8_t* buffer = gDownloadBufferPool->freeBuffers.back();
            gDownloadBufferPool->freeBuffers.pop_back();
            return buffer;
        }
    }
    // Allocated after the pool lock is dropped, so other streams need not wait for the allocator.
    // The slot taken above stays counted until DeallocateBuffer.
    return static_cast<uint8_t*>(KORVA_MALLOC(kMemFile, kBufferSize));
}

void CacheDownloadBuffers::DeallocateBuffer(std::atomic<int>& count, uint8_t* buffer)
{
    count.fetch_sub(1);
    {
        Mutex::AutoLock lock(gDownloadBufferPoolMutex);
        // With 4 buffers already kept, a fifth fails this test and goes back to the allocator
        // below.
        if (gDownloadBufferPool != nullptr && gDownloadBufferPool->freeBuffers.size() < size_t(kMaxFreeBuffers))
        {
            gDownloadBufferPool->freeBuffers.push_back(buffer);
            return;
        }
    }
    KORVA_FREE(kMemFile, buffer);
}

void CacheDownloadBuffers::StaticInitialize()
{
    Mutex::AutoLock lock(gDownloadBufferPoolMutex);
    if (gDownloadBufferPool == nullptr)
        gDownloadBufferPool = KORVA_NEW(KorvaDownloadBufferPool, kMemManager)();
}

void CacheDownloadBuffers::StaticDestroy()
{
    Mutex::AutoLock lock(gDownloadBufferPoolMutex);
    if (gDownloadBufferPool == nullptr)
        return;
    // Frees only the idle buffers; one that a stream still holds stays valid and comes back
    // through DeallocateBuffer.
    for (uint8_t* buffer : gDownloadBufferPool->freeBuffers)
        KORVA_FREE(kMemFile, buffer);
    KORVA_DELETE(gDownloadBufferPool, kMemManager);
}

int CacheDownloadBuffers::GetFreeBufferCount()
{
    Mutex::AutoLock lock(gDownloadBufferPoolMutex);
    return gDownloadBufferPool != nullptr ? int(gDownloadBufferPool->freeBuffers.size()) : 0;
}

// Works in two stages. Up to the header size, a failed read means that more data is needed; after
// it, the whole header is present, so a failed read means that the header is invalid.
int ParseStreamHeader(KorvaWebStreamHeader& header, const uint8_t* begin, const uint8_t* end)
{
    if (begin == nullptr || end <= begin)
        return kWebStreamHeaderNeedsMoreData;

    webstream::Cursor cursor(begin, end);
    KorvaStr signature;
    if (!cursor.ReadString(signature))
        return kWebStreamHeaderNeedsMoreData;
    bool compressed;
    if (signature == "KorvaWeb")
        compressed = true;
    else if (signature == "KorvaRaw")
        compressed = false;
    else
        return kWebStreamHeaderInvalid;

    uint32_t version = 0;
    KorvaStr versionString1;
    KorvaStr versionString2;
    uint32_t sizeValue = 0;
    uint32_t headerSize = 0;
    if (!cursor.ReadUInt32(version) || !cursor.ReadString(versionString1) || !cursor.ReadString(versionString2) ||
        !cursor.ReadUInt32(sizeValue) || !cursor.ReadUInt32(headerSize))
        return kWebStreamHeaderNeedsMoreData;
    // The whole header must be there before the level table is read: a header size of 60 with 40
    // bytes at hand asks for more data.
    if (headerSize > static_cast<size_t>(end - begin))
        return kWebStreamHeaderNeedsMoreData;

    // The rest must lie inside the header size: the level count comes from the download and is checked against it
    // before anything is allocated for it.
    const uint8_t* headerEnd = begin + headerSize;
    // A header size smaller than the fields already read contradicts itself, and more data would
    // not change that.
    if (cursor.position > headerEnd)
        return kWebStreamHeaderInvalid;
    webstream::Cursor fields(cursor.position, headerEnd);
    uint32_t levelsBeforeFinished = 0;
    uint32_t levelCount = 0;
    if (!fields.ReadUInt32(levelsBeforeFinished) || !fields.ReadUInt32(levelCount))
        return kWebStreamHeaderInvalid;
    // The ready count never passes the level count, so a larger threshold could never be reached
    // and the stream would never finish.
    if (levelsBeforeFinished > levelCount)
        return kWebStreamHeaderInvalid;
    // Version 2 adds the complete file size (4 bytes) and version 3 one more 32-bit field (8 in
    // all).
    const uint64_t trailingBytes = version >= 3 ? 8 : (version >= 2 ? 4 : 0);
    // Computed in 64 bits: 0x20000000 levels times 8 would wrap to 0 in 32 bits and pass. Two
    // levels in version 3 need 2 * 8 + 8 = 24 bytes.
    if (uint64_t(levelCount) * 8 + trailingBytes > uint64_t(fields.Remaining()))
        return kWebStreamHeaderInvalid;

    KorvaWebStreamHeader::LevelList levels(levelCount);
    // The read results need no test here, because the size check above covers these fields and the
    // trailing ones.
    for (uint32_t i = 0; i < levelCount; ++i)
    {
        fields.ReadUInt32(levels[i].compressedEnd);
        fields.ReadUInt32(levels[i].uncompressedEnd);
    }
    uint32_t completeFileSize = 0;
    if (version >= 2)
        fields.ReadUInt32(completeFileSize);
    if (version >= 3)
    {
        uint32_t unused = 0;
        fields.ReadUInt32(unused);
    }

    // The caller's header is written only from here on, so an incomplete or invalid result leaves
    // it as it was.
    header.version = version;
    header.versionString1 = versionString1;
    header.versionString2 = versionString2;
    header.sizeValue = sizeValue;
    header.headerSize = headerSize;
    header.completeFileSize = completeFileSize;
    header.levelsBeforeFinished = levelsBeforeFinished;
    header.levels.swap(levels);
    header.compressed = compressed;
    header.parsed = true;
    return kWebStreamHeaderComplete;
}

KorvaStr GenerateHash(const void* data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    // Gives the digest call a valid address when data is null; such input is hashed as zero bytes,
    // whatever size says.
    static const unsigned char kNoBytes = 0;
    if (EVP_Digest(data != nullptr ? data : &kNoBytes, data != nullptr ? size : 0, digest, &digestSize, EVP_sha1(),
                   nullptr) != 1 || digestSize != 20)
    {
        ErrorString("GenerateHash: the SHA-1 digest could not be computed.");
        return KorvaStr();
    }
    KorvaStr text;
    text.reserve(digestSize * 2);
    for (unsigned int i = 0; i < digestSize; ++i)
    {
        // Two digits and the terminating zero. The zero-padded format keeps the text at 40
        // characters: byte 10 becomes "0a", not "a".
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
        text += hex;
    }
    return text;
}

// The thread uses both the decoder and the queue, so it must have ended before either is torn
// down. Release has already unlinked the stream by then.
KorvaWebStream::~KorvaWebStream()
{
    m_QuitRequested.store(true, std::memory_order_release);
    m_Thread.WaitForExit(false);

    KORVA_DELETE(m_Decoder, kMemFile);
    {
        Mutex::AutoLock lock(m_BuffersMutex);
        for (const QueuedBuffer& buffer : m_Buffers)
            CacheDownloadBuffers::DeallocateBuffer(m_BufferCount, buffer.first);
        m_Buffers.clear();
    }
    if (m_WebRequest != nullptr)
        m_WebRequest->Release();
}

void KorvaWebStream::Retain()
{
    Mutex::AutoLock lock(gKorvaWebStreamListMutex);
    ++m_RefCount;
}

// Decides by the count before the decrement: from 2 it drops to 1 and the stream stays, while from
// 1, or from 0 when it was never retained, the stream is deleted.
void KorvaWebStream::Release()
{
    gKorvaWebStreamListMutex.Lock();
    const int before = m_RefCount--;
    if (before > 1)
    {
        gKorvaWebStreamListMutex.Unlock();
        return;
    }
    // Unlinked under the same lock hold as the decrement, so the per-frame walk cannot reach a
    // stream that is about to be deleted.
    if (IsLinked())
        Unlink();
    // Unlocked before the delete: the destructor waits for the decompression thread, which takes
    // this lock when it creates a decoder.
    gKorvaWebStreamListMutex.Unlock();

    KorvaWebStream* self = this;
    KORVA_DELETE(self, kMemFile);
}

void KorvaWebStream::RetainWebRequest(WWW* request)
{
    // The new request is retained before the old one is released, so passing the same request
    // again cannot drop its last reference.
    if (request != nullptr)
        request->Retain();
    if (m_WebRequest != nullptr)
        m_WebRequest->Release();
    m_WebRequest = request;
}

bool KorvaWebStream::IsLinked() const
{
    // The first stream has no predecessor, so a null m_Previous alone does not mean unlinked; the
    // list head settles it.
    return gKorvaWebStreamList != nullptr && (m_Previous != nullptr || gKorvaWebStreamList->first == this);
}

void KorvaWebStream::Unlink()
{
    if (!IsLinked())
        return;
    if (m_Previous != nullptr)
        m_Previous->m_Next = m_Next;
    else
        gKorvaWebStreamList->first = m_Next;
    if (m_Next != nullptr)
        m_Next->m_Previous = m_Previous;
    else
        gKorvaWebStreamList->last = m_Previous;
    // Cleared so that IsLinked gives false from now on and a second Unlink does nothing.
    m_Previous = nullptr;
    m_Next = nullptr;
}

void KorvaWebStream::UpdateAllKorvaWebStreams()
{
    testprobe::Trace("KorvaWebStream::UpdateAllKorvaWebStreams");
    Mutex::AutoLock lock(gKorvaWebStreamListMutex);
    if (gKorvaWebStreamList == nullptr)
        return;
    KorvaWebStream* stream = gKorvaWebStreamList->first;
    while (stream != nullptr)
    {
        // A stream whose levels are all ready unlinks itself.
        KorvaWebStream* next = stream->m_Next;
        stream->UpdateProgress();
        stream = next;
    }
}

void KorvaWebStream::UpdateProgress()
{
    // The decoder is set under the list lock after the header was parsed, so a non-null decoder
    // also means that m_Header can be read. After an error the levels stay where they are, and
    // IsFinished answers by the error flag.
    if (m_Error.load(std::memory_order_acquire) || m_Decoder == nullptr)
        return;

    const int levelCount = static_cast<int>(m_Header.levels.size());
    if (levelCount == 0)
    {
        // No level can become ready: the stream is finished once its body is decoded, or a request waiting for
        // it would never complete.
        if (m_DecompressionDone.load(std::memory_order_acquire))
        {
            m_Finished.store(true, std::memory_order_release);
            Unlink();
        }
        return;
    }
    if (m_LevelsReady >= levelCount)
        return;

    // Read once, so that one pass judges the levels by the same value. Level ends are cumulative:
    // with ends 100, 250 and 400 and 260 bytes processed, two levels are ready.
    const uint32_t processed = m_Decoder->GetProcessedBytes();
    int ready = m_LevelsReady;
    while (ready < levelCount && processed >= m_Header.levels[ready].uncompressedEnd)
        ++ready;
    if (ready == m_LevelsReady)
        return;

    switch (m_Decoder->GetType())
    {
        case kFileStreamCompressedMemory:
        case kFileStreamUncompressedMemory:
            // Registering finished files as they arrive (the load-files flag) comes with bundle loading; nothing
            // sets the flag.
            m_LevelsReady = ready;
            break;
        case kFileStreamCompressedDiskCache:
        case kFileStreamUncompressedDiskCache:
            // Cached files are usable only once they were moved into the cache.
            if (!m_DecompressionDone.load(std::memory_order_acquire))
                return;
            m_LevelsReady = ready;
            break;
        default:
            return;
    }

    // The stream may finish before it is complete: with a threshold of 2 out of 5 levels it is
    // finished at 2, but stays linked and updated until 5.
    m_Finished.store(m_LevelsReady >= static_cast<int>(m_Header.levelsBeforeFinished), std::memory_order_release);
    if (m_LevelsReady >= levelCount)
        Unlink();
}

bool KorvaWebStream::IsFinished() const
{
    if (m_Error.load(std::memory_order_acquire))
        return true;
    // Without an expected CRC, enough ready levels suffice even while later ones are still being
    // decoded. With one, the answer stays false until decompression is done.
    if (m_ExpectedCRC == 0 || m_DecompressionDone.load(std::memory_order_acquire))
        return m_Finished.load(std::memory_order_acquire);
    return false;
}

void KorvaWebStream::WaitForThreadDecompression()
{
    // The wait comes before the lock, because the thread may itself need the list lock to create
    // its decoder.
    m_Thread.WaitForExit(false);
    Mutex::AutoLock lock(gKorvaWebStreamListMutex);
    UpdateProgress();
}

Mutex& KorvaWebStream::GetListMutex()
{
    return gKorvaWebStreamListMutex;
}

void KorvaWebStream::Link()
{
    Mutex::AutoLock lock(gKorvaWebStreamListMutex);
    if (gKorvaWebStreamList == nullptr)
        return;
    // m_Next is still null from construction, which marks the new end of the list. Without a list
    // the stream stays unlinked and gets no per-frame updates.
    m_Previous = gKorvaWebStreamList->last;
    if (m_Previous != nullptr)
        m_Previous->m_Next = this;
    else
        gKorvaWebStreamList->first = this;
    gKorvaWebStreamList->last = this;
}

KorvaStr KorvaWebStream::GetURL() const
{
    Mutex::AutoLock lock(gKorvaWebStreamListMutex);
    return m_URL;
}

void KorvaWebStream::SetStreamError(const KorvaStr& text)
{
    // The text is written before the flag's release store, so a thread that sees HasError() true
    // also sees the whole text.
    m_ErrorText = text;
    m_Error.store(true, std::memory_order_release);
}

void InitializeKorvaWebStreams()
{
    Mutex::AutoLock lock(gKorvaWebStreamListMutex);
    if (gKorvaWebStreamList == nullptr)
        gKorvaWebStreamList = KORVA_NEW(KorvaWebStreamList, kMemFile)();
}

void CleanupKorvaWebStreams()
{
    Mutex::AutoLock lock(gKorvaWebStreamListMutex);
    if (gKorvaWebStreamList == nullptr)
        return;
    for (KorvaWebStream* stream = gKorvaWebStreamList->first; stream != nullptr; stream = stream->m_Next)
    {
        stream->m_QuitRequested.store(true, std::memory_order_release);
        stream->m_Thread.WaitForExit(false);
    }
    KorvaWebStream* stream = gKorvaWebStreamList->first;
    while (stream != nullptr)
    {
        // Read before the links are cleared. The streams outlive the list, so none may keep a
        // pointer to a neighbour that its owner could delete first.
        KorvaWebStream* next = stream->m_Next;
        stream->m_Previous = nullptr;
        stream->m_Next = nullptr;
        stream = next;
    }
    KORVA_DELETE(gKorvaWebStreamList, kMemFile);
}
