#pragma once

#include <cstdint>
#include <deque>
#include <type_traits>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Serialize/SerializationCaching/CachedReader.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferFunctions/TransferBase.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Serialize/TypeTree.h"

class SafeBinaryRead;
// Reads the current stored field into data, converting it to the type the code expects.
typedef bool ConversionFunction(void* data, SafeBinaryRead& transfer);

// Reads data whose stored layout differs from the running code's. Every field the Transfer routine asks for
// is looked up by name in the stored type tree, read from its stored position when the types agree,
// converted when a converter for the two type names is registered, and left untouched when it is absent.
class SafeBinaryRead : public TransferBase
{
public:
    // BeginTransfer results.
    enum
    {
        kNeedConversion = -1,     // stored with another type
        kNotFound = 0,
        kMatchesType = 1,         // read field by field
        kFastPathMatchesType = 2  // fixed size without alignment: basic data may be read in place
    };

    // One open field.
    struct StackedInfo
    {
        TypeTreeIterator type;            // the stored node
        const char* currentTypeName;      // the type name the code passed
        int64_t bytePosition;
        int version;                      // the version the code expects
        int64_t cachedBytePosition;       // where the last child search ended
        TypeTreeIterator cachedIterator;
    };

    // One open array.
    struct ArrayPositionInfo
    {
        int64_t arrayPosition;        // index of the next element
        int64_t cachedBytePosition;   // the last element whose position was computed
        int64_t cachedArrayPosition;
    };

    SafeBinaryRead();

    // Stores the stored root and the object's byte range; InitRead the returned reader over the same range.
    CachedReader& Init(const TypeTreeIterator& oldBase, int64_t bytePosition, int64_t byteSize,
                       TransferInstructionFlags flags, MemLabelId label);

    CachedReader& GetCachedReader() { return m_Cache; }
    MemLabelId GetMemLabel() const { return m_MemLabel; }
    // Extra renames for this read only (null for none).
    void SetAllowNameConversions(const AllowNameConversions* conversions) { m_AllowNameConversions = conversions; }

    static constexpr bool IsReading() { return true; }
    static constexpr bool IsWriting() { return false; }
    // True when the last field asked for was stored (set by EndTransfer, cleared by BeginTransfer).
    bool DidReadLastProperty() const { return m_DidReadLastProperty; }

    int BeginTransfer(const char* name, const char* typeName, ConversionFunction** converter, bool acceptAnyType);
    void EndTransfer();
    // False when the array is not stored or its stored count cannot be true; size keeps its value when the
    // stored array has no count.
    bool BeginArrayTransfer(const char* name, const char* typeName, int32_t& size);
    void EndArrayTransfer();

    StackedInfo* GetCurrentStackInfo() { return m_CurrentStackInfo; }
    ArrayPositionInfo* GetCurrentPositionInArray() { return m_CurrentPositionInArray; }
    // Replaces the type name the code expects for the current field.
    void OverrideRootTypeName(const char* typeName);

    void SetVersion(int version);
    bool IsCurrentVersion() const;
    bool IsOldVersion(int version) const;
    bool IsVersionSmallerOrEqual(int version) const;

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        TransferWithTypeString(data, name, SerializeTraits<T>::GetTypeString(), metaFlags);
    }

    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName,
                                TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        ConversionFunction* converter;
        const int found = BeginTransfer(name, typeName, &converter, false);
        if (found == kNotFound)
            return;
        if (found > 0)
            SerializeTraits<T>::Transfer(data, *this);
        else if (converter != nullptr)
            converter(&data, *this);
        EndTransfer();
    }

    // The current field's value, in place.
    template<class T>
    void TransferBasicData(T& data)
    {
        if (m_CurrentStackInfo == nullptr)
            return;
        const size_t position = (size_t)m_CurrentStackInfo->bytePosition;
        if constexpr (std::is_same<T, bool>::value)
        {
            uint8_t byte;
            m_Cache.Read(byte, position);
            data = byte != 0;
        }
        else
        {
            m_Cache.Read(data, position);
            if (ConvertEndianess())
                SwapEndianBytes(data);
        }
    }

    // Positions come from the stored tree: nothing to align.
    void Align() {}

    template<class T>
    void TransferSTLStyleArray(T& data, TransferMetaFlags metaFlags = kNoTransferFlags);
    template<class T>
    void TransferSTLStyleMap(T& data, TransferMetaFlags metaFlags = kNoTransferFlags);

    void TransferTypeless(unsigned* byteCount, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags);
    // Reads the bytes that follow the count TransferTypeless read.
    void TransferTypelessData(unsigned byteCount, void* data, TransferMetaFlags metaFlags = kNoTransferFlags);

    // Moves position past one stored field. False, with the reader marked corrupted, when a stored count
    // is negative or more than the rest of the object can hold.
    static bool Walk(const TypeTreeIterator& type, CachedReader& reader, int64_t& position, bool swap);

    static void RegisterConverter(const char* storedType, const char* expectedType, ConversionFunction* converter);
    static ConversionFunction* FindConverter(const char* storedType, const char* expectedType);
    static void CleanupConverterTable();

