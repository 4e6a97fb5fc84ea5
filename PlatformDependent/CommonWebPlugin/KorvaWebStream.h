#pragma once

// Web streams: downloaded bundle data ("KorvaWeb" with an LZMA body, "KorvaRaw" stored) behind a big-endian
// header. A stream counts the levels of its body that are decoded and reports errors as text; its decoder runs
// on a thread of its own.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/KorvaStr.h"

class FileStream;
class WWW;

struct KorvaWebStreamHeader
{
    // Cumulative body byte counts at the end of one level; only the uncompressed end is used.
    struct LevelInfo
    {
        uint32_t compressedEnd;
        uint32_t uncompressedEnd;
    };
    typedef std::vector<LevelInfo, stl_allocator<LevelInfo, 47 /* File */> > LevelList;

    uint32_t version = 0;
    KorvaStr versionString1;
    KorvaStr versionString2;
    uint32_t sizeValue = 0;
    // Offset of the body from the stream's first byte.
    uint32_t headerSize = 0;
    // Whole stream, header included; 0 for version 1.
    uint32_t completeFileSize = 0;
    uint32_t levelsBeforeFinished = 0;
    LevelList levels;
    bool parsed = false;
    bool compressed = false;
};

enum
{
    kWebStreamHeaderComplete = 0,
    kWebStreamHeaderNeedsMoreData = 1,
    kWebStreamHeaderInvalid = 2
};

// 0 when [begin, end) starts with a complete, valid header (then `header` holds it), 1 when more bytes are needed,
// 2 when the data is no web stream or its header is invalid. Keeps no state between calls: after 1, parse again
// from the start once more bytes are there.
int ParseStreamHeader(KorvaWebStreamHeader& header, const uint8_t* begin, const uint8_t* end);

// SHA-1 of the bytes as 40 lower-case hexadecimal digits; empty (logged) when the digest cannot be made.
KorvaStr GenerateHash(const void* data, size_t size);

// The pool of 131,072-byte download buffers shared by all streams; at most 4 free buffers are kept. Registered as a
// runtime initialise-and-clean-up pair; before initialisation and after clean-up buffers are allocated and freed
// directly.
class CacheDownloadBuffers
{
public:
    enum
    {
        kBufferSize = 0x20000,
        kMaxFreeBuffers = 4,
        kMaxBuffersPerStream = 9
    };

    // Adds one to `count`; while the stream already holds the most buffers, waits in steps of 0.05 s, giving null
    // once `abortFlag` is set.
    static uint8_t* AllocateBuffer(std::atomic<int>& count, const std::atomic<bool>& abortFlag);
    static void DeallocateBuffer(std::atomic<int>& count, uint8_t* buffer);
    static void StaticInitialize();
    static void StaticDestroy();
    // Buffers kept free right now.
    static int GetFreeBufferCount();
};

// Allocated with KORVA_NEW under kMemFile; the last Release deletes it.
class KorvaWebStream
{
public:
    // A null URL leaves the URL empty (the stream is not cached). Starts the decompression thread and links the
    // stream at the end of the live list.
    KorvaWebStream(const char* url, const Hash128& hash, uint32_t crc);

    // Reference counting under the list lock; the count starts at 0. Release destroys the stream when the count
    // before it was 1 or less.
    void Retain();
    void Release();

    // Once per frame: advances the levels of every live stream.
    static void UpdateAllKorvaWebStreams();

    bool IsFinished() const;
    // Waits for the decompression thread to end, then updates this stream's progress once.
    void WaitForThreadDecompression();

    // Main thread: hands downloaded bytes to the decompression thread (may wait while the stream holds 9 buffers).
    // A complete stored stream given in one call is decoded on the calling thread.
    void FeedDownloadData(const uint8_t* data, size_t size, bool downloadComplete);

    // The decoder, once the header was read; read under the live list's lock or after the thread ended.
    FileStream* GetDecoder() const { return m_Decoder; }
    bool IsDecompressionDone() const { return m_DecompressionDone.load(std::memory_order_acquire); }

