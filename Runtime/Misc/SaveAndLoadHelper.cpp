/*
 * Starts the engine, shuts it down and does the main-thread part of scene changes. Start-up has
 * two stages, before and after graphics, each guarded by a flag that CleanupEngine clears. The
 * load functions take a queue of loaded objects, register their IDs, and run awake between two
 * callbacks; single loads also install managers first and clean up afterwards, while additive
 * loads merge lightmaps. The destroying loops gather instance IDs and resolve each one just before
 * use, because destroying one object can remove others on the same list.
 */
#include "Runtime/Misc/SaveAndLoadHelper.h"

#include <vector>

#include "Runtime/BaseClasses/BatchDelete.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/Cursor.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/GI/GISceneManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Math/FloatExceptions.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Misc/CaptureScreenshot.h"
#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextRendering/ITextRendering.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ModuleManager.h"
#include "Runtime/Utilities/ProfileTime.h"
#include "Runtime/Utilities/TestProbe.h"
#include "Runtime/Utilities/TextUtilities.h"

const char* const kKorvaVersion = "1.0.3 (4b6f72766131)";

namespace
{
// Also tells CleanupEngine whether the class tables, modules and shared services were set up and
// need releasing.
bool gEngineInitialized = false;
// Tracked apart from the first stage, since a process may stop after that one and then has no job
// system to destroy.
bool gEngineGraphicsInitialized = false;

void AllObjects(std::vector<int>& instanceIDs)
{
    // The list is replaced, not extended, so one vector can serve several passes. It holds IDs
    // because a stale ID can be looked up and found missing, while a stale pointer would dangle.
    instanceIDs.clear();
    Object::FindAllDerivedObjects(ClassID(Object), &instanceIDs, false);
}

bool IsGameObject(const Object& object)
{
    return Object::IsDerivedFromClassID(object.GetClassID(), ClassID(GameObject));
}

bool IsGameManager(const Object& object)
{
    return Object::IsDerivedFromClassID(object.GetClassID(), ClassID(GameManager));
}

bool KeptAcrossLoads(const Object& object)
{
    return (object.GetHideFlags() & kKeepAcrossUnloadHideFlag) != 0;
}

// Deletes an object without the high-level destroy. A manager still held by a context slot leaves the slot
// empty, so that nothing reads a deleted manager through it.
void DeleteObject(Object* object)
{
    // The search does not stop at the first match: an object held by two slots leaves both empty.
    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
        if (GetManagerFromContext(slot) == object)
            SetManagerPtrInContext(slot, nullptr);
    delete_object_internal(object);
}
}

bool InitializeEngineNoGraphics()
{
    testprobe::Trace("InitializeEngineNoGraphics");
    // Tools and tests make objects before the player starts: the engine is then set up already.
    if (gEngineInitialized)
        return true;
    // Set before the steps run, so a nested call made by one of them returns at once instead of
    // starting over.
    gEngineInitialized = true;

    // The calling thread becomes the main thread, so this function has to be called from it.
    Thread::mainThreadId = Thread::GetCurrentThreadID();
    InitializeBatchDelete();

    // Manager classes whose code does not exist yet are left out, so their slots stay empty.
    RegisterAllClassesWithoutManagerPlaceholders();
    Object::InitializeAllClasses();

    InitializeAsyncReadManager();

    Korva::GameObject::InitializeMessageIdentifiers();
    ManagerContextInitializeClasses();

    RenderBufferManager::InitRenderBufferManager();

    ModuleManager::Get().Load();
    ModuleManager::Get().initializeModule.Invoke(nullptr);

    InitScreenManager();
    // KorvaDisplayManager_Initialize belongs to the engine interface above this library; the shell calls it
    // there until the two share one library.
    InitFloatExceptions();
    InitGUIManager();

    // Comes last, when the services above are up. The matching post-initialize calls wait for the
    // graphics stage.
    Object::CallInitializeClass();
    return true;
}

