/*
 * Draws tree billboards together by grouping assets whose materials hash alike into batches that
 * share one combined material. Registering an asset gives its entry a slot in a batch, and before
 * a camera renders, the entries are compared with their assets and moved or rebuilt where
 * something changed. The slot number ties the parts together: it picks the numbered shader
 * properties of the asset and travels in the top byte of the vertex colour. Instances are gathered
 * by AddBatchInstance between BeginBatch and EndBatchAndSubmit, which passes them to the device
 * and resets the state. One global manager, created at runtime start, holds all of this.
 */
#include "Runtime/Graphics/BillboardBatchManager.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Math/TransformType.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace billboardbatch
{
const int kHiddenDontSave = 61;
// Bit 31 alone. A camera with exactly this culling mask skips the batch upkeep in BeforeRender but
// still gets its camera properties.
const uint32_t kLayer31Only = 0x80000000u;
const float kTwoPi = 6.28318530717958647692f;
const char kFaceCameraKeyword[] = "BILLBOARD_FACE_CAMERA_POS";

// The array index of treeInfo and treeSize is the slot number in the batch, while imageTexCoords
// is indexed by a counter that runs across all the slots of the batch.
struct Names
{
    Vireshold::FastPropertyName tangent, normal, cameraXZAngle, instanceData;
    Vireshold::FastPropertyName treeInfo[BillboardBatch::kMaxAssets];
    Vireshold::FastPropertyName treeSize[BillboardBatch::kMaxAssets];
    Vireshold::FastPropertyName imageTexCoords[BillboardBatch::kMaxImages];
    Vireshold::FastPropertyName mainTex, bumpMap, cutoff, shininess;
};
Names gNames;

const Names& GetNames()
{
    // The names are all initialised in one go, so testing a single one tells whether the whole set
    // has to be made again.
    if (!gNames.tangent.IsCurrent())
        InitializeBillboardShaderNames();
    return gNames;
}

BillboardBatchManager* gManager = nullptr;

bool FaceCameraPositionSetting()
{
    QualitySettings* quality = GetQualitySettingsPtr();
    return quality != nullptr && quality->GetCurrent().billboardsFaceCameraPosition;
}

// Looks the material up by its ID at each use instead of holding a pointer. ID 0 gives null, and
// callers treat null as having nothing to draw with.
Korva::Material* ResolveMaterial(PPtr<Korva::Material> material)
{
    return material.GetInstanceID() != 0 ? ObjectCast<Korva::Material>(Object::IDToPointer(material.GetInstanceID()))
                                         : nullptr;
}

// Covers the billboard values that UpdateBatchMaterial writes into the material. A further value
// used there must be fed in here too, or RearrangeBatchesIfAssetChanged will not notice when it
// changes.
uint32_t ComputeMaterialAffectingHash(const Billboard& billboard)
{
    uint32_t crc = CRCBegin();
    crc = CRCFeed(crc, &billboard.width, sizeof(float));
    crc = CRCFeed(crc, &billboard.height, sizeof(float));
    crc = CRCFeed(crc, &billboard.bottom, sizeof(float));
    crc = CRCFeed(crc, billboard.imageTexCoords.data(), billboard.imageTexCoords.size() * sizeof(Vector4f));
    crc = CRCFeed(crc, billboard.rotated.data(), billboard.rotated.size());
    return CRCDone(crc);
}

// Covers what CreateBillboardMesh reads from the billboard. It is kept apart from the material
// hash so that a change of width or atlas rectangles does not rebuild the mesh.
uint32_t ComputeMeshAffectingHash(const Billboard& billboard)
{
    uint32_t crc = CRCBegin();
    crc = CRCFeed(crc, billboard.vertices.data(), billboard.vertices.size() * sizeof(Vector2f));
    crc = CRCFeed(crc, billboard.indices.data(), billboard.indices.size() * sizeof(uint16_t));
    return CRCDone(crc);
}

void DestroyObject(Object* object)
{
    if (object != nullptr)
        DestroySingleObject(object);
}

// Blocks until the device has passed the given fence. Zero means that the entry was in no
// submitted batch since it was last batched, so there is nothing to wait for.
void WaitOnFence(uint32_t fence)
{
    // At shut-down the device may be gone before the manager.
    if (fence != 0 && IsGfxDevice())
        GetGfxDevice().WaitOnCPUFence(fence);
}

void BeforeCameraRender(Camera& camera)
{
    if (gManager != nullptr)
        gManager->BeforeRender(camera);
}

void InitializeManager()
{
    // The names come first and the callback last, so the callback finds both the names and the
    // manager ready.
    InitializeBillboardShaderNames();
    gManager = KORVA_NEW(BillboardBatchManager, kMemTerrain)();
    GlobalCallbacks::Get().beforeCameraRender.Register(BeforeCameraRender);
}

void CleanupManager()
{
    // The callback is taken out before the manager is deleted, so no camera can reach a manager
    // that is being destroyed.
    GlobalCallbacks::Get().beforeCameraRender.Unregister(BeforeCameraRender);
    KORVA_DELETE(gManager, kMemTerrain);
    gManager = nullptr;
}

RegisterRuntimeInitializeAndCleanup gBillboardManagerCallbacks(InitializeManager, CleanupManager);
}

