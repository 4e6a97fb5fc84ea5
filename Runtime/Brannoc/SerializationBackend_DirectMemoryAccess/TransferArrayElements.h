/*
 * Moves an array or list field as one unit, with TransferNativeArray doing the work for each
 * command form below. Reads fill the buffer from the transfer, copy it into the script collection,
 * then run the element type's callback, each step only if the one before succeeded. Writes go the
 * other way: SetupForWriting loads the buffer before it is sent. A remap does both around a change
 * of references and leaves number and string arrays alone, while a type tree build touches no
 * collection and describes one default element.
 */
#pragma once

// Element commands of array and list fields: the array instances of the value, string and reference commands.
// Each moves the whole collection through a temporary native vector (NativeBuffer).
#include <type_traits>

#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/NativeBuffer.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/NestedObjectTransfer.h"

namespace ScriptSerialization
{
// True for both byte orders. SafeBinaryRead is left out because it looks fields up by name and may
// find none.
template<class TransferFunction>
constexpr bool IsStreamedRead()
{
    return std::is_same<TransferFunction, StreamedBinaryRead<false> >::value ||
           std::is_same<TransferFunction, StreamedBinaryRead<true> >::value;
}

// The "data" node of one element in the type tree.
template<class T>
void DescribeNativeElement(ProxyTransfer& transfer, T& element, ScriptingClass* elementClass)
{
    // A string element is itself an array, so this repeats the node shape of a single string
    // field: a size, characters, then alignment. The zero size and character only stand in for
    // values.
    if constexpr (NativeElementTraits<T>::kIsString)
    {
        transfer.BeginTransfer("data", "string", nullptr, kNoTransferFlags);
        int32_t size = 0;
        transfer.BeginArrayTransfer("Array", "Array", size, kHideInEditorMask);
        char character = 0;
        transfer.Transfer(character, "data");
        transfer.EndArrayTransfer();
        transfer.Align();
        transfer.EndTransfer();
    }
    else if constexpr (NativeElementTraits<T>::kIsReference)
    {
        const KorvaStr typeName = BrannocPPtrTypeString(elementClass);
        transfer.BeginTransfer("data", typeName.c_str(), nullptr, kNoTransferFlags);
        element.reference.Transfer(transfer);
        transfer.EndTransfer();
    }
    else if constexpr (std::is_arithmetic<T>::value)
        transfer.Transfer(element, "data");
    else
    {
        // Flags start at zero, so the node gets just those of BuiltinValueTraits: kCompactNodeFlag
        // for Vector3f, for example, and none for Rectf.
        StaticTransferFieldInfo info = {};
        info.name = "data";
        TransferBuiltinValue(transfer, element, info);
    }
}

// The element command of every converter family. kAlign: 1- and 2-byte elements, after which the stream is
// aligned to 4 bytes.
template<class TransferFunction, class T, bool kAlign>
void TransferNativeArray(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
{
    TransferFunction& transfer = GetTransfer<TransferFunction>(info);
    const StaticTransferFieldInfo& field = args.fieldInfo;
    ArrayInfo& arrayInfo = *info.arrayInfo;
    constexpr bool kIsReference = NativeElementTraits<T>::kIsReference;

    if constexpr (std::is_same<TransferFunction, ProxyTransfer>::value)
    {
        transfer.BeginTransfer(field.name, "vector", nullptr, (TransferMetaFlags)field.metaFlags);
        int32_t size = 0;
        transfer.BeginArrayTransfer("Array", "Array", size, kNoTransferFlags);
        T element{};
        DescribeNativeElement(transfer, element, field.valueClass);
        transfer.EndArrayTransfer();
        // A uint8_t array aligns inside the vector node and again after it through kAlign; an
        // int8_t or uint16_t array only after it.
        if constexpr (std::is_same<T, uint8_t>::value)
            transfer.Align();
        transfer.EndTransfer();
        if constexpr (kAlign)
            transfer.Align();
    }
    else if constexpr (std::is_same<TransferFunction, RemapPPtrTransfer>::value)
    {
        if constexpr (NativeElementTraits<T>::kIsNativeClass)
        {
            NativeBuffer<T> buffer(field.valueClass, transfer.GetFlags());
            if (!buffer.SetupForWriting(arrayInfo))
                return;
            const bool pushed = field.metaFlags != kNoTransferFlags;
            if (pushed)
                transfer.PushMetaFlag((TransferMetaFlags)field.metaFlags);
            for (T& item : buffer.Items())
                transfer.Transfer(item, "data");
            if (pushed)
                transfer.PopMetaFlag();
            // Copied back, with the callbacks, only when the remap writes references back.
            if (transfer.IsReadingBack() && buffer.ProcessAfterReading(arrayInfo))
                NativeElementCallbacks<T>::AfterFilling(arrayInfo);
        }
        else if constexpr (kIsReference)
        {
            NativeBuffer<T> buffer(field.valueClass, transfer.GetFlags());
            if (!buffer.SetupForWriting(arrayInfo))
                return;
            // Fetched before the flags are pushed, so this return cannot leave a pushed flag
            // behind.
            GenerateIDFunctor* generator = transfer.GetGenerateIDFunctor();
            if (generator == nullptr)
                return;
            // The generator is handed the transfer's current flags, so the field's own have to be
            // pushed before the loop.
            const bool pushed = field.metaFlags != kNoTransferFlags;
            if (pushed)
                transfer.PushMetaFlag((TransferMetaFlags)field.metaFlags);
            for (T& item : buffer.Items())
            {
                const int instanceID = generator->GenerateInstanceID(item.reference.GetInstanceID(),
                                                                     transfer.GetMetaFlags());
                item.reference.SetInstanceID(instanceID);
            }
            if (pushed)
                transfer.PopMetaFlag();
            // Without read-back the references are only shown to the generator: nothing is resolved or loaded.
            if (transfer.IsReadingBack())
                buffer.ProcessAfterReading(arrayInfo);
        }
    }
    else
    {
        NativeBuffer<T> buffer(field.valueClass, transfer.GetFlags());
        if constexpr (IsStreamedRead<TransferFunction>())
        {
            // The order matters: a failed read must not reach the script collection, and the
            // callback may run only once the elements have been copied back.
            if (ReadNativeVector(transfer, buffer.Items()) && buffer.ProcessAfterReading(arrayInfo))
                NativeElementCallbacks<T>::AfterFilling(arrayInfo);
            // Runs even if the read failed. Three uint16_t elements take 6 bytes, so from a 4-byte
            // aligned start 2 more are skipped.
            if constexpr (kAlign)
                transfer.Align();
        }
        else if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
        {
            ConversionFunction* converter = nullptr;
            const int found = transfer.BeginTransfer(field.name, "vector", &converter, true);
            // A missing field leaves the collection as it was. There is no EndTransfer on this
            // path, since no node was entered.
            if (found == SafeBinaryRead::kNotFound)
                return;
            bool read = true;
            if (found > 0)
                read = ReadNativeVector(transfer, buffer.Items());
            else if (converter != nullptr)
                read = converter(&buffer.Items(), transfer);
            transfer.EndTransfer();
            if (read && transfer.DidReadLastProperty() && buffer.ProcessAfterReading(arrayInfo))
                NativeElementCallbacks<T>::AfterFilling(arrayInfo);
        }
        else
        {
            // The result is not tested as it is for a remap: the streamed read expects a vector
            // here in any case, and leaving it out would shift the data after it.
            buffer.SetupForWriting(arrayInfo);
            WriteNativeVector(transfer, buffer.Items());
            if constexpr (kAlign)
                transfer.Align();
        }
    }
}
}

// No alignment: the element sizes chosen for this command are multiples of 4, from 4 for int32_t
// to 64 for Matrix4x4f.
template<class TransferFunction, class T>
struct Transfer_Builtin<TransferFunction, T, true>
{
    static void Invoke(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
    {
        ScriptSerialization::TransferNativeArray<TransferFunction, T, false>(args, info);
    }
};

// Padding comes once, after the whole array, not after each element.
template<class TransferFunction, class T>
struct Transfer_Builtin_Align<TransferFunction, T, true>
{
    static void Invoke(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
    {
        ScriptSerialization::TransferNativeArray<TransferFunction, T, true>(args, info);
    }
};

// kAlign is false because each string element is aligned after its own characters.
template<class TransferFunction>
struct Transfer_String<TransferFunction, true>
{
    static void Invoke(const SerializationCommandArguments& args, RuntimeSerializationCommandInfo& info)
    {
        ScriptSerialization::TransferNativeArray<TransferFunction, TempNativeString, false>(args, info);
    }
};
