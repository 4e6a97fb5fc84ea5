#pragma once

// The particle animator as far as the emitter's frame step and scripts reach it; it does not animate yet.
#include <cstdint>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/ParticlesLegacy/ParticleStruct.h"
#include "Runtime/Utilities/StandInTrace.h"

class ParticleAnimator : public Korva::Component
{
    REGISTER_DERIVED_CLASS(ParticleAnimator, Korva::Component)
public:
    ParticleAnimator(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}

    void UpdateAnimator(ParticleArray&, PrivateParticleInfo&, float)
    {
        standin::Trace("ParticleAnimator::UpdateAnimator");
    }
    bool WillAutoDestructIfNoParticles() const { return false; }

    int32_t m_Autodestruct = 0;
};

void RegisterClass_ParticleAnimator();
