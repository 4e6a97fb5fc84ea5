/*
 * Tests the two-way links between user lists and their partners, which are either single nodes or
 * other lists. The tests add, move, remove and destroy partners, then check sizes and positions.
 * ExpectConsistent walks a list and follows each entry to its partner and back, so a stale index
 * left by a removal shows up.
 */
#include <gtest/gtest.h>

#include "ObjectTestSupport.h"
#include "Runtime/BaseClasses/UserList.h"

namespace
{
// Every link must have its back reference in the partner.
void ExpectConsistent(const UserList& list)
{
    for (size_t i = 0; i < list.size(); ++i)
    {
        const UserListBase::Entry& entry = list.GetEntry(i);
        // An index of -1 marks a node partner, which stores its own list and position. Otherwise
        // the partner is a list and the value is the slot of the back entry there.
        if (entry.indexInOther == -1)
        {
            const UserListNode* node = static_cast<const UserListNode*>(entry.other);
            EXPECT_EQ(node->GetList(), &list);
            EXPECT_EQ(node->GetIndex(), (int)i);
        }
        else
        {
            const UserList* other = static_cast<const UserList*>(entry.other);
            // Asserted before the lookups below, which would otherwise read past the partner's
            // end.
            ASSERT_LT((size_t)entry.indexInOther, other->size());
            EXPECT_EQ(other->GetEntry(entry.indexInOther).other, &list);
            EXPECT_EQ(other->GetEntry(entry.indexInOther).indexInOther, (int)i);
        }
    }
}

TEST(UserList, MovingANodeFillsTheHoleWithTheLastEntry)
{
    UserList a(nullptr), b(nullptr);
    UserListNode n0(nullptr), n1(nullptr), n2(nullptr);
    a.AddUser(n0);
    a.AddUser(n1);
    a.AddUser(n2);

    // Adding n0 to b takes it out of a. There a goes from n0, n1, n2 to n2, n1: the last entry
    // drops from index 2 into hole 0 and n1 stays at 1.
    b.AddUser(n0);
    EXPECT_EQ(n0.GetList(), &b);
    EXPECT_EQ(n0.GetIndex(), 0);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a.GetEntry(0).other, &n2);
    EXPECT_EQ(n2.GetIndex(), 0);
    EXPECT_EQ(n1.GetIndex(), 1);
    ExpectConsistent(a);
    ExpectConsistent(b);

    // Now n2 leaves slot 0 of a, and n1 moves from 1 to 0.
    n2.Clear();
    EXPECT_FALSE(n2.IsInList());
    EXPECT_EQ(n2.GetIndex(), -1);
    EXPECT_EQ(n1.GetIndex(), 0);
    ExpectConsistent(a);
}

TEST(UserList, ListToListLinksKnowTheirBackEntries)
{
    UserList a(nullptr), b(nullptr), c(nullptr);
    UserListNode node(nullptr);
    a.AddUser(node);
    a.AddUser(b);
    c.AddUser(b);
    // Afterwards a holds node, b, b and b holds a, c, a. The two links between them pair slot 1 of
    // a with slot 0 of b, and slot 2 with slot 2.
    b.AddUser(a); // a second link between the same pair
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    ExpectConsistent(a);
    ExpectConsistent(b);
    ExpectConsistent(c);

    // Removing a list entry moves the partner's last entry and fixes its back reference.
    b.RemoveIndex(0);
    ExpectConsistent(b);
    ExpectConsistent(c);
}

TEST(UserList, ClearingOneOfTwoLinkedListsLeavesTheOtherEmpty)
{
    UserList a(nullptr), b(nullptr);
    UserListNode node(nullptr);
    a.AddUser(b);
    b.AddUser(node);
    a.AddUser(b);
    // Here b holds a, node, a. Clearing a must take out both of its entries in b and leave node
    // alone.
    a.Clear();
    EXPECT_EQ(a.size(), 0u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b.GetEntry(0).other, &node);
    ExpectConsistent(b);

    a.AddUser(b);
    b.Clear();
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_FALSE(node.IsInList());
}

TEST(UserList, DestroyedPartnersUnlinkThemselves)
{
    UserList list(nullptr);
    {
        UserListNode node(nullptr);
        UserList other(nullptr);
        list.AddUser(node);
        list.AddUser(other);
    }
    EXPECT_EQ(list.size(), 0u);

    UserListNode survivor(nullptr);
    {
        UserList shortLived(nullptr);
        shortLived.AddUser(survivor);
    }
    EXPECT_FALSE(survivor.IsInList());
}

TEST(UserList, BadRequestsChangeNothing)
{
    LogRecorder log;
    UserList list(nullptr);
    UserListNode node(nullptr);
    list.AddUser(node);
    // A list can't be linked to itself. This call and the two out-of-range removals log one entry
    // apiece, which makes the three counted below.
    list.AddUser(list);
    list.RemoveIndex(5);
    list.RemoveIndex(-1);
    ASSERT_EQ(list.size(), 1u);
    ExpectConsistent(list);
    EXPECT_EQ(log.Entries().size(), 3u);
}
}
