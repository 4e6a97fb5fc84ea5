#pragma once

// Stand-in until the collision module is built: the settings the update reads and their stored form.
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Utilities/StandInTrace.h"

class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

enum ParticleSystemCollisionType
{
    kCollisionTypePlanes = 0,
    kCollisionTypeWorld = 1
};

class CollisionModule : public ParticleSystemModule
{
public:
    CollisionModule() : ParticleSystemModule(false), type(kCollisionTypePlanes), quality(0), collisionMessages(false) {}

    void CheckConsistency() {}

    // Stand-ins: nothing is gathered, no particle collides.
    void AllocateAndCache(const ParticleSystemReadOnlyState&, ParticleSystemState&) {}
    void FreeCache(ParticleSystemState&) {}
    void Update(const ParticleSystemReadOnlyState&, ParticleSystemState&, ParticleSystemParticles&, unsigned long,
                float) const
    {
        standin::Trace("CollisionModule::Update");
    }

    static const char* GetTypeString() { return "CollisionModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(type, "type");
        transfer.Transfer(quality, "quality");
        transfer.Transfer(collisionMessages, "collisionMessages");
        transfer.Align();
    }

    int type;    // kCollisionTypeWorld: against the scene's colliders
    int quality; // 2 casts rays every fourth frame; 0 or less without a budget
    bool collisionMessages;
};
