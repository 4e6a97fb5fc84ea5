// Index data of meshes: sub-mesh ranges in one 16-bit index buffer, their checks, vertex ranges and bounds, and
// conversion of strips and quads to triangle lists.
#include <algorithm>
#include <cstring>

#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshUtility.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// The caller must keep i below the number of indices; nothing is checked here.
inline uint32_t ReadIndex(const void* indices, uint32_t i, bool sixteenBit)
{
    return sixteenBit ? static_cast<const uint16_t*>(indices)[i] : static_cast<const uint32_t*>(indices)[i];
}
}

// Clips the sub-mesh to what the buffer really holds, so callers can loop to count without another
// check. A null result goes with a count of 0.
const uint16_t* Mesh::GetSubMeshIndices(const SubMesh& subMesh, const IndexContainer& buffer, uint32_t& count)
{
    // An odd start is rounded down to keep the 16-bit reads aligned. For firstByte 7 in a 20-byte
    // buffer, first is 6 and 7 indices are available, so an indexCount of 10 comes back as 7.
    const size_t first = subMesh.firstByte & ~1u;
    const size_t available = first < buffer.size() ? (buffer.size() - first) / 2 : 0;
    count = (uint32_t)std::min<size_t>(subMesh.indexCount, available);
    return count != 0 ? reinterpret_cast<const uint16_t*>(buffer.data() + first) : nullptr;
}

const uint16_t* Mesh::GetSubMeshIndices(const SubMesh& subMesh, uint32_t& count) const
{
    return GetSubMeshIndices(subMesh, GetIndexBuffer(), count);
}

// Summed in 64 bits, since firstByte plus twice indexCount can wrap in 32.
bool Mesh::IsSubMeshRangeInside(const SubMesh& subMesh, const IndexContainer& buffer)
{
    return (uint64_t)subMesh.firstByte + 2ull * subMesh.indexCount <= buffer.size();
}

bool Mesh::SetIndices(const uint32_t* indices, uint32_t count, uint32_t subMesh, GfxPrimitiveType topology)
{
    return SetIndicesComplex(indices, count, subMesh, topology, kIndicesChangeCollision);
}

bool Mesh::SetIndices(const uint16_t* indices, uint32_t count, uint32_t subMesh, GfxPrimitiveType topology)
{
    return SetIndicesComplex(indices, count, subMesh, topology, kIndicesChangeCollision | kIndicesAre16Bit);
}

// Checks everything first, then lets SetIndexData resize and fill the range, and last refreshes
// what depends on the indices. A failed check returns before any index or sub-mesh is changed.
bool Mesh::SetIndicesComplex(const void* indices, uint32_t count, uint32_t subMesh, GfxPrimitiveType topology,
                             int flags)
{
    // SetIndexData edits the shared data in place, so the mesh needs its own copy first.
    UnshareMeshData();
    // With this flag only the size of the range is set: indices may be null and no values are
    // checked.
    const bool onlySize = (flags & kIndicesOnlySizeRange) != 0;
    if (!onlySize && indices == nullptr && count != 0)
    {
        DebugStringToFile("failed setting triangles. triangles is NULL", 0, "", 0, kError, GetInstanceID());
        return false;
    }
    if (subMesh >= GetSubMeshCount())
    {
        DebugStringToFile("Failed setting triangles. Submesh index is out of bounds.", 0, "", 0, kError,
                          GetInstanceID());
        return false;
    }
    if (topology == kPrimitiveTriangles && count % 3 != 0)
    {
        DebugStringToFile("Failed setting triangles. The number of supplied triangle indices must be a multiple of 3.",
                          0, "", 0, kError, GetInstanceID());
        return false;
    }
    // The whole input is checked before the first write, so one bad index leaves the old triangles
    // intact.
    if (!onlySize)
    {
        const bool sixteenBit = (flags & kIndicesAre16Bit) != 0;
        const uint32_t vertexCount = GetVertexCount();
        for (uint32_t i = 0; i < count; ++i)
        {
            if (ReadIndex(indices, i, sixteenBit) >= vertexCount)
            {
                KorvaStr message = Format("Failed setting triangles. Some indices are referencing out of bounds "
                                          "vertices. IndexCount: %d, VertexCount: %d",
                                          (int)count, (int)vertexCount);
                DebugStringToFile(message.c_str(), 0, "", 0, kError, GetInstanceID());
                return false;
            }
        }
    }

    // Must come before the range and bounds updates below, which read the new indices back from
    // the buffer.
    SetIndexData(subMesh, count, indices, topology, flags);

    if ((flags & kIndicesWholeMeshRange) != 0)
    {
        // Takes all vertices and the mesh's own bounds without scanning the indices.
        SubMesh& first = m_SubMeshes[0];
        first.firstVertex = 0;
        first.vertexCount = GetVertexCount();
        first.localAABB = m_LocalAABB;
    }
    else
    {
        // The vertex range is refreshed even when the caller has asked for the bounds to be left
        // alone.
        UpdateSubMeshVertexRange(subMesh);
        if ((flags & kIndicesDontUpdateBounds) == 0)
        {
            RecalculateSubmeshBoundsInternal(subMesh);
            NotifyBoundsChanged();
        }
    }
    if ((flags & kIndicesChangeCollision) != 0)
        m_CollisionMesh.VertexDataHasChanged();
    SetChannelsDirty(0, true);
    return true;
}

