// Animation curves, keyframes, animation events, the animator's state and transition snapshots and the name hash
// through the script API over the animation module's bindings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "KorvaEngine/Animation.h"
#include "LogCapture.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"

namespace KE = KorvaEngine;

typedef AnimationCurveTpl<float> EngineCurve;

// The engine's own bindings, declared here so that the counting versions below can pass their
// calls on to them.
void AnimationCurve_CUSTOM_Init(ScriptingObjectWithIntPtrField<EngineCurve> self, ScriptingArray* keys);
void AnimationCurve_CUSTOM_Cleanup(ScriptingObjectWithIntPtrField<EngineCurve> self);

namespace
{
BrannocString* Text(const char* text)
{
    return brannoc::NewString(text);
}

// A script string of UTF-16 units, zeros included.
BrannocString* Units(const std::u16string& units)
{
    // The length is passed along, so a zero unit is an ordinary character here and does not end
    // the string.
    return brannoc_string_new_utf16(brannoc_domain_get(), reinterpret_cast<const uint16_t*>(units.data()),
                                    (int32_t)units.size());
}

// Bit by bit, apart from the engine's table.
int32_t ReferenceCrc(const std::string& bytes)
{
    // CRC-32 with the reflected polynomial, lowest bit first: each byte is folded into the low end
    // and shifted out over eight steps. With no bytes to read, the start value 0xFFFFFFFF is only
    // inverted and the result is 0, which is what a name starting with a zero unit has to give.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes)
    {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return (int32_t)~crc;
}

EngineCurve* EngineCurveOf(KE::AnimationCurve* curve)
{
    // The script object keeps its engine curve as an untyped pointer. The result is borrowed: it
    // is gone once Cleanup or the finaliser has run.
    return static_cast<EngineCurve*>(curve->m_Ptr);
}

class AnimationApiTest : public ObjectScriptTest
{
};

// Init and Cleanup as the engine does them, recording the engine curves made and freed.
std::map<EngineCurve*, int>& CurveFrees()
{
    // Keyed by the engine curve's address, with the number of times Cleanup reached it while it
    // was still set.
    static std::map<EngineCurve*, int> frees;
    return frees;
}
std::vector<EngineCurve*>& CurvesMade()
{
    static std::vector<EngineCurve*> made;
    return made;
}
void CountingCurveInit(ScriptingObjectWithIntPtrField<EngineCurve> self, ScriptingArray* keys)
{
    // The engine's Init has to run first, as it is what stores the pointer recorded on the next
    // line.
    AnimationCurve_CUSTOM_Init(self, keys);
    CurvesMade().push_back(self.GetPtr());
}
void CountingCurveCleanup(ScriptingObjectWithIntPtrField<EngineCurve> self)
{
    // The pointer is read before the engine's Cleanup, which sets it to null. A second Cleanup of
    // the same script curve finds null and is not counted, so a count above 1 means a real double
    // free.
    if (EngineCurve* curve = self.GetPtr())
        CurveFrees()[curve]++;
    AnimationCurve_CUSTOM_Cleanup(self);
}

// First in the file: the script members resolve their calls on first use, so the counting bindings go in before
// any other test makes a curve.
TEST_F(AnimationApiTest, CurvesAreFreedOnceByCleanupAndTheFinalizer)
{
    scripting_add_internal_call("KorvaEngine.AnimationCurve::Init", (const void*)&CountingCurveInit);
    scripting_add_internal_call("KorvaEngine.AnimationCurve::Cleanup", (const void*)&CountingCurveCleanup);

    // An explicit Cleanup, then the finaliser: one free, and the curve is gone for later calls.
    KE::AnimationCurve* curve = KE::AnimationCurve::New(KE::Keyframe(0.0f, 1.0f));
    // Kept aside because the script curve loses the pointer in Cleanup, while the address is still
    // needed as the key for the count.
    EngineCurve* engine = EngineCurveOf(curve);
    ASSERT_NE(nullptr, engine);
    curve->Cleanup();
    EXPECT_EQ(nullptr, curve->m_Ptr);
    // Called by hand on a curve already cleaned up, so it must find a null pointer and leave the
    // count at 1.
    KE::AnimationCurve::Finalize(curve);
    EXPECT_EQ(1, CurveFrees()[engine]);
    ExpectRaises([&] { curve->Evaluate(0.0f); }, "System.NullReferenceException", "GetRef");
    // The allocator may hand the same address out again, and an old count of 1 would then turn
    // into 2 for a curve freed only once.
    CurveFrees().clear();

    // Dropped curves: the collector's finaliser pass frees each engine curve once.
    for (int i = 0; i < 200; ++i)
        KE::AnimationCurve::New();
    // Collecting only finds the dropped curves; their finalisers run in the separate call after
    // it. Several rounds give curves missed by one collection another chance.
    for (int round = 0; round < 5; ++round)
    {
        brannoc_gc_collect(brannoc_gc_max_generation());
        brannoc_gc_invoke_finalizers();
    }
    // More than 100 of the 200 is enough, so the test does not depend on the collector finding
    // every dropped curve.
    EXPECT_GT(CurveFrees().size(), 100u) << "most dropped curves were finalised";
    for (const auto& [freed, count] : CurveFrees())
    {
        EXPECT_EQ(1, count) << "freed once";
        // Each freed address must also have come out of the counting Init, so a stray pointer
        // handed to Cleanup would show up here.
        EXPECT_NE(CurvesMade().end(), std::find(CurvesMade().begin(), CurvesMade().end(), freed));
    }
}

TEST_F(AnimationApiTest, StringToHashIsTheCrcOfTheUtf8TextUpToAZero)
{
    struct Case
    {
        const char* label;
        BrannocString* name;
        int32_t expected;
    };
    // The expected values cover the two steps before the hash: the text is turned into UTF-8, and
    // it is cut at the first zero. U+00E9 therefore counts as the two bytes C3 A9, "ab", zero,
    // "cd" hashes like "ab", and a leading zero leaves nothing to hash. The check value is written
    // out as a number, so that one row does not rest on ReferenceCrc.
    const Case cases[] = {
        {"null", nullptr, 0},
        {"empty", Text(""), 0},
        {"state path", Text("Base Layer.Walk"), ReferenceCrc("Base Layer.Walk")},
        {"check value, top bit set", Text("123456789"), (int32_t)0xCBF43926u},
        {"embedded zero", Units(u"ab\0cd"), ReferenceCrc("ab")},
        {"leading zero", Units(std::u16string(1, u'\0') + u"x"), 0},
        {"non-ASCII", Units(u"\u00e9"), ReferenceCrc("\xC3\xA9")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, KE::Animator::StringToHash(c.name)) << c.label;
    // The hash is a signed 32-bit value: 0xCBF43926 comes out as -873187034. Code that compares or
    // stores hashes has to accept negative ones.
    EXPECT_LT(KE::Animator::StringToHash("123456789"), 0);
}

TEST_F(AnimationApiTest, CurvesHoldTheirKeysSortedAndEvaluateClamped)
{
    // The keys are given in the order 3, 1, 2, so the ascending times read back below can only
    // come from sorting.
    KE::AnimationCurve* curve =
        KE::AnimationCurve::New(KE::Keyframe(3.0f, 30.0f), KE::Keyframe(1.0f, 10.0f), KE::Keyframe(2.0f, 20.0f));
    ASSERT_EQ(3, curve->length());
    for (int i = 0; i < 3; ++i)
    {
        // Each value is ten times its time, which shows that sorting moves whole keys and not the
        // times alone.
        EXPECT_EQ(float(i + 1), (*curve)[i].time()) << i;
        EXPECT_EQ(float(10 * (i + 1)), (*curve)[i].value()) << i;
    }
    // Flat tangents: the keys' values at the keys, the end values outside the range.
    EXPECT_FLOAT_EQ(10.0f, curve->Evaluate(1.0f));
    EXPECT_FLOAT_EQ(20.0f, curve->Evaluate(2.0f));
    // Halfway between two keys with zero slopes the Hermite weights are one half each: 0.5 * 10 +
    // 0.5 * 20 = 15.
    EXPECT_FLOAT_EQ(15.0f, curve->Evaluate(1.5f));
    EXPECT_FLOAT_EQ(10.0f, curve->Evaluate(-4.0f));
    EXPECT_FLOAT_EQ(30.0f, curve->Evaluate(9.0f));

    // With three keys the valid indices are 0 to 2, so 3 is the first one past the end. Both ends
    // raise from GetKey and do not clamp as Evaluate does.
    ExpectRaises([&] { (*curve)[3]; }, "System.IndexOutOfRangeException", "GetKey");
    ExpectRaises([&] { (*curve)[-1]; }, "System.IndexOutOfRangeException", "GetKey");
    curve->Cleanup();
}

TEST_F(AnimationApiTest, AFreshCurveIsEmptyWithClampModesAndMissingCaches)
{
    KE::AnimationCurve* curve = KE::AnimationCurve::New();
    // The engine curve is looked at directly because its modes, memory label and caches are
    // checked on its own fields.
    EngineCurve* engine = EngineCurveOf(curve);
    ASSERT_NE(nullptr, engine);
    EXPECT_EQ(0, curve->length());
    EXPECT_EQ(0, engine->GetKeyCount());
    EXPECT_EQ(kMemDynamicArray, engine->m_Curve.get_memory_label());
    EXPECT_EQ(2, engine->m_PreInfinity);
    EXPECT_EQ(2, engine->m_PostInfinity);
    // Both caches must start out the same: index 0, an infinite time and zero coefficients at the
    // first and last place, so neither holds a segment from a real key.
    for (const EngineCurve::Cache* cache : {&engine->m_Cache, &engine->m_ClampCache})
    {
        EXPECT_EQ(0, cache->index);
        EXPECT_EQ(std::numeric_limits<float>::infinity(), cache->time);
        EXPECT_EQ(0.0f, cache->coeff[0]);
        EXPECT_EQ(0.0f, cache->coeff[3]);
    }
    // Evaluating a curve with no keys gives 0 and raises nothing, while asking for its first key
    // is out of range.
    EXPECT_EQ(0.0f, curve->Evaluate(1.0f));
    ExpectRaises([&] { (*curve)[0]; }, "System.IndexOutOfRangeException", "GetKey");
    curve->Cleanup();
}

TEST_F(AnimationApiTest, CurvesWithoutAnEngineCurveRaiseGetRef)
{
    // Allocated straight from the class, without AnimationCurve::New, so no engine curve was ever
    // attached. This is the same state a curve is in after Cleanup.
    KE::AnimationCurve* curve = brannoc::New<KE::AnimationCurve>(KE::AnimationCurve::s_Class);
    ASSERT_EQ(nullptr, curve->m_Ptr);
    ExpectRaises([&] { curve->Evaluate(0.0f); }, "System.NullReferenceException", "GetRef");
    ExpectRaises([&] { curve->length(); }, "System.NullReferenceException", "GetRef");
    ExpectRaises([&] { (*curve)[0]; }, "System.NullReferenceException", "GetRef");
    // A negative index is refused before the curve is looked at.
    ExpectRaises([&] { (*curve)[-1]; }, "System.IndexOutOfRangeException", "GetKey");
    // Cleanup has to accept a null pointer, since the finaliser also runs on curves that never had
    // an engine curve or have already given it up.
    curve->Cleanup();
    EXPECT_EQ(nullptr, curve->m_Ptr);
}

TEST_F(AnimationApiTest, AnimationEventFieldsAndSources)
{
    KE::AnimationEvent* event = KE::AnimationEvent::New();
    EXPECT_EQ(0.0f, event->time());
    EXPECT_EQ("", Utf8(event->functionName()));
    EXPECT_EQ("", Utf8(event->stringParameter()));
    EXPECT_EQ(nullptr, event->objectReferenceParameter());
    EXPECT_EQ(0.0f, event->floatParameter());
    EXPECT_EQ(0, event->intParameter());
    EXPECT_EQ(0, event->messageOptions());
    EXPECT_EQ(0, event->m_Source);

    // data and stringParameter are two names for one field, so a write through either has to be
    // read through the other.
    event->set_data(Text("payload"));
    EXPECT_EQ("payload", Utf8(event->stringParameter()));
    event->set_stringParameter(Text("other"));
    EXPECT_EQ("other", Utf8(event->data()));

    const char kStateText[] = "AnimationEvent was not fired by Animation component, you shouldn't use "
                              "AnimationEvent.animationState";
    const char kInfoText[] = "AnimationEvent was not fired by Animator component, you shouldn't use "
                             "AnimationEvent.animatorStateInfo";
    const char kClipText[] = "AnimationEvent was not fired by Animator component, you shouldn't use "
                             "AnimationEvent.animatorClipInfo";
    // Marker values: the getters below must return 77 and 5 for all three sources, which shows
    // that a wrong source is logged but the stored data still comes back.
    event->m_AnimatorStateInfo.m_FullPath = 77;
    event->m_AnimatorClipInfo.m_ClipInstanceID = 5;
    struct Case
    {
        int32_t source;
        bool legacy;
        bool animator;
    };
    // Source 0 is fired by neither, 1 by the legacy animation, 2 by the animator. Each getter logs
    // its error unless the source is its own, so source 0 logs all three texts.
    for (const Case& c : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true}})
    {
        event->m_Source = c.source;
        EXPECT_EQ(c.legacy, event->isFiredByLegacy()) << c.source;
        EXPECT_EQ(c.animator, event->isFiredByAnimator()) << c.source;
        // A new capture for each case, so an error logged for one source cannot satisfy the check
        // for the next.
        LogCapture log;
        // No sender was set on the event, so this is null for source 1 as well, only without the
        // error.
        EXPECT_EQ(nullptr, event->animationState());
        EXPECT_EQ(77, event->animatorStateInfo().m_FullPath);
        EXPECT_EQ(5, event->animatorClipInfo().m_ClipInstanceID);
        EXPECT_EQ(!c.legacy, log.HasError(kStateText)) << c.source;
        EXPECT_EQ(!c.animator, log.HasError(kInfoText)) << c.source;
        EXPECT_EQ(!c.animator, log.HasError(kClipText)) << c.source;
    }
}

TEST_F(AnimationApiTest, TheEngineEventBlockLandsInTheScriptFields)
{
    KE::Ref<KE::GameObject> target = KE::GameObject::New("Target");
    // Each field gets a different value, so two fields swapped between the engine's block and the
    // script class would be noticed in the checks below.
    BrannocAnimationEvent block;
    block.m_Time = 0.5f;
    block.m_FunctionName = scripting_string_new("Step");
    block.m_StringParameter = scripting_string_new("left");
    // The wrapper is cast in two steps, first to the backend's object type and then to the
    // engine's name for it.
    block.m_ObjectReferenceParameter = static_cast<ScriptingObject*>(static_cast<BrannocObject*>(target.Get()));
    block.m_FloatParameter = 2.5f;
    block.m_IntParameter = 7;
    block.m_MessageOptions = 1;
    block.m_Source = 2;
    block.m_AnimatorStateInfo.m_FullPath = 11;
    block.m_AnimatorStateInfo.m_Loop = 1;
    block.m_AnimatorClipInfo.m_ClipInstanceID = 42;
    block.m_AnimatorClipInfo.m_Weight = 1.0f;

    KE::AnimationEvent* event = brannoc::New<KE::AnimationEvent>(KE::AnimationEvent::s_Class);
    // One struct assignment fills the script object's fields in place. It works only while the
    // script class lays its fields out exactly like BrannocAnimationEvent, which the offset loop
    // at the end checks.
    ExtractScriptingObjectData<BrannocAnimationEvent>(static_cast<ScriptingObject*>(static_cast<BrannocObject*>(event))) = block;
    EXPECT_EQ(0.5f, event->time());
    EXPECT_EQ("Step", Utf8(event->functionName()));
    EXPECT_EQ("left", Utf8(event->data()));
    EXPECT_EQ(target.Get(), event->objectReferenceParameter());
    EXPECT_EQ(2.5f, event->floatParameter());
    EXPECT_EQ(7, event->intParameter());
    EXPECT_EQ(1, event->messageOptions());
    EXPECT_TRUE(event->isFiredByAnimator());
    EXPECT_EQ(11, event->animatorStateInfo().fullPathHash());
    EXPECT_TRUE(event->animatorStateInfo().loop());
    EXPECT_EQ(42, event->animatorClipInfo().m_ClipInstanceID);
    EXPECT_EQ(1.0f, event->animatorClipInfo().m_Weight);

    // The runtime reports the same offsets as the engine's block.
    struct Field
    {
        const char* name;
        size_t offset;
    };
    // A field moved on one side only would make the block assignment above write into its
    // neighbour. Checking by name says which field it was; a new field has to be added to this
    // list to be covered.
    for (const Field& f : {Field{"m_Time", offsetof(BrannocAnimationEvent, m_Time)},
                           Field{"m_FunctionName", offsetof(BrannocAnimationEvent, m_FunctionName)},
                           Field{"m_StringParameter", offsetof(BrannocAnimationEvent, m_StringParameter)},
                           Field{"m_ObjectReferenceParameter",
                                 offsetof(BrannocAnimationEvent, m_ObjectReferenceParameter)},
                           Field{"m_FloatParameter", offsetof(BrannocAnimationEvent, m_FloatParameter)},
                           Field{"m_IntParameter", offsetof(BrannocAnimationEvent, m_IntParameter)},
                           Field{"m_MessageOptions", offsetof(BrannocAnimationEvent, m_MessageOptions)},
                           Field{"m_Source", offsetof(BrannocAnimationEvent, m_Source)},
                           Field{"m_StateSender", offsetof(BrannocAnimationEvent, m_StateSender)},
                           Field{"m_AnimatorStateInfo", offsetof(BrannocAnimationEvent, m_AnimatorStateInfo)},
                           Field{"m_AnimatorClipInfo", offsetof(BrannocAnimationEvent, m_AnimatorClipInfo)}})
    {
        BrannocClassField* field = brannoc_class_get_field_from_name(KE::AnimationEvent::s_Class, f.name);
        ASSERT_NE(nullptr, field) << f.name;
        // The runtime counts a field's offset from the start of the object, offsetof from the
        // start of the block, so the object header is added.
        EXPECT_EQ(kScriptObjectHeaderSize + f.offset, (size_t)brannoc_field_get_offset(field)) << f.name;
    }
}

TEST_F(AnimationApiTest, StateAndTransitionNameTests)
{
    const int32_t walk = KE::Animator::StringToHash("Walk");
    const int32_t path = KE::Animator::StringToHash("Base Layer.Walk");
    const int32_t name = KE::Animator::StringToHash("Walking");
    const int32_t tag = KE::Animator::StringToHash("Moving");
    // Positional initialisation: short name, name, full path, two floats, tag, loop. The hash
    // getters checked further down tie the first three to their places, so reordering the struct
    // breaks this test.
    KE::AnimatorStateInfo state{walk, name, path, 0.25f, 2.0f, tag, 0};
    struct NameCase
    {
        const char* name;
        bool expected;
    };
    // IsName accepts a match with any of the three name hashes: "Walk" is the short name, "Base
    // Layer.Walk" the full path, "Walking" the name. "Moving" is only the tag and must not count
    // as a name.
    for (const NameCase& c : {NameCase{"Walk", true}, NameCase{"Base Layer.Walk", true}, NameCase{"Walking", true},
                              NameCase{"Moving", false}, NameCase{"Idle", false}, NameCase{"", false}})
        EXPECT_EQ(c.expected, state.IsName(Text(c.name))) << c.name;
    // A null name is an ordinary mismatch here and does not raise.
    EXPECT_FALSE(state.IsName(nullptr));
    EXPECT_TRUE(state.IsTag(Text("Moving")));
    EXPECT_FALSE(state.IsTag(Text("Walk")));
    EXPECT_FALSE(state.loop());
    state.m_Loop = 1;
    EXPECT_TRUE(state.loop());
    EXPECT_EQ(walk, state.shortNameHash());
    EXPECT_EQ(name, state.nameHash());
    EXPECT_EQ(path, state.fullPathHash());

    const int32_t user = KE::Animator::StringToHash("GoNow");
    // Value-initialised, so the fields not set below are zero and anyState starts out false.
    KE::AnimatorTransitionInfo transition{};
    transition.m_FullPath = path;
    transition.m_UserName = user;
    transition.m_Name = name;
    EXPECT_TRUE(transition.IsName(Text("Walking")));
    EXPECT_TRUE(transition.IsName(Text("Base Layer.Walk")));
    // The user name is kept apart from the names: "GoNow" matches only through IsUserName, and
    // "Walking" only through IsName.
    EXPECT_FALSE(transition.IsName(Text("GoNow")));
    EXPECT_TRUE(transition.IsUserName(Text("GoNow")));
    EXPECT_FALSE(transition.IsUserName(Text("Walking")));
    struct TypeCase
    {
        int32_t type;
        bool entry;
        bool exit;
    };
    // The type is read as bits, 2 for entry and 4 for exit. So 6 is both at once, and 1 is neither
    // although it is not zero.
    for (const TypeCase& c : {TypeCase{0, false, false}, TypeCase{2, true, false}, TypeCase{4, false, true},
                              TypeCase{6, true, true}, TypeCase{1, false, false}})
    {
        transition.m_TransitionType = c.type;
        EXPECT_EQ(c.entry, transition.entry()) << c.type;
        EXPECT_EQ(c.exit, transition.exit()) << c.type;
    }
    // anyState has a field of its own and is still false after the loop has gone through all the
    // types.
    EXPECT_FALSE(transition.anyState());
    transition.m_AnyState = true;
    EXPECT_TRUE(transition.anyState());
}

TEST_F(AnimationApiTest, RecordLayoutsMatchTheEngine)
{
    struct Size
    {
        BrannocClass* klass;
        size_t size;
    };
    // The sizes are those of the runtime's value types. A keyframe is four floats, 16 bytes; the
    // state info is seven four-byte fields, 28; the clip info is an instance ID and a weight, 8.
    for (const Size& s : {Size{KE::Keyframe::s_Class, 16}, Size{KE::AnimatorStateInfo::s_Class, 28},
                          Size{KE::AnimatorTransitionInfo::s_Class, 24}, Size{KE::AnimatorClipInfo::s_Class, 8}})
        EXPECT_EQ(s.size, (size_t)brannoc_class_value_size(s.klass, nullptr)) << brannoc_class_get_name(s.klass);
    // The engine and script versions are separate declarations of the same record, so changing the
    // size of one without the other fails here.
    EXPECT_EQ(sizeof(::AnimatorStateInfo), sizeof(KE::AnimatorStateInfo));
    EXPECT_EQ(sizeof(BrannocAnimatorClipInfo), sizeof(KE::AnimatorClipInfo));
    EXPECT_EQ(sizeof(KeyframeTpl<float>), sizeof(KE::Keyframe));

    // The keys of a script array are the engine's keys, field by field.
    KE::AnimationCurve* curve = KE::AnimationCurve::New(KE::Keyframe(1.0f, 2.0f));
    // Read through the engine's key type, although the key was written as a script Keyframe: the
    // time and value must arrive in place, and the two slopes left out of the constructor must be
    // zero.
    const KeyframeTpl<float>& key = EngineCurveOf(curve)->GetKey(0);
    EXPECT_EQ(1.0f, key.time);
    EXPECT_EQ(2.0f, key.value);
    EXPECT_EQ(0.0f, key.inSlope);
    EXPECT_EQ(0.0f, key.outSlope);
    curve->Cleanup();

    BrannocClassField* transitionType =
        brannoc_class_get_field_from_name(KE::AnimatorTransitionInfo::s_Class, "m_TransitionType");
    ASSERT_NE(nullptr, transitionType);
    // Offset 20 in a record of 24 bytes leaves room for exactly one four-byte field, so the type
    // has to stay the last one.
    EXPECT_EQ(kScriptObjectHeaderSize + 20, (size_t)brannoc_field_get_offset(transitionType));
}
}

