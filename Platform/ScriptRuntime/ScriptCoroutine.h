#pragma once

// Script enumerators written as C++20 coroutines. A script method that returns an IEnumerator is written as
//   brannoc::ScriptIterator Body(MyScript* self) { ...; co_yield brannoc::BoxInt32(0); ... }
// and its thunk returns Body(self).GetEnumerator(). Nothing runs until the first MoveNext. The enumerator is a
// System.Runtime.CompilerServices.CoroutineEnumerator (an IEnumerator and IDisposable); the coroutine frame
// lives on the collected heap, so the script references held by its parameters and locals keep their objects
// alive while the enumerator is reachable. An exception leaving the body is raised from MoveNext.

#include <coroutine>
#include <exception>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace brannoc
{

class ScriptIterator;

namespace detail
{
// Frame memory on the collected heap (scanned); null when out of memory.
void* AllocateCoroutineFrame(size_t size) noexcept;
// The enumerator object that drives the frame; null when out of memory.
BrannocObject* CreateCoroutineEnumerator(void* frameAddress) noexcept;
} // namespace detail

class ScriptIterator
{
public:
    struct promise_type
    {
        BrannocObject* current = nullptr;
        std::exception_ptr exception;
        BrannocObject* enumerator = nullptr;

        static void* operator new(size_t size) noexcept { return detail::AllocateCoroutineFrame(size); }
        // The collector reclaims the frame once nothing refers to it.
        static void operator delete(void*) noexcept {}
        static ScriptIterator get_return_object_on_allocation_failure() noexcept { return ScriptIterator(nullptr); }

        ScriptIterator get_return_object() noexcept
        {
            enumerator = detail::CreateCoroutineEnumerator(
                std::coroutine_handle<promise_type>::from_promise(*this).address());
            return ScriptIterator(enumerator);
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        std::suspend_always yield_value(BrannocObject* value) noexcept
        {
            current = value;
            return {};
        }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { exception = std::current_exception(); }
    };

    // The IEnumerator object; null when the frame or the enumerator could not be allocated.
    BrannocObject* GetEnumerator() const { return m_Enumerator; }

private:
    explicit ScriptIterator(BrannocObject* enumerator) : m_Enumerator(enumerator) {}
    BrannocObject* m_Enumerator;
};

} // namespace brannoc
