#pragma once

// Smooth vertex normals from a triangle list, conversions between triangle lists and triangle strips, and
// welding of vertices that share a position (and skin).
#include <cstdint>

#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

// Area-weighted normals: each triangle adds its unnormalised face normal to its three vertices, then every
// non-zero sum is normalised. Triangles that reference a vertex at or past vertexCount are skipped.
void CalculateNormals(StrideIterator<Vector3f> positions, const uint32_t* indices, int vertexCount,
                      int triangleCount, StrideIterator<Vector3f> normals);

// One strip for the whole list; false, with out empty, when there are no indices or the builder does not give
// exactly one strip.
bool Stripify(const uint32_t* indices, int indexCount, dynamic_array<uint32_t>& out);

// Merges vertices whose positions are exactly equal and, when influences is not empty, whose first weights agree
// within 0.000001 and whose four bone indices are equal; the first occurrence is kept. True when vertices were
// merged: vertices (and influences) shrink to the unique ones and every index k becomes remap[k]. False when all
// are distinct (arrays untouched, remap the identity) and, after an error is logged with nothing changed, when an
// index is not below the vertex count, influences is neither empty nor one per vertex, or there are more vertices
// than 16-bit indices can name.
bool WeldVertexArray(dynamic_array<Vector3f>& vertices, dynamic_array<BoneInfluence>& influences,
                     dynamic_array<unsigned short>& indices, dynamic_array<unsigned short>& remap);
// The same by position alone.
bool WeldVertexArray(dynamic_array<Vector3f>& vertices, dynamic_array<unsigned short>& indices,
                     dynamic_array<unsigned short>& remap);

// Strip to list: triple k is dropped when two of its indices are equal; odd k swaps its first two so every
// triangle keeps the strip's winding.
template<class T>
inline bool IsDegenerateTriangle(T a, T b, T c)
{
    return a == b || a == c || b == c;
}

template<class T>
int CountTrianglesInStrip(const T* strip, int count)
{
    int triangles = 0;
    for (int k = 0; k + 2 < count; ++k)
        if (!IsDegenerateTriangle(strip[k], strip[k + 1], strip[k + 2]))
            ++triangles;
    return triangles;
}

// Writes at most outCount indices; returns how many were written.
template<class TIn, class TOut>
int Destripify(const TIn* strip, int count, TOut* out, int outCount)
{
    int written = 0;
    for (int k = 0; k + 2 < count && written + 3 <= outCount; ++k)
    {
        const TIn a = strip[k], b = strip[k + 1], c = strip[k + 2];
        if (IsDegenerateTriangle(a, b, c))
            continue;
        const bool odd = (k & 1) != 0;
        out[written++] = (TOut)(odd ? b : a);
        out[written++] = (TOut)(odd ? a : b);
        out[written++] = (TOut)c;
    }
    return written;
}

// Appends the strip's triangles after the array's previous end.
template<class TOut>
void Destripify(const uint16_t* strip, int count, dynamic_array<TOut>& out)
{
    const int added = CountTrianglesInStrip(strip, count) * 3;
    const size_t start = out.size();
    out.resize_uninitialized(start + (size_t)added);
    Destripify(strip, count, out.data() + start, added);
}
