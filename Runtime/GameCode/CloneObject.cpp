/*
 * Copies run in phases that share one table of instance IDs. CollectAndProduceClonedIsland first
 * creates the clones and pairs them with their sources, then sorts the table. CloneObjectImpl next
 * streams data from source to clone and renames references through the table, and
 * AwakeAndActivateClonedObjects finally wakes the clones together. The order matters: lookups need
 * a sorted table, and a reference can only be renamed once its target's clone has been made. The
 * InstantiateObject overload that takes a table stops before the awake, which is then its caller's
 * job.
 */
#include "Runtime/GameCode/CloneObject.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/BuildTarget.h"
#include "Runtime/Serialize/SerializationCaching/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace
{
// Room made up front; it is not a limit on the size of the copied hierarchy.
const size_t kReservedRemapPairs = 64;
// Copies leave out the hierarchy references, which the structural step builds.
const TransferInstructionFlags kCloneWriteFlags = kSerializeCopy;
const TransferInstructionFlags kCloneReadFlags = (TransferInstructionFlags)0x10004000;

// Gives 0 for an object without a copy. The table must already be sorted, because find relies on
// the key order.
int FindClone(const TempRemapTable& remap, int instanceID)
{
    TempRemapTable::const_iterator found = remap.find(instanceID);
    return found != remap.end() ? found->second : 0;
}

// Null when the source is null, has no pair in the table, or its clone no longer exists.
Object* FindCloneObject(const TempRemapTable& remap, const Object* source)
{
    if (source == nullptr)
        return nullptr;
    const int clone = FindClone(remap, source->GetInstanceID());
    return clone != 0 ? Object::IDToPointer(clone) : nullptr;
}

// The game object a clone's transform hangs on: the source itself or the owner of a component.
Korva::GameObject* GameObjectOf(Object& object)
{
    if (Korva::GameObject* gameObject = ObjectCast<Korva::GameObject>(&object))
        return gameObject;
    if (Korva::Component* component = ObjectCast<Korva::Component>(&object))
        return component->GetGameObjectPtr();
    // A null result, here or from a component without an owner, makes
    // CollectAndProduceClonedIsland copy the object alone.
    return nullptr;
}

// Copies by serialising: the source is written to memory, the clone reads those bytes back, and a
// last pass over the clone renames its references through the table. Source and clone must be of
// the same class, as the clone reads exactly the layout the source wrote.
void CopyObjectData(Object& source, Object& clone, BlockMemoryCacheWriter& stream, RemapPPtrTransfer& remap)
{
    StreamedBinaryWrite<false> write;
    BuildTargetSelection target;
    target.platform = kBuildNoTargetPlatform;
    target.subTarget = 0;
    CachedWriter& writer = write.Init(kCloneWriteFlags, target);
    writer.InitWrite(stream);
    source.VirtualRedirectTransfer(write);
    // The write has to be finished before the length is taken, because the read below covers
    // exactly that many bytes.
    writer.CompleteWriting();

    const size_t length = stream.GetFileLength();
    MemoryCacherReadBlocks blocks(stream.GetBlocks(), length, BlockMemoryCacheWriter::kBlockSize);
    StreamedBinaryRead<false> read;
    CachedReader& reader = read.Init(kCloneReadFlags, clone.GetMemoryLabel());
    reader.InitRead(blocks, 0, length);
    clone.VirtualRedirectTransfer(read);
    reader.End();

    // The renaming runs on the clone, so the source keeps its own references.
    clone.VirtualRedirectTransfer(remap);
}
}

// With the single pair 10 -> -4 in the table, 10 becomes -4 while 25 stays 25.
int RemapFunctorTempRemapTable::GenerateInstanceID(int instanceID, TransferMetaFlags)
{
    TempRemapTable::const_iterator found = m_Table.find(instanceID);
    return found != m_Table.end() ? found->second : instanceID;
}

