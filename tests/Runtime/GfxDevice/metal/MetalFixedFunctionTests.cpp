/*
 * Checks the fixed-function path of the Metal device in two layers. The text tests fill an
 * ffp::State by hand, pass it to the source builders and compare the returned shader text, whole
 * or in parts, with no device involved; one more reads the constant block layout that
 * FillProgramParams declares. The device tests set lighting, fog and combiner state, draw with
 * null programs, and then read the recorded Metal calls, the built-in parameter values and the
 * creation counters. Those counters keep running, so a test takes a baseline before it draws and
 * compares the difference.
 */
#include "MetalFrameFixture.h"

#include <string>

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/ffp/ShaderGeneratorMetal.h"
#include "Runtime/GfxDevice/metal/BuffersMetal.h"
#include "Runtime/GfxDevice/metal/GpuProgramsMetal.h"
#include "Runtime/Shaders/ShaderImpl/TextureCombiner.h"

using namespace metaltest;

namespace
{
using namespace combiner;

// The second argument of MakeCombinerTerm selects alpha and the third one-minus: (true, true) on
// the primary colour comes out as (float4(1.0) - mtl_i.v_color).aaaa further down.
const uint32_t kTexture = MakeCombinerTerm(kSrcTexture, false, false);
const uint32_t kPrimary = MakeCombinerTerm(kSrcPrimaryColor, false, false);
const uint32_t kPrevious = MakeCombinerTerm(kSrcPrevious, false, false);
const uint32_t kConstantAlpha = MakeCombinerTerm(kSrcConstant, true, false);
// The last argument of the Encode functions is a scale. 1 writes no factor, while 2 and 4 append
// float(2.0) and float(4.0) to the statement.
const uint32_t kModulateTexturePrimary = EncodeModulate(kTexture, kPrimary, 1);

// The zeroed state has no lights, texture units, fog or alpha test, yet it does have vertex
// colours, because the flag marks their absence (kFlagNoVertexColor).
ffp::State Unlit()
{
    ffp::State s = {};
    return s;
}

// Fills stage 0 only. With equal words the generator writes one statement for the whole colour;
// with different words it writes color.rgb and color.a separately, so the choice of alphaWord
// changes the text a test has to expect.
ffp::State OneStage(uint32_t colorWord, uint32_t alphaWord)
{
    ffp::State s = {};
    s.texUnitCount = 1;
    s.colorCombiners[0] = colorWord;
    s.alphaCombiners[0] = alphaWord;
    return s;
}

// Plain substring search, so tabs and line ends count. A negative check passes just as well when
// the searched text is misspelt, so keep those strings in step with what the generator writes.
bool Has(const KorvaStr& text, const std::string& part)
{
    return std::string(text.c_str()).find(part) != std::string::npos;
}

// The combined source carries this once, ahead of both programs; a vertex or fragment source built
// alone starts with its own copy.
const char* const kHeader = "#include <metal_stdlib>\nusing namespace metal;\n";

// Member order fixes the byte offsets. Three matrices of 64 bytes put textureST0 at 192, and the
// 45 vectors of 16 bytes after them end at 192 + 720 = 912, the block size that the parameter set
// test expects. Moving a member here means moving its declared index too.
const char* const kVertexUniform = "struct ffpMtlVProgUniform\n{\n"
                                   "\tfloat4x4\tmvp;\n\tfloat4x4\tmv;\n\tfloat4x4\tnormalMatrix;\n"
                                   "\tfloat4\ttextureST0;\n\tfloat4\ttextureST1;\n\tfloat4\ttextureST2;\n\tfloat4\ttextureST3;\n"
                                   "\tfloat4\tfogColor;\n\tfloat4\tfogParams;\n\tfloat4\tlightmodel_ambient;\n"
                                   "\tfloat4\tff_color;\n\tfloat4\tmat_ambient;\n\tfloat4\tmat_diffuse;\n"
                                   "\tfloat4\tmat_specular;\n\tfloat4\tmat_shininess;\n\tfloat4\tmat_emission;\n"
                                   "\tfloat4\tlight0Diffuse;\n\tfloat4\tlight1Diffuse;\n\tfloat4\tlight2Diffuse;\n"
                                   "\tfloat4\tlight3Diffuse;\n\tfloat4\tlight4Diffuse;\n\tfloat4\tlight5Diffuse;\n"
                                   "\tfloat4\tlight6Diffuse;\n\tfloat4\tlight7Diffuse;\n"
                                   "\tfloat4\tlight0Position;\n\tfloat4\tlight1Position;\n\tfloat4\tlight2Position;\n"
                                   "\tfloat4\tlight3Position;\n\tfloat4\tlight4Position;\n\tfloat4\tlight5Position;\n"
                                   "\tfloat4\tlight6Position;\n\tfloat4\tlight7Position;\n"
                                   "\tfloat4\tlight0SpotDirection;\n\tfloat4\tlight1SpotDirection;\n"
                                   "\tfloat4\tlight2SpotDirection;\n\tfloat4\tlight3SpotDirection;\n"
                                   "\tfloat4\tlight4SpotDirection;\n\tfloat4\tlight5SpotDirection;\n"
                                   "\tfloat4\tlight6SpotDirection;\n\tfloat4\tlight7SpotDirection;\n"
                                   "\tfloat4\tlight0Atten;\n\tfloat4\tlight1Atten;\n\tfloat4\tlight2Atten;\n"
                                   "\tfloat4\tlight3Atten;\n\tfloat4\tlight4Atten;\n\tfloat4\tlight5Atten;\n"
                                   "\tfloat4\tlight6Atten;\n\tfloat4\tlight7Atten;\n"
                                   "};\n";

// Five vectors, one for each value parameter that the fragment set declares.
const char* const kFragmentUniform = "struct ffpMtlFShaderUniform\n{\n"
                                     "\tfloat4\ttextureEnvColor0;\n\tfloat4\ttextureEnvColor1;\n"
                                     "\tfloat4\ttextureEnvColor2;\n\tfloat4\ttextureEnvColor3;\n"
                                     "\tfloat4\talphaTestReference;\n"
                                     "};\n";

// Present even in the text of an unlit state, so the golden vertex program needs it although
// nothing there uses it.
const char* const kLightStructs = "struct LightSourceParameters\n{\n\tfloat4\tdiffuse;\n\tfloat4\tposition;\n"
                                  "\tfloat4\tatten;\n\tfloat3\tspotDirection;\n};\n"
                                  "struct MaterialParameters\n{\n\tfloat4\tdiffuse;\n\tfloat4\tspecular;\n"
                                  "\tfloat\tshininess;\n};\n\n";
}

