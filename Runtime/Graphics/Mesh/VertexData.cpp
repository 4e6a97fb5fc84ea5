/*
 * Lays out vertex channels as interleaved streams inside a single memory block and carries the
 * bytes over when the layout changes. UpdateStreams is the centre: Resize, the copying constructor
 * and BuildStoredLayout use it to get offsets, strides and the total size. Resize then moves old
 * bytes through CopyVertexDataChannels, which converts formats where it can. Stored data takes two
 * steps: BuildStoredLayout checks the description and computes a layout, then AdoptStoredLayout
 * installs it and may hand back a block to fill. VertexData owns the block, while its
 * VertexDataInfo base just holds the address.
 */
#include "Runtime/Graphics/Mesh/VertexData.h"

#include <Imath/half.h>

#include <algorithm>
#include <cstdio>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/LogAssert.h"

// A name's position is its channel number, and 1 << number is its bit in the channel masks: COLOR
// is number 2, so bit 0x04.
const char* const kShaderChannelName[kShaderChannelCount] = {
    "VERTEX", "NORMAL", "COLOR", "TEXCOORD", "TEXCOORD1", "TEXCOORD2", "TEXCOORD3", "TANGENT"
};

const uint8_t kVertexChannelFormatSizes[kChannelFormatCount] = { 4, 2, 1, 1, 4 };

const VertexStreamsLayout kVertexStreamsDefault = { { kShaderChannelsAll, 0, 0, 0 } };
// 0x83 selects VERTEX, NORMAL and TANGENT, and 0x7C the colour and texture coordinates. In the
// default formats stream 0 has a stride of 12 + 12 + 16 = 40 bytes and stream 1 of 4 + 4 * 8 = 36.
const VertexStreamsLayout kVertexStreamsSkinnedHotColdSplit = { { 0x83, 0x7C, 0, 0 } };
const VertexChannelsLayout kVertexChannelsDefault = { {
    { kChannelFormatFloat, 3 }, // VERTEX
    { kChannelFormatFloat, 3 }, // NORMAL
    { kChannelFormatColor, 4 }, // COLOR
    { kChannelFormatFloat, 2 }, // TEXCOORD
    { kChannelFormatFloat, 2 }, // TEXCOORD1
    { kChannelFormatFloat, 2 }, // TEXCOORD2
    { kChannelFormatFloat, 2 }, // TEXCOORD3
    { kChannelFormatFloat, 4 }, // TANGENT
} };

