// Rebuilding a canvas's batch meshes: 2,000 overlapping quads in 8 materials through the depth sort, the batch cuts
// and the mesh writes, against filling one mesh with the same vertices and indices (resize, copy, bounds) in the
// same run; the ratio of the two is reported.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/UI/BatchGenerator.h"
#include "Runtime/UI/BatchMeshChannels.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
// Four vertices each make 8,000, so the highest index is 7,999. The 16-bit indices used below
// would wrap beyond 16,384 quads.
const int kCanvasBenchQuads = 2000;
const int kCanvasBenchMaterials = 8;

// Safe to call at the start of each benchmark run, as only the first call does the work. The
// memory manager comes first, and classes are registered before they are initialised.
void CanvasBenchInitializeOnce()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    if (!GetMemoryManager().IsActive())
        MemoryManager::StaticInitialize();
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    RegisterAllClasses();
    Object::InitializeAllClasses();
    Korva::GameObject::InitializeMessageIdentifiers();
    Object::CallInitializeClass();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    ManagerContextInitializeClasses();
}

// The plain fill: the same vertex count with the six channels, positions copied, one index list, bounds.
void CanvasBenchFillOneMesh(Mesh& mesh, const std::vector<UI::UIVertex>& vertices, const std::vector<uint16_t>& indices)
{
    mesh.ResizeVertices((uint32_t)vertices.size(), 0x9F);
    mesh.SetSubMeshCount(1, false);
    // Taken after the resize, so that the channels refer to storage of the new size.
    const UI::BatchMeshChannels channels(mesh);
    MinMaxAABB box;
    for (size_t i = 0; i < vertices.size(); ++i)
    {
        channels.positions[i] = vertices[i].position;
        channels.normals[i] = vertices[i].normal;
        channels.colors[i] = vertices[i].color;
        channels.uv0[i] = vertices[i].uv0;
        channels.uv1[i] = vertices[i].uv1;
        channels.tangents[i] = vertices[i].tangent;
        // The bounds are gathered in the copying loop. The index call below is told not to update
        // them, and SetBounds then supplies this box.
        box.Encapsulate(vertices[i].position);
    }
    mesh.SetIndicesComplex(indices.data(), (uint32_t)indices.size(), 0, kPrimitiveTriangles,
                           kIndicesAre16Bit | kIndicesDontUpdateBounds);
    mesh.SetBounds(AABB(box));
    mesh.SetChannelsDirty(0x9F, true);
}

void BM_CanvasBatchOutputRatio(benchmark::State& state)
{
    CanvasBenchInitializeOnce();
    // The fixed seed gives the same layout on each call, so runs can be compared.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(0.0f, 600.0f);
    // Quads average 42 by 42, so 2,000 of them cover about 3.5 million square units, while their
    // origins lie within 360,000. Heavy overlap gives the depth sort real work.
    std::uniform_real_distribution<float> size(4.0f, 80.0f);
    // Sized once up front because the items keep raw pointers into it; growing it later would
    // leave them dangling.
    std::vector<UI::UIVertex> vertices((size_t)kCanvasBenchQuads * 4);
    std::vector<UI::UIInstruction> items((size_t)kCanvasBenchQuads);
    std::vector<uint16_t> indices;
    for (int q = 0; q < kCanvasBenchQuads; ++q)
    {
        const float x = place(random), y = place(random), w = size(random), h = size(random);
        const Vector3f corners[] = {Vector3f(x, y, 0), Vector3f(x, y + h, 0), Vector3f(x + w, y + h, 0),
                                    Vector3f(x + w, y, 0)};
        for (int c = 0; c < 4; ++c)
        {
            UI::UIVertex& v = vertices[(size_t)q * 4 + c];
            v = UI::UIVertex();
            v.position = corners[c];
            v.normal = Vector3f(0, 0, -1);
            v.color = ColorRGBA32(255, 255, 255, 255);
            v.tangent = Vector4f(1, 0, 0, -1);
        }
        UI::UIInstruction& item = items[(size_t)q];
        item.vertices = &vertices[(size_t)q * 4];
        item.vertexCount = 4;
        // IDs run from 1 to 8 and repeat: quad 7 gets 8 and quad 8 gets 1. Neighbours in sort
        // order therefore differ in material.
        item.material.SetInstanceID(1 + q % kCanvasBenchMaterials);
        item.sortIndex = q;
        item.canvasRect = Rectf(x, y, w, h);
        item.transform = Matrix4x4f::identity;
        // Quad 1 starts at vertex 4 and adds the indices 4, 5, 6, 6, 7, 4: two triangles sharing
        // the diagonal from its first to its third corner.
        const uint16_t v0 = (uint16_t)(q * 4);
        const uint16_t quad[6] = {v0, (uint16_t)(v0 + 1), (uint16_t)(v0 + 2), (uint16_t)(v0 + 2), (uint16_t)(v0 + 3), v0};
        indices.insert(indices.end(), quad, quad + 6);
    }
    // The mesh and the output map outlive the iterations, so later passes work on objects that
    // already exist.
    Mesh* plain = CreateObjectFromCode<Mesh>();
    UI::BatchOutputMap outputs;
    double batchSeconds = 0.0;
    double fillSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        UI::CreateBatchOutput(items.data(), (unsigned)items.size(), 1.0f, outputs);
        const auto middle = std::chrono::steady_clock::now();
        CanvasBenchFillOneMesh(*plain, vertices, indices);
        const auto end = std::chrono::steady_clock::now();
        batchSeconds += std::chrono::duration<double>(middle - start).count();
        fillSeconds += std::chrono::duration<double>(end - middle).count();
    }
    // Averages per iteration in microseconds, while the ratio below divides the totals and falls
    // back to 0 if no fill time was measured.
    state.counters["batch_us"] = benchmark::Counter(batchSeconds * 1e6 / (double)state.iterations());
    state.counters["fill_us"] = benchmark::Counter(fillSeconds * 1e6 / (double)state.iterations());
    state.counters["ratio"] = benchmark::Counter(fillSeconds > 0.0 ? batchSeconds / fillSeconds : 0.0);
    // Released once per call, after the loop, because each call of this function creates its own
    // mesh and outputs.
    UI::DestroyBatchOutput(outputs);
    DestroySingleObject(plain);
}
BENCHMARK(BM_CanvasBatchOutputRatio)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_MAIN();
