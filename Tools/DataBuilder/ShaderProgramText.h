#pragma once

// What the shader writers share: programs are written once in the OpenGL ES 2.0 dialect and the 3.0 variants rename
// the few words that differ; a subprogram's program is one quoted string for the shader parser.
#include <string>

#define KORVA_ES3_VERTEX_PROLOGUE "#version 300 es\n#define attribute in\n#define varying out\n"
#define KORVA_ES3_FRAGMENT_RENAMES "#version 300 es\n#define varying in\n#define texture2D texture\n"
#define KORVA_ES3_FRAGMENT_COLOR "out lowp vec4 korva_FragColor;\n#define gl_FragColor korva_FragColor\n"
// The 3.0 fragment prologue of a program that writes one colour and may sample shadows.
#define KORVA_ES3_SHADOW_FRAGMENT_PROLOGUE \
    KORVA_ES3_FRAGMENT_RENAMES "#define shadow2DEXT texture\n" KORVA_ES3_FRAGMENT_COLOR

// A program's text as it goes inside a shader's quoted program string (quotes and backslashes escaped).
inline std::string EscapeProgram(const std::string& program)
{
    std::string out;
    for (char c : program)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// The program as the quoted string the parser reads, then the close of its SubProgram block.
inline std::string QuotedSubProgramEnd(const std::string& program)
{
    return "\"" + EscapeProgram(program) + "\"\n                }\n";
}

// The close of a pass's "vp" programs (each holds both stages), its empty "fp" programs and the close of the pass.
#define KORVA_PASS_PROGRAMS_END \
    "            }\n" \
    "            Program \"fp\" {\n" \
    "                SubProgram \"gles \" { \"!!GLES\" }\n" \
    "                SubProgram \"gles3 \" { \"!!GLES3\" }\n" \
    "            }\n" \
    "        }\n"
// The close of the sub-shader and of a shader without a fallback.
#define KORVA_SHADER_END_NO_FALLBACK \
    "    }\n" \
    "    Fallback Off\n" \
    "}\n"

// The bind lines of a textured, vertex-coloured program.
#define KORVA_TINTED_BINDS \
    "                    Bind \"vertex\" Vertex\n" \
    "                    Bind \"color\" Color\n" \
    "                    Bind \"texcoord\" TexCoord0\n" \
    "                    SetTexture 0 [_MainTex] 2D 0\n"
#define KORVA_TINTED_UV_MAIN \
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; color = _glesColor; uv = _glesMultiTexCoord0.xy; }\n"
// The "vp" programs of a textured, vertex-coloured pass to the end of the shader: UNIFORMS are the vertex stage's
// own uniforms, VERTEX_MAIN its main (which sets color and uv), and FRAGMENT_ES2 / FRAGMENT_ES3 the colour written
// from _MainTex, color and uv.
#define KORVA_TINTED_PROGRAMS(UNIFORMS, VERTEX_MAIN, FRAGMENT_ES2, FRAGMENT_ES3) \
    "            Program \"vp\" {\n" \
    "                SubProgram \"gles \" {\n" \
    KORVA_TINTED_BINDS \
    "\"!!GLES#ifdef VERTEX\n" \
    "attribute highp vec4 _glesVertex;\n" \
    "attribute lowp vec4 _glesColor;\n" \
    "attribute highp vec4 _glesMultiTexCoord0;\n" \
    "uniform highp mat4 glstate_matrix_mvp;\n" \
    UNIFORMS \
    "varying lowp vec4 color;\n" \
    "varying highp vec2 uv;\n" \
    VERTEX_MAIN \
    "#endif\n" \
    "#ifdef FRAGMENT\n" \
    "uniform sampler2D _MainTex;\n" \
    "varying lowp vec4 color;\n" \
    "varying highp vec2 uv;\n" \
    "void main() { gl_FragColor = " FRAGMENT_ES2 "; }\n" \
    "#endif\n\"\n" \
    "                }\n" \
    "                SubProgram \"gles3 \" {\n" \
    KORVA_TINTED_BINDS \
    "\"!!GLES3#ifdef VERTEX\n" \
    "#version 300 es\n" \
    "in highp vec4 _glesVertex;\n" \
    "in lowp vec4 _glesColor;\n" \
    "in highp vec4 _glesMultiTexCoord0;\n" \
    "uniform highp mat4 glstate_matrix_mvp;\n" \
    UNIFORMS \
    "out lowp vec4 color;\n" \
    "out highp vec2 uv;\n" \
    VERTEX_MAIN \
    "#endif\n" \
    "#ifdef FRAGMENT\n" \
    "#version 300 es\n" \
    "uniform sampler2D _MainTex;\n" \
    "in lowp vec4 color;\n" \
    "in highp vec2 uv;\n" \
    "out lowp vec4 fragColor;\n" \
    "void main() { fragColor = " FRAGMENT_ES3 "; }\n" \
    "#endif\n\"\n" \
    "                }\n" \
    KORVA_PASS_PROGRAMS_END \
    KORVA_SHADER_END_NO_FALLBACK

// The spherical-harmonics ambient uniforms of the lit programs.
#define KORVA_SH_UNIFORMS \
    "uniform highp vec4 korva_SHAr;\n" \
    "uniform highp vec4 korva_SHAg;\n" \
    "uniform highp vec4 korva_SHAb;\n" \
    "uniform highp vec4 korva_SHBr;\n" \
    "uniform highp vec4 korva_SHBg;\n" \
    "uniform highp vec4 korva_SHBb;\n" \
    "uniform highp vec4 korva_SHC;\n"
// The shadow map and ShadowLit(coord): the hardware comparison where the device has one, else a depth test.
#define KORVA_SHADOW_LIT \
    "#if defined(SHADOWS_NATIVE) && (__VERSION__ >= 300 || defined(GL_EXT_shadow_samplers))\n" \
    "uniform lowp sampler2DShadow _ShadowMapTexture;\n" \
    "highp float ShadowLit(highp vec3 coord) { return shadow2DEXT(_ShadowMapTexture, coord); }\n" \
    "#else\n" \
    "uniform highp sampler2D _ShadowMapTexture;\n" \
    "highp float ShadowLit(highp vec3 coord) {\n" \
    "    return texture2D(_ShadowMapTexture, coord.xy).r < coord.z ? 0.0 : 1.0;\n" \
    "}\n" \
    "#endif\n"
