// Stand-in: see SaveAndLoadHelper.h.
#include "Runtime/Misc/SaveAndLoadHelper.h"

#include <vector>

#include "Runtime/BaseClasses/BatchDelete.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ModuleManager.h"
#include "Runtime/Utilities/StandInTrace.h"

const char* const kKorvaVersion = "1.0.3 (4b6f72766131)";

namespace
{
bool gEngineInitialized = false;
bool gEngineGraphicsInitialized = false;
}

bool InitializeEngineNoGraphics()
{
    standin::Trace("InitializeEngineNoGraphics");
    if (gEngineInitialized)
        return true;
    gEngineInitialized = true;
    Thread::mainThreadId = Thread::GetCurrentThreadID();
    InitializeBatchDelete();
    RegisterAllClassesWithoutManagerPlaceholders();
    Object::InitializeAllClasses();
    InitializeAsyncReadManager();
    Korva::GameObject::InitializeMessageIdentifiers();
    ManagerContextInitializeClasses();
    ModuleManager::Get().Load();
    ModuleManager::Get().initializeModule.Invoke(nullptr);
    InitScreenManager();
    Object::CallInitializeClass();
    return true;
}

bool InitializeEngineGraphics(bool batchmode)
{
    standin::Trace("InitializeEngineGraphics");
    if (gEngineGraphicsInitialized)
        return true;
    gEngineGraphicsInitialized = true;
    printf_console("Initialize engine version: %s\n", kKorvaVersion);
    CreateJobSystem();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    GlobalCallbacks::Get().initializedEngineGraphics.Invoke();
    return true;
}

void CleanupEngine()
{
    standin::Trace("CleanupEngine");
    if (IsGfxDevice())
        GetGfxDevice().FinishRendering();

    // Game objects first (they take their components along), then everything else.
    std::vector<Object*> objects;
    Object::FindObjectsOfType(ClassID(GameObject), &objects, false);
    std::vector<int> instanceIDs;
    for (Object* object : objects)
        instanceIDs.push_back(object->GetInstanceID());
    for (int instanceID : instanceIDs)
        if (Object* object = Object::IDToPointer(instanceID))
            DestroyObjectHighLevel(object, true);
    objects.clear();
    Object::FindObjectsOfType(ClassID(Object), &objects, false);
    instanceIDs.clear();
    for (Object* object : objects)
        instanceIDs.push_back(object->GetInstanceID());
    for (int instanceID : instanceIDs)
        if (Object* object = Object::IDToPointer(instanceID))
            DestroySingleObject(object);

    if (gEngineInitialized)
    {
        Object::CleanupAllClasses();
        ModuleManager::Get().cleanupModule.Invoke();
        CleanupBatchDelete();
        CleanupAsyncReadManager();
    }
    if (gEngineGraphicsInitialized)
        DestroyJobSystem();
    ReleaseScreenManager();
    gEngineInitialized = false;
    gEngineGraphicsInitialized = false;
}

void UnloadGameScene()
{
    standin::Trace("UnloadGameScene");
    std::vector<Object*> objects;
    Object::FindObjectsOfType(ClassID(GameObject), &objects, false);
    std::vector<int> instanceIDs;
    for (Object* object : objects)
        if ((object->GetHideFlags() & kKeepAcrossUnloadHideFlag) == 0 && !object->IsPersistent())
            instanceIDs.push_back(object->GetInstanceID());
    for (int instanceID : instanceIDs)
        if (Object* object = Object::IDToPointer(instanceID))
            DestroyObjectHighLevel(object, true);
    DestroyLevelManagers();
}

void CompletePreloadManagerLoadLevel(const KorvaStr& path, AwakeFromLoadQueue& queue)
{
    standin::Trace("CompletePreloadManagerLoadLevel");
    LoadManagers(queue);
    queue.AwakeFromLoad(kDidLoadFromDisk, false);
}
