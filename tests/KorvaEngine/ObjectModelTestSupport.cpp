/*
 * Brings up enough of the engine inside a test process to run script classes against native
 * objects, and cleans up between tests. A global test environment starts the memory manager and
 * the runtime initialisers before the first test. InitializeObjectModelTests then registers
 * classes, internal calls and assemblies once per process and puts the managers into the context.
 * RunFrameAt depends on those managers to step a frame by hand. Script methods such as Ping report
 * through the shared list behind ObjectModelEvents, which DestroyAllGameObjects empties along with
 * the scene.
 */
#include "ObjectModelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

#include "Classes/Native/RegisterAllStrippedInternalCalls.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/BaseClasses/BatchDelete.h"
#include "Runtime/Graphics/Transform.h"

// These stay null until RegisterGameClasses has run, so nothing may create a Game object or ask
// for its type before then.
BrannocClass* Game::Receiver::s_Class = nullptr;
BrannocClass* Game::Plain::s_Class = nullptr;
BrannocClass* Game::Handle::s_Class = nullptr;
BrannocClass* Game::MeshFilter::s_Class = nullptr;

namespace
{
// The process starts the way the player does: memory manager, then the registered runtime initialisers.
class RuntimeEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        // The memory manager may already be active by now, and it must be up before the
        // initialisers below run.
        if (!GetMemoryManager().IsActive())
            MemoryManager::StaticInitialize();
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    }
    void TearDown() override { RegisterRuntimeInitializeAndCleanup::ExecuteCleanup(); }
};

// The variable exists so that the registration runs during static initialisation, before the tests
// start. The test framework owns the environment and deletes it, so it must not be deleted here.
testing::Environment* const gRuntimeEnvironment = testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

BrannocObject* Ping(BrannocObject*, void**)
{
    ObjectModelEvents().push_back("Ping");
    return nullptr;
}

// The parent classes are read from the engine's own s_Class pointers, so the engine assembly has
// to be defined before this one.
void RegisterGameClasses(BrannocImage* image)
{
    Game::Receiver::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "Receiver", .parent = KorvaEngine::DizeVevozidez::s_Class});
    brannoc::AddMethod(Game::Receiver::s_Class, {.name = "Ping", .thunk = &Ping});
    // Handle passes its C++ size so that its instances have room for the struct's fields.
    Game::Handle::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "Game", .name = "Handle", .size = sizeof(Game::Handle)});
    // The script side sees this class in the KorvaEngine namespace, although the C++ type lives in
    // Game.
    Game::MeshFilter::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "MeshFilter", .parent = KorvaEngine::Component::s_Class});
    Game::Plain::s_Class = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "Plain"});
    if (gRegisterMoreGameClasses != nullptr)
        gRegisterMoreGameClasses(image);
}
}

// A test file can set these hooks to add its own classes or assemblies. Both start as constants,
// so a static initialiser elsewhere can set them without being overwritten. They must be set
// before InitializeObjectModelTests, which does its work once.
void (*gRegisterMoreGameClasses)(BrannocImage* image) = nullptr;
void (*gRegisterMoreAssemblies)(std::vector<std::string>& assemblyNames) = nullptr;

std::vector<std::string>& ObjectModelEvents()
{
    // A local static is built on first use, so the list is ready even for code that runs during
    // static initialisation.
    static std::vector<std::string> events;
    return events;
}

