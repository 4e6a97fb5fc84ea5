/*
 * Checks how a mesh turns its CPU-side vertices, indices and bone weights into GPU buffers, using
 * a recording device that keeps the uploaded bytes and logs the calls instead of drawing. The
 * fixture installs that device and hands every test a four-vertex mesh without indices. Tests then
 * change the mesh, trigger an upload directly or by asking for its buffers, and compare the
 * recorded bytes, call counts and buffer sets with expected values. The device and the graphics
 * caps are process-wide, so the fixture puts them in place before a test and resets them
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "MeshTestSupport.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// One bit per shader channel, the form GetMeshBuffers takes for required channels and the caps use
// for default streams.
const uint32_t kNormalMask = 1u << kShaderChannelNormal;
const uint32_t kColorMask = 1u << kShaderChannelColor;
const uint32_t kUV1Mask = 1u << kShaderChannelTexCoord1;

std::vector<uint16_t> AsIndices(const std::vector<uint8_t>& bytes)
{
    std::vector<uint16_t> out(bytes.size() / 2);
    // Calling memcpy with the null pointers of empty vectors is undefined even for zero bytes. An
    // odd trailing byte is dropped by the division above.
    if (!out.empty())
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Owns the recording device and the meshes listed in m_Meshes. A mesh made without NewMesh has to
// be added to that list by hand, or TearDown will not destroy it.
class MeshUploadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeMeshTestClasses(); }
    void SetUp() override
    {
        m_SavedCaps = gGraphicsCaps;
        // Colour is the one channel with a default stream here; BufferSets relies on normals
        // having none.
        gGraphicsCaps.defaultStreamChannels = kColorMask;
        m_Device = new RecordingGfxDevice();
        SetGfxDevice(m_Device);
        SetRealGfxDevice(m_Device);
        m_Mesh = NewMesh(4);
    }
    void TearDown() override
    {
        // Meshes go first, while the device that created their buffers is still installed. The
        // device is deleted only after both global pointers have let go of it.
        for (Mesh* mesh : m_Meshes)
            DestroySingleObject(mesh);
        SetRealGfxDevice(nullptr);
        SetGfxDevice(nullptr);
        delete m_Device;
        gGraphicsCaps = m_SavedCaps;
    }

    // Places vertices on a grid two wide: 0 at (0,0), 1 at (1,0), 2 at (0,1), 3 at (1,1). Walking
    // round the square is therefore 0, 1, 3, 2, the order the quad test uses. The mesh has
    // positions only and no indices.
    Mesh* NewMesh(uint32_t vertexCount)
    {
        Mesh* mesh = NewTestMesh();
        mesh->SetName("Uploaded");
        std::vector<Vector3f> positions;
        for (uint32_t i = 0; i < vertexCount; ++i)
            positions.push_back(Vector3f((float)(i & 1), (float)(i >> 1), 0.0f));
        mesh->SetVertices(positions.data(), positions.size());
        m_Meshes.push_back(mesh);
        return mesh;
    }
    void SetIndices(Mesh& mesh, std::vector<uint16_t> indices, GfxPrimitiveType topology)
    {
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(mesh.SetIndices(indices.data(), (uint32_t)indices.size(), 0, topology));
    }
    void SetSkin(Mesh& mesh, std::vector<BoneInfluence> skin)
    {
        // Writes straight into the mesh's skin storage, which does not drop results derived from
        // the old skin. Without ClearSkinCache, a later check could still answer for the previous
        // weights and bones.
        dynamic_array<BoneInfluence>& out = mesh.GetSkinForWriting();
        out.assign(skin.data(), skin.data() + skin.size());
        mesh.ClearSkinCache();
    }
    // The flags argument of the last recorded call with that name.
    std::string LastCall(const std::string& name) const
    {
        // Searches backwards for the newest call whose text starts with the name and returns the
        // whole text, so callers look for the ending they expect, such as ", 1)". With no match
        // the result is empty and those searches fail.
        for (auto it = m_Device->Calls().rbegin(); it != m_Device->Calls().rend(); ++it)
            if (it->compare(0, name.size(), name) == 0)
                return *it;
        return std::string();
    }

    GraphicsCaps m_SavedCaps;
    RecordingGfxDevice* m_Device = nullptr;
    Mesh* m_Mesh = nullptr;
    std::vector<Mesh*> m_Meshes;
};

TEST_F(MeshUploadTest, QuadSubMeshUploadsItsTriangleListAndDrawsFromIt)
{
    SetIndices(*m_Mesh, {0, 1, 3, 2}, kPrimitiveQuads);
    m_Mesh->UploadMeshData(false);

    IndexBuffer* indexBuffer = m_Mesh->GetUploadedData().indexBuffer;
    ASSERT_NE(indexBuffer, nullptr);
    const std::vector<uint16_t> uploaded = AsIndices(RecordingGfxDevice::BufferBytes(indexBuffer));
    // The four quad indices come first, followed by the same quad split into triangles 0,1,3 and
    // 0,3,2.
    EXPECT_EQ(uploaded, (std::vector<uint16_t>{0, 1, 3, 2, 0, 1, 3, 0, 3, 2}));
    EXPECT_NE(LastCall("UpdateIndexBuffer").find(", 0)"), std::string::npos) << LastCall("UpdateIndexBuffer");
    // The mesh's own indices stay quads.
    EXPECT_EQ(m_Mesh->GetIndexBuffer().size(), 8u);
    const DrawBuffersRange range = m_Mesh->GetSubMeshDrawBuffersRange(0, false);
    EXPECT_EQ(range.topology, kPrimitiveTriangles);
    // The triangle list starts after four 16-bit indices: 4 * 2 = 8 bytes. It holds two triangles,
    // hence six indices.
    EXPECT_EQ(range.firstIndexByte, 8u);
    EXPECT_EQ(range.indexCount, 6u);
}

TEST_F(MeshUploadTest, PlainIndicesAndStreamsUploadAsTheyAreAndReleaseTheSharedReference)
{
    SetIndices(*m_Mesh, {0, 1, 2, 2, 1, 3}, kPrimitiveTriangles);
    m_Mesh->CreateMesh();

    EXPECT_EQ(AsIndices(RecordingGfxDevice::BufferBytes(m_Mesh->GetUploadedData().indexBuffer)),
              (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_NE(LastCall("UpdateIndexBuffer").find(", 1)"), std::string::npos);
    const UploadedData::Stream& stream = m_Mesh->GetUploadedData().streams[0];
    ASSERT_NE(stream.buffer, nullptr);
    // Positions alone take three floats, 12 bytes per vertex, so four vertices fill 48 bytes.
    EXPECT_EQ(stream.stride, 12u);
    const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(stream.buffer);
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(std::memcmp(bytes.data(), m_Mesh->GetVertexData().GetDataPtr(), 48), 0);
    EXPECT_NE(LastCall("UpdateVertexBuffer").find(", 1)"), std::string::npos);
    EXPECT_EQ(m_Mesh->GetUploadedData().streams[1].buffer, nullptr);
    // Back to one reference means the upload no longer holds the shared mesh data once CreateMesh
    // returns.
    EXPECT_EQ(m_Mesh->GetSharedMeshData().GetRefCount(), 1);
    EXPECT_FALSE(m_Mesh->GetVerticesDirty());
    EXPECT_FALSE(m_Mesh->GetIndicesDirty());
}

// GetMeshBuffers uploads on demand. The device's counters are cumulative, so an unchanged number
// after a call proves that part was not sent again.
TEST_F(MeshUploadTest, OnlyDirtyPartsUploadAgain)
{
    SetIndices(*m_Mesh, {0, 1, 2}, kPrimitiveTriangles);
    MeshBuffers buffers;
    ASSERT_TRUE(m_Mesh->GetMeshBuffers(buffers, 0));
    EXPECT_EQ(m_Device->UpdateVertexBufferCount(), 1);
    EXPECT_EQ(m_Device->UpdateIndexBufferCount(), 1);

    ASSERT_TRUE(m_Mesh->GetMeshBuffers(buffers, 0));
    EXPECT_EQ(m_Device->UpdateVertexBufferCount(), 1);
    EXPECT_EQ(m_Device->UpdateIndexBufferCount(), 1);

    std::vector<Vector3f> moved(4, Vector3f(2.0f, 2.0f, 2.0f));
    m_Mesh->SetVertices(moved.data(), moved.size());
    ASSERT_TRUE(m_Mesh->GetMeshBuffers(buffers, 0));
    EXPECT_EQ(m_Device->UpdateVertexBufferCount(), 2);
    EXPECT_EQ(m_Device->UpdateIndexBufferCount(), 1);

    SetIndices(*m_Mesh, {2, 1, 0}, kPrimitiveTriangles);
    ASSERT_TRUE(m_Mesh->GetMeshBuffers(buffers, 0));
    EXPECT_EQ(m_Device->UpdateIndexBufferCount(), 2);
}

TEST_F(MeshUploadTest, MarkDynamicUploadsDynamicBuffers)
{
    // Has to come before the upload, since the mode is checked on the buffer that CreateMesh
    // makes.
    m_Mesh->MarkDynamic();
    m_Mesh->CreateMesh();
    EXPECT_EQ(RecordingGfxDevice::BufferMode(m_Mesh->GetUploadedData().streams[0].buffer), kGfxBufferModeDynamic);
}

TEST_F(MeshUploadTest, BufferSets)
{
    // No indices: no index buffer, but the streams make a usable set.
    MeshBuffers buffers;
    EXPECT_TRUE(m_Mesh->GetMeshBuffers(buffers, 0));
    EXPECT_EQ(buffers.indexBuffer, nullptr);
    EXPECT_EQ(buffers.streamCount, 1);
    EXPECT_NE(buffers.vertexDecl, nullptr);

    // A missing required colour gets the device's default stream; a missing normal has none on this device.
    EXPECT_TRUE(m_Mesh->GetMeshBuffers(buffers, kColorMask | kNormalMask));
    // The mesh's own stream plus the default colour stream. The unmet normal adds nothing and does
    // not make the call fail.
    EXPECT_EQ(buffers.streamCount, 2);

    // A second mesh's streams follow the mesh's own; its channels count as present.
    Mesh* second = NewMesh(4);
    std::vector<Vector2f> uvs(4, Vector2f(0.5f, 0.5f));
    second->SetUv(1, uvs.data(), uvs.size());
    second->CreateMesh();
    EXPECT_TRUE(m_Mesh->GetMeshBuffers(buffers, kUV1Mask, second));
    // One stream from each mesh. The second mesh supplies the required UV channel, so no default
    // stream is added.
    ASSERT_EQ(buffers.streamCount, 2);
    EXPECT_EQ(buffers.vertexStreams[0].buffer, m_Mesh->GetUploadedData().streams[0].buffer);
    EXPECT_EQ(buffers.vertexStreams[1].buffer, second->GetUploadedData().streams[0].buffer);

    // Streams only: the caller's index buffer and streams stay, the mesh's are appended.
    MeshBuffers appended;
    // Stands for a caller that has already filled one stream slot; the mesh's stream must land
    // after it, giving two.
    appended.streamCount = 1;
    EXPECT_TRUE(m_Mesh->GetMeshBuffers(appended, 0, nullptr, true));
    EXPECT_EQ(appended.streamCount, 2);
    EXPECT_EQ(appended.vertexDecl, nullptr);

    // An empty mesh clears the set.
    Mesh* empty = NewTestMesh();
    m_Meshes.push_back(empty);
    // The set still holds two streams from the earlier call, so a zero count shows that failure
    // resets it rather than leaving old entries behind.
    EXPECT_FALSE(empty->GetMeshBuffers(buffers, 0));
    EXPECT_EQ(buffers.streamCount, 0);
    EXPECT_EQ(buffers.indexBuffer, nullptr);
    EXPECT_EQ(buffers.vertexDecl, nullptr);
}

TEST_F(MeshUploadTest, NonReadableMeshesReleaseTheirCpuCopy)
{
    struct Case
    {
        bool keepVertices;
        bool keepIndices;
        bool skinned;
        bool vertexBytesLeft;
        bool indexBytesLeft;
    };
    // Each keep flag preserves only its own kind of data. Skinning preserves both vertices and
    // indices even though neither flag is set.
    const Case cases[] = {
        {false, false, false, false, false},
        {true, false, false, true, false},
        {false, true, false, false, true},
        {false, false, true, true, true},
    };
    for (const Case& c : cases)
    {
        Mesh* mesh = NewMesh(4);
        SetIndices(*mesh, {0, 1, 2}, kPrimitiveTriangles);
        mesh->SetKeepVertices(c.keepVertices);
        mesh->SetKeepIndices(c.keepIndices);
        if (c.skinned)
            SetSkin(*mesh, std::vector<BoneInfluence>(4, BoneInfluence{{1, 0, 0, 0}, {0, 0, 0, 0}}));
        mesh->UploadMeshData(true);

        // Names the table row in failure output, since all rows share the same expectations.
        SCOPED_TRACE(testing::Message() << c.keepVertices << c.keepIndices << c.skinned);
        EXPECT_FALSE(mesh->CanAccessFromScript());
        EXPECT_EQ(mesh->GetVertexData().GetDataPtr() != nullptr, c.vertexBytesLeft);
        EXPECT_EQ(!mesh->GetIndexBuffer().empty(), c.indexBytesLeft);
        // The layout stays and what was uploaded still draws.
        EXPECT_EQ(mesh->GetVertexCount(), 4u);
        MeshBuffers buffers;
        EXPECT_TRUE(mesh->GetMeshBuffers(buffers, 0));
        EXPECT_NE(buffers.indexBuffer, nullptr);
        EXPECT_EQ(buffers.streamCount, 1);
    }
}

TEST_F(MeshUploadTest, AwakeFromLoadUploadsAndAssignsAnId)
{
    Mesh* mesh = NewMesh(3);
    SetIndices(*mesh, {0, 1, 2}, kPrimitiveTriangles);
    mesh->SetIsReadable(false);
    // No explicit upload is requested: loading alone must create the buffers and, because the mesh
    // is not readable, free the CPU vertices.
    mesh->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_NE(mesh->GetMeshID(), 0u);
    EXPECT_NE(mesh->GetUploadedData().indexBuffer, nullptr);
    EXPECT_EQ(mesh->GetVertexData().GetDataPtr(), nullptr);
}

TEST_F(MeshUploadTest, SkinInfluencesInThreeWidths)
{
    // Needed for the GPU part below, as no skin buffer is made for a mesh without an index buffer.
    SetIndices(*m_Mesh, {0, 1, 2}, kPrimitiveTriangles);
    EXPECT_EQ(m_Mesh->GetSkinInfluence(4), nullptr); // no skin yet
    SetSkin(*m_Mesh, {
                         BoneInfluence{{0.25f, 0.25f, 0.5f, 0.0f}, {3, 1, 2, 0}},
                         BoneInfluence{{0.6f, 0.2f, 0.2f, 0.0f}, {5, 4, 0, 0}},
                         BoneInfluence{{0.0f, 0.0f, 1.0f, 0.0f}, {7, 8, 9, 0}}, // no first two weights
                         BoneInfluence{{1.0f, 0.0f, 0.0f, 0.0f}, {6, 0, 0, 0}},
                     });
    EXPECT_EQ(m_Mesh->GetSkinInfluence(3), nullptr);
    // Width four hands out the stored skin itself, not a converted copy.
    EXPECT_EQ(m_Mesh->GetSkinInfluence(4), m_Mesh->GetSkin().data());

    const BoneInfluence2* two = static_cast<const BoneInfluence2*>(m_Mesh->GetSkinInfluence(2));
    ASSERT_NE(two, nullptr);
    // Cutting to two bones rescales the remaining weights to sum to one: 0.25 / 0.5 = 0.5 here,
    // and 0.6 / 0.8 = 0.75 for the next vertex.
    EXPECT_FLOAT_EQ(two[0].weight[0], 0.5f);
    EXPECT_FLOAT_EQ(two[0].weight[1], 0.5f);
    EXPECT_FLOAT_EQ(two[1].weight[0], 0.75f);
    EXPECT_FLOAT_EQ(two[1].weight[1], 0.25f);
    EXPECT_EQ(two[1].boneIndex[0], 5);
    EXPECT_EQ(two[1].boneIndex[1], 4);
    // The first two weights sum to zero, so they stay zero instead of being divided into NaN.
    EXPECT_EQ(two[2].weight[0], 0.0f);
    EXPECT_EQ(two[2].weight[1], 0.0f);

    const int* one = static_cast<const int*>(m_Mesh->GetSkinInfluence(1));
    ASSERT_NE(one, nullptr);
    // One bone per vertex is simply the first index, whatever its weight: vertex 2 yields 7
    // although that weight is zero.
    EXPECT_EQ(std::vector<int>(one, one + 4), (std::vector<int>{3, 5, 7, 6}));

    // GPU copies: bytes per vertex by width, made once.
    const struct
    {
        int bones;
        size_t bytes;
    } widths[] = {{4, 32}, {2, 16}, {1, 4}};
    for (const auto& w : widths)
    {
        VertexBuffer* buffer = m_Mesh->QueryGpuSkinSourceBuffer(w.bones);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(RecordingGfxDevice::BufferBytes(buffer).size(), w.bytes * 4) << w.bones;
        EXPECT_EQ(m_Mesh->QueryGpuSkinSourceBuffer(w.bones), buffer);
    }
    const std::vector<uint8_t>& twoBytes = RecordingGfxDevice::BufferBytes(m_Mesh->QueryGpuSkinSourceBuffer(2));
    // The GPU copy matches the CPU conversion byte for byte: 4 vertices * 16 bytes = 64.
    EXPECT_EQ(std::memcmp(twoBytes.data(), two, 64), 0);
}

TEST_F(MeshUploadTest, NoGpuSkinBufferWithoutIndexBuffer)
{
    SetSkin(*m_Mesh, std::vector<BoneInfluence>(4, BoneInfluence{{1, 0, 0, 0}, {0, 0, 0, 0}}));
    // The CPU conversion works without indices; only the GPU buffer depends on them.
    EXPECT_NE(m_Mesh->GetSkinInfluence(2), nullptr);
    EXPECT_EQ(m_Mesh->QueryGpuSkinSourceBuffer(2), nullptr);
}

TEST_F(MeshUploadTest, VerifyBoneIndices)
{
    std::vector<BoneInfluence> skin(4, BoneInfluence{{1, 0, 0, 0}, {0, 1, 2, 3}});
    // Now the highest index, so ten bones suffice and nine do not. Its weight is zero, which shows
    // that unused slots are checked too.
    skin[2].boneIndex[3] = 9;
    SetSkin(*m_Mesh, skin);
    EXPECT_TRUE(m_Mesh->VerifyBoneIndices(10));
    EXPECT_FALSE(m_Mesh->VerifyBoneIndices(9));

    skin[1].boneIndex[0] = 10;
    SetSkin(*m_Mesh, skin);
    EXPECT_FALSE(m_Mesh->VerifyBoneIndices(10));
    EXPECT_TRUE(m_Mesh->VerifyBoneIndices(11));

    // A negative index fails every count until the skin changes.
    skin[1].boneIndex[0] = 1;
    skin[3].boneIndex[1] = -1;
    SetSkin(*m_Mesh, skin);
    EXPECT_FALSE(m_Mesh->VerifyBoneIndices(1000));
    skin[3].boneIndex[1] = 0;
    // Repairs the stored index without clearing the cache, so the earlier negative result is still
    // returned until ClearSkinCache. After that the highest index is 9 again and ten bones pass.
    dynamic_array<BoneInfluence>& stored = m_Mesh->GetSkinForWriting();
    stored[3].boneIndex[1] = 0;
    EXPECT_FALSE(m_Mesh->VerifyBoneIndices(1000)); // still cached
    m_Mesh->ClearSkinCache();
    EXPECT_TRUE(m_Mesh->VerifyBoneIndices(10));
}
}
