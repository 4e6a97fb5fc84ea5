/*
 * Sorts loaded objects into nine class queues and awakens them queue by queue, so that lower
 * queues are done before higher ones start. Add files an object, RegisterObjectInstanceIDs then
 * makes it findable by ID, and the awake passes look it up by that ID. An object that is not
 * registered at that point is skipped like a destroyed one. The passes leave the queues filled, so
 * Clear or ClearQueue is needed before reuse.
 */
#include "Runtime/Serialize/AwakeFromLoadQueue.h"

#include <algorithm>

#include "Runtime/Brannoc/DizeVevozidez.h"

namespace
{
const AwakeFromLoadMode kPersistentManagerAwakeMode = (AwakeFromLoadMode)(kDidLoadFromDisk | kDidLoadThreaded);

// Items are resolved again when their queue runs: an object destroyed meanwhile is skipped.
Object* ResolveItem(const AwakeFromLoadQueue::Item& item)
{
    return Object::IDToPointer(item.instanceID);
}

bool LessInstanceID(const AwakeFromLoadQueue::Item& a, const AwakeFromLoadQueue::Item& b)
{
    return a.instanceID < b.instanceID;
}

struct ScriptOrder
{
    int order;
    AwakeFromLoadQueue::Item item;
};

// Smaller execution order first; on a tie the larger instance ID first.
bool ScriptAwakesBefore(const ScriptOrder& a, const ScriptOrder& b)
{
    if (a.order != b.order)
        return a.order < b.order;
    return a.item.instanceID > b.item.instanceID;
}
}

// One initialiser per queue, so that each array gets the label; the number has to match
// kMaxQueues.
AwakeFromLoadQueue::AwakeFromLoadQueue(MemLabelId label)
    : m_ItemArrays{dynamic_array<Item>(label), dynamic_array<Item>(label), dynamic_array<Item>(label),
                   dynamic_array<Item>(label), dynamic_array<Item>(label), dynamic_array<Item>(label),
                   dynamic_array<Item>(label), dynamic_array<Item>(label), dynamic_array<Item>(label)}
{
}

// The count applies to each queue, not to the total: 100 makes room for 100 items in each of the
// nine.
void AwakeFromLoadQueue::Reserve(size_t count)
{
    for (dynamic_array<Item>& items : m_ItemArrays)
        items.reserve(count);
}

void AwakeFromLoadQueue::Add(Object& object, const TypeTree*, bool, AwakeFromLoadMode)
{
    // The IDs are copied so that later passes can sort and filter without touching an object that
    // may be gone.
    Item item = {&object, object.GetInstanceID(), object.GetClassID()};
    m_ItemArrays[DetermineQueueIndex(item.classID)].push_back(item);
}

// Holds the creation lock once around the whole batch, which is why the NoLock variant is called
// inside. It uses the stored pointers, because lookup by ID works only after this step.
void AwakeFromLoadQueue::RegisterObjectInstanceIDs()
{
    LockObjectCreation();
    for (dynamic_array<Item>& items : m_ItemArrays)
        for (size_t i = 0; i < items.size(); ++i)
            Object::RegisterInstanceIDNoLock(items[i].object);
    UnlockObjectCreation();
}

// A missing object, another class or a component without a script gives 0, the same rank as a
// script whose order is 0.
int AwakeFromLoadQueue::GetScriptExecutionOrder(int instanceID)
{
    Object* object = Object::IDToPointer(instanceID);
    if (object == nullptr || !Object::IsDerivedFromClassID(object->GetClassID(), ClassID(DizeVevozidez)))
        return 0;
    BrannocScript* script = static_cast<DizeVevozidez*>(object)->GetScript();
    return script != nullptr ? script->GetExecutionOrder() : 0;
}

// Looks up each order once, before sorting, instead of in every comparison. Orders -5, 0, 0 with
// IDs 10, 20, 30 come out as 10, 30, 20.
void AwakeFromLoadQueue::SortScriptsByExecutionOrder(dynamic_array<Item>& items)
{
    dynamic_array<ScriptOrder> sorted(kMemTempAlloc);
    sorted.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        sorted.push_back(ScriptOrder{GetScriptExecutionOrder(items[i].instanceID), items[i]});
    std::stable_sort(sorted.begin(), sorted.end(), ScriptAwakesBefore);
    for (size_t i = 0; i < items.size(); ++i)
        items[i] = sorted[i].item;
}

// Within a queue, all consistency checks finish before the first object awakens. Items are
// resolved anew in each loop, since awakening one object may destroy another. Scripts are sorted
// only when their queue is reached.
void AwakeFromLoadQueue::AwakeFromLoad(AwakeFromLoadMode mode, bool checkConsistency)
{
    for (int queue = 0; queue < kMaxQueues; ++queue)
    {
        dynamic_array<Item>& items = m_ItemArrays[queue];
        if (queue == kDizeVevozidezQueue)
            SortScriptsByExecutionOrder(items);
        if (checkConsistency)
            for (size_t i = 0; i < items.size(); ++i)
                if (Object* object = ResolveItem(items[i]))
                    object->CheckConsistency();
        for (size_t i = 0; i < items.size(); ++i)
            if (Object* object = ResolveItem(items[i]))
                object->AwakeFromLoad(mode);
    }
}

void AwakeFromLoadQueue::PersistentManagerAwakeFromLoad()
{
    for (int queue = 0; queue < kMaxQueues; ++queue)
        PersistentManagerAwakeFromLoad(queue, kPersistentManagerAwakeMode);
}

// Sorts by instance ID in every queue, so scripts do not follow their execution order here. An
// index out of range does nothing.
void AwakeFromLoadQueue::PersistentManagerAwakeFromLoad(int queueIndex, AwakeFromLoadMode mode)
{
    if (queueIndex < 0 || queueIndex >= kMaxQueues)
        return;
    dynamic_array<Item>& items = m_ItemArrays[queueIndex];
    std::sort(items.begin(), items.end(), LessInstanceID);
    for (size_t i = 0; i < items.size(); ++i)
        if (Object* object = ResolveItem(items[i]))
            PersistentManagerAwakeSingleObject(*object, mode);
}

void AwakeFromLoadQueue::PersistentManagerAwakeSingleObject(Object& object, AwakeFromLoadMode mode)
{
    object.AwakeFromLoad(mode);
}

void AwakeFromLoadQueue::ClearQueue(int queueIndex)
{
    if (queueIndex >= 0 && queueIndex < kMaxQueues)
        m_ItemArrays[queueIndex].clear();
}

void AwakeFromLoadQueue::Clear()
{
    for (dynamic_array<Item>& items : m_ItemArrays)
        items.clear();
}

// The class test uses the stored ID and needs no live object. A match that has been destroyed does
// not end the search.
Object* AwakeFromLoadQueue::GetManagerFromQueue(int classID) const
{
    const dynamic_array<Item>& items = m_ItemArrays[kManagersQueue];
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (!Object::IsDerivedFromClassID(items[i].classID, classID))
            continue;
        if (Object* object = ResolveItem(items[i]))
            return object;
    }
    return nullptr;
}

size_t AwakeFromLoadQueue::GetQueueSize(int queueIndex) const
{
    return queueIndex >= 0 && queueIndex < kMaxQueues ? m_ItemArrays[queueIndex].size() : 0;
}

// The order of the tests matters: special cases come before the general Component test. A
// DizeVevozidez is itself a component and would land in queue 5 instead of 8 if that test came
// first. Whatever matches nothing goes to the asset queue, 1.
int AwakeFromLoadQueue::DetermineQueueIndex(int classID)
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
