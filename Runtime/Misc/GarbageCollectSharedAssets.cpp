/*
 * A mark-and-sweep over the loaded objects: it lists them, picks roots, follows references from
 * there and deletes in one batch what stayed unmarked. Scene game objects, scene transforms and
 * bundles leave the list first, so they are neither scanned nor deleted. The walk works with
 * indices into that list, so the map from instance ID to index is built after the list has
 * settled. Roots and managers enter a shared queue, references found while scanning enter the
 * thread state's local queue, and marking ends when both are empty.
 */
#include "Runtime/Misc/GarbageCollectSharedAssets.h"

#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/BatchDelete.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ProfileTime.h"

namespace
{
double ElapsedMs(uint64_t startTicks)
{
    // The division takes nanoseconds to milliseconds: 2500000 becomes 2.5.
    return (double)GetProfileTime(GetProfileTicks() - startTicks) / 1000000.0;
}

int CountLiveObjects()
{
    // Without an output list the call is used for its count alone.
    return Object::FindAllDerivedObjects(ClassID(Object), nullptr, false);
}

void MarkEntry(GarbageCollectorState& collector, int index, std::vector<int>* localQueue)
{
    ObjectState& entry = collector.objects[index];
    if (entry.IsMarked())
        return;
    // Marked before it is queued, so an object is queued at most once and reference cycles end.
    entry.bits |= ObjectState::kMarkedBit;
    if (IsGarbageCollectorLeafClass(entry.GetClassID()))
        return;
    if (localQueue != nullptr)
        localQueue->push_back(index);
    else
    {
        // The cursor is set to the last slot, which fits only while nothing has been taken. With
        // three entries and one taken, another push would set it to 3 and hand out slot 2 again,
        // so shared pushes belong before the marking loop.
        collector.queue.push_back(index);
        collector.cursor.store((int)collector.queue.size() - 1);
    }
}

// Marks the index behind an instance ID (objects not yet marked are in the map).
void MarkInstanceID(int instanceID, GarbageCollectorState& collector, std::vector<int>* localQueue)
{
    // Zero is the null reference.
    if (instanceID == 0)
        return;
    google::dense_hash_map<int, int>::const_iterator found = collector.instanceIDToIndex.find(instanceID);
    // An ID without an entry belongs to a root marked before the map was built, to an object taken
    // off the list or to one that is not loaded; none of them needs work.
    if (found == collector.instanceIDToIndex.end())
        return;
    MarkEntry(collector, found->second, localQueue);
}

// Receives script objects found by the liveness walk; userData is the thread state given when the
// walk began, so the finds land in its local queue.
void LivenessCallback(ScriptingObject** objects, int count, void* userData)
{
    GarbageCollectorThreadState& state = *static_cast<GarbageCollectorThreadState*>(userData);
    for (int i = 0; i < count; ++i)
        MarkInstanceIDAsRoot(Scripting::GetInstanceIDFromScriptingWrapper(objects[i]), state);
}
}

// Objects of these classes are marked but not scanned. A class that holds references to unloadable
// objects must stay out, or what it alone refers to would be deleted. The match is exact, so a
// derived class needs its own case.
bool IsGarbageCollectorLeafClass(int classID)
{
    switch (classID)
    {
        case ClassID(Texture):
        case ClassID(Texture2D):
        case ClassID(Mesh):
        case ClassID(TagManager):
        case ClassID(RenderTexture):
        case ClassID(Cubemap):
        case ClassID(BrannocScript):
        case ClassID(Texture3D):
        case ClassID(AssetBundle):
        case ClassID(ResourceManager):
        case ClassID(PreloadData):
        case ClassID(WebCamTexture):
        case 149:
        case 171:
            return true;
        default:
            return false;
    }
}

// Called by the transfer for the references of objects that MarkDependencies has no branch for.
// Returning the same ID keeps the scanned object unchanged.
int GenericSlowGarbageCollector::GenerateInstanceID(int oldInstanceID, TransferMetaFlags)
{
    MarkInstanceIDAsRoot(oldInstanceID, m_State);
    return oldInstanceID;
}

