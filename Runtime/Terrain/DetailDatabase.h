#pragma once

// The small objects scattered over a terrain: detail prototypes and, per patch, how many objects of each stand in
// each cell. At run time it builds each prototype's geometry, packs their textures into one atlas and builds the
// combined mesh of one render mode in one patch. The tree database's instances and prototypes are stored inside
// this node.
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Random.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Terrain/TreeDatabase.h"

class TerrainData;
class Mesh;

enum DetailRenderMode
{
    kDetailBillboard = 0,
    kDetailMeshLit = 1,
    kDetailMeshGrass = 2,
    kDetailRenderModeCount = 3
};

// Ordered dither of the values 1..64, element (column mod 8) * 8 + (row mod 8).
extern const int kDitherTable[64];
// Vertices of one patch mesh at most; keeps its indices within 16 bits.
const int kDetailMaxVertexCount = 50000;
// Hidden and not saved: the atlas, patch meshes and materials made at run time.
const int kDetailObjectHideFlags = 61;

struct DetailPrototype
{
    PPtr<Korva::GameObject> prototype;
    PPtr<Texture2D> prototypeTexture;
    float minWidth = 1.0f;
    float maxWidth = 2.0f;
    float minHeight = 1.0f;
    float maxHeight = 2.0f;
    float noiseSpread = 10.0f;
    float bendFactor = 1.0f;
    ColorRGBAf healthyColor = ColorRGBAf(67.0f / 255.0f, 249.0f / 255.0f, 42.0f / 255.0f, 1.0f);
    ColorRGBAf dryColor = ColorRGBAf(205.0f / 255.0f, 188.0f / 255.0f, 26.0f / 255.0f, 1.0f);
    float lightmapFactor = 1.0f;
    int renderMode = 2;
    int usePrototypeMesh = 0;

    // Run-time geometry, filled by RefreshPrototypes; empty for a prototype that gives no objects.
    std::vector<Vector3f> vertices;
    std::vector<Vector3f> normals;
    std::vector<Vector2f> uvs;
    std::vector<ColorRGBA32> colors;
    std::vector<uint16_t> triangles;

    static const char* GetTypeString() { return "DetailPrototype"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(prototype, "prototype");
        transfer.Transfer(prototypeTexture, "prototypeTexture");
        transfer.Transfer(minWidth, "minWidth");
        transfer.Transfer(maxWidth, "maxWidth");
        transfer.Transfer(minHeight, "minHeight");
        transfer.Transfer(maxHeight, "maxHeight");
        transfer.Transfer(noiseSpread, "noiseSpread");
        transfer.Transfer(bendFactor, "bendFactor");
        transfer.Transfer(healthyColor, "healthyColor");
        transfer.Transfer(dryColor, "dryColor");
        transfer.Transfer(lightmapFactor, "lightmapFactor");
        transfer.Transfer(renderMode, "renderMode");
        transfer.Transfer(usePrototypeMesh, "usePrototypeMesh");
        // Version 1 had no flag: a prototype with a prefab used its mesh.
        if (transfer.IsOldVersion(1))
            usePrototypeMesh = prototype.Resolve() != nullptr ? 1 : 0;
    }
};

struct DetailPatch
{
    AABB bounds;
    std::vector<uint8_t> layerIndices;
    std::vector<uint8_t> numberOfObjects;
    bool dirty = false;

    static const char* GetTypeString() { return "DetailPatch"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(bounds, "bounds");
        transfer.Transfer(layerIndices, "layerIndices");
        transfer.Align();
        transfer.Transfer(numberOfObjects, "numberOfObjects");
        transfer.Align();
    }
};

class DetailDatabase
{
public:
    DetailDatabase(TerrainData* owner, TreeDatabase* treeDatabase) : m_Owner(owner), m_TreeDatabase(treeDatabase) {}

    ~DetailDatabase();
    DetailDatabase(const DetailDatabase&) = delete;
    DetailDatabase& operator=(const DetailDatabase&) = delete;

    void AwakeFromLoadThreaded();
    void AwakeFromLoad(AwakeFromLoadMode mode);
    void UpdateDetailPrototypesIfDirty();
    void MainThreadCleanup();
    void ValidateDetails();

    bool IsPatchEmpty(int x, int y) const;
    bool IsPatchDirty(int x, int y) const;
    void SetPatchDirty(int x, int y, bool dirty);
    void SetPrototypesDirty() { m_PrototypesDirty = true; }
    bool GetPrototypesDirty() const { return m_PrototypesDirty; }