namespace
{
class AnimatorApiTest : public ObjectScriptTest
{
protected:
    static ::Animator& Native(const KE::Ref<KE::Animator>& animator)
    {
        // Finds the engine's animator behind the script reference by instance ID. The result is
        // dereferenced unchecked, so it must not be used once the animator is destroyed.
        return *static_cast<::Animator*>(Object::IDToPointer(animator.Get()->GetInstanceID()));
    }
};

TEST_F(AnimatorApiTest, ControllerWrapperOrNull)
{
    KE::Ref<KE::GameObject> gameObject = KE::GameObject::New("Animated");
    KE::Ref<KE::Animator> animator = gameObject->AddComponent<KE::Animator>();
    ASSERT_TRUE(animator);
    EXPECT_FALSE(animator->runtimeAnimatorController()) << "no controller";

    AnimatorController* controller = CreateObjectFromCode<AnimatorController>();
    // The controller is set on the native animator, so the script getter is tested alone against a
    // known object.
    Native(animator).SetController(PPtr<RuntimeAnimatorController>(controller));
    KE::Ref<KE::Object> wrapper = animator->runtimeAnimatorController();
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(controller->GetInstanceID(), wrapper->GetInstanceID());
    // Not just an equal ID but the same script object: asking for the wrapper again must not make
    // a second one.
    EXPECT_EQ(static_cast<BrannocObject*>(wrapper.Get()),
              static_cast<BrannocObject*>(Scripting::ScriptingWrapperFor(controller)));
    // The animator lets go of the controller before it is destroyed, so it does not keep a
    // reference to a dead object.
    Native(animator).SetController(PPtr<RuntimeAnimatorController>());
    DestroySingleObject(controller);
}

TEST_F(AnimatorApiTest, TriggersOnAnAnimatorThatCannotTakeThemChangeNothingQuietly)
{
    KE::Ref<KE::GameObject> gameObject = KE::GameObject::New("Animated");
    KE::Ref<KE::Animator> animator = gameObject->AddComponent<KE::Animator>();
    ASSERT_TRUE(animator);
    // Capturing starts only after the animator was added, so the lines counted at the end come
    // from the trigger calls alone.
    LogCapture log;
    // The animator has no controller and so no parameter called "Go". All four calls, with null
    // and empty names among them, must return without raising or logging.
    animator->SetTrigger("Go");
    animator->ResetTrigger("Go");
    animator->SetTriggerString(nullptr);
    animator->ResetTriggerString(Text(""));
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(AnimatorApiTest, DestroyedAnimatorsRaiseTheNullReferenceException)
{
    KE::Ref<KE::GameObject> gameObject = KE::GameObject::New("Animated");
    KE::Ref<KE::Animator> animator = gameObject->AddComponent<KE::Animator>();
    ASSERT_TRUE(animator);
    // Only the native side goes away. The script reference is still held, so the calls below reach
    // an existing script object whose engine object is gone.
    KE::Object::DestroyImmediate(animator.Get(), false);
    ExpectRaises([&] { animator->SetTrigger("Go"); }, "System.NullReferenceException", "");
    ExpectRaises([&] { animator->ResetTrigger("Go"); }, "System.NullReferenceException", "");
    ExpectRaises([&] { animator->runtimeAnimatorController(); }, "System.NullReferenceException", "");
    // The static hash needs no animator.
    EXPECT_EQ(ReferenceCrc("Go"), KE::Animator::StringToHash("Go"));
}
}

namespace
{
// What the event method saw.
struct SeenEvent
{
    bool called = false;
    bool firedByAnimator = false;
    int32_t fullPathHash = 0;
    KE::AnimatorClipInfo clip{};
    std::string data;
};
// The thunk is a plain function with no way back to the test, so what it sees goes through this
// global. The test resets it before firing.
SeenEvent gSeenEvent;

BrannocObject* EventReaderOnStep(BrannocObject*, void** args)
{
    // The event is read inside the call and its values are copied out, so the test never has to
    // touch the script event after the method has returned.
    KE::AnimationEvent* event = static_cast<KE::AnimationEvent*>(args[0]);
    gSeenEvent.called = true;
    gSeenEvent.firedByAnimator = event->isFiredByAnimator();
    gSeenEvent.fullPathHash = event->animatorStateInfo().fullPathHash();
    gSeenEvent.clip = event->animatorClipInfo();
    gSeenEvent.data = Utf8(event->data());
    return nullptr;
}

// Filled in by RegisterAnimationTestClasses; the test checks that it is no longer null before it
// uses it.
BrannocClass* gEventReaderClass = nullptr;

void RegisterAnimationTestClasses(BrannocImage* image)
{
    gEventReaderClass = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "EventReader", .parent = KE::DizeVevozidez::s_Class});
    // The parameter type is what makes this method take the whole event, and the name must equal
    // the functionName of the event fired below.
    brannoc::AddMethod(gEventReaderClass, {.name = "OnStep",
                                           .thunk = &EventReaderOnStep,
                                           .parameters = {brannoc_class_get_type(KE::AnimationEvent::s_Class)}});
}

