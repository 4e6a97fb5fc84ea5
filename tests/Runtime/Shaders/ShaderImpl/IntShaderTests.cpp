/*
 * Builds shaders from source text on a scripted device and checks what becomes of their
 * sub-shaders and passes. Building already drops unsupported passes, joins in the sub-shaders of a
 * fallback and collects the dependencies. PostLoad comes after that and works out the active
 * sub-shader, the sub-shader for each render path, the render queue and the flags read from tags.
 * The LOD limit and the graphics caps are globals that both steps depend on, so the tests set them
 * just before the step that reads them and restore them right after it.
 */
#include <gtest/gtest.h>

#include "Runtime/Shaders/ShaderAssetTestSupport.h"

#include <string>
#include <vector>

#include "Runtime/Shaders/ShaderImpl/ShaderModelTestSupport.h"

using namespace shadermodel;
using Vireshold::IntShader;
using Vireshold::SubShader;

namespace
{
class IntShaderTest : public ShaderModelTest
{
protected:
    void BuildShader(Built& built, const std::string& body, const char* name = "Test/Shader")
    {
        // The program text "vsrc" is scripted as supported before the source is built, so that
        // passes naming it get a working program.
        m_Device->ScriptGpuProgram("vsrc", RecordingGfxDevice::ScriptedGpuProgram::kSupported);
        Build(built, std::string("Shader \"") + name + "\" { " + body + " }");
    }
    // Makes a pass tagged with one light mode. The extra text goes after the Tags block and can be
    // render state, programs or a second Tags block; the trailing space lets results be joined
    // directly.
    static std::string Pass(const char* lightMode, const char* extra = "")
    {
        return std::string("Pass { Tags { \"LightMode\" = \"") + lightMode + "\" } " + extra + " } ";
    }
};

// The value is the queue's base plus the offset: "Transparent-100" is 3000 - 100 = 2900. Names
// match without regard to case, and a space works in place of a sign, so "Geometry 5" is 2005. A
// number without a name, a sign without digits, a shortened name or extra letters all fail.
TEST(ParseQueueAndOffset, NamedQueuesWithOptionalOffsets)
{
    const struct
    {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        { "Geometry+1", true, 2001 },     { "Transparent-100", true, 2900 }, { "transparent+1", true, 3001 },
        { "Overlay", true, 4000 },        { "Background", true, 1000 },      { "AlphaTest", true, 2450 },
        { "Geometry 5", true, 2005 },     { "2500", false, -7 },             { "Geometry+", false, -7 },
        { "GEOMETRYX", false, -7 },       { "5", false, -7 },                { "", false, -7 },
        { "Geo", false, -7 },
    };
    for (const auto& c : cases)
    {
        // On failure the output must be left alone, so it starts from a value that no queue in the
        // table yields.
        int value = -7;
        EXPECT_EQ(Vireshold::ParseQueueAndOffset(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST_F(IntShaderTest, PostLoadChoosesSubShadersPerRenderPath)
{
    const struct
    {
        const char* label;
        std::string body;
        int globalLOD;
        int active;
        // Entry p is the index of the sub-shader used for render path p, or -1 for none. Vertex
        // fills path 0, VertexLM path 1, ForwardBase path 2, and Always both 0 and 2.
        std::vector<int> paths;
    } cases[] = {
        { "LOD above the limit", "SubShader { LOD 300 " + Pass("Vertex") + "}", 200, 0, { -1, -1, -1, -1, -1 } },
        { "vertex-lit then forward", "SubShader { " + Pass("Vertex") + "} SubShader { " + Pass("ForwardBase") + "}",
          2147483647, 0, { 0, -1, -1, -1, -1 } },
        { "vertex-lit then lightmapped", "SubShader { " + Pass("Vertex") + "} SubShader { " + Pass("VertexLM") + "}",
          2147483647, 0, { 0, 1, -1, -1, -1 } },
        { "forward first", "SubShader { " + Pass("ForwardBase") + "} SubShader { " + Pass("Vertex") + "}",
          2147483647, 0, { 1, -1, 0, -1, -1 } },
        { "always passes", "SubShader { " + Pass("Always") + "}", 2147483647, 0, { 0, -1, 0, -1, -1 } },
        { "second within the limit", "SubShader { LOD 500 " + Pass("Vertex") + "} SubShader { LOD 100 " +
          Pass("ForwardBase") + "}", 200, 1, { -1, -1, 1, -1, -1 } },
    };
    for (const auto& c : cases)
    {
        Built built;
        BuildShader(built, c.body);
        ASSERT_NE(built.shader, nullptr) << c.label << ": " << built.Messages();
        // The limit is needed during PostLoad only. It goes back to the largest int before the
        // checks, so the next row is built and loaded without it.
        Vireshold::g_GlobalMaximumShaderLOD = c.globalLOD;
        built.shader->PostLoad();
        Vireshold::g_GlobalMaximumShaderLOD = 2147483647;
        EXPECT_EQ(built.shader->GetActiveSubShaderIndex(), c.active) << c.label;
        std::vector<int> paths;
        for (int p = 0; p < Vireshold::kRenderPathCount; ++p)
            paths.push_back(built.shader->GetSubShaderIndexForRenderPath(p));
        EXPECT_EQ(paths, c.paths) << c.label;
    }
}

TEST_F(IntShaderTest, PostLoadReadsTagsAndPassLightModes)
{
    Built built;
    BuildShader(built, "SubShader { Tags { \"Queue\" = \"transparent+1\" \"IgnoreProjector\" = \"True\" "
                       "\"DisableBatching\" = \"LodFading\" \"ForceNoShadowCasting\" = \"true\" } " +
                           Pass("ForwardBase") + Pass("ForwardAdd", "Tags { \"ShadowSupport\" = \"x\" }") +
                           Pass("ShadowCaster") + "} SubShader { Tags { \"Queue\" = \"Overlay\" } " + Pass("Always") +
                           "}");
    ASSERT_NE(built.shader, nullptr) << built.Messages();
    IntShader& shader = *built.shader;
    shader.PostLoad();
    // Shader-level answers come from the first sub-shader, here Transparent plus 1; the overload
    // with an index asks one particular sub-shader.
    EXPECT_EQ(shader.GetRenderQueue(), 3001);
    EXPECT_TRUE(shader.GetIgnoreProjector());
    // "LodFading" reads as 2, and the plain "true" used further down reads as 1.
    EXPECT_EQ(shader.GetDisableBatching(), 2);
    EXPECT_TRUE(shader.GetUsesLitRenderPaths());
    const SubShader& first = shader.GetSubShader(0);
    EXPECT_EQ(first.GetRenderPathMask(), 1u << 2);
    EXPECT_TRUE(first.GetHasForwardAddPass());
    // The tag's value is just "x", so having ShadowSupport on the additive pass is enough.
    EXPECT_TRUE(first.GetForwardAddShadows());
    EXPECT_EQ(first.GetShadowCasterPassIndex(), 2);
    // ForceNoShadowCasting wins over the shadow caster pass found at index 2. The second
    // sub-shader is the reverse: it has no caster pass, so its index is -1, but nothing turns
    // casting off and the flag stays true.
    EXPECT_FALSE(first.GetCastsShadows());
    EXPECT_EQ(shader.GetRenderQueue(0), 3001);
    const SubShader& second = shader.GetSubShader(1);
    // Bits 0 and 2 are set, because an Always pass serves both the vertex-lit and the forward
    // path.
    EXPECT_EQ(second.GetRenderPathMask(), 5u);
    EXPECT_FALSE(second.GetUsesLitRenderPaths());
    EXPECT_EQ(second.GetShadowCasterPassIndex(), -1);
    EXPECT_TRUE(second.GetCastsShadows());
    EXPECT_EQ(shader.GetRenderQueue(1), 4000);
    EXPECT_EQ(shader.GetTag(Vireshold::GetShaderTagID("Queue"), true), Vireshold::GetShaderTagID("transparent+1"));

    // A queue naming nothing is logged; the defaults stay.
    Built undefined;
    BuildShader(undefined, "SubShader { Tags { \"Queue\" = \"GEOMETRYX\" \"DisableBatching\" = \"true\" } " +
                               Pass("Always") + "}");
    ASSERT_NE(undefined.shader, nullptr);
    // Starts capturing after the build, so the message checked below comes from PostLoad.
    OutputCapture output;
    undefined.shader->PostLoad();
    EXPECT_EQ(undefined.shader->GetRenderQueue(), 2000);
    // The sub-shader keeps -1 as its mark for no queue, and the shader turns that into the default
    // 2000 when asked.
    EXPECT_EQ(undefined.shader->GetSubShader(0).GetRenderQueue(), -1);
    EXPECT_EQ(undefined.shader->GetRenderQueue(0), 2000);
    EXPECT_EQ(undefined.shader->GetDisableBatching(), 1);
    EXPECT_TRUE(output.HasLogged("Undefined Queue: 'GEOMETRYX'"));
}

TEST_F(IntShaderTest, UnsupportedPassesAreRemovedOrRejectTheSubShader)
{
    // "Blend SrcColor Zero" needs colour factors, which the device is made to lack.
    const std::string bad = "Blend SrcColor Zero";
    // Where fixed function is off, a pass without programs counts as unsupported, so the passes
    // meant to survive in those rows carry these.
    const std::string programs = "Program \"vp\" { SubProgram { \"vsrc\" } } Program \"fp\" { SubProgram { \"vsrc\" } }";
    const struct
    {
        const char* label;
        std::string body;
        bool fixedFunction;
        // Valid counts the supported passes and total the passes still stored. They differ when an
        // unsupported shadow caster is kept in place: 1 valid out of 2. An empty list means that
        // no sub-shader was left.
        std::vector<int> validPasses; // per remaining sub-shader
        std::vector<int> totalPasses;
        std::vector<std::string> console;
        bool onlyShadowLeft;
    } cases[] = {
        { "shadow casters of two sub-shaders",
          "SubShader { " + Pass("Vertex") + Pass("ShadowCaster", bad.c_str()) + "} SubShader { " + Pass("Vertex") +
              Pass("ShadowCaster", bad.c_str()) + "}",
          true, { 1 }, { 2 }, {}, false },
        { "a later supported shadow caster rejects an earlier unsupported one",
          "SubShader { " + Pass("Vertex") + Pass("ShadowCaster", bad.c_str()) + "} SubShader { " + Pass("Vertex") +
              Pass("ShadowCaster") + "}",
          true, { 2 }, { 2 }, {}, false },
        { "lightmapped RGBM pass removed silently",
          "SubShader { " + Pass("Vertex") + Pass("VertexLMRGBM", bad.c_str()) + "}", true, { 1 }, { 1 }, {}, false },
        { "a render path goes together",
          "SubShader { " + Pass("ForwardBase", bad.c_str()) + Pass("ForwardAdd") + Pass("Vertex") + "}", true, { 1 },
          { 1 }, {}, false },
        { "all passes removed", "SubShader { " + Pass("ForwardBase", bad.c_str()) + Pass("ForwardAdd") + "}", true,
          {}, {}, { "WARNING: Shader Unsupported: 'Test/Shader' - All passes removed\n" }, false },
        { "untagged pass with fixed function rejects", "SubShader { Pass { " + bad + " } " + Pass("Vertex") + "}",
          true, {}, {}, {}, false },
        { "untagged pass without fixed function is removed",
          "SubShader { Pass { Name \"plain\" " + bad + " } " + Pass("ShadowCaster", programs.c_str()) + "}", false,
          { 1 }, { 1 },
          { "WARNING: Shader Unsupported: 'Test/Shader' - Pass 'PLAIN' has no shader programs (Fixed-Function not "
            "supported)\n",
            "WARNING: Shader Unsupported: 'Test/Shader' - Pass 'PLAIN' removed.\n" },
          true },
        { "has unsupported passes",
          "SubShader { Pass { Name \"plain\" " + bad + " } " + Pass("Vertex", programs.c_str()) + "}", false, {}, {},
          { "WARNING: Shader Unsupported: 'Test/Shader' - Pass 'PLAIN' has no shader programs (Fixed-Function not "
            "supported)\n",
            "WARNING: Shader Unsupported: 'Test/Shader' - Pass 'PLAIN' removed.\n",
            "WARNING: Shader Unsupported: 'Test/Shader' - Has unsupported passes\n" },
          false },
    };
    for (const auto& c : cases)
    {
        // Support is decided while the shader is built, so the caps are changed before BuildShader
        // and restored straight after it, before anything can fail.
        gGraphicsCaps.hasBlendColorFactors = false;
        gGraphicsCaps.hasFixedFunction = c.fixedFunction;
        OutputCapture output;
        Built built;
        // Turning the fallback off keeps the sub-shaders and messages of another shader out of the
        // counts.
        BuildShader(built, c.body + " Fallback Off");
        gGraphicsCaps.hasBlendColorFactors = true;
        gGraphicsCaps.hasFixedFunction = true;
        std::vector<int> valid;
        std::vector<int> total;
        bool onlyShadow = false;
        if (built.shader != nullptr)
        {
            for (int s = 0; s < built.shader->GetSubShaderCount(); ++s)
            {
                valid.push_back(built.shader->GetSubShader(s).GetValidPassCount());
                total.push_back(built.shader->GetSubShader(s).GetTotalPassCount());
                onlyShadow = onlyShadow || built.shader->GetSubShader(s).GetOnlyShadowPassesLeft();
            }
        }
        EXPECT_EQ(valid, c.validPasses) << c.label;
        EXPECT_EQ(total, c.totalPasses) << c.label;
        // The whole console text is compared, so an unexpected extra message fails the row as well
        // as a missing one. Pass names appear in upper case there: "plain" is reported as PLAIN.
        std::string expected;
        for (const std::string& line : c.console)
            expected += line;
        EXPECT_EQ(output.Console(), expected) << c.label;
        EXPECT_EQ(onlyShadow, c.onlyShadowLeft) << c.label;
    }
}

TEST_F(IntShaderTest, FallbacksAndDependenciesResolveThroughTheFinder)
{
    Built base;
    BuildShader(base, "SubShader { LOD 7 " + Pass("Vertex") + Pass("Always") + "}", "Test/Base");
    ASSERT_NE(base.shader, nullptr);
    TestShaders shaders;
    // The finder gets a bare pointer while base keeps ownership. Because base is declared first,
    // it is destroyed after the finder and the shaders built from it.
    Shader* baseShader = shaders.Add("Test/Base", base.shader.get());
    // This name is found but has no parsed shader behind it, which gives a different message from
    // a name that is missing altogether.
    shaders.Add("Test/Unparsed", nullptr);

    const struct
    {
        const char* fallback;
        // One sub-shader of its own, plus one taken from the fallback if that works. A failed
        // fallback is only logged, and the shader itself is still built.
        int subShaders;
        const char* console;
    } cases[] = {
        { "Test/Base", 2, "" },
        { "Test/Missing", 1, "Shader 'Test/Shader': fallback shader 'Test/Missing' not found\n" },
        { "Test/Unparsed", 1, "Shader 'Test/Shader': failed to set fallback shader 'Test/Unparsed'\n" },
    };
    for (const auto& c : cases)
    {
        OutputCapture output;
        Built built;
        BuildShader(built, "SubShader { " + Pass("Vertex") + "} Fallback \"" + c.fallback + "\"");
        ASSERT_NE(built.shader, nullptr) << c.fallback;
        EXPECT_EQ(built.shader->GetSubShaderCount(), c.subShaders) << c.fallback;
        EXPECT_EQ(output.Console(), c.console) << c.fallback;
    }

    // The copy shares the fallback's passes and keeps its LOD.
    const int before = base.shader->GetSubShader(0).GetPass(0)->GetRefCount();
    {
        // Lives in a block of its own so that destroying it gives back the reference it holds on
        // the shared pass; the count after the block must be the old one.
        Built built;
        BuildShader(built, "SubShader { " + Pass("Vertex") + "} Fallback \"Test/Base\"");
        ASSERT_EQ(built.shader->GetSubShaderCount(), 2);
        const SubShader& copy = built.shader->GetSubShader(1);
        EXPECT_EQ(copy.GetLOD(), 7);
        EXPECT_EQ(copy.GetPass(0), base.shader->GetSubShader(0).GetPass(0));
        EXPECT_EQ(copy.GetPass(0)->GetRefCount(), before + 1);
        EXPECT_EQ(built.dependencies, Vireshold::DependencyShaders({ PPtr<Shader>(baseShader) }));
    }
    EXPECT_EQ(base.shader->GetSubShader(0).GetPass(0)->GetRefCount(), before);

    OutputCapture output;
    Built withDependencies;
    BuildShader(withDependencies,
                "SubShader { " + Pass("Vertex") + "} Dependency \"A\" = \"Test/Base\" Dependency \"B\" = \"Test/Gone\"");
    ASSERT_NE(withDependencies.shader, nullptr);
    EXPECT_EQ(output.Console(), "Shader 'Test/Shader': dependency 'B' shader 'Test/Gone' not found\n");
    // The missing shader is logged and left out, so the list holds just the one that was found.
    EXPECT_EQ(withDependencies.dependencies, Vireshold::DependencyShaders({ PPtr<Shader>(baseShader) }));
    ASSERT_NE(withDependencies.shader->GetDependency("A"), nullptr);
    EXPECT_EQ(*withDependencies.shader->GetDependency("A"), "Test/Base");
    // Dependency names are case-sensitive, and an unknown one gives null rather than an empty
    // string.
    EXPECT_EQ(withDependencies.shader->GetDependency("a"), nullptr);
}
}
