// System.Collections.Stack: a last-in first-out list of objects over a growing array.
#include "Platform/ScriptRuntime/RuntimeInternal.h"

namespace brannoc
{
namespace detail
{
namespace
{
// The pointer belongs to the array held at the time of the call, so it is fetched again after
// StackPush replaces _array rather than kept.
BrannocObject** StackSlots(StackObject* stack)
{
    return reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(stack->_array, kScriptReferenceSize, 0));
}

// Starts with room for 10 items. A null _array is also a valid empty state: StackPush counts it as
// capacity 0 and allocates on the first push.
BrannocObject* StackCtorThunk(BrannocObject* self, void**)
{
    StackObject* stack = static_cast<StackObject*>(self);
    stack->_array = AllocateArray(Core().Object, 10);
    stack->_size = 0;
    return nullptr;
}

// args[0] is the object reference itself, not the address of one, so it is stored as passed.
BrannocObject* StackPushThunk(BrannocObject* self, void** args)
{
    StackPush(static_cast<StackObject*>(self), static_cast<BrannocObject*>(args[0]));
    return nullptr;
}

BrannocObject* StackPopThunk(BrannocObject* self, void**)
{
    return StackPop(static_cast<StackObject*>(self));
}

BrannocObject* StackPeekThunk(BrannocObject* self, void**)
{
    StackObject* stack = static_cast<StackObject*>(self);
    // With _size 0 the index below would be -1, so an empty stack raises before the array is
    // touched.
    if (stack->_size == 0)
        RaiseNew("System", "InvalidOperationException", "Stack empty.");
    return StackSlots(stack)[stack->_size - 1];
}

BrannocObject* StackCountThunk(BrannocObject* self, void**)
{
    // The count is a value result, so it has to leave the thunk boxed.
    return BoxInt32(static_cast<StackObject*>(self)->_size);
}

BrannocObject* StackClearThunk(BrannocObject* self, void**)
{
    StackObject* stack = static_cast<StackObject*>(self);
    // Only slots below _size can hold references, because StackPop nulls the ones it vacates. The
    // loop needs the old _size, so the reset comes after it. The array keeps its capacity.
    for (int32_t i = 0; i < stack->_size; ++i)
        StackSlots(stack)[i] = nullptr;
    stack->_size = 0;
    ++stack->_version;
    return nullptr;
}
} // namespace
} // namespace detail

using namespace detail;

// Appends at index _size, doubling a full array first. With 10 items in 10 slots, a 20-slot array
// is made, the item goes to index 10 and _size becomes 11.
void StackPush(StackObject* stack, BrannocObject* item)
{
    const uintptr_t capacity = stack->_array != nullptr ? brannoc_array_length(stack->_array) : 0;
    if (uintptr_t(stack->_size) == capacity)
    {
        BrannocArray* grown = AllocateArray(Core().Object, capacity == 0 ? 10 : capacity * 2);
        // Raised before any field changes, so a failed growth leaves the stack as it was.
        if (grown == nullptr)
            RaiseNew("System", "OutOfMemoryException", "");
        BrannocObject** to = reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(grown, kScriptReferenceSize, 0));
        for (uintptr_t i = 0; i < capacity; ++i)
            to[i] = StackSlots(stack)[i];
        // Swapped in only after the copy, since StackSlots reads the old array through this field.
        stack->_array = grown;
    }
    StackSlots(stack)[stack->_size++] = item;
    ++stack->_version;
}

BrannocObject* StackPop(StackObject* stack)
{
    if (stack->_size == 0)
        RaiseNew("System", "InvalidOperationException", "Stack empty.");
    // The decrement comes first: with _size 3 it becomes 2 and slot 2, the top, is read.
    BrannocObject* item = StackSlots(stack)[--stack->_size];
    // A reference left here would keep the popped object alive through the array.
    StackSlots(stack)[stack->_size] = nullptr;
    ++stack->_version;
    return item;
}

namespace detail
{
// Core().Object and Core().Int32 must already be defined, as their types are used for the fields
// and signatures.
BrannocClass* BuildStack(BrannocImage* image)
{
    const CoreLibrary& core = Core();
    BrannocClass* klass = DefineClass(image, {.nameSpace = "System.Collections",
                                              .name = "Stack",
                                              .flags = kClassSerializable,
                                              .size = sizeof(StackObject)});
    if (klass == nullptr)
        return nullptr;
    // Offsets come from StackObject itself, so the registered fields and the thunks' direct member
    // access reach the same memory.
    AddField(klass, {.name = "_array",
                     .type = &ArrayClassOf(core.Object)->byvalType,
                     .attributes = BRANNOC_FIELD_PRIVATE,
                     .offset = FieldOffset(&StackObject::_array)});
    AddField(klass, {.name = "_size", .type = &core.Int32->byvalType, .attributes = BRANNOC_FIELD_PRIVATE,
                     .offset = FieldOffset(&StackObject::_size)});
    AddField(klass, {.name = "_version", .type = &core.Int32->byvalType, .attributes = BRANNOC_FIELD_PRIVATE,
                     .offset = FieldOffset(&StackObject::_version)});
    BrannocType* objectType = &core.Object->byvalType;
    AddMethod(klass, {.name = ".ctor", .thunk = &StackCtorThunk});
    // Virtual methods can be overridden by a derived script class; C++ code calling StackPush or
    // StackPop directly bypasses such overrides.
    AddMethod(klass, {.name = "Push", .thunk = &StackPushThunk, .parameters = {objectType}, .flags = kMethodVirtual});
    AddMethod(klass, {.name = "Pop", .thunk = &StackPopThunk, .returnType = objectType, .flags = kMethodVirtual});
    AddMethod(klass, {.name = "Peek", .thunk = &StackPeekThunk, .returnType = objectType, .flags = kMethodVirtual});
    AddMethod(klass, {.name = "get_Count", .thunk = &StackCountThunk, .returnType = &core.Int32->byvalType,
                      .flags = kMethodVirtual});
    AddMethod(klass, {.name = "Clear", .thunk = &StackClearThunk, .flags = kMethodVirtual});
    return klass;
}
} // namespace detail
} // namespace brannoc