void InitializeBillboardShaderNames()
{
    billboardbatch::Names& n = billboardbatch::gNames;
    n.tangent.Init("_BillboardTangent");
    n.normal.Init("_BillboardNormal");
    n.cameraXZAngle.Init("_CameraXZAngle");
    for (int i = 0; i < BillboardBatch::kMaxAssets; ++i)
    {
        // The number in the property name is the slot number: slot 2 uses _TreeInfo2 and
        // _TreeSize2.
        n.treeInfo[i].Init(Format("_TreeInfo%d", i).c_str());
        n.treeSize[i].Init(Format("_TreeSize%d", i).c_str());
    }
    for (int i = 0; i < BillboardBatch::kMaxImages; ++i)
        n.imageTexCoords[i].Init(Format("_ImageTexCoords%d", i).c_str());
    n.instanceData.Init("_InstanceData");
    keywords::Create(billboardbatch::kFaceCameraKeyword);
    n.mainTex.Init("_MainTex");
    n.bumpMap.Init("_BumpMap");
    n.cutoff.Init("_Cutoff");
    n.shininess.Init("_Shininess");
}

BillboardBatchManager* GetBillboardBatchManager()
{
    return billboardbatch::gManager;
}

BillboardAsset* BillboardAsset::FindLoaded(int instanceID)
{
    if (instanceID == 0)
        return nullptr;
    Object* object = Object::IDToPointer(instanceID);
    if (object == nullptr)
        return nullptr;
    // Accepts the class itself or one derived from it. This check is what makes the static_cast
    // below valid.
    const int classID = object->GetClassID();
    if (classID != kClassID && !Object::IsDerivedFromClassID(classID, kClassID))
        return nullptr;
    return static_cast<BillboardAsset*>(object);
}

// Counts the slots in use rather than the array size, because Unbatch leaves null holes instead of
// moving later entries down. Entries must keep their slot number since it is written into their
// mesh.
int BillboardBatch::GetUsedSlotCount() const
{
    int used = 0;
    for (BillboardAssetData* slot : slots)
        used += slot != nullptr ? 1 : 0;
    return used;
}

// Sums the images of the copied billboards, not of the live assets, so an asset edited since the
// last copy still counts with its old number.
int BillboardBatch::GetImageCount() const
{
    int images = 0;
    for (BillboardAssetData* slot : slots)
        if (slot != nullptr)
            images += (int)slot->billboard.imageTexCoords.size();
    return images;
}

const VertexChannelsLayout& GetBillboardVertexLayout()
{
    static const VertexChannelsLayout s_Layout = [] {
        VertexChannelsLayout layout = kVertexChannelsDefault;
        // The second texture coordinate is widened to four floats because it carries the four
        // per-instance values a, b, c and d.
        layout.channels[kShaderChannelTexCoord1].format = kChannelFormatFloat;
        layout.channels[kShaderChannelTexCoord1].dimension = 4;
        return layout;
    }();
    return s_Layout;
}

// Builds the declaration from the same channel mask and layout as CreateBillboardMesh, so batched
// vertices and single meshes share one format. Returns null if no format is found.
VertexDeclaration* GetBillboardVertexDeclaration(uint32_t sourceChannels)
{
    // The format manager outlives a device but not a runtime: look the format up each time.
    VertexChannelsInfo channels;
    BuildSingleStreamChannelInfo(kBillboardChannelMask, GetBillboardVertexLayout(), channels.channels);
    MeshVertexFormat* format = GetMeshVertexFormatManager().GetMeshVertexFormat(channels);
    return format != nullptr ? format->GetVertexDeclaration(sourceChannels, nullptr) : nullptr;
}

