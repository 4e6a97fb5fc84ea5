/*
 * Creates, copies, blends and layers sets of animation values grouped by type: bools, integers,
 * floats, positions, quaternions and scales. A ValueArrayConstant describes a layout, one entry
 * per value with its type and its index inside that type's group; CreateValueArray and
 * CreateValueArrayMask count those entries to size their groups. Blend, add, subtract and loop
 * then go group by group and change the entries that a mask selects. They use one index for all
 * operands, so arrays combined in one call must share a layout, while the copies that take an
 * index table translate between layouts.
 */
#include "Runtime/talvine/generic/valuearray.h"

#include <cstring>

namespace talvine
{
namespace valuearray_detail
{
inline uint32_t MinCount(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

// Entries beyond the mask's count, or in a group the mask does not have, read as not selected. The
// count is tested before the mask is indexed, so a short mask narrows the work instead of being
// read past its end.
inline bool MaskAt(const OffsetPtr<bool>& mask, uint32_t count, uint32_t i)
{
    return i < count && !mask.IsNull() && mask[i];
}

// An empty group is represented by a null pointer, which is why the other functions test IsNull
// before using a group.
template<class T>
T* AllocateGroup(uint32_t count, uint32_t alignment, memory::Allocator& alloc)
{
    if (count == 0)
        return nullptr;
    return alloc.ConstructArray<T>(count, alignment);
}

// The group pointer is not reset afterwards, so the owning struct must be released or refilled
// right after this.
template<class T>
void FreeGroup(OffsetPtr<T>& group, memory::Allocator& alloc)
{
    if (!group.IsNull())
        alloc.Deallocate(group.Get());
}

// Copies one value of entry `sourceEntry` into the slot of `destinationEntry`, both of the same type.
void CopyOneValue(const ValueConstant& sourceEntry, const ValueArray* source, const ValueConstant& destinationEntry,
    ValueArray* destination)
{
    // m_Index is the slot inside the group of the entry's type, not the entry's position in the
    // constant. In a layout of float, bool, float, the second float is entry 2 but can have slot 1
    // of the float group.
    const uint32_t s = sourceEntry.m_Index;
    const uint32_t d = destinationEntry.m_Index;
    // The source entry's type alone picks the group, so callers compare both types before calling.
    // Bools and triggers share one group.
    switch (sourceEntry.m_Type)
    {
        case kBoolType:
        case kTriggerType:
            // Both slots are checked against their own array, so a layout entry without storage
            // behind it copies nothing. The other cases follow the same pattern.
            if (s < source->m_BoolCount && d < destination->m_BoolCount && !source->m_BoolValues.IsNull()
                && !destination->m_BoolValues.IsNull())
                destination->m_BoolValues[d] = source->m_BoolValues[s];
            break;
        case kInt32Type:
            if (s < source->m_IntCount && d < destination->m_IntCount && !source->m_IntValues.IsNull()
                && !destination->m_IntValues.IsNull())
                destination->m_IntValues[d] = source->m_IntValues[s];
            break;
        case kFloatType:
            if (s < source->m_FloatCount && d < destination->m_FloatCount && !source->m_FloatValues.IsNull()
                && !destination->m_FloatValues.IsNull())
                destination->m_FloatValues[d] = source->m_FloatValues[s];
            break;
        case kPositionType:
            if (s < source->m_PositionCount && d < destination->m_PositionCount
                && !source->m_PositionValues.IsNull() && !destination->m_PositionValues.IsNull())
                destination->m_PositionValues[d] = source->m_PositionValues[s];
            break;
        case kQuaternionType:
            if (s < source->m_QuaternionCount && d < destination->m_QuaternionCount
                && !source->m_QuaternionValues.IsNull() && !destination->m_QuaternionValues.IsNull())
                destination->m_QuaternionValues[d] = source->m_QuaternionValues[s];
            break;
        case kScaleType:
            if (s < source->m_ScaleCount && d < destination->m_ScaleCount && !source->m_ScaleValues.IsNull()
                && !destination->m_ScaleValues.IsNull())
                destination->m_ScaleValues[d] = source->m_ScaleValues[s];
            break;
        // An unknown type has no group and is skipped, just as it gets no storage in
        // CreateValueArray.
        default:
            break;
    }
}

// Copies the entries whose mask value equals selected, which lets one function serve both the
// masked and the inverse-masked copy.
template<class T>
void CopyGroupMasked(const OffsetPtr<T>& source, uint32_t sourceCount, OffsetPtr<T>& destination,
    uint32_t destinationCount, const OffsetPtr<bool>& mask, uint32_t maskCount, bool selected)
{
    if (maskCount == 0 || source.IsNull() || destination.IsNull() || mask.IsNull())
        return;
    // With 5 source, 4 destination and 3 mask entries, the first 3 are considered. Entries beyond
    // the mask stay untouched even when selected is false, so they do not count as unselected
    // here.
    const uint32_t n = MinCount(MinCount(sourceCount, destinationCount), maskCount);
    for (uint32_t i = 0; i < n; ++i)
        if (mask[i] == selected)
            destination[i] = source[i];
}

// Copies the part both groups have in common; further destination entries keep their values.
template<class T>
void CopyGroup(const OffsetPtr<T>& source, uint32_t sourceCount, OffsetPtr<T>& destination, uint32_t destinationCount)
{
    if (source.IsNull() || destination.IsNull())
        return;
    const uint32_t n = MinCount(sourceCount, destinationCount);
    for (uint32_t i = 0; i < n; ++i)
        destination[i] = source[i];
}

// Runs the masked copy on every group with the same selected value. A missing mask means nothing
// is copied, not everything.
void CopyMasked(const ValueArray* source, ValueArray* destination, const ValueArrayMask* mask, bool selected)
{
    if (source == nullptr || destination == nullptr || mask == nullptr)
        return;
    CopyGroupMasked(source->m_PositionValues, source->m_PositionCount, destination->m_PositionValues,
        destination->m_PositionCount, mask->m_PositionValues, mask->m_PositionCount, selected);
    CopyGroupMasked(source->m_QuaternionValues, source->m_QuaternionCount, destination->m_QuaternionValues,
        destination->m_QuaternionCount, mask->m_QuaternionValues, mask->m_QuaternionCount, selected);
    CopyGroupMasked(source->m_ScaleValues, source->m_ScaleCount, destination->m_ScaleValues,
        destination->m_ScaleCount, mask->m_ScaleValues, mask->m_ScaleCount, selected);
    CopyGroupMasked(source->m_FloatValues, source->m_FloatCount, destination->m_FloatValues,
        destination->m_FloatCount, mask->m_FloatValues, mask->m_FloatCount, selected);
    CopyGroupMasked(source->m_IntValues, source->m_IntCount, destination->m_IntValues, destination->m_IntCount,
        mask->m_IntValues, mask->m_IntCount, selected);
    // Bools are copied when the mask carries a bool group. CreateValueArrayMask does not build
    // one, so the bools are left out for masks made there.
    CopyGroupMasked(source->m_BoolValues, source->m_BoolCount, destination->m_BoolValues, destination->m_BoolCount,
        mask->m_BoolValues, mask->m_BoolCount, selected);
}

// Lets CopyValueMask, OrValueMask and AndValueMask share a single walk over the groups.
enum MaskOp
{
    kMaskCopy,
    kMaskOr,
    kMaskAnd
};

void CombineMaskGroup(OffsetPtr<bool>& destination, uint32_t destinationCount, const OffsetPtr<bool>& source,
    uint32_t sourceCount, MaskOp op)
{
    if (destinationCount == 0 || destination.IsNull() || source.IsNull())
        return;
    // Destination entries past the end of the source keep their value for every operation.
    // Combining 4 entries with a source of 2 by kMaskAnd changes entries 0 and 1 and leaves 2 and
    // 3 as they were.
    const uint32_t n = MinCount(destinationCount, sourceCount);
    for (uint32_t i = 0; i < n; ++i)
    {
        if (op == kMaskCopy)
            destination[i] = source[i];
        else if (op == kMaskOr)
            destination[i] = destination[i] || source[i];
        else
            destination[i] = destination[i] && source[i];
    }
}

// Covers the numeric groups; a bool group in either mask is not looked at.
void CombineMask(ValueArrayMask* destination, const ValueArrayMask* source, MaskOp op)
{
    if (destination == nullptr || source == nullptr)
        return;
    CombineMaskGroup(destination->m_IntValues, destination->m_IntCount, source->m_IntValues, source->m_IntCount, op);
    CombineMaskGroup(destination->m_FloatValues, destination->m_FloatCount, source->m_FloatValues,
        source->m_FloatCount, op);
    CombineMaskGroup(destination->m_PositionValues, destination->m_PositionCount, source->m_PositionValues,
        source->m_PositionCount, op);
    CombineMaskGroup(destination->m_QuaternionValues, destination->m_QuaternionCount, source->m_QuaternionValues,
        source->m_QuaternionCount, op);
    CombineMaskGroup(destination->m_ScaleValues, destination->m_ScaleCount, source->m_ScaleValues,
        source->m_ScaleCount, op);
}

// Weighted sum of one vector group, plus the default for the missing weight.
void BlendVectorGroup(const OffsetPtr<math::float4>* defaults, OffsetPtr<math::float4>& output, uint32_t outputCount,
    const ValueArray* const* inputs, OffsetPtr<math::float4> ValueArray::*group, const float* weights,
    uint32_t count, float total, const OffsetPtr<bool>& mask, uint32_t maskCount)
{
    if (output.IsNull())
        return;
    // The group is chosen through a member pointer, so positions and scales share this loop. The
    // inputs are read at the output's indexes and must hold at least as many entries as the
    // output.
    for (uint32_t i = 0; i < outputCount; ++i)
    {
        if (!MaskAt(mask, maskCount, i))
            continue;
        // The sum is built in a local and stored last, so the output may itself be one of the
        // inputs.
        math::float4 sum(0.0f);
        for (uint32_t k = 0; k < count; ++k)
            sum += weights[k] * (inputs[k]->*group)[i];
        // With values 4 and 8 at weights 0.25 and 0.5 and a default of 2, the total is 0.75 and
        // the result is 1 + 4 + 0.5 = 5.5. A total above 1 is not scaled back.
        if (defaults != nullptr && !defaults->IsNull() && total < 1.0f)
            sum += (1.0f - total) * (*defaults)[i];
        output[i] = sum;
    }
}

// With base 10, value 4 and w 0.5, additive gives 12 and override gives 7. In override mode a
// weight of 1 or more returns the value itself, so there is no rounding and no extrapolation,
// while additive mode keeps scaling with w.
inline math::float4 AddVector(const math::float4& base, const math::float4& value, float w, bool additive)
{
    if (additive)
        return base + w * value;
    if (w < 1.0f)
        return base + w * (value - base);
    return value;
}
} // namespace valuearray_detail

// Fills a layout in which all entries have one type. An entry array already attached to the
// constant is not freed, so this is meant for a fresh one. The entries' m_ID is not assigned here.
void SetupValueArrayConstant(ValueArrayConstant* constant, ValueType type, uint32_t count, memory::Allocator& alloc)
{
    if (constant == nullptr)
        return;
    constant->m_Count = count;
    ValueConstant* entries = alloc.ConstructArray<ValueConstant>(count, 4);
    constant->m_ValueArray = entries;
    if (entries == nullptr)
    {
        // After a failed allocation the count must not promise entries, because loops over the
        // layout run up to m_Count.
        constant->m_Count = 0;
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        entries[i].m_Type = static_cast<uint32_t>(type);
        // Position and slot coincide because every entry belongs to the same group.
        entries[i].m_Index = i;
    }
}

// If the entries cannot be allocated, the caller still gets a constant, but one with a count of 0.
ValueArrayConstant* CreateValueArrayConstant(ValueType type, uint32_t count, memory::Allocator& alloc)
{
    ValueArrayConstant* constant = alloc.Construct<ValueArrayConstant>(alignof(ValueArrayConstant));
    SetupValueArrayConstant(constant, type, count, alloc);
    return constant;
}

// Copies the leading entries of a layout. Asking for 5 entries of a source that has 3 gives 3, and
// a source without entries gives a count of 0.
ValueArrayConstant* CreateValueArrayConstantCopy(const ValueArrayConstant* source, uint32_t count,
    memory::Allocator& alloc)
{
    ValueArrayConstant* constant = alloc.Construct<ValueArrayConstant>(alignof(ValueArrayConstant));
    if (constant == nullptr)
        return nullptr;
    if (source == nullptr || source->m_ValueArray.IsNull())
        count = 0;
    else if (count > source->m_Count)
        count = source->m_Count;
    ValueConstant* entries = alloc.ConstructArray<ValueConstant>(count, 4);
    constant->m_ValueArray = entries;
    constant->m_Count = entries != nullptr ? count : 0;
    // The entries are copied byte for byte, so types, IDs and group slots stay exactly as in the
    // source.
    if (entries != nullptr)
        std::memcpy(static_cast<void*>(entries), source->m_ValueArray.Get(), sizeof(ValueConstant) * count);
    return constant;
}

void DestroyValueArrayConstant(ValueArrayConstant* constant, memory::Allocator& alloc)
{
    if (constant == nullptr)
        return;
    // The entries go first, because their pointer is stored inside the struct that is released
    // next.
    valuearray_detail::FreeGroup(constant->m_ValueArray, alloc);
    alloc.Deallocate(constant);
}

// Works in three passes: count the entries of each type, allocate one group per type, then write
// neutral values. Types float, bool, float, trigger give a float group of 2 and a bool group of 2.
ValueArray* CreateValueArray(const ValueArrayConstant* constant, memory::Allocator& alloc)
{
    ValueArray* values = alloc.Construct<ValueArray>(alignof(ValueArray));
    if (values == nullptr)
        return nullptr;
    if (constant != nullptr && !constant->m_ValueArray.IsNull())
    {
        for (uint32_t i = 0; i < constant->m_Count; ++i)
        {
            switch (constant->m_ValueArray[i].m_Type)
            {
                // Triggers are stored as bools, so both types feed one counter and their slots
                // must be numbered together.
                case kBoolType:
                case kTriggerType: values->m_BoolCount++; break;
                case kInt32Type: values->m_IntCount++; break;
                case kFloatType: values->m_FloatCount++; break;
                case kPositionType: values->m_PositionCount++; break;
                case kQuaternionType: values->m_QuaternionCount++; break;
                case kScaleType: values->m_ScaleCount++; break;
                default: break;
            }
        }
    }
    using valuearray_detail::AllocateGroup;
    values->m_BoolValues = AllocateGroup<bool>(values->m_BoolCount, 1, alloc);
    values->m_IntValues = AllocateGroup<int32_t>(values->m_IntCount, 4, alloc);
    values->m_FloatValues = AllocateGroup<float>(values->m_FloatCount, 4, alloc);
    // The vector groups ask for 16-byte alignment, while the scalar groups need no more than their
    // element size.
    values->m_PositionValues = AllocateGroup<math::float4>(values->m_PositionCount, 16, alloc);
    values->m_QuaternionValues = AllocateGroup<math::float4>(values->m_QuaternionCount, 16, alloc);
    values->m_ScaleValues = AllocateGroup<math::float4>(values->m_ScaleCount, 16, alloc);

    // A failed allocation leaves the count set and the pointer null, so each fill loop tests the
    // pointer as well as the count.
    for (uint32_t i = 0; i < values->m_BoolCount && !values->m_BoolValues.IsNull(); ++i)
        values->m_BoolValues[i] = false;
    for (uint32_t i = 0; i < values->m_IntCount && !values->m_IntValues.IsNull(); ++i)
        values->m_IntValues[i] = 0;
    for (uint32_t i = 0; i < values->m_FloatCount && !values->m_FloatValues.IsNull(); ++i)
        values->m_FloatValues[i] = 0.0f;
    for (uint32_t i = 0; i < values->m_PositionCount && !values->m_PositionValues.IsNull(); ++i)
        values->m_PositionValues[i] = math::float4(0.0f, 0.0f, 0.0f, 0.0f);
    // The neutral rotation is the identity, since an all-zero quaternion is not a rotation.
    for (uint32_t i = 0; i < values->m_QuaternionCount && !values->m_QuaternionValues.IsNull(); ++i)
        values->m_QuaternionValues[i] = math::quatIdentity();
    // The neutral scale is 1; a scale of 0 would collapse whatever it is applied to.
    for (uint32_t i = 0; i < values->m_ScaleCount && !values->m_ScaleValues.IsNull(); ++i)
        values->m_ScaleValues[i] = math::float4(1.0f, 1.0f, 1.0f, 1.0f);
    return values;
}

// Releases the groups and then the struct that holds their pointers; it must be given the
// allocator that created the array.
void DestroyValueArray(ValueArray* values, memory::Allocator& alloc)
{
    if (values == nullptr)
        return;
    using valuearray_detail::FreeGroup;
    FreeGroup(values->m_BoolValues, alloc);
    FreeGroup(values->m_IntValues, alloc);
    FreeGroup(values->m_FloatValues, alloc);
    FreeGroup(values->m_PositionValues, alloc);
    FreeGroup(values->m_QuaternionValues, alloc);
    FreeGroup(values->m_ScaleValues, alloc);
    alloc.Deallocate(values);
}

// Sizes a mask by the same counting as CreateValueArray, so entry i of a mask group stands for
// entry i of the matching value group.
ValueArrayMask* CreateValueArrayMask(const ValueArrayConstant* constant, memory::Allocator& alloc)
{
    ValueArrayMask* mask = alloc.Construct<ValueArrayMask>(alignof(ValueArrayMask));
    if (mask == nullptr)
        return nullptr;
    if (constant != nullptr && !constant->m_ValueArray.IsNull())
    {
        // Bools and triggers are not counted: masks select numeric values only.
        for (uint32_t i = 0; i < constant->m_Count; ++i)
        {
            switch (constant->m_ValueArray[i].m_Type)
            {
                case kInt32Type: mask->m_IntCount++; break;
                case kFloatType: mask->m_FloatCount++; break;
                case kPositionType: mask->m_PositionCount++; break;
                case kQuaternionType: mask->m_QuaternionCount++; break;
                case kScaleType: mask->m_ScaleCount++; break;
                default: break;
            }
        }
    }
    using valuearray_detail::AllocateGroup;
    mask->m_IntValues = AllocateGroup<bool>(mask->m_IntCount, 1, alloc);
    mask->m_FloatValues = AllocateGroup<bool>(mask->m_FloatCount, 1, alloc);
    mask->m_PositionValues = AllocateGroup<bool>(mask->m_PositionCount, 1, alloc);
    mask->m_QuaternionValues = AllocateGroup<bool>(mask->m_QuaternionCount, 1, alloc);
    mask->m_ScaleValues = AllocateGroup<bool>(mask->m_ScaleCount, 1, alloc);
    // Set explicitly so that a new mask selects nothing until a caller switches entries on.
    SetValueMask(mask, false);
    return mask;
}

void DestroyValueArrayMask(ValueArrayMask* mask, memory::Allocator& alloc)
{
    if (mask == nullptr)
        return;
    using valuearray_detail::FreeGroup;
    FreeGroup(mask->m_IntValues, alloc);
    FreeGroup(mask->m_FloatValues, alloc);
    FreeGroup(mask->m_PositionValues, alloc);
    FreeGroup(mask->m_QuaternionValues, alloc);
    FreeGroup(mask->m_ScaleValues, alloc);
    alloc.Deallocate(mask);
}

namespace valuearray_detail
{
inline void SetMaskGroup(OffsetPtr<bool>& group, uint32_t count, bool value)
{
    if (group.IsNull())
        return;
    for (uint32_t i = 0; i < count; ++i)
        group[i] = value;
}

// Relies on entries holding exactly 0 or 1, as assigning a bool stores them: 1 ^ 1 gives 0 and 0 ^
// 1 gives 1.
inline void InvertMaskGroup(OffsetPtr<bool>& group, uint32_t count)
{
    if (group.IsNull())
        return;
    // Entries are stored as 0 and 1: toggle the low bit.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(group.Get());
    for (uint32_t i = 0; i < count; ++i)
        bytes[i] ^= 1u;
}
} // namespace valuearray_detail

// Sets the numeric groups; a bool group, if the mask has one, is left as it is.
void SetValueMask(ValueArrayMask* mask, bool value)
{
    if (mask == nullptr)
        return;
    using valuearray_detail::SetMaskGroup;
    SetMaskGroup(mask->m_IntValues, mask->m_IntCount, value);
    SetMaskGroup(mask->m_FloatValues, mask->m_FloatCount, value);
    SetMaskGroup(mask->m_PositionValues, mask->m_PositionCount, value);
    SetMaskGroup(mask->m_QuaternionValues, mask->m_QuaternionCount, value);
    SetMaskGroup(mask->m_ScaleValues, mask->m_ScaleCount, value);
}

// Copies up to the shorter count of each group, so a larger destination keeps its extra entries.
void CopyValueMask(ValueArrayMask* destination, const ValueArrayMask* source)
{
    valuearray_detail::CombineMask(destination, source, valuearray_detail::kMaskCopy);
}

// Widens the destination's selection: an entry ends up selected if either mask selects it.
void OrValueMask(ValueArrayMask* destination, const ValueArrayMask* source)
{
    valuearray_detail::CombineMask(destination, source, valuearray_detail::kMaskOr);
}

// Narrows the destination's selection to the entries both masks select, within the length they
// share.
void AndValueMask(ValueArrayMask* destination, const ValueArrayMask* source)
{
    valuearray_detail::CombineMask(destination, source, valuearray_detail::kMaskAnd);
}

void InvertValueMask(ValueArrayMask* mask)
{
    if (mask == nullptr)
        return;
    using valuearray_detail::InvertMaskGroup;
    InvertMaskGroup(mask->m_IntValues, mask->m_IntCount);
    InvertMaskGroup(mask->m_FloatValues, mask->m_FloatCount);
    InvertMaskGroup(mask->m_PositionValues, mask->m_PositionCount);
    InvertMaskGroup(mask->m_QuaternionValues, mask->m_QuaternionCount);
    InvertMaskGroup(mask->m_ScaleValues, mask->m_ScaleCount);
}

// Copies without a mask and therefore includes bools and triggers. Entries are matched by group
// slot alone, which is meaningful when both arrays follow the same layout.
void ValueArrayCopy(const ValueArray* source, ValueArray* destination)
{
    if (source == nullptr || destination == nullptr)
        return;
    using valuearray_detail::CopyGroup;
    CopyGroup(source->m_BoolValues, source->m_BoolCount, destination->m_BoolValues, destination->m_BoolCount);
    CopyGroup(source->m_IntValues, source->m_IntCount, destination->m_IntValues, destination->m_IntCount);
    CopyGroup(source->m_FloatValues, source->m_FloatCount, destination->m_FloatValues, destination->m_FloatCount);
    CopyGroup(source->m_PositionValues, source->m_PositionCount, destination->m_PositionValues,
        destination->m_PositionCount);
    CopyGroup(source->m_QuaternionValues, source->m_QuaternionCount, destination->m_QuaternionValues,
        destination->m_QuaternionCount);
    CopyGroup(source->m_ScaleValues, source->m_ScaleCount, destination->m_ScaleValues, destination->m_ScaleCount);
}

void ValueArrayCopy(const ValueArray* source, ValueArray* destination, const ValueArrayMask* mask)
{
    valuearray_detail::CopyMasked(source, destination, mask, true);
}

// Complements the masked ValueArrayCopy: for entries the mask covers, one function copies those
// marked true and the other those marked false.
void ValueArrayCopyInverseMask(const ValueArray* source, ValueArray* destination, const ValueArrayMask* mask)
{
    valuearray_detail::CopyMasked(source, destination, mask, false);
}

// Copies between two layouts. The table has one element per destination entry and names the source
// entry to read, so index {2, -1} fills destination entry 0 from source entry 2 and leaves entry 1
// alone.
void ValueArrayCopy(const ValueArrayConstant* sourceConstant, const ValueArray* source,
    const ValueArrayConstant* destinationConstant, ValueArray* destination, const int32_t* index)
{
    if (sourceConstant == nullptr || source == nullptr || destinationConstant == nullptr || destination == nullptr
        || index == nullptr || sourceConstant->m_ValueArray.IsNull() || destinationConstant->m_ValueArray.IsNull())
        return;
    for (uint32_t i = 0; i < destinationConstant->m_Count; ++i)
    {
        const int32_t j = index[i];
        // The sign is tested before the cast, because a negative value is the table's way of
        // saying there is no counterpart.
        if (j < 0 || static_cast<uint32_t>(j) >= sourceConstant->m_Count)
            continue;
        const ValueConstant& from = sourceConstant->m_ValueArray[j];
        const ValueConstant& to = destinationConstant->m_ValueArray[i];
        // Values are not converted between types; a mismatch leaves the destination as it was.
        // This also keeps a bool from being copied into a trigger although they share storage.
        if (from.m_Type != to.m_Type)
            continue;
        valuearray_detail::CopyOneValue(from, source, to, destination);
    }
}

// Copies between layouts with a table that has one element per source entry and names the
// destination to write. Index {2, -1} sends source entry 0 to destination entry 2 and drops entry
// 1. If two elements name the same destination, the later source entry wins.
void ValueArrayReverseCopy(const ValueArrayConstant* sourceConstant, const ValueArray* source,
    const ValueArrayConstant* destinationConstant, ValueArray* destination, const int32_t* index)
{
    if (sourceConstant == nullptr || source == nullptr || destinationConstant == nullptr || destination == nullptr
        || index == nullptr || sourceConstant->m_ValueArray.IsNull() || destinationConstant->m_ValueArray.IsNull())
        return;
    for (uint32_t i = 0; i < sourceConstant->m_Count; ++i)
    {
        const int32_t j = index[i];
        if (j < 0 || static_cast<uint32_t>(j) >= destinationConstant->m_Count)
            continue;
        const ValueConstant& from = sourceConstant->m_ValueArray[i];
        const ValueConstant& to = destinationConstant->m_ValueArray[j];
        if (from.m_Type != to.m_Type)
            continue;
        valuearray_detail::CopyOneValue(from, source, to, destination);
    }
}

// Blends several arrays into the output where the mask is true; other entries keep their values.
// Numeric groups other than integers are weighted sums in which the defaults supply the weight
// missing up to 1. Bools and triggers are not blended.
void ValueArrayBlend(const ValueArray* defaults, ValueArray* output, const ValueArray* const* inputs,
    const float* weights, uint32_t count, const ValueArrayMask* mask)
{
    // Null inputs and weights are accepted when count is 0. The total is then 0 and the selected
    // vectors, floats and rotations come from the defaults alone.
    if (output == nullptr || mask == nullptr || (count > 0 && (inputs == nullptr || weights == nullptr)))
        return;
    using valuearray_detail::MaskAt;
    float total = 0.0f;
    for (uint32_t k = 0; k < count; ++k)
        total += weights[k];

    valuearray_detail::BlendVectorGroup(defaults != nullptr ? &defaults->m_PositionValues : nullptr,
        output->m_PositionValues, output->m_PositionCount, inputs, &ValueArray::m_PositionValues, weights, count, total,
        mask->m_PositionValues, mask->m_PositionCount);

    if (!output->m_QuaternionValues.IsNull())
    {
        const bool withDefaults = defaults != nullptr && !defaults->m_QuaternionValues.IsNull() && total < 1.0f;
        for (uint32_t i = 0; i < output->m_QuaternionCount; ++i)
        {
            if (!MaskAt(mask->m_QuaternionValues, mask->m_QuaternionCount, i))
                continue;
            math::float4 a(0.0f);
            // Each weighted quaternion is aligned to the sum so far, because q and -q describe the
            // same rotation and would otherwise cancel out. The result depends on the sum's
            // direction, so the order of inputs can matter.
            for (uint32_t k = 0; k < count; ++k)
                a += math::align(weights[k] * inputs[k]->m_QuaternionValues[i], a);
            if (withDefaults)
                a += math::align((1.0f - total) * defaults->m_QuaternionValues[i], a);
            // The sum of weighted quaternions is generally not of unit length, so it is normalised
            // here. This also makes a division by the total weight unnecessary.
            output->m_QuaternionValues[i] = math::normalize(a);
        }
    }

    valuearray_detail::BlendVectorGroup(defaults != nullptr ? &defaults->m_ScaleValues : nullptr,
        output->m_ScaleValues, output->m_ScaleCount, inputs, &ValueArray::m_ScaleValues, weights, count, total,
        mask->m_ScaleValues, mask->m_ScaleCount);

    if (!output->m_FloatValues.IsNull())
    {
        const bool withDefaults = defaults != nullptr && !defaults->m_FloatValues.IsNull() && total < 1.0f;
        for (uint32_t i = 0; i < output->m_FloatCount; ++i)
        {
            if (!MaskAt(mask->m_FloatValues, mask->m_FloatCount, i))
                continue;
            float sum = 0.0f;
            for (uint32_t k = 0; k < count; ++k)
                sum += weights[k] * inputs[k]->m_FloatValues[i];
            // Floats are filled up like vectors: an input of 10 at weight 0.6 with a default of 5
            // gives 6 + 2 = 8.
            if (withDefaults)
                sum += (1.0f - total) * defaults->m_FloatValues[i];
            output->m_FloatValues[i] = sum;
        }
    }

    // Integers: the input with the largest weight wins, ties keep the earlier input.
    if (!output->m_IntValues.IsNull() && count > 0)
    {
        // An average of integers may stand for nothing, so one input is picked for the whole
        // group. With weights 0.4, 0.6 and 0.6, m moves to 1 and stays there because the
        // comparison is strict. The defaults take no part.
        uint32_t m = 0;
        for (uint32_t k = 1; k < count; ++k)
            if (weights[k] > weights[m])
                m = k;
        for (uint32_t i = 0; i < output->m_IntCount; ++i)
            if (MaskAt(mask->m_IntValues, mask->m_IntCount, i))
                output->m_IntValues[i] = inputs[m]->m_IntValues[i];
    }
}

// Adds one layer to the output. A true entry in outputMask means the output has no value there
// yet: the first layer to reach it starts from the default and clears the entry, and later layers
// build on the output. With default 10 and weight 0.5, a value of 20 gives 15, and a following
// layer with value 5 gives 10. Entries still true after the last layer were reached by none.
void ValueArrayAdd(const ValueArray* defaults, const ValueArray* values, const ValueArrayMask* readMask, float w,
    bool additive, ValueArray* output, ValueArrayMask* outputMask)
{
    if (defaults == nullptr || values == nullptr || readMask == nullptr || output == nullptr || outputMask == nullptr)
        return;
    using valuearray_detail::MaskAt;

    if (!values->m_PositionValues.IsNull())
    {
        // The loops run over the layer's own counts, so the output and the defaults must hold at
        // least as many entries.
        for (uint32_t i = 0; i < values->m_PositionCount; ++i)
        {
            if (!MaskAt(readMask->m_PositionValues, readMask->m_PositionCount, i))
                continue;
            const bool fresh = MaskAt(outputMask->m_PositionValues, outputMask->m_PositionCount, i);
            const math::float4 base = fresh ? defaults->m_PositionValues[i] : output->m_PositionValues[i];
            output->m_PositionValues[i] = valuearray_detail::AddVector(base, values->m_PositionValues[i], w, additive);
            // Clearing the entry makes the next layer build on this result; left true, that layer
            // would start from the default again and discard this one.
            if (fresh)
                outputMask->m_PositionValues[i] = false;
        }
    }
    if (!values->m_QuaternionValues.IsNull())
    {
        for (uint32_t i = 0; i < values->m_QuaternionCount; ++i)
        {
            if (!MaskAt(readMask->m_QuaternionValues, readMask->m_QuaternionCount, i))
                continue;
            const bool fresh = MaskAt(outputMask->m_QuaternionValues, outputMask->m_QuaternionCount, i);
            const math::float4 base = fresh ? defaults->m_QuaternionValues[i] : output->m_QuaternionValues[i];
            const math::float4 value = values->m_QuaternionValues[i];
            math::float4 result;
            // An additive rotation is a delta, scaled by w and multiplied on the right of the
            // base. That matches ValueArraySub, which stores conj(reference) * value: a base equal
            // to the reference gives the original value back at full weight.
            if (additive)
                result = math::normalize(math::qmul(base, math::qweight(value, w)));
            else if (w < 1.0f)
                result = math::nlerp(base, value, w);
            else
                result = value;
            output->m_QuaternionValues[i] = result;
            if (fresh)
                outputMask->m_QuaternionValues[i] = false;
        }
    }
    if (!values->m_ScaleValues.IsNull())
    {
        for (uint32_t i = 0; i < values->m_ScaleCount; ++i)
        {
            if (!MaskAt(readMask->m_ScaleValues, readMask->m_ScaleCount, i))
                continue;
            // Scales follow the same path as positions, so an additive scale layer adds a
            // difference and does not multiply.
            const bool fresh = MaskAt(outputMask->m_ScaleValues, outputMask->m_ScaleCount, i);
            const math::float4 base = fresh ? defaults->m_ScaleValues[i] : output->m_ScaleValues[i];
            output->m_ScaleValues[i] = valuearray_detail::AddVector(base, values->m_ScaleValues[i], w, additive);
            if (fresh)
                outputMask->m_ScaleValues[i] = false;
        }
    }
    if (!values->m_FloatValues.IsNull())
    {
        for (uint32_t i = 0; i < values->m_FloatCount; ++i)
        {
            if (!MaskAt(readMask->m_FloatValues, readMask->m_FloatCount, i))
                continue;
            const bool fresh = MaskAt(outputMask->m_FloatValues, outputMask->m_FloatCount, i);
            const float base = fresh ? defaults->m_FloatValues[i] : output->m_FloatValues[i];
            const float value = values->m_FloatValues[i];
            float result;
            // With base 4, value 10 and w 0.25, additive gives 6.5 and override gives 2.5 + 3 =
            // 5.5.
            if (additive)
                result = base + w * value;
            else if (w < 1.0f)
                result = w * value + (1.0f - w) * base;
            else
                result = value;
            output->m_FloatValues[i] = result;
            if (fresh)
                outputMask->m_FloatValues[i] = false;
        }
    }
    if (!values->m_IntValues.IsNull())
    {
        for (uint32_t i = 0; i < values->m_IntCount; ++i)
        {
            if (!MaskAt(readMask->m_IntValues, readMask->m_IntCount, i))
                continue;
            const bool fresh = MaskAt(outputMask->m_IntValues, outputMask->m_IntCount, i);
            const int32_t base = fresh ? defaults->m_IntValues[i] : output->m_IntValues[i];
            // Integers switch instead of mixing, and at exactly 0.5 the base stays. This applies
            // to additive layers too. When the base wins on a fresh entry, the default is still
            // written, because the entry is marked as filled afterwards.
            output->m_IntValues[i] = w > 0.5f ? values->m_IntValues[i] : base;
            if (fresh)
                outputMask->m_IntValues[i] = false;
        }
    }
}

// Turns values, in place, into differences from a reference, the form the additive mode of
// ValueArrayAdd expects. A float of 7 with reference 5 becomes 2, and adding it to a base of 5 at
// full weight gives 7 again. Integers and bools are left unchanged.
void ValueArraySub(const ValueArray* reference, ValueArray* values, const ValueArrayMask* mask)
{
    if (reference == nullptr || values == nullptr || mask == nullptr)
        return;
    using valuearray_detail::MaskAt;
    for (uint32_t i = 0; i < values->m_PositionCount && !values->m_PositionValues.IsNull(); ++i)
        if (MaskAt(mask->m_PositionValues, mask->m_PositionCount, i))
            values->m_PositionValues[i] = values->m_PositionValues[i] - reference->m_PositionValues[i];
    for (uint32_t i = 0; i < values->m_QuaternionCount && !values->m_QuaternionValues.IsNull(); ++i)
        if (MaskAt(mask->m_QuaternionValues, mask->m_QuaternionCount, i))
            values->m_QuaternionValues[i] = math::normalize(
                math::qmul(math::qconj(reference->m_QuaternionValues[i]), values->m_QuaternionValues[i]));
    // Scale is stored as a difference, not a ratio, in line with the addition in ValueArrayAdd.
    for (uint32_t i = 0; i < values->m_ScaleCount && !values->m_ScaleValues.IsNull(); ++i)
        if (MaskAt(mask->m_ScaleValues, mask->m_ScaleCount, i))
            values->m_ScaleValues[i] = values->m_ScaleValues[i] - reference->m_ScaleValues[i];
    for (uint32_t i = 0; i < values->m_FloatCount && !values->m_FloatValues.IsNull(); ++i)
        if (MaskAt(mask->m_FloatValues, mask->m_FloatCount, i))
            values->m_FloatValues[i] = values->m_FloatValues[i] - reference->m_FloatValues[i];
}

// Spreads the gap between the first and last pose of a loop over the values. With start 1 and stop
// 3, a value of 3 becomes 2 at w 0.5 and exactly 1 at w 1, so the end meets the start. A weight of
// 0 leaves positions, scales and floats as they are; integers and bools are not adjusted.
void ValueArrayLoop(const ValueArray* start, const ValueArray* stop, ValueArray* values, float w,
    const ValueArrayMask* mask)
{
    if (start == nullptr || stop == nullptr || values == nullptr || mask == nullptr)
        return;
    using valuearray_detail::MaskAt;
    for (uint32_t i = 0; i < values->m_PositionCount && !values->m_PositionValues.IsNull(); ++i)
        if (MaskAt(mask->m_PositionValues, mask->m_PositionCount, i))
            values->m_PositionValues[i] += w * (start->m_PositionValues[i] - stop->m_PositionValues[i]);
    for (uint32_t i = 0; i < values->m_QuaternionCount && !values->m_QuaternionValues.IsNull(); ++i)
        if (MaskAt(mask->m_QuaternionValues, mask->m_QuaternionCount, i))
        {
            // This is the turn from stop to start, since stop * delta equals start for unit
            // quaternions. It is weighted and applied on the right, so a value equal to stop
            // reaches start at full weight.
            const math::float4 delta =
                math::qmul(math::qconj(stop->m_QuaternionValues[i]), start->m_QuaternionValues[i]);
            values->m_QuaternionValues[i] =
                math::normalize(math::qmul(values->m_QuaternionValues[i], math::qweight(delta, w)));
        }
    for (uint32_t i = 0; i < values->m_ScaleCount && !values->m_ScaleValues.IsNull(); ++i)
        if (MaskAt(mask->m_ScaleValues, mask->m_ScaleCount, i))
            values->m_ScaleValues[i] += w * (start->m_ScaleValues[i] - stop->m_ScaleValues[i]);
    for (uint32_t i = 0; i < values->m_FloatCount && !values->m_FloatValues.IsNull(); ++i)
        if (MaskAt(mask->m_FloatValues, mask->m_FloatCount, i))
            values->m_FloatValues[i] += w * (start->m_FloatValues[i] - stop->m_FloatValues[i]);
}

// Linear search that returns the position of the first entry with this ID, so a duplicate further
// on is not found. The result is the entry's position in the layout, not its m_Index within a
// group.
uint32_t FindValueIndex(const ValueArrayConstant* constant, uint32_t id)
{
    if (constant == nullptr || constant->m_ValueArray.IsNull())
        return 0xFFFFFFFFu;
    for (uint32_t i = 0; i < constant->m_Count; ++i)
        if (constant->m_ValueArray[i].m_ID == id)
            return i;
    // No match gives the largest 32-bit value, which no position can equal. Stored as an int32_t
    // it becomes -1, which the copies with an index table skip.
    return 0xFFFFFFFFu;
}
} // namespace talvine
