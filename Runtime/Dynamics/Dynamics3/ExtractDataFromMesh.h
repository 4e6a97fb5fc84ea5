#pragma once

// Positions and a welded triangle list of a mesh, for cooking and cloth.
#include <cstdint>

#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;

// The mesh's vertex positions welded to distinct points, every sub-mesh's triangles (strips turned into lists
// without their degenerate triangles) over them, and the map from each mesh vertex to its point. False, with a
// logged error, for a mesh without CPU vertices, a sub-mesh without indices or one of another topology; false
// silently for a mesh without vertices.
bool ExtractDataFromMesh(Mesh& mesh, dynamic_array<Vector3f>& positions, dynamic_array<uint16_t>& triangles,
                         dynamic_array<uint16_t>& remap);

// Where a mesh is, for messages: its owner's scene path, its asset path and its name.
TempString GetMeshLocationDetail(Mesh& mesh);

// The names of the primitive topologies in messages.
const char* GetPrimitiveTypeName(int topology);