// Compares the complete text, which pins the order of the sections as well as their content:
// header, vertex program, fragment program, each program behind its own comment banner.
TEST(MetalFixedFunctionText, GoldenTextsOfAnUnlitStateWithVertexColours)
{
    const std::string expected =
        std::string(kHeader) + "\n\n/* Vertex Program */\n\n" +
        "struct ffpMtlVProgInput\n{\n\tfloat4\tpos [[attribute(0)]];\n\tfloat4 color [[attribute(1)]];\n};\n"
        "struct ffpMtlVProgOutput\n{\n\tfloat4\tscreen_pos [[position]];\n\tfloat4\tv_color;\n"
        "\tfloat\tpoint_sz [[point_size]];\n};\n\n" +
        kLightStructs + kVertexUniform +
        "vertex ffpMtlVProgOutput ffpMtlVProgMain(ffpMtlVProgInput mtl_i [[stage_in]], constant ffpMtlVProgUniform& "
        "mtl_u [[buffer(0)]])\n{\n"
        "\tffpMtlVProgOutput mtl_o;\n"
        "\tmtl_o.screen_pos = mtl_u.mvp * mtl_i.pos;\n"
        "\tmtl_o.point_sz = 1.0f;\n"
        "\tfloat4 vertexColor = mtl_i.color;\n"
        "    mtl_o.v_color = vertexColor;\n"
        "\treturn mtl_o;\n};\n"
        "\n\n/* Fragment Shader */\n\n"
        "struct ffpMtlFShaderInput\n{\n\tfloat4 v_color;\n};\n"
        "struct ffpMtlFShaderOutput\n{\n\tfloat4 fragData0 [[color(0)]];\n};\n" +
        kFragmentUniform +
        "fragment ffpMtlFShaderOutput ffpMtlFShaderMain(\n\tffpMtlFShaderInput mtl_i [[stage_in]],\n"
        "\tconstant ffpMtlFShaderUniform& mtl_u [[buffer(0)]]\n)\n{\n"
        "\tffpMtlFShaderOutput mtl_o;\n"
        "    float4 color = mtl_i.v_color;\n"
        "\tmtl_o.fragData0 = color;\n\treturn mtl_o;\n};\n";
    EXPECT_EQ(std::string(ffp::metal::BuildShaderSource(Unlit()).c_str()), expected);

    // Without vertex colours the fixed colour stands in and no colour attribute is declared.
    ffp::State fixed = Unlit();
    fixed.flags = ffp::kFlagNoVertexColor;
    // Built alone, the vertex source has no banner: the input struct follows the header directly.
    const KorvaStr vertex = ffp::metal::BuildVProgSource(fixed);
    // rfind with position 0 can match only at the start, which makes this a starts-with check.
    EXPECT_EQ(std::string(vertex.c_str()).rfind(std::string(kHeader) + "struct ffpMtlVProgInput\n", 0), 0u);
    EXPECT_FALSE(Has(vertex, "[[attribute(1)]]"));
    EXPECT_TRUE(Has(vertex, "\tfloat4 vertexColor = mtl_u.ff_color;\n"));
}

