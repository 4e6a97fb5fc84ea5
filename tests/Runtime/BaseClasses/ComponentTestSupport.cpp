/*
 * Sets up the native classes, script classes and helpers that component tests run on. A static
 * table of small classes is recorded as class callbacks, and InitializeComponentTestClasses then
 * brings up the native classes, the script runtime and the manager's assemblies, in that order, so
 * it has to run before the other helpers are used. Objects of the recording classes append to one
 * shared event list and call an optional hook on deactivation. Script attributes sit in shared
 * maps that tests fill and two script methods answer from. Test scripts are remembered by instance
 * ID until ClearTestScripts destroys them.
 */
#include "ComponentTestSupport.h"

#include <cstring>
#include <utility>

#include "Runtime/BaseClasses/BatchDelete.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "TestScriptRuntime.h"

namespace
{
// A fixture component recording its awakes, deactivations and destruction notices.
template<class Base>
class Recording : public Base
{
public:
    Recording(MemLabelId label, ObjectCreationMode mode) : Base(label, mode) {}
    void AwakeFromLoad(AwakeFromLoadMode mode) override
    {
        // The base runs first, so the event is added only after the base class has done its own
        // awake work.
        Base::AwakeFromLoad(mode);
        ComponentEvents().push_back({"awake", this->GetInstanceID(), (int)mode});
    }
    void Deactivate(Korva::DeactivateOperation operation) override
    {
        Base::Deactivate(operation);
        // Recorded before the hook is called, so a hook that reads ComponentEvents already finds
        // this deactivation as the last entry.
        ComponentEvents().push_back({"deactivate", this->GetInstanceID(), (int)operation});
        if (OnComponentDeactivate() != nullptr)
            OnComponentDeactivate()(*this, (int)operation);
    }
    void WillDestroyComponent() override
    {
        Base::WillDestroyComponent();
        ComponentEvents().push_back({"will destroy", this->GetInstanceID(), 0});
    }
};

// Both manager hooks are overridden with nothing, so enabling or disabling such a behaviour enters
// it in no manager.
class FixtureBehaviour : public Behaviour
{
public:
    FixtureBehaviour(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    void AddToManager() override {}
    void RemoveFromManager() override {}
};

// The class ID is a template argument, so fixtures that share one C++ base still report different
// classes. MeshRenderer, for example, is Fixture<ClassID(MeshRenderer), Korva::Component>: it
// counts as a Renderer through the class table only and must not be cast to a C++ Renderer.
template<int kClassID, class Base>
class Fixture : public Recording<Base>
{
public:
    Fixture(MemLabelId label, ObjectCreationMode mode) : Recording<Base>(label, mode) {}
    int GetClassIDVirtualInternal() const override { return kClassID; }
};

template<int kClassID, class Base>
Object* ProduceFixture(MemLabelId label, ObjectCreationMode mode)
{
    // The typedef keeps the comma of the template arguments out of KORVA_NEW, which as a macro
    // would split its arguments there.
    typedef Fixture<kClassID, Base> Type;
    return KORVA_NEW(Type, label)(label, mode);
}

// Leaves out the Recording layer, whose overrides are component callbacks, so the base may be a
// class that is no component, such as NamedObject.
template<int kClassID, class Base>
class PlainFixture : public Base
{
public:
    PlainFixture(MemLabelId label, ObjectCreationMode mode) : Base(label, mode) {}
    int GetClassIDVirtualInternal() const override { return kClassID; }
};

template<int kClassID, class Base>
Object* ProducePlain(MemLabelId label, ObjectCreationMode mode)
{
    typedef PlainFixture<kClassID, Base> Type;
    return KORVA_NEW(Type, label)(label, mode);
}

// The row that uses this factory is not marked abstract, so code that only checks for abstract
// classes goes on to create the object and has to cope with null.
Object* ProduceNothing(MemLabelId, ObjectCreationMode)
{
    return nullptr;
}

struct FixtureClass
{
    int classID;
    // Either another row of the table or a class the engine registers itself.
    int baseID;
    const char* name;
    bool isAbstract;
    Object::FactoryFunction* factory;
};

// The base argument fills only the baseID column; the C++ base of the produced object is fixed to
// Korva::Component.
#define COMPONENT_FIXTURE(name, base) \
    {ClassID(name), ClassID(base), #name, false, &ProduceFixture<ClassID(name), Korva::Component>}
// Same as above, but the object really derives from Behaviour, by way of FixtureBehaviour.
#define BEHAVIOUR_FIXTURE(name, base) \
    {ClassID(name), ClassID(base), #name, false, &ProduceFixture<ClassID(name), FixtureBehaviour>}
#define ABSTRACT_FIXTURE(name, base) {ClassID(name), ClassID(base), #name, true, &ProduceAbstractObject}

// Bases before derived classes.
const FixtureClass kFixtureClasses[] = {
    ABSTRACT_FIXTURE(Renderer, Component),
    COMPONENT_FIXTURE(MeshRenderer, Renderer),
    COMPONENT_FIXTURE(SpriteRenderer, Renderer),
    COMPONENT_FIXTURE(MeshFilter, Component),
    COMPONENT_FIXTURE(TextMesh, Component),
    COMPONENT_FIXTURE(Rigidbody, Component),
    COMPONENT_FIXTURE(Rigidbody2D, Component),
    ABSTRACT_FIXTURE(Collider, Component),
    COMPONENT_FIXTURE(BoxCollider, Collider),
    COMPONENT_FIXTURE(SphereCollider, Collider),
    ABSTRACT_FIXTURE(Joint, Component),
    COMPONENT_FIXTURE(HingeJoint, Joint),
    ABSTRACT_FIXTURE(Collider2D, Behaviour),
    COMPONENT_FIXTURE(BoxCollider2D, Collider2D),
    BEHAVIOUR_FIXTURE(Camera, Behaviour),
    {ClassID(GUILayer), ClassID(Behaviour), "GUILayer", false, &ProduceNothing},
    ABSTRACT_FIXTURE(AudioBehaviour, Behaviour),
    BEHAVIOUR_FIXTURE(AudioSource, AudioBehaviour),
    BEHAVIOUR_FIXTURE(AudioListener, AudioBehaviour),
    ABSTRACT_FIXTURE(AudioFilter, Behaviour),
    BEHAVIOUR_FIXTURE(AudioLowPassFilter, AudioFilter),
    {ClassID(AssetBundle), ClassID(NamedObject), "AssetBundle", false, &ProducePlain<ClassID(AssetBundle), NamedObject>},
};

// Classes register in ascending ID: a fixture registers its fixture base first, as engine classes do.
void RegisterFixtureClass(const FixtureClass& fixture)
{
    // A base may already have been registered on behalf of a derived class, so its own later
    // callback ends here instead of registering it twice.
    if (Object::ClassIDToRTTI(fixture.classID) != nullptr)
        return;
    // Works up the chain by recursion: AudioLowPassFilter first registers AudioFilter if that is
    // still unknown, and AudioFilter does the same check for Behaviour. A base that is not in the
    // table is left alone, so it must come from the engine's own registration.
    if (Object::ClassIDToRTTI(fixture.baseID) == nullptr)
        for (const FixtureClass& base : kFixtureClasses)
            if (base.classID == fixture.baseID)
                RegisterFixtureClass(base);
    Object::RegisterClass(fixture.classID, fixture.baseID, fixture.name, 64, fixture.factory, fixture.isAbstract);
}

// The callback takes no arguments, so the row index is carried in the template argument and each
// row gets a function of its own.
template<size_t kIndex>
void RegisterFixture()
{
    RegisterFixtureClass(kFixtureClasses[kIndex]);
}

// The fold over the comma operator records one callback per row, in table order. No class is
// registered at this point; that is left to the recorded functions.
template<size_t... kIndices>
void RecordFixtures(std::index_sequence<kIndices...>)
{
    (RegisterInitializeClassCallback(kFixtureClasses[kIndices].classID, &RegisterFixture<kIndices>, nullptr, nullptr,
                                     nullptr),
     ...);
}
}

std::vector<ComponentEvent>& ComponentEvents()
{
    // One list for the whole process. Nothing here empties it, so events of an earlier test stay
    // until a test clears them.
    static std::vector<ComponentEvent> events;
    return events;
}

// Returns a reference to the stored pointer, so a test installs its hook by assigning to the
// call's result and removes it by assigning null.
void (*&OnComponentDeactivate())(Korva::Component& component, int operation)
{
    static void (*hook)(Korva::Component&, int) = nullptr;
    return hook;
}

namespace
{
// Filled in two steps: the engine callback sets the first four classes, the game callback the
// rest.
TestScriptClasses gScriptClasses;
// Holds IDs and not pointers, so a script that was destroyed elsewhere is noticed at clean-up.
std::vector<int> gTestScripts;

TestScriptAttributes& Attributes()
{
    static TestScriptAttributes attributes;
    return attributes;
}

// Null passes through, which is how a null entry in requiredTypes becomes a null element of the
// returned array.
BrannocObject* TypeObject(ScriptingClass* klass)
{
    return klass != nullptr ? reinterpret_cast<BrannocObject*>(scripting_class_get_object(klass)) : nullptr;
}

// static Type[] GetRequiredComponents(Type)
BrannocObject* GetRequiredComponentsThunk(BrannocObject*, void** args)
{
    ScriptingClass* klass = scripting_class_from_systemtypeinstance(static_cast<ScriptingObject*>(
        static_cast<BrannocObject*>(args[0])));
    // Looks up exactly this class. Entries of its ancestors are not considered.
    auto found = Attributes().requiredTypes.find(klass);
    // A class without an entry answers null, while an entry with an empty list answers an array of
    // length zero.
    if (found == Attributes().requiredTypes.end())
        return nullptr;
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Type, found->second.size());
    for (size_t i = 0; i < found->second.size(); ++i)
    {
        BrannocObject* type = TypeObject(found->second[i]);
        // Copies the reference itself into slot i; the slots are pointer-sized, so with 8-byte
        // pointers element 2 starts 16 bytes in.
        std::memcpy(brannoc_array_addr_with_size(array, sizeof(void*), i), &type, sizeof(type));
    }
    return array;
}

// static Type GetParentTypeDisallowingMultipleInclusion(Type)
BrannocObject* GetDisallowingParentThunk(BrannocObject*, void** args)
{
    ScriptingClass* klass = scripting_class_from_systemtypeinstance(static_cast<ScriptingObject*>(
        static_cast<BrannocObject*>(args[0])));
    auto found = Attributes().disallowingParent.find(klass);
    return found != Attributes().disallowingParent.end() ? TypeObject(found->second) : nullptr;
}

ScriptingClass* Define(BrannocImage* image, const char* nameSpace, const char* name, BrannocClass* parent)
{
    return reinterpret_cast<ScriptingClass*>(
        brannoc::DefineClass(image, {.nameSpace = nameSpace, .name = name, .parent = parent}));
}

BrannocClass* AsBrannoc(ScriptingClass* klass)
{
    return reinterpret_cast<BrannocClass*>(klass);
}

void RegisterEngineScriptClasses(BrannocImage* image, BrannocClass* objectClass)
{
    gScriptClasses.behaviour = Define(image, "KorvaEngine", "DizeVevozidez", objectClass);
    gScriptClasses.engineRigidbody = Define(image, "KorvaEngine", "Rigidbody", objectClass);
    gScriptClasses.engineRigidbody2D = Define(image, "korvaengine", "Rigidbody2D", objectClass);
    gScriptClasses.engineCollider = Define(image, "KorvaEngine", "Collider", objectClass);
    BrannocClass* helper = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "AttributeHelperEngine"});
    BrannocType* type = brannoc_class_get_type(brannoc::Core().Type);
    // The thunk reads args[0] as the type, so the single parameter declared here and the thunk
    // have to change together.
    brannoc::AddMethod(helper, {.name = "GetRequiredComponents", .thunk = &GetRequiredComponentsThunk,
                                .returnType = brannoc_class_get_type(brannoc_array_class_get(brannoc::Core().Type, 1)),
                                .parameters = {type}, .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(helper, {.name = "GetParentTypeDisallowingMultipleInclusion",
                                .thunk = &GetDisallowingParentThunk, .returnType = type, .parameters = {type},
                                .flags = brannoc::kMethodStatic});
}

void RegisterGameScriptClasses(BrannocImage* image)
{
    // Needs the behaviour class from RegisterEngineScriptClasses, so the runtime must have been
    // started before this assembly is loaded.
    BrannocClass* behaviour = AsBrannoc(gScriptClasses.behaviour);
    gScriptClasses.controller = Define(image, "Game", "Controller", behaviour);
    // Controller must be defined before this line, as its handle is passed as the parent.
    gScriptClasses.player = Define(image, "Game", "Player", AsBrannoc(gScriptClasses.controller));
    gScriptClasses.helper = Define(image, "Game", "Helper", behaviour);
    gScriptClasses.broken = Define(image, "Game", "Broken", behaviour);
    gScriptClasses.mover = Define(image, "Game", "Mover", behaviour);
    gScriptClasses.gizmo = Define(image, "Game", "Gizmo", nullptr);
    // Calls DefineClass directly because Define has no way to pass class flags.
    gScriptClasses.abstractBroken = reinterpret_cast<ScriptingClass*>(brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "AbstractBroken", .parent = behaviour, .flags = brannoc::kClassAbstract}));
    gScriptClasses.genericBroken = reinterpret_cast<ScriptingClass*>(brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "GenericBroken", .parent = behaviour, .flags = brannoc::kClassGeneric}));
}
}

