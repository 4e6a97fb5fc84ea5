// The fixed-function state's orderings and texture-use test, and the generated GLSL texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LogCapture.h"
#include "Runtime/GfxDevice/ffp/FFPState.h"
#include "Runtime/GfxDevice/ffp/ShaderGeneratorGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/TextureCombiner.h"

namespace
{
using namespace combiner;

// Zeroes the whole object, padding included, so a test sets just the fields it is about and no
// leftover stack bytes reach a comparison. This relies on State staying a plain struct that memset
// may fill.
ffp::State Blank()
{
    ffp::State s;
    std::memset(&s, 0, sizeof(s));
    return s;
}

bool Contains(const KorvaStr& text, const char* part)
{
    return text.find(part) != KorvaStr::npos;
}

// These tests switch capability flags in the global caps, so the fixture saves the caps before
// each test and puts them back after it.
class FfpGenerator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCaps = gGraphicsCaps;
        // The pointer aims into the global itself, so a test that writes gGraphicsCaps.gles also
        // changes what is read through the pointer.
        g_GraphicsCapsGLES = &gGraphicsCaps.gles;
    }
    void TearDown() override
    {
        g_GraphicsCapsGLES = nullptr;
        gGraphicsCaps = m_SavedCaps;
    }
    GraphicsCaps m_SavedCaps;
};

TEST(FfpState, OrderingsLookAtTheirOwnFieldsOnly)
{
    ffp::VertexStateCompare vertexLess;
    ffp::FragmentStateCompare fragmentLess;
    // Two states count as equal when neither orders before the other, which is how an ordered
    // container such as std::map matches its keys.
    auto vertexEqual = [&](const ffp::State& a, const ffp::State& b) { return !vertexLess(a, b) && !vertexLess(b, a); };
    auto fragmentEqual = [&](const ffp::State& a, const ffp::State& b) {
        return !fragmentLess(a, b) && !fragmentLess(b, a);
    };
    ffp::State a = Blank();
    a.texUnitCount = 1;
    a.colorCombiners[0] = kDefaultColorCombiner;
    a.alphaCombiners[0] = kDefaultAlphaCombiner;

    // Alpha test: the vertex program is shared, the fragment one is not.
    ffp::State b = a;
    b.alphaTest = 5;
    EXPECT_TRUE(vertexEqual(a, b));
    EXPECT_FALSE(fragmentEqual(a, b));
    EXPECT_TRUE(fragmentLess(a, b));

    // A combiner beyond the stage count plays no part.
    b = a;
    // Slots 2 and 3 lie past a stage count of 1. If they were compared, leftovers in unused slots
    // would split otherwise identical states.
    b.colorCombiners[2] = 0x12345678u;
    b.alphaCombiners[3] = 7;
    EXPECT_TRUE(vertexEqual(a, b));
    EXPECT_TRUE(fragmentEqual(a, b));

    // Lights and lighting flags: only the vertex side.
    b = a;
    b.flags = ffp::kFlagLighting;
    b.lightCount = 2;
    b.lightTypes = 0x12;
    EXPECT_FALSE(vertexEqual(a, b));
    EXPECT_TRUE(fragmentEqual(a, b));

    // Signed fields compare as unsigned: fog -1 orders after fog 3; the stage combiner decides last.
    b = a;
    // Read as unsigned, -1 is the largest value its type can hold, so 3 orders before it. A signed
    // comparison would put b first and fail both checks.
    b.fogMode = -1;
    ffp::State c = a;
    c.fogMode = 3;
    EXPECT_TRUE(vertexLess(c, b));
    EXPECT_TRUE(fragmentLess(c, b));
    b = a;
    // All else is equal, so the ordering must reach the alpha word of stage 0 to tell the two
    // apart.
    b.alphaCombiners[0] = kDefaultAlphaCombiner + 1;
    EXPECT_TRUE(vertexLess(a, b));
    EXPECT_FALSE(vertexLess(b, a));
    // The light-type word decides before the stage count.
    b = a;
    // The two fields pull in opposite directions: b has the larger lightTypes, 1 against 0, but
    // the smaller texUnitCount, 0 against 1. The fragment ordering does not look at lightTypes, so
    // there the stage count puts b first.
    b.texUnitCount = 0;
    b.lightTypes = 1;
    EXPECT_TRUE(vertexLess(a, b));
    EXPECT_TRUE(fragmentLess(b, a));
}