// Pins the order inside the fragment program: combiner, then fog, then alpha test, then output.
TEST(MetalFixedFunctionText, GoldenFragmentOfATexturedFoggedAlphaTestedStage)
{
    // Both words are the same, hence the single .rgba statement. The stage multiplies by the
    // primary colour and not by the previous result, so prev is declared but otherwise unused,
    // apart from the (void) line.
    ffp::State s = OneStage(kModulateTexturePrimary, kModulateTexturePrimary);
    s.fogMode = 1;
    // The text holds the condition for discarding, not for keeping. Function 5 writes <=, so with
    // a reference of 0.5 an alpha of 0.5 is dropped and 0.6 stays.
    s.alphaTest = 5;
    const std::string expected =
        std::string(kHeader) +
        "struct ffpMtlFShaderInput\n{\n\tfloat4 v_color;\n\tfloat2 texcoord0;\n"
        "    float4 fogColorPreMul;\n    float4 fogVar;\n};\n"
        "struct ffpMtlFShaderOutput\n{\n\tfloat4 fragData0 [[color(0)]];\n};\n" +
        kFragmentUniform +
        "fragment ffpMtlFShaderOutput ffpMtlFShaderMain(\n\tffpMtlFShaderInput mtl_i [[stage_in]],\n"
        "\ttexture2d<float> tex0 [[texture(0)]], sampler smp0 [[sampler(0)]],\n"
        "\tconstant ffpMtlFShaderUniform& mtl_u [[buffer(0)]]\n)\n{\n"
        "\tffpMtlFShaderOutput mtl_o;\n"
        "    float4 color = mtl_i.v_color;\n"
        "    {\n        /* Combiner 0 */\n"
        "\t\tfloat4 texture = tex0.sample(smp0, mtl_i.texcoord0);\n"
        "\t\tfloat4 prev = mtl_i.v_color;\n"
        "\t\t(void)prev;\n"
        "        color = (texture).rgba * (mtl_i.v_color).rgba;\n"
        "    }\n"
        "\tcolor = color * mtl_i.fogVar + mtl_i.fogColorPreMul;\n"
        "    if(color.a <= mtl_u.alphaTestReference.a)\n"
        "        discard_fragment();\n"
        "\tmtl_o.fragData0 = color;\n\treturn mtl_o;\n};\n";
    EXPECT_EQ(std::string(ffp::metal::BuildFShaderSource(s).c_str()), expected);

    // Its vertex side: the coordinate through the stage's scale-offset, and linear fog.
    const KorvaStr vertex = ffp::metal::BuildVProgSource(s);
    // Attribute numbers follow the inputs that are declared: position takes 0, colour 1 and the
    // first coordinate 2.
    EXPECT_TRUE(Has(vertex, "\tfloat2 texcoord0 [[attribute(2)]];\n"));
    // The scale is in xy and the offset in zw. With (2, 2, 0.5, 0.5) a coordinate of 0.25 becomes
    // 0.25 * 2 + 0.5 = 1.
    EXPECT_TRUE(Has(vertex, "\tmtl_o.texcoord0 = mtl_i.texcoord0 * mtl_u.textureST0.xy + mtl_u.textureST0.zw;\n"));
    // Setting fogVar.a to 1 keeps fog out of alpha: the fog colour's alpha is multiplied by 1 - 1
    // = 0, so color * fogVar + fogColorPreMul returns the old alpha and the alpha test after it
    // sees the value before fog. The assignment has to come before fogColorPreMul is computed. For
    // rgb, a fogVar of 0.25 gives a quarter surface colour and three quarters fog.
    EXPECT_TRUE(Has(vertex, "\tmtl_o.fogVar = float4(clamp (mtl_u.fogParams.z * mtl_o.screen_pos.z + "
                            "mtl_u.fogParams.w, 0.0, 1.0));\n\tmtl_o.fogVar.a = 1.0;\n"
                            "\tmtl_o.fogColorPreMul = mtl_u.fogColor * (float4(1.0)-mtl_o.fogVar);\n\treturn mtl_o;\n"));
}

// One state is changed step by step, so later steps inherit what earlier ones set: lightCount
// stays 2 from the second step on, while flags is first replaced and then extended.
TEST(MetalFixedFunctionText, LightingVariants)
{
    // Colour material 0 on a mesh with colours: no colour attribute and no vertex colour.
    ffp::State lit = Unlit();
    // lightCount is still 0 here, so the expected colour is just emission plus material ambient
    // times scene ambient, with alpha taken from the diffuse material.
    lit.flags = ffp::kFlagLighting;
    KorvaStr text = ffp::metal::BuildVProgSource(lit);
    EXPECT_FALSE(Has(text, "float4 color [[attribute("));
    EXPECT_FALSE(Has(text, "vertexColor"));
    EXPECT_TRUE(Has(text, "\tfloat3 color = mtl_u.mat_emission.rgb + mtl_u.mat_ambient.rgb * "
                          "mtl_u.lightmodel_ambient.rgb;\n    float alpha = mtl_u.mat_diffuse.a;\n"
                          "    mtl_o.v_color = float4(color, alpha);\n"));

    // Lights without a normal: emission and ambient only.
    lit.lightCount = 2;
    text = ffp::metal::BuildVProgSource(lit);
    EXPECT_FALSE(Has(text, "LightSourceParameters light0;"));

    // Two lights with a normal, a spot and a point light, colour material 2, separate specular.
    lit.flags = ffp::kFlagLighting | ffp::kFlagHasNormal | ffp::kFlagColorMaterialAmbientDiffuse |
                ffp::kFlagSeparateSpecular;
    // Four bits per light, with light 0 lowest. 0x20 gives light 0 type 0, a spot, and light 1
    // type 2, a point light, as the two compute calls below confirm.
    lit.lightTypes = 0x20;
    text = ffp::metal::BuildVProgSource(lit);
    // Colour material 2 reads the vertex colour, which takes attribute 1 and moves the normal to
    // 2.
    EXPECT_TRUE(Has(text, "\tfloat3 normal [[attribute(2)]];\n"));
    // The vertex colour replaces mat_ambient in the ambient term and mat_diffuse in the material,
    // while emission still comes from the uniform.
    EXPECT_TRUE(Has(text, "\tfloat3 color = mtl_u.mat_emission.rgb + vertexColor.rgb * mtl_u.lightmodel_ambient.rgb;\n"
                          "\tMaterialParameters mat;\n\tmat.diffuse = vertexColor;\n"));
    // The generator writes two spaces before the equals sign. The negative check at the end of
    // this test has to repeat them, or it would pass whatever the generator does.
    EXPECT_TRUE(Has(text, "    float4 eyePosition  = mtl_u.mv * mtl_i.pos;\n"));
    // Light 1 is a point light and still gets its spot direction copied.
    EXPECT_TRUE(Has(text, "\tlight1.spotDirection = mtl_u.light1SpotDirection.xyz;\n"));
    EXPECT_TRUE(Has(text, "\tcolor += computeSpotLight(light0, eyePosition, eyeNormal, mat);\n"));
    EXPECT_TRUE(Has(text, "\tcolor += computePointLight(light1, eyePosition, eyeNormal, mat);\n"));
    EXPECT_TRUE(Has(text, "\t\tcolor += pow(HdotN, mat.shininess) * mat.specular.rgb * light.diffuse.rgb;\n    }\n"));
    // The subtraction is homogeneous, so one helper covers points and directions. From (1,0,0,1)
    // to (3,0,0,1) it gives (2,0,0); with to.w = 0 the from position drops out and (3,0,0) is
    // left.
    EXPECT_TRUE(Has(text, "float3 direction(float4 from, float4 to){\n\treturn (to.xyz * from.w - from.xyz * to.w);\n"
                          "}\n\n"));

    // All lights directional: no eye position.
    lit.flags |= ffp::kFlagAllLightsDirectional;
    // Both nibbles are 1, directional, which agrees with the flag just set.
    lit.lightTypes = 0x11;
    text = ffp::metal::BuildVProgSource(lit);
    EXPECT_FALSE(Has(text, "eyePosition  ="));
    EXPECT_TRUE(Has(text, "\tcolor += computeDirLight(light1, eyeNormal, mat);\n"));
}

