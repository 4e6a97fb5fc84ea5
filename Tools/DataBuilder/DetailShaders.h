#pragma once

// Source texts of the terrain detail shaders, which the builder writes beside the script mapper and lists in it:
// waving grass meshes, vertex-lit meshes and camera-facing grass billboards, all alpha-tested at "_Cutoff" and faded
// out towards the detail distance.

extern const char* const kBuiltDetailShaderNames[];
extern const int kBuiltDetailShaderCount;

// The text of the detail shader of that name; null for another name.
const char* GetDetailShaderText(const char* shaderName);
