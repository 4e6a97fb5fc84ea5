#pragma once

// The paths of a 2D polygon, as the polygon collider keeps them: an ordered list of point lists.
#include <cstddef>

#include "Runtime/Graphics/SpriteOutline.h"

class Sprite;

class Polygon2D
{
public:
    // One square path.
    Polygon2D();

    // One path: (-1, -1), (-1, 1), (1, 1), (1, -1).
    void Reset();
    // One path holding the points.
    void SetPoints(const Vector2f* points, size_t count);
    // New paths are empty.
    void SetPathCount(size_t count);
    // Index 0 of a polygon without paths creates one; an index past the paths logs an error and changes nothing.
    void SetPath(size_t index, const Polygon2DPath& path);
    // The sprite's outline (extrusion 0), moved by the offset; no paths when the sprite cannot give one.
    void GenerateFrom(Sprite* sprite, const Vector2f& offset, float detail, uint8_t alphaTolerance,
                      bool holeDetection);

    size_t GetPathCount() const { return m_Paths.size(); }
    const Polygon2DPath& GetPath(size_t index) const { return m_Paths[index]; }
    const Polygon2DPaths& GetPaths() const { return m_Paths; }

    static const char* GetTypeString() { return "Polygon2D"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Paths, "m_Paths");
    }

private:
    Polygon2DPaths m_Paths;
};
