/*
 * Starts the engine parts that tests rely on, behind a static flag that turns repeated calls into
 * no-ops.
 */
#include "EngineClassesTestSupport.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/SettingsTestSupport.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

void InitializeEngineClassesOnce()
{
    static bool initialized = false;
    if (initialized)
        return;
    // Set before the work, so a call made during the initialisers returns at once.
    initialized = true;
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    Vireshold::InitVireshold();
    // As the engine starts: message identifiers before the classes register their handlers.
    Korva::GameObject::InitializeMessageIdentifiers();
    InitializeSettingsTestClasses();
    Korva::GameObject::InitializeMessageHandlers();
}
