// One camera's cull and render on the recording device: the order of its events and device work, refusals,
// the built-in values it writes, its clears, the per-frame decisions and the state kept around nested renders.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "RenderSetupSupport.h"
#include "CameraTestSupport.h"
#include "LogCapture.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Looked for as a part of a logged line, so text around it does not matter.
const char kRecursiveRender[] = "Attempting to render from a camera that is currently rendering.";

// Runs each test against the shared recording device with a 1000 × 800 back buffer. The expected
// viewports, screen values and the aspect of 1.25 in the tests all follow from that size.
class CameraRenderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The tests switch capabilities freely, so the whole struct is saved here and put back in
        // TearDown.
        m_SavedCaps = gGraphicsCaps;
        m_Device = &recordinggfx::Current();
        // The window's own surfaces, as the shell binds them; cameras made from here on draw into them.
        BindBackBuffer(*m_Device, m_BackColor, m_BackDepth, 1000, 800);
        RenderBufferManager::InitRenderBufferManager();
        gGraphicsCaps.maxRenderTextureSize = 4096;
        gGraphicsCaps.npotRenderTextures = 2;
    }

    void TearDown() override
    {
        // Cameras are remembered by instance ID, not by pointer: one that a test has already
        // destroyed no longer resolves to a camera and is skipped.
        for (int id : m_Cameras)
            if (Camera* camera = dynamic_cast<Camera*>(Object::IDToPointer(id)))
                DestroyCamera(*camera);
        // The context must let go of both managers before they are destroyed, or it would be left
        // with dangling pointers.
        SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
        SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
        if (m_Quality != nullptr)
            DestroySingleObject(m_Quality);
        if (m_Player != nullptr)
            DestroySingleObject(m_Player);
        // The pool is emptied through the manager, so this has to come before the manager itself
        // goes.
        GetRenderBufferManager().Cleanup();
        RenderBufferManager::CleanupRenderBufferManager();
        // The pass context is shared by all tests, and keywords left on here would show up in the
        // next one's checks.
        Vireshold::g_SharedPassContext->m_Keywords = ShaderKeywordSet();
        // The surfaces are members of this fixture while the device outlives it, so it must not
        // keep pointing at them.
        m_Device->SetBackBufferColorSurface(nullptr);
        m_Device->SetBackBufferDepthSurface(nullptr);
        gGraphicsCaps = m_SavedCaps;
    }

    // Cameras made here are destroyed by TearDown, so a test need not do it but may.
    Camera& Make(const char* name, float depth = 0.0f)
    {
        Camera& camera = NewCamera(name, depth);
        m_Cameras.push_back(camera.GetInstanceID());
        return camera;
    }

    // Installs the quality settings on first use, so tests that don't ask for them run without.
    // The cast lets a test edit the current level in place, and a change lasts until it is set
    // again or the test ends.
    QualitySettings::QualitySetting& Quality()
    {
        if (m_Quality == nullptr)
        {
            m_Quality = rendersetup::InstallOneQualityLevel();
        }
        return const_cast<QualitySettings::QualitySetting&>(m_Quality->GetCurrent());
    }

    // Creates the player settings on first use. The sRGB capability is switched on before the
    // space is set, and the closing check makes sure that the requested space is really the active
    // one. The tests pass 1 for linear space.
    void SetColorSpace(int space)
    {
        if (m_Player == nullptr)
        {
            m_Player = static_cast<PlayerSettings*>(
                Object::Produce(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault));
            SetManagerPtrInContext(ManagerContext::kPlayerSettings, m_Player);
        }
        gGraphicsCaps.hasSRGBReadWrite = true;
        m_Player->m_ActiveColorSpace = space;
        ASSERT_EQ(GetActiveColorSpace(), space);
    }

    // Culls and renders with the frame's flags (or others).
    void Frame(Camera& camera, int flags = Camera::kRenderFlagSetRenderTarget)
    {
        // The results live only as long as this call. Objects cannot be destroyed immediately
        // while they exist, so that refusal ends when Frame returns.
        CullResults results;
        camera.Cull(results);
        camera.Render(results, *Vireshold::g_SharedPassContext, flags);
    }

    // The recorded clears' flag masks, in order.
    std::vector<int> ClearMasks() const
    {
        // The mask follows the six characters of "Clear(", and stoi stops at the comma: "Clear(7,
        // (1,1,1,1)" gives 7.
        std::vector<int> masks;
        for (const std::string& call : m_Device->Calls())
            if (call.rfind("Clear(", 0) == 0)
                masks.push_back(std::stoi(call.substr(6)));
        return masks;
    }

    // The index of the first recorded call starting with the text; -1 when none.
    int IndexOf(const std::string& prefix) const
    {
        // A missing call gives -1, which is less than any real index. A bare "less than" check on
        // the result can therefore pass for a call that was not made, so the first index of a
        // chain needs its own check against 0.
        const std::vector<std::string>& calls = m_Device->Calls();
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].rfind(prefix, 0) == 0)
                return (int)i;
        return -1;
    }

    static bool Keyword(const char* name)
    {
        return Vireshold::g_SharedPassContext->m_Keywords.IsEnabled(keywords::Create(name));
    }

    // Reads back what the camera last wrote to the device's built-in values. The indices used by
    // the tests are named in the messages beside them.
    static const Vector4f& Vector(int index)
    {
        return GetGfxDevice().GetBuiltinParamValues().GetVectorParam(index);
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    CameraFixture m_Fixture;
    RecordingGfxDevice* m_Device = nullptr;
    RenderSurfaceBase m_BackColor;
    RenderSurfaceBase m_BackDepth;
    GraphicsCaps m_SavedCaps;
    std::vector<int> m_Cameras;
    // Both managers stay null until Quality() or SetColorSpace() is called, and TearDown destroys
    // only those that were made.
    QualitySettings* m_Quality = nullptr;
    PlayerSettings* m_Player = nullptr;
};

