#pragma once

// The height surface of one terrain for one camera. For now only what the heightmap's neighbour lookups need: the
// renderers of the adjoining terrains and this terrain's data.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Terrain/TerrainData.h"

class TerrainRenderer
{
public:
    // Neighbour order: across the far y edge (+z), the far x edge (+x), y = 0 (-z), x = 0 (-x).
    enum
    {
        kNeighborTop = 0,
        kNeighborRight = 1,
        kNeighborBottom = 2,
        kNeighborLeft = 3
    };

    TerrainRenderer* m_Neighbors[4] = {nullptr, nullptr, nullptr, nullptr};
    PPtr<TerrainData> m_TerrainData;

    TerrainRenderer* GetNeighbor(int index) const { return m_Neighbors[index]; }
    TerrainData* GetTerrainData() const { return m_TerrainData; }
};
