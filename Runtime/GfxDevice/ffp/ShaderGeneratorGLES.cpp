/*
 * Writes GLSL ES source for a fixed-function state and wraps the linked program. BuildVProgSource
 * emits transform, lighting, texture coordinates and fog factors; BuildFShaderSource emits the
 * texture combiners, the fog blend and the alpha test. The two texts meet through varyings and
 * must be built from matching states and the same version. FfpGpuProgramGLES then takes the shader
 * objects, links them, collects the parameters and binds the samplers. Its apply method makes the
 * program current before it uploads the built-in values.
 */
#include "Runtime/GfxDevice/ffp/ShaderGeneratorGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceAccessGLES.h"

#include <cstdio>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/ConstantBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/TextureCombiner.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
KorvaStr Num(int value)
{
    // The longest int, -2147483648, needs 12 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "%d", value);
    return KorvaStr(text);
}

const char* VectorName(int index)
{
    // An index without a name gives an empty string, so the result can be appended without a null
    // check.
    const char* name = GetBuiltinVectorParamName(index);
    return name != nullptr ? name : "";
}

// Only the spot and point functions take the eye position. kFlagAllLightsDirectional must agree
// with lightTypes: if it is set while a light has another type, main would pass an eyePosition it
// has not declared.
bool EyePositionNeeded(const ffp::State& state)
{
    return (state.flags & ffp::kFlagLighting) != 0 && state.lightCount > 0 &&
           (state.flags & ffp::kFlagAllLightsDirectional) == 0;
}

int StageCount(const ffp::State& state)
{
    // Caps the count at the size of the state's combiner arrays, so a count of 6 generates four
    // stages.
    return state.texUnitCount < ffp::kMaxStages ? state.texUnitCount : ffp::kMaxStages;
}

bool IsCubeStage(const ffp::State& state, int stage)
{
    return (state.texUnitCube >> stage) & 1;
}

enum Channels
{
    kChannelsAll,
    kChannelsColor,
    kChannelsAlpha
};

// Builds one combiner operand as text. Operands 2 and 3 invert the source, and 1 and 3 spread its
// alpha over the requested channels. Source 1 with operand 3 for colour gives (vec4(1.0) -
// texture).aaa. For the alpha channel the suffix is .a whatever the operand.
KorvaStr Argument(int source, int operand, Channels channels, int stage)
{
    KorvaStr text = "(";
    if (operand == 2 || operand == 3)
        text += "vec4(1.0) - ";
    switch (source)
    {
    case 0: text += "prev"; break;
    case 1: text += "texture"; break;
    case 2: text += "_glesTextureEnvColor" + Num(stage); break;
    case 3: text += "v_color"; break;
    default:
        // An unknown source is logged and replaced by white, which keeps the generated text valid.
        printf_console("Error: Unsupported combiner source %d\n", source);
        text += "vec4(1.0)";
        break;
    }
    text += ")";
    const bool alpha = operand == 1 || operand == 3;
    switch (channels)
    {
    case kChannelsAll: text += alpha ? ".aaaa" : ".rgba"; break;
    case kChannelsColor: text += alpha ? ".aaa" : ".rgb"; break;
    default: text += ".a"; break;
    }
    return text;
}

