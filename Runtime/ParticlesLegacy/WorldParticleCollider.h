#pragma once

// The world particle collider as far as the emitter's frame step reaches it; it does not collide yet.
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/ParticlesLegacy/ParticleStruct.h"
#include "Runtime/Utilities/StandInTrace.h"

class WorldParticleCollider : public Korva::Component
{
    REGISTER_DERIVED_CLASS(WorldParticleCollider, Korva::Component)
public:
    WorldParticleCollider(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}

    void UpdateParticleCollider(ParticleArray&, PrivateParticleInfo&, float)
    {
        standin::Trace("WorldParticleCollider::UpdateParticleCollider");
    }
};
