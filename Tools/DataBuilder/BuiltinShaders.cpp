/*
 * Holds the ShaderLab sources of the built-in shaders and hands one out by resource name. Most are
 * string constants put together by the preprocessor: macros spell the parts that the ES 2.0 and ES
 * 3.0 programs share, and are undefined again once their constants exist. The GI debug shaders are
 * instead joined at run time, on first request, and kept in function-local statics.
 * GetBuiltinShaderText at the end is the only way in; BuildBuiltinResources sets the text it
 * returns on the shader object of the same row, and leaves the row out when it gets null.
 */
#include "Tools/DataBuilder/BuiltinShaders.h"

#include <cstring>
#include <string>
#include "Tools/DataBuilder/RenderPathShaders.h"
#include "Tools/DataBuilder/ShaderProgramText.h"

namespace
{
// One constant magenta pass: whatever falls back to it is plainly wrong on screen.
const char kErrorShader[] = R"(Shader "Hidden/InternalErrorShader" {
    SubShader {
        Pass {
            Color (1, 0, 1, 1)
        }
    }
    Fallback Off
}
)";

// Pass k clears the targets of k's flag bits: 1 colour, 2 depth, 4 stencil (stencil reference 0). The colour
// comes from the vertices.
#define KORVA_CLEAR_PASS(COLOR_MASK, ZWRITE, STENCIL) \
    "        Pass {\n" \
    "            ZTest Always Cull Off ZWrite " ZWRITE " ColorMask " COLOR_MASK "\n" STENCIL \
    "            BindChannels { Bind \"vertex\", vertex Bind \"color\", color }\n" \
    "        }\n"
// Comp Always with Pass Replace writes the reference 0 whatever the stencil holds, so the earlier
// contents need not be known. The text ends in a newline because KORVA_CLEAR_PASS pastes it as a
// line of its own before BindChannels; the passes that leave the stencil alone give "" instead.
#define KORVA_CLEAR_STENCIL "            Stencil { Ref 0 Comp Always Pass Replace }\n"

// The order of the passes is the interface: the flag bits are the pass index. Colour and stencil,
// 1 + 4 = 5, pick the sixth entry, "RGBA" with ZWrite "Off" and the stencil block; depth alone, 2,
// picks "0" with "On". Pass 0 writes nothing but has to stay, or the later passes would move down
// by one. The depth written is that of the drawn vertices, so the caller's geometry sets the clear
// depth as well as the colour.
const char kClearShader[] = "Shader \"Hidden/InternalClear\" {\n"
                            "    SubShader {\n"
                            KORVA_CLEAR_PASS("0", "Off", "")
                            KORVA_CLEAR_PASS("RGBA", "Off", "")
                            KORVA_CLEAR_PASS("0", "On", "")
                            KORVA_CLEAR_PASS("RGBA", "On", "")
                            KORVA_CLEAR_PASS("0", "Off", KORVA_CLEAR_STENCIL)
                            KORVA_CLEAR_PASS("RGBA", "Off", KORVA_CLEAR_STENCIL)
                            KORVA_CLEAR_PASS("0", "On", KORVA_CLEAR_STENCIL)
                            KORVA_CLEAR_PASS("RGBA", "On", KORVA_CLEAR_STENCIL)
                            "    }\n"
                            "    Fallback Off\n"
                            "}\n";
#undef KORVA_CLEAR_PASS
#undef KORVA_CLEAR_STENCIL

// Text glyphs: the atlas's alpha times the vertex colour, blended over what is drawn, after the opaque queues.
const char kFontShader[] =
    "Shader \"Font\" {\n"
    "    Properties { _MainTex (\"Font Texture\", 2D) = \"white\" {} }\n"
    "    SubShader {\n"
    "        Tags { \"Queue\" = \"Transparent\" }\n"
    "        Pass {\n"
    "            Lighting Off Cull Off ZWrite Off Fog { Mode Off }\n"
    "            Blend SrcAlpha OneMinusSrcAlpha\n"
    KORVA_TINTED_PROGRAMS("", KORVA_TINTED_UV_MAIN, "vec4(color.rgb, color.a * texture2D(_MainTex, uv).a)",
                          "vec4(color.rgb, color.a * texture(_MainTex, uv).a)");

// Sprites: the texture times the vertex colour (the renderer's tint), blended over what is drawn, both faces, no
// depth writes. The texture comes from each renderer's property block.
const char kSpritesDefaultShader[] =
    "Shader \"Sprites/Default\" {\n"
    "    Properties { _MainTex (\"Sprite Texture\", 2D) = \"white\" {} }\n"
    "    SubShader {\n"
    "        Tags { \"Queue\" = \"Transparent\" }\n"
    "        Pass {\n"
    "            Lighting Off Cull Off ZWrite Off Fog { Mode Off }\n"
    "            Blend SrcAlpha OneMinusSrcAlpha\n"
    KORVA_TINTED_PROGRAMS("", KORVA_TINTED_UV_MAIN, "texture2D(_MainTex, uv) * color", "texture(_MainTex, uv) * color");

// Screen-space GUI textures: the texture (its "_MainTex" scale mapping 0..1 onto a padded texture) times the vertex
// colour, blended over the camera's image without depth.
const char kGUITextureShader[] =
    "Shader \"Hidden/Internal-GUITexture\" {\n"
    "    Properties { _MainTex (\"Texture\", 2D) = \"white\" {} }\n"
    "    SubShader {\n"
    "        Pass {\n"
    "            Lighting Off Cull Off ZTest Always ZWrite Off Fog { Mode Off }\n"
    "            Blend SrcAlpha OneMinusSrcAlpha\n"
    KORVA_TINTED_PROGRAMS("uniform highp vec4 _MainTex_ST;\n",
                          "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; color = _glesColor;\n"
                          "    uv = _glesMultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw; }\n",
                          "texture2D(_MainTex, uv) * color", "texture(_MainTex, uv) * color");