bool InitializeEngineGraphics(bool batchmode)
{
    testprobe::Trace("InitializeEngineGraphics");
    if (gEngineGraphicsInitialized)
        return true;

    printf_console("Initialize engine version: %s\n", kKorvaVersion);

    // Belongs to this stage, which is why CleanupEngine destroys it under the graphics flag.
    CreateJobSystem();
    Vireshold::InitVireshold();

    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();

    InitializeAllBuiltinResources();
    Shader::LoadDefaultShaders();

    if (GraphicsSettings* settings = GetGraphicsSettingsPtr())
        settings->WarmupPreloadedShaders();

    // Set before the callbacks, so a handler that calls this function again returns at once rather
    // than repeating the steps.
    gEngineGraphicsInitialized = true;
    GlobalCallbacks::Get().initializedEngineGraphics.Invoke();
    return true;
}

void CleanupAllObjects()
{
    std::vector<int> instanceIDs;

    // Each pass that walks objects works on the objects alive when it starts.
    if (GISceneManager::IsAvailable())
        GISceneManager::Get()->Clear();

    // The scene, then the game objects kept across scene loads.
    for (int pass = 2; pass <= 3; ++pass)
    {
        // Listed afresh for each pass, so pass 3 also sees game objects that appeared while pass 2
        // was destroying.
        AllObjects(instanceIDs);
        for (int instanceID : instanceIDs)
        {
            Object* object = Object::IDToPointer(instanceID);
            // An ID may no longer resolve because its object went along with an earlier one.
            // Persistent game objects are left for passes 5 and 6.
            if (object == nullptr || object->IsPersistent() || !IsGameObject(*object))
                continue;
            // Pass 2 spares the marked objects and pass 3 takes them, so ordinary scene objects
            // are destroyed while the kept ones still exist.
            if (pass == 2 && KeptAcrossLoads(*object))
                continue;
            DestroyObjectHighLevel(object);
        }
    }

    // Nothing may be created from here on. Destroyed objects leave the persistent manager, whose lock comes
    // before object creation's (as loading takes them): it is held as long.
    PersistentManager* persistentManager = GetPersistentManagerPtr();
    if (persistentManager != nullptr)
        persistentManager->Lock();
    // Stays locked through all the deletions below, so the lists taken there cannot be outgrown by
    // new objects.
    LockObjectCreation();
    // Cached text meshes refer to fonts and materials about to go.
    if (TextRendering::ITextRendering* text = TextRendering::GetITextRendering())
        text->TMGenFlush();
    if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
        pool->Cleanup();
    Vireshold::Pass::DidClearAllTempRenderTextures();

    // Everything but the managers: first what is not kept across loads, then the rest.
    for (int pass = 5; pass <= 6; ++pass)
    {
        AllObjects(instanceIDs);
        for (int instanceID : instanceIDs)
        {
            Object* object = Object::IDToPointer(instanceID);
            // Managers outlive the other objects, so a destructor that reaches for one through the
            // context still finds it.
            if (object == nullptr || IsGameManager(*object))
                continue;
            // An object with the keep flag is passed over in pass 5 and deleted in pass 6.
            if (pass == 5 && KeptAcrossLoads(*object))
                continue;
            DeleteObject(object);
        }
    }

    // The managers of the context, last slot first; slot 0 goes with the rest.
    for (int slot = ManagerContext::kManagerCount - 1; slot >= 1; --slot)
    {
        Object* manager = GetManagerFromContext(slot);
        if (manager == nullptr)
            continue;
        // The link to the file is dropped first, while the manager still exists and can give its
        // instance ID.
        if (PersistentManager* persistent = GetPersistentManagerPtr())
            persistent->MakeObjectUnpersistent(manager->GetInstanceID(), kDontDestroyFromFile);
        DeleteObject(manager);
        SetManagerPtrInContext(slot, nullptr);
    }

    // Takes what the passes above left, such as the slot 0 manager and game managers that no slot
    // held.
    AllObjects(instanceIDs);
    for (int instanceID : instanceIDs)
        if (Object* object = Object::IDToPointer(instanceID))
            DeleteObject(object);

    std::vector<Object*> materials;
    Object::FindObjectsOfType(ClassID(Material), &materials, false);
    for (Object* material : materials)
        static_cast<Korva::Material*>(material)->ClearProperties();
    FinishAllCaptureScreenshot();
    // The locks are released in the reverse order of taking: object creation first, then the
    // persistent manager.
    UnlockObjectCreation();
    if (persistentManager != nullptr)
        persistentManager->Unlock();
}

