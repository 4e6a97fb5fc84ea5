#pragma once

// The animation module's implementation of IAnimation, registered by the module's initialisation.
#include "Runtime/Animation/IAnimation.h"

class TalvineAnimation : public IAnimation
{
public:
    bool PathHashesToIndices(Korva::Component& animator, const uint32_t* pathHashes, unsigned long count,
                             uint16_t* indices) override;
    void RegisterIAnimationBinding(ClassIDType classID, int customType, IAnimationBinding* binding) override;
    JobFence& GetReadWriteGlobalSpaceSkeletonPoseFence(Korva::Component* animator) override;
    ~TalvineAnimation() override {}
};
