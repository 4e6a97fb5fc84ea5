#pragma once

// Vertex layouts shared by every mesh with the same channel table, and the device declarations that feed a set of
// shader channels from them: from the mesh's own data, a second mesh's streams, a lower texture-coordinate set, or
// a constant default stream of the device.
#include <cstdint>
#include <functional>
#include <map>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Utilities/vector_map.h"

class VertexDeclaration;
struct MeshBuffers;

class MeshVertexFormat
{
public:
    MeshVertexFormat(uint32_t id, const VertexChannelsInfo& channels, bool useRealDevice);
    ~MeshVertexFormat();

    uint32_t GetId() const { return m_Id; }
    uint32_t GetAvailableChannels() const { return m_AvailableChannels; }
    const VertexChannelsInfo& GetChannels() const { return m_Channels; }
    // 1 + the highest stream of a present channel; 1 when none is present.
    uint8_t GetUsedStreamCount() const;

    // The declaration for the channels, cached per (channels, second format). secondFormat may be null; its streams
    // follow this format's.
    VertexDeclaration* GetVertexDeclaration(uint32_t channelMask, const MeshVertexFormat* secondFormat);
    // Builds the declaration without the cache.
    VertexDeclaration* CreateVertexDeclaration(uint32_t channelMask, const MeshVertexFormat* secondFormat) const;
    size_t GetCachedDeclarationCount() const { return m_DeclarationCache.size(); }

    // Cache key: the requested channels in the low half, the second format's id (or 0) in the high half.
    static uint64_t MakeCacheKey(uint32_t channelMask, const MeshVertexFormat* secondFormat)
    {
        return (uint64_t)channelMask | ((uint64_t)(secondFormat != nullptr ? secondFormat->m_Id : 0) << 32);
    }

private:
    uint32_t m_Id;
    uint32_t m_AvailableChannels;
    VertexChannelsInfo m_Channels;
    vector_map<uint64_t, VertexDeclaration*> m_DeclarationCache;
    bool m_UseRealDevice;
};

class MeshVertexFormatManager
{
public:
    MeshVertexFormatManager();

    // The shared format of this exact channel table; the pointer stays valid while the manager lives.
    MeshVertexFormat* GetMeshVertexFormat(const VertexChannelsInfo& channels);
    // The shared format of the single-stream layout of the mask in the default channel formats.
    MeshVertexFormat* GetDefault(uint32_t channelMask);

private:
    typedef std::pair<const VertexChannelsInfo, MeshVertexFormat> Entry;
    typedef std::map<VertexChannelsInfo, MeshVertexFormat, std::less<VertexChannelsInfo>, stl_allocator<Entry, 0> >
        FormatMap;

    FormatMap m_Formats;
    uint32_t m_LastId;
};

MeshVertexFormatManager& GetMeshVertexFormatManager();
void CreateMeshVertexFormatManager();
void DestroyMeshVertexFormatManager();

// A caller that draws with one fixed channel mask.
struct DefaultMeshVertexFormat
{
    explicit DefaultMeshVertexFormat(uint32_t mask) : channelMask(mask), format(nullptr) {}

    MeshVertexFormat* GetVertexFormat()
    {
        if (format == nullptr)
            format = GetMeshVertexFormatManager().GetDefault(channelMask);
        return format;
    }

    uint32_t channelMask;
    MeshVertexFormat* format;
};

// Appends the device's constant streams for the required channels that are not available, in the order and with
// the indices the format's declaration gives them.
void AddDefaultStreamsToMeshBuffers(MeshBuffers& buffers, uint32_t vertexCount, uint32_t requiredChannels,
                                    uint32_t availableChannels);
// The same for every vertex the range can reach.
void AddDefaultStreamsToMeshBuffers(MeshBuffers& buffers, const DrawBuffersRange& range, uint32_t requiredChannels,
                                    uint32_t availableChannels);
