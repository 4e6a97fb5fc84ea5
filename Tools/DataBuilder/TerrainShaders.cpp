/*
 * Assembles the text of the terrain shaders from shared GLSL pieces and hands it out by shader
 * name. The first lookup builds a table in Shaders(); FirstPass, AddPass and the two base-map
 * functions each describe a shader, ShaderText lays out its blocks, and SubProgram and
 * TerrainShaderSubProgram write the programs for OpenGL ES 2.0 and 3.0. The GLSL is kept in the
 * 2.0 dialect, and a prologue of #defines adapts it to 3.0. Later lookups read the same table, so
 * the returned pointers stay good while the program runs.
 */
#include "Tools/DataBuilder/TerrainShaders.h"

#include <cstring>
#include <string>
#include <vector>

#include "Tools/DataBuilder/DetailShaders.h"
#include "Tools/DataBuilder/ShaderProgramText.h"

namespace
{
// Chooses the highlight model of a splat shader. SplatMain picks the GLSL main from it and
// SplatProperties the matching material properties, so a new value needs a branch in both; without
// one it falls back to diffuse.
enum Lighting
{
    kDiffuse,
    kSpecular,
    kStandard
};

// Positions are the terrain's local space; the uv spans the whole terrain. The ambient comes from the spherical
// harmonics per vertex, the main light per pixel.
const char kVertex[] = "attribute highp vec4 _glesVertex;\n"
                       "attribute highp vec3 _glesNormal;\n"
                       "attribute highp vec4 _glesMultiTexCoord0;\n"
                       "uniform highp mat4 glstate_matrix_mvp;\n"
                       "uniform highp mat4 _Object2World;\n"
                       "uniform highp mat4 _World2Object;\n"
                       KORVA_SH_UNIFORMS
                       "varying highp vec2 uv;\n"
                       "varying highp vec3 worldNormal;\n"
                       "varying highp vec3 worldPos;\n"
                       "varying highp vec3 ambient;\n"
                       "void main() {\n"
                       "    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
                       "    uv = _glesMultiTexCoord0.xy;\n"
                       "    worldPos = (_Object2World * _glesVertex).xyz;\n"
                       "    highp vec3 n = normalize((vec4(_glesNormal, 0.0) * _World2Object).xyz);\n"
                       "    worldNormal = n;\n"
                       "    highp vec4 n1 = vec4(n, 1.0);\n"
                       "    highp vec4 n2 = n.xyzz * n.yzzx;\n"
                       "    ambient = vec3(dot(korva_SHAr, n1), dot(korva_SHAg, n1), dot(korva_SHAb, n1));\n"
                       "    ambient += vec3(dot(korva_SHBr, n2), dot(korva_SHBg, n2), dot(korva_SHBb, n2));\n"
                       "    ambient += korva_SHC.rgb * (n.x * n.x - n.y * n.y);\n"
                       "}\n";

// SubProgram puts this ahead of the fragment code, so the mains can use these inputs and Highlight
// without declaring them. The varyings must keep the names and types that kVertex writes, or the
// stages will not link. The dot product is held at zero because pow of a negative base is
// undefined in GLSL. With a dot of 0.9 and a power of 10 the highlight is about 0.35.
const char kFragmentInputs[] = "uniform highp vec4 _WorldSpaceLightPos0;\n"
                               "uniform highp vec4 _LightColor0;\n"
                               "uniform highp vec4 _WorldSpaceCameraPos;\n"
                               "varying highp vec2 uv;\n"
                               "varying highp vec3 worldNormal;\n"
                               "varying highp vec3 worldPos;\n"
                               "varying highp vec3 ambient;\n"
                               // Blinn-Phong highlight of the main light.
                               "highp float Highlight(highp vec3 n, highp float power) {\n"
                               "    highp vec3 h = normalize(_WorldSpaceLightPos0.xyz +\n"
                               "                             normalize(_WorldSpaceCameraPos.xyz - worldPos));\n"
                               "    return pow(max(dot(n, h), 0.0), power);\n"
                               "}\n";

// The four layers of one pass: colours weighted by the control map; normals (tangent x, bitangent z, as the
// terrain lies) blended the same way.
const char kSplatFragment[] =
    "uniform sampler2D _Control;\n"
    "uniform sampler2D _Splat0;\n"
    "uniform sampler2D _Splat1;\n"
    "uniform sampler2D _Splat2;\n"
    "uniform sampler2D _Splat3;\n"
    "uniform highp vec4 _Splat0_ST;\n"
    "uniform highp vec4 _Splat1_ST;\n"
    "uniform highp vec4 _Splat2_ST;\n"
    "uniform highp vec4 _Splat3_ST;\n"
    "#ifdef _TERRAIN_NORMAL_MAP\n"
    "uniform sampler2D _Normal0;\n"
    "uniform sampler2D _Normal1;\n"
    "uniform sampler2D _Normal2;\n"
    "uniform sampler2D _Normal3;\n"
    "#endif\n"
    "void Splats(out lowp vec4 control, out lowp vec4 albedo, inout highp vec3 n,\n"
    "            out lowp vec4 a0, out lowp vec4 a1, out lowp vec4 a2, out lowp vec4 a3) {\n"
    "    control = texture2D(_Control, uv);\n"
    "    highp vec2 uv0 = uv * _Splat0_ST.xy + _Splat0_ST.zw;\n"
    "    highp vec2 uv1 = uv * _Splat1_ST.xy + _Splat1_ST.zw;\n"
    "    highp vec2 uv2 = uv * _Splat2_ST.xy + _Splat2_ST.zw;\n"
    "    highp vec2 uv3 = uv * _Splat3_ST.xy + _Splat3_ST.zw;\n"
    "    a0 = texture2D(_Splat0, uv0);\n"
    "    a1 = texture2D(_Splat1, uv1);\n"
    "    a2 = texture2D(_Splat2, uv2);\n"
    "    a3 = texture2D(_Splat3, uv3);\n"
    "    albedo = control.r * a0 + control.g * a1 + control.b * a2 + control.a * a3;\n"
    "#ifdef _TERRAIN_NORMAL_MAP\n"
    "    highp vec3 t = control.r * texture2D(_Normal0, uv0).xyz + control.g * texture2D(_Normal1, uv1).xyz +\n"
    "                   control.b * texture2D(_Normal2, uv2).xyz + control.a * texture2D(_Normal3, uv3).xyz;\n"
    "    t = t * 2.0 - dot(control, vec4(1.0));\n"
    "    n = normalize(t.x * vec3(1.0, 0.0, 0.0) + t.y * vec3(0.0, 0.0, 1.0) + t.z * n);\n"
    "#endif\n"
    "}\n";

// Splats leaves n as the interpolated normal unless _TERRAIN_NORMAL_MAP is defined. The albedo is
// a plain weighted sum, not divided by the total weight, so passes can be added together: control
// weights totalling 0.75 in the first pass and 0.25 in the next give the full colour between them.
// Alpha is 0, so an additive pass leaves the frame's alpha as it was.
const char kDiffuseSplatMain[] = "void main() {\n"
                                 "    lowp vec4 control, albedo, a0, a1, a2, a3;\n"
                                 "    highp vec3 n = normalize(worldNormal);\n"
                                 "    Splats(control, albedo, n, a0, a1, a2, a3);\n"
                                 "    highp float diffuse = max(0.0, dot(n, _WorldSpaceLightPos0.xyz));\n"
                                 "    gl_FragColor = vec4(albedo.rgb * (ambient + _LightColor0.rgb * diffuse), 0.0);\n"
                                 "}\n";

// The layers' alpha is their gloss.
const char kSpecularSplatMain[] =
    "uniform lowp vec4 _SpecColor;\n"
    "uniform highp float _Shininess;\n"
    "void main() {\n"
    "    lowp vec4 control, albedo, a0, a1, a2, a3;\n"
    "    highp vec3 n = normalize(worldNormal);\n"
    "    Splats(control, albedo, n, a0, a1, a2, a3);\n"
    "    highp float diffuse = max(0.0, dot(n, _WorldSpaceLightPos0.xyz));\n"
    "    highp vec3 specular = _SpecColor.rgb * albedo.a * Highlight(n, max(_Shininess, 0.03) * 128.0);\n"
    "    gl_FragColor = vec4(albedo.rgb * (ambient + _LightColor0.rgb * diffuse) +\n"
    "                        _LightColor0.rgb * specular * (diffuse > 0.0 ? 1.0 : 0.0), 0.0);\n"
    "}\n";

// Metallic layers tint their highlight and lose their diffuse part; smoothness sharpens the highlight, from the
// layer's alpha where it has one ("_SmoothnessN" is then 1).
const char kStandardSplatMain[] =
    "uniform highp float _Metallic0;\n"
    "uniform highp float _Metallic1;\n"
    "uniform highp float _Metallic2;\n"
    "uniform highp float _Metallic3;\n"
    "uniform highp float _Smoothness0;\n"
    "uniform highp float _Smoothness1;\n"
    "uniform highp float _Smoothness2;\n"
    "uniform highp float _Smoothness3;\n"
    "void main() {\n"
    "    lowp vec4 control, albedo, a0, a1, a2, a3;\n"
    "    highp vec3 n = normalize(worldNormal);\n"
    "    Splats(control, albedo, n, a0, a1, a2, a3);\n"
    "    highp float weight = max(dot(control, vec4(1.0)), 1e-4);\n"
    "    highp float metallic = dot(control, vec4(_Metallic0, _Metallic1, _Metallic2, _Metallic3)) / weight;\n"
    "    highp float smoothness = dot(control, vec4(_Smoothness0 * a0.a, _Smoothness1 * a1.a, _Smoothness2 * a2.a,\n"
    "                                               _Smoothness3 * a3.a)) / weight;\n"
    "    highp float diffuse = max(0.0, dot(n, _WorldSpaceLightPos0.xyz));\n"
    "    highp vec3 f0 = mix(vec3(0.04) * weight, albedo.rgb, metallic);\n"
    "    highp vec3 specular = f0 * Highlight(n, exp2(smoothness * 10.0 + 1.0)) * smoothness;\n"
    "    gl_FragColor = vec4(albedo.rgb * (1.0 - metallic) * (ambient + _LightColor0.rgb * diffuse) +\n"
    "                        _LightColor0.rgb * specular * (diffuse > 0.0 ? 1.0 : 0.0), 0.0);\n"
    "}\n";

// Base maps: the blended colour of the whole terrain in "_MainTex"; the specular form reads its gloss from the
// alpha and its highlight colour from the specular map.
const char kDiffuseBaseFragment[] =
    "uniform sampler2D _MainTex;\n"
    "uniform highp vec4 _MainTex_ST;\n"
    "uniform lowp vec4 _Color;\n"
    "void main() {\n"
    "    lowp vec4 albedo = texture2D(_MainTex, uv * _MainTex_ST.xy + _MainTex_ST.zw) * _Color;\n"
    "    highp vec3 n = normalize(worldNormal);\n"
    "    highp float diffuse = max(0.0, dot(n, _WorldSpaceLightPos0.xyz));\n"
    "    gl_FragColor = vec4(albedo.rgb * (ambient + _LightColor0.rgb * diffuse), albedo.a);\n"
    "}\n";

// The shininess is scaled by 128 to give the exponent: the default 0.078125 gives 10, and the
// floor of 0.03 gives 3.84. The last factor removes the highlight where the surface faces away
// from the light, since the half vector alone could still give one there. Alpha is written as 1
// because the texture's alpha is spent on gloss.
const char kSpecularBaseFragment[] =
    "uniform sampler2D _MainTex;\n"
    "uniform sampler2D _SpecularTex;\n"
    "uniform lowp vec4 _Color;\n"
    "uniform lowp vec4 _SpecColor;\n"
    "uniform highp float _Shininess;\n"
    "void main() {\n"
    "    lowp vec4 albedo = texture2D(_MainTex, uv) * _Color;\n"
    "    lowp vec3 tint = texture2D(_SpecularTex, uv).rgb;\n"
    "    highp vec3 n = normalize(worldNormal);\n"
    "    highp float diffuse = max(0.0, dot(n, _WorldSpaceLightPos0.xyz));\n"
    "    highp vec3 specular = _SpecColor.rgb * tint * albedo.a * Highlight(n, max(_Shininess, 0.03) * 128.0);\n"
    "    gl_FragColor = vec4(albedo.rgb * (ambient + _LightColor0.rgb * diffuse) +\n"
    "                        _LightColor0.rgb * specular * (diffuse > 0.0 ? 1.0 : 0.0), 1.0);\n"
    "}\n";

// The GI meta pass of a base map: the proxy mesh unwrapped by its first coordinates, writing the base map's colour
// as albedo; a base map emits nothing.
const char kMetaVertex[] =
    "attribute highp vec4 _glesVertex;\n"
    "attribute highp vec4 _glesMultiTexCoord0;\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "uniform highp vec4 korva_LightmapST;\n"
    "uniform highp vec4 korva_DynamicLightmapST;\n"
    "uniform highp vec4 korva_MetaVertexControl;\n"
    "varying highp vec2 uv;\n"
    "void main() {\n"
    "    uv = _glesMultiTexCoord0.xy;\n"
    "    highp vec4 st = korva_MetaVertexControl.x > 0.0 ? korva_LightmapST : korva_DynamicLightmapST;\n"
    "    gl_Position = glstate_matrix_mvp * vec4(uv * st.xy + st.zw, 0.0, 1.0);\n"
    "}\n";

// The x control asks for albedo and the y control for emission; when both are set, emission wins
// and the result is opaque black. The albedo is clamped before pow to keep its base in range, then
// capped by korva_MaxOutputValue: a channel of 0.25 with an exponent of 0.5 becomes 0.5. With
// neither control set the output is zero, alpha included. uv is declared here because this program
// is used without kFragmentInputs.
const char kMetaFragment[] =
    "uniform sampler2D _MainTex;\n"
    "uniform highp vec4 _MainTex_ST;\n"
    "uniform lowp vec4 _Color;\n"
    "uniform highp vec4 korva_MetaFragmentControl;\n"
    "uniform highp float korva_OneOverOutputBoost;\n"
    "uniform highp float korva_MaxOutputValue;\n"
    "varying highp vec2 uv;\n"
    "void main() {\n"
    "    highp vec4 result = vec4(0.0);\n"
    "    if (korva_MetaFragmentControl.x > 0.0) {\n"
    "        highp vec3 albedo = (texture2D(_MainTex, uv * _MainTex_ST.xy + _MainTex_ST.zw) * _Color).rgb;\n"
    "        albedo = pow(clamp(albedo, 0.0, 1.0), vec3(korva_OneOverOutputBoost));\n"
    "        result = vec4(min(albedo, vec3(korva_MaxOutputValue)), 1.0);\n"
    "    }\n"
    "    if (korva_MetaFragmentControl.y > 0.0)\n"
    "        result = vec4(0.0, 0.0, 0.0, 1.0);\n"
    "    gl_FragColor = result;\n"
    "}\n";

// Writes one variant of a lit program: its keyword and binds, then the shared vertex program with
// the given fragment code behind kFragmentInputs. The fragment must supply main.
std::string SubProgram(bool es3, bool normalMap, const std::vector<const char*>& textures,
                       const std::string& fragment)
{
    // The keyword line marks the variant for the shader parser, while the #define further down
    // switches on the GLSL for it. The two must go together, or the variant would be selected
    // without its normal-map code.
    std::string binds = normalMap ? "                    Keywords { \"_TERRAIN_NORMAL_MAP\" }\n" : "";
    binds += "                    Bind \"vertex\" Vertex\n"
            "                    Bind \"normal\" Normal\n"
            "                    Bind \"texcoord\" TexCoord0\n";
    // A texture's unit is its place in the list, not a running count, so skipping entries does not
    // renumber the rest. In the splat list _Splat0 is unit 1 and _Normal0 unit 5 in whichever
    // variant binds them.
    for (size_t i = 0; i < textures.size(); ++i)
    {
        const std::string name = textures[i];
        // Without the keyword the #ifdef in kSplatFragment removes the normal samplers, so there
        // is nothing to bind them to.
        if (!normalMap && name.compare(0, 7, "_Normal") == 0)
            continue;
        binds += "                    SetTexture " + std::to_string(i) + " [" + name + "] 2D " + std::to_string(i) +
                "\n";
    }
    // The #define has to come before the fragment code that tests it. TerrainShaderSubProgram
    // later puts the 3.0 prologue in front, so #version still precedes this line.
    std::string fullFragment = normalMap ? "#define _TERRAIN_NORMAL_MAP\n" : "";
    fullFragment += kFragmentInputs;
    fullFragment += fragment;
    return TerrainShaderSubProgram(es3, binds, kVertex, fullFragment);
}

// Writes the pass that draws a base map's albedo for global illumination. Culling and the depth
// test are off because kMetaVertex lays the mesh out flat by its texture coordinates with z at 0,
// where winding and depth say nothing about the surface.
std::string MetaPass()
{
    std::string text = "        Pass {\n            Tags { \"LightMode\" = \"Meta\" }\n"
                       "            Lighting Off Fog { Mode Off } Cull Off ZTest Always ZWrite Off\n"
                       "            Program \"vp\" {\n";
    for (bool es3 : {false, true})
    {
        // SubProgram is bypassed because it would add the lit vertex program and kFragmentInputs,
        // whose varyings kMetaVertex does not write.
        text += TerrainShaderSubProgram(es3,
                                        "                    Bind \"vertex\" Vertex\n"
                                        "                    Bind \"texcoord\" TexCoord0\n"
                                        "                    SetTexture 0 [_MainTex] 2D 0\n",
                                        kMetaVertex, kMetaFragment);
    }
    text += KORVA_PASS_PROGRAMS_END;
    return text;
}

// Lays out a whole shader: properties, one forward pass, an optional meta pass and the dependency
// lines. The properties and dependencies are pasted in as they stand, so they must bring their own
// indentation and line ends, while tags and state are bare words without a line end.
std::string ShaderText(const std::string& name, const std::string& properties, const std::string& tags,
                       const std::string& state, const std::vector<const char*>& textures,
                       const std::string& fragment, bool normalVariant, const std::string& dependencies,
                       bool metaPass = false)
{
    std::string text = "Shader \"" + name + "\" {\n    Properties {\n" + properties + "    }\n";
    text += "    SubShader {\n        Tags { " + tags + " }\n        Pass {\n"
            "            Tags { \"LightMode\" = \"ForwardBase\" }\n"
            "            " + state + "\n            Program \"vp\" {\n";
    // Two dialects give two subprograms, or four with the normal variant: gles plain, gles normal,
    // gles3 plain, gles3 normal.
    for (bool es3 : {false, true})
    {
        text += SubProgram(es3, false, textures, fragment);
        if (normalVariant)
            text += SubProgram(es3, true, textures, fragment);
    }
    // Closes the "vp" block opened above and then the pass itself, so a meta pass can only follow
    // after this line.
    text += KORVA_PASS_PROGRAMS_END;
    if (metaPass)
        text += MetaPass();
    text += "    }\n";
    // Dependencies belong to the shader, not to the sub-shader, so they wait until its brace is
    // closed.
    text += dependencies;
    text += "    Fallback Off\n}\n";
    return text;
}

// Lists the material properties of a first or add pass; both kinds use the same set, so one
// material's values suit either. The "red" control default puts weight on layer 0, whose weight is
// the red channel, when no control map is set.
std::string SplatProperties(Lighting lighting)
{
    std::string text = "        _Control (\"Control (RGBA)\", 2D) = \"red\" {}\n";
    for (int j = 3; j >= 0; --j)
    {
        const std::string index = std::to_string(j);
        text += "        _Splat" + index + " (\"Layer " + index + "\", 2D) = \"white\" {}\n";
        text += "        _Normal" + index + " (\"Normal " + index + "\", 2D) = \"bump\" {}\n";
    }
    // The default shininess becomes an exponent of 0.078125 * 128 = 10 in kSpecularSplatMain.
    if (lighting == kSpecular)
        text += "        _SpecColor (\"Specular Color\", Color) = (0.5, 0.5, 0.5, 1)\n"
                "        _Shininess (\"Shininess\", Range (0.03, 1)) = 0.078125\n";
    // Smoothness multiplies the layer's alpha, so the default of 1 lets the alpha decide alone. An
    // alpha of 0.6 then gives an exponent of 2^(0.6 * 10 + 1) = 128. With metallic at 0 the
    // highlight keeps the plain 0.04 reflectance and the diffuse part stays whole.
    if (lighting == kStandard)
        for (int j = 0; j < 4; ++j)
        {
            const std::string index = std::to_string(j);
            text += "        _Metallic" + index + " (\"Metallic " + index + "\", Range(0, 1)) = 0\n";
            text += "        _Smoothness" + index + " (\"Smoothness " + index + "\", Range(0, 1)) = 1\n";
        }
    // These are the names the base-map programs read, not the splat programs.
    text += "        _MainTex (\"BaseMap (RGB)\", 2D) = \"white\" {}\n"
            "        _Color (\"Main Color\", Color) = (1, 1, 1, 1)\n";
    return text;
}

// The order fixes the texture units, 0 to 8, and the plain variant uses only the first five. This
// vector is built at start-up and Shaders() copies from it into the text, so the first lookup must
// not come from the start-up code of another source file, which may run earlier.
const std::vector<const char*> kSplatTextures = {"_Control", "_Splat0", "_Splat1", "_Splat2", "_Splat3",
                                                 "_Normal0", "_Normal1", "_Normal2", "_Normal3"};

// The chosen main calls Splats, so it has to be appended after kSplatFragment, as both callers do.
const char* SplatMain(Lighting lighting)
{
    return lighting == kSpecular ? kSpecularSplatMain : lighting == kStandard ? kStandardSplatMain : kDiffuseSplatMain;
}

// Describes the opaque pass that draws layers 0 to 3 and names its partner shaders as
// dependencies. The add-pass name must match the table entry in Shaders() letter for letter, since
// lookup is by exact name.
std::string FirstPass(const char* name, Lighting lighting, const char* addPass, const char* baseMap)
{
    const std::string dependencies = std::string("    Dependency \"AddPassShader\" = \"") + addPass + "\"\n" +
                                     "    Dependency \"BaseMapShader\" = \"" + baseMap + "\"\n";
    return ShaderText(name, SplatProperties(lighting),
                      "\"SplatCount\" = \"4\" \"Queue\" = \"Geometry-100\" \"RenderType\" = \"Opaque\"",
                      "Lighting Off Fog { Mode Off }", kSplatTextures,
                      std::string(kSplatFragment) + SplatMain(lighting), true, dependencies);
}

// Layers 4i to 4i + 3 added over the first pass.
std::string AddPass(const char* name, Lighting lighting)
{
    // Queue Geometry-99 comes just after the first pass's Geometry-100, so the depth and colour to
    // add to are already there. Both use kVertex, which gives equal depths; the default depth test
    // accepts those, and ZWrite Off avoids writing them again. The sum comes from Blend One One.
    // The layer names repeat in every pass: layer 6 is _Splat2 of the pass with i = 1.
    return ShaderText(name, SplatProperties(lighting),
                      "\"SplatCount\" = \"4\" \"Queue\" = \"Geometry-99\" \"IgnoreProjector\" = \"True\" "
                      "\"RenderType\" = \"Opaque\"",
                      "Lighting Off Fog { Mode Off } ZWrite Off Blend One One", kSplatTextures,
                      std::string(kSplatFragment) + SplatMain(lighting), true, "");
}

// One texture replaces the splat blend, so there is no normal-map variant. This shader and
// SpecularBase are the two that carry a meta pass.
std::string DiffuseBase()
{
    return ShaderText("Legacy Shaders/Diffuse",
                      "        _Color (\"Main Color\", Color) = (1, 1, 1, 1)\n"
                      "        _MainTex (\"Base (RGB)\", 2D) = \"white\" {}\n",
                      "\"RenderType\" = \"Opaque\"", "Lighting Off Fog { Mode Off }", {"_MainTex"},
                      kDiffuseBaseFragment, false, "", true);
}

// The gloss and highlight colour matter only to the forward pass; the meta pass samples _MainTex
// alone, so they do not reach global illumination.
std::string SpecularBase()
{
    return ShaderText("Hidden/TerrainEngine/Splatmap/Specular-Base",
                      "        _Color (\"Main Color\", Color) = (1, 1, 1, 1)\n"
                      "        _SpecColor (\"Specular Color\", Color) = (0.5, 0.5, 0.5, 1)\n"
                      "        _Shininess (\"Shininess\", Range (0.03, 1)) = 0.078125\n"
                      "        _MainTex (\"Base (RGB) Gloss (A)\", 2D) = \"white\" {}\n"
                      "        _SpecularTex (\"Specular (RGB)\", 2D) = \"white\" {}\n",
                      "\"RenderType\" = \"Opaque\" \"Queue\" = \"Geometry-100\"", "Lighting Off Fog { Mode Off }",
                      {"_MainTex", "_SpecularTex"}, kSpecularBaseFragment, false, "", true);
}

// name points at a string literal and needs no owner, while text owns the assembled shader.
struct TerrainShader
{
    const char* name;
    std::string text;
};

// The table is assembled on the first call and never changed afterwards, so references and c_str()
// pointers into it stay valid until the program's statics are destroyed. C++ makes the first
// construction of a local static happen once, even with several threads.
const std::vector<TerrainShader>& Shaders()
{
    // A name appears twice in an entry, as the lookup key and inside the shader text, and the two
    // must stay equal.
    static const std::vector<TerrainShader> shaders = {
        {"Nature/Terrain/Diffuse", FirstPass("Nature/Terrain/Diffuse", kDiffuse,
                                             "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass", "Diffuse")},
        {"Hidden/TerrainEngine/Splatmap/Diffuse-AddPass",
         AddPass("Hidden/TerrainEngine/Splatmap/Diffuse-AddPass", kDiffuse)},
        {"Nature/Terrain/Specular",
         FirstPass("Nature/Terrain/Specular", kSpecular, "Hidden/TerrainEngine/Splatmap/Specular-AddPass",
                   "Hidden/TerrainEngine/Splatmap/Specular-Base")},
        {"Hidden/TerrainEngine/Splatmap/Specular-AddPass",
         AddPass("Hidden/TerrainEngine/Splatmap/Specular-AddPass", kSpecular)},
        {"Hidden/TerrainEngine/Splatmap/Specular-Base", SpecularBase()},
        {"Nature/Terrain/Standard", FirstPass("Nature/Terrain/Standard", kStandard,
                                              "Hidden/TerrainEngine/Splatmap/Standard-AddPass", "Diffuse")},
        {"Hidden/TerrainEngine/Splatmap/Standard-AddPass",
         AddPass("Hidden/TerrainEngine/Splatmap/Standard-AddPass", kStandard)},
        {"Legacy Shaders/Diffuse", DiffuseBase()},
    };
    return shaders;
}
}

