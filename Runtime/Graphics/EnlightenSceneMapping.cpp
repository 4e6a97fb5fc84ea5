/*
 * Answers lookups over four lists of baked records: renderers, systems, atlases and terrain
 * chunks. The records refer to each other by index, so a lookup goes from an instance ID or hash
 * to one record and from there into the next list, checking the index against that list on the
 * way. Renderer lookups by instance ID depend on the sorted remap table, which BuildRemapTables
 * must refill after the records change, while system and terrain lookups scan their lists
 * directly. Returned pointers lead into the vectors and hold only until those are modified.
 */
#include "Runtime/Graphics/EnlightenSceneMapping.h"

#include <algorithm>

#include "Runtime/Camera/BaseRenderer.h"

// Builds (instance ID, record index) pairs in ID order so that GetRendererInformation can search
// by halves. IDs 7, 3, 7 give (7,0), (3,1), (7,2), which sort to (3,1), (7,0), (7,2) and shrink to
// (3,1), (7,0).
void EnlightenSceneMapping::BuildRemapTables()
{
    m_RendererRemap.clear();
    m_RendererRemap.reserve(m_Renderers.size());
    for (size_t i = 0; i < m_Renderers.size(); ++i)
        m_RendererRemap.push_back(std::make_pair(m_Renderers[i].renderer.GetInstanceID(), (int)i));
    // The sort has to be stable: equal IDs stay in record order, and std::unique then keeps the
    // lowest index of each run.
    std::stable_sort(m_RendererRemap.begin(), m_RendererRemap.end(),
                     [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; });
    // A renderer listed more than once keeps its first record.
    m_RendererRemap.erase(std::unique(m_RendererRemap.begin(), m_RendererRemap.end(),
                                      [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
                                          return a.first == b.first;
                                      }),
                          m_RendererRemap.end());
}

void EnlightenSceneMapping::Clear()
{
    m_Renderers.clear();
    m_Systems.clear();
    m_SystemAtlases.clear();
    m_TerrainChunks.clear();
    // The table goes with the records, since its indices refer to them.
    m_RendererRemap.clear();
}

const EnlightenRendererInformation* EnlightenSceneMapping::GetRendererInformation(int instanceID) const
{
    std::vector<std::pair<int, int> >::const_iterator it =
        std::lower_bound(m_RendererRemap.begin(), m_RendererRemap.end(), instanceID,
                         [](const std::pair<int, int>& entry, int key) { return entry.first < key; });
    // lower_bound stops at the first ID not below the wanted one, so an unlisted ID lands on a
    // larger neighbour or on the end.
    if (it == m_RendererRemap.end() || it->first != instanceID)
        return nullptr;
    // The index is checked as well, because the record list can have shrunk since the table was
    // built.
    if (it->second < 0 || it->second >= (int)m_Renderers.size())
        return nullptr;
    return &m_Renderers[it->second];
}

Hash128 EnlightenSceneMapping::GetInstanceHash(int instanceID) const
{
    const EnlightenRendererInformation* info = GetRendererInformation(instanceID);
    return info != nullptr ? info->instanceHash : Hash128();
}

// Goes from the renderer's record to its system. A record still at the default systemId of -1
// gives the zero hash, just as an unlisted renderer does.
Hash128 EnlightenSceneMapping::GetInputSystemHash(int instanceID) const
{
    const EnlightenRendererInformation* info = GetRendererInformation(instanceID);
    if (info == nullptr || info->systemId < 0 || info->systemId >= (int)m_Systems.size())
        return Hash128();
    return m_Systems[info->systemId].inputSystemHash;
}

// Finds the transform that, applied after the renderer's own scale-offset r, gives the record's.
// In u, with a record of scale 0.5 and offset 0.25 and r of scale 0.25 and offset 0.5, the result
// is scale 2 and offset 0.25 - 0.5 * 2 = -0.75. At u = 1, r gives 0.75 and the result maps that to
// 0.75, the same as 0.5 + 0.25. Batch index 0 counts as not batched and returns the record
// unchanged.
Vector4f EnlightenSceneMapping::GetDynamicLightmapSTInSystem(const BaseRenderer& renderer,
                                                             const EnlightenRendererInformation& info) const
{
    const Vector4f& rec = info.dynamicLightmapSTInSystem;
    if (renderer.GetStaticBatchIndex() == 0)
        return rec;
    const Vector4f& r = renderer.GetLightmapST(kLightmapRealtime);
    // A zero scale cannot be taken out again: the record stands.
    if (r.x == 0.0f || r.y == 0.0f)
        return rec;
    return Vector4f(rec.x / r.x, rec.y / r.y, rec.z - r.z * rec.x / r.x, rec.w - r.w * rec.y / r.y);
}

const EnlightenRendererInformation* EnlightenSceneMapping::GetRenderersBegin(int systemIndex) const
{
    if (systemIndex < 0 || systemIndex >= (int)m_Systems.size())
        return nullptr;
    // The index is unsigned, so the upper bound is the only check it needs.
    const unsigned int first = m_Systems[systemIndex].rendererIndex;
    if (first >= m_Renderers.size())
        return nullptr;
    return &m_Renderers[first];
}

int EnlightenSceneMapping::GetRenderersSize(int systemIndex) const
{
    if (systemIndex < 0 || systemIndex >= (int)m_Systems.size())
        return 0;
    return (int)m_Systems[systemIndex].rendererSize;
}

