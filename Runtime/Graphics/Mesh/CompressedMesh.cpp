/*
 * Packs mesh streams and rotation curves into bit vectors and restores them. Floats are quantised
 * over their own range, integers take the width of the largest one, and quaternions take 32 bits
 * each. Compress splits a mesh into such vectors; Decompress runs Validate before it touches the
 * target mesh, because the unpacking loops take their bounds from the stored counts. Curves keep
 * key times as differences between hundredths and slopes as floats of at most six bits. Packing
 * and unpacking must agree on bit order, stream order and the way skin weights are walked, so a
 * change on one side needs its match on the other.
 */
#include "Runtime/Graphics/Mesh/CompressedMesh.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// 2^bits - 1 for 0..32 bits, in 64 bits so that 32 does not wrap.
inline uint64_t MaxValue(int bits)
{
    return (((uint64_t)1) << bits) - 1;
}

// Rounds up to whole bytes: 3 items of 10 bits are 30 bits, and (30 + 7) / 8 gives 4 bytes.
inline size_t ByteCount(uint64_t bits, uint64_t items)
{
    return (size_t)((bits * items + 7) / 8);
}

// Least significant bit first: stream bit k is bit (k mod 8) of byte k / 8.
class BitWriter
{
public:
    // Write sets bits but does not clear them, so the buffer must be zeroed first; the Pack
    // methods do that when they size m_Data.
    explicit BitWriter(uint8_t* data) : m_Data(data), m_Bit(0) {}
    // A value may straddle bytes. Writing 5 in 3 bits at stream bit 6 sets bits 6 and 8, which are
    // 0x40 in the first byte and 0x01 in the second.
    void Write(uint64_t value, int bits)
    {
        for (int i = 0; i < bits; ++i, ++m_Bit)
            if ((value >> i) & 1)
                m_Data[m_Bit >> 3] |= (uint8_t)(1u << (m_Bit & 7));
    }

private:
    uint8_t* m_Data;
    uint64_t m_Bit;
};

class BitReader
{
public:
    // The caller must make sure that the data covers all the bits it will read from startBit on,
    // since Read does not know the end.
    BitReader(const uint8_t* data, uint64_t startBit) : m_Data(data), m_Bit(startBit) {}
    uint64_t Read(int bits)
    {
        uint64_t value = 0;
        for (int i = 0; i < bits; ++i, ++m_Bit)
            value |= (uint64_t)((m_Data[m_Bit >> 3] >> (m_Bit & 7)) & 1) << i;
        return value;
    }

private:
    const uint8_t* m_Data;
    uint64_t m_Bit;
};

// Indexed by compression level. From row 1 to row 3 no number rises, so a higher level spends no
// more bits on any stream. PackFloats clamps a negative width to 0.
const CompressedMeshQuality s_CompressedMeshQualities[4] = {
    {-1, -1, -1, -1},
    {20, 8, 16, 8},
    {16, 8, 10, 6},
    {10, 6, 8, 4},
};

// The whole weight of one vertex in integer steps. Quantised weights of a vertex add up to this,
// which is how a reader knows where the next vertex starts.
const uint32_t kWeightQuantum = 31;
}

// PackedFloatVector.

void PackedFloatVector::PackFloats(const float* data, int itemCountInChunk, int chunkStride, int chunkCount,
                                   int bitSize, bool adjustBitSize)
{
    // The first pass finds the range over which the values are quantised. Starting from the
    // infinities lets the first ordinary value replace both ends.
    float minimum = std::numeric_limits<float>::infinity();
    float maximum = -std::numeric_limits<float>::infinity();
    for (int chunk = 0; chunk < chunkCount; ++chunk)
    {
        // chunkStride is in bytes, so the three position floats of each vertex can be read
        // straight out of interleaved vertex data.
        const float* values = (const float*)((const uint8_t*)data + (size_t)chunk * chunkStride);
        for (int i = 0; i < itemCountInChunk; ++i)
        {
            minimum = values[i] < minimum ? values[i] : minimum;
            maximum = values[i] > maximum ? values[i] : maximum;
        }
    }
    // Without items the infinities would survive and make the range infinite, so both ends become
    // 0.
    if (chunkCount <= 0 || itemCountInChunk <= 0)
        minimum = maximum = 0.0f;
    m_Range = maximum - minimum;
    m_Start = minimum;
    // Keeps the step size roughly constant as the range changes: 8 bits over a range of 4 become
    // 10, since log2(4) is 2, and over a range of 0.3 become 7, since log2(0.3) is about -1.7 and
    // rounds up to -1.
    if (adjustBitSize && m_Range > 0.0f)
        bitSize += (int)std::ceil(std::log2(m_Range));
    bitSize = bitSize < 0 ? 0 : (bitSize > 32 ? 32 : bitSize);
    // Equal values need no bits at all: m_Start alone restores them, and m_NumItems still tells
    // how many there are.
    if (minimum == maximum)
        bitSize = 0;
    m_NumItems = (uint32_t)(itemCountInChunk > 0 && chunkCount > 0 ? itemCountInChunk * chunkCount : 0);
    m_BitSize = (uint8_t)bitSize;
    m_Data.clear();
    m_Data.resize_initialized(ByteCount(m_BitSize, m_NumItems), 0);
    if (bitSize == 0)
        return;
    const float scale = m_Range != 0.0f ? 1.0f / m_Range : 0.0f;
    // Held as a double because the top value for 32 bits, 4294967295, has no exact float.
    const double top = (double)MaxValue(bitSize);
    BitWriter writer(m_Data.data());
    for (int chunk = 0; chunk < chunkCount; ++chunk)
    {
        const float* values = (const float*)((const uint8_t*)data + (size_t)chunk * chunkStride);
        for (int i = 0; i < itemCountInChunk; ++i)
        {
            // With values from 0 to 10 in 8 bits, 2.5 becomes 0.25, then 0.25 * 255 + 0.5 = 64.25,
            // stored as 64. Unpacking gives 64 * 10 / 255, about 2.51. The clamp keeps rounding in
            // the division from pushing a value past the top and out of its bit width.
            float x = (values[i] - m_Start) * scale;
            x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
            writer.Write((uint64_t)(x * top + 0.5), bitSize);
        }
    }
}