namespace
{
// Works in 64 bits so that rounding up near the 32-bit limit does not wrap to a small offset. 120
// becomes 128, and 128 stays 128.
inline uint64_t AlignTo16(uint64_t value)
{
    return (value + 15) & ~(uint64_t)15;
}

// Per-component conversions between formats; false for a pair that is not converted.
typedef float (*ReadComponentFunc)(const uint8_t* p);

float ReadHalf(const uint8_t* p)
{
    uint16_t bits;
    std::memcpy(&bits, p, 2);
    return imath_half_to_float(bits);
}

float ReadColorByte(const uint8_t* p)
{
    return (float)p[0] / 255.0f;
}

float ReadSignedByte(const uint8_t* p)
{
    return (float)(int8_t)p[0] * (1.0f / 127.0f);
}

// Clamps to 0..1 and rounds by adding 0.5 before truncation: 0.5 gives 127.5 + 0.5 = 128.
uint8_t FloatToColorByte(float value)
{
    value = std::max(value, 0.0f);
    if (value > 1.0f)
        return 255;
    return (uint8_t)(int)(value * 255.0f + 0.5f);
}

// Clamps to -1..1, so results run from -127 to 127 and -128 does not occur. For -0.5, y is -63.0,
// the step makes it -63.99999994 and truncation gives -63, which is -63.5 rounded up.
int8_t FloatToSignedByte(float value)
{
    value = std::max(value, -1.0f);
    const float y = value > 1.0f ? 127.5f : value * 127.0f + 0.5f;
    // Rounds half up: a negative y steps down by just under one before truncation. The step is taken in double,
    // where -63 - 0.99999994 stays above -64.
    const double stepped = y < 0.0f ? (double)y - 0.99999994 : (double)y;
    return (int8_t)(int)stepped;
}

// Copies one channel with a component conversion; false when the pair is not supported.
bool ConvertChannel(uint32_t vertexCount, const uint8_t* src, uint32_t srcStride, const ChannelInfo& srcInfo,
                    uint8_t* dst, uint32_t dstStride, const ChannelInfo& dstInfo)
{
    // Source components beyond the smaller dimension are dropped, and destination components
    // beyond it are zeroed. A 4-component Color written to a 2-component Float keeps the first
    // two.
    const uint32_t components = std::min(srcInfo.dimension, dstInfo.dimension);
    const uint32_t srcSize = GetChannelFormatSize(srcInfo.format);
    const uint32_t dstSize = GetChannelFormatSize(dstInfo.format);
    const uint32_t written = components * dstSize;
    const uint32_t dstElement = dstInfo.GetElementSize();

    if (dstInfo.format == kChannelFormatFloat)
    {
        ReadComponentFunc read;
        switch (srcInfo.format)
        {
        case kChannelFormatFloat16: read = ReadHalf; break;
        case kChannelFormatColor: read = ReadColorByte; break;
        case kChannelFormatByte: read = ReadSignedByte; break;
        default: return false;
        }
        for (uint32_t v = 0; v < vertexCount; ++v, src += srcStride, dst += dstStride)
        {
            for (uint32_t c = 0; c < components; ++c)
            {
                const float value = read(src + c * srcSize);
                std::memcpy(dst + c * 4, &value, 4);
            }
            std::memset(dst + written, 0, dstElement - written);
        }
        return true;
    }
    // The other direction starts from Float and ends in one of two one-byte formats. Other pairs,
    // Float to Float16 among them, are refused before a byte is written, so the destination keeps
    // its contents.
    if (srcInfo.format != kChannelFormatFloat ||
        (dstInfo.format != kChannelFormatColor && dstInfo.format != kChannelFormatByte))
        return false;

    const bool toColor = dstInfo.format == kChannelFormatColor;
    for (uint32_t v = 0; v < vertexCount; ++v, src += srcStride, dst += dstStride)
    {
        for (uint32_t c = 0; c < components; ++c)
        {
            float value;
            std::memcpy(&value, src + c * 4, 4);
            dst[c] = toColor ? FloatToColorByte(value) : (uint8_t)FloatToSignedByte(value);
        }
        std::memset(dst + written, 0, dstElement - written);
    }
    return true;
}

// Same-format copy of d bytes per vertex out of s, zero-filling past s.
void CopySameFormat(uint32_t vertexCount, const uint8_t* src, uint32_t srcStride, uint32_t s, uint8_t* dst,
                    uint32_t dstStride, uint32_t d)
{
    // Trailing components are cut off when the destination is narrower: three floats to two copies
    // 8 of 12 bytes. The constant sizes let the compiler expand memcpy in place for widths of 4, 8
    // and 12.
    if (d <= s)
    {
        switch (d)
        {
        case 4:
            for (uint32_t v = 0; v < vertexCount; ++v, src += srcStride, dst += dstStride)
                std::memcpy(dst, src, 4);
            return;
        case 8:
            for (uint32_t v = 0; v < vertexCount; ++v, src += srcStride, dst += dstStride)
                std::memcpy(dst, src, 8);
            return;
        case 12:
            for (uint32_t v = 0; v < vertexCount; ++v, src += srcStride, dst += dstStride)
                std::memcpy(dst, src, 12);
            return;
        default:
            for (uint32_t v = 0; v < vertexCount; ++v, src += srcStride, dst += dstStride)
                std::memcpy(dst, src, d);
            return;
        }
    }
    for (uint32_t v = 0; v < vertexCount; ++v, src += srcStride, dst += dstStride)
    {
        std::memcpy(dst, src, s);
        std::memset(dst + s, 0, d - s);
    }
}

void ReverseBytes(uint8_t* p, uint32_t size)
{
    std::reverse(p, p + size);
}
}

// VertexDataInfo.

VertexDataInfo::VertexDataInfo()
    : m_Channels()
    , m_Streams()
    , m_VertexSize(0)
    , m_Data(nullptr)
    , m_CurrentChannels(0)
    , m_VertexCount(0)
    , m_DataSize(0)
{
}

