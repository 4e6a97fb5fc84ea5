/*
 * Destroys engine objects in batches, splitting each deletion in two: the committing thread
 * unregisters the objects, and a worker thread frees them. Objects are gathered in a batch whose
 * slots lie directly in the worker's stream; commit runs step 1 on them and submits the record,
 * and the worker runs step 2 on what it reads. Without a manager the same calls use a temporary
 * array, and commit does both steps itself. Hierarchies go through a first pass that tells and
 * counts, then a second that fills the batch. Each batch must be created, filled and committed in
 * that order.
 */
#include "Runtime/BaseClasses/BatchDelete.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// The worker receives a pointer to this whole struct and reads the stream inside it, so it has to
// stay alive until the thread has exited.
struct BatchDeleteManager
{
    Thread thread;
    ThreadedStreamBuffer stream;
};

// Null while no worker runs; batches created in that state are direct.
BatchDeleteManager* gBatchDeleteManager = nullptr;
BatchDeleteRecordObserver gRecordObserver = nullptr;

// Reads records in the order they were submitted: a count, then that many pointer slots. A count
// of 0 ends the loop, and only cleanup writes one, because creating an empty batch writes nothing.
void* BatchDeleteStep2Threaded(void* userData)
{
    ThreadedStreamBuffer& stream = static_cast<BatchDeleteManager*>(userData)->stream;
    for (;;)
    {
        uint32_t count = stream.ReadValueType<uint32_t>(kBatchDeleteRecordAlignment);
        if (count == 0)
        {
            stream.ReadReleaseData();
            break;
        }
        const void* slots = stream.GetReadDataPointer(count * sizeof(Object*), kBatchDeleteRecordAlignment);
        if (slots == nullptr)
            break;
        Object* const* objects = static_cast<Object* const*>(slots);
        if (gRecordObserver != nullptr)
            gRecordObserver(objects, count);
        // Null slots are normal: commit blanks the unused tail of a record and the objects that
        // are being held.
        for (uint32_t i = 0; i < count; ++i)
            if (objects[i] != nullptr)
                delete_object_internal_step2(objects[i]);
        // The slots are read in place, so their space is given back only after the last object in
        // them has been dealt with.
        stream.ReadReleaseData();
    }
    return nullptr;
}

// Null both for an empty child slot and for a child transform without a game object.
Korva::GameObject* ChildGameObject(Transform& transform, size_t index)
{
    Transform* child = transform.GetChildPtr(index);
    return child != nullptr ? child->GetGameObjectPtr() : nullptr;
}
}

// ---------------------------------------------------------------------------------------------------------------
// Batches

void SetBatchDeleteRecordObserver(BatchDeleteRecordObserver observer)
{
    gRecordObserver = observer;
}

// Opens a batch for up to count objects, capped at 256. A larger total needs no special care from
// the caller, since adding to a full batch opens the next: 600 objects become three records of 256
// slots, the last with 88 used and 168 null.
void CreateBatchDelete(BatchDelete& batch, unsigned long count)
{
    unsigned n = (unsigned)std::min<unsigned long>(count, kMaxBatchDeleteCount);
    batch.capacity = n;
    batch.count = 0;
    batch.objects = nullptr;
    // Fixed here for the life of the batch. Commit reaches the stream through the global, so a
    // batch that is not direct must be committed before the manager is cleaned up.
    batch.direct = gBatchDeleteManager == nullptr;
    if (n == 0)
        return;
    if (batch.direct)
    {
        batch.objects = static_cast<Object**>(KORVA_MALLOC(kMemTempAlloc, n * sizeof(Object*)));
        return;
    }
    ThreadedStreamBuffer& stream = gBatchDeleteManager->stream;
    // The count goes into the stream before anything is added, so it states the capacity and not
    // the number of objects; commit has to fill the difference with nulls.
    stream.WriteValueType<uint32_t>(n, kBatchDeleteRecordAlignment);
    batch.objects =
        static_cast<Object**>(stream.GetWriteDataPointer(n * sizeof(Object*), kBatchDeleteRecordAlignment));
}

