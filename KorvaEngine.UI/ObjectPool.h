#pragma once

// KorvaEngine.UI.ObjectPool<T>: released elements kept on a stack for reuse, with optional actions applied to
// each element handed out and given back. T is a reference type with a parameterless constructor.
#include <cstdint>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
struct ObjectPool : BrannocObject
{
    BrannocObject* m_Stack; // Stack<T>
    BrannocDelegate* m_ActionOnGet; // KorvaAction<T> or null
    BrannocDelegate* m_ActionOnRelease; // KorvaAction<T> or null
    int32_t m_CountAll;

    static BrannocClass* s_Definition;
    // ObjectPool<T> of an element class (made on first request).
    static BrannocClass* ClassOf(BrannocClass* elementClass);
    static ObjectPool* New(BrannocClass* elementClass, BrannocDelegate* actionOnGet, BrannocDelegate* actionOnRelease);

    BrannocClass* ElementClass() const;
    BrannocObject* Get();
    void Release(BrannocObject* element);
    int32_t countAll() const { return m_CountAll; }
    int32_t countInactive() const;
    int32_t countActive() const { return countAll() - countInactive(); }
};
}
}