TEST(FfpState, TextureUseFollowsTheCombinerSources)
{
    // The second argument selects the source's alpha and the third takes one minus the source, as
    // (_glesTextureEnvColor0).a and (vec4(1.0) - v_color).a show in the generated text below.
    const uint32_t previous = MakeCombinerTerm(kSrcPrevious, false, false);
    const uint32_t texture = MakeCombinerTerm(kSrcTexture, false, false);
    const uint32_t textureAlpha = MakeCombinerTerm(kSrcTexture, true, false);
    const uint32_t constant = MakeCombinerTerm(kSrcConstant, false, false);
    const uint32_t primary = MakeCombinerTerm(kSrcPrimaryColor, false, false);
    // A texture term in either word is enough: the first row reads the texture through alpha
    // alone. In the last row the term is present in the word, but operation 3, held in the bits
    // from 8 up, is not a known one, so the term does not count.
    const struct
    {
        uint32_t color;
        uint32_t alpha;
        bool used;
    } cases[] = {
        { EncodeModulate(previous, constant, 1), EncodeReplace(textureAlpha, 1), true },
        { EncodeModulate(previous, constant, 1), EncodeReplace(primary, 1), false },
        { EncodeLerp(previous, primary, texture, 1), EncodeReplace(previous, 1), true },
        { EncodeMultiplyAdd(previous, texture, constant, 2), EncodeReplace(previous, 1), true },
        { EncodeAddOrSubtract(primary, texture, kOpSubtract, 4), EncodeReplace(previous, 1), true },
        // An unknown operation reads nothing.
        { (3u << 8) | texture << 16, EncodeReplace(previous, 1), false },
    };
    for (const auto& c : cases)
    {
        ffp::State s = Blank();
        s.texUnitCount = 2;
        s.colorCombiners[1] = c.color;
        s.alphaCombiners[1] = c.alpha;
        EXPECT_EQ(IsTextureUsed(s, 1), c.used) << std::hex << c.color;
        // Stage 0 still holds zero words, so a true here would mean that the wrong stage's words
        // were examined.
        EXPECT_FALSE(IsTextureUsed(s, 0));
    }
}

// Both programs are compared whole, so even a changed space or declaration order in the generator
// fails here. The varyings must agree between the two texts, since the fragment program reads what
// the vertex program writes.
TEST_F(FfpGenerator, GoldenTextsOfAnUnlitEs2State)
{
    gGraphicsCaps.gles.hasUniformBufferSkinning = false;
    ffp::State s = Blank();
    s.texUnitCount = 1;
    s.colorCombiners[0] = EncodeModulate(MakeCombinerTerm(kSrcTexture, false, false),
                                         MakeCombinerTerm(kSrcPrevious, false, false), 2);
    // Equal colour and alpha words give one .rgba statement; words that differ give separate .rgb
    // and .a statements, as in the ES 3 test.
    s.alphaCombiners[0] = s.colorCombiners[0];
    // Mode 1 is linear in gl_Position.z. The vertex program sets _glesFogVar.a to 1, which makes
    // the premultiplied fog alpha _glesFogColor.a * (1 - 1) = 0, so fog leaves the fragment's
    // alpha unchanged.
    s.fogMode = 1;
    s.alphaTest = 5;
    EXPECT_EQ(std::string(ffp::gles::BuildVProgSource(s, 200).c_str()),
              "    uniform highp mat4 glstate_matrix_mvp;\n"
              "attribute highp vec4 _glesVertex;\n"
              "attribute mediump vec3 _glesNormal;\n"
              "attribute lowp vec4 _glesColor;\n"
              "varying lowp vec4 v_color;\n"
              "uniform highp vec4 _glesFogParams;\n"
              "uniform lowp vec4 _glesFogColor;\n"
              "varying lowp vec4 _glesFogColorPreMul;\n"
              "varying lowp vec4 _glesFogVar;\n"
              "attribute mediump vec4 _glesMultiTexCoord0;\n"
              "uniform highp vec4 _glesTextureST0;\n"
              "varying mediump vec2 v_texCoord0;\n"
              "\nvoid main()\n"
              "{\n"
              "    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
              "    gl_PointSize = 1.0;\n"
              "    vec4 vertexColor = _glesColor;\n"
              "    v_texCoord0 = _glesMultiTexCoord0.xy * _glesTextureST0.xy + _glesTextureST0.zw;\n"
              "    _glesFogVar = vec4(clamp (_glesFogParams.z * gl_Position.z + _glesFogParams.w, 0.0, 1.0)); "
              "_glesFogVar.a = 1.0;\n"
              "    _glesFogColorPreMul = _glesFogColor * (vec4(1.0)-_glesFogVar);\n"
              "    v_color = vertexColor;\n"
              "}\n");
    // The emitted condition says when to discard, the opposite of when to keep: function 5 keeps
    // alpha above the reference and so discards on <=. It may follow the write to gl_FragColor
    // because a discarded fragment writes nothing.
    EXPECT_EQ(std::string(ffp::gles::BuildFShaderSource(s, 200).c_str()),
              "varying lowp vec4 v_color;\n"
              "uniform lowp float _glesAlphaTestReference;\n"
              "varying lowp vec4 _glesFogColorPreMul;\n"
              "varying lowp vec4 _glesFogVar;\n"
              "varying mediump vec2 v_texCoord0;\n"
              "uniform sampler2D u_sampler0;\n"
              "uniform lowp vec4 _glesTextureEnvColor0;\n"
              "\nvoid main()\n"
              "{\n"
              "    lowp vec4 color = v_color;\n"
              "    {\n"
              "        /* Combiner 0 */\n"
              "        lowp vec4 texture = texture2D(u_sampler0, v_texCoord0);\n"
              "        lowp vec4 prev = v_color;\n"
              "        color = (texture).rgba * (prev).rgba * float(2.0);\n"
              "    }\n"
              "    gl_FragColor = color * _glesFogVar + _glesFogColorPreMul;\n"
              "    if (color.a <=_glesAlphaTestReference)\n"
              "        discard;\n"
              "}\n");
}