void AddToBatchDeleteAndMakeUnpersistent(Object& object, BatchDelete& batch)
{
    if (object.IsPersistent())
        GetPersistentManager().MakeObjectUnpersistent(object.GetInstanceID(), kDestroyFromFile);
    // Also true for a batch created with a count of 0, which gets its first slots here.
    if (batch.count >= batch.capacity)
    {
        CommitBatchDelete(batch);
        CreateBatchDelete(batch, kMaxBatchDeleteCount);
    }
    if (batch.objects == nullptr)
    {
        // The stream refused the record (logged); free the object here rather than lose it.
        delete_object_internal(&object);
        return;
    }
    batch.objects[batch.count++] = &object;
}

void CommitBatchDelete(BatchDelete& batch)
{
    if (batch.objects == nullptr)
    {
        batch.capacity = batch.count = 0;
        return;
    }
    // Step 1 runs for the whole batch before step 2 starts on any of it, in both modes, so no
    // object is freed while another of the same batch is still being unregistered.
    LockObjectCreation();
    for (unsigned i = 0; i < batch.count; ++i)
        if (batch.objects[i] != nullptr)
        {
            delete_object_internal_step1(batch.objects[i]);
            // A held object has been through step 1 but must not be freed by this batch; blanking
            // its slot makes step 2 pass over it.
            if (HoldDeletedObject(batch.objects[i]))
                batch.objects[i] = nullptr;
        }
    // The worker reads as many slots as the record announced, so the unused ones must not keep
    // whatever the buffer held before.
    for (unsigned i = batch.count; i < batch.capacity; ++i)
        batch.objects[i] = nullptr;
    UnlockObjectCreation();

    if (batch.direct)
    {
        for (unsigned i = 0; i < batch.count; ++i)
            if (batch.objects[i] != nullptr)
                delete_object_internal_step2(batch.objects[i]);
        KORVA_FREE(kMemTempAlloc, batch.objects);
    }
    else
        gBatchDeleteManager->stream.WriteSubmitData();
    // With the fields reset, a second commit does nothing, and a further add starts a new batch.
    batch.objects = nullptr;
    batch.capacity = batch.count = 0;
}

void BatchDeleteObjectInternal(const int* instanceIDs, int count)
{
    if (instanceIDs == nullptr || count <= 0)
        return;
    dynamic_array<Object*> objects(kMemTempAlloc);
    // IDs without a live object are dropped here, so the batch is sized by what was found.
    for (int i = 0; i < count; ++i)
        if (Object* object = Object::IDToPointer(instanceIDs[i]))
            objects.push_back(object);
    if (objects.empty())
        return;
    // Objects unloaded here only leave memory: their file entries and instance IDs stay with the persistent
    // manager, so a reference to one reads it again.
    for (size_t i = 0; i < objects.size(); ++i)
        objects[i]->SetIsPersistent(false);
    BatchDelete batch;
    CreateBatchDelete(batch, objects.size());
    // With the persistent flag already cleared, the add skips its call that would destroy the file
    // entry.
    for (size_t i = 0; i < objects.size(); ++i)
        AddToBatchDeleteAndMakeUnpersistent(*objects[i], batch);
    CommitBatchDelete(batch);
}

void InitializeBatchDelete()
{
    if (gBatchDeleteManager != nullptr)
        return;
    // Works on a local pointer until everything has succeeded. If the stream or the thread fails,
    // the global stays null and deletion carries on in direct mode.
    BatchDeleteManager* manager = KORVA_NEW(BatchDeleteManager, kMemGarbageCollector)();
    if (!manager->stream.Create(ThreadedStreamBuffer::kModeThreaded, kBatchDeleteBufferSize))
    {
        KORVA_DELETE(manager, kMemGarbageCollector);
        return;
    }
    manager->thread.SetName("BatchDeleteObjects");
    manager->thread.SetPriority(kBelowNormalPriority);
    if (!manager->thread.Run(BatchDeleteStep2Threaded, manager, 0, -1))
    {
        manager->stream.Destroy();
        KORVA_DELETE(manager, kMemGarbageCollector);
        return;
    }
    // Set last, so that no batch writes to the stream before a thread is there to read it.
    gBatchDeleteManager = manager;
}

void CleanupBatchDelete()
{
    if (gBatchDeleteManager == nullptr)
        return;
    BatchDeleteManager* manager = gBatchDeleteManager;
    // The zero count queues behind all records submitted earlier, so the worker frees those first
    // and then leaves its loop. Only after the wait may the stream and the manager go.
    manager->stream.WriteValueType<uint32_t>(0, kBatchDeleteRecordAlignment);
    manager->stream.WriteSubmitData();
    manager->thread.WaitForExit();
    manager->stream.Destroy();
    gBatchDeleteManager = nullptr;
    KORVA_DELETE(manager, kMemGarbageCollector);
}

