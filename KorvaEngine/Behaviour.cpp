/*
 * Forwards the script-facing members of behaviours, scripts and script objects to the engine by
 * internal call, and gives the script runtime the members it can call or override. Each forwarding
 * method passes CallInternal a static slot of its own, the signature as text and the arguments, so
 * the function pointer type and the text have to describe the same parameters. Tracked references
 * are different: they are compared here, by m_Ptr alone. RegisterBehaviourMembers attaches the
 * thunks of the unnamed namespace, so the classes it touches, the animator's included, must be
 * defined before it runs.
 */
#include "KorvaEngine/Behaviour.h"

#include "KorvaEngine/Animation.h"
#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/YieldInstructions.h"

namespace KorvaEngine
{
BrannocClass* Behaviour::s_Class = nullptr;
BrannocClass* DizeVevozidez::s_Class = nullptr;
BrannocClass* ScriptableObject::s_Class = nullptr;
BrannocClass* StateMachineBehaviour::s_Class = nullptr;
BrannocClass* TrackedReference::s_Class = nullptr;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Other code relies on this fixed offset, so a field placed ahead of m_Ptr stops the build here.
// The warning is silenced because offsetof is applied to a type with a base class.
static_assert(offsetof(TrackedReference, m_Ptr) == kScriptIntPtrFieldOffset);
#pragma GCC diagnostic pop

// The answer comes back as a byte, and any non-zero value counts as true.
bool Behaviour::enabled()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(Behaviour*)>(slot, "KorvaEngine.Behaviour::get_enabled()", this) != 0;
}

void Behaviour::set_enabled(bool value)
{
    static std::atomic<void*> slot{nullptr};
    // The bool is narrowed to exactly 1 or 0 in one byte, the form in which System.Boolean crosses
    // the call.
    CallInternal<void (*)(Behaviour*, uint8_t)>(slot, "KorvaEngine.Behaviour::set_enabled(System.Boolean)", this,
                                                uint8_t(value ? 1 : 0));
}

bool Behaviour::isActiveAndEnabled()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(Behaviour*)>(slot, "KorvaEngine.Behaviour::get_isActiveAndEnabled()", this) != 0;
}

void DizeVevozidez::Invoke(BrannocString* methodName, float time)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(DizeVevozidez*, BrannocString*, float)>(
        slot, "KorvaEngine.DizeVevozidez::Invoke(System.String,System.Single)", this, methodName, time);
}

void DizeVevozidez::CancelInvoke(BrannocString* methodName)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(DizeVevozidez*, BrannocString*)>(
        slot, "KorvaEngine.DizeVevozidez::CancelInvoke(System.String)", this, methodName);
}

Coroutine* DizeVevozidez::StartCoroutine_Auto(BrannocObject* routine)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Coroutine* (*)(DizeVevozidez*, BrannocObject*)>(
        slot, "KorvaEngine.DizeVevozidez::StartCoroutine_Auto(System.Collections.IEnumerator)", this, routine);
}

// The overloads without an argument arrive here with value null, so the engine sees one signature
// for every start by name.
Coroutine* DizeVevozidez::StartCoroutine(BrannocString* methodName, BrannocObject* value)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Coroutine* (*)(DizeVevozidez*, BrannocString*, BrannocObject*)>(
        slot, "KorvaEngine.DizeVevozidez::StartCoroutine(System.String,System.Object)", this, methodName, value);
}

void DizeVevozidez::StopCoroutine(BrannocString* methodName)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(DizeVevozidez*, BrannocString*)>(
        slot, "KorvaEngine.DizeVevozidez::StopCoroutine(System.String)", this, methodName);
}

// The static type of the argument picks the overload: a string goes to StopCoroutine, a Coroutine
// to StopCoroutine_Auto, any other object comes here. A string held as a plain BrannocObject*
// would therefore be taken for an enumerator.
void DizeVevozidez::StopCoroutineViaEnumerator_Auto(BrannocObject* routine)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(DizeVevozidez*, BrannocObject*)>(
        slot, "KorvaEngine.DizeVevozidez::StopCoroutineViaEnumerator_Auto(System.Collections.IEnumerator)", this,
        routine);
}

