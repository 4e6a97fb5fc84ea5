/*
 * Connects the script-side animation types to the engine. Compile-time checks first pin the memory
 * layout of the records that cross the boundary, because the engine reads and writes them as raw
 * bytes. The curve and animator methods then forward to engine functions found by their signature
 * text, while name tests and event accessors work on data already held in the records.
 * RegisterAnimation finally describes the types to the script runtime with the offsets of the C++
 * fields, and must run before anything here creates an object or array.
 */
#include "KorvaEngine/Animation.h"

#include <cstddef>
#include <cstring>

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/InternalCall.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Math/AnimationCurve.h"

namespace KorvaEngine
{
// The engine copies these records as they are. Script objects are not standard-layout (their header is a base),
// but the compiler lays them out as plain structs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(Keyframe) == 16 && sizeof(Keyframe) == sizeof(KeyframeTpl<float>), "Keyframe layout");
// Equal sizes alone would let two floats trade places unnoticed, so each field's offset is
// compared as well.
static_assert(offsetof(Keyframe, m_Time) == offsetof(KeyframeTpl<float>, time) &&
                  offsetof(Keyframe, m_Value) == offsetof(KeyframeTpl<float>, value) &&
                  offsetof(Keyframe, m_InTangent) == offsetof(KeyframeTpl<float>, inSlope) &&
                  offsetof(Keyframe, m_OutTangent) == offsetof(KeyframeTpl<float>, outSlope),
              "Keyframe field order");
// Nothing may be declared before m_Ptr, as it has to be the first thing after the object header.
static_assert(offsetof(AnimationCurve, m_Ptr) == kScriptObjectHeaderSize, "m_Ptr follows the object header");
// Seven fields of four bytes each give 28. Only the size is compared with the engine's struct, so
// reordering fields of equal size would pass this check and still mix up the values.
static_assert(sizeof(AnimatorStateInfo) == 28 && sizeof(AnimatorStateInfo) == sizeof(::AnimatorStateInfo),
              "AnimatorStateInfo layout");
// Four four-byte fields fill bytes 0 to 15, the one-byte m_AnyState sits at 16, and three bytes of
// padding put m_TransitionType at 20, for 24 in all.
static_assert(sizeof(AnimatorTransitionInfo) == 24 && offsetof(AnimatorTransitionInfo, m_AnyState) == 16 &&
                  offsetof(AnimatorTransitionInfo, m_TransitionType) == 20,
              "AnimatorTransitionInfo layout");
// A four-byte clip id and a four-byte weight.
static_assert(sizeof(AnimatorClipInfo) == 8 && sizeof(AnimatorClipInfo) == sizeof(BrannocAnimatorClipInfo),
              "AnimatorClipInfo layout");
// The engine writes the fields after the header as one BrannocAnimationEvent.
#define KORVA_EVENT_FIELD(SCRIPT, ENGINE) \
    static_assert(offsetof(AnimationEvent, SCRIPT) == kScriptObjectHeaderSize + offsetof(BrannocAnimationEvent, ENGINE), \
                  "AnimationEvent field " #SCRIPT)
// Each line demands that the script field's offset, less the object header, equals the engine
// field's offset. With a header of 16 bytes, for example, a field at 40 in the object would have
// to be at 24 in the record. A new field needs its own line here.
KORVA_EVENT_FIELD(m_Time, m_Time);
KORVA_EVENT_FIELD(m_FunctionName, m_FunctionName);
KORVA_EVENT_FIELD(m_StringParameter, m_StringParameter);
KORVA_EVENT_FIELD(m_ObjectReferenceParameter, m_ObjectReferenceParameter);
KORVA_EVENT_FIELD(m_FloatParameter, m_FloatParameter);
KORVA_EVENT_FIELD(m_IntParameter, m_IntParameter);
KORVA_EVENT_FIELD(m_MessageOptions, m_MessageOptions);
KORVA_EVENT_FIELD(m_Source, m_Source);
KORVA_EVENT_FIELD(m_StateSender, m_StateSender);
KORVA_EVENT_FIELD(m_AnimatorStateInfo, m_AnimatorStateInfo);
KORVA_EVENT_FIELD(m_AnimatorClipInfo, m_AnimatorClipInfo);
#undef KORVA_EVENT_FIELD
// The total size also has to agree, which catches a field added at the end of one side only.
static_assert(sizeof(AnimationEvent) == kScriptObjectHeaderSize + sizeof(BrannocAnimationEvent),
              "AnimationEvent size");
#pragma GCC diagnostic pop

// These stay null until RegisterAnimation sets them, and the New functions below depend on them.
BrannocClass* Keyframe::s_Class = nullptr;
BrannocClass* AnimationCurve::s_Class = nullptr;
BrannocClass* AnimationState::s_Class = nullptr;
BrannocClass* AnimatorStateInfo::s_Class = nullptr;
BrannocClass* AnimatorTransitionInfo::s_Class = nullptr;
BrannocClass* AnimatorClipInfo::s_Class = nullptr;
BrannocClass* AnimationEvent::s_Class = nullptr;
BrannocClass* Animator::s_Class = nullptr;
BrannocClass* HumanLimit::s_Class = nullptr;
BrannocClass* HumanBone::s_Class = nullptr;

// AnimationCurve

AnimationCurve* AnimationCurve::New(BrannocArray* keys)
{
    // Allocation and Init belong together: a curve allocated without Init has not been given its
    // keys by the engine.
    AnimationCurve* self = brannoc::New<AnimationCurve>(s_Class);
    self->Init(keys);
    return self;
}

BrannocArray* AnimationCurve::NewKeyArray(const Keyframe* keys, uintptr_t count)
{
    // Keyframe is a value type, so the array holds the records themselves one after another, not
    // references to them. A count of zero gives an empty array and never reads keys.
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), Keyframe::s_Class, count);
    // A plain byte copy is enough because a Keyframe is four floats and holds no object references
    // the collector would need to know about.
    for (uintptr_t i = 0; i < count; ++i)
        std::memcpy(brannoc_array_addr_with_size(array, sizeof(Keyframe), i), &keys[i], sizeof(Keyframe));
    return array;
}

