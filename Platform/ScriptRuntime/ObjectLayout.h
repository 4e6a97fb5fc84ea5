#pragma once

// Memory layout of script objects on the collected heap (64-bit). Every place that reads script objects by
// address uses these constants.

#include <cstddef>
#include <cstdint>

struct BrannocClass;
struct BrannocMethod;

// Object header: class pointer, then the monitor word.
struct BrannocObject
{
    BrannocClass* klass;
    void* monitor;
};

// One-dimensional array: pointer-sized length, then the elements, 16-byte aligned.
struct BrannocArray : BrannocObject
{
    uintptr_t length;
    uintptr_t reserved;
};

// UTF-16 string: int32 length, then the code units and a terminating zero unit.
struct BrannocString : BrannocObject
{
    int32_t length;
    char16_t chars[2];
};

// Every script exception derives from System.Exception, whose fields these are.
struct BrannocException : BrannocObject
{
    BrannocString* message;
    BrannocException* innerException;
    BrannocString* stackTrace;
    int32_t hResult;
};

// A delegate (System.Delegate and every delegate type): the handler's target (null for a static method) and its
// method; a combined delegate also holds the single delegates it calls, in order (null for a single one).
struct BrannocDelegate : BrannocObject
{
    BrannocObject* target;
    BrannocMethod* method; // metadata, outside the collected heap
    BrannocArray* invocationList;
};

// Object header.
constexpr size_t kScriptObjectHeaderSize = 16;

// The most elements a script array may have.
constexpr uint64_t kScriptArrayMaxLength = 0x7fffffff;
constexpr size_t kScriptObjectClassOffset = 0;
constexpr size_t kScriptObjectMonitorOffset = 8;

// Field offsets reported by the runtime count from the object start, header included. Value data held inline
// (an unboxed value, a struct field of another object, an array element) starts at a field offset minus this.
constexpr size_t kScriptInlineValueOffsetAdjust = kScriptObjectHeaderSize;

// A boxed value's data follows the header.
constexpr size_t kScriptBoxedValueOffset = kScriptObjectHeaderSize;

// Wrapper of an engine object (KorvaEngine.Object): instance ID (int32), then the engine object's address.
constexpr size_t kScriptWrapperInstanceIDOffset = 16;
constexpr size_t kScriptWrapperCachedPtrOffset = 24;

// Script objects that own a native record keep its address in their first field, m_Ptr.
constexpr size_t kScriptIntPtrFieldOffset = kScriptObjectHeaderSize;

// Arrays.
constexpr size_t kScriptArrayLengthOffset = 16;
constexpr size_t kScriptArrayDataOffset = 32;
constexpr size_t kScriptArrayDataAlignment = 16;

// A reference (in a field, an array element or an argument slot) is one pointer.
constexpr size_t kScriptReferenceSize = sizeof(void*);

// Strings.
constexpr size_t kScriptStringLengthOffset = 16;
constexpr size_t kScriptStringCharsOffset = 20;

// offsetof on these derived structs is conditionally supported; g++ gives the plain layout offsets.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(BrannocObject) == kScriptObjectHeaderSize, "object header size");
static_assert(offsetof(BrannocObject, klass) == kScriptObjectClassOffset, "class pointer offset");
static_assert(offsetof(BrannocObject, monitor) == kScriptObjectMonitorOffset, "monitor offset");
static_assert(offsetof(BrannocArray, length) == kScriptArrayLengthOffset, "array length offset");
static_assert(sizeof(BrannocArray) == kScriptArrayDataOffset, "array data offset");
static_assert(kScriptArrayDataOffset % kScriptArrayDataAlignment == 0, "array data alignment");
static_assert(offsetof(BrannocString, length) == kScriptStringLengthOffset, "string length offset");
static_assert(offsetof(BrannocString, chars) == kScriptStringCharsOffset, "string chars offset");
static_assert(kScriptReferenceSize == 8, "64-bit layout");
#pragma GCC diagnostic pop

// Address of element i of an array whose elements are elementSize bytes.
inline char* ScriptArrayElementAddress(BrannocArray* array, size_t elementSize, size_t index)
{
    return reinterpret_cast<char*>(array) + kScriptArrayDataOffset + index * elementSize;
}
