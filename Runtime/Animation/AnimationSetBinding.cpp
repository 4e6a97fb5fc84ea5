/*
 * Merges the curve bindings of a controller's clips into one shared set of value slots.
 * CreateAnimationSetBindings collects the distinct bindings in a sorted map, gives each a slot in
 * the array of its type, and then writes for every usable clip a table from slot to curve. From
 * the same slots it builds the value constant, the layer masks and the links from controller
 * parameters to float slots. The numbered steps depend on each other's order: slots are handed out
 * in map order, and later steps find them again by counting in that same order.
 * DestroyAnimationSetBindings frees the result.
 */
#include "Runtime/Animation/AnimationSetBinding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/clip.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/generic/stringtable.h"
#include "Runtime/talvine/generic/valuearray.h"

namespace KorvaEngine
{
namespace Animation
{
namespace
{
// Bindings with this class ID may span several curves, sort before the others and are the only
// ones that can be treated as constant.
const uint16_t kSetBindingTransformClassID = 4;

// The size of one element of a clip's reference mapping: the evaluation core's remap stride.
static_assert(sizeof(PPtr<Object>) == 4, "a reference is stored as its instance ID");
const int32_t kSetBindingRemapStride = (int32_t)sizeof(PPtr<Object>);

// An entry only moves forward through these states; once animated, it stays animated whatever
// later clips hold.
enum SetBindingState
{
    kSetBindingUnset,
    kSetBindingConstant,
    kSetBindingAnimated
};

// What the merge knows about one distinct binding. Type kLastType with index -1 means that it has
// no slot. The constants have room for four floats, the size of a quaternion.
struct SetBoundIndex
{
    int32_t type = talvine::kLastType;
    int32_t index = -1;
    int32_t curveCount = 1;
    SetBindingState state = kSetBindingUnset;
    float constants[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

struct SetBindingCompare
{
    bool operator()(const GenericBinding& a, const GenericBinding& b) const { return AnimationSetBindingLess(a, b); }
};

// Bindings that compare equal in this order share one entry, and so one slot across the clips.
typedef std::map<GenericBinding, SetBoundIndex, SetBindingCompare> SetBindingMap;

// Steps 3 and 7 both advance through a clip's curves by this count, so a wrong count would shift
// each binding that follows.
int SetBindingCurveCount(const GenericBinding& binding)
{
    return binding.classID == kSetBindingTransformClassID ? GetCurveCountForBindingType(binding.attribute) : 1;
}

// A missing clip counts as zero curves, so none of its bindings is read.
uint32_t SetBindingClipCurveCount(const talvine::animation::ClipMuscleConstant& muscle)
{
    return muscle.m_Clip.IsNull() ? 0 : talvine::animation::GetClipCurveCount(*muscle.m_Clip);
}

// Streamed and dense curves: the animated ones; the constant clip's follow.
uint32_t SetBindingAnimatedCurveCount(const talvine::animation::ClipMuscleConstant& muscle)
{
    return muscle.m_Clip.IsNull() ? 0 : muscle.m_Clip->m_StreamedClip.curveCount + muscle.m_Clip->m_DenseClip.m_CurveCount;
}

// The source vectors die with the building function, so the result needs copies from the
// allocator. An empty vector gives null, which DestroyAnimationSetBindings skips.
template<class T>
T* SetBindingCopy(const std::vector<T>& source, talvine::memory::Allocator& allocator)
{
    if (source.empty())
        return nullptr;
    T* copy = allocator.ConstructArray<T>(source.size());
    if (copy != nullptr)
        std::copy(source.begin(), source.end(), copy);
    return copy;
}

// Each entry starts at -1, meaning that the clip has no curve for that slot.
int16_t* SetBindingTable(uint32_t count, talvine::memory::Allocator& allocator)
{
    if (count == 0)
        return nullptr;
    int16_t* table = allocator.ConstructArray<int16_t>(count);
    if (table != nullptr)
        std::fill(table, table + count, (int16_t)-1);
    return table;
}

// Null for a type without a mask array, such as kLastType, and for an index past the end; the
// caller then sets no flag.
bool* SetBindingMaskEntry(talvine::ValueArrayMask& mask, uint32_t type, uint32_t index)
{
    switch (type)
    {
        case talvine::kFloatType:
            return index < mask.m_FloatCount ? &mask.m_FloatValues[index] : nullptr;
        case talvine::kInt32Type:
            return index < mask.m_IntCount ? &mask.m_IntValues[index] : nullptr;
        case talvine::kPositionType:
            return index < mask.m_PositionCount ? &mask.m_PositionValues[index] : nullptr;
        case talvine::kQuaternionType:
            return index < mask.m_QuaternionCount ? &mask.m_QuaternionValues[index] : nullptr;
        case talvine::kScaleType:
            return index < mask.m_ScaleCount ? &mask.m_ScaleValues[index] : nullptr;
        default:
            return nullptr;
    }
}

// Without a skeleton mask, or with an empty one, the layer takes every value, and float values are
// always taken.
bool SetBindingInLayer(const talvine::animation::LayerConstant& layer, const talvine::ValueConstant& value)
{
    const talvine::skeleton::SkeletonMask* mask = layer.m_SkeletonMask.IsNull() ? nullptr : layer.m_SkeletonMask.Get();
    if (mask == nullptr || mask->m_Count == 0 || value.m_Type == talvine::kFloatType)
        return true;
    for (uint32_t i = 0; i < mask->m_Count; ++i)
    {
        const talvine::skeleton::SkeletonMaskElement& element = mask->m_Data[i];
        // ID 0 matches any element with a weight above 0; another ID needs an element with the
        // same path hash and such a weight.
        if (element.m_Weight > 0.0f && (value.m_ID == 0 || element.m_PathHash == value.m_ID))
            return true;
    }
    return false;
}
} // namespace

// Strict ordering for the binding map. Transform bindings come first and are compared by attribute
// and path alone; the others are told apart by the remaining fields as well.
bool AnimationSetBindingLess(const GenericBinding& a, const GenericBinding& b)
{
    const bool transformA = a.classID == kSetBindingTransformClassID;
    const bool transformB = b.classID == kSetBindingTransformClassID;
    if (transformA != transformB)
        return transformA;
    if (transformA)
    {
        // Attribute before path groups the transforms by kind: among entries of the same state,
        // attribute 1 comes first, then 2, then 3.
        if (a.attribute != b.attribute)
            return a.attribute < b.attribute;
        return a.path < b.path;
    }
    if (a.classID != b.classID)
        return a.classID < b.classID;
    if (a.isPPtrCurve != b.isPPtrCurve)
        return a.isPPtrCurve < b.isPPtrCurve;
    if (a.customType != b.customType)
        return a.customType < b.customType;
    if (a.path != b.path)
        return a.path < b.path;
    if (a.script.GetInstanceID() != b.script.GetInstanceID())
        return a.script.GetInstanceID() < b.script.GetInstanceID();
    return a.attribute < b.attribute;
}

// Returns null without a controller, or when the set or the record cannot be allocated. The result
// must be released by DestroyAnimationSetBindings with the same allocator.
AnimationSetBindings* CreateAnimationSetBindings(const talvine::animation::ControllerConstant* controller,
                                                 const dynamic_array<PPtr<AnimationClip> >& clips,
                                                 talvine::memory::Allocator& allocator)
{
    using talvine::animation::AnimationSet;
    using talvine::animation::ClipMuscleConstant;
    if (controller == nullptr)
        return nullptr;

    // 1-2: the set and its clip slots.
    const uint32_t clipCount = (uint32_t)clips.size();
    AnimationSet* set = talvine::animation::CreateAnimationSet(controller, clipCount, allocator);
    if (set == nullptr)
        return nullptr;
    set->m_IntegerStride = kSetBindingRemapStride;
    // Both arrays are indexed like the clip slots, so later steps need not resolve the clips
    // again. A clip without a runtime asset keeps its slot, with a null entry here, and is skipped
    // below.
    std::vector<AnimationClip*> resolved(clipCount, nullptr);
    std::vector<ClipMuscleConstant*> muscles(clipCount, nullptr);
    for (uint32_t i = 0; i < set->m_ClipCount; ++i)
    {
        AnimationClip* clip = clips[i];
        ClipMuscleConstant* muscle = clip != nullptr ? clip->GetRuntimeAsset() : nullptr;
        resolved[i] = clip;
        muscles[i] = muscle;
        AnimationSet::Clip& slot = set->m_ClipArray[i];
        slot.m_ClipConstant = muscle;
        slot.m_ClipIndex = (int32_t)i;
        // One clip with motion curves is enough to set this flag for the whole set.
        if (muscle != nullptr && talvine::animation::HasMotionCurves(*muscle))
            set->m_Flags |= 1;
        if (muscle != nullptr)
        {
            // The slot points straight into the clip's mapping rather than at a copy, so that
            // array must stay alive and unmoved while the set is used. The size is in bytes: 3
            // references give 12.
            const dynamic_array<PPtr<Object> >& mapping = clip->GetBindingConstant().pptrCurveMapping;
            slot.m_Bindings.m_IntegerRemap = reinterpret_cast<const uint8_t*>(mapping.data());
            slot.m_Bindings.m_IntegerRemapSize = (uint32_t)(mapping.size() * sizeof(PPtr<Object>));
        }
    }

    // 3: merge the clips' bindings.
    SetBindingMap map;
    for (uint32_t i = 0; i < set->m_ClipCount; ++i)
    {
        ClipMuscleConstant* muscle = muscles[i];
        if (muscle == nullptr)
            continue;
        const dynamic_array<GenericBinding>& bindings = resolved[i]->GetBindingConstant().genericBindings;
        const uint32_t total = SetBindingClipCurveCount(*muscle);
        const uint32_t animated = SetBindingAnimatedCurveCount(*muscle);
        // Index of the current binding's first curve, as bindings lie in curve order: a
        // three-curve position followed by a float takes curves 0 to 2 and then curve 3.
        uint32_t c = 0;
        for (const GenericBinding& binding : bindings)
        {
            const uint32_t k = (uint32_t)SetBindingCurveCount(binding);
            // Bindings claiming more curves than the clip has are not read.
            if (c + k > total)
                break;
            SetBoundIndex& entry = map[binding];
            // Only transforms can stay constant, since constantCurveValues is filled from
            // transforms alone. Another binding counts as animated even when its curve lies in the
            // constant clip.
            if (binding.classID == kSetBindingTransformClassID && c >= animated)
            {
                // Constant curves are numbered after the animated ones: with 15 animated curves,
                // curve 17 is found at data[2].
                const float* values = &muscle->m_Clip->m_ConstantClip.data[c - animated];
                // The first clip's values are kept, and a clip that disagrees makes the entry
                // animated, because the value then depends on which clip plays. Two clips holding
                // (0, 1, 0) stay constant; (0, 1, 0) and (0, 2, 0) do not. The comparison is
                // bytewise, so 0.0 and -0.0 also count as different.
                if (entry.state == kSetBindingUnset)
                {
                    entry.state = kSetBindingConstant;
                    std::memcpy(entry.constants, values, sizeof(float) * k);
                }
                else if (entry.state == kSetBindingConstant && std::memcmp(entry.constants, values, sizeof(float) * k) != 0)
                    entry.state = kSetBindingAnimated;
            }
            else
                entry.state = kSetBindingAnimated;
            c += k;
        }
    }

    // 4: animated entries first, then the constant ones, each in map order.
    std::vector<std::pair<const GenericBinding*, SetBoundIndex*> > ordered;
    // Putting constants last lets a single count separate the two groups of transforms. The stored
    // pointers stay valid because map nodes do not move.
    for (SetBindingState wanted : {kSetBindingAnimated, kSetBindingConstant})
        for (SetBindingMap::iterator it = map.begin(); it != map.end(); ++it)
            if (it->second.state == wanted)
                ordered.push_back(std::make_pair(&it->first, &it->second));

    // 5-6: slots by type and the output arrays.
    int32_t positions = 0, rotations = 0, scales = 0, floats = 0, objects = 0;
    std::vector<GenericBinding> genericBindings, pptrBindings;
    std::vector<TransformBinding> transformBindings;
    std::vector<float> constantValues;
    uint32_t nonConstantTransforms = 0;
    for (const std::pair<const GenericBinding*, SetBoundIndex*>& item : ordered)
    {
        const GenericBinding& binding = *item.first;
        SetBoundIndex& entry = *item.second;
        if (binding.classID == kSetBindingTransformClassID)
        {
            // Each kind counts its own slots, so position 0 and rotation 0 are different slots.
            switch (binding.attribute)
            {
                case 1:
                    entry.type = talvine::kPositionType, entry.index = positions++, entry.curveCount = 3;
                    break;
                case 2:
                    entry.type = talvine::kQuaternionType, entry.index = rotations++, entry.curveCount = 4;
                    break;
                case 3:
                    entry.type = talvine::kScaleType, entry.index = scales++, entry.curveCount = 3;
                    break;
                default:
                    entry.type = talvine::kLastType, entry.index = -1, entry.curveCount = 1;
                    break;
            }
            transformBindings.push_back(TransformBinding{binding.path, binding.attribute});
            // Animated entries come first, so the size after the last of them is the length of the
            // animated prefix: 5 animated and 3 constant transforms give 5 here and 8 in total.
            // The constants' floats are packed in the same order; a position followed by a
            // rotation fills floats 0 to 2 and 3 to 6.
            if (entry.state == kSetBindingAnimated)
                nonConstantTransforms = (uint32_t)transformBindings.size();
            else
                constantValues.insert(constantValues.end(), entry.constants, entry.constants + entry.curveCount);
        }
        else if (binding.isPPtrCurve != 0)
        {
            // Object references are stored as integers. The slot number equals the position in
            // pptrBindings, on which step 8 relies.
            entry.type = talvine::kInt32Type, entry.index = objects++, entry.curveCount = 1;
            pptrBindings.push_back(binding);
        }
        else if (IsMuscleBinding(binding))
            entry.type = talvine::kLastType, entry.index = -1, entry.curveCount = 1;
        else
        {
            // Muscle bindings were taken out just above and get no slot. Slot number and position
            // in genericBindings stay equal, on which steps 8 and 10 rely.
            entry.type = talvine::kFloatType, entry.index = floats++, entry.curveCount = 1;
            genericBindings.push_back(binding);
        }
    }

    // 7: per clip, the curve of each slot.
    for (uint32_t i = 0; i < set->m_ClipCount; ++i)
    {
        ClipMuscleConstant* muscle = muscles[i];
        if (muscle == nullptr)
            continue;
        talvine::animation::ClipBindings& tables = set->m_ClipArray[i].m_Bindings;
        // The tables are sized by the slots of the whole set, not of this clip: a clip that does
        // not animate position slot 1 keeps -1 there.
        tables.m_PositionIndex = SetBindingTable((uint32_t)positions, allocator);
        tables.m_QuaternionIndex = SetBindingTable((uint32_t)rotations, allocator);
        tables.m_ScaleIndex = SetBindingTable((uint32_t)scales, allocator);
        tables.m_FloatIndex = SetBindingTable((uint32_t)floats, allocator);
        tables.m_IntIndex = SetBindingTable((uint32_t)objects, allocator);
        const uint32_t total = SetBindingClipCurveCount(*muscle);
        uint32_t c = 0;
        uint32_t used = 0;
        bool tooMany = false;
        for (const GenericBinding& binding : resolved[i]->GetBindingConstant().genericBindings)
        {
            const uint32_t k = (uint32_t)SetBindingCurveCount(binding);
            // The same cut-off as in step 3, so the lookup below finds an existing entry and never
            // adds one without a slot.
            if (c + k > total)
                break;
            const SetBoundIndex& entry = map[binding];
            int16_t* table = nullptr;
            switch (entry.type)
            {
                case talvine::kFloatType: table = tables.m_FloatIndex; break;
                case talvine::kInt32Type: table = tables.m_IntIndex; break;
                case talvine::kPositionType: table = tables.m_PositionIndex; break;
                case talvine::kQuaternionType: table = tables.m_QuaternionIndex; break;
                case talvine::kScaleType: table = tables.m_ScaleIndex; break;
                default: break;
            }
            // The tables are 16-bit: a curve past their range is left unbound rather than read from a wrapped index.
            if (table != nullptr && entry.index >= 0)
            {
                // Only the binding's first curve is stored: 32767 still fits, 32768 does not.
                if (c <= (uint32_t)INT16_MAX)
                    table[entry.index] = (int16_t)c;
                else
                    tooMany = true;
            }
            c += k;
            // Ends after the last animated binding, so trailing curves that are constant across
            // the set are left out: animated curves 0 to 3 followed by constant ones give 4.
            if (entry.state == kSetBindingAnimated)
                used = c;
        }
        // Muscle curves are found through the index array; entries outside the clip's curves are absent.
        for (int32_t m = 0; m < talvine::animation::kClipMuscleCount; ++m)
        {
            // Muscle bindings have no table, so their curves may extend the used range here: index
            // 9 raises it to at least 10.
            const int32_t index = muscle->m_IndexArray[m];
            if (index >= 0 && (uint32_t)index < total)
                used = std::max(used, (uint32_t)index + 1);
        }
        set->m_ClipArray[i].m_TotalUsedCurveCount = used;
        // Reported once per clip, however many bindings were left out.
        if (tooMany)
            ErrorString(Format("The animation clip '%s' has more than %d curves; the curves past them are not played.",
                               resolved[i]->GetName(), INT16_MAX + 1)
                            .c_str());
    }

    // 8: the value constant: floats, objects, then transforms.
    const uint32_t valueCount = (uint32_t)(floats + objects) + (uint32_t)transformBindings.size();
    talvine::ValueArrayConstant* values = talvine::CreateValueArrayConstant(talvine::kFloatType, valueCount, allocator);
    set->m_DynamicValuesConstant = values;
    if (values != nullptr)
    {
        // Runs on through all three groups, while m_Index starts again at 0 for each type.
        uint32_t v = 0;
        for (int32_t k = 0; k < floats; ++k, ++v)
        {
            talvine::ValueConstant& value = values->m_ValueArray[v];
            value.m_ID = genericBindings[(size_t)k].attribute;
            value.m_Type = value.m_TypeID = talvine::kFloatType;
            value.m_Index = (uint32_t)k;
        }
        for (int32_t k = 0; k < objects; ++k, ++v)
        {
            talvine::ValueConstant& value = values->m_ValueArray[v];
            value.m_ID = pptrBindings[(size_t)k].attribute;
            value.m_Type = value.m_TypeID = talvine::kInt32Type;
            value.m_Index = (uint32_t)k;
        }
        // Counts the slots of the three transform kinds again. transformBindings has the order in
        // which step 5 handed them out, so the numbers agree with the clip tables.
        uint32_t next[3] = {0, 0, 0};
        for (const TransformBinding& transform : transformBindings)
        {
            talvine::ValueConstant& value = values->m_ValueArray[v++];
            value.m_ID = transform.path;
            if (transform.bindType >= 1 && transform.bindType <= 3)
            {
                // Relies on the position, quaternion and scale types having consecutive values in
                // this order: bindType 2 gives kPositionType + 1, which must be the quaternion
                // type.
                value.m_Type = value.m_TypeID = talvine::kPositionType + (transform.bindType - 1);
                value.m_Index = next[transform.bindType - 1]++;
            }
            else
            {
                // Keeps the place of a transform without a slot, so that the value count still
                // holds; its type matches no mask array.
                value.m_Type = value.m_TypeID = talvine::kLastType;
                value.m_Index = 0;
            }
        }

        // 9: a value mask per layer.
        for (uint32_t l = 0; l < set->m_LayerCount && set->m_LayerMaskArray != nullptr; ++l)
        {
            talvine::ValueArrayMask* mask = talvine::CreateValueArrayMask(values, allocator);
            set->m_LayerMaskArray[l] = mask;
            // Without a layer constant the mask stays as it was created.
            if (mask == nullptr || controller->m_LayerArray[l].IsNull())
                continue;
            const talvine::animation::LayerConstant& layer = *controller->m_LayerArray[l];
            for (uint32_t i = 0; i < values->m_Count; ++i)
            {
                const talvine::ValueConstant& value = values->m_ValueArray[i];
                if (!SetBindingInLayer(layer, value))
                    continue;
                // The mask is addressed by type and slot, not by the position i in the value list.
                if (bool* flag = SetBindingMaskEntry(*mask, value.m_Type, value.m_Index))
                    *flag = true;
            }
        }

        // 10: controller parameters that name an animator float.
        const talvine::ValueArrayConstant* parameters = controller->m_Values.IsNull() ? nullptr : controller->m_Values.Get();
        for (int32_t k = 0; k < floats; ++k)
        {
            const GenericBinding& binding = genericBindings[(size_t)k];
            if (binding.classID != GenericAnimationBindingCache::kMuscleClassID)
                continue;
            const uint32_t index = talvine::FindValueIndex(parameters, binding.attribute);
            // 0xFFFFFFFF means that no parameter has this ID. Otherwise the parameter's index
            // leads to the float slot: parameter 2 matched by float slot 5 stores 5 at position 2.
            if (index != 0xFFFFFFFFu && index < set->m_ValueIndexCount)
                set->m_ValueIndexArray[index] = k;
        }

        // 11: the gravity weight's float slot.
        const uint32_t gravity = talvine::FindValueIndex(values, talvine::CRCKey(talvine::eGravityWeight));
        // The search gives a position in the value list, which is turned into the slot within its
        // type; -1 means that the set has no such value.
        set->m_GravityWeightIndex = gravity != 0xFFFFFFFFu ? (int32_t)values->m_ValueArray[gravity].m_Index : -1;
    }

    // 12: the record.
    AnimationSetBindings* result = allocator.Construct<AnimationSetBindings>();
    if (result == nullptr)
    {
        // No record exists to own the set, so it has to be released here.
        talvine::animation::DestroyAnimationSet(set, allocator);
        return nullptr;
    }
    result->genericBindingsSize = (uint32_t)genericBindings.size();
    result->genericBindings = SetBindingCopy(genericBindings, allocator);
    result->genericPPtrBindingsSize = (uint32_t)pptrBindings.size();
    result->genericPPtrBindings = SetBindingCopy(pptrBindings, allocator);
    result->transformBindingsNonConstantSize = nonConstantTransforms;
    result->transformBindingsSize = (uint32_t)transformBindings.size();
    result->transformBindings = SetBindingCopy(transformBindings, allocator);
    result->constantCurveValueCount = (uint32_t)constantValues.size();
    result->constantCurveValues = SetBindingCopy(constantValues, allocator);
    // From here on the record owns the set, and destroying the record destroys the set too.
    result->animationSet = set;
    return result;
}

// Accepts null. The arrays and the set are reached through the record, so the record itself is
// released last.
void DestroyAnimationSetBindings(AnimationSetBindings* bindings, talvine::memory::Allocator& allocator)
{
    if (bindings == nullptr)
        return;
    if (bindings->genericBindings != nullptr)
        allocator.Deallocate(bindings->genericBindings);
    if (bindings->genericPPtrBindings != nullptr)
        allocator.Deallocate(bindings->genericPPtrBindings);
    if (bindings->transformBindings != nullptr)
        allocator.Deallocate(bindings->transformBindings);
    if (bindings->constantCurveValues != nullptr)
        allocator.Deallocate(bindings->constantCurveValues);
    talvine::animation::DestroyAnimationSet(bindings->animationSet, allocator);
    allocator.Deallocate(bindings);
}
}
}