// Replaces one sub-mesh's bytes inside the common buffer and shifts the data of those after it.
// Expects a valid subMeshIndex and already checked indices, as SetIndicesComplex provides.
void Mesh::SetIndexData(uint32_t subMeshIndex, uint32_t count, const void* indices, GfxPrimitiveType topology,
                        int flags)
{
    IndexContainer& buffer = m_SharedData->m_IndexBuffer;
    SubMesh& subMesh = m_SubMeshes[subMeshIndex];
    // A range that does not lie inside the buffer (inconsistent data) is taken as far as it does.
    const size_t begin = std::min<size_t>(subMesh.firstByte, buffer.size());
    const size_t oldBytes = std::min<size_t>(2ull * subMesh.indexCount, buffer.size() - begin);
    const size_t newBytes = 2ull * count;
    // Removing the surplus from the range pulls the later sub-meshes' bytes down to their new
    // place.
    if (newBytes < oldBytes)
        buffer.erase(buffer.begin() + begin, buffer.begin() + begin + (oldBytes - newBytes));
    else if (newBytes > oldBytes)
    {
        const size_t grow = newBytes - oldBytes;
        const size_t oldSize = buffer.size();
        // Doubling: sub-meshes filled one after another do not copy the buffer each time.
        if (oldSize + grow > buffer.capacity())
            buffer.reserve(std::max(oldSize + grow, 2 * buffer.capacity()));
        buffer.resize_uninitialized(oldSize + grow);
        // Fetched after the resize, which may have moved the storage.
        uint8_t* data = buffer.data();
        // Source and target can overlap, hence memmove. Growing a 12-byte range at byte 0 of a
        // 36-byte buffer to 24 bytes moves the 24 bytes at 12 up to 24.
        std::memmove(data + begin + newBytes, data + begin + oldBytes, oldSize - begin - oldBytes);
        // The gap is cleared because a size-only call returns without filling it.
        std::memset(data + begin + oldBytes, 0, grow);
    }

    subMesh.firstByte = (uint32_t)begin;
    subMesh.indexCount = count;
    subMesh.topology = topology;
    // Keeps the sub-meshes back to back. With 6, 3 and 9 indices they start at bytes 0, 12 and 18;
    // giving the first one 12 indices moves the others to 24 and 30.
    for (size_t i = subMeshIndex + 1; i < m_SubMeshes.size(); ++i)
        m_SubMeshes[i].firstByte = m_SubMeshes[i - 1].firstByte + 2 * m_SubMeshes[i - 1].indexCount;

    // Neither case has source indices to copy.
    if ((flags & kIndicesOnlySizeRange) != 0 || count == 0)
        return;
    uint8_t* destination = buffer.data() + begin;
    if ((flags & kIndicesAre16Bit) != 0)
        std::memcpy(destination, indices, newBytes);
    else
    {
        const uint32_t* source = static_cast<const uint32_t*>(indices);
        for (uint32_t i = 0; i < count; ++i)
        {
            // The buffer stores 16 bits per index, so 32-bit input is narrowed one value at a
            // time.
            const uint16_t index = (uint16_t)source[i];
            std::memcpy(destination + 2 * i, &index, sizeof(index));
        }
    }
}

