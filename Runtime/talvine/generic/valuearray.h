/*
 * Describes a set of named values and stores them in separate groups for bool, int, float,
 * position, quaternion and scale. A ValueArrayConstant lists the entries; a ValueArray and a
 * ValueArrayMask are both created from such a list, one holding the values and the other a flag
 * array for the same six groups. The copy, blend, add, subtract and loop functions take a mask
 * beside the values. Functions that receive no ValueArrayConstant see no IDs, so they can pair
 * slots by position only.
 */
#pragma once

#include <cstdint>

#include "Runtime/talvine/math.h"
#include "Runtime/talvine/memory.h"

namespace talvine
{
// The numbering has gaps at 2 and 5, and 0 is no type, so these values cannot serve as a dense
// array index.
enum ValueType
{
    kFloatType = 1,
    kInt32Type = 3,
    kBoolType = 4,
    kPositionType = 6,
    kQuaternionType = 7,
    kScaleType = 8,
    kTriggerType = 9,
    kLastType = 10 // no type: the default of a fresh entry
};

struct ValueConstant
{
    uint32_t m_ID;
    uint32_t m_TypeID;
    // Holds a ValueType in a fixed 32-bit field.
    uint32_t m_Type;
    uint32_t m_Index;

    ValueConstant() : m_ID(0), m_TypeID(0), m_Type(kLastType), m_Index(0) {}
};

struct ValueArrayConstant
{
    // The constructor sets only this count. With a count of 0 there is no entry to read through
    // m_ValueArray.
    uint32_t m_Count;
    OffsetPtr<ValueConstant> m_ValueArray;

    ValueArrayConstant() : m_Count(0) {}
};

// Each group has its own count and its own slot numbers, so slot 0 can exist in several groups at
// once. Triggers have no group of their own here.
struct ValueArray
{
    uint32_t m_BoolCount;
    OffsetPtr<bool> m_BoolValues;
    uint32_t m_IntCount;
    OffsetPtr<int32_t> m_IntValues;
    uint32_t m_FloatCount;
    OffsetPtr<float> m_FloatValues;
    uint32_t m_PositionCount;
    OffsetPtr<math::float4> m_PositionValues;
    uint32_t m_QuaternionCount;
    OffsetPtr<math::float4> m_QuaternionValues;
    uint32_t m_ScaleCount;
    OffsetPtr<math::float4> m_ScaleValues;

    ValueArray()
        : m_BoolCount(0), m_IntCount(0), m_FloatCount(0), m_PositionCount(0), m_QuaternionCount(0), m_ScaleCount(0)
    {
    }
};

// Flags are bool in every group, whatever the value type: an int or a float4 value takes one flag.
struct ValueArrayMask
{
    uint32_t m_BoolCount;
    OffsetPtr<bool> m_BoolValues;
    uint32_t m_IntCount;
    OffsetPtr<bool> m_IntValues;
    uint32_t m_FloatCount;
    OffsetPtr<bool> m_FloatValues;
    uint32_t m_PositionCount;
    OffsetPtr<bool> m_PositionValues;
    uint32_t m_QuaternionCount;
    OffsetPtr<bool> m_QuaternionValues;
    uint32_t m_ScaleCount;
    OffsetPtr<bool> m_ScaleValues;

    ValueArrayMask()
        : m_BoolCount(0), m_IntCount(0), m_FloatCount(0), m_PositionCount(0), m_QuaternionCount(0), m_ScaleCount(0)
    {
    }
};

void SetupValueArrayConstant(ValueArrayConstant* constant, ValueType type, uint32_t count, memory::Allocator& alloc);
ValueArrayConstant* CreateValueArrayConstant(ValueType type, uint32_t count, memory::Allocator& alloc);
// The count is passed apart from source->m_Count, so the two need not be equal.
ValueArrayConstant* CreateValueArrayConstantCopy(const ValueArrayConstant* source, uint32_t count,
    memory::Allocator& alloc);
void DestroyValueArrayConstant(ValueArrayConstant* constant, memory::Allocator& alloc);

ValueArray* CreateValueArray(const ValueArrayConstant* constant, memory::Allocator& alloc);
void DestroyValueArray(ValueArray* values, memory::Allocator& alloc);

ValueArrayMask* CreateValueArrayMask(const ValueArrayConstant* constant, memory::Allocator& alloc);
void DestroyValueArrayMask(ValueArrayMask* mask, memory::Allocator& alloc);

void SetValueMask(ValueArrayMask* mask, bool value);
void CopyValueMask(ValueArrayMask* destination, const ValueArrayMask* source);
void OrValueMask(ValueArrayMask* destination, const ValueArrayMask* source);
void AndValueMask(ValueArrayMask* destination, const ValueArrayMask* source);
void InvertValueMask(ValueArrayMask* mask);

void ValueArrayCopy(const ValueArray* source, ValueArray* destination);
// Here the mask selects per slot, so its groups must cover the slots being copied.
void ValueArrayCopy(const ValueArray* source, ValueArray* destination, const ValueArrayMask* mask);
void ValueArrayCopyInverseMask(const ValueArray* source, ValueArray* destination, const ValueArrayMask* mask);
// Copies by name: index[i] names the source entry of destination entry i (-1 for none).
void ValueArrayCopy(const ValueArrayConstant* sourceConstant, const ValueArray* source,
    const ValueArrayConstant* destinationConstant, ValueArray* destination, const int32_t* index);
// Copies by name: index[i] names the destination entry of source entry i (-1 for none).
void ValueArrayReverseCopy(const ValueArrayConstant* sourceConstant, const ValueArray* source,
    const ValueArrayConstant* destinationConstant, ValueArray* destination, const int32_t* index);

// inputs and weights run in parallel: weights[i] belongs to inputs[i], for i below count.
void ValueArrayBlend(const ValueArray* defaults, ValueArray* output, const ValueArray* const* inputs,
    const float* weights, uint32_t count, const ValueArrayMask* mask);
// Writes to both output and outputMask; the mask that is read is a separate argument.
void ValueArrayAdd(const ValueArray* defaults, const ValueArray* values, const ValueArrayMask* readMask, float weight,
    bool additive, ValueArray* output, ValueArrayMask* outputMask);
// Works in place: values is both an operand and the result.
void ValueArraySub(const ValueArray* reference, ValueArray* values, const ValueArrayMask* mask);
void ValueArrayLoop(const ValueArray* start, const ValueArray* stop, ValueArray* values, float loopWeight,
    const ValueArrayMask* mask);

// Index of the first entry named `id`, else -1 (as unsigned); a null or empty constant gives -1.
uint32_t FindValueIndex(const ValueArrayConstant* constant, uint32_t id);
} // namespace talvine
