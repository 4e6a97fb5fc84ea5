// The UI module's registration. The engine's class list reaches the module's classes through the registration
// functions referenced below; the module has no entries in the module manager's tables yet.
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

void RegisterModule_UI()
{
    (void)kUIModuleClasses;
}
