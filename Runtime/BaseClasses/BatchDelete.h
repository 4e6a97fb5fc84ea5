#pragma once

#include <cstdint>

class Object;
namespace Korva
{
class GameObject;
}

// At most this many objects in one record of the deletion stream.
const unsigned kMaxBatchDeleteCount = 256;
// Size of the ring between the main thread and the deletion thread.
const unsigned kBatchDeleteBufferSize = 0x80000;
// The record count sits in a pointer-sized slot so the object pointers after it stay aligned.
const unsigned kBatchDeleteRecordAlignment = alignof(void*);

// One batch being filled. Its slots lie in the stream's write area, or on the heap when no deletion thread
// runs (the objects are then freed when committed).
struct BatchDelete
{
    unsigned capacity = 0;
    unsigned count = 0;
    Object** objects = nullptr;
    bool direct = false;
};

void CreateBatchDelete(BatchDelete& batch, unsigned long count);

// Shown each record the deletion thread reads (null slots included), on that thread, before its objects are
// freed. Set or clear it only while no deletion thread runs; tests watch the records through it.
typedef void (*BatchDeleteRecordObserver)(Object* const* objects, uint32_t count);
void SetBatchDeleteRecordObserver(BatchDeleteRecordObserver observer);
// Stored objects lose their persistence first; a full batch is committed and a new one of 256 begun.
void AddToBatchDeleteAndMakeUnpersistent(Object& object, BatchDelete& batch);
// Unregisters the batch's objects under the object-creation lock and hands the record to the deletion thread.
void CommitBatchDelete(BatchDelete& batch);
// Destroys the live objects among the instance IDs (the unloading of unused assets); stored ones stay in their
// files under the same instance IDs.
void BatchDeleteObjectInternal(const int* instanceIDs, int count);

void InitializeBatchDelete();
// Returns once every committed batch was freed.
void CleanupBatchDelete();

// Deactivates, tells and unregisters the hierarchy; its memory is freed on the deletion thread.
void DestroyGameObjectHierarchy(Korva::GameObject& gameObject);
void PreDestroyRecursive(Korva::GameObject& gameObject, unsigned long* count);
void DestroyGameObjectRecursive(Korva::GameObject& gameObject, BatchDelete& batch);
