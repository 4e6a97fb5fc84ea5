/*
 * Passes bytes from a writer to a reader, either through a ring shared by two threads or inside a
 * growing or read-only block on one. Each side keeps its own position, lap base and a cached
 * limit, and compares a reserve with that limit first. Only when the reserve runs past it does an
 * overflow handler grow, wrap, wait or fail. Between threads the sides meet through two published
 * byte counts, two sleeping flags and two semaphores. The streaming calls sit on top, cutting a
 * large block into chunks that are published and released one by one.
 */
#include "Runtime/Threads/ThreadedStreamBuffer.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/ExtendedAtomicOps.h"
#include "Runtime/Threads/Semaphore.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ProfileTime.h"

#include <cstdio>

namespace
{
bool IsPowerOfTwo(size_t x)
{
    return x != 0 && (x & (x - 1)) == 0;
}

// Valid only for a power-of-two alignment, which callers check first: the mask clears the low
// bits, so RoundUp(13, 8) is 20 & ~7 = 16.
size_t RoundUp(size_t x, size_t alignment)
{
    return (x + alignment - 1) & ~(alignment - 1);
}

// Item sizes above this are refused before any position arithmetic.
const size_t kMaxItemSize = SIZE_MAX / 4;

double SecondsSince(uint64_t startTicks)
{
    return (double)GetProfileTime(GetProfileTicks() - startTicks) * 1e-9;
}
}

ThreadedStreamBuffer::ThreadedStreamBuffer()
    : m_ReaderWaitCallback(nullptr), m_WriterWaitCallback(nullptr)
{
    m_ReadSemaphore = nullptr;
    m_WriteSemaphore = nullptr;
    SetEmpty();
}

ThreadedStreamBuffer::ThreadedStreamBuffer(Mode mode, size_t size)
    : ThreadedStreamBuffer()
{
    Create(mode, size);
}

ThreadedStreamBuffer::~ThreadedStreamBuffer()
{
    Destroy();
}

// Frees nothing, so Destroy must release the buffer and semaphores first. The wait callbacks are
// left alone and therefore survive a new Create.
void ThreadedStreamBuffer::SetEmpty()
{
    m_Mode = kModeReadOnly;
    m_Buffer = nullptr;
    m_BufferSize = 0;
    m_GrowStep = kDefaultGrowStep;
    m_SpinCount = kDefaultSpinCount;
    m_ReadSemaphore = nullptr;
    m_WriteSemaphore = nullptr;
    m_ReaderSleeping = 0;
    m_WriterSleeping = 0;
    m_TotalReaderWait = 0.0;
    m_TotalWriterWait = 0.0;
    m_ReaderCount.value = 0;
    m_WriterCount.value = 0;
    m_Reader = SideState{ 0, 0, 0 };
    m_Writer = SideState{ 0, 0, 0 };
}

// Whatever the object held is dropped before the mode is checked, so a failed call leaves it
// empty. Size 0 allocates nothing: a growable buffer then gets its first block from the first
// write.
bool ThreadedStreamBuffer::Create(Mode mode, size_t size)
{
    Destroy();
    if (mode != kModeThreaded && mode != kModeReadOnly && mode != kModeGrowable)
    {
        ErrorString("ThreadedStreamBuffer: unknown mode");
        return false;
    }
    if (size != 0)
    {
        m_Buffer = (char*)KORVA_MALLOC_ALIGNED(kMemUtility, size, kBufferAlignment);
        if (m_Buffer == nullptr)
        {
            ErrorString("ThreadedStreamBuffer: could not allocate the buffer");
            return false;
        }
    }
    m_Mode = mode;
    m_BufferSize = size;
    // The whole buffer starts out writable, while the reader's limit stays 0, so the first read of
    // a non-empty item goes through HandleReadOverflow to pick up the published count.
    m_Writer.limit = size;
    if (mode == kModeThreaded)
    {
        m_ReadSemaphore = KORVA_NEW(Semaphore, kMemThread)();
        m_WriteSemaphore = KORVA_NEW(Semaphore, kMemThread)();
    }
    return true;
}

void ThreadedStreamBuffer::CreateReadOnly(const void* data, size_t size)
{
    Destroy();
    m_Mode = kModeReadOnly;
    // The const is cast away only to share the member: writes are refused in this mode and Destroy
    // does not free the memory, which stays the caller's and must outlive its use here.
    m_Buffer = (char*)data;
    m_BufferSize = data != nullptr ? size : 0;
    m_Reader.limit = m_BufferSize;
    // All bytes count as already published, so a limit recomputed in HandleReadOverflow comes out
    // as the same size.
    m_WriterCount.value = m_BufferSize;
}