// Reverses PackFloats into a destination with its own byte stride, which need not match the one
// packed from. startItem counts single floats, not chunks, so one vector can hold several runs
// that are read separately, as the texture coordinates are.
void PackedFloatVector::UnpackFloats(float* data, int itemCountInChunk, int chunkStride, int startItem,
                                     int chunkCount) const
{
    if (itemCountInChunk <= 0)
        return;
    // A count of -1 stands for as many whole chunks as the vector holds.
    if (chunkCount == -1)
        chunkCount = (int)(m_NumItems / (uint32_t)itemCountInChunk);
    const int bits = m_BitSize;
    const double scale = bits > 0 ? (double)m_Range / (double)MaxValue(bits) : (double)m_Range;
    // The product is formed in 64 bits because a large start item times its width can exceed 32
    // bits.
    BitReader reader(m_Data.data(), (uint64_t)startItem * bits);
    for (int chunk = 0; chunk < chunkCount; ++chunk)
    {
        float* values = (float*)((uint8_t*)data + (size_t)chunk * chunkStride);
        for (int i = 0; i < itemCountInChunk; ++i)
            values[i] = bits > 0 ? (float)(scale * (double)reader.Read(bits) + (double)m_Start) : m_Start;
    }
}

// Requires the exact byte count, neither less nor more: 9 floats of 20 bits are 180 bits and need
// 23 bytes. At zero bits any item count matches an empty buffer, which is why Validate also caps
// the counts.
bool PackedFloatVector::HasConsistentSize() const
{
    return m_BitSize <= 32 && m_Data.size() == ByteCount(m_BitSize, m_NumItems);
}

// PackedIntVector.

template<class T>
void PackedIntVector::PackInts(const T* data, int count)
{
    uint64_t maximum = 0;
    for (int i = 0; i < count; ++i)
        maximum = (uint64_t)data[i] > maximum ? (uint64_t)data[i] : maximum;
    // Finds the smallest width that holds the largest value: 75 needs 7 bits, as 75 >> 7 is 0. If
    // all values are 0 the width is 0 and no bytes are stored, only the count. The limit of 64
    // comes first because shifting a 64-bit value by 64 is undefined.
    int bits = 0;
    while (bits < 64 && (maximum >> bits) != 0)
        ++bits;
    m_NumItems = count > 0 ? (uint32_t)count : 0;
    m_BitSize = (uint8_t)bits;
    m_Data.clear();
    m_Data.resize_initialized(ByteCount(bits, m_NumItems), 0);
    BitWriter writer(m_Data.data());
    for (int i = 0; i < count; ++i)
        writer.Write((uint64_t)data[i], bits);
}

template<class T>
void PackedIntVector::UnpackInts(T* data) const
{
    BitReader reader(m_Data.data(), 0);
    const uint64_t mask = MaxValue(m_BitSize > 32 ? 32 : m_BitSize);
    for (uint32_t i = 0; i < m_NumItems; ++i)
        data[i] = (T)(reader.Read(m_BitSize) & mask);
}

bool PackedIntVector::HasConsistentSize() const
{
    return m_BitSize <= 32 && m_Data.size() == ByteCount(m_BitSize, m_NumItems);
}

// The template bodies live in this source file, so other sources can link only against the element
// types instantiated here. A new type needs its own lines.
template void PackedIntVector::PackInts<uint16_t>(const uint16_t*, int);
template void PackedIntVector::PackInts<uint32_t>(const uint32_t*, int);
template void PackedIntVector::UnpackInts<uint16_t>(uint16_t*) const;
template void PackedIntVector::UnpackInts<uint32_t>(uint32_t*) const;

// PackedQuatVector.