void CleanupEngine()
{
    testprobe::Trace("CleanupEngine");
    // Pending rendering is finished before the objects it may still use are deleted.
    if (IsGfxDevice())
        GetGfxDevice().FinishRendering();

    // Has to precede the class clean-up below, since the passes still ask objects for their class
    // and compare class IDs.
    CleanupAllObjects();

    if (gEngineInitialized)
    {
        MessageIdentifier::Cleanup();
        Object::CleanupAllClasses();

        ModuleManager::Get().Load();
        ModuleManager::Get().cleanupModule.Invoke();

        SkyboxGenerator::ReleaseSkyboxVertexBuffers();
        CleanupShaders();
        RenderBufferManager::CleanupRenderBufferManager();
        CleanupGUIManager();
        CleanupBatchDelete();
    }
    // Waits until the objects, modules and shaders are gone, so their clean-up can still use jobs.
    if (gEngineGraphicsInitialized)
        DestroyJobSystem();
    Cursors::CleanupCursors();
    ReleaseScreenManager();
    ReleaseLogHandlers();

    // A later start in the same process runs the start-up sequences again.
    gEngineInitialized = false;
    gEngineGraphicsInitialized = false;
}

void CollectSceneGameObjects(dynamic_array<int>& instanceIDs)
{
    std::vector<Object*> gameObjects;
    Object::FindObjectsOfType(ClassID(GameObject), &gameObjects, false);
    // Only IDs are appended and entries already in the array stay, so a caller wanting just the
    // scene passes an empty array.
    for (Object* object : gameObjects)
        if (!object->IsPersistent() && !KeptAcrossLoads(*object))
            instanceIDs.push_back(object->GetInstanceID());
}

void UnloadGameScene()
{
    testprobe::Trace("UnloadGameScene");
    const uint64_t start = GetProfileTicks();

    // Collected once, before anything is destroyed; both loops below work from this same list.
    dynamic_array<int> sceneObjects(kMemTempAlloc);
    CollectSceneGameObjects(sceneObjects);

    // Roots first: each takes its children along.
    for (size_t i = 0; i < sceneObjects.size(); ++i)
    {
        Object* object = Object::IDToPointer(sceneObjects[i]);
        if (object == nullptr || !IsGameObject(*object))
            continue;
        // Objects with a parent, or without a transform, wait for the second loop. If A is the
        // parent of B, destroying A removes B as well, and B's ID then resolves to null there. A
        // scene object under a parent that survives loads is not reached through a scene root, so
        // the second loop destroys it.
        Transform* transform = static_cast<Korva::GameObject*>(object)->QueryComponentTransform();
        if (transform != nullptr && transform->GetParent() == nullptr)
            DestroyObjectHighLevel(object);
    }
    // Then those that were not under a root of the scene.
    for (size_t i = 0; i < sceneObjects.size(); ++i)
        if (Object* object = Object::IDToPointer(sceneObjects[i]))
            DestroyObjectHighLevel(object);

    dynamic_array<int> levelManagers(kMemTempAlloc);
    // Level managers go after the game objects, so components being destroyed can still read them.
    CollectLevelGameManagers(levelManagers, false);
    for (size_t i = 0; i < levelManagers.size(); ++i)
        if (Object* manager = Object::IDToPointer(levelManagers[i]))
            DestroyObjectHighLevel(manager);

    // Handlers run once the game objects and level managers are gone, so they must not expect to
    // find the old scene.
    GlobalCallbacks::Get().didUnloadScene.Invoke();
    ValidateNoSceneObjectsAreLoaded(false);

    // Profile time is in nanoseconds: 2,500,000 gives 2.5 ms.
    const double milliseconds = (double)GetProfileTime(GetProfileTicks() - start) / 1000000.0;
    printf_console("UnloadTime: %f ms\n", milliseconds);
}

