#pragma once

// Objects loaded together, awakened after all of them exist: nine class queues in dependency order (managers,
// assets, rigidbodies, 2D colliders, canvases, game objects and components, animators, terrain data, scripts).
#include <cstddef>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/dynamic_array.h"

class TypeTree;

class AwakeFromLoadQueue
{
public:
    enum { kMaxQueues = 9, kManagersQueue = 0, kAssetQueue = 1, kComponentsQueue = 5, kDizeVevozidezQueue = 8 };

    struct Item
    {
        Object* object;
        int instanceID;
        int classID;
    };

    explicit AwakeFromLoadQueue(MemLabelId label);

    // A capacity hint of count items per queue.
    void Reserve(size_t count);

    // The type tree, the flag and the mode are accepted and not stored.
    void Add(Object& object, const TypeTree* typeTree = nullptr, bool didSafeLoad = false,
             AwakeFromLoadMode awakeMode = kDefaultAwakeFromLoad);

    // Makes every queued object reachable by instance ID at once.
    void RegisterObjectInstanceIDs();

    // The loaders' pass: queue by queue, scripts by execution order.
    void AwakeFromLoad(AwakeFromLoadMode mode, bool checkConsistency);
    // The persistent manager's pass: every queue by ascending instance ID, mode 3.
    void PersistentManagerAwakeFromLoad();
    void PersistentManagerAwakeFromLoad(int queueIndex, AwakeFromLoadMode mode);
    static void PersistentManagerAwakeSingleObject(Object& object, AwakeFromLoadMode mode);

    void ClearQueue(int queueIndex);
    void Clear();

    size_t GetQueueSize(int queueIndex) const;
    // The first live manager of the managers queue whose class is classID or derives from it; null when none.
    Object* GetManagerFromQueue(int classID) const;
    const dynamic_array<Item>& GetItemArray(int queueIndex) const { return m_ItemArrays[queueIndex]; }

    static int DetermineQueueIndex(int classID);
    // The execution order of a script component's script; 0 for anything else.
    static int GetScriptExecutionOrder(int instanceID);

private:
    void SortScriptsByExecutionOrder(dynamic_array<Item>& items);

    dynamic_array<Item> m_ItemArrays[kMaxQueues];
};
