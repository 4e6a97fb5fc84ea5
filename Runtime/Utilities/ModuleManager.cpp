#include "Runtime/Utilities/ModuleManager.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

// Weak references: a program without the UI module or the engine (the foundation's own tests) registers nothing.
void RegisterModule_UI() __attribute__((weak));
void RegisterStaticallyLinkedModulesGranular() __attribute__((weak));

namespace
{
ModuleManager* s_ModuleManager = nullptr;
}

ModuleManager& ModuleManager::Get()
{
    if (s_ModuleManager == nullptr)
        s_ModuleManager = KORVA_NEW(ModuleManager, kMemDefault)();
    return *s_ModuleManager;
}

void ModuleManager::Load()
{
    if (m_Loaded)
        return;
    // Set first so that a list-3 function calling Load again does nothing.
    m_Loaded = true;
    RegisterStaticallyLinkedModules();
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    loadCallbacks.Invoke(*this);
}

void RegisterStaticallyLinkedModules()
{
    if (RegisterModule_UI != nullptr)
        RegisterModule_UI();
    if (RegisterStaticallyLinkedModulesGranular != nullptr)
        RegisterStaticallyLinkedModulesGranular();
}
