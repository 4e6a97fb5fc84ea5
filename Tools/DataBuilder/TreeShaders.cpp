/*
 * Assembles three tree shaders from GLSL programs and a common ShaderLab frame, and looks them up
 * by name. ShaderText wraps a vertex and fragment pair in the frame, Shaders() keeps the finished
 * texts in a table, and GetTreeShaderText searches it. The shaders work as a set: a mesh tree
 * flattens as it nears the billboard distance, its dependency names the imposter shader, and the
 * billboard shader cuts the far tree out of a texture by alpha.
 */
#include "Tools/DataBuilder/TreeShaders.h"

#include "Tools/DataBuilder/DetailShaders.h"
#include "Tools/DataBuilder/ShaderProgramText.h"

#include <cstring>
#include <string>

namespace
{
// Far billboards: all four corners sit at the tree's position; the second texture coordinate spreads them along
// the imposter camera's right and up (its w tilts the quad back as the view looks down); they fade in past the
// billboard distance.
const char kBillboardTreeVertex[] =
    "attribute highp vec4 _glesVertex;\n"
    "attribute lowp vec4 _glesColor;\n"
    "attribute highp vec4 _glesMultiTexCoord0;\n"
    "attribute highp vec4 _glesMultiTexCoord1;\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "uniform highp vec4 _TreeBillboardCameraRight;\n"
    "uniform highp vec4 _TreeBillboardCameraUp;\n"
    "uniform highp vec4 _TreeBillboardCameraFront;\n"
    "uniform highp vec4 _TreeBillboardCameraPos;\n"
    "uniform highp vec4 _TreeBillboardDistances;\n"
    "varying lowp vec4 color;\n"
    "varying highp vec2 uv;\n"
    "void main() {\n"
    "    highp vec4 p = _glesVertex;\n"
    "    highp vec2 corner = _glesMultiTexCoord1.xy;\n"
    "    p.xyz += corner.x * _TreeBillboardCameraRight.xyz;\n"
    "    p.xyz += corner.y * mix(vec3(0.0, 1.0, 0.0), _TreeBillboardCameraUp.xyz, _TreeBillboardCameraUp.w);\n"
    "    highp vec2 d = _glesVertex.xz - _TreeBillboardCameraPos.xz;\n"
    "    highp float b = _TreeBillboardDistances.x;\n"
    "    color = _glesColor;\n"
    "    color.a = clamp((length(d) - b) / max(b * 0.1, 0.001) + 1.0, 0.0, 1.0);\n"
    "    uv = vec2(_glesMultiTexCoord0.x, _glesMultiTexCoord0.y > 0.0 ? 1.0 : 0.0);\n"
    "    gl_Position = glstate_matrix_mvp * p;\n"
    "}\n";
// Fading is a cut-out, not a blend: a pixel is either dropped or written opaque. The vertex alpha
// climbs from 0 to 1 over the last tenth before the billboard distance. For a distance of 50 it is
// 0 at 45, 0.5 at 47.5 and 1 at 50, so a fully opaque texel appears from 47.5 on, while one with
// alpha 0.6 waits until the vertex alpha passes about 0.83.
const char kBillboardTreeFragment[] = "uniform sampler2D _MainTex;\n"
                                      "varying lowp vec4 color;\n"
                                      "varying highp vec2 uv;\n"
                                      "void main() {\n"
                                      "    lowp vec4 c = texture2D(_MainTex, uv);\n"
                                      "    if (c.a * color.a < 0.5) discard;\n"
                                      "    gl_FragColor = vec4(c.rgb * color.rgb, 1.0);\n"
                                      "}\n";

// Mesh trees: scaled by the instance, bent and swayed by the wind rotation, squashed towards the plane through the
// tree's root facing the camera as they fade out into billboards, tinted by the instance colour.
const char kMeshTreeVertex[] =
    "attribute highp vec4 _glesVertex;\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "uniform highp mat4 _TerrainEngineBendTree;\n"
    "uniform lowp vec4 _TreeInstanceColor;\n"
    "uniform highp vec4 _TreeInstanceScale;\n"
    "uniform highp vec4 _SquashPlaneNormal;\n"
    "uniform highp float _SquashAmount;\n"
    "uniform lowp vec4 _Color;\n"
    "varying lowp vec4 color;\n"
    "void main() {\n"
    "    highp vec4 p = vec4(_glesVertex.xyz * _TreeInstanceScale.xyz, 1.0);\n"
    "    p = _TerrainEngineBendTree * p;\n"
    "    highp vec3 n = _SquashPlaneNormal.xyz;\n"
    "    highp float side = dot(n, p.xyz) + _SquashPlaneNormal.w;\n"
    "    p.xyz -= n * side * (1.0 - _SquashAmount);\n"
    "    color = _Color * _TreeInstanceColor;\n"
    "    gl_Position = glstate_matrix_mvp * p;\n"
    "}\n";
// Shared by the mesh-tree and imposter shaders. It writes alpha 1 whatever the tint's alpha is,
// and that is what marks the tree's pixels as solid in the imposter texture.
const char kColorFragment[] = "varying lowp vec4 color;\n"
                              "void main() { gl_FragColor = vec4(color.rgb, 1.0); }\n";

// The imposter camera's view of a mesh tree: flat in the material's colour, opaque over the texture's clear alpha.
const char kImposterVertex[] = "attribute highp vec4 _glesVertex;\n"
                               "uniform highp mat4 glstate_matrix_mvp;\n"
                               "uniform lowp vec4 _Color;\n"
                               "varying lowp vec4 color;\n"
                               "void main() { color = _Color; gl_Position = glstate_matrix_mvp * _glesVertex; }\n";

// Puts one shader's parts into the common frame. The pieces are pasted in as they are, so
// properties, binds and after must bring their own indentation and line ends, and the tags their
// own quotes.
std::string ShaderText(const char* name, const char* properties, const char* tags, const char* binds,
                       const char* vertex, const char* fragment, const char* after)
{
    std::string text = std::string("Shader \"") + name + "\" {\n    Properties {\n" + properties + "    }\n";
    // Culling is off for all three shaders, so faces show from both sides and the winding of a
    // billboard quad does not matter.
    text += std::string("    SubShader {\n        Tags { ") + tags + " }\n        Pass {\n"
            "            Cull Off\n"
            "            Program \"vp\" {\n";
    // The same sources go in twice, once for each value of the flag, so the two subprograms differ
    // only by what TerrainShaderSubProgram makes of it.
    text += TerrainShaderSubProgram(false, binds, vertex, fragment);
    text += TerrainShaderSubProgram(true, binds, vertex, fragment);
    text += KORVA_PASS_PROGRAMS_END "    }\n";
    // This lands after the SubShader's closing brace and before Fallback, at the level of the
    // shader itself, where a Dependency line belongs. The other two shaders pass an empty string.
    text += after;
    text += "    Fallback Off\n}\n";
    return text;
}

const char kBillboardTreeName[] = "Hidden/TerrainEngine/BillboardTree";
const char kMeshTreeName[] = "Korva/Nature/Tree";
// Used both as the imposter's own name and in the mesh tree's Dependency line, so the two cannot
// drift apart.
const char kImposterName[] = "Hidden/Korva/Nature/Tree Imposter";

const NamedShaderText* Shaders()
{
    // Built by the first call and reused by later ones. The temporary string behind the Dependency
    // line lives long enough, because ShaderText copies it into its result before returning.
    static const NamedShaderText shaders[] = {
        {kBillboardTreeName,
         ShaderText(kBillboardTreeName, "        _MainTex (\"Base (RGB) Alpha (A)\", 2D) = \"white\" {}\n",
                    "\"Queue\" = \"AlphaTest\" \"IgnoreProjector\" = \"True\" \"RenderType\" = \"TreeBillboard\"",
                    "                    Bind \"vertex\" Vertex\n"
                    "                    Bind \"color\" Color\n"
                    "                    Bind \"texcoord\" TexCoord0\n"
                    "                    Bind \"texcoord1\" TexCoord1\n"
                    "                    SetTexture 0 [_MainTex] 2D 0\n",
                    kBillboardTreeVertex, kBillboardTreeFragment, "")},
        {kMeshTreeName,
         ShaderText(kMeshTreeName, "        _Color (\"Main Color\", Color) = (1, 1, 1, 1)\n",
                    "\"RenderType\" = \"Opaque\"", "                    Bind \"vertex\" Vertex\n", kMeshTreeVertex,
                    kColorFragment,
                    (std::string("    Dependency \"BillboardShader\" = \"") + kImposterName + "\"\n").c_str())},
        {kImposterName,
         ShaderText(kImposterName, "        _Color (\"Main Color\", Color) = (1, 1, 1, 1)\n",
                    "\"RenderType\" = \"Opaque\"", "                    Bind \"vertex\" Vertex\n", kImposterVertex,
                    kColorFragment, "")},
    };
    return shaders;
}
}

// The header's extern declarations give these constants external linkage; without that include
// they would be private to this source. BuildTerrainTestScene picks the imposter by index 2, so
// the order matters as well as the content.
const char* const kBuiltTreeShaderNames[] = {kBillboardTreeName, kMeshTreeName, kImposterName};
// Must equal the number of names above and of rows in Shaders(), since the lookup gets a bare
// pointer and relies on this count to stop.
const int kBuiltTreeShaderCount = 3;
const char* const kBuiltMeshTreeShaderName = kMeshTreeName;

const char* GetTreeShaderText(const char* shaderName)
{
    return FindShaderText(Shaders(), kBuiltTreeShaderCount, shaderName);
}
