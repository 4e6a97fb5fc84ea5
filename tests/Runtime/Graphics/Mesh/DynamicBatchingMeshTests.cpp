/*
 * Checks which meshes qualify for dynamic batching and how vertices read from a mesh's own buffers
 * come out transformed. Both tests build their meshes through the fixture's NewMesh, which lists
 * them so TearDown can destroy them. The first tries the batching decision with chosen channel
 * masks and vertex counts; the second fetches the mesh's layout as a VertexBufferData and runs
 * TransformVertices on it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshBuffers.h"
#include "Runtime/Graphics/Mesh/TransformVertex.h"
#include "Runtime/Math/Matrix4x4.h"
#include "MeshTestSupport.h"

namespace
{
class DynamicBatchingMeshTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeMeshTestClasses(); }
    void TearDown() override
    {
        for (Mesh* mesh : m_Meshes)
            DestroySingleObject(mesh);
    }
    Mesh* NewMesh(uint32_t vertexCount, bool withIndices)
    {
        Mesh* mesh = NewTestMesh();
        std::vector<Vector3f> positions(vertexCount, Vector3f(1, 2, 3));
        mesh->SetVertices(positions.data(), positions.size());
        if (withIndices)
        {
            // The one triangle uses vertices 0 to 2, so an indexed mesh needs a vertexCount of at
            // least 3.
            const uint16_t indices[3] = { 0, 1, 2 };
            EXPECT_TRUE(mesh->SetIndices(indices, 3, 0, kPrimitiveTriangles));
        }
        m_Meshes.push_back(mesh);
        return mesh;
    }
    std::vector<Mesh*> m_Meshes;
};

TEST_F(DynamicBatchingMeshTest, CanUseDynamicBatchingByVerticesAndChannels)
{
    Mesh* mesh = NewMesh(301, true);
    Mesh* noIndices = NewMesh(3, false);
    const uint32_t twoChannels = 0x03, fiveChannels = 0x1F;
    struct Case
    {
        const Mesh* mesh;
        // Attributes are vertices times the set bits in mask: 0x1F has five, so 180 vertices give
        // 900. The 301 case has only 301 attributes, so the vertex limit alone rejects it.
        uint32_t mask, vertices;
        bool expected;
    } cases[] = {
        { mesh, twoChannels, 300, true },    // 600 attributes
        { mesh, 0x07, 300, true },           // 900: at the limit
        { mesh, fiveChannels, 300, false },  // 1,500
        { mesh, fiveChannels, 180, true },   // 900
        { mesh, 0x01, 301, false },          // never above 300 vertices
        { noIndices, 0x01, 3, false },       // no index data
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanUseDynamicBatching(*c.mesh, c.mask, c.vertices), c.expected)
            << c.mask << " x " << c.vertices;
}

TEST_F(DynamicBatchingMeshTest, MeshVertexDataFeedsTheLoopsWithItsOwnLayout)
{
    Mesh* mesh = NewMesh(3, true);
    const Vector3f normals[3] = { Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0) };
    mesh->SetNormals(normals, 3);
    const Vector2f uvs[3] = { Vector2f(0.5f, 0.25f), Vector2f(1, 0), Vector2f(0, 1) };
    mesh->SetUv(0, uvs, 3);
    VertexBufferData data;
    mesh->GetVertexBufferData(data);

    Matrix4x4f m = Matrix4x4f::identity;
    // Scales x by 2, and the next line moves it by 1, so x = 1 becomes 2 * 1 + 1 = 3 while y stays
    // 2.
    m[0] = 2.0f;
    m[12] = 1.0f;
    // Position, normal, uv0: 32 bytes a vertex.
    float out[8 * 3 + 1];
    // A guard value just past the 3 * 8 = 24 floats of output; it changes if the transform
    // overruns.
    out[24] = 99.0f;
    EXPECT_EQ(TransformVertices(out, m, data, 0, 3, 0x0B, 0), 3u);
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_EQ(out[4], 1.0f);
    EXPECT_EQ(out[6], 0.5f);
    EXPECT_EQ(out[7], 0.25f);
    EXPECT_EQ(out[8 + 6], 1.0f);
    EXPECT_EQ(out[24], 99.0f);
}
}
