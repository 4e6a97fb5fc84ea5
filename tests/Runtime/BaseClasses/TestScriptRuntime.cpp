/*
 * Boots a script runtime for tests that need real script objects. StartTestScriptRuntime registers
 * an assembly callback, starts the runtime and then has a manager load the assembly of the same
 * name. The callback RegisterEngineAssembly defines the classes and leaves the object class in a
 * global that NewTestWrapper reads, so the start has to come before the first wrapper.
 */
#include "TestScriptRuntime.h"

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"

namespace
{
BrannocClass* gObjectClass = nullptr;
TestEngineClassRegistrar gExtraClasses = nullptr;

void RegisterEngineAssembly(BrannocImage* image)
{
    // The size reaches one pointer past kScriptWrapperCachedPtrOffset, so the cached native
    // pointer fits inside the object.
    gObjectClass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Object",
                                                .size = kScriptWrapperCachedPtrOffset + sizeof(void*)});
    brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Collision",
                                 .size = kScriptObjectHeaderSize + sizeof(ScriptCollision)});
    brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "ContactPoint",
                                 .flags = brannoc::kClassValueType, .size = sizeof(ScriptContactPoint)});
    if (gExtraClasses != nullptr)
        gExtraClasses(image, gObjectClass);
}
}

void StartTestScriptRuntime(TestEngineClassRegistrar extraClasses)
{
    static BrannocManager* manager = nullptr;
    // A later call returns here, so its extraClasses is ignored.
    if (manager != nullptr)
        return;
    // Goes through a global because the assembly callback receives just the image.
    gExtraClasses = extraClasses;
    brannoc::RegisterAssembly("KorvaEngine.dll", &RegisterEngineAssembly);
    brannoc_init("Brannoc Root Domain");
    manager = static_cast<BrannocManager*>(
        Object::Produce(ClassID(BrannocManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kBrannocManager, manager);
    manager->GetAssemblyNames().push_back("KorvaEngine.dll");
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);
}

ScriptingObject* NewTestWrapper()
{
    return scripting_object_new(reinterpret_cast<ScriptingClass*>(gObjectClass));
}