// Immediate-mode GUI drawing: vertices in GUI control space, masked by the clip texture, which
// "_GUIClipTextureMatrix" maps onto from the same space (its zero border lies outside the clip rectangle).
#define KORVA_GUICLIP_BINDS KORVA_TINTED_BINDS "                    SetTexture 1 [_GUIClipTexture] 2D 1\n"
// The mask coordinate is taken from the vertex after the model-view matrix, while uv is passed on
// untouched. A matrix that moves or turns the control therefore moves it under the mask, and the
// clip rectangle stays where it is. The varyings color, uv and clipUV must keep the same names and
// types as in the fragment half of KORVA_GUICLIP_SHADER, or the program does not link.
#define KORVA_GUICLIP_VERTEX_ES2 \
    "attribute highp vec4 _glesVertex;\n" \
    "attribute lowp vec4 _glesColor;\n" \
    "attribute highp vec4 _glesMultiTexCoord0;\n" \
    "uniform highp mat4 glstate_matrix_mvp;\n" \
    "uniform highp mat4 glstate_matrix_modelview0;\n" \
    "uniform highp mat4 _GUIClipTextureMatrix;\n" \
    "varying lowp vec4 color;\n" \
    "varying highp vec2 uv;\n" \
    "varying highp vec2 clipUV;\n" \
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; color = _glesColor;\n" \
    "    uv = _glesMultiTexCoord0.xy;\n" \
    "    clipUV = (_GUIClipTextureMatrix * (glstate_matrix_modelview0 * _glesVertex)).xy; }\n"
// The same vertex stage in ES 3.0 spelling, where attribute and varying become in and out. A
// change to the maths has to be made in both versions, or the two APIs will clip differently. The
// fragment half repeats the #version line, since the two stages are compiled as separate sources.
#define KORVA_GUICLIP_VERTEX_ES3 \
    "#version 300 es\n" \
    "in highp vec4 _glesVertex;\n" \
    "in lowp vec4 _glesColor;\n" \
    "in highp vec4 _glesMultiTexCoord0;\n" \
    "uniform highp mat4 glstate_matrix_mvp;\n" \
    "uniform highp mat4 glstate_matrix_modelview0;\n" \
    "uniform highp mat4 _GUIClipTextureMatrix;\n" \
    "out lowp vec4 color;\n" \
    "out highp vec2 uv;\n" \
    "out highp vec2 clipUV;\n" \
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; color = _glesColor;\n" \
    "    uv = _glesMultiTexCoord0.xy;\n" \
    "    clipUV = (_GUIClipTextureMatrix * (glstate_matrix_modelview0 * _glesVertex)).xy; }\n"
// FRAGMENT_ES2 and FRAGMENT_ES3 give the colour from tex (the texture sample), color and clip (the mask's alpha).
#define KORVA_GUICLIP_SHADER(NAME, PROPERTIES, BLEND, FRAGMENT_ES2, FRAGMENT_ES3) \
    "Shader \"" NAME "\" {\n" \
    "    Properties { " PROPERTIES " }\n" \
    "    SubShader {\n" \
    "        Tags { \"Queue\" = \"Transparent\" }\n" \
    "        Pass {\n" \
    "            Lighting Off Cull Off ZTest Always ZWrite Off Fog { Mode Off }\n" \
    "            " BLEND "\n" \
    "            Program \"vp\" {\n" \
    "                SubProgram \"gles \" {\n" \
    KORVA_GUICLIP_BINDS \
    "\"!!GLES#ifdef VERTEX\n" \
    KORVA_GUICLIP_VERTEX_ES2 \
    "#endif\n" \
    "#ifdef FRAGMENT\n" \
    "uniform sampler2D _MainTex;\n" \
    "uniform sampler2D _GUIClipTexture;\n" \
    "uniform lowp vec4 _Color;\n" \
    "varying lowp vec4 color;\n" \
    "varying highp vec2 uv;\n" \
    "varying highp vec2 clipUV;\n" \
    "void main() { lowp vec4 tex = texture2D(_MainTex, uv);\n" \
    "    lowp float clip = texture2D(_GUIClipTexture, clipUV).a;\n" \
    "    gl_FragColor = " FRAGMENT_ES2 "; }\n" \
    "#endif\n\"\n" \
    "                }\n" \
    "                SubProgram \"gles3 \" {\n" \
    KORVA_GUICLIP_BINDS \
    "\"!!GLES3#ifdef VERTEX\n" \
    KORVA_GUICLIP_VERTEX_ES3 \
    "#endif\n" \
    "#ifdef FRAGMENT\n" \
    "#version 300 es\n" \
    "uniform sampler2D _MainTex;\n" \
    "uniform sampler2D _GUIClipTexture;\n" \
    "uniform lowp vec4 _Color;\n" \
    "in lowp vec4 color;\n" \
    "in highp vec2 uv;\n" \
    "in highp vec2 clipUV;\n" \
    "out lowp vec4 fragColor;\n" \
    "void main() { lowp vec4 tex = texture(_MainTex, uv);\n" \
    "    lowp float clip = texture(_GUIClipTexture, clipUV).a;\n" \
    "    fragColor = " FRAGMENT_ES3 "; }\n" \
    "#endif\n\"\n" \
    "                }\n" \
    KORVA_PASS_PROGRAMS_END \
    KORVA_SHADER_END_NO_FALLBACK
// There is no _Color here, though the shared fragment text declares that uniform for all three
// clip shaders: only the text shader's expression reads it. The value is a single macro argument,
// because the commas inside a string literal do not separate arguments.
#define KORVA_GUICLIP_TEXTURE_PROPERTY "_MainTex (\"Texture\", 2D) = \"white\" {}"
// The default _Color of (1, 1, 1, 1) leaves the vertex colours as they are. The text shader
// multiplies four alphas: vertex 1, _Color 0.5, glyph 0.8 and mask 1 give 0.4. The glyph texture
// adds coverage only; its rgb is not used.
#define KORVA_GUICLIP_TEXT_PROPERTIES \
    "_MainTex (\"Font Texture\", 2D) = \"white\" {} _Color (\"Text Color\", Color) = (1, 1, 1, 1)"