// Compares each component on its own, so a failure names the value and shows which component is
// off.
void ExpectNear(const Vector4f& actual, const Vector4f& expected, float tolerance, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
    EXPECT_NEAR(actual.w, expected.w, tolerance) << what;
}

// Goes through the 16 elements in storage order. The tolerance is absolute, which suits the small
// values compared here.
void ExpectMatrixNear(const Matrix4x4f& actual, const Matrix4x4f& expected, const char* what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.GetPtr()[i], expected.GetPtr()[i], 1e-4f) << what << " element " << i;
}
}

TEST_F(CameraRenderTest, AFrameRunsTheEventsAroundTheLoopsClear)
{
    Camera& camera = Make("Main");
    camera.SetClearFlags(Camera::kSolidColor);
    CameraProbe& probe = ProbeOf(camera);
    // The hooks write into the device's own call list, so script events and device calls share one
    // order and can be compared by index.
    probe.onPreCull = [this] { m_Device->Record("Event", { "pre cull" }); };
    probe.onPreRender = [this] { m_Device->Record("Event", { "pre render" }); };
    probe.onPostRender = [this] { m_Device->Record("Event", { "post render" }); };

    m_Device->ClearCalls();
    Frame(camera);
    const int preCull = IndexOf("Event(pre cull)");
    const int preRender = IndexOf("Event(pre render)");
    const int target = IndexOf("SetRenderTargets(");
    const int viewport = IndexOf("SetViewport(");
    const int clear = IndexOf("Clear(7");
    const int postRender = IndexOf("Event(post render)");
    // Only the first index needs this check. Each later one must be greater than the one before,
    // so none of them can be a missing call's -1.
    ASSERT_GE(preCull, 0);
    EXPECT_LT(preCull, preRender);
    EXPECT_LT(preRender, target);
    EXPECT_LT(target, viewport);
    EXPECT_LT(viewport, clear);
    EXPECT_LT(clear, postRender);
    // The comparison is with the whole list, so a second clear in the frame would fail as well.
    EXPECT_EQ(ClearMasks(), (std::vector<int>{ 7 }));
    EXPECT_EQ(GetRenderManager().GetCurrentCamera().GetInstanceID(), camera.GetInstanceID());
    EXPECT_FALSE(camera.IsCurrentlyRendering());

    // An explicit replacement shader render has no script events of its own.
    CameraEvents().clear();
    m_Device->ClearCalls();
    Frame(camera, Camera::kRenderFlagSetRenderTarget | Camera::kRenderFlagExplicitShaderReplace);
    // Frame culls without passing on the flags, so the pre cull event still comes. Render has the
    // flag and leaves out the other two events, yet it clears as before.
    EXPECT_EQ(CameraEvents(), (std::vector<CameraEvent>{ { "pre cull", "Main" } }));
    EXPECT_EQ(ClearMasks(), (std::vector<int>{ 7 }));
}

// Each block gives Render a different reason to refuse. No clear may be recorded by the first two
// blocks, and the last one relies on that when it counts a single clear.
TEST_F(CameraRenderTest, RefusedRendersDrawNothing)
{
    Camera& camera = Make("Main");
    camera.SetClearFlags(Camera::kSolidColor);

    {
        SCOPED_TRACE("results that were never culled");
        CullResults results;
        camera.Render(results, *Vireshold::g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
        EXPECT_TRUE(CameraEvents().empty());
        EXPECT_TRUE(ClearMasks().empty());
    }
    {
        SCOPED_TRACE("an invalid camera");
        CullResults results;
        camera.Cull(results);
        ASSERT_TRUE(results.isCulled);
        // The rectangle loses its width only after a successful cull, so it must be Render itself
        // that turns the camera down. The pre cull event from that cull is dropped before the
        // check.
        camera.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 0.0f, 1.0f));
        CameraEvents().clear();
        camera.Render(results, *Vireshold::g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
        EXPECT_TRUE(CameraEvents().empty());
        EXPECT_TRUE(ClearMasks().empty());
        // The next block needs a camera that can render.
        camera.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 1.0f, 1.0f));
    }
    {
        SCOPED_TRACE("the camera rendered again from its own OnPostRender");
        int nested = 0;
        ProbeOf(camera).onPostRender = [&] {
            // The counter limits this to one nested frame, so the test still ends if the nested
            // render is not refused and calls the hook again.
            if (nested++ == 0)
                Frame(camera);
        };
        CameraEvents().clear();
        LogCapture log;
        Frame(camera);
        int warnings = 0;
        for (const LogCapture::Line& line : log.Lines())
            warnings += line.text.find(kRecursiveRender) != std::string::npos ? 1 : 0;
        // One warning for the one nested attempt. The outer render is not itself warned about.
        EXPECT_EQ(warnings, 1);
        // The nested frame culled (pre cull) but drew nothing: one clear, one pre render.
        EXPECT_EQ(ClearMasks(), (std::vector<int>{ 7 }));
        EXPECT_EQ(PreRenderNames(), (std::vector<std::string>{ "Main" }));
        EXPECT_FALSE(camera.IsCurrentlyRendering());
    }
}

