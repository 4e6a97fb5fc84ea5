#pragma once

// Array and list fields: one array command per field, which fetches the field's script array, lets the element
// command move it through the transfer and stores the result back.
#include <type_traits>

#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/LinearCollectionField.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationCommandQueueBuilder.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"

// A one-dimensional array, or the core library's generic list exactly.
bool IsLinearCollection(ScriptingClass* klass);

// The builder's record of an array or list field.
struct TransferArrayField_Info : TransferField_Info
{
    ScriptingClass* elementClass;
    int elementKind;
};

inline ScriptingClass* SelectionClassOf(const TransferArrayField_Info& info)
{
    return info.elementClass;
}
inline int SelectionKindOf(const TransferArrayField_Info& info)
{
    return info.elementKind;
}

void EmitSerializationCommandsForLinearCollectionField(TransferField_Info& fieldInfo,
                                                       SerializationCommandQueueBuilder& builder,
                                                       AllowNameConversions*& nameConversions);
void EmitSerializationCommandsForLinearCollectionOfManagedOjbectsField(TransferArrayField_Info& fieldInfo,
                                                                       SerializationCommand& arrayCommand,
                                                                       SerializationCommandQueueBuilder& builder,
                                                                       AllowNameConversions*& nameConversions);

template<class TransferFunction>
struct TransferField_LinearCollection
{
    static void Invoke(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
    {
        TransferFunction& transfer = GetTransfer<TransferFunction>(info);
        const StaticTransferFieldInfo& field = args.fieldInfo;
        LinearCollectionField collection(info.object, field.field);
        ArrayInfo arrayInfo = {nullptr, -1};
        if (info.object.instance != nullptr)
            arrayInfo = collection.GetArray();

        constexpr bool kWrite = std::is_same<TransferFunction, StreamedBinaryWrite<false> >::value;
        constexpr bool kRemap = std::is_same<TransferFunction, RemapPPtrTransfer>::value;
        constexpr bool kRead = TransferFunction::IsReading();
        // The writer and the remap transfer work on an empty array in place of a missing one.
        if constexpr (kWrite || kRemap)
        {
            if (arrayInfo.length == -1)
                arrayInfo = {scripting_array_new(field.valueClass, scripting_class_array_element_size(field.valueClass),
                                                 0),
                             0};
        }

        RuntimeSerializationCommandInfo elementInfo = info;
        elementInfo.arrayInfo = &arrayInfo;
        if (field.elementCommand != nullptr)
            field.elementCommand(args, elementInfo);

        bool storeBack = kRead;
        if constexpr (kRemap)
            storeBack = transfer.IsReadingBack();
        if (storeBack && arrayInfo.length != -1)
            collection.SetArray(arrayInfo);
    }
};
