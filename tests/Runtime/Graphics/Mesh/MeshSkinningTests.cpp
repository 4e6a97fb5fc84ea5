// Blend shapes applied to vertices, the skinning record, both vertex-loop families against per-vertex formulas
// written out here, and the deformation steps of one record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Mesh/MeshBlendShape.h"
#include "Runtime/Graphics/Mesh/MeshSkinning.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Math/Quaternion.h"

namespace
{
// Channel sets of the tight layout.
enum SkinTestChannels
{
    // Each value adds a channel to the ones before it: 1 means positions and normals, 2 means
    // positions, normals and tangents. No value stands for tangents without normals; the test of
    // that case builds its own buffers.
    kSkinTestPositions = 0,
    kSkinTestNormals = 1,
    kSkinTestTangents = 2
};

// Counts 4-byte floats: 3 for positions, 6 with normals, 10 with tangents because a tangent has a
// fourth component. A value outside the enum would get 40.
int SkinTestStride(int channels)
{
    return channels == kSkinTestPositions ? 12 : channels == kSkinTestNormals ? 24 : 40;
}

// A zeroed record on the stack that the blend-shape and loop functions can read.
SkinMeshInfo SkinTestRecord(const void* in, void* out, int stride, int vertexCount, bool normals, bool tangents)
{
    SkinMeshInfo info;
    // The cast to void* lets memset clear the whole record, its non-trivial members included. That
    // is why the fence is assigned afresh on the next line; moving that assignment above the
    // memset would undo it.
    std::memset(static_cast<void*>(&info), 0, sizeof(info));
    info.fence = JobFence();
    info.inVertices = in;
    info.outVertices = out;
    info.inStride = stride;
    // Input and output share one stride here. A test that needs another layout overwrites the
    // strides and offsets after this call.
    info.outStride = stride;
    info.vertexCount = vertexCount;
    info.skinNormals = normals;
    info.skinTangents = tangents;
    // The offsets are filled in even when the channel flags are false, so a loop has to go by the
    // flags and not by the offsets.
    info.normalOffset = 12;
    info.tangentOffset = 24;
    return info;
}

// Two vertices of 40 bytes: position, normal, tangent.
struct BlendTestVertex
{
    // Ten packed floats put the normal at byte 12 and the tangent at byte 24, the offsets
    // SkinTestRecord writes. Reordering or padding the fields would break that match.
    float p[3], n[3], t[4];
};

// Channel "smile": one frame with full weight 100 moving both vertices by (1, 0, 0), normals by (0, 1, 0) and
// tangents by (0, 0, 1). Channel "Blink": frames with full weights 50 and 100; frame 0 moves vertex 0 by
// (10, 0, 0), frame 1 by (0, 10, 0); neither has normals.
BlendShapeData BlendTestData()
{
    BlendShapeData data;
    auto entry = [](Vector3f v, Vector3f n, Vector3f t, uint32_t index) {
        BlendShapeVertex e;
        e.vertex = v;
        e.normal = n;
        e.tangent = t;
        e.index = index;
        return e;
    };
    data.vertices.push_back(entry(Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1), 0));
    data.vertices.push_back(entry(Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1), 1));
    // The (5, 5, 5) normals and tangents are bait: neither of Blink's frames is flagged as having
    // normals, so if any of these values reached an output, the normal and tangent checks would
    // fail.
    data.vertices.push_back(entry(Vector3f(10, 0, 0), Vector3f(5, 5, 5), Vector3f(5, 5, 5), 0));
    data.vertices.push_back(entry(Vector3f(0, 10, 0), Vector3f(5, 5, 5), Vector3f(5, 5, 5), 0));
    // Each row gives the first entry in vertices, the number of entries, then the normals and
    // tangents flags. The ranges 0-1, 2 and 3 follow the order of the pushes above.
    data.shapes.push_back({0, 2, true, true});
    data.shapes.push_back({2, 1, false, false});
    data.shapes.push_back({3, 1, false, true});
    BlendShapeChannel smile;
    smile.name.assign("smile", kMemString);
    smile.frameIndex = 0;
    smile.frameCount = 1;
    BlendShapeChannel blink;
    blink.name.assign("Blink", kMemString);
    // Frame indices run across all channels, and shapes and fullWeights are parallel to each
    // other. Blink therefore owns elements 1 and 2 of both, with full weights 50 and 100.
    blink.frameIndex = 1;
    blink.frameCount = 2;
    data.channels.push_back(smile);
    data.channels.push_back(blink);
    data.fullWeights.push_back(100.0f);
    data.fullWeights.push_back(50.0f);
    data.fullWeights.push_back(100.0f);
    return data;
}

void SkinTestExpectVector(const float* actual, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(actual[0], x, 1e-5f) << what;
    EXPECT_NEAR(actual[1], y, 1e-5f) << what;
    EXPECT_NEAR(actual[2], z, 1e-5f) << what;
}
}