// Decodes one packed combiner word and returns a full assignment to color, or to its rgb or alpha
// part. Argument gives every operand the same width as the target, so both sides of the assignment
// agree.
KorvaStr CombinerStatement(uint32_t word, Channels channels, int stage)
{
    int operation = 0, scale = 1;
    int sources[3], operands[3];
    combiner::DecodeTextureCombinerDescriptor(word, operation, sources, operands, scale);
    KorvaStr text = "        color";
    text += channels == kChannelsAll ? "" : channels == kChannelsColor ? ".rgb" : ".a";
    text += " = ";
    auto A = [&](int k) { return Argument(sources[k], operands[k], channels, stage); };
    switch (operation)
    {
    case 0: text += A(0); break;
    case 1: text += A(0) + " * " + A(1); break;
    // Sums and differences are put in parentheses so that the scale appended below multiplies the
    // whole expression.
    case 2: text += "(" + A(0) + " + " + A(1) + ")"; break;
    case 4: text += "(" + A(0) + " - " + A(1) + ")"; break;
    case 5:
        // The weight is a single alpha value whatever the target's width. A weight of 1 gives the
        // first argument and 0 the second, because mix takes them in the opposite order.
        text += "mix(" + A(1) + ", " + A(0) + ", " + Argument(sources[2], operands[2], kChannelsAlpha, stage) + ")";
        break;
    case 8: text += "(" + A(0) + " * " + A(2) + " + " + A(1) + ")"; break;
    default:
        ErrorString(Format("Error: Unknown combiner operation %d\n", operation).c_str());
        // The fallback constant has the width of the target, so the assignment still compiles
        // after the error is logged.
        text += channels == kChannelsAll ? "vec4" : channels == kChannelsColor ? "vec3" : "float";
        text += "(1.0)";
        break;
    }
    // A scale of 2 appends " * float(2.0)"; a scale of 1 adds nothing.
    if (scale != 1)
        text += " * float(" + Num(scale) + ".0)";
    text += ";\n";
    return text;
}
}

