/*
 * Links objects both ways, so that a message reaches the partners of a list and a link can be
 * dropped without a search. An entry for a list holds the index of its counterpart there, while a
 * node keeps its list and index itself. Additions append and removals fill the gap with the last
 * entry, so each move must also correct the index held by the partner.
 */
#include "Runtime/BaseClasses/UserList.h"

#include <algorithm>
#include <cstdio>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Utilities/LogAssert.h"

void UserListNode::Clear()
{
    if (m_List == nullptr)
        return;
    // RemoveIndex does not touch the partner of the removed entry, so the node resets its own side
    // afterwards.
    m_List->RemoveIndex(m_Index);
    m_List = nullptr;
    m_Index = -1;
}

void UserList::AddUser(UserListNode& node)
{
    // Must come before the size is read: if the node is already in this list, unlinking shrinks
    // the array.
    node.Clear();
    node.m_List = this;
    node.m_Index = (int)m_Entries.size();
    Entry entry = { &node, -1 };
    m_Entries.push_back(entry);
}

void UserList::AddUser(UserList& other)
{
    if (&other == this)
    {
        ErrorString("A user list cannot be linked to itself");
        return;
    }
    int index = (int)m_Entries.size();
    // Each side stores the slot the other is about to fill: with 3 entries here and 5 there, this
    // one holds 5 and its counterpart 3.
    Entry here = { &other, (int)other.m_Entries.size() };
    m_Entries.push_back(here);
    Entry there = { this, index };
    other.m_Entries.push_back(there);
}

void UserList::RemoveIndex(int index)
{
    int last = (int)m_Entries.size() - 1;
    if (index < 0 || index > last)
    {
        char message[96];
        std::snprintf(message, sizeof(message), "UserList::RemoveIndex: index %d out of range", index);
        ErrorString(message);
        return;
    }
    if (index != last)
    {
        // Removing index 1 of five moves entry 4 into slot 1, and its partner's index changes from
        // 4 to 1.
        Entry moved = m_Entries[last];
        m_Entries[index] = moved;
        if (moved.indexInOther == -1)
            static_cast<UserListNode*>(moved.other)->m_Index = index;
        else
            static_cast<UserList*>(moved.other)->m_Entries[moved.indexInOther].indexInOther = index;
    }
    m_Entries.resize_initialized((size_t)last);
}

void UserList::Clear()
{
    // Unlinking a list partner may move its entries, and through them rewrite our back indices; every entry is
    // read afresh.
    for (size_t i = 0; i < m_Entries.size(); ++i)
    {
        Entry entry = m_Entries[i];
        if (entry.indexInOther == -1)
        {
            UserListNode* node = static_cast<UserListNode*>(entry.other);
            node->m_List = nullptr;
            node->m_Index = -1;
        }
        else
            static_cast<UserList*>(entry.other)->RemoveIndex(entry.indexInOther);
    }
    // Emptied only after the loop, so the slots that partners write to while unlinking still
    // exist.
    m_Entries.resize_initialized(0);
}

void UserList::SendMessage(const MessageIdentifier& message)
{
    MessageData data;
    SendMessage(message, data);
}

void UserList::SendMessage(const MessageIdentifier& message, MessageData& data)
{
    int index = (int)m_Entries.size() - 1;
    while (index >= 0)
    {
        if (Object* target = m_Entries[index].other->GetTarget())
            Korva::SendMessageDirect(*target, message, data);
        // Receivers may have shrunk the list: after index 6, with 3 entries left, the next is
        // min(5, 2) = 2. An emptied list gives -1 and ends the loop.
        index = std::min(index - 1, (int)m_Entries.size() - 1);
    }
}
