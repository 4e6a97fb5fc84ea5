#pragma once

// Checked unboxing: the value inside a boxed object of exactly the value class. A null object raises
// NullReferenceException, one of another class InvalidCastException (as an unboxing cast in script code does).
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace brannoc
{
void* UnboxChecked(BrannocObject* object, BrannocClass* valueClass);

template<class T>
T& UnboxChecked(BrannocObject* object, BrannocClass* valueClass)
{
    return *static_cast<T*>(UnboxChecked(object, valueClass));
}
}
