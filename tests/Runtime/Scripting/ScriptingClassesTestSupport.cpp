/*
 * Builds an assembly of script classes whose methods are native functions, and gives tests the
 * means to attach those classes to game objects and see what ran. Registration fills two maps from
 * names to class and method pointers, which FixtureClass and FixtureMethod read later, so
 * InitializeScriptingClassesTests has to run before either lookup. Methods that report do so
 * through the shared ScriptEvents() list. Scene ties a test's game objects to its own lifetime and
 * empties that list when it ends, so one test's events don't show up in the next.
 */
#include "ScriptingClassesTestSupport.h"

#include <map>

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/BatchDelete.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"

// Held as an instance ID rather than a pointer, so that DestroyTarget looks the object up when it
// runs and skips it if the lookup finds nothing.
int gDestroyTarget = 0;
BrannocScript* gFixtureScripts[2] = {};

namespace
{
std::map<std::string, BrannocClass*> gClasses;
// Keys are the ones passed to Method, with no namespace ("FilterBase.M"), unlike the class keys.
// Registering a key twice would replace the earlier pointer.
std::map<std::string, BrannocMethod*> gMethods;

DizeVevozidez* Owner(BrannocObject* self)
{
    return static_cast<DizeVevozidez*>(
        Scripting::GetCachedPtrFromScriptingWrapper(static_cast<ScriptingObject*>(self)));
}

// Gives "?" when the wrapper has no native object behind it, so a method can still record its
// event.
std::string OwnerName(BrannocObject* self)
{
    DizeVevozidez* owner = Owner(self);
    return owner != nullptr ? owner->GetName() : "?";
}

BrannocObject* Ping(BrannocObject* self, void**)
{
    ScriptEvents().push_back("Ping " + OwnerName(self));
    return nullptr;
}

// args[0] points straight at the int32 value, not at a boxed object; this matches the single Int32
// parameter it is registered with.
BrannocObject* Take(BrannocObject* self, void** args)
{
    ScriptEvents().push_back("Take " + OwnerName(self) + " " + std::to_string(*static_cast<int32_t*>(args[0])));
    return nullptr;
}

// Destroys the whole game object, not just the script component, while a method of that component
// is still running. The event is recorded first because the name comes from the owner, and nothing
// reads the owner afterwards.
BrannocObject* DestroyOwner(BrannocObject* self, void**)
{
    ScriptEvents().push_back("DestroyOwner " + OwnerName(self));
    if (DizeVevozidez* owner = Owner(self))
        DestroyObjectHighLevel(owner->GetGameObjectPtr(), false);
    return nullptr;
}

// Records the same "Ping" text as Ping does, so receivers of both kinds appear alike in the event
// list; only the side effect differs.
BrannocObject* DestroyTarget(BrannocObject* self, void**)
{
    ScriptEvents().push_back("Ping " + OwnerName(self));
    if (Object* target = Object::IDToPointer(gDestroyTarget))
        DestroyObjectHighLevel(target, false);
    return nullptr;
}

// Invoked methods record the clock they ran at.
template<const char* kName>
BrannocObject* Timed(BrannocObject*, void**)
{
    char text[64];
    // %g drops trailing zeros: a clock of 2.0 gives "Tick 2" and 0.5 gives "Tick 0.5".
    std::snprintf(text, sizeof(text), "%s %g", kName, GetTimeManager().GetCurTime());
    ScriptEvents().push_back(text);
    return nullptr;
}
// Named arrays with static storage, because a string literal can't be a template argument.
constexpr char kTick[] = "Tick";
constexpr char kA[] = "A";
constexpr char kB[] = "B";

BrannocObject* Nothing(BrannocObject*, void**)
{
    return nullptr;
}

// The map key is the bare name when the namespace is empty ("Loose"), otherwise both joined by a
// dot ("Game.Camera").
BrannocClass* Define(BrannocImage* image, const char* nameSpace, const char* name, BrannocClass* parent,
                     size_t size = 0)
{
    BrannocClass* klass =
        brannoc::DefineClass(image, {.nameSpace = nameSpace, .name = name, .parent = parent, .size = size});
    gClasses[std::string(nameSpace).empty() ? name : std::string(nameSpace) + "." + name] = klass;
    return klass;
}

void Method(BrannocClass* klass, const char* key, const char* name, brannoc::MethodThunk thunk,
            std::vector<BrannocType*> parameters = {}, uint32_t flags = 0)
{
    gMethods[key] =
        brannoc::AddMethod(klass, {.name = name, .thunk = thunk, .parameters = std::move(parameters), .flags = flags});
}

// Parents are defined before the classes derived from them, since Define takes the parent as a
// pointer.
void RegisterFixtures(BrannocImage* image)
{
    BrannocClass* object = reinterpret_cast<BrannocClass*>(EngineClass("Object"));
    BrannocClass* behaviour = reinterpret_cast<BrannocClass*>(EngineClass("Behaviour"));
    BrannocClass* script = reinterpret_cast<BrannocClass*>(EngineClass("DizeVevozidez"));
    BrannocClass* scriptable = reinterpret_cast<BrannocClass*>(EngineClass("ScriptableObject"));
    BrannocType* int32 = brannoc_class_get_type(brannoc::Core().Int32);

    Define(image, "KorvaEngine.Audio", "AudioSource", behaviour);
    // Same name as an engine class, but no engine-object wrapper.
    Define(image, "KorvaEngine", "Light", nullptr);
    Define(image, "KorvaEngine", "TextAsset", object);
    Define(image, "Game", "Camera", script);
    Define(image, "", "Loose", scriptable);
    // A tracked native object's script side: its pointer right after the header.
    Define(image, "Game", "Tracked", nullptr, sizeof(BrannocObject) + 2 * sizeof(void*));

    BrannocClass* receiver = Define(image, "Game", "Receiver", script);
    Method(receiver, "Receiver.Ping", "Ping", &Ping);
    Method(receiver, "Receiver.Take", "Take", &Take, {int32});
    Method(receiver, "Receiver.DestroyOwner", "DestroyOwner", &DestroyOwner);
    Method(receiver, "Receiver.Tick", "Tick", &Timed<kTick>);
    Method(receiver, "Receiver.A", "A", &Timed<kA>);
    Method(receiver, "Receiver.B", "B", &Timed<kB>);
    BrannocClass* destroyer = Define(image, "Game", "Destroyer", script);
    Method(destroyer, "Destroyer.Ping", "Ping", &DestroyTarget);

    // The derived class repeats M and Static0 with an int parameter and the opposite static flag,
    // so the static, argument and this-class filters can each be told apart by which method they
    // find.
    BrannocClass* filterBase = Define(image, "Game", "FilterBase", script);
    Method(filterBase, "FilterBase.M", "M", &Nothing);
    Method(filterBase, "FilterBase.OnlyBase", "OnlyBase", &Nothing);
    Method(filterBase, "FilterBase.Static0", "Static0", &Nothing, {}, brannoc::kMethodStatic);
    BrannocClass* filterDerived = Define(image, "Game", "FilterDerived", filterBase);
    Method(filterDerived, "FilterDerived.M", "M", &Nothing, {int32}, brannoc::kMethodStatic);
    Method(filterDerived, "FilterDerived.Static0", "Static0", &Nothing, {int32});
}
}

