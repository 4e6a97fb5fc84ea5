/*
 * Brings up the engine services that web request tests run on, once per process, and takes them
 * down after the last test. The teardown hangs on a global gtest environment that is registered
 * during static initialisation, so no suite has to ask for it. Suites call the set-up themselves
 * before their first test. Delayed calls are then run a frame at a time, on a test's request.
 */
#include "WWWTestSupport.h"

#include <gtest/gtest.h>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"


namespace
{
class WWWTestEnvironment : public testing::Environment
{
public:
    void TearDown() override
    {
        CleanupPersistentManager();
        RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    }
};
// gtest owns the environment from here on and deletes it itself.
testing::Environment* const gWWWTestEnvironment = testing::AddGlobalTestEnvironment(new WWWTestEnvironment);
}

void InitializeWWWTests()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    if (!GetMemoryManager().IsActive())
        MemoryManager::StaticInitialize();
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    RegisterAllClasses();
    Object::InitializeAllClasses();
    Korva::GameObject::InitializeMessageIdentifiers();
    Object::CallInitializeClass();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    ManagerContextInitializeClasses();
    // Both managers are produced by class ID, so the class registration above has to come first.
    SetManagerPtrInContext(ManagerContext::kTimeManager,
                           Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kDelayedCallManager,
                           Object::Produce(ClassID(DelayedCallManager), 0, kMemBaseObject, kCreateObjectDefault));
    InitializeAsyncReadManager();
}

void RunWWWDelayedCalls()
{
    TimeManager& time = GetTimeManager();
    // Each call counts as a new frame: two in a row run as frames n + 1 and n + 2.
    time.SetFrameCount(time.GetFrameCount() + 1);
    GetDelayedCallManager().Update(DelayedCallManager::kCallInFrame);
}
