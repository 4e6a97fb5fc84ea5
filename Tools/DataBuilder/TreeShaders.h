#pragma once

// Source texts of the terrain tree shaders, which the builder writes beside the script mapper and lists in it: the
// far-tree billboards drawn from the imposter texture, a mesh-tree shader that bends, scales, tints and squashes
// its tree by the tree renderer's per-tree properties, and the flat billboard shader the mesh-tree shader names as
// its "BillboardShader" dependency (what the imposter camera draws).

extern const char* const kBuiltTreeShaderNames[];
extern const int kBuiltTreeShaderCount;
// The mesh-tree shader's name, for tree prefab materials.
extern const char* const kBuiltMeshTreeShaderName;

// The text of the tree shader of that name; null for another name.
const char* GetTreeShaderText(const char* shaderName);
