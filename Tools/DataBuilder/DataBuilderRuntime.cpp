/*
 * Brings the engine up in a fixed order on the first call and does nothing on later ones.
 */
#include "Tools/DataBuilder/DataBuilderRuntime.h"

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

void InitializeDataBuilderRuntime()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    // The memory manager comes before the initialisers and class registration, and is left alone
    // if it is already active.
    if (!GetMemoryManager().IsActive())
        MemoryManager::StaticInitialize();
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    RegisterAllClasses();
    Object::InitializeAllClasses();
    Korva::GameObject::InitializeMessageIdentifiers();
    // Runs between the two message steps: identifiers are set up before the classes initialise,
    // handlers after.
    Object::CallInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    ManagerContextInitializeClasses();
}