// Shrinking drops the last sub-meshes with their indices; growing adds empty ones. Bounds are
// recalculated only on growth, and only on request.
void Mesh::SetSubMeshCount(uint32_t count, bool recalculateBounds)
{
    UnshareMeshData();
    IndexContainer& buffer = m_SharedData->m_IndexBuffer;
    const uint32_t current = GetSubMeshCount();
    if (count == current)
        return;
    if (count == 0)
    {
        buffer.clear();
        m_SubMeshes.clear();
        return;
    }
    if (count < current)
    {
        // Cuts at the start of the first dropped sub-mesh, which relies on the ranges lying in
        // sub-mesh order. It has to run before the resize below, which removes that entry.
        buffer.resize_uninitialized(std::min<size_t>(buffer.size(), m_SubMeshes[count].firstByte));
        m_SubMeshes.resize(count);
        return;
    }
    while (m_SubMeshes.size() < count)
    {
        SubMesh subMesh;
        // Starting at the buffer's end keeps the new sub-mesh in order; its range is empty until
        // indices are set.
        subMesh.firstByte = (uint32_t)buffer.size();
        m_SubMeshes.push_back(subMesh);
    }
    if (recalculateBounds)
        RecalculateBounds();
}

// The caller may write through the pointer, so the change stamp goes up on each call, even when
// the result is null.
uint16_t* Mesh::GetSubMeshBuffer16(uint32_t subMesh)
{
    ++m_ChangeStamp;
    return const_cast<uint16_t*>(static_cast<const Mesh*>(this)->GetSubMeshBuffer16(subMesh));
}

// Gives only the start of the range, unclipped; GetSubMeshIndices also tells how many indices can
// be read.
const uint16_t* Mesh::GetSubMeshBuffer16(uint32_t subMesh) const
{
    const IndexContainer& buffer = m_SharedData->m_IndexBuffer;
    if (subMesh >= GetSubMeshCount() || buffer.empty() || m_SubMeshes[subMesh].firstByte >= buffer.size())
        return nullptr;
    return reinterpret_cast<const uint16_t*>(buffer.data() + m_SubMeshes[subMesh].firstByte);
}

// Stores the span from the lowest to the highest index used, so unused vertices in between count
// too: indices 4, 9, 6 give firstVertex 4 and vertexCount 6.
void Mesh::UpdateSubMeshVertexRange(uint32_t subMeshIndex)
{
    SubMesh& subMesh = m_SubMeshes[subMeshIndex];
    uint32_t count = 0;
    const uint16_t* indices = GetSubMeshIndices(subMesh, count);
    if (count == 0)
    {
        subMesh.firstVertex = 0;
        subMesh.vertexCount = 0;
        return;
    }
    // Starts at the largest 16-bit value and at 0, so the first index read sets both ends.
    uint32_t lowest = 0xFFFF, highest = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        lowest = std::min<uint32_t>(lowest, indices[i]);
        highest = std::max<uint32_t>(highest, indices[i]);
    }
    subMesh.firstVertex = lowest;
    subMesh.vertexCount = highest - lowest + 1;
}

// Boxes only the vertices that the indices name. Without positions or usable indices the bounds
// become the zero box.
void Mesh::RecalculateSubmeshBoundsInternal(uint32_t subMeshIndex)
{
    SubMesh& subMesh = m_SubMeshes[subMeshIndex];
    uint32_t count = 0;
    const uint16_t* indices = GetSubMeshIndices(subMesh, count);
    StrideIterator<Vector3f> positions = GetChannelBegin<Vector3f>(kShaderChannelVertex, kChannelFormatFloat, 3);
    const uint32_t vertexCount = GetVertexCount();
    MinMaxAABB box;
    bool any = false;
    if (positions.GetPointer() != nullptr)
        for (uint32_t i = 0; i < count; ++i)
            if (indices[i] < vertexCount)
            {
                box.Encapsulate(positions[indices[i]]);
                // Tells a real box from one that took in no point, which must not be turned into
                // bounds.
                any = true;
            }
    subMesh.localAABB = any ? AABB(box) : AABB::zero;
}

