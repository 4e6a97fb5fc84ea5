#pragma once

// Cooking of engine meshes into kit convex and triangle meshes.
#include <cstdint>

#include "Platform/RigidBodyKit/RigidBodyKit.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/TransformType.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;
class MemoryStream;

// The cooked mesh, or null. For a transform type other than 0 the positions are transformed by the matrix's 3x3
// part first; an odd negative scale (bit 4) flips the triangles' winding. The caller owns the kit mesh (a
// rbk::ConvexMesh* when convex, else a rbk::TriangleMesh*).
void* CreatePxMeshFromKorvaMesh(Mesh* mesh, bool convex, const Matrix4x4f& matrix, TransformType transformType);
// Cooks into the stream; true when the cooker wrote it.
bool CreatePxStreamFromKorvaMesh(Mesh* mesh, bool convex, const Matrix4x4f& matrix, TransformType transformType,
                                 MemoryStream& stream);
// The unscaled cooked stream in little-endian (false) or big-endian (true) order; emptied on failure.
void BakePxMeshStreamFromKorvaMesh(Mesh* mesh, bool convex, bool bigEndian, dynamic_array<uint8_t>& outBytes);
// A kit mesh from cooked bytes; null (with the kit's error) for bytes the cooker did not write.
void* CreatePxMeshFromStreamBytes(bool convex, const void* data, size_t size);
