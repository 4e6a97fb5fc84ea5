// Stand-in: see SpriteMeshGenerator.h.
#include "Runtime/Geometry/SpriteMeshGenerator.h"

#include <algorithm>

void SpriteMeshGenerator::MakeShape(const ColorRGBA32* pixels, int width, int height, float, uint8_t alphaTolerance,
                                    bool, uint32_t extrusion, float, int)
{
    m_Paths.clear();
    if (pixels == nullptr || width <= 0 || height <= 0)
        return;
    int minX = width, minY = height, maxX = -1, maxY = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pixels[(size_t)y * (size_t)width + (size_t)x].a > alphaTolerance)
            {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    if (maxX < 0)
        return;
    const float grow = (float)extrusion;
    const float x0 = (float)minX - grow, y0 = (float)minY - grow;
    const float x1 = (float)(maxX + 1) + grow, y1 = (float)(maxY + 1) + grow;
    std::vector<vertex> path(4);
    path[0].p = Vector2f(x0, y0);
    path[1].p = Vector2f(x0, y1);
    path[2].p = Vector2f(x1, y1);
    path[3].p = Vector2f(x1, y0);
    m_Paths.push_back(path);
}

void SpriteMeshGenerator::Decompose(std::vector<Vector2f>* positions, std::vector<int>* indices) const
{
    positions->clear();
    indices->clear();
    for (const std::vector<vertex>& path : m_Paths)
    {
        const int base = (int)positions->size();
        for (const vertex& v : path)
            positions->push_back(v.p);
        const int fan[6] = {0, 2, 1, 0, 3, 2};
        for (int i : fan)
            indices->push_back(base + i);
    }
}

bool SpriteMeshGenerator::FindBounds(Rectf& rect) const
{
    if (m_Paths.empty())
        return false;
    float x0 = m_Paths[0][0].p.x, y0 = m_Paths[0][0].p.y, x1 = x0, y1 = y0;
    for (const std::vector<vertex>& path : m_Paths)
        for (const vertex& v : path)
        {
            x0 = std::min(x0, v.p.x);
            y0 = std::min(y0, v.p.y);
            x1 = std::max(x1, v.p.x);
            y1 = std::max(y1, v.p.y);
        }
    rect = Rectf(x0, y0, x1 - x0, y1 - y0);
    return true;
}
