/*
 * Tests a byte stream that one side writes and the other reads with the same sequence of sizes and
 * alignments. In threaded mode it is a ring: written data reaches the reader with WriteSubmitData,
 * and its space returns to the writer with ReadReleaseData. The growable mode enlarges its memory
 * instead of waiting, and the read-only mode reads memory owned by the caller. Blocks are filled
 * with a pattern derived from a seed, so the reading side can verify them without a second copy.
 * Nothing in the stream marks where items begin, so both sides must make matching requests.
 */
#include "Runtime/Threads/ThreadedStreamBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
typedef ThreadedStreamBuffer TSB;

// Byte i is seed * 131 + i * 7, cut to eight bits: seed 1 gives 131, 138, 145 and so on. As 131 is
// odd, seeds less than 256 apart give different blocks, so a mixed-up item is noticed.
void Fill(void* p, size_t size, unsigned seed)
{
    unsigned char* b = (unsigned char*)p;
    for (size_t i = 0; i < size; ++i)
        b[i] = (unsigned char)(seed * 131 + i * 7);
}

bool Check(const void* p, size_t size, unsigned seed)
{
    const unsigned char* b = (const unsigned char*)p;
    for (size_t i = 0; i < size; ++i)
        if (b[i] != (unsigned char)(seed * 131 + i * 7))
            return false;
    return true;
}

TEST(ThreadedStreamBufferTest, RingItemPassingTheEndWrapsToTheStart)
{
    TSB buffer(TSB::kModeThreaded, 1024);
    // A ring item may take half the ring at most, here 512 of 1024 bytes.
    EXPECT_EQ(512u, buffer.GetMaxNonStreamSize());

    // 700 bytes written and read.
    for (int i = 0; i < 2; ++i)
        Fill(buffer.GetWriteDataPointer(350, 1), 350, i);
    // One submit publishes both items, and one release further down gives both back.
    buffer.WriteSubmitData();
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(Check(buffer.GetReadDataPointer(350, 1), 350, i));
    buffer.ReadReleaseData();
    EXPECT_EQ(700u, buffer.GetReaderCount());

    // 400 bytes at 700 pass the end: they go to offset 0 on the next lap, without waiting.
    void* p = buffer.GetWriteDataPointer(400, 1);
    // 700 + 400 = 1100 would pass the end at 1024. The start of the ring is free because the
    // reader has released the first 700 bytes.
    EXPECT_EQ(buffer.GetBuffer(), p);
    EXPECT_EQ(400u, buffer.GetWritePosition());
    EXPECT_EQ(1024u, buffer.GetWriteBase());
    Fill(p, 400, 9);
    buffer.WriteSubmitData();
    // The counter is base plus position. The 324 bytes skipped at the end of the ring are counted
    // as well, which keeps both sides' counters comparable.
    EXPECT_EQ(1024u + 400u, buffer.GetWriterCount());
    EXPECT_EQ(0.0, buffer.GetTotalWriterWaitTime());

    const void* r = buffer.GetReadDataPointer(400, 1);
    EXPECT_EQ(buffer.GetBuffer(), r);
    // The reader makes the same jump by itself, because it asks for the same size at the same
    // position.
    EXPECT_EQ(1024u, buffer.GetReadBase());
    EXPECT_TRUE(Check(r, 400, 9));
    buffer.ReadReleaseData();
    EXPECT_EQ(0.0, buffer.GetTotalReaderWaitTime());
}

TEST(ThreadedStreamBufferTest, GrowableBufferGrowsToHoldTheWrite)
{
    struct Case
    {
        size_t initial;
        size_t first;  // bytes written first, alignment 1
        size_t align;  // alignment of the second write
        size_t second; // bytes of the second write
        size_t expectedSize;
    };
    // The new size is the old size or the aligned start, whichever is larger, plus 8192 or the
    // write, whichever is larger. In the third case 98 is aligned up to 128, and 128 + 9000 =
    // 9128; in the fourth 8290 becomes 8304, which gives 17304.
    const Case cases[] = {
        { 100, 90, 1, 50, 8292 },       // grow step
        { 100, 50, 1, 9000, 9100 },     // the write itself is larger than the step
        { 100, 98, 64, 9000, 9128 },    // aligned start past the old end
        { 8292, 8290, 16, 9000, 17304 },
        { 0, 0, 1, 10, 8192 },
    };
    for (const Case& c : cases)
    {
        TSB buffer(TSB::kModeGrowable, c.initial);
        if (c.first)
            Fill(buffer.GetWriteDataPointer(c.first, 1), c.first, 1);
        void* p = buffer.GetWriteDataPointer(c.second, c.align);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.expectedSize, buffer.GetBufferSize()) << c.initial << "+" << c.second;
        // The returned block must lie wholly inside the buffer, after growth and alignment.
        EXPECT_LE((size_t)((char*)p - buffer.GetBuffer()) + c.second, buffer.GetBufferSize());
        EXPECT_EQ(0u, ((size_t)((char*)p - buffer.GetBuffer())) % c.align);
        Fill(p, c.second, 2);
        EXPECT_EQ(buffer.GetWritePosition(), buffer.GetCurrentSize());
        if (c.first)
        {
            EXPECT_TRUE(Check(buffer.GetBuffer(), c.first, 1)); // kept across the growth
        }
    }
}