// Both threads must have finished with the buffer, since the semaphores are deleted without waking
// a side that waits on them.
void ThreadedStreamBuffer::Destroy()
{
    if (m_Mode != kModeReadOnly && m_Buffer != nullptr)
        KORVA_FREE(kMemUtility, m_Buffer);
    if (m_ReadSemaphore != nullptr)
        KORVA_DELETE(m_ReadSemaphore, kMemThread);
    if (m_WriteSemaphore != nullptr)
        KORVA_DELETE(m_WriteSemaphore, kMemThread);
    SetEmpty();
}

// Rewinds both sides but keeps the allocation, so refilling up to the former size needs no new
// growth.
void ThreadedStreamBuffer::ResetGrowable()
{
    m_Reader = SideState{ 0, 0, 0 };
    m_Writer = SideState{ 0, m_BufferSize, 0 };
    m_ReaderCount.value = 0;
    m_WriterCount.value = 0;
}

// Gives the offset in the writer's current lap up to which it may write. In a ring of 100 with
// base 100 and 40 bytes released, that is 40 + 100 - 100 = 40.
size_t ThreadedStreamBuffer::ComputeWriteLimit(uint64_t readerCount) const
{
    // The signed cast matters after a wrap far ahead of the reader: base 200 with 60 released
    // gives 60 + 100 - 200 = -40, which must count as no room instead of a huge unsigned number.
    int64_t room = (int64_t)(readerCount + m_BufferSize - m_Writer.base);
    if (room < 0)
        return 0;
    return (uint64_t)room < m_BufferSize ? (size_t)room : m_BufferSize;
}

// Gives the offset in the reader's current lap up to which data is published. With a ring of 100
// and reader base 0, a count of 130 is capped at 100; the other 30 bytes belong to the next lap. A
// reader that wrapped to base 100 while only 90 are published gets -10, hence 0.
size_t ThreadedStreamBuffer::ComputeReadLimit(uint64_t writerCount) const
{
    int64_t avail = (int64_t)(writerCount - m_Reader.base);
    if (avail < 0)
        return 0;
    return (uint64_t)avail < m_BufferSize ? (size_t)avail : m_BufferSize;
}

void* ThreadedStreamBuffer::GetWriteDataPointer(size_t size, size_t alignment)
{
    if (!IsPowerOfTwo(alignment) || size > kMaxItemSize || alignment > kMaxItemSize)
    {
        ErrorString("ThreadedStreamBuffer: bad write size or alignment");
        return nullptr;
    }
    if (m_Mode == kModeReadOnly)
    {
        ErrorString("ThreadedStreamBuffer: write to a read-only buffer");
        return nullptr;
    }
    // After a wrap the free room is at most the position the writer left. In a ring of 100, an
    // item of 60 at position 50 would wrap, yet a reader that has released everything leaves only
    // 50 bytes.
    if (m_Mode == kModeThreaded && size > GetMaxNonStreamSize())
    {
        // Could wait for the reader forever; blocks of this size go through WriteStreamingData.
        char message[160];
        std::snprintf(message, sizeof(message),
                      "ThreadedStreamBuffer: write of %zu bytes does not fit a ring of %zu bytes in one piece", size,
                      m_BufferSize);
        ErrorString(message);
        return nullptr;
    }

    size_t start = RoundUp(m_Writer.position, alignment);
    size_t end = start + size;
    // The cached limit may be out of date, but the reader's count only advances while the ring is
    // in use, so an old limit understates the room and never lets the writer overrun unread bytes.
    if (end > m_Writer.limit && !HandleWriteOverflow(start, end))
        return nullptr;
    m_Writer.position = end;
    return m_Buffer + start;
}

