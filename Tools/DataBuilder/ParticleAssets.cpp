/*
 * Supplies a text shader for particles and paints a dot texture to go with it. The shader text is
 * put together by the preprocessor from one macro, used once per GLSL dialect, so both dialects
 * share the same bindings and arithmetic. FillSoftDotTexture sets up the texture's storage,
 * computes each texel from its distance to the middle, and tells the texture of the new image data
 * at the end.
 */
#include "Tools/DataBuilder/ParticleAssets.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Graphics/Texture2D.h"
#include "Tools/DataBuilder/ShaderProgramText.h"

namespace
{
// Texture times vertex colour, blended over what is drawn, both faces, no depth writes.
#define KORVA_PARTICLE_PROGRAM(TAG, HEADER, VERSION, IN, OUT, VARYING_IN, SAMPLE, FRAG_OUT, FRAG_DECL)               \
    "                SubProgram \"" TAG " \" {\n"                                                                   \
    "                    Bind \"vertex\" Vertex\n"                                                                  \
    "                    Bind \"color\" Color\n"                                                                    \
    "                    Bind \"texcoord\" TexCoord0\n"                                                             \
    "                    SetTexture 0 [_MainTex] 2D 0\n"                                                            \
    "\"" HEADER "#ifdef VERTEX\n" VERSION IN " highp vec4 _glesVertex;\n" IN " lowp vec4 _glesColor;\n" IN         \
    " highp vec4 _glesMultiTexCoord0;\n"                                                                           \
    "uniform highp mat4 glstate_matrix_mvp;\n" OUT " lowp vec4 color;\n" OUT " highp vec2 uv;\n"                  \
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; color = _glesColor; uv = "                     \
    "_glesMultiTexCoord0.xy; }\n"                                                                                  \
    "#endif\n#ifdef FRAGMENT\n" VERSION "uniform sampler2D _MainTex;\n" VARYING_IN " lowp vec4 color;\n"           \
    VARYING_IN " highp vec2 uv;\n" FRAG_DECL "void main() { " FRAG_OUT " = " SAMPLE "(_MainTex, uv) * color; }\n"  \
    "#endif\n\"\n"                                                                                                 \
    "                }\n"

// The first use is in the ES 2.0 dialect; the second adds the version line, in and out, texture,
// and an output variable of its own, because ES 3.00 has no gl_FragColor.
const char kParticleShader[] =
    "Shader \"Particles/Alpha Blended\" {\n"
    "    Properties { _MainTex (\"Particle Texture\", 2D) = \"white\" {} }\n"
    "    SubShader {\n"
    "        Tags { \"Queue\" = \"Transparent\" }\n"
    "        Pass {\n"
    "            Lighting Off Cull Off ZWrite Off Fog { Mode Off }\n"
    "            Blend SrcAlpha OneMinusSrcAlpha\n"
    "            Program \"vp\" {\n"
    KORVA_PARTICLE_PROGRAM("gles", "!!GLES", "", "attribute", "varying", "varying", "texture2D", "gl_FragColor", "")
    KORVA_PARTICLE_PROGRAM("gles3", "!!GLES3", "#version 300 es\n", "in", "out", "in", "texture", "fragColor",
                           "out lowp vec4 fragColor;\n")
    KORVA_PASS_PROGRAMS_END
    KORVA_SHADER_END_NO_FALLBACK;
#undef KORVA_PARTICLE_PROGRAM

// Share of the radius that stays fully opaque, so that the middle of a particle shows its colour exactly.
const float kOpaqueCore = 0.4f;
}

// Points to a constant array in the program, so it stays valid and the caller must not free it.
const char* GetParticleShaderText()
{
    return kParticleShader;
}

bool FillSoftDotTexture(Texture2D& texture, int size)
{
    // The size is tested first, so InitTexture is not called for a refused one.
    if (size < 2 || size > 4096 || !texture.InitTexture(size, size, kTexFormatRGBA32, 0, 1))
        return false;
    uint8_t* pixels = texture.GetRawImageData();
    if (pixels == nullptr)
        return false;
    // Half the width, in texels: at size 4 it is 2, and x = 0 gives dx = (0.5 - 2) / 2 = -0.75.
    const float radius = size * 0.5f;
    for (int y = 0; y < size; ++y)
    {
        for (int x = 0; x < size; ++x)
        {
            // Distance of the texel's middle from the texture's middle, as a share of the radius.
            const float dx = (x + 0.5f - radius) / radius;
            const float dy = (y + 0.5f - radius) / radius;
            const float d = std::sqrt(dx * dx + dy * dy);
            // Runs from 0 at the core's edge to 1 at the radius; the clamp covers the core and the
            // corners, where d passes 1. At d = 0.55, t is 0.25, alpha 0.84375 and the stored byte
            // 215.
            const float t = std::min(std::max((d - kOpaqueCore) / (1.0f - kOpaqueCore), 0.0f), 1.0f);
            // Smooth fall-off from the core to the edge.
            const float alpha = 1.0f - t * t * (3.0f - 2.0f * t);
            uint8_t* texel = pixels + ((size_t)y * size + x) * 4;
            // White even where alpha is 0, so that filtering between texels near the edge does not
            // pull the colour towards black.
            texel[0] = texel[1] = texel[2] = 255;
            texel[3] = (uint8_t)std::lround(alpha * 255.0f);
        }
    }
    texture.UpdateImageDataDontTouchMipmap();
    return true;
}