// Expands instances into vertices and indices in two passes, first all the indices and then all
// the vertices. Both passes skip the same instances, those whose slot has no billboard, which
// keeps the indices in step with the vertices. The buffers must have room for the sums over the
// drawn instances. The return value counts the skipped instances as well; the two out values do
// not.
uint32_t TransformBillboards(uint8_t* vertices, uint16_t* indices, uint32_t baseVertex,
                             const Billboard* const* billboards, int unused, const float* instanceFloats,
                             uint32_t floatCount, uint32_t& outVertexCount, uint32_t& outIndexCount)
{
    (void)unused;
    // Integer division drops trailing floats that do not fill a whole instance.
    const uint32_t instanceCount = floatCount / kBillboardInstanceFloats;
    auto billboardOf = [&](const float* instance) -> const Billboard* {
        // The fourth float is not a number but the bits of the vertex colour, with the slot in the
        // top byte: slot 3 is stored as 0x03000000, and shifting right by 24 gives 3 again.
        const uint32_t slot = std::bit_cast<uint32_t>(instance[3]) >> 24;
        return slot < BillboardBatch::kMaxAssets ? billboards[slot] : nullptr;
    };

    uint32_t indexCount = 0;
    uint32_t base = baseVertex;
    for (uint32_t i = 0; i < instanceCount; ++i)
    {
        const Billboard* billboard = billboardOf(instanceFloats + i * kBillboardInstanceFloats);
        if (billboard == nullptr)
            continue;
        // Shifts each index by the vertices written before it. With baseVertex 100 and four
        // vertices per billboard, index 2 of the second instance becomes 2 + 104 = 106. The sum is
        // cut to 16 bits, so it has to stay at or below 65535.
        for (uint16_t index : billboard->indices)
            indices[indexCount++] = (uint16_t)(index + base);
        base += (uint32_t)billboard->vertices.size();
    }

    uint32_t vertexCount = 0;
    uint32_t* out = reinterpret_cast<uint32_t*>(vertices);
    for (uint32_t i = 0; i < instanceCount; ++i)
    {
        const float* instance = instanceFloats + i * kBillboardInstanceFloats;
        const Billboard* billboard = billboardOf(instance);
        if (billboard == nullptr)
            continue;
        // One output vertex is ten words: position in 0 to 2, colour bits in 3, the billboard
        // corner in 4 and 5, and a to d in 6 to 9. Only the corner changes within an instance, so
        // the rest is filled once before the loop. This order must match the vertex declaration.
        uint32_t words[10];
        std::memcpy(words, instance, 4 * sizeof(float));
        std::memcpy(words + 6, instance + 4, 4 * sizeof(float));
        for (const Vector2f& corner : billboard->vertices)
        {
            std::memcpy(words + 4, &corner.x, sizeof(float));
            std::memcpy(words + 5, &corner.y, sizeof(float));
            std::memcpy(out, words, sizeof(words));
            out += 10;
            ++vertexCount;
        }
    }
    outVertexCount = vertexCount;
    outIndexCount = indexCount;
    return instanceCount;
}

BillboardBatchManager::BillboardBatchManager()
    : m_FaceCameraPosition(false)
    , m_CurrentBatch(nullptr)
    , m_InstanceData(kMemTempAlloc)
    , m_TotalVertices(0)
    , m_TotalIndices(0)
{
}

BillboardBatchManager::~BillboardBatchManager()
{
    // Unbatch runs for each entry before the map is cleared, because the batch slots point at the
    // entries inside the map and the meshes are destroyed there.
    for (AssetMap::iterator it = m_Assets.begin(); it != m_Assets.end(); ++it)
        Unbatch(it->second);
    m_Assets.clear();
    // Batches without entries do not exist, but free any left all the same.
    for (BillboardBatch* batch : m_Batches)
    {
        billboardbatch::DestroyObject(batch->material);
        billboardbatch::DestroyObject(batch->secondMaterial);
        KORVA_DELETE(batch, kMemTerrain);
    }
    m_Batches.clear();
}

const BillboardAssetData* BillboardBatchManager::FindEntry(int instanceID) const
{
    AssetMap::const_iterator it = m_Assets.find(instanceID);
    return it != m_Assets.end() ? &it->second : nullptr;
}

// Adds one user of the asset, making the entry on first use. Batching may fail, for example while
// the asset or its material is not loaded; the entry then stays without a batch and
// RearrangeBatchesIfAssetChanged tries again.
void BillboardBatchManager::Register(PPtr<BillboardAsset> asset)
{
    const int instanceID = asset.GetInstanceID();
    if (instanceID == 0)
        return;
    BillboardAssetData& entry = m_Assets[instanceID];
    ++entry.userCount;
    Batch(entry, instanceID);
}

// Drops one user and removes the entry with the last one. Each Register needs one matching call;
// an unknown asset is ignored.
void BillboardBatchManager::Unregister(PPtr<BillboardAsset> asset)
{
    AssetMap::iterator it = m_Assets.find(asset.GetInstanceID());
    if (it == m_Assets.end())
        return;
    if (--it->second.userCount > 0)
        return;
    // Has to come before the erase, since the batch still holds a pointer to this entry.
    Unbatch(it->second);
    m_Assets.erase(it);
}

