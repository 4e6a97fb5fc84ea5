/*
 * Carries downloaded bytes from the main thread to a stream's decoder. FeedDownloadData packs them
 * into pooled buffers on a queue, and RunDecompression takes the buffers off in order and passes
 * them to DecompressBuffer, which reads the header from the first block, creates a matching
 * decoder and feeds it the rest. The queue has its own mutex, while the decoder pointer and the
 * URL change under the live list's lock because the per-frame update and GetURL read them. When
 * the download has ended and the queue is empty, the length is checked before the decoder is
 * finished.
 */
#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"

#include <algorithm>
#include <cstring>

#include "PlatformDependent/CommonWebPlugin/FileStream.h"
#include "PlatformDependent/CommonWebPlugin/FileStreamDecoders.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

// The stream's construction, feeding and decoding thread: kept apart from the live list and its per-frame update,
// so that a program that never makes a stream does not link the decoders and the bundle cache.
namespace
{
const double kWebStreamDecodeSleepSeconds = 0.05;
}

KorvaWebStream::KorvaWebStream(const char* url, const Hash128& hash, uint32_t crc)
    : m_Previous(nullptr), m_Next(nullptr), m_BufferCount(0), m_URL(url != nullptr ? url : ""), m_Hash(hash),
      m_LevelsReady(0), m_RefCount(0), m_BytesFed(0), m_ExpectedCRC(crc), m_LoadFiles(false), m_Finished(false),
      m_HeaderParsed(false), m_QuitRequested(false), m_DownloadComplete(false), m_DecompressionDone(false),
      m_Error(false), m_Decoder(nullptr), m_DecodedOnCaller(false), m_AnyDataFed(false), m_ThreadHeld(false),
      m_WebRequest(nullptr)
{
    // Mounted here, on the main thread: the decoders write below "mem:/" from their own thread.
    GetFileSystem().MountMemoryFileSystem();
    m_Thread.SetName("WebStreamDecompression");
    // Started only after the members are set, since the thread reads them at once. It finds an
    // empty queue and sleeps until data is fed.
    m_Thread.Run(RunDecompression, this);

    Link();
}

void KorvaWebStream::FeedDownloadData(const uint8_t* data, size_t size, bool downloadComplete)
{
    // A call without data can still report the end of the download.
    if (data == nullptr)
        size = 0;

    // A whole stored stream in one call is decoded here; the thread finds nothing queued and leaves it alone.
    const bool first = !m_AnyDataFed;
    if (size > 0)
        m_AnyDataFed = true;
    if (downloadComplete && first && size > 0)
    {
        // A local header, used only to choose the path; DecompressBuffer parses the data again
        // into m_Header. Compressed streams go to the thread even when complete.
        KorvaWebStreamHeader header;
        if (ParseStreamHeader(header, data, data + size) == kWebStreamHeaderComplete && !header.compressed)
        {
            {
                // Set under the queue's lock before any decoding, so the thread, which tests it
                // under the same lock, ends without touching the decoder.
                Mutex::AutoLock lock(m_BuffersMutex);
                m_DecodedOnCaller = true;
            }
            m_DownloadComplete.store(true, std::memory_order_release);
            if (DecompressBuffer(this, data, size) && !CheckCompletedStreamForError(this))
                FinishDecompression(this);
            return;
        }
    }

    // Fills buffers to the brim: 300,000 bytes fed to an empty queue make two buffers of 131,072
    // and one of 37,856. The next call first adds up to 93,216 bytes to that last one.
    while (size > 0)
    {
        uint8_t* buffer = nullptr;
        size_t filled = 0;
        {
            Mutex::AutoLock lock(m_BuffersMutex);
            if (!m_Buffers.empty() && m_Buffers.back().second < size_t(CacheDownloadBuffers::kBufferSize))
            {
                buffer = m_Buffers.back().first;
                filled = m_Buffers.back().second;
                // Taken off the queue while it is being filled, so the copy runs without the lock
                // and the thread cannot pick up a half-written buffer.
                m_Buffers.pop_back();
            }
        }
        if (buffer == nullptr)
        {
            // Called without the queue's lock, so that the thread can drain buffers and free a
            // slot meanwhile. After an error the thread stops draining, so m_Error ends the wait
            // and the remaining data is dropped.
            buffer = CacheDownloadBuffers::AllocateBuffer(m_BufferCount, m_Error);
            if (buffer == nullptr)
                break;
        }
        const size_t count = std::min(size_t(CacheDownloadBuffers::kBufferSize) - filled, size);
        std::memcpy(buffer + filled, data, count);
        data += count;
        size -= count;
        Mutex::AutoLock lock(m_BuffersMutex);
        m_Buffers.push_back(QueuedBuffer(buffer, filled + count));
    }
    // Stored after the last buffer was queued, so a thread that sees the flag also finds all the
    // data.
    if (downloadComplete)
        m_DownloadComplete.store(true, std::memory_order_release);
}

