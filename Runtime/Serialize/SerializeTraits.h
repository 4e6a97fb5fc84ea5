#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/KorvaGUID.h"
#include "Runtime/Utilities/dynamic_array.h"

// How each type is transferred: basic values go to TransferBasicData, strings and sequences to
// TransferSTLStyleArray, maps and sets to TransferSTLStyleMap, structures to their own Transfer.
//
// kMinimumStoredSize is the fewest bytes one stored element can take; readers use it to reject stored
// counts that the remaining data cannot hold. A structure counts as at least one byte.

template<class T>
struct SerializeTraits
{
    static const char* GetTypeString() { return T::GetTypeString(); }
    static constexpr bool kIsBasicType = false;
    static constexpr size_t kMinimumStoredSize = 1;

    template<class TransferFunction>
    static void Transfer(T& data, TransferFunction& transfer)
    {
        data.Transfer(transfer);
    }
};

#define KORVA_BASIC_SERIALIZE_TRAITS(Type, Name)                                   \
    template<>                                                                     \
    struct SerializeTraits<Type>                                                   \
    {                                                                              \
        static const char* GetTypeString() { return Name; }                        \
        static constexpr bool kIsBasicType = true;                                 \
        static constexpr size_t kMinimumStoredSize = sizeof(Type);                 \
        template<class TransferFunction>                                           \
        static void Transfer(Type& data, TransferFunction& transfer)               \
        {                                                                          \
            transfer.TransferBasicData(data);                                      \
        }                                                                          \
    };

KORVA_BASIC_SERIALIZE_TRAITS(bool, "bool")
KORVA_BASIC_SERIALIZE_TRAITS(char, "char")
KORVA_BASIC_SERIALIZE_TRAITS(signed char, "SInt8")
KORVA_BASIC_SERIALIZE_TRAITS(unsigned char, "UInt8")
KORVA_BASIC_SERIALIZE_TRAITS(short, "SInt16")
KORVA_BASIC_SERIALIZE_TRAITS(unsigned short, "UInt16")
KORVA_BASIC_SERIALIZE_TRAITS(int, "int")
KORVA_BASIC_SERIALIZE_TRAITS(unsigned int, "unsigned int")
KORVA_BASIC_SERIALIZE_TRAITS(long, "SInt64")
KORVA_BASIC_SERIALIZE_TRAITS(unsigned long, "UInt64")
KORVA_BASIC_SERIALIZE_TRAITS(long long, "SInt64")
KORVA_BASIC_SERIALIZE_TRAITS(unsigned long long, "UInt64")
KORVA_BASIC_SERIALIZE_TRAITS(float, "float")
KORVA_BASIC_SERIALIZE_TRAITS(double, "double")

#undef KORVA_BASIC_SERIALIZE_TRAITS

// A GUID: its four words as "data[0]" .. "data[3]".
template<>
struct SerializeTraits<KorvaGUID>
{
    static const char* GetTypeString() { return "GUID"; }
    static constexpr bool kIsBasicType = false;
    static constexpr size_t kMinimumStoredSize = 16;

    template<class TransferFunction>
    static void Transfer(KorvaGUID& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.data[0], "data[0]");
        transfer.Transfer(data.data[1], "data[1]");
        transfer.Transfer(data.data[2], "data[2]");
        transfer.Transfer(data.data[3], "data[3]");
    }
};

// Gives a vector exactly n elements with capacity exactly n.
template<class T, class A>
void resize_trimmed(std::vector<T, A>& data, size_t n)
{
    if (n == data.size())
        return;
    if (n < data.size() || data.capacity() != n)
    {
        std::vector<T, A> trimmed;
        trimmed.reserve(n);
        const size_t kept = n < data.size() ? n : data.size();
        trimmed.insert(trimmed.end(), std::make_move_iterator(data.begin()),
                       std::make_move_iterator(data.begin() + kept));
        trimmed.resize(n);
        data.swap(trimmed);
    }
    else
        data.resize(n);
}

// Sequences: a 32-bit element count, then the elements.
template<class T, class A>
struct SerializeTraits<std::vector<T, A> >
{
    typedef std::vector<T, A> value_type_container;
    typedef T value_type;
    static_assert(!std::is_same<T, bool>::value, "vectors of bool have no element storage to transfer");
    static const char* GetTypeString() { return "vector"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kIsContinuousMemory = true;
    static constexpr size_t kMinimumStoredSize = 4;

    template<class TransferFunction>
    static void Transfer(std::vector<T, A>& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data);
    }
    static void ResizeSTLStyleArray(std::vector<T, A>& data, size_t count, MemLabelId) { resize_trimmed(data, count); }
};

