/*
 * Builds shaders from text and checks what comes out: the dump, the default property sheet, pass
 * states, property names, messages and borrowed passes. The fixture first makes a device and
 * scripts its GPU programs as supported. A test then sets the capability flags it needs, calls
 * BuildFor, and reads the Built that call filled. The flags live in the global gGraphicsCaps and
 * steer the build, so they have to be set before BuildFor; the base fixture puts them back after
 * each test. Expected results compare names as text or through Name, because numeric ids depend on
 * what the process registered earlier.
 */
#include <gtest/gtest.h>

#include "Runtime/Shaders/ShaderAssetTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/Shaders/ShaderImpl/ShaderModelTestSupport.h"

using namespace shadermodel;
using Vireshold::IntShader;
using Vireshold::Pass;

namespace
{
// Adds scripted programs and a choice of renderer to the shared fixture, so that a test can build
// the same text for several devices.
class ShaderBuilderTest : public ShaderModelTest
{
protected:
    void SetUp() override
    {
        // The base SetUp has to come first: it creates m_Device, which the loop below scripts.
        ShaderModelTest::SetUp();
        // The four program sources named in kCorpusShader are all listed here, so in those tests a
        // missing sub-program was left out by renderer or keyword, not by the device turning its
        // source down.
        for (const char* source : { "v-any", "v-gles", "v-gles3", "v-native", "f-any", "f-gles" })
            m_Device->ScriptGpuProgram(source, RecordingGfxDevice::ScriptedGpuProgram::kSupported);
    }
    void BuildFor(Built& built, const std::string& text, GfxDeviceRenderer renderer)
    {
        // The renderer goes to both the device and the parser. Build falls back to OpenGL ES 3.0
        // when given none, so leaving out its last argument would parse for a renderer other than
        // the one the device reports.
        m_Device->SetRenderer(renderer);
        Build(built, text, renderer);
    }
};

// One text covering several paths: a programmable pass with a render state read from a property, a
// grab pass, and a fixed-function sub-shader with a material and a texture stage. The vertex stage
// holds a gles, a gles3 and a keyworded gles sub-program, so the renderer and the shadow
// capability each change the list that survives.
const char* const kCorpusShader = R"(Shader "Test/Corpus" {
Properties {
    _Color ("Color", Color) = (1, 0.5, 0.25, 1)
    _Cull ("Cull", Float) = 2
}
SubShader {
    Tags { "Queue" = "Transparent" }
    LOD 200
    Pass {
        Name "base"
        Tags { "LightMode" = "ForwardBase" }
        Blend SrcAlpha OneMinusSrcAlpha
        Cull [_Cull]
        ZWrite Off
        Stencil { Ref 1 Comp Equal }
        Program "vp" {
            SubProgram "gles " { "v-gles" }
            SubProgram "gles3 " { "v-gles3" }
            SubProgram "gles " { Keywords { "SHADOWS_NATIVE" } "v-native" }
        }
        Program "fp" { SubProgram "gles " { "f-gles" } }
    }
    GrabPass { "_Behind" }
}
SubShader {
    Pass {
        Tags { "LightMode" = "Vertex" }
        Lighting On
        Material { Diffuse [_Color] }
        SetTexture [_MainTex] { combine texture * primary }
    }
}
Fallback Off
})";