// Covers stage numbering first, then runs through combiner operations, alpha functions and fog
// modes, with a fresh state for each case in the loops.
TEST(MetalFixedFunctionText, StagesCombinersAlphaTestsAndFog)
{
    // Stage 0 does not sample: no coordinate, yet its texture and sampler are parameters; stage 1 keeps its number.
    ffp::State s = OneStage(EncodeReplace(kPrevious, 1), EncodeReplace(kPrevious, 1));
    s.texUnitCount = 2;
    // Stage 1 gets a scaled colour word and an unscaled alpha word, so the factor 2.0 must show up
    // on color.rgb and not on color.a.
    s.colorCombiners[1] = EncodeModulate(kTexture, kPrevious, 2);
    s.alphaCombiners[1] = EncodeReplace(kConstantAlpha, 1);
    // A bit mask by unit: 2 is bit 1, so unit 1 is a cube and unit 0 stays 2D.
    s.texUnitCube = 2;
    const KorvaStr fragment = ffp::metal::BuildFShaderSource(s);
    const KorvaStr vertex = ffp::metal::BuildVProgSource(s);
    EXPECT_FALSE(Has(vertex, "texcoord0"));
    // The coordinate keeps its unit number 1 in the name but takes attribute 2, the next free one,
    // since unit 0 declares no input.
    EXPECT_TRUE(Has(vertex, "\tfloat3 texcoord1 [[attribute(2)]];\n")) << "a cube coordinate";
    // A cube coordinate is passed through without the scale-offset that a 2D one gets.
    EXPECT_TRUE(Has(vertex, "\tmtl_o.texcoord1 = mtl_i.texcoord1;\n"));
    // Parameters are written for unit 0 as well, so the texture and sampler indices stay equal to
    // the unit numbers.
    EXPECT_TRUE(Has(fragment, "\ttexture2d<float> tex0 [[texture(0)]], sampler smp0 [[sampler(0)]],\n"
                              "\ttexturecube<float> tex1 [[texture(1)]], sampler smp1 [[sampler(1)]],\n"));
    EXPECT_FALSE(Has(fragment, "tex0.sample"));
    EXPECT_TRUE(Has(fragment, "        color = (prev).rgba;\n"));
    // After the first stage, prev is the running colour; stage 0 starts from the vertex colour
    // instead.
    EXPECT_TRUE(Has(fragment, "\t\tfloat4 prev = color;\n"));
    EXPECT_TRUE(Has(fragment, "        color.rgb = (texture).rgb * (prev).rgb * float(2.0);\n"
                              "        color.a = (mtl_u.textureEnvColor1).a;\n"));

    // Interpolate, multiply-add (its third term is always read as alpha), subtract, one-minus operands.
    const uint32_t oneMinusPrimaryAlpha = MakeCombinerTerm(kSrcPrimaryColor, true, true);
    // Argument order and text order differ. EncodeLerp(a, b, t) becomes mix(b, a, t), so t = 1
    // gives a: with texture 1, previous 0 and t = 0.25 the result is 0.25. In the multiply-add row
    // kPrimary was made without the alpha choice and still comes out as .aaaa.
    const struct
    {
        uint32_t word;
        const char* statement;
    } words[] = {
        { EncodeLerp(kTexture, kPrevious, kConstantAlpha, 1),
          "        color = mix((prev).rgba, (texture).rgba, (mtl_u.textureEnvColor0).a);\n" },
        { EncodeMultiplyAdd(kTexture, kPrimary, kPrevious, 4),
          "        color = ((texture).rgba * (mtl_i.v_color).aaaa + (prev).rgba) * float(4.0);\n" },
        { EncodeAddOrSubtract(kTexture, oneMinusPrimaryAlpha, kOpSubtract, 1),
          "        color = ((texture).rgba - (float4(1.0) - mtl_i.v_color).aaaa);\n" },
    };
    // The word serves for colour and alpha alike, which is why the expected statements assign to
    // color as a whole.
    for (const auto& row : words)
        EXPECT_TRUE(Has(ffp::metal::BuildFShaderSource(OneStage(row.word, row.word)), row.statement)) << row.statement;

    // An unknown operation: the error and a constant of the statement's type.
    {
        LogCapture log;
        // The 3 starting at bit 8 is the operation number that the error message repeats.
        const uint32_t unknown = (3u << 8) | (1u << 16) | (1u << 24);
        // The alpha word is a valid modulate and so differs from the colour word. That splits the
        // statement, and the fallback has to be a float3 to fit color.rgb.
        const KorvaStr text = ffp::metal::BuildFShaderSource(OneStage(unknown, kModulateTexturePrimary));
        EXPECT_TRUE(Has(text, "        color.rgb = float3(1.0);\n"));
        EXPECT_TRUE(log.HasError("Error: Unknown combiner operation 3"));
    }

    // Alpha tests: 0 and 8 none, 1 always discards, 2 to 7 the failing comparison.
    const char* const operators[] = { nullptr, nullptr, " >= ", " != ", " > ", " <= ", " == ", " < " };
    for (int function = 0; function <= 8; ++function)
    {
        ffp::State t = Unlit();
        t.alphaTest = (int8_t)function;
        const KorvaStr text = ffp::metal::BuildFShaderSource(t);
        // The comparison covers both directions: the discard must be there for 1 to 7 and missing
        // for 0 and 8.
        EXPECT_EQ(Has(text, "discard_fragment();"), function >= 1 && function <= 7) << function;
        if (function >= 2 && function <= 7)
            EXPECT_TRUE(Has(text, std::string("    if(color.a") + operators[function] + "mtl_u.alphaTestReference.a)\n"))
                << function;
        if (function == 1)
            EXPECT_FALSE(Has(text, "if(color.a"));
    }

    // Fog modes: 0 nothing; 2 and 3 through exp2.
    for (int mode = 0; mode <= 3; ++mode)
    {
        ffp::State t = Unlit();
        t.fogMode = (int8_t)mode;
        // The combined source is searched, so for mode 0 fogVar must be missing from both
        // programs.
        const KorvaStr text = ffp::metal::BuildShaderSource(t);
        EXPECT_EQ(Has(text, "fogVar"), mode > 0) << mode;
        // Mode 3 squares the product before exp2 and reads fogParams.x, where mode 2 reads
        // fogParams.y and does not square.
        EXPECT_EQ(Has(text, "\tfloat _patchFog = mtl_u.fogParams.x * mtl_o.screen_pos.z;\n\t_patchFog = _patchFog * "
                            "_patchFog;\n\tmtl_o.fogVar = float4(clamp (exp2(-_patchFog), 0.0, 1.0));\n"),
                  mode == 3);
        // The searched text runs on into the fogVar line, so a squaring line in between would
        // break the match.
        EXPECT_EQ(Has(text, "\tfloat _patchFog = mtl_u.fogParams.y * mtl_o.screen_pos.z;\n\tmtl_o.fogVar"), mode == 2);
    }
}

