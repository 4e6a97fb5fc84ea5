// The stored form of a mesh: raw or compressed vertex storage, both byte orders, older layouts, and the checks
// that keep stored counts and ranges from reaching past the mesh's data.
#include <string>

#include "Runtime/Graphics/Mesh/MeshSerialize.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_OBJECT_SERIALIZE(Mesh)

dynamic_array<Matrix4x4f>& Mesh::GetBindPoseForWriting()
{
    // The caller will write through the reference, so the data must not be shared with another
    // mesh by then.
    UnshareMeshData();
    return m_SharedData->m_Skinning.m_BindPose;
}

// Reports the reason and resets geometry, skin and blend shapes together, so that no range is left
// pointing into data that is gone.
void Mesh::MakeEmptyAfterBadData(const char* reason)
{
    const std::string message = std::string("Mesh '") + GetName() + "' has corrupt data (" + reason + "); it is left empty";
    ErrorString(message.c_str());
    UnshareMeshData();
    VertexData empty;
    // The old vertex data moves into the local and goes away with it.
    m_SharedData->m_VertexData.Swap(empty);
    m_SharedData->m_IndexBuffer.clear();
    m_SharedData->m_Skinning.m_Skin.clear();
    // One default sub-mesh remains, so the list is not empty afterwards.
    m_SubMeshes.assign(1, SubMesh());
    ClearBlendShapes(m_Shapes);
    m_LocalAABB = AABB::zero;
    m_VerticesDirty = true;
    m_IndicesDirty = true;
    ClearSkinCache();
}

// Run at the end of a read. Each failed check returns at once, which it must:
// MakeEmptyAfterBadData clears the very arrays being looped over here.
bool Mesh::CheckLoadedData()
{
    const uint32_t vertexCount = GetVertexCount();
    const IndexContainer& indexBytes = m_SharedData->m_IndexBuffer;
    if (indexBytes.size() % 2 != 0)
    {
        MakeEmptyAfterBadData("odd index byte count");
        return false;
    }
    for (const SubMesh& subMesh : m_SubMeshes)
    {
        // Widened to 64 bits so that huge stored values cannot wrap round to a small sum and pass.
        if ((uint64_t)subMesh.firstByte + (uint64_t)subMesh.indexCount * 2 > indexBytes.size())
        {
            MakeEmptyAfterBadData("sub-mesh outside the index buffer");
            return false;
        }
        if ((uint64_t)subMesh.firstVertex + subMesh.vertexCount > vertexCount)
        {
            MakeEmptyAfterBadData("sub-mesh vertex range outside the vertices");
            return false;
        }
        if ((int)subMesh.topology < 0 || (int)subMesh.topology > 5)
        {
            MakeEmptyAfterBadData("unknown sub-mesh topology");
            return false;
        }
    }
    const uint16_t* indices = reinterpret_cast<const uint16_t*>(indexBytes.data());
    // Tests all indices in the buffer, including those that no sub-mesh covers.
    for (size_t i = 0; i < indexBytes.size() / 2; ++i)
        if (indices[i] >= vertexCount)
        {
            MakeEmptyAfterBadData("index beyond the vertices");
            return false;
        }
    const size_t skinCount = m_SharedData->m_Skinning.m_Skin.size();
    // A mesh without skin is valid; otherwise there must be exactly one entry per vertex.
    if (skinCount != 0 && skinCount != vertexCount)
    {
        MakeEmptyAfterBadData("skin does not match the vertices");
        return false;
    }
    for (const BlendShapeVertex& entry : m_Shapes.vertices)
        if (entry.index >= vertexCount)
        {
            MakeEmptyAfterBadData("blend shape entry beyond the vertices");
            return false;
        }
    for (const BlendShape& shape : m_Shapes.shapes)
        if ((uint64_t)shape.firstVertex + shape.vertexCount > m_Shapes.vertices.size())
        {
            MakeEmptyAfterBadData("blend shape frame outside its entries");
            return false;
        }
    for (const BlendShapeChannel& channel : m_Shapes.channels)
        if (channel.frameIndex < 0 || channel.frameCount < 0 ||
            (uint64_t)channel.frameIndex + (uint64_t)channel.frameCount > m_Shapes.shapes.size())
        {
            MakeEmptyAfterBadData("blend shape channel outside its frames");
            return false;
        }
    return true;
}