TEST_F(ShaderBuilderTest, CorpusShaderDumpsPerRendererAndCapabilities)
{
    // What earlier tests of the process may have registered, in an order and spelling of their own: the dump
    // must not depend on it.
    for (const char* tag : { "forwardbase", "LIGHTMODE", "vertex", "transparent" })
        Vireshold::GetShaderTagID(tag);
    for (const char* name : { "_MainTex", "_Behind", "_Cull", "_Color" })
        Name(name);
    // The pass lists the QUEUE tag of its sub-shader beside its own LIGHTMODE, while the grab pass
    // further down shows no tags. The text gives one blend pair, and the dump shows it twice, 5,10
    // for colour and 5,10 for alpha. The single stencil block likewise fills both the front and
    // the back group.
    const std::string base =
        "SubShader 0 lod=200 passes=2/2 tags={QUEUE=TRANSPARENT}\n"
        "  Pass 0 'BASE' type=0 tags={LIGHTMODE=FORWARDBASE QUEUE=TRANSPARENT}\n"
        // Key 0 is built from the global values: _Cull is not set globally and reads 0.
        "    blend=5,10,5,10,0,0 mask=15 atest=0 a2m=0 depth=0,4 cull=0 bias=0,0 stencil=1 3,0,0,0/3,0,0,0\n";
    // The stage line shows packed combiners, one for colour and one for alpha, equal because the
    // text gives a single combine. 01010103 reads from the top byte down as scale 1, first term 1
    // (texture), operation 1 (modulate), second term 3 (primary).
    const std::string fixedFunction =
        "SubShader 1 lod=0 passes=1/1 tags={}\n"
        "  Pass 0 '' type=0 tags={LIGHTMODE=VERTEX}\n"
        "    blend=1,0,1,0,0,0 mask=15 atest=0 a2m=0 depth=1,4 cull=2 bias=0,0 stencil=0 8,0,0,0/8,0,0,0\n"
        "    programs:\n"
        "    stage 0 _MainTex 01010103 01010103\n";
    const std::string grab = "  Pass 1 '' type=2 tags={}\n    grab=_Behind\n";
    // The gles3 sub-program is dropped on ES 2.0, while ES 3.0 keeps both gles and gles3. The
    // SHADOWS_NATIVE one needs the capability on a real renderer, so it is absent from the first
    // and third rows. The null renderer filters nothing and lists all three even with the flag
    // off.
    const struct
    {
        const char* label;
        GfxDeviceRenderer renderer;
        bool nativeShadows;
        std::string programs;
    } cases[] = {
        { "OpenGL ES 2.0", kGfxRendererOpenGLES20, false, "    programs: 1=[v-gles] 2=[f-gles]\n" },
        { "OpenGL ES 2.0, native shadows", kGfxRendererOpenGLES20, true,
          "    programs: 1=[v-gles v-native] 2=[f-gles]\n" },
        { "OpenGL ES 3.0", kGfxRendererOpenGLES30, false, "    programs: 1=[v-gles v-gles3] 2=[f-gles]\n" },
        { "no device renderer", kGfxRendererNull, false, "    programs: 1=[v-gles v-gles3 v-native] 2=[f-gles]\n" },
    };
    for (const auto& c : cases)
    {
        // Set in each round, because the flag is global: the second row turns it on and the third
        // relies on it being off.
        gGraphicsCaps.hasNativeShadowMap = c.nativeShadows;
        Built built;
        BuildFor(built, kCorpusShader, c.renderer);
        ASSERT_NE(built.shader, nullptr) << c.label << ": " << built.Messages();
        // The fixed-function pass reads _Color, a vector of 16 bytes, and _MainTex, a texture of
        // 12, which gives 28. The programmable pass reports size=0: its _Cull is not counted here
        // but in the list of state properties checked below.
        const std::string names = "    names: _Color _MainTex size=28\n";
        EXPECT_EQ(Dump(*built.shader), base + c.programs + "    names: size=0\n" + grab + fixedFunction + names)
            << c.label;
        const IntShader& shader = *built.shader;
        // _Cull appears in a render state command, so a change of its value can change the device
        // states. The shader keeps such names apart, here as exactly one entry.
        ASSERT_EQ(shader.GetPropsAffectingStateBlocks().size(), 1u);
        EXPECT_EQ(shader.GetPropsAffectingStateBlocks()[0], Name("_Cull").index);
    }
}

