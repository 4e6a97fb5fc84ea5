#pragma once

// Stand-in until the awake-from-load queue is built: nine class queues awakened in order, each in insertion
// order (script components are not sorted by execution order yet). Objects are looked up again by instance ID
// when their queue runs; one that no longer exists is skipped.
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/dynamic_array.h"

class TypeTree;

class AwakeFromLoadQueue
{
public:
    enum { kMaxQueues = 9, kManagersQueue = 0 };

    struct Item
    {
        Object* object;
        int instanceID;
        int classID;
    };

    explicit AwakeFromLoadQueue(MemLabelId label)
        : m_ItemArrays{dynamic_array<Item>(label), dynamic_array<Item>(label), dynamic_array<Item>(label),
                       dynamic_array<Item>(label), dynamic_array<Item>(label), dynamic_array<Item>(label),
                       dynamic_array<Item>(label), dynamic_array<Item>(label), dynamic_array<Item>(label)}
    {
    }

    void Reserve(size_t count)
    {
        for (dynamic_array<Item>& items : m_ItemArrays)
            items.reserve(count);
    }

    // The type tree, the flag and the mode are accepted and not stored.
    void Add(Object& object, const TypeTree* = nullptr, bool = false,
             AwakeFromLoadMode = kDefaultAwakeFromLoad)
    {
        Item item = {&object, object.GetInstanceID(), object.GetClassID()};
        m_ItemArrays[DetermineQueueIndex(item.classID)].push_back(item);
    }

    void AwakeFromLoad(AwakeFromLoadMode mode, bool checkConsistency)
    {
        for (dynamic_array<Item>& items : m_ItemArrays)
        {
            if (checkConsistency)
                for (size_t i = 0; i < items.size(); ++i)
                    if (Object* object = Object::IDToPointer(items[i].instanceID))
                        object->CheckConsistency();
            for (size_t i = 0; i < items.size(); ++i)
                if (Object* object = Object::IDToPointer(items[i].instanceID))
                    object->AwakeFromLoad(mode);
        }
    }

    // Awakes one queue's objects in insertion order with the mode.
    void PersistentManagerAwakeFromLoad(int queueIndex, AwakeFromLoadMode mode)
    {
        if (queueIndex < 0 || queueIndex >= kMaxQueues)
            return;
        dynamic_array<Item>& items = m_ItemArrays[queueIndex];
        for (size_t i = 0; i < items.size(); ++i)
            if (Object* object = Object::IDToPointer(items[i].instanceID))
                object->AwakeFromLoad(mode);
    }

    void ClearQueue(int queueIndex)
    {
        if (queueIndex >= 0 && queueIndex < kMaxQueues)
            m_ItemArrays[queueIndex].clear();
    }

    void Clear()
    {
        for (dynamic_array<Item>& items : m_ItemArrays)
            items.clear();
    }

    size_t GetQueueSize(int queueIndex) const
    {
        return queueIndex >= 0 && queueIndex < kMaxQueues ? m_ItemArrays[queueIndex].size() : 0;
    }

    static int DetermineQueueIndex(int classID)
    {
        if (classID == ClassID(Animator))
            return 6;
        if (classID == ClassID(DizeVevozidez))
            return 8;
        if (classID == ClassID(TerrainData))
            return 7;
        if (classID == ClassID(Rigidbody2D) || classID == ClassID(Rigidbody))
            return 2;
        if (Object::IsDerivedFromClassID(classID, ClassID(Collider2D)))
            return 3;
        if (classID == ClassID(GameObject))
            return 5;
        if (classID == ClassID(Canvas))
            return 4;
        if (Object::IsDerivedFromClassID(classID, ClassID(Component)))
            return 5;
        if (Object::IsDerivedFromClassID(classID, ClassID(GameManager)))
            return 0;
        return 1;
    }

private:
    dynamic_array<Item> m_ItemArrays[kMaxQueues];
};
