#pragma once

// Script arrays move through the transfers as temporary native vectors: SetupForWriting copies the script array
// into the vector, the transfer kind moves the vector, ProcessAfterReading copies it back into a script array.
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/BrannocPPtr.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferBuiltins.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferPPtrToBrannocObject.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/LogAssert.h"

// Vectors of the element commands: temporary memory, 16-byte aligned, released when the command ends.
template<class T>
using NativeElementVector = std::vector<T, stl_allocator<T, ScriptSerialization::kLabelIndexTempAlloc, 16> >;

static_assert(sizeof(BrannocPPtr) == 3 * sizeof(void*), "BrannocPPtr is three pointer-sized fields natively");

// Logs a script array (count elements of klass) or, with a count below 0, a script object of klass that the runtime
// could not make (out of memory, a thread not attached to it); the caller leaves the field as it was.
void ErrorScriptAllocationFailed(ScriptingClass* klass, int64_t count);

// The engine value classes that script wrappers own (GUIStyle, RectOffset, GradientNEW, AnimationCurveTpl<float>).
template<class T>
struct IsSimpleNativeClass : std::false_type
{
};

// Runs after a read or a remap has filled a script array of T (the style callbacks).
template<class T>
struct NativeElementCallbacks
{
    static void AfterFilling(const ArrayInfo&) {}
};

// Copies between a wrapper's native value (the address in its m_Ptr) and a native value; a null wrapper is
// replaced by a new one of the class, made with its default constructor.
template<class T>
struct Converter_SimpleNativeClass
{
    ScriptingClass* klass;

    explicit Converter_SimpleNativeClass(ScriptingClass* wrapperClass) : klass(wrapperClass) {}

    static T* NativeOf(ScriptingObject* wrapper)
    {
        T* native = nullptr;
        if (wrapper != nullptr)
            std::memcpy(&native, reinterpret_cast<char*>(wrapper) + kScriptIntPtrFieldOffset, sizeof(native));
        return native;
    }
    void CreateIfNull(ScriptingObject*& wrapper) const
    {
        if (wrapper != nullptr || klass == nullptr)
            return;
        wrapper = scripting_object_new(klass);
        if (wrapper == nullptr)
        {
            ErrorScriptAllocationFailed(klass, -1);
            return;
        }
        Scripting::RuntimeObjectInitLogException(wrapper);
    }
    void ScriptingToNative(ScriptingObject*& wrapper, T& native) const
    {
        CreateIfNull(wrapper);
        if (T* source = NativeOf(wrapper))
            native = *source;
    }
    void NativeToScripting(const T& native, ScriptingObject*& wrapper) const
    {
        CreateIfNull(wrapper);
        if (T* target = NativeOf(wrapper))
            *target = native;
    }
};

// How one native element type is stored and converted.
template<class T>
struct NativeElementTraits
{
    static constexpr bool kIsString = std::is_same<T, TempNativeString>::value;
    static constexpr bool kIsReference = std::is_same<T, BrannocPPtr>::value;
    static constexpr bool kIsNativeClass = IsSimpleNativeClass<T>::value;
    static constexpr bool kIsPrimitive = !kIsString && !kIsReference && !kIsNativeClass;
    static constexpr bool kIsBasic = std::is_arithmetic<T>::value || kIsString;
    // Stream layout equals memory layout: one block read in the machine's byte order.
    static constexpr bool kBlockRead = kIsPrimitive && !std::is_same<T, Matrix4x4f>::value;
    // The fewest bytes one stored element takes (a string's count, a reference's two identifiers).
    static constexpr size_t kMinimumStoredSize = kIsString || kIsNativeClass ? 4 : kIsReference ? 12 : sizeof(T);

    static const char* TypeName()
    {
        if constexpr (kIsString)
            return "string";
        else if constexpr (kIsReference)
            return "PPtr<$>";
        else if constexpr (kIsNativeClass)
            return T::GetTypeString();
        else
            return SerializeTraits<T>::GetTypeString();
    }
};

// One element through the streamed kinds.
template<class TransferFunction, class T>
void TransferNativeElement(TransferFunction& transfer, T& value)
{
    if constexpr (NativeElementTraits<T>::kIsString)
    {
        transfer.TransferSTLStyleArray(value);
        transfer.Align();
    }
    else if constexpr (NativeElementTraits<T>::kIsReference)
        value.reference.Transfer(transfer);
    else
        ScriptSerialization::TransferBuiltinValue(transfer, value);
}