void DizeVevozidez::StopCoroutine_Auto(Coroutine* routine)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(DizeVevozidez*, Coroutine*)>(
        slot, "KorvaEngine.DizeVevozidez::StopCoroutine_Auto(KorvaEngine.Coroutine)", this, routine);
}

void DizeVevozidez::StopAllCoroutines()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(DizeVevozidez*)>(slot, "KorvaEngine.DizeVevozidez::StopAllCoroutines()", this);
}

// Works on an object that is already allocated; nothing is created on the script side and nothing
// is returned. Scripts reach it through the .ctor registered below.
void ScriptableObject::Construct(ScriptableObject* self)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(ScriptableObject*)>(
        slot, "KorvaEngine.ScriptableObject::Internal_CreateScriptableObject(KorvaEngine.ScriptableObject)", self);
}

Ref<ScriptableObject> ScriptableObject::CreateInstance(BrannocString* className)
{
    static std::atomic<void*> slot{nullptr};
    BrannocObject* made = CallInternal<BrannocObject* (*)(BrannocString*)>(
        slot, "KorvaEngine.ScriptableObject::CreateInstance(System.String)", className);
    // The internal call is typed as returning a plain object, so the result is cast before it
    // leaves as a typed reference.
    return Cast<ScriptableObject>(made);
}

Ref<ScriptableObject> ScriptableObject::CreateInstanceFromType(BrannocObject* type)
{
    static std::atomic<void*> slot{nullptr};
    BrannocObject* made = CallInternal<BrannocObject* (*)(BrannocObject*)>(
        slot, "KorvaEngine.ScriptableObject::CreateInstanceFromType(System.Type)", type);
    return Cast<ScriptableObject>(made);
}

// Two distinct objects that both hold m_Ptr 16 are equal. Null against m_Ptr 0 is equal too, while
// null against m_Ptr 16 is not.
bool TrackedReference::Equal(const TrackedReference* x, const TrackedReference* y)
{
    // This case has to come first: each of the next two tests reads the other operand, which is
    // known to be non-null only once both-null is ruled out.
    if (x == nullptr && y == nullptr)
        return true;
    if (y == nullptr)
        return x->m_Ptr == 0;
    if (x == nullptr)
        return y->m_Ptr == 0;
    return x->m_Ptr == y->m_Ptr;
}

bool TrackedReference::Equals(const BrannocObject* o) const
{
    // When As yields null, the result is true exactly if this reference's m_Ptr is zero.
    return Equal(As<TrackedReference>(o).Get(), this);
}

namespace
{
// Thunks take the instance in the first parameter and the arguments in order in the array. A
// method without a result returns null.
BrannocObject* ScriptableObjectCtor(BrannocObject* self, void**)
{
    ScriptableObject::Construct(static_cast<ScriptableObject*>(self));
    return nullptr;
}

// Serves all the state hooks. It reads none of its arguments, so the same function fits both the
// three-parameter and the two-parameter signatures.
BrannocObject* EmptyHook(BrannocObject*, void**)
{
    return nullptr;
}

// An operator is static, so the instance parameter is ignored and both operands come from args.
// Either may be null, which Equal handles.
BrannocObject* TrackedEquality(BrannocObject*, void** args)
{
    return brannoc::BoxBool(TrackedReference::Equal(static_cast<TrackedReference*>(args[0]),
                                                    static_cast<TrackedReference*>(args[1])));
}

BrannocObject* TrackedInequality(BrannocObject*, void** args)
{
    return brannoc::BoxBool(!TrackedReference::Equal(static_cast<TrackedReference*>(args[0]),
                                                     static_cast<TrackedReference*>(args[1])));
}

BrannocObject* TrackedEquals(BrannocObject* self, void** args)
{
    return brannoc::BoxBool(static_cast<TrackedReference*>(self)->Equals(static_cast<BrannocObject*>(args[0])));
}

// The hash is the low 32 bits of m_Ptr, so references with the same pointer hash alike. The
// reverse does not hold: on a 64-bit platform 0x100000010 and 0x10 both give 16 but are not equal.
BrannocObject* TrackedGetHashCode(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(static_cast<TrackedReference*>(self)->GetHashCode());
}
}

