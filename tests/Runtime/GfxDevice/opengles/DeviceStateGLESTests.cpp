// The state shadow over recording slots: what reaches "OpenGL" is what the fake records.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "GLESCallText.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
// Runs the device state shadow against a fake driver and compares the recorded calls, as text,
// with exact expected sequences. The fixture replaces the global capabilities and device state,
// invalidates the new shadow and throws away the calls this causes, so a test starts from known
// defaults and an empty trace. Tests intern a descriptor into a state object, pass it to a setter,
// then call Take(), which returns what was issued since the last clearing. Others read the
// shadow's fields directly or build the fixed-function key from them. The final test needs no
// fixture and pins the byte offsets of that key.
const GLenum kAlphaTestQCOM = 0x0BC0;

// Traces are compared as strings, so an expected entry must list the same arguments in the same
// order as the recorded call. Float arguments go through Bits to fit the integer list.
std::string C(const char* name, std::initializer_list<uintptr_t> args)
{
    return glescall::Text(name, args);
}

using glescall::Bits;

// Vector equality makes an expectation strict: an extra, missing or reordered call fails the test.
typedef std::vector<std::string> Trace;

// Owns one DeviceStateGLES per test and puts it behind the global pointer. Tests may change
// gGraphicsCaps freely, because the whole structure is copied back in TearDown.
class StateShadow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCaps = gGraphicsCaps;
        // Both capabilities start on, so a test of the fallback path has to switch its flag off
        // itself.
        gGraphicsCaps.hasBlendMinMax = true;
        gGraphicsCaps.hasTwoSidedStencil = true;
        m_Fake.InstallStateRecorders();
        // This points into gGraphicsCaps and is not a copy, so a flag that a test sets later in
        // gGraphicsCaps.gles is also seen through the pointer.
        g_GraphicsCapsGLES = &gGraphicsCaps.gles;
        m_State = new DeviceStateGLES();
        g_DeviceStateGLES = m_State;
        // Invalidate issues the whole default pipeline, so the recorders must already be
        // installed. The clear after it keeps those calls out of the first Take().
        gles::Invalidate(*m_State);
        m_Fake.calls.clear();
    }
    void TearDown() override
    {
        // The global is reset before the delete so that it does not point at a destroyed object.
        g_DeviceStateGLES = nullptr;
        delete m_State;
        gGraphicsCaps = m_SavedCaps;
    }

    // Copies the trace before clearing the record, so consecutive calls return disjoint stretches.
    // A test that skips a Take() finds the earlier calls at the front of the next one.
    Trace Take()
    {
        Trace trace = m_Fake.Trace();
        m_Fake.calls.clear();
        return trace;
    }

    // Equal descriptors give the same pointer, so tests can check identity instead of comparing
    // fields.
    const DeviceBlendStateGLES* Blend(const GfxBlendState& desc) { return gles::CreateBlendState(*m_State, desc); }

    glestest::FakeDriver m_Fake;
    GraphicsCaps m_SavedCaps;
    DeviceStateGLES* m_State = nullptr;
};

// The colour and alpha source factors differ, so a mix-up between the two pairs would show in
// glBlendFuncSeparate. Fields not set here keep the descriptor's defaults.
GfxBlendState AlphaBlend()
{
    GfxBlendState b;
    b.srcBlend = kBlendSrcAlpha;
    b.dstBlend = kBlendOneMinusSrcAlpha;
    b.srcBlendAlpha = kBlendOne;
    b.dstBlendAlpha = kBlendOneMinusSrcAlpha;
    return b;
}

