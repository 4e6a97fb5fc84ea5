#pragma once

// A System.Collections.Generic.List of engine-object references as script code reads and changes it: the backing
// array "_items", the count "_size" and "_version", in the runtime's layout.
#include <cstdint>

#include "KorvaEngine/Ref.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace Game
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
    void Add(BrannocObject* item);
    void RemoveAt(int32_t index);
    // The first entry that is the item (by reference); false when absent.
    bool Remove(BrannocObject* item);
    void Clear();

    template<class T>
    KorvaEngine::Ref<T> At(int32_t index) const
    {
        return KorvaEngine::Ref<T>(static_cast<T*>(Get(index)));
    }
};

// Elements of a script array of references; Length 0 for null.
int32_t ArrayLength(BrannocArray* array);
BrannocObject* ArrayElement(BrannocArray* array, int32_t index);
template<class T>
KorvaEngine::Ref<T> ArrayRef(BrannocArray* array, int32_t index)
{
    return KorvaEngine::Ref<T>(static_cast<T*>(ArrayElement(array, index)));
}
// Elements of an array of a value type; raises like the runtime for a null array or a bad index.
template<class T>
T& ArrayValue(BrannocArray* array, int32_t index);
}

#include "Platform/ScriptRuntime/ObjectLayout.h"

namespace Game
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
}