// Recomputes the layout without touching m_Data or moving bytes, so the caller must bring the
// block in line afterwards. Removal comes before addition, hence a channel in both masks is kept.
// On false the fields may hold truncated values and must be discarded, as Resize does by restoring
// its saved copy.
bool VertexDataInfo::UpdateStreams(uint32_t vertexCount, uint32_t channelsToAdd, uint32_t channelsToRemove,
                                   const VertexStreamsLayout& streams, const VertexChannelsLayout& channels)
{
    const uint32_t wanted = ((m_CurrentChannels & ~channelsToRemove) | channelsToAdd) & kShaderChannelsAll;
    m_CurrentChannels = 0;
    m_VertexCount = vertexCount;
    m_VertexSize = 0;
    // Kept in 64 bits so that a large vertex count shows up as too big instead of wrapping.
    uint64_t end = 0;
    bool fits = true;

    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        StreamInfo& stream = m_Streams[s];
        stream = StreamInfo();
        // A channel named by two stream masks stays in the first.
        const uint32_t mask = streams.channelMasks[s] & wanted & ~m_CurrentChannels;
        uint32_t stride = 0;
        uint32_t placed = 0;
        for (int c = 0; c < kShaderChannelCount; ++c)
        {
            if ((mask & (1u << c)) == 0)
                continue;
            ChannelInfo& info = m_Channels[c];
            // Added channels take their format from the argument, while kept ones retain what they
            // had. Adding a channel that is already present is thus the way to change its format.
            if ((channelsToAdd & (1u << c)) != 0)
            {
                info.format = channels.channels[c].format;
                info.dimension = channels.channels[c].dimension;
            }
            // A channel without components is not present.
            if (info.dimension == 0)
                continue;
            // Offsets follow channel order within the stream: position, normal and colour in the
            // default formats land at 0, 12 and 24.
            info.stream = (uint8_t)s;
            info.offset = (uint8_t)stride;
            stride += info.GetElementSize();
            placed |= 1u << c;
        }
        if (placed == 0)
            continue;
        if (stride > kMaxVertexStride)
            fits = false;
        stream.channelMask = placed;
        stream.stride = (uint8_t)stride;
        // For 3 vertices in the hot and cold split, stream 0 takes 3 * 40 = 120 bytes, stream 1
        // starts at 128 and ends at 128 + 108 = 236, which becomes m_DataSize.
        const uint64_t offset = AlignTo16(end);
        stream.offset = (uint32_t)offset;
        end = offset + (uint64_t)stride * vertexCount;
        if (offset > UINT32_MAX)
            fits = false;
        m_VertexSize += stride;
        m_CurrentChannels |= placed;
    }

    // Channels that were not placed are reset, so leftovers do not mislead Resize when it compares
    // whole channel tables.
    for (int c = 0; c < kShaderChannelCount; ++c)
        if ((m_CurrentChannels & (1u << c)) == 0)
            m_Channels[c] = ChannelInfo();
    if (end > UINT32_MAX)
        fits = false;
    m_DataSize = (uint32_t)end;
    return fits;
}

VertexChannelsLayout VertexDataInfo::GetChannelsLayout() const
{
    VertexChannelsLayout layout = {};
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        if (!HasChannel(c))
            continue;
        layout.channels[c].format = m_Channels[c].format;
        layout.channels[c].dimension = m_Channels[c].dimension;
    }
    return layout;
}

VertexStreamsLayout VertexDataInfo::GetStreamsLayout() const
{
    VertexStreamsLayout layout;
    for (int s = 0; s < kMaxVertexStreams; ++s)
        layout.channelMasks[s] = m_Streams[s].channelMask;
    return layout;
}

