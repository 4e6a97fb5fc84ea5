/*
 * Follows a shader's parsed form from text to use: parsing, the fallback to the default form, the
 * choice of shadow caster, tag and dependency queries, setting passes on the device, error
 * handling, reloading and streaming. A test that expects the fallback calls InstallDefault before
 * it makes the failing shader; without that call a failed parse leaves no form at all. The default
 * shader, the lists of marked shaders, the graphics capabilities and the material reset counter
 * are global. The fixture therefore clears the default and the lists after each test, and tests
 * compare the counter with an earlier reading. Capability changes reach an existing shader only
 * when it is parsed again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderAssetTestSupport.h"
#include "Runtime/Shaders/ShaderImpl/ShaderModelTestSupport.h"
#include "Tools/DataBuilder/BuiltinShaders.h"

namespace
{
using namespace shadermodel;

// The shadow caster is pass 1 of sub-shader 1, behind a sub-shader that has none, and its tag
// value starts with a lower-case letter. A search that stopped at the first sub-shader, counted
// passes across sub-shaders or compared case would give another result.
const char kValidWithShadowCaster[] =
    "Shader \"Test/Valid\" { SubShader { Pass { } } SubShader { Pass { Name \"a\" } "
    "Pass { Tags { \"LightMode\" = \"shadowCaster\" } } } }";

// The error shader as the default, shaders made by the test, and the default form unloaded at the end.
class ShaderAssetTest : public ShaderModelTest
{
protected:
    void SetUp() override
    {
        ShaderModelTest::SetUp();
        m_Shaders = std::make_unique<TestShaders>();
    }
    void TearDown() override
    {
        // Order matters here: failed shaders point at the default form, so they go first, then the
        // global default is cleared, and only then is the form deleted.
        m_Shaders.reset();
        Shader::SetDefault(nullptr);
        if (m_DefaultParsed != nullptr)
        {
            KORVA_DELETE(m_DefaultParsed, kMemShader);
            m_DefaultParsed = nullptr;
        }
        // Swapping with an empty temporary also releases the storage, which clear() need not do.
        // These static lists would otherwise carry instance IDs into the next test.
        std::vector<int>().swap(Shader::ShadersWithErrors());
        std::vector<int>().swap(Shader::ShadersWithUnsupportedState());
        ShaderModelTest::TearDown();
    }

    // The built-in error shader, parsed here, becomes the default; its parsed form is freed by the fixture.
    Shader* InstallDefault()
    {
        // Call this at most once per test, before any shader that should fall back: a second call
        // would overwrite the only pointer through which the first form is freed. The shader stays
        // unregistered, so lookups by name do not find it.
        Shader* shader = m_Shaders->FromText(GetBuiltinShaderText("Internal-ErrorShader.shader"), false);
        m_DefaultParsed = shader->GetParsedShader();
        Shader::SetDefault(shader);
        return shader;
    }
    // The count is shared by the whole process, so only the difference between two readings means
    // anything.
    static int Resets() { return Korva::Material::ResetAllMaterialsCachedPassesCount(); }

    std::unique_ptr<TestShaders> m_Shaders;
    Vireshold::IntShader* m_DefaultParsed = nullptr;
};

TEST_F(ShaderAssetTest, BuiltinShadersParseForBothRenderers)
{
    for (GfxDeviceRenderer renderer : { kGfxRendererOpenGLES20, kGfxRendererOpenGLES30 })
    {
        // The device lives for one round of the loop, so everything created under it has to be
        // gone before the round ends.
        RecordingGfxDevice device(renderer);
        device.SetTextureCombinersValid(true);
        SetGfxDevice(&device);
        OutputCapture output;
        Shader* error = m_Shaders->FromText(GetBuiltinShaderText("Internal-ErrorShader.shader"));
        Shader* clear = m_Shaders->FromText(GetBuiltinShaderText("Internal-Clear.shader"));
        EXPECT_EQ(output.Console(), "") << renderer;
        ASSERT_NE(error->GetParsedShader(), nullptr) << renderer;
        ASSERT_NE(clear->GetParsedShader(), nullptr) << renderer;
        ASSERT_EQ(error->GetParsedShader()->GetSubShaderCount(), 1);
        ASSERT_EQ(error->GetParsedShader()->GetSubShader(0).GetTotalPassCount(), 1);
        const Vireshold::ShaderState& errorState = error->GetParsedShader()->GetSubShader(0).GetPass(0)->GetState();
        // The error shader's colour is magenta: full red and blue, no green.
        EXPECT_EQ(Vireshold::ResolveVector(errorState.m_Color, nullptr, *m_Context), Vector4f(1, 0, 1, 1));

        const Vireshold::IntShader& parsed = *clear->GetParsedShader();
        // The clear shader is examined through its active sub-shader, since the one in use need
        // not be the first.
        const Vireshold::SubShader& active = parsed.GetSubShader(parsed.GetActiveSubShaderIndex());
        ASSERT_EQ(active.GetTotalPassCount(), 8) << renderer;
        // The pass index is a bit mask: bit 0 writes colour, bit 1 writes depth, bit 2 writes
        // stencil. Pass 5 is binary 101, so it has write mask 15, no depth write and the stencil
        // enabled.
        for (int k = 0; k < 8; ++k)
        {
            const Vireshold::ShaderState& state = active.GetPass(k)->GetState();
            GfxBlendState blend;
            GfxDepthState depth;
            GfxStencilState stencil;
            state.m_Blend.ToGfxBlendState(nullptr, *m_Context, blend);
            state.m_Depth.ToGfxDepthState(nullptr, *m_Context, depth);
            state.m_Stencil.ToGfxStencilState(nullptr, *m_Context, GfxRasterState(), stencil);
            EXPECT_EQ(blend.renderTargetWriteMask, (k & 1) != 0 ? 15u : 0u) << k;
            EXPECT_EQ(depth.depthWrite, (k & 2) != 0 ? 1 : 0) << k;
            EXPECT_EQ(depth.depthFunc, kFuncAlways) << k;
            EXPECT_EQ(stencil.stencilEnable != 0, (k & 4) != 0) << k;
            if ((k & 4) != 0)
            {
                EXPECT_EQ(stencil.stencilFuncFront, kFuncAlways) << k;
                EXPECT_EQ(stencil.stencilPassOpFront, kStencilOpReplace) << k;
            }
        }
        // Shaders are destroyed while the local device is still installed. The new TestShaders
        // gives the next renderer an empty registry, and the fixture's device returns before the
        // local one goes out of scope.
        m_Shaders.reset();
        m_Shaders = std::make_unique<TestShaders>();
        SetGfxDevice(m_Device);
    }
}

TEST_F(ShaderAssetTest, ParseSuccessNamesTheShaderAndFindsTheShadowCaster)
{
    InstallDefault();
    Shader* shader = m_Shaders->FromText(kValidWithShadowCaster);
    EXPECT_TRUE(shader->IsSupported());
    EXPECT_STREQ(shader->GetName(), "Test/Valid");
    EXPECT_EQ(shader->GetScriptClassName(), "Test/Valid");
    ASSERT_EQ(shader->GetParsedShader()->GetSubShaderCount(), 2);
    // The first match in sub-shader order, indexed within its own sub-shader, the value matched in any case.
    EXPECT_EQ(shader->GetShadowCasterPass(), shader->GetParsedShader()->GetSubShader(1).GetPass(1));
    EXPECT_EQ(shader->GetShadowCasterPassIndex(), 1);

    // A sub-shader without its own shadow caster borrows the asset's; one that casts no shadows gets none.
    int index = -1;
    // Sub-shader 0 has no shadow caster and takes the asset's; the index handed back counts within
    // the sub-shader that owns the pass, not within sub-shader 0.
    EXPECT_EQ(shader->GetShadowCasterPassToUse(0, index), shader->GetShadowCasterPass());
    EXPECT_EQ(index, 1);
    EXPECT_EQ(shader->GetShadowCasterPassToUse(1, index), shader->GetShadowCasterPass());
    EXPECT_EQ(index, 1);
    Shader* noShadows = m_Shaders->FromText(
        "Shader \"Test/NoShadows\" { SubShader { Tags { \"ForceNoShadowCasting\" = \"True\" } "
        "Pass { Tags { \"LightMode\" = \"ShadowCaster\" } } } }");
    // The asset still records the pass; it is the sub-shader's tag that makes the lookup below
    // return null and set the index to 0.
    EXPECT_NE(noShadows->GetShadowCasterPass(), nullptr);
    EXPECT_EQ(noShadows->GetShadowCasterPassToUse(0, index), nullptr);
    EXPECT_EQ(index, 0);

    // A new text replaces the form and forgets the old shadow caster.
    const int resets = Resets();
    EXPECT_TRUE(shader->SetScript(KorvaStr("Shader \"Test/Plain\" { SubShader { Pass { } } }")));
    EXPECT_STREQ(shader->GetName(), "Test/Plain");
    EXPECT_EQ(shader->GetShadowCasterPass(), nullptr);
    // Replacing the text resets the cached material passes exactly once.
    EXPECT_EQ(Resets(), resets + 1);
}

TEST_F(ShaderAssetTest, FailedParseFallsBackToTheDefaultForm)
{
    Shader* defaultShader = InstallDefault();
    EXPECT_FALSE(defaultShader->IsSupported()); // it is the default form itself
    OutputCapture output;
    // Cull without a mode is a syntax error, which is how these tests produce a failed parse.
    Shader* broken = m_Shaders->FromText("Shader \"Test/Broken\" { SubShader { Pass { Cull } } }");
    EXPECT_FALSE(broken->IsSupported());
    // The same pointer, not a copy: failed shaders share the default form and must not free it.
    EXPECT_EQ(broken->GetParsedShader(), Shader::GetDefaultParsedShader());
    EXPECT_TRUE(output.ConsoleHas("WARNING: Shader Unsupported: 'Test/Broken' - Setting to default shader.\n"))
        << output.Console();
    EXPECT_FALSE(broken->SetScript(KorvaStr("not a shader")));
}

TEST_F(ShaderAssetTest, FailedParseWithoutADefaultLeavesNoForm)
{
    OutputCapture output;
    Shader* broken = m_Shaders->FromText("Shader \"Test/Broken\" { SubShader { Pass { Cull } } }");
    EXPECT_EQ(broken->GetParsedShader(), nullptr);
    // Queries on a shader without a form return null or -1 instead of reading through the null
    // pointer.
    EXPECT_EQ(broken->MakeProperties(), nullptr);
    EXPECT_EQ(broken->GetSubShaderWithTagValue(0, 0), -1);
}

TEST_F(ShaderAssetTest, WithoutFixedFunctionAShadowOnlySubShaderGetsTheDefaultPassInFront)
{
    InstallDefault();
    // Both capabilities are switched off after the default is parsed and before the tested shader
    // is, so they affect only the latter.
    gGraphicsCaps.hasFixedFunction = false;
    gGraphicsCaps.hasGrabPass = false;
    OutputCapture output;
    Shader* shader = m_Shaders->FromText(
        "Shader \"Test/Inserted\" { SubShader { GrabPass { } Pass { Tags { \"LightMode\" = \"ShadowCaster\" } } } }");
    ASSERT_NE(shader->GetParsedShader(), nullptr);
    ASSERT_TRUE(shader->IsSupported()) << output.Console();
    const Vireshold::SubShader& sub = shader->GetParsedShader()->GetSubShader(0);
    // The unsupported grab pass is gone, leaving the shadow caster alone, and the default pass is
    // put in front of it. That makes two passes again, with the shadow caster at index 1.
    ASSERT_EQ(sub.GetTotalPassCount(), 2);
    // The inserted pass is the default form's own object, now used by both forms.
    EXPECT_EQ(sub.GetPass(0), m_DefaultParsed->GetSubShader(0).GetPass(0));
    EXPECT_TRUE(output.ConsoleHas("WARNING: Shader Unsupported: 'Test/Inserted' - Inserting default pass.\n"))
        << output.Console();
    // The shadow caster keeps its index after the insert.
    EXPECT_EQ(shader->GetShadowCasterPassIndex(), 1);
}

TEST_F(ShaderAssetTest, QueriesReadTheParsedForm)
{
    // The last two columns are the answers for a second argument of 0 and of 0.5. "LODFading"
    // disables batching only for the non-zero value, "True" for both.
    const struct
    {
        const char* tag;
        int setting;
        bool atZero;
        bool atHalf;
    } cases[] = {
        { "", 0, false, false },
        { "Tags { \"DisableBatching\" = \"True\" }", 1, true, true },
        { "Tags { \"DisableBatching\" = \"LODFading\" }", 2, false, true },
    };
    for (const auto& c : cases)
    {
        Shader* shader =
            m_Shaders->FromText(std::string("Shader \"Test/Batch\" { SubShader { ") + c.tag + " Pass { } } }");
        ASSERT_NE(shader->GetParsedShader(), nullptr) << c.tag;
        EXPECT_EQ(shader->GetParsedShader()->GetDisableBatching(), c.setting) << c.tag;
        EXPECT_EQ(Shader::ShaderDisablesBatching(shader, 0.0f), c.atZero) << c.tag;
        EXPECT_EQ(Shader::ShaderDisablesBatching(shader, 0.5f), c.atHalf) << c.tag;
    }

    Shader* tagged = m_Shaders->FromText("Shader \"Test/Tagged\" { SubShader { Tags { \"RenderType\" = \"Opaque\" } "
                                         "Pass { } } SubShader { Tags { \"RenderType\" = \"Cutout\" } Pass { } } }");
    const int renderType = Vireshold::GetShaderTagID("RenderType");
    // The answer is the index of the sub-shader whose tag has that value: "Cutout" is on the
    // second one, so 1. A value that no sub-shader carries gives -1.
    EXPECT_EQ(tagged->GetSubShaderWithTagValue(renderType, Vireshold::GetShaderTagID("Cutout")), 1);
    EXPECT_EQ(tagged->GetSubShaderWithTagValue(renderType, Vireshold::GetShaderTagID("Transparent")), -1);

    Shader* base = m_Shaders->FromText("Shader \"Test/Base\" { SubShader { Pass { } } }");
    // "Test/Base" must already be registered, because the dependency is looked up by name. It can
    // then be fetched by its key "Extra" and also appears in the general dependency list.
    Shader* user = m_Shaders->FromText(
        "Shader \"Test/User\" { SubShader { Pass { } } Dependency \"Extra\" = \"Test/Base\" }");
    EXPECT_EQ(user->GetDependency("Extra"), base);
    EXPECT_EQ(user->GetDependency("Other"), nullptr);
    ASSERT_EQ(user->GetDependencies().size(), 1u);
    EXPECT_EQ(user->GetDependencies()[0], PPtr<Shader>(base));
}

// Out-of-range indices and a missing form are refused before the device sees anything.
TEST_F(ShaderAssetTest, SetPassChecksItsIndices)
{
    Shader* shader = m_Shaders->FromText("Shader \"Test/Two\" { SubShader { Pass { } Pass { ZWrite Off } } }");
    // No default is installed in this test, so the failed parse leaves this shader without a form.
    Shader* empty = m_Shaders->FromText("Shader \"Test/Broken\" { SubShader { Pass { Cull } } }");
    ASSERT_EQ(empty->GetParsedShader(), nullptr);
    // The valid shader has one sub-shader with passes 0 and 1, so the refused indices lie just
    // outside each range: -1 and 1 for the sub-shader, -1 and 2 for the pass.
    const struct
    {
        Shader* shader;
        int subShader;
        int pass;
        bool applied;
    } cases[] = {
        { shader, -1, 0, false }, { shader, 1, 0, false }, { shader, 0, -1, false }, { shader, 0, 2, false },
        { empty, 0, 0, false },   { shader, 0, 0, true },  { shader, 0, 1, true },
    };
    for (const auto& c : cases)
    {
        OutputCapture output;
        // Drops calls recorded earlier, so the check below sees only what this SetPass sent to the
        // device.
        m_Device->ClearCalls();
        ChannelAssigns* channels = c.shader->SetPass(c.subShader, c.pass, 0, nullptr, *m_Context);
        const std::string label = std::to_string(c.subShader) + "/" + std::to_string(c.pass);
        EXPECT_EQ(channels != nullptr, c.applied) << label;
        EXPECT_EQ(m_Device->Calls().empty(), !c.applied) << label;
        // A refusal logs exactly one message, and a pass that is applied logs none.
        EXPECT_EQ(output.Logged().size(), c.applied ? 0u : 1u) << label;
    }
    int index = 0;
    EXPECT_EQ(shader->GetShadowCasterPassToUse(3, index), nullptr);
    EXPECT_EQ(empty->GetShadowCasterPassToUse(0, index), nullptr);
}

TEST_F(ShaderAssetTest, BrokenShaderDrawsWithTheErrorPass)
{
    InstallDefault();
    Shader* broken = m_Shaders->FromText("Shader \"Test/Broken\" { SubShader { Pass { Cull } } }");
    m_Device->ClearCalls();
    // Indices 0 and 0 are valid because the borrowed default form has one sub-shader with one
    // pass.
    EXPECT_NE(broken->SetPass(0, 0, 0, nullptr, *m_Context), nullptr);
    EXPECT_FALSE(m_Device->Calls().empty());
}

TEST_F(ShaderAssetTest, ShadersWithErrorsFallBackOnceHandled)
{
    InstallDefault();
    int resets = Resets();
    Shader::HandleShadersWithErrors();
    EXPECT_EQ(Resets(), resets); // nothing marked, nothing done

    Shader* failing = m_Shaders->FromText("Shader \"Test/Failing\" { SubShader { Pass { } } }");
    // Once grab passes are unsupported, this shader still has its second sub-shader, while
    // "Test/Emptied" below has nothing left and must take the default form.
    Shader* partly = m_Shaders->FromText("Shader \"Test/Partly\" { SubShader { GrabPass { } } SubShader { Pass { } } }");
    Shader* emptied = m_Shaders->FromText("Shader \"Test/Emptied\" { SubShader { GrabPass { } } }");
    Shader* broken = m_Shaders->FromText("Shader \"Test/Broken\" { SubShader { Pass { Cull } } }");
    ASSERT_EQ(partly->GetParsedShader()->GetSubShaderCount(), 2);
    // Changed after parsing, so the shaders keep their old forms until they are handled.
    gGraphicsCaps.hasGrabPass = false;

    // The text is valid, so it is the mark alone that sends this shader to the default form.
    Shader::MarkShaderHasErrors(failing);
    Shader::MarkShaderHasErrors(broken); // already on the default form
    // Null has to be accepted and ignored.
    Shader::MarkShaderHasErrors(nullptr);
    Shader::MarkShaderStateNotSupported(partly);
    Shader::MarkShaderStateNotSupported(emptied);
    OutputCapture output;
    resets = Resets();
    // One call works through both lists, empties them and resets the cached passes once, however
    // many shaders were marked.
    Shader::HandleShadersWithErrors();

    EXPECT_FALSE(failing->IsSupported());
    EXPECT_EQ(failing->GetShadowCasterPass(), nullptr);
    EXPECT_TRUE(partly->IsSupported());
    EXPECT_EQ(partly->GetParsedShader()->GetSubShaderCount(), 1);
    EXPECT_FALSE(emptied->IsSupported());
    EXPECT_EQ(broken->GetParsedShader(), Shader::GetDefaultParsedShader());
    // Both lists must end up empty, or the next call would handle the same shaders again.
    EXPECT_TRUE(Shader::ShadersWithErrors().empty());
    EXPECT_TRUE(Shader::ShadersWithUnsupportedState().empty());
    EXPECT_EQ(Resets(), resets + 1);
}

TEST_F(ShaderAssetTest, ReloadReparsesEveryShaderButTheDefault)
{
    Shader* defaultShader = InstallDefault();
    Shader* plain = m_Shaders->FromText("Shader \"Test/Plain\" { SubShader { Pass { } } }");
    Shader* broken = m_Shaders->FromText("Shader \"Test/Broken\" { SubShader { Pass { Cull } } }");
    const int resets = Resets();
    std::vector<int> ids;
    // The IDs include all three shaders, even the default, which keeps its form and is not flagged
    // for parsing. The broken shader still points at the default form, since it has none of its
    // own to lose.
    Shader::DeleteAllShaders(ids);
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(plain->GetParsedShader(), nullptr);
    EXPECT_TRUE(plain->GetNeedsParsing());
    EXPECT_EQ(defaultShader->GetParsedShader(), m_DefaultParsed);
    EXPECT_FALSE(defaultShader->GetNeedsParsing());
    EXPECT_EQ(broken->GetParsedShader(), m_DefaultParsed);
    EXPECT_EQ(Resets(), resets + 1);

    // Takes the IDs collected by the deletion and parses those shaders again.
    Shader::RecreateAllShaders(ids);
    EXPECT_NE(plain->GetParsedShader(), nullptr);
    EXPECT_TRUE(plain->IsSupported());
    EXPECT_FALSE(plain->GetNeedsParsing());

    // Does both steps in one call. The default form must keep its address, because failed shaders
    // and the fixture hold pointers to it.
    Shader::ReloadAllShaders();
    EXPECT_EQ(defaultShader->GetParsedShader(), m_DefaultParsed);
    EXPECT_TRUE(plain->IsSupported());
    // The text is still wrong, so parsing it again ends at the default form as before.
    EXPECT_FALSE(broken->IsSupported());
}

TEST_F(ShaderAssetTest, ThreadedLoadMarksTheShaderForParsing)
{
    InstallDefault();
    Shader* broken = m_Shaders->FromText("Shader \"Test/Broken\" { SubShader { Pass { Cull } } }");
    // Even the borrowed default form is let go here: the shader has no form until it is parsed,
    // and setting a text below does that and clears the flag.
    broken->AwakeFromLoadThreaded();
    EXPECT_EQ(broken->GetParsedShader(), nullptr);
    EXPECT_TRUE(broken->GetNeedsParsing());
    broken->SetScript(KorvaStr("Shader \"Test/Fixed\" { SubShader { Pass { } } }"));
    EXPECT_FALSE(broken->GetNeedsParsing());
    EXPECT_TRUE(broken->IsSupported());
}

TEST_F(ShaderAssetTest, StreamedTransferStoresDependenciesAndAlwaysBaked)
{
    Shader* base = m_Shaders->FromText("Shader \"Test/Base\" { SubShader { Pass { } } }");
    Shader* written = m_Shaders->FromText("Shader \"Test/User\" { SubShader { Pass { } } Fallback \"Test/Base\" }");
    ASSERT_EQ(written->GetDependencies().size(), 1u);
    // Added by hand to give the list a second entry, which refers to the shader being written.
    written->GetDependencies().push_back(PPtr<Shader>(written));
    // Set to false so that the true value read back below cannot have come from this shader's own
    // setting.
    written->SetShaderIsBaked(false);
    const std::vector<uint8_t> bytes =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { written->VirtualRedirectTransfer(transfer); });
    EXPECT_EQ(bytes.size() % 4, 0u);

    // Left unregistered; it serves only as a target to read into.
    Shader* read = m_Shaders->FromText("", false);
    const ReadResult result = ReadStreamed<false>(
        bytes, [&](StreamedBinaryRead<false>& transfer) { read->VirtualRedirectTransfer(transfer); });
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(result.end, bytes.size());
    EXPECT_TRUE(read->GetShaderIsBaked());
    // References survive the round trip in their order and resolve to the same objects, the
    // shader's reference to itself included.
    EXPECT_EQ(read->GetDependencies(), written->GetDependencies());
    EXPECT_EQ(read->GetScript(), written->GetScript());
    EXPECT_EQ(read->GetDependencies()[0], PPtr<Shader>(base));

    // A stream cut inside the dependencies reads as out of bounds, not past the end.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 8);
    Shader* truncated = m_Shaders->FromText("", false);
    EXPECT_TRUE(ReadStreamed<false>(cut, [&](StreamedBinaryRead<false>& transfer) {
                    truncated->VirtualRedirectTransfer(transfer);
                }).outOfBounds);
}
}