// Opaque draws: the texture's colour, shown only inside the clip.
const char kGUITextureBlitShader[] =
    KORVA_GUICLIP_SHADER("Hidden/Internal-GUITextureBlit", KORVA_GUICLIP_TEXTURE_PROPERTY,
                         "Blend SrcAlpha OneMinusSrcAlpha", "vec4((tex * color).rgb, clip)",
                         "vec4((tex * color).rgb, clip)");
// Backgrounds and images: the texture times the vertex colour, blended, masked.
const char kGUITextureClipShader[] =
    KORVA_GUICLIP_SHADER("Hidden/Internal-GUITextureClip", KORVA_GUICLIP_TEXTURE_PROPERTY,
                         "Blend SrcAlpha OneMinusSrcAlpha", "vec4((tex * color).rgb, tex.a * color.a * clip)",
                         "vec4((tex * color).rgb, tex.a * color.a * clip)");
// Text: the glyph atlas's alpha; the colour is in the vertices.
const char kGUITextureClipTextShader[] =
    KORVA_GUICLIP_SHADER("Hidden/Internal-GUITextureClipText", KORVA_GUICLIP_TEXT_PROPERTIES,
                         "Blend SrcAlpha OneMinusSrcAlpha", "vec4((color * _Color).rgb, color.a * _Color.a * tex.a * clip)",
                         "vec4((color * _Color).rgb, color.a * _Color.a * tex.a * clip)");
#undef KORVA_GUICLIP_SHADER
#undef KORVA_GUICLIP_BINDS
#undef KORVA_GUICLIP_VERTEX_ES2
#undef KORVA_GUICLIP_VERTEX_ES3
#undef KORVA_GUICLIP_TEXTURE_PROPERTY
#undef KORVA_GUICLIP_TEXT_PROPERTIES

// Blits: one pass copying _MainTex over the whole target, no depth test or write, both faces.
const char kBlitCopyShader[] =
    "Shader \"Hidden/BlitCopy\" {\n"
    "    Properties { _MainTex (\"Texture\", 2D) = \"white\" {} }\n"
    "    SubShader {\n"
    "        Pass {\n"
    "            ZTest Always Cull Off ZWrite Off Fog { Mode Off }\n"
    "            Program \"vp\" {\n"
    "                SubProgram \"gles \" {\n"
    "                    Bind \"vertex\" Vertex\n"
    "                    Bind \"texcoord\" TexCoord0\n"
    "                    SetTexture 0 [_MainTex] 2D 0\n"
    "\"!!GLES#ifdef VERTEX\n"
    "attribute highp vec4 _glesVertex;\n"
    "attribute highp vec4 _glesMultiTexCoord0;\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "varying highp vec2 uv;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = _glesMultiTexCoord0.xy; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "uniform sampler2D _MainTex;\n"
    "varying highp vec2 uv;\n"
    "void main() { gl_FragColor = texture2D(_MainTex, uv); }\n"
    "#endif\n\"\n"
    "                }\n"
    "                SubProgram \"gles3 \" {\n"
    "                    Bind \"vertex\" Vertex\n"
    "                    Bind \"texcoord\" TexCoord0\n"
    "                    SetTexture 0 [_MainTex] 2D 0\n"
    "\"!!GLES3#ifdef VERTEX\n"
    "#version 300 es\n"
    "in highp vec4 _glesVertex;\n"
    "in highp vec4 _glesMultiTexCoord0;\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "out highp vec2 uv;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = _glesMultiTexCoord0.xy; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "#version 300 es\n"
    "uniform sampler2D _MainTex;\n"
    "in highp vec2 uv;\n"
    "out lowp vec4 fragColor;\n"
    "void main() { fragColor = texture(_MainTex, uv); }\n"
    "#endif\n\"\n"
    "                }\n"
    KORVA_PASS_PROGRAMS_END
    KORVA_SHADER_END_NO_FALLBACK;

// Screen-space shadow collection: each pixel's view position from the depth texture and the ray to the far plane
// (in the normal), taken to the shadow map through _World2Shadow. Sub-shader 1 averages a 5 x 5 neighbourhood.
// A native shadow map (ES 3.0) compares in the sampler: reading it as a plain texture is undefined.
#define KORVA_COLLECT_PROGRAM(TAG, HEADER, VERSION, IN, OUT, FRAG_IN, FRAG_OUT, FRAG_DECL, TEX, KEYWORDS, LIT, TAPS) \
    "                SubProgram \"" TAG " \" {\n" KEYWORDS                                                     \
    "                    Bind \"vertex\" Vertex\n"                                                            \
    "                    Bind \"normal\" Normal\n"                                                            \
    "                    Bind \"texcoord\" TexCoord0\n"                                                       \
    "                    SetTexture 0 [_CameraDepthTexture] 2D 0\n"                                           \
    "                    SetTexture 1 [_ShadowMapTexture] 2D 1\n"                                             \
    "\"" HEADER "#ifdef VERTEX\n" VERSION IN " highp vec4 _glesVertex;\n" IN " highp vec3 _glesNormal;\n"         \
    IN " highp vec4 _glesMultiTexCoord0;\n"                                                                     \
    "uniform highp mat4 glstate_matrix_mvp;\n" OUT " highp vec2 uv;\n" OUT " highp vec3 ray;\n"                  \
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = _glesMultiTexCoord0.xy; "               \
    "ray = _glesNormal; }\n"                                                                                    \
    "#endif\n#ifdef FRAGMENT\n" VERSION FRAG_DECL                                                               \
    "uniform highp sampler2D _CameraDepthTexture;\n" LIT                                                      \
    "uniform highp vec4 _ZBufferParams;\nuniform highp mat4 _CameraToWorld;\nuniform highp mat4 _World2Shadow;\n" \
    "uniform highp vec4 _LightShadowData;\nuniform highp vec4 _ShadowOffsets0;\n"                              \
    FRAG_IN " highp vec2 uv;\n" FRAG_IN " highp vec3 ray;\n"                                                      \
    "void main() {\n"                                                                                           \
    "    highp float d = " TEX "(_CameraDepthTexture, uv).r;\n"                                                  \
    "    highp float linear01 = 1.0 / (_ZBufferParams.x * d + _ZBufferParams.y);\n"                             \
    "    highp vec4 view = vec4(ray * linear01, 1.0);\n"                                                        \
    "    highp vec4 coord = _World2Shadow * (_CameraToWorld * view);\n"                                         \
    "    highp float lit = 0.0;\n" TAPS                                                                         \
    "    highp float shadow = _LightShadowData.x + lit * (1.0 - _LightShadowData.x);\n"                         \
    "    " FRAG_OUT " = vec4(shadow);\n"                                                                        \
    "}\n"                                                                                                       \
    "#endif\n\"\n"                                                                                              \
    "                }\n"
