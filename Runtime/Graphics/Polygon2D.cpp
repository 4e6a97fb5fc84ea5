/*
 * Keeps a polygon's list of paths and replaces it as a whole or path by path, from given points, a
 * fixed square or a sprite's outline.
 */
#include "Runtime/Graphics/Polygon2D.h"

#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Utilities/LogAssert.h"

Polygon2D::Polygon2D()
{
    Reset();
}

void Polygon2D::Reset()
{
    static const Vector2f kSquare[4] = {Vector2f(-1.0f, -1.0f), Vector2f(-1.0f, 1.0f), Vector2f(1.0f, 1.0f),
                                        Vector2f(1.0f, -1.0f)};
    SetPoints(kSquare, 4);
}

void Polygon2D::SetPoints(const Vector2f* points, size_t count)
{
    // The old paths are dropped before points is read, so points must not lead into this polygon's
    // own paths.
    m_Paths.assign(1, Polygon2DPath(kMemPhysics));
    m_Paths[0].assign(points, points + count);
}

void Polygon2D::SetPathCount(size_t count)
{
    m_Paths.resize(count, Polygon2DPath(kMemPhysics));
}

void Polygon2D::SetPath(size_t index, const Polygon2DPath& path)
{
    if (index == 0 && m_Paths.empty())
        m_Paths.assign(1, Polygon2DPath(kMemPhysics));
    // Index 0 always passes after the step above, while index 1 on an empty polygon is refused.
    if (index >= m_Paths.size())
    {
        ErrorString("Failed setting path. Index is out of bounds.");
        return;
    }
    if (&m_Paths[index] != &path)
        m_Paths[index] = path;
}

void Polygon2D::GenerateFrom(Sprite* sprite, const Vector2f& offset, float detail, uint8_t alphaTolerance,
                             bool holeDetection)
{
    // Cleared before the null test, so a call without a sprite leaves no old paths behind.
    m_Paths.clear();
    if (sprite == nullptr)
        return;
    sprite->GenerateOutline(detail, alphaTolerance, holeDetection, m_Paths, 0);
    if (offset.x == 0.0f && offset.y == 0.0f)
        return;
    for (Polygon2DPath& path : m_Paths)
        for (Vector2f& point : path)
            point += offset;
}