void PackedQuatVector::PackQuats(const Quaternionf* data, int count)
{
    m_NumItems = count > 0 ? (uint32_t)count : 0;
    m_Data.clear();
    // Each quaternion takes exactly 4 bytes: 3 header bits, one component of 9 bits and two of 10.
    m_Data.resize_initialized((size_t)m_NumItems * 4, 0);
    BitWriter writer(m_Data.data());
    for (uint32_t q = 0; q < m_NumItems; ++q)
    {
        const float c[4] = {data[q].x, data[q].y, data[q].z, data[q].w};
        // The component of largest magnitude is left out, because unit length lets the reader
        // compute it from the other three. On a tie the earlier one is dropped.
        int dropped = 0;
        for (int i = 1; i < 4; ++i)
            if (std::fabs(c[i]) > std::fabs(c[dropped]))
                dropped = i;
        // The low two header bits name the dropped component and the third holds its sign, which
        // the square root cannot recover. A dropped w of -0.9 writes 3 + 4 = 7.
        writer.Write((uint64_t)dropped + (c[dropped] < 0.0f ? 4 : 0), 3);
        for (int i = 0; i < 4; ++i)
        {
            if (i == dropped)
                continue;
            // The component after the dropped one, wrapping from w to x, gets the 9 bits. With w
            // dropped, x takes 9 while y and z take 10. UnpackQuats must use the same rule or
            // later bits shift.
            const int bits = i == (dropped + 1) % 4 ? 9 : 10;
            float x = (c[i] + 1.0f) * 0.5f;
            x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
            // Maps -1..1 onto the integer range and truncates: 0.5 in 10 bits is 0.75 * 1023 =
            // 767.25, stored as 767, and comes back as 767 / 511.5 - 1, about 0.4995.
            writer.Write((uint64_t)(x * (float)MaxValue(bits)), bits);
        }
    }
}

void PackedQuatVector::UnpackQuats(Quaternionf* data) const
{
    // With too few bytes nothing is written, and the caller's array keeps what it had.
    if (m_Data.size() < (size_t)m_NumItems * 4)
        return;
    BitReader reader(m_Data.data(), 0);
    for (uint32_t q = 0; q < m_NumItems; ++q)
    {
        const uint32_t header = (uint32_t)reader.Read(3);
        const int dropped = (int)(header & 3);
        float c[4] = {0, 0, 0, 0};
        float sum = 0.0f;
        for (int i = 0; i < 4; ++i)
        {
            if (i == dropped)
                continue;
            const int bits = i == (dropped + 1) % 4 ? 9 : 10;
            c[i] = (float)((double)reader.Read(bits) / ((double)MaxValue(bits) / 2.0) - 1.0);
            sum += c[i] * c[i];
        }
        // The squares of a unit quaternion add up to 1, so the rest after the three stored
        // components is the square of the dropped one.
        c[dropped] = std::sqrt(1.0f - sum);
        if ((header & 4) != 0)
            c[dropped] = -c[dropped];
        data[q] = Quaternionf(c[0], c[1], c[2], c[3]);
    }
}

// CompressedMesh.

const CompressedMeshQuality& CompressedMesh::GetQuality(int level)
{
    // Levels outside 0..3 fall back to row 0, so the table is not read out of bounds.
    return s_CompressedMeshQualities[level >= 0 && level <= 3 ? level : 0];
}

namespace
{
const int kUVChannels[4] = {kShaderChannelTexCoord0, kShaderChannelTexCoord1, kShaderChannelTexCoord2,
                            kShaderChannelTexCoord3};

// The dimension of texture-coordinate set i the streams hold; 0 when absent.
int StoredUVDimension(uint32_t uvInfo, uint32_t uvItems, uint32_t n, int set)
{
    // Each set owns four bits: bit 2 marks it present and the low two hold its dimension less one.
    // In 0x65, set 0 holds 5 and has 2 dimensions, while set 1 holds 6 and has 3.
    if (uvInfo != 0)
    {
        const uint32_t bits = (uvInfo >> (4 * set)) & 0xF;
        return (bits & 4) != 0 ? (int)(bits & 3) + 1 : 0;
    }
    // Without the info word the layout follows from the item count. Set 0 has two dimensions if
    // there are any items, and set 1 exists only when there are exactly 4 floats per vertex, two
    // for each set.
    if (set == 0)
        return uvItems != 0 ? 2 : 0;
    if (set == 1)
        return n != 0 && uvItems == 4 * n ? 2 : 0;
    return 0;
}

// Guards the places that read vertex memory as float vectors. A channel in another format, or with
// fewer components than asked for, is skipped and its stream stays empty, which the decoder reads
// as absent.
bool IsFloatChannel(const VertexData& data, int channel, int dimension)
{
    const ChannelInfo& info = data.GetChannel(channel);
    return info.IsValid() && info.format == kChannelFormatFloat && info.dimension >= dimension &&
           data.GetDataPtr() != nullptr;
}
}