TestScriptAttributes& GetTestScriptAttributes()
{
    return Attributes();
}

BrannocScript* AddTestScript(ScriptingClass* klass, bool isEditorScript)
{
    BrannocScript* script = static_cast<BrannocScript*>(
        Object::Produce(ClassID(BrannocScript), 0, kMemBaseObject, kCreateObjectDefault));
    script->Reset();
    // Adds the extension so that the name has the form under which "Game.dll" is listed with the
    // manager.
    KorvaStr assembly = KorvaStr(scripting_class_get_assemblyname(klass)) + ".dll";
    script->InitializeAndRegisterScript("", scripting_class_get_name(klass), scripting_class_get_namespace(klass),
                                        assembly, isEditorScript);
    // Comes after the names are set, since the script's cache is built for the class they
    // identify.
    script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    gTestScripts.push_back(script->GetInstanceID());
    return script;
}

void ClearTestScripts()
{
    Attributes().requiredTypes.clear();
    Attributes().disallowingParent.clear();
    // The manager's list is emptied before the assets are destroyed, so it never lists a destroyed
    // script. This drops all its scripts, not just those added by AddTestScript.
    if (ScriptingManager* manager = GetScriptingManagerPtr())
        manager->GetScripts().clear();
    for (int instanceID : gTestScripts)
        if (Object* script = Object::IDToPointer(instanceID))
            DestroySingleObject(script);
    gTestScripts.clear();
}

