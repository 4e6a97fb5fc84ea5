/*
 * Builds the script world the runtime tests run against: a small engine assembly, a game assembly
 * of fixture classes and the managers a frame needs. Registration fills two name tables, the
 * engine's first, because game classes take parents and parameter types from it. Fixture methods
 * are native thunks that append a line to one shared event list, which tests compare with the
 * calls they expect. InitializeScriptBehaviourTests has to run before classes are looked up or a
 * ScriptWorld makes objects. RunFrame then drives the callbacks, and the ScriptWorld destructor
 * removes the objects and empties the list.
 */
#include "ScriptBehaviourTestSupport.h"

#include <cmath>
#include <cstring>
#include <map>

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/BatchDelete.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/TestScriptRuntime.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Physics2D/IPhysics2D.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"

namespace
{
// Keyed by the bare class name without its namespace. DefineWith fills it and GameClass reads it.
std::map<std::string, BrannocClass*> gGameClasses;
std::map<std::string, BrannocClass*> gEngineClasses;
// RegisterEngineClasses calls this last, if set, so the standard engine classes are already in the
// table when it runs.
void (*gExtraEngineClasses)(BrannocImage* image, BrannocClass* objectClass) = nullptr;

BrannocType* T(BrannocClass* klass)
{
    return brannoc_class_get_type(klass);
}

// One row of a class's method table. The defaults let a callback without parameters be written as
// just a name and a thunk, such as {"Awake", &Record_Awake}.
struct Method
{
    const char* name;
    brannoc::MethodThunk thunk;
    BrannocType* returnType = nullptr;
    std::vector<BrannocType*> parameters = {};
    uint32_t flags = 0;
};

// Defines the class, adds its methods in the order given and enters it in the table. A second
// class of the same name would replace the first one's table entry. The parent is passed as a
// pointer, so it has to be defined earlier.
BrannocClass* DefineWith(std::map<std::string, BrannocClass*>& table, BrannocImage* image, const char* nameSpace,
                         const char* name, BrannocClass* parent, const std::vector<Method>& methods,
                         uint32_t flags = 0, size_t size = 0)
{
    BrannocClass* klass = brannoc::DefineClass(
        image, {.nameSpace = nameSpace, .name = name, .parent = parent, .flags = flags, .size = size});
    for (const Method& method : methods)
        brannoc::AddMethod(klass, {.name = method.name, .thunk = method.thunk, .returnType = method.returnType,
                                   .parameters = method.parameters, .flags = method.flags});
    table[name] = klass;
    return klass;
}

void Record(const std::string& text)
{
    ScriptEvents().push_back(text);
}

// Goes from a script object back to its native component through the pointer cached in the
// wrapper. The cast does not check the type, so self must belong to a script component; the result
// can be null, which callers have to test.
DizeVevozidez* ComponentOf(BrannocObject* self)
{
    return static_cast<DizeVevozidez*>(
        Scripting::GetCachedPtrFromScriptingWrapper(static_cast<ScriptingObject*>(self)));
}

// The event text is the macro argument itself, not the name the thunk is registered under:
// Record_Handler bound to OnCollisionEnter records "Handler". The thunks ignore their arguments,
// so one thunk can serve methods with different parameter lists.
#define RECORDING_THUNK(NAME) \
    BrannocObject* Record_##NAME(BrannocObject*, void**) \
    { \
        Record(#NAME); \
        return nullptr; \
    }
RECORDING_THUNK(Awake)
RECORDING_THUNK(OnEnable)
RECORDING_THUNK(Start)
RECORDING_THUNK(Update)
RECORDING_THUNK(LateUpdate)
RECORDING_THUNK(FixedUpdate)
RECORDING_THUNK(OnDisable)
RECORDING_THUNK(OnDisableINTERNAL)
RECORDING_THUNK(OnDestroy)
RECORDING_THUNK(OnBecameVisible)
RECORDING_THUNK(OnBecameInvisible)
RECORDING_THUNK(OnWillRenderObject)
RECORDING_THUNK(NoParams)
RECORDING_THUNK(Handler)
RECORDING_THUNK(OnGUI)
RECORDING_THUNK(OnRenderObject)
RECORDING_THUNK(OnRenderImage)
#undef RECORDING_THUNK

BrannocObject* BaseUpdate(BrannocObject*, void**)
{
    // Base binds this thunk to both Update and LateUpdate, so the same text appears for either
    // callback.
    Record("Base.Update");
    return nullptr;
}
BrannocObject* DerivedUpdate(BrannocObject*, void**)
{
    Record("Derived.Update");
    return nullptr;
}
BrannocObject* FirstUpdate(BrannocObject*, void**)
{
    Record("first Update");
    return nullptr;
}
BrannocObject* SecondUpdate(BrannocObject*, void**)
{
    Record("second Update");
    return nullptr;
}

BrannocObject* ThrowingConstructor(BrannocObject*, void**)
{
    // Recorded before raising, so the event proves that the constructor was entered. RaiseNew
    // leaves the function, which is why no return follows.
    Record(".ctor");
    brannoc::RaiseNew("System", "InvalidOperationException", "constructor failed");
}

BrannocObject* ThrowingGUI(BrannocObject*, void**)
{
    Record("OnGUI");
    brannoc::RaiseNew("System", "InvalidOperationException", "gui failed");
}

// Records the GUI depth and clip count it runs under and uses the event.
BrannocObject* UsingGUI(BrannocObject*, void**)
{
    GUIState& state = GetGUIState();
    Record("OnGUI depth " + std::to_string(state.GetOnGUIDepth()) + " clips " +
           std::to_string(state.m_CanvasGUIState.GetClips().size()));
    // state refers to the shared GUI state, so the changed event type is still there after the
    // callback has returned.
    state.GetEvent().type = 12;
    return nullptr;
}

BrannocObject* ThrowingAwake(BrannocObject*, void**)
{
    Record("Awake");
    brannoc::RaiseNew("System", "InvalidOperationException", "awake failed");
}

// DestroyImmediate of the component from its own OnDestroy.
BrannocObject* DestroyAgainInOnDestroy(BrannocObject* self, void**)
{
    Record("OnDestroy");
    // The wrapper may have lost its native component by now, in which case there is nothing to
    // destroy again.
    if (DizeVevozidez* component = ComponentOf(self))
        component->WillDestroyComponent();
    return nullptr;
}

// With %g, 1.5 becomes "1.5" and 3.0 becomes "3", whereas std::to_string would pad them to six
// decimals. Six significant digits are kept, so expected event texts should use short numbers.
std::string Number(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%g", value);
    return buffer;
}

// For a value type, args[0] points at the value, so it is cast to a pointer and dereferenced. The
// pointer type has to match the parameter type the method was registered with.
BrannocObject* TakeInt(BrannocObject*, void** args)
{
    Record("TakeInt " + std::to_string(*static_cast<int32_t*>(args[0])));
    return nullptr;
}
BrannocObject* TakeFloat(BrannocObject*, void** args)
{
    Record("TakeFloat " + Number(*static_cast<float*>(args[0])));
    return nullptr;
}
BrannocObject* TakeDouble(BrannocObject*, void** args)
{
    Record("TakeDouble " + Number(*static_cast<double*>(args[0])));
    return nullptr;
}
BrannocObject* TakeBool(BrannocObject*, void** args)
{
    // The boolean is read as one byte, and a nonzero byte counts as true.
    Record(std::string("TakeBool ") + (*static_cast<uint8_t*>(args[0]) != 0 ? "true" : "false"));
    return nullptr;
}
// For a reference type, args[0] is the object itself, so unlike the number thunks this one does
// not dereference it.
BrannocObject* TakeString(BrannocObject*, void** args)
{
    Record("TakeString " + brannoc::ToUTF8(static_cast<BrannocString*>(args[0])));
    return nullptr;
}
BrannocObject* TakeTwo(BrannocObject*, void**)
{
    Record("TakeTwo");
    return nullptr;
}
BrannocObject* TakeObject(BrannocObject*, void** args)
{
    // A null reference is a valid argument here and is recorded as "TakeObject null"; otherwise
    // the object's class name is recorded without its namespace.
    BrannocObject* object = static_cast<BrannocObject*>(args[0]);
    const char* name = object != nullptr ? brannoc_class_get_name(brannoc_object_get_class(object)) : "null";
    Record(std::string("TakeObject ") + name);
    return nullptr;
}
BrannocObject* TakeEngineObject(BrannocObject*, void** args)
{
    BrannocObject* wrapper = static_cast<BrannocObject*>(args[0]);
    // The instance ID, unlike a class name, lets a test tell which native object the wrapper
    // stands for.
    Record("TakeEngineObject " +
           std::to_string(Scripting::GetInstanceIDFromScriptingWrapper(static_cast<ScriptingObject*>(wrapper))));
    return nullptr;
}
BrannocObject* ReturnEnumerator(BrannocObject*, void**)
{
    Record("ReturnEnumerator");
    // The classes that bind this thunk declare IEnumerator as the return type, but what comes back
    // is a bare Object: a non-null result that does not implement the interface.
    return brannoc::NewObject(brannoc::Core().Object);
}
BrannocObject* ReturnTrue(BrannocObject*, void**)
{
    Record("ReturnTrue");
    // Thunks return objects, so a boolean result has to be boxed.
    return brannoc::BoxBool(true);
}
BrannocObject* Thrower(BrannocObject*, void**)
{
    Record("Thrower");
    brannoc::RaiseNew("System", "InvalidOperationException", "thrown by a script");
}

// SetupCoroutine.InvokeMember(object instance, string name, object argument)
BrannocObject* InvokeMember(BrannocObject*, void** args)
{
    // The method is static, so args[0] is its first declared parameter, the instance, and args[1]
    // the member name. The name is the one part recorded.
    Record("InvokeMember " + brannoc::ToUTF8(static_cast<BrannocString*>(args[1])));
    return nullptr;
}
BrannocObject* BeginGUI(BrannocObject*, void**)
{
    Record("BeginGUI");
    return nullptr;
}
BrannocObject* EndGUI(BrannocObject*, void**)
{
    Record("EndGUI");
    return nullptr;
}

// Fills gEngineClasses in parent-before-child order, since each definition needs its parent's
// pointer. The null parents are passed on to DefineClass as they are.
void RegisterEngineClasses(BrannocImage* image, BrannocClass* objectClass)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    auto engine = [&](const char* name, BrannocClass* parent, uint32_t flags = 0, size_t size = 0) {
        return DefineWith(gEngineClasses, image, "KorvaEngine", name, parent, {}, flags, size);
    };
    // Object and Collision already exist at this point, so they are entered in the table instead
    // of being defined a second time.
    gEngineClasses["Object"] = objectClass;
    gEngineClasses["Collision"] = brannoc_class_from_name(image, "KorvaEngine", "Collision");
    engine("GameObject", objectClass);
    BrannocClass* component = engine("Component", objectClass);
    BrannocClass* behaviour = engine("Behaviour", component);
    engine("Transform", component);
    engine("DizeVevozidez", behaviour);
    engine("KorvaException", core.Exception, brannoc::kClassSerializable);
    BrannocClass* scriptable = engine("ScriptableObject", objectClass);
    engine("StateMachineBehaviour", scriptable);
    engine("SharedBetweenAnimatorsAttribute", core.Attribute);
    // A class instance starts with the object header, so its size is the header plus the native
    // struct. The value type below has no header in its size and takes just the size of its
    // struct.
    engine("Collision2D", nullptr, 0, kScriptObjectHeaderSize + sizeof(ScriptCollision2D));
    engine("ContactPoint2D", nullptr, brannoc::kClassValueType, sizeof(ScriptContactPoint2D));
    engine("RenderTexture", objectClass);
    engine("Animator", objectClass);
    engine("AnimatorStateInfo", nullptr, brannoc::kClassValueType, 8);
    engine("BitStream", nullptr);
    engine("NetworkMessageInfo", nullptr, brannoc::kClassValueType, 8);
    BrannocType* object = T(core.Object);
    BrannocType* string = T(core.String);
    BrannocType* int32 = T(core.Int32);
    // The parameter order here has to agree with the indexes InvokeMember reads: the name is the
    // second parameter and so arrives as args[1].
    DefineWith(gEngineClasses, image, "KorvaEngine", "SetupCoroutine", nullptr,
               {{"InvokeMember", &InvokeMember, object, {object, string, object}, brannoc::kMethodStatic}});
    DefineWith(gEngineClasses, image, "KorvaEngine", "GUIUtility", nullptr,
               {{"BeginGUI", &BeginGUI, nullptr, {int32, int32, int32}, brannoc::kMethodStatic},
                {"EndGUI", &EndGUI, nullptr, {int32}, brannoc::kMethodStatic}});
    if (gExtraEngineClasses != nullptr)
        gExtraEngineClasses(image, objectClass);
}

// Defines the fixture classes the tests ask for by name. Engine classes are fetched with
// operator[], which yields null for a missing name instead of failing, so RegisterEngineClasses
// must have run and the names must match its entries exactly.
void RegisterGameClasses(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* behaviour = gEngineClasses["DizeVevozidez"];
    BrannocClass* machine = gEngineClasses["StateMachineBehaviour"];
    BrannocType* int32 = T(core.Int32);
    BrannocType* single = T(core.Single);
    BrannocType* boolean = T(core.Boolean);
    BrannocType* enumerator = T(core.IEnumerator);
    auto game = [&](const char* name, BrannocClass* parent, const std::vector<Method>& methods, uint32_t flags = 0) {
        return DefineWith(gGameClasses, image, "Game", name, parent, methods, flags);
    };

    // Kept in a variable because Messages below uses this class as the type of a callback
    // parameter.
    BrannocClass* recorder =
        game("Recorder", behaviour,
             {{"Awake", &Record_Awake}, {"OnEnable", &Record_OnEnable}, {"Start", &Record_Start},
              {"Update", &Record_Update}, {"LateUpdate", &Record_LateUpdate}, {"FixedUpdate", &Record_FixedUpdate},
              {"OnDisable", &Record_OnDisable}, {"OnDisableINTERNAL", &Record_OnDisableINTERNAL},
              {"OnDestroy", &Record_OnDestroy}});
    game("StartOnly", behaviour, {{"Start", &Record_Start}});
    game("Visibility", behaviour,
         {{"OnBecameVisible", &Record_OnBecameVisible}, {"OnBecameInvisible", &Record_OnBecameInvisible}});
    game("StartAndUpdate", behaviour, {{"Start", &Record_Start}, {"Update", &Record_Update}});
    game("ThrowingAwake", behaviour,
         {{"Awake", &ThrowingAwake}, {"OnEnable", &Record_OnEnable}, {"Start", &Record_Start}});
    // Its OnDestroy asks for the component's destruction while that is already under way.
    game("SelfDestroying", behaviour, {{"OnDestroy", &DestroyAgainInOnDestroy}});
    game("Machine", machine,
         {{"Awake", &Record_Awake}, {"OnEnable", &Record_OnEnable}, {"Update", &Record_Update},
          {"OnBecameVisible", &Record_OnBecameVisible}});

    BrannocType* gameObject = T(gEngineClasses["GameObject"]);
    // Pairs engine callbacks with thunks that record the argument they received, covering int,
    // bool, float, object and no parameter. OnApplicationFocus also declares an enumerator as its
    // result.
    game("Messages", behaviour,
         {{"OnBecameVisible", &Record_OnBecameVisible},
          {"OnLevelWasLoaded", &TakeInt, nullptr, {int32}},
          {"OnApplicationPause", &TakeBool, nullptr, {boolean}},
          {"OnJointBreak", &TakeFloat, nullptr, {single}},
          {"OnControllerColliderHit", &TakeObject, nullptr, {T(recorder)}},
          {"OnParticleCollision", &TakeEngineObject, nullptr, {gameObject}},
          {"OnWillRenderObject", &Record_OnWillRenderObject},
          {"OnApplicationFocus", &ReturnEnumerator, enumerator, {boolean}}});
    BrannocType* collision = T(gEngineClasses["Collision"]);
    BrannocType* collision2D = T(gEngineClasses["Collision2D"]);
    // This class and the next four vary the parameter list of a callback: the Collision class
    // itself, an int in its place, the general Object type, two parameters for OnJointBreak where
    // Messages has one, and one for OnBecameVisible where Visibility has none.
    game("GoodCollision", behaviour, {{"OnCollisionEnter", &Record_Handler, nullptr, {collision}}});
    game("IntCollision", behaviour, {{"OnCollisionEnter", &Record_Handler, nullptr, {int32}}});
    game("ObjectCollision", behaviour, {{"OnCollisionEnter", &Record_Handler, nullptr, {T(core.Object)}}});
    game("TwoParameterMessage", behaviour, {{"OnJointBreak", &Record_Handler, nullptr, {single, single}}});
    game("ParameterForNone", behaviour, {{"OnBecameVisible", &Record_Handler, nullptr, {int32}}});
    // Its callbacks share one thunk, so they record "Handler" whichever of them runs; the class
    // tells which callbacks exist, not which one was called.
    game("AllMessages", behaviour,
         {{"OnCollisionStay", &Record_Handler, nullptr, {collision}},
          {"OnCollisionEnter", &Record_Handler, nullptr, {collision}},
          {"OnWillRenderObject", &Record_Handler},
          {"OnAnimatorMove", &Record_Handler},
          {"OnAnimatorIK", &Record_Handler, nullptr, {int32}},
          {"OnCollisionExit2D", &Record_Handler, nullptr, {collision2D}}});
    game("ExitOnly", behaviour, {{"OnCollisionExit", &Record_Handler, nullptr, {collision}}});

    game("Arguments", behaviour,
         {{"TakeInt", &TakeInt, nullptr, {int32}},
          {"TakeFloat", &TakeFloat, nullptr, {single}},
          {"TakeDouble", &TakeDouble, nullptr, {T(core.Double)}},
          {"TakeString", &TakeString, nullptr, {T(core.String)}},
          {"TakeObject", &TakeObject, nullptr, {T(core.Object)}},
          {"TakeTwo", &TakeTwo, nullptr, {int32, int32}},
          {"NoParams", &Record_NoParams}});

    // Callback signatures.
    game("CoroutineStart", behaviour, {{"Start", &ReturnEnumerator, enumerator}});
    // Reuses TakeInt, which dereferences args[0]. Invoking this Update therefore needs a real int
    // argument.
    game("UpdateWithParameter", behaviour, {{"Update", &TakeInt, nullptr, {int32}}});
    game("UpdateCoroutine", behaviour, {{"Update", &ReturnEnumerator, enumerator}});
    game("Base", behaviour, {{"Update", &BaseUpdate}, {"LateUpdate", &BaseUpdate}});
    // Base must already be in the table. Derived overrides Update but inherits LateUpdate, so it
    // has both an overridden and an inherited callback.
    game("Derived", gGameClasses["Base"], {{"Update", &DerivedUpdate}});
    // Two methods with the same name and no parameters; the texts "first Update" and "second
    // Update" tell which of them was called.
    game("TwoUpdates", behaviour, {{"Update", &FirstUpdate}, {"Update", &SecondUpdate}});
    game("StaticUpdate", behaviour, {{"Update", &Record_Update, nullptr, {}, brannoc::kMethodStatic}});
    BrannocType* animator = T(gEngineClasses["Animator"]);
    BrannocType* stateInfo = T(gEngineClasses["AnimatorStateInfo"]);
    BrannocType* renderTexture = T(gEngineClasses["RenderTexture"]);
    // The same OnStateEnter signature appears here on a plain behaviour and in the next class on a
    // state machine behaviour, so the two differ in their parent.
    game("NotMachine", behaviour, {{"OnStateEnter", &Record_Handler, nullptr, {animator, stateInfo, int32}}});
    game("MachineOverride", machine,
         {{"OnStateEnter", &Record_Handler, nullptr, {animator, stateInfo, int32}},
          {"OnStateMachineEnter", &Record_Handler, nullptr, {animator, single}}});
    // The two-texture signature, followed by variants with one texture and with an int as the
    // first parameter.
    game("GoodImage", behaviour, {{"OnRenderImage", &Record_Handler, nullptr, {renderTexture, renderTexture}}});
    game("ImageOneParameter", behaviour, {{"OnRenderImage", &Record_Handler, nullptr, {renderTexture}}});
    game("ImageWrongTypes", behaviour, {{"OnRenderImage", &Record_Handler, nullptr, {int32, renderTexture}}});

    // Registers a constructor that raises together with an Awake that records, so the event list
    // shows whether Awake ran after the failure.
    game("ThrowingConstructor", behaviour, {{".ctor", &ThrowingConstructor}, {"Awake", &Record_Awake}});
    game("Gui", behaviour, {{"Start", &Record_Start}, {"OnGUI", &Record_OnGUI}});
    game("GuiThrower", behaviour, {{"OnGUI", &ThrowingGUI}});
    game("GuiUser", behaviour, {{"OnGUI", &UsingGUI}});
    game("Rendering", behaviour,
         {{"Start", &Record_Start}, {"OnRenderObject", &Record_OnRenderObject},
          {"OnRenderImage", &Record_OnRenderImage, nullptr, {renderTexture, renderTexture}}});

    // Script types.
    game("Abstract", behaviour, {}, brannoc::kClassAbstract);
    game("Generic", behaviour, {}, brannoc::kClassGeneric);
    // Derives straight from the engine's Object, so it is neither a behaviour nor a scriptable
    // object.
    game("Unrelated", gEngineClasses["Object"], {});
    game("Scriptable", gEngineClasses["ScriptableObject"], {{"Awake", &Record_Awake}, {"OnEnable", &Record_OnEnable},
                                                           {"OnDisable", &Record_OnDisable},
                                                           {"OnDestroy", &Record_OnDestroy}});

    // Static methods for the call objects.
    game("Invoker", nullptr,
         {{"Thrower", &Thrower, nullptr, {}, brannoc::kMethodStatic},
          {"ReturnTrue", &ReturnTrue, boolean, {}, brannoc::kMethodStatic},
          {"ThrowingBool", &Thrower, boolean, {}, brannoc::kMethodStatic},
          {"TakeInt", &TakeInt, nullptr, {int32}, brannoc::kMethodStatic},
          {"TakeObject", &TakeEngineObject, nullptr, {T(gEngineClasses["Object"])}, brannoc::kMethodStatic}});
}
}

