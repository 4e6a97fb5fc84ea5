#pragma once

// KorvaEngine.Keyframe and AnimationCurve (a float curve owned natively), AnimationEvent, the Animator's state,
// transition and clip snapshots with their name tests, the Animator's calls by parameter name, and HumanBone.
#include <cstdint>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
struct Keyframe
{
    float m_Time;
    float m_Value;
    float m_InTangent;
    float m_OutTangent;

    static BrannocClass* s_Class;

    Keyframe() : m_Time(0.0f), m_Value(0.0f), m_InTangent(0.0f), m_OutTangent(0.0f) {}
    Keyframe(float time, float value) : m_Time(time), m_Value(value), m_InTangent(0.0f), m_OutTangent(0.0f) {}

    float time() const { return m_Time; }
    float value() const { return m_Value; }
};

// Owns the engine curve in m_Ptr from the constructor until the collector finalises the object.
struct AnimationCurve : BrannocObject
{
    void* m_Ptr;

    static BrannocClass* s_Class;

    // new AnimationCurve(keys...): the keys copied and sorted by time; none gives an empty curve.
    static AnimationCurve* New(BrannocArray* keys);
    static AnimationCurve* New() { return New(nullptr); }
    template<class... TKeys>
    static AnimationCurve* New(const Keyframe& first, const TKeys&... rest)
    {
        const Keyframe keys[] = {first, rest...};
        return New(NewKeyArray(keys, sizeof...(rest) + 1));
    }
    static BrannocArray* NewKeyArray(const Keyframe* keys, uintptr_t count);

    float Evaluate(float time);
    // Raises IndexOutOfRangeException "GetKey" outside [0, length).
    Keyframe operator[](int32_t index) { return GetKey_Internal(index); }
    Keyframe GetKey_Internal(int32_t index);
    int32_t length();
    void Init(BrannocArray* keys);
    void Cleanup();
    static void Finalize(BrannocObject* self);
};

enum class AnimationEventSource : int32_t
{
    NoSource = 0,
    Legacy = 1,
    Animator = 2
};

// Handle of a legacy animation state.
struct AnimationState : TrackedReference
{
    static BrannocClass* s_Class;
};

struct AnimatorStateInfo
{
    int32_t m_Name;
    int32_t m_Path;
    int32_t m_FullPath;
    float m_NormalizedTime;
    float m_Length;
    int32_t m_Tag;
    int32_t m_Loop;

    static BrannocClass* s_Class;

    int32_t shortNameHash() const { return m_Name; }
    int32_t nameHash() const { return m_Path; }
    int32_t fullPathHash() const { return m_FullPath; }
    float normalizedTime() const { return m_NormalizedTime; }
    float length() const { return m_Length; }
    int32_t tagHash() const { return m_Tag; }
    bool loop() const { return m_Loop != 0; }
    // The name's hash against the full-path, short-name and name hashes.
    bool IsName(BrannocString* name) const;
    bool IsTag(BrannocString* tag) const;
};

struct AnimatorTransitionInfo
{
    int32_t m_FullPath;
    int32_t m_UserName;
    int32_t m_Name;
    float m_NormalizedTime;
    bool m_AnyState;
    int32_t m_TransitionType; // bit 2: from the entry, bit 4: to the exit

    static BrannocClass* s_Class;

    int32_t fullPathHash() const { return m_FullPath; }
    int32_t nameHash() const { return m_Name; }
    int32_t userNameHash() const { return m_UserName; }
    float normalizedTime() const { return m_NormalizedTime; }
    bool anyState() const { return m_AnyState; }
    bool entry() const { return (m_TransitionType & 2) != 0; }
    bool exit() const { return (m_TransitionType & 4) != 0; }
    bool IsName(BrannocString* name) const;
    bool IsUserName(BrannocString* name) const;
};

struct AnimatorClipInfo
{
    int32_t m_ClipInstanceID;
    float m_Weight;

    static BrannocClass* s_Class;
};