TEST_F(StateShadow, EqualDescriptorsShareOneObjectAndUpdatesReplaceOneField)
{
    const DeviceBlendStateGLES* a = Blend(AlphaBlend());
    EXPECT_EQ(Blend(AlphaBlend()), a);
    EXPECT_EQ(a->srcBlend, GL_SRC_ALPHA);
    EXPECT_EQ(a->dstBlend, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(a->blendOp, GL_FUNC_ADD);
    GfxBlendState logical = AlphaBlend();
    // A logical operation is not translated to a blend equation; the object carries the marker
    // 0xFFFF instead.
    logical.blendOp = kBlendOpLogicalClear;
    EXPECT_EQ(Blend(logical)->blendOp, 0xFFFF);

    EXPECT_EQ(gles::UpdateColorMask(*m_State, a, 15), a) << "the field already has the value";
    const DeviceBlendStateGLES* masked = gles::UpdateColorMask(*m_State, a, 0);
    EXPECT_NE(masked, a);
    EXPECT_EQ(masked->sourceState.renderTargetWriteMask, 0u);
    EXPECT_EQ(masked->sourceState.srcBlend, kBlendSrcAlpha);
    // Setting the mask back to 15 recreates the first descriptor, and interning then finds the
    // original object rather than making a third one.
    EXPECT_EQ(gles::UpdateColorMask(*m_State, masked, 15), a);
    // Null: the current object with the field replaced.
    const DeviceBlendStateGLES* tested = gles::UpdateAlphaTest(*m_State, nullptr, kFuncGreater);
    EXPECT_EQ(tested->sourceState.alphaTest, kFuncGreater);
    // The current object is still the default one, since creating objects does not bind them. The
    // source factor is therefore kBlendOne and not the kBlendSrcAlpha of the objects made above.
    EXPECT_EQ(tested->sourceState.srcBlend, kBlendOne);
    EXPECT_EQ(tested->alphaFunc, GL_GREATER);

    // The boolean ends up in depthWrite, while the comparison function stays as it was in the
    // current state, which is disabled.
    const DeviceDepthStateGLES* depth = gles::UpdateDepthTest(*m_State, nullptr, true);
    EXPECT_EQ(depth->sourceState.depthWrite, 1);
    EXPECT_EQ(depth->sourceState.depthFunc, kFuncDisabled);
    const DeviceStencilStateGLES* stencil = gles::UpdateStencilMask(*m_State, nullptr, 0x0F);
    EXPECT_EQ(stencil->sourceState.writeMask, 0x0F);

    GfxRasterState r;
    r.depthBias = 2;
    r.slopeScaledDepthBias = 1.0f;
    // The bias sum loses its fraction: 2 + 1.7 gives 3, where rounding would give 4. The slope
    // remains a float, so 1.0 + 0.5 gives exactly 1.5.
    const DeviceRasterState* biased = gles::AddDepthBias(*m_State, gles::CreateRasterState(*m_State, r), 1.7f, 0.5f);
    EXPECT_EQ(biased->sourceState.depthBias, 3);
    EXPECT_FLOAT_EQ(biased->sourceState.slopeScaledDepthBias, 1.5f);
    // The override starts from the biased object, so the cull mode changes and the bias of 3 is
    // carried over.
    const DeviceRasterState* culled = gles::AddForceCullMode(*m_State, biased, kCullOff);
    EXPECT_EQ(culled->sourceState.cullMode, kCullOff);
    EXPECT_EQ(culled->sourceState.depthBias, 3);
    // A bias past the integer range saturates.
    EXPECT_EQ(gles::AddDepthBias(*m_State, culled, 1e12f, 0.0f)->sourceState.depthBias, INT32_MAX);
    EXPECT_EQ(gles::AddDepthBias(*m_State, culled, -1e12f, 0.0f)->sourceState.depthBias, INT32_MIN);
    EXPECT_EQ(m_Fake.calls.size(), 0u) << "interning issues no call";
}

TEST_F(StateShadow, BlendStateReachesOpenGLOnlyWhenItChanges)
{
    const DeviceBlendStateGLES* alpha = Blend(AlphaBlend());
    gles::SetBlendState(*m_State, alpha, 0.5f);
    EXPECT_EQ(Take(), (Trace{ C("glEnable", { GL_BLEND }),
                              C("glBlendFuncSeparate", { GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE,
                                                         GL_ONE_MINUS_SRC_ALPHA }),
                              C("glBlendEquationSeparate", { GL_FUNC_ADD, GL_FUNC_ADD }) }))
        << "off to on: enable, factors, equations in that order";

    gles::SetBlendState(*m_State, alpha, 0.5f);
    EXPECT_TRUE(Take().empty()) << "same object, same reference";
    gles::SetBlendState(*m_State, alpha, 0.25f);
    EXPECT_TRUE(Take().empty()) << "only the reference changed, no alpha-test extension";

    // Only the equations differ.
    GfxBlendState sub = AlphaBlend();
    // Only the colour operation changes. The call still passes both equations, with the alpha one
    // remaining GL_FUNC_ADD, and the unchanged factors are not sent.
    sub.blendOp = kBlendOpRevSub;
    gles::SetBlendState(*m_State, Blend(sub), 0.25f);
    EXPECT_EQ(Take(), (Trace{ C("glBlendEquationSeparate", { GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD }) }));

    // Min/max without the capability: factors set, the previous equations stay.
    gGraphicsCaps.hasBlendMinMax = false;
    // The alpha factors are left at their defaults, which is why the expected call ends in GL_ONE,
    // GL_ZERO.
    GfxBlendState minMax;
    minMax.srcBlend = kBlendOne;
    minMax.dstBlend = kBlendOne;
    minMax.blendOp = kBlendOpMax;
    gles::SetBlendState(*m_State, Blend(minMax), 0.25f);
    EXPECT_EQ(Take(), (Trace{ C("glBlendFuncSeparate", { GL_ONE, GL_ONE, GL_ONE, GL_ZERO }) }));

    // A mask change and back to off.
    GfxBlendState off;
    // The mask is 9: bit 8 gives the first argument of glColorMask and bit 1 the last. The default
    // factors differ from the ones last sent, yet no factor call is expected, because factors do
    // not matter once blending is disabled.
    off.renderTargetWriteMask = 8 | 1; // red and alpha
    gles::SetBlendState(*m_State, Blend(off), 0.25f);
    EXPECT_EQ(Take(), (Trace{ C("glColorMask", { 1, 0, 0, 1 }), C("glDisable", { GL_BLEND }) }));
}

TEST_F(StateShadow, AlphaTestExtensionGetsTheFunctionAndReference)
{
    // The flag is raised after the fixture's Invalidate, so no alpha-test call has been issued
    // before the first SetBlendState.
    gGraphicsCaps.gles.hasAlphaTestQCOM = true;
    GfxBlendState desc;
    desc.alphaTest = kFuncGreater;
    const DeviceBlendStateGLES* tested = Blend(desc);
    gles::SetBlendState(*m_State, tested, 0.5f);
    EXPECT_EQ(Take(), (Trace{ C("glAlphaFuncQCOM", { GL_GREATER, Bits(0.5f) }), C("glEnable", { kAlphaTestQCOM }) }));

    gles::SetBlendState(*m_State, tested, 0.75f);
    EXPECT_EQ(Take(), (Trace{ C("glAlphaFuncQCOM", { GL_GREATER, Bits(0.75f) }), C("glEnable", { kAlphaTestQCOM }) }))
        << "only the reference changed: only the alpha test is issued again";

    // Turning the test off needs only the disable; the function and reference are not sent.
    gles::SetBlendState(*m_State, Blend(GfxBlendState()), 0.75f);
    EXPECT_EQ(Take(), (Trace{ C("glDisable", { kAlphaTestQCOM }) }));
}

TEST_F(StateShadow, NearZeroGreaterTestIsDroppedWhenTheWorkaroundIsOn)
{
    GfxBlendState desc;
    desc.alphaTest = kFuncGreater;
    const DeviceBlendStateGLES* tested = Blend(desc);
    // The object was created before the flag was raised, so the workaround must act when the state
    // is set, not when it is created.
    gGraphicsCaps.gles.dropNearZeroAlphaTest = true;
    // The threshold lies between the two references used here: at 0.01 the bound object is
    // replaced by one with the test disabled, at 0.02 the requested object is bound unchanged.
    gles::SetBlendState(*m_State, tested, 0.01f);
    EXPECT_EQ(m_State->blendState->sourceState.alphaTest, kFuncDisabled);
    gles::SetBlendState(*m_State, tested, 0.02f);
    EXPECT_EQ(m_State->blendState, tested);

    gGraphicsCaps.gles.dropNearZeroAlphaTest = false;
    // With the workaround off, even a reference of 0 keeps the requested object.
    gles::SetBlendState(*m_State, tested, 0.0f);
    EXPECT_EQ(m_State->blendState, tested);
}

// One transition: "from" is applied and its calls are discarded, then "expected" lists what moving
// to "to" must issue. The initialisers give the depth write first and the function second.
struct DepthCase
{
    const char* name;
    GfxDepthState from;
    GfxDepthState to;
    Trace expected;
};

TEST_F(StateShadow, DepthStateIssuesOnlyWhatChanged)
{
    // Each row changes one aspect. Switching the test on sends the enable and then the function,
    // while switching it off sends only the disable, without a glDepthFunc.
    const DepthCase cases[] = {
        { "test off to less", { 0, kFuncDisabled }, { 0, kFuncLess },
          { C("glEnable", { GL_DEPTH_TEST }), C("glDepthFunc", { GL_LESS }) } },
        { "less to greater", { 0, kFuncLess }, { 0, kFuncGreater }, { C("glDepthFunc", { GL_GREATER }) } },
        { "less to off", { 0, kFuncLess }, { 0, kFuncDisabled }, { C("glDisable", { GL_DEPTH_TEST }) } },
        { "write on", { 0, kFuncLess }, { 1, kFuncLess }, { C("glDepthMask", { GL_TRUE }) } },
    };
    for (const DepthCase& c : cases)
    {
        gles::SetDepthState(*m_State, gles::CreateDepthState(*m_State, c.from));
        // Drops the calls that reached the starting state; they depend on where the previous row
        // ended.
        m_Fake.calls.clear();
        gles::SetDepthState(*m_State, gles::CreateDepthState(*m_State, c.to));
        EXPECT_EQ(Take(), c.expected) << c.name;
        gles::SetDepthState(*m_State, gles::CreateDepthState(*m_State, c.to));
        EXPECT_TRUE(Take().empty()) << c.name << ": the same object again";
    }
}

TEST_F(StateShadow, StencilStateIsIssuedPerFaceOnlyWithTwoSidedStencil)
{
    // Front and back get different functions and operations so that swapped faces would be
    // noticed. The back fail and depth-fail operations are not set and show up as GL_KEEP. The
    // read and write masks are shared by both faces.
    GfxStencilState s;
    s.stencilEnable = 1;
    s.readMask = 0x7F;
    s.writeMask = 0x3F;
    s.stencilFuncFront = kFuncEqual;
    s.stencilFailOpFront = kStencilOpZero;
    s.stencilZFailOpFront = kStencilOpIncrSat;
    s.stencilPassOpFront = kStencilOpReplace;
    s.stencilFuncBack = kFuncNotEqual;
    s.stencilPassOpBack = kStencilOpInvert;
    const DeviceStencilStateGLES* stencil = gles::CreateStencilState(*m_State, s);

    gles::SetStencilState(*m_State, stencil, 3);
    EXPECT_EQ(Take(), (Trace{ C("glEnable", { GL_STENCIL_TEST }),
                              C("glStencilFuncSeparate", { GL_FRONT, GL_EQUAL, 3, 0x7F }),
                              C("glStencilOpSeparate", { GL_FRONT, GL_ZERO, GL_INCR, GL_REPLACE }),
                              C("glStencilFuncSeparate", { GL_BACK, GL_NOTEQUAL, 3, 0x7F }),
                              C("glStencilOpSeparate", { GL_BACK, GL_KEEP, GL_KEEP, GL_INVERT }),
                              C("glStencilMask", { 0x3F }) }));
    gles::SetStencilState(*m_State, stencil, 3);
    EXPECT_TRUE(Take().empty());

    gGraphicsCaps.hasTwoSidedStencil = false;
    // The reference has to change from 3 to 4 here, because the same object with the same
    // reference issues nothing. Without two-sided stencil the front fields serve both faces and
    // the back ones are ignored.
    gles::SetStencilState(*m_State, stencil, 4);
    EXPECT_EQ(Take(), (Trace{ C("glEnable", { GL_STENCIL_TEST }), C("glStencilFunc", { GL_EQUAL, 4, 0x7F }),
                              C("glStencilOp", { GL_ZERO, GL_INCR, GL_REPLACE }), C("glStencilMask", { 0x3F }) }))
        << "a new reference re-issues everything";
}

TEST_F(StateShadow, RasterStateCullAndBias)
{
    GfxRasterState biased;
    biased.cullMode = kCullBack;
    biased.depthBias = 2;
    biased.slopeScaledDepthBias = 1.5f;
    gles::SetRasterState(*m_State, gles::CreateRasterState(*m_State, biased));
    // glPolygonOffset takes the slope factor first and the constant bias second, the latter
    // converted from the integer 2 to 2.0. Culling matches the default back-face mode, so no cull
    // call appears.
    EXPECT_EQ(Take(), (Trace{ C("glPolygonOffset", { Bits(1.5f), Bits(2.0f) }),
                              C("glEnable", { GL_POLYGON_OFFSET_FILL }) }));

    GfxRasterState none;
    none.cullMode = kCullBack;
    gles::SetRasterState(*m_State, gles::CreateRasterState(*m_State, none));
    // Removing the bias also resets the offset to zero before the disable.
    EXPECT_EQ(Take(), (Trace{ C("glPolygonOffset", { Bits(0.0f), Bits(0.0f) }),
                              C("glDisable", { GL_POLYGON_OFFSET_FILL }) }));

    const struct
    {
        CullMode mode;
        Trace expected;
    } culls[] = {
        { kCullFront, { C("glCullFace", { GL_FRONT }), C("glEnable", { GL_CULL_FACE }) } },
        { kCullBack, { C("glCullFace", { GL_BACK }), C("glEnable", { GL_CULL_FACE }) } },
        { kCullOff, { C("glDisable", { GL_CULL_FACE }) } },
    };
    for (const auto& c : culls)
    {
        // A null base means the currently bound raster state, so each row builds on the previous
        // one. The bias was removed above, so only cull calls remain. Going from front to back
        // sends the enable again although culling is already on.
        gles::SetRasterState(*m_State, gles::AddForceCullMode(*m_State, nullptr, c.mode));
        EXPECT_EQ(Take(), c.expected) << c.mode;
    }
}

TEST_F(StateShadow, TextureUnitsAndPrograms)
{
    TextureIdMap::Initialize();
    // Maps texture id 901 to the OpenGL name 42; the bind calls below must show 42, not 901.
    TextureIdMap::UpdateTexture(901, 42);

    gles::SetTexture(*m_State, 901, kTexDim2D, 5);
    EXPECT_EQ(Take(), (Trace{ C("glActiveTexture", { GL_TEXTURE0 + 5 }), C("glBindTexture", { GL_TEXTURE_2D, 42 }) }));
    // The count is the highest used unit plus one, so using unit 5 alone gives 6.
    EXPECT_EQ(m_State->textureUnitCount, 6);
    EXPECT_EQ(m_State->textures[5].dimension, kTexDim2D);

    gles::SetTexture(*m_State, 901, kTexDim2D, 5);
    EXPECT_TRUE(Take().empty());
    // Moves the active unit away from 5, so the next SetTexture has to select it again even though
    // its binding is still right.
    gles::ActivateTextureUnit(*m_State, 1);
    gles::SetTexture(*m_State, 901, kTexDim2D, 5);
    EXPECT_EQ(Take(), (Trace{ C("glActiveTexture", { GL_TEXTURE0 + 1 }), C("glActiveTexture", { GL_TEXTURE0 + 5 }) }))
        << "the same name on unit 5: only the unit is selected";

    // An unmapped id binds 0; a cube map its target.
    gles::SetTexture(*m_State, 902, kTexDimCUBE, 2);
    EXPECT_EQ(Take(), (Trace{ C("glActiveTexture", { GL_TEXTURE0 + 2 }), C("glBindTexture", { GL_TEXTURE_CUBE_MAP, 0 }) }));
    // Unit 2 lies below the current count, so the count does not shrink to 3.
    EXPECT_EQ(m_State->textureUnitCount, 6);
    TextureIdMap::RemoveTexture(901);

    // A unit past the table is refused.
    {
        glestest::ConsoleCapture console;
        // kMaxTextureUnits is the first invalid index. The call is refused with a console message
        // and issues nothing, not even a unit selection.
        gles::SetTexture(*m_State, 901, kTexDim2D, DeviceStateGLES::kMaxTextureUnits);
        EXPECT_TRUE(Take().empty());
        EXPECT_TRUE(console.Contains("out of range"));
    }

    // Cleared first, so that the 7 seen afterwards can only come from the program change.
    // Switching programs marks the transforms dirty; selecting the current program again does not.
    m_State->transformDirtyFlags = 0;
    gles::UseGLSLProgram(*m_State, 12);
    EXPECT_EQ(m_State->transformDirtyFlags, 7u);
    m_State->transformDirtyFlags = 0;
    gles::UseGLSLProgram(*m_State, 12);
    EXPECT_EQ(m_State->transformDirtyFlags, 0u);
    gGraphicsCaps.gles.rebindCurrentProgram = true;
    gles::UseGLSLProgram(*m_State, 12);
    // This trace covers all three UseGLSLProgram calls: the first gives 12, the second nothing,
    // and the third, with rebinding on, unbinds to 0 and then binds 12 again.
    EXPECT_EQ(Take(), (Trace{ C("glUseProgram", { 12 }), C("glUseProgram", { 0 }), C("glUseProgram", { 12 }) }));
}

TEST_F(StateShadow, InvalidateForcesTheDefaultPipelineAndLeavesTheUnknownMarkers)
{
    gGraphicsCaps.gles.hasAlphaTestQCOM = true;
    // The shadow is dirtied by hand with values unlike the reset ones, so the checks further down
    // prove that Invalidate really rewrites these fields.
    m_State->textureUnitCount = 3;
    m_State->textures[2].texture = 7;
    m_State->activeProgram = 5;
    m_State->lightCount = 2;
    m_State->vertexColorBound = false;
    m_State->scissorEnabled = true;
    gles::Invalidate(*m_State);
    // The full sequence is expected whatever the shadow held before. The alpha-test disable
    // appears only because the extension flag was set above, and the per-face stencil calls
    // because two-sided stencil is on.
    EXPECT_EQ(Take(), (Trace{
                          C("glDepthFunc", { GL_NEVER }),
                          C("glDisable", { GL_DEPTH_TEST }),
                          C("glDepthMask", { GL_FALSE }),
                          C("glColorMask", { 1, 1, 1, 1 }),
                          C("glDisable", { GL_BLEND }),
                          C("glBlendFuncSeparate", { GL_ONE, GL_ZERO, GL_ONE, GL_ZERO }),
                          C("glBlendEquationSeparate", { GL_FUNC_ADD, GL_FUNC_ADD }),
                          C("glDisable", { kAlphaTestQCOM }),
                          C("glDisable", { GL_STENCIL_TEST }),
                          C("glStencilFuncSeparate", { GL_FRONT, GL_ALWAYS, 0, 255 }),
                          C("glStencilOpSeparate", { GL_FRONT, GL_KEEP, GL_KEEP, GL_KEEP }),
                          C("glStencilFuncSeparate", { GL_BACK, GL_ALWAYS, 0, 255 }),
                          C("glStencilOpSeparate", { GL_BACK, GL_KEEP, GL_KEEP, GL_KEEP }),
                          C("glStencilMask", { 255 }),
                          C("glCullFace", { GL_BACK }),
                          C("glEnable", { GL_CULL_FACE }),
                          C("glDisable", { GL_POLYGON_OFFSET_FILL }),
                          C("glDisable", { GL_SCISSOR_TEST }),
                      }));

    const TextureUnitStateGLES& unit = m_State->textures[2];
    // The reset values are ones that ordinary state would not hold, such as a negative colour or a
    // name with all bits set, so they cannot be mistaken for a setting already in place.
    EXPECT_EQ(unit.envColor[0], -1.0f);
    EXPECT_EQ(unit.bias, 1000000.0f);
    EXPECT_EQ(unit.texture, 0xFFFFFFFFu);
    EXPECT_EQ(unit.colorCombiner, 0xFFFFFFFFu);
    EXPECT_EQ(unit.alphaCombiner, 0xFFFFFFFFu);
    EXPECT_EQ(unit.dimension, kTexDimNone);
    EXPECT_EQ(m_State->activeTextureUnit, -1);
    EXPECT_EQ(m_State->textureUnitCount, 0);
    EXPECT_EQ(m_State->activeProgram, 0u);
    EXPECT_EQ(m_State->lightCount, 0);
    EXPECT_EQ(m_State->lightTypes[7], 1);
    EXPECT_EQ(m_State->matDiffuse[3], -1.0f);
    EXPECT_EQ(m_State->matShininess, -1.0f);
    EXPECT_EQ(m_State->colorMaterial, 255);
    EXPECT_TRUE(m_State->vertexColorBound);
    EXPECT_EQ(m_State->alphaRef, -1.0f);
    EXPECT_EQ(m_State->stencilRef, -1);
    EXPECT_FALSE(m_State->scissorEnabled);
    ASSERT_NE(m_State->depthState, nullptr);
    // The default object itself is bound, not just one with equal contents.
    EXPECT_EQ(m_State->depthState, m_State->defaultDepthState);
    EXPECT_EQ(m_State->depthState->sourceState.depthWrite, 0);
    EXPECT_EQ(m_State->rasterState->sourceState.cullMode, kCullBack);

    // The shadow now matches OpenGL: the defaults are not issued again.
    gles::SetBlendState(*m_State, Blend(GfxBlendState()), 0.0f);
    gles::SetRasterState(*m_State, gles::CreateRasterState(*m_State, GfxRasterState()));
    // The blend and raster objects are the ones already bound, but the reference 0.0 differs from
    // the marker -1.0. That alone re-issues the alpha test, which is disabled and so gives one
    // glDisable.
    EXPECT_EQ(Take(), (Trace{ C("glDisable", { kAlphaTestQCOM }) })) << "only the unknown reference";
}

// The fields up to alphaTest are inputs written into the shadow; the ones after it are the values
// the key must hold.
struct FFPCase
{
    const char* name;
    bool lighting;
    int lightCount;
    int lightTypes[2];
    int colorMaterial;
    bool vertexColorBound;
    int8_t alphaTest;
    uint8_t lightCountKey;
    uint32_t lightTypesKey;
    uint8_t flags;
    int8_t alphaTestKey;
};

TEST_F(StateShadow, ComputeFFPStateTable)
{
    // Light types are packed four bits each from the lowest digit up, with unused digits left at
    // F: types 1 and 2 give 0xFFFFFF21. With lighting off the light count becomes 0 and all digits
    // stay F, even if two lights are set. For the alpha test, kFuncAlways and -1 both give 0, just
    // like a disabled test, so states that need no test share a key.
    const FFPCase cases[] = {
        { "lighting off", false, 2, { 0, 0 }, 0, true, kFuncLess, 0, 0xFFFFFFFF, 0, kFuncLess },
        { "two directional lights", true, 2, { 1, 1 }, 0, true, kFuncDisabled, 2, 0xFFFFFF11, 0x05, 0 },
        { "a point light", true, 2, { 1, 2 }, 2, true, kFuncAlways, 2, 0xFFFFFF21, 0x11, 0 },
        { "no lights", true, 0, { 0, 0 }, 1, true, -1, 0, 0xFFFFFFFF, 0x25, 0 },
        { "colour material 3", true, 1, { 0, 0 }, 3, true, kFuncGreater, 1, 0xFFFFFFF0, 0x01, kFuncGreater },
        { "vertex colour unbound", false, 0, { 0, 0 }, 0, false, kFuncEqual, 0, 0xFFFFFFFF, 0x08, kFuncEqual },
    };
    for (const FFPCase& c : cases)
    {
        m_State->lighting = c.lighting;
        m_State->lightCount = c.lightCount;
        m_State->lightTypes[0] = c.lightTypes[0];
        m_State->lightTypes[1] = c.lightTypes[1];
        m_State->colorMaterial = (uint8_t)c.colorMaterial;
        m_State->vertexColorBound = c.vertexColorBound;
        GfxBlendState desc;
        desc.alphaTest = c.alphaTest;
        // The object is assigned directly instead of through SetBlendState, because only the key
        // computation is under test.
        m_State->blendState = Blend(desc);

        // A new capture for each row keeps a warning from one row out of the next row's check.
        glestest::ConsoleCapture console;
        ffp::State key;
        gles::ComputeFFPState(*m_State, GfxFogParams(), key);
        EXPECT_EQ(key.lightCount, c.lightCountKey) << c.name;
        EXPECT_EQ(key.lightTypes, c.lightTypesKey) << c.name;
        EXPECT_EQ(key.flags, c.flags) << c.name;
        EXPECT_EQ(key.alphaTest, c.alphaTestKey) << c.name;
        // The warning is expected only for mode 3 with lighting on.
        EXPECT_EQ(console.Contains("Unsupported color material mode"), c.colorMaterial == 3 && c.lighting) << c.name;
    }

    // With the extension the test runs in OpenGL, not in the program.
    gGraphicsCaps.gles.hasAlphaTestQCOM = true;
    ffp::State key;
    // The last table row left kFuncEqual bound, so the 0 here comes from the extension and not
    // from a disabled test.
    gles::ComputeFFPState(*m_State, GfxFogParams(), key);
    EXPECT_EQ(key.alphaTest, 0);
}

TEST_F(StateShadow, ComputeFFPStateStagesAndFog)
{
    // Six stages are filled, two more than the key can hold, with cube maps on stages 1 and 4.
    // Each combiner value contains its stage index, so a misplaced copy is easy to see.
    for (int i = 0; i < 6; ++i)
    {
        m_State->textures[i].colorCombiner = 0x100 + i;
        m_State->textures[i].alphaCombiner = 0x200 + i;
        m_State->textures[i].dimension = i == 1 || i == 4 ? kTexDimCUBE : kTexDim2D;
    }
    GfxFogParams fog;
    fog.fogMode = -1;
    ffp::State key;

    // Stage 2 has combiners in the shadow but lies beyond the count of 2, so its key entry must
    // keep the unused value. The cube map on stage 1 sets bit 1, giving 0x02.
    m_State->textureUnitCount = 2;
    gles::ComputeFFPState(*m_State, fog, key);
    EXPECT_EQ(key.texUnitCount, 2);
    EXPECT_EQ(key.texUnitCube, 0x02);
    EXPECT_EQ(key.colorCombiners[1], 0x101u);
    EXPECT_EQ(key.alphaCombiners[1], 0x201u);
    EXPECT_EQ(key.colorCombiners[2], 0xFFFFFFFFu) << "beyond the stage count";
    // A negative fog mode is stored as 0, while the 3 used below passes through unchanged.
    EXPECT_EQ(key.fogMode, 0);

    // The count of 6 is clamped to 4. The cube map on stage 4 would have set bit 0x10, so an
    // unchanged mask of 0x02 shows that it was left out.
    m_State->textureUnitCount = 6;
    fog.fogMode = 3;
    gles::ComputeFFPState(*m_State, fog, key);
    EXPECT_EQ(key.texUnitCount, 4);
    EXPECT_EQ(key.texUnitCube, 0x02) << "stage 4 is past the four stages";
    EXPECT_EQ(key.colorCombiners[3], 0x103u);
    EXPECT_EQ(key.fogMode, 3);
}
}

namespace
{
// The fixed-function key is compared and hashed as bytes: its layout is part of the cache's identity.
TEST(FixedFunctionKey, FieldsInOrder)
{
    // Two arrays of four 4-byte combiners fill bytes 0 to 31 and the packed light types bytes 32
    // to 35; the remaining fields start one byte apart from 36. Reordering or widening a field
    // moves the offsets after it and fails here.
    EXPECT_EQ(offsetof(ffp::State, colorCombiners), 0u);
    EXPECT_EQ(offsetof(ffp::State, alphaCombiners), 16u);
    EXPECT_EQ(offsetof(ffp::State, lightTypes), 32u);
    EXPECT_EQ(offsetof(ffp::State, texUnitCount), 36u);
    EXPECT_EQ(offsetof(ffp::State, lightCount), 37u);
    EXPECT_EQ(offsetof(ffp::State, texUnitCube), 38u);
    EXPECT_EQ(offsetof(ffp::State, fogMode), 39u);
    EXPECT_EQ(offsetof(ffp::State, alphaTest), 40u);
    EXPECT_EQ(offsetof(ffp::State, flags), 41u);
}
}
