/*
 * Generates the shader texts for two deferred ways of lighting and for one depth-and-normals pass,
 * and puts the two lighting shaders into a file of the build. The GLSL bodies are string pieces:
 * LightingProgram joins them into one subprogram per dialect and keyword set, LightPass joins the
 * light variants into a pass, and the text getters wrap passes in a shader. BuildRenderPathShaders
 * produces the objects and points the graphics settings at them. Sampler names in the texture
 * lists must match the uniforms in the GLSL.
 */
#include "Tools/DataBuilder/RenderPathShaders.h"

#include <vector>

#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/ShaderProgramText.h"

const char kPrePassLightingShaderName[] = "Hidden/Internal-PrePassLighting";
const char kDeferredShadingShaderName[] = "Hidden/Internal-DeferredShading";

namespace
{
// The stage bodies are written once, with attribute, varying, texture2D and gl_FragColor; these
// openings are put before them in ES 3.0 programs only.
const char kLightingES3Vertex[] = KORVA_ES3_VERTEX_PROLOGUE;
const char kLightingES3Fragment[] = KORVA_ES3_SHADOW_FRAGMENT_PROLOGUE;
// ES 2.0 compares in hardware only through the shadow-sampler extension.
const char kLightingES2ShadowFragment[] = "#extension GL_EXT_shadow_samplers : enable\n";

// The ray from the camera to the volume's vertex in world space; a quad's corner rays come in its normals, in
// camera space.
const char kLightVolumeVertex[] =
    "attribute highp vec4 _glesVertex;\n"
    "attribute highp vec3 _glesNormal;\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "uniform highp mat4 _Object2World;\n"
    "uniform highp mat4 _CameraToWorld;\n"
    "uniform highp vec4 _WorldSpaceCameraPos;\n"
    "uniform highp float _LightAsQuad;\n"
    "varying highp vec4 screen;\n"
    "varying highp vec3 ray;\n"
    "void main() {\n"
    "    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "    screen = gl_Position;\n"
    "    highp vec3 volumeRay = (_Object2World * _glesVertex).xyz - _WorldSpaceCameraPos.xyz;\n"
    "    highp vec3 quadRay = (_CameraToWorld * vec4(_glesNormal, 0.0)).xyz;\n"
    "    ray = mix(volumeRay, quadRay, _LightAsQuad);\n"
    "}\n";

// The light reaching a pixel of normal n: the position along the ray at the depth buffer's distance, then the
// light's direction and attenuation as the lit shader's additive pass computes them.
const char kLightFunction[] =
    "uniform highp sampler2D _CameraNormalsTexture;\n"
    "uniform highp sampler2D _CameraDepthTexture;\n"
    "uniform highp sampler2D _LightTextureB0;\n"
    "uniform highp sampler2D _LightTexture0;\n"
    "uniform highp vec4 _LightPos;\n"
    "uniform highp vec4 _LightDir;\n"
    "uniform highp vec4 _LightColor;\n"
    "uniform highp vec4 _ZBufferParams;\n"
    "uniform highp vec4 _WorldSpaceCameraPos;\n"
    "uniform highp mat4 _CameraToWorld;\n"
    "uniform highp mat4 _LightMatrix0;\n"
    "varying highp vec4 screen;\n"
    "varying highp vec3 ray;\n"
    // Shadows: a directional light's were collected in screen space; a spot light's map is read at the pixel's
    // light-space depth, through a comparison sampler where there is one.
    "#if defined(SHADOWS_SCREEN)\n"
    "uniform highp sampler2D _ShadowMapTexture;\n"
    "#elif defined(SHADOWS_DEPTH)\n"
    "uniform highp vec4 _LightShadowData;\n"
    "uniform highp mat4 _World2Shadow;\n"
    KORVA_SHADOW_LIT
    "highp float ShadowAttenuation(highp vec3 world) {\n"
    "    highp vec4 coord = _World2Shadow * vec4(world, 1.0);\n"
    "    highp float lit = ShadowLit(coord.xyz / coord.w);\n"
    "    return _LightShadowData.x + lit * (1.0 - _LightShadowData.x);\n"
    "}\n"
    "#endif\n"
    "highp vec2 ScreenUV() { return screen.xy / screen.w * 0.5 + 0.5; }\n"
    "highp vec3 LightAt(highp vec2 uv) {\n"
    "    highp vec3 n = normalize(texture2D(_CameraNormalsTexture, uv).xyz * 2.0 - 1.0);\n"
    "#ifdef DIRECTIONAL\n"
    "    highp vec3 toLight = -_LightDir.xyz;\n"
    "    highp float atten = 1.0;\n"
    "#ifdef SHADOWS_SCREEN\n"
    "    atten *= texture2D(_ShadowMapTexture, uv).r;\n"
    "#endif\n"
    "#else\n"
    "    highp float depth = texture2D(_CameraDepthTexture, uv).r;\n"
    "    highp float eye = 1.0 / (_ZBufferParams.z * depth + _ZBufferParams.w);\n"
    "    highp vec3 forward = (_CameraToWorld * vec4(0.0, 0.0, 1.0, 0.0)).xyz;\n"
    "    highp vec3 world = _WorldSpaceCameraPos.xyz + ray * (eye / dot(ray, forward));\n"
    "    highp vec3 offset = _LightPos.xyz - world;\n"
    "    highp float distanceSq = max(dot(offset, offset), 1e-8);\n"
    "    highp vec3 toLight = offset * inversesqrt(distanceSq);\n"
    "#ifdef SPOT\n"
    // As the forward spot pass: the cookie alone.
    "    highp vec4 lightCoord = _LightMatrix0 * vec4(world, 1.0);\n"
    "    highp float atten = lightCoord.w > 0.0 ? texture2D(_LightTexture0, lightCoord.xy / lightCoord.w).a : 0.0;\n"
    "#ifdef SHADOWS_DEPTH\n"
    "    atten *= ShadowAttenuation(world);\n"
    "#endif\n"
    "#else\n"
    "    highp float atten = texture2D(_LightTextureB0, vec2(distanceSq * _LightPos.w)).a;\n"
    "#endif\n"
    "#endif\n"
    "    return _LightColor.rgb * (max(0.0, dot(n, toLight)) * atten);\n"
    "}\n";

// Low dynamic range stores each light as exp2(-light), so multiplying into the target adds up the
// lights: 1 and 2 give 0.5 * 0.25 = 0.125, which is exp2(-3). A pixel that gets no light writes 1
// and changes nothing. The alpha of 1 there, and of 0 where lights are added, leaves the target's
// alpha as it was.
const char kPrePassLightFragment[] = "void main() {\n"
                                     "    highp vec3 light = LightAt(ScreenUV());\n"
                                     "#ifdef KORVA_HDR_PASS\n"
                                     "    gl_FragColor = vec4(light, 0.0);\n"
                                     "#else\n"
                                     "    gl_FragColor = vec4(exp2(-light), 1.0);\n"
                                     "#endif\n"
                                     "}\n";

// Low dynamic range: the emission target holds exp2(-k light) with k = 2, each light multiplied in. A rounding of the
// 8-bit value v costs 0.5 / (k ln 2 v) output steps; two lights round three times (each output, the product), near
// full light at most about 2.9 steps with k = 2 against 3.5 with k = 1.
#define KORVA_DEFERRED_LDR_SCALE "#define KORVA_LDR_LIGHT_SCALE 2.0\n"
// The albedo goes in here, light by light, so the final pass must not apply it to the lights
// again. The pass takes its source factor from _SrcBlend too, which keeps the encoding in step
// with the blending. A light of 0.5 is stored as exp2(-1) = 0.5, and the final pass gets back 1 /
// 2 = 0.5.
const char kDeferredLightFragment[] = KORVA_DEFERRED_LDR_SCALE
                                      "uniform highp sampler2D _CameraGBufferTexture0;\n"
                                      "uniform highp float _SrcBlend;\n"
                                      "void main() {\n"
                                      "    highp vec2 uv = ScreenUV();\n"
                                      "    highp vec3 light = texture2D(_CameraGBufferTexture0, uv).rgb * LightAt(uv);\n"
                                      // Multiplied in (destination colour) in low dynamic range.
                                      "    highp vec3 encoded = exp2(-KORVA_LDR_LIGHT_SCALE * light);\n"
                                      "    gl_FragColor = _SrcBlend == 2.0 ? vec4(encoded, 1.0) : vec4(light, 0.0);\n"
                                      "}\n";

// The full-screen quad of a blit: texture coordinates in the first set.
const char kBlitVertex[] = "attribute highp vec4 _glesVertex;\n"
                           "attribute highp vec4 _glesMultiTexCoord0;\n"
                           "uniform highp mat4 glstate_matrix_mvp;\n"
                           "varying highp vec2 uv;\n"
                           "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = _glesMultiTexCoord0.xy; }\n";

// The lights' sum back from exp2(-2 light), plus the albedo under the flat ambient.
const char kDeferredFinalFragment[] =
    KORVA_DEFERRED_LDR_SCALE
    "uniform highp sampler2D _LightBuffer;\n"
    "uniform highp sampler2D _CameraGBufferTexture0;\n"
    "uniform highp vec4 korva_Ambient;\n"
    "varying highp vec2 uv;\n"
    "void main() {\n"
    "    highp vec3 light = -log2(max(texture2D(_LightBuffer, uv).rgb, vec3(1.0 / 1024.0)));\n"
    "    light /= KORVA_LDR_LIGHT_SCALE;\n"
    "    gl_FragColor = vec4(texture2D(_CameraGBufferTexture0, uv).rgb * korva_Ambient.rgb + light, 1.0);\n"
    "}\n";
#undef KORVA_DEFERRED_LDR_SCALE

// A sampler's name in the GLSL and its texture unit. The name is a borrowed pointer; the lists
// here use string literals.
struct TextureBinding
{
    const char* name;
    int unit;
};

// Writes one SubProgram block: keywords, vertex bindings and texture slots, then the quoted source
// with a VERTEX and a FRAGMENT section. Null for the keyword or the defines means none. Between
// the dialects only the tag, the header and the prologues differ.
std::string LightingProgram(bool es3, const char* keyword, const char* defines, const char* vertex,
                            const char* fragmentHead, const char* fragment, const std::vector<TextureBinding>& textures,
                            bool normals)
{
    std::string text = es3 ? "                SubProgram \"gles3 \" {\n" : "                SubProgram \"gles \" {\n";
    // The keywords, space-separated.
    std::vector<std::string> words;
    for (const char* c = keyword != nullptr ? keyword : ""; *c != '\0'; ++c)
    {
        if (*c == ' ')
            continue;
        // A word starts at the first character or after a space, so several spaces in a row make
        // no empty word. The first test also keeps c[-1] from reading before the string.
        if (c == keyword || c[-1] == ' ')
            words.emplace_back();
        words.back() += *c;
    }
    if (!words.empty())
    {
        text += "                    Keywords {";
        for (const std::string& word : words)
            text += " \"" + word + "\"";
        text += " }\n";
    }
    text += "                    Bind \"vertex\" Vertex\n";
    // Light volumes need the normal, which carries the corner rays of a quad; blits need a texture
    // coordinate. The vertex body passed in must declare the matching attribute.
    text += normals ? "                    Bind \"normal\" Normal\n" : "                    Bind \"texcoord\" TexCoord0\n";
    for (const TextureBinding& binding : textures)
        text += "                    SetTexture " + std::to_string(binding.unit) + " [" + binding.name + "] 2D " +
                std::to_string(binding.unit) + "\n";
    std::string define = defines != nullptr ? defines : "";
    bool native = false;
    // The GLSL sees the keywords through these defines, which go into both stages: "SPOT
    // SHADOWS_DEPTH" adds two lines after the defines passed in.
    for (const std::string& word : words)
    {
        define += "#define " + word + "\n";
        native = native || word == "SHADOWS_NATIVE";
    }
    std::string program = es3 ? "!!GLES3" : "!!GLES";
    program += "#ifdef VERTEX\n";
    if (es3)
        program += kLightingES3Vertex;
    program += define + vertex + "#endif\n#ifdef FRAGMENT\n";
    // ES 3.0 has shadow samplers in the language, so its prologue is the same for each variant. In
    // ES 2.0 the extension line is added only with SHADOWS_NATIVE, and it must come before any
    // GLSL declaration, hence ahead of the fragment head.
    if (es3)
        program += kLightingES3Fragment;
    else if (native)
        program += kLightingES2ShadowFragment;
    program += define + fragmentHead + fragment + "#endif\n";
    text += QuotedSubProgramEnd(program);
    return text;
}

const char kProgramTail[] = KORVA_PASS_PROGRAMS_END;

// One light pass: a variant per light type.
std::string LightPass(const char* state, const char* defines, const char* fragment,
                      const std::vector<TextureBinding>& textures)
{
    // For point and spot lights LightAt scales the interpolated ray until its part along the view
    // direction equals the eye depth: with eye depth 10 and dot(ray, forward) = 2 the ray is
    // stretched 5 times, then added to the camera position. The ray therefore needs no
    // normalising, be it from a volume or a quad. Directional lights need no position and skip
    // this.
    std::string text = std::string("        Pass {\n") + state + "            Program \"vp\" {\n";
    // Seven keyword sets in two dialects make 14 subprograms per pass. A set with neither
    // DIRECTIONAL nor SPOT falls into the point light's branch of LightAt, so a new light type
    // needs a branch there as well.
    for (bool es3 : {false, true})
        for (const char* keyword : {"POINT", "DIRECTIONAL", "SPOT", "DIRECTIONAL SHADOWS_SCREEN",
                                    "DIRECTIONAL SHADOWS_SCREEN SHADOWS_NATIVE", "SPOT SHADOWS_DEPTH",
                                    "SPOT SHADOWS_DEPTH SHADOWS_NATIVE"})
            text += LightingProgram(es3, keyword, defines, kLightVolumeVertex, kLightFunction, fragment, textures,
                                    true);
    return text + kProgramTail;
}

// Built on the first call and shared by reference, so a caller that needs more textures extends a
// copy. Unit 4 is left free here; the deferred shader puts its G-buffer texture there.
const std::vector<TextureBinding>& PrePassTextures()
{
    static const std::vector<TextureBinding> textures = {
        {"_CameraNormalsTexture", 0}, {"_CameraDepthTexture", 1}, {"_LightTextureB0", 2}, {"_LightTexture0", 3},
        {"_ShadowMapTexture", 5}};
    return textures;
}

// Depth is split so that x + y / 255 gives it back: 0.5 becomes fract(127.5) = 0.5 in y and 0.5 -
// 0.5 / 255 = 127 / 255 in x, a value an 8-bit channel holds exactly. The limit of 0.999 keeps a
// depth of 1 from wrapping to 0 in fract. A normal that is (0, 0, 1) after the z flip packs to
// (0.5, 0.5).
const char kCombineFragment[] =
    "uniform highp sampler2D _CameraNormalsTexture;\n"
    "uniform highp sampler2D _CameraDepthTexture;\n"
    "uniform highp vec4 _ZBufferParams;\n"
    "uniform highp mat4 _WorldToCamera;\n"
    "varying highp vec2 uv;\n"
    "void main() {\n"
    "    highp vec3 n = normalize(texture2D(_CameraNormalsTexture, uv).xyz * 2.0 - 1.0);\n"
    "    n = (_WorldToCamera * vec4(n, 0.0)).xyz;\n"
    "    n.z = -n.z;\n"
    // The view normal by stereographic projection, the linear depth in two bytes.
    "    highp vec2 packed = n.xy / (n.z + 1.0) / 1.7777 * 0.5 + 0.5;\n"
    "    highp float depth = 1.0 / (_ZBufferParams.x * texture2D(_CameraDepthTexture, uv).r + _ZBufferParams.y);\n"
    "    highp vec2 bytes = fract(vec2(1.0, 255.0) * min(depth, 0.999));\n"
    "    bytes.x -= bytes.y / 255.0;\n"
    "    gl_FragColor = vec4(packed, bytes);\n"
    "}\n";

// No keywords, so one subprogram per dialect. ZTest Always and ZWrite Off let the quad draw
// whatever the depth buffer holds and leave it unchanged.
std::string CombineText()
{
    std::string text = "Shader \"Hidden/Internal-CombineDepthNormals\" {\n"
                       "    SubShader {\n"
                       "        Pass {\n"
                       "            ZTest Always Cull Off ZWrite Off Fog { Mode Off }\n"
                       "            Program \"vp\" {\n";
    for (bool es3 : {false, true})
        text += LightingProgram(es3, nullptr, nullptr, kBlitVertex, "", kCombineFragment,
                                {{"_CameraNormalsTexture", 0}, {"_CameraDepthTexture", 1}}, false);
    text += kProgramTail;
    text += "    }\n    Fallback Off\n}\n";
    return text;
}

Shader* ProduceShader(BuiltFile& file, const char* name, const std::string& text)
{
    Shader* shader = file.Produce<Shader>();
    if (shader == nullptr)
    {
        ErrorString((std::string("The shader ") + name + " cannot be produced").c_str());
        return nullptr;
    }
    shader->SetName(name);
    shader->SetScriptDontDirty(KorvaStr(text.c_str(), text.size()));
    return shader;
}
}

