/*
 * Shader source text goes through PreParseShader, and the tests compare the resulting tree of
 * sub-shaders, passes, states and programs, together with the recorded errors, against expected
 * values. Parse fills a Parsed, which owns the tree and the error list, and PassAt picks out a
 * pass to inspect. A null shader means that parsing gave up, while some error entries still leave
 * a usable tree, so the tests check the two separately. State values hold either a number or a
 * property index, and much of the checking is about which of the two is in force.
 */
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderParser/ShaderLexer.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"

using namespace Vireshold;

namespace
{
// Turns a property name into the index that the parser stores in a value's name field for a
// bracketed reference such as [_Cull]. A plain number leaves -1 in that field.
int PropertyID(const char* name)
{
    FastPropertyName p;
    p.Init(name);
    return p.index;
}

// Owns the parsed tree. Deleting null is harmless, so failed parses need no special case, but a
// copy would delete the tree twice, so it is passed by reference.
struct Parsed
{
    ParserShader* shader = nullptr;
    ShaderErrors errors;
    ~Parsed() { delete shader; }
};

// Expects a fresh Parsed, because the shader pointer is overwritten without being freed.
void Parse(Parsed& out, const std::string& text, GfxDeviceRenderer renderer = kGfxRendererOpenGLES30)
{
    out.shader = PreParseShader(text.data(), text.size(), renderer, out.errors);
    // The stack of nested states is global. It has to be empty after failed parses too, or
    // leftovers would flow into the next shader.
    EXPECT_TRUE(g_StateStack.empty());
}

bool HasMessage(const ShaderErrors& errors, const std::string& message, bool warning, int line = -100)
{
    for (const ShaderErrors::ShaderError& e : errors.GetErrors())
    {
        if (e.message.c_str() == message && e.warning == warning && (line == -100 || e.line == line))
            return true;
    }
    return false;
}

std::string Errors(const ShaderErrors& errors)
{
    std::string out;
    for (const ShaderErrors::ShaderError& e : errors.GetErrors())
        out += std::string(e.message.c_str()) + " @" + std::to_string(e.line) + (e.warning ? " (w)" : "") + "; ";
    return out;
}

// Returns null for a null shader, an index out of range, or a pass of another kind. In the full
// shader below, PassAt(shader, 0, 1) is null because that entry is a GrabPass.
ParserPass* PassAt(ParserShader* shader, size_t sub, size_t pass)
{
    if (shader == nullptr || sub >= shader->subShaders.size() || pass >= shader->subShaders[sub]->passes.size())
        return nullptr;
    // The type tag has to be checked before the downcast, since the list mixes normal, grab and
    // use passes behind one base pointer.
    ParserBasePass* base = shader->subShaders[sub]->passes[pass];
    return base->passType == ParserBasePass::kPassNormal ? static_cast<ParserPass*>(base) : nullptr;
}

// One text that covers most of the grammar. The first sub-shader sits inside a Category, so its
// passes inherit from two levels; the second sits outside and shows the defaults. ZTest On between
// the passes tests that a command affects only what follows it.
const char* const kFullShader = R"(Shader "Test/Full" {
Properties {
    [HideInInspector][MyDrawer] _Color ("Main Color", Color) = (1, 0.5, 0.25, 1)
    _Vec ("Vec", Vector) = (1, 2, 3)
    _Four ("Four", Float) = (1, 2, 3, 4)
    _Shine ("Shine", Float) = 0.5
    _Amount ("Amount", Range(0.01, 2)) = 1
    [sRGB] _MainTex ("Base", 2D) = "white" { 3D TexGen SphereMap LightmapMode }
    _Cube ("Cube", Cube) = "" { }
    _Cull ("Cull", Int) = 2
}
Category {
    ZWrite Off
    Blend SrcAlpha OneMinusSrcAlpha
    SubShader {
        Tags { "Queue" = "Transparent" RenderType = Opaque }
        LOD 200
        Cull [_Cull]
        Pass {
            Name "base"
            Tags { "Queue" = "Geometry" "LightMode" = "Always" }
            ZTest Less
            ColorMask RGB
            Lighting On
            SeparateSpecular Off
            AlphaToMask [_A2M]
            AlphaTest Greater 0.5
            Offset 1, [_Units]
            Material { Diffuse [_Color] Ambient (0.1, 0.2, 0.3) Shininess [_Shine] }
            Fog { Mode Linear Color (1, 1, 1, 1) Density 0.5 Range 10, 20 }
            Stencil { Ref 2 ReadMask [_RM] Comp Equal Pass Replace ZFailBack IncrWrap CompFront Never }
            BindChannels { Bind "vertex", vertex Bind "texcoord", texcoord0 }
            ColorMaterial AmbientAndDiffuse
            BlendOp Max, Min
            GpuProgramID 7
            SetTexture [_MainTex] { combine texture * primary double }
            SetTexture [_Detail] { ConstantColor (1, 0, 0, 1) combine texture * primary, texture Matrix [korva_LightmapMatrix] }
            SetTexture [_Plain]
        }
        GrabPass { "_Grab" Name "grab" Tags { "A" = "B" } }
        UsePass "Other/PASSNAME"
        ZTest On
        Pass { }
    }
}
SubShader { Pass { ZTest Off Blend Off Cull Off } }
Fallback "Diffuse"
Dependency "Base" = "Other/Base"
CustomEditor "MyEditor"
})";
}