// Lit for a shadow map read as ordinary depth values: 0 when the stored depth is nearer than z, 1
// otherwise, so equal depths count as lit. The comparison is made after sampling, which means a
// tap answers only 0 or 1 and softness can come only from averaging several taps. TEX is the
// sampling function, texture2D in ES 2.0 and texture in ES 3.0.
#define KORVA_COLLECT_DEPTH(TEX)                                                                              \
    "uniform highp sampler2D _ShadowMapTexture;\n"                                                             \
    "highp float Lit(highp vec2 p, highp float z) { return " TEX "(_ShadowMapTexture, p).r < z ? 0.0 : 1.0; }\n"
// Lit with the same signature, so the TAPS text works with either version. The sampler takes z as
// the third coordinate and returns the result of the comparison, not a depth; with linear
// filtering that may be a fraction between 0 and 1. The direction of the comparison is part of the
// texture's sampler state, not of this text, and has to agree with KORVA_COLLECT_DEPTH.
#define KORVA_COLLECT_NATIVE                                                                                  \
    "uniform highp sampler2DShadow _ShadowMapTexture;\n"                                                       \
    "highp float Lit(highp vec2 p, highp float z) { return texture(_ShadowMapTexture, vec3(p, z)); }\n"
// One tap at the pixel's own shadow coordinate. Neither this nor the averaged version divides
// coord by its w, so _World2Shadow has to leave w at 1, as an orthographic light projection does.
// The result overwrites the 0.0 that KORVA_COLLECT_PROGRAM gives lit.
#define KORVA_COLLECT_HARD "    lit = Lit(coord.xy, coord.z);\n"
#define KORVA_COLLECT_PCF                                                                                     \
    "    for (int x = -2; x <= 2; ++x)\n"                                                                     \
    "        for (int y = -2; y <= 2; ++y)\n"                                                                 \
    "            lit += Lit(coord.xy + 2.0 * vec2(float(x), float(y)) * _ShadowOffsets0.zw, coord.z);\n"      \
    "    lit /= 25.0;\n"
// One sub-shader with three programs: ES 2.0, ES 3.0, and ES 3.0 with the SHADOWS_NATIVE keyword.
// The keyword must be on whenever the bound shadow map has depth comparison enabled and off
// otherwise, since it alone chooses between the sampler2DShadow and the sampler2D version of Lit.
// There is no ES 2.0 program for the keyword. TAGS may be "", but text given there has to end in a
// newline.
#define KORVA_COLLECT_SUBSHADER(TAGS, TAPS)                                                                   \
    "    SubShader {\n" TAGS                                                                                  \
    "        Pass {\n"                                                                                        \
    "            ZTest Always Cull Off ZWrite Off Fog { Mode Off }\n"                                         \
    "            Program \"vp\" {\n"                                                                          \
    KORVA_COLLECT_PROGRAM("gles", "!!GLES", "", "attribute", "varying", "varying", "gl_FragColor", "",        \
                          "texture2D", "", KORVA_COLLECT_DEPTH("texture2D"), TAPS)                            \
    KORVA_COLLECT_PROGRAM("gles3", "!!GLES3", "#version 300 es\n", "in", "out", "in", "fragColor",            \
                          "out lowp vec4 fragColor;\n", "texture", "", KORVA_COLLECT_DEPTH("texture"), TAPS)  \
    KORVA_COLLECT_PROGRAM("gles3", "!!GLES3", "#version 300 es\n", "in", "out", "in", "fragColor",            \
                          "out lowp vec4 fragColor;\n", "texture",                                           \
                          "                    Keywords { \"SHADOWS_NATIVE\" }\n", KORVA_COLLECT_NATIVE, TAPS) \
    KORVA_PASS_PROGRAMS_END \
    "    }\n"
// Two sub-shaders mean that each closes itself, and the fallback and the outer brace are written
// once here. Sub-shader 0 takes one tap and has no tag; sub-shader 1 carries the "ShadowmapFilter"
// tag and takes 25, so their order matters to code that picks by index. The ray must not be
// normalised in the program: its length reaches the far plane, so a linear01 of 0.25 lands a
// quarter of the way along it. With the "white" default the plain depth reads 1, and coordinates
// up to z = 1 count as lit.
const char kCollectShadowsShader[] =
    "Shader \"Hidden/Internal-PrePassCollectShadows\" {\n"
    "    Properties { _ShadowMapTexture (\"Shadow map\", 2D) = \"white\" {} }\n"
    KORVA_COLLECT_SUBSHADER("", KORVA_COLLECT_HARD)
    KORVA_COLLECT_SUBSHADER("        Tags { \"ShadowmapFilter\" = \"PCF_5x5\" }\n", KORVA_COLLECT_PCF)
    "    Fallback Off\n"
    "}\n";
#undef KORVA_COLLECT_SUBSHADER
#undef KORVA_COLLECT_PCF
#undef KORVA_COLLECT_HARD
#undef KORVA_COLLECT_NATIVE
#undef KORVA_COLLECT_DEPTH
#undef KORVA_COLLECT_PROGRAM

