/*
 * Checks how shader render states become device states: property or constant values turn into
 * blend, depth, raster and stencil descriptors, and those become device states stored under a key.
 * The first two tests look at the descriptor conversions alone. The later ones go through
 * ShaderState, which collects the properties its blocks read, builds device states for a key and
 * selects one of them at apply. Property values come from a sheet or, for globals, from the
 * context that the base fixture supplies. The last test also switches the global graphics
 * capabilities and has to put them back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "Runtime/Shaders/ShaderImpl/ShaderModelTestSupport.h"
#include "Runtime/Shaders/ShaderImpl/TempAlignedBuffer.h"
#include "Runtime/Utilities/MurmurHash2.h"

using namespace shadermodel;
using Vireshold::FloatVal;
using Vireshold::ShaderState;

namespace
{
// Comparisons with NaN are false, so a clamp written as plain comparisons could let it through.
// The cull, units and ztest cases expect 0 for it.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// googletest creates a new fixture object for each test, so properties set on the sheet in one
// test do not reach the next.
class ShaderStateTest : public ShaderModelTest
{
protected:
    // A sheet holding `_V`; the state value under test reads it.
    Vireshold::PropertySheet m_Sheet;
};

// Each row writes one float to `_V`, binds one state field to that property and reads one
// descriptor member back. Integers truncate toward zero before clamping: cull 1.9 gives 1, and
// units -2.5 gives -2 where rounding down would give -3. The on/off fields test for non-zero
// instead, so alpha to mask 0.3 gives 1.
TEST_F(ShaderStateTest, PropertyValuesAreTruncatedSaturatedAndClampedIntoDescriptors)
{
    typedef std::function<FloatVal&(ShaderState&)> Field;
    typedef std::function<double(const GfxBlendState&, const GfxDepthState&, const GfxRasterState&)> Result;
    // The explicit reference return type is needed: without it the lambda would return a copy,
    // which cannot bind to the FloatVal& that Field promises, and the loop could not assign into
    // the state.
    const Field cull = [](ShaderState& s) -> FloatVal& { return s.m_Raster.cullMode; };
    const Field units = [](ShaderState& s) -> FloatVal& { return s.m_Raster.offsetUnits; };
    const Field factor = [](ShaderState& s) -> FloatVal& { return s.m_Raster.offsetFactor; };
    const Field mask = [](ShaderState& s) -> FloatVal& { return s.m_Blend.colorMask; };
    const Field a2m = [](ShaderState& s) -> FloatVal& { return s.m_Blend.alphaToMask; };
    const Field src = [](ShaderState& s) -> FloatVal& { return s.m_Blend.srcBlend; };
    const Field op = [](ShaderState& s) -> FloatVal& { return s.m_Blend.blendOp; };
    const Field ztest = [](ShaderState& s) -> FloatVal& { return s.m_Depth.depthFunc; };
    const Field zwrite = [](ShaderState& s) -> FloatVal& { return s.m_Depth.depthWrite; };
    const Result cullOut = [](auto&, auto&, const GfxRasterState& r) { return r.cullMode; };
    const Result biasOut = [](auto&, auto&, const GfxRasterState& r) { return r.depthBias; };
    const Result slopeOut = [](auto&, auto&, const GfxRasterState& r) { return r.slopeScaledDepthBias; };
    const Result maskOut = [](const GfxBlendState& b, auto&, auto&) { return b.renderTargetWriteMask; };
    const Result a2mOut = [](const GfxBlendState& b, auto&, auto&) { return b.alphaToMask; };
    const Result srcOut = [](const GfxBlendState& b, auto&, auto&) { return b.srcBlend; };
    const Result opOut = [](const GfxBlendState& b, auto&, auto&) { return b.blendOp; };
    const Result ztestOut = [](auto&, const GfxDepthState& d, auto&) { return d.depthFunc; };
    const Result zwriteOut = [](auto&, const GfxDepthState& d, auto&) { return d.depthWrite; };
    const struct
    {
        const char* label;
        // Refers to the std::function locals above, so those must outlive the table.
        const Field& field;
        float value;
        const Result& result;
        // Double, because it holds INT_MAX, INT_MIN and a widened 1.9f exactly, so one column
        // serves integer and float members. A float would round INT_MAX up to 2147483648.
        double expected;
    } cases[] = {
        { "cull 7", cull, 7.0f, cullOut, 2 },
        { "cull -1", cull, -1.0f, cullOut, 0 },
        { "cull 1.9", cull, 1.9f, cullOut, 1 },
        { "cull 1e20", cull, 1e20f, cullOut, 2 },
        { "cull -1e20", cull, -1e20f, cullOut, 0 },
        { "cull NaN", cull, kNaN, cullOut, 0 },
        { "mask 15.7", mask, 15.7f, maskOut, 15 },
        { "units 1.9", units, 1.9f, biasOut, 1 },
        { "units -2.5", units, -2.5f, biasOut, -2 },
        { "units 1e20", units, 1e20f, biasOut, INT_MAX },
        { "units -1e20", units, -1e20f, biasOut, INT_MIN },
        { "units NaN", units, kNaN, biasOut, 0 },
        { "factor 1.9", factor, 1.9f, slopeOut, 1.9f },
        { "alpha to mask 0.3", a2m, 0.3f, a2mOut, 1 },
        { "alpha to mask 0", a2m, 0.0f, a2mOut, 0 },
        { "factor 11", src, 11.0f, srcOut, 10 },
        { "op 21", op, 21.0f, opOut, 20 },
        { "ztest 1e20", ztest, 1e20f, ztestOut, 8 },
        { "ztest NaN", ztest, kNaN, ztestOut, 0 },
        { "zwrite 0.5", zwrite, 0.5f, zwriteOut, 1 },
    };
    for (const auto& c : cases)
    {
        // A new state per row leaves the other fields at their defaults, so only the field under
        // test depends on `_V`.
        ShaderState state;
        c.field(state) = FloatVal::Property(Name("_V"));
        m_Sheet.SetFloat(Name("_V"), c.value);
        GfxBlendState blend;
        GfxDepthState depth;
        GfxRasterState raster;
        // All three descriptors are filled for every row although the row's result function reads
        // just one, which keeps the table uniform.
        state.m_Blend.ToGfxBlendState(&m_Sheet, *m_Context, blend);
        state.m_Depth.ToGfxDepthState(&m_Sheet, *m_Context, depth);
        state.m_Raster.ToGfxRasterState(&m_Sheet, *m_Context, raster);
        EXPECT_DOUBLE_EQ(c.result(blend, depth, raster), c.expected) << c.label;
    }
}

// The both-faces block goes to the faces that are not culled: with cull 1 only the back function
// becomes 3, with cull 2 only the front, with cull 0 both. A face's own block is not filtered this
// way, as the fourth row gets front function 2 under cull 1.
TEST_F(ShaderStateTest, StencilFacesFollowTheCullModeWhenTheBothFacesBlockIsSet)
{
    const GfxStencilState defaults;
    const struct
    {
        const char* label;
        float cull;
        bool bothEqual;
        bool frontLess;
        int frontFunc;
        int backFunc;
        int enable;
    } cases[] = {
        { "cull front", 1, true, false, defaults.stencilFuncFront, 3, 1 },
        { "cull off", 0, true, false, 3, 3, 1 },
        { "cull back", 2, true, false, 3, defaults.stencilFuncBack, 1 },
        { "own front block", 1, false, true, 2, defaults.stencilFuncBack, 1 },
        { "nothing set", 2, false, false, defaults.stencilFuncFront, defaults.stencilFuncBack, 0 },
    };
    for (const auto& c : cases)
    {
        Vireshold::ShaderStencilStateDesc desc;
        if (c.bothEqual)
            desc.both.comp = FloatVal::Constant(3.0f);
        if (c.frontLess)
            desc.front.comp = FloatVal::Constant(2.0f);
        // 300 & 0xFF is 44, so the mask wraps rather than saturating at 255. It is set in the
        // "nothing set" row too, which shows that a read mask alone does not enable the stencil.
        desc.readMask = FloatVal::Constant(300.0f); // stored as a byte
        GfxRasterState raster;
        // The stencil conversion takes an already resolved cull mode, so a caller has to convert
        // the raster block first.
        raster.cullMode = (int)c.cull;
        GfxStencilState out;
        desc.ToGfxStencilState(nullptr, *m_Context, raster, out);
        EXPECT_EQ(out.stencilFuncFront, c.frontFunc) << c.label;
        EXPECT_EQ(out.stencilFuncBack, c.backFunc) << c.label;
        EXPECT_EQ(out.stencilEnable, c.enable) << c.label;
        EXPECT_EQ(out.readMask, 300 & 0xFF) << c.label;
        // No row sets a pass operation, so setting a comparison must leave it at 0.
        EXPECT_EQ(out.stencilPassOpFront, 0) << c.label;
    }
    // Operations clamp to 0..7 and the function to 0..8.
    Vireshold::ShaderStencilStateDesc desc;
    // The limits differ by one: function 12 stops at 8, while pass operation 9 stops at 7. The
    // negative fail operation rises to 0.
    desc.front.comp = FloatVal::Constant(12.0f);
    desc.front.pass = FloatVal::Constant(9.0f);
    desc.front.fail = FloatVal::Constant(-3.0f);
    GfxStencilState out;
    desc.ToGfxStencilState(nullptr, *m_Context, GfxRasterState(), out);
    EXPECT_EQ(out.stencilFuncFront, 8);
    EXPECT_EQ(out.stencilPassOpFront, 7);
    EXPECT_EQ(out.stencilFailOpFront, 0);
}

TEST_F(ShaderStateTest, DeclaredPropertiesGetDeviceStatesPerKeyUndeclaredOnesPerValue)
{
    // Declared: the material's key selects its own states; an unknown key falls back to the first entry.
    {
        ShaderState state;
        state.m_Raster.cullMode = FloatVal::Property(Name("_Cull"));
        Vireshold::PropertySheet defaults;
        // Having `_Cull` in the defaults sheet is what makes it declared. The second block uses
        // the same kind of state with an empty sheet and gets the opposite answer.
        defaults.SetFloat(Name("_Cull"), 2.0f);
        dynamic_array<int> shaderWide;
        state.FindPropsAffectingStateBlocks(&defaults, shaderWide);
        EXPECT_FALSE(state.DependsOnUndeclaredProperties());
        ASSERT_EQ(shaderWide.size(), 1u);
        EXPECT_EQ(shaderWide[0], Name("_Cull").index);

        // Key 0 is built first so that it becomes the entry unknown keys fall back to, with cull 2
        // from the defaults.
        state.BuildDeviceStates(0, &defaults, *m_Context);
        Vireshold::PropertySheet materialA;
        materialA.SetFloat(Name("_Cull"), 0.0f);
        Vireshold::PropertySheet materialB;
        materialB.SetFloat(Name("_Cull"), 1.0f);
        state.BuildDeviceStates(11, &materialA, *m_Context);
        state.BuildDeviceStates(12, &materialB, *m_Context);
        // Passes other values under an existing key. The count stays at 3 and key 11 still applies
        // cull 0 below, so the states from materialA are kept; changed values need a new key.
        state.BuildDeviceStates(11, &materialB, *m_Context); // a key is built once
        ASSERT_EQ(state.GetDeviceStates().size(), 3u);

        const struct
        {
            uint32_t key;
            int cull;
        } applies[] = { { 11, 0 }, { 12, 1 }, { 99, 2 } };
        for (const auto& a : applies)
        {
            // materialA is passed for every key, yet key 12 gives cull 1 and key 99 gives cull 2.
            // For declared properties the key decides, and the sheet's own `_Cull` of 0 is not
            // consulted.
            state.ApplyShaderState(a.key, &materialA, *m_Context, nullptr, nullptr);
            // Stops the test before the next line dereferences a null pointer.
            ASSERT_NE(m_Device->lastRaster, nullptr);
            EXPECT_EQ(m_Device->lastRaster->sourceState.cullMode, a.cull) << a.key;
        }
    }
    // Undeclared (a global property): the hash of the current value is the key at every apply.
    {
        ShaderState state;
        state.m_Raster.cullMode = FloatVal::Property(Name("_GlobalCull"));
        Vireshold::PropertySheet defaults;
        dynamic_array<int> shaderWide;
        state.FindPropsAffectingStateBlocks(&defaults, shaderWide);
        EXPECT_TRUE(state.DependsOnUndeclaredProperties());
        state.BuildDeviceStates(0, &defaults, *m_Context);
        // 7.0 appears twice so that its second apply has to find the entry made by the first. The
        // hash covers raw floats, not clamped results, so 2.0 and 7.0 would take separate entries
        // although both mean cull 2.
        const struct
        {
            float value;
            int cull;
        } applies[] = { { 7.0f, 2 }, { -1.0f, 0 }, { 1.0f, 1 }, { 7.0f, 2 } };
        for (const auto& a : applies)
        {
            m_Context->m_Properties.SetFloat(Name("_GlobalCull"), a.value);
            // The sheet is null, so the value can only come from the context. Key 5 is not used
            // for storage either, as the final count of 4 shows.
            state.ApplyShaderState(5, nullptr, *m_Context, nullptr, nullptr);
            ASSERT_NE(m_Device->lastRaster, nullptr);
            EXPECT_EQ(m_Device->lastRaster->sourceState.cullMode, a.cull) << a.value;
            dynamic_array<int> names;
            names.push_back(Name("_GlobalCull").index);
            // Recomputes the key outside the state from the same single property and expects an
            // entry under it, which ties the lookup key to this hash function.
            EXPECT_NE(state.FindDeviceStates(Vireshold::ComputeStateBlockValuesHash(names, nullptr, *m_Context)),
                      nullptr);
        }
        EXPECT_EQ(state.GetDeviceStates().size(), 4u); // key 0 and three distinct values
    }
}

TEST_F(ShaderStateTest, StateBlockPropertiesSkipBuiltinsAndAreListedOnce)
{
    // Five fields are bound but two properties remain: `_Src` is used twice and counted once,
    // while `_Time` and `_Ref` drop out. Neither of those is in the defaults sheet, yet the state
    // must not report undeclared properties because of them.
    ShaderState state;
    state.m_Blend.srcBlend = FloatVal::Property(Name("_Src"));
    state.m_Blend.destBlend = FloatVal::Property(Name("_Src"));
    state.m_Stencil.back.zFail = FloatVal::Property(Name("_ZFail"));
    state.m_Depth.depthFunc = FloatVal::Property(Name("_Time")); // a built-in vector
    state.m_StencilRef = FloatVal::Property(Name("_Ref"));        // resolved at apply, not a block value
    Vireshold::PropertySheet defaults;
    defaults.SetFloat(Name("_Src"), 1.0f);
    defaults.SetFloat(Name("_ZFail"), 0.0f);
    dynamic_array<int> shaderWide;
    // Starts the shader-wide list with one entry already present. The call must add to the list
    // without clearing it or repeating `_ZFail`, so `_Src` ends up at index 1.
    shaderWide.push_back(Name("_ZFail").index);
    state.FindPropsAffectingStateBlocks(&defaults, shaderWide);
    ASSERT_EQ(state.GetStateProperties().size(), 2u);
    EXPECT_EQ(state.GetStateProperties()[0], Name("_Src").index);
    EXPECT_EQ(state.GetStateProperties()[1], Name("_ZFail").index);
    EXPECT_FALSE(state.DependsOnUndeclaredProperties());
    ASSERT_EQ(shaderWide.size(), 2u);
    EXPECT_EQ(shaderWide[1], Name("_Src").index);
}

TEST_F(ShaderStateTest, ValuesHashCoversEveryValueOnStackAndHeap)
{
    dynamic_array<int> none;
    // An empty list gives 0 without needing a sheet.
    EXPECT_EQ(Vireshold::ComputeStateBlockValuesHash(none, nullptr, *m_Context), 0u);

    // 600 floats need 2415 bytes and come from the temporary allocator; 10 stay on the stack.
    for (size_t count : { (size_t)10, (size_t)600 })
    {
        dynamic_array<int> names;
        std::vector<float> values;
        for (size_t i = 0; i < count; ++i)
        {
            const std::string name = "_H" + std::to_string(i);
            names.push_back(Name(name.c_str()).index);
            // Halves are exact in binary and differ for every index, so a skipped or swapped value
            // changes the bytes being hashed.
            values.push_back((float)i * 0.5f);
            m_Sheet.SetFloat(Name(name.c_str()), values.back());
        }
        // Builds a throwaway buffer of the same byte size just to ask where it lives. If the stack
        // limit moved so that both counts fell on one side, this line would fail instead of one
        // path silently losing its coverage.
        EXPECT_EQ(Vireshold::TempAlignedBuffer(count * 4).OnStack(), count == 10);
        const uint32_t hash = Vireshold::ComputeStateBlockValuesHash(names, &m_Sheet, *m_Context);
        // Pins the exact input: tightly packed 4-byte floats in the order of the names, with this
        // seed. Changing any of these changes the keys.
        EXPECT_EQ(hash, MurmurHash2A(values.data(), values.size() * 4, 0x9747B28Cu)) << count;
        // Index 3 exists for both counts; its value goes from 1.5 to 99.
        m_Sheet.SetFloat(Name("_H3"), 99.0f);
        EXPECT_NE(Vireshold::ComputeStateBlockValuesHash(names, &m_Sheet, *m_Context), hash) << count;
    }
}

// Each row must be supported while its capability is on, then give the expected answer with only
// that one off. Subtract and min/max count on either the colour or the alpha operation, whereas a
// logic operation counts only on colour: alpha operation 7 stays supported.
TEST_F(ShaderStateTest, SupportFollowsTheBlendCapabilities)
{
    const struct
    {
        const char* label;
        int src, dst, srcA, dstA, op, opA;
        // A pointer to member lets each row name the flag that the loop switches off.
        bool GraphicsCaps::*cap;
        bool supported;
    } cases[] = {
        { "source colour factor", 3, 0, 3, 0, 0, 0, &GraphicsCaps::hasBlendColorFactors, false },
        { "one minus source colour", 6, 0, 6, 0, 0, 0, &GraphicsCaps::hasBlendColorFactors, false },
        { "destination colour factor", 1, 2, 1, 2, 0, 0, &GraphicsCaps::hasBlendColorFactors, false },
        { "one minus destination colour", 1, 4, 1, 4, 0, 0, &GraphicsCaps::hasBlendColorFactors, false },
        { "alpha factors only", 5, 10, 1, 0, 0, 0, &GraphicsCaps::hasBlendColorFactors, true },
        { "separate alpha factors", 5, 10, 1, 0, 0, 0, &GraphicsCaps::hasSeparateAlphaBlend, false },
        { "separate alpha operation", 1, 0, 1, 0, 0, 1, &GraphicsCaps::hasSeparateAlphaBlend, false },
        { "same alpha", 5, 10, 5, 10, 0, 0, &GraphicsCaps::hasSeparateAlphaBlend, true },
        { "subtract", 1, 1, 1, 1, 1, 1, &GraphicsCaps::hasBlendSubtract, false },
        { "reverse subtract on alpha", 1, 1, 1, 1, 0, 2, &GraphicsCaps::hasBlendSubtract, false },
        { "min", 1, 1, 1, 1, 3, 0, &GraphicsCaps::hasBlendMinMax, false },
        { "max on alpha", 1, 1, 1, 1, 0, 4, &GraphicsCaps::hasBlendMinMax, false },
        { "logic op", 1, 0, 1, 0, 5, 0, &GraphicsCaps::hasBlendLogicOps, false },
        { "last logic op", 1, 0, 1, 0, 20, 0, &GraphicsCaps::hasBlendLogicOps, false },
        { "logic op on alpha only", 1, 0, 1, 0, 0, 7, &GraphicsCaps::hasBlendLogicOps, true },
    };
    for (const auto& c : cases)
    {
        ShaderState state;
        state.m_Blend.srcBlend = FloatVal::Constant((float)c.src);
        state.m_Blend.destBlend = FloatVal::Constant((float)c.dst);
        state.m_Blend.srcBlendAlpha = FloatVal::Constant((float)c.srcA);
        state.m_Blend.destBlendAlpha = FloatVal::Constant((float)c.dstA);
        state.m_Blend.blendOp = FloatVal::Constant((float)c.op);
        state.m_Blend.blendOpAlpha = FloatVal::Constant((float)c.opA);
        // Every field set here is a constant, so no sheet is needed.
        state.BuildDeviceStates(0, nullptr, *m_Context);
        EXPECT_TRUE(state.IsShaderStateSupported()) << c.label;
        // The state is not rebuilt after this change, so the support check has to read the
        // capabilities when it is called.
        gGraphicsCaps.*c.cap = false;
        EXPECT_EQ(state.IsShaderStateSupported(), c.supported) << c.label;
        // The capabilities are global, so a flag left off would break the first expectation of
        // later rows. The checks above are EXPECT, not ASSERT, so a failure still reaches this
        // line.
        gGraphicsCaps.*c.cap = true;
    }
}
}
