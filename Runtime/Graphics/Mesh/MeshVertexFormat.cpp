/*
 * Turns a requested set of shader channels into a device vertex declaration, and binds matching
 * streams for a draw. The manager keeps one format per distinct channel table, and each format
 * caches the declarations it has built. CreateVertexDeclaration and AddDefaultStreamsToMeshBuffers
 * walk the channels in the same ascending order over the same kind table, so the stream numbers
 * written into a declaration match the order in which default buffers are appended. Changing the
 * order, the table or the stream limit in one of them requires the same change in the other.
 */
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"

#include <cstdio>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/MeshBuffers.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
enum
{
    kDefaultStreamFormat = kChannelFormatColor,
    kDefaultStreamDimension = 4
};

// Default-stream kind (0 or 1) and the offset of a channel's value inside the constant 8-byte vertex.
struct DefaultStreamChannel
{
    // Selects the device's default buffer, and indexes the two-entry arrays that track which kinds
    // already have a stream.
    uint8_t kind;
    uint8_t offset;
};
// Indexed by shader channel, so the rows must stay in channel order. Channels of one kind share a
// single stream and differ only by offset.
const DefaultStreamChannel kDefaultStreamChannels[kShaderChannelCount] = {
    { 0, 0 }, // VERTEX: (0, 0, 0, 0)
    { 1, 4 }, // NORMAL: (0, 0, 1, 0)
    { 0, 4 }, // COLOR: (1, 1, 1, 1)
    { 0, 0 }, // TEXCOORD .. TEXCOORD3: (0, 0, 0, 0)
    { 0, 0 },
    { 0, 0 },
    { 0, 0 },
    { 1, 0 }, // TANGENT: (1, 0, 0, 0)
};

MeshVertexFormatManager* gMeshVertexFormatManager = nullptr;

RegisterRuntimeInitializeAndCleanup s_MeshVertexFormatManagerCallbacks(CreateMeshVertexFormatManager,
                                                                       DestroyMeshVertexFormatManager, 0);
}

// MeshVertexFormat.

MeshVertexFormat::MeshVertexFormat(uint32_t id, const VertexChannelsInfo& channels, bool useRealDevice)
    : m_Id(id)
    , m_AvailableChannels(0)
    , m_Channels(channels)
    , m_UseRealDevice(useRealDevice)
{
    for (int c = 0; c < kShaderChannelCount; ++c)
        if (m_Channels[c].IsValid())
            m_AvailableChannels |= 1u << c;
}

MeshVertexFormat::~MeshVertexFormat()
{
}

// The loop stops once the channel bit exceeds the mask. Streams 0 and 2 in use give 3, because the
// gap at stream 1 still occupies a slot.
uint8_t MeshVertexFormat::GetUsedStreamCount() const
{
    uint8_t count = 1;
    for (int c = 0; c < kShaderChannelCount && (1u << c) <= m_AvailableChannels; ++c)
        if (m_Channels[c].IsValid() && m_Channels[c].stream + 1 > count)
            count = (uint8_t)(m_Channels[c].stream + 1);
    return count;
}

VertexDeclaration* MeshVertexFormat::GetVertexDeclaration(uint32_t channelMask, const MeshVertexFormat* secondFormat)
{
    // Channels nothing can feed drop out of the key; texture coordinates may borrow a lower set.
    const uint32_t mask =
        channelMask & (m_AvailableChannels | gGraphicsCaps.defaultStreamChannels | kShaderChannelTexCoordsMask);
    // Built from the reduced mask, so requests that differ only in dropped channels share one
    // declaration.
    const uint64_t key = MakeCacheKey(mask, secondFormat);
    vector_map<uint64_t, VertexDeclaration*>::iterator it = m_DeclarationCache.lower_bound(key);
    if (it != m_DeclarationCache.end() && it->first == key)
        return it->second;
    VertexDeclaration* declaration = CreateVertexDeclaration(mask, secondFormat);
    m_DeclarationCache.find_or_insert(key) = declaration;
    return declaration;
}

