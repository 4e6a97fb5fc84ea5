/*
 * Groups the callback lists in one struct, so that code which registers and code which fires meet
 * at the same object through Get(). The template arguments of each list fix what its callbacks
 * receive. The engine types appear just as references and pointers, so forward declarations are
 * enough here.
 */
#pragma once

#include "Runtime/Utilities/CallbackArray.h"
#include "Runtime/Utilities/KorvaStr.h"

class AwakeFromLoadQueue;
class Camera;
struct IndexList;
struct RendererCullData;

// The engine's global callback lists, fired at fixed points of loading, rendering and play.
struct GlobalCallbacks
{
    // Level path, awake queue and loading mode.
    typedef CallbackArray<const KorvaStr&, AwakeFromLoadQueue&, int> AwakeOnLoadCallbacks;

    // The trailing numbers give each list's position, 0 to 18. Inserting or removing a list in the
    // middle shifts the position of those after it.
    CallbackArray<> didLoadLevel;                                                      // 0
    CallbackArray<> didReloadScriptDomain;                                             // 1
    CallbackArray<> didUnloadScene;                                                    // 2
    // Shares its signature with afterAwakeOnLoad, so the same function can be registered in both.
    AwakeOnLoadCallbacks beforeAwakeOnLoad;                                            // 3
    AwakeOnLoadCallbacks afterAwakeOnLoad;                                             // 4
    CallbackArray<> cleanupAfterLoad;                                                  // 5
    // A reserved list takes no arguments and holds its place, which keeps the lists below it at
    // their numbers.
    CallbackArray<> reserved6;                                                         // 6
    CallbackArray<> initializedPreloadedPlugins;                                       // 7
    CallbackArray<> initializedEngineGraphics;                                         // 8
    CallbackArray<> reserved9;                                                         // 9
    CallbackArray<> reserved10;                                                        // 10
    CallbackArray<> playerQuit;                                                        // 11
    CallbackArray<> reserved12;                                                        // 12
    CallbackArray<> enterPlayModePostStart;                                            // 13
    CallbackArray<> exitPlayMode;                                                      // 14
    CallbackArray<Camera&> beforeCameraRender;                                         // 15
    CallbackArray<Camera&> beforeStandaloneCameraRender;                               // 16
    // The arguments are passed as pointers to the index lists and the cull data, as for
    // beforeShadowCasters.
    CallbackArray<const IndexList*, const RendererCullData*> afterCullingOutputReady; // 17
    // A light's shadow casters before its shadow map is drawn: its caster index lists and the renderer lists.
    CallbackArray<const IndexList*, const RendererCullData*> beforeShadowCasters;     // 18

    static GlobalCallbacks& Get();
};