// Runs during static initialisation, before any test's SetUp, so the hook is in place when the
// game classes get registered. It is a plain assignment, so a function set there earlier would be
// replaced.
const bool gAnimationApiRegistered = [] {
    gRegisterMoreGameClasses = &RegisterAnimationTestClasses;
    return true;
}();

TEST_F(AnimatorApiTest, EventMethodsTakingAnAnimationEventReadTheAnimatorsSnapshots)
{
    ASSERT_TRUE(gAnimationApiRegistered);
    ASSERT_NE(nullptr, gEventReaderClass);
    KE::Ref<KE::GameObject> gameObject = KE::GameObject::New("Animated");
    // The reader class exists only in the script runtime, so the component is added through its
    // type object and not through a C++ template argument.
    KE::Ref<KE::Component> reader = gameObject->AddComponent(brannoc_type_get_object(brannoc_class_get_type(gEventReaderClass)));
    ASSERT_TRUE(reader);
    Korva::Component& component =
        *static_cast<Korva::Component*>(Object::IDToPointer(reader->GetInstanceID()));

    AnimationClip* clip = CreateObjectFromCode<AnimationClip>();
    ::AnimationEvent event;
    event.functionName = "OnStep";
    event.data = "left";
    ::AnimatorStateInfo state;
    // Only the full path is set, as it is the one state field the thunk records.
    state.m_FullPath = KE::Animator::StringToHash("Base Layer.Walk");
    ::AnimatorClipInfo clipInfo;
    clipInfo.clip = PPtr<AnimationClip>(clip);
    clipInfo.weight = 1.0f;
    // Clears whatever an earlier run left, so called can be true only because of the event fired
    // here.
    gSeenEvent = SeenEvent();
    LogCapture log;
    // The null argument and the two snapshots after it make this an animator's event: the thunk
    // must see isFiredByAnimator as true and read both snapshots.
    EXPECT_TRUE(FireEvent(event, component, nullptr, &state, &clipInfo));
    EXPECT_TRUE(gSeenEvent.called);
    EXPECT_TRUE(gSeenEvent.firedByAnimator);
    EXPECT_EQ(state.m_FullPath, gSeenEvent.fullPathHash);
    // The script side holds the clip as an instance ID, so that is what is compared and not a
    // pointer.
    EXPECT_EQ(clip->GetInstanceID(), gSeenEvent.clip.m_ClipInstanceID);
    EXPECT_EQ(1.0f, gSeenEvent.clip.m_Weight);
    EXPECT_EQ("left", gSeenEvent.data);
    // The thunk reads the state and clip info, which log an error for any source but the animator.
    // An empty log therefore confirms the source a second time.
    EXPECT_TRUE(log.Lines().empty());
    DestroySingleObject(clip);
}
}
