#pragma once

// The trees of a terrain asset: stored prototypes (a prefab and a bend factor) and instances, and after loading a
// run-time description per prototype (mesh tree or LOD tree, its material copies and billboard copies, bounds and
// billboard proportions). The stored vectors are written inside the detail database's node.
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class BillboardRenderer;
class Mesh;
class TerrainData;
namespace Korva
{
class Material;
}

struct TreePrototype
{
    PPtr<Korva::GameObject> prefab;
    float bendFactor = 1.0f;

    static const char* GetTypeString() { return "TreePrototype"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(prefab, "prefab");
        transfer.Transfer(bendFactor, "bendFactor");
    }
};

struct TreeInstance
{
    Vector3f position;
    float widthScale = 1.0f;
    float heightScale = 1.0f;
    float rotation = 0.0f;
    ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255);
    ColorRGBA32 lightmapColor = ColorRGBA32(255, 255, 255, 255);
    int index = 0;
    float temporaryDistance = 0.0f; // squared, written by the tree renderer; not stored

    static const char* GetTypeString() { return "TreeInstance"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(position, "position");
        transfer.Transfer(widthScale, "widthScale");
        transfer.Transfer(heightScale, "heightScale");
        transfer.Transfer(rotation, "rotation");
        transfer.Transfer(color, "color");
        transfer.Transfer(lightmapColor, "lightmapColor");
        transfer.Transfer(index, "index");
    }
};

enum TreePrototypeType : int32_t
{
    kTreeInvalid = 0,
    kTreeMesh = 1,
    kTreeLOD = 2
};

// The seam through which a prefab's LOD group is found: a component holding a LOD group. The engine registers
// no class of it; a program that has LOD trees registers a subclass with a class ID of its own.
class TreeLODGroupHolder : public Korva::Component
{
public:
    TreeLODGroupHolder(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    LODGroup& GetLODGroup() { return m_LODGroup; }
    void AwakeFromLoad(AwakeFromLoadMode mode) override
    {
        Korva::Component::AwakeFromLoad(mode);
        m_LODGroup.SetGameObject(GetGameObjectPtr());
    }

protected:
    // The group as stored: its size and levels with their renderers. A registered subclass that is stored calls
    // it from its transfer, after the component's own fields.
    template<class TransferFunction>
    void TransferLODGroup(TransferFunction& transfer);

private:
    struct StoredLOD
    {
        float screenRelativeHeight = 0.0f;
        int fadeMode = 0;
        float fadeTransitionWidth = 0.0f;
        std::vector<PPtr<Renderer> > renderers;

        static const char* GetTypeString() { return "LOD"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(screenRelativeHeight, "screenRelativeHeight");
            transfer.Transfer(fadeMode, "fadeMode");
            transfer.Transfer(fadeTransitionWidth, "fadeTransitionWidth");
            transfer.Transfer(renderers, "renderers");
        }
    };

    LODGroup m_LODGroup;
};

template<class TransferFunction>
void TreeLODGroupHolder::TransferLODGroup(TransferFunction& transfer)
{
    float size = m_LODGroup.GetSize();
    std::vector<StoredLOD> levels((size_t)m_LODGroup.GetLODCount());
    for (int i = 0; i < m_LODGroup.GetLODCount(); ++i)
    {
        const LODGroup::LOD& lod = m_LODGroup.GetLOD(i);
        levels[(size_t)i].screenRelativeHeight = lod.screenRelativeHeight;
        levels[(size_t)i].fadeMode = lod.fadeMode;
        levels[(size_t)i].fadeTransitionWidth = lod.fadeTransitionWidth;
        levels[(size_t)i].renderers.assign(lod.renderers.begin(), lod.renderers.end());
    }
    transfer.Transfer(size, "m_Size");
    transfer.Transfer(levels, "m_LODs");
    if constexpr (TransferFunction::IsRemapPPtrTransfer())
    {
        for (int i = 0; i < m_LODGroup.GetLODCount() && i < (int)levels.size(); ++i)
        {
            LODGroup::LOD& lod = m_LODGroup.GetLOD(i);
            for (size_t r = 0; r < lod.renderers.size() && r < levels[(size_t)i].renderers.size(); ++r)
                lod.renderers[r] = levels[(size_t)i].renderers[r];
        }
        return;
    }
    if (!transfer.IsReading())
        return;
    // Read: the group takes the levels; more than a group holds are refused by AddLOD.
    LODGroup group(m_LODGroup.GetGameObjectPtr());
    group.SetSize(size);
    for (const StoredLOD& level : levels)
    {
        const int index = group.AddLOD(level.screenRelativeHeight, level.fadeMode, level.fadeTransitionWidth);
        if (index < 0)
            break;
        for (const PPtr<Renderer>& renderer : level.renderers)
            group.GetLOD(index).renderers.push_back(renderer);
    }
    m_LODGroup = group;
}

class TreeDatabase
{
public:
    class Prototype
    {
    public:
        Prototype();

        bool Set(PPtr<Korva::GameObject> prefab, float bendFactor, const TerrainData& terrainData);
        bool SetMaterial(int index, Korva::Material* source);
        void GetTreeInstanceMatrix(Matrix4x4f& out, const Vector3f& position, const TreeInstance& instance) const;
        // Destroys every material copy.
        void MainThreadCleanup();

        PPtr<Korva::GameObject> m_Prefab;
        TreePrototypeType m_Type;
        LODGroup* m_LODGroup; // held by the prefab's component
        BillboardRenderer* m_BillboardRenderer;
        PPtr<Mesh> m_Mesh;
        dynamic_array<float> m_HalfOverCutoff;
        dynamic_array<Korva::Material*> m_Materials;
        dynamic_array<ColorRGBAf> m_BaseColors;
        dynamic_array<Korva::Material*> m_BillboardMaterials;
        float m_TreeHeight;
        float m_TreeTop;
        float m_TreeWidth;
        float m_TreeAspect;
        AABB m_Bounds;
        float m_BendFactor;

    private:
        // The empty prototype a failed set-up leaves.
        void Reset();
    };

    explicit TreeDatabase(TerrainData& terrainData);
    ~TreeDatabase();

    void RefreshPrototypes();
    void ValidateTrees();
    void MainThreadCleanup();

    TerrainData& GetTerrainData() const { return m_TerrainData; }
    std::vector<TreePrototype>& GetTreePrototypes() { return m_TreePrototypes; }
    std::vector<TreeInstance>& GetInstances() { return m_TreeInstances; }
    std::vector<Prototype>& GetPrototypes() { return m_Prototypes; }
    const std::vector<Prototype>& GetPrototypes() const { return m_Prototypes; }

    // The stored vectors, instances first, inside the detail database's node.
    template<class TransferFunction>
    void TransferStored(TransferFunction& transfer)
    {
        transfer.Transfer(m_TreeInstances, "m_TreeInstances");
        transfer.Transfer(m_TreePrototypes, "m_TreePrototypes");
    }

private:
    TerrainData& m_TerrainData;
    std::vector<TreePrototype> m_TreePrototypes;
    std::vector<TreeInstance> m_TreeInstances;
    std::vector<Prototype> m_Prototypes;
};