// Probe cube utilities: a full-screen quad whose texture coordinate is the cube direction of each corner.
#define KORVA_CUBE_PROGRAM(TAG, HEADER, VERSION, IN, OUT, FRAG_IN, FRAG_OUT, FRAG_DECL, LOD, BODY)             \
    "                SubProgram \"" TAG " \" {\n"                                                              \
    "                    Bind \"vertex\" Vertex\n"                                                            \
    "                    Bind \"texcoord\" TexCoord0\n"                                                       \
    "\"" HEADER "#ifdef VERTEX\n" VERSION IN " highp vec4 _glesVertex;\n" IN " highp vec4 _glesMultiTexCoord0;\n"  \
    "uniform highp mat4 glstate_matrix_mvp;\n" OUT " highp vec3 dir;\n"                                        \
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; dir = _glesMultiTexCoord0.xyz; }\n"          \
    "#endif\n#ifdef FRAGMENT\n" VERSION FRAG_DECL "#define SAMPLE_LOD(s, d, l) " LOD "\n"                       \
    FRAG_IN " highp vec3 dir;\n" BODY "#endif\n\"\n"                                                            \
    "                }\n"
// BODY is written once for both APIs. It writes gl_FragColor, which the ES 3.0 program defines as
// its own output, and samples through SAMPLE_LOD. In ES 2.0 that macro drops its level argument,
// so _Level has no effect there and the hardware chooses the mip; in ES 3.0 textureLod reads
// exactly the level asked for. BODY has to declare its uniforms and main, but not dir, which is
// declared just before it, and must end in a newline so that #endif starts a line.
#define KORVA_CUBE_SHADER(NAME, PROPERTIES, BODY)                                                              \
    "Shader \"" NAME "\" {\n"                                                                                 \
    "    Properties {" PROPERTIES " }\n"                                                                       \
    "    SubShader {\n"                                                                                       \
    "        Pass {\n"                                                                                        \
    "            ZTest Always Cull Off ZWrite Off Fog { Mode Off }\n"                                         \
    "            Program \"vp\" {\n"                                                                          \
    KORVA_CUBE_PROGRAM("gles", "!!GLES", "", "attribute", "varying", "varying", "gl_FragColor", "",          \
                       "textureCube(s, d)", BODY)                                                             \
    KORVA_CUBE_PROGRAM("gles3", "!!GLES3", "#version 300 es\n", "in", "out", "in", "fragColor",              \
                       "out lowp vec4 fragColor;\n#define gl_FragColor fragColor\n", "textureLod(s, d, l)", BODY) \
    KORVA_PASS_PROGRAMS_END \
    KORVA_SHADER_END_NO_FALLBACK
// A weighted 5 x 5 neighbourhood across the face, "_Texel" apart (times "_Scale"), weights falling off with
// "_Radius".
const char kCubeBlurShader[] = KORVA_CUBE_SHADER(
    "Hidden/CubeBlur", " _MainTex (\"\", Cube) = \"white\" {}",
    "uniform highp samplerCube _MainTex;\nuniform highp float _Level;\nuniform highp float _Texel;\n"
    "uniform highp float _Scale;\nuniform highp float _Radius;\n"
    "void main() {\n"
    "    highp vec3 n = normalize(dir);\n"
    "    highp vec3 up = abs(n.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n"
    "    highp vec3 u = normalize(cross(up, n));\n"
    "    highp vec3 v = cross(n, u);\n"
    "    highp vec4 sum = vec4(0.0);\n"
    "    highp float total = 0.0;\n"
    "    for (int i = -2; i <= 2; ++i)\n"
    "        for (int j = -2; j <= 2; ++j) {\n"
    "            highp float w = exp(-float(i * i + j * j) / max(_Radius, 0.001));\n"
    "            highp vec3 d = n + (u * float(i) + v * float(j)) * _Texel * _Scale;\n"
    "            sum += SAMPLE_LOD(_MainTex, d, _Level) * w;\n"
    "            total += w;\n"
    "        }\n"
    "    gl_FragColor = sum / total;\n"
    "}\n");
// Passes dir on as interpolated: a cube lookup depends only on the direction, not on the length.
// The blur above has to normalise first, because it steps away from the direction by offsets
// measured against a unit vector, and it divides by the sum of its weights so that a cube of one
// colour keeps that colour for any _Radius.
const char kCubeCopyShader[] = KORVA_CUBE_SHADER(
    "Hidden/CubeCopy", " _MainTex (\"\", Cube) = \"white\" {}",
    "uniform highp samplerCube _MainTex;\nuniform highp float _Level;\n"
    "void main() { gl_FragColor = SAMPLE_LOD(_MainTex, dir, _Level); }\n");
// mix gives _TexA at _value 0 and _TexB at 1; 0.25 gives three quarters of A and one quarter of B.
// The value is not clamped here, so the caller keeps it between 0 and 1. Both cubes are read at
// the same direction and the same _Level, so their mip levels should correspond.
const char kCubeBlendShader[] = KORVA_CUBE_SHADER(
    "Hidden/CubeBlend", " _TexA (\"\", Cube) = \"white\" {} _TexB (\"\", Cube) = \"white\" {}",
    "uniform highp samplerCube _TexA;\nuniform highp samplerCube _TexB;\nuniform highp float _Level;\n"
    "uniform highp float _value;\n"
    "void main() { gl_FragColor = mix(SAMPLE_LOD(_TexA, dir, _Level), SAMPLE_LOD(_TexB, dir, _Level), _value); }\n");
#undef KORVA_CUBE_SHADER
#undef KORVA_CUBE_PROGRAM

