/*
 * Tests two independent parts: the ordered, duplicate-free list kept by ShaderErrors, and the
 * packing of a fixed-function texture combiner into one 32-bit descriptor. For the errors, pairs
 * of entries fix the comparison and a filled list then shows its effect. For the combiners, Decode
 * gathers the decoder's output parameters in a struct and ExpectDecoded compares it with values
 * written out by hand, so an encoder and a decoder that are wrong in the same way would still
 * fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/TextureCombiner.h"

namespace
{
typedef ShaderErrors::ShaderError ShaderError;

// Copies the messages in the order in which the list yields them, so one comparison checks both
// content and sorting.
std::vector<std::string> Messages(const ShaderErrors& errors)
{
    std::vector<std::string> messages;
    for (const ShaderError& e : errors.GetErrors())
        messages.push_back(e.message.c_str());
    return messages;
}

TEST(ShaderErrors, OrderIsWarningThenFileLinePlatformMessage)
{
    // Each pair: the first sorts before the second, decided by the field named.
    const struct
    {
        // The constructor takes platform before line, yet line is compared first. In the line row,
        // platform 9 against 0 and message z against a both point the other way, and line -1
        // before 3 still decides. The file bytes row needs unsigned comparison: 0xC3 as a signed
        // char would be negative and sort before Z.
        const char* decidedBy;
        ShaderError first;
        ShaderError second;
    } cases[] = {
        { "warning", ShaderError("z", "", "z", 9, 9, false, false), ShaderError("a", "", "a", 0, 0, true, false) },
        { "file", ShaderError("z", "", "abc", 9, 9, false, false), ShaderError("a", "", "abd", 0, 0, false, false) },
        { "shorter file", ShaderError("z", "", "ab", 9, 9, true, false), ShaderError("a", "", "abc", 0, 0, true, false) },
        { "file bytes", ShaderError("z", "", "Z", 9, 9, false, false), ShaderError("a", "", "\xC3", 0, 0, false, false) },
        { "line", ShaderError("z", "", "f", 9, -1, false, false), ShaderError("a", "", "f", 0, 3, false, false) },
        { "platform", ShaderError("z", "", "f", -1, 3, false, false), ShaderError("a", "", "f", 2, 3, false, false) },
        { "message", ShaderError("Zz", "", "f", 2, 3, false, true), ShaderError("a", "", "f", 2, 3, false, false) },
        { "shorter message", ShaderError("ab", "", "f", 2, 3, false, false), ShaderError("abc", "", "f", 2, 3, false, false) },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(c.first < c.second) << c.decidedBy;
        // Checked in both directions, since a comparison that answered true both ways could not
        // keep a sorted list.
        EXPECT_FALSE(c.second < c.first) << c.decidedBy;
    }
}

TEST(ShaderErrors, AddingKeepsOneOfEqualEntriesAndErrorsFirst)
{
    ShaderErrors errors;
    EXPECT_FALSE(errors.HasErrors());
    // Warnings alone leave HasErrors false, even the one flagged as a program message.
    errors.AddShaderError("a warning", 4, true, false);
    errors.AddShaderError("another warning", 2, true, true);
    EXPECT_FALSE(errors.HasErrors());

    errors.AddShaderError("an error", 7, false, false);
    errors.AddShaderError("an error", 7, false, false);
    errors.AddShaderError("an error", 8, false, false);
    errors.AddShaderError("a program error", 9, false, true);
    EXPECT_TRUE(errors.HasErrors());
    EXPECT_EQ(Messages(errors), (std::vector<std::string>{ "an error", "an error", "a program error",
                                                          "another warning", "a warning" }));
    const ShaderError& first = *errors.GetErrors().begin();
    EXPECT_EQ(first.line, 7);
    EXPECT_EQ(first.platform, -1);
    EXPECT_TRUE(first.file.empty());
    EXPECT_TRUE(first.messageDetails.empty());

    // The program flag decides what stays, not the severity: the program error and the warning
    // added with the flag survive, the plain errors and the plain warning go.
    errors.ClearNonProgramErrors();
    EXPECT_EQ(Messages(errors), (std::vector<std::string>{ "a program error", "another warning" }));
    EXPECT_TRUE(errors.HasErrors());
    // A second call finds nothing more to remove.
    errors.ClearNonProgramErrors();
    EXPECT_EQ(errors.GetErrors().size(), 2u);
}

// The tables below fill this struct by position, so the order of its fields matters. Unused source
// and operand slots are 0.
struct Decoded
{
    int operation;
    int sources[3];
    int operands[3];
    int scale;
};

Decoded Decode(uint32_t descriptor)
{
    Decoded d;
    combiner::DecodeTextureCombinerDescriptor(descriptor, d.operation, d.sources, d.operands, d.scale);
    return d;
}

// The what text names the table row, which a bare mismatch of numbers would not show.
void ExpectDecoded(uint32_t descriptor, const Decoded& expected, const char* what)
{
    const Decoded d = Decode(descriptor);
    EXPECT_EQ(d.operation, expected.operation) << what;
    EXPECT_EQ(d.scale, expected.scale) << what;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(d.sources[i], expected.sources[i]) << what << " source " << i;
        EXPECT_EQ(d.operands[i], expected.operands[i]) << what << " operand " << i;
    }
}

TEST(TextureCombiner, DecodesTheDefaultsAndTheThreeSourceForm)
{
    using namespace combiner;
    ExpectDecoded(kDefaultColorCombiner, { kOpReplace, { kSrcTexture, 0, 0 }, { kOperColor, 0, 0 }, 1 }, "colour");
    // The alpha default carries kOperAlpha in its second operand although replace has one source:
    // the decoder reports a slot as stored, whether or not the operation uses it.
    ExpectDecoded(kDefaultAlphaCombiner, { kOpReplace, { kSrcTexture, 0, 0 }, { kOperAlpha, kOperAlpha, 0 }, 1 }, "alpha");

    // Bit 15 with bits 13-14 set: multiply-add, whatever bits 8-12 hold.
    for (uint32_t low : { 0x0u, 0x1Fu, 0x0Au, 0x15u })
        for (uint32_t select : { 0x2000u, 0x4000u, 0x6000u })
            EXPECT_EQ(Decode(0x8000u | select | (low << 8)).operation, kOpMultiplyAdd) << low << " " << select;

    // Bit 15 alone: interpolate; third source from bits 8-9, its operand from bits 11-12 with bit 0 set.
    const struct
    {
        // Example: 0x1A00 sets bits 9, 11 and 12. Bits 8-9 give source 2; bits 11 and 12 give 2
        // and 4, and with bit 0 forced on the operand is 7. Bit 10 has no effect, so 0x0400
        // decodes like 0.
        uint32_t bits;
        int source;
        int operand;
    } thirds[] = {
        { 0x0000u, 0, 1 }, { 0x0300u, 3, 1 }, { 0x0800u, 0, 3 }, { 0x1000u, 0, 5 }, { 0x1A00u, 2, 7 }, { 0x0400u, 0, 1 },
    };
    for (const auto& t : thirds)
    {
        // The top byte is the scale, so 0x02000000 makes it 2 whatever the other bits hold.
        const Decoded d = Decode(0x02000000u | 0x8000u | t.bits);
        EXPECT_EQ(d.operation, kOpLerp) << t.bits;
        EXPECT_EQ(d.sources[2], t.source) << t.bits;
        EXPECT_EQ(d.operands[2], t.operand) << t.bits;
        EXPECT_EQ(d.scale, 2) << t.bits;
    }
    // Bit 15 clear: bits 8-15 are the operation and the third source is empty.
    const Decoded plain = Decode(0x04000000u | (0x7Fu << 8) | 0x3u);
    EXPECT_EQ(plain.operation, 0x7F);
    EXPECT_EQ(plain.sources[2], 0);
    EXPECT_EQ(plain.operands[2], 0);
    EXPECT_EQ(plain.scale, 4);
}

TEST(TextureCombiner, EveryEncodingDecodesToItsExpression)
{
    using namespace combiner;
    const uint32_t texAlpha = MakeCombinerTerm(kSrcTexture, true, false);
    const uint32_t primary = MakeCombinerTerm(kSrcPrimaryColor, false, false);
    const uint32_t previous = MakeCombinerTerm(kSrcPrevious, false, false);
    const uint32_t oneMinusConstant = MakeCombinerTerm(kSrcConstant, false, true);
    const uint32_t oneMinusPrimaryAlpha = MakeCombinerTerm(kSrcPrimaryColor, true, true);
    const uint32_t constantAlpha = MakeCombinerTerm(kSrcConstant, true, false);
    // A term adds 4 for alpha and 8 for one-minus to its source number: texture is 1 + 4 = 0x5,
    // and one minus primary alpha is 3 + 4 + 8 = 0xF.
    EXPECT_EQ(texAlpha, 0x5u);
    EXPECT_EQ(oneMinusPrimaryAlpha, 0xFu);

    // Two rows of thumb for reading the table. A multiply-add a * b + c decodes as sources a, c,
    // b, because the multiplier takes the third slot. That slot reads alpha even if its term asked
    // for colour, so the lerp by one minus constant expects kOperOneMinusAlpha.
    const struct
    {
        const char* expression;
        uint32_t descriptor;
        Decoded expected;
    } rows[] = {
        { "texture alpha, double", EncodeReplace(texAlpha, 2),
          { kOpReplace, { kSrcTexture, 0, 0 }, { kOperAlpha, 0, 0 }, 2 } },
        { "primary * previous", EncodeModulate(primary, previous, 1),
          { kOpModulate, { kSrcPrimaryColor, kSrcPrevious, 0 }, { kOperColor, kOperColor, 0 }, 1 } },
        { "texture alpha + (1 - constant), quad", EncodeAddOrSubtract(texAlpha, oneMinusConstant, kOpAdd, 4),
          { kOpAdd, { kSrcTexture, kSrcConstant, 0 }, { kOperAlpha, kOperOneMinusColor, 0 }, 4 } },
        { "previous - (1 - primary alpha)", EncodeAddOrSubtract(previous, oneMinusPrimaryAlpha, kOpSubtract, 1),
          { kOpSubtract, { kSrcPrevious, kSrcPrimaryColor, 0 }, { kOperColor, kOperOneMinusAlpha, 0 }, 1 } },
        { "lerp(constant) texture previous", EncodeLerp(texAlpha, previous, constantAlpha, 1),
          { kOpLerp, { kSrcTexture, kSrcPrevious, kSrcConstant }, { kOperAlpha, kOperColor, kOperAlpha }, 1 } },
        { "lerp(1 - constant) primary texture", EncodeLerp(primary, texAlpha, oneMinusConstant, 2),
          { kOpLerp, { kSrcPrimaryColor, kSrcTexture, kSrcConstant }, { kOperColor, kOperAlpha, kOperOneMinusAlpha }, 2 } },
        { "texture * (1 - primary alpha) + previous", EncodeMultiplyAdd(texAlpha, oneMinusPrimaryAlpha, previous, 1),
          { kOpMultiplyAdd, { kSrcTexture, kSrcPrevious, kSrcPrimaryColor },
            { kOperAlpha, kOperColor, kOperOneMinusAlpha }, 1 } },
        { "primary * constant + texture alpha", EncodeMultiplyAdd(primary, constantAlpha, texAlpha, 4),
          { kOpMultiplyAdd, { kSrcPrimaryColor, kSrcTexture, kSrcConstant }, { kOperColor, kOperAlpha, kOperAlpha }, 4 } },
    };
    for (const auto& row : rows)
        ExpectDecoded(row.descriptor, row.expected, row.expression);

    EXPECT_EQ(EncodeReplace(MakeCombinerTerm(kSrcTexture, false, false), 1), kDefaultColorCombiner);
    // From the top byte down: scale 2, first term 3 (primary), operation 1, second term 1
    // (texture).
    EXPECT_EQ(EncodeModulate(primary, MakeCombinerTerm(kSrcTexture, false, false), 2), 0x02030101u);
    // Scale 1, first factor 3 (primary), then 0xA6, which is the multiply-add bits 0xA0 plus the
    // constant alpha term 6, and last the added term 5 (texture alpha).
    EXPECT_EQ(EncodeMultiplyAdd(primary, constantAlpha, texAlpha, 1), 0x0103A605u);
}
}
