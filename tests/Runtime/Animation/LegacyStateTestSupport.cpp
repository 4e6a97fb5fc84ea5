/*
 * Supplies the two test targets that the animation tests bind to: a native component, class 298,
 * with fields of several kinds, and a script class named LegacyProbe. InitializeLegacyStateTests
 * has to run first; it registers the native class and passes on the callback that defines the
 * script class, whose pointer LegacyProbeClass then returns. The component counts the messages it
 * receives, while the script method logs its calls and runs an optional hook. The LegacyProbe
 * accessors reach into a script instance by casting it to the native layout.
 */
#include "Runtime/Animation/LegacyStateTestSupport.h"

#include <string>

#include "KorvaEngine/Behaviour.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/Brannoc/ScriptBehaviourTestSupport.h"

// The native view of a LegacyProbe instance. The size and field offsets registered below are taken
// from this struct, so a new field needs an AddField call as well before the script runtime knows
// about it.
struct LegacyProbeFields : KorvaEngine::DizeVevozidez
{
    float speed;
    bool flag;
    BrannocObject* icon;  // KorvaEngine.Sprite
    BrannocObject* other; // KorvaEngine.DizeVevozidez
};

// Called by LegacyProbeHit with the method's argument. It may be empty, and being global it keeps
// its value until someone resets it.
std::function<void(int)> gLegacyProbeHook;

// The names given here are what binding keys hash, so renaming one breaks the tests that look it
// up. The types and flags decide whether a field can be bound.
template<class TransferFunction>
void LegacyBinderFields::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Speed, "m_Speed");
    transfer.Transfer(m_On, "m_On");
    // The flag lets this integer bind as an on/off value; m_PlainByte goes without it for
    // contrast.
    transfer.Transfer(m_FlaggedByte, "m_FlaggedByte", kTreatIntegerValueAsBoolean);
    transfer.Transfer(m_PlainByte, "m_PlainByte");
    transfer.Transfer(m_Count, "m_Count");
    transfer.Transfer(m_Material, "m_Material");
    transfer.Transfer(m_Sprite, "m_Sprite");
    transfer.Transfer(m_Hidden, "m_Hidden", (TransferMetaFlags)(1 << 23));
}

namespace
{
// The cast is unchecked, which holds because the handler is registered for class 298 alone.
void LegacyBinderFieldsTransformChanged(void* receiver, int, MessageData&)
{
    ++static_cast<LegacyBinderFields*>(receiver)->m_TransformChanges;
}

void LegacyBinderFieldsControllerChanged(void* receiver, int, MessageData&)
{
    LegacyBinderFields& fields = *static_cast<LegacyBinderFields*>(receiver);
    ++fields.m_ControllerChanges;
    // The asset is looked at while the message is being handled, so the second counter shows
    // whether the controller already had its asset at that moment.
    if (fields.m_WatchedController != nullptr && fields.m_WatchedController->GetAsset() != nullptr)
        ++fields.m_ControllerChangesWithAsset;
}
}

void LegacyBinderFields::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(298, kDidModifyAnimatorController, LegacyBinderFieldsControllerChanged,
                                              0);
    Korva::GameObject::RegisterMessageHandler(298, kTransformChanged, LegacyBinderFieldsTransformChanged, kMessageInt);
}

IMPLEMENT_CLASS_FULL(LegacyBinderFields, LegacyBinderFields, false, &LegacyBinderFields::InitializeClass, nullptr,
                     nullptr)
IMPLEMENT_OBJECT_SERIALIZE(LegacyBinderFields)

namespace
{
// Null until RegisterLegacyProbe has run.
BrannocClass* gLegacyProbeClass = nullptr;

// args[0] points to the int argument. The event is logged before the hook runs, so a hook called
// with 7 already finds "Hit 7" in the list.
BrannocObject* LegacyProbeHit(BrannocObject*, void** args)
{
    const int id = *static_cast<int32_t*>(args[0]);
    ScriptEvents().push_back("Hit " + std::to_string(id));
    if (gLegacyProbeHook)
        gLegacyProbeHook(id);
    return nullptr;
}

void RegisterLegacyProbe(BrannocImage* image, BrannocClass* objectClass)
{
    // Looked up and not defined here, so the image must already contain the behaviour class when
    // this callback runs.
    BrannocClass* behaviour = brannoc_class_from_name(image, "KorvaEngine", "DizeVevozidez");
    // Defined before the probe because the icon field below needs its type.
    BrannocClass* sprite = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Sprite", .parent = objectClass});
    brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Material", .parent = objectClass});
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* probe = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "LegacyProbe", .parent = behaviour, .size = sizeof(LegacyProbeFields)});
    brannoc::AddMethod(probe, {.name = "Hit", .thunk = &LegacyProbeHit, .parameters = {brannoc_class_get_type(core.Int32)}});
    brannoc::AddField(probe, {.name = "speed", .type = brannoc_class_get_type(core.Single),
                              .offset = brannoc::FieldOffset(&LegacyProbeFields::speed)});
    brannoc::AddField(probe, {.name = "flag", .type = brannoc_class_get_type(core.Boolean),
                              .offset = brannoc::FieldOffset(&LegacyProbeFields::flag)});
    brannoc::AddField(probe, {.name = "icon", .type = brannoc_class_get_type(sprite),
                              .offset = brannoc::FieldOffset(&LegacyProbeFields::icon)});
    brannoc::AddField(probe, {.name = "other", .type = brannoc_class_get_type(behaviour),
                              .offset = brannoc::FieldOffset(&LegacyProbeFields::other)});
    gLegacyProbeClass = probe;
}
}

void InitializeLegacyStateTests()
{
    static bool initialized = false;
    if (initialized)
        return;
    // Set before the work, so a repeated call from another suite returns at once and nothing is
    // registered twice.
    initialized = true;
    RegisterClass_LegacyBinderFields();
    // The callback must be in place before InitializeScriptBehaviourTests runs.
    SetExtraEngineTestClasses(&RegisterLegacyProbe);
    InitializeScriptBehaviourTests();
}

ScriptingClass* LegacyProbeClass()
{
    return reinterpret_cast<ScriptingClass*>(gLegacyProbeClass);
}

// Returns a reference into the live instance, so tests can read, write or compare its address. The
// cast is unchecked: the instance must be a LegacyProbe.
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
    // The Transform is added explicitly because the binding tests dereference it without a null
    // check.
    AddComponent(*gameObject, "Transform", &error);
    return gameObject;
}

// A reference to the pointer itself, so a test can see a cleared field as null and can also assign
// it.
BrannocObject*& LegacyProbeIcon(ScriptingObject* instance)
{
    return reinterpret_cast<LegacyProbeFields*>(instance)->icon;
}