// Returns the combined material of the asset's batch, building it only if it was marked dirty.
// Null means that the asset is not registered or has no batch at present. The material belongs to
// the batch and is destroyed with it, so callers must not keep it.
Korva::Material* BillboardBatchManager::GetMaterialIntermediate(PPtr<BillboardAsset> asset)
{
    AssetMap::iterator it = m_Assets.find(asset.GetInstanceID());
    if (it == m_Assets.end() || it->second.batch == nullptr)
        return nullptr;
    BillboardBatch& batch = *it->second.batch;
    if (batch.materialDirty)
        UpdateBatchMaterial(batch, batch.material);
    batch.materialDirty = false;
    return batch.material;
}

// The mesh belongs to the entry and is replaced when the asset's vertices or indices change, so
// fetch it again for each use.
Mesh* BillboardBatchManager::GetMesh(PPtr<BillboardAsset> asset) const
{
    const BillboardAssetData* entry = FindEntry(asset.GetInstanceID());
    return entry != nullptr ? entry->mesh : nullptr;
}

// Hashes the material with the per-batch properties set to zero, so that two materials differing
// only in those values get the same hash and can share a batch. The zeros are written into the
// material passed in, not into a copy.
uint32_t BillboardBatchManager::ComputeBillboardMaterialHash(Korva::Material& material)
{
    const billboardbatch::Names& n = billboardbatch::GetNames();
    const ColorRGBAf zero(0.0f, 0.0f, 0.0f, 0.0f);
    material.SetColor(n.instanceData, zero);
    for (int i = 0; i < BillboardBatch::kMaxAssets; ++i)
        material.SetColor(n.treeInfo[i], zero);
    for (int i = 0; i < BillboardBatch::kMaxAssets; ++i)
        material.SetColor(n.treeSize[i], zero);
    for (int i = 0; i < BillboardBatch::kMaxImages; ++i)
        material.SetColor(n.imageTexCoords[i], zero);
    return material.ComputeCRC();
}

void BillboardBatchManager::CopyAssetData(BillboardAssetData& entry, const BillboardAsset& asset)
{
    entry.billboard = asset.GetBillboard();
    entry.material = asset.GetMaterial();
}

// Gives the entry a slot in a batch with the same material hash and enough room, making a new
// batch if none fits. Returns true at once if the entry already has a batch. On false, the entry
// is left unchanged.
bool BillboardBatchManager::Batch(BillboardAssetData& entry, int instanceID)
{
    if (entry.batch != nullptr)
        return true;
    BillboardAsset* asset = BillboardAsset::FindLoaded(instanceID);
    if (asset == nullptr)
        return false;
    Korva::Material* material = billboardbatch::ResolveMaterial(asset->GetMaterial());
    if (material == nullptr)
        return false;
    const int imageCount = asset->GetImageCount();
    if (imageCount == 0)
        return false;
    if (imageCount > BillboardBatch::kMaxImages)
    {
        ErrorString(Format("Tree '%s' have too many billboard images (max %d).", asset->GetName(),
                           (int)BillboardBatch::kMaxImages)
                        .c_str());
        return false;
    }
    const uint32_t hash = ComputeBillboardMaterialHash(*material);

    BillboardBatch* chosen = nullptr;
    for (BillboardBatch* batch : m_Batches)
    {
        // A batch needs both a free slot and room for all the images of this asset, because they
        // share one array of image properties. The first batch that fits is taken.
        if (batch->materialHash == hash && batch->GetUsedSlotCount() < BillboardBatch::kMaxAssets &&
            batch->GetImageCount() + imageCount <= BillboardBatch::kMaxImages)
        {
            chosen = batch;
            break;
        }
    }
    if (chosen == nullptr)
    {
        chosen = KORVA_NEW(BillboardBatch, kMemTerrain)();
        chosen->materialHash = hash;
        chosen->slots = dynamic_array<BillboardAssetData*>(kMemTerrain);
        m_Batches.insert(chosen);
    }
    chosen->materialDirty = true;
    chosen->secondMaterialDirty = true;
    int slot = -1;
    // Takes the first hole before growing the array. When there is no hole, the array size equals
    // the used count, which was checked above, so the slot number stays below kMaxAssets.
    for (size_t i = 0; i < chosen->slots.size() && slot < 0; ++i)
        if (chosen->slots[i] == nullptr)
            slot = (int)i;
    if (slot < 0)
    {
        slot = (int)chosen->slots.size();
        chosen->slots.push_back(nullptr);
    }
    chosen->slots[(size_t)slot] = &entry;
    entry.batch = chosen;

    // The hashes and the mesh below are made from this copy, so it has to come first. The hashes
    // then describe exactly what was copied, and later changes of the asset show up against them.
    CopyAssetData(entry, *asset);
    entry.hashAffectingMaterial = billboardbatch::ComputeMaterialAffectingHash(entry.billboard);
    entry.hashAffectingMesh = billboardbatch::ComputeMeshAffectingHash(entry.billboard);
    entry.mesh = CreateBillboardMesh(entry.billboard, slot);
    return true;
}

