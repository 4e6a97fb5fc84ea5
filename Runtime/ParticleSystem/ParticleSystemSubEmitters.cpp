#include "Runtime/ParticleSystem/ParticleSystemSubEmitters.h"

std::vector<standin::RecordedSubEmit>& standin::RecordedSubEmits()
{
    static std::vector<RecordedSubEmit>* list = new std::vector<RecordedSubEmit>();
    return *list;
}

float& standin::RecordEmitAccumulatorStep()
{
    static float step = 0.0f;
    return step;
}

void RecordEmit(ParticleSystemEmissionState& es, const ParticleSystemSubEmitterData& data,
                const ParticleSystemReadOnlyState&, ParticleSystemState&, ParticleSystemParticles&,
                ParticleSystemSubType type, int subEmitterIndex, size_t particleIndex, float t, float dt,
                float length)
{
    standin::RecordedSubEmit call;
    call.accumulator = es.accumulator;
    call.data = &data;
    call.type = type;
    call.subEmitterIndex = subEmitterIndex;
    call.particleIndex = particleIndex;
    call.t = t;
    call.dt = dt;
    call.length = length;
    standin::RecordedSubEmits().push_back(call);
    es.accumulator += standin::RecordEmitAccumulatorStep();
}
