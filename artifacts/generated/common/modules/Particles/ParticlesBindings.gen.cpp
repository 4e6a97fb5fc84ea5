// Internal-call bindings of KorvaEngine.ParticleSystem.
#include <cstdint>

#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"

namespace
{
typedef uint8_t ScriptingBool;

// Raises for a destroyed system before waiting, waits for the frame's particle jobs, then resolves again.
ParticleSystem& SyncedSystem(const ReadOnlyScriptingObjectOfType<ParticleSystem>& self)
{
    self.GetReference();
    ParticleSystem::SyncJobs();
    return self.GetReference();
}
}

float ParticleSystem_Get_Custom_PropStartDelay(ReadOnlyScriptingObjectOfType<ParticleSystem> self)
{
    return SyncedSystem(self).GetStartDelay();
}

void ParticleSystem_CUSTOM_Internal_Clear(ReadOnlyScriptingObjectOfType<ParticleSystem> self)
{
    SyncedSystem(self).Clear(true);
}

ScriptingBool ParticleSystem_CUSTOM_Internal_IsAlive(ReadOnlyScriptingObjectOfType<ParticleSystem> self)
{
    return SyncedSystem(self).IsAlive() ? 1 : 0;
}

#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(ParticleSystem, get_startDelay, ParticleSystem_Get_Custom_PropStartDelay)
KORVA_REGISTER(ParticleSystem, Internal_Clear, ParticleSystem_CUSTOM_Internal_Clear)
KORVA_REGISTER(ParticleSystem, Internal_IsAlive, ParticleSystem_CUSTOM_Internal_IsAlive)
#undef KORVA_REGISTER
