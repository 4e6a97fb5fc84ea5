#pragma once

// A mesh's blend shapes: named channels of frames, each frame a run of sparse per-vertex offsets, and their
// application to a copy of the mesh's vertices before skinning.
#include <cstdint>
#include <vector>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/ConstantString.h"
#include "Runtime/Utilities/ConstantStringSerialization.h"
#include "Runtime/Utilities/dynamic_array.h"

struct BlendShapeVertex
{
    Vector3f vertex;  // position offset
    Vector3f normal;  // normal offset
    Vector3f tangent; // tangent offset, x, y, z only
    uint32_t index = 0; // the mesh vertex it moves

    static const char* GetTypeString() { return "BlendShapeVertex"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(vertex, "vertex");
        transfer.Transfer(normal, "normal");
        transfer.Transfer(tangent, "tangent");
        transfer.Transfer(index, "index");
    }
};

// One frame.
struct BlendShape
{
    uint32_t firstVertex = 0; // first entry in BlendShapeData::vertices
    uint32_t vertexCount = 0;
    bool hasNormals = false;
    bool hasTangents = false;

    static const char* GetTypeString() { return "MeshBlendShape"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(firstVertex, "firstVertex");
        transfer.Transfer(vertexCount, "vertexCount");
        transfer.Transfer(hasNormals, "hasNormals");
        transfer.Transfer(hasTangents, "hasTangents");
        transfer.Align();
    }
};

struct BlendShapeChannel
{
    ConstantString name;
    uint32_t nameHash = 0;
    int frameIndex = 0; // the channel's first frame in BlendShapeData::shapes
    int frameCount = 0;

    static const char* GetTypeString() { return "MeshBlendShapeChannel"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferConstantString(name, "name", kNoTransferFlags, kMemString, transfer);
        transfer.Transfer(nameHash, "nameHash");
        transfer.Transfer(frameIndex, "frameIndex");
        transfer.Transfer(frameCount, "frameCount");
    }
};

struct BlendShapeData
{
    dynamic_array<BlendShapeVertex> vertices;
    dynamic_array<BlendShape> shapes;
    std::vector<BlendShapeChannel, stl_allocator<BlendShapeChannel> > channels;
    dynamic_array<float> fullWeights; // per frame: the channel weight at which the frame applies fully

    static const char* GetTypeString() { return "BlendShapeData"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(vertices, "vertices");
        transfer.Transfer(shapes, "shapes");
        transfer.Transfer(channels, "channels");
        transfer.Transfer(fullWeights, "fullWeights");
    }
};

struct SkinMeshInfo;

// Index of the first channel named exactly name, or -1.
int GetChannelIndex(const BlendShapeData& data, const char* name);
void ClearBlendShapes(BlendShapeData& data);
// Copies the record's source vertices into destination and adds every active channel at its weight.
void ApplyBlendShapes(SkinMeshInfo& info, uint8_t* destination);
// Adds one frame at weight (clamped to 1; nothing at 0.0001 or less). Entries whose vertex lies past the record's
// vertex count are skipped.
void ApplyBlendShape(const BlendShape& shape, const BlendShapeVertex* vertices, float weight,
                     const SkinMeshInfo& info, uint8_t* destination);