// Scans in system order, so the lowest index wins if two systems share a hash; -1 means no match.
int EnlightenSceneMapping::GetSystemIdFromInputSystemHash(const Hash128& hash) const
{
    for (size_t i = 0; i < m_Systems.size(); ++i)
        if (m_Systems[i].inputSystemHash == hash)
            return (int)i;
    return -1;
}

const EnlightenSystemInformation* EnlightenSceneMapping::GetEnlightenSystemForInputSystemHash(const Hash128& hash) const
{
    const int id = GetSystemIdFromInputSystemHash(hash);
    return id < 0 ? nullptr : &m_Systems[id];
}

const EnlightenSystemAtlasInformation* EnlightenSceneMapping::GetSystemAtlasForInputSystemHash(
    const Hash128& hash) const
{
    // An unknown hash arrives as a null system, which GetSystemAtlas turns into a null atlas.
    return GetSystemAtlas(GetEnlightenSystemForInputSystemHash(hash));
}

const EnlightenSystemAtlasInformation* EnlightenSceneMapping::GetSystemAtlas(
    const EnlightenSystemInformation* system) const
{
    if (system == nullptr || system->atlasIndex < 0 || system->atlasIndex >= (int)m_SystemAtlases.size())
        return nullptr;
    return &m_SystemAtlases[system->atlasIndex];
}

bool EnlightenSceneMapping::RadiositySystemExists(const Hash128& hash) const
{
    for (const EnlightenSystemInformation& system : m_Systems)
        if (system.radiositySystemHash == hash)
            return true;
    return false;
}

// Replaces the caller's contents with one hash per system in system order, so position i belongs
// to system i and repeated hashes stay.
void EnlightenSceneMapping::GetRadiositySystemHashes(std::vector<Hash128>& hashes) const
{
    hashes.clear();
    hashes.reserve(m_Systems.size());
    for (const EnlightenSystemInformation& system : m_Systems)
        hashes.push_back(system.radiositySystemHash);
}

int EnlightenSceneMapping::GetFirstRendererInstanceID(int systemIndex) const
{
    const EnlightenRendererInformation* first = GetRenderersBegin(systemIndex);
    return first != nullptr ? first->renderer.GetInstanceID() : 0;
}

// The first matching chunk record wins. On false, systemId and the chunk counts keep the caller's
// values.
bool EnlightenSceneMapping::GetTerrainMainChunkSystemId(int& systemId, int terrainInstanceID, int* chunksX,
                                                        int* chunksY) const
{
    for (const EnlightenTerrainChunksInformation& chunks : m_TerrainChunks)
    {
        if (GetFirstRendererInstanceID(chunks.firstSystemId) != terrainInstanceID)
            continue;
        systemId = chunks.firstSystemId;
        if (chunksX != nullptr)
            *chunksX = chunks.numChunksInX;
        if (chunksY != nullptr)
            *chunksY = chunks.numChunksInY;
        return true;
    }
    return false;
}

Hash128 EnlightenSceneMapping::GetTerrainInstanceHash(int terrainInstanceID) const
{
    int systemId = -1;
    // A terrain without a chunk record is looked up like an ordinary renderer.
    if (!GetTerrainMainChunkSystemId(systemId, terrainInstanceID))
        return GetInstanceHash(terrainInstanceID);
    const EnlightenRendererInformation* first = GetRenderersBegin(systemId);
    return first != nullptr ? first->instanceHash : Hash128();
}

bool EnlightenSceneMapping::GetTerrainChunkUVST(Vector4f& st, int terrainInstanceID,
                                                const Hash128& inputSystemHash) const
{
    for (const EnlightenTerrainChunksInformation& chunks : m_TerrainChunks)
    {
        if (GetFirstRendererInstanceID(chunks.firstSystemId) != terrainInstanceID)
            continue;
        const int x = chunks.numChunksInX, y = chunks.numChunksInY;
        if (x <= 0 || y <= 0)
            continue;
        // The product is taken in 64 bits, as two large int counts could overflow an int.
        const long long count = (long long)x * (long long)y;
        for (long long j64 = 0; j64 < count; ++j64)
        {
            const long long system = chunks.firstSystemId + j64;
            // System indices only grow from here, so the remaining chunks lie past the end too.
            if (system >= (long long)m_Systems.size())
                break;
            if (system < 0 || m_Systems[system].inputSystemHash != inputSystemHash)
                continue;
            const int j = (int)j64;
            // Column is j % x and row is j / x. With 3 by 2 chunks, j = 4 is column 1, row 1,
            // giving scale (1/3, 1/2) and offset (1/3, 1/2).
            st = Vector4f(1.0f / (float)x, 1.0f / (float)y, (float)(j % x) / (float)x, (float)(j / x) / (float)y);
            return true;
        }
    }
    return false;
}

// Matches only the hash of a terrain's first chunk system; the hash of a later chunk gives false
// and leaves the counts untouched. GetTerrainChunkUVST, by contrast, searches all the chunks of a
// terrain.
bool EnlightenSceneMapping::GetTerrainNumChunks(int& chunksX, int& chunksY, const Hash128& inputSystemHash) const
{
    for (const EnlightenTerrainChunksInformation& chunks : m_TerrainChunks)
    {
        const int system = chunks.firstSystemId;
        if (system < 0 || system >= (int)m_Systems.size() || m_Systems[system].inputSystemHash != inputSystemHash)
            continue;
        chunksX = chunks.numChunksInX;
        chunksY = chunks.numChunksInY;
        return true;
    }
    return false;
}