// A name listed here needs an entry in Shaders(); otherwise GetTerrainShaderText returns null for
// it. Order does not matter to the lookup.
const char* const kBuiltTerrainShaderNames[] = {"Nature/Terrain/Diffuse",
                                                "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass",
                                                "Nature/Terrain/Specular",
                                                "Hidden/TerrainEngine/Splatmap/Specular-AddPass",
                                                "Hidden/TerrainEngine/Splatmap/Specular-Base",
                                                "Nature/Terrain/Standard",
                                                "Hidden/TerrainEngine/Splatmap/Standard-AddPass",
                                                "Legacy Shaders/Diffuse"};
// Kept by hand: it must change together with the list above, or a loop over the names would miss
// one or run past the end.
const int kBuiltTerrainShaderCount = 8;

// Returns null for a null or unknown name. The match is exact and case-sensitive. The text belongs
// to the table, so the caller must not free it.
const char* GetTerrainShaderText(const char* shaderName)
{
    // strcmp must not be given a null pointer.
    if (shaderName == nullptr)
        return nullptr;
    for (const TerrainShader& shader : Shaders())
        if (std::strcmp(shader.name, shaderName) == 0)
            return shader.text.c_str();
    return nullptr;
}

// Wraps a vertex and a fragment program, both in the 2.0 dialect, as one complete SubProgram
// block. Both stages share one string and are told apart by the VERTEX and FRAGMENT symbols. The
// binds stand outside the string and must end with a line end.
std::string TerrainShaderSubProgram(bool es3, const std::string& binds, const std::string& vertex,
                                    const std::string& fragment)
{
    std::string text = es3 ? "                SubProgram \"gles3 \" {\n" : "                SubProgram \"gles \" {\n";
    text += binds;
    // This marker and the block name above are picked by the same flag and have to agree on the
    // dialect.
    std::string program = es3 ? "!!GLES3" : "!!GLES";
    program += "#ifdef VERTEX\n";
    // The prologue goes ahead of the stage's code because #version must precede declarations and a
    // #define only affects the text after it. The 2.0 form needs none.
    program += es3 ? KORVA_ES3_VERTEX_PROLOGUE : "";
    program += vertex;
    program += "#endif\n#ifdef FRAGMENT\n";
    // The stages need different prologues because varying means out in the vertex stage and in in
    // the fragment stage. The fragment one also turns texture2D into texture and declares an
    // output to stand for gl_FragColor, which 3.0 lacks.
    program += es3 ? KORVA_ES3_FRAGMENT_RENAMES KORVA_ES3_FRAGMENT_COLOR : "";
    program += fragment;
    program += "#endif\n";
    // Escaping happens once, here, so callers must pass plain GLSL. This also closes the block, so
    // nothing more can be added to it.
    text += QuotedSubProgramEnd(program);
    return text;
}