// One element whose stored node is open in the safe reader.
template<class T>
void ReadOpenNativeElement(SafeBinaryRead& transfer, T& value)
{
    if constexpr (NativeElementTraits<T>::kIsString)
        transfer.TransferSTLStyleArray(value);
    else if constexpr (NativeElementTraits<T>::kIsReference)
        value.reference.Transfer(transfer);
    else if constexpr (std::is_arithmetic<T>::value)
        transfer.TransferBasicData(value);
    else
        value.Transfer(transfer);
}

template<class T>
class NativeBuffer
{
public:
    typedef NativeElementTraits<T> Traits;

    NativeBuffer(ScriptingClass* elementClass, TransferInstructionFlags flags)
        : m_ElementClass(elementClass), m_TransferFlags(flags)
    {
    }

    NativeElementVector<T>& Items() { return m_Items; }

    // Fills the vector from the first length elements of the script array.
    bool SetupForWriting(const ArrayInfo& info)
    {
        const int32_t length = info.length > 0 && info.array != nullptr ? info.length : 0;
        m_Items.clear();
        resize_trimmed(m_Items, (size_t)length);
        if (length == 0)
            return true;
        const int elementSize = ScriptElementSize();
        if (elementSize < 0)
            return false;
        for (int32_t i = 0; i < length; ++i)
        {
            void* element = scripting_array_element_ptr(info.array, (size_t)i, elementSize);
            if constexpr (Traits::kIsPrimitive)
                std::memcpy(&m_Items[i], element, sizeof(T));
            else if constexpr (Traits::kIsString)
                Converter_String::ScriptingToNative(*static_cast<ScriptingString**>(element), m_Items[i]);
            else if constexpr (Traits::kIsNativeClass)
            {
                // A null element writes the default value and stays null.
                if (*static_cast<ScriptingObject**>(element) != nullptr)
                    Converter_SimpleNativeClass<T>(m_ElementClass)
                        .ScriptingToNative(*static_cast<ScriptingObject**>(element), m_Items[i]);
            }
            else
                m_Items[i].reference.SetInstanceID(
                    Scripting::GetInstanceIDFromScriptingWrapper(*static_cast<ScriptingObject**>(element)));
        }
        return true;
    }

    // Makes info a script array of exactly the vector's elements (the same array when the length matches)
    // and fills it. False, with info unchanged, when no such array could be made.
    bool ProcessAfterReading(ArrayInfo& info)
    {
        const int elementSize = ScriptElementSize();
        if (elementSize < 0)
            return false;
        const int32_t count = (int32_t)m_Items.size();
        if (info.length != count || info.array == nullptr)
        {
            ScriptingArray* array = scripting_array_new(m_ElementClass, elementSize, (size_t)count);
            if (array == nullptr)
            {
                ErrorScriptAllocationFailed(m_ElementClass, count);
                return false;
            }
            info.array = array;
            info.length = count;
        }
        for (int32_t i = 0; i < count; ++i)
        {
            void* element = scripting_array_element_ptr(info.array, (size_t)i, elementSize);
            if constexpr (Traits::kIsPrimitive)
                std::memcpy(element, &m_Items[i], sizeof(T));
            else if constexpr (Traits::kIsString)
                *static_cast<ScriptingString**>(element) =
                    scripting_string_new(m_Items[i].data(), (unsigned int)m_Items[i].size());
            else if constexpr (Traits::kIsNativeClass)
                Converter_SimpleNativeClass<T>(m_ElementClass)
                    .NativeToScripting(m_Items[i], *static_cast<ScriptingObject**>(element));
            else
                *static_cast<ScriptingObject**>(element) = TransferPPtrToBrannocObject(
                    m_Items[i].reference.GetInstanceID(), m_ElementClass, nullptr, m_TransferFlags);
        }
        return true;
    }

private:
    // The runtime's element size; a plain copy needs exactly the native size.
    int ScriptElementSize() const
    {
        const int size = scripting_class_array_element_size(m_ElementClass);
        const int expected = Traits::kIsPrimitive ? (int)sizeof(T) : (int)kScriptReferenceSize;
        if (size != expected)
        {
            ErrorString("Script array elements do not have the layout of their native type");
            return -1;
        }
        return size;
    }

