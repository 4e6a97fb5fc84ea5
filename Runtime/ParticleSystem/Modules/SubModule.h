#pragma once

// Sub-emitters: the six references to other particle systems, their lookup, the birth emissions and stored form.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

class ParticleSystem;
class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

enum ParticleSystemSubType
{
    kParticleSystemSubTypeBirth = 0,
    kParticleSystemSubTypeCollision = 1,
    kParticleSystemSubTypeDeath = 2
};

class SubModule : public ParticleSystemModule
{
public:
    enum
    {
        kMaxSubEmittersPerType = 2,
        kMaxSubEmitters = 6
    };

    SubModule() : ParticleSystemModule(false) {}

    // The set references of one type in stored order, written to out (room for two); returns their number.
    int GetSubEmitterPtrsBirth(ParticleSystem** out) const;
    int GetSubEmitterPtrsCollision(ParticleSystem** out) const;
    int GetSubEmitterPtrsDeath(ParticleSystem** out) const;
    // All six in stored order (room for six).
    int GetSubEmitterPtrs(ParticleSystem** out) const;
    int GetSubEmitterTypeCount(ParticleSystemSubType type) const;

    // Birth emissions of the particles fromIndex <= j < toIndex over the step dt, through RecordEmit.
    void Update(const ParticleSystemReadOnlyState& roState, ParticleSystemState& state,
                ParticleSystemParticles& particles, unsigned long fromIndex, unsigned long toIndex, float dt) const;

    static const char* GetTypeString() { return "SubModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(subEmitterBirth, "subEmitterBirth");
        transfer.Transfer(subEmitterBirth1, "subEmitterBirth1");
        transfer.Transfer(subEmitterCollision, "subEmitterCollision");
        transfer.Transfer(subEmitterCollision1, "subEmitterCollision1");
        transfer.Transfer(subEmitterDeath, "subEmitterDeath");
        transfer.Transfer(subEmitterDeath1, "subEmitterDeath1");
    }

    PPtr<ParticleSystem> subEmitterBirth, subEmitterBirth1;
    PPtr<ParticleSystem> subEmitterCollision, subEmitterCollision1;
    PPtr<ParticleSystem> subEmitterDeath, subEmitterDeath1;
};