// Just stores the pointer. It is read when the engine assembly registers its classes, so a later
// call has no effect on that assembly.
void SetExtraEngineTestClasses(void (*registrar)(BrannocImage* image, BrannocClass* objectClass))
{
    gExtraEngineClasses = registrar;
}

// The list is created on first use and returned by reference, so thunks append to it and tests
// clear it directly.
std::vector<std::string>& ScriptEvents()
{
    static std::vector<std::string> events;
    return events;
}

void InitializeScriptBehaviourTests()
{
    static bool initialized = false;
    if (initialized)
        return;
    // Set before the work starts, so a further call returns at once, even one made during the
    // setup.
    initialized = true;
    RegisterAllClasses();
    Object::InitializeAllClasses();
    // The engine classes come before Game.dll because RegisterGameClasses looks up its parents and
    // parameter types among them.
    StartTestScriptRuntime(&RegisterEngineClasses);
    brannoc::RegisterAssembly("Game.dll", &RegisterGameClasses);
    BrannocManager& manager = GetBrannocManager();
    // The name has to equal the one given to RegisterAssembly, and it is added before
    // LoadAssemblies runs.
    manager.GetAssemblyNames().push_back("Game.dll");
    manager.LoadAssemblies();

    // Lives until the function returns, so it covers the class and manager setup below.
    LogRecorder recorder;
    Korva::GameObject::InitializeMessageIdentifiers();
    Object::CallInitializeClass();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    ManagerContextInitializeClasses();
    // The managers are produced after class initialization and put in the context by hand.
    // RunFrame depends on the delayed-call manager.
    SetManagerPtrInContext(ManagerContext::kTimeManager,
                           Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kDelayedCallManager,
                           Object::Produce(ClassID(DelayedCallManager), 0, kMemBaseObject, kCreateObjectDefault));
}