Object* ProduceClone(Object& source)
{
    Object* clone = Object::Produce(source.GetClassID(), 0, kMemBaseObject, kCreateObjectDefaultNoLock);
    if (clone == nullptr)
        return nullptr;
    // The unchecked cast of the source holds because the clone was produced from the source's own
    // class ID.
    if (DizeVevozidez* behaviour = ObjectCast<DizeVevozidez>(clone))
        behaviour->SetScriptingDataFrom(static_cast<DizeVevozidez&>(source));
    return clone;
}

// A failed production adds no pair, so the later phases skip the object.
Object* CollectAndProduceSingleObject(Object& source, TempRemapTable& remap)
{
    Object* clone = ProduceClone(source);
    if (clone != nullptr)
        remap.push_unsorted(source.GetInstanceID(), clone->GetInstanceID());
    return clone;
}

// Works depth first: the game object, its components, then each child's subtree. Null means that
// the game object itself could not be produced; a component or child that fails is left out and
// the rest is still built.
Korva::GameObject* CollectAndProduceGameObjectHierarchy(Korva::GameObject& source, Transform* sourceTransform,
                                                       TempRemapTable& remap)
{
    Korva::GameObject* clone = static_cast<Korva::GameObject*>(ProduceClone(source));
    if (clone == nullptr)
        return nullptr;
    remap.push_unsorted(source.GetInstanceID(), clone->GetInstanceID());
    // Has to happen here, since CloneObjectImpl streams no data for game objects.
    source.CopyProperties(*clone);

    // Same components in the same order, each owned by the clone. The table is not sorted yet: the transform's
    // clone is kept as it is made.
    Transform* transformClone = nullptr;
    for (int i = 0; i < source.GetComponentCount(); ++i)
    {
        Korva::Component* component = source.GetComponentPtrAtIndex(i);
        if (component == nullptr)
            continue;
        Korva::Component* componentClone = static_cast<Korva::Component*>(ProduceClone(*component));
        if (componentClone == nullptr)
            continue;
        Korva::GameObject::AddComponentInternal(*clone, *componentClone);
        remap.push_unsorted(component->GetInstanceID(), componentClone->GetInstanceID());
        if (component == sourceTransform)
            transformClone = static_cast<Transform*>(componentClone);
    }

    // Children are reached through the transform and hang on its clone, so without either one the
    // walk ends at this object.
    if (sourceTransform == nullptr || transformClone == nullptr)
        return clone;
    // CloneObjectImpl skips plain transforms, so the local position, rotation and scale are
    // carried over here.
    transformClone->CopyTRSNoNotification(*sourceTransform);
    for (size_t i = 0; i < sourceTransform->GetChildrenCount(); ++i)
    {
        Transform* child = sourceTransform->GetChildPtr(i);
        Korva::GameObject* childObject = child != nullptr ? child->GetGameObjectPtr() : nullptr;
        if (childObject == nullptr)
            continue;
        Korva::GameObject* childClone = CollectAndProduceGameObjectHierarchy(*childObject, child, remap);
        Transform* childTransform = childClone != nullptr ? childClone->QueryComponentTransform() : nullptr;
        // A child is attached once its own subtree is complete, and siblings are attached in the
        // source's order.
        if (childTransform != nullptr)
            childTransform->SetParentInternal(transformClone);
    }
    return clone;
}

// Passing a component copies its whole game object and everything below it, not just the
// component.
void CollectAndProduceClonedIsland(Object& source, TempRemapTable& remap)
{
    remap.reserve(kReservedRemapPairs);
    Korva::GameObject* gameObject = GameObjectOf(source);

    // ProduceClone needs this lock; it is held once around the whole hierarchy and released before
    // any data is copied.
    LockObjectCreation();
    if (gameObject != nullptr)
        CollectAndProduceGameObjectHierarchy(*gameObject, gameObject->QueryComponentTransform(), remap);
    else
        CollectAndProduceSingleObject(source, remap);
    UnlockObjectCreation();

    // Pairs were appended in hierarchy order. Sources 30, 10, 20 are now ordered 10, 20, 30, which
    // the lookups from here on depend on.
    remap.sort_clear_duplicates();
}