// The hook switches the camera off in the middle of the cull. Cull then gives up and leaves the
// results unculled, while StandaloneCull carries on.
TEST_F(CameraRenderTest, ACameraDisabledInOnPreCullIsCulledOnlyStandalone)
{
    Camera& camera = Make("Main");
    ProbeOf(camera).onPreCull = [&camera] { camera.SetEnabled(false); };
    {
        CullResults results;
        camera.Cull(results);
        EXPECT_FALSE(results.isCulled);
    }
    {
        CullResults results;
        // The camera is still disabled from the block above, so this cull also starts with it off.
        // With no replacement shader the tag ID stays at -1.
        camera.StandaloneCull(nullptr, "", results);
        EXPECT_TRUE(results.isCulled);
        EXPECT_EQ(results.shaderReplaceData.replacementShader, nullptr);
        EXPECT_EQ(results.shaderReplaceData.replacementTagID, -1);
    }
}

TEST_F(CameraRenderTest, CameraShaderValues)
{
    Camera& camera = Make("Main");
    camera.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(0.0f, 1.0f, -10.0f));
    Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;

    // Flags 0 write the shader values without binding a target or viewport.
    camera.SetupRender(context, 0);
    ExpectNear(Vector(35), Vector4f(0.0f, 1.0f, -10.0f, 0.0f), 1e-5f, "_WorldSpaceCameraPos");
    // With near 0.3 and far 1000, y is far / near = 3333.33 and x is 1 - y = -3332.33. z and w are
    // x and y divided by far.
    ExpectNear(Vector(38), Vector4f(-3332.33333f, 3333.33333f, -3.33233333f, 3.33333333f), 0.01f, "_ZBufferParams");
    // x is the projection's sign, followed by near, far and 1 / far.
    ExpectNear(Vector(kShaderVecProjectionParams), Vector4f(1.0f, 0.3f, 1000.0f, 0.001f), 1e-6f, "_ProjectionParams");
    // Width and height, then 1 + 1/1000 = 1.001 and 1 + 1/800 = 1.00125.
    ExpectNear(Vector(37), Vector4f(1000.0f, 800.0f, 1.001f, 1.00125f), 1e-6f, "_ScreenParams");
    EXPECT_EQ(Vector(39).w, 0.0f) << "perspective";

    // "_WorldToCamera" is the transform's view without the z flip; "_Reflection" mirrors it in y, untranslated.
    const BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    Matrix4x4f expectedWorldToCamera;
    // The camera stands unrotated at (0, 1, -10), so its view is the opposite translation, and the
    // inverse checked below is the position itself.
    expectedWorldToCamera.SetTranslate(Vector3f(0.0f, -1.0f, 10.0f));
    ExpectMatrixNear(values.GetMatrixParam(3), expectedWorldToCamera, "_WorldToCamera");
    Matrix4x4f expectedCameraToWorld;
    expectedCameraToWorld.SetTranslate(Vector3f(0.0f, 1.0f, -10.0f));
    ExpectMatrixNear(values.GetMatrixParam(4), expectedCameraToWorld, "_CameraToWorld");
    // This matrix is not read from the device's built-in values but found by name in the pass
    // context's properties. The count is checked first because at() throws on a missing key.
    Vireshold::FastPropertyName reflection;
    reflection.Init("_Reflection");
    Matrix4x4f expectedReflection;
    expectedReflection.SetScale(Vector3f(1.0f, -1.0f, 1.0f));
    ASSERT_EQ(context.m_Properties.GetMatricesMap().count(reflection), 1u);
    ExpectMatrixNear(context.m_Properties.GetMatricesMap().at(reflection), expectedReflection, "_Reflection");
    ExpectMatrixNear(values.GetMatrixParam(15), camera.GetProjectionMatrix(), "korva_CameraProjection");
    // Parameter 16 should be the inverse of 15. Multiplying the two tests that without working out
    // the inverse by hand.
    Matrix4x4f product = values.GetMatrixParam(15);
    product *= values.GetMatrixParam(16);
    ExpectMatrixNear(product, Matrix4x4f::identity, "projection times its inverse");

    camera.SetOrthographic(true);
    camera.SetOrthographicSize(4.0f);
    camera.SetupRender(context, 0);
    // The orthographic size is half the view's height, so 4 gives a half width of 4 × 1000/800 =
    // 5. The w of 1 marks an orthographic camera, where the perspective case above had 0.
    ExpectNear(Vector(39), Vector4f(4.0f * 1.25f, 4.0f, 0.0f, 1.0f), 1e-5f, "korva_OrthoParams");

    // Planes at 0 read their reciprocals as 1.
    camera.SetOrthographic(false);
    camera.SetNear(0.0f);
    camera.SetFar(0.0f);
    camera.SetCameraShaderProps(context);
    // Near and far are passed on as 0, while 1 / far is written as 1 instead of a division by
    // zero.
    ExpectNear(Vector(kShaderVecProjectionParams), Vector4f(1.0f, 0.0f, 0.0f, 1.0f), 1e-6f, "zero planes");
    // With 1 / near and 1 / far both taken as 1, y is 0 × 1 = 0 and x is 1 - 0 = 1. z and w are
    // those two times 1.
    ExpectNear(Vector(38), Vector4f(1.0f, 0.0f, 1.0f, 0.0f), 1e-6f, "zero planes");

    GetGfxDevice().SetInvertProjectionMatrix(true);
    camera.SetCameraShaderProps(context);
    EXPECT_EQ(Vector(kShaderVecProjectionParams).x, -1.0f);
    // TearDown does not reset this switch on the shared device, so it is put back here.
    GetGfxDevice().SetInvertProjectionMatrix(false);
}

