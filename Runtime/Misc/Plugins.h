#pragma once

// The registry of native plug-ins. Nothing on this platform registers one, so it stays empty.
#include <cstddef>

struct AudioEffectDefinition;

typedef void (*PluginRenderEventFunc)(int eventID);
typedef int (*PluginAudioEffectDefinitionsFunc)(AudioEffectDefinition*** definitions);

// Four words per plug-in; only the last two are read here.
struct KorvaPlugin
{
    void* reserved0;
    void* reserved1;
    PluginRenderEventFunc renderEvent;
    PluginAudioEffectDefinitionsFunc getAudioEffectDefinitions;
};

int PluginsGetCount();
// For every plug-in with a render-event function, in registry order, on the real device only.
void PluginsRenderMarker(int eventID);
// The index-th plug-in's effect definitions; 0 when the index is out of range or the plug-in has none.
int GetAudioEffectDefinitions(int index, AudioEffectDefinition*** definitions);
void GiveDebuggerChanceToAttachIfRequired();
