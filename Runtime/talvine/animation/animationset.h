#pragma once

#include <cstdint>

#include "Runtime/talvine/animation/clip.h"
#include "Runtime/talvine/generic/valuearray.h"
#include "Runtime/talvine/memory.h"

namespace talvine
{
namespace animation
{
struct ClipMuscleConstant;
struct ControllerConstant;

// Per value type of the animated-value constant, the clip curve that animates each value (-1 for none).
struct ClipBindings
{
    int16_t* m_PositionIndex;
    int16_t* m_QuaternionIndex;
    int16_t* m_ScaleIndex;
    int16_t* m_FloatIndex;
    int16_t* m_IntIndex;
    const uint8_t* m_IntegerRemap;
    uint32_t m_IntegerRemapSize; // bytes

    ClipBindings()
        : m_PositionIndex(nullptr), m_QuaternionIndex(nullptr), m_ScaleIndex(nullptr), m_FloatIndex(nullptr),
          m_IntIndex(nullptr), m_IntegerRemap(nullptr), m_IntegerRemapSize(0)
    {
    }
};

// The clips of a controller for one set of bindings; filled by the binding code.
struct AnimationSet
{
    struct Clip
    {
        const ClipMuscleConstant* m_ClipConstant; // null for a missing clip
        int32_t m_ClipIndex;
        uint32_t m_TotalUsedCurveCount;
        ClipBindings m_Bindings;

        Clip() : m_ClipConstant(nullptr), m_ClipIndex(-1), m_TotalUsedCurveCount(0) {}
    };

    uint32_t m_MaxBlendCount;
    uint32_t m_LayerCount;
    uint32_t m_ClipCount;
    Clip* m_ClipArray;
    uint32_t m_ValueIndexCount;
    int32_t* m_ValueIndexArray;
    ValueArrayConstant* m_DynamicValuesConstant;
    ValueArrayMask** m_LayerMaskArray;
    int32_t m_GravityWeightIndex;
    int32_t m_IntegerStride;
    uint8_t m_Flags; // bit 0: a clip has root-motion curves

    AnimationSet()
        : m_MaxBlendCount(0), m_LayerCount(0), m_ClipCount(0), m_ClipArray(nullptr), m_ValueIndexCount(0),
          m_ValueIndexArray(nullptr), m_DynamicValuesConstant(nullptr), m_LayerMaskArray(nullptr),
          m_GravityWeightIndex(-1), m_IntegerStride(-1), m_Flags(0)
    {
    }
};

// Per animated object: one clip memory per slot with a clip, and one output for the largest of them.
struct AnimationSetMemory
{
    uint32_t m_ClipCount;
    ClipMemory** m_ClipMemoryArray;
    ClipOutput* m_ClipOutput;

    AnimationSetMemory() : m_ClipCount(0), m_ClipMemoryArray(nullptr), m_ClipOutput(nullptr) {}
};

AnimationSet* CreateAnimationSet(const ControllerConstant* controller, uint32_t clipCount, memory::Allocator& alloc);
void DestroyAnimationSet(AnimationSet* set, memory::Allocator& alloc);
AnimationSetMemory* CreateAnimationSetMemory(const AnimationSet* set, bool usedCurvesOnly, memory::Allocator& alloc);
void DestroyAnimationSetMemory(AnimationSetMemory* memory, memory::Allocator& alloc);
} // namespace animation
} // namespace talvine
