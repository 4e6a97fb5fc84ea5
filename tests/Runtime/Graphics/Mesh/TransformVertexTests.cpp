/*
 * Checks the code that transforms interleaved vertices by a matrix and carries the remaining
 * channels along unchanged. The first tests compare TransformVerticesStridedARM with the plain
 * loop TransformVerticesStridedREF on random data and pin down which loop ChooseTransformLoop
 * picks. The later ones feed small vertices with results that can be worked out by hand to the
 * strided function, to TransformVertices with its channel mask, and to TransformSprite. Several
 * output buffers are filled with a marker value and given spare room, so that a write past the
 * last vertex shows up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Runtime/Graphics/Mesh/MeshBuffers.h"
#include "Runtime/Graphics/Mesh/TransformVertex.h"
#include "Runtime/Graphics/SpriteVertex.h"
#include "Runtime/Math/Matrix4x4.h"

namespace
{
// Marker for output words that must stay untouched: the zero-count test fills its buffers with it
// and expects to find it again.
const uint32_t kDirt = 0xCDCDCDCDu;

// Copies the bytes into floats instead of reading them through a float pointer, which the aliasing
// rules forbid. Bytes after the last whole group of four are dropped: 10 bytes give 2 floats.
std::vector<float> AsFloats(const std::vector<uint8_t>& bytes)
{
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

Matrix4x4f RandomMatrix(std::mt19937& rng)
{
    // The range of -4 to 4 bounds the products, and the tolerance in ExpectClose depends on that
    // bound.
    std::uniform_real_distribution<float> value(-4.0f, 4.0f);
    Matrix4x4f m;
    for (int i = 0; i < 16; ++i)
        m[i] = value(rng);
    // Translation sits in elements 12 to 14, so 3, 7, 11 and 15 are the bottom row. Setting it to
    // (0, 0, 0, 1) makes the matrix affine, and a transformed position needs no divide by w.
    m[3] = m[7] = m[11] = 0.0f;
    m[15] = 1.0f;
    return m;
}

// Interleaved source vertices: position, optional normal, k copied words, optional tangent, 4 bytes of padding.
struct SourceLayout
{
    bool normal;
    int words;
    bool tangent;
    // -1 marks an absent channel for the transform functions; 0 could not, as it is a valid
    // offset.
    int NormalOffset() const { return normal ? 12 : -1; }
    int CopyOffset() const { return 12 + (normal ? 12 : 0); }
    int TangentOffset() const { return tangent ? CopyOffset() + 4 * words : -1; }
    // With a normal, 5 words and a tangent, the copied block starts at 24, the tangent at 44, and
    // the stride is 24 + 20 + 16 + 4 = 64. The padding makes the source stride differ from the
    // output vertex size, so a loop that confused the two would fail.
    int Stride() const { return CopyOffset() + 4 * words + (tangent ? 16 : 0) + 4; }
};

// Fills the copied words and the padding with ordinary floats too. ExpectClose reads the copied
// words as floats, and arbitrary bits could form a NaN, which is never near anything, itself
// included.
std::vector<uint8_t> RandomVertices(std::mt19937& rng, int stride, int count)
{
    std::uniform_real_distribution<float> value(-10.0f, 10.0f);
    // 16 spare bytes past the end, as vertex blocks keep them.
    std::vector<uint8_t> bytes((size_t)stride * count + 16);
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
    {
        const float f = value(rng);
        std::memcpy(&bytes[i], &f, 4);
    }
    return bytes;
}

// The ASSERT macros return from this function only, so the calling test carries on after a
// mismatch. The sizes are checked first because the loop indexes both arrays by the length of the
// first.
void ExpectClose(const std::vector<uint8_t>& fast, const std::vector<uint8_t>& ref, const char* what)
{
    ASSERT_EQ(fast.size(), ref.size()) << what;
    const std::vector<float> a = AsFloats(fast), b = AsFloats(ref);
    for (size_t i = 0; i < a.size(); ++i)
    {
        // Terms reach 4 x 10 x 4 = 160, whose ulp is about 1.5e-5: a few of those, since only the order of the
        // additions differs.
        ASSERT_NEAR(a[i], b[i], 1e-4f) << what << " float " << i;
    }
}
}

// Runs 3 channel sets x 6 word counts x 2 flag values = 36 cases, each with new vertices and a new
// matrix. The generator has a fixed seed, so a failing case comes back on the next run.
TEST(TransformVertexTest, FastFamiliesAgreeWithTheReferenceLoopForEveryEntryAndChannelSet)
{
    std::mt19937 rng(1234);
    // 37 is prime, so a loop working in groups of 2, 4 or 8 vertices would have a remainder to
    // handle.
    const int kCount = 37;
    struct Combo
    {
        bool normal, tangent;
        TransformLoopKind kind;
    } combos[] = {
        { false, false, kTransformLoopXYZ },
        { true, false, kTransformLoopXYZN },
        { true, true, kTransformLoopXYZNT },
    };
    for (const Combo& combo : combos)
        for (int k = 0; k <= 5; ++k)
            for (uint32_t flags : { 0u, 16u })
            {
                SCOPED_TRACE(testing::Message() << "normal " << combo.normal << " tangent " << combo.tangent << " k "
                                                << k << " flags " << flags);
                const SourceLayout layout{ combo.normal, k, combo.tangent };
                const std::vector<uint8_t> src = RandomVertices(rng, layout.Stride(), kCount);
                const Matrix4x4f m = RandomMatrix(rng);
                const uint8_t* copySrc = k > 0 ? src.data() + layout.CopyOffset() : nullptr;
                // k = 1 gives 7 bytes, k = 4 gives 19 and k = 5 exactly 20. With k = 0 the size is
                // 3 while the source is null, so a count below one word must not lead to a read.
                const uint32_t copySize = 4u * k + (k < 5 ? 3u : 0u); // a ragged tail byte count is not copied
                const size_t outSize = (size_t)GetTransformedVertexSize(combo.normal, copySize, combo.tangent) * kCount;

                const TransformLoopChoice choice =
                    ChooseTransformLoop(layout.NormalOffset(), layout.TangentOffset(), layout.Stride(), copySrc,
                                        layout.Stride(), copySize, flags);
                // Flag 16 sends each channel set to the reference loop, even the one without a
                // normal.
                EXPECT_EQ(choice.kind, flags == 0 ? combo.kind : kTransformLoopReference);
                if (flags == 0)
                {
                    // The entry is the number of whole words to copy, copySize / 4, so 19 bytes
                    // enter at 4.
                    EXPECT_EQ(choice.entry, k);
                }

                std::vector<uint8_t> fast(outSize + 8, 0xCD), ref(outSize + 8, 0xCD);
                TransformVerticesStridedARM(fast.data(), m, kCount, src.data(), layout.NormalOffset(),
                                            layout.TangentOffset(), layout.Stride(), copySrc, layout.Stride(),
                                            copySize, flags);
                TransformVerticesStridedREF(ref.data(), m, kCount, src.data(), layout.NormalOffset(),
                                            layout.TangentOffset(), layout.Stride(), copySrc, layout.Stride(),
                                            copySize, flags);
                // Nothing past the output.
                for (size_t i = outSize; i < outSize + 8; ++i)
                {
                    ASSERT_EQ(fast[i], 0xCD);
                    ASSERT_EQ(ref[i], 0xCD);
                }
                // The marker bytes are cut off so that ExpectClose compares vertices only.
                fast.resize(outSize);
                ref.resize(outSize);
                ExpectClose(fast, ref, "vertices");
                // The copied words are bytes, never arithmetic.
                const int stride = (int)GetTransformedVertexSize(combo.normal, copySize, combo.tangent);
                // The block has the same offset in source and output, since only the position and
                // the optional normal precede it in both. The strides differ: a normal, 2 words
                // and a tangent take 52 bytes in the source and 48 in the output.
                for (int v = 0; v < kCount; ++v)
                    ASSERT_EQ(0, std::memcmp(&fast[(size_t)v * stride + layout.CopyOffset()],
                                             &src[(size_t)v * layout.Stride() + layout.CopyOffset()], 4u * k));
            }
}

// The rows expect a fast loop when the flags are 0, a tangent comes with a normal, and the copied
// block is shorter than 24 bytes and shares the source stride. The others expect the reference
// loop with entry 0. The limit lies between 23 bytes, still 5 whole words, and 24, which make 6.
TEST(TransformVertexTest, LoopChoice)
{
    int dummy = 0;
    // Only whether this pointer is null can matter. It points to a single int while some rows
    // claim 28 bytes, so the choice must not read through it.
    const void* copy = &dummy;
    struct Case
    {
        const char* name;
        int normalOffset, tangentOffset, srcStride;
        const void* copySrc;
        int copyStride;
        uint32_t copySize, flags;
        TransformLoopKind kind;
        int entry;
    } cases[] = {
        { "position only", -1, -1, 12, nullptr, 0, 0, 0, kTransformLoopXYZ, 0 },
        { "colour and two uv sets (20 bytes)", -1, -1, 32, copy, 32, 20, 0, kTransformLoopXYZ, 5 },
        { "normal and 20 bytes", 12, -1, 44, copy, 44, 20, 0, kTransformLoopXYZN, 5 },
        { "normal and tangent, one uv set", 12, 32, 48, copy, 48, 8, 0, kTransformLoopXYZNT, 2 },
        { "colour and three uv sets (28 bytes)", 12, -1, 52, copy, 52, 28, 0, kTransformLoopReference, 0 },
        { "24 bytes", -1, -1, 36, copy, 36, 24, 0, kTransformLoopReference, 0 },
        { "23 bytes still fast", -1, -1, 36, copy, 36, 23, 0, kTransformLoopXYZ, 5 },
        { "tangent without normal", -1, 12, 28, nullptr, 0, 0, 0, kTransformLoopReference, 0 },
        { "flags 16", 12, -1, 24, nullptr, 0, 0, 16, kTransformLoopReference, 0 },
        { "flags 16 without normals", -1, -1, 12, nullptr, 0, 0, 16, kTransformLoopReference, 0 },
        { "copy stride differs", -1, -1, 12, copy, 4, 4, 0, kTransformLoopReference, 0 },
        { "copy stride differs but nothing copied", -1, -1, 12, nullptr, 4, 0, 0, kTransformLoopXYZ, 0 },
    };
    for (const Case& c : cases)
    {
        const TransformLoopChoice choice =
            ChooseTransformLoop(c.normalOffset, c.tangentOffset, c.srcStride, c.copySrc, c.copyStride, c.copySize,
                                c.flags);
        EXPECT_EQ(choice.kind, c.kind) << c.name;
        EXPECT_EQ(choice.entry, c.entry) << c.name;
    }
}

TEST(TransformVertexTest, CountZeroWritesNothingOnEveryPath)
{
    std::vector<uint8_t> src(256, 1);
    struct Path
    {
        int normalOffset, tangentOffset;
        uint32_t copySize, flags;
    } paths[] = { { -1, -1, 0, 0 }, { 12, -1, 8, 0 }, { 12, 24, 4, 0 }, { 12, -1, 28, 0 }, { -1, 12, 0, 0 },
                  { 12, 24, 0, 16 } };
    // Going by the LoopChoice table, the paths lead to the three fast loops and then three times
    // to the reference loop: for 28 copied bytes, for a tangent without a normal and for flag 16.
    for (const Path& p : paths)
    {
        std::vector<uint32_t> dst(16, kDirt);
        TransformVerticesStridedARM(dst.data(), Matrix4x4f::identity, 0, src.data(), p.normalOffset,
                                    p.tangentOffset, 64, p.copySize != 0 ? src.data() + 24 : nullptr, 64, p.copySize,
                                    p.flags);
        for (uint32_t word : dst)
            ASSERT_EQ(word, kDirt);
    }
    std::vector<uint32_t> dst(16, kDirt);
    std::vector<uint16_t> indices(4, 0xABCD);
    const SpriteVertex sprite{};
    // Mask 0x82 asks for a normal and a tangent. With both counts at 0, neither the null index
    // source nor the base vertex of 100 may lead to a read or a write.
    TransformSprite(dst.data(), indices.data(), 0x82, Matrix4x4f::identity, &sprite, 0, nullptr, 0, 0, 100);
    for (uint32_t word : dst)
        EXPECT_EQ(word, kDirt);
    for (uint16_t index : indices)
        EXPECT_EQ(index, 0xABCD);
}

// 28 bytes are 7 words, two more than the fast loops take, so this call ends up in the reference
// loop.
TEST(TransformVertexTest, ReferenceLoopCopiesSevenWordsOfATwentyEightByteBlockAndPacksTheTangentLast)
{
    // position, normal, 28 copied bytes, tangent: 68 bytes a source vertex.
    const int stride = 68;
    std::vector<uint8_t> src((size_t)stride * 2 + 16);
    // The buffer has 152 bytes, so the values do not wrap round and a block copied from a wrong
    // offset cannot match.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = (uint8_t)i;
    const float position[3] = { 1, 2, 3 }, normal[3] = { 0, 1, 0 }, tangent[4] = { 1, 0, 0, -1 };
    for (int v = 0; v < 2; ++v)
    {
        std::memcpy(&src[(size_t)v * stride], position, 12);
        std::memcpy(&src[(size_t)v * stride + 12], normal, 12);
        std::memcpy(&src[(size_t)v * stride + 52], tangent, 16);
    }
    Matrix4x4f m = Matrix4x4f::identity;
    // Moves x by 10. The position becomes 1 + 10 = 11, while the tangent's x below stays 1,
    // because a direction takes no translation.
    m[12] = 10.0f;
    const uint32_t size = GetTransformedVertexSize(true, 28, true);
    ASSERT_EQ(size, 12u + 12u + 28u + 16u);
    std::vector<uint8_t> dst(size * 2 + 4, 0xEE);
    TransformVerticesStridedARM(dst.data(), m, 2, src.data(), 12, 52, stride, src.data() + 24, stride, 28, 0);
    for (int v = 0; v < 2; ++v)
    {
        const uint8_t* out = &dst[(size_t)v * size];
        float f[3];
        std::memcpy(f, out, 12);
        EXPECT_EQ(f[0], 11.0f);
        EXPECT_EQ(f[1], 2.0f);
        EXPECT_EQ(0, std::memcmp(out + 24, &src[(size_t)v * stride + 24], 28));
        float t[4];
        // The tangent follows the copied block at 12 + 12 + 28 = 52, and its w of -1 passes
        // through unchanged.
        std::memcpy(t, out + 52, 16);
        EXPECT_EQ(t[0], 1.0f);
        EXPECT_EQ(t[3], -1.0f);
    }
    EXPECT_EQ(dst[size * 2], 0xEE);
}

// The scale (2, 1, 0.5) has the inverse transpose (0.5, 1, 2), so flag 16 turns the normal (1, 1,
// 1) into (0.5, 1, 2). Its length is then about 2.29 and is left that way, so a caller that needs
// unit normals has to normalise them itself.
TEST(TransformVertexTest, InverseTransposeNormalsUnderNonUniformScaleAreNotNormalisedAndTangentsUseTheMatrix)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m[0] = 2.0f;
    m[5] = 1.0f;
    m[10] = 0.5f;
    const float vertex[10] = { 1, 1, 1, /* normal */ 1, 1, 1, /* tangent */ 1, 1, 1, 0.25f };
    float out[10];
    TransformVerticesStridedARM(out, m, 1, vertex, 12, 24, 40, nullptr, 0, 0, 16);
    // Position, normal and tangent in that order. The tangent is scaled like the position, and its
    // w of 0.25 is carried over.
    const float expected[10] = { 2, 1, 0.5f, 0.5f, 1, 2, 2, 1, 0.5f, 0.25f };
    for (int i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ(out[i], expected[i]) << i;

    // Without the flag the normal goes through the matrix itself.
    TransformVerticesStridedARM(out, m, 1, vertex, 12, 24, 40, nullptr, 0, 0, 0);
    EXPECT_FLOAT_EQ(out[3], 2.0f);
    EXPECT_FLOAT_EQ(out[5], 0.5f);
}