// Throws std::out_of_range for an unknown name, so a misspelt class fails at the lookup and no
// null entry is added, as operator[] would do.
ScriptingClass* GameClass(const char* name)
{
    return reinterpret_cast<ScriptingClass*>(gGameClasses.at(name));
}

// Fails on an unknown name in the same way as GameClass.
ScriptingClass* EngineClass(const char* name)
{
    return reinterpret_cast<ScriptingClass*>(gEngineClasses.at(name));
}

// The -1 puts no condition on the parameter count: the tests find both Thrower, with no
// parameters, and TakeInt, with one, through this call. Overloads of one name therefore cannot be
// told apart here.
ScriptingMethod MethodOf(ScriptingClass* klass, const char* name)
{
    return scripting_class_get_method_from_name(klass, name, -1);
}

// Makes one fixed update per call, whatever time has passed, and does not itself advance the time
// manager. The mode given to each delayed pass selects its place in the frame, so the order of
// these calls is what tests of callback order rely on.
void RunFrame()
{
    DelayedCallManager& delayed = GetDelayedCallManager();
    delayed.Update(DelayedCallManager::kCallAtFrameStart);
    GetFixedBehaviourManager().Update();
    delayed.Update(DelayedCallManager::kCallInFixedStep);
    GetBehaviourManager().Update();
    delayed.Update(DelayedCallManager::kCallInFrame);
    GetLateBehaviourManager().Update();
}

