#pragma once

#include "Runtime/Utilities/dynamic_array.h"

class Object;
class UserList;
class MessageIdentifier;
struct MessageData;

// Two-way links between objects: a list links to nodes and to other lists, and every link has its back
// reference in the partner, so either side unlinks itself in constant time.
class UserListBase
{
public:
    // A link to a partner: a node (indexInOther -1) or a list (the index of the back entry in its array).
    struct Entry
    {
        UserListBase* other;
        int indexInOther;
    };

    explicit UserListBase(Object* target) : m_Target(target) {}
    Object* GetTarget() const { return m_Target; }

protected:
    Object* m_Target;
};

// Linked into at most one list.
class UserListNode : public UserListBase
{
public:
    explicit UserListNode(Object* target) : UserListBase(target), m_List(nullptr), m_Index(-1) {}
    ~UserListNode() { Clear(); }

    bool IsInList() const { return m_List != nullptr; }
    UserList* GetList() const { return m_List; }
    int GetIndex() const { return m_Index; }
    void Clear();

private:
    friend class UserList;

    UserListNode(const UserListNode&) = delete;
    UserListNode& operator=(const UserListNode&) = delete;

    UserList* m_List;
    int m_Index;
};

class UserList : public UserListBase
{
public:
    explicit UserList(Object* target) : UserListBase(target) {}
    ~UserList() { Clear(); }

    // Moves the node here from any list it is in.
    void AddUser(UserListNode& node);
    // Links the two lists both ways.
    void AddUser(UserList& other);
    // Drops entry i; the last entry moves into its place and its partner learns the new index.
    void RemoveIndex(int index);
    // Unlinks every partner, then empties the list.
    void Clear();
    void Reserve(size_t count) { m_Entries.reserve(count); }

    // Sends the message to the owner of every partner, last entry first; receivers may unlink themselves or
    // others.
    void SendMessage(const MessageIdentifier& message);
    void SendMessage(const MessageIdentifier& message, MessageData& data);

    size_t size() const { return m_Entries.size(); }
    const Entry& GetEntry(size_t index) const { return m_Entries[index]; }

private:
    UserList(const UserList&) = delete;
    UserList& operator=(const UserList&) = delete;

    dynamic_array<Entry> m_Entries;
};
