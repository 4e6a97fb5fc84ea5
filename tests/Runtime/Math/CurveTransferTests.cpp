/*
 * Checks that animation curves and gradients keep their values when written to bytes and read back
 * in either byte order, and that their type trees carry the expected names and types. A sample
 * object is written to a native stream, a helper derives the swapped stream from it by hand, and a
 * shared driver reads both through the streamed and the safe reader and hands the results to a
 * per-test check. The swap helpers depend on the exact stream layout, so the size checks on the
 * native stream also guard them. The gradient tests further cover the padding after the counts and
 * the repair of key counts outside 2 to 8.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
// Serves both as a slope that must survive the stream and as the time expected in an emptied curve
// cache.
const float kInf = std::numeric_limits<float>::infinity();

// The other byte order of a stream made only of 4-byte values.
std::vector<uint8_t> SwapEvery4Bytes(std::vector<uint8_t> bytes)
{
    // Works on its own copy, so the caller's native stream stays usable. A tail shorter than four
    // bytes would be left unswapped.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
    {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
    return bytes;
}

// A gradient stream in the other byte order: the key bytes stay r, g, b, a; the 16-bit times swap.
const size_t kGradientTimesOffset = 32;
// Eight 4-byte keys fill bytes 0 to 31, then eight colour times and eight alpha times of two bytes
// each fill 32 to 63.
const size_t kGradientCountsOffset = 64;
// The two one-byte counts end at 66, and alignment to four bytes pads the gradient to 68.
const size_t kGradientStreamSize = 68;

std::vector<uint8_t> SwapGradientStream(std::vector<uint8_t> bytes)
{
    // Stops at the counts, which are single bytes and have no byte order. Whatever follows the
    // gradient in the stream is left for the caller to swap.
    for (size_t i = kGradientTimesOffset; i < kGradientCountsOffset; i += 2)
        std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

// Indexed by the way number in ReadEveryWay: bit 0 means swapped bytes, bit 1 means the safe
// reader. The order here must match that encoding.
const char* const kReaderNames[] = {"streamed", "streamed, swapped", "safe", "safe, swapped"};

// Reads the value's native and swapped bytes with both streamed readers and with the safe reader over the value's
// own type tree; check(target, reader name) runs after each read into a copy of `initial`.
template<class T, class Check>
void ReadEveryWay(T& source, const std::vector<uint8_t>& native, const std::vector<uint8_t>& swapped, const T& initial,
                  Check check)
{
    TypeTree tree;
    BuildTypeTree(source, tree);
    for (int way = 0; way < 4; ++way)
    {
        // A fresh copy for each way, so values left by an earlier successful read cannot hide a
        // reader that stores nothing.
        T target = initial;
        const bool swap = (way & 1) != 0;
        const std::vector<uint8_t>& bytes = swap ? swapped : native;
        if (way == 0)
        {
            // The byte order is a template argument of ReadFromBytes, so the two streamed ways
            // need separate branches, while SafeReadWith takes it as an ordinary argument.
            ReadResult r = ReadFromBytes<false>(bytes, target);
            EXPECT_FALSE(r.outOfBounds);
            // Ending exactly at the stream's size shows that the read consumed what the writer
            // produced, padding included.
            EXPECT_EQ(bytes.size(), r.end);
        }
        else if (way == 1)
        {
            ReadResult r = ReadFromBytes<true>(bytes, target, kSwapEndianess);
            EXPECT_FALSE(r.outOfBounds);
            EXPECT_EQ(bytes.size(), r.end);
        }
        else
        {
            SafeReadResult r = SafeReadWith(tree, bytes, swap, [&](SafeBinaryRead& reader) { reader.Transfer(target, "Base"); });
            EXPECT_FALSE(r.outOfBounds);
        }
        check(target, kReaderNames[way]);
    }
}

// T is deduced from the value and both slopes, so all three must have the same type.
template<class T>
KeyframeTpl<T> Key(float time, const T& value, const T& inSlope, const T& outSlope)
{
    KeyframeTpl<T> key(time, value);
    key.inSlope = inSlope;
    key.outSlope = outSlope;
    return key;
}

// Declared without a general definition: a value type added to CurveValueTypes also needs its own
// specialization below.
template<class T>
AnimationCurveTpl<T> SampleCurve();

template<>
AnimationCurveTpl<float> SampleCurve<float>()
{
    AnimationCurveTpl<float> curve;
    // The infinite slope checks that a non-finite value passes through unchanged.
    curve.m_Curve.push_back(Key(-1.0f, 2.0f, 0.0f, kInf));
    curve.m_Curve.push_back(Key(0.5f, -3.25f, 1.5f, -0.5f));
    curve.m_Curve.push_back(Key(4.0f, 8.0f, 0.25f, 0.0f));
    return curve;
}

template<>
AnimationCurveTpl<Vector3f> SampleCurve<Vector3f>()
{
    AnimationCurveTpl<Vector3f> curve;
    // Infinity sits in one component beside finite ones, so a mix-up of components would show.
    curve.m_Curve.push_back(Key(0.0f, Vector3f(1, 2, 3), Vector3f(0, 0, 0), Vector3f(kInf, 0.5f, -1)));
    curve.m_Curve.push_back(Key(2.0f, Vector3f(-4, 5, 6.5f), Vector3f(1, 2, 3), Vector3f(-1, -2, -3)));
    curve.m_Curve.push_back(Key(3.5f, Vector3f(7, 8, 9), Vector3f(0, 0, 0), Vector3f(0, 0, 0)));
    return curve;
}

template<>
AnimationCurveTpl<Quaternionf> SampleCurve<Quaternionf>()
{
    AnimationCurveTpl<Quaternionf> curve;
    curve.m_Curve.push_back(Key(0.0f, Quaternionf(0, 0, 0, 1), Quaternionf(0, 0, 0, 0), Quaternionf(0, kInf, 0, 0)));
    curve.m_Curve.push_back(Key(1.0f, Quaternionf(0.5f, 0.5f, 0.5f, 0.5f), Quaternionf(1, 2, 3, 4), Quaternionf(-1, 0, 1, 0)));
    curve.m_Curve.push_back(Key(2.5f, Quaternionf(0, 1, 0, 0), Quaternionf(0, 0, 0, 0), Quaternionf(0, 0, 0, 0)));
    return curve;
}

// Empty because the typed tests need a fixture template but share no state.
template<class T>
class CurveTransfer : public testing::Test
{
};
typedef testing::Types<float, Vector3f, Quaternionf> CurveValueTypes;
TYPED_TEST_SUITE(CurveTransfer, CurveValueTypes);

TYPED_TEST(CurveTransfer, RoundTripsThroughEveryReaderAndEmptiesBothCaches)
{
    typedef AnimationCurveTpl<TypeParam> Curve;
    Curve source = SampleCurve<TypeParam>();
    // The two modes differ, so a reader that exchanged them would fail.
    source.m_PreInfinity = 1;
    source.m_PostInfinity = 0;
    const std::vector<uint8_t> native = WriteToBytes(source);
    // Count, keys of time and three values, two modes: 4-byte values only.
    const size_t valueSize = sizeof(TypeParam);
    // For float this is 4 + 3 * (4 + 12) + 8 = 60 bytes; with a 12-byte Vector3f it is 4 + 3 * (4
    // + 36) + 8 = 132.
    EXPECT_EQ(4 + 3 * (4 + 3 * valueSize) + 8, native.size());

    // A target holding other keys and filled caches.
    Curve initial;
    // Two keys against the three in the stream, so a read that kept or appended to the old keys
    // would give the wrong count.
    initial.m_Curve.push_back(KeyframeTpl<TypeParam>(0, TypeParam()));
    initial.m_Curve.push_back(KeyframeTpl<TypeParam>(1, TypeParam()));
    initial.EvaluateClamp(0.5f);
    // The call is compiled for the float curve alone; the other value types go through
    // EvaluateClamp only.
    if constexpr (std::is_same_v<TypeParam, float>)
        initial.Evaluate(0.5f);

    ReadEveryWay(source, native, SwapEvery4Bytes(native), initial, [&](const Curve& read, const char* how) {
        // The count must hold before the memcmp below touches three keys. A failed ASSERT leaves
        // just this lambda, so the remaining readers still run.
        ASSERT_EQ(3u, read.m_Curve.size()) << how;
        // Compares bits rather than float values, so even a changed sign of zero would be caught.
        EXPECT_EQ(0, std::memcmp(source.m_Curve.data(), read.m_Curve.data(), 3 * sizeof(KeyframeTpl<TypeParam>))) << how;
        EXPECT_EQ(1, read.m_PreInfinity) << how;
        EXPECT_EQ(0, read.m_PostInfinity) << how;
        // An emptied cache has infinite time and index 0.
        EXPECT_EQ(kInf, read.m_Cache.time) << how;
        EXPECT_EQ(0, read.m_Cache.index) << how;
        EXPECT_EQ(kInf, read.m_ClampCache.time) << how;
        EXPECT_EQ(0, read.m_ClampCache.index) << how;
    });
}

TYPED_TEST(CurveTransfer, TypeTreeNamesAndTypes)
{
    AnimationCurveTpl<TypeParam> curve = SampleCurve<TypeParam>();
    TypeTree tree;
    BuildTypeTree(curve, tree);
    TypeTreeIterator root = tree.Root();
    EXPECT_STREQ("AnimationCurve", root.Type());
    EXPECT_EQ(2, root.GetNode().m_Version);

    const char* valueType = std::is_same_v<TypeParam, float> ? "float"
                            : std::is_same_v<TypeParam, Vector3f> ? "Vector3f" : "Quaternionf";
    struct Node
    {
        int depth;
        std::string name, type;
    };
    // Stops at the value node because what lies beneath it depends on the value type.
    std::vector<Node> expected = {
        {1, "m_Curve", "vector"}, {2, "Array", "Array"}, {3, "size", "int"}, {3, "data", "Keyframe"},
        {4, "time", "float"},     {4, "value", valueType},
    };
    std::vector<Node> nodes;
    // Starts at 1 to skip the root, which is checked above.
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        nodes.push_back(Node{it.GetNode().m_Depth, it.Name(), it.Type()});
    }
    for (size_t i = 0; i < expected.size(); ++i)
    {
        ASSERT_LT(i, nodes.size());
        EXPECT_EQ(expected[i].depth, nodes[i].depth) << i;
        EXPECT_EQ(expected[i].name, nodes[i].name) << i;
        EXPECT_EQ(expected[i].type, nodes[i].type) << i;
    }
    // The keyframe's fields, then the two modes.
    std::vector<std::string> tail;
    // Depth 1 holds the curve's own fields and depth 4 the keyframe's. Leaving out deeper nodes,
    // such as vector components, lets one expected list serve all three value types.
    for (const Node& n : nodes)
        if (n.depth == 4 || n.depth == 1)
            tail.push_back(n.name + ":" + n.type);
    std::vector<std::string> expectedTail = {"m_Curve:vector",
                                             "time:float",
                                             std::string("value:") + valueType,
                                             std::string("inSlope:") + valueType,
                                             std::string("outSlope:") + valueType,
                                             "m_PreInfinity:int",
                                             "m_PostInfinity:int"};
    EXPECT_EQ(expectedTail, tail);
}

GradientNEW SampleGradient()
{
    GradientNEW gradient;
    // Both counts lie within 2 to 8, so the repair on reading leaves them alone, and they differ
    // so that an exchange would show.
    gradient.m_NumColorKeys = 5;
    gradient.m_NumAlphaKeys = 4;
    // Fills all eight slots, beyond the counts, because the stream carries the unused slots too.
    for (int i = 0; i < GradientNEW::kMaxNumKeys; ++i)
    {
        // The high digit tells the channel and the low digit the key: key 3 is 0x13, 0x23, 0x33,
        // 0x43.
        gradient.m_Keys[i] = ColorRGBA32((uint8_t)(0x10 + i), (uint8_t)(0x20 + i), (uint8_t)(0x30 + i), (uint8_t)(0x40 + i));
        // The two bytes of each time differ, as in 0x0102 or 0x0204, so a missing swap changes the
        // value.
        gradient.m_ColorTimes[i] = (uint16_t)(0x0102 * (i + 1));
        gradient.m_AlphaTimes[i] = (uint16_t)(0x0A0B * (i + 1));
    }
    return gradient;
}

// Compares field by field over whole arrays, so unused slots count but padding in the struct does
// not.
bool SameGradient(const GradientNEW& a, const GradientNEW& b)
{
    return std::memcmp(a.m_Keys, b.m_Keys, sizeof(a.m_Keys)) == 0 &&
           std::memcmp(a.m_ColorTimes, b.m_ColorTimes, sizeof(a.m_ColorTimes)) == 0 &&
           std::memcmp(a.m_AlphaTimes, b.m_AlphaTimes, sizeof(a.m_AlphaTimes)) == 0 &&
           a.m_NumColorKeys == b.m_NumColorKeys && a.m_NumAlphaKeys == b.m_NumAlphaKeys;
}

// The marker after the gradient exposes the alignment: without padding it would start at byte 66
// instead of 68.
struct GradientThenMarker
{
    GradientNEW gradient;
    int32_t marker = 0x11223344;
    static const char* GetTypeString() { return "GradientThenMarker"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(gradient, "gradient");
        transfer.Transfer(marker, "marker");
    }
};
}

TEST(GradientTransfer, StreamKeepsKeyBytesInOrderAndAlignsAfterTheCounts)
{
    GradientThenMarker holder;
    holder.gradient = SampleGradient();
    const std::vector<uint8_t> bytes = WriteToBytes(holder);
    ASSERT_EQ(kGradientStreamSize + 4, bytes.size());
    for (int i = 0; i < GradientNEW::kMaxNumKeys; ++i)
    {
        // Red comes first and alpha last in each key: key 2 has 0x12 at byte 8 and 0x42 at byte
        // 11.
        EXPECT_EQ(0x10 + i, bytes[4 * i]);
        EXPECT_EQ(0x40 + i, bytes[4 * i + 3]);
    }
    EXPECT_EQ(5, bytes[kGradientCountsOffset]);
    EXPECT_EQ(4, bytes[kGradientCountsOffset + 1]);
    int32_t marker;
    std::memcpy(&marker, &bytes[kGradientStreamSize], 4);
    EXPECT_EQ(0x11223344, marker);

    // The byte-swapping reader swaps the times back and leaves the key bytes as stored.
    std::vector<uint8_t> swapped = SwapGradientStream(bytes);
    // SwapGradientStream does not reach the marker, so its four bytes are reversed here.
    std::reverse(swapped.begin() + kGradientStreamSize, swapped.end());
    GradientThenMarker read;
    // The default marker equals the expected value, so without clearing it the final check would
    // pass even if nothing were read.
    read.marker = 0;
    ReadResult r = ReadFromBytes<true>(swapped, read, kSwapEndianess);
    EXPECT_FALSE(r.outOfBounds);
    EXPECT_TRUE(SameGradient(holder.gradient, read.gradient));
    EXPECT_EQ(0x11223344, read.marker);
}

TEST(GradientTransfer, RoundTripsThroughEveryReader)
{
    GradientNEW source = SampleGradient();
    const std::vector<uint8_t> native = WriteToBytes(source);
    // SwapGradientStream indexes up to byte 63, so a wrong size must stop the test first.
    ASSERT_EQ(kGradientStreamSize, native.size());
    ReadEveryWay(source, native, SwapGradientStream(native), GradientNEW(), [&](const GradientNEW& read, const char* how) {
        EXPECT_TRUE(SameGradient(source, read)) << how;
    });
}

TEST(GradientTransfer, TypeTreeNamesAndTypes)
{
    GradientNEW gradient;
    TypeTree tree;
    BuildTypeTree(gradient, tree);
    std::vector<std::string> fields;
    // Visits the root's direct children only; the content of a key node is checked separately
    // below.
    for (TypeTreeIterator child = tree.Root().Children(); !child.IsNull(); child = child.Next())
        fields.push_back(std::string(child.Name()) + ":" + child.Type());
    std::vector<std::string> expected;
    // All eight slots are named whatever the key counts are.
    for (int i = 0; i < 8; ++i)
        expected.push_back("key" + std::to_string(i) + ":ColorRGBA");
    for (int i = 0; i < 8; ++i)
        expected.push_back("ctime" + std::to_string(i) + ":UInt16");
    for (int i = 0; i < 8; ++i)
        expected.push_back("atime" + std::to_string(i) + ":UInt16");
    expected.push_back("m_NumColorKeys:UInt8");
    expected.push_back("m_NumAlphaKeys:UInt8");
    EXPECT_EQ(expected, fields);

    TypeTreeIterator key0 = tree.Root().Children();
    EXPECT_EQ(2, key0.GetNode().m_Version);
    EXPECT_STREQ("rgba", key0.Children().Name());
    // The tree describes a key as one unsigned int, yet the swapped streams leave its bytes in
    // order, so the safe reader must not swap it like other integers.
    EXPECT_STREQ("unsigned int", key0.Children().Type());
    EXPECT_TRUE(key0.Children().Next().IsNull());
}

TEST(GradientTransfer, EveryReadRepairsTheKeyCounts)
{
    struct Case
    {
        uint8_t colorKeys, alphaKeys;
        uint8_t expectedColorKeys, expectedAlphaKeys;
    };
    // Counts below 2 become 2 and counts above 8 become 8, each list on its own; the last case
    // keeps both limits as they are.
    const Case cases[] = {
        {1, 3, 2, 3}, {0, 5, 2, 5}, {3, 0, 3, 2}, {1, 1, 2, 2}, {9, 255, 8, 8}, {255, 9, 8, 8}, {8, 2, 8, 2},
    };
    for (const Case& c : cases)
    {
        GradientNEW source = SampleGradient();
        source.m_NumColorKeys = c.colorKeys;
        source.m_NumAlphaKeys = c.alphaKeys;
        // Taken before writing and tree building, so a change made by either would show in the
        // comparison below.
        const GradientNEW stored = source;
        const std::vector<uint8_t> native = WriteToBytes(source);
        TypeTree tree;
        BuildTypeTree(source, tree);
        // Neither the writer nor the type-tree builder repairs.
        EXPECT_TRUE(SameGradient(stored, source));

        ReadEveryWay(source, native, SwapGradientStream(native), GradientNEW(), [&](const GradientNEW& read, const char* how) {
            SCOPED_TRACE(std::string(how) + ", counts " + std::to_string(c.colorKeys) + "/" + std::to_string(c.alphaKeys));
            EXPECT_EQ(c.expectedColorKeys, read.m_NumColorKeys);
            EXPECT_EQ(c.expectedAlphaKeys, read.m_NumAlphaKeys);
            // A lone colour key is stretched over the whole range: key 1 takes key 0's red, green
            // and blue, with times 0 and 65535. For counts 0/5 key 1 becomes 0x10, 0x20, 0x30 but
            // keeps its own alpha 0x41.
            if (c.colorKeys < 2)
            {
                EXPECT_EQ(stored.m_Keys[0].r, read.m_Keys[1].r);
                EXPECT_EQ(stored.m_Keys[0].g, read.m_Keys[1].g);
                EXPECT_EQ(stored.m_Keys[0].b, read.m_Keys[1].b);
                EXPECT_EQ(0, read.m_ColorTimes[0]);
                EXPECT_EQ(65535, read.m_ColorTimes[1]);
            }
            else
            {
                EXPECT_EQ(stored.m_ColorTimes[0], read.m_ColorTimes[0]);
                EXPECT_EQ(stored.m_ColorTimes[1], read.m_ColorTimes[1]);
            }
            // The same repair for alpha alone: with counts 3/0, key 1's alpha becomes 0x40.
            if (c.alphaKeys < 2)
            {
                EXPECT_EQ(stored.m_Keys[0].a, read.m_Keys[1].a);
                EXPECT_EQ(0, read.m_AlphaTimes[0]);
                EXPECT_EQ(65535, read.m_AlphaTimes[1]);
            }
            else
            {
                // Alpha keys untouched by a colour repair.
                EXPECT_EQ(stored.m_Keys[1].a, read.m_Keys[1].a);
                EXPECT_EQ(stored.m_AlphaTimes[0], read.m_AlphaTimes[0]);
                EXPECT_EQ(stored.m_AlphaTimes[1], read.m_AlphaTimes[1]);
            }
            // Lowering a count such as 255 to 8 must not alter the keys themselves.
            if (c.colorKeys >= 2 && c.alphaKeys >= 2)
            {
                EXPECT_EQ(stored.m_Keys[1], read.m_Keys[1]);
            }

            // With each count held to 8, merging the colour and alpha times can give at most 8 + 8
            // = 16 keys.
            OptimizedGradient optimized;
            read.InitializeOptimized(optimized);
            EXPECT_LE(optimized.keyCount, 16u);
        });
    }
}