// Takes the entry out of its batch, destroys its mesh and clears its hashes and fence. The batch
// itself is deleted with its last entry, so a caller must not use a reference to it afterwards.
// The entry stays in the map and can be batched again; without a batch, the call does nothing.
void BillboardBatchManager::Unbatch(BillboardAssetData& entry)
{
    BillboardBatch* batch = entry.batch;
    if (batch == nullptr)
        return;
    // The device may still be working on the last submission that used this entry, so wait before
    // its data is freed.
    billboardbatch::WaitOnFence(entry.cpuFence);
    for (BillboardAssetData*& slot : batch->slots)
        if (slot == &entry)
            slot = nullptr;
    if (batch->GetUsedSlotCount() > 0)
    {
        batch->materialDirty = true;
        batch->secondMaterialDirty = true;
    }
    else
    {
        billboardbatch::DestroyObject(batch->material);
        billboardbatch::DestroyObject(batch->secondMaterial);
        m_Batches.erase(batch);
        // A batch being collected must not outlive its deletion here, so the gathered instances
        // are dropped with it.
        if (m_CurrentBatch == batch)
            ResetBatchState();
        KORVA_DELETE(batch, kMemTerrain);
    }
    billboardbatch::DestroyObject(entry.mesh);
    entry.mesh = nullptr;
    entry.batch = nullptr;
    entry.cpuFence = 0;
    entry.hashAffectingMaterial = 0;
    entry.hashAffectingMesh = 0;
}

// Makes the mesh for drawing one billboard alone, in the same vertex format that
// TransformBillboards writes. Position and the per-instance values are zero; only the corner and
// the slot carry data. Since the slot is written in, the mesh is valid only while the entry keeps
// that slot.
Mesh* BillboardBatchManager::CreateBillboardMesh(const Billboard& billboard, int slot)
{
    Mesh* mesh = CreateObjectFromCode<Mesh>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTerrain);
    mesh->SetHideFlags(billboardbatch::kHiddenDontSave);
    const uint32_t vertexCount = (uint32_t)billboard.vertices.size();
    VertexStreamsLayout streams = {};
    streams.channelMasks[0] = kBillboardChannelMask;
    mesh->ResizeVertices(vertexCount, kBillboardChannelMask, kBillboardChannelMask, GetBillboardVertexLayout(),
                         streams);
    const VertexData& data = mesh->GetVertexData();
    // Same packing as in AddBatchInstance: slot 2 gives 0x02000000.
    const uint32_t color = (uint32_t)slot << 24;
    uint8_t* position = data.GetChannelDataPtr(kShaderChannelVertex);
    uint8_t* colors = data.GetChannelDataPtr(kShaderChannelColor);
    uint8_t* uv0 = data.GetChannelDataPtr(kShaderChannelTexCoord0);
    uint8_t* uv1 = data.GetChannelDataPtr(kShaderChannelTexCoord1);
    // All the channels lie in stream 0, so one stride serves the four pointers.
    const size_t stride = (size_t)data.GetChannelStride(kShaderChannelVertex);
    if (vertexCount > 0 && (position == nullptr || colors == nullptr || uv0 == nullptr || uv1 == nullptr))
    {
        ErrorString("Billboard mesh has no room for its vertices");
        return mesh;
    }
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        const size_t offset = (size_t)v * stride;
        std::memset(position + offset, 0, 3 * sizeof(float));
        std::memcpy(colors + offset, &color, sizeof(color));
        std::memcpy(uv0 + offset, &billboard.vertices[v], 2 * sizeof(float));
        std::memset(uv1 + offset, 0, 4 * sizeof(float));
    }
    mesh->SetSubMeshCount(1);
    if (!billboard.indices.empty())
        mesh->SetIndices(billboard.indices.data(), (uint32_t)billboard.indices.size(), 0, kPrimitiveTriangles);
    mesh->SetChannelsDirty(kBillboardChannelMask, true);
    return mesh;
}

