#include "Runtime/Terrain/TerrainData.h"

#include "Runtime/BaseClasses/ClassRegistration.h"

IMPLEMENT_CLASS(TerrainData)

TerrainData::TerrainData(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode), m_Heightmap(this) {}

TerrainData::~TerrainData() {}
