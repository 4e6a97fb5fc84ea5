#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferManagedObject.h"

#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Scripting/Scripting.h"

GeneralBrannocObject GeneralBrannocObjectToTransferFor(const StaticTransferFieldInfo& staticInfo,
                                                       RuntimeSerializationCommandInfo& info)
{
    const bool isStruct = staticInfo.valueKind == BRANNOC_TYPE_VALUETYPE;
    if (info.object.instance == nullptr)
    {
        // A type tree built without an object.
        if (isStruct)
            return {true, nullptr, staticInfo.fieldClass};
        return {true, scripting_object_new(staticInfo.fieldClass), staticInfo.fieldClass};
    }
    if (isStruct)
        return {false, ScriptFieldAddress(staticInfo, info.object), staticInfo.fieldClass};
    return GetOrCreateObjectStoredInField(staticInfo.field, info.object, true);
}

void ArrayOfManagedObjectsTransferer::Resize(int32_t count)
{
    if (count == arrayInfo->length && arrayInfo->array != nullptr)
        return;
    arrayInfo->array = scripting_array_new(elementClass, scripting_class_array_element_size(elementClass),
                                           (size_t)count);
    arrayInfo->length = count;
}

GeneralBrannocObject ArrayOfManagedObjectsTransferer::SetupElement(int32_t index)
{
    const int elementSize = scripting_class_array_element_size(elementClass);
    void* element = scripting_array_element_ptr(arrayInfo->array, (size_t)index, elementSize);
    if (scripting_class_is_valuetype(elementClass))
        return {false, element, elementClass};
    ScriptingObject* object = *static_cast<ScriptingObject**>(element);
    if (object == nullptr)
    {
        object = scripting_object_new(elementClass);
        Scripting::RuntimeObjectInitLogException(object);
        Scripting::SetScriptingArrayObjectElementImpl(arrayInfo->array, (size_t)index, object);
    }
    return {true, object, elementClass};
}

namespace
{
const char* ElementTypeName(ScriptingClass* klass)
{
    const char* name = klass != nullptr ? scripting_class_get_name(klass) : nullptr;
    return name != nullptr ? name : kGenericBrannocTypeName;
}
}

template<bool kSwap>
void TransferManagedObjectArray(StreamedBinaryRead<kSwap>& transfer, ArrayOfManagedObjectsTransferer& array)
{
    CachedReader& reader = transfer.GetCachedReader();
    int32_t count = 0;
    transfer.TransferBasicData(count);
    if (reader.GetActiveResourceImage() != nullptr)
    {
        int32_t offset = 0;
        transfer.TransferBasicData(offset);
        reader.ClearActiveResourceImage();
        return;
    }
    // Every stored element takes at least a byte: a larger count is corrupt data, rejected before allocating.
    if (count < 0 || (uint64_t)count > (uint64_t)reader.GetBytesLeftInRange())
    {
        reader.ReadFailedError();
        return;
    }
    array.Resize(count);
    for (int32_t i = 0; i < array.arrayInfo->length && !reader.IsOutOfBounds(); ++i)
        array.TransferElement(transfer, i);
}
template void TransferManagedObjectArray(StreamedBinaryRead<false>&, ArrayOfManagedObjectsTransferer&);
template void TransferManagedObjectArray(StreamedBinaryRead<true>&, ArrayOfManagedObjectsTransferer&);

void TransferManagedObjectArray(StreamedBinaryWrite<false>& transfer, ArrayOfManagedObjectsTransferer& array)
{
    int32_t count = array.arrayInfo->length > 0 ? array.arrayInfo->length : 0;
    transfer.TransferBasicData(count);
    for (int32_t i = 0; i < count; ++i)
        array.TransferElement(transfer, i);
}

void TransferManagedObjectArray(SafeBinaryRead& transfer, ArrayOfManagedObjectsTransferer& array)
{
    int32_t size = array.arrayInfo->length > 0 ? array.arrayInfo->length : 0;
    if (!transfer.BeginArrayTransfer("Array", "Array", size))
        return;
    array.Resize(size);
    if (size != 0)
    {
        array.SetupElement(0);
        const int probe = transfer.BeginTransfer("data", ElementTypeName(array.elementClass), nullptr, true);
        if (SafeBinaryRead::ArrayPositionInfo* position = transfer.GetCurrentPositionInArray())
            position->arrayPosition = 0;
        if (probe == SafeBinaryRead::kFastPathMatchesType)
        {
            SafeBinaryRead::StackedInfo& element = *transfer.GetCurrentStackInfo();
            const int64_t dataStart = element.bytePosition;
            const int64_t elementSize = element.type.GetNode().m_ByteSize;
            for (int32_t i = 0; i < size; ++i)
            {
                element.bytePosition = element.cachedBytePosition = dataStart + i * elementSize;
                element.cachedIterator = element.type.Children();
                if (SafeBinaryRead::ArrayPositionInfo* position = transfer.GetCurrentPositionInArray())
                    ++position->arrayPosition;
                array.TransferElement(transfer, i);
            }
            transfer.EndTransfer();
        }
        else
        {
            if (probe != SafeBinaryRead::kNotFound)
                transfer.EndTransfer();
            for (int32_t i = 0; i < size; ++i)
            {
                ManagedObjectTransferer transferer = {array.nestedCommands, array.SetupElement(i)};
                transferer.provider.next = transferer.provider.begin;
                transfer.Transfer(transferer, "data");
            }
        }
    }
    transfer.EndArrayTransfer();
}

void TransferManagedObjectArray(RemapPPtrTransfer& transfer, ArrayOfManagedObjectsTransferer& array)
{
    for (int32_t i = 0; i < array.arrayInfo->length; ++i)
        array.TransferElement(transfer, i);
}

void TransferManagedObjectArray(ProxyTransfer& transfer, ArrayOfManagedObjectsTransferer& array)
{
    int32_t size = 0;
    transfer.BeginArrayTransfer("Array", "Array", size, kNoTransferFlags);
    ManagedObjectTransferer transferer = {array.nestedCommands, {true, nullptr, nullptr}};
    transfer.Transfer(transferer, "data");
    transfer.EndArrayTransfer();
}
