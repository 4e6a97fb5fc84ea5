#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/CommonString.h"
#include "Runtime/Utilities/CommonStringTable.h"
#include "Runtime/Utilities/ConstantString.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "tests/Runtime/Allocator/MemoryManagerTestFixture.h"

namespace
{
// Label 103 is the first custom slot: no allocator is installed there, so every request under it fails.
const MemLabelId kFailingLabel = 103;

class AllocationFailureTest : public ActiveMemoryManager
{
protected:
    void SetUp() override
    {
        ActiveMemoryManager::SetUp();
        CommonStringTable::StaticInitialize();
    }
    void TearDown() override { CommonStringTable::StaticCleanup(); }
};
}

// A text whose copy cannot be allocated leaves the string empty (logged) instead of writing through null.
TEST_F(AllocationFailureTest, ConstantStringWithoutMemoryIsEmpty)
{
    ConstantString kept("kept private text", kMemString);
    ASSERT_TRUE(kept.owns_memory());
    ConstantString s(kept);

    testing::internal::CaptureStdout();
    s.assign("a private text that cannot be stored", kFailingLabel);
    ConstantString built("another text without memory", kFailingLabel);
    std::string log = testing::internal::GetCapturedStdout();

    for (const ConstantString* c : { &s, &built })
    {
        EXPECT_STREQ(c->c_str(), "");
        EXPECT_FALSE(c->owns_memory());
    }
    EXPECT_NE(log.find("Could not allocate memory"), std::string::npos);
    EXPECT_NE(log.find("ConstantString"), std::string::npos);
    // The text shared before is still held by its other owner.
    EXPECT_STREQ(kept.c_str(), "kept private text");

    // Common strings need no memory.
    s.assign("m_Name", kFailingLabel);
    EXPECT_STREQ(s.c_str(), "m_Name");
}

// Inserting a range taken from the array itself: before, across and after the insertion point, with and without
// growth; the result matches a standard vector.
TEST_F(AllocationFailureTest, DynamicArrayInsertOfItsOwnRange)
{
    struct Case { size_t position; size_t first; size_t count; bool reserveFirst; };
    const Case cases[] = {
        { 5, 0, 3, false }, { 5, 1, 3, true },   // range before the insertion point
        { 3, 1, 4, false }, { 3, 2, 2, true },   // range across it
        { 2, 4, 3, false }, { 0, 5, 3, true },   // range after it
        { 8, 0, 8, false }, { 0, 0, 8, true },   // the whole array, at either end
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "at " << c.position << " from " << c.first << " count " << c.count);
        dynamic_array<int> a(kMemUtility);
        std::vector<int> expected;
        for (int i = 0; i < 8; ++i)
        {
            a.push_back(10 + i);
            expected.push_back(10 + i);
        }
        if (c.reserveFirst)
            a.reserve(32);
        size_t capacity = a.capacity();

        std::vector<int> range(expected.begin() + c.first, expected.begin() + c.first + c.count);
        expected.insert(expected.begin() + c.position, range.begin(), range.end());
        int* at = a.insert(a.begin() + c.position, a.begin() + c.first, a.begin() + c.first + c.count);

        EXPECT_EQ(at, a.begin() + c.position);
        EXPECT_EQ(std::vector<int>(a.begin(), a.end()), expected);
        EXPECT_EQ(a.capacity(), c.reserveFirst ? capacity : std::max<size_t>(2 * capacity, expected.size()));
    }
}
