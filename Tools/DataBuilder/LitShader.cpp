/*
 * Assembles the source text of the build's opaque one-colour shader and loads it into a Shader
 * object. GetLitShaderText lays out the passes; Pass writes one sub-program for each pairing of
 * dialect and keyword set, and SubProgram joins prologue, defines, shared inputs and the two stage
 * bodies into one quoted program. Keywords also become #defines, so one GLSL body serves several
 * variants. The pieces are only joined as text here: a uniform, varying or define renamed in one
 * string must be renamed in each string that uses it.
 */
#include "Tools/DataBuilder/LitShader.h"

#include <vector>

#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Shaders/Shader.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/ShaderProgramText.h"

const char kLitShaderName[] = "Korva/Lit";

namespace
{
// Programs are written once in the OpenGL ES 2.0 dialect; the 3.0 variants rename the few words that differ.
const char kES3VertexPrologue[] = KORVA_ES3_VERTEX_PROLOGUE;
const char kES3FragmentPrologue[] = KORVA_ES3_SHADOW_FRAGMENT_PROLOGUE;
// For fragments that write korva_FragData0 to korva_FragData3. SubProgram declares those four
// outputs itself straight after this prologue.
const char kES3GBufferPrologue[] = KORVA_ES3_FRAGMENT_RENAMES;
// ES 2.0 compares in hardware only through the shadow-sampler extension.
const char kES2ShadowPrologue[] = "#extension GL_EXT_shadow_samplers : enable\n";

// Put in front of each vertex body, so the bodies use these names without declaring them again.
// WorldNormal multiplies the row vector from the left, which applies the transpose of
// _World2Object, and w = 0 drops the translation. For an object scaled by 2 along x, the normal
// (0.707, 0.707, 0) becomes (0.354, 0.707, 0) and normalises to (0.447, 0.894, 0).
const char kVertexInputs[] = "attribute highp vec4 _glesVertex;\n"
                             "attribute highp vec3 _glesNormal;\n"
                             "uniform highp mat4 glstate_matrix_mvp;\n"
                             "uniform highp mat4 _Object2World;\n"
                             "uniform highp mat4 _World2Object;\n"
                             // The inverse transpose keeps normals upright under non-uniform scale.
                             "highp vec3 WorldNormal() {\n"
                             "    return normalize((vec4(_glesNormal, 0.0) * _World2Object).xyz);\n"
                             "}\n";

// Lights per vertex and keeps two sums apart: ambient takes the spherical harmonics and the vertex
// lights, direct takes the main light alone, so that the fragment stage can shadow only the
// latter. n2 holds the products xy, yz, zz and zx for the second-order terms. The four vertex
// lights are worked out together, one per vector component; the floor of 1e-6 keeps inversesqrt
// away from zero when a vertex sits on a light. A squared distance of 4 with an attenuation of
// 0.25 gives 1 / (1 + 1) = 0.5.
const char kBaseVertex[] =
    "uniform highp vec4 _Color;\n"
    "uniform highp vec4 _WorldSpaceLightPos0;\n"
    "uniform highp vec4 _LightColor0;\n"
    KORVA_SH_UNIFORMS
    "#ifdef VERTEXLIGHT_ON\n"
    "uniform highp vec4 korva_4LightPosX0;\n"
    "uniform highp vec4 korva_4LightPosY0;\n"
    "uniform highp vec4 korva_4LightPosZ0;\n"
    "uniform highp vec4 korva_4LightAtten0;\n"
    "uniform highp vec4 korva_LightColor0;\n"
    "uniform highp vec4 korva_LightColor1;\n"
    "uniform highp vec4 korva_LightColor2;\n"
    "uniform highp vec4 korva_LightColor3;\n"
    "#endif\n"
    "#ifdef KORVA_RECEIVE_SHADOWS\n"
    "uniform highp mat4 _World2Shadow;\n"
    "varying highp vec4 shadowCoord;\n"
    "#endif\n"
    "varying highp vec3 ambient;\n"
    "varying highp vec3 direct;\n"
    "void main() {\n"
    "    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "#ifdef KORVA_RECEIVE_SHADOWS\n"
    "    shadowCoord = _World2Shadow * (_Object2World * _glesVertex);\n"
    "#endif\n"
    "    highp vec3 n = WorldNormal();\n"
    "    highp vec4 n1 = vec4(n, 1.0);\n"
    "    highp vec4 n2 = n.xyzz * n.yzzx;\n"
    "    highp vec3 light = vec3(dot(korva_SHAr, n1), dot(korva_SHAg, n1), dot(korva_SHAb, n1));\n"
    "    light += vec3(dot(korva_SHBr, n2), dot(korva_SHBg, n2), dot(korva_SHBb, n2));\n"
    "    light += korva_SHC.rgb * (n.x * n.x - n.y * n.y);\n"
    "    direct = _Color.rgb * _LightColor0.rgb * max(0.0, dot(n, _WorldSpaceLightPos0.xyz));\n"
    "#ifdef VERTEXLIGHT_ON\n"
    "    highp vec3 p = (_Object2World * _glesVertex).xyz;\n"
    "    highp vec4 dx = korva_4LightPosX0 - p.x;\n"
    "    highp vec4 dy = korva_4LightPosY0 - p.y;\n"
    "    highp vec4 dz = korva_4LightPosZ0 - p.z;\n"
    "    highp vec4 lengthSq = max(dx * dx + dy * dy + dz * dz, vec4(1e-6));\n"
    "    highp vec4 ndotl = max(vec4(0.0), (dx * n.x + dy * n.y + dz * n.z) * inversesqrt(lengthSq));\n"
    "    highp vec4 diffuse = ndotl / (1.0 + lengthSq * korva_4LightAtten0);\n"
    "    light += korva_LightColor0.rgb * diffuse.x + korva_LightColor1.rgb * diffuse.y +\n"
    "             korva_LightColor2.rgb * diffuse.z + korva_LightColor3.rgb * diffuse.w;\n"
    "#endif\n"
    "    ambient = _Color.rgb * light;\n"
    "}\n";

// The shadow lookup: the map's light-space depth against the fragment's, through a comparison sampler where
// there is one; the result lies between 1 - strength (in shadow) and 1 (lit).
const char kShadowFragment[] =
    "#ifdef KORVA_RECEIVE_SHADOWS\n"
    "uniform highp vec4 _LightShadowData;\n"
    KORVA_SHADOW_LIT
    "highp float ShadowAttenuation(highp vec4 coord) {\n"
    "    highp float lit = ShadowLit(coord.xyz / coord.w);\n"
    "    return _LightShadowData.x + lit * (1.0 - _LightShadowData.x);\n"
    "}\n"
    "#endif\n";

// The shadow scales direct only, so a fully shadowed pixel still shows its ambient. The Vertex
// pass uses this fragment too: its vertex body writes the same two varyings, and as that pass has
// no shadow keyword, atten stays 1 there.
const char kBaseFragment[] = "uniform highp vec4 _Color;\n"
                             "varying highp vec3 ambient;\n"
                             "varying highp vec3 direct;\n"
                             "#ifdef KORVA_RECEIVE_SHADOWS\n"
                             "varying highp vec4 shadowCoord;\n"
                             "#endif\n"
                             "void main() {\n"
                             "    highp float atten = 1.0;\n"
                             "#ifdef KORVA_RECEIVE_SHADOWS\n"
                             "    atten = ShadowAttenuation(shadowCoord);\n"
                             "#endif\n"
                             "    gl_FragColor = vec4(ambient + direct * atten, _Color.a);\n"
                             "}\n";

// Lightmapped: the baked light replaces the real-time lighting; the second UV set, scaled and offset per object.
const char kLightmapVertex[] = "attribute highp vec4 _glesMultiTexCoord1;\n"
                               "uniform highp vec4 korva_LightmapST;\n"
                               "varying highp vec2 lightmapUV;\n"
                               "void main() {\n"
                               "    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
                               "    lightmapUV = _glesMultiTexCoord1.xy * korva_LightmapST.xy + korva_LightmapST.zw;\n"
                               "}\n";

const char kLightmapFragment[] = "uniform highp vec4 _Color;\n"
                                 "uniform sampler2D korva_Lightmap;\n"
                                 "varying highp vec2 lightmapUV;\n"
                                 "void main() {\n"
                                 "    gl_FragColor = vec4(_Color.rgb * texture2D(korva_Lightmap, lightmapUV).rgb, _Color.a);\n"
                                 "}\n";

// Lighting is left to the fragment stage, which needs the position and normal per pixel. The
// interpolated normal is no longer of unit length, hence the normalize over there. The shadow
// coordinate starts from the world position, as in the base pass.
const char kAddVertex[] = "varying highp vec3 worldPos;\n"
                          "varying highp vec3 worldNormal;\n"
                          "#ifdef KORVA_RECEIVE_SHADOWS\n"
                          "uniform highp mat4 _World2Shadow;\n"
                          "varying highp vec4 shadowCoord;\n"
                          "#endif\n"
                          "void main() {\n"
                          "    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
                          "    worldPos = (_Object2World * _glesVertex).xyz;\n"
                          "    worldNormal = WorldNormal();\n"
                          "#ifdef KORVA_RECEIVE_SHADOWS\n"
                          "    shadowCoord = _World2Shadow * vec4(worldPos, 1.0);\n"
                          "#endif\n"
                          "}\n";

// Directional: the light's direction, unattenuated. Point: the attenuation texture at the squared distance in
// light space. Spot: the cookie through the light's projection, in front of the light only.
const char kAddFragment[] =
    "uniform highp vec4 _Color;\n"
    "uniform highp vec4 _WorldSpaceLightPos0;\n"
    "uniform highp vec4 _LightColor0;\n"
    "#ifndef DIRECTIONAL\n"
    "uniform highp mat4 _LightMatrix0;\n"
    "uniform sampler2D _LightTexture0;\n"
    "#endif\n"
    "varying highp vec3 worldPos;\n"
    "varying highp vec3 worldNormal;\n"
    "#ifdef KORVA_RECEIVE_SHADOWS\n"
    "varying highp vec4 shadowCoord;\n"
    "#endif\n"
    "void main() {\n"
    "    highp vec3 n = normalize(worldNormal);\n"
    "#ifdef DIRECTIONAL\n"
    "    highp vec3 toLight = _WorldSpaceLightPos0.xyz;\n"
    "    highp float atten = 1.0;\n"
    "#else\n"
    "    highp vec3 toLight = normalize(_WorldSpaceLightPos0.xyz - worldPos);\n"
    "    highp vec4 lightCoord = _LightMatrix0 * vec4(worldPos, 1.0);\n"
    "#ifdef SPOT\n"
    "    highp float atten = lightCoord.z > 0.0\n"
    "        ? texture2D(_LightTexture0, lightCoord.xy / lightCoord.w + 0.5).a : 0.0;\n"
    "#else\n"
    "    highp float atten = texture2D(_LightTexture0, vec2(dot(lightCoord.xyz, lightCoord.xyz))).a;\n"
    "#endif\n"
    "#endif\n"
    "#ifdef KORVA_RECEIVE_SHADOWS\n"
    "    atten *= ShadowAttenuation(shadowCoord);\n"
    "#endif\n"
    "    gl_FragColor = vec4(_Color.rgb * _LightColor0.rgb * (max(0.0, dot(n, toLight)) * atten), 0.0);\n"
    "}\n";

// Depth only: the position pushed away from the light by the bias, nothing of colour.
const char kCasterVertex[] = "uniform highp vec4 korva_LightShadowBias;\n"
                             "void main() {\n"
                             "    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
                             "    gl_Position.z += korva_LightShadowBias.x * gl_Position.w;\n"
                             "}\n";
// The colour written carries no meaning, but an ES 2.0 program needs a fragment stage to link.
const char kCasterFragment[] = "void main() { gl_FragColor = vec4(0.0); }\n";

// Vertex-lit: the device's vertex lights (view space, as the fixed-function state holds them) and its ambient,
// which the device keeps at half the flat ambient.
const char kVertexLitVertex[] =
    "uniform highp vec4 _Color;\n"
    "uniform highp mat4 korva_MatrixV;\n"
    "uniform highp mat4 glstate_matrix_modelview0;\n"
    "uniform highp vec4 glstate_lightmodel_ambient;\n"
    "uniform highp vec4 korva_LightColor0;\n"
    "uniform highp vec4 korva_LightColor1;\n"
    "uniform highp vec4 korva_LightColor2;\n"
    "uniform highp vec4 korva_LightColor3;\n"
    "uniform highp vec4 korva_LightPosition0;\n"
    "uniform highp vec4 korva_LightPosition1;\n"
    "uniform highp vec4 korva_LightPosition2;\n"
    "uniform highp vec4 korva_LightPosition3;\n"
    "uniform highp vec4 korva_LightAtten0;\n"
    "uniform highp vec4 korva_LightAtten1;\n"
    "uniform highp vec4 korva_LightAtten2;\n"
    "uniform highp vec4 korva_LightAtten3;\n"
    "uniform highp vec4 korva_SpotDirection0;\n"
    "uniform highp vec4 korva_SpotDirection1;\n"
    "uniform highp vec4 korva_SpotDirection2;\n"
    "uniform highp vec4 korva_SpotDirection3;\n"
    "varying highp vec3 ambient;\n"
    "varying highp vec3 direct;\n"
    "highp vec3 VertexLight(highp vec4 position, highp vec4 atten, highp vec4 spot, highp vec4 color,\n"
    "                       highp vec3 eyePos, highp vec3 n) {\n"
    "    highp vec3 toLight = position.xyz - eyePos * position.w;\n"
    "    highp float lengthSq = max(dot(toLight, toLight), 1e-6);\n"
    "    toLight *= inversesqrt(lengthSq);\n"
    "    highp float a = position.w == 0.0 ? 1.0 : 1.0 / (1.0 + atten.z * lengthSq);\n"
    "    a *= clamp((max(dot(toLight, spot.xyz), 0.0) - atten.x) * atten.y, 0.0, 1.0);\n"
    "    return color.rgb * (max(0.0, dot(n, toLight)) * a);\n"
    "}\n"
    "void main() {\n"
    "    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "    highp vec3 n = normalize((korva_MatrixV * vec4(WorldNormal(), 0.0)).xyz);\n"
    "    highp vec3 eyePos = (glstate_matrix_modelview0 * _glesVertex).xyz;\n"
    "    highp vec3 light = VertexLight(korva_LightPosition0, korva_LightAtten0, korva_SpotDirection0,\n"
    "                                   korva_LightColor0, eyePos, n);\n"
    "    light += VertexLight(korva_LightPosition1, korva_LightAtten1, korva_SpotDirection1, korva_LightColor1,\n"
    "                         eyePos, n);\n"
    "    light += VertexLight(korva_LightPosition2, korva_LightAtten2, korva_SpotDirection2, korva_LightColor2,\n"
    "                         eyePos, n);\n"
    "    light += VertexLight(korva_LightPosition3, korva_LightAtten3, korva_SpotDirection3, korva_LightColor3,\n"
    "                         eyePos, n);\n"
    "    ambient = _Color.rgb * glstate_lightmodel_ambient.rgb * 2.0;\n"
    "    direct = _Color.rgb * light;\n"
    "}\n";

// Light pre-pass base: the world normal packed into the normals buffer; no specular power.
const char kPrePassBaseVertex[] = "varying highp vec3 worldNormal;\n"
                                  "void main() {\n"
                                  "    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
                                  "    worldNormal = WorldNormal();\n"
                                  "}\n";
// Maps each component from -1..1 to 0..1, as the target cannot be relied on to hold negative
// values: the normal (0, 1, 0) is stored as (0.5, 1, 0.5). A reader undoes it with * 2 - 1.
const char kPrePassBaseFragment[] = "varying highp vec3 worldNormal;\n"
                                    "void main() {\n"
                                    "    gl_FragColor = vec4(normalize(worldNormal) * 0.5 + 0.5, 0.0);\n"
                                    "}\n";

// Light pre-pass final: the ambient from the spherical harmonics as in the base pass, plus the light buffer at the
// pixel, which holds exp2(-light) (low dynamic range) or the light itself.
const char kPrePassFinalVertex[] =
    "uniform highp vec4 _Color;\n"
    KORVA_SH_UNIFORMS
    "varying highp vec3 ambient;\n"
    "varying highp vec4 screen;\n"
    "void main() {\n"
    "    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "    screen = gl_Position;\n"
    "    highp vec3 n = WorldNormal();\n"
    "    highp vec4 n1 = vec4(n, 1.0);\n"
    "    highp vec4 n2 = n.xyzz * n.yzzx;\n"
    "    highp vec3 light = vec3(dot(korva_SHAr, n1), dot(korva_SHAg, n1), dot(korva_SHAb, n1));\n"
    "    light += vec3(dot(korva_SHBr, n2), dot(korva_SHBg, n2), dot(korva_SHBb, n2));\n"
    "    light += korva_SHC.rgb * (n.x * n.x - n.y * n.y);\n"
    "    ambient = _Color.rgb * light;\n"
    "}\n";
// The division by w is done per pixel, since the quotient would not interpolate correctly across a
// triangle in perspective. Clip position over w lies in -1..1 and is moved to 0..1 for the lookup.
// Without the high-range keyword the buffer is decoded by -log2: 0.25 gives a light of 2. The
// floor of 1/1024 avoids log2(0) and caps the decoded light at 10.
const char kPrePassFinalFragment[] =
    "uniform highp vec4 _Color;\n"
    "uniform highp sampler2D _LightBuffer;\n"
    "varying highp vec3 ambient;\n"
    "varying highp vec4 screen;\n"
    "void main() {\n"
    "    highp vec3 light = texture2D(_LightBuffer, screen.xy / screen.w * 0.5 + 0.5).rgb;\n"
    "#ifndef HDR_LIGHT_PREPASS_ON\n"
    "    light = -log2(max(light, vec3(1.0 / 1024.0)));\n"
    "#endif\n"
    "    gl_FragColor = vec4(ambient + _Color.rgb * light, _Color.a);\n"
    "}\n";

// Deferred: the albedo, the specular (none), the packed world normal and the emission: the ambient light in high
// dynamic range, where the lights add to it; exp2(0) in low dynamic range, where they multiply into it.
const char kDeferredVertex[] = "varying highp vec3 worldNormal;\n"
                               "void main() {\n"
                               "    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
                               "    worldNormal = WorldNormal();\n"
                               "}\n";
// Unlike the forward base pass, the spherical harmonics are evaluated per pixel here. SubProgram
// recognises a G-buffer fragment by finding the name korva_FragData0 in this text, so that name
// must stay in the body for the outputs to be declared.
const char kDeferredFragment[] =
    "uniform highp vec4 _Color;\n"
    KORVA_SH_UNIFORMS
    "varying highp vec3 worldNormal;\n"
    "void main() {\n"
    "    highp vec3 n = normalize(worldNormal);\n"
    "    highp vec4 n1 = vec4(n, 1.0);\n"
    "    highp vec4 n2 = n.xyzz * n.yzzx;\n"
    "    highp vec3 light = vec3(dot(korva_SHAr, n1), dot(korva_SHAg, n1), dot(korva_SHAb, n1));\n"
    "    light += vec3(dot(korva_SHBr, n2), dot(korva_SHBg, n2), dot(korva_SHBb, n2));\n"
    "    light += korva_SHC.rgb * (n.x * n.x - n.y * n.y);\n"
    "#ifdef HDR_LIGHT_PREPASS_ON\n"
    "    highp vec3 emission = _Color.rgb * light;\n"
    "#else\n"
    // The final pass adds the flat ambient itself: one rounding step fewer than multiplying it in here.
    "    highp vec3 emission = vec3(1.0);\n"
    "#endif\n"
    "    korva_FragData0 = vec4(_Color.rgb, 1.0);\n"
    "    korva_FragData1 = vec4(0.0);\n"
    "    korva_FragData2 = vec4(n * 0.5 + 0.5, 1.0);\n"
    "    korva_FragData3 = vec4(emission, 1.0);\n"
    "}\n";

// Splits a keyword list at spaces. Null or an empty list gives an empty vector, and repeated
// spaces add no empty words: "SPOT SHADOWS_DEPTH" gives "SPOT" and "SHADOWS_DEPTH".
std::vector<std::string> LitSplitKeywords(const char* keywords)
{
    std::vector<std::string> out;
    std::string word;
    // The loop has no end condition because the terminator must pass through the body once: it
    // closes the last word just as a space does, and only then breaks.
    for (const char* c = keywords != nullptr ? keywords : ""; ; ++c)
    {
        if (*c == ' ' || *c == '\0')
        {
            if (!word.empty())
                out.push_back(word);
            word.clear();
            if (*c == '\0')
                break;
        }
        else
            word += *c;
    }
    return out;
}

// Compares whole words, so one keyword that is the beginning of another does not match it.
bool LitHasKeyword(const std::vector<std::string>& keywords, const char* name)
{
    for (const std::string& keyword : keywords)
        if (keyword == name)
            return true;
    return false;
}

// One vertex sub-program (holding both stages) for a dialect and a keyword set (space-separated, or null).
std::string SubProgram(bool es3, const char* keywordList, const char* vertexBody, const char* fragmentBody,
                       bool lightTexture, bool lightmapPass, bool lightBuffer)
{
    const std::vector<std::string> keywords = LitSplitKeywords(keywordList);
    // Either shadow keyword turns the lookup on, whether the shadow belongs to the base pass or to
    // an additive light. SHADOWS_NATIVE alone does not; it only goes with one of these two.
    const bool shadows = LitHasKeyword(keywords, "SHADOWS_DEPTH") || LitHasKeyword(keywords, "SHADOWS_SCREEN");
    std::string text = es3 ? "                SubProgram \"gles3 \" {\n" : "                SubProgram \"gles \" {\n";
    // The variant without keywords gets no Keywords line at all.
    if (!keywords.empty())
    {
        text += "                    Keywords {";
        for (const std::string& keyword : keywords)
            text += " \"" + keyword + "\"";
        text += " }\n";
    }
    // The normal is bound even for passes that ignore it, because the shared vertex inputs declare
    // the attribute.
    text += "                    Bind \"vertex\" Vertex\n                    Bind \"normal\" Normal\n";
    // The lightmap, the light texture and the light buffer are all written for unit 0. That works
    // because the passes in GetLitShaderText ask for at most one of them per sub-program; a pass
    // that needs two must give one of them another unit.
    if (lightmapPass || LitHasKeyword(keywords, "LIGHTMAP_ON"))
        text += "                    Bind \"texcoord1\" TexCoord1\n"
                "                    SetTexture 0 [korva_Lightmap] 2D 0\n";
    if (lightTexture)
        text += "                    SetTexture 0 [_LightTexture0] 2D 0\n";
    if (lightBuffer)
        text += "                    SetTexture 0 [_LightBuffer] 2D 0\n";
    // The shadow map takes the first unit left free. "SPOT SHADOWS_DEPTH" has the light's cookie
    // on unit 0, so the map goes to 1; "DIRECTIONAL SHADOWS_DEPTH" has no light texture, so the
    // map goes to 0.
    if (shadows)
        text += lightTexture ? "                    SetTexture 1 [_ShadowMapTexture] 2D 1\n"
                             : "                    SetTexture 0 [_ShadowMapTexture] 2D 0\n";
    std::string program = es3 ? "!!GLES3" : "!!GLES";
    std::string define;
    // For "SPOT SHADOWS_DEPTH" this writes defines for SPOT and SHADOWS_DEPTH, and the line after
    // adds KORVA_RECEIVE_SHADOWS, the one name the shader bodies test for shadows.
    for (const std::string& keyword : keywords)
        define += "#define " + keyword + "\n";
    if (shadows)
        define += "#define KORVA_RECEIVE_SHADOWS\n";
    // Both stages share one text, and each compile sees only its own #ifdef block. The defines are
    // therefore written into both blocks; left out of one, the two stages would disagree on
    // varyings such as shadowCoord.
    program += "#ifdef VERTEX\n";
    if (es3)
        program += kES3VertexPrologue;
    program += define + kVertexInputs + vertexBody + "#endif\n#ifdef FRAGMENT\n";
    // Decided from the body's text, so callers need no extra flag for passes with several outputs.
    const bool gbuffer = std::string(fragmentBody).find("korva_FragData0") != std::string::npos;
    // The prologue has to open the fragment block: GLSL ES wants an #extension line before any
    // other code. On ES 2.0 it is added only for the variants that use the hardware comparison.
    if (es3)
        program += gbuffer ? kES3GBufferPrologue : kES3FragmentPrologue;
    else if (LitHasKeyword(keywords, "SHADOWS_NATIVE"))
        program += kES2ShadowPrologue;
    if (gbuffer)
    {
        // Four colour outputs on 3.0; 2.0 has one, and the others go nowhere.
        if (es3)
            program += "layout(location = 0) out lowp vec4 korva_FragData0;\n"
                       "layout(location = 1) out lowp vec4 korva_FragData1;\n"
                       "layout(location = 2) out lowp vec4 korva_FragData2;\n"
                       "layout(location = 3) out lowp vec4 korva_FragData3;\n";
        else
            program += "lowp vec4 korva_FragDataUnused;\n#define korva_FragData0 gl_FragColor\n"
                       "#define korva_FragData1 korva_FragDataUnused\n#define korva_FragData2 korva_FragDataUnused\n"
                       "#define korva_FragData3 korva_FragDataUnused\n";
    }
    // The order matters. The defines switch the shadow code on or off, and ShadowAttenuation must
    // be declared before the body that calls it. Without KORVA_RECEIVE_SHADOWS the shadow part
    // compiles to nothing.
    program += define + kShadowFragment + fragmentBody + "#endif\n";
    text += QuotedSubProgramEnd(program);
    return text;
}

// Closes a pass's vertex programs; the fragment stages live in them.
const char kPassEnd[] = KORVA_PASS_PROGRAMS_END;

// The GI meta pass: the mesh unwrapped by its lightmap coordinates, writing the surface's albedo or emission.
const char kMetaVertex[] =
    "attribute highp vec4 _glesMultiTexCoord1;\n"
    "attribute highp vec4 _glesMultiTexCoord2;\n"
    "uniform highp vec4 korva_LightmapST;\n"
    "uniform highp vec4 korva_DynamicLightmapST;\n"
    "uniform highp vec4 korva_MetaVertexControl;\n"
    "void main() {\n"
    "    highp vec2 uv = korva_MetaVertexControl.x > 0.0\n"
    "        ? _glesMultiTexCoord1.xy * korva_LightmapST.xy + korva_LightmapST.zw\n"
    "        : _glesMultiTexCoord2.xy * korva_DynamicLightmapST.xy + korva_DynamicLightmapST.zw;\n"
    "    gl_Position = glstate_matrix_mvp * vec4(uv, 0.0, 1.0);\n"
    "}\n";

// The control's x asks for albedo and its y for emission; with both set emission wins, as it is
// written last, and with neither the result is zero. The exponent brightens the albedo: with 0.5 a
// channel of 0.25 becomes 0.5, and the maximum is applied after that. The clamp before it keeps
// pow from getting a negative base.
const char kMetaFragment[] =
    "uniform highp vec4 _Color;\n"
    "uniform highp vec4 _EmissionColor;\n"
    "uniform highp vec4 korva_MetaFragmentControl;\n"
    "uniform highp float korva_OneOverOutputBoost;\n"
    "uniform highp float korva_MaxOutputValue;\n"
    "uniform highp float korva_UseLinearSpace;\n"
    "void main() {\n"
    "    highp vec4 result = vec4(0.0);\n"
    "    if (korva_MetaFragmentControl.x > 0.0) {\n"
    "        highp vec3 albedo = pow(clamp(_Color.rgb, 0.0, 1.0), vec3(korva_OneOverOutputBoost));\n"
    "        result = vec4(min(albedo, vec3(korva_MaxOutputValue)), 1.0);\n"
    "    }\n"
    "    if (korva_MetaFragmentControl.y > 0.0)\n"
    "        result = vec4(_EmissionColor.rgb, 1.0);\n"
    "    gl_FragColor = result;\n"
    "}\n";

// Both lightmap coordinate sets, no other inputs.
std::string MetaPass()
{
    // Drawn flat in lightmap space, the triangles all have a depth of 0 and may be wound either
    // way, hence no culling and no depth test.
    std::string text = "        Pass {\n            Tags { \"LightMode\" = \"Meta\" }\n"
                       "            Lighting Off Fog { Mode Off } Cull Off ZTest Always ZWrite Off\n"
                       "            Program \"vp\" {\n";
    // One sub-program per dialect and no keywords. It is written out here and not through
    // SubProgram, which has no binding for the third UV set.
    for (bool es3 : {false, true})
    {
        std::string program = es3 ? "!!GLES3" : "!!GLES";
        program += "#ifdef VERTEX\n";
        if (es3)
            program += kES3VertexPrologue;
        // The std::string is needed for the + to join text, as two char arrays cannot be added.
        program += std::string(kVertexInputs) + kMetaVertex + "#endif\n#ifdef FRAGMENT\n";
        if (es3)
            program += kES3FragmentPrologue;
        program += std::string(kMetaFragment) + "#endif\n";
        text += es3 ? "                SubProgram \"gles3 \" {\n" : "                SubProgram \"gles \" {\n";
        // Both UV sets are bound because the vertex stage picks between them at run time by
        // korva_MetaVertexControl.x.
        text += "                    Bind \"vertex\" Vertex\n                    Bind \"normal\" Normal\n"
                "                    Bind \"texcoord1\" TexCoord1\n                    Bind \"texcoord2\" TexCoord2\n";
        text += QuotedSubProgramEnd(program);
    }
    text += kPassEnd;
    return text;
}

// Writes a whole pass, with one sub-program for each dialect and keyword entry: the seven entries
// of ForwardBase make fourteen. A null entry stands for the variant without keywords. The state
// text goes in unchanged, so it must bring its own indentation and line end. The lightTexture flag
// is only a request, which is narrowed per entry below.
std::string Pass(const char* lightMode, const char* state, const std::vector<const char*>& keywords,
                 const char* vertexBody, const char* fragmentBody, bool lightTexture, bool lightmapPass = false,
                 bool lightBuffer = false)
{
    // Additive lights receive shadows too.
    const char* shadowTag = std::string(lightMode) == "ForwardAdd" ? " \"ShadowSupport\" = \"True\"" : "";
    std::string text = std::string("        Pass {\n            Tags { \"LightMode\" = \"") + lightMode + "\"" +
                       shadowTag + " }\n" + state + "            Program \"vp\" {\n";
    for (bool es3 : {false, true})
        for (const char* keyword : keywords)
        {
            // The whole entry is compared, so only the bare LIGHTMAP_ON swaps in the lightmap
            // bodies. The null test comes first because a std::string must not be built from null.
            const bool lightmap = lightmapPass || (keyword != nullptr && std::string(keyword) == "LIGHTMAP_ON");
            // A test for the beginning of the entry, so "DIRECTIONAL SHADOWS_DEPTH" counts as
            // well. Such variants get no light texture, in step with the #ifndef DIRECTIONAL in
            // kAddFragment that leaves the sampler out.
            const bool directional = keyword != nullptr && std::string(keyword).rfind("DIRECTIONAL", 0) == 0;
            text += SubProgram(es3, keyword, lightmap ? kLightmapVertex : vertexBody,
                               lightmap ? kLightmapFragment : fragmentBody,
                               lightTexture && keyword != nullptr && !directional, lightmapPass, lightBuffer);
        }
    text += kPassEnd;
    return text;
}
}