TEST(ThreadedStreamBufferTest, GrowableBufferReadsBackWhatWasWritten)
{
    TSB buffer(TSB::kModeGrowable, 16);
    // The integers need far more than the initial 16 bytes, so the buffer has to grow while it is
    // being written.
    for (int i = 0; i < 1000; ++i)
        buffer.WriteValueType<int>(i);
    buffer.WriteValueType<double>(2.5, 8);
    buffer.WriteSubmitData();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(i, buffer.ReadValueType<int>());
    // Read with the same alignment as it was written; another value could make the reader skip a
    // different amount of padding.
    EXPECT_EQ(2.5, buffer.ReadValueType<double>(8));

    buffer.ResetGrowable();
    EXPECT_EQ(0u, buffer.GetCurrentSize());
    // After the reset the whole buffer can be written again.
    EXPECT_EQ(buffer.GetBufferSize(), buffer.GetWriteLimit());
}

TEST(ThreadedStreamBufferTest, ReadOnlyViewIsReadWithoutWaiting)
{
    unsigned char data[64];
    Fill(data, sizeof(data), 5);
    TSB buffer;
    EXPECT_EQ(TSB::kModeReadOnly, buffer.GetMode());
    buffer.CreateReadOnly(data, sizeof(data));
    // The whole array counts as submitted from the start, so the reader never has to wait.
    EXPECT_EQ(64u, buffer.GetWriterCount());

    const void* a = buffer.GetReadDataPointer(40, 1);
    const void* b = buffer.GetReadDataPointer(24, 1);
    EXPECT_EQ(data, a);
    EXPECT_EQ(data + 40, b);
    EXPECT_EQ(0.0, buffer.GetTotalReaderWaitTime());

    testing::internal::CaptureStdout();
    // 40 + 24 bytes have used up the 64, so even a single byte more must fail instead of waiting
    // for a writer.
    EXPECT_EQ(nullptr, buffer.GetReadDataPointer(1, 1));
    EXPECT_EQ(nullptr, buffer.GetWriteDataPointer(1, 1));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("read past the end"), std::string::npos) << out;
    EXPECT_NE(out.find("write to a read-only buffer"), std::string::npos) << out;
    buffer.Destroy(); // external memory stays untouched
    EXPECT_TRUE(Check(data, sizeof(data), 5));
}