TEST_F(ShaderBuilderTest, PropertiesBecomeTheDefaultSheet)
{
    Built built;
    BuildFor(built, R"(Shader "Test/Props" {
Properties {
    _Color ("Color", Color) = (1, 0.5, 0.25, 1)
    [Gamma] _Power ("Power", Float) = 2.5
    _Amount ("Amount", Range(0, 3)) = 1.5
    _Vec ("Vec", Vector) = (1, 2, 3, 4)
    _MainTex ("Base", 2D) = "white" { }
    _Cube ("Cube", Cube) = "" { }
}
SubShader { Pass { } }
})", kGfxRendererOpenGLES30);
    ASSERT_NE(built.shader, nullptr) << built.Messages();
    // A reference into the built shader, valid as long as built holds it.
    const Vireshold::PropertySheet& sheet = *built.shader->GetDefaultProperties();
    // Gamma tags go to the colour and to the float marked [Gamma]. _Vec has none although its
    // value sits in the same vector map as _Color, so the tag has to come from the declared type
    // or attribute, not from the storage.
    EXPECT_TRUE(sheet.GetGammaTag(Name("_Color")));
    EXPECT_TRUE(sheet.GetGammaTag(Name("_Power")));
    EXPECT_FALSE(sheet.GetGammaTag(Name("_Amount")));
    EXPECT_FALSE(sheet.GetGammaTag(Name("_Vec")));
    EXPECT_FLOAT_EQ(sheet.GetFloatsMap().at(Name("_Power")), 2.5f);
    // A Range is stored as a plain float, in the same map as _Power.
    EXPECT_FLOAT_EQ(sheet.GetFloatsMap().at(Name("_Amount")), 1.5f);
    EXPECT_FLOAT_EQ(sheet.GetVectorsMap().at(Name("_Vec")).w, 4.0f);
    EXPECT_FLOAT_EQ(sheet.GetVectorsMap().at(Name("_Color")).z, 0.25f);
    const Vireshold::TexEnv* mainTex = sheet.GetTexEnvsMap().at(Name("_MainTex")).texEnv;
    ASSERT_NE(mainTex, nullptr);
    EXPECT_EQ(mainTex->GetDefaultTextureName(), Name("white"));
    EXPECT_EQ(mainTex->GetDeclaredTexDim(), kTexDim2D);
    EXPECT_EQ(sheet.GetTexEnvsMap().at(Name("_Cube")).texEnv->GetDeclaredTexDim(), kTexDimCUBE);
    // The text declares no _MainTex_ST; declaring the 2D texture is what adds this vector to the
    // sheet.
    EXPECT_NE(sheet.GetVectorsMap().find(Name("_MainTex_ST")), sheet.GetVectorsMap().end());

    // MakeProperties hands out a separate sheet: the values are equal, but the texture environment
    // is a different object, hence the pointer comparison. The caller holds a reference and gives
    // it back with Release.
    Vireshold::PropertySheet* copy = built.shader->MakeProperties();
    EXPECT_FLOAT_EQ(copy->GetFloatsMap().at(Name("_Power")), 2.5f);
    EXPECT_NE(copy->GetTexEnvsMap().at(Name("_MainTex")).texEnv, mainTex);
    copy->Release(kMemShader);
}

TEST_F(ShaderBuilderTest, PassStatesFromText)
{
    // Offset takes the factor first and the units second, so "Offset 1, 2" expects units 2 and
    // factor 1. A shadow caster with exactly 1, 1 ends up with no offset, while 1, 2 in a shadow
    // caster and 1, 1 in another pass are kept. The passes field counts how many of the tested
    // pass survive, 0 or 1.
    const struct
    {
        const char* label;
        const char* pass;
        bool deferredSupport;
        int passes;
        float units;
        float factor;
    } cases[] = {
        { "shadow caster offset 1, 1", "Tags { \"LightMode\" = \"ShadowCaster\" } Offset 1, 1", false, 1, 0, 0 },
        { "shadow caster offset 1, 2", "Tags { \"LightMode\" = \"ShadowCaster\" } Offset 1, 2", false, 1, 2, 1 },
        { "other pass offset 1, 1", "Tags { \"LightMode\" = \"Vertex\" } Offset 1, 1", false, 1, 1, 1 },
        { "deferred without support", "Tags { \"LightMode\" = \"Deferred\" }", false, 0, 0, 0 },
        { "deferred with support", "Tags { \"LightMode\" = \"Deferred\" }", true, 1, 0, 0 },
    };
    for (const auto& c : cases)
    {
        gGraphicsCaps.supportsDeferred = c.deferredSupport;
        Built built;
        // The trailing Always pass keeps the sub-shader alive when the tested one is dropped.
        // Without it the deferred row without support would leave no pass and GetSubShader(0)
        // nothing to return. It also explains the + 1 in the count below.
        BuildFor(built,
                 std::string("Shader \"Test/States\" { SubShader { Pass { ") + c.pass +
                     " } Pass { Tags { \"LightMode\" = \"Always\" } } } }",
                 kGfxRendererOpenGLES30);
        ASSERT_NE(built.shader, nullptr) << c.label << ": " << built.Messages();
        const Vireshold::SubShader& sub = built.shader->GetSubShader(0);
        ASSERT_EQ(sub.GetTotalPassCount(), c.passes + 1) << c.label;
        // Here pass 0 is the trailing Always pass, whose offsets are not under test.
        if (c.passes == 0)
            continue;
        const Vireshold::ShaderState& state = sub.GetPass(0)->GetState();
        EXPECT_FLOAT_EQ(state.m_Raster.offsetUnits.val, c.units) << c.label;
        EXPECT_FLOAT_EQ(state.m_Raster.offsetFactor.val, c.factor) << c.label;
        // The device state holds the units as a whole number, so the expected float is cast before
        // comparing.
        EXPECT_EQ(state.GetDeviceStates()[0].raster->sourceState.depthBias, (int)c.units) << c.label;
    }
}