TEST(BlendShapeApply, ChannelWeightsSelectAndInterpolateFrames)
{
    const BlendShapeData data = BlendTestData();
    const BlendTestVertex source[2] = {{{0, 0, 0}, {0, 0, 1}, {1, 0, 0, -1}}, {{5, 5, 5}, {0, 0, 1}, {1, 0, 0, 1}}};
    struct Case
    {
        float smile, blink;
        float moveX, moveY; // expected movement of vertex 0
        float smileFactor;  // smile's share on normals and tangents
    };
    // A weight under the first full weight scales that frame: blink 25 of 50 gives half of (10, 0,
    // 0), which is 5. Between two frames they are mixed: 75 lies halfway from 50 to 100, giving
    // (5, 5, 0). Above the last full weight the result stays at the last frame, so 130 equals 100.
    // In the last row both channels add up: 1 + 5 in x and 5 in y.
    const Case cases[] = {
        {50, 0, 0.5f, 0, 0.5f},       {100, 0, 1, 0, 1},          {150, 0, 1, 0, 1},   {0.00005f, 0, 0, 0, 0},
        {0, 75, 5, 5, 0},             {0, 25, 5, 0, 0},           {0, 100, 0, 10, 0},  {0, 130, 0, 10, 0},
        {0, 0.00005f, 0, 0, 0},       {100, 75, 1 + 5, 5, 1},
    };
    for (const Case& c : cases)
    {
        // The output starts uninitialised. The checks on values that come from the source, such as
        // normal z and tangent w, therefore also test that ApplyBlendShapes copies the vertices
        // before adding movement.
        BlendTestVertex out[2];
        SkinMeshInfo info = SkinTestRecord(source, out, sizeof(BlendTestVertex), 2, true, true);
        float weights[2] = {c.smile, c.blink};
        info.blendshapeWeights = weights;
        info.blendshapeCount = 2;
        info.blendshapes = &data;
        ApplyBlendShapes(info, reinterpret_cast<uint8_t*>(out));
        SCOPED_TRACE(testing::Message() << "smile " << c.smile << ", blink " << c.blink);
        SkinTestExpectVector(out[0].p, c.moveX, c.moveY, 0, "vertex 0 position");
        // Blink has no entry for vertex 1, so only smile shifts it: x goes from 5 to 5 +
        // smileFactor whatever the blink weight is.
        SkinTestExpectVector(out[1].p, 5 + c.smileFactor, 5, 5, "vertex 1 position");
        // Blink's frames carry no normals (frame 1 has tangents only): only smile moves them.
        SkinTestExpectVector(out[0].n, 0, c.smileFactor, 1, "normal");
        SkinTestExpectVector(out[0].t, 1, 0, c.smileFactor, "tangent");
        EXPECT_EQ(out[0].t[3], -1.0f) << "tangent w untouched";
        EXPECT_EQ(out[1].t[3], 1.0f);
    }
}

TEST(BlendShapeApply, ChannelSetsOfTheVerticesLimitWhatMoves)
{
    const BlendShapeData data = BlendTestData();
    const BlendTestVertex source[2] = {{{0, 0, 0}, {0, 0, 1}, {1, 0, 0, -1}}, {{5, 5, 5}, {0, 0, 1}, {1, 0, 0, 1}}};
    struct Case
    {
        bool normals, tangents;
        float normalY, tangentZ;
    };
    // Tangents without normals move positions only.
    const Case cases[] = {{false, false, 0, 0}, {true, false, 1, 0}, {false, true, 0, 0}, {true, true, 1, 1}};
    for (const Case& c : cases)
    {
        BlendTestVertex out[2];
        SkinMeshInfo info = SkinTestRecord(source, out, sizeof(BlendTestVertex), 2, c.normals, c.tangents);
        // One active channel at its full weight, so smile applies with factor 1 and the expected
        // values in the table are either its whole movement or nothing.
        float weights[1] = {100};
        info.blendshapeWeights = weights;
        info.blendshapeCount = 1;
        info.blendshapes = &data;
        ApplyBlendShapes(info, reinterpret_cast<uint8_t*>(out));
        SCOPED_TRACE(testing::Message() << "normals " << c.normals << ", tangents " << c.tangents);
        // The position moves in all four cases; the flags only decide about the normal and the
        // tangent.
        SkinTestExpectVector(out[0].p, 1, 0, 0, "position");
        SkinTestExpectVector(out[0].n, 0, c.normalY, 1, "normal");
        SkinTestExpectVector(out[0].t, 1, 0, c.tangentZ, "tangent");
    }
}

