/*
 * Stores meshes, packed vectors, compressed meshes and rotation curves, reads them back and
 * compares the results. For meshes, MakeSourceMesh builds the input, ReadBack writes it through
 * MeshHolder and reads it into a new mesh with one of four readers, and ExpectSameStructure checks
 * what must survive exactly. Small structs with a Transfer method take the place of Mesh or
 * SubMesh to look at single stored fields or to write older layouts. The remaining tests damage
 * valid data in one spot and expect a refusal, one log entry and a defined state of the target.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "MeshTestSupport.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshSerialize.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
// Channel masks have one bit per channel, at the position given by the channel's number.
const uint32_t kVertexBit = 1u << kShaderChannelVertex;
const uint32_t kNormalBit = 1u << kShaderChannelNormal;
const uint32_t kColorBit = 1u << kShaderChannelColor;
const uint32_t kUV0Bit = 1u << kShaderChannelTexCoord0;

// Lets the transfer helpers, which work on a value with GetTypeString and Transfer, handle a mesh
// that was created elsewhere. It reports the type name Mesh and passes the transfer straight on,
// so the stored data is that of the mesh itself. The pointer is not owned.
struct MeshHolder
{
    Mesh* mesh;
    static const char* GetTypeString() { return "Mesh"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        mesh->Transfer(transfer);
    }
};

// One way of reading stored bytes: swap means they are in the other byte order, safe means that
// SafeBinaryRead matches the fields with a type tree instead of reading them in sequence.
struct ReaderKind
{
    bool swap;
    bool safe;
};
const ReaderKind kReaders[] = {{false, false}, {true, false}, {false, true}, {true, true}};

// Counts entries and not occurrences, so a message logged twice is noticed while other messages
// around it do no harm.
size_t CountLogged(const LogRecorder& log, const std::string& text)
{
    size_t n = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
        n += entry.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// Copies the index bytes into 16-bit values. An empty buffer skips the copy, as its data pointer
// may be null.
std::vector<uint16_t> Indices(const Mesh& mesh)
{
    const Mesh::IndexContainer& bytes = mesh.GetIndexBuffer();
    std::vector<uint16_t> out(bytes.size() / 2);
    if (!out.empty())
        std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

std::vector<Vector3f> Positions(const Mesh& mesh)
{
    // Sized beforehand, because ExtractVertexArray writes one element per vertex through a bare
    // pointer.
    std::vector<Vector3f> out(mesh.GetVertexCount());
    mesh.ExtractVertexArray(out.data());
    return out;
}

// Owns the meshes that go through Track and destroys them after the test, so tests can create them
// in loops and leave early on a failed ASSERT.
class MeshSerializeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeMeshTestClasses(); }
    void TearDown() override
    {
        for (Mesh* mesh : m_Meshes)
            DestroySingleObject(mesh);
    }

    // Returns its argument so that a creation call can be wrapped in it.
    Mesh* Track(Mesh* mesh)
    {
        m_Meshes.push_back(mesh);
        return mesh;
    }

    // A skinned cube-ish mesh: 4 vertices with normals, UVs and colours, two sub-meshes, bind poses, a blend shape.
    Mesh* MakeSourceMesh()
    {
        // The numbers chosen here come back as expected values in later tests: four vertices, 3 +
        // 4 = 7 indices, two bones per vertex and one blend shape channel named Smile.
        Mesh* mesh = Track(NewTestMesh());
        mesh->SetName("Source");
        // x and y run from -1 to 1. This range of 2 sets the step size that the compression test
        // allows for.
        const std::vector<Vector3f> positions = {{-1.0f, -1.0f, 0.5f}, {1.0f, -1.0f, 0.25f}, {1.0f, 1.0f, -0.5f},
                                                 {-1.0f, 1.0f, 0.0f}};
        const std::vector<Vector3f> normals = {{0, 0, 1}, {0, 0.6f, 0.8f}, {0.6f, 0, -0.8f}, {0, 1, 0}};
        const std::vector<Vector2f> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 0.5f}};
        const std::vector<ColorRGBA32> colors = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 128}, {10, 20, 30, 40}};
        mesh->SetVertices(positions.data(), positions.size());
        mesh->SetNormals(normals.data(), normals.size());
        mesh->SetUv(0, uvs.data(), uvs.size());
        mesh->SetColors(colors.data(), colors.size());
        mesh->SetSubMeshCount(2);
        const std::vector<uint16_t> first = {0, 1, 2};
        const std::vector<uint16_t> second = {0, 1, 2, 3};
        EXPECT_TRUE(mesh->SetIndices(first.data(), 3, 0, kPrimitiveTriangles));
        EXPECT_TRUE(mesh->SetIndices(second.data(), 4, 1, kPrimitiveTriangleStrip));
        // Vertex i hangs on bones i and i + 1 with half the weight each, so vertex 3 uses bones 3
        // and 4.
        dynamic_array<BoneInfluence>& skin = mesh->GetSkinForWriting();
        for (int i = 0; i < 4; ++i)
            skin.push_back(BoneInfluence{{0.5f, 0.5f, 0, 0}, {i, i + 1, 0, 0}});
        Matrix4x4f pose;
        // Sixteen different values, so an element that is lost or moved changes the comparison.
        for (int i = 0; i < 16; ++i)
            pose.m_Data[i] = (float)i;
        mesh->GetBindPoseForWriting().push_back(pose);
        mesh->GetBoneNameHashesForWriting().push_back(0xABCDEF01u);
        mesh->SetRootBoneNameHash(77);
        // The blend shape data is a chain: the channel covers one frame, the frame one vertex
        // entry, and the entry moves mesh vertex 2. The corruption test breaks each of these links
        // in turn.
        BlendShapeData& shapes = mesh->GetBlendShapeData();
        BlendShapeVertex entry;
        entry.vertex = Vector3f(0, 0, 1);
        entry.index = 2;
        shapes.vertices.push_back(entry);
        shapes.shapes.push_back(BlendShape{0, 1, false, false});
        BlendShapeChannel channel;
        channel.name.assign("Smile", kMemString);
        channel.nameHash = 5;
        channel.frameCount = 1;
        shapes.channels.push_back(channel);
        shapes.fullWeights.push_back(100.0f);
        return mesh;
    }

    // Writes source and returns a new tracked mesh read from the bytes. The flags reach
    // WriteToBytes and the direct read in native byte order; the other paths do not use them.
    Mesh* ReadBack(Mesh& source, const ReaderKind& reader, TransferInstructionFlags flags = kNoTransferInstructionFlags)
    {
        MeshHolder stored{&source};
        std::vector<uint8_t> bytes;
        if (reader.swap)
        {
            // What a machine of the other byte order stores: its own vertex and index bytes.
            source.GetVertexData(); // keep layout
            // WriteInByteOrder does not turn the contents of the vertex and index blocks, which
            // are stored as plain bytes, so they are swapped in place first. The const_cast is
            // needed because GetVertexData is read-only here.
            const_cast<VertexData&>(source.GetVertexData()).SwapEndianess();
            source.ByteSwapIndices();
            bytes = WriteInByteOrder(stored, true);
            // Swapping a second time restores the source, which the tests go on to compare with
            // the result.
            const_cast<VertexData&>(source.GetVertexData()).SwapEndianess();
            source.ByteSwapIndices();
        }
        else
            bytes = WriteToBytes(stored, flags);
        Mesh* target = Track(NewTestMesh());
        MeshHolder holder{target};
        if (reader.safe)
        {
            // The tree describes the layout of the writer, here the same mesh, and the reader
            // finds its fields through it.
            TypeTree tree;
            BuildTypeTree(stored, tree);
            SafeReadWith(tree, bytes, reader.swap, [&](SafeBinaryRead& transfer) { transfer.Transfer(holder, "Base"); });
        }
        else if (reader.swap)
            ReadFromBytes<true>(bytes, holder);
        else
            ReadFromBytes<false>(bytes, holder, flags);
        return target;
    }

    std::vector<Mesh*> m_Meshes;
};

// Compares what must come back exactly at any compression level. Vertex values and skin weights
// are left to the callers, since compression rounds them.
void ExpectSameStructure(const Mesh& a, const Mesh& b)
{
    // An ASSERT, because the loop uses the count of one mesh to index both.
    ASSERT_EQ(a.GetSubMeshCount(), b.GetSubMeshCount());
    for (uint32_t i = 0; i < a.GetSubMeshCount(); ++i)
    {
        EXPECT_EQ(a.GetSubMesh(i).topology, b.GetSubMesh(i).topology);
        EXPECT_EQ(a.GetSubMesh(i).firstByte, b.GetSubMesh(i).firstByte);
        EXPECT_EQ(a.GetSubMesh(i).indexCount, b.GetSubMesh(i).indexCount);
        EXPECT_EQ(a.GetSubMesh(i).vertexCount, b.GetSubMesh(i).vertexCount);
    }
    EXPECT_EQ(Indices(a), Indices(b));
    ASSERT_EQ(a.GetBindPose().size(), b.GetBindPose().size());
    // One matrix is compared because MakeSourceMesh adds just one bind pose.
    EXPECT_EQ(std::memcmp(a.GetBindPose().data(), b.GetBindPose().data(), sizeof(Matrix4x4f)), 0);
    EXPECT_EQ(std::vector<uint32_t>(a.GetBoneNameHashes().begin(), a.GetBoneNameHashes().end()),
              std::vector<uint32_t>(b.GetBoneNameHashes().begin(), b.GetBoneNameHashes().end()));
    EXPECT_EQ(a.GetRootBoneNameHash(), b.GetRootBoneNameHash());
    // These expectations are fixed to the blend shape of MakeSourceMesh, so the helper fits only
    // meshes built there.
    ASSERT_EQ(b.GetBlendShapeData().channels.size(), 1u);
    EXPECT_STREQ(b.GetBlendShapeData().channels[0].name.c_str(), "Smile");
    EXPECT_EQ(b.GetBlendShapeData().vertices[0].index, 2u);
    EXPECT_EQ(a.GetVertexCount(), b.GetVertexCount());
    EXPECT_EQ(a.GetAvailableChannels(), b.GetAvailableChannels());
}

TEST_F(MeshSerializeTest, TypeTreeDeclaresTheStoredFieldsInOrder)
{
    Mesh* mesh = MakeSourceMesh();
    MeshHolder holder{mesh};
    TypeTree tree;
    BuildTypeTree(holder, tree);
    std::vector<std::string> topLevel;
    // Nodes of depth 1 are the direct fields of the mesh; the members of nested types lie deeper
    // and are skipped.
    for (size_t i = 0; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 1)
            topLevel.push_back(std::string(it.Type()) + " " + it.Name());
    }
    // The direct reader takes the bytes in this order and does not look at names. Moving, adding
    // or retyping a field therefore changes the stored format and needs more than an update of
    // this list.
    const std::vector<std::string> expected = {
        "string m_Name", "vector m_SubMeshes", "BlendShapeData m_Shapes", "vector m_BindPose",
        "vector m_BoneNameHashes", "unsigned int m_RootBoneNameHash", "UInt8 m_MeshCompression", "bool m_IsReadable",
        "bool m_KeepVertices", "bool m_KeepIndices", "vector m_IndexBuffer", "vector m_Skin",
        "VertexData m_VertexData", "CompressedMesh m_CompressedMesh", "AABB m_LocalAABB", "int m_MeshUsageFlags",
        "vector m_BakedConvexCollisionMesh", "vector m_BakedTriangleCollisionMesh"};
    EXPECT_EQ(topLevel, expected);
}

TEST_F(MeshSerializeTest, RawMeshRoundTripsThroughEveryReader)
{
    for (const ReaderKind& reader : kReaders)
    {
        SCOPED_TRACE(testing::Message() << "swap " << reader.swap << " safe " << reader.safe);
        Mesh* source = MakeSourceMesh();
        Mesh* target = ReadBack(*source, reader);
        ExpectSameStructure(*source, *target);
        EXPECT_EQ(Positions(*source), Positions(*target));
        // Sized for the four vertices of the source, since ExtractColorArray fills a bare pointer.
        std::vector<ColorRGBA32> a(4), b(4);
        source->ExtractColorArray(a.data());
        target->ExtractColorArray(b.data());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(ColorRGBA32) * 4), 0);
        ASSERT_EQ(target->GetSkin().size(), 4u);
        // Raw storage keeps the weights as floats, so the bytes must agree.
        EXPECT_EQ(std::memcmp(source->GetSkin().data(), target->GetSkin().data(), 4 * sizeof(BoneInfluence)), 0);
        EXPECT_TRUE(target->GetVerticesDirty());
    }
}

TEST_F(MeshSerializeTest, CompressedLevelsQuantizeVerticesOnly)
{
    for (int level = 1; level <= 3; ++level)
    {
        SCOPED_TRACE(level);
        Mesh* source = MakeSourceMesh();
        source->SetMeshCompression(level);
        for (const ReaderKind& reader : {ReaderKind{false, false}, ReaderKind{false, true}})
        {
            Mesh* target = ReadBack(*source, reader);
            ExpectSameStructure(*source, *target);
            const int bits = CompressedMesh::GetQuality(level).positionBits;
            // n bits give 2^n - 1 steps over the range; 10 bits, for instance, would make a step
            // of 2 / 1023, or about 0.002. Rounding to the nearest step would cost half of that,
            // so a whole step leaves some room.
            const float step = 2.0f / (float)((1u << bits) - 1); // position range is 2
            const std::vector<Vector3f> a = Positions(*source), b = Positions(*target);
            for (size_t i = 0; i < a.size(); ++i)
            {
                EXPECT_NEAR(a[i].x, b[i].x, step);
                EXPECT_NEAR(a[i].y, b[i].y, step);
                EXPECT_NEAR(a[i].z, b[i].z, step);
            }
            ASSERT_EQ(target->GetSkin().size(), 4u);
            // Weights are stored as 31sts. 0.5 * 31 = 15.5 is cut to 15 and the second weight
            // takes the rest, 16, so the sum stays exactly 1.
            EXPECT_FLOAT_EQ(target->GetSkin()[3].weight[0], 15.0f / 31.0f);
            EXPECT_FLOAT_EQ(target->GetSkin()[3].weight[1], 16.0f / 31.0f);
            EXPECT_EQ(target->GetSkin()[3].boneIndex[1], 4);
        }
    }
}

TEST_F(MeshSerializeTest, InMemoryCopyKeepsExactVerticesOfACompressedMesh)
{
    Mesh* source = MakeSourceMesh();
    source->SetMeshCompression(3);
    // Level 3 would round the positions, but kSerializeCopy makes the mesh write and read its raw
    // vertices, so they are compared without a tolerance.
    Mesh* target = ReadBack(*source, ReaderKind{false, false}, kSerializeCopy);
    ExpectSameStructure(*source, *target);
    EXPECT_EQ(Positions(*source), Positions(*target));
}

// The stored fields of a mesh that tell raw from compressed storage, read by name.
struct StorageFields
{
    // The indices and the skin start out non-empty. If they are empty after the read, the stored
    // field really was empty and was not just missed.
    std::vector<uint8_t> indices = {1, 2};
    std::vector<BoneInfluence> skin = std::vector<BoneInfluence>(1);
    VertexData vertices;
    CompressedMesh compressed;

    static const char* GetTypeString() { return "Mesh"; }
    // Names only four of the stored fields. This works because the reader looks up each one by
    // name and passes over the rest.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(indices, "m_IndexBuffer");
        transfer.Transfer(skin, "m_Skin");
        transfer.Transfer(vertices, "m_VertexData");
        transfer.Transfer(compressed, "m_CompressedMesh");
    }
};

TEST_F(MeshSerializeTest, OnlyOneStorageIsFilled)
{
    for (int level : {0, 2})
    {
        SCOPED_TRACE(level);
        Mesh* source = MakeSourceMesh();
        source->SetMeshCompression(level);
        MeshHolder stored{source};
        StorageFields fields;
        StoreAndSafeRead(stored, fields, false);
        if (level == 0)
        {
            EXPECT_EQ(fields.vertices.GetVertexCount(), 4u);
            // 3 + 4 indices of two bytes each.
            EXPECT_EQ(fields.indices.size(), 14u);
            EXPECT_TRUE(fields.compressed.m_Vertices.IsEmpty());
            EXPECT_TRUE(fields.compressed.m_Triangles.IsEmpty());
            EXPECT_EQ(fields.compressed.m_UVInfo, 0u);
        }
        else
        {
            EXPECT_EQ(fields.vertices.GetVertexCount(), 0u);
            EXPECT_EQ(fields.vertices.GetChannelMask(), 0u);
            EXPECT_EQ(fields.vertices.GetDataSize(), 0u);
            EXPECT_TRUE(fields.indices.empty());
            EXPECT_TRUE(fields.skin.empty());
            // Four vertices with three coordinates each; the seven triangle items below are the
            // indices of both sub-meshes.
            EXPECT_EQ(fields.compressed.m_Vertices.Count(), 12u);
            EXPECT_EQ(fields.compressed.m_Triangles.Count(), 7u);
            EXPECT_EQ(fields.compressed.m_UVInfo, 5u); // set 0 present, dimension 2
        }
    }
}

// Stored data whose counts or ranges reach outside the mesh: logged, and the mesh is left empty.
TEST_F(MeshSerializeTest, CorruptStoredDataLeavesTheMeshEmpty)
{
    // Each case breaks one thing in an otherwise valid source mesh before it is written.
    struct Case
    {
        const char* name;
        std::function<void(Mesh&)> damage;
    };
    // The source has 14 index bytes, four vertices, one blend shape frame and one entry. Offsets
    // and counts are pushed beyond these, often by just one: entry index 4 of four vertices, two
    // entries where one exists, frame 1 where only frame 0 exists. Resizing to three vertices
    // leaves index 3 of the strip without a vertex.
    const Case cases[] = {
        {"sub-mesh bytes past the index buffer", [](Mesh& m) { m.GetSubMeshForWriting(0).firstByte = 100; }},
        {"sub-mesh vertices past the vertices", [](Mesh& m) { m.GetSubMeshForWriting(1).vertexCount = 9; }},
        {"unknown topology", [](Mesh& m) { m.GetSubMeshForWriting(0).topology = (GfxPrimitiveType)6; }},
        {"index beyond the vertices", [](Mesh& m) { m.ResizeVertices(3, m.GetAvailableChannels()); }},
        {"skin count", [](Mesh& m) { m.GetSkinForWriting().resize_uninitialized(3); }},
        {"blend shape entry", [](Mesh& m) { m.GetBlendShapeData().vertices[0].index = 4; }},
        {"blend shape frame", [](Mesh& m) { m.GetBlendShapeData().shapes[0].vertexCount = 2; }},
        {"blend shape channel", [](Mesh& m) { m.GetBlendShapeData().channels[0].frameIndex = 1; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const ReaderKind& reader : {ReaderKind{false, false}, ReaderKind{false, true}})
        {
            // A new source each time, because the damage is done to the mesh itself.
            Mesh* source = MakeSourceMesh();
            c.damage(*source);
            LogRecorder log;
            Mesh* target = ReadBack(*source, reader);
            // One message for the whole mesh, carrying the name that was read from the damaged
            // data.
            EXPECT_EQ(CountLogged(log, "Mesh 'Source' has corrupt data"), 1u);
            EXPECT_EQ(target->GetVertexCount(), 0u);
            EXPECT_TRUE(target->GetIndexBuffer().empty());
            // Empty means one sub-mesh without indices, not zero sub-meshes.
            ASSERT_EQ(target->GetSubMeshCount(), 1u);
            EXPECT_EQ(target->GetSubMesh(0).indexCount, 0u);
        }
    }
}

// Older meshes stored their vertices as separate arrays.
struct StoredVersion5Mesh
{
    // These members are set by the test; the other fields of the old layout are constants inside
    // Transfer.
    std::vector<SubMesh> subMeshes;
    std::vector<Vector3f> vertices;
    std::vector<Vector2f> uv;

    static const char* GetTypeString() { return "Mesh"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version goes into the stored type, and this is how the reader of the current Mesh
        // knows to look for separate arrays.
        transfer.SetVersion(5);
        // Locals are enough, since this struct is only ever written from.
        std::string name = "Old";
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(subMeshes, "m_SubMeshes");
        uint8_t compression = 0;
        bool readable = true;
        transfer.Transfer(compression, "m_MeshCompression");
        transfer.Transfer(readable, "m_IsReadable");
        // The two fields before it take one byte each, so padding is needed before the next array,
        // as after the index bytes below.
        transfer.Align();
        std::vector<uint8_t> indices;
        transfer.Transfer(indices, "m_IndexBuffer");
        transfer.Align();
        transfer.Transfer(vertices, "m_Vertices");
        transfer.Transfer(uv, "m_UV");
    }
};

TEST_F(MeshSerializeTest, Version5ArraysBecomeVertexChannels)
{
    StoredVersion5Mesh stored;
    stored.subMeshes.resize(1);
    stored.vertices = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    // One pair fewer than there are vertices, so the array has to be accepted although it is
    // shorter. Only the second pair is compared.
    stored.uv = {{0.25f, 0.5f}, {0.75f, 1.0f}};
    Mesh* target = Track(NewTestMesh());
    MeshHolder holder{target};
    StoreAndSafeRead(stored, holder, false);
    ASSERT_EQ(target->GetVertexCount(), 3u);
    // Exactly these two channels: arrays that were not stored must not create normals or colours.
    EXPECT_EQ(target->GetAvailableChannels(), kVertexBit | kUV0Bit);
    EXPECT_EQ(Positions(*target)[2], Vector3f(7, 8, 9));
    std::vector<Vector2f> uvs(3);
    // The method writes plain floats, so it gets the address of the first component and the number
    // of components per vertex.
    target->ExtractUvArray(0, &uvs[0].x, 2);
    EXPECT_EQ(uvs[1], Vector2f(0.75f, 1.0f));
    EXPECT_STREQ(target->GetName(), "Old");
}

// The old layout of a sub-mesh, which marks strips with the separate field isTriStrip. The
// topology field is written too, as 0, and the flag decides what is read back.
struct StoredVersion1SubMesh
{
    unsigned firstByte = 0, indexCount = 4;
    int topology = 0;
    unsigned firstVertex = 0, vertexCount = 4;
    AABB localAABB = AABB::zero;
    unsigned isTriStrip = 1;

    static const char* GetTypeString() { return "SubMesh"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(firstByte, "firstByte");
        transfer.Transfer(indexCount, "indexCount");
        transfer.Transfer(topology, "topology");
        transfer.Transfer(firstVertex, "firstVertex");
        transfer.Transfer(vertexCount, "vertexCount");
        transfer.Transfer(localAABB, "localAABB");
        transfer.Transfer(isTriStrip, "isTriStrip");
    }
};

TEST_F(MeshSerializeTest, Version1SubMeshStripFlag)
{
    // Both flag values are tried, as each one has to choose its own topology.
    for (unsigned strip : {1u, 0u})
    {
        StoredVersion1SubMesh stored;
        stored.isTriStrip = strip;
        SubMesh target;
        // Starts as a value that neither flag setting produces, so the read must have assigned it.
        target.topology = kPrimitiveLines;
        StoreAndSafeRead(stored, target, false);
        EXPECT_EQ(target.topology, strip != 0 ? kPrimitiveTriangleStrip : kPrimitiveTriangles);
        // The fields that did not change between versions are still read as they are.
        EXPECT_EQ(target.indexCount, 4u);
    }
}

// Packed vectors.

TEST(PackedVectorTest, Floats)
{
    // Equal values have a range of 0. They need no bits per item, because the common value is kept
    // with the vector.
    PackedFloatVector same;
    const float ones[] = {1, 1, 1};
    // The arguments after the data are floats per chunk, byte distance between chunks, number of
    // chunks and bits per item. Here these are three chunks of one float; the adjusted vector
    // below packs one chunk of three.
    same.PackFloats(ones, 1, sizeof(float), 3, 8, false);
    EXPECT_EQ(same.GetBitSize(), 0);
    float out[3] = {0, 0, 0};
    same.UnpackFloats(out, 1, sizeof(float));
    EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>(3, 1.0f));

    PackedFloatVector two;
    const float zeroTen[] = {0, 10};
    // The range is 10 and four bits hold 0 to 15, so 0 becomes 0 and 10 becomes 15. The first item
    // takes the low bits of the byte.
    two.PackFloats(zeroTen, 1, sizeof(float), 2, 4, false);
    ASSERT_EQ(two.GetData().size(), 1u);
    EXPECT_EQ(two.GetData()[0], 0xF0); // 0 in bits 0..3, 15 in bits 4..7
    two.UnpackFloats(out, 1, sizeof(float));
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 10.0f);

    PackedFloatVector adjusted;
    const float half[] = {0.0f, 0.5f, 0.25f};
    // Ten bits are asked for, but the values span only 0.5. Nine bits over that range give about
    // the same step as ten over a range of 1, so one is saved: 0.5 / 511 against 1 / 1023.
    adjusted.PackFloats(half, 3, 0, 1, 10, true);
    EXPECT_EQ(adjusted.GetBitSize(), 9);
    EXPECT_EQ(adjusted.GetData().size(), 4u); // ceil(27 / 8)

    // 32-bit items keep their full range.
    PackedFloatVector wide;
    const float wideValues[] = {-1.0f, 0.5f, 1.0f};
    // At this width the largest item is 2^32 - 1, which shifting a 32-bit 1 by the bit size cannot
    // produce, so it is a case of its own.
    wide.PackFloats(wideValues, 1, sizeof(float), 3, 32, false);
    EXPECT_EQ(wide.GetBitSize(), 32);
    wide.UnpackFloats(out, 1, sizeof(float));
    EXPECT_FLOAT_EQ(out[0], -1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);
}

TEST(PackedVectorTest, Ints)
{
    PackedIntVector small;
    // The largest value, 5, needs three bits. The items lie at bits 0, 3 and 6, so the first byte
    // is 5 * 8 + 3 * 64 = 232, or 0xE8. The ninth bit is 0 and still takes a second byte.
    const uint16_t values[] = {0, 5, 3};
    small.PackInts(values, 3);
    EXPECT_EQ(small.GetBitSize(), 3);
    EXPECT_EQ(std::vector<uint8_t>(small.GetData().begin(), small.GetData().end()), (std::vector<uint8_t>{0xE8, 0x00}));
    uint16_t out[3];
    small.UnpackInts(out);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 3), (std::vector<uint16_t>{0, 5, 3}));

    PackedIntVector wide;
    // Values with the top bit set, so an item fills a whole 32-bit word and no sign may creep in.
    const uint32_t big[] = {0xFFFFFFFFu, 1u, 0x80000000u};
    wide.PackInts(big, 3);
    EXPECT_EQ(wide.GetBitSize(), 32);
    uint32_t bigOut[3];
    wide.UnpackInts(bigOut);
    EXPECT_EQ(std::vector<uint32_t>(bigOut, bigOut + 3), std::vector<uint32_t>(big, big + 3));
}

// A quaternion is packed into 32 bits: three bits say which component was left out, here 3 for w,
// followed by x in 9 bits and y and z in 10 bits each. w is worked out again from the other three
// because the length is 1.
TEST(PackedVectorTest, IdentityQuaternion)
{
    PackedQuatVector quats;
    const Quaternionf identity(0, 0, 0, 1);
    quats.PackQuats(&identity, 1);
    uint32_t word;
    std::memcpy(&word, quats.m_Data.data(), 4);
    EXPECT_EQ(word & 7u, 3u);
    EXPECT_EQ((word >> 3) & 0x1FFu, 255u);
    EXPECT_EQ((word >> 12) & 0x3FFu, 511u);
    EXPECT_EQ((word >> 22) & 0x3FFu, 511u);
    Quaternionf out;
    quats.UnpackQuats(&out);
    // Zero has no code of its own. It would fall at 255.5, and the stored 255 comes back as about
    // -0.002; in the same way y becomes about -0.001.
    EXPECT_FLOAT_EQ(out.x, (float)(255.0 / 255.5 - 1.0));
    EXPECT_FLOAT_EQ(out.y, (float)(511.0 / 511.5 - 1.0));
    EXPECT_LT(out.y, 0.0f);
    // The small errors in x, y and z lower the recomputed w by about 0.000003.
    EXPECT_NEAR(out.w, 1.0f, 1e-5f);
}

// Compressed meshes on their own.

class CompressedMeshTest : public MeshSerializeTest
{
};

TEST_F(CompressedMeshTest, WeightsShareOneQuantumOf31)
{
    // The positions are there only to give the mesh two vertices; the skin must have one entry for
    // each.
    Mesh* mesh = Track(NewTestMesh());
    const std::vector<Vector3f> positions(2, Vector3f(0, 0, 0));
    mesh->SetVertices(positions.data(), 2);
    dynamic_array<BoneInfluence>& skin = mesh->GetSkinForWriting();
    skin.push_back(BoneInfluence{{0.5f, 0.5f, 0, 0}, {1, 2, 0, 0}});
    skin.push_back(BoneInfluence{{0.25f, 0.25f, 0.25f, 0.25f}, {3, 4, 5, 6}});
    CompressedMesh compressed;
    compressed.Compress(*mesh, 2);
    std::vector<uint32_t> weights(compressed.m_Weights.Count());
    compressed.m_Weights.UnpackInts(weights.data());
    // The first vertex stores 15 and 16, which add up to 31. In the second, 0.25 * 31 = 7.75 is
    // cut to 7 three times, and the fourth weight is not stored because it must be the remaining
    // 31 - 21 = 10.
    EXPECT_EQ(weights, (std::vector<uint32_t>{15, 16, 7, 7, 7}));
    // Two bones for the first vertex and four for the second: the bone of the implied weight is
    // stored all the same.
    EXPECT_EQ(compressed.m_BoneIndices.Count(), 6u);

    Mesh* target = Track(NewTestMesh());
    ASSERT_TRUE(compressed.Decompress(*target));
    ASSERT_EQ(target->GetSkin().size(), 2u);
    EXPECT_FLOAT_EQ(target->GetSkin()[0].weight[1], 16.0f / 31.0f);
    EXPECT_FLOAT_EQ(target->GetSkin()[1].weight[0], 7.0f / 31.0f);
    EXPECT_FLOAT_EQ(target->GetSkin()[1].weight[3], 10.0f / 31.0f);
    EXPECT_EQ(target->GetSkin()[1].boneIndex[3], 6);
}

TEST_F(CompressedMeshTest, ColourFormatFollowsTheStoredRange)
{
    // 1.5 lies above what a byte colour can express, so that mesh must get float colours back. A
    // red of 1 still fits into bytes.
    for (float red : {1.0f, 1.5f})
    {
        Mesh* mesh = Track(NewTestMesh());
        const std::vector<Vector3f> positions(2, Vector3f(0, 0, 0));
        mesh->SetVertices(positions.data(), 2);
        const ColorRGBAf colors[2] = {ColorRGBAf(red, 0, 0, 1), ColorRGBAf(0, 1, 0, 1)};
        mesh->SetColors(colors, 2);
        CompressedMesh compressed;
        compressed.Compress(*mesh, 1);
        Mesh* target = Track(NewTestMesh());
        ASSERT_TRUE(compressed.Decompress(*target));
        EXPECT_EQ(target->GetVertexData().GetChannel(kShaderChannelColor).format,
                  red > 1.0f ? kChannelFormatFloat : kChannelFormatColor);
        EXPECT_TRUE(target->IsAvailable(kShaderChannelColor));
    }
}

TEST_F(CompressedMeshTest, InconsistentStreamsAreRejected)
{
    Mesh* source = MakeSourceMesh();
    CompressedMesh good;
    good.Compress(*source, 2);
    // Makes sure the undamaged streams are valid, so each refusal below is due to its damage.
    ASSERT_TRUE(good.Validate());

    struct Case
    {
        const char* name;
        std::function<void(CompressedMesh&)> damage;
    };
    // The source gives 12 position floats, four normals and two bones for each of four vertices.
    // The cases contradict these counts: 11 floats are not whole positions, three signs do not
    // cover four normals, and two bone indices do not cover eight. An added data byte breaks the
    // rule that the length follows exactly from item count and bit size.
    const Case cases[] = {
        {"positions not in threes", [](CompressedMesh& c) { c.m_Vertices.m_NumItems = 11; }},
        {"data length", [](CompressedMesh& c) { c.m_Vertices.m_Data.push_back(0); }},
        {"bit size above 32", [](CompressedMesh& c) { c.m_Triangles.m_BitSize = 40; }},
        {"normal signs", [](CompressedMesh& c) { c.m_NormalSigns.PackInts(std::vector<uint32_t>(3, 1).data(), 3); }},
        {"uv items", [](CompressedMesh& c) { c.m_UVInfo |= 4u << 4; }},
        {"triangle beyond vertices",
         [](CompressedMesh& c) {
             // Four vertices allow indices 0 to 3, so 4 is the first one outside.
             const uint16_t bad[] = {0, 1, 4};
             c.m_Triangles.PackInts(bad, 3);
         }},
        {"bone indices short", [](CompressedMesh& c) { c.m_BoneIndices.PackInts(std::vector<uint32_t>(2, 1).data(), 2); }},
        // Zero-bit items take no stored bytes: only the count claims them.
        {"triangle count of zero bits past every array",
         [](CompressedMesh& c) {
             c.m_Triangles.m_BitSize = 0;
             c.m_Triangles.m_Data.clear();
             c.m_Triangles.m_NumItems = 0xFFFF0024u;
         }},
        {"weight count of zero bits",
         [](CompressedMesh& c) {
             c.m_Weights.m_BitSize = 0;
             c.m_Weights.m_Data.clear();
             c.m_Weights.m_NumItems = 0x7FFFFFFFu;
         }},
        {"too many vertices",
         [](CompressedMesh& c) {
             // The data length agrees with the count here, 3 * 65536 items of four bits in 98304
             // bytes, so the vertex limit alone must refuse it. The single 1 keeps the range from
             // being 0, which would pack into no bits.
             std::vector<float> many(3 * 65536, 0.0f);
             many[0] = 1.0f;
             c.m_Vertices.PackFloats(many.data(), 3, 12, 65536, 4, false);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Damage is done to a copy, so the cases do not add up.
        CompressedMesh bad = good;
        c.damage(bad);
        EXPECT_FALSE(bad.Validate());
        // The target is already filled. A refused Decompress must leave it as it was, while
        // reading a corrupt stored mesh empties the target.
        Mesh* target = MakeSourceMesh();
        // Started after Validate has run, so the one entry comes from Decompress.
        LogRecorder log;
        EXPECT_FALSE(bad.Decompress(*target));
        EXPECT_EQ(CountLogged(log, "Corrupt compressed mesh"), 1u);
        EXPECT_EQ(target->GetVertexCount(), 4u);
        EXPECT_EQ(Positions(*target), Positions(*source));
    }
}

// Compressed rotation curves.

AnimationClip::QuaternionCurve MakeRotationCurve(const std::vector<float>& times)
{
    AnimationClip::QuaternionCurve curve;
    curve.path = "Root/Arm";
    // The two infinity modes get different values, so swapping them would be noticed.
    curve.curve.m_PreInfinity = 0;
    curve.curve.m_PostInfinity = 1;
    for (size_t i = 0; i < times.size(); ++i)
    {
        // Normalised because the packed form rebuilds one component from unit length. x grows with
        // the key number, so the rotations differ.
        KeyframeTpl<Quaternionf> key(times[i], Normalize(Quaternionf(0.1f * i, 0.2f, -0.3f, 1.0f)));
        // In and out slopes are equal from the start; a test that needs them to differ changes one
        // component.
        key.inSlope = key.outSlope = Quaternionf(0.5f - 0.25f * i, 0.25f, -1.0f, 0.0f);
        curve.curve.m_Curve.push_back(key);
    }
    return curve;
}

TEST(CompressedCurveTest, SlopesAreStoredOnceWhenInAndOutAgree)
{
    for (bool differ : {false, true})
    {
        SCOPED_TRACE(differ);
        AnimationClip::QuaternionCurve curve = MakeRotationCurve({0.0f, 0.5f, 1.25f});
        if (differ)
            curve.curve.m_Curve[1].outSlope.z = 1.0f;
        CompressedAnimationCurve compressed;
        compressed.CompressQuatCurve(curve);
        // Three keys with four slope components make 12 items. One differing component is enough
        // to store in and out slopes separately, for the whole curve, which makes 24.
        EXPECT_EQ(compressed.m_Slopes.Count(), differ ? 24u : 12u);
        EXPECT_EQ(compressed.m_Slopes.GetBitSize(), 6);
        EXPECT_EQ(compressed.m_Values.Count(), 3u);

        AnimationClip::QuaternionCurve back;
        // The cache belongs to keys that are about to be replaced, so an index left in it could
        // point at the wrong key.
        back.curve.m_Cache.index = 2; // a stale cache is dropped
        back.curve.m_Cache.time = 0.0f;
        ASSERT_TRUE(compressed.DecompressQuatCurve(back));
        EXPECT_EQ(back.path, "Root/Arm");
        EXPECT_EQ(back.curve.m_PreInfinity, 0);
        EXPECT_EQ(back.curve.m_PostInfinity, 1);
        EXPECT_EQ(back.curve.m_Cache.index, 0);
        ASSERT_EQ(back.curve.GetKeyCount(), 3);
        // Six bits over the slopes' range of 2: within half a step of 2 / 63.
        const float slopeStep = 2.0f / 63.0f;
        // The slopes span at most 2, from -1 to 1 when the changed component is present and 1.5
        // otherwise, so the bound holds in both runs. The rotation bound of 0.004 matches the step
        // of the 9-bit component, 1 / 255.5, or about 0.0039.
        for (int i = 0; i < 3; ++i)
        {
            const KeyframeTpl<Quaternionf>& a = curve.curve.GetKey(i);
            const KeyframeTpl<Quaternionf>& b = back.curve.GetKey(i);
            for (int c = 0; c < 4; ++c)
            {
                EXPECT_NEAR(a.inSlope[c], b.inSlope[c], slopeStep / 2 + 1e-6f) << i << " " << c;
                EXPECT_NEAR(a.outSlope[c], b.outSlope[c], slopeStep / 2 + 1e-6f) << i << " " << c;
                EXPECT_NEAR(a.value[c], b.value[c], 0.004f) << i << " " << c;
            }
        }
        if (differ)
        {
            EXPECT_NEAR(back.curve.GetKey(1).outSlope.z, 1.0f, slopeStep / 2 + 1e-6f);
        }
        else
        {
            // Slopes stored once are decoded for both sides from the same items, so they agree to
            // the last bit.
            EXPECT_EQ(std::memcmp(&back.curve.GetKey(1).inSlope, &back.curve.GetKey(1).outSlope,
                                  sizeof(Quaternionf)), 0);
        }
    }
}

TEST(CompressedCurveTest, TimesAreKeptInHundredths)
{
    struct Case
    {
        std::vector<float> times;
        std::vector<float> expected;
    };
    // 0.333 is 33.3 hundredths and is kept as 33. In the curve from -0.5, all the times move up by
    // 0.5, so the distances between keys stay the same. A curve without keys is valid and gives
    // one without keys.
    const Case cases[] = {
        {{0.0f, 0.5f, 1.0f}, {0.0f, 0.5f, 1.0f}},
        {{0.25f, 0.333f, 2.0f}, {0.25f, 0.33f, 2.0f}},
        // Curves starting after 0 keep their times; those before 0 are moved to start at 0.
        {{1.5f, 3.0f}, {1.5f, 3.0f}},
        {{-0.5f, 0.0f, 0.5f}, {0.0f, 0.5f, 1.0f}},
        {{}, {}},
    };
    for (const Case& c : cases)
    {
        // The label must not read times[0] of the empty case.
        SCOPED_TRACE(testing::Message() << c.times.size() << " keys from " << (c.times.empty() ? 0 : c.times[0]));
        AnimationClip::QuaternionCurve curve = MakeRotationCurve(c.times);
        CompressedAnimationCurve compressed;
        compressed.CompressQuatCurve(curve);
        AnimationClip::QuaternionCurve back;
        ASSERT_TRUE(compressed.DecompressQuatCurve(back));
        ASSERT_EQ(back.curve.GetKeyCount(), (int)c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(back.curve.GetKey((int)i).time, c.expected[i], 0.0101f) << i;
    }

    // Stored as tick differences: 0, 50 and 75 ticks need 7 bits.
    AnimationClip::QuaternionCurve curve = MakeRotationCurve({0.0f, 0.5f, 1.25f});
    CompressedAnimationCurve compressed;
    compressed.CompressQuatCurve(curve);
    // The count of differences equals the count of keys, as the first key stores its distance from
    // 0.
    std::vector<uint32_t> deltas(compressed.m_Times.Count());
    compressed.m_Times.UnpackInts(deltas.data());
    EXPECT_EQ(deltas, (std::vector<uint32_t>{0, 50, 75}));
    // The largest difference, 75, lies between 64 and 127 and so decides the size of all three
    // items.
    EXPECT_EQ(compressed.m_Times.GetBitSize(), 7);
}

TEST(CompressedCurveTest, StoredFieldsInOrderAndRoundTrip)
{
    AnimationClip::QuaternionCurve curve = MakeRotationCurve({0.0f, 1.0f});
    CompressedAnimationCurve compressed;
    compressed.CompressQuatCurve(curve);
    TypeTree tree;
    // As with the mesh, the order and types of these fields are the stored format.
    BuildTypeTree(compressed, tree);
    std::vector<std::string> topLevel;
    for (size_t i = 0; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 1)
            topLevel.push_back(std::string(it.Type()) + " " + it.Name());
    }
    EXPECT_EQ(topLevel, (std::vector<std::string>{"string m_Path", "PackedBitVector m_Times",
                                                  "PackedBitVector m_Values", "PackedBitVector m_Slopes",
                                                  "int m_PreInfinity", "int m_PostInfinity"}));
    for (bool swap : {false, true})
    {
        // In the swapped run the packed data still has to decode to the same curve.
        SCOPED_TRACE(swap);
        CompressedAnimationCurve read;
        const SafeReadResult result = StoreAndSafeRead(compressed, read, swap);
        EXPECT_FALSE(result.outOfBounds);
        // Both sides are decompressed, the original and the one that was read. The loss from
        // packing is then the same in both, and the keys can be compared byte by byte.
        AnimationClip::QuaternionCurve a, b;
        ASSERT_TRUE(compressed.DecompressQuatCurve(a));
        ASSERT_TRUE(read.DecompressQuatCurve(b));
        ASSERT_EQ(b.curve.GetKeyCount(), 2);
        EXPECT_EQ(b.path, a.path);
        EXPECT_EQ(b.curve.m_PostInfinity, 1);
        EXPECT_EQ(std::memcmp(a.curve.m_Curve.data(), b.curve.m_Curve.data(), 2 * sizeof(KeyframeTpl<Quaternionf>)),
                  0);
    }
}

TEST(CompressedCurveTest, InconsistentCountsAreRejected)
{
    AnimationClip::QuaternionCurve curve = MakeRotationCurve({0.0f, 0.5f, 1.0f});
    CompressedAnimationCurve good;
    good.CompressQuatCurve(curve);
    struct Case
    {
        const char* name;
        std::function<void(CompressedAnimationCurve&)> damage;
    };
    // Three keys give three times, three rotations of four bytes and 12 slopes. Four times have no
    // matching rotation, 8 bytes hold only two rotations, and 13 slopes are neither one nor two
    // sets of four per key. 33 bits are more than a 32-bit item can have.
    const Case cases[] = {
        {"more times than rotations", [](CompressedAnimationCurve& c) { c.m_Times.m_NumItems = 4; }},
        {"rotation bytes short", [](CompressedAnimationCurve& c) { c.m_Values.m_Data.resize_uninitialized(8); }},
        {"rotation count", [](CompressedAnimationCurve& c) { c.m_Values.m_NumItems = 1000000; }},
        {"slope count", [](CompressedAnimationCurve& c) { c.m_Slopes.m_NumItems = 13; }},
        {"slope bytes", [](CompressedAnimationCurve& c) { c.m_Slopes.m_Data.push_back(0); }},
        {"time bit size", [](CompressedAnimationCurve& c) { c.m_Times.m_BitSize = 33; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CompressedAnimationCurve bad = good;
        c.damage(bad);
        // The target begins with one key at time 2, which must still be there after the refusal.
        AnimationClip::QuaternionCurve target = MakeRotationCurve({2.0f});
        LogRecorder log;
        EXPECT_FALSE(bad.DecompressQuatCurve(target));
        // The message names the curve by its path, and it must appear only once.
        EXPECT_EQ(CountLogged(log, "Corrupt compressed animation curve 'Root/Arm'"), 1u);
        ASSERT_EQ(target.curve.GetKeyCount(), 1);
        EXPECT_EQ(target.curve.GetKey(0).time, 2.0f);
    }
}
}
