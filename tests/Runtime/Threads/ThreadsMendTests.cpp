// Sleep spans past the range of the time structures, and streamed blocks read with another size than written.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "LogCapture.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"

// LONG_MAX rounds up to 2^63 when it becomes a double, so a check for seconds greater than
// (double)LONG_MAX would let 2^63 itself through to a conversion that is undefined in C++. Spans
// cut short give LONG_MAX seconds and 999999 microseconds. The table takes long to be 64 bits
// wide, as its 9200000000000000000L shows.
TEST(ThreadsMend, SleepSpansPastTheRangeOfLongAreCutToTheLongest)
{
    const struct
    {
        double seconds;
        long wholeSeconds;
        long microseconds;
    } cases[] = {
        {9223372036854775808.0, LONG_MAX, 999999}, // 2^63: (double)LONG_MAX itself
        {1e19, LONG_MAX, 999999},
        {1e300, LONG_MAX, 999999},
        {std::numeric_limits<double>::infinity(), LONG_MAX, 999999},
        {9.2e18, 9200000000000000000L, 0}, // the largest ones a long holds stay as they are
        {86400.5, 86400, 500000},
    };
    for (const auto& c : cases)
    {
        const ThreadHelper::SleepTime t = ThreadHelper::SplitSleepTime(c.seconds);
        EXPECT_EQ(t.seconds, c.wholeSeconds) << c.seconds;
        EXPECT_EQ(t.microseconds, c.microseconds) << c.seconds;
    }
}

TEST(ThreadsMend, AStreamingReadOfAnotherSizeThanWrittenIsAnErrorAndTheStreamGoesOn)
{
    const struct
    {
        size_t written;
        size_t read;
        size_t chunk;
        bool matches;
    } cases[] = {
        {8, 4, 4, false},    // the reader stops one chunk early
        {4, 8, 4, false},    // the reader wants a chunk more
        {64, 32, 16, false}, // several whole chunks apart
        {10, 7, 4, false},
        {12, 12, 4, true},
        {0, 0, 4, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.written << " written, " << c.read << " read");
        ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeGrowable, 64);
        // One guard byte follows the reader's block. The pattern written below runs from 1 to 64
        // at most, so a stray copy of it cannot pass for 0xAB.
        std::vector<unsigned char> in(c.written), out(c.read + 1, 0xAB);
        for (size_t i = 0; i < c.written; ++i)
            in[i] = (unsigned char)(i + 1);
        buffer.WriteStreamingData(in.data(), c.written, 4, c.chunk);
        // This value sits right behind the streamed block. Reading it back intact shows that a
        // mismatched read still consumed what was written, for example the whole 64 bytes when the
        // reader asked for 32.
        buffer.WriteValueType<uint32_t>(0xC0FFEEu);
        buffer.WriteSubmitData();

        LogCapture log;
        EXPECT_EQ(buffer.ReadStreamingData(out.data(), c.read, 4, c.chunk), c.matches);
        EXPECT_EQ(log.HasError("streaming read of"), !c.matches);
        if (c.matches)
        {
            for (size_t i = 0; i < c.read; ++i)
                EXPECT_EQ(out[i], in[i]) << i;
        }
        EXPECT_EQ(out[c.read], 0xAB) << "nothing written past the reader's block";
        EXPECT_EQ(buffer.ReadValueType<uint32_t>(), 0xC0FFEEu) << "the next item reads in order";
    }
}