template<class T, size_t Align>
struct SerializeTraits<dynamic_array<T, Align> >
{
    typedef T value_type;
    static const char* GetTypeString() { return "vector"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kIsContinuousMemory = true;
    static constexpr size_t kMinimumStoredSize = 4;

    template<class TransferFunction>
    static void Transfer(dynamic_array<T, Align>& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data);
    }
    // An array without storage allocates under the label of the object being read.
    static void ResizeSTLStyleArray(dynamic_array<T, Align>& data, size_t count, MemLabelId label)
    {
        if (data.capacity() == 0)
            data.set_memory_label(label);
        data.resize_initialized(count, T(), false);
    }
};

// Strings: a 32-bit length, the characters without terminator, then alignment to 4 bytes.
template<class C, class Tr, class A>
struct SerializeTraits<std::basic_string<C, Tr, A> >
{
    typedef C value_type;
    static const char* GetTypeString() { return "string"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kIsContinuousMemory = true;
    static constexpr size_t kMinimumStoredSize = 4;

    template<class TransferFunction>
    static void Transfer(std::basic_string<C, Tr, A>& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data);
        transfer.Align();
    }
    static void ResizeSTLStyleArray(std::basic_string<C, Tr, A>& data, size_t count, MemLabelId)
    {
        data.resize(count);
    }
};

template<class First, class Second>
struct SerializeTraits<std::pair<First, Second> >
{
    static const char* GetTypeString() { return "pair"; }
    static constexpr bool kIsBasicType = false;
    static constexpr size_t kMinimumStoredSize =
        SerializeTraits<typename std::remove_const<First>::type>::kMinimumStoredSize +
        SerializeTraits<Second>::kMinimumStoredSize;

    template<class TransferFunction>
    static void Transfer(std::pair<First, Second>& data, TransferFunction& transfer)
    {
        // Map keys are written through the same routine; readers use pairs with mutable keys.
        transfer.Transfer(const_cast<typename std::remove_const<First>::type&>(data.first), "first");
        transfer.Transfer(data.second, "second");
    }
};

// Maps and sets: a 32-bit element count, then each element (a map's key, then its value).
template<class K, class V, class C, class A>
struct SerializeTraits<std::map<K, V, C, A> >
{
    typedef std::pair<K, V> stored_type;
    static const char* GetTypeString() { return "map"; }
    static constexpr bool kIsBasicType = false;
    static constexpr size_t kMinimumStoredSize = 4;

    template<class TransferFunction>
    static void Transfer(std::map<K, V, C, A>& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleMap(data);
    }
};

template<class K, class V, class C, class A>
struct SerializeTraits<std::multimap<K, V, C, A> >
{
    typedef std::pair<K, V> stored_type;
    static const char* GetTypeString() { return "map"; }
    static constexpr bool kIsBasicType = false;
    static constexpr size_t kMinimumStoredSize = 4;

    template<class TransferFunction>
    static void Transfer(std::multimap<K, V, C, A>& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleMap(data);
    }
};

template<class T, class C, class A>
struct SerializeTraits<std::set<T, C, A> >
{
    typedef T stored_type;
    static const char* GetTypeString() { return "set"; }
    static constexpr bool kIsBasicType = false;
    static constexpr size_t kMinimumStoredSize = 4;

    template<class TransferFunction>
    static void Transfer(std::set<T, C, A>& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleMap(data);
    }
};

// The element type a map-style container stores and reads (keys not const).
template<class Container>
struct StoredElementOf
{
    typedef typename SerializeTraits<Container>::stored_type type;
};

// Object references (PPtr, ImmediatePtr) declare a static kIsObjectReference; the reference remapper reaches
// them through GetInstanceID and SetInstanceID.
template<class T>
concept SerializedObjectReference = requires { requires T::kIsObjectReference; };

// True for containers that can refer to a resource image's bytes without copying them.
template<class T>
struct CanReferenceExternalBytes : std::false_type {};
template<size_t Align>
struct CanReferenceExternalBytes<dynamic_array<uint8_t, Align> > : std::true_type {};