// Filled by the engine when it fires an event; m_Source says who did.
struct AnimationEvent : BrannocObject
{
    float m_Time;
    BrannocString* m_FunctionName;
    BrannocString* m_StringParameter;
    Object* m_ObjectReferenceParameter;
    float m_FloatParameter;
    int32_t m_IntParameter;
    int32_t m_MessageOptions;
    int32_t m_Source;
    AnimationState* m_StateSender;
    AnimatorStateInfo m_AnimatorStateInfo;
    AnimatorClipInfo m_AnimatorClipInfo;

    static BrannocClass* s_Class;

    static AnimationEvent* New();
    static void Construct(AnimationEvent* self);

    float time() const { return m_Time; }
    void set_time(float value) { m_Time = value; }
    BrannocString* functionName() const { return m_FunctionName; }
    void set_functionName(BrannocString* value) { m_FunctionName = value; }
    BrannocString* stringParameter() const { return m_StringParameter; }
    void set_stringParameter(BrannocString* value) { m_StringParameter = value; }
    BrannocString* data() const { return m_StringParameter; }
    void set_data(BrannocString* value) { m_StringParameter = value; }
    float floatParameter() const { return m_FloatParameter; }
    void set_floatParameter(float value) { m_FloatParameter = value; }
    int32_t intParameter() const { return m_IntParameter; }
    void set_intParameter(int32_t value) { m_IntParameter = value; }
    Object* objectReferenceParameter() const { return m_ObjectReferenceParameter; }
    void set_objectReferenceParameter(Object* value) { m_ObjectReferenceParameter = value; }
    int32_t messageOptions() const { return m_MessageOptions; }
    void set_messageOptions(int32_t value) { m_MessageOptions = value; }
    bool isFiredByLegacy() const { return m_Source == int32_t(AnimationEventSource::Legacy); }
    bool isFiredByAnimator() const { return m_Source == int32_t(AnimationEventSource::Animator); }
    // From another source these log an error first and still return the field.
    AnimationState* animationState() const;
    AnimatorStateInfo animatorStateInfo() const;
    AnimatorClipInfo animatorClipInfo() const;
};

struct Animator : Behaviour
{
    static BrannocClass* s_Class;

    // CRC-32 of the name's UTF-8 text; 0 for null or "".
    static int32_t StringToHash(BrannocString* name);
    static int32_t StringToHash(const char* name) { return StringToHash(StringOrNullText(name)); }
    void SetTrigger(BrannocString* name) { SetTriggerString(name); }
    void SetTrigger(const char* name) { SetTriggerString(StringOrNullText(name)); }
    void SetTriggerString(BrannocString* name);
    void ResetTrigger(BrannocString* name) { ResetTriggerString(name); }
    void ResetTrigger(const char* name) { ResetTriggerString(StringOrNullText(name)); }
    void ResetTriggerString(BrannocString* name);
    // The controller asset, or null.
    Ref<Object> runtimeAnimatorController();

private:
    static BrannocString* StringOrNullText(const char* text)
    {
        return text != nullptr ? brannoc::NewString(text) : nullptr;
    }
};

struct HumanLimit
{
    Vector3 m_Min;
    Vector3 m_Max;
    Vector3 m_Center;
    float m_AxisLength;
    int32_t m_UseDefaultValues;

    static BrannocClass* s_Class;
};

struct HumanBone
{
    BrannocString* m_BoneName;
    BrannocString* m_HumanName;
    HumanLimit limit;

    static BrannocClass* s_Class;

    BrannocString* boneName() const { return m_BoneName; }
    void set_boneName(BrannocString* value) { m_BoneName = value; }
    BrannocString* humanName() const { return m_HumanName; }
    void set_humanName(BrannocString* value) { m_HumanName = value; }
};

// Defines the classes; the assembly registration calls it once Behaviour and TrackedReference exist, before the
// behaviours' members (the state machine hooks take AnimatorStateInfo).
void RegisterAnimation(BrannocImage* image);
}