TEST(TransformVertexTest, TangentWithoutNormalWritesPositionBlockTangent)
{
    // position, one copied word, tangent.
    const float vertex[8] = { 1, 2, 3, 42.0f, 0, 1, 0, 1 };
    float out[8];
    std::memset(out, 0, sizeof(out));
    Matrix4x4f m = Matrix4x4f::identity;
    // Moves y by 5, so the position's y is 2 + 5 = 7. The tangent's y must stay 1; it would be 6
    // if the translation were applied to it.
    m[13] = 5.0f;
    // A tangent without a normal has no fast loop, so the reference loop does the work. The copied
    // word lands at byte 12 and the tangent at 16, with no gap left for the missing normal.
    TransformVerticesStridedARM(out, m, 1, vertex, -1, 16, 32, vertex + 3, 32, 4, 0);
    const float expected[8] = { 1, 7, 3, 42.0f, 0, 1, 0, 1 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(TransformVertexTest, TransformVerticesDerivesOffsetsAndTheCopyBlockFromTheVertexData)
{
    // Stream 0: position, normal, colour, uv0 (2 floats), tangent: 52 bytes. Channels the mask leaves out are
    // neither transformed nor copied.
    VertexBufferData data;
    auto set = [&](int channel, uint8_t offset, uint8_t format, uint8_t dimension) {
        data.channels[channel].stream = 0;
        data.channels[channel].offset = offset;
        data.channels[channel].format = format;
        data.channels[channel].dimension = dimension;
    };
    set(0, 0, kChannelFormatFloat, 3);
    set(1, 12, kChannelFormatFloat, 3);
    set(2, 24, kChannelFormatColor, 4);
    set(3, 28, kChannelFormatFloat, 2);
    set(7, 36, kChannelFormatFloat, 4);
    data.streams[0].stride = 52;
    // Bits 0 to 3 and 7, matching the five channels set above.
    data.streams[0].channelMask = 0x8F;
    std::vector<uint8_t> bytes(52 * 3 + 16);
    for (int v = 0; v < 3; ++v)
    {
        // The seventh float only holds the place of the colour, whose bytes are written over it
        // next. Position x and the last colour byte carry the vertex number, by which the checks
        // tell the vertices apart.
        const float values[13] = { (float)v, 0, 0, 0, 0, 1, 0, (float)v * 0.5f, 0.25f, 1, 0, 0, 1 };
        std::memcpy(&bytes[52 * v], values, 52);
        const uint8_t color[4] = { 10, 20, 30, (uint8_t)v };
        std::memcpy(&bytes[52 * v + 24], color, 4);
    }
    data.buffer = bytes.data();
    data.vertexCount = 3;

    // The size is the sum of the channels in the mask: 0x0D is position, colour and uv, 12 + 4 + 8
    // = 24, and 0x09 is position and uv, 12 + 8 = 20.
    struct Case
    {
        uint32_t mask;
        uint32_t size;
    } cases[] = { { 0x01, 12 }, { 0x03, 24 }, { 0x0D, 24 }, { 0x8F, 12 + 12 + 12 + 16 }, { 0x09, 20 } };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> out(c.size * 2 + 4, 0xEE);
        EXPECT_EQ(TransformVertices(out.data(), Matrix4x4f::identity, data, 1, 2, c.mask, 0), 2u);
        EXPECT_EQ(out[c.size * 2], 0xEE) << c.mask;
        // Vertex 1 comes first; its position x is 1.
        float x;
        std::memcpy(&x, &out[0], 4);
        EXPECT_EQ(x, 1.0f) << c.mask;
        if (c.mask & 0x04)
        {
            // The colour follows the position and, if asked for, the normal. Without the normal it
            // moves from byte 24 in the source to byte 12 in the output.
            const int at = (c.mask & 0x02) ? 24 : 12;
            EXPECT_EQ(out[(size_t)at + 3], 1) << c.mask;
            EXPECT_EQ(out[c.size + at + 3], 2) << c.mask;
        }
    }
}

// Bit 0x02 adds a normal of 12 bytes. Bit 0x80 adds a tangent of 16 bytes only together with the
// normal, so mask 0x80 alone gives the basic size: position 12 + colour 4 + uv 8 = 24.
TEST(TransformVertexTest, SpriteVertexLayoutsByMask)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m[0] = 2.0f;  // x scaled
    m[10] = 3.0f; // z scaled
    m[12] = 1.0f; // moved along x
    const SpriteVertex source[2] = { { Vector3f(1, 2, 0), Vector2f(0.5f, 0.25f) },
                                     { Vector3f(0, 0, 1), Vector2f(1, 1) } };
    const uint32_t color = 0x80402010u;
    struct Case
    {
        uint32_t mask;
        uint32_t size;
        bool normal, tangent;
    } cases[] = {
        { 0x82, 52, true, true },
        { 0x02, 36, true, false },
        { 0x80, 24, false, false },
        { 0x00, 24, false, false },
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(GetTransformedSpriteVertexSize(c.normal, c.tangent), c.size);
        std::vector<uint8_t> out(c.size * 2 + 4, 0xEE);
        TransformSprite(out.data(), nullptr, c.mask, m, source, 2, nullptr, 0, color, 0);
        EXPECT_EQ(out[c.size * 2], 0xEE) << c.mask;
        for (int v = 0; v < 2; ++v)
        {
            const uint8_t* p = &out[(size_t)v * c.size];
            float f[13];
            std::memcpy(f, p, c.size - 4);
            // Vertex 0 has x = 1 x 2 + 1 = 3 and z = 0. Vertex 1 has x = 0 x 2 + 1 = 1 and z = 1 x
            // 3 = 3.
            const float expectX = v == 0 ? 3.0f : 1.0f, expectZ = v == 0 ? 0.0f : 3.0f;
            EXPECT_EQ(f[0], expectX);
            EXPECT_EQ(f[2], expectZ);
            size_t at = 12;
            if (c.normal)
            {
                // -(column 2 of the 3x3 part).
                float n[3];
                std::memcpy(n, p + at, 12);
                // Equality treats -0 and 0 alike, so this accepts either sign.
                EXPECT_EQ(n[0], -0.0f);
                EXPECT_EQ(n[2], -3.0f);
                at += 12;
            }
            uint32_t writtenColor;
            std::memcpy(&writtenColor, p + at, 4);
            // The source vertices are built from a position and a uv only; the colour argument is
            // written into both of them.
            EXPECT_EQ(writtenColor, color);
            float uv[2];
            std::memcpy(uv, p + at + 4, 8);
            EXPECT_EQ(uv[0], source[v].uv.x);
            EXPECT_EQ(uv[1], source[v].uv.y);
            if (c.tangent)
            {
                float t[4];
                std::memcpy(t, p + at + 12, 16);
                // The tangent is column 0 of the 3x3 part. It keeps the scale of 2 and leaves out
                // the translation, and its w is -1.
                EXPECT_EQ(t[0], 2.0f);
                EXPECT_EQ(t[1], 0.0f);
                EXPECT_EQ(t[3], -1.0f);
            }
        }
    }
}

TEST(TransformVertexTest, SpriteIndicesAreCopiedOrOffsetByTheBaseVertex)
{
    const SpriteVertex quad[4] = {};
    // The last index is 5 although the quad has 4 vertices: indices are passed on without a check
    // against the vertex count. With base 100 it becomes 105.
    const uint16_t indices[6] = { 0, 1, 2, 2, 3, 5 };
    uint8_t vertices[4 * 24];
    for (uint32_t base : { 0u, 100u })
    {
        uint16_t out[7];
        // The seventh slot is a guard, as only 6 indices are written.
        std::fill(out, out + 7, (uint16_t)0xABCD);
        TransformSprite(vertices, out, 0, Matrix4x4f::identity, quad, 4, indices, 6, 0, base);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(out[i], indices[i] + base);
        EXPECT_EQ(out[6], 0xABCD);
    }
}
