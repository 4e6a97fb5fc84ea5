/*
 * Construction and destruction bracket one test. The constructor rebuilds both wind managers, then
 * registers a reset time manager, which tests drive through Time(). The destructor empties that
 * context slot before destroying the object, so the context is not left pointing at it, and
 * rebuilds the wind managers last.
 */
#pragma once

// Fresh wind managers and a time manager in the context for one test, put back as the runtime had them after.
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Terrain/SpeedTreeWindManager.h"
#include "Runtime/Terrain/WindManager.h"

class WindTestWorld
{
public:
    WindTestWorld()
    {
        ResetWindManagers();
        m_Time = static_cast<TimeManager*>(
            Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
        m_Time->Reset();
        SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
    }
    ~WindTestWorld()
    {
        SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
        DestroySingleObject(m_Time);
        ResetWindManagers();
    }
    WindTestWorld(const WindTestWorld&) = delete;
    WindTestWorld& operator=(const WindTestWorld&) = delete;

    TimeManager& Time() { return *m_Time; }

    // Destroying comes first because WindManager::StaticInitialize keeps an existing manager,
    // zones and all.
    static void ResetWindManagers()
    {
        DestroySpeedTreeWindManager();
        InitializeSpeedTreeWindManager();
        WindManager::StaticDestroy();
        WindManager::StaticInitialize();
    }

private:
    TimeManager* m_Time = nullptr;
};