// Rebuilds a combined material from one source material plus the size and image values of every
// used slot. The material is created on first use and stored through the reference in the batch,
// which then owns it.
void BillboardBatchManager::UpdateBatchMaterial(BillboardBatch& batch, Korva::Material*& materialSlot)
{
    if (materialSlot == nullptr)
    {
        materialSlot = CreateObjectFromCode<Korva::Material>();
        materialSlot->SetHideFlags(billboardbatch::kHiddenDontSave);
        materialSlot->SetName("BillboardBatchManager Material");
    }
    Korva::Material& material = *materialSlot;
    Korva::Material* source = nullptr;
    // Searches from the highest slot down and stops at the first material that resolves. The
    // entries were grouped by equal material hash, so one of them can stand for the whole batch.
    for (size_t i = batch.slots.size(); i-- > 0 && source == nullptr;)
        if (batch.slots[i] != nullptr)
            source = billboardbatch::ResolveMaterial(batch.slots[i]->material);
    if (source == nullptr)
    {
        material.SetShader(nullptr);
        return;
    }

    const billboardbatch::Names& n = billboardbatch::GetNames();
    KorvaPropertySheet& sheet = material.GetSavedProperties();
    // Start from the source's properties alone, so that nothing from an earlier build, such as the
    // values of an emptied slot, remains.
    sheet.Clear();
    sheet.AddNewSerializedProps(source->GetSavedProperties());
    sheet.m_Colors[n.instanceData] = ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f);

    int imageCounter = 0;
    for (size_t i = 0; i < batch.slots.size(); ++i)
    {
        const BillboardAssetData* entry = batch.slots[i];
        if (entry == nullptr)
            continue;
        const Billboard& billboard = entry->billboard;
        const int images = (int)billboard.imageTexCoords.size();
        // Holds the image count, the images per radian and the index of the first image. For 8
        // images placed after 8 others this is (8, 1.273, 8); an angle of pi times 1.273 gives 4,
        // half-way round the images.
        sheet.m_Colors[n.treeInfo[i]] =
            ColorRGBAf((float)images, (float)images / billboardbatch::kTwoPi, (float)imageCounter, 0.0f);
        sheet.m_Colors[n.treeSize[i]] = ColorRGBAf(billboard.width, billboard.height, billboard.bottom, 0.0f);
        for (int j = 0; j < images && imageCounter < BillboardBatch::kMaxImages; ++j, ++imageCounter)
        {
            const Vector4f& rect = billboard.imageTexCoords[(size_t)j];
            // A rotated list shorter than the image list counts as not rotated for the rest.
            // Rotation is passed on in the signs: (0.5, 0, 0.25, 0.5) becomes (0.5, 0, -0.25,
            // -0.5).
            const bool rotated = (size_t)j < billboard.rotated.size() && billboard.rotated[(size_t)j] != 0;
            sheet.m_Colors[n.imageTexCoords[imageCounter]] =
                rotated ? ColorRGBAf(rect.x, rect.y, -rect.z, -rect.w) : ColorRGBAf(rect.x, rect.y, rect.z, rect.w);
        }
    }

    material.SetShader(source->GetShaderPPtr());
    // The source's keyword set goes in first and the face-camera keyword is switched after it, so
    // the quality setting decides, whatever the source material had.
    material.SetShaderKeywords(source->GetShaderKeywordSet());
    if (billboardbatch::FaceCameraPositionSetting())
        material.EnableKeyword(billboardbatch::kFaceCameraKeyword);
    else
        material.DisableKeyword(billboardbatch::kFaceCameraKeyword);
    material.ClearProperties();
}

// Starts collecting for the batch that owns the given material, and discards instances collected
// before. Returns false for a material of no batch, leaving the current state as it was.
bool BillboardBatchManager::BeginBatch(Korva::Material* material, const ChannelAssigns& channels)
{
    if (material == nullptr)
        return false;
    for (BillboardBatch* batch : m_Batches)
    {
        if (batch->secondMaterial == material || batch->material == material)
        {
            m_CurrentBatch = batch;
            m_CurrentChannels = channels;
            m_InstanceData.resize_uninitialized(0);
            m_TotalVertices = 0;
            m_TotalIndices = 0;
            return true;
        }
    }
    return false;
}