void* KorvaWebStream::RunDecompression(void* userData)
{
    KorvaWebStream* stream = static_cast<KorvaWebStream*>(userData);
    while (!stream->m_QuitRequested.load(std::memory_order_acquire))
    {
        // Read before the queue is looked at: if it is true, an empty queue means the real end and
        // not a gap between two feeds.
        const bool downloadComplete = stream->m_DownloadComplete.load(std::memory_order_acquire);
        while (!stream->m_ThreadHeld.load(std::memory_order_acquire))
        {
            QueuedBuffer buffer;
            {
                Mutex::AutoLock lock(stream->m_BuffersMutex);
                if (stream->m_DecodedOnCaller)
                    return nullptr;
                if (stream->m_Buffers.empty())
                {
                    if (!downloadComplete)
                        break;
                    if (stream->m_Decoder != nullptr && !CheckCompletedStreamForError(stream))
                        FinishDecompression(stream);
                    return nullptr;
                }
                // A part-filled buffer waits until it is full or the download has ended. The first
                // block is therefore 131,072 bytes or the whole stream.
                if (stream->m_Buffers.front().second < size_t(CacheDownloadBuffers::kBufferSize) && !downloadComplete)
                    break;
                buffer = stream->m_Buffers.front();
                stream->m_Buffers.pop_front();
            }
            // Decoded outside the queue's lock, so feeding can go on meanwhile. The buffer is
            // returned even on failure, which keeps the stream's count right.
            const bool decoded = DecompressBuffer(stream, buffer.first, buffer.second);
            CacheDownloadBuffers::DeallocateBuffer(stream->m_BufferCount, buffer.first);
            if (!decoded)
                return nullptr;
        }
        Thread::Sleep(kWebStreamDecodeSleepSeconds);
    }
    // Reached only through a quit request; the other ways out return from inside the loop.
    if (stream->m_Decoder != nullptr)
        stream->m_Decoder->Abort();
    return nullptr;
}

int KorvaWebStream::ParseKorvaHeaders(const uint8_t*& data, size_t& size)
{
    const int result = ParseStreamHeader(m_Header, data, data + size);
    if (result != kWebStreamHeaderComplete)
        return result;
    // Skips by the stated header size, not by the fields read. The parser has checked that this
    // size lies within the data, so the subtraction cannot wrap.
    data += m_Header.headerSize;
    size -= m_Header.headerSize;
    return result;
}