// Two passes from one fragment body: the first multiplies exp2(-light) into the target, the second
// defines KORVA_HDR_PASS and adds the light itself. The sums come out right only if the target
// starts at 1 for the first and at 0 for the second.
std::string GetPrePassLightingShaderText()
{
    std::string text = std::string("Shader \"") + kPrePassLightingShaderName + "\" {\n"
                       "    Properties { _LightTexture0 (\"Cookie\", 2D) = \"white\" {}\n"
                       "        _LightTextureB0 (\"Attenuation\", 2D) = \"white\" {} }\n"
                       "    SubShader {\n";
    text += LightPass("            ZWrite Off Fog { Mode Off } Blend DstColor Zero\n", nullptr,
                      kPrePassLightFragment, PrePassTextures());
    text += LightPass("            ZWrite Off Fog { Mode Off } Blend One One\n", "#define KORVA_HDR_PASS\n",
                      kPrePassLightFragment, PrePassTextures());
    text += "    }\n    Fallback Off\n}\n";
    return text;
}

// One light pass serves both ranges, as its blend factors are properties; the defaults of 1 and 1
// add. Reference and read mask of the final pass are the same property, so with 128 only that bit
// counts: a stencil value of 130 passes, 3 does not.
std::string GetDeferredShadingShaderText()
{
    std::string text = std::string("Shader \"") + kDeferredShadingShaderName + "\" {\n"
                       "    Properties { _LightTexture0 (\"Cookie\", 2D) = \"white\" {}\n"
                       "        _LightTextureB0 (\"Attenuation\", 2D) = \"white\" {}\n"
                       "        _SrcBlend (\"Source blend\", Float) = 1 _DstBlend (\"Destination blend\", Float) = 1\n"
                       "        _StencilNonBackground (\"Stencil\", Float) = 128 }\n"
                       "    SubShader {\n";
    std::vector<TextureBinding> textures = PrePassTextures();
    textures.push_back({"_CameraGBufferTexture0", 4});
    text += LightPass("            ZWrite Off Fog { Mode Off } Blend [_SrcBlend] [_DstBlend]\n", nullptr,
                      kDeferredLightFragment, textures);
    // The final pass draws only where an object marked the stencil.
    text += "        Pass {\n"
            "            ZTest Always Cull Off ZWrite Off Fog { Mode Off }\n"
            "            Stencil { Ref [_StencilNonBackground] ReadMask [_StencilNonBackground] Comp Equal }\n"
            "            Program \"vp\" {\n";
    // The final fragment raises the stored value to at least 1 / 1024 before the logarithm, which
    // avoids log2(0); a channel therefore reads back as at most 10 / 2 = 5.
    for (bool es3 : {false, true})
        text += LightingProgram(es3, nullptr, nullptr, kBlitVertex, "", kDeferredFinalFragment,
                                {{"_LightBuffer", 0}, {"_CameraGBufferTexture0", 1}}, false);
    text += kProgramTail;
    text += "    }\n    Fallback Off\n}\n";
    return text;
}

// The text is built on the first call and kept in a static string, so the returned pointer stays
// valid after the call.
const char* GetCombineDepthNormalsShaderText()
{
    static const std::string text = CombineText();
    return text.c_str();
}

bool BuildRenderPathShaders(BuiltFile& file, GraphicsSettings& settings)
{
    // Both are produced before the check, so each failure is logged, and the settings change only
    // when both exist. The combine shader is not produced here; callers get its text.
    Shader* prePass = ProduceShader(file, kPrePassLightingShaderName, GetPrePassLightingShaderText());
    Shader* deferred = ProduceShader(file, kDeferredShadingShaderName, GetDeferredShadingShaderText());
    if (prePass == nullptr || deferred == nullptr)
        return false;
    settings.GetLegacyDeferred().m_Shader = PPtr<Shader>(prePass);
    settings.GetDeferred().m_Shader = PPtr<Shader>(deferred);
    return true;
}