// Splits each quad along its 0-2 diagonal and keeps the winding: 5, 6, 7, 8 becomes 5, 6, 7 and 5,
// 7, 8. Up to three leftover indices are dropped, and the result is added after what out already
// holds.
void QuadsToTriangles(const uint16_t* indices, uint32_t count, Mesh::TemporaryIndexContainer& out)
{
    const uint32_t quads = count / 4;
    const size_t start = out.size();
    out.resize_uninitialized(start + (size_t)quads * 6);
    // Taken after the resize, as growing may move the array.
    uint32_t* destination = out.data() + start;
    for (uint32_t q = 0; q < quads; ++q)
    {
        const uint16_t* quad = indices + q * 4;
        destination[0] = quad[0];
        destination[1] = quad[1];
        destination[2] = quad[2];
        destination[3] = quad[0];
        destination[4] = quad[2];
        destination[5] = quad[3];
        destination += 6;
    }
}

// Adds the sub-mesh as a triangle list and reports through the status, without logging; the member
// overload turns the status into messages. Existing contents of out are kept.
int Mesh::AppendTriangles(TemporaryIndexContainer& out, uint32_t subMeshIndex, const SubMeshContainer& subMeshes,
                          const SharedMeshData& data)
{
    if (subMeshIndex >= subMeshes.size())
        return kAppendTrianglesSubMeshOutOfRange;
    const SubMesh& subMesh = subMeshes[subMeshIndex];
    if (subMesh.topology == kPrimitiveLines || subMesh.topology == kPrimitiveLineStrip ||
        subMesh.topology == kPrimitivePoints)
        return kAppendTrianglesNoTriangles;
    // Stricter than GetSubMeshIndices, which would clip: a range reaching past the buffer adds
    // nothing at all, yet counts as done.
    if (!IsSubMeshRangeInside(subMesh, data.m_IndexBuffer))
        return kAppendTrianglesDone;

    uint32_t count = 0;
    const uint16_t* indices = GetSubMeshIndices(subMesh, data.m_IndexBuffer, count);
    if (count == 0)
        return kAppendTrianglesDone;
    switch (subMesh.topology)
    {
        case kPrimitiveTriangles:
        {
            const size_t start = out.size();
            out.resize_uninitialized(start + count);
            for (uint32_t i = 0; i < count; ++i)
                out[start + i] = indices[i];
            break;
        }
        case kPrimitiveQuads:
            QuadsToTriangles(indices, count, out);
            break;
        case kPrimitiveTriangleStrip:
            Destripify(indices, (int)count, out);
            break;
        default:
            break;
    }
    return kAppendTrianglesDone;
}

// An empty sub-mesh succeeds with nothing added; only a bad index or a line or point topology
// returns false.
bool Mesh::AppendTriangles(TemporaryIndexContainer& out, uint32_t subMesh) const
{
    const int status = AppendTriangles(out, subMesh, m_SubMeshes, *m_SharedData);
    if (status == kAppendTrianglesSubMeshOutOfRange)
        DebugStringToFile("Failed getting triangles. Submesh index is out of bounds.", 0, "", 0, kError,
                          GetInstanceID());
    else if (status == kAppendTrianglesNoTriangles)
        DebugStringToFile("Failed getting triangles. Submesh topology is lines or points.", 0, "", 0, kError,
                          GetInstanceID());
    return status == kAppendTrianglesDone;
}

// Calls the static overload and ignores its status, so line and point sub-meshes are left out
// without an error message.
void Mesh::GetTriangles(TemporaryIndexContainer& out) const
{
    out.clear();
    for (uint32_t i = 0; i < GetSubMeshCount(); ++i)
        AppendTriangles(out, i, m_SubMeshes, *m_SharedData);
}