private:
    enum { kSerializationLabelNumber = 30 }; // kMemSerialization

    typedef std::deque<StackedInfo, stl_allocator<StackedInfo, kSerializationLabelNumber> > StackedInfoStack;
    typedef std::deque<ArrayPositionInfo, stl_allocator<ArrayPositionInfo, kSerializationLabelNumber> >
        ArrayPositionStack;

    MemLabelId m_MemLabel;
    CachedReader m_Cache;
    int64_t m_BaseBytePosition;
    int64_t m_BaseByteSize;
    TypeTreeIterator m_OldBaseType;
    StackedInfo* m_CurrentStackInfo;
    ArrayPositionInfo* m_CurrentPositionInArray;
    StackedInfoStack m_StackInfo;
    ArrayPositionStack m_PositionInArray;
    bool m_DidReadLastProperty;
    const AllowNameConversions* m_AllowNameConversions;
};

// The converter table's life: created with the persistent manager's start, destroyed at shutdown.
class SafeBinaryReadManager
{
public:
    static void StaticInitialize();
    static void StaticDestroy();
};

// The standard numeric converters; CleanupStdConverters empties the table.
void InitializeStdConverters();
void CleanupStdConverters();

template<class T>
void SafeBinaryRead::TransferSTLStyleArray(T& data, TransferMetaFlags metaFlags)
{
    typedef SerializeTraits<T> Traits;
    typedef typename Traits::value_type value_type;
    typedef SerializeTraits<value_type> ElementTraits;

    int32_t size = (int32_t)data.size();
    if (!BeginArrayTransfer("Array", "Array", size))
        return;
    Traits::ResizeSTLStyleArray(data, (size_t)size, m_MemLabel);

    if (size > 0)
    {
        const char* elementType = ElementTraits::GetTypeString();
        const int probe = BeginTransfer("data", elementType, nullptr, false);
        if (m_CurrentPositionInArray != nullptr)
            m_CurrentPositionInArray->arrayPosition = 0;

        if (probe == kFastPathMatchesType)
        {
            // Fixed-size elements: element i lies at data start + i x element size.
            StackedInfo& element = *m_CurrentStackInfo;
            const int64_t dataStart = element.bytePosition;
            const int64_t elementSize = element.type.GetNode().m_ByteSize;
            bool done = false;
            if constexpr (ElementTraits::kIsBasicType && !std::is_same<value_type, bool>::value)
            {
                if (elementSize == (int64_t)sizeof(value_type))
                {
                    m_Cache.SetPosition((size_t)dataStart);
                    m_Cache.Read(&*data.begin(), (size_t)size * sizeof(value_type));
                    if (ConvertEndianess())
                        for (auto it = data.begin(); it != data.end(); ++it)
                            SwapEndianBytes(*it);
                    done = true;
                }
            }
            if (!done)
            {
                int64_t index = 0;
                for (auto it = data.begin(); it != data.end(); ++it, ++index)
                {
                    element.bytePosition = element.cachedBytePosition = dataStart + index * elementSize;
                    element.cachedIterator = element.type.Children();
                    if (m_CurrentPositionInArray != nullptr)
                        ++m_CurrentPositionInArray->arrayPosition;
                    ElementTraits::Transfer(*it, *this);
                }
            }
            EndTransfer();
        }
        else
        {
            if (probe != kNotFound)
                EndTransfer();
            for (auto it = data.begin(); it != data.end(); ++it)
            {
                ConversionFunction* converter;
                const int found = BeginTransfer("data", elementType, &converter, false);
                if (found == kNotFound)
                    continue;
                if (found > 0)
                    ElementTraits::Transfer(*it, *this);
                else if (converter != nullptr)
                    converter(&*it, *this);
                EndTransfer();
            }
        }
    }
    EndArrayTransfer();
}

template<class T>
void SafeBinaryRead::TransferSTLStyleMap(T& data, TransferMetaFlags metaFlags)
{
    typedef typename StoredElementOf<T>::type stored_type;
    typedef SerializeTraits<stored_type> ElementTraits;

    int32_t size = (int32_t)data.size();
    if (!BeginArrayTransfer("Array", "Array", size))
        return;
    data.clear();
    const char* elementType = ElementTraits::GetTypeString();
    for (int32_t i = 0; i < size; ++i)
    {
        ConversionFunction* converter;
        const int found = BeginTransfer("data", elementType, &converter, false);
        if (found == kNotFound)
            continue;
        stored_type element{};
        bool read = true;
        if (found > 0)
            ElementTraits::Transfer(element, *this);
        else if (converter != nullptr)
            converter(&element, *this);
        else
            read = false;
        EndTransfer();
        if (read)
            data.insert(std::move(element));
    }
    EndArrayTransfer();
}
