#pragma once

// KorvaEngine.UI.Collections.IndexedSet<T>: a list without duplicates that knows each element's index, for
// constant-time add, remove and membership. Walked by index, never enumerated. Elements are references.
#include <cstdint>

#include "KorvaEngine/ScriptList.h"

namespace KorvaEngine
{
namespace UI
{
namespace Collections
{
struct IndexedSet : BrannocObject
{
    ScriptList* m_List;
    BrannocObject* m_Dictionary; // Dictionary<T, int>

    static BrannocClass* s_Definition;
    // IndexedSet<T> of an element class (made on first request).
    static BrannocClass* ClassOf(BrannocClass* elementClass);
    static IndexedSet* New(BrannocClass* elementClass);

    void Add(BrannocObject* item);
    bool Remove(BrannocObject* item);
    // Moves the last element into the hole.
    void RemoveAt(int32_t index);
    bool Contains(BrannocObject* item);
    int32_t IndexOf(BrannocObject* item);
    BrannocObject* get_Item(int32_t index);
    void set_Item(int32_t index, BrannocObject* item);
    [[noreturn]] void Insert(int32_t index, BrannocObject* item);
    void Clear();
    int32_t Count() const { return m_List->Count(); }
    bool IsReadOnly() const { return false; }
    void CopyTo(BrannocArray* array, int32_t arrayIndex);
    [[noreturn]] BrannocObject* GetEnumerator();
    // Predicate<T>; removal swaps, so the element moved into a hole is tested next.
    void RemoveAll(BrannocDelegate* match);
    // Comparison<T>; an unstable sort, then every index rewritten.
    void Sort(BrannocDelegate* sortLayoutFunction);

    // The same with a C++ test, for the library's own callers.
    template<class Match>
    void RemoveAllWhere(Match match)
    {
        int32_t i = 0;
        while (i < Count())
        {
            BrannocObject* item = m_List->Get(i);
            if (match(item))
                Remove(item);
            else
                ++i;
        }
    }
};
}
}
}
