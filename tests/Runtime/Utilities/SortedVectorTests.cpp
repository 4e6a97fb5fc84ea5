/*
 * Checks the containers that keep their elements sorted by key and hold each key once. The map
 * tests insert out of order and compare the whole contents, so both the order and the values are
 * verified. The set test supplies its own comparison, which then decides the order as well as
 * which keys are equal.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/Utilities/sorted_vector.h"
#include "Runtime/Utilities/vector_map.h"

namespace
{
typedef vector_map<int, char> Map;

// Copies the map into a plain vector so one EXPECT_EQ can compare keys, values and order together.
std::vector<std::pair<int, char> > Contents(const Map& map)
{
    return std::vector<std::pair<int, char> >(map.begin(), map.end());
}

TEST(VectorMap, InsertOneKeepsTheStoredValue)
{
    Map map;
    EXPECT_TRUE(map.insert_one(std::make_pair(5, 'x')).second);
    EXPECT_TRUE(map.insert_one(std::make_pair(1, 'y')).second);
    std::pair<Map::iterator, bool> again = map.insert_one(std::make_pair(5, 'z'));
    EXPECT_FALSE(again.second);
    // A refused insert returns the position of the element already there, with its value
    // unchanged.
    EXPECT_EQ(again.first->second, 'x');
    EXPECT_EQ(Contents(map), (std::vector<std::pair<int, char> >{{1, 'y'}, {5, 'x'}}));
}

TEST(VectorMap, FindOrInsertCountEraseAndLowerBound)
{
    Map map;
    // A missing key is added with a zero value and returned by reference. The reference is written
    // before the next insert, because an insert can move the elements and leave it dangling.
    char& value = map.find_or_insert(4);
    EXPECT_EQ(value, '\0');
    EXPECT_EQ(map.size(), 1u);
    value = 'q';
    map.find_or_insert(2) = 'p';
    map.find_or_insert(9) = 'r';
    EXPECT_EQ(map.find_or_insert(4), 'q');
    EXPECT_EQ(map.size(), 3u);

    EXPECT_EQ(map.count_one(2), 1u);
    EXPECT_EQ(map.count_one(3), 0u);
    // With keys 2, 4 and 9, the first key not below 3 is 4, and nothing reaches 10. find needs an
    // exact match, so 3 gives end() there.
    EXPECT_EQ(map.lower_bound(3)->first, 4);
    EXPECT_EQ(map.lower_bound(10), map.end());
    EXPECT_EQ(map.find(3), map.end());

    EXPECT_EQ(map.erase_one(3), 0u);
    EXPECT_EQ(map.erase_one(4), 1u);
    EXPECT_EQ(Contents(map), (std::vector<std::pair<int, char> >{{2, 'p'}, {9, 'r'}}));
    map.erase(map.begin(), map.end());
    EXPECT_TRUE(map.empty());
}

TEST(VectorMap, SortClearDuplicatesKeepsTheFirstPushed)
{
    Map map;
    // push_unsorted leaves keys out of order and doubled. Lookups rely on sorted keys, so
    // sort_clear_duplicates has to follow before the map is searched.
    map.push_unsorted(3, 'a');
    map.push_unsorted(1, 'b');
    map.push_unsorted(3, 'c');
    map.sort_clear_duplicates();
    EXPECT_EQ(Contents(map), (std::vector<std::pair<int, char> >{{1, 'b'}, {3, 'a'}}));
}

TEST(SortedVector, OrderedSetWithCustomComparison)
{
    // Two keys count as equal when neither is less than the other, so "beta" and "BETA" are the
    // same key here.
    struct CaseInsensitive
    {
        bool operator()(const std::string& a, const std::string& b) const { return StrICmp(a.c_str(), b.c_str()) < 0; }
    };
    sorted_vector<std::string, CaseInsensitive> set;
    EXPECT_TRUE(set.insert_one("beta").second);
    EXPECT_TRUE(set.insert_one("Alpha").second);
    EXPECT_FALSE(set.insert_one("BETA").second);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0], "Alpha");
    // The spelling inserted first is kept; the refused "BETA" does not replace it.
    EXPECT_EQ(set[1], "beta");
    EXPECT_EQ(set.count_one("ALPHA"), 1u);
    EXPECT_EQ(set.erase_one("alpha"), 1u);
    EXPECT_EQ(set.size(), 1u);
}
}