// Ties the declared offsets to the uniform structs: 3 * 64 bytes of matrices plus 45 * 16 bytes of
// vectors make 912.
TEST(MetalFixedFunctionText, ParameterSetsDeclare912ByteBlocks)
{
    GpuProgramParameters vertex;
    GpuProgramParameters fragment;
    ffp::metal::FillProgramParams(vertex, fragment);
    // Fatal on failure, because the lines below index element 0.
    ASSERT_EQ(vertex.GetConstantBuffers().size(), 1u);
    EXPECT_EQ(vertex.GetConstantBuffers()[0].m_Size, 912);
    EXPECT_EQ(vertex.GetConstantBuffers()[0].m_BindIndex, 0);
    const BuiltinShaderParamIndices& matrices = vertex.GetBuiltinParams();
    // The matrices are 64 bytes apart, in the struct's order mvp, mv, normalMatrix.
    EXPECT_EQ(matrices.mat[kShaderInstanceMatMVP].gpuIndex, 0);
    EXPECT_EQ(matrices.mat[kShaderInstanceMatMV].gpuIndex, 64);
    EXPECT_EQ(matrices.mat[kShaderInstanceMatNormalMatrix].gpuIndex, 128);
    const GpuProgramParameters::ValueParameterArray& values = vertex.GetConstantBuffers()[0].m_ValueParams;
    ASSERT_EQ(values.size(), 45u);
    // Lowest and highest offsets are gathered by a scan, so the check does not depend on the order
    // of the array. The last vector starts at 192 + 704 = 896 and ends at 912.
    int low = 1 << 30, high = 0;
    for (const GpuProgramParameters::ValueParameter& p : values)
    {
        low = std::min(low, (int)p.m_Index);
        high = std::max(high, (int)p.m_Index);
    }
    EXPECT_EQ(low, 192);
    EXPECT_EQ(high, 192 + 44 * 16);
    Vireshold::FastPropertyName st0Name;
    // Built-in vector 160 is the scale-offset of stage 0. It must sit at 192, where kVertexUniform
    // has textureST0.
    st0Name.Init(GetBuiltinVectorParamName(160));
    const GpuProgramParameters::ValueParameter* st0 = vertex.FindParam(st0Name);
    ASSERT_NE(st0, nullptr);
    EXPECT_EQ(st0->m_Index, 192);
    ASSERT_EQ(fragment.GetConstantBuffers().size(), 1u);
    EXPECT_EQ(fragment.GetConstantBuffers()[0].m_Size, 912);
    EXPECT_EQ(fragment.GetConstantBuffers()[0].m_ValueParams.size(), 5u);
}