TEST(ShaderGrammar, FullTextParsesIntoRecords)
{
    Parsed p;
    Parse(p, kFullShader);
    ASSERT_NE(p.shader, nullptr) << Errors(p.errors);
    // The text causes warnings, checked at the end, but warnings do not count as errors.
    EXPECT_FALSE(p.errors.HasErrors()) << Errors(p.errors);
    ParserShader& s = *p.shader;
    EXPECT_EQ(s.name, "Test/Full");
    EXPECT_EQ(g_LastParsedShaderName, "Test/Full");
    EXPECT_EQ(s.fallback, "Diffuse");
    EXPECT_FALSE(s.fallbackOff);
    EXPECT_EQ(s.customEditor, "MyEditor");
    ASSERT_EQ(s.dependencies.size(), 1u);
    EXPECT_EQ(s.dependencies[0].second, "Other/Base");

    ASSERT_EQ(s.properties.size(), 8u);
    EXPECT_EQ(s.properties[0].type, ParserProperty::kColor);
    // HideInInspector becomes a flag bit and disappears from the attribute list, while the
    // unrecognized MyDrawer is kept there as text.
    EXPECT_EQ(s.properties[0].flags, 1u);
    ASSERT_EQ(s.properties[0].attributes.size(), 1u);
    EXPECT_EQ(s.properties[0].attributes[0], "MyDrawer");
    EXPECT_FLOAT_EQ(s.properties[0].defaultValue[2], 0.25f);
    EXPECT_EQ(s.properties[1].type, ParserProperty::kVector);
    // A vector written with three numbers gets 1 as its fourth component.
    EXPECT_FLOAT_EQ(s.properties[1].defaultValue[3], 1.0f);
    EXPECT_EQ(s.properties[2].type, ParserProperty::kVector); // a Float with four numbers
    EXPECT_EQ(s.properties[3].type, ParserProperty::kFloat);
    EXPECT_EQ(s.properties[4].type, ParserProperty::kRange);
    // A range stores its default first and its limits after it, although the source text gives the
    // limits first.
    EXPECT_FLOAT_EQ(s.properties[4].defaultValue[0], 1.0f);
    EXPECT_FLOAT_EQ(s.properties[4].defaultValue[1], 0.01f);
    EXPECT_FLOAT_EQ(s.properties[4].defaultValue[2], 2.0f);
    EXPECT_EQ(s.properties[5].type, ParserProperty::kTexture);
    EXPECT_EQ(s.properties[5].flags, 1u << 5);
    EXPECT_EQ(s.properties[5].defaultTexture.defaultName, "white");
    EXPECT_EQ(s.properties[5].defaultTexture.dimension, 2); // the declaration wins over the options
    EXPECT_EQ(s.properties[6].defaultTexture.dimension, 4);

    ASSERT_EQ(s.subShaders.size(), 2u);
    ParserSubShader& sub = *s.subShaders[0];
    EXPECT_EQ(sub.lod, 200);
    // Tags are stored as pairs of IDs, not strings, so both sides of the comparison go through
    // GetShaderTagID.
    EXPECT_EQ(sub.tags[GetShaderTagID("Queue")], GetShaderTagID("Transparent"));
    ASSERT_EQ(sub.passes.size(), 4u);

    ParserPass* pass = PassAt(p.shader, 0, 0);
    ASSERT_NE(pass, nullptr);
    const ParserShaderState& st = pass->state;
    // Pass names are stored in upper case; the grab pass further down changes from "grab" to
    // "GRAB" in the same way.
    EXPECT_EQ(st.name, "BASE");
    // The pass keeps the sub-shader's value for a tag both give.
    EXPECT_EQ(st.tags.at(GetShaderTagID("Queue")), GetShaderTagID("Transparent"));
    EXPECT_EQ(st.tags.at(GetShaderTagID("LightMode")), GetShaderTagID("Always"));
    EXPECT_EQ(st.lod, 200);
    // Commands of the category and the sub-shader reach the pass.
    EXPECT_FLOAT_EQ(st.zWrite.val, 0.0f);
    EXPECT_FLOAT_EQ(st.srcBlend.val, 5.0f);
    EXPECT_FLOAT_EQ(st.destBlend.val, 10.0f);
    // Blend with one pair of factors applies to alpha as well, so the alpha factors repeat 5 and
    // 10.
    EXPECT_FLOAT_EQ(st.srcBlendAlpha.val, 5.0f);
    EXPECT_FLOAT_EQ(st.destBlendAlpha.val, 10.0f);
    EXPECT_EQ(st.culling.name, PropertyID("_Cull"));
    EXPECT_FLOAT_EQ(st.zTest.val, 2.0f);
    EXPECT_FLOAT_EQ(st.colorMask.val, 14.0f);
    EXPECT_TRUE(st.lighting);
    EXPECT_FALSE(st.separateSpecular);
    EXPECT_EQ(st.alphaToMask.name, PropertyID("_A2M"));
    EXPECT_FLOAT_EQ(st.alphaTest.val, 5.0f);
    EXPECT_FLOAT_EQ(st.alphaTestRef.val, 0.5f);
    // Each argument of a command is resolved separately: here the factor is a constant and the
    // units come from a property.
    EXPECT_FLOAT_EQ(st.offsetFactor.val, 1.0f);
    EXPECT_EQ(st.offsetUnits.name, PropertyID("_Units"));
    EXPECT_EQ(st.matDiffuse.name, PropertyID("_Color"));
    EXPECT_FLOAT_EQ(st.matAmbient.z.val, 0.3f);
    // The ambient colour is written with three numbers, and its fourth component becomes 1.
    EXPECT_FLOAT_EQ(st.matAmbient.w.val, 1.0f);
    EXPECT_EQ(st.shininess.name, PropertyID("_Shine"));
    EXPECT_EQ(st.fogMode, 1);
    EXPECT_FLOAT_EQ(st.fogDensity.val, 0.5f);
    // A value given in the Fog block must also clear the property reference that a default state
    // carries. Otherwise the global fog property would still be attached to it.
    EXPECT_EQ(st.fogDensity.name, -1);
    EXPECT_FLOAT_EQ(st.fogEnd.val, 20.0f);
    EXPECT_EQ(st.fogColor.name, -1);
    EXPECT_FLOAT_EQ(st.stencilRef.val, 2.0f);
    EXPECT_EQ(st.stencilReadMask.name, PropertyID("_RM"));
    // Comp and Pass without a suffix go to the general stencil operations. The Back and Front
    // forms go to their own records, so ZFailBack and CompFront do not alter the general one.
    EXPECT_FLOAT_EQ(st.stencilOp.comp.val, 3.0f);
    EXPECT_FLOAT_EQ(st.stencilOp.pass.val, 2.0f);
    EXPECT_FLOAT_EQ(st.stencilOpBack.zFail.val, 6.0f);
    EXPECT_FLOAT_EQ(st.stencilOpFront.comp.val, 1.0f);
    // The array is indexed by target channel and holds the source: "texcoord" is source 3 and
    // texcoord0 is target 4, hence channels[4] is 3.
    EXPECT_EQ(st.channels.channels[0], 0);
    EXPECT_EQ(st.channels.channels[4], 3);
    EXPECT_EQ(st.colorMaterial, 2);
    // Two operations after BlendOp set colour and alpha separately, Max as 4 and Min as 3.
    EXPECT_FLOAT_EQ(st.blendOp.val, 4.0f);
    EXPECT_FLOAT_EQ(st.blendOpAlpha.val, 3.0f);
    EXPECT_EQ(st.gpuProgramID, 7);
    for (int i = 0; i < kParserProgramSlots; ++i)
        EXPECT_EQ(pass->programs[i], nullptr);

    ASSERT_EQ(pass->textures.size(), 3u);
    EXPECT_EQ(pass->textures[0].textureName, PropertyID("_MainTex"));
    // The top byte is the scale, 2 for "double". Below it come the first source, the operation and
    // the second source, so texture * primary gives 01, 01 and 03. Without a comma, alpha uses the
    // same value as colour.
    EXPECT_EQ(pass->textures[0].combColor, 0x02010103u);
    EXPECT_EQ(pass->textures[0].combAlpha, 0x02010103u);
    EXPECT_EQ(pass->textures[1].combColor, 0x01010103u);
    // The part after the comma sets alpha on its own: a plain texture there encodes as 0x01050004,
    // not as the 0x01010000 it gives for colour.
    EXPECT_EQ(pass->textures[1].combAlpha, 0x01050004u);
    EXPECT_TRUE(pass->textures[1].hasConstantColor);
    EXPECT_TRUE(pass->textures[1].usesLightmapMatrix);
    // A stage with no block still gets a combiner, equal to plain texture for colour and for
    // alpha.
    EXPECT_EQ(pass->textures[2].combColor, 0x01010000u);
    EXPECT_EQ(pass->textures[2].combAlpha, 0x01050004u);

    ASSERT_EQ(sub.passes[1]->passType, ParserBasePass::kPassGrab);
    ParserGrabPass* grab = static_cast<ParserGrabPass*>(sub.passes[1]);
    EXPECT_EQ(grab->name, "GRAB");
    EXPECT_EQ(grab->textureName, "_Grab");
    EXPECT_EQ(grab->tags.size(), 1u);
    ASSERT_EQ(sub.passes[2]->passType, ParserBasePass::kPassUse);
    EXPECT_EQ(static_cast<ParserUsePass*>(sub.passes[2])->useName, "Other/PASSNAME");
    // A state command between passes reaches the later pass only.
    ParserPass* last = PassAt(p.shader, 0, 3);
    ASSERT_NE(last, nullptr);
    // ZTest On is stored as 4. The first pass keeps its own 2, so the command did not reach back.
    EXPECT_FLOAT_EQ(last->state.zTest.val, 4.0f);
    EXPECT_TRUE(last->textures.empty());

    ParserPass* outside = PassAt(p.shader, 1, 0);
    ASSERT_NE(outside, nullptr);
    EXPECT_FLOAT_EQ(outside->state.zTest.val, 0.0f);
    EXPECT_FLOAT_EQ(outside->state.zWrite.val, 1.0f); // the category's ZWrite stays inside it
    EXPECT_FLOAT_EQ(outside->state.srcBlend.val, 1.0f);
    EXPECT_FLOAT_EQ(outside->state.culling.val, 0.0f);
    // Without a Fog block, the fog values refer to global properties and the mode stays at -1,
    // meaning that none was chosen.
    EXPECT_EQ(outside->state.fogColor.name, PropertyID("korva_FogColor"));
    EXPECT_EQ(outside->state.fogStart.name, PropertyID("korva_FogStart"));
    EXPECT_EQ(outside->state.fogMode, -1);
    EXPECT_FLOAT_EQ(outside->state.stencilReadMask.val, 255.0f);
    EXPECT_FLOAT_EQ(outside->state.stencilOp.comp.val, 8.0f);

    EXPECT_TRUE(HasMessage(p.errors, "Fixed function TexGen used; it doesn't do anything now", true));
}