TEST(BlendShapeApply, ActiveCountBoundsTheChannels)
{
    const BlendShapeData data = BlendTestData();
    const BlendTestVertex source[2] = {};
    BlendTestVertex out[2];
    SkinMeshInfo info = SkinTestRecord(source, out, sizeof(BlendTestVertex), 2, true, true);
    // Blink's weight is also 100, so only the count of 1 can hold it back. If it were applied, its
    // last frame would add 10 to y.
    float weights[2] = {100, 100};
    info.blendshapeWeights = weights;
    info.blendshapeCount = 1; // Blink is not active
    info.blendshapes = &data;
    ApplyBlendShapes(info, reinterpret_cast<uint8_t*>(out));
    SkinTestExpectVector(out[0].p, 1, 0, 0, "position");
}

TEST(BlendShapeApply, EntriesPastTheVertexCountAreSkipped)
{
    // A frame stored for a longer mesh; the mesh now has one vertex, and the destination holds exactly that.
    BlendShapeData data = BlendTestData();
    const BlendTestVertex source[1] = {{{0, 0, 0}, {0, 0, 1}, {1, 0, 0, 1}}};
    // The heap block holds exactly one 40-byte vertex, so a memory checker can catch a write
    // beyond it.
    BlendTestVertex* out = static_cast<BlendTestVertex*>(KORVA_MALLOC(kMemTempAlloc, sizeof(BlendTestVertex)));
    SkinMeshInfo info = SkinTestRecord(source, out, sizeof(BlendTestVertex), 1, true, true);
    // Entry 1 belongs to smile's frame. Unless it is skipped, its write would land 40000 bytes
    // into a 40-byte block.
    data.vertices[1].index = 1000;
    float weights[1] = {100};
    info.blendshapeWeights = weights;
    info.blendshapeCount = 1;
    info.blendshapes = &data;
    ApplyBlendShapes(info, reinterpret_cast<uint8_t*>(out));
    SkinTestExpectVector(out[0].p, 1, 0, 0, "the vertex that exists still moves");
    KORVA_FREE(kMemTempAlloc, out);
}

TEST(BlendShapeApply, GetChannelIndexIsExactAndCaseSensitive)
{
    const BlendShapeData data = BlendTestData();
    EXPECT_EQ(GetChannelIndex(data, "smile"), 0);
    EXPECT_EQ(GetChannelIndex(data, "Blink"), 1);
    // The three misses cover different shortcuts: a lookup that ignores case, one that accepts a
    // prefix of a name, and one that matches the empty string.
    EXPECT_EQ(GetChannelIndex(data, "blink"), -1);
    EXPECT_EQ(GetChannelIndex(data, "smil"), -1);
    EXPECT_EQ(GetChannelIndex(data, ""), -1);
}

// Skinning loops.

namespace
{
// Owns all the memory that the records built from it point to, so a fixture must outlive those
// records and its vectors must not grow while they are in use.
struct SkinTestFixture
{
    int bones, channels, vertexCount;
    std::vector<uint8_t> vertices; // tight layout
    std::vector<Matrix4x4f> palette;
    std::vector<BoneInfluence> skin4;
    std::vector<BoneInfluence2> skin2;
    std::vector<int> skin1;