void AnimationCurve::Init(BrannocArray* keys)
{
    // The pattern of every engine call here: a static slot that belongs to this one signature and
    // is kept between calls, the function's C++ type, and its full name. The compiler cannot
    // compare the type with the text, so a change to one must be made to the other. Instance
    // methods pass the object first, ahead of the parameters listed in the text.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(AnimationCurve*, BrannocArray*)>(
        slot, "KorvaEngine.AnimationCurve::Init(KorvaEngine.Keyframe[])", this, keys);
}

float AnimationCurve::Evaluate(float time)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)(AnimationCurve*, float)>(
        slot, "KorvaEngine.AnimationCurve::Evaluate(System.Single)", this, time);
}

Keyframe AnimationCurve::GetKey_Internal(int32_t index)
{
    static std::atomic<void*> slot{nullptr};
    // The key comes back by value as a 16-byte record, which relies on the Keyframe layout checked
    // above.
    return CallInternal<Keyframe (*)(AnimationCurve*, int32_t)>(
        slot, "KorvaEngine.AnimationCurve::GetKey_Internal(System.Int32)", this, index);
}

int32_t AnimationCurve::length()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(AnimationCurve*)>(slot, "KorvaEngine.AnimationCurve::get_length()", this);
}

void AnimationCurve::Cleanup()
{
    // Reached from Finalize when the collector disposes of the curve, so native code that drops a
    // curve does not have to call it.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(AnimationCurve*)>(slot, "KorvaEngine.AnimationCurve::Cleanup()", this);
}

// The runtime runs the base finaliser after this one returns or raises, then raises Cleanup's exception again.
void AnimationCurve::Finalize(BrannocObject* self)
{
    // Registered as the class's finaliser in RegisterAnimation, and static because the runtime
    // passes the object as a plain pointer.
    static_cast<AnimationCurve*>(self)->Cleanup();
}

// Name tests: every one hashes through Animator.StringToHash.

bool AnimatorStateInfo::IsName(BrannocString* name) const
{
    // Hashed once and compared with three stored hashes, so a state answers to its full path, its
    // name or its path. Only hashes are kept, which means that two texts with the same hash cannot
    // be told apart.
    const int32_t hash = Animator::StringToHash(name);
    return hash == m_FullPath || hash == m_Name || hash == m_Path;
}

bool AnimatorStateInfo::IsTag(BrannocString* tag) const
{
    return Animator::StringToHash(tag) == m_Tag;
}

bool AnimatorTransitionInfo::IsName(BrannocString* name) const
{
    // The second hash is computed only when the name does not match. The user name is not tried
    // here; IsUserName tests it separately.
    return Animator::StringToHash(name) == m_Name || Animator::StringToHash(name) == m_FullPath;
}

bool AnimatorTransitionInfo::IsUserName(BrannocString* name) const
{
    return Animator::StringToHash(name) == m_UserName;
}

// AnimationEvent

AnimationEvent* AnimationEvent::New()
{
    // Native code creates events here and scripts through the registered .ctor; both run
    // Construct, so they start with the same values.
    AnimationEvent* self = brannoc::New<AnimationEvent>(s_Class);
    Construct(self);
    return self;
}