TEST_F(ShaderBuilderTest, PropertyNamesAreCountedOnceWithTheirSizes)
{
    Built built;
    BuildFor(built, R"(Shader "Test/Names" { SubShader { Pass {
    AlphaTest Greater [_Cutoff]
    Lighting On
    Material { Diffuse [_Color] Ambient [_Color] Specular ([_R], [_G], 0, [_R]) Shininess [_Shine] }
    Color [_Time]
    Stencil { Ref [_Ref] }
    SetTexture [_MainTex] { ConstantColor [_Tint] combine texture * constant }
    SetTexture [_MainTex] { combine previous }
} } })",
             kGfxRendererOpenGLES30);
    ASSERT_NE(built.shader, nullptr) << built.Messages();
    const Pass& pass = *built.shader->GetSubShader(0).GetPass(0);
    std::vector<std::string> names;
    // The pass stores name indices, whose order varies with earlier registrations. They are turned
    // into text and sorted before the comparison.
    for (int name : pass.GetPropertyNames().names)
        names.push_back(NameText(name));
    std::sort(names.begin(), names.end());
    // _Time and the fog values are built-ins.
    EXPECT_EQ(names, std::vector<std::string>({ "_Color", "_Cutoff", "_G", "_MainTex", "_R", "_Ref", "_Shine", "_Tint" }));
    // Floats 4 (_Cutoff _Shine _Ref _R _G), vectors 16 (_Color _Tint), the texture 12.
    EXPECT_EQ(pass.GetPropertyNames().valueSize, 5u * 4 + 2u * 16 + 12u);
}

TEST_F(ShaderBuilderTest, ShaderLevelFailuresAndWarnings)
{
    // These entries give the UsePass rows their lenders: Test/Self is known but has no parsed
    // form, Test/Hollow has one without sub-shaders, and Test/Missing is deliberately not added.
    TestShaders shaders;
    shaders.Add("Test/Self", nullptr);
    shaders.Add("Test/Empty", nullptr);
    IntShader noSubShaders;
    shaders.Add("Test/Hollow", &noSubShaders);

    // An empty message means that the build has to stay silent, and line is then ignored. The
    // malformed UsePass rows report an error and still build: the sub-shader holding the reference
    // is dropped and the next one remains, so subShaders is 1 although the text has two. An
    // unresolved lender drops its sub-shader without a message, even when that sub-shader has a
    // pass of its own.
    const struct
    {
        const char* label;
        std::string text;
        bool built;
        int subShaders;
        std::string message;
        bool warning;
        int line;
    } cases[] = {
        { "fallback to itself", "Shader \"Test/Self\" { SubShader { Pass { } } Fallback \"Test/Self\" }", true, 1,
          "can't fallback to the same shader name 'Test/Self'", true, 0 },
        { "use-pass without a slash", "Shader \"U\" { SubShader { UsePass \"NOSLASH\" } SubShader { Pass { } } }",
          true, 1, "UsePass: unable to separate shader/passname part in 'NOSLASH'", false, -1 },
        { "use-pass with a leading slash", "Shader \"U\" { SubShader { UsePass \"/P\" } SubShader { Pass { } } }",
          true, 1, "UsePass: unable to separate shader/passname part in '/P'", false, -1 },
        { "missing use-pass drops its sub-shader",
          "Shader \"U\" { SubShader { Pass { } UsePass \"Test/Missing/P\" } SubShader { Pass { } } }", true, 1, "",
          false, 0 },
        { "use-pass of a shader without parsed form", "Shader \"U\" { SubShader { UsePass \"Test/Self/P\" } "
          "SubShader { Pass { } } }", true, 1, "", false, 0 },
        { "use-pass of a shader without sub-shaders", "Shader \"U\" { SubShader { UsePass \"Test/Hollow/P\" } "
          "SubShader { Pass { } } }", true, 1, "", false, 0 },
        { "nothing can run", "Shader \"N\" { SubShader { UsePass \"Test/Missing/P\" } }", false, 0,
          "No subshaders can run on this graphics card", true, -1 },
        { "nothing can run, fallback off", "Shader \"N\" { SubShader { UsePass \"Test/Missing/P\" } Fallback Off }",
          false, 0, "", false, 0 },
        { "syntax error", "Shader \"E\" { SubShader { Pass { Cull } } }", false, 0, "", false, 0 },
    };
    for (const auto& c : cases)
    {
        Built built;
        BuildFor(built, c.text, kGfxRendererOpenGLES30);
        EXPECT_EQ(built.shader != nullptr, c.built) << c.label << ": " << built.Messages();
        if (built.shader != nullptr)
        {
            EXPECT_EQ(built.shader->GetSubShaderCount(), c.subShaders) << c.label;
        }
        // The syntax error row pins no wording, just that an error was reported; the other rows
        // without a message must leave the list empty.
        if (!c.message.empty())
            EXPECT_TRUE(built.HasMessage(c.message, c.warning, c.line)) << c.label << ": " << built.Messages();
        else if (std::string(c.label) == "syntax error")
            EXPECT_TRUE(built.errors.HasErrors()) << c.label;
        else
            EXPECT_TRUE(built.errors.IsEmpty()) << c.label << ": " << built.Messages();
        // Parser records outlive a failed build. When nothing can run, the shader is null but the
        // records are there; they are missing when the text itself does not parse.
        EXPECT_EQ(built.records != nullptr, std::string(c.label) != "syntax error") << c.label;
    }
}