    const void* Influences() const
    {
        // The element type behind the pointer depends on bones: four weights and indices, two of
        // each, or a bare int index with no weight. A reader must use the same bone count to
        // interpret it.
        return bones == 4 ? (const void*)skin4.data() : bones == 2 ? (const void*)skin2.data() : (const void*)skin1.data();
    }
};

// Random bones (rotation, translation, scale), vertices and weights (4-bone weights need not sum to 1).
SkinTestFixture MakeSkinTestFixture(int bones, int channels, unsigned seed, int vertexCount = 37)
{
    // A fixed seed makes a failure repeatable with the same build. The default of 37 vertices is
    // no multiple of 2 or 4, so a loop that handles vertices in groups also has a remainder to
    // process.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    SkinTestFixture f;
    f.bones = bones;
    f.channels = channels;
    f.vertexCount = vertexCount;
    const int boneCount = 6;
    for (int b = 0; b < boneCount; ++b)
    {
        Matrix4x4f m;
        // Translations lie between -3 and 3 and scales between 0.5 and 2.5, so no bone collapses
        // an axis. C++ does not fix the evaluation order of these arguments, so one seed may give
        // other bones with another compiler; the tests hold because they compute their
        // expectations from the same fixture.
        m.SetTRS(Vector3f(unit(random), unit(random), unit(random)) * 3.0f,
                 EulerToQuaternion(Vector3f(unit(random), unit(random), unit(random)) * 3.0f),
                 Vector3f(1.5f + unit(random), 1.5f + unit(random), 1.5f + unit(random)));
        f.palette.push_back(m);
    }
    const int stride = SkinTestStride(channels);
    f.vertices.resize((size_t)stride * vertexCount);
    for (int v = 0; v < vertexCount; ++v)
    {
        float* p = reinterpret_cast<float*>(f.vertices.data() + (size_t)stride * v);
        for (int k = 0; k < stride / 4; ++k)
            p[k] = unit(random) * 2.0f;
        // Float 9 is byte 36, the tangent's fourth component. It alternates between -1 and 1 so
        // that a loop that transforms it, or takes it from a neighbouring vertex, gives a visible
        // difference.
        if (channels == kSkinTestTangents)
            p[9] = (v & 1) ? 1.0f : -1.0f;
        BoneInfluence in;
        for (int k = 0; k < 4; ++k)
        {
            // Maps the range -1 to 1 onto 0 to 0.6, so four weights can add up to anything from 0
            // to nearly 2.4. The same bone may also occur more than once in one vertex.
            in.weight[k] = (unit(random) + 1.0f) * 0.3f;
            in.boneIndex[k] = (int)(random() % boneCount);
        }
        f.skin4.push_back(in);
        // The two-bone and one-bone arrays reuse the first influences of the four-bone entry. All
        // three are filled whatever bones is, and Influences picks the one that applies.
        f.skin2.push_back({{in.weight[0], in.weight[1]}, {in.boneIndex[0], in.boneIndex[1]}});
        f.skin1.push_back(in.boneIndex[0]);
    }
    return f;
}

// The per-vertex formulas, in double precision.
void SkinTestReference(const SkinTestFixture& f, const uint8_t* in, int inStride, int normalOffset,
                       int tangentOffset, bool normals, bool tangents, uint8_t* out, int outStride)
{
    for (int v = 0; v < f.vertexCount; ++v)
    {
        // The weighted bones are summed into one matrix first and the vertex is transformed once
        // by the result.
        double m[16] = {};
        const int count = f.bones;
        for (int b = 0; b < count; ++b)
        {
            const int index = count == 4 ? f.skin4[v].boneIndex[b] : count == 2 ? f.skin2[v].boneIndex[b] : f.skin1[v];
            // A single bone has no stored weight and counts as 1. Other weights are used as they
            // are, without dividing by their sum.
            const double w = count == 4 ? f.skin4[v].weight[b] : count == 2 ? f.skin2[v].weight[b] : 1.0;
            for (int k = 0; k < 16; ++k)
                m[k] += w * f.palette[index][k];
        }
        const float* src = reinterpret_cast<const float*>(in + (size_t)inStride * v);
        float* dst = reinterpret_cast<float*>(out + (size_t)outStride * v);
        // Elements 12 to 14 hold the translation, scaled by w: 1 for positions, 0 for directions.
        // Normals go through the same matrix as positions, with no inverse transpose and no
        // normalising, because that is the formula the loops are held to.
        auto apply = [&](const float* s, float* d, double w) {
            for (int r = 0; r < 3; ++r)
                d[r] = (float)(m[r] * s[0] + m[4 + r] * s[1] + m[8 + r] * s[2] + m[12 + r] * w);
        };
        apply(src, dst, 1.0);
        if (normals)
            apply(src + normalOffset / 4, dst + normalOffset / 4, 0.0);
        // Tangents are skinned only together with normals, the same rule the loops follow in the
        // test of tangents without normals.
        if (normals && tangents)
        {
            apply(src + tangentOffset / 4, dst + tangentOffset / 4, 0.0);
            dst[tangentOffset / 4 + 3] = src[tangentOffset / 4 + 3];
        }
    }
}

SkinMeshInfo SkinTestFixtureRecord(const SkinTestFixture& f, void* out)
{
    const int stride = SkinTestStride(f.channels);
    SkinMeshInfo info = SkinTestRecord(f.vertices.data(), out, stride, f.vertexCount,
                                       f.channels != kSkinTestPositions, f.channels == kSkinTestTangents);
    info.bonesPerVertex = f.bones;
    info.compactSkin = f.Influences();
    info.boneCount = (int)f.palette.size();
    // The cast is needed because cachedPose is a non-const pointer. The record borrows the
    // fixture's palette and does not copy it.
    info.cachedPose = const_cast<Matrix4x4f*>(f.palette.data());
    return info;
}

void SkinTestExpectBytesNear(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, float tolerance, const char* what)
{
    // A fatal assertion leaves only this helper; the calling test carries on.
    ASSERT_EQ(a.size(), b.size());
    const float* x = reinterpret_cast<const float*>(a.data());
    const float* y = reinterpret_cast<const float*>(b.data());
    int bad = 0;
    // The allowed error grows with the expected value: a tolerance of 1e-5 permits 1e-4 at a value
    // of 9. The comparison is negated so that a NaN counts as a failure, and reporting stops after
    // five bad floats to keep the log readable.
    for (size_t i = 0; i < a.size() / 4 && bad < 5; ++i)
        if (!(std::fabs(x[i] - y[i]) <= tolerance * (1.0f + std::fabs(y[i]))))
        {
            ADD_FAILURE() << what << ": float " << i << " is " << x[i] << ", expected " << y[i];
            ++bad;
        }
}
}

