/*
 * Checks that GrowableBuffer returns mixed values in the order they were written and that a read
 * beyond the end fails without moving the read position.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Runtime/Utilities/GrowableBuffer.h"

namespace
{
TEST(GrowableBuffer, WritesAtTheEndAndReadsFrontToBack)
{
    GrowableBuffer buffer;
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (uint8_t)i;
    EXPECT_TRUE(buffer.WriteValue<int32_t>(-5));
    EXPECT_TRUE(buffer.WriteData(bytes.data(), bytes.size()));
    EXPECT_TRUE(buffer.WriteValue<double>(2.5));
    // Values are packed with no padding or length prefix, 4 + 1000 + 8 = 1012 bytes, so the reader
    // must ask for the same types and sizes in the same order.
    EXPECT_EQ(buffer.GetSize(), 4u + 1000u + 8u);

    int32_t first = 0;
    std::vector<uint8_t> middle(1000);
    double last = 0;
    EXPECT_TRUE(buffer.ReadValue(first));
    EXPECT_TRUE(buffer.ReadData(middle.data(), middle.size()));
    EXPECT_TRUE(buffer.ReadValue(last));
    EXPECT_EQ(first, -5);
    EXPECT_EQ(middle, bytes);
    EXPECT_EQ(last, 2.5);

    // Reading past the end fails and leaves the position alone.
    uint8_t extra = 0;
    EXPECT_FALSE(buffer.ReadValue(extra));
    EXPECT_EQ(buffer.GetReadPosition(), buffer.GetSize());
}
}
