#pragma once

// Tree billboards drawn in dynamic batches: up to four billboard assets whose materials hash alike share a batch and
// one generated material, and every instance of them is drawn in one batched draw. Each instance carries its
// position, its asset's slot in the batch (top byte of a float) and four floats of its own; the shader reads the
// per-batch tables that the batch material holds and the camera's billboard orientation.
#include <cstdint>
#include <map>
#include <set>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/BillboardAsset.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class Mesh;
class VertexDeclaration;
struct VertexChannelsLayout;
struct BillboardBatch;

struct BillboardAssetData
{
    int userCount = 0;
    uint32_t hashAffectingMaterial = 0;
    uint32_t hashAffectingMesh = 0;
    BillboardBatch* batch = nullptr;
    Billboard billboard;
    PPtr<Korva::Material> material;
    Mesh* mesh = nullptr;
    uint32_t cpuFence = 0;
};

struct BillboardBatch
{
    enum { kMaxAssets = 4, kMaxImages = 32 };

    uint32_t materialHash = 0;
    Korva::Material* secondMaterial = nullptr;
    bool secondMaterialDirty = false;
    Korva::Material* material = nullptr;
    bool materialDirty = false;
    // Null after its asset left.
    dynamic_array<BillboardAssetData*> slots;

    int GetUsedSlotCount() const;
    int GetImageCount() const;
};

// VERTEX, COLOR, TEXCOORD, TEXCOORD1 in one stream: 40 bytes a vertex.
enum { kBillboardChannelMask = 0x1D, kBillboardVertexStride = 40 };
const VertexChannelsLayout& GetBillboardVertexLayout();
VertexDeclaration* GetBillboardVertexDeclaration(uint32_t sourceChannels);

// One instance of the batch, in floats.
enum { kBillboardInstanceFloats = 8 };

// Fills one dynamic batch: `billboards` is a table of `Billboard*` indexed by slot. Returns the instance count.
uint32_t TransformBillboards(uint8_t* vertices, uint16_t* indices, uint32_t baseVertex, const Billboard* const* billboards,
                             int unused, const float* instanceFloats, uint32_t floatCount, uint32_t& outVertexCount,
                             uint32_t& outIndexCount);

class BillboardBatchManager
{
public:
    typedef std::map<int, BillboardAssetData> AssetMap;
    typedef std::set<BillboardBatch*> BatchSet;

    BillboardBatchManager();
    ~BillboardBatchManager();
    BillboardBatchManager(const BillboardBatchManager&) = delete;
    BillboardBatchManager& operator=(const BillboardBatchManager&) = delete;

    void Register(PPtr<BillboardAsset> asset);
    void Unregister(PPtr<BillboardAsset> asset);
    Korva::Material* GetMaterialIntermediate(PPtr<BillboardAsset> asset);
    Mesh* GetMesh(PPtr<BillboardAsset> asset) const;

    bool BeginBatch(Korva::Material* material, const ChannelAssigns& channels);
    void AddBatchInstance(int assetInstanceID, const Vector3f& position, float a, float b, float c, float d);
    void EndBatchAndSubmit();

    static void FillCameraProperties(MaterialPropertyBlock& block, const Camera& camera);
    void BeforeRender(const Camera& camera);
    const MaterialPropertyBlock& GetCameraProperties() const { return m_CameraProperties; }

    const AssetMap& GetAssets() const { return m_Assets; }
    const BatchSet& GetBatches() const { return m_Batches; }
    const BillboardAssetData* FindEntry(int instanceID) const;
    BillboardBatch* GetCurrentBatch() const { return m_CurrentBatch; }
    const dynamic_array<float>& GetInstanceData() const { return m_InstanceData; }
    uint32_t GetTotalVertices() const { return m_TotalVertices; }
    uint32_t GetTotalIndices() const { return m_TotalIndices; }

    // Zeroes the per-batch colours of the material, then its CRC.
    static uint32_t ComputeBillboardMaterialHash(Korva::Material& material);
    static Mesh* CreateBillboardMesh(const Billboard& billboard, int slot);
    static void UpdateBatchMaterial(BillboardBatch& batch, Korva::Material*& materialSlot);

private:
    bool Batch(BillboardAssetData& entry, int instanceID);
    void Unbatch(BillboardAssetData& entry);
    void RearrangeBatchesIfAssetChanged();
    void CopyAssetData(BillboardAssetData& entry, const BillboardAsset& asset);
    void ResetBatchState();

    AssetMap m_Assets;
    BatchSet m_Batches;
    bool m_FaceCameraPosition;
    BillboardBatch* m_CurrentBatch;
    ChannelAssigns m_CurrentChannels;
    dynamic_array<float> m_InstanceData;
    uint32_t m_TotalVertices;
    uint32_t m_TotalIndices;
    MaterialPropertyBlock m_CameraProperties;
};

// Null before runtime initialisation and after clean-up.
BillboardBatchManager* GetBillboardBatchManager();
// Interned at start-up; tests that clean up the name registry call it again.
void InitializeBillboardShaderNames();
