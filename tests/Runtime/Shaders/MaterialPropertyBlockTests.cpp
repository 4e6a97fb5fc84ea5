/*
 * Tests a block that keeps shader properties as a list of records, each with a name, a shape and
 * an offset, over one shared float buffer. Adding appends a record and its floats, finding returns
 * the first record whose name and shape match, and replacing writes in place or adds when the name
 * is absent. Colours pass through the gamma and linear curves on the way in and out, depending on
 * the active colour space, and the hash is taken from the floats alone.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "Runtime/Shaders/ColorSpaceConversion.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/MaterialTestSupport.h"
#include "Runtime/Shaders/ShaderTestSupport.h"
#include "Runtime/Utilities/MurmurHash2.h"

namespace
{
const char kShapeError[] = "The material property is different from already stored property.";
const float kVector[4] = { 5, 6, 7, 8 };

// A null pointer, the sign of a property not found, becomes an empty vector, so a failed lookup
// shows as a mismatch in the comparison.
std::vector<float> Floats(const float* values, int count)
{
    return values != nullptr ? std::vector<float>(values, values + count) : std::vector<float>();
}

// Between 0 and 1 the curves are the sRGB ones: a straight line up to 0.04045 (0.0031308 on the
// way back), then a power of 2.4 with an offset. Above 1 a plain power of 2.2 takes over: 1.5 to
// the 2.2 is about 2.44, and 2 to the 1/2.2 about 1.3704. Negative input to LinearToGammaSpace
// gives 0.
TEST(ColorSpaceConversion, CurvesInSinglePrecision)
{
    const struct
    {
        float in;
        float linear;
    } toLinear[] = {
        { 0.0f, 0.0f },       { 0.04045f, 0.04045f / 12.92f }, { 0.5f, 0.21404114f },
        { 0.99f, 0.97740197f }, { 1.0f, 1.0f },                { 1.5f, 2.4400615f },
    };
    for (const auto& c : toLinear)
        EXPECT_NEAR(GammaToLinearSpace(c.in), c.linear, 2e-6f) << c.in;
    EXPECT_EQ(GammaToLinearSpace(0.0f), 0.0f);
    EXPECT_EQ(GammaToLinearSpace(1.0f), 1.0f);

    const struct
    {
        float in;
        float gamma;
    } toGamma[] = {
        { -1.0f, 0.0f }, { 0.0f, 0.0f }, { 0.0031308f, 0.0031308f * 12.92f }, { 0.5f, 0.7353606f },
        { 1.0f, 1.0f },  { 2.0f, 1.3703509f },
    };
    for (const auto& c : toGamma)
        EXPECT_NEAR(LinearToGammaSpace(c.in), c.gamma, 2e-6f) << c.in;
    EXPECT_EQ(LinearToGammaSpace(0.0f), 0.0f);
    // Round trips stay within float precision on both segments of each curve.
    for (float x : { 0.01f, 0.2f, 0.5f, 0.9f, 1.5f, 3.0f })
        EXPECT_NEAR(LinearToGammaSpace(GammaToLinearSpace(x)), x, 5e-5f * x) << x;
}

TEST(MaterialPropertyBlock, RecordsAreAppendedAndFindReturnsTheFirstOfAShape)
{
    MaterialPropertyBlock block;
    const auto a = PropertyName("_A");
    const auto b = PropertyName("_B");
    const float vector[4] = { 1, 2, 3, 4 };
    float matrix[16];
    for (int i = 0; i < 16; ++i)
        matrix[i] = (float)i;
    block.AddPropertyFloat(a, 1.0f);
    block.AddPropertyVector(b, vector);
    block.AddPropertyFloat(a, 2.0f);
    block.AddPropertyMatrix(b, matrix);

    ASSERT_EQ(block.GetProperties().size(), 4u);
    // Offsets count floats, not bytes: the float, the vector and the second float take 1 + 4 + 1
    // places, so the matrix starts at 6.
    EXPECT_EQ(block.GetBufferSize(), 1u + 4u + 1u + 16u);
    const MaterialPropertyBlock::Property& m = block.GetProperties()[3];
    EXPECT_EQ(m.rows, 4);
    EXPECT_EQ(m.cols, 4);
    EXPECT_EQ(m.texDim, 0);
    EXPECT_EQ(m.arraySize, 1u);
    EXPECT_EQ(m.offset, 6u);

    EXPECT_EQ(Floats(block.FindFloat(a), 1), std::vector<float>{ 1.0f }) << "duplicates kept, the first found";
    EXPECT_EQ(Floats(block.FindVector(b), 4), std::vector<float>(vector, vector + 4));
    // The two records named _B differ in shape, so asking for 4 by 4 passes over the vector. The 7
    // is an array size that differs from the stored 1, and the record is found all the same.
    EXPECT_EQ(Floats(block.Find(b, 4, 4, 7), 16)[15], 15.0f) << "the array size is not compared";
    EXPECT_EQ(block.FindVector(a), nullptr);
    EXPECT_EQ(block.FindFloat(PropertyName("_Missing")), nullptr);
}

// A replace succeeds if the name is absent, which adds a record, or if the stored shape is the
// same. Otherwise it logs one error, leaves the buffer alone and adds nothing.
TEST(MaterialPropertyBlock, ReplaceByShape)
{
    const auto name = PropertyName("_Value");
    struct Case
    {
        const char* label;
        void (*fill)(MaterialPropertyBlock&, Vireshold::FastPropertyName);
        void (*replace)(MaterialPropertyBlock&, Vireshold::FastPropertyName);
        std::vector<float> buffer;
        bool error;
    };
    // A partial replace takes the value, the number of columns and the column to write. On an
    // empty block, 0.5 with 4 and 2 adds a zeroed vector with only the third float set; column 4
    // of 4 is out of range and is refused.
    const Case cases[] = {
        { "partial on an empty block", [](MaterialPropertyBlock&, Vireshold::FastPropertyName) {},
          [](MaterialPropertyBlock& b, Vireshold::FastPropertyName n) { b.ReplacePartialFloatProperty(n, 0.5f, 4, 2); },
          { 0, 0, 0.5f, 0 }, false },
        { "partial on a vector",
          [](MaterialPropertyBlock& b, Vireshold::FastPropertyName n) { b.AddPropertyVector(n, kVector); },
          [](MaterialPropertyBlock& b, Vireshold::FastPropertyName n) { b.ReplacePartialFloatProperty(n, 9, 4, 3); },
          { 5, 6, 7, 9 }, false },
        { "float replaced",
          [](MaterialPropertyBlock& b, Vireshold::FastPropertyName n) { b.AddPropertyFloat(n, 1); },
          [](MaterialPropertyBlock& b, Vireshold::FastPropertyName n) { b.ReplacePropertyFloat(n, 3); }, { 3 }, false },
        { "vector over a float",
          [](MaterialPropertyBlock& b, Vireshold::FastPropertyName n) { b.AddPropertyFloat(n, 1); },
          [](MaterialPropertyBlock& b, Vireshold::FastPropertyName n) { b.ReplacePropertyVector(n, kVector); },
          { 1 }, true },
        { "vector added when absent", [](MaterialPropertyBlock&, Vireshold::FastPropertyName) {},
          [](MaterialPropertyBlock& b, Vireshold::FastPropertyName n) { b.ReplacePropertyVector(n, kVector); },
          { 5, 6, 7, 8 }, false },
        { "float over a vector",
          [](MaterialPropertyBlock& b, Vireshold::FastPropertyName n) { b.AddPropertyVector(n, kVector); },
          [](MaterialPropertyBlock& b, Vireshold::FastPropertyName n) { b.ReplacePropertyFloat(n, 1); },
          { 5, 6, 7, 8 }, true },
        { "texture over a vector",
          [](MaterialPropertyBlock& b, Vireshold::FastPropertyName n) { b.AddPropertyVector(n, kVector); },
          [](MaterialPropertyBlock& b, Vireshold::FastPropertyName n) { b.ReplacePropertyTexture(n, kTexDim2D, 7); },
          { 5, 6, 7, 8 }, true },
        { "partial past the columns",
          [](MaterialPropertyBlock& b, Vireshold::FastPropertyName n) { b.AddPropertyVector(n, kVector); },
          [](MaterialPropertyBlock& b, Vireshold::FastPropertyName n) { b.ReplacePartialFloatProperty(n, 1, 4, 4); },
          { 5, 6, 7, 8 }, true },
    };
    for (const Case& c : cases)
    {
        MaterialPropertyBlock block;
        c.fill(block, name);
        // Recording begins after fill, so only messages from the replace are counted.
        ModeLogRecorder log;
        c.replace(block, name);
        EXPECT_EQ(Floats(block.GetBufferBegin(), (int)block.GetBufferSize()), c.buffer) << c.label;
        EXPECT_EQ(log.Count(kShapeError, kError), c.error ? 1u : 0u) << c.label;
        EXPECT_EQ(block.GetProperties().size(), 1u) << c.label;
    }
}

// A texture id is kept in a float slot as raw bits. The checks go through bit_cast because both
// ids are NaNs as floats, and a NaN is unequal even to itself.
TEST(MaterialPropertyBlock, TextureSlotsKeepTheIdBits)
{
    MaterialPropertyBlock block;
    const auto name = PropertyName("_MainTex");
    // An id whose bits are a signalling NaN as a float: float arithmetic would change them.
    const TextureID id = (TextureID)0x7F800001;
    block.AddPropertyTexture(name, kTexDimCUBE, id);
    ASSERT_EQ(block.GetProperties().size(), 1u);
    EXPECT_EQ(block.GetProperties()[0].texDim, kTexDimCUBE);
    EXPECT_EQ(std::bit_cast<uint32_t>(block.GetBufferBegin()[0]), (uint32_t)id);

    const TextureID other = (TextureID)0xFFC00123;
    // The dimension is not part of the shape: a 2D texture can take the slot of a cube texture
    // under the same name.
    block.ReplacePropertyTexture(name, kTexDim2D, other);
    EXPECT_EQ(block.GetProperties()[0].texDim, kTexDim2D);
    EXPECT_EQ(std::bit_cast<uint32_t>(block.GetBufferBegin()[0]), (uint32_t)other);
}

// With space 1, AddPropertyColor stores red, green and blue in linear form, 0.5 becoming about
// 0.214, and GetColor turns them back. With space 0 the values are stored as given.
TEST(MaterialPropertyBlock, ColoursFollowTheActiveColorSpace)
{
    ColorSpaceScope space(1);
    const auto name = PropertyName("_Tint");
    MaterialPropertyBlock block;
    block.AddPropertyColor(name, ColorRGBAf(1.0f, 0.5f, 0.0f, 0.5f));
    const std::vector<float> stored = Floats(block.FindVector(name), 4);
    EXPECT_FLOAT_EQ(stored[0], 1.0f);
    EXPECT_FLOAT_EQ(stored[1], 0.21404114f);
    EXPECT_EQ(stored[2], 0.0f);
    EXPECT_EQ(stored[3], 0.5f) << "alpha is stored as given";
    ColorRGBAf back;
    ASSERT_TRUE(block.GetColor(name, back));
    EXPECT_FLOAT_EQ(back.r, 1.0f);
    EXPECT_NEAR(back.g, 0.5f, 1e-5f);
    EXPECT_EQ(back.b, 0.0f);
    EXPECT_EQ(back.a, 0.5f);
    EXPECT_FALSE(block.GetColor(PropertyName("_Absent"), back));

    // Partial colour writes convert every component, alpha included.
    MaterialPropertyBlock partial;
    partial.ReplacePartialFloatColorProperty(name, 0.5f, 4, 3);
    EXPECT_FLOAT_EQ(partial.FindVector(name)[3], 0.21404114f);

    space.Set(0);
    MaterialPropertyBlock gamma;
    gamma.AddPropertyColor(name, ColorRGBAf(1.0f, 0.5f, 0.0f, 0.5f));
    EXPECT_EQ(Floats(gamma.FindVector(name), 4), (std::vector<float>{ 1.0f, 0.5f, 0.0f, 0.5f }));
    gamma.ReplacePartialFloatColorProperty(name, 0.25f, 4, 3);
    EXPECT_EQ(gamma.FindVector(name)[3], 0.25f);
}

// Two blocks with equal floats hash alike even if their property names differ, so an equal hash
// does not mean equal properties.
TEST(MaterialPropertyBlock, HashCoversTheFloatBufferOnly)
{
    MaterialPropertyBlock empty;
    EXPECT_EQ(empty.ComputeHash(), MaterialPropertyBlock::s_ZeroHash);
    EXPECT_EQ(MaterialPropertyBlock::s_ZeroHash, MurmurHash2A("", 0, 0x9747b28c));

    MaterialPropertyBlock a;
    MaterialPropertyBlock b;
    a.AddPropertyFloat(PropertyName("_One"), 0.75f);
    b.AddPropertyFloat(PropertyName("_Other"), 0.75f);
    EXPECT_EQ(a.ComputeHash(), b.ComputeHash());
    EXPECT_EQ(a.GetHash(), b.GetHash());
    const float value = 0.75f;
    // The hash runs over the 4 bytes of the one float, with the same seed as for the empty block.
    EXPECT_EQ(a.GetHash(), MurmurHash2A(&value, 4, 0x9747b28c));
    b.ReplacePropertyFloat(PropertyName("_Other"), 0.5f);
    EXPECT_NE(a.ComputeHash(), b.ComputeHash());
}

// A block built on the caller's arrays reads them directly until it needs more room, then moves to
// storage of its own. The arrays stay the caller's to release.
TEST(MaterialPropertyBlock, CallerStorageIsCopiedAtTheFirstGrowthAndNeverFreed)
{
    MaterialPropertyBlock::Property properties[1];
    properties[0] = { PropertyName("_Pair"), 1, 2, 0, 1, 0 };
    float floats[2] = { 1.0f, 2.0f };
    {
        MaterialPropertyBlock block(properties, 1, floats, 2);
        EXPECT_EQ(block.GetProperties().data(), properties);
        EXPECT_EQ(Floats(block.FindVector(PropertyName("_Pair")), 0).size(), 0u);
        EXPECT_EQ(Floats(block.Find(PropertyName("_Pair"), 1, 2, 1), 2), (std::vector<float>{ 1, 2 }));
        // Both arrays are full, with 1 record and 2 floats, so this single add forces both to
        // grow. The new float goes behind the copied pair, hence its offset of 2.
        block.AddPropertyFloat(PropertyName("_Three"), 3.0f);
        EXPECT_NE(block.GetProperties().data(), properties);
        EXPECT_NE(block.GetBufferBegin(), floats);
        EXPECT_EQ(Floats(block.GetBufferBegin(), 3), (std::vector<float>{ 1, 2, 3 }));
        EXPECT_EQ(block.GetProperties()[0].nameIndex, PropertyName("_Pair"));
        EXPECT_EQ(block.GetProperties()[1].offset, 2u);
        floats[0] = 9.0f;
        EXPECT_EQ(block.GetBufferBegin()[0], 1.0f) << "the block reads its own copy";
    }
    // The caller's arrays outlive the block untouched (a free of them would fail under the sanitizers).
    EXPECT_EQ(properties[0].nameIndex, PropertyName("_Pair"));
    EXPECT_EQ(floats[1], 2.0f);
}
}