// Halos: a soft disc from the texture coordinate (1 at the centre, 0 at the unit circle) times the vertex colour,
// added to what is there.
#define KORVA_HALO_PROGRAM(TAG, HEADER, VERSION, IN, OUT, FRAG_IN, FRAG_OUT, FRAG_DECL)                       \
    "                SubProgram \"" TAG " \" {\n"                                                              \
    "                    Bind \"vertex\" Vertex\n"                                                            \
    "                    Bind \"color\" Color\n"                                                              \
    "                    Bind \"texcoord\" TexCoord0\n"                                                       \
    "\"" HEADER "#ifdef VERTEX\n" VERSION IN " highp vec4 _glesVertex;\n" IN " lowp vec4 _glesColor;\n"          \
    IN " highp vec4 _glesMultiTexCoord0;\n"                                                                     \
    "uniform highp mat4 glstate_matrix_mvp;\n" OUT " lowp vec4 color;\n" OUT " highp vec2 uv;\n"                 \
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; color = _glesColor; "                        \
    "uv = _glesMultiTexCoord0.xy; }\n"                                                                          \
    "#endif\n#ifdef FRAGMENT\n" VERSION FRAG_DECL FRAG_IN " lowp vec4 color;\n" FRAG_IN " highp vec2 uv;\n"      \
    "void main() {\n"                                                                                           \
    "    highp vec2 d = (uv - 0.5) * 2.0;\n"                                                                     \
    "    highp float disc = clamp(1.0 - dot(d, d), 0.0, 1.0);\n"                                                 \
    "    " FRAG_OUT " = color * (disc * disc);\n"                                                               \
    "}\n"                                                                                                       \
    "#endif\n\"\n"                                                                                              \
    "                }\n"
// Squaring the disc lets it fade out with no visible edge. At uv (0.75, 0.5), d is (0.5, 0), the
// disc is 1 - 0.25 = 0.75 and the factor 0.5625. The corners of the quad lie outside the unit
// circle, where the clamp gives 0 and, with Blend One One, nothing is added; without the clamp the
// square would make them bright again. No ZTest is set, so the default depth test applies and
// nearer geometry hides a halo.
const char kHaloShader[] =
    "Shader \"Hidden/Internal-Halo\" {\n"
    "    SubShader {\n"
    "        Tags { \"Queue\" = \"Transparent\" }\n"
    "        Pass {\n"
    "            ZWrite Off Cull Off Fog { Mode Off } Blend One One\n"
    "            Program \"vp\" {\n"
    KORVA_HALO_PROGRAM("gles", "!!GLES", "", "attribute", "varying", "varying", "gl_FragColor", "")
    KORVA_HALO_PROGRAM("gles3", "!!GLES3", "#version 300 es\n", "in", "out", "in", "fragColor",
                       "out lowp vec4 fragColor;\n")
    KORVA_PASS_PROGRAMS_END
    KORVA_SHADER_END_NO_FALLBACK;
#undef KORVA_HALO_PROGRAM

// Lens flares: the flare texture times the vertex colour, added to what is there.
#define KORVA_FLARE_PROGRAM(TAG, HEADER, VERSION, IN, OUT, FRAG_IN, FRAG_OUT, FRAG_DECL, SAMPLE)               \
    "                SubProgram \"" TAG " \" {\n"                                                              \
    "                    Bind \"vertex\" Vertex\n"                                                            \
    "                    Bind \"color\" Color\n"                                                              \
    "                    Bind \"texcoord\" TexCoord0\n"                                                       \
    "                    SetTexture 0 [_FlareTexture] 2D 0\n"                                                  \
    "\"" HEADER "#ifdef VERTEX\n" VERSION IN " highp vec4 _glesVertex;\n" IN " lowp vec4 _glesColor;\n"          \
    IN " highp vec4 _glesMultiTexCoord0;\n"                                                                     \
    "uniform highp mat4 glstate_matrix_mvp;\n" OUT " lowp vec4 color;\n" OUT " highp vec2 uv;\n"                 \
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; color = _glesColor; "                        \
    "uv = _glesMultiTexCoord0.xy; }\n"                                                                          \
    "#endif\n#ifdef FRAGMENT\n" VERSION FRAG_DECL "uniform sampler2D _FlareTexture;\n" FRAG_IN                 \
    " lowp vec4 color;\n" FRAG_IN " highp vec2 uv;\n"                                                          \
    "void main() { " FRAG_OUT " = " SAMPLE "(_FlareTexture, uv) * color; }\n"                                  \
    "#endif\n\"\n"                                                                                              \
    "                }\n"
// ZTest Always draws a flare over whatever the depth buffer holds, so hiding it behind objects is
// up to the code that draws it. Blend One One ignores the source alpha: to fade a flare, its
// vertex rgb has to be darkened, as lowering the vertex alpha alone changes nothing in the added
// colour. The "black" default makes a flare without a texture add no colour.
const char kFlareShader[] =
    "Shader \"Hidden/Internal-Flare\" {\n"
    "    Properties { _FlareTexture (\"Flare\", 2D) = \"black\" {} }\n"
    "    SubShader {\n"
    "        Tags { \"Queue\" = \"Transparent\" }\n"
    "        Pass {\n"
    "            ZWrite Off ZTest Always Cull Off Fog { Mode Off } Blend One One\n"
    "            Program \"vp\" {\n"
    KORVA_FLARE_PROGRAM("gles", "!!GLES", "", "attribute", "varying", "varying", "gl_FragColor", "", "texture2D")
    KORVA_FLARE_PROGRAM("gles3", "!!GLES3", "#version 300 es\n", "in", "out", "in", "fragColor",
                        "out lowp vec4 fragColor;\n", "texture")
    KORVA_PASS_PROGRAMS_END
    KORVA_SHADER_END_NO_FALLBACK;
#undef KORVA_FLARE_PROGRAM

