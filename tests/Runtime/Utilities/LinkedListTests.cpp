/*
 * Checks a list whose links live inside the elements, so an element is in at most one list at a
 * time and pushing it again moves it. The list does not own its elements: they are locals or
 * fixture members here, and clearing only unlinks them. SafeIterator empties the list when it is
 * built and puts elements back as the walk goes on, which lets the loop body change the list
 * freely.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Utilities/LinkedList.h"

namespace
{
struct Item : public ListElement
{
    explicit Item(char n) : name(n) {}
    char name;
};

std::string Names(List<Item>& list)
{
    std::string names;
    for (Item& item : list)
        names += item.name;
    return names;
}

TEST(List, PushBackAndPushFrontRelink)
{
    Item a('a'), b('b'), c('c');
    List<Item> list;
    EXPECT_TRUE(list.empty());
    list.push_back(a);
    list.push_back(b);
    list.push_back(c);
    EXPECT_EQ(Names(list), "abc");

    list.push_back(c); // already last: unlinked and appended again
    EXPECT_EQ(Names(list), "abc");
    list.push_back(a);
    EXPECT_EQ(Names(list), "bca");
    list.push_front(b); // already first: nothing
    EXPECT_EQ(Names(list), "bca");
    list.push_front(a);
    EXPECT_EQ(Names(list), "abc");

    List<Item> other;
    other.push_back(b); // moves between lists
    EXPECT_EQ(Names(list), "ac");
    EXPECT_EQ(Names(other), "b");

    // The result tells whether the element was linked, so a second removal is harmless and returns
    // false.
    EXPECT_TRUE(b.RemoveFromList());
    EXPECT_FALSE(b.IsInList());
    EXPECT_FALSE(b.RemoveFromList());
    EXPECT_TRUE(other.empty());
    list.clear();
    EXPECT_FALSE(a.IsInList());
}

TEST(List, DestroyedElementLeavesItsList)
{
    List<Item> list;
    Item a('a');
    {
        Item b('b');
        list.push_back(a);
        list.push_back(b);
    }
    // The inner scope has ended, so the destructor of b must already have unlinked it; otherwise
    // this walk would follow a dead element.
    EXPECT_EQ(Names(list), "a");
    list.clear();
}

TEST(List, ListNodePointsBackToItsOwner)
{
    // A ListNode member lets a type join a list without deriving from ListElement; GetData() leads
    // back from the node to the object around it.
    struct Owner
    {
        Owner() : node(this) {}
        ListNode<Owner> node;
        int value = 3;
    };
    Owner owner;
    List<ListNode<Owner> > list;
    list.push_back(owner.node);
    EXPECT_EQ(list.front().GetData(), &owner);
    EXPECT_EQ(list.front().GetData()->value, 3);
    list.clear();
}

struct WalkTest : public ::testing::Test
{
    Item a{'a'}, b{'b'}, c{'c'}, d{'d'}, e{'e'};
    List<Item> list;
    void SetUp() override
    {
        for (Item* item : {&a, &b, &c, &d})
            list.push_back(*item);
    }
    void TearDown() override { list.clear(); }
};

TEST_F(WalkTest, VisitedElementsMayRemoveThemselvesAndOthersAndAddNewOnes)
{
    std::string visited;
    SafeIterator<List<Item> > it(list);
    EXPECT_TRUE(list.empty());
    while (Item* item = it.Next())
    {
        visited += item->name;
        EXPECT_EQ(it.GetCurrent(), item);
        if (item == &b)
        {
            b.RemoveFromList(); // the current element
            c.RemoveFromList(); // the next one, not yet visited
            list.push_back(e);  // not visited in this walk
        }
    }
    EXPECT_EQ(it.GetCurrent(), nullptr);
    EXPECT_EQ(visited, "abd");
    // Visited elements go back to the end of the list: a first, then e pushed while b was current,
    // then d. b and c stay out because they were removed.
    EXPECT_EQ(Names(list), "aed");
}

TEST_F(WalkTest, WalkStoppedEarlyReturnsTheRestToTheList)
{
    {
        // Only a and b are visited; the iterator's destructor at the end of this scope must put c
        // and d back behind them.
        SafeIterator<List<Item> > it(list);
        it.Next();
        it.Next();
    }
    EXPECT_EQ(Names(list), "abcd");
}

TEST(SafeIterator, EmptyList)
{
    List<Item> list;
    SafeIterator<List<Item> > it(list);
    EXPECT_EQ(it.Next(), nullptr);
}
}