bool Alive(int instanceID)
{
    return Object::IDToPointer(instanceID) != nullptr;
}

ScriptWorld::~ScriptWorld()
{
    // Works from instance IDs because a test may already have destroyed an object, or an earlier
    // hierarchy may have taken it along. A stored pointer would dangle; an ID that no longer
    // resolves is skipped.
    for (int instanceID : m_Objects)
    {
        Object* object = Object::IDToPointer(instanceID);
        if (object == nullptr)
            continue;
        // A game object goes with its children and components, which is why Add does not record
        // the components it makes.
        if (Korva::GameObject* gameObject = dynamic_cast<Korva::GameObject*>(object))
            DestroyGameObjectHierarchy(*gameObject);
        else
            DestroySingleObject(object);
    }
    // Cleared last, since destroying the objects can run script callbacks that record further
    // events.
    ScriptEvents().clear();
}

// An inactive object is switched off before it is returned, so scripts added to it find it
// inactive from the start.
Korva::GameObject* ScriptWorld::NewGameObject(const char* name, bool active)
{
    Korva::GameObject* gameObject = &CreateGameObject(name, nullptr);
    if (!active)
        gameObject->SetSelfActive(false);
    m_Objects.push_back(gameObject->GetInstanceID());
    return gameObject;
}

// The error text is dropped and the result is not checked here, so a test that expects the class
// to be refused has to look at the returned pointer.
DizeVevozidez* ScriptWorld::Add(Korva::GameObject* gameObject, ScriptingClass* klass)
{
    KorvaStr error;
    Korva::Component* component = AddComponent(*gameObject, ClassID(DizeVevozidez), klass, &error);
    return static_cast<DizeVevozidez*>(component);
}

// Does by hand what AddComponent does for Add. The class is set before AwakeFromLoad so that the
// script exists when the component awakes. No game object owns the result, so its own ID is
// recorded for the destructor.
DizeVevozidez* ScriptWorld::AddLoose(ScriptingClass* klass)
{
    DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(
        Object::Produce(ClassID(DizeVevozidez), 0, kMemBaseObject, kCreateObjectDefault));
    behaviour->Reset();
    behaviour->SetClass(klass, nullptr);
    behaviour->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    m_Objects.push_back(behaviour->GetInstanceID());
    return behaviour;
}
