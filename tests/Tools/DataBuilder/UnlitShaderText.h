#pragma once

// Shader texts of the draw tests, each with a program for OpenGL ES 2.0 and one for 3.
#include <string>

namespace drawtest
{
// One program of a pass: positions through the model-view-projection matrix; the fragment program's text after the
// version line.
#define KORVA_UNLIT_PROGRAM(TAG, HEADER, VERSION, IN, FRAGMENT)                                                   \
    "      SubProgram \"" TAG " \" {\n"                                                                         \
    "        Bind \"vertex\" Vertex\n"                                                                          \
    "\"" HEADER "#ifdef VERTEX\n" VERSION IN " highp vec4 _glesVertex;\n"                                        \
    "uniform highp mat4 glstate_matrix_mvp;\n"                                                                  \
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n"                                         \
    "#endif\n#ifdef FRAGMENT\n" VERSION FRAGMENT "#endif\n\"\n"                                                 \
    "      }\n"

// "Test/Unlit": one pass with the render state drawing a constant green, for OpenGL ES 2.0 and 3.
inline std::string GreenUnlitShader(const char* state)
{
#define KORVA_GREEN_PROGRAM(TAG, HEADER, VERSION, IN, FRAG_OUT, FRAG_DECL) \
    KORVA_UNLIT_PROGRAM(TAG, HEADER, VERSION, IN,                          \
                        FRAG_DECL "void main() { " FRAG_OUT " = vec4(0.0, 1.0, 0.0, 1.0); }\n")
    return std::string("Shader \"Test/Unlit\" { SubShader { Pass {\n    ") + state +
           "\n"
           "    Program \"vp\" {\n"
           KORVA_GREEN_PROGRAM("gles", "!!GLES", "", "attribute", "gl_FragColor", "")
           KORVA_GREEN_PROGRAM("gles3", "!!GLES3", "#version 300 es\n", "in", "fragColor", "out lowp vec4 fragColor;\n")
           "    }\n"
           "    Program \"fp\" { SubProgram \"gles \" { \"!!GLES\" } SubProgram \"gles3 \" { \"!!GLES3\" } }\n"
           "} } }\n";
#undef KORVA_GREEN_PROGRAM
}

// An opaque shader of the name whose one pass, with the render state, draws its "_Color" property, for OpenGL ES
// 2.0 and 3.
inline std::string ColorUnlitShader(const char* name, const char* state)
{
#define KORVA_COLOR_PROGRAM(TAG, HEADER, VERSION, IN, FRAG_OUT, FRAG_DECL) \
    KORVA_UNLIT_PROGRAM(TAG, HEADER, VERSION, IN,                          \
                        FRAG_DECL "uniform lowp vec4 _Color;\nvoid main() { " FRAG_OUT " = _Color; }\n")
    return std::string("Shader \"") + name +
           "\" {\n"
           "  Properties { _Color (\"Color\", Color) = (1, 1, 1, 1) }\n"
           "  SubShader { Tags { \"RenderType\" = \"Opaque\" } Pass {\n    " +
           state +
           "\n"
           "    Program \"vp\" {\n"
           KORVA_COLOR_PROGRAM("gles", "!!GLES", "", "attribute", "gl_FragColor", "")
           KORVA_COLOR_PROGRAM("gles3", "!!GLES3", "#version 300 es\n", "in", "fragColor", "out lowp vec4 fragColor;\n")
           "    }\n"
           "    Program \"fp\" { SubProgram \"gles \" { \"!!GLES\" } SubProgram \"gles3 \" { \"!!GLES3\" } }\n"
           "  } }\n"
           "  Fallback Off\n"
           "}\n";
#undef KORVA_COLOR_PROGRAM
}
#undef KORVA_UNLIT_PROGRAM
}