void CompressedMesh::Compress(const Mesh& mesh, int compressionLevel)
{
    *this = CompressedMesh();
    const CompressedMeshQuality& quality = GetQuality(compressionLevel);
    const VertexData& data = mesh.GetVertexData();
    const int n = (int)data.GetVertexCount();

    if (IsFloatChannel(data, kShaderChannelVertex, 3))
        m_Vertices.PackFloats((const float*)data.GetChannelDataPtr(kShaderChannelVertex), 3,
                              (int)data.GetChannelStride(kShaderChannelVertex), n, quality.positionBits, false);

    const Mesh::IndexContainer& indexBytes = mesh.GetIndexBuffer();
    dynamic_array<uint16_t> indices(kMemTempAlloc);
    // The index buffer is held as bytes and read as 16-bit indices, hence the halves and doubles
    // here. If the largest index is 1000, PackInts then stores 10 bits per index.
    indices.resize_uninitialized(indexBytes.size() / 2);
    if (!indices.empty())
        std::memcpy(indices.data(), indexBytes.data(), indices.size() * 2);
    m_Triangles.PackInts(indices.data(), (int)indices.size());

    dynamic_array<float> uvs(kMemTempAlloc);
    for (int set = 0; set < 4; ++set)
    {
        const ChannelInfo& info = data.GetChannel(kUVChannels[set]);
        if (!info.IsValid())
            continue;
        // The clamp keeps dimension - 1 within its two bits. A 2D set 1 adds (4 | 1) << 4, which
        // is 0x50.
        const int dimension = info.dimension < 1 ? 1 : (info.dimension > 4 ? 4 : info.dimension);
        m_UVInfo |= (uint32_t)(4 | (dimension - 1)) << (4 * set);
        // Sets are appended whole, one after another, and not interleaved per vertex. Decompress
        // steps through them in the same order.
        const size_t first = uvs.size();
        uvs.resize_initialized(first + (size_t)dimension * n, 0.0f);
        mesh.ExtractUvArray(set, uvs.data() + first, dimension);
    }
    // All sets go in as one chunk and so share one range and bit width; a set with large
    // coordinates makes the steps coarser for the others unless the width adjustment makes up for
    // it.
    if (!uvs.empty())
        m_UV.PackFloats(uvs.data(), (int)uvs.size(), (int)(uvs.size() * sizeof(float)), 1, quality.uvBits, true);

    if (IsFloatChannel(data, kShaderChannelNormal, 3))
    {
        dynamic_array<float> xy(kMemTempAlloc);
        dynamic_array<uint32_t> signs(kMemTempAlloc);
        StrideIterator<Vector3f> it = data.MakeStrideIterator<Vector3f>(kShaderChannelNormal);
        for (int i = 0; i < n; ++i)
        {
            xy.push_back(it[i].x);
            xy.push_back(it[i].y);
            // Only x, y and the sign of z are kept, since unit length gives the size of z.
            signs.push_back(it[i].z > 0.0f ? 1 : 0);
        }
        m_Normals.PackFloats(xy.data(), 2, 2 * sizeof(float), n, quality.normalBits, false);
        m_NormalSigns.PackInts(signs.data(), n);
    }

    if (IsFloatChannel(data, kShaderChannelTangent, 4))
    {
        dynamic_array<float> xy(kMemTempAlloc);
        dynamic_array<uint32_t> signs(kMemTempAlloc);
        StrideIterator<Vector4f> it = data.MakeStrideIterator<Vector4f>(kShaderChannelTangent);
        for (int i = 0; i < n; ++i)
        {
            xy.push_back(it[i].x);
            xy.push_back(it[i].y);
            // Tangents store two signs per vertex, z first and then w. Of w nothing but the sign
            // survives, so it comes back as 1 or -1.
            signs.push_back(it[i].z > 0.0f ? 1 : 0);
            signs.push_back(it[i].w > 0.0f ? 1 : 0);
        }
        m_Tangents.PackFloats(xy.data(), 2, 2 * sizeof(float), n, quality.normalBits, false);
        m_TangentSigns.PackInts(signs.data(), 2 * n);
    }

    if (data.HasChannel(kShaderChannelColor))
    {
        dynamic_array<ColorRGBAf> colors(kMemTempAlloc);
        colors.resize_uninitialized(n);
        mesh.ExtractColorArray(colors.data());
        m_FloatColors.PackFloats((const float*)colors.data(), 4, sizeof(ColorRGBAf), n, quality.colorBits, false);
    }

    const dynamic_array<BoneInfluence>& skin = mesh.GetSkin();
    if (!skin.empty())
    {
        dynamic_array<uint32_t> weights(kMemTempAlloc);
        dynamic_array<uint32_t> bones(kMemTempAlloc);
        for (const BoneInfluence& influence : skin)
        {
            // The last slot with a non-zero weight. Zero weights before it are still stored,
            // because the reader assigns slots by position.
            int last = 0;
            for (int k = 1; k <= 3; ++k)
                if (influence.weight[k] != 0.0f)
                    last = k;
            uint32_t sum = 0;
            // Stores at most three weights, stopping once the total is reached. Weights 0.4, 0.3,
            // 0.2 and 0.1 give 12, 9 and 6, a sum of 27; the fourth weight is left out, as the
            // reader takes it to be the remaining 4.
            for (int k = 0; k <= 2 && k <= last && sum < kWeightQuantum; ++k)
            {
                const uint32_t q = (uint32_t)(influence.weight[k] * (float)kWeightQuantum);
                weights.push_back(q);
                bones.push_back((uint32_t)influence.boneIndex[k]);
                sum += q;
            }
            // A fourth bone is written only if the first three leave something over, the same
            // condition under which the reader fetches one. With fewer bones the truncation loss
            // goes to the last weight, so that the sum closes the vertex: 0.5, 0.3 and 0.2 give
            // 15, 9 and 6, and the 6 becomes 7.
            if (last == 3 && sum <= kWeightQuantum - 1)
                bones.push_back((uint32_t)influence.boneIndex[3]);
            else if (last <= 2 && sum <= kWeightQuantum - 1 && !weights.empty())
                weights.back() += kWeightQuantum - sum;
        }
        m_Weights.PackInts(weights.data(), (int)weights.size());
        m_BoneIndices.PackInts(bones.data(), (int)bones.size());
    }
}