void AnimationEvent::Construct(AnimationEvent* self)
{
    self->m_Time = 0.0f;
    // The texts start as empty strings, not null, so a handler can read them without a null test.
    self->m_FunctionName = brannoc::NewString("");
    self->m_StringParameter = brannoc::NewString("");
    self->m_ObjectReferenceParameter = nullptr;
    self->m_FloatParameter = 0.0f;
    self->m_IntParameter = 0;
    self->m_MessageOptions = 0;
    // Kept as a plain int32_t so the record has the engine's layout, while scripts see the field
    // as the AnimationEventSource enum.
    self->m_Source = int32_t(AnimationEventSource::NoSource);
    self->m_StateSender = nullptr;
    // The two nested records are cleared to zeros, so an event that no animator filled in holds no
    // leftover state or clip data.
    self->m_AnimatorStateInfo = AnimatorStateInfo{};
    self->m_AnimatorClipInfo = AnimatorClipInfo{};
}

AnimationState* AnimationEvent::animationState() const
{
    // A wrong source is only reported: the method logs the error and still returns the stored
    // value, which is null on an event fresh from Construct. Callers cannot take a normal return
    // as proof that the event came from an Animation component.
    if (!isFiredByLegacy())
        Debug::LogError(brannoc::NewString("AnimationEvent was not fired by Animation component, you shouldn't use "
                                           "AnimationEvent.animationState"));
    return m_StateSender;
}

AnimatorStateInfo AnimationEvent::animatorStateInfo() const
{
    // As in animationState, the error does not stop the call. The caller then gets a copy of
    // whatever the record holds, all zeros on a fresh event.
    if (!isFiredByAnimator())
        Debug::LogError(brannoc::NewString("AnimationEvent was not fired by Animator component, you shouldn't use "
                                           "AnimationEvent.animatorStateInfo"));
    return m_AnimatorStateInfo;
}

AnimatorClipInfo AnimationEvent::animatorClipInfo() const
{
    // The same rule for the clip record: logged, then returned as it stands.
    if (!isFiredByAnimator())
        Debug::LogError(brannoc::NewString("AnimationEvent was not fired by Animator component, you shouldn't use "
                                           "AnimationEvent.animatorClipInfo"));
    return m_AnimatorClipInfo;
}

// Animator

int32_t Animator::StringToHash(BrannocString* name)
{
    // A static engine function, so no object is passed. The name tests above rely on it giving the
    // same hash that the engine stored in the state and transition records.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(BrannocString*)>(slot, "KorvaEngine.Animator::StringToHash(System.String)", name);
}

void Animator::SetTriggerString(BrannocString* name)
{
    // The trigger is passed by its name, not by a hash from StringToHash.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Animator*, BrannocString*)>(slot, "KorvaEngine.Animator::SetTriggerString(System.String)",
                                                      this, name);
}

void Animator::ResetTriggerString(BrannocString* name)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Animator*, BrannocString*)>(
        slot, "KorvaEngine.Animator::ResetTriggerString(System.String)", this, name);
}

Ref<Object> Animator::runtimeAnimatorController()
{
    static std::atomic<void*> slot{nullptr};
    // The engine hands back a bare object pointer; it is wrapped as a Ref of the base Object type,
    // so callers that need a particular controller type must check it themselves.
    return RefOf<Object>(CallInternal<BrannocObject* (*)(Animator*)>(
        slot, "KorvaEngine.Animator::get_runtimeAnimatorController()", this));
}

// Registration

namespace
{
// The constructor takes no parameters, so the argument array is ignored, and null stands for no
// return value.
BrannocObject* AnimationEventCtor(BrannocObject* self, void**)
{
    AnimationEvent::Construct(static_cast<AnimationEvent*>(self));
    return nullptr;
}

BrannocClass* DefineAnimationValue(BrannocImage* image, const char* name, size_t size)
{
    // The size comes from the C++ struct, so a script-side value and its native counterpart take
    // the same number of bytes.
    return brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = name, .flags = brannoc::kClassValueType, .size = size});
}

void AnimationField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset,
                    uint32_t attributes = BRANNOC_FIELD_PRIVATE)
{
    // The type is used without the null check that UITypeOf has, so the class of a field must be
    // defined before the field is added.
    brannoc::AddField(klass,
                      {.name = name, .type = brannoc_class_get_type(type), .attributes = attributes, .offset = offset});
}
}