TEST(SkinningLoops, BothFamiliesComputeTheFormulasForEveryBoneCountAndChannelSet)
{
    for (int bones : {1, 2, 4})
        for (int channels : {kSkinTestPositions, kSkinTestNormals, kSkinTestTangents})
            for (unsigned seed : {1u, 2u, 3u})
            {
                SCOPED_TRACE(testing::Message() << bones << " bones, channels " << channels << ", seed " << seed);
                const SkinTestFixture f = MakeSkinTestFixture(bones, channels, seed);
                const int stride = SkinTestStride(channels);
                // Both outputs are prefilled with 0xCD bytes, which read as a huge negative float,
                // so a component that a loop forgets to write fails the comparison.
                std::vector<uint8_t> expected(f.vertices.size()), generic(f.vertices.size(), 0xCD),
                    tight(f.vertices.size(), 0xCD);
                SkinTestReference(f, f.vertices.data(), stride, 12, 24, channels != kSkinTestPositions,
                                  channels == kSkinTestTangents, expected.data(), stride);
                SkinMeshInfo genericInfo = SkinTestFixtureRecord(f, generic.data());
                SkinMesh(genericInfo);
                SkinMeshInfo tightInfo = SkinTestFixtureRecord(f, tight.data());
                EXPECT_TRUE(SkinMeshOptimizedMobile(tightInfo));
                SkinTestExpectBytesNear(generic, expected, 1e-5f, "generic");
                SkinTestExpectBytesNear(tight, expected, 1e-5f, "tight");
                // The two families must agree with each other more closely than with the
                // double-precision formulas: 1e-6 here against 1e-5 above.
                SkinTestExpectBytesNear(tight, generic, 1e-6f, "tight against generic");
            }
}

TEST(SkinningLoops, GenericFamilyHonoursStridesAndOffsets)
{
    // 48-byte vertices with the normal at 16 and the tangent at 32, in and out.
    const SkinTestFixture f = MakeSkinTestFixture(4, kSkinTestTangents, 9);
    const int stride = 48;
    // The output and the expected buffer start with the same 0xCD bytes. The gaps at bytes 12-15
    // and 28-31 therefore compare equal as long as neither side writes there.
    std::vector<uint8_t> in((size_t)stride * f.vertexCount, 0), out(in.size(), 0xCD), expected(in.size(), 0xCD);
    for (int v = 0; v < f.vertexCount; ++v)
    {
        const uint8_t* tightVertex = f.vertices.data() + 40 * v;
        std::memcpy(in.data() + stride * v, tightVertex, 12);
        std::memcpy(in.data() + stride * v + 16, tightVertex + 12, 12);
        // Copies 16 bytes, not 12, so that the tangent's fourth component comes along.
        std::memcpy(in.data() + stride * v + 32, tightVertex + 24, 16);
    }
    SkinMeshInfo info = SkinTestFixtureRecord(f, out.data());
    info.inVertices = in.data();
    // These four assignments replace the tight layout that the fixture record describes; the
    // influences and the palette stay as they were.
    info.inStride = info.outStride = stride;
    info.normalOffset = 16;
    info.tangentOffset = 32;
    SkinMesh(info);
    SkinTestReference(f, in.data(), stride, 16, 32, true, true, expected.data(), stride);
    SkinTestExpectBytesNear(out, expected, 1e-5f, "generic");
    // Bytes between the channels are not written.
    EXPECT_EQ(out[12], 0xCD);
    EXPECT_EQ(out[28], 0xCD);
}

TEST(SkinningLoops, WeightsAreNotRenormalisedAndNormalsNotNormalised)
{
    // Bone 0 scales by 2 and moves by (1, 0, 0); the vertex puts 0.2 on it four times (sum 0.8).
    Matrix4x4f bone;
    bone.SetTRS(Vector3f(1, 0, 0), Quaternionf::identity(), Vector3f(2, 2, 2));
    const float in[6] = {1, 2, 3, 0, 0, 1};
    float out[6] = {};
    const BoneInfluence influence = {{0.2f, 0.2f, 0.2f, 0.2f}, {0, 0, 0, 0}};
    SkinMeshInfo info = SkinTestRecord(in, out, 24, 1, true, false);
    info.bonesPerVertex = 4;
    info.compactSkin = &influence;
    info.boneCount = 1;
    info.cachedPose = &bone;
    SkinMesh(info);
    // The bone takes (1, 2, 3) to (2 + 1, 4, 6) = (3, 4, 6), and the weight sum 0.8 scales that to
    // (2.4, 3.2, 4.8). The normal's z becomes 1 * 2 * 0.8 = 1.6, since directions take no
    // translation.
    SkinTestExpectVector(out, 0.8f * 3, 0.8f * 4, 0.8f * 6, "position scaled by the weight sum");
    SkinTestExpectVector(out + 3, 0, 0, 1.6f, "normal scaled by the bone and the weights");

    // One bone per vertex: weight 1, the normal keeps the bone's scale.
    const int index = 0;
    // The influence type changes along with the count: with one bone, compactSkin must point to
    // plain int indices. Changing only one of the two would make the loop misread the data.
    info.bonesPerVertex = 1;
    info.compactSkin = &index;
    EXPECT_TRUE(SkinMeshOptimizedMobile(info));
    SkinTestExpectVector(out, 3, 4, 6, "one bone");
    SkinTestExpectVector(out + 3, 0, 0, 2, "scaled normal");
}

