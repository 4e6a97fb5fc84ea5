#pragma once

// Thunks through which the script runtime calls the game scripts' methods that take no arguments: a member function
// (`Thunk<&Class::Method>`) or a coroutine body taking the script object (`CoroutineThunk<&Body>`).
#include "Platform/ScriptRuntime/ScriptCoroutine.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace Game
{
namespace thunks
{
template<class>
struct Target;
template<class T>
struct Target<void (T::*)()>
{
    using Type = T;
};
template<class T>
struct Target<brannoc::ScriptIterator (*)(T*)>
{
    using Type = T;
};
}

template<auto Call>
BrannocObject* Thunk(BrannocObject* self, void**)
{
    using T = typename thunks::Target<decltype(Call)>::Type;
    (static_cast<T*>(self)->*Call)();
    return nullptr;
}

template<auto Body>
BrannocObject* CoroutineThunk(BrannocObject* self, void**)
{
    using T = typename thunks::Target<decltype(Body)>::Type;
    return Body(static_cast<T*>(self)).GetEnumerator();
}
}
