// Internal-call bindings of KorvaEngine.ParticleSystem, ParticleEmitter and ParticleAnimator.
#include <cstdint>

#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"

namespace
{
// Gives scripts access to the particle system and to the older emitter and animator. Calls on a
// particle system pass through one helper that waits for running particle jobs before state is
// read or cleared, whereas emitter and animator calls go straight to the object. Booleans cross
// the boundary as single bytes, 0 or 1.
typedef uint8_t ScriptingBool;

// Raises for a destroyed system before waiting, waits for the frame's particle jobs, then resolves again.
ParticleSystem& SyncedSystem(const ReadOnlyScriptingObjectOfType<ParticleSystem>& self)
{
    // The result is dropped on purpose: this call is here for its check, so a destroyed system is
    // reported without waiting for jobs.
    self.GetReference();
    ParticleSystem::SyncJobs();
    // Resolved afresh after the wait, so the reference handed to the caller does not predate
    // SyncJobs.
    return self.GetReference();
}
}

float ParticleSystem_Get_Custom_PropStartDelay(ReadOnlyScriptingObjectOfType<ParticleSystem> self)
{
    return SyncedSystem(self).GetStartDelay();
}

void ParticleSystem_CUSTOM_Internal_Clear(ReadOnlyScriptingObjectOfType<ParticleSystem> self)
{
    // Clearing while jobs still work on the particles would race with them, hence the synced
    // access.
    SyncedSystem(self).Clear(true);
}

ScriptingBool ParticleSystem_CUSTOM_Internal_IsAlive(ReadOnlyScriptingObjectOfType<ParticleSystem> self)
{
    return SyncedSystem(self).IsAlive() ? 1 : 0;
}

// KorvaEngine.ParticleEmitter

void ParticleEmitter_Set_Custom_PropEmit(ReadOnlyScriptingObjectOfType<ParticleEmitter> self, ScriptingBool value)
{
    self.GetReference().SetEmit(value != 0);
}

int ParticleEmitter_Get_Custom_PropParticleCount(ReadOnlyScriptingObjectOfType<ParticleEmitter> self)
{
    // The particle array's elements: its byte length over the 48-byte record.
    return (int)self.GetReference().GetParticles().size();
}

// KorvaEngine.ParticleAnimator

void ParticleAnimator_Set_Custom_PropAutodestruct(ReadOnlyScriptingObjectOfType<ParticleAnimator> self,
                                                 ScriptingBool value)
{
    // Writes the field directly, with no setter, so it is reduced to 0 or 1 here: a byte of 2 is
    // stored as 1.
    self.GetReference().m_Autodestruct = value != 0 ? 1 : 0;
}

// The class and method names become both the function's name and the registered string, so they
// must match the script side letter for letter.
#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(ParticleSystem, get_startDelay, ParticleSystem_Get_Custom_PropStartDelay)
KORVA_REGISTER(ParticleSystem, Internal_Clear, ParticleSystem_CUSTOM_Internal_Clear)
KORVA_REGISTER(ParticleSystem, Internal_IsAlive, ParticleSystem_CUSTOM_Internal_IsAlive)
KORVA_REGISTER(ParticleEmitter, set_emit, ParticleEmitter_Set_Custom_PropEmit)
KORVA_REGISTER(ParticleEmitter, get_particleCount, ParticleEmitter_Get_Custom_PropParticleCount)
KORVA_REGISTER(ParticleAnimator, set_autodestruct, ParticleAnimator_Set_Custom_PropAutodestruct)
#undef KORVA_REGISTER
