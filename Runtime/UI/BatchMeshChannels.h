#pragma once

// Iterators over the six channels of a canvas batch mesh (position, normal, colour, both texture coordinates and
// tangent, in the UI vertex's order), for a mesh resized with them.
#include "Runtime/Graphics/Mesh/Mesh.h"

namespace UI
{
struct BatchMeshChannels
{
    explicit BatchMeshChannels(const Mesh& mesh)
        : positions(mesh.GetChannelBegin<Vector3f>(kShaderChannelVertex, kChannelFormatFloat, 3)),
          normals(mesh.GetChannelBegin<Vector3f>(kShaderChannelNormal, kChannelFormatFloat, 3)),
          colors(mesh.GetChannelBegin<ColorRGBA32>(kShaderChannelColor, kChannelFormatColor, 4)),
          uv0(mesh.GetChannelBegin<Vector2f>(kShaderChannelTexCoord0, kChannelFormatFloat, 2)),
          uv1(mesh.GetChannelBegin<Vector2f>(kShaderChannelTexCoord1, kChannelFormatFloat, 2)),
          tangents(mesh.GetChannelBegin<Vector4f>(kShaderChannelTangent, kChannelFormatFloat, 4))
    {
    }

    StrideIterator<Vector3f> positions;
    StrideIterator<Vector3f> normals;
    StrideIterator<ColorRGBA32> colors;
    StrideIterator<Vector2f> uv0;
    StrideIterator<Vector2f> uv1;
    StrideIterator<Vector4f> tangents;
};
}