TEST(ShaderGrammar, ProgramsAndSubPrograms)
{
    // Deliberately faulty input: the first "vp" program binds an unknown channel, a second "vp"
    // follows it, and "xp" is no known program type. The first one also carries every parameter
    // form.
    const std::string text = R"(Shader "P" {
SubShader { Pass {
    Program "vp" {
        SubProgram "gles " {
            Keywords { "FOG_ON" "SHADOWS_NATIVE" }
            Bind "vertex" Vertex
            Bind "tangent" ATTR3
            Bind "nosuch" Texcoord0
            Vector 0 [_A]
            Matrix 1 [_M] 3
            ConstBuffer "CB" 32
            Vector 2 [_InCB] 2
            ScalarHalf 3 [_H]
            BindCB "CB" 0
            SetBuffer 4 [_Buf]
            SetTexture 0 [_MainTex] 2D 1
            SetTexture [_Other] Cube
            "!!GLES
void main() {}"
        }
        SubProgram "gles3 " { "!!GLES3" }
        SubProgram { "any" }
    }
    Program "vp" { SubProgram "gles " { "second" } }
    Program "fp" { }
    Program "xp" { }
} }
})";
    for (GfxDeviceRenderer renderer : { kGfxRendererOpenGLES20, kGfxRendererOpenGLES30 })
    {
        Parsed p;
        Parse(p, text, renderer);
        // These mistakes are recorded, but parsing continues, so a tree exists next to the errors.
        ASSERT_NE(p.shader, nullptr) << Errors(p.errors);
        EXPECT_TRUE(HasMessage(p.errors, "Shader program of type 'vp' already exists", false)) << Errors(p.errors);
        EXPECT_TRUE(HasMessage(p.errors, "Shader program had errors", false));
        EXPECT_TRUE(HasMessage(p.errors, "Invalid channel binding (-1 to 4)", false, 0)) << Errors(p.errors);
        ParserPass* pass = PassAt(p.shader, 0, 0);
        ASSERT_NE(pass, nullptr);
        EXPECT_EQ(pass->programs[0], nullptr);
        ASSERT_NE(pass->programs[1], nullptr);
        ASSERT_NE(pass->programs[2], nullptr);
        // An empty Program block still fills its slot with a program that has no sub-programs.
        // That differs from the null slots, where nothing was declared.
        EXPECT_TRUE(pass->programs[2]->subPrograms.empty());
        EXPECT_EQ(pass->programs[3], nullptr);
        // The second "vp" program is the one kept.
        ASSERT_EQ(pass->programs[1]->subPrograms.size(), 1u);
        EXPECT_EQ(pass->programs[1]->subPrograms[0]->programText, "second");
    }

    // Error-free counterpart of the text above: one program whose three sub-programs differ in
    // their renderer name, so the choice made for each renderer can be counted.
    const std::string single = R"(Shader "P" { SubShader { Pass { Program "vp" {
        SubProgram "gles " { Bind "vertex" Vertex Bind "tangent" ATTR3 Vector 0 [_A] Matrix 1 [_M] 3
            ConstBuffer "CB" 32 Vector 2 [_InCB] 2 ScalarHalf 3 [_H] BindCB "CB" 0 Keywords { "FOG_ON" }
            SetTexture 0 [_MainTex] 2D 1 SetTexture [_Other] Cube Float 9 [_F] SetBuffer 4 [_Buf] "text" }
        SubProgram "gles3 " { "three" }
        SubProgram { "any" } } } } })";
    {
        Parsed p;
        Parse(p, single, kGfxRendererOpenGLES20);
        ASSERT_NE(p.shader, nullptr) << Errors(p.errors);
        ParserProgram* program = PassAt(p.shader, 0, 0)->programs[1];
        ASSERT_EQ(program->subPrograms.size(), 2u); // "gles3 " lacks "gles " and is skipped
        const ParserSubProgram& sp = *program->subPrograms[0];
        EXPECT_EQ(sp.programText, "text");
        // A sub-program without a renderer name is kept for either renderer tried here.
        EXPECT_EQ(program->subPrograms[1]->programText, "any");
        EXPECT_EQ(sp.channels.channels[0], 0);
        // ATTR3 is target slot 15 and "tangent" is source 7.
        EXPECT_EQ(sp.channels.channels[15], 7);
        // Only _A stands before ConstBuffer, so it alone stays in the sub-program's own list. With
        // no size given, a Vector has dimension 4.
        ASSERT_EQ(sp.vectorParams.size(), 1u);
        EXPECT_EQ(sp.vectorParams[0].dimension, 4);
        ASSERT_EQ(sp.matrixParams.size(), 1u);
        EXPECT_EQ(sp.matrixParams[0].rowCount, 3);
        ASSERT_EQ(sp.constantBuffers.size(), 1u);
        EXPECT_EQ(sp.constantBuffers[0].size, 32);
        // Parameters after ConstBuffer land in it; the texture parameters do not.
        ASSERT_EQ(sp.constantBuffers[0].vectorParams.size(), 3u);
        EXPECT_EQ(sp.constantBuffers[0].vectorParams[1].type, kShaderParamHalf);
        // The list in the buffer is _InCB, _H, _F in source order, so entry 2 is the Float, which
        // has a single component.
        EXPECT_EQ(sp.constantBuffers[0].vectorParams[2].dimension, 1);
        ASSERT_EQ(sp.textureParams.size(), 2u);
        EXPECT_EQ(sp.textureParams[0].samplerIndex, 1);
        // No numbers were written for _Other. It takes index 1, following _MainTex at 0, and its
        // sampler is 1 as well.
        EXPECT_EQ(sp.textureParams[1].index, 1);
        EXPECT_EQ(sp.textureParams[1].samplerIndex, 1);
        EXPECT_EQ(sp.textureParams[1].dimension, 4);
        // SetBuffer also follows ConstBuffer, yet it stays with the sub-program and does not go
        // into the buffer.
        ASSERT_EQ(sp.bufferParams.size(), 1u);
        // Parsing has already registered FOG_ON, so Create only looks up its index here.
        EXPECT_TRUE(sp.keywords.IsEnabled(keywords::Create("FOG_ON")));
    }
    {
        Parsed p;
        Parse(p, single, kGfxRendererOpenGLES30);
        ASSERT_NE(p.shader, nullptr);
        EXPECT_EQ(PassAt(p.shader, 0, 0)->programs[1]->subPrograms.size(), 3u);
    }
}