TEST_F(FfpGenerator, GoldenTextsOfALitEs3StateWithTheTransformBlock)
{
    gGraphicsCaps.gles.hasUniformBufferSkinning = true;
    ffp::State s = Blank();
    // With kFlagNoVertexColor the uniform _glesFFColor takes the place of the _glesColor
    // attribute. The colour-material flag makes vertexColor stand in for the material's ambient
    // colour and diffuse alpha.
    s.flags = ffp::kFlagLighting | ffp::kFlagSeparateSpecular | ffp::kFlagNoVertexColor |
              ffp::kFlagColorMaterialAmbientDiffuse;
    s.lightCount = 1;
    s.lightTypes = 2; // point
    s.texUnitCount = 1;
    // Stage 0 becomes a cube map, which is looked up by a three-component direction, so the
    // coordinate passes through as .xyz without the _glesTextureST0 scale and offset of the 2D
    // case.
    s.texUnitCube = 1;
    // The generated mix has the first two operands swapped, since mix(x, y, a) is x * (1 - a) + y
    // * a. A constant alpha of 0.25 gives a quarter of the texture and three quarters of the
    // previous colour.
    s.colorCombiners[0] = EncodeLerp(MakeCombinerTerm(kSrcTexture, false, false),
                                     MakeCombinerTerm(kSrcPrevious, false, false),
                                     MakeCombinerTerm(kSrcConstant, true, false), 1);
    // The complement comes first, then the scale: a v_color.a of 0.9 gives (1 - 0.9) * 4 = 0.4.
    s.alphaCombiners[0] = EncodeReplace(MakeCombinerTerm(kSrcPrimaryColor, true, true), 4);
    s.fogMode = 3;
    const KorvaStr vs = ffp::gles::BuildVProgSource(s, 300);
    const std::string expectedHead = "#version 300 es\n"
                                     "uniform _ffTransform {\n"
                                     "     highp mat4 glstate_matrix_mvp;\n"
                                     "     highp mat4 glstate_matrix_modelview0;\n"
                                     "};\n"
                                     "in highp vec4 _glesVertex;\n"
                                     "in mediump vec3 _glesNormal;\n"
                                     "uniform lowp vec4 _glesFFColor;\n"
                                     "out lowp vec4 v_color;\n";
    EXPECT_EQ(std::string(vs.c_str()).substr(0, expectedHead.size()), expectedHead);
    const std::string expectedTail =
        "    highp vec4 eyePosition  = glstate_matrix_modelview0 * _glesVertex;\n"
        "    v_texCoord0 = _glesMultiTexCoord0.xyz;\n"
        "    float _patchFog = _glesFogParams.x * gl_Position.z;\n"
        "    _patchFog = _patchFog * _patchFog;\n"
        "    _glesFogVar = vec4(clamp (exp2(-_patchFog), 0.0, 1.0)); _glesFogVar.a = 1.0;\n"
        "    _glesFogColorPreMul = _glesFogColor * (vec4(1.0)-_glesFogVar);\n"
        "    vec3 color        = _glesFrontMaterial.emission.rgb + vertexColor.rgb * _glesLightModel.ambient.rgb;\n"
        "    vec3 eyeNormal    = normalize(_glesNormalMatrix * _glesNormal);\n"
        "    LightSourceParameters light0;\n"
        "    light0.diffuse = _glesLightColor0;\n"
        "    light0.position = korva_LightPosition0;\n"
        "    light0.spotDirection = korva_SpotDirection0.xyz;\n"
        "    light0.atten = korva_LightAtten0;\n"
        "    color += computePointLight(light0, eyePosition, eyeNormal, vertexColor);\n"
        "    float alpha = vertexColor.a;\n"
        "    v_color = vec4(color, alpha);\n"
        "}\n";
    // Sizes are unsigned, so a text shorter than the tail would wrap the subtraction below to a
    // huge offset and substr would throw.
    ASSERT_GE(vs.size(), expectedTail.size());
    EXPECT_EQ(std::string(vs.c_str()).substr(vs.size() - expectedTail.size()), expectedTail);
    EXPECT_TRUE(Contains(vs, "out highp vec3 v_texCoord0;\n"));
    EXPECT_TRUE(Contains(vs, "\t\tfloat HdotN = max(dot(eyeNormal, h), 0.0);\n"));
    EXPECT_TRUE(Contains(vs, "    vec3 color = NdotL * vertexColor.rgb * light.diffuse.rgb;\n"));
    // Light 7 is declared although lightCount is 1, so these declarations do not shrink to the
    // lights in use.
    EXPECT_TRUE(Contains(vs, "uniform vec4 _glesLightColor7;\nuniform vec4 korva_LightPosition7;\n"));

    const KorvaStr fs = ffp::gles::BuildFShaderSource(s, 300);
    // alphaTest is still 0 from Blank, so neither the reference uniform nor a discard appears.
    // GLSL ES 3.00 has no gl_FragColor, hence the declared output.
    EXPECT_EQ(std::string(fs.c_str()),
              "#version 300 es\n"
              "in lowp vec4 v_color;\n"
              "in lowp vec4 _glesFogColorPreMul;\n"
              "in lowp vec4 _glesFogVar;\n"
              "in highp vec3 v_texCoord0;\n"
              "uniform samplerCube u_sampler0;\n"
              "uniform lowp vec4 _glesTextureEnvColor0;\n"
              "out lowp vec4 _glesFragColor;\n"
              "\nvoid main()\n"
              "{\n"
              "    lowp vec4 color = v_color;\n"
              "    {\n"
              "        /* Combiner 0 */\n"
              "        lowp vec4 texture = texture(u_sampler0, v_texCoord0);\n"
              "        lowp vec4 prev = v_color;\n"
              "        color.rgb = mix((prev).rgb, (texture).rgb, (_glesTextureEnvColor0).a);\n"
              "        color.a = (vec4(1.0) - v_color).a * float(4.0);\n"
              "    }\n"
              "    _glesFragColor = color * _glesFogVar + _glesFogColorPreMul;\n"
              "}\n");
}