bool ThreadedStreamBuffer::HandleWriteOverflow(size_t& start, size_t& end)
{
    if (m_Mode == kModeGrowable)
    {
        // Grows by the step or the item, whichever is larger. With 100 bytes used and full, a
        // 9000-byte item aligned to 64 starts at 128 and ends at 9128, while 100 + 9000 is only
        // 9100; the end then decides.
        size_t grow = end - start > m_GrowStep ? end - start : m_GrowStep;
        size_t newSize = m_BufferSize + grow;
        // An aligned start past the old end would otherwise leave the item running past the new buffer.
        if (newSize < end)
            newSize = end;
        char* grown = (char*)KORVA_REALLOC_ALIGNED(kMemUtility, m_Buffer, newSize, kGrowAlignment);
        if (grown == nullptr)
        {
            ErrorString("ThreadedStreamBuffer: could not grow the buffer");
            return false;
        }
        // The members change only after the null check, so a failed growth leaves pointer, size
        // and limit as they were.
        m_Buffer = grown;
        m_BufferSize = newSize;
        m_Writer.limit = newSize;
        return true;
    }

    // The unused tail is skipped but still counted. In a ring of 100 at position 90, an item of 20
    // moves to 0..20 with base 100, so the published count goes from 90 to 120.
    if (end > m_BufferSize)
    {
        // Turns end into the bare item size, so it has to run before start is cleared.
        end -= start;
        start = 0;
        m_Writer.position = 0;
        m_Writer.base += m_BufferSize;
    }

    for (;;)
    {
        uint64_t readerCount = 0;
        for (int i = 0; i < m_SpinCount; ++i)
        {
            readerCount = GetReaderCount();
            m_Writer.limit = ComputeWriteLimit(readerCount);
            if (end <= m_Writer.limit)
                return true;
            AtomicPause();
        }

        // The flag goes up before the count is read again. In the other order, a release falling
        // between the two would find no sleeper to wake, and the writer could sleep through it.
        __atomic_store_n(&m_WriterSleeping, 1, __ATOMIC_SEQ_CST);
        if (GetReaderCount() != readerCount)
            SendReadSignal(); // the reader released meanwhile: do not sleep on it
        // Wakes a sleeping reader before this side sleeps, so it looks at the published count
        // again. It publishes nothing itself.
        SendWriteSignal();
        if (m_WriterWaitCallback)
            m_WriterWaitCallback(1);
        uint64_t startTicks = GetProfileTicks();
        // A wake-up only means that something changed; the loop computes the limit again and may
        // sleep once more if the room is still too small.
        m_WriteSemaphore->WaitForSignal();
        m_TotalWriterWait += SecondsSince(startTicks);
        if (m_WriterWaitCallback)
            m_WriterWaitCallback(0);
    }
}

void ThreadedStreamBuffer::WriteSubmitData()
{
    AtomicMemoryBarrier();
    // The count is stored after the item bytes, so a reader that sees it also sees them, and
    // before the signal, because a woken reader reads the count again.
    __atomic_store_n(&m_WriterCount.value, m_Writer.base + m_Writer.position, __ATOMIC_SEQ_CST);
    AtomicMemoryBarrier();
    SendWriteSignal();
}

