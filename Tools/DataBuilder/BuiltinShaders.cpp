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
}

const char* GetBuiltinShaderText(const char* resourceName)
{
    if (resourceName == nullptr)
        return nullptr;
    if (std::strcmp(resourceName, "Internal-ErrorShader.shader") == 0)
        return kErrorShader;
    if (std::strcmp(resourceName, "Internal-Clear.shader") == 0)
        return kClearShader;
    return nullptr;
}
