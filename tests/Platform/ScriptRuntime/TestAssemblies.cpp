/*
 * Builds two small script assemblies from C++ structs and native thunks and starts the runtime on
 * them. StartRuntime registers the position binding and both assemblies, then initialises the
 * runtime. The two Register functions describe classes, fields and methods and record the pointers
 * in gClasses, which tests and thunks read later. Thunks receive the object and an argument array,
 * in which a value type arrives as a pointer to the value and a reference as itself; a method
 * without a result returns null.
 */
#include "TestAssemblies.h"

#include <stdexcept>

#include "Platform/ScriptRuntime/ScriptCoroutine.h"

#if defined(__SANITIZE_ADDRESS__)
// Fake stacks would hide stack references from the collector.
extern "C" const char* __asan_default_options()
{
    return "detect_stack_use_after_return=0";
}
#endif

namespace testscripts
{

// Storage behind Player.s_Instance. The field is defined with this address, so a store from C++
// sets the script's static field, and the collector has to treat it as a root.
Player* gStaticPlayer = nullptr;
int gPositionBindingCalls = 0;

namespace
{
// All null until registration has run; StartRuntime hands out a reference to this same object.
TestClasses gClasses{};

BrannocType* T(BrannocClass* klass)
{
    return brannoc_class_get_type(klass);
}

// EXPECT is used because the ASSERT macros cannot return from a function with a result. A failed
// definition is reported and the null goes on to the caller.
BrannocClass* Define(BrannocImage* image, brannoc::ClassDesc desc)
{
    BrannocClass* klass = brannoc::DefineClass(image, desc);
    EXPECT_NE(klass, nullptr) << desc.name;
    return klass;
}

// The offset must match the C++ struct: the runtime goes by this number, while thunks reach the
// same memory directly through the struct's members.
BrannocClassField* Field(BrannocClass* klass, const char* name, BrannocType* type, size_t offset,
                         uint32_t attributes = BRANNOC_FIELD_PUBLIC)
{
    BrannocClassField* field = brannoc::AddField(klass, {.name = name, .type = type, .attributes = attributes, .offset = offset});
    EXPECT_NE(field, nullptr) << name;
    return field;
}

BrannocMethod* Method(BrannocClass* klass, brannoc::MethodDesc desc)
{
    BrannocMethod* method = brannoc::AddMethod(klass, desc);
    EXPECT_NE(method, nullptr) << desc.name;
    return method;
}

Player* AsPlayer(BrannocObject* object)
{
    return static_cast<Player*>(object);
}

// Binding of "KorvaEngine.Transform::INTERNAL_get_position": reads the player's position; a negative score
// raises into the calling script.
void PositionBinding(BrannocObject* self, Vector3* out)
{
    // Counted before the check, so calls that raise are counted too.
    ++gPositionBindingCalls;
    if (AsPlayer(self)->score < 0)
        brannoc::RaiseNew("System", "ArgumentException", "negative score");
    *out = AsPlayer(self)->position;
}

BrannocObject* PlayerCtor(BrannocObject* self, void**)
{
    AsPlayer(self)->speed = 1.5f;
    return nullptr;
}

BrannocObject* PlayerUpdate(BrannocObject* self, void**)
{
    AsPlayer(self)->score += 1;
    return nullptr;
}

BrannocObject* PlayerAdd(BrannocObject* self, void** args)
{
    // With score 10 and argument 5 this boxes 15.
    return brannoc::BoxInt32(AsPlayer(self)->score + *static_cast<int32_t*>(args[0]));
}

BrannocObject* PlayerScale(BrannocObject* self, void** args)
{
    return brannoc::BoxSingle(AsPlayer(self)->speed * *static_cast<float*>(args[0]));
}

BrannocObject* PlayerSetName(BrannocObject* self, void** args)
{
    AsPlayer(self)->playerName = static_cast<BrannocString*>(args[0]);
    return nullptr;
}

BrannocObject* PlayerThrow(BrannocObject*, void**)
{
    // The raise does not come back, which is why no return follows.
    brannoc_raise_exception(brannoc_exception_from_name_msg(gClasses.engine, "KorvaEngine", "KorvaException", "bad move"));
}

BrannocObject* PlayerCallBinding(BrannocObject* self, void**)
{
    // Static, so one slot serves all calls and an address stored in it outlives this one.
    static std::atomic<void*> slot{nullptr};
    typedef void (*PositionGetter)(BrannocObject*, Vector3*);
    PositionGetter getter = reinterpret_cast<PositionGetter>(
        brannoc::ResolveInternalCall(slot, "KorvaEngine.Transform::INTERNAL_get_position(KorvaEngine.Vector3&)"));
    Vector3 position{};
    // The binding runs as a plain function call. When it raises for a negative score, the
    // exception leaves this thunk too and nothing is boxed.
    getter(self, &position);
    return brannoc::Box(gClasses.Vector3, position);
}

BrannocObject* PlayerInvokeNested(BrannocObject* self, void**)
{
    BrannocObject* exception = nullptr;
    // The last argument receives the exception, so it can be examined here instead of leaving the
    // call. True means that there was no result and that the exception's class is exactly
    // KorvaException.
    BrannocObject* result = brannoc_runtime_invoke(MethodOf(gClasses.Player, "Throw", 0), self, nullptr, &exception);
    return brannoc::BoxBool(result == nullptr && exception != nullptr && exception->klass == gClasses.KorvaException);
}

BrannocObject* PlayerThrowNative(BrannocObject*, void**)
{
    // A C++ exception that is not a script exception, for the path where native code fails inside
    // a thunk.
    throw std::runtime_error("native failure");
}

BrannocObject* PlayerGetPosition(BrannocObject* self, void**)
{
    return brannoc::Box(gClasses.Vector3, AsPlayer(self)->position);
}

BrannocObject* PlayerCount(BrannocObject*, void**)
{
    return brannoc::BoxInt32(42);
}

// The score rises before each yield, so Walk(3) yields 0, 1 and 2 and has added 3 by the third
// step. Zero or negative steps yield nothing. Between steps self is held by the coroutine frame.
brannoc::ScriptIterator WalkBody(Player* self, int32_t steps)
{
    for (int32_t i = 0; i < steps; ++i)
    {
        self->score += 1;
        co_yield brannoc::BoxInt32(i);
    }
}

BrannocObject* PlayerWalk(BrannocObject* self, void** args)
{
    // The step count is copied into the coroutine, so the argument array need not outlive this
    // call.
    return WalkBody(AsPlayer(self), *static_cast<int32_t*>(args[0])).GetEnumerator();
}

brannoc::ScriptIterator StumbleBody()
{
    // The first step succeeds and the second raises, so the failure comes from resuming the
    // coroutine and not from calling Stumble.
    co_yield nullptr;
    brannoc::RaiseNew("System", "InvalidOperationException", "stumbled");
}

BrannocObject* PlayerStumble(BrannocObject*, void**)
{
    return StumbleBody().GetEnumerator();
}

// The three Describe thunks return different texts, so the result tells which override a virtual
// call reached.
BrannocObject* ActorDescribe(BrannocObject*, void**)
{
    return brannoc::NewString("actor");
}

BrannocObject* PlayerDescribe(BrannocObject*, void**)
{
    return brannoc::NewString("player");
}

BrannocObject* EnemyDescribe(BrannocObject*, void**)
{
    return brannoc::NewString("enemy");
}

BrannocObject* PlayerScore(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(AsPlayer(self)->score);
}

BrannocObject* BagCtor(BrannocObject* self, void**)
{
    // Constructs the container in the memory of an existing object. This has to run before the
    // first push_back, so code that creates a Bag natively must run the script constructor first.
    new (&static_cast<Bag*>(self)->contents) brannoc::GCVector<BrannocObject*>();
    return nullptr;
}

BrannocObject* BagAdd(BrannocObject* self, void** args)
{
    static_cast<Bag*>(self)->contents.push_back(static_cast<BrannocObject*>(args[0]));
    return nullptr;
}

// No field is described for the container, so this visitor is how the references in it get
// reported. An item left out could be collected while the bag still holds it.
void BagVisit(BrannocObject* self, brannoc::ReferenceSink sink, void* context)
{
    for (BrannocObject* item : static_cast<Bag*>(self)->contents)
        sink(item, context);
}

void RegisterEngineAssembly(BrannocImage* image)
{
    using brannoc::FieldOffset;
    const brannoc::CoreLibrary& core = brannoc::Core();
    TestClasses& c = gClasses;
    c.engine = image;
    c.Object = Define(image, {.nameSpace = "KorvaEngine", .name = "Object", .size = sizeof(EngineObject)});
    Field(c.Object, "m_InstanceID", T(core.Int32), FieldOffset(&EngineObject::m_InstanceID), BRANNOC_FIELD_PRIVATE);
    Field(c.Object, "m_CachedPtr", T(core.IntPtr), FieldOffset(&EngineObject::m_CachedPtr), BRANNOC_FIELD_PRIVATE);
    c.Component = Define(image, {.nameSpace = "KorvaEngine", .name = "Component", .parent = c.Object});
    c.Behaviour = Define(image, {.nameSpace = "KorvaEngine", .name = "DizeVevozidez", .parent = c.Component});
    c.GUIStyle = Define(image, {.nameSpace = "KorvaEngine", .name = "GUIStyle", .size = sizeof(NativeHolder)});
    Field(c.GUIStyle, "m_Ptr", T(core.IntPtr), FieldOffset(&NativeHolder::m_Ptr));
    c.Vector3 = Define(image, {.nameSpace = "KorvaEngine", .name = "Vector3", .flags = brannoc::kClassValueType,
                               .size = sizeof(Vector3)});
    // offsetof is enough for this plain struct. The classes derive from a base that has data too,
    // so their offsets are taken from member pointers through FieldOffset.
    Field(c.Vector3, "x", T(core.Single), offsetof(Vector3, x));
    Field(c.Vector3, "y", T(core.Single), offsetof(Vector3, y));
    Field(c.Vector3, "z", T(core.Single), offsetof(Vector3, z));
    c.HideFlags = Define(image, {.nameSpace = "KorvaEngine", .name = "HideFlags", .flags = brannoc::kClassEnum,
                                 .enumBase = core.Int32});
    c.KorvaException = Define(image, {.nameSpace = "KorvaEngine", .name = "KorvaException", .parent = core.Exception,
                                      .flags = brannoc::kClassSerializable, .size = sizeof(KorvaExceptionObject)});
    Field(c.KorvaException, "korvaStackTrace", T(core.String), FieldOffset(&KorvaExceptionObject::korvaStackTrace),
          BRANNOC_FIELD_PRIVATE);
    c.SerializeField = Define(image, {.nameSpace = "KorvaEngine", .name = "SerializeField", .parent = core.Attribute});
}

// Reads Behaviour, Object, Vector3, HideFlags and SerializeField from gClasses, so
// RegisterEngineAssembly must have run before. Within the function, bases, interfaces and field
// types are likewise defined ahead of the classes that use them.
void RegisterGameAssembly(BrannocImage* image)
{
    using brannoc::FieldOffset;
    const brannoc::CoreLibrary& core = brannoc::Core();
    TestClasses& c = gClasses;
    c.game = image;
    c.IScorer = Define(image, {.name = "IScorer", .flags = brannoc::kClassInterface});
    // No thunk: the interface only declares the method, and Player's Score implements it through
    // its overrides list.
    c.IScorer_Score = Method(c.IScorer, {.name = "Score", .returnType = T(core.Int32)});
    c.Actor = Define(image, {.name = "Actor", .parent = c.Behaviour, .flags = brannoc::kClassAbstract});
    c.Actor_Describe = Method(c.Actor, {.name = "Describe", .thunk = &ActorDescribe, .returnType = T(core.String),
                                        .flags = brannoc::kMethodVirtual});
    // Hit lies inline in Player, so its label is a reference inside a value inside an object, and
    // the collector has to follow it there.
    c.Hit = Define(image, {.name = "Hit", .flags = brannoc::kClassValueType, .size = sizeof(Hit)});
    Field(c.Hit, "label", T(core.String), offsetof(Hit, label));
    Field(c.Hit, "distance", T(core.Single), offsetof(Hit, distance));

    c.Player = Define(image, {.name = "Player", .parent = c.Actor, .interfaces = {c.IScorer},
                              .flags = brannoc::kClassSerializable, .size = sizeof(Player)});
    BrannocClassField* score = Field(c.Player, "score", T(core.Int32), FieldOffset(&Player::score));
    brannoc::AddAttribute(score, c.SerializeField);
    Field(c.Player, "speed", T(core.Single), FieldOffset(&Player::speed));
    Field(c.Player, "playerName", T(core.String), FieldOffset(&Player::playerName));
    Field(c.Player, "position", T(c.Vector3), FieldOffset(&Player::position));
    Field(c.Player, "lastHit", T(c.Hit), FieldOffset(&Player::lastHit));
    Field(c.Player, "items", T(brannoc_array_class_get(c.Object, 1)), FieldOffset(&Player::items));
    Field(c.Player, "scores", T(brannoc::GenericListClass(core.Int32)), FieldOffset(&Player::scores));
    Field(c.Player, "target", T(c.Object), FieldOffset(&Player::target), BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_NOT_SERIALIZED);
    Field(c.Player, "flags", T(c.HideFlags), FieldOffset(&Player::flags));
    c.Player_s_Instance = brannoc::AddField(c.Player, {.name = "s_Instance", .type = T(c.Player),
                                                      .attributes = BRANNOC_FIELD_PUBLIC | BRANNOC_FIELD_STATIC,
                                                      .staticAddress = &gStaticPlayer});

    Method(c.Player, {.name = ".ctor", .thunk = &PlayerCtor});
    BrannocMethod* update = Method(c.Player, {.name = "Update", .thunk = &PlayerUpdate});
    brannoc::AddAttribute(update, c.SerializeField);
    Method(c.Player, {.name = "Add", .thunk = &PlayerAdd, .returnType = T(core.Int32), .parameters = {T(core.Int32)}});
    Method(c.Player, {.name = "Scale", .thunk = &PlayerScale, .returnType = T(core.Single), .parameters = {T(core.Single)}});
    Method(c.Player, {.name = "SetName", .thunk = &PlayerSetName, .parameters = {T(core.String)}});
    Method(c.Player, {.name = "Throw", .thunk = &PlayerThrow});
    Method(c.Player, {.name = "CallBinding", .thunk = &PlayerCallBinding, .returnType = T(c.Vector3)});
    Method(c.Player, {.name = "InvokeNested", .thunk = &PlayerInvokeNested, .returnType = T(core.Boolean)});
    Method(c.Player, {.name = "ThrowNative", .thunk = &PlayerThrowNative});
    Method(c.Player, {.name = "GetPosition", .thunk = &PlayerGetPosition, .returnType = T(c.Vector3)});
    Method(c.Player, {.name = "Count", .thunk = &PlayerCount, .returnType = T(core.Int32), .flags = brannoc::kMethodStatic});
    Method(c.Player, {.name = "Walk", .thunk = &PlayerWalk, .returnType = T(core.IEnumerator), .parameters = {T(core.Int32)}});
    Method(c.Player, {.name = "Stumble", .thunk = &PlayerStumble, .returnType = T(core.IEnumerator)});
    // Generic and without a thunk: there is a method to look up, but no native code behind it.
    Method(c.Player, {.name = "Find", .returnType = T(core.Object), .flags = brannoc::kMethodGeneric});
    c.Player_Describe = Method(c.Player, {.name = "Describe", .thunk = &PlayerDescribe, .returnType = T(core.String),
                                          .overrides = {c.Actor_Describe}});
    c.Player_Score = Method(c.Player, {.name = "Score", .thunk = &PlayerScore, .returnType = T(core.Int32),
                                       .overrides = {c.IScorer_Score}});

    c.Enemy = Define(image, {.name = "Enemy", .parent = c.Player});
    // Overrides Player's method, which itself overrides Actor's, so a virtual call through
    // Actor_Describe on an Enemy has two links to follow.
    Method(c.Enemy, {.name = "Describe", .thunk = &EnemyDescribe, .returnType = T(core.String),
                     .overrides = {c.Player_Describe}});

    c.Bag = Define(image, {.name = "Bag", .size = sizeof(Bag), .referenceVisitor = &BagVisit});
    Method(c.Bag, {.name = ".ctor", .thunk = &BagCtor});
    Method(c.Bag, {.name = "Add", .thunk = &BagAdd, .parameters = {T(core.Object)}});
}
} // namespace

BrannocMethod* MethodOf(BrannocClass* klass, const char* name, int paramCount)
{
    BrannocMethod* method = brannoc_class_get_method_from_name(klass, name, paramCount);
    EXPECT_NE(method, nullptr) << name;
    return method;
}

const TestClasses& StartRuntime()
{
    static bool started = false;
    if (!started)
    {
        // Set before the work below, so a nested call during start-up returns gClasses at once
        // instead of starting again. The flag is a plain bool: the first call has to finish before
        // other threads call in, which the fixture's SetUp takes care of.
        started = true;
        // Registered by name alone, while PlayerCallBinding asks for the name with its parameter
        // list; the lookup has to bring the two together.
        brannoc_add_internal_call("KorvaEngine.Transform::INTERNAL_get_position",
                                  reinterpret_cast<const void*>(&PositionBinding));
        brannoc::RegisterAssembly("KorvaEngine.dll", &RegisterEngineAssembly);
        brannoc::RegisterAssembly("Assembly-Game.dll", &RegisterGameAssembly);
        EXPECT_NE(brannoc_init("Brannoc Root Domain"), nullptr);
    }
    return gClasses;
}

} // namespace testscripts
