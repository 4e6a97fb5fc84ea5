#include "Runtime/Graphics/Mesh/MeshUtility.h"

#include <cmath>

#include "Runtime/Geometry/Striper.h"

void CalculateNormals(StrideIterator<Vector3f> positions, const uint32_t* indices, int vertexCount,
                      int triangleCount, StrideIterator<Vector3f> normals)
{
    for (int i = 0; i < vertexCount; ++i)
        normals[(size_t)i] = Vector3f(0.0f, 0.0f, 0.0f);

    for (int t = 0; t < triangleCount; ++t)
    {
        const uint32_t i0 = indices[t * 3], i1 = indices[t * 3 + 1], i2 = indices[t * 3 + 2];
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
        if (sqrLength != 0.0f)
            n *= 1.0f / std::sqrt(sqrLength);
    }
}

bool Stripify(const uint32_t* indices, int indexCount, dynamic_array<uint32_t>& out)
{
    out.clear();
    if (indexCount <= 0 || indices == nullptr)
        return false;

    STRIPERCREATE create;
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
