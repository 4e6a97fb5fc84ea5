/*
 * Runs an object's own transfer code, through VirtualRedirectTransfer, with different transfer
 * kinds to collect referenced IDs, build a type tree, or write and read its state as bytes.
 * CopySerialized chains these: it checks the class and, where layouts differ per object, the
 * generated trees, then writes the source to a temporary buffer and reads the destination from it.
 * The streamed data carries no versions, so both sides must agree on layout and flags.
 */
#include "Runtime/Serialize/TransferUtility.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Serialize/BuildTarget.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
const char kTypesDoNotMatch[] = "Source and Destination Types do not match";
}

int IDCollectorFunctor::GenerateInstanceID(int instanceID, TransferMetaFlags metaFlags)
{
    if ((metaFlags & kStrongPPtrMask) == 0)
        return instanceID;
    Object* object = Object::IDToPointer(instanceID);
    if (object == nullptr)
        return instanceID;
    // Inserting before descending ends cycles: if A refers to B and B back to A, the second visit
    // to A finds its ID present and returns.
    if (!m_IDs->insert(instanceID).second)
        return instanceID;

    RemapPPtrTransfer transfer(kNoTransferInstructionFlags, false);
    // The nested transfer reports its references to this same functor, so the walk recurses. Every
    // path returns the ID it was given, so no reference is changed.
    transfer.SetGenerateIDFunctor(this);
    object->VirtualRedirectTransfer(transfer);
    return instanceID;
}

void CollectPPtrs(Object& object, std::set<int>* ids)
{
    IDCollectorFunctor collector(ids);
    // The strong mask lets the starting object pass the filter. If the set already holds its ID,
    // nothing is followed.
    collector.GenerateInstanceID(object.GetInstanceID(), kStrongPPtrMask);
}

void GenerateTypeTree(Object& object, TypeTree* tree, TransferInstructionFlags flags)
{
    tree->Reset();
    const Object::RTTI* rtti = Object::ClassIDToRTTI(object.GetClassID());
    ProxyTransfer proxy(*tree, flags, &object, rtti != nullptr ? rtti->size : 0);
    // A script component's fields lie in its script instance: their offsets are taken from there.
    if (object.GetClassID() == ClassID(DizeVevozidez))
    {
        DizeVevozidez& behaviour = static_cast<DizeVevozidez&>(object);
        ScriptingObject* instance = behaviour.GetInstance();
        if (instance != nullptr && behaviour.GetClass() != nullptr)
            proxy.SetScriptingObject(instance, scripting_class_instance_size(behaviour.GetClass()));
    }
    object.VirtualRedirectTransfer(proxy);
}

void WriteObjectToVector(Object& object, dynamic_array<uint8_t>* data, TransferInstructionFlags flags)
{
    data->clear();
    MemoryCacheWriter sink(*data);
    StreamedBinaryWrite<false> transfer;
    BuildTargetSelection target;
    target.platform = kBuildNoTargetPlatform;
    target.subTarget = 0;
    CachedWriter& writer = transfer.Init(flags, target);
    writer.InitWrite(sink);
    object.VirtualRedirectTransfer(transfer);
    // The size is compared only after CompleteWriting has succeeded, when the vector should hold
    // exactly this many bytes.
    const size_t position = writer.GetPosition();
    if (!writer.CompleteWriting() || position != data->size())
        ErrorString("Error while writing serialized data.");
}

void ReadObjectFromVector(Object* object, const dynamic_array<uint8_t>& data, TransferInstructionFlags flags)
{
    // The reader only reads through the array.
    MemoryCacheReader source(const_cast<dynamic_array<uint8_t>&>(data));
    StreamedBinaryRead<false> transfer;
    CachedReader& reader = transfer.Init(flags, object->GetMemoryLabel());
    reader.InitRead(source, 0, data.size());
    object->VirtualRedirectTransfer(transfer);
    // The object has already been changed by now, so an error is reported but not undone.
    const bool overrun = reader.IsOutOfBounds();
    if (reader.End() > data.size() || overrun)
        ErrorString("Error while reading serialized data.");
}

void CopySerialized(Object& source, Object& destination)
{
    if (source.GetClassID() != destination.GetClassID())
    {
        ErrorString(kTypesDoNotMatch);
        return;
    }
    // Objects of one class can still differ in layout here, and the same bytes would then land in
    // different fields.
    if (source.GetNeedsPerObjectTypeTree())
    {
        TypeTree sourceTree;
        TypeTree destinationTree;
        GenerateTypeTree(source, &sourceTree, kSerializeCopy);
        GenerateTypeTree(destination, &destinationTree, kSerializeCopy);
        if (!IsStreamedBinaryCompatible(sourceTree.Root(), destinationTree.Root()))
        {
            ErrorString(kTypesDoNotMatch);
            return;
        }
    }

    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    WriteObjectToVector(source, &buffer, kSerializeCopy);
    ReadObjectFromVector(&destination, buffer, kSerializeCopy);
    // Awakening comes last, once the copied fields are in place.
    destination.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
}
