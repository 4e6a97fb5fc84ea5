#pragma once

#include <cstdint>

#include "Runtime/talvine/memory.h"

namespace talvine
{
namespace animation
{
struct ClipMuscleConstant;

// The clips of a controller for one set of bindings. For now the clip slots alone, which blend trees read for their
// leaves' lengths; the set's bindings, masks and value tables come with the controller memory.
struct AnimationSet
{
    struct Clip
    {
        const ClipMuscleConstant* m_ClipConstant; // null for a missing clip

        Clip() : m_ClipConstant(nullptr) {}
    };

    uint32_t m_ClipCount;
    Clip* m_ClipArray;

    AnimationSet() : m_ClipCount(0), m_ClipArray(nullptr) {}
};
} // namespace animation
} // namespace talvine
