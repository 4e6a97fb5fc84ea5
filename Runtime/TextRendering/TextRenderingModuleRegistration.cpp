// The text rendering module's registration. The module publishes no interface yet; the engine's class list reaches
// the module's classes through the registration functions referenced below.
#include "Runtime/TextRendering/Font.h"

namespace
{
// Linking the module links its classes.
void (*const volatile kModuleClasses[])() = {&RegisterClass_Font};
}

void RegisterModule_TextRendering()
{
    (void)kModuleClasses;
}
