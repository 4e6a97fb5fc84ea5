#pragma once

// What the skinned mesh renderer reads of a cloth: its world-space bounding box. The cloth component and its frame
// step set it.
#include "Runtime/Geometry/AABB.h"

namespace Korva
{
class Cloth
{
public:
    virtual ~Cloth() {}
    const AABB& GetWorldBoundingBox() const { return m_WorldBoundingBox; }
    void SetWorldBoundingBox(const AABB& box) { m_WorldBoundingBox = box; }

private:
    AABB m_WorldBoundingBox;
};
}
