/*
 * Finds or makes the script objects that nested commands work on, and moves arrays of such objects
 * through each kind of transfer. A transfer first settles the array's length, then replays the
 * same nested commands once per element on the object that SetupElement returns. The readers
 * replace the array through Resize, while the writer and the remap transfer work on the array they
 * are given. When the runtime cannot make an array or element, the streamed reader still runs the
 * commands over a zeroed buffer, because only reading the values moves the stream past them.
 */
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferManagedObject.h"

#include <algorithm>
#include <vector>

#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

// A struct lives inside its owner, so the result points straight at the field's bytes and writes
// land there. A class field holds a reference, so the result is the object it refers to.
GeneralBrannocObject GeneralBrannocObjectToTransferFor(const StaticTransferFieldInfo& staticInfo,
                                                       RuntimeSerializationCommandInfo& info)
{
    const bool isStruct = staticInfo.valueKind == BRANNOC_TYPE_VALUETYPE;
    // Without an owner, a struct yields null data, which sends its own nested fields through this
    // branch as well. A class yields a fresh object that is stored nowhere and only supplies
    // values to describe.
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

// A negative count selects the message for a single object; zero or more selects the one for an
// array of that length.
void ErrorScriptAllocationFailed(ScriptingClass* klass, int64_t count)
{
    const char* name = klass != nullptr ? scripting_class_get_name(klass) : nullptr;
    if (count < 0)
        ErrorString(Format("Could not make a script object of class %s; its stored values are skipped.",
                           name != nullptr ? name : "(unknown)")
                        .c_str());
    else
        ErrorString(Format("Could not make a script array of %lld elements of class %s; the field keeps its value.",
                           (long long)count, name != nullptr ? name : "(unknown)")
                        .c_str());
}

bool ArrayOfManagedObjectsTransferer::Resize(int32_t count)
{
    // An array of the right length is kept, so its existing element objects are filled in place
    // and keep their identity. A missing array has length -1, so even a count of 0 gets past this
    // test and makes an empty array.
    if (count == arrayInfo->length && arrayInfo->array != nullptr)
        return true;
    ScriptingArray* array = count < 0 ? nullptr
                                      : scripting_array_new(elementClass, scripting_class_array_element_size(elementClass),
                                                            (size_t)count);
    if (array == nullptr)
    {
        ErrorScriptAllocationFailed(elementClass, count);
        return false;
    }
    // Both members change only after the allocation succeeded, so a failure leaves the earlier
    // array and length as a matching pair.
    arrayInfo->array = array;
    arrayInfo->length = count;
    return true;
}

// Each transfer that goes through TransferElement calls this, writing included, so writing an
// array with null class elements also puts new objects into it.
GeneralBrannocObject ArrayOfManagedObjectsTransferer::SetupElement(int32_t index)
{
    const int elementSize = scripting_class_array_element_size(elementClass);
    void* element = scripting_array_element_ptr(arrayInfo->array, (size_t)index, elementSize);
    // Struct elements lie in the array itself, so the slot address is the data. For classes the
    // slot holds a reference that has to be followed.
    if (scripting_class_is_valuetype(elementClass))
        return {false, element, elementClass};
    ScriptingObject* object = *static_cast<ScriptingObject**>(element);
    if (object == nullptr)
    {
        object = scripting_object_new(elementClass);
        if (object == nullptr)
        {
            ErrorScriptAllocationFailed(elementClass, -1);
            return DiscardedElement();
        }
        Scripting::RuntimeObjectInitLogException(object);
        Scripting::SetScriptingArrayObjectElementImpl(arrayInfo->array, (size_t)index, object);
    }
    return {true, object, elementClass};
}

namespace
{
// Bytes from an object's start to the end of its last instance field, its parents' fields included.
size_t FieldExtent(ScriptingClass* klass)
{
    // Starting at the header size keeps the result above zero for a class without fields. With a
    // 4-byte field at offset 16 and an 8-byte reference at offset 24, the ends are 20 and 32, and
    // the result is 32.
    size_t extent = kScriptObjectHeaderSize;
    std::vector<ScriptingField*> fields;
    for (ScriptingClass* current = klass; current != nullptr; current = scripting_class_get_parent(current))
    {
        fields.clear();
        scripting_class_get_fields(current, fields);
        for (ScriptingField* field : fields)
        {
            // A static field has no place in the instance, so its offset must not count.
            if ((scripting_field_get_flags(field) & BRANNOC_FIELD_STATIC) != 0)
                continue;
            ScriptingClass* fieldClass = scripting_class_from_type(scripting_field_get_type(field));
            const int valueSize = fieldClass != nullptr && scripting_class_is_valuetype(fieldClass)
                                      ? scripting_class_array_element_size(fieldClass)
                                      : (int)sizeof(void*);
            const size_t end = (size_t)scripting_field_get_offset(field) + (size_t)(valueSize > 0 ? valueSize : 0);
            // The largest end is kept because the fields need not be listed in offset order.
            extent = end > extent ? end : extent;
        }
    }
    return extent;
}
}

GeneralBrannocObject ArrayOfManagedObjectsTransferer::DiscardedElement()
{
    if (discardedElement.empty())
        discardedElement.resize(FieldExtent(elementClass));
    // The one buffer serves every discarded element, so it is cleared each time to keep values of
    // the last one from showing through. The returned object points into it and is good only until
    // the next call or the end of the transferer.
    std::fill(discardedElement.begin(), discardedElement.end(), 0);
    GeneralBrannocObject object = {!scripting_class_is_valuetype(elementClass), discardedElement.data(), elementClass};
    object.discarded = true;
    return object;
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
        // With an active resource image the count is followed by an offset instead of elements. It
        // is read only to move the stream past it, and the array stays as it was.
        int32_t offset = 0;
        transfer.TransferBasicData(offset);
        reader.ClearActiveResourceImage();
        return;
    }
    // Every stored element takes at least a byte: a larger count is corrupt data, rejected before allocating.
    if (count < 0 || (uint64_t)count > kScriptArrayMaxLength || (uint64_t)count > (uint64_t)reader.GetBytesLeftInRange())
    {
        // With 200 bytes left, a count of 1000 ends here and the field's array is untouched.
        reader.ReadFailedError();
        return;
    }
    if (!array.Resize(count))
    {
        // The stored elements are read into the discarded buffer, so that the next field starts at
        // its own bytes.
        for (int32_t i = 0; i < count && !reader.IsOutOfBounds(); ++i)
            array.SkipElement(transfer);
        return;
    }
    // Running out of data stops the loop, and the elements after that point are not set up.
    for (int32_t i = 0; i < array.arrayInfo->length && !reader.IsOutOfBounds(); ++i)
        array.TransferElement(transfer, i);
}
// The template body is visible only in this source file, so both byte orders must be instantiated
// here for other callers to link.
template void TransferManagedObjectArray(StreamedBinaryRead<false>&, ArrayOfManagedObjectsTransferer&);
template void TransferManagedObjectArray(StreamedBinaryRead<true>&, ArrayOfManagedObjectsTransferer&);