TEST(ThreadedStreamBufferTest, BadRequestsLogAndReturnNull)
{
    struct Case
    {
        TSB::Mode mode;
        size_t size;
        size_t align;
        bool write;
        const char* message;
    };
    // 513 is one byte more than half the ring. A read of 600 could never be satisfied and would
    // wait for ever if it were not refused. Alignments must be powers of two, which rules out 3
    // and 0, and the largest size_t would overflow when added to a position.
    const Case cases[] = {
        { TSB::kModeThreaded, 513, 1, true, "does not fit a ring of 1024 bytes in one piece" },
        { TSB::kModeThreaded, 600, 1, false, "read larger than a ring item can be" },
        { TSB::kModeThreaded, 8, 3, true, "bad write size or alignment" },
        { TSB::kModeGrowable, 8, 0, false, "bad read size or alignment" },
        { TSB::kModeGrowable, 8, 4, false, "read past the end of the data" },
        { TSB::kModeGrowable, (size_t)-1, 4, true, "bad write size or alignment" },
    };
    for (const Case& c : cases)
    {
        TSB buffer(c.mode, 1024);
        testing::internal::CaptureStdout();
        const void* p = c.write ? buffer.GetWriteDataPointer(c.size, c.align) : buffer.GetReadDataPointer(c.size, c.align);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(nullptr, p) << c.message;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

// Entry 1 counts the calls with a nonzero argument, entry 0 those with zero. They are global
// because the callback is a plain function that gets nothing but the argument.
std::atomic<int> gWriterCallbacks[2];

void CountWriterWait(int waiting)
{
    ++gWriterCallbacks[waiting ? 1 : 0];
}

TEST(ThreadedStreamBufferTest, WriterOnAFullRingSleepsUntilTheReaderReleases)
{
    gWriterCallbacks[0] = 0;
    gWriterCallbacks[1] = 0;
    TSB buffer(TSB::kModeThreaded, 1024);
    buffer.SetWriterWaitCallback(CountWriterWait);
    // Holds the reader back until the ring is full; the pause after it gives the writer time to
    // run into the full ring and sleep.
    std::atomic<bool> readerMayStart(false);

    std::thread reader([&] {
        while (!readerMayStart)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_TRUE(Check(buffer.GetReadDataPointer(512, 1), 512, i));
            // Released only after the check, since the writer may overwrite the block from here
            // on.
            buffer.ReadReleaseData();
        }
    });

    // Two blocks of 512 bytes fill the ring of 1024 exactly.
    for (int i = 0; i < 2; ++i)
        Fill(buffer.GetWriteDataPointer(512, 1), 512, i);
    buffer.WriteSubmitData();
    readerMayStart = true;
    Fill(buffer.GetWriteDataPointer(512, 1), 512, 2); // the ring is full: waits for the reader
    buffer.WriteSubmitData();
    reader.join();

    EXPECT_GT(buffer.GetTotalWriterWaitTime(), 0.0);
    EXPECT_GE(gWriterCallbacks[1].load(), 1);
    // Each wait must report both its start and its end, however many waits it took.
    EXPECT_EQ(gWriterCallbacks[1].load(), gWriterCallbacks[0].load());
}

TEST(ThreadedStreamBufferTest, StreamingMovesLargeBlocksThroughASmallRing)
{
    struct Case
    {
        size_t size;
        size_t ring;
        size_t alignment;
        size_t chunk;
    };
    // No chunk is larger than half its ring. In the first case 10000 bytes travel as four chunks
    // of 2048 and one of 1808; in the second, chunks of 1000 are padded to 1008.
    const Case cases[] = {
        { 10000, 4096, 4, 2048 },
        { 10000, 4096, 16, 1000 }, // chunks padded to the alignment
        { 3, 256, 1, 128 },
        { 0, 256, 4, 64 },
    };
    for (const Case& c : cases)
    {
        TSB buffer(TSB::kModeThreaded, c.ring);
        // The extra byte behind the output must keep its 0xAB, which shows that padding is not
        // copied out.
        std::vector<unsigned char> in(c.size), out(c.size + 1, 0xAB);
        Fill(in.data(), c.size, 3);
        std::thread writer([&] {
            // Repeated so that later rounds start where the previous one left off and not at the
            // start of the ring.
            for (int round = 0; round < 3; ++round)
                buffer.WriteStreamingData(in.data(), c.size, c.alignment, c.chunk);
        });
        for (int round = 0; round < 3; ++round)
        {
            ASSERT_TRUE(buffer.ReadStreamingData(out.data(), c.size, c.alignment, c.chunk));
            EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << c.size << " via " << c.ring;
            EXPECT_EQ(0xAB, out[c.size]);
        }
        writer.join();
    }
}

// The item sequence both sides derive from one seed: sizes 1..300 at alignments 1, 4, 8 and 16.
struct Item
{
    size_t size;
    size_t align;
};

Item NextItem(std::mt19937& rng)
{
    static const size_t aligns[] = { 1, 4, 8, 16 };
    // Values in braces are evaluated left to right, so the size always takes the first random
    // number and the alignment the second. Both threads depend on that order.
    return Item{ 1 + rng() % 300, aligns[rng() % 4] };
}

TEST(ThreadedStreamBufferTest, TwoThreadsMoveALongStreamUnchanged)
{
    const int kItems = 20000;
    TSB buffer(TSB::kModeThreaded, 1024);

    std::thread writer([&] {
        std::mt19937 rng(1234);
        for (int i = 0; i < kItems; ++i)
        {
            Item item = NextItem(rng);
            Fill(buffer.GetWriteDataPointer(item.size, item.align), item.size, i);
            buffer.WriteSubmitData();
        }
    });

    // The same seed as in the writer, so this side knows each size and alignment without any
    // message about them.
    std::mt19937 rng(1234);
    int bad = 0;
    for (int i = 0; i < kItems; ++i)
    {
        Item item = NextItem(rng);
        const void* p = buffer.GetReadDataPointer(item.size, item.align);
        // The null test comes first, so Check never gets a null pointer. Failures are counted and
        // reported once, not for each of the 20000 items.
        if (p == nullptr || ((uintptr_t)p % item.align) != 0 || !Check(p, item.size, i))
            ++bad;
        buffer.ReadReleaseData();
    }
    writer.join();
    EXPECT_EQ(0, bad);
    // Equal only if both sides skipped the same padding and the same ring ends.
    EXPECT_EQ(buffer.GetWriterCount(), buffer.GetReaderCount());
}
} // namespace
