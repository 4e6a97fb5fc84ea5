#pragma once

// Vertex vocabulary and the vertex block of a mesh: up to eight shader channels, each in one of up to four
// streams; the channels of one vertex lie interleaved inside a stream, and the streams follow one another in
// one block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Allocator/STLAllocator.h"

enum ShaderChannel
{
    kShaderChannelNone = -1,
    kShaderChannelVertex = 0,
    kShaderChannelNormal,
    kShaderChannelColor,
    kShaderChannelTexCoord0,
    kShaderChannelTexCoord1,
    kShaderChannelTexCoord2,
    kShaderChannelTexCoord3,
    kShaderChannelTangent,
    kShaderChannelCount
};

enum
{
    kShaderChannelsAll = 0xFF,
    kShaderChannelTexCoordsMask = 0x78, // TEXCOORD .. TEXCOORD3
    kMaxVertexStreams = 4,
    kMaxChannelDimension = 4,
    kMaxVertexStride = 255
};

extern const char* const kShaderChannelName[kShaderChannelCount];

inline bool IsTexCoordChannel(int channel)
{
    return channel >= kShaderChannelTexCoord0 && channel <= kShaderChannelTexCoord3;
}

enum VertexChannelFormat
{
    kChannelFormatFloat = 0,
    kChannelFormatFloat16,
    kChannelFormatColor, // unsigned byte, value / 255
    kChannelFormatByte,  // signed byte, value / 127
    kChannelFormatCount = 5
};

extern const uint8_t kVertexChannelFormatSizes[kChannelFormatCount];

// Bytes of one component; 0 for a format outside the table.
inline uint32_t GetChannelFormatSize(uint32_t format)
{
    return format < kChannelFormatCount ? kVertexChannelFormatSizes[format] : 0;
}

struct ChannelInfo
{
    uint8_t stream = 0;
    uint8_t offset = 0; // inside one vertex of the stream
    uint8_t format = 0;
    uint8_t dimension = 0; // 0: absent

    bool IsValid() const { return dimension != 0; }
    uint32_t GetElementSize() const { return GetChannelFormatSize(format) * dimension; }
    bool operator==(const ChannelInfo& o) const
    {
        return stream == o.stream && offset == o.offset && format == o.format && dimension == o.dimension;
    }
    bool operator!=(const ChannelInfo& o) const { return !(*this == o); }

    static const char* GetTypeString() { return "ChannelInfo"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(stream, "stream");
        transfer.Transfer(offset, "offset");
        transfer.Transfer(format, "format");
        transfer.Transfer(dimension, "dimension");
    }
};

struct ChannelFormatDimension
{
    uint8_t format = 0;
    uint8_t dimension = 0;
};

struct VertexChannelsLayout
{
    ChannelFormatDimension channels[kShaderChannelCount];
};

struct VertexStreamsLayout
{
    uint32_t channelMasks[kMaxVertexStreams];
};

struct StreamInfo
{
    uint32_t channelMask = 0;
    uint32_t offset = 0; // of the stream's first vertex inside the block
    uint8_t stride = 0;

    bool operator==(const StreamInfo& o) const
    {
        return channelMask == o.channelMask && offset == o.offset && stride == o.stride;
    }
    bool operator!=(const StreamInfo& o) const { return !(*this == o); }
};

// Eight channel records indexed by ShaderChannel; ordered by their 32 bytes, first byte first.
struct VertexChannelsInfo
{
    ChannelInfo channels[kShaderChannelCount];

    ChannelInfo& operator[](int channel) { return channels[channel]; }
    const ChannelInfo& operator[](int channel) const { return channels[channel]; }
    bool operator<(const VertexChannelsInfo& o) const { return std::memcmp(channels, o.channels, sizeof(channels)) < 0; }
    bool operator==(const VertexChannelsInfo& o) const
    {
        return std::memcmp(channels, o.channels, sizeof(channels)) == 0;
    }
    bool operator!=(const VertexChannelsInfo& o) const { return !(*this == o); }
};
static_assert(sizeof(ChannelInfo) == 4 && sizeof(VertexChannelsInfo) == 32, "stored and compared byte-wise");

extern const VertexStreamsLayout kVertexStreamsDefault;             // every channel in stream 0
extern const VertexStreamsLayout kVertexStreamsSkinnedHotColdSplit; // position, normal, tangent | the rest
extern const VertexChannelsLayout kVertexChannelsDefault;

// Walks one channel of interleaved vertices.
template<class T>
class StrideIterator
{
public:
    StrideIterator() : m_Pointer(nullptr), m_Stride(1) {}
    StrideIterator(void* pointer, int stride) : m_Pointer(pointer), m_Stride(stride) {}

