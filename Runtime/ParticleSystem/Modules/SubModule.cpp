#include "Runtime/ParticleSystem/Modules/SubModule.h"

#include "Runtime/ParticleSystem/ParticleSystem.h"

namespace
{
int CollectSet(const PPtr<ParticleSystem>* references, int count, ParticleSystem** out)
{
    int found = 0;
    for (int i = 0; i < count; ++i)
    {
        if (ParticleSystem* system = references[i].Resolve())
            out[found++] = system;
    }
    return found;
}
}

int SubModule::GetSubEmitterPtrsBirth(ParticleSystem** out) const
{
    const PPtr<ParticleSystem> references[] = {subEmitterBirth, subEmitterBirth1};
    return CollectSet(references, 2, out);
}

int SubModule::GetSubEmitterPtrsCollision(ParticleSystem** out) const
{
    const PPtr<ParticleSystem> references[] = {subEmitterCollision, subEmitterCollision1};
    return CollectSet(references, 2, out);
}

int SubModule::GetSubEmitterPtrsDeath(ParticleSystem** out) const
{
    const PPtr<ParticleSystem> references[] = {subEmitterDeath, subEmitterDeath1};
    return CollectSet(references, 2, out);
}

int SubModule::GetSubEmitterPtrs(ParticleSystem** out) const
{
    const PPtr<ParticleSystem> references[] = {subEmitterBirth,     subEmitterBirth1, subEmitterCollision,
                                               subEmitterCollision1, subEmitterDeath,  subEmitterDeath1};
    return CollectSet(references, 6, out);
}

int SubModule::GetSubEmitterTypeCount(ParticleSystemSubType type) const
{
    ParticleSystem* systems[kMaxSubEmittersPerType];
    switch (type)
    {
    case kParticleSystemSubTypeBirth:
        return GetSubEmitterPtrsBirth(systems);
    case kParticleSystemSubTypeCollision:
        return GetSubEmitterPtrsCollision(systems);
    default:
        return GetSubEmitterPtrsDeath(systems);
    }
}