TEST(ShaderGrammar, CombinerFormsAndWarnings)
{
    struct Case
    {
        const char* combine;
        uint32_t color;
        uint32_t alpha;
        // Null means that no particular warning is looked for; it does not assert that there are
        // none, as the matrix warning appears in every case.
        const char* warning;
    };
    // Read the values from the top byte: scale, first source, operation, second source. "texture +
    // previous quad" is 04, 01, 02, 00. With three sources, the middle one shares the operation
    // byte: primary gives A3, and lerp(constant) gives 82. Removed operators still yield a value:
    // *+- and *- act like "* ... +", while +-, dot3 and dot3rgba act like "+".
    const Case cases[] = {
        { "texture", 0x01010000u, 0x01010000u, nullptr },
        { "texture * primary double", 0x02010103u, 0x02010103u, nullptr },
        { "texture * primary, texture", 0x01010103u, 0x01050004u, nullptr },
        { "texture + previous quad", 0x04010200u, 0x04010200u, nullptr },
        { "one - texture alpha - constant", 0x010D0402u, 0x010D0402u, nullptr },
        { "texture lerp(constant) previous", 0x01018200u, 0x01018200u, nullptr },
        { "texture * primary + previous", 0x0101A300u, 0x0101A300u, nullptr },
        { "texture * primary +- previous", 0x0101A300u, 0x0101A300u,
          "Support for SetTexture combiner *+- has been removed" },
        { "texture * primary - previous", 0x0101A300u, 0x0101A300u,
          "Support for SetTexture combiner *- has been removed" },
        { "texture +- previous", 0x01010200u, 0x01010200u, "Support for SetTexture combiner +- has been removed" },
        { "texture dot3 previous", 0x01010200u, 0x01010200u, "Support for SetTexture combiner dot3 has been removed" },
        { "texture dot3rgba previous", 0x01010200u, 0x01010200u,
          "Support for SetTexture combiner dot3rgba has been removed" },
    };
    for (const Case& c : cases)
    {
        Parsed p;
        // The Matrix command follows the combiner directly, so the parser has to see where the
        // expression ends without a separator.
        Parse(p, std::string("Shader \"C\" { SubShader { Pass { SetTexture [_T] { combine ") + c.combine +
                     " Matrix [_TexMat] } } } }");
        ASSERT_NE(p.shader, nullptr) << c.combine << ": " << Errors(p.errors);
        const ParserSetTexture& stage = PassAt(p.shader, 0, 0)->textures[0];
        EXPECT_EQ(stage.combColor, c.color) << c.combine;
        EXPECT_EQ(stage.combAlpha, c.alpha) << c.combine;
        // Only a reference to the lightmap matrix, as in the full shader, sets this flag; another
        // matrix name just causes a warning.
        EXPECT_FALSE(stage.usesLightmapMatrix);
        EXPECT_TRUE(HasMessage(p.errors,
                               "Fixed function texture matrix '_TexMat' used; they don't do anything now", true));
        if (c.warning != nullptr)
        {
            EXPECT_TRUE(HasMessage(p.errors, c.warning, true)) << c.combine << ": " << Errors(p.errors);
        }
        EXPECT_FALSE(p.errors.HasErrors());
    }
}