    T& operator*() const { return *static_cast<T*>(m_Pointer); }
    T* operator->() const { return static_cast<T*>(m_Pointer); }
    T& operator[](size_t index) const { return *reinterpret_cast<T*>(static_cast<uint8_t*>(m_Pointer) + index * m_Stride); }
    StrideIterator& operator++()
    {
        m_Pointer = static_cast<uint8_t*>(m_Pointer) + m_Stride;
        return *this;
    }
    StrideIterator operator+(size_t n) const { return StrideIterator(static_cast<uint8_t*>(m_Pointer) + n * m_Stride, m_Stride); }
    bool operator==(const StrideIterator& o) const { return m_Pointer == o.m_Pointer; }
    bool operator!=(const StrideIterator& o) const { return m_Pointer != o.m_Pointer; }

    void* GetPointer() const { return m_Pointer; }
    int GetStride() const { return m_Stride; }

private:
    void* m_Pointer;
    int m_Stride;
};

// The description of a vertex block; plain data.
class VertexDataInfo
{
public:
    VertexDataInfo();

    // Recomputes channels, streams, strides and the block size for the wanted channels (see the .cpp). False when
    // a stride passes 255 bytes or the block would pass 32 bits; the description is then not usable.
    bool UpdateStreams(uint32_t vertexCount, uint32_t channelsToAdd, uint32_t channelsToRemove,
                       const VertexStreamsLayout& streams, const VertexChannelsLayout& channels);

    VertexChannelsLayout GetChannelsLayout() const;
    VertexStreamsLayout GetStreamsLayout() const;

    // Describes an outside array holding one channel tightly packed.
    void SetAsSingleChannel(void* data, uint32_t vertexCount, int channel, ChannelFormatDimension format);

    template<class T>
    StrideIterator<T> MakeStrideIterator(int channel, uint32_t firstVertex = 0) const
    {
        if (m_Data == nullptr || channel < 0 || channel >= kShaderChannelCount || !m_Channels[channel].IsValid())
            return StrideIterator<T>(nullptr, 1);
        const ChannelInfo& info = m_Channels[channel];
        const StreamInfo& stream = m_Streams[info.stream];
        return StrideIterator<T>(m_Data + stream.offset + (size_t)firstVertex * stream.stride + info.offset,
                                 stream.stride);
    }

    const VertexChannelsInfo& GetChannels() const { return m_Channels; }
    const ChannelInfo& GetChannel(int channel) const { return m_Channels[channel]; }
    const StreamInfo& GetStream(int stream) const { return m_Streams[stream]; }
    const StreamInfo* GetStreams() const { return m_Streams; }
    bool HasChannel(int channel) const { return ((m_CurrentChannels >> channel) & 1) != 0; }
    uint32_t GetChannelMask() const { return m_CurrentChannels; }
    uint32_t GetVertexCount() const { return m_VertexCount; }
    uint32_t GetVertexSize() const { return m_VertexSize; }
    uint32_t GetDataSize() const { return m_DataSize; }
    uint8_t* GetDataPtr() const { return m_Data; }
    uint32_t GetChannelStride(int channel) const { return m_Streams[m_Channels[channel].stream].stride; }
    uint8_t* GetChannelDataPtr(int channel) const
    {
        return m_Data + m_Streams[m_Channels[channel].stream].offset + m_Channels[channel].offset;
    }

protected:
    friend class VertexData;

    VertexChannelsInfo m_Channels;
    StreamInfo m_Streams[kMaxVertexStreams];
    uint32_t m_VertexSize;
    uint8_t* m_Data;
    uint32_t m_CurrentChannels;
    uint32_t m_VertexCount;
    uint32_t m_DataSize;
};

// A vertex description that owns its block: m_DataSize + 16 bytes, 32-byte aligned, under kMemVertexData.
class VertexData : public VertexDataInfo
{
public:
    enum
    {
        kBlockAlignment = 32,
        kBlockPadding = 16 // spare bytes after the last stream, so vector loads of the last vertex stay inside
    };

    VertexData() {}
    // A copy keeping only the channels in the mask, with the source's streams and formats.
    VertexData(const VertexData& source, uint32_t channelMask);
    ~VertexData();

