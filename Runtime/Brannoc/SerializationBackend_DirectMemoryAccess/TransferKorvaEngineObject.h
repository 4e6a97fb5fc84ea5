/*
 * Moves a field that refers to an engine object by way of the object's instance ID. Saving takes
 * the ID from the wrapper in the field and sends it as a PPtr; loading passes the received ID and
 * the field's class to TransferPPtrToBrannocObject and stores the wrapper it returns. A remap does
 * both, the second half only on read-back. Arrays go through TransferNativeArray with BrannocPPtr
 * elements.
 */
#pragma once

// Fields holding wrappers of engine objects: stored as a PPtr, read back as the wrapper of the object the
// instance ID names.
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferArrayElements.h"

template<class TransferFunction, bool isArray>
struct Transfer_KorvaEngineObject;

template<class TransferFunction>
struct Transfer_KorvaEngineObject<TransferFunction, false>
{
    static void Invoke(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
    {
        TransferFunction& transfer = GetTransfer<TransferFunction>(info);
        const StaticTransferFieldInfo& field = args.fieldInfo;
        // Needs no object: the node is described from the field's class and an empty reference, so
        // the slot is not looked at.
        if constexpr (std::is_same<TransferFunction, ProxyTransfer>::value)
        {
            BrannocPPtr reference = {};
            reference.klass = field.valueClass;
            const KorvaStr typeName = BrannocPPtrTypeString(field.valueClass);
            transfer.BeginTransfer(field.name, typeName.c_str(), reinterpret_cast<char*>(&reference),
                                   (TransferMetaFlags)field.metaFlags);
            reference.reference.Transfer(transfer);
            transfer.EndTransfer();
            return;
        }
        else
        {
            ScriptingObject** slot = reinterpret_cast<ScriptingObject**>(ScriptFieldAddress(field, info.object));
            BrannocPPtr reference = {};
            if constexpr (ScriptSerialization::IsStreamedRead<TransferFunction>())
            {
                // There is no name lookup and no way to be absent: the ID is taken from the
                // current position and the field is overwritten each time.
                reference.reference.Transfer(transfer);
                *slot = TransferPPtrToBrannocObject(reference.reference.GetInstanceID(), field.valueClass, nullptr,
                                                    transfer.GetFlags());
            }
            else if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
            {
                transfer.Transfer(reference, field.name, (TransferMetaFlags)field.metaFlags);
                // A field that the stored data lacks keeps its current wrapper.
                if (transfer.DidReadLastProperty())
                    *slot = TransferPPtrToBrannocObject(reference.reference.GetInstanceID(), field.valueClass,
                                                        nullptr, transfer.GetFlags());
            }
            else if constexpr (std::is_same<TransferFunction, RemapPPtrTransfer>::value)
            {
                // The current ID goes in first, since the remap works on the reference in place.
                reference.reference.SetInstanceID(Scripting::GetInstanceIDFromScriptingWrapper(*slot));
                transfer.Transfer(reference, field.name, (TransferMetaFlags)field.metaFlags);
                // Without read-back the ID is only shown to the generator: nothing is resolved or loaded.
                if (transfer.IsReadingBack())
                    *slot = TransferPPtrToBrannocObject(reference.reference.GetInstanceID(), field.valueClass,
                                                        nullptr, transfer.GetFlags());
            }
            else
            {
                // Only the PPtr is written, without name or flags, which matches what the streamed
                // read takes.
                reference.reference.SetInstanceID(Scripting::GetInstanceIDFromScriptingWrapper(*slot));
                reference.reference.Transfer(transfer);
            }
        }
    }
};

template<class TransferFunction>
struct Transfer_KorvaEngineObject<TransferFunction, true>
{
    static void Invoke(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
    {
        // kAlign is false here: that step is for 1- and 2-byte elements.
        ScriptSerialization::TransferNativeArray<TransferFunction, BrannocPPtr, false>(args, info);
    }
};
