/*
 * Keeps a process-wide list of native plug-ins and forwards render events and audio-effect queries
 * to them. The list and a separate name-to-path container are created and freed through registered
 * runtime callbacks, so the list pointer can be null before start-up and after clean-up, and the
 * functions that read it test for that.
 */
#include "Runtime/Misc/Plugins.h"

#include <map>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
typedef std::vector<KorvaPlugin> KorvaPluginRegistry;
KorvaPluginRegistry* gPluginRegistry = nullptr;

void InitializePluginRegistry()
{
    gPluginRegistry = new KorvaPluginRegistry();
}

void CleanupPluginRegistry()
{
    delete gPluginRegistry;
    gPluginRegistry = nullptr;
}

RegisterRuntimeInitializeAndCleanup s_PluginRegistryCallbacks(InitializePluginRegistry, CleanupPluginRegistry);

// Plug-in name to path name; not otherwise used on this platform.
struct PluginPathNameContainer
{
    Mutex mutex;
    std::map<std::string, std::string> paths;
};
PluginPathNameContainer* gPluginPathNames = nullptr;

void InitializePluginPathNames()
{
    gPluginPathNames = new PluginPathNameContainer();
}

void CleanupPluginPathNames()
{
    delete gPluginPathNames;
    gPluginPathNames = nullptr;
}

RegisterRuntimeInitializeAndCleanup s_PluginPathNameCallbacks(InitializePluginPathNames, CleanupPluginPathNames);
}

int PluginsGetCount()
{
    return gPluginRegistry != nullptr ? (int)gPluginRegistry->size() : 0;
}

void PluginsRenderMarker(int eventID)
{
    // GetGfxDevice is called only after IsGfxDevice has confirmed there is a device.
    if (gPluginRegistry == nullptr || !IsGfxDevice() || GetGfxDevice().IsRecording())
        return;
    GfxDevice& device = GetGfxDevice();
    for (const KorvaPlugin& plugin : *gPluginRegistry)
    {
        if (plugin.renderEvent == nullptr)
            continue;
        // The device calls bracket each callback separately; a plug-in without a callback gets
        // neither.
        device.BeforePluginRender();
        plugin.renderEvent(eventID);
        device.AfterPluginRender();
    }
}

int GetAudioEffectDefinitions(int index, AudioEffectDefinition*** definitions)
{
    // With two plug-ins the valid indices are 0 and 1; a refused index leaves definitions
    // untouched.
    if (gPluginRegistry == nullptr || index < 0 || index >= (int)gPluginRegistry->size())
        return 0;
    const KorvaPlugin& plugin = (*gPluginRegistry)[(size_t)index];
    return plugin.getAudioEffectDefinitions != nullptr ? plugin.getAudioEffectDefinitions(definitions) : 0;
}

void GiveDebuggerChanceToAttachIfRequired()
{
}

void PluginsAddForTests(const KorvaPlugin& plugin)
{
    if (gPluginRegistry == nullptr)
        gPluginRegistry = new KorvaPluginRegistry();
    gPluginRegistry->push_back(plugin);
}

void PluginsClearForTests()
{
    // Leaves the pointer null, so a later PluginsAddForTests makes a new registry.
    CleanupPluginRegistry();
}