// Checks sizes and cross-stream counts before Decompress uses them as loop bounds. An empty
// optional stream means that the mesh lacks that data and passes.
bool CompressedMesh::Validate() const
{
    // Items of zero bits cost no stored bytes, so only this cap keeps a stored count from sizing the unpacked
    // arrays: far above what a mesh of at most 65,535 vertices stores.
    const uint32_t kMaxPackedItems = 1u << 26;
    const PackedFloatVector* floats[] = {&m_Vertices, &m_UV, &m_Normals, &m_Tangents, &m_FloatColors};
    for (const PackedFloatVector* v : floats)
        if (!v->HasConsistentSize() || v->Count() > kMaxPackedItems)
            return false;
    const PackedIntVector* ints[] = {&m_NormalSigns, &m_TangentSigns, &m_Weights, &m_BoneIndices, &m_Triangles};
    for (const PackedIntVector* v : ints)
        if (!v->HasConsistentSize() || v->Count() > kMaxPackedItems)
            return false;
    // Positions decide the vertex count that the other streams are measured against, so they must
    // come in whole triples.
    if (m_Vertices.Count() % 3 != 0)
        return false;
    const uint32_t n = m_Vertices.Count() / 3;
    if (n > (uint32_t)Mesh::kMaxVertexCount)
        return false;
    if (!m_Normals.IsEmpty() && (m_Normals.Count() != 2 * n || m_NormalSigns.Count() != n))
        return false;
    if (!m_Tangents.IsEmpty() && (m_Tangents.Count() != 2 * n || m_TangentSigns.Count() != 2 * n))
        return false;
    if (!m_FloatColors.IsEmpty() && m_FloatColors.Count() != 4 * n)
        return false;

    // Summed in 64 bits so that large dimensions and counts cannot wrap. With 100 vertices, a 2D
    // and a 3D set need 500 floats; surplus floats are accepted and ignored.
    uint64_t uvItems = 0;
    for (int set = 0; set < 4; ++set)
        uvItems += (uint64_t)StoredUVDimension(m_UVInfo, m_UV.Count(), n, set) * n;
    if (uvItems > m_UV.Count())
        return false;

    if (!m_Triangles.IsEmpty())
    {
        // Unpacked to 32 bits although the mesh stores 16-bit indices, so that a stored 65,537 is
        // rejected here and not cut down to 1.
        dynamic_array<uint32_t> values(kMemTempAlloc);
        values.resize_uninitialized(m_Triangles.Count());
        m_Triangles.UnpackInts(values.data());
        for (uint32_t value : values)
            if (value >= n)
                return false;
    }

    if (!m_Weights.IsEmpty())
    {
        // The bone indices the weight walk takes.
        dynamic_array<uint32_t> weights(kMemTempAlloc);
        weights.resize_uninitialized(m_Weights.Count());
        m_Weights.UnpackInts(weights.data());
        // Walks the weights just as Decompress does, but only counts the bones it would take. The
        // two loops must change together, or the bone reads there could run past the array.
        uint64_t needed = 0;
        uint32_t vertex = 0, slot = 0, sum = 0;
        for (size_t i = 0; i < weights.size() && vertex < n; ++i)
        {
            sum += weights[i];
            ++slot;
            ++needed;
            if (sum >= kWeightQuantum)
            {
                ++vertex;
                slot = sum = 0;
            }
            else if (slot == 3)
            {
                // Three weights short of the full sum imply a fourth influence, which has a bone
                // index but no stored weight.
                ++needed;
                ++vertex;
                slot = sum = 0;
            }
        }
        if (needed > m_BoneIndices.Count())
            return false;
    }
    return true;
}

