#pragma once

// The scene's grouping of renderers and terrain chunks into realtime-GI systems, baked offline: which system a
// renderer belongs to, where its realtime lightmap lies in the system's texture, which atlas a system uses and
// how a terrain is cut into chunk systems.
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/Hash128.h"

class BaseRenderer;

struct EnlightenRendererInformation
{
    PPtr<Object> renderer;
    // Scale (x, y) and offset (z, w) of the renderer's realtime lightmap UVs within its system.
    Vector4f dynamicLightmapSTInSystem = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    int systemId = -1;
    Hash128 instanceHash;

    static const char* GetTypeString() { return "EnlightenRendererInformation"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(renderer, "renderer");
        transfer.Transfer(dynamicLightmapSTInSystem, "dynamicLightmapSTInSystem", kCompactNodeFlag);
        transfer.Transfer(systemId, "systemId");
        transfer.Transfer(instanceHash, "instanceHash");
    }
};

struct EnlightenSystemInformation
{
    // A system's renderer records are consecutive from rendererIndex.
    unsigned int rendererIndex = 0;
    unsigned int rendererSize = 0;
    int atlasIndex = -1;
    int atlasOffsetX = 0;
    int atlasOffsetY = 0;
    Hash128 inputSystemHash;
    Hash128 radiositySystemHash;

    static const char* GetTypeString() { return "EnlightenSystemInformation"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(rendererIndex, "rendererIndex");
        transfer.Transfer(rendererSize, "rendererSize");
        transfer.Transfer(atlasIndex, "atlasIndex");
        transfer.Transfer(atlasOffsetX, "atlasOffsetX");
        transfer.Transfer(atlasOffsetY, "atlasOffsetY");
        transfer.Transfer(inputSystemHash, "inputSystemHash");
        transfer.Transfer(radiositySystemHash, "radiositySystemHash");
    }
};

struct EnlightenSystemAtlasInformation
{
    int atlasSize = 0;
    Hash128 atlasHash;
    int firstSystemId = 0;

    static const char* GetTypeString() { return "EnlightenSystemAtlasInformation"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(atlasSize, "atlasSize");
        transfer.Transfer(atlasHash, "atlasHash");
        transfer.Transfer(firstSystemId, "firstSystemId");
    }
};

// A terrain cut into X by Y chunk systems, consecutive from firstSystemId row by row.
struct EnlightenTerrainChunksInformation
{
    int firstSystemId = 0;
    int numChunksInX = 0;
    int numChunksInY = 0;

    static const char* GetTypeString() { return "EnlightenTerrainChunksInformation"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(firstSystemId, "firstSystemId");
        transfer.Transfer(numChunksInX, "numChunksInX");
        transfer.Transfer(numChunksInY, "numChunksInY");
    }
};

class EnlightenSceneMapping
{
public:
    std::vector<EnlightenRendererInformation>& GetRenderers() { return m_Renderers; }
    const std::vector<EnlightenRendererInformation>& GetRenderers() const { return m_Renderers; }
    std::vector<EnlightenSystemInformation>& GetSystems() { return m_Systems; }
    const std::vector<EnlightenSystemInformation>& GetSystems() const { return m_Systems; }
    std::vector<EnlightenSystemAtlasInformation>& GetSystemAtlases() { return m_SystemAtlases; }
    const std::vector<EnlightenSystemAtlasInformation>& GetSystemAtlases() const { return m_SystemAtlases; }
    std::vector<EnlightenTerrainChunksInformation>& GetTerrainChunks() { return m_TerrainChunks; }
    const std::vector<EnlightenTerrainChunksInformation>& GetTerrainChunks() const { return m_TerrainChunks; }

    // Maps each renderer's instance ID to its first record; run after every read and after editing the records.
    void BuildRemapTables();
    void Clear();

    // By renderer instance ID; null, or the zero hash, when not listed.
    const EnlightenRendererInformation* GetRendererInformation(int instanceID) const;
    Hash128 GetInstanceHash(int instanceID) const;
    Hash128 GetInputSystemHash(int instanceID) const;
    // The record's scale-offset, with a statically batched renderer's own realtime scale-offset taken out.
    Vector4f GetDynamicLightmapSTInSystem(const BaseRenderer& renderer, const EnlightenRendererInformation& info) const;

    // By system index: null and 0 outside the systems.
    const EnlightenRendererInformation* GetRenderersBegin(int systemIndex) const;
    int GetRenderersSize(int systemIndex) const;
    int GetSystemIdFromInputSystemHash(const Hash128& hash) const;
    const EnlightenSystemInformation* GetEnlightenSystemForInputSystemHash(const Hash128& hash) const;
    const EnlightenSystemAtlasInformation* GetSystemAtlasForInputSystemHash(const Hash128& hash) const;
    const EnlightenSystemAtlasInformation* GetSystemAtlas(const EnlightenSystemInformation* system) const;
    bool RadiositySystemExists(const Hash128& hash) const;
    void GetRadiositySystemHashes(std::vector<Hash128>& hashes) const;

    // By terrain instance ID: a chunk record belongs to the terrain whose instance ID the first renderer record
    // of its first system holds.
    bool GetTerrainMainChunkSystemId(int& systemId, int terrainInstanceID, int* chunksX = nullptr,
                                     int* chunksY = nullptr) const;
    Hash128 GetTerrainInstanceHash(int terrainInstanceID) const;
    bool GetTerrainChunkUVST(Vector4f& st, int terrainInstanceID, const Hash128& inputSystemHash) const;
    bool GetTerrainNumChunks(int& chunksX, int& chunksY, const Hash128& inputSystemHash) const;

    static const char* GetTypeString() { return "EnlightenSceneMapping"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Renderers, "m_Renderers");
        transfer.Transfer(m_Systems, "m_Systems");
        transfer.Transfer(m_SystemAtlases, "m_SystemAtlases");
        transfer.Transfer(m_TerrainChunks, "m_TerrainChunks");
        if (transfer.IsReading() || transfer.IsRemapPPtrTransfer())
            BuildRemapTables();
    }

private:
    // The instance ID of the first renderer record of a system, 0 when there is none.
    int GetFirstRendererInstanceID(int systemIndex) const;

    std::vector<EnlightenRendererInformation> m_Renderers;
    std::vector<EnlightenSystemInformation> m_Systems;
    std::vector<EnlightenSystemAtlasInformation> m_SystemAtlases;
    std::vector<EnlightenTerrainChunksInformation> m_TerrainChunks;
    // (instance ID, record index), sorted by instance ID, first record per renderer.
    std::vector<std::pair<int, int> > m_RendererRemap;
};