// Appends one instance to the current batch. It is silently dropped when no batch is open or when
// the asset is unregistered or belongs to another batch.
void BillboardBatchManager::AddBatchInstance(int assetInstanceID, const Vector3f& position, float a, float b, float c,
                                             float d)
{
    // Written as a negated test so that NaN is rejected along with zero and negative values.
    if (!(a > 0.0f && b > 0.0f) || m_CurrentBatch == nullptr)
        return;
    AssetMap::iterator it = m_Assets.find(assetInstanceID);
    if (it == m_Assets.end())
        return;
    const dynamic_array<BillboardAssetData*>& slots = m_CurrentBatch->slots;
    int slot = -1;
    for (size_t i = 0; i < slots.size() && slot < 0; ++i)
        if (slots[i] == &it->second)
            slot = (int)i;
    if (slot < 0)
        return;
    // This is the order TransformBillboards reads: position, slot bits, then a to d.
    const float values[kBillboardInstanceFloats] = { position.x, position.y, position.z,
                                                     std::bit_cast<float>((uint32_t)slot << 24),
                                                     a, b, c, d };
    for (float value : values)
        m_InstanceData.push_back(value);
    // The totals size the dynamic batch in EndBatchAndSubmit, so they must grow with each instance
    // added. Three instances of a billboard with 4 vertices and 6 indices give 12 and 18.
    m_TotalVertices += (uint32_t)it->second.billboard.vertices.size();
    m_TotalIndices += (uint32_t)it->second.billboard.indices.size();
}

void BillboardBatchManager::ResetBatchState()
{
    m_CurrentBatch = nullptr;
    m_CurrentChannels = ChannelAssigns();
    m_InstanceData.resize_uninitialized(0);
    m_TotalVertices = 0;
    m_TotalIndices = 0;
}

// Submits the collected instances as one dynamic batch and closes the collection, even if there
// was nothing to draw.
void BillboardBatchManager::EndBatchAndSubmit()
{
    if (m_CurrentBatch != nullptr && !m_InstanceData.empty())
    {
        GfxDevice& device = GetGfxDevice();
        // The number is taken before the draw and stored in each entry in use, and the fence
        // itself is inserted after the draw. Unbatch can then wait until this submission is done.
        const uint32_t fence = device.GetNextCPUFence();
        // Indexed by slot, like the slot bits in the instance data. Holes stay null, and
        // TransformBillboards skips such instances.
        const Billboard* table[BillboardBatch::kMaxAssets] = {};
        const dynamic_array<BillboardAssetData*>& slots = m_CurrentBatch->slots;
        for (size_t i = 0; i < slots.size() && i < (size_t)BillboardBatch::kMaxAssets; ++i)
        {
            BillboardAssetData* entry = slots[i];
            if (entry == nullptr || entry->userCount <= 0)
                continue;
            entry->cpuFence = fence;
            table[i] = &entry->billboard;
        }
        device.BeginDynamicBatching(m_CurrentChannels, kBillboardChannelMask, kBillboardVertexStride,
                                    GetBillboardVertexDeclaration(m_CurrentChannels.GetSourceMap()), m_TotalVertices,
                                    m_TotalIndices, kPrimitiveTriangles);
        device.DynamicBatchBillboards(table, BillboardBatch::kMaxAssets, m_InstanceData.data(),
                                      (uint32_t)m_InstanceData.size());
        device.EndDynamicBatching(kNoScaleTransform);
        device.InsertCPUFence();
    }
    ResetBatchState();
}

// Sets the upright basis that the billboards use for this camera. For a camera Z axis of (0, 0,
// -1) the tangent is (1, 0, 0) and the normal (0, 0, -1); atan2 gives -pi/2, which is wrapped to
// 3pi/2, about 4.712.
void BillboardBatchManager::FillCameraProperties(MaterialPropertyBlock& block, const Camera& camera)
{
    const billboardbatch::Names& n = billboardbatch::GetNames();
    const Matrix4x4f cameraToWorld = camera.GetCameraToWorldMatrix();
    const Vector3f up(0.0f, 1.0f, 0.0f);
    Vector3f tangent = Cross(cameraToWorld.GetAxisZ(), up);
    // When the camera looks almost straight up or down, its Z axis is nearly parallel to up and
    // the cross product has no usable direction, so the camera's own X axis is used.
    if (SqrMagnitude(tangent) <= 0.000001f)
        tangent = cameraToWorld.GetAxisX();
    else
        tangent = Normalize(tangent);
    const float tangentValue[4] = { tangent.x, tangent.y, tangent.z, 0.0f };
    block.AddPropertyVector(n.tangent, tangentValue);
    const Vector3f normal = Normalize(Cross(up, tangent));
    const float normalValue[4] = { normal.x, normal.y, normal.z, 0.0f };
    block.AddPropertyVector(n.normal, normalValue);
    float angle = std::atan2(-tangent.x, tangent.z);
    // atan2 returns -pi to pi; the shift makes the angle run from 0 to two pi.
    if (angle < 0.0f)
        angle += billboardbatch::kTwoPi;
    block.AddPropertyFloat(n.cameraXZAngle, angle);
}