// GI debug views: a GI texture at the first or second UV set (RGBM decoded when _Decode_HDR.x is positive), a plain
// colour, and a mesh laid out flat at its lightmap coordinates for UV wireframes. No depth, both faces, blended.
std::string GIDebugShader(const char* name, const char* properties, const char* binds, const char* vertex,
                          const char* fragment, const char* textures)
{
    // The chain starts from a std::string because two plain character pointers cannot be joined
    // with +. None of the arguments may be null; a caller with nothing to add passes "". Four
    // braces are open at the end of this text, for Shader, SubShader, Pass and Program, and the
    // ending after the loop has to match them.
    std::string text = std::string("Shader \"") + name + "\" {\n    Properties {" + properties + " }\n"
                       "    SubShader {\n        Pass {\n"
                       "            ZTest Always Cull Off ZWrite Off Fog { Mode Off }\n"
                       "            Blend SrcAlpha OneMinusSrcAlpha\n"
                       "            Program \"vp\" {\n";
    // Writes the ES 2.0 sub-program first and the ES 3.0 one second, both from the same vertex and
    // fragment text. That text keeps the ES 2.0 spelling, with attribute, varying, texture2D and
    // gl_FragColor, so a caller writes its shader only once.
    for (bool es3 : { false, true })
    {
        // The ES 3.0 prologue is joined to the literal by the preprocessor and lands inside the
        // VERTEX block, ahead of the declarations that follow. It has to come first: GLSL macros
        // affect only the text after them, and the code below says attribute in both versions.
        std::string program = es3 ? "!!GLES3#ifdef VERTEX\n" KORVA_ES3_VERTEX_PROLOGUE : "!!GLES#ifdef VERTEX\n";
        // The position attribute and the matrix are declared here for all the callers, so the
        // vertex argument must not declare them again. It brings its other attributes, its
        // varyings and main, and has to end in a newline, because #endif must stand at the start
        // of its own line.
        program += std::string("attribute highp vec4 _glesVertex;\nuniform highp mat4 glstate_matrix_mvp;\n") + vertex +
                   "#endif\n#ifdef FRAGMENT\n";
        // The fragment stage is compiled apart from the vertex stage and sees nothing of the
        // prologue above, so ES 3.0 needs its own definitions here. They have to precede the
        // fragment text that uses texture2D and gl_FragColor.
        if (es3)
            program += KORVA_ES3_FRAGMENT_RENAMES KORVA_ES3_FRAGMENT_COLOR;
        // Closes the FRAGMENT block. As with the vertex text, the fragment argument has to end in
        // a newline.
        program += std::string(fragment) + "#endif\n";
        // The tag keeps a space before its closing quote, as in the macro-built shaders above, and
        // has to agree with the "!!GLES" or "!!GLES3" header chosen for the program in the same
        // turn of the loop.
        text += es3 ? "                SubProgram \"gles3 \" {\n" : "                SubProgram \"gles \" {\n";
        // The channel and texture lines belong to the sub-program block, outside the quoted GLSL,
        // so they go straight into text and not into program. The position is bound for all the
        // shaders; binds adds the further channels, and each attribute the vertex text declares
        // needs its line there. Both arguments are whole lines or "".
        text += std::string("                    Bind \"vertex\" Vertex\n") + binds + textures;
        // The program is handed over only when both stages are complete, since it goes into the
        // shader text as one quoted string.
        text += QuotedSubProgramEnd(program);
    }
    // Written once, after both sub-programs, because they share the one Program block opened
    // before the loop.
    text += KORVA_PASS_PROGRAMS_END KORVA_SHADER_END_NO_FALLBACK;
    return text;
}

// Gives the text of the shader that shows a GI texture on a mesh. The text is put together on the
// first call, and later calls return the same pointer.
const char* GIDebugTextureUVShader()
{
    // _StaticUV1 above 0 picks the second UV set, otherwise the first; both are bound because the
    // choice is made by a uniform while drawing. The default _Decode_HDR.x of -1 leaves the colour
    // alone; with x = 8, a channel of 0.5 and an alpha of 0.5 give 0.5 * 0.5 * 8 = 2. Decoding
    // comes before the conversion to linear, a cubic that approximates the sRGB curve: 1 stays 1
    // and 0.5 becomes about 0.215. The output alpha is 1, so the blend replaces what is drawn, and
    // the texture's alpha never shows.
    static const std::string text = GIDebugShader(
        "Hidden/GIDebug/TextureUV",
        " _MainTex (\"Texture\", 2D) = \"white\" {} _StaticUV1 (\"\", Float) = 0"
        " _Decode_HDR (\"\", Vector) = (-1,1,0,0) _ConvertToLinearSpace (\"\", Float) = 0",
        "                    Bind \"texcoord\" TexCoord0\n                    Bind \"texcoord1\" TexCoord1\n",
        "attribute highp vec4 _glesMultiTexCoord0;\nattribute highp vec4 _glesMultiTexCoord1;\n"
        "uniform highp float _StaticUV1;\nvarying highp vec2 uv;\n"
        "void main() {\n"
        "    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
        "    uv = _StaticUV1 > 0.0 ? _glesMultiTexCoord1.xy : _glesMultiTexCoord0.xy;\n"
        "}\n",
        "uniform sampler2D _MainTex;\nuniform highp vec4 _Decode_HDR;\nuniform highp float _ConvertToLinearSpace;\n"
        "varying highp vec2 uv;\n"
        "void main() {\n"
        "    highp vec4 c = texture2D(_MainTex, uv);\n"
        "    highp vec3 rgb = _Decode_HDR.x > 0.0 ? c.rgb * c.a * _Decode_HDR.x : c.rgb;\n"
        "    if (_ConvertToLinearSpace > 0.0)\n"
        "        rgb = rgb * (rgb * (rgb * 0.305306011 + 0.682171111) + 0.012522878);\n"
        "    gl_FragColor = vec4(rgb, 1.0);\n"
        "}\n",
        "                    SetTexture 0 [_MainTex] 2D 0\n");
    // The pointer stays valid after the return because the string is static and is not changed
    // after its initialisation; with an ordinary local it would dangle. The caller must not free
    // it.
    return text.c_str();
}

// Gives the text of the plain colour shader, built once and kept like the one above.
const char* GIDebugColorShader()
{
    // No channels beyond the position and no textures are needed, hence the two empty arguments.
    // The alpha of _Color does count: GIDebugShader sets alpha blending, so an alpha of 0.5 mixes
    // the colour evenly with what is already drawn.
    static const std::string text = GIDebugShader(
        "Unlit/Color", " _Color (\"Color\", Color) = (1,1,1,1)", "", "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n",
        "uniform lowp vec4 _Color;\nvoid main() { gl_FragColor = _Color; }\n", "");
    // Points into the static string, so it can be kept without a copy.
    return text.c_str();
}