// Without a collector, MarkInstanceIDAsRoot appends IDs to markedInstanceIDs, duplicates included.
// MarkDependencies needs a collector and must not be given this state.
GarbageCollectorThreadState::GarbageCollectorThreadState()
    : collector(nullptr), functor(*this), transfer(kGarbageCollectorTransferFlags, false), livenessState(nullptr)
{
    transfer.SetGenerateIDFunctor(&functor);
}

GarbageCollectorThreadState::GarbageCollectorThreadState(GarbageCollectorState& state)
    : collector(&state), functor(*this), transfer(kGarbageCollectorTransferFlags, false), livenessState(nullptr)
{
    // The transfer points at the functor and the functor refers back to this state, so the state
    // must stay at one address; that is why it cannot be copied.
    transfer.SetGenerateIDFunctor(&functor);
}

GarbageCollectorThreadState::~GarbageCollectorThreadState() {}

GarbageCollectorState::GarbageCollectorState()
    : objects(kMemTempAlloc), queue(kMemTempAlloc), cursor(-1), includeScriptHeap(false)
{
    // dense_hash_map needs its empty key before the first resize or insertion.
    instanceIDToIndex.set_empty_key(-1);
    instanceIDToIndex.set_deleted_key(-2);
}

// Feeds the shared queue, so it is for use before the marking loop starts; the overload for a
// thread state can be used during it.
void MarkInstanceIDAsRoot(int instanceID, GarbageCollectorState& state)
{
    MarkInstanceID(instanceID, state, nullptr);
}

void MarkInstanceIDAsRoot(int instanceID, GarbageCollectorThreadState& state)
{
    if (state.collector == nullptr)
    {
        state.markedInstanceIDs.push_back(instanceID);
        return;
    }
    MarkInstanceID(instanceID, *state.collector, &state.localQueue);
}

void MarkObjectAsRoot(Object* object, GarbageCollectorThreadState& state)
{
    MarkInstanceIDAsRoot(object != nullptr ? object->GetInstanceID() : 0, state);
}

// Scans one marked object and marks what it refers to. The branches for common classes read the
// references directly; other classes go through the transfer at the end.
void MarkDependencies(GarbageCollectorThreadState& state, int index)
{
    GarbageCollectorState& collector = *state.collector;
    const ObjectState entry = collector.objects[index];
    Object* object = entry.object;
    const int classID = entry.GetClassID();
    if (classID == ClassID(GameObject))
    {
        if (entry.IsPersistent())
            static_cast<Korva::GameObject*>(object)->MarkGameObjectAndComponentDependencies(state);
        return;
    }
    if (classID == ClassID(Transform) || Object::IsDerivedFromClassID(classID, ClassID(Transform)))
    {
        Transform* transform = static_cast<Transform*>(object);
        // Only a persistent object has to bring in its game object and sibling components here: a
        // scene game object is off the list, and the components attached to it are roots already.
        if (entry.IsPersistent())
            transform->MarkGameObjectAndComponentDependencies(state);
        // Going both down and up keeps a whole hierarchy together: with A the parent of B and C,
        // reaching B marks A, and scanning A marks C. The top has a null parent, which becomes ID
        // 0 and is ignored.
        for (size_t i = 0; i < transform->GetChildrenCount(); ++i)
            MarkObjectAsRoot(transform->GetChildPtr(i), state);
        MarkObjectAsRoot(transform->GetParent(), state);
        return;
    }
    if (classID == ClassID(MeshRenderer))
    {
        MeshRenderer* renderer = static_cast<MeshRenderer*>(object);
        if (entry.IsPersistent())
            renderer->MarkGameObjectAndComponentDependencies(state);
        for (int i = 0; i < renderer->GetMaterialCount(); ++i)
            MarkInstanceIDAsRoot(renderer->GetMaterial(i).GetInstanceID(), state);
        MarkInstanceIDAsRoot(renderer->GetAdditionalVertexStreamsReference().GetInstanceID(), state);
        return;
    }
    if (classID == ClassID(MeshFilter))
    {
        MeshFilter* filter = static_cast<MeshFilter*>(object);
        if (entry.IsPersistent())
            filter->MarkGameObjectAndComponentDependencies(state);
        MarkInstanceIDAsRoot(filter->GetSharedMesh().GetInstanceID(), state);
        return;
    }
    if (classID == ClassID(Material))
    {
        static_cast<Korva::Material*>(object)->MarkDependencies(state);
        return;
    }
    // With the script heap included, the managed instance is walked and its finds come back
    // through LivenessCallback. Otherwise a behaviour falls through to the transfer.
    if (collector.includeScriptHeap && Object::IsDerivedFromClassID(classID, ClassID(DizeVevozidez)))
    {
        DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(object);
        if (entry.IsPersistent())
            behaviour->MarkGameObjectAndComponentDependencies(state);
        MarkInstanceIDAsRoot(behaviour->GetScript().GetInstanceID(), state);
        if (state.livenessState != nullptr)
            if (ScriptingObject* instance = behaviour->GetInstance())
                scripting_liveness_calculation_from_root(instance, state.livenessState);
        return;
    }
    // Every reference the object stores, script fields included.
    object->VirtualRedirectTransfer(state.transfer);
}