    void ComputeVertexAndTriangleCount(const DetailPatch& patch, DetailRenderMode mode, float density,
                                       int& vertexCount, int& indexCount) const;
    Mesh* BuildMesh(int x, int y, const Vector3f& size, DetailRenderMode mode, float density);
    void GenerateMesh(Mesh& mesh, int x, int y, const Vector3f& size, DetailRenderMode mode, float density,
                      int vertexCount, int indexCount);

    void RefreshPrototypes();
    void RefreshPrototypesStep1(std::vector<Texture2D*>& textures);
    void CreateTextureAtlas(Texture2D** textures, Rectf* rects, int count, bool upload);
    void RelocateProtoUVFromRects(const Rectf* rects, int count);
    void GenerateTextureAtlasThreaded();

    Texture2D* GetAtlasTexture() const { return m_Atlas; }
    Rand& GetRandom() { return m_Random; }

    std::vector<DetailPatch>& GetPatches() { return m_Patches; }
    std::vector<DetailPrototype>& GetDetailPrototypes() { return m_DetailPrototypes; }
    int GetPatchCount() const { return m_PatchCount; }
    void SetPatchCount(int count) { m_PatchCount = count; }
    int GetPatchSamples() const { return m_PatchSamples; }
    void SetPatchSamples(int samples) { m_PatchSamples = samples; }
    std::vector<Vector3f>& GetRandomRotations() { return m_RandomRotations; }
    const ColorRGBAf& GetWavingGrassTint() const { return m_WavingGrassTint; }
    void SetWavingGrassTint(const ColorRGBAf& tint) { m_WavingGrassTint = tint; }
    float GetWavingGrassStrength() const { return m_WavingGrassStrength; }
    float GetWavingGrassAmount() const { return m_WavingGrassAmount; }
    float GetWavingGrassSpeed() const { return m_WavingGrassSpeed; }
    void SetWavingGrass(float strength, float amount, float speed)
    {
        m_WavingGrassStrength = strength;
        m_WavingGrassAmount = amount;
        m_WavingGrassSpeed = speed;
    }
    std::vector<PPtr<Texture2D> >& GetPreloadTextureAtlasData() { return m_PreloadTextureAtlasData; }

    static const char* GetTypeString() { return "DetailDatabase"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Patches, "m_Patches");
        transfer.Transfer(m_DetailPrototypes, "m_DetailPrototypes");
        transfer.Transfer(m_PatchCount, "m_PatchCount");
        transfer.Transfer(m_PatchSamples, "m_PatchSamples");
        transfer.Transfer(m_RandomRotations, "m_RandomRotations");
        transfer.Transfer(m_WavingGrassTint, "WavingGrassTint");
        transfer.Transfer(m_WavingGrassStrength, "m_WavingGrassStrength");
        transfer.Transfer(m_WavingGrassAmount, "m_WavingGrassAmount");
        transfer.Transfer(m_WavingGrassSpeed, "m_WavingGrassSpeed");
        m_TreeDatabase->TransferStored(transfer);
        transfer.Transfer(m_PreloadTextureAtlasData, "m_PreloadTextureAtlasData");
    }

private:
    // Loaded data whose patch list or counts do not fit the patch count and samples is dropped with an error.
    void CheckPatchShape();
    const DetailPatch* GetPatch(int x, int y) const;
    // Objects of one cell; the running vertex total keeps the mesh inside the budget.
    static int CellInstances(int count, int verticesSoFar, int prototypeVertices, float density, int row, int column);
    bool LayerUsable(int prototypeIndex, DetailRenderMode mode) const;
    // Calls f(prototype, row, column, cell index, count) for every occupied cell of the layers drawn in the mode.
    template<class CellFunction>
    void ForEachCell(const DetailPatch& patch, DetailRenderMode mode, CellFunction f) const;

    bool m_PrototypesDirty = true;
    std::vector<DetailPatch> m_Patches;
    std::vector<DetailPrototype> m_DetailPrototypes;
    TerrainData* m_Owner;
    TreeDatabase* m_TreeDatabase;
    int m_PatchCount = 0;
    int m_PatchSamples = 8;
    std::vector<Vector3f> m_RandomRotations;
    Texture2D* m_Atlas = nullptr;
    ColorRGBAf m_WavingGrassTint = ColorRGBAf(0.7f, 0.6f, 0.5f, 0.0f);
    float m_WavingGrassStrength = 0.5f;
    float m_WavingGrassAmount = 0.5f;
    float m_WavingGrassSpeed = 0.5f;
    Rand m_Random{0};
    std::vector<PPtr<Texture2D> > m_PreloadTextureAtlasData;
    Rectf* m_AtlasRects = nullptr;
};