TEST(SkinningLoops, TangentsWithoutNormalsSkinPositionsOnly)
{
    // Layout: position at 0, tangent at 12 (no normals); the output's tangent bytes keep their sentinel.
    Matrix4x4f bone;
    bone.SetTRS(Vector3f(0, 1, 0), Quaternionf::identity(), Vector3f(1, 1, 1));
    // Seven floats: the position in bytes 0-11 and a four-component tangent in bytes 12-27, hence
    // the stride of 28.
    const float in[7] = {1, 2, 3, 1, 0, 0, 1};
    std::vector<uint8_t> out(28, 0xAB);
    const int index = 0;
    SkinMeshInfo info = SkinTestRecord(in, out.data(), 28, 1, false, true);
    info.tangentOffset = 12;
    info.bonesPerVertex = 1;
    info.compactSkin = &index;
    info.boneCount = 1;
    info.cachedPose = &bone;
    // The tight family has to run before SkinMesh, because the sentinel count below expects all 28
    // bytes to be untouched.
    EXPECT_FALSE(SkinMeshOptimizedMobile(info)) << "the tight family declines";
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xAB), 28) << "and writes nothing";
    SkinMesh(info);
    SkinTestExpectVector(reinterpret_cast<const float*>(out.data()), 1, 3, 3, "position");
    for (int i = 12; i < 28; ++i)
        EXPECT_EQ(out[(size_t)i], 0xAB) << "tangent byte " << i;
}

TEST(SkinningLoops, ThreeBonesPerVertexWritesNothing)
{
    const SkinTestFixture f = MakeSkinTestFixture(4, kSkinTestNormals, 4);
    std::vector<uint8_t> out(f.vertices.size(), 0xAB);
    SkinMeshInfo info = SkinTestFixtureRecord(f, out.data());
    // Only the count is changed; the influences still point to valid four-bone data.
    info.bonesPerVertex = 3;
    SkinMesh(info);
    // The tight family reports true although it writes nothing, so its result tells whether it
    // took the record, not whether vertices were produced.
    EXPECT_TRUE(SkinMeshOptimizedMobile(info));
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xAB), (long)out.size());
}

// The record.

TEST(SkinMeshInfoRecord, AllocateLaysOutPaletteThenWeights)
{
    struct Case
    {
        int bones, shapes;
        bool pose, weights;
    };
    // The pose pointer is null only when there are shapes but no bones. With neither, a single
    // matrix slot still exists, which the deformation uses for the cloth scale. The weights
    // pointer is null when there are no shapes.
    const Case cases[] = {{0, 0, true, false}, {3, 2, true, true}, {0, 2, false, true}, {5, 0, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.bones << " bones, " << c.shapes << " shapes");
        SkinMeshInfo* info = SkinMeshInfo::Allocate(c.bones, c.shapes);
        ASSERT_NE(info, nullptr);
        const uintptr_t base = reinterpret_cast<uintptr_t>(info);
        EXPECT_EQ(base % 64, 0u);
        EXPECT_EQ(info->outputVertexData, nullptr);
        EXPECT_EQ(info->boneCount, 0) << "zeroed";
        EXPECT_EQ(info->sharedMeshData, nullptr);
        EXPECT_FALSE(info->fence.HasGroup());
        EXPECT_EQ(info->cachedPose != nullptr, c.pose);
        EXPECT_EQ(info->blendshapeWeights != nullptr, c.weights);
        // Rounds the record's size up to a multiple of 64: a size of 100 would give 163 with the
        // low six bits cleared, which is 128.
        const uintptr_t palette = base + ((sizeof(SkinMeshInfo) + 63) & ~(size_t)63);
        if (c.pose)
        {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(info->cachedPose), palette);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(info->cachedPose) % 16, 0u);
            // The last matrix is writable.
            info->cachedPose[std::max(c.bones, 1) - 1] = Matrix4x4f::identity;
        }
        // The weights follow the last bone matrix directly. With no bones they start at the
        // palette offset itself, in the place where the matrices would have been.
        if (c.weights)
        {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(info->blendshapeWeights),
                      palette + sizeof(Matrix4x4f) * (size_t)c.bones);
            info->blendshapeWeights[c.shapes - 1] = 1.0f;
        }
        SkinMeshInfo::Deallocate(info);
    }
    // Deallocating null must be accepted.
    SkinMeshInfo::Deallocate(nullptr);
}

