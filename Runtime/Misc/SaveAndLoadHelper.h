#pragma once

// The engine's start-up and clean-up sequences, and the unloading of the current scene.
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class AwakeFromLoadQueue;

// Start-up before the rendering interface is chosen. Runs its steps once; later calls return true at once.
bool InitializeEngineNoGraphics();
// Start-up once the graphics device exists. Runs its steps on the first call only; later calls return true.
bool InitializeEngineGraphics(bool batchmode);
// Player shutdown: destroys every object, then releases the engine's services.
void CleanupEngine();
// Destroys every object in a fixed order of passes and empties every manager-context slot.
void CleanupAllObjects();
// Destroys the current scene: its game objects (roots first) and the level managers.
void UnloadGameScene();
// Appends every live game object that is neither loaded from a file nor marked to survive scene loads.
void CollectSceneGameObjects(dynamic_array<int>& instanceIDs);
// Finishes a single level load on the main thread: level managers, then the awake calls.
void CompletePreloadManagerLoadLevel(const KorvaStr& path, AwakeFromLoadQueue& queue);
// Runs the loaded objects' awake between the before- and after-awake callbacks.
void CompleteAwakeSequence(const KorvaStr& path, AwakeFromLoadQueue& queue, int mode);
// Completes a scene added to the current one.
void PostLoadLevelAdditive(const KorvaStr& path, AwakeFromLoadQueue& queue, int mode);
// Merges the lightmaps of an added scene into the current settings and destroys the added scene's settings.
void MergeLightmapData(AwakeFromLoadQueue& queue);
// Shifts the lightmap indices of the queue's renderers past the current scene's lightmaps.
void PatchRendererLightmapIndices(AwakeFromLoadQueue& queue);
// Completes the start-up load of the main data.
void CompletePreloadMainData(AwakeFromLoadQueue& queue);
// Consistency checks of a loaded scene; the player runs none.
void VerifyNothingIsPersistentInLoadedScene(const KorvaStr& path);
void ValidateNoSceneObjectsAreLoaded(bool includeManagers);
// The clean-up after a single-mode load.
void CleanupAfterLoad();

// The engine version logged at graphics start-up.
extern const char* const kKorvaVersion;
