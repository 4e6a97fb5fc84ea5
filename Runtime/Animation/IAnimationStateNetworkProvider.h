#pragma once

// How a networking layer reads and writes the playback states of legacy Animation components
// (GetIAnimationStateNetworkProvider; null without the animation module).
class Animation;

// One per state, in the order of the component's state list.
struct AnimationStateForNetwork
{
    bool enabled;
    float weight;
    float time;
};

class IAnimationStateNetworkProvider
{
public:
    virtual int GetNetworkAnimationStateCount(Animation& animation) = 0;
    virtual void GetNetworkAnimationState(Animation& animation, AnimationStateForNetwork* out, int count) = 0;
    virtual void SetNetworkAnimationState(Animation& animation, const AnimationStateForNetwork* in, int count) = 0;

protected:
    // Not destroyed through the interface: it has these three slots only.
    ~IAnimationStateNetworkProvider() {}
};