    NativeElementVector<T> m_Items;
    ScriptingClass* m_ElementClass;
    TransferInstructionFlags m_TransferFlags;
};

// The vector through the streamed reads. False when the stored count is negative or larger than the bytes left
// can hold: the data is marked corrupted and nothing is allocated.
template<bool kSwap, class T>
bool ReadNativeVector(StreamedBinaryRead<kSwap>& transfer, NativeElementVector<T>& items)
{
    typedef NativeElementTraits<T> Traits;
    CachedReader& reader = transfer.GetCachedReader();
    int32_t count = 0;
    transfer.TransferBasicData(count);
    if (reader.GetActiveResourceImage() != nullptr)
    {
        int32_t offset = 0;
        transfer.TransferBasicData(offset);
        if (count < 0 || offset < 0)
            reader.ReadFailedError();
        else
            reader.FetchResourceImageData((size_t)offset, (size_t)count * sizeof(T));
        reader.ClearActiveResourceImage();
        items.clear();
        return count >= 0 && offset >= 0;
    }
    if (count < 0 || (uint64_t)count > kScriptArrayMaxLength ||
        (uint64_t)count * Traits::kMinimumStoredSize > (uint64_t)reader.GetBytesLeftInRange())
    {
        reader.ReadFailedError();
        return false;
    }
    resize_trimmed(items, (size_t)count);
    if (count == 0)
        return true;
    if constexpr (!kSwap && Traits::kBlockRead)
        reader.Read(items.data(), (size_t)count * sizeof(T));
    else
        for (T& item : items)
            TransferNativeElement(transfer, item);
    return !reader.IsOutOfBounds();
}

template<class T>
void WriteNativeVector(StreamedBinaryWrite<false>& transfer, NativeElementVector<T>& items)
{
    int32_t count = (int32_t)items.size();
    transfer.TransferBasicData(count);
    for (T& item : items)
        TransferNativeElement(transfer, item);
}

// The vector's "Array" node under an open "vector" node. False when the stored count was rejected as corrupt.
template<class T>
bool ReadNativeVector(SafeBinaryRead& transfer, NativeElementVector<T>& items)
{
    typedef NativeElementTraits<T> Traits;
    const bool failedBefore = transfer.GetCachedReader().IsOutOfBounds();
    int32_t size = (int32_t)items.size();
    if (!transfer.BeginArrayTransfer("Array", "Array", size))
        return failedBefore || !transfer.GetCachedReader().IsOutOfBounds();
    resize_trimmed(items, (size_t)size);
    const bool acceptAnyType = !Traits::kIsBasic;
    const char* typeName = Traits::TypeName();
    if (size != 0)
    {
        const int probe = transfer.BeginTransfer("data", typeName, nullptr, acceptAnyType);
        if (SafeBinaryRead::ArrayPositionInfo* position = transfer.GetCurrentPositionInArray())
            position->arrayPosition = 0;
        if (probe == SafeBinaryRead::kFastPathMatchesType)
        {
            SafeBinaryRead::StackedInfo& element = *transfer.GetCurrentStackInfo();
            const int64_t dataStart = element.bytePosition;
            const int64_t elementSize = element.type.GetNode().m_ByteSize;
            int64_t index = 0;
            for (T& item : items)
            {
                element.bytePosition = element.cachedBytePosition = dataStart + index * elementSize;
                element.cachedIterator = element.type.Children();
                if (SafeBinaryRead::ArrayPositionInfo* position = transfer.GetCurrentPositionInArray())
                    ++position->arrayPosition;
                ++index;
                ReadOpenNativeElement(transfer, item);
            }
            transfer.EndTransfer();
        }
        else
        {
            if (probe != SafeBinaryRead::kNotFound)
                transfer.EndTransfer();
            for (T& item : items)
            {
                if constexpr (Traits::kIsReference)
                    transfer.Transfer(item, "data");
                else
                {
                    ConversionFunction* converter = nullptr;
                    const int found = transfer.BeginTransfer("data", typeName, &converter, acceptAnyType);
                    if (found == SafeBinaryRead::kNotFound)
                        continue;
                    if (found > 0)
                        ReadOpenNativeElement(transfer, item);
                    else if (converter != nullptr)
                        converter(&item, transfer);
                    transfer.EndTransfer();
                }
            }
        }
    }
    transfer.EndArrayTransfer();
    return true;
}
