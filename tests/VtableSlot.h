#pragma once

// The vtable slot of a virtual member function, for tests that check an interface's slot order.
#include <cstddef>
#include <cstring>

// Itanium ABI: a pointer to a virtual member function holds 1 + the slot's offset in bytes.
template<class F>
ptrdiff_t SlotOf(F function)
{
    struct Pointer
    {
        ptrdiff_t value;
        ptrdiff_t adjustment;
    } pointer;
    static_assert(sizeof(F) == sizeof(Pointer), "a member function pointer is two words");
    std::memcpy(&pointer, &function, sizeof(pointer));
    return (pointer.value - 1) / (ptrdiff_t)sizeof(void*);
}
