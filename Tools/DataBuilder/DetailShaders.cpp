/*
 * Puts together the source texts of three terrain detail shaders and finds them by name. Each text
 * joins a shared block of vertex declarations and helper functions, one of three vertex bodies and
 * a common fragment program. ShaderText wraps these in the shader's properties and pass, with
 * SubProgram called once for ES 2 and once for ES 3. The finished texts sit in a static table made
 * on the first lookup, so the pointers GetDetailShaderText returns stay valid until the program's
 * static objects are destroyed.
 */
#include "Tools/DataBuilder/DetailShaders.h"

#include <cstring>
#include <string>

#include "Tools/DataBuilder/ShaderProgramText.h"

namespace
{
// Vertex inputs and outputs shared by the three shaders; positions are terrain-local, as is "_CameraPosition".
#define KORVA_DETAIL_VERTEX_COMMON \
    "attribute highp vec4 _glesVertex;\n" \
    "attribute highp vec3 _glesNormal;\n" \
    "attribute lowp vec4 _glesColor;\n" \
    "attribute highp vec4 _glesMultiTexCoord0;\n" \
    "uniform highp mat4 glstate_matrix_mvp;\n" \
    "uniform highp vec4 _WaveAndDistance;\n" \
    "uniform highp vec4 _CameraPosition;\n" \
    "uniform lowp vec4 _WavingTint;\n" \
    "uniform highp float _maxDistanceSqr;\n" \
    "varying lowp vec4 color;\n" \
    "varying highp vec2 uv;\n" \
    "highp float Fade(highp vec3 p) {\n" \
    "    highp vec3 d = p - _CameraPosition.xyz;\n" \
    "    return clamp(2.0 * (_maxDistanceSqr - dot(d, d)) * _CameraPosition.w, 0.0, 1.0);\n" \
    "}\n" \
    /* Sways the top of an object (weight 1) by the wind, tinted as it bends. */ \
    "highp vec4 Wave(highp vec4 p, lowp float weight, inout lowp vec4 c) {\n" \
    "    highp float phase = _WaveAndDistance.x * _WaveAndDistance.y + p.x * 0.1 + p.z * 0.07;\n" \
    "    highp float s = sin(phase * 6.2831853) * 0.5 + 0.5;\n" \
    "    p.xz += vec2(1.0, 0.5) * (s - 0.25) * _WaveAndDistance.z * weight * 0.1;\n" \
    "    c.rgb *= mix(vec3(1.0), _WavingTint.rgb * 2.0, s * weight * _WavingTint.a);\n" \
    "    return p;\n" \
    "}\n" \
    /* A light from above and behind, enough to show the shape of vertex-lit meshes. */ \
    "lowp float Light(highp vec3 n) {\n" \
    "    return 0.6 + 0.4 * max(dot(normalize(n), normalize(vec3(0.3, 1.0, 0.2))), 0.0);\n" \
    "}\n"

// The vertex bodies put the distance fade into the colour's alpha, so fading works through the
// alpha test and not through blending. At a cutoff of 0.5, a texel with alpha 0.8 disappears once
// the fade drops below 0.625. As the fade nears zero at the detail distance, even opaque texels
// fail the test. Fragments that pass are written with alpha 1.
const char kDetailFragment[] = "uniform sampler2D _MainTex;\n"
                               "uniform lowp float _Cutoff;\n"
                               "varying lowp vec4 color;\n"
                               "varying highp vec2 uv;\n"
                               "void main() {\n"
                               "    lowp vec4 c = texture2D(_MainTex, uv) * color;\n"
                               "    if (c.a < _Cutoff) discard;\n"
                               "    gl_FragColor = vec4(c.rgb, 1.0);\n"
                               "}\n";

// Waving grass meshes: the colour's alpha weights the sway; the terrain normal lights them.
const char kWavingVertex[] = "void main() {\n"
                             "    lowp vec4 c = _glesColor;\n"
                             "    highp vec4 p = Wave(_glesVertex, _glesColor.a, c);\n"
                             "    c.rgb *= Light(_glesNormal);\n"
                             "    c.a = Fade(p.xyz);\n"
                             "    color = c;\n"
                             "    uv = _glesMultiTexCoord0.xy;\n"
                             "    gl_Position = glstate_matrix_mvp * p;\n"
                             "}\n";

// Vertex-lit meshes: no sway.
const char kVertexLitVertex[] = "void main() {\n"
                                "    lowp vec4 c = _glesColor;\n"
                                "    c.rgb *= Light(_glesNormal);\n"
                                "    c.a = Fade(_glesVertex.xyz);\n"
                                "    color = c;\n"
                                "    uv = _glesMultiTexCoord0.xy;\n"
                                "    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
                                "}\n";

// Billboards: every corner sits at the object's position; the tangent's corner offset spreads it along the
// camera's right and up, and the top corners sway.
const char kBillboardVertex[] = "attribute highp vec4 _glesTANGENT;\n"
                                "uniform highp vec4 _CameraRight;\n"
                                "uniform highp vec4 _CameraUp;\n"
                                "void main() {\n"
                                "    highp vec4 p = _glesVertex;\n"
                                "    p.xyz += _glesTANGENT.x * _CameraRight.xyz + _glesTANGENT.y * _CameraUp.xyz;\n"
                                "    lowp vec4 c = _glesColor;\n"
                                "    p = Wave(p, _glesTANGENT.y > 0.0 ? 1.0 : 0.0, c);\n"
                                "    c.a = Fade(_glesVertex.xyz);\n"
                                "    color = c;\n"
                                "    uv = _glesMultiTexCoord0.xy;\n"
                                "    gl_Position = glstate_matrix_mvp * p;\n"
                                "}\n";

// The common block has to come first, since the vertex bodies use its attributes and varyings and
// call its Fade, Wave and Light functions. The bind lines feed the four attributes declared there,
// and texture slot 0 takes _MainTex for the fragment program. The billboard body declares its
// tangent attribute itself.
std::string SubProgram(bool es3, const char* vertexBody)
{
    return TerrainShaderSubProgram(es3,
                                   "                    Bind \"vertex\" Vertex\n"
                                   "                    Bind \"normal\" Normal\n"
                                   "                    Bind \"color\" Color\n"
                                   "                    Bind \"texcoord\" TexCoord0\n"
                                   "                    SetTexture 0 [_MainTex] 2D 0\n",
                                   std::string(KORVA_DETAIL_VERTEX_COMMON) + vertexBody, kDetailFragment);
}

// The name is put between quotes as it is, so it must not contain a quote itself. Culling is off
// so that flat blades show from both sides.
std::string ShaderText(const char* name, const char* vertexBody)
{
    std::string text = std::string("Shader \"") + name + "\" {\n";
    // The default tint has alpha 0. Wave uses that alpha as a factor of its mix weight, so the
    // colours stay untinted until a material or script sets another value.
    text += "    Properties {\n"
            "        _MainTex (\"Base (RGB) Alpha (A)\", 2D) = \"white\" {}\n"
            "        _Cutoff (\"Cutoff\", Float) = 0.5\n"
            "        _WavingTint (\"Fade Color\", Color) = (0.7, 0.6, 0.5, 0)\n"
            "    }\n"
            "    SubShader {\n"
            "        Tags { \"Queue\" = \"AlphaTest\" \"IgnoreProjector\" = \"True\" \"RenderType\" = \"Grass\" }\n"
            "        Pass {\n"
            "            Cull Off\n"
            "            Program \"vp\" {\n";
    // Both variants go into the one open "vp" block, ES 2 first, and the closing macros must
    // follow them.
    text += SubProgram(false, vertexBody);
    text += SubProgram(true, vertexBody);
    text += KORVA_PASS_PROGRAMS_END KORVA_SHADER_END_NO_FALLBACK;
    return text;
}

// The table is a local static, so its strings are built on the first call, and not during start-up
// in an order that depends on other source files. Each name appears twice in an entry: once as the
// lookup key and once inside the shader text. The two must agree, or a shader found under one name
// would declare another.
const NamedShaderText* Shaders()
{
    static const NamedShaderText shaders[] = {
        {"Hidden/TerrainEngine/Details/BillboardWavingDoublePass",
         ShaderText("Hidden/TerrainEngine/Details/BillboardWavingDoublePass", kBillboardVertex)},
        {"Hidden/TerrainEngine/Details/Vertexlit",
         ShaderText("Hidden/TerrainEngine/Details/Vertexlit", kVertexLitVertex)},
        {"Hidden/TerrainEngine/Details/WavingDoublePass",
         ShaderText("Hidden/TerrainEngine/Details/WavingDoublePass", kWavingVertex)},
    };
    return shaders;
}
}

// Must list the same names as the table in Shaders(). A new shader needs an entry in both places
// and a higher count.
const char* const kBuiltDetailShaderNames[] = {"Hidden/TerrainEngine/Details/BillboardWavingDoublePass",
                                          "Hidden/TerrainEngine/Details/Vertexlit",
                                          "Hidden/TerrainEngine/Details/WavingDoublePass"};
// Also the loop bound for the table in Shaders(), so a value above the number of its entries would
// read past the end. The extern declaration in the header gives this constant external linkage,
// which a const at namespace scope would otherwise lack.
const int kBuiltDetailShaderCount = 3;

// The comparison is exact and case-sensitive. The returned pointer belongs to the table's string,
// so it lives only as long as the table does and must not be freed by the caller.
const char* FindShaderText(const NamedShaderText* table, int count, const char* shaderName)
{
    if (shaderName == nullptr)
        return nullptr;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(table[i].name, shaderName) == 0)
            return table[i].text.c_str();
    return nullptr;
}

const char* GetDetailShaderText(const char* shaderName)
{
    return FindShaderText(Shaders(), kBuiltDetailShaderCount, shaderName);
}