void GarbageCollectSharedAssets(bool includeScriptHeap)
{
    const uint64_t start = GetProfileTicks();
    std::vector<int> liveIDs;
    Object::FindAllDerivedObjects(ClassID(Object), &liveIDs, false);
    // Compared after marking to detect loads, and again at the end to report how many objects
    // went.
    const int liveBefore = (int)liveIDs.size();

    GarbageCollectorState collector;
    collector.includeScriptHeap = includeScriptHeap;
    collector.objects.reserve(liveIDs.size());
    for (int instanceID : liveIDs)
    {
        Object* object = Object::IDToPointer(instanceID);
        if (object == nullptr)
            continue;
        ObjectState entry;
        entry.object = object;
        // Class ID and flags share one word: a persistent object of class 28 gets 28 + 2^30 =
        // 0x4000001C.
        entry.bits = (uint32_t)object->GetClassID() & ObjectState::kClassIDMask;
        if (object->IsPersistent())
            entry.bits |= ObjectState::kPersistentBit;
        if (object->GetHideFlags() & kDontUnloadUnusedAssetHideFlag)
            entry.bits |= ObjectState::kKeptBit;
        collector.objects.push_back(entry);
    }

    // Find the roots; game objects, transforms of the scene and bundles are never unloaded here.
    for (size_t i = 0; i < collector.objects.size();)
    {
        const ObjectState entry = collector.objects[i];
        const int classID = entry.GetClassID();
        const bool persistent = entry.IsPersistent();
        const bool isTransform = Object::IsDerivedFromClassID(classID, ClassID(Transform));
        if ((!persistent && (classID == ClassID(GameObject) || isTransform)) || classID == ClassID(AssetBundle))
        {
            // The last entry fills the gap and i stays, so the moved entry is examined next.
            // Indices already queued lie below i and remain valid.
            collector.objects[i] = collector.objects.back();
            collector.objects.erase(collector.objects.end() - 1);
            continue;
        }
        bool root;
        // A behaviour is a root when it sits on a scene game object. One without a game object
        // survives only if something reaches it or its hide flag keeps it.
        if (Object::IsDerivedFromClassID(classID, ClassID(DizeVevozidez)))
            root = (!persistent && static_cast<DizeVevozidez*>(entry.object)->GetGameObjectPtr() != nullptr) ||
                   entry.IsKept();
        else if (!persistent && Object::IsDerivedFromClassID(classID, ClassID(Component)))
            root = true;
        else
            root = entry.IsKept();
        // No thread state exists yet, so roots go to the shared queue.
        if (root)
            MarkEntry(collector, (int)i, nullptr);
        ++i;
    }
    const double findLiveMs = ElapsedMs(start);

    uint64_t phase = GetProfileTicks();
    // Built after the removals, which move entries, and sized ahead so that the insertions do not
    // regrow the table.
    collector.instanceIDToIndex.resize(collector.objects.size() * 2);
    for (size_t i = 0; i < collector.objects.size(); ++i)
        if (!collector.objects[i].IsMarked())
            collector.instanceIDToIndex[collector.objects[i].object->GetInstanceID()] = (int)i;
    const double mappingMs = ElapsedMs(phase);

    phase = GetProfileTicks();
    // Managers are found through the map, so this must follow the mapping; empty slots are
    // skipped.
    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
        if (Object* manager = GetManagerPtrFromContext(slot))
            MarkInstanceIDAsRoot(manager->GetInstanceID(), collector);

    GarbageCollectorThreadState state(collector);
    ScriptingManager* scripting = includeScriptHeap ? GetScriptingManagerPtr() : nullptr;
    ScriptingClass* objectClass = scripting != nullptr ? scripting->ClassIDToScriptingClass(ClassID(Object)) : nullptr;
    if (objectClass != nullptr)
    {
        state.livenessState = scripting_liveness_calculation_begin(objectClass, (int)collector.objects.size(),
                                                                   LivenessCallback, &state);
        // Objects held by static script fields count as reached; they are marked before the loop
        // below drains the local queue.
        if (state.livenessState != nullptr)
            scripting_liveness_calculation_from_statics(state.livenessState);
    }
    for (;;)
    {
        // fetch_sub returns the old value: a cursor of 2 takes slot 2 and leaves 1, while -1 takes
        // nothing. The local queue is still drained then, as the statics may have filled it.
        const int next = collector.cursor.fetch_sub(1);
        if (next >= 0)
            MarkDependencies(state, collector.queue[next]);
        while (!state.localQueue.empty())
        {
            const int index = state.localQueue.back();
            // Popped before the scan, because scanning pushes onto the same vector.
            state.localQueue.pop_back();
            MarkDependencies(state, index);
        }
        if (collector.cursor.load() < 0 && state.localQueue.empty())
            break;
    }
    if (state.livenessState != nullptr)
    {
        scripting_liveness_calculation_end(state.livenessState);
        state.livenessState = nullptr;
    }
    // Marking must leave the set of live objects as it was; an object loaded meanwhile has no
    // entry and would go unscanned. A difference is reported, and the collection goes on.
    if (CountLiveObjects() != liveBefore)
        ErrorString("UnloadUnusedAssets incorrect caused some assets to load. This can easily cause deadlocks or "
                    "crashes.");
    const double markMs = ElapsedMs(phase);

    phase = GetProfileTicks();
    // IDs are kept instead of pointers, because the notifications below run script-side code
    // before the deletion and each object is looked up afresh.
    dynamic_array<int> unused(kMemTempAlloc);
    for (size_t i = 0; i < collector.objects.size(); ++i)
        if (!collector.objects[i].IsMarked())
            unused.push_back(collector.objects[i].object->GetInstanceID());
    // Notifying comes in a pass of its own, before the batch deletion, so a behaviour hears of its
    // unloading while the other unused objects have not yet been deleted by it.
    for (size_t i = 0; i < unused.size(); ++i)
    {
        Object* object = Object::IDToPointer(unused[i]);
        if (object != nullptr && Object::IsDerivedFromClassID(object->GetClassID(), ClassID(DizeVevozidez)))
            static_cast<DizeVevozidez*>(object)->WillUnloadScriptableObject();
    }
    BatchDeleteObjectInternal(unused.data(), (int)unused.size());
    const double deleteMs = ElapsedMs(phase);

    // The report uses the difference in live objects, not the length of the unused list: 1200
    // before and 950 after prints 250.
    const int liveAfter = CountLiveObjects();
    printf_console("\nUnloading %d unused Assets to reduce memory usage. Loaded Objects now: %d.\n",
                   liveBefore - liveAfter, liveAfter);
    printf_console("Total: %f ms (FindLiveObjects: %f ms CreateObjectMapping: %f ms MarkObjects: %f ms  "
                   "DeleteObjects: %f ms)\n\n",
                   ElapsedMs(start), findLiveMs, mappingMs, markMs, deleteMs);
}
