#pragma once

// The merged value layout of a controller's clips: one slot per distinct animated property, per clip the tables
// from slots to its curves, and the records naming the slots; filled into the evaluation core's animation set.
#include <cstdint>

#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/talvine/memory.h"

class AnimationClip;
namespace talvine
{
namespace animation
{
struct AnimationSet;
struct ControllerConstant;
}
}

namespace KorvaEngine
{
namespace Animation
{
// A transform property: CRC-32 of the path and the channel (1 position, 2 rotation, 3 scale).
struct TransformBinding
{
    uint32_t path;
    uint32_t bindType;
};
static_assert(sizeof(TransformBinding) == 8, "8 bytes");

struct AnimationSetBindings
{
    uint32_t genericBindingsSize;
    GenericBinding* genericBindings;
    uint32_t genericPPtrBindingsSize;
    GenericBinding* genericPPtrBindings;
    // The leading transform bindings that some clip animates; the constant ones follow.
    uint32_t transformBindingsNonConstantSize;
    uint32_t transformBindingsSize;
    TransformBinding* transformBindings;
    uint32_t constantCurveValueCount;
    float* constantCurveValues;
    talvine::animation::AnimationSet* animationSet;
};

// Null without a controller constant.
AnimationSetBindings* CreateAnimationSetBindings(const talvine::animation::ControllerConstant* controller,
                                                 const dynamic_array<PPtr<AnimationClip> >& clips,
                                                 talvine::memory::Allocator& allocator);
void DestroyAnimationSetBindings(AnimationSetBindings* bindings, talvine::memory::Allocator& allocator);

// The order of distinct properties: transforms first (by channel, then path), the others by class, reference
// flag, custom type, path, script and attribute.
bool AnimationSetBindingLess(const GenericBinding& a, const GenericBinding& b);
}
}