TEST_F(CameraRenderTest, SetupRenderKeywordsAndViewport)
{
    Camera& camera = Make("Main");
    // The right half of the 1000 × 800 target: x starts at 0.5 × 1000 = 500 and the width is 500,
    // with the full height.
    camera.SetNormalizedViewportRect(Rectf(0.5f, 0.0f, 0.5f, 1.0f));
    Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
    camera.SetupRender(context, Camera::kRenderFlagSetRenderTarget);
    EXPECT_FALSE(Keyword("KORVA_HDR_ON"));
    EXPECT_TRUE(Keyword("KORVA_COLORSPACE_GAMMA"));
    EXPECT_EQ(GetRenderManager().GetCurrentViewport(), RectInt(500, 0, 500, 800));
    EXPECT_EQ(m_Device->GetViewport(), RectInt(500, 0, 500, 800));
    EXPECT_GE(IndexOf("SetRenderTargets("), 0);

    // Without flag 2 the target and viewport stay as they are.
    m_Device->SetViewport(RectInt(1, 2, 3, 4));
    m_Device->ClearCalls();
    // The colour space changes between the two setups, so the gamma keyword left on by the first
    // has to be switched off again by the second.
    SetColorSpace(1);
    camera.SetupRender(context, 0);
    EXPECT_EQ(m_Device->GetViewport(), RectInt(1, 2, 3, 4));
    EXPECT_EQ(IndexOf("SetRenderTargets("), -1);
    EXPECT_FALSE(Keyword("KORVA_COLORSPACE_GAMMA"));
}

TEST_F(CameraRenderTest, ClearMasksByClearFlags)
{
    Camera& camera = Make("Main");
    struct Case
    {
        int clearFlags;
        bool colorOnly;
        std::vector<int> masks;
    };
    // Bit 1 of the mask is the colour. Flags 1 and 2 clear everything (7), 3 keeps the colour (6)
    // and 4 clears nothing; 9, outside that range, acts like a full clear. Colour only keeps just
    // bit 1 of these: 7 becomes 1, while 6 becomes 0 and no clear is issued.
    const Case cases[] = {
        { 1, false, { 7 } }, { 2, false, { 7 } }, { 3, false, { 6 } }, { 4, false, {} }, { 9, false, { 7 } },
        { 1, true, { 1 } },  { 2, true, { 1 } },  { 3, true, {} },     { 4, true, {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.clearFlags) + (c.colorOnly ? " colour only" : ""));
        camera.SetClearFlags(c.clearFlags);
        m_Device->ClearCalls();
        camera.ClearNoSkybox(c.colorOnly);
        EXPECT_EQ(ClearMasks(), c.masks);
        if (!c.masks.empty())
        {
            // The scissor has to be in force during the clear and lifted after it, so that it
            // confines the clear without clipping later drawing. Rows without a clear are left
            // out, as there is no clear to compare positions with.
            EXPECT_LT(IndexOf("SetScissorRect("), IndexOf("Clear("));
            EXPECT_GT(IndexOf("DisableScissor"), IndexOf("Clear("));
        }
    }

    // Clear: without a skybox material flags 1 clear everything; flags 3 keep colour; 4 clear nothing.
    const int clearCases[][2] = { { 1, 7 }, { 2, 7 }, { 3, 6 }, { 4, 0 } };
    for (const auto& c : clearCases)
    {
        SCOPED_TRACE(c[0]);
        camera.SetClearFlags(c[0]);
        m_Device->ClearCalls();
        camera.Clear();
        EXPECT_EQ(ClearMasks(), c[1] == 0 ? std::vector<int>{} : std::vector<int>{ c[1] });
    }
}

TEST_F(CameraRenderTest, LinearSpaceClearsConvertTheBackground)
{
    Camera& camera = Make("Main");
    camera.SetClearFlags(Camera::kSolidColor);
    // Each channel takes a different branch of the conversion: 0.04045 is the end of the straight
    // part, 0.5 lies on the curve and 1.5 is above 1. Alpha is not converted.
    camera.SetBackgroundColor(ColorRGBAf(0.04045f, 0.5f, 1.5f, 0.5f));
    m_Device->ClearCalls();
    camera.ClearNoSkybox(false);
    EXPECT_GE(IndexOf("Clear(7, (0.04045,0.5,1.5,0.5)"), 0) << "gamma space clears the stored colour";

    SetColorSpace(1);
    m_Device->ClearCalls();
    camera.ClearNoSkybox(false);
    ASSERT_EQ(ClearMasks().size(), 1u);
    // The check above guarantees one clear, so the index cannot be -1.
    const std::string call = m_Device->Calls()[IndexOf("Clear(")];
    float r = 0, g = 0, b = 0, a = 0;
    // All four numbers must parse, or the comparisons below would be made against the zeros set
    // above.
    ASSERT_EQ(std::sscanf(call.c_str(), "Clear(7, (%g,%g,%g,%g)", &r, &g, &b, &a), 4) << call;
    // The straight part divides by 12.92, giving about 0.00313. On the curve 0.5 becomes about
    // 0.214, and above 1 a plain power of 2.2 takes 1.5 to about 2.44.
    EXPECT_NEAR(r, 0.04045f / 12.92f, 1e-5f);
    EXPECT_NEAR(g, 0.214041f, 1e-4f);
    EXPECT_NEAR(b, std::pow(1.5f, 2.2f), 1e-3f);
    EXPECT_EQ(a, 0.5f);
}

