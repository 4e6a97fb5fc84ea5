/*
 * Deforms a copy of a mesh's vertices by weighted, sparse offsets. ApplyBlendShapes copies the
 * source vertices into the destination, then picks for each active channel the one frame, or the
 * two neighbouring frames, that its weight falls on. ApplyBlendShape adds a frame's offsets in
 * place, so the copy has to come first and the effects of several channels sum up. Both work on
 * the input layout of the SkinMeshInfo record: its stride and its normal and tangent offsets.
 */
#include "Runtime/Graphics/Mesh/MeshBlendShape.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Graphics/Mesh/MeshSkinning.h"

namespace
{
const float kBlendShapeEpsilon = 0.0001f;

// Returns a reference into the raw vertex bytes, so += on it writes straight to the destination.
inline Vector3f& BlendShapeVectorAt(uint8_t* vertex, int offset)
{
    return *reinterpret_cast<Vector3f*>(vertex + offset);
}
}

// Compares the text and leaves nameHash aside; name must not be null.
int GetChannelIndex(const BlendShapeData& data, const char* name)
{
    for (size_t i = 0; i < data.channels.size(); ++i)
        if (std::strcmp(data.channels[i].name.c_str(), name) == 0)
            return (int)i;
    return -1;
}

// All four arrays go together: channels hold ranges into shapes and fullWeights, and shapes hold
// ranges into vertices.
void ClearBlendShapes(BlendShapeData& data)
{
    data.vertices.clear();
    data.shapes.clear();
    data.channels.clear();
    data.fullWeights.clear();
}

void ApplyBlendShape(const BlendShape& shape, const BlendShapeVertex* vertices, float weight,
                     const SkinMeshInfo& info, uint8_t* destination)
{
    if (weight <= kBlendShapeEpsilon)
        return;
    if (weight > 1.0f)
        weight = 1.0f;
    // A frame whose entries lie outside the entry array (changed after loading) moves nothing.
    if (info.blendshapes == nullptr ||
        (uint64_t)shape.firstVertex + shape.vertexCount > (uint64_t)info.blendshapes->vertices.size())
        return;

    // Formed only after the range check, so the pointer stays inside the entry array.
    const BlendShapeVertex* entries = vertices + shape.firstVertex;
    const uint32_t vertexCount = (uint32_t)info.vertexCount;
    const int stride = info.inStride;
    // An entry may name a vertex the mesh no longer has (the mesh was cut after loading).
    if (info.skinNormals && shape.hasNormals && info.skinTangents && shape.hasTangents)
    {
        for (uint32_t i = 0; i < shape.vertexCount; ++i)
        {
            const BlendShapeVertex& entry = entries[i];
            if (entry.index >= vertexCount)
                continue;
            // With a stride of 32, entry index 100 lands at byte 3200.
            uint8_t* vertex = destination + (size_t)stride * entry.index;
            BlendShapeVectorAt(vertex, 0) += entry.vertex * weight;
            BlendShapeVectorAt(vertex, info.normalOffset) += entry.normal * weight;
            BlendShapeVectorAt(vertex, info.tangentOffset) += entry.tangent * weight;
        }
    }
    else if (info.skinNormals && shape.hasNormals)
    {
        for (uint32_t i = 0; i < shape.vertexCount; ++i)
        {
            const BlendShapeVertex& entry = entries[i];
            if (entry.index >= vertexCount)
                continue;
            uint8_t* vertex = destination + (size_t)stride * entry.index;
            BlendShapeVectorAt(vertex, 0) += entry.vertex * weight;
            BlendShapeVectorAt(vertex, info.normalOffset) += entry.normal * weight;
        }
    }
    else
    {
        for (uint32_t i = 0; i < shape.vertexCount; ++i)
        {
            const BlendShapeVertex& entry = entries[i];
            if (entry.index >= vertexCount)
                continue;
            BlendShapeVectorAt(destination + (size_t)stride * entry.index, 0) += entry.vertex * weight;
        }
    }
}

void ApplyBlendShapes(SkinMeshInfo& info, uint8_t* destination)
{
    std::memcpy(destination, info.inVertices, (size_t)info.inStride * info.vertexCount);
    const BlendShapeData& data = *info.blendshapes;
    const BlendShapeVertex* vertices = data.vertices.data();
    // The weight array and the channel list may differ in length; the shorter one decides.
    const int channelCount = std::min<int>(info.blendshapeCount, (int)data.channels.size());
    for (int i = 0; i < channelCount; ++i)
    {
        const float w = info.blendshapeWeights[i];
        // Written as a negated comparison so that a NaN weight is skipped as well.
        if (!(w > kBlendShapeEpsilon))
            continue;
        const BlendShapeChannel& channel = data.channels[(size_t)i];
        const int first = channel.frameIndex;
        const int end = first + channel.frameCount;
        if (channel.frameCount <= 0 || first < 0 || end > (int)data.shapes.size() ||
            end > (int)data.fullWeights.size())
            continue;
        const float firstWeight = data.fullWeights[(size_t)first];
        // Below the first full weight the frame fades in from nothing: full weight 50 at w 25
        // gives 0.5. A one-frame channel at w 80 gives 1.6, which ApplyBlendShape clamps to 1.
        if (w < firstWeight || channel.frameCount == 1)
        {
            ApplyBlendShape(data.shapes[(size_t)first], vertices, w / firstWeight, info, destination);
            continue;
        }
        // Expects ascending full weights. With 30, 60, 100 and w 75 this stops at 60; t is 15 / 40
        // = 0.375, so the frames get 0.625 and 0.375.
        int lower = first;
        while (lower + 1 < end && data.fullWeights[(size_t)lower + 1] < w)
            ++lower;
        if (lower + 1 == end)
        {
            // Past the last frame's full weight: the last frame at full weight, as a one-frame channel clamps.
            ApplyBlendShape(data.shapes[(size_t)lower], vertices, 1.0f, info, destination);
            continue;
        }
        const float lowerWeight = data.fullWeights[(size_t)lower];
        const float upperWeight = data.fullWeights[(size_t)lower + 1];
        // Two frames of one full weight: the weight has reached the upper one.
        const float t = upperWeight > lowerWeight ? (w - lowerWeight) / (upperWeight - lowerWeight) : 1.0f;
        ApplyBlendShape(data.shapes[(size_t)lower], vertices, 1.0f - t, info, destination);
        ApplyBlendShape(data.shapes[(size_t)lower + 1], vertices, t, info, destination);
    }
}
