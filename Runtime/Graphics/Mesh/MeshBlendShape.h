#pragma once

// A mesh's blend shapes: named channels of frames, each frame a run of sparse per-vertex offsets.
// Stand-in: the data model and ClearBlendShapes; applying shapes to vertices comes later.
#include <cstdint>
#include <vector>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/ConstantString.h"
#include "Runtime/Utilities/dynamic_array.h"

struct BlendShapeVertex
{
    Vector3f vertex;  // position offset
    Vector3f normal;  // normal offset
    Vector3f tangent; // tangent offset, x, y, z only
    uint32_t index = 0; // the mesh vertex it moves
};

// One frame.
struct BlendShape
{
    uint32_t firstVertex = 0; // first entry in BlendShapeData::vertices
    uint32_t vertexCount = 0;
    bool hasNormals = false;
    bool hasTangents = false;
};

struct BlendShapeChannel
{
    ConstantString name;
    uint32_t nameHash = 0;
    int frameIndex = 0; // the channel's first frame in BlendShapeData::shapes
    int frameCount = 0;
};

struct BlendShapeData
{
    dynamic_array<BlendShapeVertex> vertices;
    dynamic_array<BlendShape> shapes;
    std::vector<BlendShapeChannel, stl_allocator<BlendShapeChannel> > channels;
    dynamic_array<float> fullWeights; // per frame: the channel weight at which the frame applies fully
};

void ClearBlendShapes(BlendShapeData& data);