TEST(SkinMeshInfoRecord, DeallocateReleasesTheSharedMeshData)
{
    SharedMeshData* shared = KORVA_NEW(SharedMeshData, kMemVertexData)();
    // This second reference is the one the record takes over. Deallocate drops it, which leaves
    // the test's own reference to be released at the end.
    shared->AddRef();
    SkinMeshInfo* info = SkinMeshInfo::Allocate(1, 0);
    info->sharedMeshData = shared;
    SkinMeshInfo::Deallocate(info);
    EXPECT_EQ(shared->GetRefCount(), 1);
    shared->Release(kMemVertexData);
}

// Deformation of one record.

namespace
{
// Unlike SkinTestFixtureRecord, this makes a heap record with its own palette and weights, which
// the caller fills in. The caller also frees it, with Deallocate or by handing it to
// DeformSkinnedMeshJob.
SkinMeshInfo* DeformTestRecord(const SkinTestFixture& f, int bones, int shapes, void* out)
{
    SkinMeshInfo* info = SkinMeshInfo::Allocate(bones, shapes);
    info->inVertices = f.vertices.data();
    info->outVertices = out;
    info->inStride = info->outStride = SkinTestStride(f.channels);
    info->vertexCount = f.vertexCount;
    info->skinNormals = f.channels != kSkinTestPositions;
    info->skinTangents = f.channels == kSkinTestTangents;
    info->normalOffset = 12;
    info->tangentOffset = 24;
    info->bonesPerVertex = f.bones;
    info->compactSkin = f.Influences();
    // This count is separate from the fixture's bones per vertex. Passing 0 turns skinning off
    // even though the influences are set.
    info->boneCount = bones;
    info->blendshapeCount = shapes;
    return info;
}

// One frame moving every vertex by (0.5, 0, 0) and its normal by (0, 0.5, 0), full weight 10.
BlendShapeData DeformTestShapes(int vertexCount)
{
    BlendShapeData data;
    for (int v = 0; v < vertexCount; ++v)
    {
        BlendShapeVertex e;
        e.vertex = Vector3f(0.5f, 0, 0);
        e.normal = Vector3f(0, 0.5f, 0);
        e.tangent = Vector3f(0, 0, 0);
        e.index = (uint32_t)v;
        data.vertices.push_back(e);
    }
    // The range covers the whole mesh, with normals flagged and tangents not.
    data.shapes.push_back({0, (uint32_t)vertexCount, true, false});
    BlendShapeChannel channel;
    channel.name.assign("all", kMemString);
    channel.frameCount = 1;
    data.channels.push_back(channel);
    data.fullWeights.push_back(10.0f);
    return data;
}
}

TEST(DeformSkinnedMesh, WithoutBonesOrShapesCopiesOrScalesForTheCloth)
{
    const SkinTestFixture f = MakeSkinTestFixture(4, kSkinTestNormals, 5);
    std::vector<uint8_t> out(f.vertices.size(), 0xAB);

    SkinMeshInfo* info = DeformTestRecord(f, 0, 0, out.data());
    // Allocate provides a matrix slot even for zero bones and shapes, so the pointer has to be
    // cleared by hand to get the plain copy.
    info->cachedPose = nullptr; // no cloth: no matrix
    DeformSkinnedMesh(*info);
    EXPECT_EQ(out, f.vertices);

    // Cloth: slot 0 scales positions; normals stay as copied.
    out.assign(out.size(), 0xAB);
    // The pointer cleared above is rebuilt from the record's address, since the slot sits at a
    // fixed offset inside the same allocation.
    info->cachedPose = reinterpret_cast<Matrix4x4f*>(reinterpret_cast<uint8_t*>(info) + kSkinMeshInfoPaletteOffset);
    info->cachedPose[0].SetScale(Vector3f(2, 3, 4));
    DeformSkinnedMesh(*info);
    for (int v = 0; v < f.vertexCount; ++v)
    {
        const float* s = reinterpret_cast<const float*>(f.vertices.data() + 24 * v);
        const float* d = reinterpret_cast<const float*>(out.data() + 24 * v);
        SkinTestExpectVector(d, s[0] * 2, s[1] * 3, s[2] * 4, "scaled position");
        EXPECT_EQ(std::memcmp(d + 3, s + 3, 12), 0) << "normal copied";
    }
    SkinMeshInfo::Deallocate(info);
}

