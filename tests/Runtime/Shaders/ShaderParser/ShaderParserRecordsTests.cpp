/*
 * Checks the records in which the shader parser gathers properties, channel bindings, program
 * parameters and tags, along with number truncation and the tag id registry. The tests fill the
 * records by direct calls, with no shader text involved, and so pin down the numeric encodings:
 * flag bits, channel and component numbers, and the two binding maps. Several results depend on
 * call order: a parameter joins the constant buffer declared last, a later binding replaces an
 * earlier one, and a tag that is already there is kept.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderParser/ShaderParserRecords.h"

using namespace Vireshold;

TEST(ShaderParserRecords, AttributeFlags)
{
    // A recognised attribute becomes a flag bit and leaves the list; an unknown one such as
    // MyDrawer stays in it by name.
    ParserStringList attributes = { "HideInInspector", "MyDrawer" };
    ParserProperty a("_A", "A", ParserProperty::kFloat, attributes);
    EXPECT_EQ(a.flags, 1u);
    ASSERT_EQ(a.attributes.size(), 1u);
    EXPECT_EQ(a.attributes[0], "MyDrawer");
    // The same number that the lexer gives for the dimension word "any".
    EXPECT_EQ(a.defaultTexture.dimension, 5);

    ParserProperty b("_B", "B", ParserProperty::kColor, ParserStringList{ "srgb", "hdr", "NORMAL", "noscaleoffset",
                                                                          "PerRendererData" });
    // One bit for each of the five names, 62 in total, whatever their letter case; bit 0 belongs
    // to HideInInspector.
    EXPECT_EQ(b.flags, (1u << 5) | (1u << 4) | (1u << 3) | (1u << 2) | (1u << 1));
    EXPECT_TRUE(b.attributes.empty());
}

TEST(ShaderParserRecords, ChannelBindingCheck)
{
    struct Case
    {
        const char* channel;
        int component;
        bool ok;
    };
    // Components 12 and -1 are accepted for known channels, as the color and vertex rows show, but
    // an unknown name is refused even with those.
    const Case cases[] = {
        { "tangent", 4, true },  { "normal", 1, false }, { "normal", 2, true },    { "color", 1, true },
        { "vertex", 0, true },   { "vertex", 2, false }, { "texcoord1", 11, true }, { "texcoord", 3, true },
        { "color", 12, true },   { "normal", 27, true }, { "tangent", 2, false },  { "vertex", -1, true },
        { "nosuch", 12, false }, { "nosuch", -1, false },
    };
    for (const Case& c : cases)
    {
        // A fresh sink for each row, so that HasErrors speaks about this binding alone.
        ShaderErrors errors;
        const int channel = GetShaderChannelFromName(c.channel);
        EXPECT_EQ(CheckChannelBinding(channel, c.component, &errors), c.ok) << c.channel << " " << c.component;
        EXPECT_EQ(errors.HasErrors(), !c.ok) << c.channel << " " << c.component;
    }
    ShaderErrors errors;
    CheckChannelBinding(GetShaderChannelFromName("normal"), 1, &errors);
    ASSERT_EQ(errors.GetErrors().size(), 1u);
    // The message gives the channel number, then the component; "normal" is channel 1.
    EXPECT_EQ(errors.GetErrors().begin()->message, "Invalid channel binding (1 to 1)");
    EXPECT_EQ(errors.GetErrors().begin()->line, 0);
}

TEST(ShaderParserRecords, BindAndMerge)
{
    ShaderErrors errors;
    ParserBindChannels a;
    a.Bind(7, 4, true, &errors);  // tangent -> texcoord0
    a.Bind(1, 1, true, &errors);  // rejected
    a.Bind(1, 1, false, &errors); // unchecked: bound
    a.Bind(-1, 12, false, &errors); // unknown channel never binds
    a.Bind(-1, 13, true, &errors);
    EXPECT_EQ(a.channels[4], 7);
    EXPECT_EQ(a.channels[1], 1);
    EXPECT_EQ(a.channels[12], -1);
    // targetMap has a bit for each bound component and sourceMap one for each channel used:
    // components 4 and 1 give 18, channels 7 and 1 give 130.
    EXPECT_EQ(a.targetMap, (1u << 4) | (1u << 1));
    EXPECT_EQ(a.sourceMap, (1u << 7) | (1u << 1));
    // One error for the refused binding and one for each use of the unknown channel, which is
    // reported even with the check turned off.
    EXPECT_EQ(errors.GetErrors().size(), 3u);

    ParserBindChannels b;
    b.Bind(3, 4, true, nullptr);
    b.Bind(0, 0, true, nullptr);
    // Bindings of the argument win, so component 4 changes from channel 7 to 3, while component 1,
    // unbound in b, stays.
    a.MergeWith(b);
    EXPECT_EQ(a.channels[4], 3);
    EXPECT_EQ(a.channels[0], 0);
    EXPECT_EQ(a.targetMap, (1u << 4) | (1u << 1) | 1u);
    // The maps are combined by OR, so bit 7 remains although component 4 now reads channel 3.
    EXPECT_EQ(a.sourceMap, (1u << 7) | (1u << 1) | (1u << 3) | 1u);
}

TEST(ShaderParserRecords, ParametersFollowTheLastConstantBuffer)
{
    ParserSubProgram sub;
    // Before the first SetConstBuffer, parameters land in the subprogram's own lists; afterwards
    // they go to the newest buffer.
    sub.AddVectorParam(Vireshold::kShaderParamFloat, 0, 4, "_Before");
    sub.AddMatrixParam(Vireshold::kShaderParamHalf, 1, "_BeforeM", 3);
    sub.SetConstBuffer("CB0", 64);
    sub.AddVectorParam(Vireshold::kShaderParamInt, 2, 2, "_After");
    sub.AddMatrixParam(Vireshold::kShaderParamFloat, 3, "_AfterM", 4);
    // A binding is kept in a list of its own, apart from the buffer of the same name.
    sub.BindCB("CB0", 1);
    sub.AddTextureParam(0, "_MainTex", 2, 1);
    sub.AddBufferParam(5, "_Buf");
    ASSERT_EQ(sub.vectorParams.size(), 1u);
    EXPECT_EQ(sub.vectorParams[0].name, "_Before");
    ASSERT_EQ(sub.matrixParams.size(), 1u);
    EXPECT_EQ(sub.matrixParams[0].rowCount, 3);
    ASSERT_EQ(sub.constantBuffers.size(), 1u);
    EXPECT_EQ(sub.constantBuffers[0].size, 64);
    ASSERT_EQ(sub.constantBuffers[0].vectorParams.size(), 1u);
    EXPECT_EQ(sub.constantBuffers[0].vectorParams[0].type, Vireshold::kShaderParamInt);
    EXPECT_EQ(sub.constantBuffers[0].vectorParams[0].dimension, 2);
    ASSERT_EQ(sub.constantBuffers[0].matrixParams.size(), 1u);
    ASSERT_EQ(sub.constantBufferBindings.size(), 1u);
    EXPECT_EQ(sub.constantBufferBindings[0].index, 1);
    ASSERT_EQ(sub.textureParams.size(), 1u);
    EXPECT_EQ(sub.textureParams[0].samplerIndex, 1);
    ASSERT_EQ(sub.bufferParams.size(), 1u);
}

TEST(ShaderParserRecords, AddTagsKeepsExistingNames)
{
    ParserShaderState state;
    state.tags[1] = 10;
    ParserTagMap more = { { 1, 20 }, { 2, 30 } };
    // Tag 1 exists and keeps 10, while tag 2 is missing and is added with 30.
    state.AddTags(more);
    EXPECT_EQ(state.tags[1], 10);
    EXPECT_EQ(state.tags[2], 30);
    ParserGrabPass grab;
    grab.tags[2] = 5;
    grab.AddTags(more);
    EXPECT_EQ(grab.tags[1], 20);
    EXPECT_EQ(grab.tags[2], 5);
}

TEST(ShaderParserRecords, NumbersTruncateWithSaturation)
{
    EXPECT_EQ(TruncateParserNumber(3.9f), 3);
    EXPECT_EQ(TruncateParserNumber(-3.9f), -3);
    // Converting a float beyond the int range is undefined in C++, so such values are clamped to
    // the nearest limit.
    EXPECT_EQ(TruncateParserNumber(1e20f), INT32_MAX);
    EXPECT_EQ(TruncateParserNumber(-1e20f), INT32_MIN);
    EXPECT_EQ(TruncateParserNumber(std::numeric_limits<float>::infinity()), INT32_MAX);
    // A NaN has no nearest limit and becomes 0.
    EXPECT_EQ(TruncateParserNumber(std::nanf("")), 0);
}

TEST(ShaderTags, CaseInsensitiveRegistry)
{
    const int queue = GetShaderTagID("Queue");
    EXPECT_EQ(GetShaderTagID("QUEUE"), queue);
    // The spelling from the first lookup is kept; asking for "QUEUE" did not replace it.
    EXPECT_EQ(GetShaderTagName(queue), "Queue");
    const int other = GetShaderTagID("RenderType");
    EXPECT_NE(other, queue);
    EXPECT_EQ(GetShaderTagName(123456), "<unknown tag>");
    EXPECT_EQ(GetShaderTagName(-1), "<unknown tag>");
}