void BillboardBatchManager::BeforeRender(const Camera& camera)
{
    if (camera.GetCullingMask() != billboardbatch::kLayer31Only && !camera.GetRenderImmediateObjects())
    {
        for (AssetMap::iterator it = m_Assets.begin(); it != m_Assets.end();)
        {
            if (it->second.userCount == 0)
            {
                // Unbatch clears the slot that points at this entry, so it must run before the
                // erase; the iterator then continues from what erase returns.
                Unbatch(it->second);
                it = m_Assets.erase(it);
            }
            else
                ++it;
        }
        RearrangeBatchesIfAssetChanged();
    }
    // The block is shared by all cameras, so it is emptied and filled again for each one. The hash
    // is computed last, over the final values.
    m_CameraProperties.Clear();
    FillCameraProperties(m_CameraProperties, camera);
    m_CameraProperties.ComputeHash();
}

// Brings each entry into line with its live asset: retries the unbatched ones, drops those whose
// asset or material is gone, moves those that no longer fit their batch, and refreshes the copy
// and mesh of the rest.
void BillboardBatchManager::RearrangeBatchesIfAssetChanged()
{
    const bool faceCamera = billboardbatch::FaceCameraPositionSetting();
    for (AssetMap::iterator it = m_Assets.begin(); it != m_Assets.end(); ++it)
    {
        const int instanceID = it->first;
        BillboardAssetData& entry = it->second;
        if (entry.batch == nullptr && !Batch(entry, instanceID))
            continue;
        BillboardAsset* asset = BillboardAsset::FindLoaded(instanceID);
        Korva::Material* material = asset != nullptr ? billboardbatch::ResolveMaterial(asset->GetMaterial()) : nullptr;
        if (asset == nullptr || material == nullptr)
        {
            // The entry stays registered, so a later pass batches it again once the asset and its
            // material can be found.
            Unbatch(entry);
            continue;
        }
        BillboardBatch& batch = *entry.batch;
        const bool shared = batch.GetUsedSlotCount() > 1;
        const uint32_t materialHash = ComputeBillboardMaterialHash(*material);
        if (materialHash != batch.materialHash || faceCamera != m_FaceCameraPosition)
        {
            // Others in the batch still rely on the old hash, so this entry leaves and looks for a
            // batch again. A batch with a single entry takes the new hash in place. Batch makes a
            // fresh copy, hashes and mesh, so the rest of the loop is skipped.
            if (shared)
            {
                Unbatch(entry);
                Batch(entry, instanceID);
                continue;
            }
            batch.materialHash = materialHash;
            batch.materialDirty = true;
            batch.secondMaterialDirty = true;
        }
        const int imageCount = asset->GetImageCount();
        const int ownImages = (int)entry.billboard.imageTexCoords.size();
        // The batch total still includes the old copy of this asset, so its images are subtracted.
        // If the batch holds 30, 8 of them from this asset, and the asset now has 12, the new
        // total is 12 + 30 - 8 = 34.
        if (imageCount != ownImages && imageCount + batch.GetImageCount() - ownImages > BillboardBatch::kMaxImages)
        {
            // This may delete the batch that the reference above names, so nothing below may touch
            // it; hence the continue.
            Unbatch(entry);
            Batch(entry, instanceID);
            continue;
        }
        const uint32_t materialAffecting = billboardbatch::ComputeMaterialAffectingHash(asset->GetBillboard());
        const uint32_t meshAffecting = billboardbatch::ComputeMeshAffectingHash(asset->GetBillboard());
        const bool materialChanged = materialAffecting != entry.hashAffectingMaterial;
        const bool meshChanged = meshAffecting != entry.hashAffectingMesh;
        if (materialChanged)
        {
            batch.materialDirty = true;
            batch.secondMaterialDirty = true;
            entry.hashAffectingMaterial = materialAffecting;
        }
        if (meshChanged || materialChanged)
            CopyAssetData(entry, *asset);
        if (meshChanged)
        {
            billboardbatch::WaitOnFence(entry.cpuFence);
            billboardbatch::DestroyObject(entry.mesh);
            // The slot number does not change here, but the new mesh needs it written into its
            // colours, so it is looked up again.
            int slot = 0;
            for (size_t i = 0; i < batch.slots.size(); ++i)
                if (batch.slots[i] == &entry)
                    slot = (int)i;
            entry.mesh = CreateBillboardMesh(entry.billboard, slot);
            entry.hashAffectingMesh = meshAffecting;
        }
    }
    // Stored only after the loop, so that every entry is compared with the setting of the previous
    // pass.
    m_FaceCameraPosition = faceCamera;
}
