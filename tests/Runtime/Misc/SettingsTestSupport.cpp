/*
 * Sets up the engine's classes once per process and produces settings managers by class ID, which
 * needs that set-up done first.
 */
#include "SettingsTestSupport.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/PlayerSettings.h"

void InitializeSettingsTestClasses()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    // The class list registers the settings classes themselves.
    RegisterAllClasses();
    // Registration has to come first, as this initialises the registered classes.
    Object::InitializeAllClasses();
    Object::CallInitializeClass(); // the settings' field renames
    ManagerContextInitializeClasses();
}

Object* ProduceSettingsManager(int classID)
{
    return Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
}
