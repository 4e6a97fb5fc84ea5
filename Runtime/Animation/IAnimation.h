#pragma once

// The animation module's interface as the other modules call it (GetIAnimation; null without the module).
#include <cstdint>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Jobs/JobTypes.h"

class IAnimationBinding;
namespace Korva
{
class Component;
}

class IAnimation
{
public:
    // True when every hash names a node of the animator's avatar skeleton; writes their indices (0xFFFF at the
    // first miss, nothing after it).
    virtual bool PathHashesToIndices(Korva::Component& animator, const uint32_t* pathHashes, unsigned long count,
                                     uint16_t* indices) = 0;
    // Curves of that class and custom binding type go through the binding.
    virtual void RegisterIAnimationBinding(ClassIDType classID, int customType, IAnimationBinding* binding) = 0;
    // The fence of the jobs reading the animator's global-space skeleton pose; callers may replace it with a later
    // fence, which the animator completes before it changes its data.
    virtual JobFence& GetReadWriteGlobalSpaceSkeletonPoseFence(Korva::Component* animator) = 0;
    virtual ~IAnimation() {}
};

// Set by the animation module (null without it): writes a CalculateSkinMatricesTask's matrices, releases its
// shared mesh data and frees the task. Runs as a job (the index is unused).
extern JobFunc gCalculateAnimatorSkinMatricesFunc;
