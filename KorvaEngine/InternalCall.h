#pragma once

// Internal calls from script code: one function pointer per full signature, resolved on first use by the script
// runtime's lookup and shared by every method that makes that call.
#include <atomic>

#include "KorvaEngine/Ref.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
// Each call is one inline function holding its slot as a function-local static (one per program), e.g.
//   inline void Object_Destroy(Object* obj, float t)
//   {
//       static std::atomic<void*> slot{nullptr};
//       CallInternal<void (*)(Object*, float)>(slot, "KorvaEngine.Object::Destroy(KorvaEngine.Object,System.Single)", obj, t);
//   }
// Calls the internal call of the signature, resolving it into the slot when empty. A signature without a
// registered binding raises MissingMethodException naming it.
template<class TFunction, class... TArgs>
inline auto CallInternal(std::atomic<void*>& slot, const char* signature, TArgs... args)
{
    void* function = slot.load(std::memory_order_relaxed);
    if (function == nullptr)
        function = brannoc::ResolveInternalCall(slot, signature);
    return reinterpret_cast<TFunction>(function)(args...);
}

// The boxed value of other when it is a boxed T (a value-type class with its s_Class), or null.
template<class T>
const T* Unboxed(const BrannocObject* other)
{
    if (other == nullptr || T::s_Class == nullptr || other->klass != T::s_Class)
        return nullptr;
    return &brannoc::Unbox<T>(const_cast<BrannocObject*>(other));
}

// A script object handed back by an internal call, as the reference type the caller expects.
template<class T>
Ref<T> RefOf(BrannocObject* object)
{
    return Ref<T>(static_cast<T*>(object));
}

// A new script string of the text, or null for no text.
inline BrannocString* StringOrNull(const char* text)
{
    return text != nullptr ? brannoc::NewString(text) : nullptr;
}
}