TEST(ShaderGrammar, SmallForms)
{
    {
        Parsed p;
        Parse(p, "Shader \"F\" { Fallback Off }");
        ASSERT_NE(p.shader, nullptr);
        // Off sets a flag and leaves the name empty, so it can be told apart from a shader that
        // names a fallback.
        EXPECT_TRUE(p.shader->fallbackOff);
        EXPECT_TRUE(p.shader->fallback.empty());
        EXPECT_TRUE(p.shader->properties.empty());
    }
    {
        Parsed p;
        Parse(p, "Shader \"F\" { Properties { _T (\"T\", 2D) = \"bump\" { TexGen SphereMap } } Fallback \"X\", 1 }");
        // TexGen is a texture-stage word: outside a stage it is an identifier.
        EXPECT_EQ(p.shader, nullptr);
    }
    {
        Parsed p;
        Parse(p, "Shader \"F\" { SubShader { ZTest [_ZT] Pass { ZTest Off AlphaTest On [_Cut] } } }");
        ASSERT_NE(p.shader, nullptr) << Errors(p.errors);
        ParserPass* pass = PassAt(p.shader, 0, 0);
        EXPECT_FLOAT_EQ(pass->state.zTest.val, 0.0f);
        // The pass overrides the inherited [_ZT] with a constant. Its name has to return to -1
        // along with the new value, or the property reference would remain attached.
        EXPECT_EQ(pass->state.zTest.name, -1);
        EXPECT_FLOAT_EQ(pass->state.alphaTest.val, 4.0f);
        EXPECT_EQ(pass->state.alphaTestRef.name, PropertyID("_Cut"));
    }
    {
        // An unknown channel in BindChannels binds nothing.
        Parsed p;
        Parse(p, "Shader \"F\" { SubShader { Pass { BindChannels { Bind \"nosuch\", texcoord0 Bind \"normal\", color } } } }");
        ASSERT_NE(p.shader, nullptr);
        EXPECT_TRUE(HasMessage(p.errors, "Invalid channel binding (-1 to 4)", false, 0)) << Errors(p.errors);
        // "normal" and color are both known channels, numbered 1 on each side, but this pairing is
        // not allowed.
        EXPECT_TRUE(HasMessage(p.errors, "Invalid channel binding (1 to 1)", false, 0));
        // Rejected bindings must not leave bits behind, so both masks stay 0.
        EXPECT_EQ(PassAt(p.shader, 0, 0)->state.channels.targetMap, 0u);
        EXPECT_EQ(PassAt(p.shader, 0, 0)->state.channels.sourceMap, 0u);
    }
    {
        // Out-of-range numbers saturate.
        Parsed p;
        // 400 and 60 digits are far beyond 32 bits. The numbers are clamped to the nearest limit
        // instead of wrapping, and the minus sign picks the lower one.
        Parse(p, "Shader \"F\" { SubShader { LOD " + std::string(400, '9') + " Pass { GpuProgramID -" +
                     std::string(60, '9') + " } } }");
        ASSERT_NE(p.shader, nullptr);
        EXPECT_EQ(p.shader->subShaders[0]->lod, INT32_MAX);
        EXPECT_EQ(PassAt(p.shader, 0, 0)->state.gpuProgramID, INT32_MIN);
    }
}