bool CompressedMesh::Decompress(Mesh& mesh) const
{
    // Runs before any change to the target, so a rejected record leaves the mesh as it was.
    if (!Validate())
    {
        ErrorString("Corrupt compressed mesh");
        return false;
    }
    const uint32_t n = m_Vertices.Count() / 3;

    uint32_t mask = 0;
    VertexChannelsLayout layout = kVertexChannelsDefault;
    if (!m_Vertices.IsEmpty())
        mask |= 1u << kShaderChannelVertex;
    if (!m_Normals.IsEmpty())
        mask |= 1u << kShaderChannelNormal;
    // Dimensions are worked out once and reused for both the vertex layout and the unpacking, so
    // that the two agree.
    int uvDimensions[4];
    for (int set = 0; set < 4; ++set)
    {
        uvDimensions[set] = StoredUVDimension(m_UVInfo, m_UV.Count(), n, set);
        if (uvDimensions[set] > 0)
        {
            mask |= 1u << kUVChannels[set];
            layout.channels[kUVChannels[set]].dimension = (uint8_t)uvDimensions[set];
        }
    }
    if (!m_Tangents.IsEmpty())
        mask |= 1u << kShaderChannelTangent;
    bool colorsAsFloats = false;
    if (!m_FloatColors.IsEmpty())
    {
        mask |= 1u << kShaderChannelColor;
        // Start and start plus range are the lowest and highest stored component. Anything outside
        // 0..1, such as an intensity of 1.5, selects a four-float colour channel; otherwise the
        // default layout's colour format stays.
        colorsAsFloats = m_FloatColors.GetStart() < 0.0f || m_FloatColors.GetStart() + m_FloatColors.GetRange() > 1.0f;
        if (colorsAsFloats)
            layout.channels[kShaderChannelColor] = ChannelFormatDimension{kChannelFormatFloat, 4};
    }

    // The channels must exist before their pointers are fetched below. Unsharing comes ahead of
    // the direct writes into m_SharedData.
    mesh.ResizeVertices(n, mask, mask, layout);
    mesh.UnshareMeshData();
    mesh.m_VertexColorsSwizzled = false;
    VertexData& data = mesh.GetVertexDataForWriting();

    Mesh::IndexContainer& indexBytes = mesh.m_SharedData->m_IndexBuffer;
    // Resized even without triangles, so indices from the mesh's earlier contents do not remain.
    indexBytes.resize_uninitialized((size_t)m_Triangles.Count() * 2);
    if (!m_Triangles.IsEmpty())
        m_Triangles.UnpackInts((uint16_t*)indexBytes.data());

    // Without vertices there is nothing more to fill, and this counts as success; the index buffer
    // has already been set.
    if (n == 0 || data.GetDataPtr() == nullptr)
        return true;

    if (data.HasChannel(kShaderChannelVertex))
        m_Vertices.UnpackFloats((float*)data.GetChannelDataPtr(kShaderChannelVertex), 3,
                                (int)data.GetChannelStride(kShaderChannelVertex));
    uint32_t uvStart = 0;
    for (int set = 0; set < 4; ++set)
    {
        if (uvDimensions[set] == 0)
            continue;
        // uvStart is the offset in floats of this set's run. With 100 vertices and a 2D set 0, set
        // 1 starts at float 200.
        m_UV.UnpackFloats((float*)data.GetChannelDataPtr(kUVChannels[set]), uvDimensions[set],
                          (int)data.GetChannelStride(kUVChannels[set]), (int)uvStart, (int)n);
        uvStart += (uint32_t)uvDimensions[set] * n;
    }

    if (!m_Normals.IsEmpty())
    {
        dynamic_array<float> xy(kMemTempAlloc);
        dynamic_array<uint32_t> signs(kMemTempAlloc);
        xy.resize_uninitialized(2 * n);
        signs.resize_uninitialized(n);
        m_Normals.UnpackFloats(xy.data(), 2, 2 * sizeof(float));
        m_NormalSigns.UnpackInts(signs.data());
        StrideIterator<Vector3f> it = data.MakeStrideIterator<Vector3f>(kShaderChannelNormal);
        for (uint32_t i = 0; i < n; ++i)
        {
            float x = xy[2 * i], y = xy[2 * i + 1];
            // Unit length gives z: for x = 0.6 and y = 0, zz is 0.64 and z is 0.8. Quantisation
            // can push x and y slightly past length 1, as with 0.8 and 0.61; then z is 0 and the
            // pair is scaled back to unit length, which also avoids the root of a negative number.
            const float zz = 1.0f - x * x - y * y;
            float z = 0.0f;
            if (zz >= 0.0f)
                z = std::sqrt(zz);
            else
            {
                const float length = std::sqrt(x * x + y * y);
                x /= length;
                y /= length;
            }
            it[i] = Vector3f(x, y, signs[i] == 0 ? -z : z);
        }
    }

    if (!m_Tangents.IsEmpty())
    {
        dynamic_array<float> xy(kMemTempAlloc);
        dynamic_array<uint32_t> signs(kMemTempAlloc);
        xy.resize_uninitialized(2 * n);
        signs.resize_uninitialized(2 * n);
        m_Tangents.UnpackFloats(xy.data(), 2, 2 * sizeof(float));
        m_TangentSigns.UnpackInts(signs.data());
        StrideIterator<Vector4f> it = data.MakeStrideIterator<Vector4f>(kShaderChannelTangent);
        for (uint32_t i = 0; i < n; ++i)
        {
            float x = xy[2 * i], y = xy[2 * i + 1];
            const float zz = 1.0f - x * x - y * y;
            float z = 0.0f;
            if (zz >= 0.0f)
                z = std::sqrt(zz);
            else
            {
                const float length = std::sqrt(x * x + y * y);
                x /= length;
                y /= length;
            }
            // Signs lie in pairs per vertex, z at the even index and w at the odd one.
            it[i] = Vector4f(x, y, signs[2 * i] == 0 ? -z : z, signs[2 * i + 1] != 0 ? 1.0f : -1.0f);
        }
    }

    if (!m_FloatColors.IsEmpty())
    {
        dynamic_array<float> colors(kMemTempAlloc);
        colors.resize_uninitialized(4 * n);
        m_FloatColors.UnpackFloats(colors.data(), 4, 4 * sizeof(float));
        // Describes the temporary float array as a vertex source with a single channel, so the
        // channel copy can write it into whichever colour format the layout chose.
        VertexDataInfo source;
        source.SetAsSingleChannel(colors.data(), n, kShaderChannelColor,
                                  ChannelFormatDimension{kChannelFormatFloat, 4});
        CopyVertexDataChannels(n, 1u << kShaderChannelColor, source, data);
        if (!colorsAsFloats)
            mesh.SwizzleVertexColorsIfNeeded(true);
    }

    if (!m_Weights.IsEmpty())
    {
        dynamic_array<uint32_t> weights(kMemTempAlloc);
        dynamic_array<uint32_t> bones(kMemTempAlloc);
        weights.resize_uninitialized(m_Weights.Count());
        bones.resize_uninitialized(m_BoneIndices.Count());
        m_Weights.UnpackInts(weights.data());
        m_BoneIndices.UnpackInts(bones.data());
        dynamic_array<BoneInfluence>& skin = mesh.GetSkinForWriting();
        skin.clear();
        // Zeroed first, because the weight stream may end before the last vertex; vertices it does
        // not reach keep zero weights and bone 0.
        skin.resize_initialized(n, BoneInfluence{{0, 0, 0, 0}, {0, 0, 0, 0}});
        size_t bone = 0;
        uint32_t vertex = 0, slot = 0, sum = 0;
        for (size_t i = 0; i < weights.size() && vertex < n; ++i)
        {
            skin[vertex].weight[slot] = (float)((double)weights[i] / kWeightQuantum);
            skin[vertex].boneIndex[slot] = (int)bones[bone++];
            sum += weights[i];
            ++slot;
            // A full sum ends the vertex early, so one influenced by a single bone costs one
            // weight of 31 and one bone index.
            if (sum >= kWeightQuantum)
            {
                ++vertex;
                slot = sum = 0;
            }
            else if (slot == 3)
            {
                // The fourth weight is what the first three leave over: after 12, 9 and 6 it is 4
                // / 31, about 0.129.
                skin[vertex].weight[3] = (float)((double)(kWeightQuantum - sum) / kWeightQuantum);
                skin[vertex].boneIndex[3] = (int)bones[bone++];
                ++vertex;
                slot = sum = 0;
            }
        }
        mesh.ClearSkinCache();
    }
    return true;
}

