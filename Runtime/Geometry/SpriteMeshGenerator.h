#pragma once

// Turns the pixels of a sprite into outline paths and a triangle mesh.
// Stand-in until the contour tracer and the triangulator are written: it traces one path, the bounding rectangle
// of the pixels whose alpha exceeds the tolerance, grown by the extrusion on every side (no path when no pixel
// does), and decomposes it into two triangles. The hull tolerance, hole detection and mode are accepted unused.
#include <cstdint>
#include <vector>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"

class SpriteMeshGenerator
{
public:
    struct vertex
    {
        Vector2f p;
        Vector2f n;
        int c = 0;
        float cost = 0.0f;
        float removalCost = 0.0f;
        float push = 0.0f;
        const Vector2f& GetPos() const { return p; }
    };

    // Pixels are rows bottom first, width x height colours. Paths are in pixel-corner coordinates.
    void MakeShape(const ColorRGBA32* pixels, int width, int height, float hullTolerance, uint8_t alphaTolerance,
                   bool holeDetection, uint32_t extrusion, float unused, int mode);
    size_t GetPathCount() const { return m_Paths.size(); }
    const std::vector<vertex>& GetOptimizedPath(size_t index) const { return m_Paths[index]; }
    // Triangles of every path, counter-clockwise, three indices each.
    void Decompose(std::vector<Vector2f>* positions, std::vector<int>* indices) const;
    // False without a path; else the paths' bounding rectangle.
    bool FindBounds(Rectf& rect) const;

private:
    std::vector<std::vector<vertex> > m_Paths;
};