TEST_F(FfpGenerator, LightingAlphaAndCombinerEdgeCases)
{
    gGraphicsCaps.gles.hasUniformBufferSkinning = false;
    ffp::State s = Blank();
    s.flags = ffp::kFlagLighting | ffp::kFlagAllLightsDirectional;
    s.lightCount = 2;
    s.lightTypes = 0x11;
    KorvaStr vs = ffp::gles::BuildVProgSource(s, 200);
    EXPECT_FALSE(Contains(vs, "glstate_matrix_modelview0"));
    // The two spaces copy the generator's own spacing, seen in the lit ES 3 text; both must change
    // together, or this search no longer tests anything.
    EXPECT_FALSE(Contains(vs, "eyePosition  ="));
    EXPECT_TRUE(Contains(vs, "    color += computeDirLight(light1, eyeNormal, vertexColor);\n"));

    // Lighting with no lights: the material structures only; colour is emission plus ambient.
    s.lightCount = 0;
    s.lightTypes = 0;
    vs = ffp::gles::BuildVProgSource(s, 200);
    EXPECT_TRUE(Contains(vs, "uniform MaterialParameters _glesFrontMaterial;\n"));
    EXPECT_FALSE(Contains(vs, "LightSourceParameters"));
    EXPECT_FALSE(Contains(vs, "computeLighting"));
    EXPECT_FALSE(Contains(vs, "_glesNormalMatrix"));
    EXPECT_TRUE(Contains(vs, "    vec3 color        = _glesFrontMaterial.emission.rgb + "
                             "_glesFrontMaterial.ambient.rgb * _glesLightModel.ambient.rgb;\n"
                             "    float alpha = _glesFrontMaterial.diffuse.a;\n"));

    // Alpha 1 writes and discards; 0 and 8 have no reference.
    ffp::State a = Blank();
    a.alphaTest = 1;
    KorvaStr fs = ffp::gles::BuildFShaderSource(a, 200);
    // The searched text runs from the colour write to the closing brace, so a condition in front
    // of the discard would break the match.
    EXPECT_TRUE(Contains(fs, "    gl_FragColor = color;\n        discard;\n}\n"));
    for (int function : { 0, 8 })
    {
        a.alphaTest = (int8_t)function;
        fs = ffp::gles::BuildFShaderSource(a, 200);
        EXPECT_FALSE(Contains(fs, "_glesAlphaTestReference")) << function;
        EXPECT_FALSE(Contains(fs, "discard")) << function;
    }
    // Indexed by function - 2, each operator being the opposite of the comparison that keeps a
    // fragment: function 4 is at index 2 and discards on >, so it keeps <=.
    const char* const failing[] = { ">=", "!=", ">", "<=", "==", "<" };
    for (int function = 2; function <= 7; ++function)
    {
        a.alphaTest = (int8_t)function;
        fs = ffp::gles::BuildFShaderSource(a, 200);
        EXPECT_TRUE(Contains(fs, (std::string("    if (color.a ") + failing[function - 2] +
                                  "_glesAlphaTestReference)\n        discard;\n").c_str()))
            << function;
    }

    // A stage that ignores its texture still samples it; equal words give one statement, an unknown
    // operation a neutral value and the error.
    ffp::State c = Blank();
    c.texUnitCount = 2;
    c.colorCombiners[0] = c.alphaCombiners[0] = EncodeReplace(MakeCombinerTerm(kSrcPrimaryColor, false, false), 1);
    // The two words of this stage differ, so the neutral vec3(1.0) replaces only the rgb statement
    // and the alpha formula is still written.
    c.colorCombiners[1] = (3u << 8) | (1u << 24);
    c.alphaCombiners[1] = EncodeMultiplyAdd(MakeCombinerTerm(kSrcPrevious, false, false),
                                            MakeCombinerTerm(kSrcTexture, false, false),
                                            MakeCombinerTerm(kSrcConstant, false, true), 1);
    LogCapture log;
    fs = ffp::gles::BuildFShaderSource(c, 200);
    EXPECT_TRUE(Contains(fs, "        lowp vec4 texture = texture2D(u_sampler0, v_texCoord0);\n"
                             "        lowp vec4 prev = v_color;\n"
                             "        color = (v_color).rgba;\n    }\n"));
    // From the second stage on, prev is the running color and not v_color, which is what chains
    // the stages.
    EXPECT_TRUE(Contains(fs, "        lowp vec4 prev = color;\n"
                             "        color.rgb = vec3(1.0);\n"
                             "        color.a = ((prev).a * (texture).a + (vec4(1.0) - _glesTextureEnvColor1).a);\n"));
    EXPECT_TRUE(log.HasError("Error: Unknown combiner operation 3\n"));
}
}
