/*
 * Keeps a growable list of object references in a runtime array, and gives checked access to plain
 * arrays. The array's length is the capacity, while _size counts the slots in use. Add, RemoveAt
 * and Clear raise _version as they change the contents.
 */
#include "Game/Play/ScriptList.h"

#include <cstring>

namespace Game
{
namespace
{
// Does no bounds check; callers must have checked the index and the array first.
BrannocObject*& Slot(BrannocArray* array, int32_t index)
{
    return *reinterpret_cast<BrannocObject**>(
        ScriptArrayElementAddress(array, sizeof(BrannocObject*), static_cast<size_t>(index)));
}

int32_t Capacity(BrannocArray* array)
{
    return array != nullptr ? static_cast<int32_t>(brannoc_array_length(array)) : 0;
}
}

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
    // Add reads the element class from the array itself, so even an empty list needs one.
    if (list->_items == nullptr)
        list->_items = brannoc_array_new(brannoc_domain_get(), elementClass, 0);
    return list;
}

BrannocObject* ScriptList::Get(int32_t index) const
{
    if (index < 0 || index >= _size)
        brannoc::RaiseNew("System", "ArgumentOutOfRangeException",
                          "Index was out of range. Must be non-negative and less than the size of the collection.");
    return Slot(_items, index);
}

void ScriptList::Add(BrannocObject* item)
{
    // A full array is replaced by a larger copy: capacity goes 0, 4, 8, 16.
    if (_size == Capacity(_items))
    {
        BrannocClass* element = brannoc_class_get_element_class(brannoc_object_get_class(_items));
        const int32_t capacity = _size == 0 ? 4 : _size * 2;
        BrannocArray* grown = brannoc_array_new(brannoc_domain_get(), element, static_cast<uintptr_t>(capacity));
        for (int32_t i = 0; i < _size; ++i)
            Slot(grown, i) = Slot(_items, i);
        _items = grown;
    }
    Slot(_items, _size) = item;
    ++_size;
    ++_version;
}

void ScriptList::RemoveAt(int32_t index)
{
    if (index < 0 || index >= _size)
        brannoc::RaiseNew("System", "ArgumentOutOfRangeException",
                          "Index was out of range. Must be non-negative and less than the size of the collection.");
    for (int32_t i = index; i + 1 < _size; ++i)
        Slot(_items, i) = Slot(_items, i + 1);
    // The last slot is cleared so the array no longer holds the object. Removing index 1 from a,
    // b, c, d leaves a, c, d, null.
    --_size;
    Slot(_items, _size) = nullptr;
    ++_version;
}

// Compares references, not contents, and takes out the first match; later duplicates stay.
bool ScriptList::Remove(BrannocObject* item)
{
    for (int32_t i = 0; i < _size; ++i)
        if (Slot(_items, i) == item)
        {
            RemoveAt(i);
            return true;
        }
    return false;
}

void ScriptList::Clear()
{
    for (int32_t i = 0; i < _size; ++i)
        Slot(_items, i) = nullptr;
    // The array is kept, so the capacity survives a clear.
    _size = 0;
    ++_version;
}

int32_t ArrayLength(BrannocArray* array)
{
    return Capacity(array);
}

BrannocObject* ArrayElement(BrannocArray* array, int32_t index)
{
    if (array == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    if (index < 0 || index >= Capacity(array))
        RaiseIndexOutOfRange();
    return Slot(array, index);
}
}