const TestScriptClasses& GetTestScriptClasses()
{
    return gScriptClasses;
}

void InitializeComponentTestClasses()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    RegisterAllClasses();
    // Must stand between these two calls: the engine classes are recorded already, and the
    // callbacks have to be in place before InitializeAllClasses.
    RecordFixtures(std::make_index_sequence<sizeof(kFixtureClasses) / sizeof(kFixtureClasses[0])>());
    Object::InitializeAllClasses();
    StartTestScriptRuntime(&RegisterEngineScriptClasses);
    brannoc::RegisterAssembly("Game.dll", &RegisterGameScriptClasses);
    // Script assets find their classes among the manager's assemblies.
    BrannocManager& manager = GetBrannocManager();
    manager.GetAssemblyNames().push_back("Game.dll");
    manager.LoadAssemblies();

    // Lives until the end of the function and so spans all the initialisers below.
    LogRecorder recorder;
    Korva::GameObject::InitializeMessageIdentifiers();
    Object::CallInitializeClass();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    ManagerContextInitializeClasses();
}

Korva::GameObject* NewActiveGameObject(const char* name)
{
    return &CreateGameObject(name, nullptr);
}

std::vector<std::string> ComponentNames(const Korva::GameObject& gameObject)
{
    std::vector<std::string> names;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Korva::Component* component = gameObject.GetComponentPtrAtIndex(i);
        // An empty slot yields "null" instead of being skipped, so positions in the result match
        // component indices.
        names.push_back(component != nullptr ? component->GetClassName() : "null");
    }
    return names;
}

void DestroyForCleanup(int instanceID)
{
    // The cast gives null both for an ID that no longer resolves and for one that belongs to
    // another kind of object; in both cases nothing is destroyed.
    Korva::GameObject* gameObject = dynamic_cast<Korva::GameObject*>(Object::IDToPointer(instanceID));
    if (gameObject == nullptr)
        return;
    DestroyGameObjectHierarchy(*gameObject);
}