TEST(DeformSkinnedMesh, ShapesAloneOrShapesThenBones)
{
    const SkinTestFixture f = MakeSkinTestFixture(2, kSkinTestNormals, 6);
    const BlendShapeData shapes = DeformTestShapes(f.vertexCount);

    // Blend only: the blended copy.
    std::vector<uint8_t> blended(f.vertices.size(), 0xAB);
    SkinMeshInfo* info = DeformTestRecord(f, 0, 1, blended.data());
    // The frame's full weight is 10, so 5 applies half of its 0.5 movement, which is the 0.25
    // added to the expected copy below.
    info->blendshapeWeights[0] = 5.0f; // half the frame
    info->blendshapes = &shapes;
    DeformSkinnedMesh(*info);
    SkinMeshInfo::Deallocate(info);
    std::vector<uint8_t> expectedBlend = f.vertices;
    for (int v = 0; v < f.vertexCount; ++v)
    {
        float* p = reinterpret_cast<float*>(expectedBlend.data() + 24 * v);
        p[0] += 0.25f;
        // Float 4 is the y component of the normal, which starts at float 3.
        p[4] += 0.25f;
    }
    SkinTestExpectBytesNear(blended, expectedBlend, 1e-6f, "blended copy");

    // Blend and bones: blended, then skinned; the record's source is left pointing nowhere it does not own.
    std::vector<uint8_t> skinned(f.vertices.size(), 0xAB), expected(f.vertices.size());
    info = DeformTestRecord(f, (int)f.palette.size(), 1, skinned.data());
    // The matrices are copied into the record's own storage, so freeing the record leaves the
    // fixture's palette alone.
    std::memcpy(info->cachedPose, f.palette.data(), sizeof(Matrix4x4f) * f.palette.size());
    info->blendshapeWeights[0] = 5.0f;
    info->blendshapes = &shapes;
    DeformSkinnedMesh(*info);
    SkinMeshInfo::Deallocate(info);
    // The reference starts from the blended vertices, which fixes the order: skinning first would
    // add the 0.25 offsets without the bones' rotation and scale, and the comparison would fail.
    SkinTestReference(f, expectedBlend.data(), 24, 12, 24, true, false, expected.data(), 24);
    SkinTestExpectBytesNear(skinned, expected, 1e-5f, "blended then skinned");

    // No output: nothing happens.
    info = DeformTestRecord(f, (int)f.palette.size(), 1, nullptr);
    info->blendshapes = &shapes;
    DeformSkinnedMesh(*info);
    SkinMeshInfo::Deallocate(info);
}

namespace
{
// Lives on the test's stack while a worker uses it, so the job must have finished before the test
// returns. The palette pointer leads into the record and is dead once the record is freed.
struct DeformTestFenceJob
{
    Matrix4x4f* palette;
    int count;
    std::atomic<bool> ran{false};
};

void DeformTestWritePalette(void* userData, unsigned)
{
    DeformTestFenceJob* job = static_cast<DeformTestFenceJob*>(userData);
    // The delay makes a missing wait show up: a deformation that did not wait for the fence would
    // most likely run while the palette still holds identity matrices.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int i = 0; i < job->count; ++i)
        job->palette[i].SetTranslate(Vector3f(0, 0, 100));
    // Set after the last matrix is written, so seeing true means the palette was complete. It is
    // atomic because the worker writes it and the test's thread reads it.
    job->ran = true;
}
}

TEST(DeformSkinnedMesh, WaitsForTheMatrixFenceFirst)
{
    // The queue has to exist before the job is scheduled, and it is destroyed only after the
    // deformation has waited for that job.
    CreateJobQueue(2);
    const SkinTestFixture f = MakeSkinTestFixture(1, kSkinTestPositions, 7);
    std::vector<uint8_t> out(f.vertices.size(), 0xAB);
    SkinMeshInfo* info = DeformTestRecord(f, (int)f.palette.size(), 0, out.data());
    // With identity matrices the output would equal the input, so the shift of 100 in z can only
    // come from the matrices the job writes.
    for (size_t i = 0; i < f.palette.size(); ++i)
        info->cachedPose[i] = Matrix4x4f::identity;
    DeformTestFenceJob job;
    job.palette = info->cachedPose;
    job.count = (int)f.palette.size();
    // The job is tied to the record's own fence, the one the deformation waits for before it reads
    // cachedPose.
    ScheduleJobInternal(info->fence, DeformTestWritePalette, &job);
    DeformSkinnedMeshJob(info); // frees the record
    // Reads the job's flag, not the record: info is dangling after the call above. The vertices
    // checked next are in the test's own buffer, which outlives the record.
    EXPECT_TRUE(job.ran.load());
    for (int v = 0; v < f.vertexCount; ++v)
    {
        const float* s = reinterpret_cast<const float*>(f.vertices.data() + 12 * v);
        const float* d = reinterpret_cast<const float*>(out.data() + 12 * v);
        SkinTestExpectVector(d, s[0], s[1], s[2] + 100, "moved by the job's matrices");
    }
    DestroyJobQueue();
}
