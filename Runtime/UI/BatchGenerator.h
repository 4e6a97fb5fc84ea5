#pragma once

// Turns the depth-sorted draw items of a canvas into batches (runs of one material and texture, each nested canvas
// on its own) and writes them into meshes: one output per mesh of at most 65535 vertices, one sub-mesh, material
// and optional texture block per batch.
#include <map>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/UI/CanvasData.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;
class MaterialPropertyBlock;

namespace UI
{
struct BatchInstructions
{
    int32_t vertexCount = 0;
    const UIInstruction* firstItem = nullptr;
    int32_t itemCount = 0;
    bool isBatch = false; // false for a nested canvas's placeholder
};

struct BatchOutput
{
    dynamic_array<PPtr<Korva::Material> > materials;
    dynamic_array<MaterialPropertyBlock*> propertyBlocks;
    Mesh* mesh = nullptr;
    dynamic_array<bool> nestedFlags;

    size_t GetBatchCount() const { return materials.size(); }
    // Centre and extents of the mesh's bounds; the zero box without a mesh.
    AABB GetMeshBounds() const;
};

typedef std::map<unsigned, BatchOutput> BatchOutputMap;

// Vertices one output (one mesh with 16-bit indices) can hold.
const int kMaxCanvasBatchVertices = 65535;

void CreateBatchOutput(const UIInstruction* items, unsigned count, float canvasAlpha, BatchOutputMap& outputs);
void PrepareBatches(const UIInstruction* first, const UIInstruction* last, dynamic_array<BatchInstructions>& batches);
// The batch starting at first.
void PrepareBatchData(const UIInstruction* first, const UIInstruction* last, BatchInstructions& batch);
void GenerateInternalBatch(BatchInstructions* batches, BatchOutput& output, unsigned batchCount, float canvasAlpha);
void AllocateMesh(BatchOutput& output);
// Frees each output's mesh and property blocks and empties its lists; the map entries stay.
void DestroyBatchOutput(BatchOutputMap& outputs);
}