std::string GetLitShaderText()
{
    // _Color is read by the drawing passes, but _EmissionColor only by the meta pass: setting it
    // changes what the GI is fed, not how the object itself is drawn.
    std::string text = std::string("Shader \"") + kLitShaderName + "\" {\n" +
                       "    Properties { _Color (\"Color\", Color) = (1, 1, 1, 1)\n"
                       "        _EmissionColor (\"Emission\", Color) = (0, 0, 0, 1) }\n"
                       "    SubShader {\n"
                       "        Tags { \"RenderType\" = \"Opaque\" }\n";
    // The main directional light's shadow comes with the screen-space keywords; a device that collects nothing
    // in screen space reads the map itself.
    text += Pass("ForwardBase", "            Lighting Off Fog { Mode Off }\n",
                 {nullptr, "VERTEXLIGHT_ON", "LIGHTMAP_ON", "SHADOWS_SCREEN", "SHADOWS_SCREEN SHADOWS_NATIVE",
                  "VERTEXLIGHT_ON SHADOWS_SCREEN", "VERTEXLIGHT_ON SHADOWS_SCREEN SHADOWS_NATIVE"},
                 kBaseVertex, kBaseFragment, false);
    // One additive draw per light over the base pass: the colours are summed, the fragment's alpha
    // of 0 leaves the stored alpha as it was, and depth is not written again. Each entry must name
    // its light type, since kAddFragment treats anything that is neither DIRECTIONAL nor SPOT as a
    // point light. POINT has no shadowed entry, so point lights cast no shadow on this shader.
    text += Pass("ForwardAdd",
                 "            Lighting Off Fog { Mode Off } ZWrite Off Blend One One\n",
                 {"DIRECTIONAL", "POINT", "SPOT", "DIRECTIONAL SHADOWS_DEPTH", "DIRECTIONAL SHADOWS_DEPTH SHADOWS_NATIVE",
                  "SPOT SHADOWS_DEPTH", "SPOT SHADOWS_DEPTH SHADOWS_NATIVE"},
                 kAddVertex, kAddFragment, true);
    // The caster's vertex stage scales the bias by w, so after the perspective division the shift
    // in depth is the same at any distance.
    text += Pass("ShadowCaster", "            Lighting Off Fog { Mode Off }\n", {nullptr}, kCasterVertex,
                 kCasterFragment, false);
    // Vertex-lit: the unlightmapped pass lit per vertex, the lightmapped one showing only the lightmap.
    text += Pass("Vertex", "            Lighting Off Fog { Mode Off }\n", {nullptr}, kVertexLitVertex, kBaseFragment,
                 false);
    // The last argument makes this a lightmap pass without the LIGHTMAP_ON keyword: it adds the
    // second UV set and the lightmap binding to the keywordless variant.
    text += Pass("VertexLM", "            Lighting Off Fog { Mode Off }\n", {nullptr}, kLightmapVertex,
                 kLightmapFragment, false, true);
    // Light pre-pass: normals into the normals buffer, then the objects again over the light buffer.
    text += Pass("PrePassBase", "            Lighting Off Fog { Mode Off }\n", {nullptr}, kPrePassBaseVertex,
                 kPrePassBaseFragment, false);
    // The final true binds _LightBuffer. The keyword variant differs only in skipping the log2
    // decoding, so it must be chosen exactly when the buffer holds plain light.
    text += Pass("PrePassFinal", "            Lighting Off Fog { Mode Off } ZWrite Off\n",
                 {nullptr, "HDR_LIGHT_PREPASS_ON"}, kPrePassFinalVertex, kPrePassFinalFragment, false, false, true);
    // Deferred: the surface into the four G-buffer targets.
    text += Pass("Deferred", "            Lighting Off Fog { Mode Off }\n", {nullptr, "HDR_LIGHT_PREPASS_ON"},
                 kDeferredVertex, kDeferredFragment, false);
    text += MetaPass();
    // With no fallback shader, a light mode not written above is simply not drawn.
    text += "    }\n"
            "    Fallback Off\n"
            "}\n";
    return text;
}

// Each call produces another shader in the file, so a scene should call it once and share the
// result among its materials, as the scene builders do. Null is returned after the error is
// logged, and callers must check for it.
Shader* BuildLitShader(BuiltFile& file)
{
    Shader* shader = file.Produce<Shader>();
    if (shader == nullptr)
    {
        ErrorString("The lit shader cannot be produced");
        return nullptr;
    }
    // The same constant is written into the source text, which keeps the object's name and the
    // shader's declared name equal.
    shader->SetName(kLitShaderName);
    const std::string text = GetLitShaderText();
    shader->SetScriptDontDirty(KorvaStr(text.c_str(), text.size()));
    return shader;
}
