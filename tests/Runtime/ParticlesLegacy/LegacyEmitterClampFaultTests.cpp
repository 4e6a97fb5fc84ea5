// A stored maximum energy that is not a number: the emitter's clamp makes it 0.
#include <gtest/gtest.h>

#include <limits>

#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"

// Runs one emitter through several stored maximum energies and reads back the value that
// UpdateParticleSystem puts in its private info. Negative and NaN input end at 0, infinity at
// 1e20, and 0.5 passes through unchanged.
TEST(LegacyEmitterClampFaults, StoredNaNEnergyBecomesZero)
{
    InitializeGameObjectTestClasses();
    Korva::GameObject* object = NewGameObjectWithTransform("Emitter");
    EllipsoidParticleEmitter* emitter = AddTestComponent<EllipsoidParticleEmitter>(*object);
    object->Activate();
    struct Case
    {
        float given, kept;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case& c : {Case{nan, 0.0f}, Case{-2.0f, 0.0f}, Case{0.5f, 0.5f}, Case{inf, 1e20f}})
    {
        // With emission off, the update is run just for the limits it works out.
        emitter->m_Emit = false;
        emitter->m_MaxEnergy = c.given;
        emitter->UpdateParticleSystem(0.02f);
        EXPECT_EQ(c.kept, emitter->GetPrivateInfo().maxEnergy) << c.given;
    }
    DestroyHierarchy(object);
}