// CompressedAnimationCurve.

template<class T>
void CompressedAnimationCurve::CompressTimeKeys(const AnimationCurveTpl<T>& curve)
{
    const int count = curve.GetKeyCount();
    float start = 0.0f;
    for (int i = 0; i < count; ++i)
        start = curve.GetKey(i).time < start ? curve.GetKey(i).time : start;
    dynamic_array<uint32_t> deltas(kMemTempAlloc);
    deltas.resize_uninitialized((size_t)count);
    uint32_t previous = 0;
    for (int i = 0; i < count; ++i)
    {
        // Times 0, 0.5 and 1.25 become ticks 0, 50 and 125, stored as differences 0, 50 and 75.
        // The largest sets the width, here 7 bits instead of the 125's own 7 or more as the curve
        // grows longer.
        float ticks = (curve.GetKey(i).time - start) * 100.0f;
        // Out of the tick range (or not a number): kept inside it rather than converted undefined.
        ticks = ticks >= 0.0f ? (ticks < 4294967040.0f ? ticks : 4294967040.0f) : 0.0f;
        const uint32_t tick = (uint32_t)ticks;
        // If a key lies before the previous one the unsigned difference wraps, and the wrapping
        // sum in DecompressTimeKeys undoes it.
        deltas[i] = tick - previous;
        previous = tick;
    }
    m_Times.PackInts(deltas.data(), count);
}

