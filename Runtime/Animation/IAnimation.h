#pragma once

// The animation module's interface as the other modules call it (GetIAnimation; null without the module).
#include <cstdint>

#include "Runtime/Jobs/JobTypes.h"

class Animator;
class IAnimationBinding;

class IAnimation
{
public:
    virtual ~IAnimation() {}
    // Curves of that class and custom binding type go through the binding.
    virtual void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding) = 0;
    // True when every hash names a transform of the animator's skeleton; writes their indices.
    virtual bool PathHashesToIndices(Animator& animator, const uint32_t* hashes, int count, uint16_t* indices) = 0;
    // The fence of the job producing the animator's global-space skeleton pose; callers may replace it with a later
    // fence.
    virtual JobFence& GetReadWriteGlobalSpaceSkeletonPoseFence(Animator& animator) = 0;
};

// Set by the animation module (null without it): writes a CalculateSkinMatricesTask's matrices, releases its
// shared mesh data and frees the task. Runs as a job (the index is unused).
extern JobFunc gCalculateAnimatorSkinMatricesFunc;