// Describes the caller's memory as one tightly packed channel in stream 0. The pointer is stored
// and no bytes are copied, so the memory must outlive its use through this object. A channel
// number out of range leaves no channel present, though stride and size are still set.
void VertexDataInfo::SetAsSingleChannel(void* data, uint32_t vertexCount, int channel, ChannelFormatDimension format)
{
    const uint32_t elementSize = GetChannelFormatSize(format.format) * format.dimension;
    m_Channels = VertexChannelsInfo();
    for (StreamInfo& stream : m_Streams)
        stream = StreamInfo();
    const bool known = channel >= 0 && channel < kShaderChannelCount;
    m_CurrentChannels = known ? 1u << channel : 0;
    if (known)
    {
        m_Channels[channel].format = format.format;
        m_Channels[channel].dimension = format.dimension;
    }
    m_Streams[0].channelMask = m_CurrentChannels;
    m_Streams[0].stride = (uint8_t)elementSize;
    m_VertexSize = elementSize;
    m_Data = static_cast<uint8_t*>(data);
    m_VertexCount = vertexCount;
    m_DataSize = vertexCount * elementSize;
}

// VertexData.

uint8_t* VertexData::AllocateBlock(uint32_t dataSize)
{
    // The padding comes on top of the data size and is not counted in m_DataSize. Resize repeats
    // the same size and alignment when it reallocates, so the two must stay in step.
    return static_cast<uint8_t*>(KORVA_MALLOC_ALIGNED(kMemVertexData, (size_t)dataSize + kBlockPadding,
                                                      kBlockAlignment));
}

void VertexData::FreeBlock(uint8_t* data)
{
    if (data != nullptr)
        KORVA_FREE(kMemVertexData, data);
}

// Takes over the source's stream split and formats for the masked channels. A masked channel the
// source lacks is in none of its stream masks and so drops out. A source without a block yields a
// layout without a block.
VertexData::VertexData(const VertexData& source, uint32_t channelMask)
{
    UpdateStreams(source.m_VertexCount, channelMask, 0, source.GetStreamsLayout(), source.GetChannelsLayout());
    if (source.m_Data == nullptr)
        return;
    m_Data = AllocateBlock(m_DataSize);
    if (m_DataSize == source.m_DataSize)
        std::memcpy(m_Data, source.m_Data, m_DataSize);
    else
        CopyVertexDataChannels(m_VertexCount, m_CurrentChannels, source, *this);
}

VertexData::~VertexData()
{
    FreeBlock(m_Data);
}

void VertexData::Deallocate()
{
    FreeBlock(m_Data);
    m_Data = nullptr;
}

// The block is freed first, because assigning an empty VertexDataInfo overwrites m_Data and would
// lose the address.
void VertexData::MakeEmpty()
{
    Deallocate();
    static_cast<VertexDataInfo&>(*this) = VertexDataInfo();
}

// Keeps the bytes of vertices and channels that exist both before and after. On failure the object
// is as it was. New vertices and added channels are not filled here; ClearVertexDataChannels can
// do that.
bool VertexData::Resize(uint32_t vertexCount, uint32_t channelsToAdd, uint32_t channelsToRemove,
                        const VertexStreamsLayout& streams, const VertexChannelsLayout& channels)
{
    // Copies the base part, block address included, but not the bytes. UpdateStreams leaves m_Data
    // alone, so both refer to the same block until a path below replaces it.
    const VertexDataInfo old = *this;
    if (!UpdateStreams(vertexCount, channelsToAdd, channelsToRemove, streams, channels))
    {
        static_cast<VertexDataInfo&>(*this) = old;
        ErrorString("Vertex data layout is too large; the vertex data was not resized");
        return false;
    }
    if (vertexCount == 0)
    {
        Deallocate();
        return true;
    }

    // Reallocation keeps bytes at their offsets, so it fits only when channels and streams are
    // unchanged. With two streams a new count can shift the second one's offset, and the bytes
    // must then be copied channel by channel.
    bool sameLayout = old.m_Data != nullptr && m_Channels == old.m_Channels;
    for (int s = 0; sameLayout && s < kMaxVertexStreams; ++s)
        sameLayout = m_Streams[s] == old.m_Streams[s];
    if (sameLayout)
    {
        m_Data = static_cast<uint8_t*>(KORVA_REALLOC_ALIGNED(kMemVertexData, old.m_Data,
                                                             (size_t)m_DataSize + kBlockPadding, kBlockAlignment));
        return true;
    }

    m_Data = AllocateBlock(m_DataSize);
    if (old.m_Data != nullptr)
    {
        // Must run before the old block is freed. The smaller count and the shared channels bound
        // the copy.
        CopyVertexDataChannels(std::min(vertexCount, old.m_VertexCount), old.m_CurrentChannels & m_CurrentChannels,
                               old, *this);
        FreeBlock(old.m_Data);
    }
    return true;
}