// Picks a source for each requested channel in this order: second format, own data, nearest lower
// texture coordinate, default stream.
VertexDeclaration* MeshVertexFormat::CreateVertexDeclaration(uint32_t mask, const MeshVertexFormat* secondFormat) const
{
    uint32_t streamCount = GetUsedStreamCount();
    VertexChannelsInfo second;
    if (secondFormat != nullptr)
    {
        // Works on a copy because the second format is shared. With two streams here, its stream 0
        // becomes stream 2.
        second = secondFormat->m_Channels;
        for (int c = 0; c < kShaderChannelCount; ++c)
            if (second[c].IsValid())
                second[c].stream = (uint8_t)(second[c].stream + streamCount);
        streamCount += secondFormat->GetUsedStreamCount();
    }

    const uint32_t defaultChannels = gGraphicsCaps.defaultStreamChannels;
    VertexChannelsInfo out;
    uint32_t nextStream = streamCount;
    // -1 means that no stream has been assigned to this kind yet.
    int defaultStream[GfxDevice::kDefaultStreamKindCount] = { -1, -1 };
    const ChannelInfo* lastTexCoord = nullptr;
    // The draw's buffer set has room for kMaxVertexStreams streams: a channel that would need a later one is not fed.
    uint32_t unfed = 0;

    for (int c = 0; c < kShaderChannelCount && (1u << c) <= mask; ++c)
    {
        const uint32_t bit = 1u << c;
        const ChannelInfo* record = &m_Channels[c];
        if (secondFormat != nullptr && second[c].IsValid())
            record = &second[c];
        const bool usable = record->IsValid() && record->stream < kMaxVertexStreams;
        // Runs before the mask test, so a texture coordinate that was not requested can still feed
        // a higher one that is.
        if (IsTexCoordChannel(c) && usable)
            lastTexCoord = record;
        if ((mask & bit) == 0)
            continue;
        if (record->IsValid())
        {
            if (usable)
                out[c] = *record;
            else
                unfed |= bit;
        }
        else if (IsTexCoordChannel(c) && lastTexCoord != nullptr)
            out[c] = *lastTexCoord;
        else if ((defaultChannels & bit) != 0)
        {
            // The first channel of a kind claims the next stream and later ones reuse it. If
            // normal and tangent are both missing, they read offsets 4 and 0 of one stream.
            const DefaultStreamChannel& slot = kDefaultStreamChannels[c];
            if (defaultStream[slot.kind] < 0 && nextStream < kMaxVertexStreams)
                defaultStream[slot.kind] = (int)nextStream++;
            if (defaultStream[slot.kind] < 0)
            {
                unfed |= bit;
                continue;
            }
            out[c].stream = (uint8_t)defaultStream[slot.kind];
            out[c].offset = slot.offset;
            out[c].format = kDefaultStreamFormat;
            out[c].dimension = kDefaultStreamDimension;
        }
    }

    if (unfed != 0)
    {
        char message[160];
        std::snprintf(message, sizeof(message),
                      "Vertex channels 0x%02X need a vertex stream past the %d a draw can have; they are not fed",
                      unfed, (int)kMaxVertexStreams);
        ErrorString(message);
    }

    GfxDevice& device = m_UseRealDevice ? GetRealGfxDevice() : GetGfxDevice();
    return device.GetVertexDeclaration(out);
}

// MeshVertexFormatManager.

MeshVertexFormatManager::MeshVertexFormatManager()
    : m_LastId(0)
{
}

MeshVertexFormat* MeshVertexFormatManager::GetMeshVertexFormat(const VertexChannelsInfo& channels)
{
    FormatMap::iterator it = m_Formats.lower_bound(channels);
    // lower_bound gives the first key not less than channels, so if channels is not less than it
    // either, the two are equal.
    if (it != m_Formats.end() && !(channels < it->first))
        return &it->second;
    // Incremented before use, so ids start at 1 and 0 in a cache key can stand for no second
    // format.
    ++m_LastId;
    // Builds the format inside its map node, which later insertions do not move, so pointers
    // handed out stay valid.
    it = m_Formats.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(channels),
                                std::forward_as_tuple(m_LastId, channels, false));
    return &it->second;
}

MeshVertexFormat* MeshVertexFormatManager::GetDefault(uint32_t channelMask)
{
    VertexChannelsInfo channels;
    BuildSingleStreamChannelInfo(channelMask, kVertexChannelsDefault, channels.channels);
    return GetMeshVertexFormat(channels);
}

MeshVertexFormatManager& GetMeshVertexFormatManager()
{
    if (gMeshVertexFormatManager == nullptr)
        CreateMeshVertexFormatManager();
    return *gMeshVertexFormatManager;
}

void CreateMeshVertexFormatManager()
{
    if (gMeshVertexFormatManager == nullptr)
        gMeshVertexFormatManager = KORVA_NEW(MeshVertexFormatManager, kMemDefault)();
}

void DestroyMeshVertexFormatManager()
{
    KORVA_DELETE(gMeshVertexFormatManager, kMemDefault);
}

// Default streams of a draw.

void AddDefaultStreamsToMeshBuffers(MeshBuffers& buffers, uint32_t vertexCount, uint32_t requiredChannels,
                                    uint32_t availableChannels)
{
    const uint32_t missing = requiredChannels & ~availableChannels & gGraphicsCaps.defaultStreamChannels;
    if (missing == 0)
        return;
    // One buffer per kind, however many missing channels read from it.
    bool added[GfxDevice::kDefaultStreamKindCount] = { false, false };
    for (int c = 0; c < kShaderChannelCount && (1u << c) <= missing; ++c)
    {
        if ((missing & (1u << c)) == 0)
            continue;
        const int kind = kDefaultStreamChannels[c].kind;
        // Past the last stream slot the declaration leaves the channel unfed as well.
        if (added[kind] || buffers.streamCount >= kMaxVertexStreams)
            continue;
        buffers.vertexStreams[buffers.streamCount++] = GetGfxDevice().GetDefaultVertexBuffer(kind, vertexCount);
        added[kind] = true;
    }
}

void AddDefaultStreamsToMeshBuffers(MeshBuffers& buffers, const DrawBuffersRange& range, uint32_t requiredChannels,
                                    uint32_t availableChannels)
{
    // Summed in 64 bits because the 32-bit sum could wrap to a small count. A base of 4294967290
    // plus 10 vertices is clamped to UINT32_MAX.
    const uint64_t reach = (uint64_t)range.baseVertex + range.firstVertex + range.vertexCount;
    AddDefaultStreamsToMeshBuffers(buffers, reach > UINT32_MAX ? UINT32_MAX : (uint32_t)reach, requiredChannels,
                                   availableChannels);
}
