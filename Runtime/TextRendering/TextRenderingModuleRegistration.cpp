// The text rendering module's registration: its entries in the module manager's lists (the module object is
// published by the initialise entry). The engine's class list reaches the module's classes through the registration
// functions referenced below.
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/Utilities/ModuleManager.h"

namespace
{
// Linking the module links its classes.
void (*const volatile kModuleClasses[])() = {&RegisterClass_Font, &RegisterClass_TextMesh, &RegisterClass_GUIText};
}

void RegisterModule_TextRendering()
{
    (void)kModuleClasses;
    ModuleManager& modules = ModuleManager::Get();
    modules.registerModuleICalls.Register(&RegisterModuleICalls_TextRendering);
    modules.initializeModule.Register(&InitializeModule_TextRendering);
    modules.cleanupModule.Register(&CleanupModule_TextRendering);
}
