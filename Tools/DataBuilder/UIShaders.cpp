#include "Tools/DataBuilder/UIShaders.h"

#include <cstring>

namespace
{
// The stencil and colour-mask values come from the material (masks change them); the depth test from the global
// float "korva_GUIZTestMode", which the canvas passes set (always for overlays, less-equal for cameras).
#define KORVA_UI_SHADER_PROPERTIES \
    "    Properties {\n" \
    "        _MainTex (\"Texture\", 2D) = \"white\" {}\n" \
    "        _StencilComp (\"Stencil Comparison\", Float) = 8\n" \
    "        _Stencil (\"Stencil ID\", Float) = 0\n" \
    "        _StencilOp (\"Stencil Operation\", Float) = 0\n" \
    "        _StencilWriteMask (\"Stencil Write Mask\", Float) = 255\n" \
    "        _StencilReadMask (\"Stencil Read Mask\", Float) = 255\n" \
    "        _ColorMask (\"Color Mask\", Float) = 15\n" \
    "    }\n"
#define KORVA_UI_SHADER_STATE \
    "            Lighting Off Cull Off ZWrite Off ZTest [korva_GUIZTestMode] Fog { Mode Off }\n" \
    "            Blend SrcAlpha OneMinusSrcAlpha\n" \
    "            ColorMask [_ColorMask]\n" \
    "            Stencil {\n" \
    "                Ref [_Stencil] Comp [_StencilComp] Pass [_StencilOp]\n" \
    "                ReadMask [_StencilReadMask] WriteMask [_StencilWriteMask]\n" \
    "            }\n"
#define KORVA_UI_VERTEX_ES2 \
    "attribute highp vec4 _glesVertex;\n" \
    "attribute lowp vec4 _glesColor;\n" \
    "attribute highp vec4 _glesMultiTexCoord0;\n" \
    "uniform highp mat4 glstate_matrix_mvp;\n" \
    "varying lowp vec4 color;\n" \
    "varying highp vec2 uv;\n" \
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; color = _glesColor; uv = _glesMultiTexCoord0.xy; }\n"
#define KORVA_UI_VERTEX_ES3 \
    "#version 300 es\n" \
    "in highp vec4 _glesVertex;\n" \
    "in lowp vec4 _glesColor;\n" \
    "in highp vec4 _glesMultiTexCoord0;\n" \
    "uniform highp mat4 glstate_matrix_mvp;\n" \
    "out lowp vec4 color;\n" \
    "out highp vec2 uv;\n" \
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; color = _glesColor; uv = _glesMultiTexCoord0.xy; }\n"

// Images: the texture times the vertex colour.
const char kUIDefaultShader[] =
    "Shader \"UI/Default\" {\n"
    KORVA_UI_SHADER_PROPERTIES
    "    SubShader {\n"
    "        Tags { \"Queue\" = \"Transparent\" }\n"
    "        Pass {\n"
    KORVA_UI_SHADER_STATE
    "            Program \"vp\" {\n"
    "                SubProgram \"gles \" {\n"
    "                    Bind \"vertex\" Vertex\n"
    "                    Bind \"color\" Color\n"
    "                    Bind \"texcoord\" TexCoord0\n"
    "                    SetTexture 0 [_MainTex] 2D 0\n"
    "\"!!GLES#ifdef VERTEX\n"
    KORVA_UI_VERTEX_ES2
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "uniform sampler2D _MainTex;\n"
    "varying lowp vec4 color;\n"
    "varying highp vec2 uv;\n"
    "void main() { gl_FragColor = texture2D(_MainTex, uv) * color; }\n"
    "#endif\n\"\n"
    "                }\n"
    "                SubProgram \"gles3 \" {\n"
    "                    Bind \"vertex\" Vertex\n"
    "                    Bind \"color\" Color\n"
    "                    Bind \"texcoord\" TexCoord0\n"
    "                    SetTexture 0 [_MainTex] 2D 0\n"
    "\"!!GLES3#ifdef VERTEX\n"
    KORVA_UI_VERTEX_ES3
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "#version 300 es\n"
    "uniform sampler2D _MainTex;\n"
    "in lowp vec4 color;\n"
    "in highp vec2 uv;\n"
    "out lowp vec4 fragColor;\n"
    "void main() { fragColor = texture(_MainTex, uv) * color; }\n"
    "#endif\n\"\n"
    "                }\n"
    "            }\n"
    "            Program \"fp\" {\n"
    "                SubProgram \"gles \" { \"!!GLES\" }\n"
    "                SubProgram \"gles3 \" { \"!!GLES3\" }\n"
    "            }\n"
    "        }\n"
    "    }\n"
    "    Fallback Off\n"
    "}\n";

// Text: the vertex colour, its alpha times the glyph atlas's alpha.
const char kUIDefaultFontShader[] =
    "Shader \"UI/Default Font\" {\n"
    KORVA_UI_SHADER_PROPERTIES
    "    SubShader {\n"
    "        Tags { \"Queue\" = \"Transparent\" }\n"
    "        Pass {\n"
    KORVA_UI_SHADER_STATE
    "            Program \"vp\" {\n"
    "                SubProgram \"gles \" {\n"
    "                    Bind \"vertex\" Vertex\n"
    "                    Bind \"color\" Color\n"
    "                    Bind \"texcoord\" TexCoord0\n"
    "                    SetTexture 0 [_MainTex] 2D 0\n"
    "\"!!GLES#ifdef VERTEX\n"
    KORVA_UI_VERTEX_ES2
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "uniform sampler2D _MainTex;\n"
    "varying lowp vec4 color;\n"
    "varying highp vec2 uv;\n"
    "void main() { gl_FragColor = vec4(color.rgb, color.a * texture2D(_MainTex, uv).a); }\n"
    "#endif\n\"\n"
    "                }\n"
    "                SubProgram \"gles3 \" {\n"
    "                    Bind \"vertex\" Vertex\n"
    "                    Bind \"color\" Color\n"
    "                    Bind \"texcoord\" TexCoord0\n"
    "                    SetTexture 0 [_MainTex] 2D 0\n"
    "\"!!GLES3#ifdef VERTEX\n"
    KORVA_UI_VERTEX_ES3
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "#version 300 es\n"
    "uniform sampler2D _MainTex;\n"
    "in lowp vec4 color;\n"
    "in highp vec2 uv;\n"
    "out lowp vec4 fragColor;\n"
    "void main() { fragColor = vec4(color.rgb, color.a * texture(_MainTex, uv).a); }\n"
    "#endif\n\"\n"
    "                }\n"
    "            }\n"
    "            Program \"fp\" {\n"
    "                SubProgram \"gles \" { \"!!GLES\" }\n"
    "                SubProgram \"gles3 \" { \"!!GLES3\" }\n"
    "            }\n"
    "        }\n"
    "    }\n"
    "    Fallback Off\n"
    "}\n";
#undef KORVA_UI_SHADER_PROPERTIES
#undef KORVA_UI_SHADER_STATE
#undef KORVA_UI_VERTEX_ES2
#undef KORVA_UI_VERTEX_ES3
}

const char* const kUIShaderNames[] = {"UI/Default", "UI/Default Font"};
const int kUIShaderCount = 2;

const char* GetUIShaderText(const char* shaderName)
{
    if (shaderName == nullptr)
        return nullptr;
    if (std::strcmp(shaderName, "UI/Default") == 0)
        return kUIDefaultShader;
    if (std::strcmp(shaderName, "UI/Default Font") == 0)
        return kUIDefaultFontShader;
    return nullptr;
}