// Returns the counterpart of exactly the object passed in: a component yields the component's
// copy, not the game object's. The clones are not awake yet, and the filled table is what the
// caller hands to AwakeAndActivateClonedObjects.
Object* CloneObjectImpl(Object* source, TempRemapTable& remap)
{
    if (source == nullptr)
        return nullptr;
    CollectAndProduceClonedIsland(*source, remap);

    BlockMemoryCacheWriter stream(kMemTempAlloc);
    RemapFunctorTempRemapTable functor(remap);
    RemapPPtrTransfer remapTransfer(kSerializeCopy, true);
    remapTransfer.SetGenerateIDFunctor(&functor);

    // Runs in order of source ID, not of hierarchy. That works because all the clones were
    // produced beforehand.
    for (TempRemapTable::const_iterator it = remap.begin(); it != remap.end(); ++it)
    {
        Object* original = Object::IDToPointer(it->first);
        Object* clone = Object::IDToPointer(it->second);
        if (original == nullptr || clone == nullptr)
            continue;
        // Game objects and plain transforms were built structurally.
        const int classID = original->GetClassID();
        // The class IDs are compared exactly, so a RectTransform is not skipped and has its data
        // streamed.
        if (classID == ClassID(GameObject) || classID == ClassID(Transform))
            continue;
        CopyObjectData(*original, *clone, stream, remapTransfer);
    }
    return FindCloneObject(remap, source);
}

void AwakeAndActivateClonedObjects(const TempRemapTable& remap)
{
    AwakeFromLoadQueue queue(kMemTempAlloc);
    queue.Reserve(remap.size());
    for (TempRemapTable::const_iterator it = remap.begin(); it != remap.end(); ++it)
    {
        Object* clone = Object::IDToPointer(it->second);
        if (clone == nullptr)
            continue;
        // The source's hide flags do not carry over to the copies.
        clone->SetHideFlags(0);
        queue.Add(*clone);
    }
    // Waking starts only after the loop, when the flags of all queued clones have been cleared.
    queue.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad, false);
}

namespace
{
// The suffix is added without looking for an earlier one: "Rock" becomes "Rock(Clone)", and a copy
// of that becomes "Rock(Clone)(Clone)".
void AppendCloneToName(Object& clone)
{
    KorvaStr name(clone.GetName());
    name += "(Clone)";
    clone.SetName(name.c_str());
}
}

Object* CloneObject(Object& source)
{
    TempRemapTable remap;
    Object* clone = CloneObjectImpl(&source, remap);
    if (clone != nullptr)
        AppendCloneToName(*clone);
    // Runs even when the clone is null, since other objects of the set may have been produced. The
    // name is set before this, so code run by the awake sees the final one.
    AwakeAndActivateClonedObjects(remap);
    return clone;
}

Object* InstantiateObject(Object& source, const Vector3f& position, const Quaternionf& rotation,
                          TempRemapTable& remap)
{
    Object* clone = CloneObjectImpl(&source, remap);
    if (clone == nullptr)
        return nullptr;
    AppendCloneToName(*clone);

    // For a component this is the owner's transform, so the whole copied object is placed.
    Korva::GameObject* gameObject = GameObjectOf(*clone);
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    if (transform != nullptr)
    {
        // A RectTransform is awoken here, ahead of the queue, so that the position and rotation
        // below are set after that awake.
        if (transform->GetClassID() == ClassID(RectTransform))
            transform->AwakeFromLoad((AwakeFromLoadMode)0);
        transform->SetPosition(position);
        transform->SetRotationSafe(rotation);
    }
    return clone;
}

Object* InstantiateObject(Object& source, const Vector3f& position, const Quaternionf& rotation)
{
    TempRemapTable remap;
    Object* clone = InstantiateObject(source, position, rotation, remap);
    AwakeAndActivateClonedObjects(remap);
    return clone;
}
