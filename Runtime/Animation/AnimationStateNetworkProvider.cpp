/*
 * Copies the enabled flag, weight and time of an Animation component's states to and from plain
 * arrays supplied by the caller. Entries are matched by position, so index i in the array is state
 * i of the component's list, and the data fits only where the states stand in the same order. Both
 * copy directions get their length from one clamping helper, which also builds the states first. A
 * single instance is created on first use and published through the module interface setter.
 */
#include "Runtime/Animation/AnimationStateNetworkProvider.h"

#include <cstddef>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
AnimationStateNetworkProvider* gAnimationStateNetworkProvider = nullptr;

// The count comes from outside the engine: never past the component's states.
size_t NetworkStatesTouched(Animation& animation, int count)
{
    // Must come before the cast below, where -1 would turn into a huge size_t and select every
    // state.
    if (count <= 0)
        return 0;
    animation.BuildAnimationStates();
    const size_t states = animation.GetStates().size();
    // With 3 states, a count of 5 gives 3 and a count of 2 gives 2.
    return (size_t)count < states ? (size_t)count : states;
}
} // namespace

int AnimationStateNetworkProvider::GetNetworkAnimationStateCount(Animation& animation)
{
    animation.BuildAnimationStates();
    return (int)animation.GetStates().size();
}

void AnimationStateNetworkProvider::GetNetworkAnimationState(Animation& animation, AnimationStateForNetwork* out,
                                                             int count)
{
    const size_t n = NetworkStatesTouched(animation, count);
    const Animation::AnimationStates& states = animation.GetStates();
    for (size_t i = 0; i < n; ++i)
    {
        const AnimationState& state = *states[i];
        out[i].enabled = state.IsEnabled();
        out[i].weight = state.GetWeight();
        out[i].time = (float)state.GetTime();
    }
}

void AnimationStateNetworkProvider::SetNetworkAnimationState(Animation& animation, const AnimationStateForNetwork* in,
                                                             int count)
{
    const size_t n = NetworkStatesTouched(animation, count);
    const Animation::AnimationStates& states = animation.GetStates();
    for (size_t i = 0; i < n; ++i)
    {
        AnimationState& state = *states[i];
        state.SetEnabled(in[i].enabled);
        state.SetWeight(in[i].weight);
        state.SetTime(in[i].time);
    }
}

void InitializeAnimationStateNetworkProvider()
{
    // A repeated call keeps the instance and registers it again.
    if (gAnimationStateNetworkProvider == nullptr)
        gAnimationStateNetworkProvider = KORVA_NEW(AnimationStateNetworkProvider, kMemAnimation)();
    SetIAnimationStateNetworkProvider(gAnimationStateNetworkProvider);
}

void CleanupAnimationStateNetworkProvider()
{
    if (gAnimationStateNetworkProvider != nullptr)
        KORVA_DELETE(gAnimationStateNetworkProvider, kMemAnimation);
    SetIAnimationStateNetworkProvider(nullptr);
}
