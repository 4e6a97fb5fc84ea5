#pragma once

// Triangulates closed 2D contours (holes wound opposite to the outlines around them) with the non-zero winding
// rule, or splits them into convex polygons with the odd winding rule (an inner contour cuts a hole whatever its
// winding). Crossing contours get new vertices where they cross. Needs no graphics context.
#include <cstddef>
#include <vector>

#include "Runtime/Math/Vector2.h"

class Tessellator
{
public:
    Tessellator();
    ~Tessellator();
    Tessellator(const Tessellator&) = delete;
    Tessellator& operator=(const Tessellator&) = delete;

    // Adds a contour of `count` points; each point is two floats (x, y) at the start of a record of `stride` bytes.
    void AddContour(const void* points, size_t stride, size_t count);
    // Tessellates every contour added so far into triangles; false when the tessellator reports an error.
    bool TessellateNonZero();
    // Tessellates with the odd winding rule and merges the triangles across shared edges while a piece stays
    // convex and has at most maxVertices vertices; false when the tessellator reports an error.
    bool TessellateOddConvex(int maxVertices);

    // The results of the last tessellation: vertices (the contours' points, then crossing points) and three vertex
    // indices per triangle.
    const std::vector<Vector2f>& GetVertices() const { return m_Vertices; }
    const std::vector<int>& GetTriangles() const { return m_Triangles; }
    // The convex pieces of the last TessellateOddConvex: vertex indices, counter-clockwise, in the order of their
    // first triangle.
    const std::vector<std::vector<int>>& GetPolygons() const { return m_Polygons; }

private:
    struct Callbacks;
    bool Tessellate(int windingRule);
    void MergeConvex(int maxVertices);
    std::vector<double> m_Coords;          // x, y, z of every contour point
    std::vector<size_t> m_ContourEnds;     // point count after each contour
    std::vector<Vector2f> m_Vertices;
    std::vector<int> m_Triangles;
    std::vector<std::vector<int>> m_Polygons;
    bool m_Failed = false;
};
