#pragma once

// One-frame renderers that draw an asset without a game object, and an asset's list of them.
// Stand-in: only what assets need to tell their one-frame renderers about (deletion, changed bounds).
#include "Runtime/Utilities/LinkedList.h"

enum IntermediateNotify
{
    kImNotifyAssetDeleted = 0,
    kImNotifyBoundsChanged = 1
};

class IntermediateRenderer
{
public:
    IntermediateRenderer() : m_AssetNode(this) {}
    virtual ~IntermediateRenderer() {}

    virtual void OnAssetDeleted() = 0;
    virtual void OnAssetBoundsChanged() {}

    // Links the renderer into the list of the asset it draws.
    ListNode<IntermediateRenderer>& GetAssetNode() { return m_AssetNode; }

private:
    ListNode<IntermediateRenderer> m_AssetNode;
};

class IntermediateUsers
{
public:
    ~IntermediateUsers() { Clear(); }

    void AddUser(ListNode<IntermediateRenderer>& node) { m_Users.push_back(node); }
    // 0: the asset was deleted, 1: its bounds changed; other kinds do nothing. Users may unlink themselves.
    void Notify(int kind)
    {
        if (kind != kImNotifyAssetDeleted && kind != kImNotifyBoundsChanged)
            return;
        SafeIterator<List<ListNode<IntermediateRenderer> > > it(m_Users);
        while (ListNode<IntermediateRenderer>* node = it.Next())
        {
            if (kind == kImNotifyAssetDeleted)
                node->GetData()->OnAssetDeleted();
            else
                node->GetData()->OnAssetBoundsChanged();
        }
    }
    void Clear() { m_Users.clear(); }
    bool empty() const { return m_Users.empty(); }

private:
    List<ListNode<IntermediateRenderer> > m_Users;
};