namespace
{
// A fixed-function pass on the device: lighting with two lights, one texture stage, linear fog.
class MetalFixedFunction : public MetalFrame
{
protected:
    // The ASSERTs in the base SetUp leave only that function, so the fatal failure flag has to be
    // checked here before m_Device is used.
    void SetUp() override
    {
        MetalFrame::SetUp();
        if (HasFatalFailure())
            return;
        // The programs are cached across devices and tests. Without clearing them the library and
        // program counts would depend on which tests ran before.
        GfxDeviceMetal::ClearFixedFunctionPrograms();
        // Interleaved layout: position of 3 floats at byte 0, normal of 3 at 12, coordinate of 2
        // at 24. That ends at 32, the stride given to the draw calls.
        m_Channels[kShaderChannelVertex] = { 0, 0, 0, 3 };
        m_Channels[kShaderChannelNormal] = { 0, 12, 0, 3 };
        m_Channels[kShaderChannelTexCoord0] = { 0, 24, 0, 2 };
        // No colour channel is bound. The normal must be, as the state test expects kFlagHasNormal
        // from these assigns.
        m_Assigns.Bind(kShaderChannelVertex, kVertexCompVertex);
        m_Assigns.Bind(kShaderChannelNormal, kVertexCompNormal);
        m_Assigns.Bind(kShaderChannelTexCoord0, kVertexCompTexCoord0);
        m_Buffer = m_Device->CreateVertexBuffer();
        // 3200 bytes are room for 100 vertices of 32 bytes. The data is null because the tests
        // look at recorded calls and not at pixels.
        m_Device->UpdateVertexBuffer(m_Buffer, kGfxBufferModeImmutable, kGfxBufferLabelDefault, 3200, nullptr, 0);
        m_Indices = m_Device->CreateIndexBuffer();
        m_Device->UpdateIndexBuffer(m_Indices, kGfxBufferModeImmutable, kGfxBufferLabelDefault, 600, nullptr, 0);
        m_Texture = Color(8, 8, 1, 0);
        // Registers the texture under the id that the stage data names, so it must happen before a
        // combiner with textureID 401 is set.
        TexturesMetal::AddCreatedTexture(401, m_Texture->texture.get());
    }
    // Undoes the registration and deletes the buffers first, because the base TearDown destroys
    // the surface behind m_Texture and the device itself.
    void TearDown() override
    {
        TexturesMetal::RemoveCreatedTexture(401);
        m_Device->DeleteVertexBuffer(m_Buffer);
        m_Device->DeleteIndexBuffer(m_Indices);
        MetalFrame::TearDown();
    }
    // Sets the whole fixed-function input and finishes by binding null programs, which sends the
    // next Draw down the fixed-function path. It leaves the blend state alone, so an alpha test
    // set beforehand survives the call.
    void SetFixedFunctionState()
    {
        const float white[4] = { 1, 1, 1, 1 };
        m_Device->SetFFLighting(true, false, 0);
        m_Device->SetFFMaterial(white, white, white, white, 0.5f);
        GfxVertexLight light;
        light.color = ColorRGBAf(0.8f, 0.6f, 0.4f, 1.0f);
        light.type = kLightDirectional;
        m_Device->SetLight(0, light);
        // The light object is reused, so light 1 differs from light 0 only in its type; 2 is the
        // point light.
        light.type = 2;
        m_Device->SetLight(1, light);
        // Disables from index 2 upwards and leaves two lights active.
        m_Device->DisableLights(2);
        GfxFogParams fog;
        fog.fogMode = 1;
        // Start equal to end would make a linear scale of 1 / (end - start) divide by zero. The
        // first device test expects zeros for the linear terms instead.
        fog.start = 10.0f;
        fog.end = 10.0f;
        // Linear fog makes no use of the density, but the exponential terms derived from it are
        // checked as well.
        fog.density = 0.5f;
        m_Device->EnableFFFog(fog);
        TexEnvData env = {};
        env.textureID = 401;
        env.texDim = kTexDim2D;
        const Vector4f scaleOffset(2, 2, 0.5f, 0.5f);
        const Vector4f color(1, 1, 1, 1);
        Vireshold::TextureBinding binding;
        binding.m_CombColor = EncodeModulate(kTexture, kPrevious, 1);
        binding.m_CombAlpha = binding.m_CombColor;
        TextureCombinersHandle handle = m_Device->CreateTextureCombiners(1, &binding, nullptr, false, false);
        m_Device->SetTextureCombinersThreadable(handle, &env, &scaleOffset, &color);
        // The handle goes before the draw; the tests still expect the stage's values to be in
        // force afterwards.
        m_Device->DeleteTextureCombiners(handle);
        GpuProgram* programs[kShaderTypeCount] = {};
        const GpuProgramParameters* params[kShaderTypeCount] = {};
        const uint8_t* values[kShaderTypeCount] = {};
        m_Device->SetShadersThreadable(programs, params, values);
    }
    // Six indices over four vertices: two triangles in a single range.
    void Draw()
    {
        VertexStreamSource stream = { m_Buffer, 32 };
        DrawBuffersRange range;
        range.indexCount = 6;
        range.vertexCount = 4;
        m_Device->DrawBuffers(m_Indices, &stream, 1, &range, 1, m_Device->GetVertexDeclaration(m_Channels), m_Assigns);
    }

    VertexChannelsInfo m_Channels;
    ChannelAssigns m_Assigns;
    VertexBuffer* m_Buffer = nullptr;
    IndexBuffer* m_Indices = nullptr;
    RenderSurfaceMetal* m_Texture = nullptr;
};
}

