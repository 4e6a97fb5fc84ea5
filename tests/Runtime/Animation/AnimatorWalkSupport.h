#pragma once

// A controller of one layer going Idle -> Walk on the trigger "Go": Idle plays a still looping one-second clip,
// Walk one that moves its root 1 m/s along +z with the event "Step" (float 0.5) at 0.5 s. Parameters: the trigger
// "Go", the bool "Flag", the floats "Speed" and "Driven" (a clip curve may be made to drive "Driven").
#include <cstdint>
#include <vector>

class AnimationClip;
class AnimatorController;
class DizeVevozidez;

namespace animatortest
{
extern const char* const kWalkParameters[4];

uint32_t WalkHash(const char* text);

// A looping one-second generic clip: with `motion` its motion curves move the root 1 m along +z per second; a
// gravity weight from 0 to 1 adds a constant "GravityWeight" curve after them.
AnimationClip* MakeWalkClip(bool motion, float gravityWeight = -1.0f);

struct WalkControllerDescription
{
    // States are "<layer>.Idle" and "<layer>.Walk".
    const char* layer = "Base";
    std::vector<DizeVevozidez*> behaviours;
    // Indices into `behaviours` of each state's behaviours.
    std::vector<uint32_t> idle;
    std::vector<uint32_t> walk;
    bool multiThreaded = true;
    // Idle's clip in place of the still one.
    AnimationClip* idleClip = nullptr;
    // With an entry hash, "Go" leads through the entry node of a sub-state machine of that path to Walk, whose
    // behaviours are `entry`.
    uint32_t entryHash = 0;
    std::vector<uint32_t> entry;
    // Walk's tag; none when null.
    const char* walkTag = nullptr;
    // Walk's "GravityWeight" curve; below 0 none (a generic clip then gives weight 1).
    float walkGravityWeight = -1.0f;
};

struct WalkController
{
    AnimatorController* controller = nullptr;
    AnimationClip* idleClip = nullptr;
    AnimationClip* walkClip = nullptr;
};

// Built whole before its one awake, which makes the bindings.
WalkController MakeWalkController(const WalkControllerDescription& description);
}