void VerifyNothingIsPersistentInLoadedScene(const KorvaStr& path)
{
}

void ValidateNoSceneObjectsAreLoaded(bool includeManagers)
{
}

void CompleteAwakeSequence(const KorvaStr& path, AwakeFromLoadQueue& queue, int mode)
{
    // The mode is only handed on to the handlers. A single load passes 0, the main data passes 2,
    // and an additive load passes its caller's value.
    GlobalCallbacks::Get().beforeAwakeOnLoad.Invoke(path, queue, mode);
    queue.PersistentManagerAwakeFromLoad();
    GlobalCallbacks::Get().afterAwakeOnLoad.Invoke(path, queue, mode);
}

namespace
{
void ApplyCurrentQualitySettings()
{
    if (QualitySettings* quality = GetQualitySettingsPtr())
        quality->ApplySettings(-1, false);
}
}

void CleanupAfterLoad()
{
    // Runs first, so references that the handlers drop are already gone when the script heap is
    // collected below.
    GlobalCallbacks::Get().cleanupAfterLoad.Invoke();
    if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
        pool->GarbageCollect(0);
    if (IsGfxDevice())
        GetGfxDevice().InvalidateState();
    ClearRepeatingLogMessageState();
    // A full collection of the script heap, when scripts run.
    if (GetScriptingManagerPtr() != nullptr)
        scripting_gc_collect(scripting_gc_maxgeneration());
    GetRenderManager().UpdateAllRenderers();
    if (Object* physics = GetManagerPtrFromContext(ManagerContext::kPhysicsManager))
        physics->AwakeFromLoad((AwakeFromLoadMode)0);
    // Calls that were put off until after a load run here, when the scene's objects have been
    // awakened.
    if (DelayedCallManager* delayed = GetDelayedCallManagerPtr())
        delayed->Update(DelayedCallManager::kCallAfterLoad);
    ApplyCurrentQualitySettings();
}

void CompletePreloadManagerLoadLevel(const KorvaStr& path, AwakeFromLoadQueue& queue)
{
    testprobe::Trace("CompletePreloadManagerLoadLevel");
    ResetInput();
    // Registration comes before the managers and the awake calls, which may look up loaded objects
    // by ID.
    queue.RegisterObjectInstanceIDs();
    // The level's managers are put in place before awake runs, so awakening objects find the new
    // ones rather than those of the previous level.
    LoadManagers(queue);
    CompleteAwakeSequence(path, queue, 0);
    CleanupAfterLoad();
}

void CompletePreloadMainData(AwakeFromLoadQueue& queue)
{
    ResetInput();
    // The old level managers must go before LoadManagers brings in their successors.
    DestroyLevelManagers();
    queue.RegisterObjectInstanceIDs();
    LoadManagers(queue);
    CompleteAwakeSequence("mainData", queue, 2);
    // From here on the function repeats only part of CleanupAfterLoad: there is no clean-up
    // callback, buffer or script collection, device state reset or log reset.
    if (Object* physics = GetManagerPtrFromContext(ManagerContext::kPhysicsManager))
        physics->AwakeFromLoad((AwakeFromLoadMode)0);
    if (DelayedCallManager* delayed = GetDelayedCallManagerPtr())
        delayed->Update(DelayedCallManager::kCallAfterLoad);
    ApplyCurrentQualitySettings();
    GetRenderManager().UpdateAllRenderers();
    // Told last, when objects are awake and renderers updated.
    if (GISceneManager::IsAvailable())
        GISceneManager::Get()->SceneLoadedRuntime("mainData");
}