// Follows the program cache through three draws: a new state, the same state again, and one that
// changes only the fragment side.
TEST_F(MetalFixedFunction, APassWithoutProgramsCompilesOneLibraryOnceAndWritesItsValues)
{
    // The fixture leaves no command buffer open, so a frame has to be started before clearing or
    // drawing.
    metal::StartFrame(m_Color, m_Depth, 1);
    m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);
    SetFixedFunctionState();
    MTLClearLog();
    // Taken right before the draw, so the difference counts only what the draw itself compiles.
    const int compiled = MTLLibrariesCompiled();
    Draw();
    EXPECT_EQ(MTLLibrariesCompiled(), compiled + 1);
    const std::vector<std::string> libraries = MTLLogLinesWith("newLibraryWithSource:");
    ASSERT_EQ(libraries.size(), 1u);
    EXPECT_NE(libraries[0].find(" vertex ffpMtlVProgMain fragment ffpMtlFShaderMain -> "), std::string::npos)
        << libraries[0];
    EXPECT_EQ(MTLLogLinesWith("drawIndexedPrimitives:").size(), 1u);
    // One library yields two programs, vertex and fragment, which are counted separately.
    EXPECT_EQ(GfxDeviceMetal::FixedFunctionProgramCount(), 2u);

    // The values of the fixed-function built-ins: light colours halved, linear fog with start = end.
    const BuiltinShaderParamValues& builtins = m_Device->GetBuiltinParamValues();
    // Vectors 172 and 173 are the colours of lights 0 and 1: 0.8 * 0.5 = 0.4 in red and 0.6 * 0.5
    // = 0.3 in green.
    EXPECT_FLOAT_EQ(builtins.GetVectorParam(172).x, 0.4f);
    EXPECT_FLOAT_EQ(builtins.GetVectorParam(173).y, 0.3f);
    const Vector4f fog = builtins.GetVectorParam(171);
    // The factors move the exponentials to base 2 for exp2: 1.442695 is 1 / ln 2 and 1.2011224 is
    // its square root. So exp2(-fog.y * z) equals exp(-0.5 * z), and the squared form matches in
    // the same way.
    EXPECT_FLOAT_EQ(fog.x, 0.5f * 1.2011224f);
    EXPECT_FLOAT_EQ(fog.y, 0.5f * 1.442695f);
    EXPECT_EQ(fog.z, 0.0f);
    EXPECT_EQ(fog.w, 0.0f);
    EXPECT_EQ(builtins.GetVectorParam(160), Vector4f(2, 2, 0.5f, 0.5f));

    // The same state again compiles nothing; a state differing only in its alpha test compiles a fragment program.
    MTLClearLog();
    SetFixedFunctionState();
    Draw();
    EXPECT_EQ(MTLLibrariesCompiled(), compiled + 1);
    GfxBlendState alphaTested;
    alphaTested.alphaTest = kFuncGreater;
    m_Device->SetBlendState(m_Device->CreateBlendState(alphaTested), 0.5f);
    SetFixedFunctionState();
    Draw();
    EXPECT_EQ(MTLLibrariesCompiled(), compiled + 2);
    const std::vector<std::string> second = MTLLogLinesWith("newLibraryWithSource:");
    // The log was last cleared before the repeated draw, so this single line also shows that the
    // repeat compiled nothing.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].find(" fragment ffpMtlFShaderMain -> "), std::string::npos) << second[0];
    // The vertex program is found in the cache, so the new library holds a fragment function alone
    // and the program count rises by one, from 2 to 3.
    EXPECT_EQ(second[0].find("vertex ffpMtlVProgMain"), std::string::npos);
    EXPECT_EQ(GfxDeviceMetal::FixedFunctionProgramCount(), 3u);
}

// Reads the state through FillFFPState directly, which shows how device settings become the flags
// and nibbles that the text tests write by hand.
TEST_F(MetalFixedFunction, TheStateFollowsTheDeviceAndAnUnknownColourMaterialIsAnError)
{
    SetFixedFunctionState();
    ffp::State state;
    m_Device->FillFFPState(state, m_Assigns);
    EXPECT_EQ(state.flags & ffp::kFlagLighting, ffp::kFlagLighting);
    EXPECT_EQ(state.flags & ffp::kFlagHasNormal, ffp::kFlagHasNormal);
    EXPECT_EQ(state.lightCount, 2);
    // Light 0 is in the low nibble as 1, directional, and light 1 above it as 2, a point light.
    // The mixture is also why the all-directional flag must be clear.
    EXPECT_EQ(state.lightTypes, 0x21u);
    EXPECT_EQ(state.flags & ffp::kFlagAllLightsDirectional, 0);
    EXPECT_EQ(state.texUnitCount, 1);
    EXPECT_EQ(state.fogMode, 1);

    // The lightmap flag takes korva_LightmapST for the stage's scale-offset.
    metal::StartFrame(m_Color, m_Depth, 1);
    m_Device->GetBuiltinParamValues().SetVectorParam(kShaderVecLightmapST, Vector4f(0.25f, 0.25f, 0.1f, 0.2f));
    TexEnvData env = {};
    env.textureID = 401;
    env.texDim = kTexDim2D;
    const Vector4f scaleOffset(2, 2, 0.5f, 0.5f);
    const Vector4f color(1, 1, 1, 1);
    Vireshold::TextureBinding binding;
    // The call below still passes (2, 2, 0.5, 0.5), so if the flag were ignored the final
    // comparison would find those numbers.
    binding.m_UsesLightmapMatrix = true;
    TextureCombinersHandle handle = m_Device->CreateTextureCombiners(1, &binding, nullptr, false, false);
    m_Device->SetTextureCombinersThreadable(handle, &env, &scaleOffset, &color);
    m_Device->DeleteTextureCombiners(handle);
    Draw();
    EXPECT_EQ(m_Device->GetBuiltinParamValues().GetVectorParam(160), Vector4f(0.25f, 0.25f, 0.1f, 0.2f));

    LogCapture log;
    // 3 is a mode without support. Besides the error, both colour material flags must end up
    // clear, so the state falls back to plain material colours.
    m_Device->SetFFLighting(true, false, 3);
    m_Device->FillFFPState(state, m_Assigns);
    EXPECT_TRUE(log.HasError("Unsupported color material mode"));
    EXPECT_EQ(state.flags & (ffp::kFlagColorMaterialEmission | ffp::kFlagColorMaterialAmbientDiffuse), 0);
}