void ThreadedStreamBuffer::SendWriteSignal()
{
    int expected = 1;
    // Swapping 1 for 0 lets one caller claim the wake-up, giving one signal for each raised flag.
    // Outside ring mode the flag stays 0, so the null semaphore is not touched.
    if (__atomic_compare_exchange_n(&m_ReaderSleeping, &expected, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        m_ReadSemaphore->Signal();
}

const void* ThreadedStreamBuffer::GetReadDataPointer(size_t size, size_t alignment)
{
    if (!IsPowerOfTwo(alignment) || size > kMaxItemSize || alignment > kMaxItemSize)
    {
        ErrorString("ThreadedStreamBuffer: bad read size or alignment");
        return nullptr;
    }
    if (m_Mode == kModeThreaded && size > GetMaxNonStreamSize())
    {
        ErrorString("ThreadedStreamBuffer: read larger than a ring item can be");
        return nullptr;
    }

    size_t start = RoundUp(m_Reader.position, alignment);
    size_t end = start + size;
    if (end > m_Reader.limit && !HandleReadOverflow(start, end))
        return nullptr;
    m_Reader.position = end;
    return m_Buffer + start;
}

bool ThreadedStreamBuffer::HandleReadOverflow(size_t& start, size_t& end)
{
    // A growable buffer yields only what WriteSubmitData has published; bytes reserved but not
    // submitted fail here as a read past the end.
    if (m_Mode != kModeThreaded)
    {
        // Nobody else can write: what is not there now never arrives.
        m_Reader.limit = ComputeReadLimit(GetWriterCount());
        if (end <= m_Reader.limit)
            return true;
        ErrorString("ThreadedStreamBuffer: read past the end of the data");
        return false;
    }

    // Uses the same test as the writer, so with equal sizes and alignments both skip the same tail
    // and the bases stay in step.
    if (end > m_BufferSize)
    {
        end -= start;
        start = 0;
        m_Reader.position = 0;
        m_Reader.base += m_BufferSize;
    }

    for (;;)
    {
        uint64_t writerCount = 0;
        for (int i = 0; i < m_SpinCount; ++i)
        {
            writerCount = GetWriterCount();
            m_Reader.limit = ComputeReadLimit(writerCount);
            if (end <= m_Reader.limit)
                return true;
            AtomicPause();
        }

        // Mirrors the writer's sleep: raise the flag, compare the count again, and if it moved,
        // signal the own semaphore so that the wait below returns at once.
        __atomic_store_n(&m_ReaderSleeping, 1, __ATOMIC_SEQ_CST);
        if (GetWriterCount() != writerCount)
            SendWriteSignal(); // the writer published meanwhile: do not sleep on it
        SendReadSignal();
        if (m_ReaderWaitCallback)
            m_ReaderWaitCallback(1);
        uint64_t startTicks = GetProfileTicks();
        m_ReadSemaphore->WaitForSignal();
        m_TotalReaderWait += SecondsSince(startTicks);
        if (m_ReaderWaitCallback)
            m_ReaderWaitCallback(0);
    }
}

// Once the count is stored, the writer may overwrite these bytes in ring mode, so pointers from
// earlier reads must no longer be used.
void ThreadedStreamBuffer::ReadReleaseData()
{
    AtomicMemoryBarrier();
    __atomic_store_n(&m_ReaderCount.value, m_Reader.base + m_Reader.position, __ATOMIC_SEQ_CST);
    AtomicMemoryBarrier();
    SendReadSignal();
}

void ThreadedStreamBuffer::SendReadSignal()
{
    int expected = 1;
    if (__atomic_compare_exchange_n(&m_WriterSleeping, &expected, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        m_WriteSemaphore->Signal();
}

// Lays out a 4-byte total, then for each chunk its payload padded to step and a 4-byte marker. Ten
// bytes in chunks of 4 become the total 10 and payloads of 4, 4 and 2 padded to 4. Both sides must
// pass the same alignment and chunkSize.
void ThreadedStreamBuffer::WriteStreamingData(const void* data, size_t size, size_t alignment, size_t chunkSize)
{
    size_t step = alignment > 4 ? alignment : 4;
    if (!IsPowerOfTwo(alignment) || chunkSize == 0 || chunkSize > kMaxItemSize || size > UINT32_MAX ||
        (data == nullptr && size != 0))
    {
        ErrorString("ThreadedStreamBuffer: bad streaming write arguments");
        return;
    }
    if (m_Mode == kModeThreaded && RoundUp(chunkSize, step) > GetMaxNonStreamSize())
    {
        ErrorString("ThreadedStreamBuffer: streaming chunk larger than half the ring");
        return;
    }

    WriteValueType<uint32_t>((uint32_t)size, 4);
    const char* src = (const char*)data;
    size_t left = size;
    while (left > 0)
    {
        size_t n = left < chunkSize ? left : chunkSize;
        void* dst = GetWriteDataPointer(RoundUp(n, step), step);
        if (dst == nullptr)
            return;
        std::memcpy(dst, src, n);
        WriteValueType<uint32_t>(kStreamingMarker, 4);
        // Publishing each chunk lets the reader free space meanwhile, so the block may be larger
        // than the ring. The first submit also carries the total.
        WriteSubmitData();
        src += n;
        left -= n;
    }
    // For size 0 the loop does not run, and this publishes the lone total word.
    WriteSubmitData();
}

bool ThreadedStreamBuffer::ReadStreamingData(void* buffer, size_t size, size_t alignment, size_t chunkSize)
{
    size_t step = alignment > 4 ? alignment : 4;
    if (!IsPowerOfTwo(alignment) || chunkSize == 0 || chunkSize > kMaxItemSize || size > UINT32_MAX)
    {
        ErrorString("ThreadedStreamBuffer: bad streaming read arguments");
        return false;
    }
    if (m_Mode == kModeThreaded && RoundUp(chunkSize, step) > GetMaxNonStreamSize())
    {
        ErrorString("ThreadedStreamBuffer: streaming chunk larger than half the ring");
        return false;
    }

    const void* totalWord = GetReadDataPointer(4, 4);
    if (totalWord == nullptr)
        return false;
    uint32_t total = 0;
    std::memcpy(&total, totalWord, sizeof(total));
    char* dst = (char*)buffer;
    size_t left = size;
    const bool sizeMatches = total == size;
    if (!sizeMatches)
    {
        char message[160];
        std::snprintf(message, sizeof(message),
                      "ThreadedStreamBuffer: streaming read of %zu bytes meets %u bytes of streamed data", size,
                      (unsigned)total);
        ErrorString(message);
        // The writer's chunks are passed over, so the items after them still read in order.
        dst = nullptr;
        // The stored total now drives the loop: asked for 10 bytes with 6 stored in chunks of 4,
        // it passes over 4 and 2 and finally returns false.
        left = total;
    }
    while (left > 0)
    {
        size_t n = left < chunkSize ? left : chunkSize;
        const void* src = GetReadDataPointer(RoundUp(n, step), step);
        if (src == nullptr)
            return false;
        if (dst != nullptr)
        {
            std::memcpy(dst, src, n);
            dst += n;
        }
        const uint32_t* marker = GetReadPointer<uint32_t>(4);
        if (marker == nullptr)
            return false;
        if (*marker != kStreamingMarker)
        {
            ErrorString("ThreadedStreamBuffer: streaming data is corrupt (chunk marker missing)");
            return false;
        }
        // Comes after the copy and the marker check because it hands the chunk's space back to the
        // writer, which may be waiting for it.
        ReadReleaseData();
        left -= n;
    }
    return sizeMatches;
}
