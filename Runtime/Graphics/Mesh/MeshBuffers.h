#pragma once

// The device buffers one draw of a mesh reads.
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/VertexData.h"

class IndexBuffer;
class VertexDeclaration;

struct MeshBuffers
{
    IndexBuffer* indexBuffer = nullptr;
    int streamCount = 0;
    VertexStreamSource vertexStreams[kMaxVertexStreams];
    VertexDeclaration* vertexDecl = nullptr;
};