// Exchanges the base parts, so no vertex bytes move and each object ends up owning the other's
// block. Going through VertexDataInfo avoids the copying constructor, which would allocate.
void VertexData::Swap(VertexData& other)
{
    VertexDataInfo& a = *this;
    VertexDataInfo& b = other;
    const VertexDataInfo t = a;
    a = b;
    b = t;
}

// Reverses Float and Float16 components in place and leaves other formats alone; one-byte
// components have no byte order. Running it twice gives back the starting bytes.
void VertexData::SwapEndianess()
{
    if (m_Data == nullptr)
        return;
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        const StreamInfo& stream = m_Streams[s];
        if (stream.stride == 0 || m_VertexCount == 0)
            continue;
        for (uint32_t v = 0; v < m_VertexCount; ++v)
        {
            uint8_t* vertex = m_Data + stream.offset + (size_t)v * stream.stride;
            for (int c = 0; c < kShaderChannelCount; ++c)
            {
                if ((stream.channelMask & (1u << c)) == 0)
                    continue;
                const ChannelInfo& info = m_Channels[c];
                uint32_t size;
                if (info.format == kChannelFormatFloat)
                    size = 4;
                else if (info.format == kChannelFormatFloat16)
                    size = 2;
                else
                    continue;
                for (uint32_t k = 0; k < info.dimension; ++k)
                    ReverseBytes(vertex + info.offset + k * size, size);
            }
        }
    }
}

// Turns a stored channel table into a checked layout, telling three stored forms apart by their
// number of entries. On false an error has been logged and layout may be partly filled;
// AdoptStoredLayout ignores it when layoutUsable is false.
bool VertexData::BuildStoredLayout(uint32_t mask, uint32_t vertexCount, const StoredChannels& table,
                                   VertexDataInfo& layout)
{
    VertexChannelsInfo channels;
    switch (table.size())
    {
    // Bits 0 to 4 stay and bit 5 moves to bit 7: 0x23 gives 0x03 | 0x80 = 0x83. The channel table
    // stays empty, so the mask decides below, with default formats.
    case 0:
        // Oldest data: the tangent bit sat where TEXCOORD2 is now.
        mask = (mask & 0x1F) | ((mask << 2) & 0x80);
        break;
    // Channels 0 to 4 keep their numbers and the tangent comes last, leaving TEXCOORD2 and
    // TEXCOORD3 absent. A colour in the Color format gets 4 components whatever dimension was
    // stored.
    case 6:
        for (int c = 0; c < 5; ++c)
            channels[c] = table[c];
        channels[kShaderChannelTangent] = table[5];
        if (channels[kShaderChannelColor].format == kChannelFormatColor)
            channels[kShaderChannelColor].dimension = 4;
        break;
    case kShaderChannelCount:
        for (int c = 0; c < kShaderChannelCount; ++c)
            channels[c] = table[c];
        break;
    default:
        ErrorString("Unknown shader channel count");
        return false;
    }

    VertexStreamsLayout streams = {};
    VertexChannelsLayout formats = {};
    uint32_t present = 0;
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        const ChannelInfo& info = channels[c];
        if (!info.IsValid())
            continue;
        // These numbers come from stored data and index arrays here and in UpdateStreams, so they
        // are range-checked before that use.
        if (info.stream >= kMaxVertexStreams || info.format >= kChannelFormatCount ||
            info.dimension > kMaxChannelDimension)
        {
            char message[160];
            std::snprintf(message, sizeof(message),
                          "Invalid stored vertex channel %d (stream %d, format %d, dimension %d); vertex data dropped",
                          c, info.stream, info.format, info.dimension);
            ErrorString(message);
            return false;
        }
        // The stored offset is not taken over: UpdateStreams computes offsets anew in channel
        // order.
        streams.channelMasks[info.stream] |= 1u << c;
        formats.channels[c].format = info.format;
        formats.channels[c].dimension = info.dimension;
        present |= 1u << c;
    }

    bool fits;
    // Passing the complement as the channels to remove leaves just the wanted set, whatever layout
    // held before. A table without a valid entry falls back on the mask.
    if (present != 0)
        fits = layout.UpdateStreams(vertexCount, present, ~present, streams, formats);
    else
        fits = layout.UpdateStreams(vertexCount, mask, ~mask, kVertexStreamsDefault, kVertexChannelsDefault);
    if (!fits)
    {
        ErrorString("Stored vertex data layout is too large; vertex data dropped");
        return false;
    }
    // Channels are read as arrays of their component type: each must start, and repeat, at a multiple of its
    // component's size.
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        // A Byte position with 3 components would put a Float normal at offset 3, and 3 % 4 is not
        // 0, so such data is refused.
        const ChannelInfo& info = layout.GetChannel(c);
        const uint32_t component = GetChannelFormatSize(info.format);
        if (info.IsValid() && component > 1 &&
            (info.offset % component != 0 || layout.GetStream(info.stream).stride % component != 0))
        {
            ErrorString("Stored vertex data has misaligned channels; vertex data dropped");
            return false;
        }
    }
    // Vertices without any channel hold no bytes, so their count is unbounded by the data: refuse them.
    if (vertexCount != 0 && layout.GetDataSize() == 0)
    {
        ErrorString("Stored vertex data has vertices but no channels; vertex data dropped");
        return false;
    }
    return true;
}

