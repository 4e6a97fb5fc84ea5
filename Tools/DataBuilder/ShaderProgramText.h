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
std::string EscapeProgram(const std::string& program);
// The program as the quoted string the parser reads, then the close of its SubProgram block.
std::string QuotedSubProgramEnd(const std::string& program);
