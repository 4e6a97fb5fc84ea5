/*
 * Implements a script list directly on its backing array, for elements that are references or
 * values. Get, Set and Remove treat slots as references, while ValueAddress and AddValue work with
 * raw bytes of the element's size. The element class is read from _items, so that array must exist
 * even when the list is empty. Changes raise _version, by which List enumerators notice that the
 * list changed under them.
 */
#include "KorvaEngine/ScriptList.h"

#include <cstring>

namespace KorvaEngine
{
namespace
{
int32_t ScriptListCapacity(BrannocArray* array)
{
    return array != nullptr ? static_cast<int32_t>(brannoc_array_length(array)) : 0;
}

BrannocClass* ScriptListElementClass(BrannocArray* array)
{
    return brannoc_class_get_element_class(brannoc_object_get_class(array));
}

// Pointer size for references and the value's own size for value types, which lets the copying
// code serve both.
size_t ScriptListElementSize(BrannocArray* array)
{
    return static_cast<size_t>(brannoc_class_array_element_size(ScriptListElementClass(array)));
}

char* ScriptListElement(BrannocArray* array, int32_t index)
{
    return ScriptArrayElementAddress(array, ScriptListElementSize(array), static_cast<size_t>(index));
}

// Callers use the index right after this, so they depend on the raise not returning.
void ScriptListCheckIndex(int32_t index, int32_t size)
{
    if (index < 0 || index >= size)
        brannoc::RaiseNew("System", "ArgumentOutOfRangeException",
                          "Index was out of range. Must be non-negative and less than the size of the collection.");
}

// Steps by pointer size, so it is valid only for arrays of references.
BrannocObject*& ScriptListSlot(BrannocArray* array, int32_t index)
{
    return *reinterpret_cast<BrannocObject**>(
        ScriptArrayElementAddress(array, sizeof(BrannocObject*), static_cast<size_t>(index)));
}
}

// Outside the unnamed namespace because the ArrayValue template in the header calls it too.
void RaiseIndexOutOfRange()
{
    brannoc::RaiseNew("System", "IndexOutOfRangeException", "Array index is out of range.");
}

ScriptList* ScriptList::New(BrannocClass* elementClass)
{
    BrannocClass* klass = brannoc::GenericListClass(elementClass);
    if (klass == nullptr)
        return nullptr;
    ScriptList* list = brannoc::New<ScriptList>(klass);
    brannoc_runtime_object_init(list);
    // An empty array still carries the element class, which AddValue and Reserve need in order to
    // grow.
    if (list->_items == nullptr)
        list->_items = brannoc_array_new(brannoc_domain_get(), elementClass, 0);
    return list;
}

BrannocObject* ScriptList::Get(int32_t index) const
{
    ScriptListCheckIndex(index, _size);
    return ScriptListSlot(_items, index);
}

void ScriptList::Set(int32_t index, BrannocObject* item)
{
    ScriptListCheckIndex(index, _size);
    ScriptListSlot(_items, index) = item;
    ++_version;
}

// The address points into the current array. Once AddValue or Reserve grows the list, it refers to
// the old array and no longer to the list.
void* ScriptList::ValueAddress(int32_t index) const
{
    ScriptListCheckIndex(index, _size);
    return ScriptListElement(_items, index);
}

void ScriptList::AddValue(const void* value)
{
    const size_t elementSize = ScriptListElementSize(_items);
    if (_size == ScriptListCapacity(_items))
    {
        // Doubling keeps appends cheap on average: an empty array goes to 4, then 8, then 16.
        const int32_t capacity = _size == 0 ? 4 : _size * 2;
        BrannocArray* grown =
            brannoc_array_new(brannoc_domain_get(), ScriptListElementClass(_items), static_cast<uintptr_t>(capacity));
        if (grown == nullptr)
            brannoc::RaiseNew("System", "OutOfMemoryException", "Out of memory.");
        if (_size > 0)
            std::memcpy(ScriptListElement(grown, 0), ScriptListElement(_items, 0), static_cast<size_t>(_size) * elementSize);
        _items = grown;
    }
    std::memcpy(ScriptListElement(_items, _size), value, elementSize);
    ++_size;
    ++_version;
}

void ScriptList::Reserve(int32_t capacity)
{
    if (capacity <= ScriptListCapacity(_items))
        return;
    BrannocArray* grown =
        brannoc_array_new(brannoc_domain_get(), ScriptListElementClass(_items), static_cast<uintptr_t>(capacity));
    if (grown == nullptr)
        brannoc::RaiseNew("System", "OutOfMemoryException", "Out of memory.");
    if (_size > 0)
        std::memcpy(ScriptListElement(grown, 0), ScriptListElement(_items, 0),
                    static_cast<size_t>(_size) * ScriptListElementSize(_items));
    _items = grown;
    ++_version;
}

int32_t ScriptList::Capacity() const
{
    return ScriptListCapacity(_items);
}

void ScriptList::Add(BrannocObject* item)
{
    AddValue(static_cast<const void*>(&item));
}

void ScriptList::RemoveAt(int32_t index)
{
    ScriptListCheckIndex(index, _size);
    const size_t elementSize = ScriptListElementSize(_items);
    // Closes the gap: with 5 elements and index 1, the 3 elements from index 2 move down by one.
    // Removing the last element moves nothing.
    if (index + 1 < _size)
        std::memmove(ScriptListElement(_items, index), ScriptListElement(_items, index + 1),
                     static_cast<size_t>(_size - index - 1) * elementSize);
    --_size;
    // The vacated slot is zeroed so that it does not keep a removed object alive.
    std::memset(ScriptListElement(_items, _size), 0, elementSize);
    ++_version;
}

bool ScriptList::Remove(BrannocObject* item)
{
    for (int32_t i = 0; i < _size; ++i)
        if (ScriptListSlot(_items, i) == item)
        {
            RemoveAt(i);
            return true;
        }
    return false;
}

void ScriptList::Clear()
{
    // Only the used slots need zeroing; the array and its capacity stay for reuse.
    if (_size > 0)
        std::memset(ScriptListElement(_items, 0), 0, static_cast<size_t>(_size) * ScriptListElementSize(_items));
    _size = 0;
    ++_version;
}

int32_t ArrayLength(BrannocArray* array)
{
    return ScriptListCapacity(array);
}

BrannocObject* ArrayElement(BrannocArray* array, int32_t index)
{
    // Tested first because the capacity helper gives 0 for null, which would raise the index
    // exception instead.
    if (array == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    if (index < 0 || index >= ScriptListCapacity(array))
        RaiseIndexOutOfRange();
    return ScriptListSlot(array, index);
}
}
