#include "Tools/DataBuilder/UIShaders.h"

#include <cstring>

#include "Tools/DataBuilder/ShaderProgramText.h"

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
#define KORVA_UI_SHADER(NAME, FRAGMENT_ES2, FRAGMENT_ES3) \
    "Shader \"" NAME "\" {\n" \
    KORVA_UI_SHADER_PROPERTIES \
    "    SubShader {\n" \
    "        Tags { \"Queue\" = \"Transparent\" }\n" \
    "        Pass {\n" \
    KORVA_UI_SHADER_STATE \
    KORVA_TINTED_PROGRAMS("", KORVA_TINTED_UV_MAIN, FRAGMENT_ES2, FRAGMENT_ES3)

// Images: the texture times the vertex colour.
const char kUIDefaultShader[] =
    KORVA_UI_SHADER("UI/Default", "texture2D(_MainTex, uv) * color", "texture(_MainTex, uv) * color");

// Text: the vertex colour, its alpha times the glyph atlas's alpha.
const char kUIDefaultFontShader[] =
    KORVA_UI_SHADER("UI/Default Font", "vec4(color.rgb, color.a * texture2D(_MainTex, uv).a)",
                    "vec4(color.rgb, color.a * texture(_MainTex, uv).a)");
#undef KORVA_UI_SHADER_PROPERTIES
#undef KORVA_UI_SHADER_STATE
#undef KORVA_UI_SHADER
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
