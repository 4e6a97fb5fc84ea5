/*
 * Geometry helpers that work on plain arrays: smooth normals, conversion of a triangle list to a
 * single strip, and merging of duplicate vertices. They are independent of each other and keep no
 * state between calls. The weld hashes each position to find earlier equals, compacts the arrays
 * in place and then rewrites the indices through the remap table.
 */
#include "Runtime/Graphics/Mesh/MeshUtility.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Runtime/Geometry/Striper.h"
#include "Runtime/Utilities/LogAssert.h"

// Sums the face normals at each vertex and then scales the sums to length 1, so vertices shared
// between triangles come out smooth.
void CalculateNormals(StrideIterator<Vector3f> positions, const uint32_t* indices, int vertexCount,
                      int triangleCount, StrideIterator<Vector3f> normals)
{
    for (int i = 0; i < vertexCount; ++i)
        normals[(size_t)i] = Vector3f(0.0f, 0.0f, 0.0f);

    for (int t = 0; t < triangleCount; ++t)
    {
        const uint32_t i0 = indices[t * 3], i1 = indices[t * 3 + 1], i2 = indices[t * 3 + 2];
        // A triangle naming a missing vertex is skipped whole, before any of its positions is
        // read.
        if (i0 >= (uint32_t)vertexCount || i1 >= (uint32_t)vertexCount || i2 >= (uint32_t)vertexCount)
            continue;
        const Vector3f p0 = positions[i0];
        // Not normalised: larger triangles weigh more.
        const Vector3f n = Cross(positions[i1] - p0, positions[i2] - p0);
        normals[i0] += n;
        normals[i1] += n;
        normals[i2] += n;
    }

    for (int i = 0; i < vertexCount; ++i)
    {
        Vector3f& n = normals[(size_t)i];
        const float sqrLength = SqrMagnitude(n);
        // A vertex with no usable triangle keeps a zero normal instead of dividing by zero.
        if (sqrLength != 0.0f)
            n *= 1.0f / std::sqrt(sqrLength);
    }
}

// Succeeds only when the whole list fits in one strip. Since out is cleared first, false always
// leaves it empty.
bool Stripify(const uint32_t* indices, int indexCount, dynamic_array<uint32_t>& out)
{
    out.clear();
    if (indexCount <= 0 || indices == nullptr)
        return false;

    STRIPERCREATE create;
    // Whole triangles only: 10 indices count as 3 faces.
    create.faceCount = (uint32_t)indexCount / 3;
    create.indices32 = indices;
    Striper striper;
    STRIPERRESULT result;
    if (!striper.Init(create) || !striper.Compute(result) || result.stripCount != 1)
        return false;

    const uint32_t length = result.stripLengths[0];
    out.reserve(length);
    out.assign(result.stripIndices, result.stripIndices + length);
    return true;
}

namespace weld
{
uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

uint32_t PositionHash(const Vector3f& p, uint32_t bucketMask)
{
    // Unsigned arithmetic, so overflow simply wraps.
    uint32_t h = (FloatBits(p.x) + 11u * FloatBits(p.y) - 17u * FloatBits(p.z)) & 0x7FFFFFFFu;
    // Simple floats differ mainly in their high bits, so those are folded down before masking.
    // With mask 7, x = 1 and x = 2 (y and z zero) give buckets 6 and 0; unfolded, both would give
    // 0. The mask must be a power of two minus one.
    h = (h ^ (h >> 12) ^ (h >> 22)) & bucketMask;
    return h;
}

bool SameSkin(const BoneInfluence& a, const BoneInfluence& b)
{
    // Only the first weight is compared.
    if (std::fabs(a.weight[0] - b.weight[0]) > 0.000001f)
        return false;
    for (int k = 0; k < 4; ++k)
        if (a.boneIndex[k] != b.boneIndex[k])
            return false;
    return true;
}
}

// True means vertices were merged. False means either refused input, with the arrays untouched, or
// no duplicates, where remap is filled with each vertex's own index. An empty influences array
// means the mesh is not skinned.
bool WeldVertexArray(dynamic_array<Vector3f>& vertices, dynamic_array<BoneInfluence>& influences,
                     dynamic_array<unsigned short>& indices, dynamic_array<unsigned short>& remap)
{
    const size_t n = vertices.size();
    const bool skinned = !influences.empty();
    char message[160];
    // Checked before anything changes: the remap and the indices are 16-bit, indices must name vertices, and the
    // skin is one influence per vertex.
    if (n > 65536)
    {
        std::snprintf(message, sizeof(message), "WeldVertexArray: %zu vertices are more than 16-bit indices can name",
                      n);
        ErrorString(message);
        return false;
    }
    if (skinned && influences.size() != n)
    {
        std::snprintf(message, sizeof(message), "WeldVertexArray: %zu bone influences for %zu vertices",
                      (size_t)influences.size(), n);
        ErrorString(message);
        return false;
    }
    for (size_t k = 0; k < indices.size(); ++k)
        if (indices[k] >= n)
        {
            std::snprintf(message, sizeof(message), "WeldVertexArray: index %u at %zu is out of range for %zu vertices",
                          (unsigned)indices[k], k, n);
            ErrorString(message);
            return false;
        }

    // Rounds up to a power of two for the mask: 5 vertices get 8 buckets, and none still gets 1.
    uint32_t bucketCount = 1;
    while (bucketCount < n)
        bucketCount <<= 1;
    // Chained hash table held in two arrays: heads has the newest kept vertex of each bucket,
    // links the next older one, and -1 ends a chain.
    dynamic_array<int> heads(kMemTempAlloc);
    dynamic_array<int> links(kMemTempAlloc);
    heads.resize_initialized(bucketCount, -1);
    links.resize_initialized(n, -1);
    remap.resize_uninitialized(n);

    size_t unique = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const Vector3f position = vertices[i];
        const uint32_t bucket = weld::PositionHash(position, bucketCount - 1);
        int match = -1;
        for (int l = heads[bucket]; l != -1; l = links[(size_t)l])
        {
            const Vector3f& other = vertices[(size_t)l];
            // Slot l lies in the compacted front of the arrays, so vertices and influences there
            // are already the kept ones.
            if (other.x == position.x && other.y == position.y && other.z == position.z &&
                (!skinned || weld::SameSkin(influences[i], influences[(size_t)l])))
            {
                match = l;
                break;
            }
        }
        if (match != -1)
        {
            remap[i] = (unsigned short)match;
            continue;
        }
        remap[i] = (unsigned short)unique;
        // unique never passes i, so writing in place cannot overwrite a vertex that is still to be
        // read.
        vertices[unique] = position;
        if (skinned)
            influences[unique] = influences[i];
        links[unique] = heads[bucket];
        heads[bucket] = (int)unique;
        ++unique;
    }

    if (unique >= n)
        return false;
    vertices.resize_uninitialized(unique);
    if (skinned)
        influences.resize_uninitialized(unique);
    // For vertices A, B, A, C the remap is 0, 1, 0, 2, so indices 0, 1, 2, 3 become 0, 1, 0, 2
    // over the kept A, B, C.
    for (size_t k = 0; k < indices.size(); ++k)
        indices[k] = remap[indices[k]];
    return true;
}

bool WeldVertexArray(dynamic_array<Vector3f>& vertices, dynamic_array<unsigned short>& indices,
                     dynamic_array<unsigned short>& remap)
{
    // An empty influence array turns the skin comparison off, so position alone decides.
    dynamic_array<BoneInfluence> noInfluences(kMemDynamicArray);
    return WeldVertexArray(vertices, noInfluences, indices, remap);
}