void RegisterAnimation(BrannocImage* image)
{
    // The order below follows the fields: the source enum, AnimationState, AnimatorStateInfo and
    // AnimatorClipInfo come before AnimationEvent, and HumanLimit comes before HumanBone. The
    // classes TrackedReference, Object, Behaviour and Vector3 are used as parents or field types,
    // so their registrations have to run earlier.
    const brannoc::CoreLibrary& core = brannoc::Core();

    Keyframe::s_Class = DefineAnimationValue(image, "Keyframe", sizeof(Keyframe));
    AnimationField(Keyframe::s_Class, "m_Time", core.Single, brannoc::FieldOffset(&Keyframe::m_Time));
    AnimationField(Keyframe::s_Class, "m_Value", core.Single, brannoc::FieldOffset(&Keyframe::m_Value));
    AnimationField(Keyframe::s_Class, "m_InTangent", core.Single, brannoc::FieldOffset(&Keyframe::m_InTangent));
    AnimationField(Keyframe::s_Class, "m_OutTangent", core.Single, brannoc::FieldOffset(&Keyframe::m_OutTangent));

    // The finaliser is what releases a curve through Cleanup; without it here, dropped curves
    // would never reach that call.
    AnimationCurve::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                           .name = "AnimationCurve",
                                                           .flags = brannoc::kClassSealed,
                                                           .size = sizeof(AnimationCurve),
                                                           .finalizer = &AnimationCurve::Finalize});
    AnimationField(AnimationCurve::s_Class, "m_Ptr", core.IntPtr, brannoc::FieldOffset(&AnimationCurve::m_Ptr));

    BrannocClass* source = DefineEnum(image, "AnimationEventSource");
    // These numbers are what m_Source holds in the engine's record, so they must stay in step with
    // the C++ enum that Construct uses.
    brannoc::AddEnumMember(source, "NoSource", 0);
    brannoc::AddEnumMember(source, "Legacy", 1);
    brannoc::AddEnumMember(source, "Animator", 2);

    // No size or fields are given, since this class adds no data of its own to the description.
    AnimationState::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "AnimationState", .parent = TrackedReference::s_Class,
                .flags = brannoc::kClassSealed});

    AnimatorStateInfo::s_Class = DefineAnimationValue(image, "AnimatorStateInfo", sizeof(AnimatorStateInfo));
    AnimationField(AnimatorStateInfo::s_Class, "m_Name", core.Int32, brannoc::FieldOffset(&AnimatorStateInfo::m_Name));
    AnimationField(AnimatorStateInfo::s_Class, "m_Path", core.Int32, brannoc::FieldOffset(&AnimatorStateInfo::m_Path));
    AnimationField(AnimatorStateInfo::s_Class, "m_FullPath", core.Int32,
                   brannoc::FieldOffset(&AnimatorStateInfo::m_FullPath));
    AnimationField(AnimatorStateInfo::s_Class, "m_NormalizedTime", core.Single,
                   brannoc::FieldOffset(&AnimatorStateInfo::m_NormalizedTime));
    AnimationField(AnimatorStateInfo::s_Class, "m_Length", core.Single,
                   brannoc::FieldOffset(&AnimatorStateInfo::m_Length));
    AnimationField(AnimatorStateInfo::s_Class, "m_Tag", core.Int32, brannoc::FieldOffset(&AnimatorStateInfo::m_Tag));
    AnimationField(AnimatorStateInfo::s_Class, "m_Loop", core.Int32, brannoc::FieldOffset(&AnimatorStateInfo::m_Loop));

    using Transition = AnimatorTransitionInfo;
    Transition::s_Class = DefineAnimationValue(image, "AnimatorTransitionInfo", sizeof(Transition));
    AnimationField(Transition::s_Class, "m_FullPath", core.Int32, brannoc::FieldOffset(&Transition::m_FullPath));
    AnimationField(Transition::s_Class, "m_UserName", core.Int32, brannoc::FieldOffset(&Transition::m_UserName));
    AnimationField(Transition::s_Class, "m_Name", core.Int32, brannoc::FieldOffset(&Transition::m_Name));
    AnimationField(Transition::s_Class, "m_NormalizedTime", core.Single,
                   brannoc::FieldOffset(&Transition::m_NormalizedTime));
    // Declared as a one-byte Boolean among four-byte fields; the padding after it is covered by
    // the explicit offset of the next field.
    AnimationField(Transition::s_Class, "m_AnyState", core.Boolean, brannoc::FieldOffset(&Transition::m_AnyState));
    AnimationField(Transition::s_Class, "m_TransitionType", core.Int32,
                   brannoc::FieldOffset(&Transition::m_TransitionType));

    AnimatorClipInfo::s_Class = DefineAnimationValue(image, "AnimatorClipInfo", sizeof(AnimatorClipInfo));
    AnimationField(AnimatorClipInfo::s_Class, "m_ClipInstanceID", core.Int32,
                   brannoc::FieldOffset(&AnimatorClipInfo::m_ClipInstanceID));
    AnimationField(AnimatorClipInfo::s_Class, "m_Weight", core.Single,
                   brannoc::FieldOffset(&AnimatorClipInfo::m_Weight));

    AnimationEvent::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                           .name = "AnimationEvent",
                                                           .flags = brannoc::kClassSealed,
                                                           .size = sizeof(AnimationEvent)});
    BrannocClass* const event = AnimationEvent::s_Class;
    AnimationField(event, "m_Time", core.Single, brannoc::FieldOffset(&AnimationEvent::m_Time));
    AnimationField(event, "m_FunctionName", core.String, brannoc::FieldOffset(&AnimationEvent::m_FunctionName));
    AnimationField(event, "m_StringParameter", core.String, brannoc::FieldOffset(&AnimationEvent::m_StringParameter));
    AnimationField(event, "m_ObjectReferenceParameter", Object::s_Class,
                   brannoc::FieldOffset(&AnimationEvent::m_ObjectReferenceParameter));
    AnimationField(event, "m_FloatParameter", core.Single, brannoc::FieldOffset(&AnimationEvent::m_FloatParameter));
    AnimationField(event, "m_IntParameter", core.Int32, brannoc::FieldOffset(&AnimationEvent::m_IntParameter));
    // Looked up by name in the same image, so SendMessageOptions must have been registered there
    // before this runs.
    AnimationField(event, "m_MessageOptions", brannoc_class_from_name(image, "KorvaEngine", "SendMessageOptions"),
                   brannoc::FieldOffset(&AnimationEvent::m_MessageOptions));
    AnimationField(event, "m_Source", source, brannoc::FieldOffset(&AnimationEvent::m_Source));
    AnimationField(event, "m_StateSender", AnimationState::s_Class,
                   brannoc::FieldOffset(&AnimationEvent::m_StateSender));
    // Value types are stored inside the event itself, so the offsets of these two fields also
    // depend on the sizes checked at the top.
    AnimationField(event, "m_AnimatorStateInfo", AnimatorStateInfo::s_Class,
                   brannoc::FieldOffset(&AnimationEvent::m_AnimatorStateInfo));
    AnimationField(event, "m_AnimatorClipInfo", AnimatorClipInfo::s_Class,
                   brannoc::FieldOffset(&AnimationEvent::m_AnimatorClipInfo));
    // Lets a script's own construction of an event reach the same Construct as the native New.
    brannoc::AddMethod(event, {.name = ".ctor", .thunk = &AnimationEventCtor});

    Animator::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                     .name = "Animator",
                                                     .parent = Behaviour::s_Class,
                                                     .flags = brannoc::kClassSealed});

    HumanLimit::s_Class = DefineAnimationValue(image, "HumanLimit", sizeof(HumanLimit));
    AnimationField(HumanLimit::s_Class, "m_Min", Vector3::s_Class, brannoc::FieldOffset(&HumanLimit::m_Min));
    AnimationField(HumanLimit::s_Class, "m_Max", Vector3::s_Class, brannoc::FieldOffset(&HumanLimit::m_Max));
    AnimationField(HumanLimit::s_Class, "m_Center", Vector3::s_Class, brannoc::FieldOffset(&HumanLimit::m_Center));
    AnimationField(HumanLimit::s_Class, "m_AxisLength", core.Single, brannoc::FieldOffset(&HumanLimit::m_AxisLength));
    // Registered as Int32, not Boolean, so the flag takes four bytes in the record.
    AnimationField(HumanLimit::s_Class, "m_UseDefaultValues", core.Int32,
                   brannoc::FieldOffset(&HumanLimit::m_UseDefaultValues));
    HumanBone::s_Class = DefineAnimationValue(image, "HumanBone", sizeof(HumanBone));
    AnimationField(HumanBone::s_Class, "m_BoneName", core.String, brannoc::FieldOffset(&HumanBone::m_BoneName));
    AnimationField(HumanBone::s_Class, "m_HumanName", core.String, brannoc::FieldOffset(&HumanBone::m_HumanName));
    // The limit is embedded in the bone by value, and it is the one field here registered as
    // public.
    AnimationField(HumanBone::s_Class, "limit", HumanLimit::s_Class, brannoc::FieldOffset(&HumanBone::limit),
                   BRANNOC_FIELD_PUBLIC);
}
}
