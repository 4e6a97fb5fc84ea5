#pragma once

// A System.Collections.Generic.List as script code reads and changes it: the backing array "_items", the count
// "_size" and "_version", in the runtime's layout. Elements are references or values of the list's element class.
#include <cstdint>
#include <utility>

#include "KorvaEngine/Ref.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct ScriptList : BrannocObject
{
    BrannocArray* _items;
    int32_t _size;
    int32_t _version;

    // new List<element>().
    static ScriptList* New(BrannocClass* elementClass);

    int32_t Count() const { return _size; }
    // Raises ArgumentOutOfRangeException outside 0..Count - 1.
    BrannocObject* Get(int32_t index) const;
    void Set(int32_t index, BrannocObject* item);
    void Add(BrannocObject* item);
    void RemoveAt(int32_t index);
    // The first entry that is the item (by reference); false when absent.
    bool Remove(BrannocObject* item);
    void Clear();
    // Grows the backing array to at least the capacity (List<T>.Capacity's set).
    void Reserve(int32_t capacity);
    int32_t Capacity() const;
    // List<T>.Sort(Comparison<T>) of a list of references.
    void Sort(BrannocDelegate* comparison) { brannoc::ListSort(this, comparison); }

    // Value elements: the element's storage (raises like Get), and an append of a copy.
    void* ValueAddress(int32_t index) const;
    void AddValue(const void* value);
    template<class T>
    T& ValueAt(int32_t index) const
    {
        return *static_cast<T*>(ValueAddress(index));
    }
    template<class T>
    void AddValue(const T& value)
    {
        AddValue(static_cast<const void*>(&value));
    }
    // Sorts value elements in place with a three-way comparison of two elements (negative: the first goes first);
    // a heap sort by swaps, not stable.
    template<class T, class Compare>
    void SortValues(Compare compare);

    template<class T>
    Ref<T> At(int32_t index) const
    {
        return Ref<T>(static_cast<T*>(Get(index)));
    }
};

// Elements of a script array of references; Length 0 for null.
int32_t ArrayLength(BrannocArray* array);
BrannocObject* ArrayElement(BrannocArray* array, int32_t index);
template<class T>
Ref<T> ArrayRef(BrannocArray* array, int32_t index)
{
    return Ref<T>(static_cast<T*>(ArrayElement(array, index)));
}
// Elements of an array of a value type; raises like the runtime for a null array or a bad index.
template<class T>
T& ArrayValue(BrannocArray* array, int32_t index);
}

#include "Platform/ScriptRuntime/ObjectLayout.h"

namespace KorvaEngine
{
void RaiseIndexOutOfRange();

template<class T>
T& ArrayValue(BrannocArray* array, int32_t index)
{
    if (array == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    if (index < 0 || static_cast<uintptr_t>(index) >= brannoc_array_length(array))
        RaiseIndexOutOfRange();
    return *reinterpret_cast<T*>(ScriptArrayElementAddress(array, sizeof(T), static_cast<size_t>(index)));
}

template<class T, class Compare>
void ScriptList::SortValues(Compare compare)
{
    const int32_t count = _size;
    if (count < 2)
        return;
    T* slots = reinterpret_cast<T*>(ScriptArrayElementAddress(_items, sizeof(T), 0));
    auto siftDown = [&](int32_t root, int32_t end) {
        for (;;)
        {
            int32_t child = 2 * root + 1;
            if (child >= end)
                return;
            if (child + 1 < end && compare(slots[child], slots[child + 1]) < 0)
                ++child;
            if (compare(slots[root], slots[child]) >= 0)
                return;
            std::swap(slots[root], slots[child]);
            root = child;
        }
    };
    for (int32_t start = count / 2 - 1; start >= 0; --start)
        siftDown(start, count);
    for (int32_t end = count - 1; end > 0; --end)
    {
        std::swap(slots[0], slots[end]);
        siftDown(0, end);
    }
    ++_version;
}
}