// A non-null result is a fresh block of storedSize bytes that the caller must fill. Null means
// there is nothing to read, either because the data was dropped, which leaves the object empty, or
// because the existing block stays in use.
uint8_t* VertexData::AdoptStoredLayout(const VertexDataInfo& layout, bool layoutUsable, bool sizeRead,
                                       uint32_t storedSize)
{
    if (!layoutUsable)
    {
        MakeEmpty();
        return nullptr;
    }
    if (!sizeRead)
    {
        // No stored bytes: the current block stays, and only when it holds the whole layout.
        const bool blockHoldsLayout = m_Data != nullptr && m_DataSize >= layout.GetDataSize();
        if (!blockHoldsLayout && layout.GetDataSize() != 0)
        {
            ErrorString("Stored vertex data has no bytes for its layout; vertex data dropped");
            MakeEmpty();
            return nullptr;
        }
        // Assigning the layout also overwrites m_Data, so the address is saved and put back;
        // otherwise the block would be lost.
        uint8_t* block = m_Data;
        static_cast<VertexDataInfo&>(*this) = layout;
        m_Data = block;
        return nullptr;
    }
    if (storedSize < layout.GetDataSize())
    {
        char message[160];
        std::snprintf(message, sizeof(message),
                      "Stored vertex data holds %u bytes but its layout needs %u; vertex data dropped", storedSize,
                      layout.GetDataSize());
        ErrorString(message);
        MakeEmpty();
        return nullptr;
    }
    // The old block is freed while its address is still known. m_DataSize then becomes the stored
    // size, which may exceed what the layout needs, to match the allocation.
    Deallocate();
    static_cast<VertexDataInfo&>(*this) = layout;
    m_DataSize = storedSize;
    m_Data = AllocateBlock(storedSize);
    return m_Data;
}

// Free functions.

void CopyChannels(uint32_t vertexCount, uint32_t channelMask, const StreamInfo* sourceStreams,
                  const ChannelInfo* sourceChannels, const uint8_t* source, const StreamInfo* destStreams,
                  const ChannelInfo* destChannels, uint8_t* dest)
{
    // Channels go one at a time, as a channel may have a different stream, offset and stride on
    // each side. The buffers must not overlap, because the bytes move through memcpy.
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        if ((channelMask & (1u << c)) == 0)
            continue;
        const ChannelInfo& srcInfo = sourceChannels[c];
        const ChannelInfo& dstInfo = destChannels[c];
        if (!srcInfo.IsValid() || !dstInfo.IsValid())
            continue;
        const StreamInfo& srcStream = sourceStreams[srcInfo.stream];
        const StreamInfo& dstStream = destStreams[dstInfo.stream];
        const uint8_t* src = source + srcStream.offset + srcInfo.offset;
        uint8_t* dst = dest + dstStream.offset + dstInfo.offset;
        if (srcInfo.format == dstInfo.format)
        {
            CopySameFormat(vertexCount, src, srcStream.stride, srcInfo.GetElementSize(), dst, dstStream.stride,
                           dstInfo.GetElementSize());
            continue;
        }
        // A refused conversion is logged, its destination bytes stay as they were, and the
        // remaining channels are still handled.
        if (!ConvertChannel(vertexCount, src, srcStream.stride, srcInfo, dst, dstStream.stride, dstInfo))
            ErrorString("Unsupported conversion of vertex formats");
    }
}

