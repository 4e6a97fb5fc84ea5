#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class Semaphore;

// A byte stream between one writer thread and one reader thread (ring mode), a growable single-thread buffer,
// or a read-only view of existing memory.
//
// Both sides reserve items at their position, aligned as asked; in ring mode an item that would pass the end
// of the buffer moves to offset 0 and the side's base grows by the buffer size. The writer publishes with
// WriteSubmitData, the reader releases with ReadReleaseData; a side that must wait spins, then sleeps on a
// semaphore. The two sides must reserve the same sequence of sizes and alignments, and each side must publish
// what it holds before a reserve that may wait: items are not handed over until WriteSubmitData, nor is space
// until ReadReleaseData.
class ThreadedStreamBuffer
{
public:
    enum Mode
    {
        kModeThreaded = 0, // ring between two threads
        kModeReadOnly = 1, // external memory
        kModeGrowable = 2  // one thread, grows on demand
    };

    // Called with 1 before a side sleeps and with 0 after it wakes.
    typedef void (*WaitCallback)(int waiting);

    static constexpr size_t kDefaultGrowStep = 8192;
    static constexpr int kDefaultSpinCount = 10000;
    static constexpr size_t kBufferAlignment = 64;
    static constexpr size_t kGrowAlignment = 16;
    static constexpr uint32_t kStreamingMarker = 1234;

    ThreadedStreamBuffer();
    ThreadedStreamBuffer(Mode mode, size_t size);
    ~ThreadedStreamBuffer();
    ThreadedStreamBuffer(const ThreadedStreamBuffer&) = delete;
    ThreadedStreamBuffer& operator=(const ThreadedStreamBuffer&) = delete;

    // False with a logged error when the buffer cannot be allocated (the object is then empty).
    bool Create(Mode mode, size_t size);
    void CreateReadOnly(const void* data, size_t size);
    void Destroy();
    void ResetGrowable();

    Mode GetMode() const { return m_Mode; }
    char* GetBuffer() const { return m_Buffer; }
    size_t GetBufferSize() const { return m_BufferSize; }
    // The write position of a growable buffer, else the buffer size.
    size_t GetCurrentSize() const { return m_Mode == kModeGrowable ? m_Writer.position : m_BufferSize; }
    // Largest item written in one piece in ring mode; larger blocks go through the streaming calls.
    size_t GetMaxNonStreamSize() const { return m_BufferSize / 2; }

    // Writer side. Returns the reserved bytes, or null with a logged error on bad input (a growable buffer may
    // move when it grows: earlier pointers are then stale).
    void* GetWriteDataPointer(size_t size, size_t alignment);
    template<class T> T* GetWritePointer(size_t alignment = alignof(T))
    {
        return static_cast<T*>(GetWriteDataPointer(sizeof(T), alignment));
    }
    template<class T> void WriteValueType(const T& value, size_t alignment = alignof(T))
    {
        void* p = GetWriteDataPointer(sizeof(T), alignment);
        if (p != nullptr)
            std::memcpy(p, &value, sizeof(T));
    }
    void WriteSubmitData();
    void WriteStreamingData(const void* data, size_t size, size_t alignment, size_t chunkSize);

    // Reader side. Returns the item's bytes, or null with a logged error when they can never arrive.
    const void* GetReadDataPointer(size_t size, size_t alignment);
    template<class T> const T* GetReadPointer(size_t alignment = alignof(T))
    {
        return static_cast<const T*>(GetReadDataPointer(sizeof(T), alignment));
    }
    template<class T> T ReadValueType(size_t alignment = alignof(T))
    {
        T value = T();
        const void* p = GetReadDataPointer(sizeof(T), alignment);
        if (p != nullptr)
            std::memcpy(&value, p, sizeof(T));
        return value;
    }
    void ReadReleaseData();
    // Copies into buffer unless it is null. False with a logged error when the stream does not match.
    bool ReadStreamingData(void* buffer, size_t size, size_t alignment, size_t chunkSize);

    void SetReaderWaitCallback(WaitCallback callback) { m_ReaderWaitCallback = callback; }
    void SetWriterWaitCallback(WaitCallback callback) { m_WriterWaitCallback = callback; }
    // Seconds each side spent asleep.
    double GetTotalReaderWaitTime() const { return m_TotalReaderWait; }
    double GetTotalWriterWaitTime() const { return m_TotalWriterWait; }

    size_t GetReadPosition() const { return m_Reader.position; }
    size_t GetReadLimit() const { return m_Reader.limit; }
    uint64_t GetReadBase() const { return m_Reader.base; }
    size_t GetWritePosition() const { return m_Writer.position; }
    size_t GetWriteLimit() const { return m_Writer.limit; }
    uint64_t GetWriteBase() const { return m_Writer.base; }
    // The counts each side has published: position + base.
    uint64_t GetReaderCount() const { return __atomic_load_n(&m_ReaderCount.value, __ATOMIC_ACQUIRE); }
    uint64_t GetWriterCount() const { return __atomic_load_n(&m_WriterCount.value, __ATOMIC_ACQUIRE); }

private:
    struct alignas(64) PublishedCount
    {
        uint64_t value;
    };
    struct SideState
    {
        size_t position;
        size_t limit;
        uint64_t base; // bytes of all earlier laps
    };

    void SetEmpty();
    bool HandleWriteOverflow(size_t& start, size_t& end);
    bool HandleReadOverflow(size_t& start, size_t& end);
    size_t ComputeWriteLimit(uint64_t readerCount) const;
    size_t ComputeReadLimit(uint64_t writerCount) const;
    void SendWriteSignal();
    void SendReadSignal();

    Mode m_Mode;
    char* m_Buffer;
    size_t m_BufferSize;
    size_t m_GrowStep;
    int m_SpinCount;
    Semaphore* m_ReadSemaphore;  // data available (the reader waits on it)
    Semaphore* m_WriteSemaphore; // space available (the writer waits on it)
    int m_ReaderSleeping;
    int m_WriterSleeping;
    double m_TotalReaderWait;
    double m_TotalWriterWait;
    PublishedCount m_ReaderCount;
    PublishedCount m_WriterCount;
    alignas(64) SideState m_Reader;
    alignas(64) SideState m_Writer;
    WaitCallback m_ReaderWaitCallback;
    WaitCallback m_WriterWaitCallback;
};