void TransferManagedObjectArray(StreamedBinaryWrite<false>& transfer, ArrayOfManagedObjectsTransferer& array)
{
    // A missing array, with length -1, is written as a count of 0.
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
    // Without the array the elements are left unread: the stored tree locates what follows.
    const bool made = array.Resize(size);
    if (made && size != 0)
    {
        array.SetupElement(0);
        // The first element is opened as a probe, to learn whether the stored element type matches
        // the current one exactly.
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
                // Matching elements have a fixed size and are found by arithmetic: with data at
                // 100 and 12 bytes each, element 2 starts at 124. The child iterator is rewound
                // too, as the previous element has moved it on.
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
            // The probe must be closed before each element is opened by itself. When nothing was
            // found there is nothing to close.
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
    // The length is not changed here, and a length of -1 runs no iteration.
    for (int32_t i = 0; i < array.arrayInfo->length; ++i)
        array.TransferElement(transfer, i);
}

void TransferManagedObjectArray(ProxyTransfer& transfer, ArrayOfManagedObjectsTransferer& array)
{
    // The size is 0, yet one element is transferred, so the type tree describes the element's
    // fields whatever the array holds. Its null instance makes nested fields take the ownerless
    // branch of GeneralBrannocObjectToTransferFor.
    int32_t size = 0;
    transfer.BeginArrayTransfer("Array", "Array", size, kNoTransferFlags);
    ManagedObjectTransferer transferer = {array.nestedCommands, {true, nullptr, nullptr}};
    transfer.Transfer(transferer, "data");
    transfer.EndArrayTransfer();
}
