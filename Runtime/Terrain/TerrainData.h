#pragma once

// The terrain asset. For now it holds only the heightmap, which it owns and forwards load and clean-up to.
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Terrain/Heightmap.h"

class TerrainData : public NamedObject
{
    REGISTER_DERIVED_CLASS(TerrainData, NamedObject)
public:
    TerrainData(MemLabelId label, ObjectCreationMode mode);
    ~TerrainData() override;

    Heightmap& GetHeightmap() { return m_Heightmap; }
    const Heightmap& GetHeightmap() const { return m_Heightmap; }

private:
    Heightmap m_Heightmap;
};

void RegisterClass_TerrainData();