void PatchRendererLightmapIndices(AwakeFromLoadQueue& queue)
{
    const LightmapSettings* current = GetLightmapSettingsPtr();
    // The number of lightmaps already in place is how far the loaded indices must move, so this
    // has to be read before the loaded ones are appended.
    const int offset = current != nullptr ? current->GetLightmapCount() : 0;
    const dynamic_array<AwakeFromLoadQueue::Item>& items = queue.GetItemArray(AwakeFromLoadQueue::kComponentsQueue);
    // With no lightmaps in place the loaded indices are already right.
    if (offset == 0 || items.empty())
        return;
    for (size_t i = 0; i < items.size(); ++i)
    {
        Object* object = Object::IDToPointer(items[i].instanceID);
        // The components queue holds other components too, and only renderers carry lightmap
        // indices.
        if (object == nullptr || !Object::IsDerivedFromClassID(object->GetClassID(), ClassID(Renderer)))
            continue;
        Renderer* renderer = static_cast<Renderer*>(object);
        for (int type = 0; type < kLightmapTypeCount; ++type)
        {
            const LightmapType kind = (LightmapType)type;
            // Reserved values do not refer to a lightmap and must stay as they are. For ordinary
            // ones, with 3 lightmaps in place, a loaded index of 1 becomes 4, which is where the
            // append puts that lightmap.
            if (renderer->GetLightmapIndexRaw(kind) < Renderer::kFirstReservedLightmapIndex)
                renderer->SetLightmapIndexInt(renderer->GetLightmapIndexInt(kind) + offset, kind);
        }
    }
}

void MergeLightmapData(AwakeFromLoadQueue& queue)
{
    Object* loadedObject = queue.GetManagerFromQueue(ClassID(LightmapSettings));
    if (loadedObject == nullptr)
        return;
    LightmapSettings* loaded = static_cast<LightmapSettings*>(loadedObject);
    LightmapSettings* current = GetLightmapSettingsPtr();
    // Without settings of its own the current scene has nothing to merge into.
    if (current != nullptr && current != loaded && loaded->GetLightmapCount() > 0)
    {
        const int currentMode = current->GetLightmapsModeLegacy();
        const int loadedMode = loaded->GetLightmapsModeLegacy();
        // A mismatch is only reported: the lightmaps are still appended and the current mode stays
        // in force.
        if (currentMode != loadedMode)
            WarningString(Format("The loaded level has a different lightmaps mode than the current one. Current: %d. "
                                 "Loaded: %d. Will use: %d.",
                                 currentMode, loadedMode, currentMode)
                              .c_str());
        // Must come before the append. Afterwards the count would include the new lightmaps: with
        // 3 in place and 2 loaded, indices would move by 5 instead of 3.
        PatchRendererLightmapIndices(queue);
        current->AppendLightmaps(loaded->GetLightmaps());
    }
    // Done after the append, which reads from the loaded settings. They also go when there was
    // nothing to merge, whether current is null or no lightmaps were loaded; only settings that
    // are themselves the current ones stay.
    if (loaded != current)
        DestroyObjectHighLevel(loaded);
}

void PostLoadLevelAdditive(const KorvaStr& path, AwakeFromLoadQueue& queue, int mode)
{
    // Unlike a single load, this neither installs managers nor runs CleanupAfterLoad, since the
    // current scene goes on.
    queue.RegisterObjectInstanceIDs();
    CompleteAwakeSequence(path, queue, mode);
    // Follows awake because it destroys the loaded settings, which are still in the queue while
    // awake runs.
    MergeLightmapData(queue);
}