// Draws the same two passes in two frames. The first may create pipelines and depth states; the
// second must find everything already made.
TEST_F(MetalFixedFunction, AFrameOfAFixedFunctionAndAProgrammablePassAndItsRepeatCreatingNothing)
{
    GpuProgramMetal* vs = CreateMetalShaderVireshold(kVertexText);
    GpuProgramMetal* fs = CreateMetalShaderVireshold(kFragmentText);
    GpuProgramParameters vsParams;
    GpuProgramParameters fsParams;
    GpuProgramParameters::ConstantBuffer cb;
    cb.m_Size = 128;
    vsParams.GetConstantBuffers().push_back(cb);
    fsParams.GetConstantBuffers().push_back(cb);
    vsParams.GetBuiltinParams().mat[kShaderInstanceMatMVP].gpuIndex = 0;
    GfxRasterState raster;
    const DeviceRasterState* rasterState = m_Device->CreateRasterState(raster);
    // Taken once outside the loop, so the expected + 1 in both frames means that the second
    // compiled nothing. The pipeline and depth state baselines are taken per frame instead.
    const int compiled = MTLLibrariesCompiled();
    for (int frame = 0; frame < 2; ++frame)
    {
        metal::PrepareEndFrame();
        metal::StartFrame(m_Color, m_Depth, frame + 1);
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, kRed, 1.0f, 0);
        const int pipelines = MTLPipelinesCreated();
        const int depthStates = MTLDepthStencilStatesCreated();
        // A copy on purpose: the counters go on rising during the frame, and a reference would
        // follow them and make the differences zero.
        const GfxDeviceStats::DrawStats before = m_Device->GetFrameStats().GetDrawStats();
        MTLClearLog();

        // The fixed-function pass on the indexed mesh.
        m_Device->SetRasterState(rasterState);
        SetFixedFunctionState();
        Draw();
        // The programmable pass, two ranges of one base vertex.
        GpuProgram* programs[kShaderTypeCount] = { nullptr, vs, fs };
        const GpuProgramParameters* params[kShaderTypeCount] = { nullptr, &vsParams, &fsParams };
        const uint8_t* values[kShaderTypeCount] = {};
        m_Device->SetShadersThreadable(programs, params, values);
        VertexStreamSource stream = { m_Buffer, 32 };
        DrawBuffersRange ranges[2];
        ranges[0].indexCount = 6;
        ranges[1].indexCount = 3;
        // An offset in bytes, not an index count.
        ranges[1].firstIndexByte = 12;
        m_Device->DrawBuffers(m_Indices, &stream, 1, ranges, 2, m_Device->GetVertexDeclaration(m_Channels), m_Assigns);
        m_Device->PresentFrame();

        const std::vector<std::string> log = MTLLogLines();
        EXPECT_EQ(MTLLibrariesCompiled(), compiled + 1) << "the fixed-function library, in the first frame only";
        if (frame == 1)
        {
            EXPECT_EQ(MTLPipelinesCreated(), pipelines) << Joined(log);
            EXPECT_EQ(MTLDepthStencilStatesCreated(), depthStates);
        }
        EXPECT_EQ(MTLLogLinesWith("setRenderPipelineState:").size(), 2u) << "one pipeline a pass";
        EXPECT_EQ(MTLLogLinesWith("setCullMode:").size(), 1u) << "raster state sent once, when dirty";
        // Bound when set (a new id for the unit in the first frame only), and re-sent at the first draw after the
        // target change invalidated the state.
        const size_t textureBinds = frame == 0 ? 2u : 1u;
        EXPECT_EQ(MTLLogLinesWith("setFragmentTexture:atIndex: " + m_Texture->texture->objectID() + " 0").size(),
                  textureBinds);
        EXPECT_EQ(MTLLogLinesWith("setFragmentSamplerState:atIndex:").size(), textureBinds);
        EXPECT_EQ(MTLLogLinesWith("setVertexBuffer:offset:atIndex: " +
                                  static_cast<VertexBufferMetal*>(m_Buffer)->GetMetalBuffer()->objectID() + " 0 1")
                      .size(),
                  1u)
            << "bound once for both passes";
        // The last field of a logged line is the buffer index. Lines ending in " 0" are the
        // constant block, while the vertex stream ends in 1 and is left out.
        size_t constantBinds = 0;
        for (const std::string& line : MTLLogLinesWith("setVertexBuffer:offset:atIndex:"))
            constantBinds += line.substr(line.size() - 2) == " 0" ? 1 : 0;
        EXPECT_EQ(constantBinds, 2u) << "the constant block at index 0, per draw";
        EXPECT_EQ(MTLLogLinesWith("setFragmentBuffer:offset:atIndex:").size(), 2u) << "the constant block, per draw";
        const std::vector<std::string> draws = MTLLogLinesWith("drawIndexedPrimitives:");
        // One draw from the fixed-function pass and one per range of the programmable pass. Fatal
        // on failure, because draws[2] is read next.
        ASSERT_EQ(draws.size(), 3u);
        EXPECT_NE(draws[2].find(" 3 3 0 "), std::string::npos) << draws[2];
        const GfxDeviceStats::DrawStats& after = m_Device->GetFrameStats().GetDrawStats();
        EXPECT_EQ(after.calls - before.calls, 3);
        // Batches count DrawBuffers calls, so the two ranges are one batch but two draw calls.
        EXPECT_EQ(after.rangeCalls[GfxDeviceStats::kRangeBatches] - before.rangeCalls[GfxDeviceStats::kRangeBatches], 2);
        // Six indices make 2 triangles in each pass, and the range of three adds 1.
        EXPECT_EQ(after.rangeCalls[GfxDeviceStats::kRangeTriangles] - before.rangeCalls[GfxDeviceStats::kRangeTriangles],
                  2 + 2 + 1);
    }
    // The test owns the programs and deletes them while the device still exists, as TearDown runs
    // later.
    delete vs;
    delete fs;
}
