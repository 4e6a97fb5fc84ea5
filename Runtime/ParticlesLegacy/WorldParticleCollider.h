#pragma once

// Bounces the particles of the legacy emitter on the same game object off the colliders of the physics world: one
// ray per particle along its path of the frame; a hit puts the particle back in front of the surface with a
// mirrored, damped velocity, costs it life and may tell both sides.
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/ParticlesLegacy/ParticleStruct.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/BitField.h"

class WorldParticleCollider : public Korva::Component
{
    REGISTER_DERIVED_CLASS(WorldParticleCollider, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    WorldParticleCollider(MemLabelId label, ObjectCreationMode mode);
    ~WorldParticleCollider() override;

    void Reset() override;
    void UpdateParticleCollider(ParticleArray& particles, PrivateParticleInfo& info, float deltaTime);

    float m_BounceFactor = 0.5f;
    float m_CollisionEnergyLoss = 0.0f;
    BitField m_CollidesWith = BitField(0xFFFFFFFFu);
    bool m_SendCollisionMessage = false;
    float m_MinKillVelocity = 0.0f;
};

template<class TransferFunction>
void WorldParticleCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if (transfer.IsRemapPPtrTransfer())
        return;
    transfer.Transfer(m_BounceFactor, "m_BounceFactor");
    transfer.Transfer(m_CollisionEnergyLoss, "m_CollisionEnergyLoss");
    transfer.Transfer(m_CollidesWith, "m_CollidesWith");
    transfer.Transfer(m_SendCollisionMessage, "m_SendCollisionMessage");
    transfer.Align();
    transfer.Transfer(m_MinKillVelocity, "m_MinKillVelocity");
}

void RegisterClass_WorldParticleCollider();
