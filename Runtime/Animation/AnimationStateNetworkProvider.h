#pragma once

// The animation module's provider of legacy animation states to a networking layer.
#include "Runtime/Animation/IAnimationStateNetworkProvider.h"

class AnimationStateNetworkProvider : public IAnimationStateNetworkProvider
{
public:
    // Builds the states when needed.
    int GetNetworkAnimationStateCount(Animation& animation) override;
    // Both touch min(count, state count) states; a negative count touches none.
    void GetNetworkAnimationState(Animation& animation, AnimationStateForNetwork* out, int count) override;
    // Enabled flag, weight (no fading) and time only: nothing is stopped or rewound.
    void SetNetworkAnimationState(Animation& animation, const AnimationStateForNetwork* in, int count) override;
};

// Called from the legacy animation manager's class initialisation and clean-up.
void InitializeAnimationStateNetworkProvider();
void CleanupAnimationStateNetworkProvider();