// Gives the text of the shader that draws a mesh at its lightmap coordinates instead of its vertex
// positions.
const char* GIDebugUVsAsPositionsShader()
{
    // _StaticUV1 above 0 takes the second UV set with korva_LightmapST; otherwise, and by default,
    // the third set with korva_DynamicLightmapST. In the texture view above the other choice is
    // the first set, so the same uniform does not mean the same pair. The scale and offset place
    // the mesh within its atlas: uv (0.5, 0.5) with (0.25, 0.25, 0.5, 0) becomes (0.625, 0.125).
    // That point, at z = 0, is the position, so the matrix has to show the 0..1 square.
    // _glesVertex is declared and bound but does not affect the result.
    static const std::string text = GIDebugShader(
        "Hidden/GIDebug/UV1sAsPositions", " _Color (\"Color\", Color) = (1,1,1,1) _StaticUV1 (\"\", Float) = 0",
        "                    Bind \"texcoord1\" TexCoord1\n                    Bind \"texcoord2\" TexCoord2\n",
        "attribute highp vec4 _glesMultiTexCoord1;\nattribute highp vec4 _glesMultiTexCoord2;\n"
        "uniform highp vec4 korva_LightmapST;\nuniform highp vec4 korva_DynamicLightmapST;\n"
        "uniform highp float _StaticUV1;\n"
        "void main() {\n"
        "    highp vec2 uv = _StaticUV1 > 0.0\n"
        "        ? _glesMultiTexCoord1.xy * korva_LightmapST.xy + korva_LightmapST.zw\n"
        "        : _glesMultiTexCoord2.xy * korva_DynamicLightmapST.xy + korva_DynamicLightmapST.zw;\n"
        "    gl_Position = glstate_matrix_mvp * vec4(uv, 0.0, 1.0);\n"
        "}\n",
        "uniform lowp vec4 _Color;\nvoid main() { gl_FragColor = _Color; }\n", "");
    // Static storage again: the same pointer is returned on later calls.
    return text.c_str();
}
}

// Finds the text by comparing the whole resource name, case included, one name after another. The
// names here are the resource table's, ending in ".shader", and differ from the name inside the
// text, such as "Hidden/InternalClear" for "Internal-Clear.shader". The returned text lives in
// static storage and belongs to this module. A new shader needs a line here besides its text, or
// BuildBuiltinResources leaves its row out without a message.
const char* GetBuiltinShaderText(const char* resourceName)
{
    // strcmp must not be given a null pointer, so a missing name is answered like an unknown one.
    if (resourceName == nullptr)
        return nullptr;
    // This shader has no GLSL program, only a fixed colour, so it needs no attributes, uniforms or
    // textures from whoever draws with it.
    if (std::strcmp(resourceName, "Internal-ErrorShader.shader") == 0)
        return kErrorShader;
    if (std::strcmp(resourceName, "Internal-Clear.shader") == 0)
        return kClearShader;
    // BuildBuiltinResources looks for the same name to attach this shader to the font's material.
    // A renamed resource has to change in both places, or the material is written without the
    // shader.
    if (std::strcmp(resourceName, "Font.shader") == 0)
        return kFontShader;
    // The sprite material takes its shader from this row, which has to come earlier in the table.
    // If no text were returned here, that material would still be built, but with a null shader.
    if (std::strcmp(resourceName, "Sprites-Default.shader") == 0)
        return kSpritesDefaultShader;
    // The comparison covers the ending too, so the longer names that start the same way, such as
    // "Internal-GUITextureBlit.shader", do not match here and reach their own lines below.
    if (std::strcmp(resourceName, "Internal-GUITexture.shader") == 0)
        return kGUITextureShader;
    if (std::strcmp(resourceName, "Internal-BlitCopy.shader") == 0)
        return kBlitCopyShader;
    // This text does not come from a constant above but from a function of its own, declared in an
    // included header.
    if (std::strcmp(resourceName, "Internal-CombineDepthNormals.shader") == 0)
        return GetCombineDepthNormalsShaderText();
    // One resource holds both the hard and the averaged shadow collection, as two sub-shaders; the
    // choice between them is made when drawing, not here.
    if (std::strcmp(resourceName, "Internal-PrePassCollectShadows.shader") == 0)
        return kCollectShadowsShader;
    if (std::strcmp(resourceName, "Internal-Halo.shader") == 0)
        return kHaloShader;
    if (std::strcmp(resourceName, "Internal-Flare.shader") == 0)
        return kFlareShader;
    // The three cube shaders share KORVA_CUBE_SHADER, so a change to that macro alters all of
    // them.
    if (std::strcmp(resourceName, "Internal-CubeBlur.shader") == 0)
        return kCubeBlurShader;
    if (std::strcmp(resourceName, "Internal-CubeCopy.shader") == 0)
        return kCubeCopyShader;
    if (std::strcmp(resourceName, "Internal-CubeBlend.shader") == 0)
        return kCubeBlendShader;
    // The three GUI clip shaders share one vertex stage and differ in their name, properties and
    // colour expression. This one writes the mask itself as alpha and ignores the texture's alpha,
    // so a half-transparent texel still covers fully inside the clip rectangle.
    if (std::strcmp(resourceName, "Internal-GUITextureBlit.shader") == 0)
        return kGUITextureBlitShader;
    if (std::strcmp(resourceName, "Internal-GUITextureClip.shader") == 0)
        return kGUITextureClipShader;
    if (std::strcmp(resourceName, "Internal-GUITextureClipText.shader") == 0)
        return kGUITextureClipTextShader;
    // The three debug shaders are functions, not constants, so the first request for each one
    // builds its text and later ones only return the pointer.
    if (std::strcmp(resourceName, "Internal-GIDebugTextureUV.shader") == 0)
        return GIDebugTextureUVShader();
    if (std::strcmp(resourceName, "Internal-GIDebugColor.shader") == 0)
        return GIDebugColorShader();
    if (std::strcmp(resourceName, "Internal-GIDebugUV1sAsPositions.shader") == 0)
        return GIDebugUVsAsPositionsShader();
    // An unknown name is an expected answer and not an error: the table may list shaders that have
    // no text here.
    return nullptr;
}
