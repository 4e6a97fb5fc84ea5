/*
 * Builds meshes with the data builder, writes them to a file in a temporary folder and reads them
 * back to check what survives the trip. One path goes through the built-in resource manager and
 * looks shapes up by name; the other reads stored objects directly and wakes them on a recording
 * graphics device. The order matters in both: objects are configured before the file is written,
 * the device is installed before meshes are woken, and loaded meshes are destroyed before the
 * device is withdrawn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/CompressedMesh.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "fakes/RecordingGfxDevice.h"

#include "BuiltDataTestSupport.h"

namespace
{
// Compared for equality below, so a mesh with an extra channel, such as colour, fails just as one
// lacking normals does.
const uint32_t kNormalAndUV = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) |
                              (1u << kShaderChannelTexCoord0);

std::vector<Vector3f> Positions(const Mesh& mesh)
{
    // Sized before the call because ExtractVertexArray writes through a bare pointer and can't
    // grow the vector.
    std::vector<Vector3f> out(mesh.GetVertexCount());
    mesh.ExtractVertexArray(out.data());
    return out;
}

class MeshData : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
    }
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so this has to be a writable array and not a
        // pointer to a literal. The result points into this local array, hence the copy into
        // m_Folder.
        char name[] = "/tmp/korva_mesh_data_XXXXXX";
        const char* made = mkdtemp(name);
        ASSERT_NE(made, nullptr);
        m_Folder = made;
    }
    void TearDown() override { builttest::RemoveFolder(m_Folder); }

    std::string m_Folder;
};

TEST_F(MeshData, BuiltinMeshRowsHoldUnitShapes)
{
    const std::string file = m_Folder + "/" + kBuiltinResourcesFileName;
    {
        // The builder and its objects are gone before anything is loaded, so the meshes checked
        // below come from the file and not from memory.
        DataBuilder builder;
        BuildBuiltinResources(builder.AddFile(kBuiltinResourcesFileName));
        ASSERT_TRUE(builder.WriteFiles(m_Folder));
        builder.DestroyObjects();
    }
    GetPersistentManager().SetPathRemap("library/korva default resources", file.c_str());
    {
        // The inner scope ends the manager's life before its stream is unloaded.
        BuiltinResourceManager manager;
        manager.InitializeResources();
        Mesh* cube = static_cast<Mesh*>(manager.GetResource(ClassID(Mesh), "Cube.fbx"));
        ASSERT_NE(cube, nullptr);
        // Six faces with four corners each: a cube corner needs a separate vertex per face because
        // the three normals differ.
        EXPECT_EQ(cube->GetVertexCount(), 24u);
        // Size in bytes, not indices: 12 triangles * 3 indices * 2 bytes = 72.
        EXPECT_EQ(cube->GetIndexBuffer().size(), 72u);
        EXPECT_EQ(cube->GetAvailableChannels(), kNormalAndUV);
        // The extent is half the size, so 0.5 on each axis means a cube with sides of 1.
        EXPECT_EQ(cube->GetLocalAABB().GetExtent(), Vector3f(0.5f, 0.5f, 0.5f));

        const char* names[] = {"Sphere.fbx", "Cylinder.fbx", "Plane.fbx", "Capsule.fbx", "New-Cylinder.fbx",
                               "New-Sphere.fbx", "New-Capsule.fbx", "New-Plane.fbx", "Quad.fbx", "icosphere.fbx",
                               "icosahedron.fbx", "pyramid.fbx"};
        for (const char* name : names)
        {
            SCOPED_TRACE(name);
            Mesh* mesh = static_cast<Mesh*>(manager.GetResource(ClassID(Mesh), name));
            ASSERT_NE(mesh, nullptr);
            EXPECT_GT(mesh->GetVertexCount(), 2u);
            EXPECT_EQ(mesh->GetAvailableChannels(), kNormalAndUV);
            Mesh::TemporaryIndexContainer triangles(kMemTempAlloc);
            mesh->GetTriangles(triangles);
            EXPECT_EQ(triangles.size() % 3, 0u);
            // Zero is also divisible by 3, so the check above would accept an empty list without
            // this one.
            EXPECT_GT(triangles.size(), 0u);
        }
    }
    GetPersistentManager().UnloadStream("Library/korva default resources", false);
}

// A raw, a compressed and a non-readable mesh in one data file, read back and woken on a device.
TEST_F(MeshData, StoredMeshesLoadAndUpload)
{
    // This builder lives to the end of the test, since the raw source mesh is still read after
    // WriteFiles.
    DataBuilder builder;
    BuiltFile& file = builder.AddFile("meshData");
    Mesh* raw = static_cast<Mesh*>(file.Produce(ClassID(Mesh)));
    Mesh* compressed = static_cast<Mesh*>(file.Produce(ClassID(Mesh)));
    Mesh* hidden = static_cast<Mesh*>(file.Produce(ClassID(Mesh)));
    ASSERT_NE(raw, nullptr);
    const char* names[] = {"Raw", "Compressed", "Hidden"};
    // The order of production is relied on after loading: index 0 is the raw mesh, 1 the
    // compressed one and 2 the non-readable one.
    Mesh* written[] = {raw, compressed, hidden};
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(GenerateBuiltinMesh(*written[i], "Cube.fbx"));
        written[i]->SetName(names[i]);
    }
    compressed->SetMeshCompression(2);
    hidden->SetIsReadable(false);
    ASSERT_TRUE(builder.WriteFiles(m_Folder));
    const std::vector<Vector3f> cube = Positions(*raw);

    // Installed before the meshes are woken, because waking them creates their buffers on the
    // current device.
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    SetRealGfxDevice(&device);
    std::vector<Mesh*> meshes = builttest::ReadObjectsOfClass<Mesh>(m_Folder + "/meshData", ClassID(Mesh));
    ASSERT_EQ(meshes.size(), 3u);
    for (Mesh* mesh : meshes)
        mesh->AwakeFromLoad(kDidLoadFromDisk);

    EXPECT_EQ(Positions(*meshes[0]), cube);
    // Level 2 stores positions in 16 bits over their range of 1.
    const std::vector<Vector3f> quantized = Positions(*meshes[1]);
    ASSERT_EQ(quantized.size(), cube.size());
    // One step is about 0.0000153. Rounding to the nearest step is off by at most half a step per
    // axis, or 0.87 of a step over three axes, so a whole step is a sufficient bound.
    const float step = 1.0f / 65535.0f;
    for (size_t i = 0; i < cube.size(); ++i)
        EXPECT_LE(Magnitude(quantized[i] - cube[i]), step) << i;
    EXPECT_EQ(meshes[1]->GetMeshCompression(), 2);
    EXPECT_EQ(meshes[1]->GetIndexBuffer().size(), 72u);

    // The non-readable mesh has dropped its vertex and index data in memory, yet the loop below
    // still finds its buffers on the device.
    EXPECT_EQ(meshes[2]->GetVertexData().GetDataPtr(), nullptr);
    EXPECT_TRUE(meshes[2]->GetIndexBuffer().empty());
    for (Mesh* mesh : meshes)
    {
        MeshBuffers buffers;
        EXPECT_TRUE(mesh->GetMeshBuffers(buffers, kNormalAndUV)) << mesh->GetName();
        EXPECT_NE(buffers.indexBuffer, nullptr);
        EXPECT_EQ(RecordingGfxDevice::BufferBytes(buffers.indexBuffer).size(), 72u);
        EXPECT_NE(mesh->GetMeshID(), 0u);
    }

    // Destroyed while the device is still installed, as the meshes own buffers on it. The pointers
    // are cleared next, before the local device goes out of scope.
    for (Mesh* mesh : meshes)
        DestroySingleObject(mesh);
    SetRealGfxDevice(nullptr);
    SetGfxDevice(nullptr);
    builder.DestroyObjects();
}
}
