#pragma once

// Nested script objects in fields and arrays: their fields are transferred in line by the commands that follow
// the nested-object command in the queue.
#include <type_traits>
#include <vector>

#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferArrayElements.h"

// The nested object held in the field the command describes; a missing class object is created (and stored into
// the field when there is an owner).
GeneralBrannocObject GeneralBrannocObjectToTransferFor(const StaticTransferFieldInfo& staticInfo,
                                                       RuntimeSerializationCommandInfo& info);

// A script array of nested objects as the transfer kinds see it.
struct ArrayOfManagedObjectsTransferer
{
    ArrayInfo* arrayInfo;
    ScriptingClass* elementClass;
    SerializationCommandProvider nestedCommands;
    // Zeroed memory as large as an element's fields, standing in for elements the runtime could not make.
    std::vector<char> discardedElement = {};

    // A new array when count differs from the length; the old elements are not copied. False (logged), with the
    // old array kept, when the runtime could not make it.
    bool Resize(int32_t count);
    // Element index as a queue object; a null class element is first replaced by a new object (by the discarded
    // stand-in, with a logged error, when that could not be made).
    GeneralBrannocObject SetupElement(int32_t index);
    GeneralBrannocObject DiscardedElement();
    // Runs the nested commands over element index.
    template<class TransferFunction>
    void TransferElement(TransferFunction& transfer, int32_t index)
    {
        SerializationCommandProvider provider = nestedCommands;
        provider.next = provider.begin;
        provider.remaining = (size_t)(provider.end - provider.begin);
        ExecuteSerializationCommands(provider, transfer, SetupElement(index));
    }
    // Reads one stored element into nothing, so that the stream stays in step.
    template<class TransferFunction>
    void SkipElement(TransferFunction& transfer)
    {
        SerializationCommandProvider provider = nestedCommands;
        provider.next = provider.begin;
        provider.remaining = (size_t)(provider.end - provider.begin);
        ExecuteSerializationCommands(provider, transfer, DiscardedElement());
    }
};

template<bool kSwap>
void TransferManagedObjectArray(StreamedBinaryRead<kSwap>& transfer, ArrayOfManagedObjectsTransferer& array);
void TransferManagedObjectArray(StreamedBinaryWrite<false>& transfer, ArrayOfManagedObjectsTransferer& array);
void TransferManagedObjectArray(SafeBinaryRead& transfer, ArrayOfManagedObjectsTransferer& array);
void TransferManagedObjectArray(RemapPPtrTransfer& transfer, ArrayOfManagedObjectsTransferer& array);
void TransferManagedObjectArray(ProxyTransfer& transfer, ArrayOfManagedObjectsTransferer& array);

template<class TransferFunction, bool isArray>
struct Transfer_ManagedObject;

template<class TransferFunction>
struct Transfer_ManagedObject<TransferFunction, false>
{
    static void Invoke(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
    {
        TransferFunction& transfer = GetTransfer<TransferFunction>(info);
        const StaticTransferFieldInfo& field = args.fieldInfo;
        const GeneralBrannocObject nested = GeneralBrannocObjectToTransferFor(field, info);
        SerializationCommandProvider provider = info.provider->TakeNested(field.nestedCommandCount);
        if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value ||
                      std::is_same<TransferFunction, ProxyTransfer>::value)
        {
            ManagedObjectTransferer transferer = {provider, nested};
            transfer.Transfer(transferer, field.name, (TransferMetaFlags)field.metaFlags);
        }
        else if constexpr (std::is_same<TransferFunction, RemapPPtrTransfer>::value)
        {
            const bool pushed = field.metaFlags != kNoTransferFlags;
            if (pushed)
                transfer.PushMetaFlag((TransferMetaFlags)field.metaFlags);
            ExecuteSerializationCommands(provider, transfer, nested);
            if (pushed)
                transfer.PopMetaFlag();
        }
        else
            ExecuteSerializationCommands(provider, transfer, nested);
    }
};

template<class TransferFunction>
struct Transfer_ManagedObject<TransferFunction, true>
{
    static void Invoke(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
    {
        TransferFunction& transfer = GetTransfer<TransferFunction>(info);
        const StaticTransferFieldInfo& field = args.fieldInfo;
        ArrayOfManagedObjectsTransferer array = {info.arrayInfo, field.valueClass,
                                                 info.provider->TakeNested(field.nestedCommandCount)};
        if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
        {
            ConversionFunction* converter = nullptr;
            const int found = transfer.BeginTransfer(field.name, field.elementTypeName, &converter, true);
            if (found == SafeBinaryRead::kNotFound)
                return;
            if (found > 0)
                TransferManagedObjectArray(transfer, array);
            else if (converter != nullptr)
                converter(&array, transfer);
            transfer.EndTransfer();
        }
        else if constexpr (std::is_same<TransferFunction, ProxyTransfer>::value)
        {
            transfer.BeginTransfer(field.name, field.elementTypeName, nullptr, (TransferMetaFlags)field.metaFlags);
            TransferManagedObjectArray(transfer, array);
            transfer.EndTransfer();
        }
        else if constexpr (std::is_same<TransferFunction, RemapPPtrTransfer>::value)
        {
            const bool pushed = field.metaFlags != kNoTransferFlags;
            if (pushed)
                transfer.PushMetaFlag((TransferMetaFlags)field.metaFlags);
            TransferManagedObjectArray(transfer, array);
            if (pushed)
                transfer.PopMetaFlag();
        }
        else
            TransferManagedObjectArray(transfer, array);
    }
};