void InitializeObjectModelTests()
{
    static bool initialized = false;
    if (initialized)
        return;
    // Set before the work starts, so every later call returns at once and nothing is registered
    // twice.
    initialized = true;
    RegisterAllClasses();
    Object::InitializeAllClasses();
    RegisterAllInternalCalls();
    RegisterKorvaEngineAssembly();
    std::vector<std::string> moreAssemblies;
    if (gRegisterMoreAssemblies != nullptr)
        gRegisterMoreAssemblies(moreAssemblies);
    // Registered after the engine assembly, whose classes its own derive from, and before the
    // runtime starts.
    brannoc::RegisterAssembly("BindingTests.dll", &RegisterGameClasses);
    brannoc_init("Brannoc Root Domain");

    Korva::GameObject::InitializeMessageIdentifiers();
    Object::CallInitializeClass();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    ManagerContextInitializeClasses();

    BrannocManager* manager = static_cast<BrannocManager*>(
        Object::Produce(ClassID(BrannocManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kBrannocManager, manager);
    // The list must be complete before AwakeFromLoad. The engine comes first, then the extra
    // assemblies, then the test classes that build on the engine.
    manager->GetAssemblyNames().push_back("KorvaEngine.dll");
    for (const std::string& name : moreAssemblies)
        manager->GetAssemblyNames().push_back(name.c_str());
    manager->GetAssemblyNames().push_back("BindingTests.dll");
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);

    // RunFrameAt reads the clock and the delayed calls from these two managers.
    SetManagerPtrInContext(ManagerContext::kTimeManager,
                           Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kDelayedCallManager,
                           Object::Produce(ClassID(DelayedCallManager), 0, kMemBaseObject, kCreateObjectDefault));
    TagManager* tags =
        static_cast<TagManager*>(Object::Produce(ClassID(TagManager), 0, kMemBaseObject, kCreateObjectDefault));
    tags->RegisterDefaultTagsAndLayerMasks();
    tags->RegisterTag(20000, "Enemy");
    // A tag that exists but is meant for no object, so that lookups can be tested for an empty
    // result without an error.
    tags->RegisterTag(20001, "Unused");
    SetManagerPtrInContext(ManagerContext::kTagManager, tags);
}

// The time is absolute, not a step. One call runs each phase once however far the clock moves, so
// RunFrameAt(100.0) gives one fixed update and not a hundred seconds of them. Delayed calls run at
// the frame start, after the fixed updates and after the normal ones; late behaviours come last.
void RunFrameAt(double seconds)
{
    TimeManager& time = GetTimeManager();
    time.SetFixedStepClockTime(seconds);
    time.SetFrameClockTime(seconds);
    time.SetFrameCount(time.GetFrameCount() + 1);
    DelayedCallManager& delayed = GetDelayedCallManager();
    delayed.Update(DelayedCallManager::kCallAtFrameStart);
    GetFixedBehaviourManager().Update();
    delayed.Update(DelayedCallManager::kCallInFixedStep);
    GetBehaviourManager().Update();
    delayed.Update(DelayedCallManager::kCallInFrame);
    GetLateBehaviourManager().Update();
}

void DestroyAllGameObjects()
{
    std::vector<Object*> objects;
    Object::FindObjectsOfType(ClassID(GameObject), &objects, false);
    // Ids are kept instead of pointers because destroying one hierarchy also frees objects further
    // on in the list. A freed one no longer resolves and is skipped.
    std::vector<int> ids;
    for (Object* object : objects)
        ids.push_back(object->GetInstanceID());
    for (int id : ids)
        if (Korva::GameObject* gameObject = dynamic_cast<Korva::GameObject*>(Object::IDToPointer(id)))
        {
            Transform* transform = gameObject->QueryComponentTransform();
            // Roots alone are destroyed, and children go with them: for Root, Inactive, Deep the
            // call is made once, for Root. An object without a transform counts as a root.
            if (transform == nullptr || transform->GetParent() == nullptr)
                DestroyGameObjectHierarchy(*gameObject);
        }
    ObjectModelEvents().clear();
}

std::vector<int> LiveScriptAssets()
{
    std::vector<Object*> scripts;
    Object::FindObjectsOfType(ClassID(BrannocScript), &scripts, false);
    std::vector<int> ids;
    for (Object* script : scripts)
        ids.push_back(script->GetInstanceID());
    // DestroyScriptAssetsExcept does a binary search in such a list, which needs it sorted.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Takes a list from an earlier LiveScriptAssets call, in ascending order. With 3 and 9 kept and 3,
// 5 and 9 alive, 5 is destroyed.
void DestroyScriptAssetsExcept(const std::vector<int>& kept)
{
    for (int id : LiveScriptAssets())
        if (!std::binary_search(kept.begin(), kept.end(), id))
            if (Object* script = Object::IDToPointer(id))
                DestroySingleObject(script);
}

RaisedException Describe(const brannoc::ScriptException& exception)
{
    BrannocException* raised = exception.GetException();
    RaisedException result;
    BrannocClass* klass = brannoc_object_get_class(raised);
    // Namespace and name are joined with a dot, the form the tests expect, as in
    // System.ArgumentException.
    result.className = std::string(brannoc_class_get_namespace(klass)) + "." + brannoc_class_get_name(klass);
    result.message = brannoc::ToUTF8(brannoc::ExceptionMessage(raised));
    return result;
}

std::string Utf8(BrannocString* string)
{
    // A null string becomes "<null>", which stays distinct from the "null" that ToString gives for
    // a destroyed object.
    return string != nullptr ? brannoc::ToUTF8(string) : std::string("<null>");
}
