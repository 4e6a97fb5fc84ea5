#pragma once

// Source texts of the terrain detail shaders, which the builder writes beside the script mapper and lists in it:
// waving grass meshes, vertex-lit meshes and camera-facing grass billboards, all alpha-tested at "_Cutoff" and faded
// out towards the detail distance.

extern const char* const kBuiltDetailShaderNames[];
extern const int kBuiltDetailShaderCount;

#include <string>

// One "gles " or "gles3 " vertex sub-program of a terrain shader: the bind lines, then the vertex and fragment
// sources in one quoted program (the ES 3 prologues added to each).
std::string TerrainShaderSubProgram(bool es3, const std::string& binds, const std::string& vertex,
                                    const std::string& fragment);

// A table entry of the builder's terrain shaders, and the text of the entry of that name in a table (null for
// another name or a null one).
struct NamedShaderText
{
    const char* name;
    std::string text;
};
const char* FindShaderText(const NamedShaderText* table, int count, const char* shaderName);

// The text of the detail shader of that name; null for another name.
const char* GetDetailShaderText(const char* shaderName);