    // Changes the vertex count and channels, keeping the bytes of the channels and vertices that stay. Bytes of new
    // channels and vertices are not initialised. False, with the data unchanged and an error logged, when the new
    // layout does not fit.
    bool Resize(uint32_t vertexCount, uint32_t channelsToAdd, uint32_t channelsToRemove,
                const VertexStreamsLayout& streams, const VertexChannelsLayout& channels);
    void Swap(VertexData& other);
    // Reverses the bytes of float and half components (after reading data of the other byte order).
    void SwapEndianess();
    void Deallocate();

    static const char* GetTypeString() { return "VertexData"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

private:
    typedef std::vector<ChannelInfo, stl_allocator<ChannelInfo, 8 /* VertexData */> > StoredChannels;

    static uint8_t* AllocateBlock(uint32_t dataSize);
    static void FreeBlock(uint8_t* data);
    // Reading: the description the stored mask, count and channel table give, in `layout`. False (logged) when the
    // table cannot be used.
    static bool BuildStoredLayout(uint32_t mask, uint32_t vertexCount, const StoredChannels& table,
                                  VertexDataInfo& layout);
    // Reading: takes the layout when the stored size fits it and returns the block to read the bytes into; null
    // (with the data left empty) when the bytes are to be skipped.
    uint8_t* AdoptStoredLayout(const VertexDataInfo& layout, bool layoutUsable, bool sizeRead, uint32_t storedSize);
    void MakeEmpty();

    VertexData(const VertexData&) = delete;
    VertexData& operator=(const VertexData&) = delete;
};

inline void swap(VertexData& a, VertexData& b)
{
    a.Swap(b);
}

// Copies the channels in the mask for vertexCount vertices, converting formats where they differ.
void CopyChannels(uint32_t vertexCount, uint32_t channelMask, const StreamInfo* sourceStreams,
                  const ChannelInfo* sourceChannels, const uint8_t* source, const StreamInfo* destStreams,
                  const ChannelInfo* destChannels, uint8_t* dest);
void CopyVertexDataChannels(uint32_t vertexCount, uint32_t channelMask, const VertexDataInfo& source,
                            VertexDataInfo& dest);
// COLOR gets 0xFF bytes (opaque white in colour format), every other channel zeros.
void ClearVertexDataChannels(uint32_t firstVertex, uint32_t vertexCount, uint32_t channelMask, VertexDataInfo& data);
// Sum of the element sizes of the channels in the mask; offsets (optional) gets each channel's running offset.
uint32_t CalculateVertexSize(uint32_t channelMask, const VertexChannelsLayout& layout, uint8_t* offsets = nullptr);
// Writes {stream 0, running offset, format, dimension} for each channel in the mask; returns the stride.
uint32_t BuildSingleStreamChannelInfo(uint32_t channelMask, const VertexChannelsLayout& layout, ChannelInfo* out);
// The same over maskA | maskB, a channel's format from layoutA when its bit is in maskA, else from layoutB.
uint32_t BuildSingleStreamChannelInfo(uint32_t maskA, const VertexChannelsLayout& layoutA, uint32_t maskB,
                                      const VertexChannelsLayout& layoutB, ChannelInfo* out);

template<class TransferFunction>
void VertexData::Transfer(TransferFunction& transfer)
{
    if constexpr (TransferFunction::IsRemapPPtrTransfer())
        return;
    else if constexpr (TransferFunction::IsReading())
    {
        // Fields a type tree does not hold keep their current values.
        uint32_t mask = m_CurrentChannels;
        uint32_t vertexCount = m_VertexCount;
        StoredChannels table(m_Channels.channels, m_Channels.channels + kShaderChannelCount);
        transfer.Transfer(mask, "m_CurrentChannels");
        transfer.Transfer(vertexCount, "m_VertexCount");
        transfer.Transfer(table, "m_Channels");

        VertexDataInfo layout;
        const bool usable = BuildStoredLayout(mask, vertexCount, table, layout);
        unsigned storedSize = 0;
        transfer.TransferTypeless(&storedSize, "m_DataSize");
        const bool sizeRead = transfer.DidReadLastProperty();
        uint8_t* block = AdoptStoredLayout(layout, usable, sizeRead, storedSize);
        transfer.TransferTypelessData(sizeRead ? storedSize : 0, block);
    }
    else
    {
        StoredChannels table(m_Channels.channels, m_Channels.channels + kShaderChannelCount);
        transfer.Transfer(m_CurrentChannels, "m_CurrentChannels");
        transfer.Transfer(m_VertexCount, "m_VertexCount");
        transfer.Transfer(table, "m_Channels");
        unsigned size = m_Data != nullptr ? m_DataSize : 0;
        transfer.TransferTypeless(&size, "m_DataSize");
        transfer.TransferTypelessData(size, m_Data);
    }
}