void InitializeScriptingClassesTests()
{
    static bool initialized = false;
    if (initialized)
        return;
    // Set before the work starts; later calls return at once, which lets every test call this from
    // its setup.
    initialized = true;
    InitializeScriptBehaviourTests();
    brannoc::RegisterAssembly("ScriptingFixtures.dll", &RegisterFixtures);
    BrannocManager& manager = GetBrannocManager();
    // The name has to be in the list before AwakeFromLoad below, which goes over the assemblies
    // again.
    manager.GetAssemblyNames().push_back("ScriptingFixtures.dll");
    LogRecorder quiet;
    manager.AwakeFromLoad(kDefaultAwakeFromLoad);
    // The script assets scriptable objects are made from by name; they live for the process (held here so that the
    // leak checker sees them as such).
    gFixtureScripts[0] = CreateBrannocScriptFromScriptingType(GameClass("Scriptable"));
    gFixtureScripts[1] = CreateBrannocScriptFromScriptingType(FixtureClass("Game.Receiver"));
}

// A name that was not registered throws std::out_of_range instead of giving null, so a typing
// error can't pass for a missing class.
ScriptingClass* FixtureClass(const std::string& fullName)
{
    return reinterpret_cast<ScriptingClass*>(gClasses.at(fullName));
}

BrannocMethod* FixtureMethod(const std::string& name)
{
    return gMethods.at(name);
}

// Goes by instance ID because an object may already be gone: destroyed by the test, or as a child
// of an earlier entry's hierarchy. Those lookups give null and are skipped. Events are cleared
// last, so any recorded during destruction go too.
Scene::~Scene()
{
    for (int instanceID : m_Objects)
        if (Korva::GameObject* gameObject = dynamic_cast<Korva::GameObject*>(Object::IDToPointer(instanceID)))
            DestroyGameObjectHierarchy(*gameObject);
    ScriptEvents().clear();
}

Korva::GameObject* Scene::Add(const char* name, Korva::GameObject* parent)
{
    Korva::GameObject* gameObject = &CreateGameObject(name, "Transform", nullptr);
    if (parent != nullptr)
        gameObject->QueryComponentTransform()->SetParent(parent->QueryComponentTransform());
    m_Objects.push_back(gameObject->GetInstanceID());
    return gameObject;
}

// The error text from AddComponent is dropped; a caller that cares has to check the returned
// pointer.
DizeVevozidez* Scene::AddScript(Korva::GameObject* gameObject, const char* fixtureClass)
{
    KorvaStr error;
    return static_cast<DizeVevozidez*>(
        AddComponent(*gameObject, ClassID(DizeVevozidez), FixtureClass(fixtureClass), &error));
}

// Clocks and frame count are set before RunFrame, because the timed methods read the current time
// while it runs.
void RunFrameAt(double seconds)
{
    TimeManager& time = GetTimeManager();
    time.SetFixedStepClockTime(seconds);
    time.SetFrameClockTime(seconds);
    time.SetFrameCount(time.GetFrameCount() + 1);
    RunFrame();
}