void CopyVertexDataChannels(uint32_t vertexCount, uint32_t channelMask, const VertexDataInfo& source,
                            VertexDataInfo& dest)
{
    if (source.GetDataPtr() == nullptr || dest.GetDataPtr() == nullptr)
        return;
    vertexCount = std::min(vertexCount, std::min(source.GetVertexCount(), dest.GetVertexCount()));
    CopyChannels(vertexCount, channelMask, source.GetStreams(), source.GetChannels().channels, source.GetDataPtr(),
                 dest.GetStreams(), dest.GetChannels().channels, dest.GetDataPtr());
}

void ClearVertexDataChannels(uint32_t firstVertex, uint32_t vertexCount, uint32_t channelMask, VertexDataInfo& data)
{
    if (data.GetDataPtr() == nullptr || firstVertex >= data.GetVertexCount())
        return;
    // The test above keeps the subtraction from wrapping. With 10 vertices, firstVertex 8 and a
    // count of 5, two vertices are cleared.
    vertexCount = std::min(vertexCount, data.GetVertexCount() - firstVertex);
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        if ((channelMask & (1u << c)) == 0 || !data.HasChannel(c))
            continue;
        const ChannelInfo& info = data.GetChannel(c);
        const uint32_t stride = data.GetChannelStride(c);
        const uint32_t size = info.GetElementSize();
        // Colour bytes become 0xFF, which is opaque white in the Color format; other channels
        // become zero.
        const int fill = c == kShaderChannelColor ? 0xFF : 0;
        uint8_t* p = data.GetChannelDataPtr(c) + (size_t)firstVertex * stride;
        for (uint32_t v = 0; v < vertexCount; ++v, p += stride)
            std::memset(p, fill, size);
    }
}

// Packs the masked channels in channel order and leaves entries of offsets outside the mask
// unwritten. Mask 0x0D in the default formats puts VERTEX, COLOR and TEXCOORD at 0, 12 and 16 and
// returns 24.
uint32_t CalculateVertexSize(uint32_t channelMask, const VertexChannelsLayout& layout, uint8_t* offsets)
{
    uint32_t size = 0;
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        if ((channelMask & (1u << c)) == 0)
            continue;
        if (offsets != nullptr)
            offsets[c] = (uint8_t)size;
        size += GetChannelFormatSize(layout.channels[c].format) * layout.channels[c].dimension;
    }
    return size;
}

uint32_t BuildSingleStreamChannelInfo(uint32_t channelMask, const VertexChannelsLayout& layout, ChannelInfo* out)
{
    return BuildSingleStreamChannelInfo(channelMask, layout, 0, layout, out);
}

// Merges two channel sets into one interleaved stream in channel order; a channel in both masks
// takes its format from A. out is indexed by channel number, and its entries for channels in
// neither mask are left untouched.
uint32_t BuildSingleStreamChannelInfo(uint32_t maskA, const VertexChannelsLayout& layoutA, uint32_t maskB,
                                      const VertexChannelsLayout& layoutB, ChannelInfo* out)
{
    uint32_t stride = 0;
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        const uint32_t bit = 1u << c;
        if (((maskA | maskB) & bit) == 0)
            continue;
        const ChannelFormatDimension& format = (maskA & bit) != 0 ? layoutA.channels[c] : layoutB.channels[c];
        out[c].stream = 0;
        out[c].offset = (uint8_t)stride;
        out[c].format = format.format;
        out[c].dimension = format.dimension;
        stride += GetChannelFormatSize(format.format) * format.dimension;
    }
    return stride;
}
