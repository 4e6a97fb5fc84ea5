// The audio module's registration: its entries in the module manager's tables (the module object is published by
// the initialise entry). The engine's class list reaches the module's classes through the registration functions
// referenced below.
#include "Runtime/Audio/AudioBehaviour.h"
#include "Runtime/Audio/AudioChorusFilter.h"
#include "Runtime/Audio/AudioDistortionFilter.h"
#include "Runtime/Audio/AudioEchoFilter.h"
#include "Runtime/Audio/AudioHighPassFilter.h"
#include "Runtime/Audio/AudioLowPassFilter.h"
#include "Runtime/Audio/AudioReverbFilter.h"
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/AudioSourceFilter.h"
#include "Runtime/Utilities/ModuleManager.h"

namespace
{
// Linking the module links its classes.
void (*const volatile kModuleClasses[])() = {&RegisterClass_AudioManager,  &RegisterClass_AudioBehaviour,
                                             &RegisterClass_AudioSource,   &RegisterClass_AudioListener,
                                             &RegisterClass_SampleClip,    &RegisterClass_AudioClip,
                                             &RegisterClass_AudioFilter,   &RegisterClass_AudioReverbFilter,
                                             &RegisterClass_AudioHighPassFilter, &RegisterClass_AudioChorusFilter,
                                             &RegisterClass_AudioReverbZone, &RegisterClass_AudioEchoFilter,
                                             &RegisterClass_AudioLowPassFilter, &RegisterClass_AudioDistortionFilter,
                                             &RegisterClass_AudioMixer,    &RegisterClass_AudioMixerGroup,
                                             &RegisterClass_AudioMixerSnapshot};
}

void RegisterModule_Audio()
{
    (void)kModuleClasses;
    ModuleManager& modules = ModuleManager::Get();
    modules.registerModuleICalls.Register(&RegisterModuleICalls_Audio);
    modules.initializeModule.Register(&InitializeModule_Audio);
    modules.cleanupModule.Register(&CleanupModule_Audio);
}
