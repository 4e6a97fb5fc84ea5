#pragma once

// The trees of one terrain for one camera. For now only what the per-tree renderers and the terrain component need
// of it: its layer (−1 before its first render), its tree database and position, the linear allocator of its
// per-tree renderers, and the wind of its LOD trees (none yet).
#include "Runtime/Allocator/LinearAllocator.h"
#include "Runtime/Math/Vector3.h"

class MaterialPropertyBlock;
class TreeDatabase;

class TreeRenderer
{
public:
    explicit TreeRenderer(TreeDatabase* database) : m_Database(database), m_Allocator(8192, kMemTerrain) {}
    TreeRenderer(TreeDatabase* database, const Vector3f& position)
        : m_Database(database), m_Position(position), m_Allocator(8192, kMemTerrain)
    {
    }

    TreeDatabase* GetDatabase() const { return m_Database; }
    int GetLayer() const { return m_Layer; }
    void SetLayer(int layer) { m_Layer = layer; }
    ForwardLinearAllocator& GetAllocator() { return m_Allocator; }
    const Vector3f& GetPosition() const { return m_Position; }
    // Nothing cached from the instances yet.
    void ReloadTrees() {}

    // (block, has wind, first oscillator time) of a LOD tree instance's wind: none yet.
    void ComputeWindProperties(int lodTreeDataIndex, bool billboard, MaterialPropertyBlock*& block, bool& hasWind,
                               float& time) const
    {
        block = nullptr;
        hasWind = false;
        time = 0.0f;
    }

private:
    TreeDatabase* m_Database;
    Vector3f m_Position = Vector3f::zero;
    int m_Layer = -1;
    ForwardLinearAllocator m_Allocator;
};