template<class T>
void CompressedAnimationCurve::DecompressTimeKeys(AnimationCurveTpl<T>& curve) const
{
    dynamic_array<uint32_t> deltas(kMemTempAlloc);
    deltas.resize_uninitialized(m_Times.Count());
    m_Times.UnpackInts(deltas.data());
    uint32_t ticks = 0;
    // Bounded by the curve's own key count as well, so the caller must size the curve before this
    // call; extra times are dropped.
    for (uint32_t i = 0; i < m_Times.Count() && i < (uint32_t)curve.GetKeyCount(); ++i)
    {
        ticks += deltas[i];
        curve.m_Curve[i].time = (float)((double)ticks * 0.01);
    }
}

template void CompressedAnimationCurve::CompressTimeKeys(const AnimationCurveTpl<Quaternionf>&);
template void CompressedAnimationCurve::DecompressTimeKeys(AnimationCurveTpl<Quaternionf>&) const;

void CompressedAnimationCurve::CompressQuatCurve(const AnimationClip::QuaternionCurve& curve)
{
    const AnimationCurveTpl<Quaternionf>& keys = curve.curve;
    const int count = keys.GetKeyCount();
    CompressTimeKeys(keys);

    dynamic_array<Quaternionf> values(kMemTempAlloc);
    values.resize_uninitialized((size_t)count);
    // In-slopes of every key, then out-slopes of every key.
    dynamic_array<float> slopes(kMemTempAlloc);
    slopes.resize_uninitialized((size_t)count * 8);
    // Stays true only if each key's in-slope and out-slope match exactly. Then the second half of
    // the array is redundant and is not packed.
    bool sameSlopes = true;
    for (int i = 0; i < count; ++i)
    {
        const KeyframeTpl<Quaternionf>& key = keys.GetKey(i);
        values[i] = key.value;
        for (int c = 0; c < 4; ++c)
        {
            slopes[i * 4 + c] = key.inSlope[c];
            slopes[(count + i) * 4 + c] = key.outSlope[c];
            sameSlopes = sameSlopes && key.inSlope[c] == key.outSlope[c];
        }
    }
    m_Values.PackQuats(values.data(), count);
    // Two keys give 8 slopes when in and out agree and 16 otherwise. No flag is stored: the reader
    // tells the cases apart by this count.
    const int slopeCount = sameSlopes ? count * 4 : count * 8;
    m_Slopes.PackFloats(slopes.data(), 1, sizeof(float), slopeCount, 6, false);
    m_PreInfinity = keys.m_PreInfinity;
    m_PostInfinity = keys.m_PostInfinity;
    m_Path = curve.path;
}

bool CompressedAnimationCurve::DecompressQuatCurve(AnimationClip::QuaternionCurve& curve) const
{
    // Stored counts are checked against each other and against the bytes that hold them: one rotation of 4
    // bytes per key, 4 or 8 slopes per key.
    const uint32_t count = m_Times.Count();
    const uint64_t slopeCount = m_Slopes.Count();
    // PackedQuatVector has no width of its own to check, so its byte size is compared directly.
    // This runs before the target curve is cleared, so a failure leaves the curve unchanged.
    if (!m_Times.HasConsistentSize() || m_Values.Count() != count || m_Values.m_Data.size() != (size_t)count * 4 ||
        !m_Slopes.HasConsistentSize() || (slopeCount != (uint64_t)count * 4 && slopeCount != (uint64_t)count * 8))
    {
        const std::string message = "Corrupt compressed animation curve '" + std::string(m_Path.c_str()) + "'";
        ErrorString(message.c_str());
        return false;
    }
    AnimationCurveTpl<Quaternionf>& keys = curve.curve;
    keys.m_Curve.clear();
    // The keys must exist before DecompressTimeKeys, which fills in times but adds no keys.
    keys.m_Curve.resize_initialized(count);
    DecompressTimeKeys(keys);

    dynamic_array<Quaternionf> values(kMemTempAlloc);
    values.resize_uninitialized(count);
    m_Values.UnpackQuats(values.data());
    dynamic_array<float> slopes(kMemTempAlloc);
    slopes.resize_uninitialized((size_t)slopeCount);
    m_Slopes.UnpackFloats(slopes.data(), 1, sizeof(float));
    const bool separateOutSlopes = slopeCount == (uint64_t)count * 8;
    for (uint32_t i = 0; i < count; ++i)
    {
        KeyframeTpl<Quaternionf>& key = keys.m_Curve[i];
        key.value = values[i];
        const float* in = &slopes[(size_t)i * 4];
        // Out-slopes start after the in-slopes of all keys; with 2 keys, key 1 reads in from 4 and
        // out from 12. Without a second half both use the same four floats.
        const float* out = separateOutSlopes ? &slopes[((size_t)count + i) * 4] : in;
        key.inSlope = Quaternionf(in[0], in[1], in[2], in[3]);
        key.outSlope = Quaternionf(out[0], out[1], out[2], out[3]);
    }
    keys.m_PreInfinity = m_PreInfinity;
    keys.m_PostInfinity = m_PostInfinity;
    // Called after the keys have been rewritten directly, so that nothing cached from the old keys
    // is used.
    keys.InvalidateCache();
    curve.path = m_Path;
    return true;
}
