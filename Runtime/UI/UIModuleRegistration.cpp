// The UI module's registration: its entries in the module manager's tables, which have nothing to do. The engine's
// class list reaches the module's classes through the registration functions referenced below.
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/Utilities/ModuleManager.h"

namespace
{
// Linking the module links its classes.
void (*const volatile kUIModuleClasses[])() = {&RegisterClass_CanvasRenderer, &RegisterClass_Canvas,
                                               &RegisterClass_CanvasGroup};
}

void RegisterModuleICalls_UI() {}
void InitializeModule_UI(void*) {}
void CleanupModule_UI() {}

void RegisterModule_UI()
{
    (void)kUIModuleClasses;
    ModuleManager& modules = ModuleManager::Get();
    modules.registerModuleICalls.Register(&RegisterModuleICalls_UI);
    modules.initializeModule.Register(&InitializeModule_UI);
    modules.cleanupModule.Register(&CleanupModule_UI);
}