// ---------------------------------------------------------------------------------------------------------------
// Hierarchies

void PreDestroyRecursive(Korva::GameObject& gameObject, unsigned long* count)
{
    if (gameObject.IsActivating())
    {
        DebugStringToFile(kActivatingGameObjectMessage, 0, __FILE__, __LINE__, kError, gameObject.GetInstanceID());
        return;
    }
    // The callback and the destroy notice come before the children are visited, so a parent hears
    // of its destruction before its descendants do.
    InvokeDestroyedCallback(gameObject);
    gameObject.WillDestroyGameObject();
    *count += (unsigned long)gameObject.GetComponentCount() + 1;
    // Adds one for each game object plus its components: a root with 3 components and a child with
    // 2 give 4 + 3 = 7. The child count is read anew on each turn because entries can leave the
    // list during the walk.
    if (Transform* transform = gameObject.QueryComponentTransform())
        for (size_t i = 0; i < transform->GetChildrenCount();)
        {
            Korva::GameObject* child = ChildGameObject(*transform, i);
            // A child on a game object this walk already reached (stored data with two transforms on one game
            // object, one below the other) would make the walk loop: it is cut off, and goes with its game object.
            if (child != nullptr && child->IsDestroying())
            {
                Transform* childTransform = transform->GetChildPtr(i);
                transform->ClearChild(childTransform);
                // The child may name another transform as its parent; that link is left alone.
                if (childTransform->GetParent() == transform)
                    childTransform->SetParentInternal(nullptr);
                // The index stays put, as the next child has moved into the cleared place.
                continue;
            }
            if (child != nullptr)
                PreDestroyRecursive(*child, count);
            ++i;
        }
}

void DestroyGameObjectRecursive(Korva::GameObject& gameObject, BatchDelete& batch)
{
    // A game object in the middle of an activation change keeps its whole subtree, which the activation walk
    // may still be visiting; it is only cut off from the hierarchy being destroyed.
    if (gameObject.IsActivating())
    {
        if (Transform* transform = gameObject.QueryComponentTransform())
        {
            transform->RemoveFromParent(true);
            // The father is freed with this batch: the kept subtree must not point at it.
            transform->SetParentInternal(nullptr);
        }
        DebugStringToFile(kActivatingGameObjectMessage, 0, __FILE__, __LINE__, kError, gameObject.GetInstanceID());
        return;
    }
    if (Transform* transform = gameObject.QueryComponentTransform())
    {
        // Children leave the list as they are kept; walk a copy.
        dynamic_array<Korva::GameObject*> children(kMemTempAlloc);
        for (size_t i = 0; i < transform->GetChildrenCount(); ++i)
            if (Korva::GameObject* child = ChildGameObject(*transform, i))
                children.push_back(child);
        for (size_t i = 0; i < children.size(); ++i)
            DestroyGameObjectRecursive(*children[i], batch);
    }
    // The game object is added after its components and children because its component list is
    // still being read here, and a full batch can be committed, and its objects freed, in the
    // middle of this loop.
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        if (Korva::Component* component = gameObject.GetComponentPtrAtIndex(i))
            AddToBatchDeleteAndMakeUnpersistent(*component, batch);
    AddToBatchDeleteAndMakeUnpersistent(gameObject, batch);
}

void DestroyGameObjectHierarchy(Korva::GameObject& gameObject)
{
    // Deactivation and the telling pass come while the hierarchy is still whole; the root leaves
    // its parent only afterwards.
    gameObject.Deactivate(Korva::kWillDestroyGameObjectDeactivate);
    unsigned long count = 0;
    PreDestroyRecursive(gameObject, &count);
    if (Transform* transform = gameObject.QueryComponentTransform())
        transform->RemoveFromParent(true);
    // Zero only when the root itself was in an activation change, since any other root counts at
    // least itself.
    if (count == 0)
        return;
    BatchDelete batch;
    CreateBatchDelete(batch, count);
    DestroyGameObjectRecursive(gameObject, batch);
    CommitBatchDelete(batch);
}
