#pragma once

#include <cstddef>

// Intrusive circular doubly linked list. A listed object derives from ListElement, or holds a ListNode that
// points back to it. Links are null while the element is in no list.
class ListElement
{
public:
    ListElement() : m_Prev(nullptr), m_Next(nullptr) {}
    // A copy is in no list.
    ListElement(const ListElement&) : m_Prev(nullptr), m_Next(nullptr) {}
    ListElement& operator=(const ListElement&) { return *this; }
    // An element destroyed while listed leaves its list.
    ~ListElement() { RemoveFromList(); }

    bool IsInList() const { return m_Prev != nullptr; }

    // Joins the neighbours and clears the links; false when the element was in no list.
    bool RemoveFromList()
    {
        if (!IsInList())
            return false;
        m_Prev->m_Next = m_Next;
        m_Next->m_Prev = m_Prev;
        m_Prev = nullptr;
        m_Next = nullptr;
        return true;
    }

    ListElement* GetPrev() const { return m_Prev; }
    ListElement* GetNext() const { return m_Next; }

private:
    // Links this (unlisted) element in before pos.
    void InsertBefore(ListElement* pos)
    {
        m_Prev = pos->m_Prev;
        m_Next = pos;
        m_Prev->m_Next = this;
        pos->m_Prev = this;
    }

    ListElement* m_Prev;
    ListElement* m_Next;

    template<class T> friend class List;
    template<class L> friend class SafeIterator;
};

// A list node that lives inside its owner.
template<class T>
class ListNode : public ListElement
{
public:
    explicit ListNode(T* data = nullptr) : m_Data(data) {}
    T* GetData() const { return m_Data; }
    void SetData(T* data) { m_Data = data; }

private:
    T* m_Data;
};

template<class T>
class ListIterator
{
public:
    explicit ListIterator(ListElement* node = nullptr) : m_Node(node) {}
    T& operator*() const { return static_cast<T&>(*m_Node); }
    T* operator->() const { return static_cast<T*>(m_Node); }
    ListIterator& operator++()
    {
        m_Node = m_Node->GetNext();
        return *this;
    }
    ListIterator& operator--()
    {
        m_Node = m_Node->GetPrev();
        return *this;
    }
    bool operator==(const ListIterator& other) const { return m_Node == other.m_Node; }
    bool operator!=(const ListIterator& other) const { return m_Node != other.m_Node; }
    ListElement* GetNode() const { return m_Node; }

private:
    ListElement* m_Node;
};

// T derives from ListElement (a ListNode<Owner> or the listed class itself). The list holds a sentinel that
// points to itself both ways while the list is empty.
template<class T>
class List
{
public:
    typedef T value_type;
    typedef ListIterator<T> iterator;

    List() { m_Root.m_Prev = m_Root.m_Next = &m_Root; }
    // Clears the sentinel's links only; the elements must have left the list before.
    ~List() { m_Root.m_Prev = m_Root.m_Next = nullptr; }
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    bool empty() const { return m_Root.m_Next == &m_Root; }
    size_t size_slow() const
    {
        size_t count = 0;
        for (const ListElement* e = m_Root.m_Next; e != &m_Root; e = e->m_Next)
            ++count;
        return count;
    }

    iterator begin() { return iterator(m_Root.m_Next); }
    iterator end() { return iterator(&m_Root); }
    T& front() { return static_cast<T&>(*m_Root.m_Next); }
    T& back() { return static_cast<T&>(*m_Root.m_Prev); }

    // Unlinks node from any list, then appends it.
    void push_back(T& node)
    {
        ListElement* element = &node;
        if (element == &m_Root)
            return;
        element->RemoveFromList();
        element->InsertBefore(&m_Root);
    }

    // Unlinks node from any list, then puts it first; nothing when it is first already.
    void push_front(T& node)
    {
        ListElement* element = &node;
        if (element == &m_Root || element == m_Root.m_Next)
            return;
        element->RemoveFromList();
        element->InsertBefore(m_Root.m_Next);
    }

    // Unlinks every element.
    void clear()
    {
        while (!empty())
            m_Root.m_Next->RemoveFromList();
    }

private:
    ListElement m_Root;

    template<class L> friend class SafeIterator;
};

// Walks a list while the visited elements may remove themselves or elements not yet visited and may add
// elements (which are not visited in this walk). The elements wait in the iterator's own ring and return to
// the list one by one as they are visited.
template<class L>
class SafeIterator
{
public:
    typedef typename L::value_type ElementType;

    explicit SafeIterator(L& list) : m_List(list), m_Current(nullptr)
    {
        if (list.empty())
        {
            m_Ring.m_Prev = m_Ring.m_Next = &m_Ring;
            return;
        }
        ListElement& root = list.m_Root;
        m_Ring.m_Next = root.m_Next;
        m_Ring.m_Prev = root.m_Prev;
        m_Ring.m_Next->m_Prev = &m_Ring;
        m_Ring.m_Prev->m_Next = &m_Ring;
        root.m_Prev = root.m_Next = &root;
    }

    // A walk stopped early puts the unvisited elements back at the end of the list.
    ~SafeIterator()
    {
        while (m_Ring.m_Next != &m_Ring)
        {
            ListElement* element = m_Ring.m_Next;
            element->RemoveFromList();
            element->InsertBefore(&m_List.m_Root);
        }
        m_Ring.m_Prev = m_Ring.m_Next = nullptr;
    }

    SafeIterator(const SafeIterator&) = delete;
    SafeIterator& operator=(const SafeIterator&) = delete;

    // The next element, moved back into the list; null when the walk is over.
    ElementType* Next()
    {
        if (m_Ring.m_Next == &m_Ring)
        {
            m_Current = nullptr;
            return nullptr;
        }
        ListElement* element = m_Ring.m_Next;
        element->RemoveFromList();
        element->InsertBefore(&m_List.m_Root);
        m_Current = element;
        return static_cast<ElementType*>(element);
    }

    ElementType* GetCurrent() const { return static_cast<ElementType*>(m_Current); }

private:
    ListElement m_Ring;
    L& m_List;
    ListElement* m_Current;
};
