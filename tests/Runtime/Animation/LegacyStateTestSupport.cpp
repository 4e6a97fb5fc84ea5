#include "Runtime/Animation/LegacyStateTestSupport.h"

#include <string>

#include "KorvaEngine/Behaviour.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/Brannoc/ScriptBehaviourTestSupport.h"

struct LegacyProbeFields : KorvaEngine::DizeVevozidez
{
    float speed;
    bool flag;
};

std::function<void(int)> gLegacyProbeHook;

namespace
{
BrannocClass* gLegacyProbeClass = nullptr;

BrannocObject* LegacyProbeHit(BrannocObject*, void** args)
{
    const int id = *static_cast<int32_t*>(args[0]);
    ScriptEvents().push_back("Hit " + std::to_string(id));
    if (gLegacyProbeHook)
        gLegacyProbeHook(id);
    return nullptr;
}

void RegisterLegacyProbe(BrannocImage* image, BrannocClass*)
{
    BrannocClass* behaviour = brannoc_class_from_name(image, "KorvaEngine", "DizeVevozidez");
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* probe = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "LegacyProbe", .parent = behaviour, .size = sizeof(LegacyProbeFields)});
    brannoc::AddMethod(probe, {.name = "Hit", .thunk = &LegacyProbeHit, .parameters = {brannoc_class_get_type(core.Int32)}});
    brannoc::AddField(probe, {.name = "speed", .type = brannoc_class_get_type(core.Single),
                              .offset = brannoc::FieldOffset(&LegacyProbeFields::speed)});
    brannoc::AddField(probe, {.name = "flag", .type = brannoc_class_get_type(core.Boolean),
                              .offset = brannoc::FieldOffset(&LegacyProbeFields::flag)});
    gLegacyProbeClass = probe;
}
}

void InitializeLegacyStateTests()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    SetExtraEngineTestClasses(&RegisterLegacyProbe);
    InitializeScriptBehaviourTests();
}

ScriptingClass* LegacyProbeClass()
{
    return reinterpret_cast<ScriptingClass*>(gLegacyProbeClass);
}

float& LegacyProbeSpeed(ScriptingObject* instance)
{
    return reinterpret_cast<LegacyProbeFields*>(instance)->speed;
}

bool& LegacyProbeFlag(ScriptingObject* instance)
{
    return reinterpret_cast<LegacyProbeFields*>(instance)->flag;
}

Korva::GameObject* NewLegacyObject(ScriptWorld& world, const char* name)
{
    Korva::GameObject* gameObject = world.NewGameObject(name);
    KorvaStr error;
    AddComponent(*gameObject, "Transform", &error);
    return gameObject;
}
