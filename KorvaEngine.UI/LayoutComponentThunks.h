/*
 * Adapts C++ member functions to the runtime's thunk signature, which takes the instance and an
 * array of argument pointers and returns an object. ArgValue unpacks an argument, the member is
 * called on the cast instance, and BoxValue packs the result; members without a result return
 * null.
 */
#pragma once

// Method thunks the layout components share: a call of a member without arguments, boxed getters and setters of
// value members (float, bool, int and enumerations, Vector2) and of object references.
#include <cstdint>
#include <type_traits>

#include "KorvaEngine/MathTypes.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
namespace LayoutThunks
{
template<class T>
BrannocObject* BoxValue(const T& value)
{
    // Enumerations reach the last branch and are boxed as Int32; object references are returned as
    // they are.
    if constexpr (std::is_same_v<T, bool>)
        return brannoc::BoxBool(value);
    else if constexpr (std::is_same_v<T, float>)
        return brannoc::BoxSingle(value);
    else if constexpr (std::is_same_v<T, Vector2>)
        return brannoc::Box(Vector2::s_Class, value);
    else if constexpr (std::is_pointer_v<T>)
        return value;
    else
        return brannoc::BoxInt32(int32_t(value));
}

template<class T>
T ArgValue(void* arg)
{
    // A bool arrives as one byte, and any nonzero byte counts as true. An object reference is the
    // argument pointer itself, while other values are read through it.
    if constexpr (std::is_same_v<T, bool>)
        return *static_cast<uint8_t*>(arg) != 0;
    else if constexpr (std::is_pointer_v<T>)
        return static_cast<T>(arg);
    else
        return *static_cast<T*>(arg);
}

template<class C, void (C::*Call)()>
BrannocObject* Void(BrannocObject* self, void**)
{
    (static_cast<C*>(self)->*Call)();
    return nullptr;
}

template<class C, class T, T (C::*Call)()>
BrannocObject* Get(BrannocObject* self, void**)
{
    return BoxValue<T>((static_cast<C*>(self)->*Call)());
}

template<class C, class T, T (C::*Call)() const>
BrannocObject* ConstGet(BrannocObject* self, void**)
{
    return BoxValue<T>((static_cast<C*>(self)->*Call)());
}

template<class C, class T, void (C::*Call)(T)>
BrannocObject* Set(BrannocObject* self, void** args)
{
    (static_cast<C*>(self)->*Call)(ArgValue<T>(args[0]));
    return nullptr;
}
}
}
}
