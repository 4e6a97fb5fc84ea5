/*
 * Tests shader passes against a recording graphics device. A pass is parsed from a short shader
 * text, one step is run on it, and the recorded calls, the pass state or the captured output is
 * compared with literal expectations. The first fixture covers ordinary passes: applying, support
 * checks, tags, channels and hashing. The second builds on it with a camera, a window rectangle
 * and a pool of temporary textures, and follows which texture a grab pass fills, publishes and
 * gives back. Both work on shared globals such as the graphics caps and the current camera, so the
 * order of setup and cleanup matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Misc/SettingsTestSupport.h"
#include "Runtime/Shaders/ShaderImpl/ShaderModelTestSupport.h"

using namespace shadermodel;
using Vireshold::Pass;

namespace
{
// The filter for comparing recorded calls. A call that is not named here does not appear in the
// compared list, so a new device call made while applying has to be added here before a test can
// notice it.
const std::vector<std::string> kApplyCalls = {
    "SetShadersThreadable", "SetShadersMainThread", "EnableFFFog", "DisableFFFog", "SetFFLighting", "SetFFMaterial",
    "SetFFColor", "SetBlendState", "SetDepthState", "SetRasterState", "SetStencilState",
    "SetStencilRefWhenStencilWasSkipped", "IsShaderActive", "SetTextureCombiners",
};

class ShaderPassTest : public ShaderModelTest
{
protected:
    // A pass of the body, on its own.
    PassPtr NewPass(const std::string& passBody)
    {
        // Both program texts are scripted before parsing, so a body that names "vsrc" or "fsrc"
        // gets a program the device accepts. The shader name used below is also the one quoted in
        // the expected warnings.
        m_Device->ScriptGpuProgram("vsrc", RecordingGfxDevice::ScriptedGpuProgram::kSupported);
        m_Device->ScriptGpuProgram("fsrc", RecordingGfxDevice::ScriptedGpuProgram::kSupported);
        return MakePass("Shader \"Test/Pass\" { SubShader { Pass { " + passBody + " } } }");
    }
};

// One variant per stage and no parameters. The texts match the ones NewPass scripts on the device.
const char* const kPrograms =
    "Program \"vp\" { SubProgram { \"vsrc\" } } Program \"fp\" { SubProgram { \"fsrc\" } }";

// The expected lists fix both the set of calls and their order: shaders first, then fixed-function
// state if the pass has no programs, then blend, depth, raster and stencil state, and the texture
// combiners last.
TEST_F(ShaderPassTest, ApplyingDrivesTheDeviceInOrder)
{
    // Values from the body can be followed into the calls: Ref 3 is the second argument of
    // SetStencilState, and AlphaTest Greater 0.25 is the second argument of SetBlendState.
    // SetFFMaterial appears only in the lit case. SetTextureCombiners appears only where the
    // device reports no active fragment program, which is why IsShaderActive is asked just before
    // it.
    const struct
    {
        const char* label;
        std::string body;
        bool threadable;
        bool fragmentActive;
        // Used when the pass has no fog mode of its own: 0 ends in DisableFFFog, 1 in EnableFFFog
        // with 1 as its first argument. The case with Mode Off keeps fog disabled although the
        // global mode is 1.
        int globalFog;
        // When false, the stencil state is not set at all, and only the reference value is passed
        // on, 5 in the last case.
        bool allowStencil;
        std::vector<std::string> expected;
    } cases[] = {
        { "programs", std::string(kPrograms) + " Stencil { Ref 3 }", true, true, 0, true,
          { "SetShadersThreadable(ptr, ptr, ptr)", "SetBlendState(ptr, 0)", "SetDepthState(ptr)",
            "SetRasterState(ptr)", "SetStencilState(ptr, 3)", "IsShaderActive(2)" } },
        { "programs, no fragment program active", kPrograms, true, false, 0, true,
          { "SetShadersThreadable(ptr, ptr, ptr)", "SetBlendState(ptr, 0)", "SetDepthState(ptr)",
            "SetRasterState(ptr)", "SetStencilState(ptr, 0)", "IsShaderActive(2)", "SetTextureCombiners(ptr, null)" } },
        { "fixed function, global fog off", "Lighting On Color (1, 0, 0, 1) SetTexture [_MainTex]", true, false, 0,
          true,
          { "SetShadersThreadable(ptr, ptr, ptr)", "DisableFFFog()", "SetFFLighting(true, false, 0)",
            "SetFFMaterial((0,0,0,1), (0,0,0,1), (0,0,0,1), (0,0,0,1), 0)", "SetFFColor((1,0,0,1))",
            "SetBlendState(ptr, 0)", "SetDepthState(ptr)", "SetRasterState(ptr)", "SetStencilState(ptr, 0)",
            "IsShaderActive(2)", "SetTextureCombiners(ptr, null)" } },
        { "fixed function, unlit, global fog linear", "AlphaTest Greater 0.25", true, false, 1, true,
          { "SetShadersThreadable(ptr, ptr, ptr)", "EnableFFFog(1, (0,0,0,0), 0, 0, 0)",
            "SetFFLighting(false, false, 0)", "SetFFColor((0,0,0,1))", "SetBlendState(ptr, 0.25)",
            "SetDepthState(ptr)", "SetRasterState(ptr)", "SetStencilState(ptr, 0)", "IsShaderActive(2)",
            "SetTextureCombiners(ptr, null)" } },
        { "own fog mode wins", "Fog { Mode Off }", true, false, 1, true,
          { "SetShadersThreadable(ptr, ptr, ptr)", "DisableFFFog()", "SetFFLighting(false, false, 0)",
            "SetFFColor((0,0,0,1))", "SetBlendState(ptr, 0)", "SetDepthState(ptr)", "SetRasterState(ptr)",
            "SetStencilState(ptr, 0)", "IsShaderActive(2)", "SetTextureCombiners(ptr, null)" } },
        { "not threadable", std::string(kPrograms), false, true, 0, true,
          { "SetShadersMainThread(vertex, fragment)", "SetBlendState(ptr, 0)", "SetDepthState(ptr)",
            "SetRasterState(ptr)", "SetStencilState(ptr, 0)", "IsShaderActive(2)" } },
        { "stencil barred", std::string(kPrograms) + " Stencil { Ref 5 Comp Equal }", true, true, 0, false,
          { "SetShadersThreadable(ptr, ptr, ptr)", "SetBlendState(ptr, 0)", "SetDepthState(ptr)",
            "SetRasterState(ptr)", "SetStencilRefWhenStencilWasSkipped(5)", "IsShaderActive(2)" } },
    };
    for (const auto& c : cases)
    {
        PassPtr pass = NewPass(c.body);
        ASSERT_NE(pass, nullptr) << c.label;
        // The support check comes before the log is cleared because it creates the texture
        // combiners, which would otherwise happen among the calls of interest.
        EXPECT_TRUE(pass->IsPassSupported(nullptr)) << c.label;
        // Decides the first call: a threadable device gets SetShadersThreadable with three
        // pointers, another one gets SetShadersMainThread with the two programs.
        m_Device->SetThreadable(c.threadable);
        m_Device->SetShaderActive(kShaderFragment, c.fragmentActive);
        Vireshold::g_GlobalFogMode = c.globalFog;
        Vireshold::g_GlobalAllowShaderStencil = c.allowStencil;
        // From here on the log holds only what ApplyPass does.
        m_Device->ClearCalls();
        ChannelAssigns* channels = pass->ApplyPass(0, nullptr, *m_Context, nullptr);
        EXPECT_EQ(m_Device->CallsAmong(kApplyCalls), c.expected) << c.label;
        // The vertex program's bindings, or the pass's own without one.
        const bool hasVertex = pass->GetState().GetProgram(kShaderVertex) != nullptr;
        ASSERT_NE(channels, nullptr) << c.label;
        // Compares addresses, not contents: without a vertex program the result must be the pass's
        // own channel object, and with one it must be a different object.
        EXPECT_EQ(channels == &pass->GetChannels(), !hasVertex) << c.label;
    }
}

// Applying must write the current property values into the buffer handed to the device. The same
// pass and sheet are applied twice with a different w, so a buffer kept from the first apply would
// fail on 8.
TEST_F(ShaderPassTest, ThreadableDevicesReceivePreparedValues)
{
    PassPtr pass = NewPass("Program \"vp\" { SubProgram { Vector 0 [_Tint] \"vsrc\" } }");
    ASSERT_NE(pass, nullptr);
    Vireshold::PropertySheet sheet;
    for (float w : { 4.0f, 8.0f })
    {
        sheet.SetVector(Name("_Tint"), Vector4f(1, 2, 3, w));
        pass->ApplyPass(0, &sheet, *m_Context, nullptr);
        // The copy below reads four floats, 16 bytes, from the start of the buffer, where the
        // vector declared at index 0 is expected. A shorter buffer has to stop the test first.
        ASSERT_GE(m_Device->vertexValues.size(), 16u);
        float values[4];
        std::memcpy(values, m_Device->vertexValues.data(), sizeof(values));
        EXPECT_EQ(std::vector<float>(values, values + 4), std::vector<float>({ 1, 2, 3, w }));
    }
}

// Each unsupported case breaks one condition and names its own message. A pass with programs stays
// supported without fixed function, and four texture stages are the last accepted count.
TEST_F(ShaderPassTest, SupportNeedsProgramsOrFixedFunctionFewStagesAndCombiners)
{
    // Builds a body with the given number of texture stages: stages(2) gives " SetTexture [_T0]
    // SetTexture [_T1]".
    auto stages = [](int count) {
        std::string body;
        for (int i = 0; i < count; ++i)
            body += " SetTexture [_T" + std::to_string(i) + "]";
        return body;
    };
    const struct
    {
        const char* label;
        std::string body;
        bool fixedFunction;
        bool combinersValid;
        bool supported;
        // The whole console output, including the newline. It is empty for supported passes, so a
        // stray warning fails the case too. The pass name "base" is expected in upper case.
        std::string message;
    } cases[] = {
        { "four stages", stages(4), true, true, true, "" },
        { "five stages", stages(5), true, true, false,
          "WARNING: Shader Unsupported: 'Test/Pass' - Too many SetTexture combiners used (maximum is 4)\n" },
        { "no fixed function, no programs", "Name \"base\"", false, true, false,
          "WARNING: Shader Unsupported: 'Test/Pass' - Pass 'BASE' has no shader programs (Fixed-Function not "
          "supported)\n" },
        { "no fixed function, programs", kPrograms, false, true, true, "" },
        { "no combiners", stages(1), true, false, false,
          "WARNING: Shader Unsupported: 'Test/Pass' - Invalid texture combiner\n" },
    };
    for (const auto& c : cases)
    {
        PassPtr pass = NewPass(c.body);
        ASSERT_NE(pass, nullptr) << c.label;
        // The caps change only after the pass exists, so parsing runs under the same caps in each
        // case and only the support check sees the difference.
        gGraphicsCaps.hasFixedFunction = c.fixedFunction;
        m_Device->SetTextureCombinersValid(c.combinersValid);
        // The check is given null, so the name quoted in the warnings is put here beforehand.
        Vireshold::g_LastParsedShaderName = "Test/Pass";
        // Opened after parsing so that output from building the pass is not counted.
        OutputCapture output;
        EXPECT_EQ(pass->IsPassSupported(nullptr), c.supported) << c.label;
        EXPECT_EQ(output.Console(), c.message) << c.label;
        // Both settings go back before the next pass is built. Only EXPECT checks stand between
        // the change and this point, so a failed check cannot leave the loop with the settings
        // still altered.
        gGraphicsCaps.hasFixedFunction = true;
        m_Device->SetTextureCombinersValid(true);
    }
}

// Combiners are created by the first support check and reused by the second. The creation call
// also carries two flags, one for vertex colour and one for separate specular.
TEST_F(ShaderPassTest, CombinersAreMadeOnceAndToldAboutVertexColour)
{
    const struct
    {
        const char* body;
        // The expected fourth argument. Lighting, a ColorMaterial mode or a bound colour channel
        // each make it true; SeparateSpecular without lighting does not.
        const char* vertexColour;
    } cases[] = {
        { "SetTexture [_T]", "false" },
        { "Lighting On SetTexture [_T]", "true" },
        { "ColorMaterial Emission SetTexture [_T]", "true" },
        { "BindChannels { Bind \"color\", color } SetTexture [_T]", "true" },
        { "SeparateSpecular On SetTexture [_T]", "false" },
    };
    for (const auto& c : cases)
    {
        PassPtr pass = NewPass(c.body);
        ASSERT_NE(pass, nullptr) << c.body;
        m_Device->ClearCalls();
        EXPECT_TRUE(pass->IsPassSupported(nullptr)) << c.body;
        EXPECT_TRUE(pass->IsPassSupported(nullptr)) << c.body;
        // Exactly one creation after two checks. This is an ASSERT because the next check reads
        // element 0 of the filtered calls.
        ASSERT_EQ(m_Device->CountOf("CreateTextureCombiners"), 1u) << c.body;
        // The fifth argument is derived from the body text. The last case therefore expects
        // "CreateTextureCombiners(1, ptr, null, false, true)", and the others end in false.
        const std::string separate = std::string(c.body).find("SeparateSpecular") != std::string::npos ? "true" : "false";
        EXPECT_EQ(m_Device->CallsAmong({ "CreateTextureCombiners" })[0],
                  "CreateTextureCombiners(1, ptr, null, " + std::string(c.vertexColour) + ", " + separate + ")")
            << c.body;
    }
}

// Tag names and light mode values match without regard to case: "LIGHTMODE" with "ShadowCaster"
// gives 8. The Lighting command supplies a mode only if the LightMode tag is absent: with "Other"
// it gives 1, but with the invalid "bogus" the mode stays 0 even though lighting is on.
TEST_F(ShaderPassTest, LightModeAndOptionsComeFromTags)
{
    const struct
    {
        const char* tags;
        bool lighting;
        int lightMode;
        bool softVegetation;
        // Null means that nothing may be logged at all, not just that no particular message is
        // checked.
        const char* logged;
    } cases[] = {
        { "\"LightMode\" = \"forwardbase\"", false, 4, false, nullptr },
        { "\"LIGHTMODE\" = \"ShadowCaster\"", false, 8, false, nullptr },
        { "\"LightMode\" = \"bogus\"", true, 0, false, "Invalid lightMode: bogus" },
        { "\"Other\" = \"x\"", true, 1, false, nullptr },
        { "\"Other\" = \"x\"", false, 0, false, nullptr },
        { "\"RequireOptions\" = \"fast softVegetation\"", false, 0, true, nullptr },
    };
    for (const auto& c : cases)
    {
        PassPtr pass = NewPass(std::string("Tags { ") + c.tags + " }" + (c.lighting ? " Lighting On" : ""));
        ASSERT_NE(pass, nullptr) << c.tags;
        // Capturing starts here so that only messages from SetupPassOptions count.
        OutputCapture output;
        pass->SetupPassOptions();
        EXPECT_EQ(pass->GetState().m_LightMode, c.lightMode) << c.tags;
        EXPECT_EQ(pass->GetRequiresSoftVegetation(), c.softVegetation) << c.tags;
        if (c.logged != nullptr)
            EXPECT_TRUE(output.HasLogged(c.logged)) << c.tags;
        else
            EXPECT_TRUE(output.Logged().empty()) << c.tags;
    }
}

// Without bindings the channels follow the fixed-function state: lighting asks for normals, the
// colour material for colours, and each of the two texture stages for coordinates. Explicit
// bindings replace these defaults, so the third case gets no vertex channel because its body binds
// none.
TEST_F(ShaderPassTest, ChannelsDefaultFromTheFixedFunctionStateOrFollowTheBindings)
{
    Vireshold::PropertySheet sheet;
    // Only _MainTex exists in the sheet. In the second case the generic texcoord binding therefore
    // reaches component 4 for the first stage, and the stage of _Missing gets no entry. The third
    // case has no stages, and its texcoord binding yields none.
    sheet.GetOrCreateTextureProperty(Name("_MainTex"));
    const struct
    {
        const char* body;
        std::vector<std::pair<int, int>> bound; // component -> channel
    } cases[] = {
        { "Lighting On ColorMaterial AmbientAndDiffuse SetTexture [_A] SetTexture [_B]",
          { { 0, 0 }, { 1, 2 }, { 2, 1 }, { 4, 3 }, { 5, 3 } } },
        { "BindChannels { Bind \"vertex\", vertex Bind \"texcoord1\", texcoord } SetTexture [_MainTex] SetTexture "
          "[_Missing]",
          { { 0, 0 }, { 4, 4 } } },
        { "BindChannels { Bind \"normal\", normal Bind \"texcoord\", texcoord } Program \"vp\" { SubProgram { "
          "\"vsrc\" } }",
          { { 2, 1 } } },
    };
    for (const auto& c : cases)
    {
        PassPtr pass = NewPass(c.body);
        ASSERT_NE(pass, nullptr) << c.body;
        pass->CollectPassChannels(&sheet);
        std::vector<std::pair<int, int>> bound;
        // Walks the components in rising order, which is why the expected pairs are sorted by
        // component. Unbound components are left out instead of being listed as none.
        for (int component = 0; component < kVertexCompCount; ++component)
        {
            const int channel = pass->GetChannels().GetSourceForTarget(component);
            if (channel != kShaderChannelNone)
                bound.push_back({ component, channel });
        }
        EXPECT_EQ(bound, c.bound) << c.body;
    }
}

// The hash must repeat for equal input and differ when the keywords, a property value or the pass
// changes. One input is changed at a time against the same base.
TEST_F(ShaderPassTest, ValuesHashChangesWithKeywordsValuesAndPass)
{
    const std::string body = "Program \"vp\" { SubProgram { Vector 0 [_Tint] \"vsrc\" } }";
    PassPtr a = NewPass(body);
    // Same text as the first pass, so the two can only hash differently if the pass itself goes
    // into the hash.
    PassPtr b = NewPass(body);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Guards the value checks below: if the variant had no parameter values, changing _Tint could
    // not be expected to change the hash.
    ASSERT_GT(a->GetState().GetProgram(kShaderVertex)->GetSubProgram(0)->GetParams().GetValuesSize(), 0);

    Vireshold::PropertySheet sheet;
    sheet.SetVector(Name("_Tint"), Vector4f(1, 2, 3, 4));
    ShaderKeywordSet none;
    ShaderKeywordSet one;
    one.Enable(3);
    const uint32_t base = a->ComputePassValuesHash(none, &sheet, *m_Context, nullptr);
    EXPECT_EQ(a->ComputePassValuesHash(none, &sheet, *m_Context, nullptr), base);
    EXPECT_NE(a->ComputePassValuesHash(one, &sheet, *m_Context, nullptr), base);
    EXPECT_NE(b->ComputePassValuesHash(none, &sheet, *m_Context, nullptr), base);
    sheet.SetVector(Name("_Tint"), Vector4f(1, 2, 3, 5));
    EXPECT_NE(a->ComputePassValuesHash(none, &sheet, *m_Context, nullptr), base);
    sheet.SetVector(Name("_Tint"), Vector4f(1, 2, 3, 4));
    // Putting the old value back restores the old hash, so the hash depends on the value and not
    // on how often the sheet was written.
    EXPECT_EQ(a->ComputePassValuesHash(none, &sheet, *m_Context, nullptr), base);
}

// Grab passes on a camera of the test, with the temporary pool on the recording device.
class GrabPassTest : public ShaderPassTest
{
protected:
    // The base fixture goes first because the pool and the camera are set up on its device. The
    // caps are saved after that, so what TearDown restores is the state the base fixture left.
    void SetUp() override
    {
        ShaderPassTest::SetUp();
        InitializeSettingsTestClasses();
        RenderBufferManager::InitRenderBufferManager();
        // A device that can render into every format at any size.
        m_SavedCaps = gGraphicsCaps;
        for (bool& supported : gGraphicsCaps.supportsRenderTextureFormat)
            supported = true;
        gGraphicsCaps.npotRenderTextures = 2;
        gGraphicsCaps.maxRenderTextureSize = 4096;
        m_Camera = static_cast<Camera*>(ProduceSettingsManager(ClassID(Camera)));
        ASSERT_NE(m_Camera, nullptr);
        // A window at a fractional offset: the camera's rectangle is 99.6 x 50.2, its render rectangle is offset.
        m_WindowRect = GetRenderManager().GetWindowRect();
        GetRenderManager().SetWindowRect(Rectf(1.4f, 2.6f, 99.6f, 50.2f));
        GetRenderManager().SetCurrentCamera(m_Camera);
    }
    // Roughly the reverse of SetUp. The passes forget their grab textures first, so none keeps a
    // pointer to a texture that the pool cleanup destroys, and the render manager lets go of the
    // camera before the camera is destroyed.
    void TearDown() override
    {
        Pass::DidClearAllTempRenderTextures();
        GetRenderManager().SetCurrentCamera(nullptr);
        GetRenderManager().SetWindowRect(m_WindowRect);
        GetRenderBufferManager().Cleanup();
        RenderBufferManager::CleanupRenderBufferManager();
        DestroySingleObject(m_Camera);
        for (RenderTexture* texture : m_Textures)
            DestroySingleObject(texture);
        gGraphicsCaps = m_SavedCaps;
        ShaderPassTest::TearDown();
    }
    // The name is pasted into the text as it is, so a named pass needs its quotes inside the
    // string and an empty string gives an unnamed one. The returned pass lives in the built
    // shader: keep that object alive while the pass is in use. Null means the text did not produce
    // a subshader.
    Pass* Grab(Built& built, const char* name)
    {
        Build(built, std::string("Shader \"Test/Grab\" { SubShader { GrabPass { ") + name + " } } }");
        if (built.shader == nullptr || built.shader->GetSubShaderCount() == 0)
            return nullptr;
        return built.shader->GetSubShader(0).GetPass(0);
    }

    // A render texture made through the class registry; destroyed with the fixture.
    RenderTexture& NewTexture(int width, int height)
    {
        RenderTexture* texture = static_cast<RenderTexture*>(
            Object::Produce(ClassID(RenderTexture), 0, kMemBaseObject, kCreateObjectDefault));
        texture->Reset();
        texture->SetWidth(width);
        texture->SetHeight(height);
        m_Textures.push_back(texture);
        return *texture;
    }

    // The texture published under the global name.
    Texture* Published(const char* name) const
    {
        Vireshold::shaderprops::PropertyLocation location;
        // The lookup gets a null sheet, so the texture can only come from the shared pass context,
        // where grab passes publish. A name without a texture environment gives null.
        Vireshold::TexEnv* env =
            Vireshold::shaderprops::GetTexEnv(nullptr, *Vireshold::g_SharedPassContext, Name(name), kTexDimAny, location);
        return env != nullptr ? env->GetTexture() : nullptr;
    }

    // Grabs the device did into the texture's colour surface.
    int GrabsInto(const RenderTexture& texture) const
    {
        // The cast holds because these surfaces are made by the recording device. The first number
        // of a recorded grab identifies the target surface, so grabs are matched by number, and a
        // texture without a surface counts 0.
        const RecordingGfxDevice::Surface* surface =
            static_cast<const RecordingGfxDevice::Surface*>(texture.GetColorSurfaceHandle().object);
        int count = 0;
        for (const std::vector<int>& grab : m_Device->Grabs())
            count += surface != nullptr && grab[0] == surface->number ? 1 : 0;
        return count;
    }

    Camera* m_Camera = nullptr;
    Rectf m_WindowRect;
    GraphicsCaps m_SavedCaps;
    // Textures from NewTexture, owned here and destroyed in TearDown.
    std::vector<RenderTexture*> m_Textures;
};

// An unnamed grab pass does not reuse an earlier result in the same frame: both applies grab, yet
// only one pool texture is in use at the end.
TEST_F(GrabPassTest, UnnamedPassesGrabAnewAndPublishTheSharedTexture)
{
    Built built;
    Pass* pass = Grab(built, "");
    ASSERT_NE(pass, nullptr) << built.Messages();
    m_Camera->SetUsingHDR(true);
    RenderBufferManager& pool = GetRenderBufferManager();

    // A grab pass draws nothing, so it has no channels to return.
    EXPECT_EQ(pass->ApplyPass(0, nullptr, *m_Context, nullptr), nullptr);
    RenderTexture* first = Pass::GetSharedGrabTexture();
    ASSERT_NE(first, nullptr);
    // The second pass gives the first texture back and grabs anew: the pool hands the same one out again.
    pass->ApplyPass(0, nullptr, *m_Context, nullptr);
    EXPECT_EQ(Pass::GetSharedGrabTexture(), first);
    EXPECT_EQ(pool.GetTempCounter(), 1);
    // The window size 99.6 x 50.2 rounds to 100 x 50.
    EXPECT_EQ(first->GetWidth(), 100);
    EXPECT_EQ(first->GetHeight(), 50);
    EXPECT_EQ(first->GetDepthFormat(), kDepthFormat24);
    EXPECT_EQ(first->GetColorFormat(), m_Device->GetDefaultHDRRTFormat()) << "HDR asks for format 9";
    EXPECT_STREQ(first->GetName(), "GrabPass Temp");
    EXPECT_EQ(first->GetFilterMode(), 1);
    EXPECT_EQ(GrabsInto(*first), 2);
    ASSERT_FALSE(m_Device->Grabs().empty());
    // The first two numbers are skipped; the rest are x, y, width and height. The offset 1.4, 2.6
    // rounds to 1, 3.
    EXPECT_EQ(std::vector<int>(m_Device->Grabs()[0].begin() + 2, m_Device->Grabs()[0].end()),
              std::vector<int>({ 1, 3, 100, 50 }));
    EXPECT_EQ(Published("_GrabTexture"), first);

    // Ending the frame gives the texture back to the pool without destroying it: taken drops to 0,
    // free rises to 1, and the shared pointer is cleared.
    Pass::ClearGrabPassFrameState();
    EXPECT_EQ(pool.GetTakenCount(), 0u);
    EXPECT_EQ(pool.GetFreeCount(), 1u);
    EXPECT_EQ(Pass::GetSharedGrabTexture(), nullptr);
}

// The name is the key, not the pass: two shaders that grab into "_Behind" share one texture and
// one grab, while "_Other" gets its own.
TEST_F(GrabPassTest, NamedPassesGrabOncePerNamePerFrame)
{
    Built first;
    Built second;
    Built other;
    Pass* a = Grab(first, "\"_Behind\"");
    Pass* b = Grab(second, "\"_Behind\"");
    Pass* c = Grab(other, "\"_Other\"");
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    RenderBufferManager& pool = GetRenderBufferManager();

    a->ApplyPass(0, nullptr, *m_Context, nullptr);
    b->ApplyPass(0, nullptr, *m_Context, nullptr);
    c->ApplyPass(0, nullptr, *m_Context, nullptr);
    // Three applies, two textures: the second pass found the name already grabbed.
    EXPECT_EQ(pool.GetTempCounter(), 2);
    RenderTexture* behind = static_cast<RenderTexture*>(Published("_Behind"));
    RenderTexture* otherTexture = static_cast<RenderTexture*>(Published("_Other"));
    ASSERT_NE(behind, nullptr);
    ASSERT_NE(otherTexture, nullptr);
    EXPECT_NE(behind, otherTexture);
    EXPECT_EQ(behind->GetColorFormat(), m_Device->GetDefaultRTFormat()) << "format 7 is the device's default";
    EXPECT_EQ(GrabsInto(*behind), 1);
    EXPECT_EQ(GrabsInto(*otherTexture), 1);
    EXPECT_EQ(Pass::GetNamedGrabTextureCount(), 2);

    Pass::ClearGrabPassFrameState();
    EXPECT_EQ(pool.GetFreeCount(), 2u);
    EXPECT_EQ(Pass::GetNamedGrabTextureCount(), 0);
    // A new frame grabs again, into the oldest free texture.
    a->ApplyPass(0, nullptr, *m_Context, nullptr);
    EXPECT_EQ(Published("_Behind"), behind);
    // One grab from each frame, counted over the whole life of the surface.
    EXPECT_EQ(GrabsInto(*behind), 2);
}

// Without a current camera both kinds of grab pass do nothing and leave the pool untouched.
TEST_F(GrabPassTest, NothingIsRequestedWithoutCamera)
{
    Built unnamedBuilt;
    Built namedBuilt;
    Pass* unnamed = Grab(unnamedBuilt, "");
    Pass* named = Grab(namedBuilt, "\"_Behind\"");
    ASSERT_TRUE(unnamed != nullptr && named != nullptr);

    GetRenderManager().SetCurrentCamera(nullptr);
    unnamed->ApplyPass(0, nullptr, *m_Context, nullptr);
    named->ApplyPass(0, nullptr, *m_Context, nullptr);
    EXPECT_EQ(GetRenderBufferManager().GetTempCounter(), 0);
    EXPECT_EQ(Pass::GetSharedGrabTexture(), nullptr);

    // Forgetting the frame's textures releases nothing.
    GetRenderManager().SetCurrentCamera(m_Camera);
    named->ApplyPass(0, nullptr, *m_Context, nullptr);
    EXPECT_EQ(Pass::GetNamedGrabTextureCount(), 1);
    // The passes drop their pointers here, so the frame cleanup that follows finds nothing to give
    // back and the pool still counts the texture as taken. Without this call it would have moved
    // to the free list.
    Pass::DidClearAllTempRenderTextures();
    Pass::ClearGrabPassFrameState();
    EXPECT_EQ(GetRenderBufferManager().GetTakenCount(), 1u);
    EXPECT_EQ(GetRenderBufferManager().GetFreeCount(), 0u);
}

// An active render texture takes precedence over the camera: the grab is 64 x 32, not the 100 x 50
// of the window.
TEST_F(GrabPassTest, TheActiveRenderTextureGivesTheSize)
{
    Built built;
    Pass* pass = Grab(built, "");
    ASSERT_NE(pass, nullptr);
    RenderTexture& active = NewTexture(64, 32);
    m_Device->SetActiveRenderTexture(&active);
    pass->ApplyPass(0, nullptr, *m_Context, nullptr);
    // Reset before the checks, so that a failed ASSERT cannot leave the device pointing at a
    // texture that TearDown destroys.
    m_Device->SetActiveRenderTexture(nullptr);
    RenderTexture* grabbed = Pass::GetSharedGrabTexture();
    ASSERT_NE(grabbed, nullptr);
    EXPECT_EQ(grabbed->GetWidth(), 64);
    EXPECT_EQ(grabbed->GetHeight(), 32);
}
}
