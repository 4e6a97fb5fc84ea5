#include "Tools/DataBuilder/BuiltinShaders.h"

#include <cstring>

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
#define KORVA_CLEAR_STENCIL "            Stencil { Ref 0 Comp Always Pass Replace }\n"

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
#define KORVA_FONT_VERTEX_ES2 \
    "attribute highp vec4 _glesVertex;\n" \
    "attribute lowp vec4 _glesColor;\n" \
    "attribute highp vec4 _glesMultiTexCoord0;\n" \
    "uniform highp mat4 glstate_matrix_mvp;\n" \
    "varying lowp vec4 color;\n" \
    "varying highp vec2 uv;\n" \
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; color = _glesColor; uv = _glesMultiTexCoord0.xy; }\n"
const char kFontShader[] =
    "Shader \"Font\" {\n"
    "    Properties { _MainTex (\"Font Texture\", 2D) = \"white\" {} }\n"
    "    SubShader {\n"
    "        Tags { \"Queue\" = \"Transparent\" }\n"
    "        Pass {\n"
    "            Lighting Off Cull Off ZWrite Off Fog { Mode Off }\n"
    "            Blend SrcAlpha OneMinusSrcAlpha\n"
    "            Program \"vp\" {\n"
    "                SubProgram \"gles \" {\n"
    "                    Bind \"vertex\" Vertex\n"
    "                    Bind \"color\" Color\n"
    "                    Bind \"texcoord\" TexCoord0\n"
    "                    SetTexture 0 [_MainTex] 2D 0\n"
    "\"!!GLES#ifdef VERTEX\n"
    KORVA_FONT_VERTEX_ES2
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
    "#version 300 es\n"
    "in highp vec4 _glesVertex;\n"
    "in lowp vec4 _glesColor;\n"
    "in highp vec4 _glesMultiTexCoord0;\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "out lowp vec4 color;\n"
    "out highp vec2 uv;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; color = _glesColor; uv = _glesMultiTexCoord0.xy; }\n"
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
#undef KORVA_FONT_VERTEX_ES2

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
    "            Program \"vp\" {\n"
    "                SubProgram \"gles \" {\n"
    "                    Bind \"vertex\" Vertex\n"
    "                    Bind \"color\" Color\n"
    "                    Bind \"texcoord\" TexCoord0\n"
    "                    SetTexture 0 [_MainTex] 2D 0\n"
    "\"!!GLES#ifdef VERTEX\n"
    "attribute highp vec4 _glesVertex;\n"
    "attribute lowp vec4 _glesColor;\n"
    "attribute highp vec4 _glesMultiTexCoord0;\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "varying lowp vec4 color;\n"
    "varying highp vec2 uv;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; color = _glesColor; uv = _glesMultiTexCoord0.xy; }\n"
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
    "#version 300 es\n"
    "in highp vec4 _glesVertex;\n"
    "in lowp vec4 _glesColor;\n"
    "in highp vec4 _glesMultiTexCoord0;\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "out lowp vec4 color;\n"
    "out highp vec2 uv;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; color = _glesColor; uv = _glesMultiTexCoord0.xy; }\n"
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

// Screen-space GUI textures: the texture (its "_MainTex" scale mapping 0..1 onto a padded texture) times the vertex
// colour, blended over the camera's image without depth.
#define KORVA_GUITEXTURE_BINDS \
    "                    Bind \"vertex\" Vertex\n" \
    "                    Bind \"color\" Color\n" \
    "                    Bind \"texcoord\" TexCoord0\n" \
    "                    SetTexture 0 [_MainTex] 2D 0\n"
