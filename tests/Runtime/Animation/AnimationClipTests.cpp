/*
 * Tests animation clips: their range and motion queries, their link to animation states, the
 * compression of rotations and above all their stored form. NewFullClip fills a clip with curves,
 * events, bindings and a hand-built muscle blob. Write turns a clip into bytes, and ReadBack loads
 * such bytes into a fresh clip through one of four readers for comparison with the source. The
 * last tests store older layouts or damaged counts to check how reading converts or refuses them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationClipTransfer.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Graphics/Mesh/CompressedMesh.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/generic/stringtable.h"

namespace
{
using talvine::animation::ClipMuscleConstant;

// The stream helpers work on a value with GetTypeString and Transfer. Forwarding straight to the
// clip makes the clip's fields direct children of the root node, and the clip itself is not owned
// here.
struct ClipTestHolder
{
    AnimationClip* clip;
    static const char* GetTypeString() { return "AnimationClip"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        clip->Transfer(transfer);
    }
};

// The value rises from 0 at t0 to 1 at t1, so these two times are exactly the range that the curve
// adds to its clip.
AnimationClip::FloatCurve ClipTestFloatCurve(const char* attribute, int classID, float t0, float t1)
{
    AnimationClip::FloatCurve curve;
    curve.attribute = attribute;
    curve.path = "Arm";
    curve.classID = classID;
    curve.curve.AddKey(AnimationCurveTpl<float>::Keyframe(t0, 0.0f));
    curve.curve.AddKey(AnimationCurveTpl<float>::Keyframe(t1, 1.0f));
    return curve;
}

// The parameters are derived from the time, so events at different times also differ in their
// data: 0.5 gives a float of 1 and an integer of 5.
AnimationEvent ClipTestEvent(float time, const char* function)
{
    AnimationEvent event;
    event.time = time;
    event.functionName = function;
    event.data = "text";
    event.floatParameter = time * 2.0f;
    event.intParameter = (int)(time * 10.0f);
    event.messageOptions = 1;
    return event;
}

// A turn about the y axis. It has unit length and x and z are 0, so comparing y and w is enough to
// compare two of these rotations.
Quaternionf ClipTestRotation(float angle)
{
    return Quaternionf(0.0f, std::sin(angle * 0.5f), 0.0f, std::cos(angle * 0.5f));
}

// A blob with streamed, dense and constant parts, value deltas, an index array and a value-array binding.
void ClipTestFillBlob(AnimationClip& clip)
{
    // Every part of the blob comes from the clip's own allocator, so no part is released
    // separately and the caller has nothing to free.
    talvine::memory::ChainedAllocator& allocator = clip.GetBlobAllocator();
    ClipMuscleConstant* muscle = allocator.Construct<ClipMuscleConstant>(16);
    talvine::animation::Clip* curves = allocator.Construct<talvine::animation::Clip>();
    // One frame takes 7 words: the time, the number of keys, then for the key its curve index and
    // four coefficients, the last being 1.0f as bits. ImpossibleBlobCountKeepsNoBlob searches the
    // written bytes for the count 7 followed by the first two words, so a change here must be made
    // there too.
    const uint32_t streamed[] = {0, 1, 0, 0, 0, 0, 0x3F800000u}; // time 0, one key of curve 0: d = 1
    uint32_t* words = allocator.ConstructArray<uint32_t>(7);
    std::memcpy(words, streamed, sizeof(streamed));
    std::memcpy(&words[0], "\0\0\0\0", 4);
    curves->m_StreamedClip.data = words;
    curves->m_StreamedClip.dataSize = 7;
    curves->m_StreamedClip.curveCount = 1;
    float* samples = allocator.ConstructArray<float>(4);
    for (int i = 0; i < 4; ++i)
        samples[i] = 0.25f * (float)i;
    // Two frames of two curves need 2 * 2 = 4 samples, which is the size given below.
    curves->m_DenseClip.m_FrameCount = 2;
    curves->m_DenseClip.m_CurveCount = 2;
    curves->m_DenseClip.m_SampleRate = 30.0f;
    curves->m_DenseClip.m_BeginTime = 0.5f;
    curves->m_DenseClip.m_SampleArray = samples;
    curves->m_DenseClip.m_SampleArraySize = 4;
    float* constants = allocator.ConstructArray<float>(2);
    constants[0] = 3.0f;
    constants[1] = -4.0f;
    curves->m_ConstantClip.data = constants;
    curves->m_ConstantClip.dataSize = 2;
    talvine::ValueArrayConstant* values = allocator.Construct<talvine::ValueArrayConstant>();
    talvine::ValueConstant* entries = allocator.ConstructArray<talvine::ValueConstant>(2);
    // These type IDs name no transform component, so the safe reader makes one Animator float
    // binding from each entry. With the two bindings that NewFullClip adds, a safe read ends with
    // four.
    entries[0].m_ID = 11;
    entries[0].m_TypeID = 12;
    entries[0].m_Type = 1;
    entries[1].m_ID = 21;
    entries[1].m_TypeID = 22;
    entries[1].m_Index = 1;
    values->m_ValueArray = entries;
    values->m_Count = 2;
    curves->m_Binding = values;
    muscle->m_Clip = curves;
    talvine::animation::ValueDelta* deltas = allocator.ConstructArray<talvine::animation::ValueDelta>(3);
    for (int i = 0; i < 3; ++i)
    {
        deltas[i].m_Start = (float)i;
        deltas[i].m_Stop = (float)i + 0.5f;
    }
    muscle->m_ValueArrayDelta = deltas;
    muscle->m_ValueArrayDeltaCount = 3;
    muscle->m_IndexArray[talvine::animation::kRootTDoF] = 2;
    muscle->m_StartTime = 0.0f;
    // Start and stop are 2 seconds apart, the value expected from GetAverageDuration.
    muscle->m_StopTime = 2.0f;
    // The vector (3, 0, 4) has length 5, and the tests expect an apparent speed of 10 for this
    // blob, so changing these numbers changes those results.
    muscle->m_AverageSpeed = math::float4(3.0f, 0.0f, 4.0f, 0.0f);
    muscle->m_AverageAngularSpeed = 2.0f;
    muscle->m_LoopTime = true;
    muscle->m_StartX.t = math::float4(1.0f, 2.0f, 3.0f, 0.0f);
    // Single values are set deep inside nested arrays, so a transfer that skips or shifts an
    // element shows up when the copy is checked.
    muscle->m_DeltaPose.m_DoFArray[5] = 0.75f;
    muscle->m_DeltaPose.m_LeftHandPose.m_DoFArray[3] = -0.5f;
    muscle->m_DeltaPose.m_GoalArray[2].m_WeightT = 0.5f;
    // The size is passed on as stated and not measured from the parts. It must not be 0, because a
    // blob of size 0 counts as no blob.
    clip.SetMuscleClip(muscle, 4096);
}

class AnimationClipTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InitializeTestClasses();
        AnimationClip::InitializeClass();
    }
    void TearDown() override
    {
        // The callback is static and shared by all clips. Clearing it first keeps the destruction
        // below, and the tests that follow, from reaching a recorder that one test installed.
        AnimationClip::SetDidModifyClipCallback(nullptr);
        for (AnimationClip* clip : m_Clips)
            DestroySingleObject(clip);
    }

    // Each clip is remembered and destroyed in TearDown, so a test must not destroy one itself.
    AnimationClip* NewClip()
    {
        AnimationClip* clip = CreateObjectFromCode<AnimationClip>();
        m_Clips.push_back(clip);
        return clip;
    }

    // Rotation, position, scale, float and object-reference curves, three events, a blob and bindings.
    AnimationClip* NewFullClip()
    {
        AnimationClip* clip = NewClip();
        clip->SetName("Walk");
        AnimationClip::QuaternionCurve rotation;
        rotation.path = "Arm/Hand";
        rotation.curve.AddKey(AnimationCurveTpl<Quaternionf>::Keyframe(0.0f, ClipTestRotation(0.0f)));
        rotation.curve.AddKey(AnimationCurveTpl<Quaternionf>::Keyframe(0.5f, ClipTestRotation(0.7f)));
        rotation.curve.AddKey(AnimationCurveTpl<Quaternionf>::Keyframe(1.0f, ClipTestRotation(1.4f)));
        clip->GetRotationCurves().push_back(rotation);
        AnimationClip::Vector3Curve position;
        position.path = "Arm";
        position.curve.AddKey(AnimationCurveTpl<Vector3f>::Keyframe(0.0f, Vector3f(1, 2, 3)));
        position.curve.AddKey(AnimationCurveTpl<Vector3f>::Keyframe(1.0f, Vector3f(4, 5, 6)));
        clip->GetPositionCurves().push_back(position);
        AnimationClip::Vector3Curve scale = position;
        scale.path = "";
        clip->GetScaleCurves().push_back(scale);
        clip->GetFloatCurves().push_back(ClipTestFloatCurve("m_Intensity", 108, 0.0f, 1.0f));
        AnimationClip::PPtrCurve pptr;
        pptr.attribute = "m_Sprite";
        pptr.classID = 212;
        AnimationClip::PPtrKeyframe key;
        key.time = 0.25f;
        pptr.curve.push_back(key);
        clip->GetPPtrCurves().push_back(pptr);
        clip->GetEvents().push_back(ClipTestEvent(0.0f, "Start"));
        clip->GetEvents().push_back(ClipTestEvent(0.5f, "Middle"));
        clip->GetEvents().push_back(ClipTestEvent(1.0f, "End"));
        clip->SetSampleRate(30.0f);
        clip->SetWrapMode(2);
        clip->SetBounds(AABB(Vector3f(0, 1, 0), Vector3f(1, 1, 1)));
        ClipTestFillBlob(*clip);
        KorvaEngine::Animation::GenericBinding binding;
        binding.path = 0x1234;
        binding.attribute = 2;
        binding.classID = 4;
        clip->GetBindingConstant().genericBindings.push_back(binding);
        // The same variable is used again, so the second binding keeps the path 0x1234 and differs
        // in attribute, class and the object-reference mark.
        binding.attribute = 0xABCD;
        binding.classID = 212;
        binding.isPPtrCurve = 1;
        clip->GetBindingConstant().genericBindings.push_back(binding);
        clip->GetBindingConstant().pptrCurveMapping.push_back(PPtr<Object>());
        return clip;
    }

    std::vector<uint8_t> Write(AnimationClip& clip, TransferInstructionFlags flags = kNoTransferInstructionFlags)
    {
        ClipTestHolder holder{&clip};
        return WriteToBytes(holder, flags);
    }

    // 0 native streamed, 1 swapped streamed, 2 safe native, 3 safe swapped.
    AnimationClip* ReadBack(AnimationClip& source, int kind,
                            TransferInstructionFlags flags = kNoTransferInstructionFlags)
    {
        AnimationClip* target = NewClip();
        ClipTestHolder stored{&source};
        ClipTestHolder holder{target};
        const bool swap = kind == 1 || kind == 3;
        // Only the native write receives the flags, so a caller that passes some should use kind 0
        // or 2; otherwise bytes and reader would not describe the same layout.
        const std::vector<uint8_t> bytes =
            swap ? WriteInByteOrder(stored, true) : WriteToBytes(stored, flags);
        if (kind >= 2)
        {
            // The safe reader finds fields through a type tree and not by a fixed order. The tree
            // is built from the same source and flags as the bytes, because it has to describe
            // exactly what was stored.
            TypeTree tree;
            BuildTypeTree(stored, tree, flags);
            const SafeReadResult result =
                SafeReadWith(tree, bytes, swap, [&](SafeBinaryRead& reader) { reader.Transfer(holder, "Base"); });
            EXPECT_FALSE(result.outOfBounds);
        }
        else
        {
            ReadResult result = swap ? ReadFromBytes<true>(bytes, holder) : ReadFromBytes<false>(bytes, holder, flags);
            EXPECT_FALSE(result.outOfBounds);
            // A streamed read has no tree to check itself against. Ending exactly on the last byte
            // is the sign that reader and writer agree on the size of every field.
            EXPECT_EQ(bytes.size(), result.end);
        }
        // Completes the load; among other things this drops a cached range, so queries on the copy
        // see the data just read.
        target->AwakeFromLoad(kDefaultAwakeFromLoad);
        return target;
    }

    std::vector<AnimationClip*> m_Clips;
};

// Counts log entries that contain the text, so an entry that repeats it still counts once.
size_t ClipTestCount(const LogRecorder& log, const std::string& text)
{
    size_t n = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
        n += entry.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}
} // namespace

TEST_F(AnimationClipTest, RegisteredClassesAndDefaults)
{
    EXPECT_STREQ("AnimationClip", Object::ClassIDToString(74));
    EXPECT_STREQ("Motion", Object::ClassIDToString(207));
    EXPECT_EQ(207, Object::GetSuperClassID(74));
    EXPECT_EQ(130, Object::GetSuperClassID(207));
    // Class 207 is registered as a base of the clip, but asking for an object of it yields null.
    EXPECT_EQ(nullptr, Object::Produce(207, 0, kMemBaseObject, kCreateObjectDefault));
    AnimationClip* clip = NewClip();
    EXPECT_EQ(60.0f, clip->GetSampleRate());
    EXPECT_TRUE(clip->GetUseHighQualityCurve());
    EXPECT_FALSE(clip->GetCompressed());
    EXPECT_EQ(0, clip->GetWrapMode());
    EXPECT_EQ(nullptr, clip->GetRuntimeAsset());
}

TEST_F(AnimationClipTest, RangeQueries)
{
    AnimationClip* pptrOnly = NewClip();
    pptrOnly->SetSampleRate(30.0f);
    AnimationClip::PPtrCurve pptr;
    AnimationClip::PPtrKeyframe key;
    // The same key is pushed twice, first with its default time and then at 2, which gives the
    // range its start at 0.
    pptr.curve.push_back(key);
    key.time = 2.0f;
    pptr.curve.push_back(key);
    pptrOnly->GetPPtrCurves().push_back(pptr);
    AnimationClip* eventsOnly = NewClip();
    eventsOnly->GetEvents().push_back(ClipTestEvent(0.5f, "A"));
    eventsOnly->GetEvents().push_back(ClipTestEvent(1.5f, "B"));
    AnimationClip* empty = NewClip();
    AnimationClip* curves = NewClip();
    curves->GetFloatCurves().push_back(ClipTestFloatCurve("a", 23, -0.5f, 1.0f));
    curves->GetFloatCurves().push_back(ClipTestFloatCurve("b", 23, 0.25f, 3.0f));
    curves->GetEvents().push_back(ClipTestEvent(4.0f, "Late"));

    // An object-reference key is held for one more sample, so the last key at 2 ends at 2 + 1/30
    // with 30 samples a second. Events alone span their own times, and an empty clip falls back to
    // 0 to 1. In the last clip curves and events are joined: the earliest time is -0.5 and the
    // latest is the event at 4, past the curve end at 3.
    const struct
    {
        AnimationClip* clip;
        float start, stop;
    } cases[] = {{pptrOnly, 0.0f, 2.0f + 1.0f / 30.0f}, {eventsOnly, 0.5f, 1.5f}, {empty, 0.0f, 1.0f},
                 {curves, -0.5f, 4.0f}};
    for (const auto& c : cases)
    {
        const std::pair<float, float> range = c.clip->GetRange();
        EXPECT_FLOAT_EQ(c.start, range.first);
        EXPECT_FLOAT_EQ(c.stop, range.second);
    }
    // Cached until the next awake.
    empty->GetEvents().push_back(ClipTestEvent(5.0f, "X"));
    EXPECT_EQ(1.0f, empty->GetRange().second);
    empty->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(5.0f, empty->GetRange().second);
}

TEST_F(AnimationClipTest, HumanMotionAndBlobQueries)
{
    // A curve makes the clip human only on class 95 and only with certain names: a muscle or a
    // foot goal does, root and motion curves do not. The muscle name on class 114 shows that the
    // name alone is not enough.
    const struct
    {
        const char* attribute;
        int classID;
        bool human;
    } cases[] = {{"RootT.x", 95, false}, {"MotionQ.w", 95, false}, {"Spine Front-Back", 95, true},
                 {"Spine Front-Back", 114, false}, {"LeftFootT.x", 95, true}, {"m_Intensity", 95, false}};
    for (const auto& c : cases)
    {
        AnimationClip* clip = NewClip();
        clip->GetFloatCurves().push_back(ClipTestFloatCurve(c.attribute, c.classID, 0.0f, 1.0f));
        EXPECT_EQ(c.human, clip->IsHumanMotion()) << c.attribute;
    }

    AnimationClip* withBlob = NewFullClip();
    EXPECT_FLOAT_EQ(10.0f, withBlob->GetApparentSpeed());
    EXPECT_FLOAT_EQ(2.0f, withBlob->GetAverageDuration());
    EXPECT_FLOAT_EQ(2.0f, withBlob->GetAverageAngularSpeed());
    EXPECT_TRUE(withBlob->IsLooping());
    ASSERT_EQ(1u, withBlob->GetAnimationClips().size());
    // A clip answers as a motion that consists of itself alone.
    EXPECT_EQ(withBlob->GetInstanceID(), withBlob->GetAnimationClips()[0].GetInstanceID());

    // A blob whose size is 0 counts as none.
    withBlob->SetMuscleClip(withBlob->GetRuntimeAsset(), 0);
    EXPECT_EQ(nullptr, withBlob->GetRuntimeAsset());
    // Without a blob the motion queries give 0 or false and must not read through the null
    // pointer.
    EXPECT_EQ(0.0f, withBlob->GetApparentSpeed());
    EXPECT_EQ(0.0f, withBlob->GetAverageDuration());
    EXPECT_FALSE(withBlob->IsLooping());
    EXPECT_EQ(0.0f, withBlob->GetAverageSpeed().x);
}

namespace
{
// The callback is a plain function with no data of its own, so its calls are recorded in a global,
// which the test has to clear before use.
std::vector<std::pair<AnimationClip*, int> > gClipTestCallbacks;
void ClipTestRecordCallback(AnimationClip* clip, AnimationClip::AnimationStateList& states)
{
    // The states are counted during the call, since the clip may unlink them later and the list
    // could not be counted afterwards.
    int count = 0;
    for (auto it = states.begin(); it != states.end(); ++it)
        ++count;
    gClipTestCallbacks.push_back(std::make_pair(clip, count));
}
} // namespace

TEST_F(AnimationClipTest, AwakeAndCleanupCallTheModifyCallbackAndUnlinkStates)
{
    gClipTestCallbacks.clear();
    // Installed before the clip is made, because creating it from code already triggers the first
    // call.
    AnimationClip::SetDidModifyClipCallback(&ClipTestRecordCallback);
    AnimationClip* clip = NewClip();
    // The list links these nodes themselves, and they live on the stack. They have to be out of
    // the list before the test returns, which the cleanup below takes care of.
    ListNode<AnimationState> first;
    ListNode<AnimationState> second;
    clip->GetAnimationStateList().push_back(first);
    clip->GetAnimationStateList().push_back(second);
    clip->AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_EQ(2u, gClipTestCallbacks.size()); // created from code, then loaded
    EXPECT_EQ(clip, gClipTestCallbacks[1].first);
    EXPECT_EQ(2, gClipTestCallbacks[1].second);

    clip->MainThreadCleanup();
    ASSERT_EQ(3u, gClipTestCallbacks.size());
    // Cleanup passes a null clip, so a listener can tell the end of a clip from a change to it.
    EXPECT_EQ(nullptr, gClipTestCallbacks[2].first);
    EXPECT_FALSE(first.IsInList());
    EXPECT_FALSE(second.IsInList());
    EXPECT_TRUE(clip->GetAnimationStateList().empty());
}

TEST_F(AnimationClipTest, NegativeTimeWarningOncePerCompression)
{
    AnimationClip* clip = NewClip();
    clip->SetName("Early");
    AnimationClip::QuaternionCurve curve;
    curve.curve.AddKey(AnimationCurveTpl<Quaternionf>::Keyframe(-1.0f, ClipTestRotation(0.0f)));
    curve.curve.AddKey(AnimationCurveTpl<Quaternionf>::Keyframe(1.0f, ClipTestRotation(1.0f)));
    clip->GetRotationCurves().push_back(curve);
    // The curve is added twice so that two curves have a negative key; one call must still warn
    // only once.
    clip->GetRotationCurves().push_back(curve);
    LogRecorder log;
    std::vector<CompressedAnimationCurve> out;
    clip->CompressCurves(out);
    EXPECT_EQ(2u, out.size());
    EXPECT_EQ(1u, ClipTestCount(log, "Animation Clip Early contains negative time keys."));
    clip->CompressCurves(out);
    // The recorder keeps its earlier entries, so 2 means one new warning: the memory of having
    // warned lasts for one call and does not stay with the clip.
    EXPECT_EQ(2u, ClipTestCount(log, "Animation Clip Early contains negative time keys."));
}

// Written and read back in every transfer, the clip writes the same bytes again.
TEST_F(AnimationClipTest, RoundTripInEveryReader)
{
    AnimationClip* source = NewFullClip();
    const std::vector<uint8_t> first = Write(*source);
    // Writing must be repeatable first. If stray padding or uninitialized bytes got into the
    // output, comparing the copies below would prove nothing.
    EXPECT_EQ(first, Write(*source));
    for (int kind = 0; kind < 4; ++kind)
    {
        AnimationClip* copy = ReadBack(*source, kind);
        EXPECT_STREQ("Walk", copy->GetName()) << kind;
        ASSERT_NE(nullptr, copy->GetRuntimeAsset()) << kind;
        EXPECT_EQ(4096u, copy->GetMuscleClipSize());
        EXPECT_EQ(3u, copy->GetEvents().size());
        EXPECT_FLOAT_EQ(10.0f, copy->GetApparentSpeed());
        const talvine::animation::Clip& curves = *copy->GetRuntimeAsset()->m_Clip.Get();
        EXPECT_EQ(7u, curves.m_StreamedClip.dataSize);
        EXPECT_EQ(4u, curves.m_DenseClip.m_SampleArraySize);
        EXPECT_EQ(-4.0f, curves.m_ConstantClip.data.Get()[1]);
        EXPECT_EQ(2, copy->GetRuntimeAsset()->m_IndexArray[talvine::animation::kRootTDoF]);
        EXPECT_EQ(0.75f, copy->GetRuntimeAsset()->m_DeltaPose.m_DoFArray[5]);
        // The safe reader also turns the blob's value array into bindings: here two Animator floats.
        const size_t bindings = kind >= 2 ? 4u : 2u;
        EXPECT_EQ(bindings, copy->GetBindingConstant().genericBindings.size()) << kind;
        // Safe reads have added bindings, so those copies hold more than the source and would
        // write more bytes. Only the streamed copies can be compared byte for byte.
        if (kind < 2)
            EXPECT_EQ(first, Write(*copy)) << kind;
    }
}

TEST_F(AnimationClipTest, CompressedRotations)
{
    AnimationClip* source = NewFullClip();
    source->SetCompressed(true);
    AnimationClip* copy = ReadBack(*source, 0);
    ASSERT_EQ(1u, copy->GetRotationCurves().size());
    const AnimationCurveTpl<Quaternionf>& curve = copy->GetRotationCurves()[0].curve;
    ASSERT_EQ(3, curve.GetKeyCount());
    for (int i = 0; i < 3; ++i)
    {
        // Packing the rotations loses precision, so values and times are compared within 0.01. The
        // sign matters as well: a negated quaternion is the same rotation but would fail here.
        const Quaternionf expected = source->GetRotationCurves()[0].curve.GetKey(i).value;
        const Quaternionf actual = curve.GetKey(i).value;
        EXPECT_NEAR(expected.y, actual.y, 0.01f) << i;
        EXPECT_NEAR(expected.w, actual.w, 0.01f) << i;
        EXPECT_NEAR(source->GetRotationCurves()[0].curve.GetKey(i).time, curve.GetKey(i).time, 0.01f);
    }
    EXPECT_EQ("Arm/Hand", std::string(copy->GetRotationCurves()[0].path.c_str()));

    // Left out entirely: the data after the flags holds only the empty rotation vector.
    const TransferInstructionFlags skip = (TransferInstructionFlags)0x2000000;
    const std::vector<uint8_t> without = Write(*source, skip);
    // The source is compressed in both writes, so the difference in size comes from the flag
    // alone.
    EXPECT_LT(without.size(), Write(*source).size());
    // The reader gets the same flag as the writer; without it, it would expect a field that is not
    // in the bytes and misread everything after it.
    AnimationClip* bare = ReadBack(*source, 0, skip);
    EXPECT_TRUE(bare->GetRotationCurves().empty());
    EXPECT_EQ(1u, bare->GetPositionCurves().size());
    EXPECT_EQ(3u, bare->GetEvents().size());
}

TEST_F(AnimationClipTest, TypeTreeNamesAndFlags)
{
    AnimationClip* clip = NewFullClip();
    ClipTestHolder holder{clip};
    TypeTree tree;
    BuildTypeTree(holder, tree);
    EXPECT_EQ(6, tree.Root().GetNode().m_Version);
    // The table follows the stored order of the fields, which is part of the format: moving,
    // adding or removing a field in the clip's transfer must be matched here.
    const struct
    {
        const char* type;
        const char* name;
        uint32_t flags; // checked bits
    } fields[] = {{"string", "m_Name", 0},
                  {"bool", "m_Legacy", 0},
                  {"bool", "m_Compressed", 16},
                  {"bool", "m_UseHighQualityCurve", 16},
                  {"vector", "m_RotationCurves", 1},
                  {"vector", "m_CompressedRotationCurves", 1},
                  {"vector", "m_PositionCurves", 1},
                  {"vector", "m_ScaleCurves", 1},
                  {"vector", "m_FloatCurves", 1},
                  {"vector", "m_PPtrCurves", 1},
                  {"float", "m_SampleRate", 0},
                  {"int", "m_WrapMode", 0},
                  {"AABB", "m_Bounds", 0},
                  {"unsigned int", "m_MuscleClipSize", 0},
                  {"ClipMuscleConstant", "m_MuscleClip", 0},
                  {"AnimationClipBindingConstant", "m_ClipBindingConstant", 0},
                  {"vector", "m_Events", 1}};
    size_t i = 0;
    // The index runs beside the children. The assertion stops the loop before it reads past the
    // table, and the count after the loop catches fields that are missing at the end.
    for (TypeTreeIterator child = tree.Root().Children(); !child.IsNull(); child = child.Next(), ++i)
    {
        ASSERT_LT(i, sizeof(fields) / sizeof(fields[0]));
        EXPECT_STREQ(fields[i].type, child.Type()) << i;
        EXPECT_STREQ(fields[i].name, child.Name()) << i;
        // Only the bits listed in the table have to be set. A 0 therefore checks nothing, and
        // extra bits in the node are accepted.
        EXPECT_EQ(fields[i].flags, child.GetNode().m_MetaFlag & fields[i].flags) << child.Name();
        if (std::strcmp(child.Name(), "m_UseHighQualityCurve") == 0)
            EXPECT_NE(0u, child.GetNode().m_MetaFlag & kAlignBytesFlag);
        if (std::strcmp(child.Name(), "m_MuscleClip") == 0)
        {
            EXPECT_EQ(2, child.GetNode().m_Version);
            std::vector<std::string> names;
            for (TypeTreeIterator inner = child.Children(); !inner.IsNull(); inner = inner.Next())
                names.push_back(std::string(inner.Type()) + " " + inner.Name());
            ASSERT_EQ(24u, names.size());
            EXPECT_EQ("HumanPose m_DeltaPose", names[0]);
            EXPECT_EQ("xform m_StartX", names[1]);
            EXPECT_EQ("float4 m_AverageSpeed", names[4]);
            EXPECT_EQ("OffsetPtr m_Clip", names[5]);
            EXPECT_EQ("staticvector m_IndexArray", names[12]);
            EXPECT_EQ("vector m_ValueArrayDelta", names[13]);
            EXPECT_EQ("bool m_HeightFromFeet", names[23]);
            // m_Clip is entry 5 of the names above, so five steps from the first child reach it.
            TypeTreeIterator clipPointer = child.Children();
            for (int k = 0; k < 5; ++k)
                clipPointer = clipPointer.Next();
            // A pointer is stored as its target: one child called "data" that has the type pointed
            // to.
            EXPECT_STREQ("data", clipPointer.Children().Name());
            EXPECT_STREQ("Clip", clipPointer.Children().Type());
        }
    }
    EXPECT_EQ(sizeof(fields) / sizeof(fields[0]), i);
}

// The stored blob size is a hint: a huge one reserves no more than the data could need.
TEST_F(AnimationClipTest, HugeStoredBlobSizeIsOnlyAHint)
{
    AnimationClip* source = NewFullClip();
    // The same blob now claims almost 2 GB. This number is what gets written as m_MuscleClipSize,
    // while the data behind it stays small.
    source->SetMuscleClip(source->GetRuntimeAsset(), 0x7FFFFFF0u);
    const size_t stored = Write(*source).size();
    for (int kind = 0; kind < 4; ++kind)
    {
        AnimationClip* copy = ReadBack(*source, kind);
        ASSERT_NE(nullptr, copy->GetRuntimeAsset());
        // The blob must still arrive whole, although the stated size is wrong.
        EXPECT_EQ(0.75f, copy->GetRuntimeAsset()->m_DeltaPose.m_DoFArray[5]);
        EXPECT_EQ(3u, copy->GetRuntimeAsset()->m_ValueArrayDeltaCount);
        ASSERT_NE(nullptr, copy->GetBlobAllocator().GetHead());
        // The first block may hold at most four times the stored bytes plus 64, so 2000 stored
        // bytes would allow 8064. Trusting the hint would reserve the full 2 GB in one step.
        EXPECT_LE(copy->GetBlobAllocator().GetHead()->capacity, 4 * stored + 64) << kind;
    }
}

namespace
{
// A blob in the layout of version 1. The two flags differ on purpose: m_LoopTime is stored as
// false, so a converted clip can only show true by taking it from m_LoopBlend.
struct OldClipTestBlob
{
    bool loopBlend = true;
    bool loopTime = false;
    static const char* GetTypeString() { return "ClipMuscleConstant"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(loopTime, "m_LoopTime");
        transfer.Transfer(loopBlend, "m_LoopBlend");
    }
};

// A clip as older versions stored it: only the fields the conversions look at.
struct OldClipTestStored
{
    // The version is a field so that one type can play several stored versions; the safe reader
    // picks its conversions by this number.
    int version = 4;
    // Written under the older name "m_UseCompression", from which the reader has to fill the
    // present flag.
    bool useCompression = true;
    bool legacy = false;
    // Decides whether the type field is stored at all, because its absence is a case of its own
    // for the conversion.
    bool writeAnimationType = false;
    int animationType = 2;
    std::vector<AnimationClip::FloatCurve> floatCurves;
    // Any size but 0 will do, since a blob of size 0 would be dropped and could not be checked.
    uint32_t muscleClipSize = 64;
    OldClipTestBlob blob;

    static const char* GetTypeString() { return "AnimationClip"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(legacy, "m_Legacy");
        transfer.Transfer(useCompression, "m_UseCompression");
        // The two bools take 2 bytes, and the padding brings the curve vector that follows to a
        // multiple of 4.
        transfer.Align();
        transfer.Transfer(floatCurves, "m_FloatCurves");
        if (writeAnimationType)
            transfer.Transfer(animationType, "m_AnimationType");
        transfer.Transfer(muscleClipSize, "m_MuscleClipSize");
        transfer.Transfer(blob, "m_MuscleClip");
    }
};
} // namespace

TEST_F(AnimationClipTest, SafeReadConvertsOlderClips)
{
    // Some rows differ in a single input to isolate one rule. The first two differ only in the
    // muscle curve, which decides whether the root curve is renamed. The last two differ only in
    // the version: at 5 the stored type 1 makes the clip legacy, at 6 the type is ignored and the
    // stored false stands.
    const struct
    {
        int version;
        bool withMuscle;
        bool writeAnimationType;
        int animationType;
        bool legacyField;
        const char* expectedRoot;
        bool expectedLegacy;
    } cases[] = {
        {4, false, false, 2, false, "RootQ.w", true},   // renamed; no type field: legacy
        {4, true, false, 2, false, "MotionQ.w", true},  // a muscle curve keeps the name
        {5, false, true, 2, true, "MotionQ.w", false},  // type 2: not legacy whatever m_Legacy says
        {5, false, true, 1, false, "MotionQ.w", true},
        {6, false, true, 1, false, "MotionQ.w", false}, // current version: m_Legacy as stored
    };
    for (const auto& c : cases)
    {
        OldClipTestStored stored;
        stored.version = c.version;
        stored.writeAnimationType = c.writeAnimationType;
        stored.animationType = c.animationType;
        stored.legacy = c.legacyField;
        stored.floatCurves.push_back(ClipTestFloatCurve("MotionQ.w", 95, 0.0f, 1.0f));
        // Added after the root curve, so entry 0 remains the one whose name is checked.
        if (c.withMuscle)
            stored.floatCurves.push_back(ClipTestFloatCurve("Spine Front-Back", 95, 0.0f, 1.0f));
        AnimationClip* clip = NewClip();
        ClipTestHolder holder{clip};
        // The old layout is written with its own type tree and read into a present-day clip, so
        // the reader meets the older version numbers and field names.
        const SafeReadResult result = StoreAndSafeRead(stored, holder, false);
        EXPECT_FALSE(result.outOfBounds);
        ASSERT_FALSE(clip->GetFloatCurves().empty());
        EXPECT_EQ(c.expectedRoot, std::string(clip->GetFloatCurves()[0].attribute.c_str())) << c.version;
        EXPECT_EQ(c.expectedLegacy, clip->IsLegacy()) << c.version;
        // The old name of the compression flag, and a blob of version 1 taking m_LoopTime from m_LoopBlend.
        EXPECT_TRUE(clip->GetCompressed());
        ASSERT_NE(nullptr, clip->GetRuntimeAsset());
        EXPECT_TRUE(clip->GetRuntimeAsset()->m_LoopTime);
        // The stored layout has no rotation curves, and a field that is absent must leave its
        // vector empty.
        EXPECT_TRUE(clip->GetRotationCurves().empty());
    }
}

// Value-array entries become bindings: position (3 entries), rotation (4) and one Animator float.
TEST_F(AnimationClipTest, SafeReadTurnsTheValueArrayIntoBindings)
{
    AnimationClip* source = NewFullClip();
    // With the stored bindings removed, whatever the copy holds was made from the value array.
    source->GetBindingConstant().genericBindings.clear();
    talvine::ValueArrayConstant& values = *source->GetRuntimeAsset()->m_Clip.Get()->m_Binding.Get();
    const talvine::eString types[] = {talvine::ePositionX,   talvine::ePositionY,   talvine::ePositionZ,
                                      talvine::eQuaternionX, talvine::eQuaternionY, talvine::eQuaternionZ,
                                      talvine::eQuaternionW, talvine::eDynamicCurve};
    talvine::ValueConstant* entries = source->GetBlobAllocator().ConstructArray<talvine::ValueConstant>(8);
    for (int i = 0; i < 8; ++i)
    {
        // Entries with the same ID belong to one value: the first three share 100, the next four
        // 200, and the last stands alone with 300.
        entries[i].m_ID = i < 3 ? 100u : i < 7 ? 200u : 300u;
        // The type is stored as a hash key of the component's name, which is how the reader
        // recognizes position and rotation parts.
        entries[i].m_TypeID = talvine::CRCKey(types[i]);
    }
    values.m_ValueArray = entries;
    values.m_Count = 8;
    // Kind 2 is the safe native reader; the streamed readers leave the value array as it is and
    // make no bindings.
    AnimationClip* copy = ReadBack(*source, 2);
    const dynamic_array<KorvaEngine::Animation::GenericBinding>& bindings = copy->GetBindingConstant().genericBindings;
    ASSERT_EQ(3u, bindings.size());
    // Each row is path, attribute and class. For a transform the ID becomes the path and the
    // attribute is 1 for position or 2 for rotation. For an Animator float the ID becomes the
    // attribute and the path is 0. The eight entries thus give three bindings.
    const uint32_t expected[3][3] = {{100, 1, 4}, {200, 2, 4}, {0, 300, 95}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(expected[i][0], bindings[i].path) << i;
        EXPECT_EQ(expected[i][1], bindings[i].attribute) << i;
        EXPECT_EQ(expected[i][2], bindings[i].classID) << i;
    }
}

// A stored count the data cannot hold is refused before anything is allocated, and the clip keeps no blob.
TEST_F(AnimationClipTest, ImpossibleBlobCountKeepsNoBlob)
{
    AnimationClip* source = NewFullClip();
    std::vector<uint8_t> bytes = Write(*source);
    // The streamed data: a count of 7, then the frame time 0 and a key count of 1.
    const uint8_t pattern[] = {7, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    auto found = std::search(bytes.begin(), bytes.end(), std::begin(pattern), std::end(pattern));
    // The iterator is written through below, so a pattern that is not found has to stop the test
    // here.
    ASSERT_NE(bytes.end(), found);
    // 0x10000000 words of 4 bytes would be 1 GiB, far beyond what the bytes can hold. Only the
    // count is overwritten, and the length of the data stays the same.
    const uint32_t huge = 0x10000000u;
    std::memcpy(&*found, &huge, 4);
    AnimationClip* target = NewClip();
    ClipTestHolder holder{target};
    LogRecorder log;
    const ReadResult result = ReadFromBytes<false>(bytes, holder);
    EXPECT_TRUE(result.outOfBounds);
    EXPECT_EQ(nullptr, target->GetRuntimeAsset());
    // The allocator has no block at all, so the refused read has left no half-built parts behind.
    EXPECT_EQ(nullptr, target->GetBlobAllocator().GetHead());
}