TEST(ShaderGrammar, PreParseShaderEntryAndFailures)
{
    const std::string text = "Shader \"B\" {\n SubShader { Pass { } }\n}";
    {
        Parsed p;
        // The three bytes in front are the UTF-8 byte order mark. It has to be skipped without
        // even a warning.
        Parse(p, "\xEF\xBB\xBF" + text);
        ASSERT_NE(p.shader, nullptr) << Errors(p.errors);
        EXPECT_EQ(p.shader->name, "B");
        EXPECT_TRUE(p.errors.IsEmpty());
    }
    {
        Parsed p;
        Parse(p, "Shader \"Bad\" {\n SubShader {\n Pass { Category } } }");
        EXPECT_EQ(p.shader, nullptr);
        // Category is not allowed inside a Pass, and the error carries the line where it stands,
        // the third.
        EXPECT_TRUE(HasMessage(p.errors, "Parse error: syntax error", false, 3)) << Errors(p.errors);
        // The name is recorded as soon as it has been read, so it is available even when the rest
        // fails.
        EXPECT_EQ(g_LastParsedShaderName, "Bad");
    }
    {
        Parsed p;
        std::string deep = "Shader \"Deep\" { ";
        // The open blocks exhaust the parser's stack before the end of the text is reached. That
        // is why the message speaks of memory and not of the closing braces that never come.
        for (int i = 0; i < 4000; ++i)
            deep += "Category { ";
        Parse(p, deep);
        EXPECT_EQ(p.shader, nullptr);
        EXPECT_TRUE(HasMessage(p.errors, "Parse error: memory exhausted", false)) << Errors(p.errors);
    }
    {
        Parsed p;
        Parse(p, "Shader \"W\" {\n#warning careful\n#line 40\nSubShader { Pass { } } }");
        ASSERT_NE(p.shader, nullptr);
        EXPECT_TRUE(HasMessage(p.errors, "careful", true, 2));
    }
    {
        Parsed p;
        Parse(p, "Shader \"E\" {\n#error broken\nSubShader { Pass { } } }");
        ASSERT_NE(p.shader, nullptr); // the directive is an error entry, not a syntax error
        EXPECT_TRUE(p.errors.HasErrors());
    }
    {
        Parsed p;
        // Makes the lexer's allocation fail. The countdown is global, so it is set back to 0 right
        // after the parse, before any check can leave the test.
        SetLexerAllocationFailureCountdown(1);
        Parse(p, text);
        SetLexerAllocationFailureCountdown(0);
        EXPECT_EQ(p.shader, nullptr);
        EXPECT_TRUE(HasMessage(p.errors, "Parse error: out of dynamic memory in yy_scan_bytes()", false));
    }
    {
        Parsed p;
        Parse(p, "");
        EXPECT_EQ(p.shader, nullptr);
    }
    // OpenGL ES 2.0 looks for "gles " with the trailing space, which keeps "gles3" from matching.
    // In the next line "gles" is followed by a space and matches.
    EXPECT_TRUE(ComputeIgnoreCurrentSubProgram(kGfxRendererOpenGLES20, "gles3"));
    EXPECT_FALSE(ComputeIgnoreCurrentSubProgram(kGfxRendererOpenGLES20, "d3d9 gles opengl"));
    // A null list excludes nothing, so the sub-program is kept.
    EXPECT_FALSE(ComputeIgnoreCurrentSubProgram(kGfxRendererOpenGLES20, nullptr));
    EXPECT_FALSE(ComputeIgnoreCurrentSubProgram(kGfxRendererMetal, "d3d11"));
    EXPECT_TRUE(ComputeIgnoreCurrentSubProgram((GfxDeviceRenderer)1, "opengl"));
}