bool KorvaWebStream::DecompressBuffer(KorvaWebStream* stream, const uint8_t* data, size_t size)
{
    if (!stream->m_HeaderParsed.load(std::memory_order_acquire))
    {
        // A header that needs more data fails as well: the block is not kept for another try, so
        // the header must fit into the first 131,072 bytes.
        if (stream->ParseKorvaHeaders(data, size) != kWebStreamHeaderComplete)
        {
            ErrorString("Invalid Korva Web File (Can't parse header).");
            stream->SetStreamError("Invalid Korva Web File (Can't parse header).");
            stream->m_QuitRequested.store(true, std::memory_order_release);
            return false;
        }
        stream->m_HeaderParsed.store(true, std::memory_order_release);
    }

    bool createdNow = false;
    if (stream->m_Decoder == nullptr)
    {
        CreateCompressedStream(stream);
        createdNow = true;
    }
    if (size > 0)
    {
        stream->m_Decoder->Feed(data, size);
        if (!stream->m_Decoder->GetError().empty())
        {
            bool recovered = false;
            // Only the first block can be retried, since earlier blocks are gone by the time a
            // later one fails. An empty URL means that the decoder already was an in-memory one.
            if (createdNow && !stream->m_URL.empty() && !stream->m_Decoder->IsDirectoryRefused())
            {
                // The cache could not take the download: decode it into memory instead.
                {
                    Mutex::AutoLock lock(GetListMutex());
                    stream->m_Decoder->Abort();
                    KORVA_DELETE(stream->m_Decoder, kMemFile);
                    stream->m_Decoder = nullptr;
                    // The empty URL is what makes CreateCompressedStream choose the in-memory
                    // decoder.
                    stream->m_URL.clear();
                }
                CreateCompressedStream(stream);
                stream->m_Decoder->Feed(data, size);
                recovered = stream->m_Decoder->GetError().empty();
            }
            if (!recovered)
            {
                stream->SetStreamError(stream->m_Decoder->GetError());
                stream->m_Decoder->Abort();
                return false;
            }
        }
    }
    stream->m_BytesFed += int(size);
    return true;
}

void KorvaWebStream::CreateCompressedStream(KorvaWebStream* stream)
{
    // Held until the pointer is set, so the per-frame update sees either no decoder or one that is
    // fully set up.
    Mutex::AutoLock lock(GetListMutex());
    if (!stream->m_HeaderParsed.load(std::memory_order_acquire))
        return;
    FileStream* decoder = nullptr;
    const bool cached = !stream->m_URL.empty();
    if (stream->m_Header.compressed)
    {
        if (cached)
            decoder = KORVA_NEW(CompressedFileStreamDiskCache, kMemFile)(stream->m_URL, stream->m_Hash);
        else
            decoder = KORVA_NEW(CompressedFileStreamMemory, kMemFile)();
    }
    else
    {
        UncompressedFileStream* stored = cached ? KORVA_NEW(UncompressedFileStreamDiskCache, kMemFile)(
                                                      stream->m_URL, stream->m_Hash)
                                                : KORVA_NEW(UncompressedFileStream, kMemFile)();
        stored->SetTotalSize(stream->m_Header.completeFileSize - stream->m_Header.headerSize);
        decoder = stored;
    }
    decoder->SetExpectedCRC(stream->m_ExpectedCRC);
    stream->m_Decoder = decoder;
}

// Gives true only when it reports the length error itself. With an earlier error it gives false,
// so the first text is kept.
bool KorvaWebStream::CheckCompletedStreamForError(KorvaWebStream* stream)
{
    FileStream* decoder = stream->m_Decoder;
    if (stream->m_Error.load(std::memory_order_acquire) ||
        (decoder != nullptr && decoder->GetProcessedBytes() == decoder->GetTotalSize()))
        return false;
    // For example, 900 bytes processed out of an expected 1,000 end up here.
    ErrorString("Bad file length.");
    stream->SetStreamError("Bad file length.");
    stream->m_DecompressionDone.store(true, std::memory_order_release);
    if (decoder != nullptr)
        decoder->Abort();
    return true;
}

void KorvaWebStream::FinishDecompression(KorvaWebStream* stream)
{
    stream->m_Decoder->Finish();
    if (!stream->m_Decoder->GetError().empty())
        stream->SetStreamError(stream->m_Decoder->GetError());
    // Stored last: the per-frame update counts disk-cached levels only once this is set, so Finish
    // must be over, and whoever sees it also sees an error from Finish.
    stream->m_DecompressionDone.store(true, std::memory_order_release);
}