TEST_F(ShaderBuilderTest, UsePassTakesNamedPassesOfTheFirstSubShader)
{
    // Names match in upper case, so both "main" and "MAIN" answer to MAIN. The lender is declared
    // first and therefore destroyed last, after the registry that points at it and the shaders
    // built from it.
    Built lender;
    BuildFor(lender, "Shader \"Test/Lender\" { SubShader { Pass { Name \"main\" } Pass { Name \"other\" } "
                     "Pass { Name \"MAIN\" ZWrite Off } } SubShader { Pass { Name \"main\" } } }",
             kGfxRendererOpenGLES30);
    ASSERT_NE(lender.shader, nullptr);
    TestShaders shaders;
    shaders.Add("Test/Lender", lender.shader.get());

    Built built;
    BuildFor(built, "Shader \"U\" { SubShader { Pass { Name \"own\" } UsePass \"Test/Lender/MAIN\" } }",
             kGfxRendererOpenGLES30);
    ASSERT_NE(built.shader, nullptr) << built.Messages();
    const Vireshold::SubShader& sub = built.shader->GetSubShader(0);
    // One pass of its own plus passes 0 and 2 of the lender. The matching pass in the lender's
    // second sub-shader would make it four.
    ASSERT_EQ(sub.GetTotalPassCount(), 3);
    EXPECT_EQ(sub.GetValidPassCount(), 3);
    // Equal pointers: a borrowed pass is shared, not copied, and keeps the lender's order.
    EXPECT_EQ(sub.GetPass(1), lender.shader->GetSubShader(0).GetPass(0));
    EXPECT_EQ(sub.GetPass(2), lender.shader->GetSubShader(0).GetPass(2));
    // One reference for the lender and one for the borrower.
    EXPECT_EQ(sub.GetPass(1)->GetRefCount(), 2);

    // Written in lower case, the reference finds nothing.
    Built lower;
    BuildFor(lower, "Shader \"U\" { SubShader { UsePass \"Test/Lender/main\" } Fallback Off }",
             kGfxRendererOpenGLES30);
    // The unresolved reference drops the one sub-shader, and with none left there is no shader.
    EXPECT_EQ(lower.shader, nullptr);
}

TEST_F(ShaderBuilderTest, ByteOrderMarkIsSkipped)
{
    const std::string text = "Shader \"Test/Bom\" { SubShader { Tags { \"Queue\" = \"Overlay\" } Pass { ZTest Less } } }";
    Built plain;
    Built marked;
    BuildFor(plain, text, kGfxRendererOpenGLES30);
    // These three bytes are the UTF-8 byte order mark. The text has a tag and a depth test so that
    // the two dumps have some content to agree on.
    BuildFor(marked, "\xEF\xBB\xBF" + text, kGfxRendererOpenGLES30);
    ASSERT_NE(plain.shader, nullptr);
    ASSERT_NE(marked.shader, nullptr) << marked.Messages();
    EXPECT_EQ(Dump(*marked.shader), Dump(*plain.shader));
}
}