    // The decompression thread's scheduling priority.
    void SetThreadPriority(ThreadPriority priority) { m_Thread.SetPriority(priority); }
    ThreadPriority GetThreadPriority() const { return m_Thread.GetPriority(); }

    // Keeps a reference to the request until the stream is destroyed.
    void RetainWebRequest(WWW* request);

    bool HasError() const { return m_Error.load(std::memory_order_acquire); }
    // Read once HasError() is true.
    const KorvaStr& GetError() const { return m_ErrorText; }
    // A copy taken under the live list's lock: the in-memory fallback clears the URL.
    KorvaStr GetURL() const;
    const Hash128& GetHash() const { return m_Hash; }
    bool IsHeaderParsed() const { return m_HeaderParsed.load(std::memory_order_acquire); }
    // Valid once IsHeaderParsed() is true.
    uint32_t GetCompleteFileSize() const { return m_Header.completeFileSize; }
    int GetLevelsReady() const { return m_LevelsReady; }

private:
    friend struct KorvaWebStreamTestAccess;
    friend void CleanupKorvaWebStreams();
    friend void korva_delete<KorvaWebStream>(KorvaWebStream*, MemLabelId);

    ~KorvaWebStream();
    KorvaWebStream(const KorvaWebStream&) = delete;
    KorvaWebStream& operator=(const KorvaWebStream&) = delete;

    static void* RunDecompression(void* userData);
    static bool DecompressBuffer(KorvaWebStream* stream, const uint8_t* data, size_t size);
    static void CreateCompressedStream(KorvaWebStream* stream);
    static bool CheckCompletedStreamForError(KorvaWebStream* stream);
    static void FinishDecompression(KorvaWebStream* stream);
    // Reads the header from the data; on 0 the data is advanced past the header and the size shortened.
    int ParseKorvaHeaders(const uint8_t*& data, size_t& size);
    void SetStreamError(const KorvaStr& text);
    // Main thread, under the list lock.
    void UpdateProgress();
    // The live list's lock, and linking this stream at the list's end.
    static Mutex& GetListMutex();
    void Link();
    // Under the list lock.
    bool IsLinked() const;
    void Unlink();

    KorvaWebStream* m_Previous;
    KorvaWebStream* m_Next;
    std::atomic<int> m_BufferCount;
    KorvaStr m_URL;
    Hash128 m_Hash;
    int m_LevelsReady;
    int m_RefCount;
    int m_BytesFed;
    uint32_t m_ExpectedCRC;
    bool m_LoadFiles;
    std::atomic<bool> m_Finished;
    std::atomic<bool> m_HeaderParsed;
    std::atomic<bool> m_QuitRequested;
    std::atomic<bool> m_DownloadComplete;
    std::atomic<bool> m_DecompressionDone;
    std::atomic<bool> m_Error;
    KorvaStr m_ErrorText;
    KorvaWebStreamHeader m_Header;
    Thread m_Thread;
    FileStream* m_Decoder;
    // Filled download buffers and their filled byte counts, oldest first.
    typedef std::pair<uint8_t*, size_t> QueuedBuffer;
    std::list<QueuedBuffer, stl_allocator<QueuedBuffer, 47 /* File */> > m_Buffers;
    Mutex m_BuffersMutex;
    // Set under m_BuffersMutex when the calling thread decoded the whole stream; the thread then leaves it alone.
    bool m_DecodedOnCaller;
    // Main thread only: any bytes were fed before.
    bool m_AnyDataFed;
    // Tests hold the thread's decoding rounds with this.
    std::atomic<bool> m_ThreadHeld;
    WWW* m_WebRequest;
};

// The live list; registered as a runtime initialise-and-clean-up pair. Clean-up stops every linked stream's thread
// and unlinks the streams without destroying them.
void InitializeKorvaWebStreams();
void CleanupKorvaWebStreams();