TEST_F(CameraRenderTest, DepthTexturesByPathAndMode)
{
    Camera& camera = Make("Main");
    gGraphicsCaps.supportsRenderTextureFormat[kRTFormatDepth] = true;
    struct Case
    {
        const char* what;
        int path;
        int mode;
        bool nativeDepth;
        bool softParticles;
        bool orthographic;
        int depthRequests;
        bool softKeyword;
    };
    // Paths 1, 2 and 3 are forward, light pre-pass and deferred; mode 1 asks for depth, 2 for
    // depth-normals and 3 for both. Forward takes a texture from the pool only when depth is asked
    // for. The other two take one when there is no native depth texture. The soft particle keyword
    // needs depth from either source and a perspective camera.
    const Case cases[] = {
        { "forward, no mode", 1, 0, true, false, false, 0, false },
        { "forward, depth", 1, 1, true, false, false, 1, false },
        { "forward, depth-normals without its shader", 1, 2, true, false, false, 0, false },
        { "deferred, both, native depth", 3, 3, true, false, false, 0, false },
        { "deferred, both, no native depth", 3, 3, false, false, false, 1, false },
        { "light pre-pass, no mode, no native depth", 2, 0, false, false, false, 1, false },
        { "forward soft particles with depth", 1, 1, true, true, false, 1, true },
        { "forward soft particles without depth", 1, 0, true, true, false, 0, false },
        { "deferred soft particles", 3, 0, true, true, false, 0, true },
        { "orthographic soft particles", 1, 1, true, true, true, 1, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        gGraphicsCaps.hasNativeDepthTexture = c.nativeDepth;
        Quality().softParticles = c.softParticles;
        camera.SetOrthographic(c.orthographic);
        camera.SetDepthTextureMode(c.mode);
        CullResults results;
        // The results are filled in by hand, so the path comes straight from the row and no scene
        // is culled.
        results.isCulled = true;
        results.sceneCullParameters.renderPath = c.path;
        // Shows that the previous row gave its texture back; otherwise the count below would
        // include it.
        ASSERT_EQ(GetRenderBufferManager().GetTakenCount(), 0u);
        camera.UpdateDepthTextures(results);
        EXPECT_EQ((int)GetRenderBufferManager().GetTakenCount(), c.depthRequests);
        if (c.depthRequests > 0)
        {
            ASSERT_NE(camera.GetDepthTexture(), nullptr);
            EXPECT_EQ(camera.GetDepthTexture()->GetColorFormat(), kRTFormatDepth);
        }
        camera.CleanupAfterRendering();
        // Read after the cleanup, so the keyword has to outlast it. Rows that expect it off follow
        // rows that switch it on, which shows that each update also clears it.
        EXPECT_EQ(Keyword("SOFTPARTICLES_ON"), c.softKeyword);
    }
}

// A forward camera takes a depth texture for the screen-space shadow collector only when the main directional light
// of its culled lights casts shadows.
TEST_F(CameraRenderTest, AShadowedMainLightAsksForADepthTexture)
{
    Camera& camera = Make("Main");
    gGraphicsCaps.supportsRenderTextureFormat[kRTFormatDepth] = true;
    // Every capability the collector may depend on is set up front, so the light is the only thing
    // that differs between the rows.
    gGraphicsCaps.hasScreenSpaceShadowCollector = true;
    gGraphicsCaps.hasRenderToTexture = true;
    gGraphicsCaps.hasNativeShadowMap = true;
    gGraphicsCaps.npotRenderTextures = 1;
    Quality().shadows = 2;
    Korva::GameObject& sunObject = CreateGameObjectWithHideFlags("Sun", true, 0, "Transform", "Light", nullptr);
    Light& sun = *sunObject.QueryComponent<Light>();
    sun.SetType(kLightDirectional);
    struct Case
    {
        const char* what;
        bool mainLight;
        int shadows;
        int depthRequests;
    };
    // The last row keeps the shadows but says that the lights have no main one. That separates
    // "some light casts shadows" from "the main light does".
    const Case cases[] = {
        { "main light with shadows", true, kShadowSoft, 1 },
        { "main light without shadows", true, kShadowNone, 0 },
        { "shadowed light that is not the main one", false, kShadowSoft, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The settings are copied, changed and written back, so the light's other shadow values
        // stay as they were.
        ShadowSettings shadows = sun.GetShadowSettings();
        shadows.m_Type = c.shadows;
        sun.SetShadowSettings(shadows);
        CullResults results;
        results.isCulled = true;
        results.sceneCullParameters.renderPath = 1;
        // With the results filled in by hand, this flag and the list entry below are what tell the
        // camera about the sun.
        results.activeLights.hasMainLight = c.mainLight;
        results.activeLights.lights.push_back().light = &sun;
        ASSERT_EQ(GetRenderBufferManager().GetTakenCount(), 0u);
        camera.UpdateDepthTextures(results);
        EXPECT_EQ((int)GetRenderBufferManager().GetTakenCount(), c.depthRequests);
        camera.CleanupAfterRendering();
    }
    // TearDown knows only about cameras, so the light's object has to be destroyed here.
    DestroyObjectHighLevel(&sunObject);
}

TEST_F(CameraRenderTest, ADepthTextureIsClearedNamedPublishedAndReleased)
{
    Camera& camera = Make("Main");
    gGraphicsCaps.supportsRenderTextureFormat[kRTFormatDepth] = true;
    camera.SetDepthTextureMode(1);
    CullResults results;
    results.isCulled = true;
    camera.UpdateDepthTextures(results);
    RenderTexture* texture = camera.GetDepthTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(std::string(texture->GetName()), "Camera DepthTexture");
    // The texture matches the camera's 1000 × 800 pixels on the back buffer.
    EXPECT_EQ(texture->GetWidth(), 1000);
    EXPECT_EQ(texture->GetHeight(), 800);
    EXPECT_TRUE(texture->IsCreated()) << "the pool's texture gets its surfaces when drawn into";
    EXPECT_EQ(ClearMasks(), (std::vector<int>{ 7 }));
    EXPECT_GE(IndexOf("Clear(7, (1,1,1,1), 1, 0)"), 0);
    Vireshold::FastPropertyName name;
    name.Init("_CameraDepthTexture");
    Vireshold::shaderprops::PropertyLocation location;
    // No property sheet is passed, so the texture has to be found through the shared pass context,
    // where shaders drawn later in the frame can see it too.
    Vireshold::TexEnv* env =
        Vireshold::shaderprops::GetTexEnv(nullptr, *Vireshold::g_SharedPassContext, name, kTexDimAny, location);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->GetTexture(), texture);

    camera.CleanupAfterRendering();
    EXPECT_EQ(camera.GetDepthTexture(), nullptr);
    EXPECT_EQ(GetRenderBufferManager().GetTakenCount(), 0u);
    // The texture goes back to the pool and stays there for reuse: none taken, one free. The
    // camera must have dropped its own pointer by then.
    EXPECT_EQ(GetRenderBufferManager().GetFreeCount(), 1u);
}

TEST_F(CameraRenderTest, RenderDecisions)
{
    Camera& camera = Make("Main");
    const int hdrFormat = GetGfxDevice().GetDefaultHDRRTFormat();
    struct Case
    {
        const char* what;
        bool hdr;
        int path;
        bool hdrFormat;
        bool mixedBitDepth;
        int antiAliasing;
        bool usingHDR;
    };
    // Anti-aliasing rules out HDR only in forward, and mixed bit depths are required only by
    // deferred. The light pre-pass row passes with anti-aliasing on and mixed bit depths off.
    // Without an HDR format the request is turned down whatever else is supported.
    const Case hdrCases[] = {
        { "off", false, 1, true, true, 0, false },
        { "forward", true, 1, true, false, 0, true },
        { "forward with anti-aliasing", true, 1, true, false, 2, false },
        { "no HDR format", true, 1, false, true, 0, false },
        { "deferred without mixed bit depths", true, 3, true, false, 0, false },
        { "deferred with anti-aliasing", true, 3, true, true, 4, true },
        { "light pre-pass with anti-aliasing", true, 2, true, false, 4, true },
    };
    for (const Case& c : hdrCases)
    {
        SCOPED_TRACE(c.what);
        camera.SetHDR(c.hdr);
        camera.SetRenderingPath(c.path);
        // Paths 2 and 3 need these capabilities to be usable. They stay on for the target rows
        // below.
        gGraphicsCaps.supportsLightPrePass = gGraphicsCaps.supportsDeferred = true;
        gGraphicsCaps.supportsRenderTextureFormat[hdrFormat] = c.hdrFormat;
        gGraphicsCaps.hasMixedBitDepthRenderTargets = c.mixedBitDepth;
        Quality().antiAliasing = c.antiAliasing;
        EXPECT_EQ(camera.CalculateUsingHDR(), c.usingHDR);
    }

    struct TargetCase
    {
        const char* what;
        int path;
        bool multisample;
        bool forbidResolve;
        int antiAliasing;
        int clearFlags;
        bool needsRT;
        bool usesScreen;
    };
    // The screen serves for compositing when the camera keeps the colour already there (flags 3
    // and 4) or when its anti-aliasing can be resolved. Needing a render texture overrides this:
    // the deferred row has flags 3 too, yet does not use the screen.
    const TargetCase targetCases[] = {
        { "forward, nothing", 1, false, false, 0, 2, false, false },
        { "forward, depth only", 1, false, false, 0, 3, false, true },
        { "forward, don't clear", 1, false, false, 0, 4, false, true },
        { "forward, resolvable anti-aliasing", 1, true, false, 2, 2, false, true },
        { "forward, resolving forbidden", 1, true, true, 2, 2, false, false },
        { "deferred", 3, false, false, 0, 3, true, false },
    };
    for (const TargetCase& c : targetCases)
    {
        SCOPED_TRACE(c.what);
        camera.SetRenderingPath(c.path);
        camera.SetClearFlags(c.clearFlags);
        gGraphicsCaps.hasMultisampleRenderTextures = c.multisample;
        gGraphicsCaps.forbidsCameraMultisampleResolve = c.forbidResolve;
        Quality().antiAliasing = c.antiAliasing;
        const bool needsRT = camera.CalculateNeedsToRenderIntoRT();
        EXPECT_EQ(needsRT, c.needsRT);
        EXPECT_EQ(camera.GetUsesScreenForCompositing(needsRT), c.usesScreen);
        // Stays at 1 even in the rows whose quality level asks for 2 samples.
        EXPECT_EQ(camera.CalculateAntiAliasingForRT(), 1);
    }
    // A camera drawing into a texture never composites on the screen.
    RenderTexture& texture = NewRenderTexture(8, 8);
    // Forward with depth-only clearing is a combination that used the screen in the rows above, so
    // the target texture is what changes the answer.
    camera.SetClearFlags(Camera::kDepthOnly);
    camera.SetRenderingPath(1);
    camera.SetTargetTexture(&texture);
    EXPECT_FALSE(camera.GetUsesScreenForCompositing(false));
    // Detached before the texture is destroyed, so the camera is not left pointing at it.
    camera.SetTargetTexture(nullptr);
    DestroySingleObject(&texture);
}

// HDR is not switched on for this camera, yet the warnings come: DisplayHDRWarnings goes by the
// path, the anti-aliasing and the capabilities, and leaves it to its caller to decide when to ask.
TEST_F(CameraRenderTest, HDRWarnings)
{
    Camera& camera = Make("Main");
    const int hdrFormat = GetGfxDevice().GetDefaultHDRRTFormat();
    gGraphicsCaps.supportsLightPrePass = gGraphicsCaps.supportsDeferred = true;
    struct Case
    {
        const char* what;
        int path;
        int antiAliasing;
        bool hdrFormat;
        bool mixedBitDepth;
        std::vector<std::string> warnings;
    };
    const std::string aa = "HDR and MultisampleAntiAliasing (in Forward Rendering Path) is not supported.";
    const std::string format = "HDR RenderTexture format is not supported on this platform.";
    const std::string mrt = "HDR in combination with Deferred Shading Rendering Path requires mixed bit depth MRTs";
    // The order within a row counts, as lines are matched by position: the last row expects the
    // missing format to be reported before the bit depths.
    const Case cases[] = {
        { "none", 1, 0, true, false, {} },
        { "forward anti-aliasing", 1, 2, true, false, { aa } },
        { "deferred anti-aliasing is fine", 3, 2, true, true, {} },
        { "no format", 1, 0, false, false, { format } },
        { "deferred without mixed bit depths, no format", 3, 0, false, false, { format, mrt } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        camera.SetRenderingPath(c.path);
        Quality().antiAliasing = c.antiAliasing;
        gGraphicsCaps.supportsRenderTextureFormat[hdrFormat] = c.hdrFormat;
        gGraphicsCaps.hasMixedBitDepthRenderTargets = c.mixedBitDepth;
        // A new capture for each row, so lines from the row before are not counted again.
        LogCapture log;
        camera.DisplayHDRWarnings();
        const std::vector<LogCapture::Line> lines = log.Lines();
        // Must stop the test on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(lines.size(), c.warnings.size());
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(lines[i].text.find(c.warnings[i]), std::string::npos) << lines[i].text;
    }
}

TEST_F(CameraRenderTest, ANestedRenderPutsTheOuterStateBack)
{
    Camera& outer = Make("Outer");
    Camera& inner = Make("Inner");
    // The inner camera differs in viewport and position, so its frame really overwrites the state
    // that is checked later.
    inner.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 0.5f, 0.5f));
    inner.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(3.0f, 0.0f, 0.0f));
    Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
    outer.SetupRender(context, Camera::kRenderFlagSetRenderTarget);
    GetRenderManager().SetCurrentCamera(&outer);
    // World matrix and sRGB writing are device state that no camera setting supplies, so they can
    // come back only from the saved state.
    Matrix4x4f world;
    world.SetTranslate(Vector3f(1.0f, 2.0f, 3.0f));
    m_Device->SetWorldMatrix(world);
    m_Device->SetSRGBWrite(true);
    const RectInt viewport = m_Device->GetViewport();
    const Matrix4x4f view = m_Device->GetViewMatrix();
    const Matrix4x4f projection = m_Device->GetProjectionMatrix();

    CameraRenderOldState state;
    StoreRenderState(state);
    Frame(inner);
    // Turned to the opposite of the saved value, so the check after the restore cannot pass by
    // chance.
    m_Device->SetSRGBWrite(false);
    // These two checks show that the nested frame did change the state; without that, the restore
    // would prove nothing.
    EXPECT_EQ(GetRenderManager().GetCurrentCameraPtr(), &inner);
    EXPECT_NE(m_Device->GetViewport(), viewport);
    RestoreRenderState(state, context);
    EXPECT_EQ(GetRenderManager().GetCurrentCameraPtr(), &outer);
    EXPECT_EQ(m_Device->GetViewport(), viewport);
    EXPECT_TRUE(m_Device->GetSRGBWrite());
    ExpectMatrixNear(m_Device->GetViewMatrix(), view, "view");
    ExpectMatrixNear(m_Device->GetWorldMatrix(), world, "world");
    ExpectMatrixNear(m_Device->GetProjectionMatrix(), projection, "projection");
    // The inner camera had written (3, 0, 0). The outer one stands at the origin, so its shader
    // values must have been written again, not just its matrices.
    ExpectNear(Vector(35), Vector4f(0.0f, 0.0f, 0.0f, 0.0f), 1e-6f, "the outer camera's values again");

    // A saved camera destroyed meanwhile leaves no current camera.
    StoreRenderState(state);
    // The saved state still refers to this camera when it is restored. The restore has to notice
    // that it is gone, and still put the viewport back.
    DestroyCamera(outer);
    RestoreRenderState(state, context);
    EXPECT_EQ(GetRenderManager().GetCurrentCameraPtr(), nullptr);
    EXPECT_EQ(m_Device->GetViewport(), viewport);
}

