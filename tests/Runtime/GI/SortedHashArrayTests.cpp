/*
 * Exercises a set of elements keyed by 128-bit hash that defers its sorting: pushes and removals
 * only mark it, and a later read such as size(), indexing or iteration sees it sorted and free of
 * duplicates. The tests cover that state, lookup, removal, the combined hash over the keys, and
 * the comparison of two sets into added and removed lists. Small helpers build elements from plain
 * integers, so expectations can be written as key lists.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/GI/GISceneManagerClient.h"
#include "Runtime/GI/SortedHashArray.h"
#include "Runtime/Utilities/SpookyV2.h"

namespace
{
Hash128 H(uint64_t first, uint64_t second = 0)
{
    Hash128 hash;
    hash.u64[0] = first;
    hash.u64[1] = second;
    return hash;
}

LightData L(uint64_t first, int id)
{
    LightData data;
    data.hash = H(first);
    data.instanceID = id;
    return data;
}

std::vector<uint64_t> Keys(SortedHashArray<LightData>& array)
{
    std::vector<uint64_t> keys;
    for (const LightData& data : array)
        keys.push_back(data.hash.u64[0]);
    return keys;
}

// Pushes the keys in the order given, unsorted and with duplicates kept, so the array still has
// that work ahead of it. Each instanceID is ten times its key, which lets a test check that the
// payload travelled with its hash.
SortedHashArray<LightData> Make(const std::vector<uint64_t>& keys)
{
    SortedHashArray<LightData> array;
    for (uint64_t key : keys)
        array.push_back(L(key, (int)key * 10));
    return array;
}
}

TEST(SortedHashArrayTest, SortDropsDuplicatesKeepingTheFirstAndOrdersByBothWords)
{
    SortedHashArray<LightData> array;
    array.push_back(L(5, 1));
    array.push_back(L(2, 2));
    array.push_back(L(5, 3));
    array.push_back(L(2, 4));
    LightData high;
    high.hash = H(1, 9);
    array.push_back(high);
    LightData low;
    low.hash = H(1, 3);
    array.push_back(low);
    EXPECT_TRUE(array.NeedsSort());
    // Six elements went in under four distinct hashes. Calling size() is what triggers the sort,
    // so NeedsSort() has to be checked before it as well as after.
    ASSERT_EQ(4u, array.size());
    EXPECT_FALSE(array.NeedsSort());
    EXPECT_EQ(H(1, 3), array[0].hash);
    EXPECT_EQ(H(1, 9), array[1].hash);
    // Key 2 was pushed with ids 2 and 4, key 5 with ids 1 and 3; the earlier push survives in both
    // cases.
    EXPECT_EQ(2, array[2].instanceID);
    EXPECT_EQ(1, array[3].instanceID);
    // The order of the first word is unsigned.
    SortedHashArray<Hash128> words;
    words.push_back(H(0x8000000000000000ull));
    words.push_back(H(1));
    EXPECT_EQ(H(1), words[0]);
}

TEST(SortedHashArrayTest, FindIsALowerBoundThatMustMatch)
{
    SortedHashArray<LightData> array = Make({ 30, 10, 20 });
    ASSERT_NE(array.end(), array.find(H(20)));
    EXPECT_EQ(200, array.find(H(20))->instanceID);
    // A lower bound for 15 lands on 20, so the hash found must still be compared. For 40 it lands
    // on the end, where there is nothing to compare.
    EXPECT_EQ(array.end(), array.find(H(15)));
    EXPECT_EQ(array.end(), array.find(H(40)));
    SortedHashArray<LightData> empty;
    EXPECT_EQ(empty.end(), empty.find(H(1)));
}

TEST(SortedHashArrayTest, RemoveOverwritesWithTheLastAndMarksTheArray)
{
    SortedHashArray<LightData> array = Make({ 10, 20, 30, 40 });
    // Clears the stale flag first, so the failed removal below can be seen to leave it clear.
    array.GetCombinedHash();
    EXPECT_FALSE(array.remove(H(25)));
    EXPECT_FALSE(array.IsCombinedHashStale());
    EXPECT_TRUE(array.remove(H(20)));
    EXPECT_TRUE(array.NeedsSort());
    EXPECT_TRUE(array.IsCombinedHashStale());
    // Unsorted until read: the last element took the removed one's place.
    ASSERT_EQ(3u, array.GetData().size());
    EXPECT_EQ(40u, array.GetData()[1].hash.u64[0]);
    EXPECT_EQ(std::vector<uint64_t>({ 10, 30, 40 }), Keys(array));
    EXPECT_TRUE(array.remove(H(40)));
    EXPECT_EQ(std::vector<uint64_t>({ 10, 30 }), Keys(array));
}

TEST(SortedHashArrayTest, CombinedHashChainsTheSortedKeysAndGoesStaleOnAnyChange)
{
    SortedHashArray<LightData> empty;
    EXPECT_EQ(Hash128(), empty.GetCombinedHash());

    SortedHashArray<LightData> array = Make({ 7, 3 });
    Hash128 expected;
    // Each round's output seeds the next, so order matters: 3 goes before 7 although they were
    // pushed the other way round. Only the 16 hash bytes are fed in, not instanceID.
    for (uint64_t key : { 3ull, 7ull })
    {
        const Hash128 hash = H(key);
        SpookyHash::Hash128(hash.u64, 16, &expected.u64[0], &expected.u64[1]);
    }
    EXPECT_EQ(expected, array.GetCombinedHash());
    EXPECT_FALSE(array.IsCombinedHashStale());

    array.push_back(L(9, 0));
    EXPECT_TRUE(array.IsCombinedHashStale());
    EXPECT_NE(expected, array.GetCombinedHash());
    // Taking 9 out again restores the earlier value, so the result depends on the keys present and
    // not on the history of edits.
    array.remove(H(9));
    EXPECT_EQ(expected, array.GetCombinedHash());

    // Sets of different element types compare by their keys.
    SortedHashArray<Hash128> keys;
    keys.push_back(H(7));
    keys.push_back(H(3));
    EXPECT_TRUE(keys == array);
}

TEST(SortedHashArrayTest, CompareHashesWalksBothSets)
{
    struct Case
    {
        std::vector<uint64_t> before, after, added, removed;
    };
    // In the fourth case 4 is the only shared key, so 1 and 9 are added and 2, 6 and 8 removed.
    // The lists are compared in order, so both outputs must come out ascending.
    const Case cases[] = {
        { {}, { 1, 2 }, { 1, 2 }, {} },
        { { 1, 2 }, {}, {}, { 1, 2 } },
        { { 1, 3, 5 }, { 2, 3, 6 }, { 2, 6 }, { 1, 5 } },
        { { 2, 4, 6, 8 }, { 1, 4, 9 }, { 1, 9 }, { 2, 6, 8 } },
        { { 5 }, { 1, 2, 3, 5, 7 }, { 1, 2, 3, 7 }, {} },
        { { 1, 2, 3 }, { 3 }, {}, { 1, 2 } },
    };
    for (const Case& c : cases)
    {
        SortedHashArray<LightData> before = Make(c.before), after = Make(c.after);
        JobArray<LightData, LightData> changes;
        const int count = CompareHashes(before, after, changes);
        EXPECT_EQ((int)(c.added.size() + c.removed.size()), count);
        std::vector<uint64_t> added, removed;
        for (const LightData& data : changes.added)
        {
            added.push_back(data.hash.u64[0]);
            EXPECT_EQ((int)data.hash.u64[0] * 10, data.instanceID); // copied whole
        }
        for (const LightData& data : changes.removed)
            removed.push_back(data.hash.u64[0]);
        EXPECT_EQ(c.added, added);
        EXPECT_EQ(c.removed, removed);

        // Applying the differences to the old set must reproduce the new one, judged by the
        // combined hash of the keys.
        ApplyJobArray(changes, before);
        EXPECT_EQ(after.GetCombinedHash(), before.GetCombinedHash());
    }
}

TEST(SortedHashArrayTest, CompareHashesOfEqualSetsLeavesTheOutputAlone)
{
    SortedHashArray<LightData> before = Make({ 3, 1 }), after = Make({ 1, 3, 3 });
    JobArray<LightData, LightData> changes;
    // A leftover entry shows that equal sets do not clear the output. The returned 0 signals no
    // change, not an empty list.
    changes.added.push_back(L(99, 1));
    EXPECT_EQ(0, CompareHashes(before, after, changes));
    ASSERT_EQ(1u, changes.added.size());
    EXPECT_EQ(99u, changes.added[0].hash.u64[0]);
    EXPECT_TRUE(changes.removed.empty());
}