const char kGUITextureShader[] =
    "Shader \"Hidden/Internal-GUITexture\" {\n"
    "    Properties { _MainTex (\"Texture\", 2D) = \"white\" {} }\n"
    "    SubShader {\n"
    "        Pass {\n"
    "            Lighting Off Cull Off ZTest Always ZWrite Off Fog { Mode Off }\n"
    "            Blend SrcAlpha OneMinusSrcAlpha\n"
    "            Program \"vp\" {\n"
    "                SubProgram \"gles \" {\n"
    KORVA_GUITEXTURE_BINDS
    "\"!!GLES#ifdef VERTEX\n"
    "attribute highp vec4 _glesVertex;\n"
    "attribute lowp vec4 _glesColor;\n"
    "attribute highp vec4 _glesMultiTexCoord0;\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "uniform highp vec4 _MainTex_ST;\n"
    "varying lowp vec4 color;\n"
    "varying highp vec2 uv;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; color = _glesColor;\n"
    "    uv = _glesMultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "uniform sampler2D _MainTex;\n"
    "varying lowp vec4 color;\n"
    "varying highp vec2 uv;\n"
    "void main() { gl_FragColor = texture2D(_MainTex, uv) * color; }\n"
    "#endif\n\"\n"
    "                }\n"
    "                SubProgram \"gles3 \" {\n"
    KORVA_GUITEXTURE_BINDS
    "\"!!GLES3#ifdef VERTEX\n"
    "#version 300 es\n"
    "in highp vec4 _glesVertex;\n"
    "in lowp vec4 _glesColor;\n"
    "in highp vec4 _glesMultiTexCoord0;\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "uniform highp vec4 _MainTex_ST;\n"
    "out lowp vec4 color;\n"
    "out highp vec2 uv;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; color = _glesColor;\n"
    "    uv = _glesMultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw; }\n"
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
#undef KORVA_GUITEXTURE_BINDS

// Immediate-mode GUI drawing: vertices in GUI control space, masked by the clip texture, which
// "_GUIClipTextureMatrix" maps onto from the same space (its zero border lies outside the clip rectangle).
#define KORVA_GUICLIP_BINDS \
    "                    Bind \"vertex\" Vertex\n" \
    "                    Bind \"color\" Color\n" \
    "                    Bind \"texcoord\" TexCoord0\n" \
    "                    SetTexture 0 [_MainTex] 2D 0\n" \
    "                    SetTexture 1 [_GUIClipTexture] 2D 1\n"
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
    "            }\n" \
    "            Program \"fp\" {\n" \
    "                SubProgram \"gles \" { \"!!GLES\" }\n" \
    "                SubProgram \"gles3 \" { \"!!GLES3\" }\n" \
    "            }\n" \
    "        }\n" \
    "    }\n" \
    "    Fallback Off\n" \
    "}\n"
#define KORVA_GUICLIP_TEXTURE_PROPERTY "_MainTex (\"Texture\", 2D) = \"white\" {}"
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
    "            }\n"
    "            Program \"fp\" {\n"
    "                SubProgram \"gles \" { \"!!GLES\" }\n"
    "                SubProgram \"gles3 \" { \"!!GLES3\" }\n"
    "            }\n"
    "        }\n"
    "    }\n"
    "    Fallback Off\n"
    "}\n";
}

const char* GetBuiltinShaderText(const char* resourceName)
{
    if (resourceName == nullptr)
        return nullptr;
    if (std::strcmp(resourceName, "Internal-ErrorShader.shader") == 0)
        return kErrorShader;
    if (std::strcmp(resourceName, "Internal-Clear.shader") == 0)
        return kClearShader;
    if (std::strcmp(resourceName, "Font.shader") == 0)
        return kFontShader;
    if (std::strcmp(resourceName, "Sprites-Default.shader") == 0)
        return kSpritesDefaultShader;
    if (std::strcmp(resourceName, "Internal-GUITexture.shader") == 0)
        return kGUITextureShader;
    if (std::strcmp(resourceName, "Internal-BlitCopy.shader") == 0)
        return kBlitCopyShader;
    if (std::strcmp(resourceName, "Internal-GUITextureBlit.shader") == 0)
        return kGUITextureBlitShader;
    if (std::strcmp(resourceName, "Internal-GUITextureClip.shader") == 0)
        return kGUITextureClipShader;
    if (std::strcmp(resourceName, "Internal-GUITextureClipText.shader") == 0)
        return kGUITextureClipTextShader;
    return nullptr;
}