TEST_F(CameraRenderTest, ScriptsCannotDestroyObjectsImmediatelyWhileTheResultsLive)
{
    Camera& camera = Make("Main");
    camera.SetClearFlags(Camera::kSolidColor);
    Korva::GameObject& victim =
        CreateGameObjectWithHideFlags("Victim", false, 0, "Transform", "MeshRenderer", nullptr);
    victim.Activate();
    // IDs are kept instead of pointers: if the destruction did go through, the lookup gives null
    // and nothing dangling is touched.
    const int victimID = victim.GetInstanceID();
    const int rendererID = victim.QueryComponent<MeshRenderer>()->GetInstanceID();
    struct Case
    {
        const char* what;
        // Puts the destroying call on one of the probe's events, so the same loop body serves both
        // rows.
        std::function<void(CameraProbe&, std::function<void()>)> hook;
    };
    const Case cases[] = {
        { "from OnPreRender", [](CameraProbe& probe, std::function<void()> destroy) { probe.onPreRender = destroy; } },
        { "from OnPostRender", [](CameraProbe& probe, std::function<void()> destroy) { probe.onPostRender = destroy; } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CameraProbe& probe = ProbeOf(camera);
        c.hook(probe, [victimID] {
            DestroyObjectHighLevel(Object::IDToPointer(victimID));
        });
        m_Device->ClearCalls();
        LogCapture log;
        Frame(camera);
        EXPECT_TRUE(log.HasError("Destroying GameObjects immediately is not permitted"));
        EXPECT_NE(Object::IDToPointer(victimID), nullptr);
        EXPECT_NE(Object::IDToPointer(rendererID), nullptr);
        EXPECT_EQ(ClearMasks(), (std::vector<int>{ 7 })) << "the frame still draws";
        // Frame's results are gone by now, and with them the refusal they brought.
        EXPECT_FALSE(GetDisableImmediateDestruction()) << "put back once the results are gone";
        // Both hooks are cleared, so the next row tests its own event alone and the frame after
        // the loop destroys nothing.
        probe.onPreRender = nullptr;
        probe.onPostRender = nullptr;
    }

    // A refusal already in force when the camera culls stays in force afterwards.
    SetDisableImmediateDestruction(true);
    Frame(camera);
    EXPECT_TRUE(GetDisableImmediateDestruction());
    SetDisableImmediateDestruction(false);

    DestroyObjectHighLevel(&victim);
    // The call that was refused inside the frame works now, so the refusal above was due to the
    // live results and not to the object.
    EXPECT_EQ(Object::IDToPointer(victimID), nullptr);
}

TEST_F(CameraRenderTest, LayerDistancesAndPlanesOfTheCullingParameters)
{
    // At the origin looking down +z, far plane 1000; layer 8 ends at 50.
    Camera& camera = Make("Main");
    // A distance of 0 gives a layer no limit of its own: layer 0 below is culled only by the
    // camera's far plane.
    float distances[32] = {};
    distances[8] = 50.0f;
    camera.SetLayerCullDistances(distances);
    SceneCullingParameters p;
    camera.CalculateCullingParameters(p);
    EXPECT_EQ(p.layerCull, kLayerCullPlanar);
    EXPECT_EQ(p.cullingPlaneCount, 6);
    // All 32 layer bits are set, so no case below is hidden by the mask.
    EXPECT_EQ(p.cullingMask, 0xFFFFFFFFu);
    EXPECT_EQ(p.cameraPixelHeight, 800);
    struct Case
    {
        int layer;
        Vector3f center;
        bool visible;
    };
    // The boxes reach 5 to each side of their centre. At z 56 the near face is at 51, beyond layer
    // 8's limit of 50, so the box is hidden; at 48 it spans 43 to 53 and still counts as visible.
    // Layer 0 at 1010 starts at 1005, past the far plane.
    const Case cases[] = {
        { 8, Vector3f(0, 0, 60), false },  { 8, Vector3f(0, 0, 56), false }, { 8, Vector3f(0, 0, 48), true },
        { 8, Vector3f(0, 0, 10), true },   { 0, Vector3f(0, 0, 60), true },  { 0, Vector3f(0, 0, 1010), false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.layer) + " at z " + std::to_string(c.center.z));
        SceneNode node;
        node.layer = c.layer;
        EXPECT_EQ(IsNodeVisibleSlow(node, AABB(c.center, Vector3f(5, 5, 5)), p), c.visible);
    }

    // Spherical distances are copied as they are.
    camera.SetLayerCullSpherical(true);
    camera.CalculateCullingParameters(p);
    EXPECT_EQ(p.layerCull, kLayerCullSpherical);
    // Here 50 and 0 arrive unchanged. In planar mode the entries are offsets for the far plane
    // instead, as the checks at the end show.
    EXPECT_EQ(p.layerFarCullDistances[8], 50.0f);
    EXPECT_EQ(p.layerFarCullDistances[0], 0.0f);

    // A custom world-to-camera matrix keeps the far plane extracted from the matrices.
    camera.SetLayerCullSpherical(false);
    Matrix4x4f view;
    view.SetTranslate(Vector3f(0.0f, 0.0f, -20.0f));
    camera.SetWorldToCameraMatrix(view);
    camera.CalculateCullingParameters(p);
    // The expected planes are taken from the camera's own combined matrix, so the check needs no
    // hand-worked plane for the moved view.
    Plane extracted[6];
    ExtractProjectionPlanes(camera.GetWorldToClipMatrix(), extracted);
    EXPECT_NEAR(p.cullingPlanes[kCullingFarPlane].d, extracted[kCullingFarPlane].d, 1e-3f);
    EXPECT_NEAR(p.layerFarCullDistances[0], extracted[kCullingFarPlane].d, 1e-3f);
    // Layer 8 ends 1000 - 50 = 950 before the far plane, so its offset is the far plane's less
    // 950. Layer 0, without a limit, uses the far plane's offset as it is.
    EXPECT_NEAR(p.layerFarCullDistances[8], extracted[kCullingFarPlane].d - 1000.0f + 50.0f, 1e-3f);
    camera.ResetWorldToCameraMatrix();
}
