// The audio module's registration. The module publishes no interface yet: until the module object exists, callers
// see no IAudio and skip audio. The engine's class list reaches the module's classes through the registration
// functions referenced below.
#include "Runtime/Audio/AudioBehaviour.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"

namespace
{
// Linking the module links its classes.
void (*const volatile kModuleClasses[])() = {&RegisterClass_AudioManager, &RegisterClass_AudioBehaviour,
                                             &RegisterClass_AudioSource, &RegisterClass_AudioListener};
}

void RegisterModule_Audio()
{
    (void)kModuleClasses;
}