namespace ffp
{
namespace gles
{
// Assembles the vertex shader in order: version, matrices, inputs and outputs, lighting helpers,
// then main. The names and types of its outputs must match the inputs that BuildFShaderSource
// declares under the same conditions, or linking fails.
KorvaStr BuildVProgSource(const State& state, int version)
{
    const bool modern = version >= 300;
    const char* in = modern ? "in " : "attribute ";
    const char* out = modern ? "out " : "varying ";
    const bool lighting = (state.flags & kFlagLighting) != 0;
    const bool eyePosition = EyePositionNeeded(state);
    const int stages = StageCount(state);
    KorvaStr s;

    // The version directive has to come before any other code. Without it GLSL ES assumes version
    // 1.00, which uses attribute and varying instead of in and out.
    if (modern)
        s += "#version " + Num(version) + " es\n";

    // With this capability the matrices sit in one uniform block, otherwise they are separate
    // uniforms. The names are the same either way, so main does not change. Blocks need GLSL ES
    // 3.00, so the capability must go with a version of at least 300.
    const bool block = CapsGLES().hasUniformBufferSkinning;
    const char* memberLead = block ? " " : "uniform ";
    if (block)
        s += KorvaStr("uniform ") + "_ffTransform" + " {\n";
    s += KorvaStr("    ") + memberLead + "highp mat4 " + "glstate_matrix_mvp" + ";\n";
    if (eyePosition)
        s += KorvaStr("    ") + memberLead + "highp mat4 " + "glstate_matrix_modelview0" + ";\n";
    if (block)
        s += "};\n";

    s += KorvaStr(in) + "highp vec4 _glesVertex;\n";
    s += KorvaStr(in) + "mediump vec3 _glesNormal;\n";
    // Without per-vertex colour a single uniform colour takes the attribute's place, and main
    // copies either one into vertexColor.
    if (state.flags & kFlagNoVertexColor)
        s += "uniform lowp vec4 _glesFFColor;\n";
    else
        s += KorvaStr(in) + "lowp vec4 _glesColor;\n";
    s += KorvaStr(out) + "lowp vec4 v_color;\n";
    if (state.fogMode > 0)
    {
        s += "uniform highp vec4 _glesFogParams;\n";
        s += "uniform lowp vec4 _glesFogColor;\n";
        s += KorvaStr(out) + "lowp vec4 _glesFogColorPreMul;\n";
        s += KorvaStr(out) + "lowp vec4 _glesFogVar;\n";
    }
    for (int i = 0; i < stages; ++i)
    {
        s += KorvaStr(in) + "mediump vec4 _glesMultiTexCoord" + Num(i) + ";\n";
        s += "uniform highp vec4 _glesTextureST" + Num(i) + ";\n";
        s += out;
        // Cube stages carry a three-component direction, others a two-component coordinate; the
        // fragment shader makes the same choice.
        s += (IsCubeStage(state, i) ? "highp vec3 v_texCoord" : "mediump vec2 v_texCoord") + Num(i) + ";\n";
    }

    // Sources of the lit colour.
    const char* emissionSource = (state.flags & kFlagColorMaterialEmission) ? "vertexColor" : "_glesFrontMaterial.emission";
    // These strings are pasted into the shader as expressions. The lighting functions take
    // vertexColor as a parameter because the diffuse source may name it, and a local variable of
    // main is not visible inside them.
    const bool ambientDiffuse = (state.flags & kFlagColorMaterialAmbientDiffuse) != 0;
    const char* ambientSource = ambientDiffuse ? "vertexColor" : "_glesFrontMaterial.ambient";
    const char* diffuseSource = ambientDiffuse ? "vertexColor" : "_glesFrontMaterial.diffuse";

    if (lighting)
    {
        s += "struct LightModelParameters {\n";
        s += "    vec4 ambient;\n";
        s += "};\n";
        s += "struct MaterialParameters {\n";
        s += "    vec4 emission;\n";
        s += "    vec4 ambient;\n";
        s += "    vec4 diffuse;\n";
        s += "    vec4 specular;\n";
        s += "    float shininess;\n";
        s += "};\n";
        s += "uniform LightModelParameters _glesLightModel;\n";
        s += "uniform MaterialParameters _glesFrontMaterial;\n";
        if (state.lightCount > 0)
        {
            s += "struct LightSourceParameters {\n";
            s += "    vec4 diffuse;\n";
            s += "    vec4 position;\n";
            s += "    vec3 spotDirection;\n";
            s += "    vec4 atten;\n";
            s += "};\n";
            s += KorvaStr("uniform vec4 ") + "glstate_lightmodel_ambient" + ";\n";
            // Uniforms for all eight lights are declared whatever the light count; main reads only
            // the active ones.
            for (int k = 0; k < kMaxLights; ++k)
            {
                // Index 172 + k is the halved colour that SetLightingBuiltins writes. Indices 8 +
                // k, 16 + k and 24 + k supply the position, spot direction and attenuation that
                // main copies into the light structs.
                s += KorvaStr("uniform vec4 ") + VectorName(172 + k) + ";\n";
                s += KorvaStr("uniform vec4 ") + VectorName(8 + k) + ";\n";
                s += KorvaStr("uniform vec4 ") + VectorName(16 + k) + ";\n";
                s += KorvaStr("uniform vec4 ") + VectorName(24 + k) + ";\n";
            }
            s += "uniform mat3 _glesNormalMatrix;\n";

            s += "\nvec3 direction(vec4 from, vec4 to)\n";
            s += "{\n";
            // Homogeneous difference, which covers both kinds of position. From (1, 2, 3, 1) to
            // (5, 2, 3, 1) it gives (4, 0, 0); a target with w = 0 and a source with w = 1 gives
            // the target's own xyz.
            s += "    return (to.xyz * from.w - from.xyz * to.w);\n";
            s += "}\n";

            s += "\nvec3 computeLighting(LightSourceParameters light, vec3 dirToLight, vec3 eyeNormal, vec4 vertexColor)\n";
            s += "{\n";
            s += "    float NdotL = max(dot(eyeNormal, dirToLight), 0.0);\n";
            s += KorvaStr("    vec3 color = NdotL * ") + diffuseSource + ".rgb * light.diffuse.rgb;\n";
            if (state.flags & kFlagSeparateSpecular)
            {
                s += "    if (NdotL > 0.0)\n";
                s += "    {\n";
                // The half vector uses a fixed viewer along +z in eye space, so no eye position is
                // needed. The NdotL test keeps highlights off surfaces that face away from the
                // light.
                s += "        vec3 h = normalize(dirToLight + vec3(0.0, 0.0, 1.0));\n";
                s += "\t\tfloat HdotN = max(dot(eyeNormal, h), 0.0);\n";
                s += "        color += pow(HdotN, _glesFrontMaterial.shininess) * _glesFrontMaterial.specular.rgb * light.diffuse.rgb;\n";
                s += "    }\n";
            }
            s += "    return color;\n";
            s += "}\n";

            s += "\nvec3 computeDirLight(LightSourceParameters light, vec3 eyeNormal, vec4 vertexColor)\n";
            s += "{\n";
            // The stored position is used directly as the direction to the light, without
            // normalising, so it must already have unit length.
            s += "    vec3 dirToLight = light.position.xyz;\n";
            s += "    return clamp(computeLighting(light, dirToLight, eyeNormal, vertexColor), 0.0, 1.0);\n";
            s += "}\n";

            // Shared by point and spot lights. The squared distance has to be taken before
            // dirToLight is normalised, since both the attenuation and the normalisation use it.
            // With atten.z = 0.25 at distance 2 the attenuation is 1 / (1 + 0.25 * 4) = 0.5.
            const char* const pointBody =
                "    vec3 dirToLight = direction(eyePosition, light.position);\n"
                "    float distSqr = dot(dirToLight, dirToLight);\n"
                "    float att = 1.0 / (1.0 + light.atten.z * distSqr);\n"
                "    dirToLight *= inversesqrt(distSqr);\n";
            s += "\nvec3 computePointLight(LightSourceParameters light, vec4 eyePosition, vec3 eyeNormal, vec4 vertexColor)\n";
            s += "{\n";
            s += pointBody;
            s += "    return clamp(att * computeLighting(light, dirToLight, eyeNormal, vertexColor), 0.0, 1.0);\n";
            s += "}\n";

            s += "\nvec3 computeSpotLight(LightSourceParameters light, vec4 eyePosition, vec3 eyeNormal, vec4 vertexColor)\n";
            s += "{\n";
            s += pointBody;
            s += "    float rho = max(dot(dirToLight, light.spotDirection), 0.0);\n";
            // Ramps the cone's edge on the cosine. With atten.x = 0.8 and atten.y = 10, a rho of
            // 0.85 gives 0.5, 0.9 and above give full light, and 0.8 and below give none. The dot
            // product is positive only if spotDirection points back towards the light.
            s += "    float spotAtt = (rho - light.atten.x) * light.atten.y;\n";
            s += "    spotAtt = clamp(spotAtt, 0.0, 1.0);\n";
            s += "    return clamp(att * spotAtt * computeLighting(light, dirToLight, eyeNormal, vertexColor), 0.0, 1.0);\n";
            s += "}\n";
        }
    }

    s += "\nvoid main()\n";
    s += "{\n";
    s += KorvaStr("    gl_Position = ") + "glstate_matrix_mvp" + " * _glesVertex;\n";
    s += "    gl_PointSize = 1.0;\n";
    s += (state.flags & kFlagNoVertexColor) ? "    vec4 vertexColor = _glesFFColor;\n" : "    vec4 vertexColor = _glesColor;\n";
    if (eyePosition)
        s += KorvaStr("    highp vec4 eyePosition  = ") + "glstate_matrix_modelview0" + " * _glesVertex;\n";
    for (int i = 0; i < stages; ++i)
    {
        s += "    v_texCoord" + Num(i) + " = _glesMultiTexCoord" + Num(i);
        if (IsCubeStage(state, i))
            s += ".xyz;\n";
        else
            s += ".xy * _glesTextureST" + Num(i) + ".xy + _glesTextureST" + Num(i) + ".zw;\n";
    }

    // The fog factor is 1 for no fog and 0 for full fog. Mode 3 squares the scaled depth before
    // exp2, mode 2 uses it directly and mode 1 is linear; FixedFunctionFogParams prepares the
    // matching x, y, z and w. In these modes alpha is forced to 1 after the factor is computed.
    switch (state.fogMode)
    {
    case 3:
        s += "    float _patchFog = _glesFogParams.x * gl_Position.z;\n";
        s += "    _patchFog = _patchFog * _patchFog;\n";
        s += "    _glesFogVar = vec4(clamp (exp2(-_patchFog), 0.0, 1.0)); _glesFogVar.a = 1.0;\n";
        break;
    case 2:
        s += "    float _patchFog = _glesFogParams.y * gl_Position.z;\n";
        s += "    _glesFogVar = vec4(clamp (exp2(-_patchFog), 0.0, 1.0)); _glesFogVar.a = 1.0;\n";
        break;
    case 1:
        s += "    _glesFogVar = vec4(clamp (_glesFogParams.z * gl_Position.z + _glesFogParams.w, 0.0, 1.0)); _glesFogVar.a = 1.0;\n";
        break;
    default:
        break;
    }
    if (state.fogMode >= 1 && state.fogMode <= 3)
        s += "    _glesFogColorPreMul = _glesFogColor * (vec4(1.0)-_glesFogVar);\n";

    if (lighting)
    {
        // Emission and ambient form the base colour, to which the light contributions are added
        // one by one.
        s += KorvaStr("    vec3 color        = ") + emissionSource + ".rgb + " + ambientSource + ".rgb * _glesLightModel.ambient.rgb;\n";
        if (state.lightCount > 0)
        {
            s += "    vec3 eyeNormal    = normalize(_glesNormalMatrix * _glesNormal);\n";
            const int lights = state.lightCount < kMaxLights ? state.lightCount : kMaxLights;
            for (int k = 0; k < lights; ++k)
            {
                const KorvaStr light = "light" + Num(k);
                s += "    LightSourceParameters " + light + ";\n";
                s += "    " + light + ".diffuse = " + VectorName(172 + k) + ";\n";
                s += "    " + light + ".position = " + VectorName(8 + k) + ";\n";
                s += "    " + light + ".spotDirection = " + VectorName(16 + k) + ".xyz;\n";
                s += "    " + light + ".atten = " + VectorName(24 + k) + ";\n";
                // Four bits per light: lightTypes 0x21 makes light 0 directional and light 1 a
                // point light. The largest shift is 28, for light 7, so eight lights fill the
                // 32-bit word.
                switch ((state.lightTypes >> (4 * k)) & 0xF)
                {
                case 0: s += "    color += computeSpotLight(" + light + ", eyePosition, eyeNormal, vertexColor);\n"; break;
                case 1: s += "    color += computeDirLight(" + light + ", eyeNormal, vertexColor);\n"; break;
                default: s += "    color += computePointLight(" + light + ", eyePosition, eyeNormal, vertexColor);\n"; break;
                }
            }
        }
        // Alpha comes from the diffuse source alone, so lights do not affect it.
        s += KorvaStr("    float alpha = ") + diffuseSource + ".a;\n";
        s += "    v_color = vec4(color, alpha);\n";
    }
    else
    {
        s += "    v_color = vertexColor;\n";
    }
    s += "}\n";
    return s;
}

// Assembles the fragment shader: colour starts as v_color, passes through the stages in order,
// gets fog and is then tested on alpha. Its version must equal the vertex shader's, as GLSL ES
// does not link mixed versions.
KorvaStr BuildFShaderSource(const State& state, int version)
{
    const bool modern = version >= 300;
    const char* in = modern ? "in " : "varying ";
    const int stages = StageCount(state);
    // Values 0 and 8 generate no test, so neither the reference uniform nor a discard is emitted
    // for them.
    const bool alphaTest = state.alphaTest != 0 && state.alphaTest != 8;
    KorvaStr s;

    if (modern)
        s += "#version " + Num(version) + " es\n";
    s += KorvaStr(in) + "lowp vec4 v_color;\n";
    if (alphaTest)
        s += "uniform lowp float _glesAlphaTestReference;\n";
    if (state.fogMode > 0)
    {
        s += KorvaStr(in) + "lowp vec4 _glesFogColorPreMul;\n";
        s += KorvaStr(in) + "lowp vec4 _glesFogVar;\n";
    }
    for (int i = 0; i < stages; ++i)
    {
        if (IsCubeStage(state, i))
        {
            s += KorvaStr(in) + "highp vec3 v_texCoord" + Num(i) + ";\n";
            s += "uniform samplerCube u_sampler" + Num(i) + ";\n";
        }
        else
        {
            s += KorvaStr(in) + "mediump vec2 v_texCoord" + Num(i) + ";\n";
            s += "uniform sampler2D u_sampler" + Num(i) + ";\n";
        }
        s += "uniform lowp vec4 _glesTextureEnvColor" + Num(i) + ";\n";
    }
    if (modern)
        s += "out lowp vec4 _glesFragColor;\n";
    const char* output = modern ? "_glesFragColor" : "gl_FragColor";

    s += "\nvoid main()\n";
    s += "{\n";
    s += "    lowp vec4 color = v_color;\n";
    for (int i = 0; i < stages; ++i)
    {
        // The braces give every stage its own texture and prev variables. In GLSL a variable comes
        // into scope after its initialiser, so the call can still use the built-in texture
        // function that the variable then hides.
        s += "    {\n        /* Combiner " + Num(i) + " */\n";
        const char* sample = modern ? "texture" : IsCubeStage(state, i) ? "textureCube" : "texture2D";
        s += KorvaStr("        lowp vec4 texture = ") + sample + "(u_sampler" + Num(i) + ", v_texCoord" + Num(i) + ");\n";
        s += KorvaStr("        lowp vec4 prev = ") + (i == 0 ? "v_color" : "color") + ";\n";
        // Identical words need one four-component assignment. Otherwise colour and alpha are
        // written separately; both read the copy in prev, so the first write does not disturb the
        // second.
        if (state.colorCombiners[i] == state.alphaCombiners[i])
        {
            s += CombinerStatement(state.colorCombiners[i], kChannelsAll, i);
        }
        else
        {
            s += CombinerStatement(state.colorCombiners[i], kChannelsColor, i);
            s += CombinerStatement(state.alphaCombiners[i], kChannelsAlpha, i);
        }
        s += "    }\n";
    }
    s += KorvaStr("    ") + output + (state.fogMode > 0 ? " = color * _glesFogVar + _glesFogColorPreMul;\n" : " = color;\n");
    if (alphaTest)
    {
        // Holds the opposite of the passing comparison, because the shader discards on failure.
        // Value 5 emits <=, so with a reference of 0.5 an alpha of 0.5 is dropped and 0.6 is kept.
        // Value 1 discards without comparing.
        const char* failing = nullptr;
        switch (state.alphaTest)
        {
        case 2: failing = ">="; break;
        case 3: failing = "!="; break;
        case 4: failing = ">"; break;
        case 5: failing = "<="; break;
        case 6: failing = "=="; break;
        case 7: failing = "<"; break;
        default: break;
        }
        if (state.alphaTest == 1)
        {
            s += "        discard;\n";
        }
        else if (failing != nullptr)
        {
            // Tests color.a, the combiners' result, rather than the fogged output written above.
            s += KorvaStr("    if (color.a ") + failing + "_glesAlphaTestReference)\n";
            s += "        discard;\n";
        }
    }
    s += "}\n";
    return s;
}
}
}