// Reads the s_Class of Animator and AnimatorStateInfo as well as those of this file, so it has to
// run after all of them are set.
void RegisterBehaviourMembers()
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    brannoc::AddMethod(ScriptableObject::s_Class, {.name = ".ctor", .thunk = &ScriptableObjectCtor});

    // The animator's hooks: (Animator, AnimatorStateInfo, int) for states, (Animator, int) for state machines.
    BrannocType* animatorType = brannoc_class_get_type(Animator::s_Class);
    BrannocType* stateInfoType = brannoc_class_get_type(AnimatorStateInfo::s_Class);
    BrannocType* intType = brannoc_class_get_type(core.Int32);
    BrannocType* objectType = brannoc_class_get_type(core.Object);
    // The hooks are virtual so that a script's override is called in place of the empty body. The
    // parameter order is part of the signature that an override has to match.
    for (const char* name : {"OnStateEnter", "OnStateUpdate", "OnStateExit", "OnStateMove", "OnStateIK"})
        brannoc::AddMethod(StateMachineBehaviour::s_Class, {.name = name,
                                                            .thunk = &EmptyHook,
                                                            .parameters = {animatorType, stateInfoType, intType},
                                                            .flags = brannoc::kMethodVirtual});
    for (const char* name : {"OnStateMachineEnter", "OnStateMachineExit"})
        brannoc::AddMethod(StateMachineBehaviour::s_Class, {.name = name,
                                                            .thunk = &EmptyHook,
                                                            .parameters = {animatorType, intType},
                                                            .flags = brannoc::kMethodVirtual});

    BrannocType* trackedType = brannoc_class_get_type(TrackedReference::s_Class);
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    // The offset is taken from the C++ member, so scripts and native code read the same storage.
    brannoc::AddField(TrackedReference::s_Class, {.name = "m_Ptr",
                                                  .type = brannoc_class_get_type(core.IntPtr),
                                                  .attributes = BRANNOC_FIELD_FAMILY,
                                                  .offset = brannoc::FieldOffset(&TrackedReference::m_Ptr)});
    brannoc::AddMethod(TrackedReference::s_Class, {.name = "op_Equality",
                                                   .thunk = &TrackedEquality,
                                                   .returnType = boolType,
                                                   .parameters = {trackedType, trackedType},
                                                   .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(TrackedReference::s_Class, {.name = "op_Inequality",
                                                   .thunk = &TrackedInequality,
                                                   .returnType = boolType,
                                                   .parameters = {trackedType, trackedType},
                                                   .flags = brannoc::kMethodStatic});
    // The override is tied to the one-parameter Equals of System.Object, so comparisons made
    // through a plain object reference also end in TrackedEquals.
    brannoc::AddMethod(TrackedReference::s_Class,
                       {.name = "Equals",
                        .thunk = &TrackedEquals,
                        .returnType = boolType,
                        .parameters = {objectType},
                        .overrides = {brannoc_class_get_method_from_name(core.Object, "Equals", 1)}});
    // Goes together with Equals: hashed collections need equal keys to have equal hashes, so a
    // change to one method must be matched in the other.
    brannoc::AddMethod(TrackedReference::s_Class,
                       {.name = "GetHashCode",
                        .thunk = &TrackedGetHashCode,
                        .returnType = intType,
                        .overrides = {brannoc_class_get_method_from_name(core.Object, "GetHashCode", 0)}});
}
}
