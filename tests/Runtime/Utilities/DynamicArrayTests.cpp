/*
 * Pins down how dynamic_array grows, when it owns its memory and how it copies, using only its
 * public calls. Capacities are compared as exact numbers, so a change from doubling to exact
 * growth, or back, fails here even when the elements stay right. Contents are compared through a
 * std::vector copy, and data pointers tell whether a block was replaced or kept. Every test builds
 * its own arrays and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
std::vector<int> Contents(const dynamic_array<int>& a)
{
    return std::vector<int>(a.begin(), a.end());
}

TEST(DynamicArray, StartsEmptyAndPushBackDoublesFromOne)
{
    dynamic_array<int> a(kMemUtility);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(a.get_memory_label(), kMemUtility);

    // Growth happens only when size equals capacity: from 0 to 1, then by doubling. The fifth push
    // takes 4 to 8 and the ninth takes 8 to 16; the pushes between leave the capacity alone.
    const size_t expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    for (int i = 0; i < 9; ++i)
    {
        a.push_back(i);
        EXPECT_EQ(a.capacity(), expected[i]) << "after " << i + 1 << " elements";
    }
    EXPECT_EQ(Contents(a), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

    dynamic_array<int> byDefault;
    EXPECT_EQ(byDefault.get_memory_label(), kMemDynamicArray);
}

TEST(DynamicArray, ExternalMemoryIsCopiedOnGrowthAndNeverFreed)
{
    int external[3] = {10, 20, 30};
    dynamic_array<int> a(kMemUtility);
    // With an element pushed first, assign_external has to replace a block the array already owns,
    // not just fill an empty array.
    a.push_back(1);
    a.assign_external(external, external + 3);
    EXPECT_FALSE(a.owns_data());
    EXPECT_EQ(a.data(), external);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(a.capacity(), 3u);

    // Size and capacity are both 3, so this push must reallocate: 2 x 3 gives 6, the borrowed
    // values are copied over and 40 goes only into the new block.
    a.push_back(40);
    EXPECT_TRUE(a.owns_data());
    EXPECT_NE(a.data(), external);
    EXPECT_EQ(a.capacity(), 6u);
    EXPECT_EQ(Contents(a), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(external[2], 30);

    // clear() of an external array only drops it; the destructor does not touch it either.
    dynamic_array<int> b(kMemUtility);
    b.assign_external(external, external + 2);
    b.clear();
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.capacity(), 0u);
    // After clear() the same block can be borrowed again. reserve(10) exceeds the borrowed
    // capacity of 2, so it moves the two values into owned memory.
    b.assign_external(external, external + 2);
    b.reserve(10);
    EXPECT_TRUE(b.owns_data());
    EXPECT_EQ(Contents(b), (std::vector<int>{10, 20}));
}

TEST(DynamicArray, CopyReservesExactlySizeAndKeepsLabel)
{
    dynamic_array<int> a(kMemUtility);
    for (int i = 0; i < 5; ++i)
        a.push_back(i);
    // Five elements in eight slots make the two numbers differ, so the copy shows that it follows
    // the size and not the source's capacity.
    ASSERT_EQ(a.capacity(), 8u);

    dynamic_array<int> b(a);
    EXPECT_EQ(b.capacity(), 5u);
    EXPECT_EQ(b.get_memory_label(), kMemUtility);
    EXPECT_EQ(Contents(b), Contents(a));
    EXPECT_NE(b.data(), a.data());

    // Copying an empty array must not allocate, so the copy has a null pointer too.
    dynamic_array<int> empty(kMemUtility);
    dynamic_array<int> emptyCopy(empty);
    EXPECT_EQ(emptyCopy.data(), nullptr);
    EXPECT_EQ(emptyCopy.capacity(), 0u);
}

TEST(DynamicArray, AssignmentCopiesElementsKeepsOwnLabelAndIgnoresSelf)
{
    dynamic_array<int> a(kMemUtility);
    a.push_back(1);
    a.push_back(2);
    a.push_back(3);
    const int* before = a.data();
    // Going through a reference avoids compiler warnings about a plain a = a. The unchanged data
    // pointer then shows that self-assignment neither freed nor replaced the block.
    dynamic_array<int>& self = a;
    a = self;
    EXPECT_EQ(a.data(), before);
    EXPECT_EQ(Contents(a), (std::vector<int>{1, 2, 3}));

    // The target has a different label from the source, so a label copied along with the elements
    // would be noticed.
    dynamic_array<int> b(kMemString);
    b = a;
    EXPECT_EQ(b.get_memory_label(), kMemString);
    EXPECT_EQ(b.capacity(), 3u); // assign reserves the count, no doubling
    EXPECT_EQ(Contents(b), (std::vector<int>{1, 2, 3}));
}

TEST(DynamicArray, ResizeInitializedGrowth)
{
    // Each case starts from size and capacity 4. Doubling gives 8, which is enough for 5 but not
    // for 9, so the latter gets exactly 9 slots.
    struct Case { bool doubleOnGrow; size_t newSize; size_t capacity; };
    const Case cases[] = {
        {true, 5, 8},   // doubled when that is enough
        {false, 5, 5},  // exactly the size otherwise
        {true, 9, 9},   // more than double: the size
        {true, 3, 4},   // fits: no reallocation
    };
    for (const Case& c : cases)
    {
        dynamic_array<int> a(kMemUtility);
        // Doubling a capacity of 0 still gives 0, so this first growth ends at exactly 4 slots
        // whether or not doubling is the default.
        a.resize_initialized(4, 7);
        ASSERT_EQ(a.capacity(), 4u);
        a.resize_initialized(c.newSize, 9, c.doubleOnGrow);
        EXPECT_EQ(a.size(), c.newSize);
        EXPECT_EQ(a.capacity(), c.capacity) << c.newSize << (c.doubleOnGrow ? " doubling" : "");
        // The fill value reaches only slots added by the second call: indexes 0 to 3 keep 7 and
        // later ones hold 9.
        for (size_t i = 0; i < c.newSize; ++i)
            EXPECT_EQ(a[i], i < 4 ? 7 : 9);
    }
}

TEST(DynamicArray, ResizeUninitializedGrowsToExactlyTheSizeAndKeepsElements)
{
    dynamic_array<int> a(kMemUtility);
    a.resize_initialized(3, 5);
    // Slots 3 to 5 have no defined value after this call, so only an old element is read back.
    a.resize_uninitialized(6);
    EXPECT_EQ(a.size(), 6u);
    EXPECT_EQ(a.capacity(), 6u);
    EXPECT_EQ(a[2], 5);
    a.resize_uninitialized(2);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a.capacity(), 6u);

    // Growing an array over external memory copies it out; the external block stays as it was.
    int block[3] = {1, 2, 3};
    dynamic_array<int> b(kMemUtility);
    b.assign_external(block, block + 3);
    // Shrinking stays inside the borrowed block. It also cuts the size to 2, so the growth to 4
    // carries over only two elements and slots 2 and 3 must not be read.
    b.resize_uninitialized(2);
    EXPECT_FALSE(b.owns_data());
    b.resize_uninitialized(4);
    EXPECT_TRUE(b.owns_data());
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 2);
    b[0] = 9;
    EXPECT_EQ(block[0], 1);
}

TEST(DynamicArray, InsertInTheMiddle)
{
    dynamic_array<int> a(kMemUtility);
    const int start[] = {1, 2, 5};
    a.assign(start, start + 3);
    ASSERT_EQ(a.capacity(), 3u);

    const int middle[] = {3, 4};
    int* at = a.insert(a.begin() + 2, middle, middle + 2);
    // begin() is fetched again because the insertion moved the elements to a new block, leaving
    // older iterators invalid.
    EXPECT_EQ(at, a.begin() + 2);
    EXPECT_EQ(Contents(a), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(a.capacity(), 6u); // max(2 x capacity, new size)

    const int many[] = {6, 7, 8, 9, 10, 11, 12, 13};
    // The new size is 5 + 8 = 13, more than twice the capacity of 6, so the array gets exactly 13
    // slots.
    a.insert(a.end(), many, many + 8);
    EXPECT_EQ(a.size(), 13u);
    EXPECT_EQ(a.capacity(), 13u);

    // A range taken from the array itself survives the reallocation.
    dynamic_array<int> b(kMemUtility);
    b.assign(start, start + 3);
    b.insert(b.begin(), b.begin(), b.end());
    EXPECT_EQ(Contents(b), (std::vector<int>{1, 2, 5, 1, 2, 5}));
}

TEST(DynamicArray, PushBackOfOwnElementWhileGrowing)
{
    dynamic_array<int> a(kMemUtility);
    a.push_back(11);
    a.push_back(22);
    ASSERT_EQ(a.size(), a.capacity());
    // The argument refers to a slot in the very block that growth replaces, so its value must be
    // read before that block is released.
    a.push_back(a[0]);
    EXPECT_EQ(Contents(a), (std::vector<int>{11, 22, 11}));
}

TEST(DynamicArray, PushBackConstructShrinkAndClear)
{
    struct Item
    {
        int a = 5;
        float b = 1.5f;
    };
    dynamic_array<Item> items(kMemUtility);
    // Both defaults come from the member initializers, so the new slot must really be constructed;
    // raw memory would not hold 5 and 1.5.
    Item& item = items.push_back_construct();
    EXPECT_EQ(item.a, 5);
    EXPECT_EQ(item.b, 1.5f);

    dynamic_array<int> a(kMemUtility);
    for (int i = 0; i < 5; ++i)
        a.push_back(i);
    a.shrink_to_fit();
    EXPECT_EQ(a.capacity(), 5u);
    EXPECT_EQ(Contents(a), (std::vector<int>{0, 1, 2, 3, 4}));
    // Unlike std::vector::clear(), this gives the memory back as well, so pointer and capacity
    // return to their initial state.
    a.clear();
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 0u);
}

// EXPECT_DEATH matches its pattern against stderr, so the message has to be written there before
// the program stops.
bool ConsoleToStderr(LogType, const char* format, va_list args)
{
    vfprintf(stderr, format, args);
    return false;
}

TEST(DynamicArrayDeathTest, MoreThanThirtyOneBitsOfElementsStopsTheProgram)
{
    // The statement runs in a child process, so the handler set there does not leak into other
    // tests. 0x80000000 is 2147483648, one more than 31 bits can hold; with char elements the
    // count equals the byte count.
    EXPECT_DEATH(
        {
            SetLogEntryHandler(ConsoleToStderr);
            dynamic_array<char> a(kMemUtility);
            a.reserve(0x80000000u);
        },
        "dynamic_array cannot hold 2147483648 elements");
}
}