FfpGpuProgramGLES::FfpGpuProgramGLES(uint32_t vertexShader, uint32_t fragmentShader)
    : m_VertexShader(vertexShader), m_FragmentShader(fragmentShader)
{
    // Runs in the constructor body because Create fills m_Params and m_UniformCache, which must
    // already be constructed. It returns 0 when linking fails, and the other methods check for
    // that.
    m_Program = Create(vertexShader, fragmentShader);
    if (m_Program != 0 && CapsGLES().hasDebugLabel && gExtFuncGLES != nullptr && gExtFuncGLES->glLabelObjectEXT != nullptr)
        gExtFuncGLES->glLabelObjectEXT(GL_PROGRAM_OBJECT_EXT, m_Program, 0, "FFP emulation");
}

FfpGpuProgramGLES::~FfpGpuProgramGLES()
{
    if (m_Program != 0 && gCoreFuncGLES != nullptr)
    {
        // GL may hand out a deleted name again, so the device state must stop recording this one
        // as active. Otherwise a new program with the same number could be taken for the one
        // already in use.
        if (g_DeviceStateGLES != nullptr && g_DeviceStateGLES->activeProgram == m_Program)
            g_DeviceStateGLES->activeProgram = 0xFFFFFFFFu;
        GL().glDeleteProgram(m_Program);
    }
    m_UniformCache.Destroy();
}

