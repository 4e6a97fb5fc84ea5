#pragma once

// The registry of native plug-ins. Nothing on this platform registers one, so it stays empty.
#include <cstddef>

// A plug-in's effects are given in the engine's effect definition form.
struct KorvaAudioEffectDefinition;
typedef KorvaAudioEffectDefinition AudioEffectDefinition;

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

// Tests only: append a plug-in to the registry (made when absent), and empty and free the registry.
void PluginsAddForTests(const KorvaPlugin& plugin);
void PluginsClearForTests();