// Appends a triangle list for each strip and quad sub-mesh behind the existing indices. The
// originals and their firstByte stay as they are, so a draw can use either form.
void ConvertSubMeshesToTriangles(Mesh::SubMeshContainer& subMeshes, dynamic_array<uint16_t>& indices)
{
    for (SubMesh& subMesh : subMeshes)
    {
        // Sub-meshes too short for one primitive are passed over, and their triangle-list fields
        // are not touched.
        const bool strip = subMesh.topology == kPrimitiveTriangleStrip && subMesh.indexCount > 2;
        const bool quads = subMesh.topology == kPrimitiveQuads && subMesh.indexCount >= 4;
        if (!strip && !quads)
            continue;
        // Read by position: the array grows while it is read.
        const size_t first = (subMesh.firstByte & ~1u) / 2;
        const size_t available = first < indices.size() ? indices.size() - first : 0;
        // Fixed before anything is appended, so the loops never read the triangles they add.
        const uint32_t count = (uint32_t)std::min<size_t>(subMesh.indexCount, available);
        const size_t before = indices.size();
        if (strip)
        {
            // Adding 2 to k, rather than taking 2 from count, keeps a clipped count below 2 from
            // wrapping.
            for (uint32_t k = 0; k + 2 < count; ++k)
            {
                const uint16_t a = indices[first + k], b = indices[first + k + 1], c = indices[first + k + 2];
                // Strips repeat indices to join pieces; such triangles cover no area and are left
                // out.
                if (IsDegenerateTriangle(a, b, c))
                    continue;
                // Every second strip triangle has the opposite winding, so its first two corners
                // are swapped: strip 0, 1, 2, 3 gives 0, 1, 2 and then 2, 1, 3.
                const bool odd = (k & 1) != 0;
                const uint16_t triangle[3] = {odd ? b : a, odd ? a : b, c};
                indices.insert(indices.end(), triangle, triangle + 3);
            }
        }
        else
        {
            for (uint32_t q = 0; q + 4 <= count; q += 4)
            {
                const size_t i = first + q;
                // Copied to a local array first, because the insert may move the storage being
                // read.
                const uint16_t triangles[6] = {indices[i], indices[i + 1], indices[i + 2],
                                               indices[i], indices[i + 2], indices[i + 3]};
                indices.insert(indices.end(), triangles, triangles + 6);
            }
        }
        // The start is in bytes and the count in indices: 8 indices before the append give a first
        // byte of 16.
        subMesh.triangleListFirstByte = (uint32_t)(2 * before);
        subMesh.triangleListIndexCount = (uint32_t)(indices.size() - before);
    }
}

// The index must be valid. For a converted topology only the index range and topology change; the
// vertex range still fits, as the triangle list names the same vertices.
DrawBuffersRange Mesh::GetSubMeshDrawBuffersRange(uint32_t subMeshIndex, bool stripsAsTriangles) const
{
    const SubMesh& subMesh = m_SubMeshes[subMeshIndex];
    DrawBuffersRange range;
    range.topology = subMesh.topology;
    range.firstIndexByte = subMesh.firstByte;
    range.indexCount = subMesh.indexCount;
    range.baseVertex = subMesh.baseVertex;
    range.firstVertex = subMesh.firstVertex;
    range.vertexCount = subMesh.vertexCount;
    const GfxPrimitiveType converted = stripsAsTriangles ? kPrimitiveTriangleStrip : kPrimitiveQuads;
    if (subMesh.topology == converted)
    {
        range.topology = kPrimitiveTriangles;
        range.firstIndexByte = subMesh.triangleListFirstByte;
        range.indexCount = subMesh.triangleListIndexCount;
    }
    return range;
}

// Counts by index count alone, so the degenerate triangles of a strip are included. A quad counts
// as two triangles: 8 indices give 4.
int Mesh::GetPrimitiveCount() const
{
    int total = 0;
    for (const SubMesh& subMesh : m_SubMeshes)
    {
        const int count = (int)subMesh.indexCount;
        switch (subMesh.topology)
        {
            // Division drops an unfinished primitive: 7 indices make 2 triangles.
            case kPrimitiveTriangles: total += count / 3; break;
            // Strips and line strips too short for one primitive count none.
            case kPrimitiveTriangleStrip: total += std::max(count - 2, 0); break;
            case kPrimitiveQuads: total += (count / 4) * 2; break;
            case kPrimitiveLines: total += count / 2; break;
            case kPrimitiveLineStrip: total += std::max(count - 1, 0); break;
            case kPrimitivePoints: total += count; break;
            default: break;
        }
    }
    return total;
}

// Swaps the two bytes of each index, so a second call undoes the first. An odd last byte stays
// where it is.
void Mesh::ByteSwapIndices()
{
    UnshareMeshData();
    IndexContainer& buffer = m_SharedData->m_IndexBuffer;
    for (size_t i = 0; i + 1 < buffer.size(); i += 2)
        std::swap(buffer[i], buffer[i + 1]);
}
