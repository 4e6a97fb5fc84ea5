// Fuzz target: reads the input as a stored mesh, raw or compressed (first byte: byte order), wakes it (upload to a
// null device) and reads its vertices and triangles back. A mesh whose stored data reaches outside itself is
// reported and left empty; a kept one has every sub-mesh inside its index buffer and every index inside its
// vertices.
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "fuzz/EngineFuzzSupport.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/StoredObjectFuzzSupport.h"

using fuzzsupport::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartEngineOnNullDevice();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->Reset();
    fuzzsupport::ResetCounts();
    fuzzsupport::ReadStored(*mesh, data, size);

    const uint32_t vertexCount = mesh->GetVertexCount();
    const Mesh::IndexContainer& indexBytes = mesh->GetIndexBuffer();
    Check(indexBytes.size() % 2 == 0, "a kept index buffer has an odd size");
    const uint16_t* indices = reinterpret_cast<const uint16_t*>(indexBytes.data());
    for (uint32_t s = 0; s < mesh->GetSubMeshCount(); ++s)
    {
        const SubMesh& subMesh = mesh->GetSubMesh(s);
        Check((uint64_t)subMesh.firstByte + (uint64_t)subMesh.indexCount * 2 <= indexBytes.size(),
              "a kept sub-mesh reaches past the index buffer");
        Check((uint64_t)subMesh.firstVertex + subMesh.vertexCount <= vertexCount,
              "a kept sub-mesh reaches past the vertices");
    }
    for (size_t i = 0; i < indexBytes.size() / 2; ++i)
        Check(indices[i] < vertexCount, "a kept index reaches past the vertices");
    Check(mesh->GetSkin().empty() || mesh->GetSkin().size() == vertexCount, "a kept skin does not match the vertices");

    mesh->AwakeFromLoad(kDefaultAwakeFromLoad);
    std::vector<Vector3f> positions(vertexCount);
    if (vertexCount != 0)
        mesh->ExtractVertexArray(positions.data());
    Mesh::TemporaryIndexContainer triangles;
    mesh->GetTriangles(triangles);
    for (uint32_t index : triangles)
        Check(index < vertexCount, "a triangle index reaches past the vertices");
    mesh->RecalculateBounds();
    DestroySingleObject(mesh);
    return 0;
}