uint32_t FfpGpuProgramGLES::Create(uint32_t vertexShader, uint32_t fragmentShader)
{
    const GLuint program = GL().glCreateProgram();
    const int maxAttributes = CapsGLES().maxAttributes;
    for (int i = 0; i < kGLSLESAttributeCount; ++i)
    {
        const int location = g_GLESVertexComponents[i];
        // Bindings take effect at the next link, so they come before glLinkProgram. Components
        // with a negative location or one beyond the device's limit are skipped.
        if (location >= 0 && location < maxAttributes)
            GL().glBindAttribLocation(program, location, g_GLSLESAttributes[i]);
    }
    GL().glAttachShader(program, vertexShader);
    GL().glAttachShader(program, fragmentShader);
    GL().glLinkProgram(program);
    GLint linked = GL_FALSE;
    GL().glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE)
    {
        gles::ParseGlslErrors(program, 0, nullptr);
        // The failed program is deleted here, after its errors are read, and 0 tells the caller
        // that nothing usable was made. The shader objects are not deleted.
        GL().glDeleteProgram(program);
        return 0;
    }
    // The program must be current before the sampler uniforms below are set, because glUniform1i
    // acts on the program in use.
    if (g_DeviceStateGLES != nullptr)
        gles::UseGLSLProgram(*g_DeviceStateGLES, program);
    else
        GL().glUseProgram(program);
    gles::FillParamsBaseGLES(program, m_Params, nullptr, false);
    for (int i = 0; i < 4; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof(name), "u_sampler%d", i);
        const GLint location = GL().glGetUniformLocation(program, name);
        // Sampler i reads texture unit i. This is set once, as uniform values stay with the
        // program; a location of -1 means the program has no such active uniform.
        if (location != -1)
            GL().glUniform1i(location, i);
    }
    if (IsGfxDevice())
    {
        // Passes the size of every constant buffer found in the program to the device, under the
        // buffer's name index.
        for (const GpuProgramParameters::ConstantBuffer& cb : m_Params.GetConstantBuffers())
            GetRealGfxDevice().SetConstantBufferInfo(cb.m_Name.index, cb.m_Size);
    }
    m_Params.MakeReady();
    // The cache is built from m_Params, so this comes after the parameters are filled and made
    // ready.
    m_UniformCache.Create(&m_Params, -1, -1);
    return program;
}

void FfpGpuProgramGLES::ApplyGpuProgramGLES(const BuiltinShaderParamValues& builtins, ConstantBuffersGLES& constantBuffers)
{
    // A program that failed to link is skipped, leaving the current program and its uniforms as
    // they were.
    if (m_Program == 0)
        return;
    if (g_DeviceStateGLES != nullptr)
        gles::UseGLSLProgram(*g_DeviceStateGLES, m_Program);
    else
        GL().glUseProgram(m_Program);
    // Earlier buffer binds are reset before the new program's values are applied, and only where
    // uniform buffers exist.
    if (CapsGLES().hasUniformBuffers)
        constantBuffers.ResetBinds();
    gles::ApplyValuesBaseGLES(m_UniformCache, m_Params, &builtins, nullptr);
}
