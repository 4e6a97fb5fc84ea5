#pragma once

// The geometry asset: vertices in the layout of VertexData, 16-bit indices grouped in sub-meshes, blend shapes,
// skin and local bounds. Vertex and index bytes live in a SharedMeshData that jobs can hold while the main thread
// edits the mesh: every mutator unshares first.
#include <cstdint>
#include <vector>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/CollisionMeshData.h"
#include "Runtime/Graphics/Mesh/MeshBuffers.h"
#include "Runtime/Graphics/Mesh/MeshBlendShape.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

class IndexBuffer;
class MeshVertexFormat;
class MessageIdentifier;
class UniqueIDGenerator;
class VertexBuffer;
struct ColorRGBA32;
struct ColorRGBAf;

struct SubMesh
{
    // The first six fields are the sub-mesh's DrawBuffersRange.
    GfxPrimitiveType topology = kPrimitiveTriangles;
    uint32_t firstByte = 0; // of the first index in the index buffer
    uint32_t indexCount = 0;
    uint32_t baseVertex = 0; // always 0 for meshes
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    // Where the triangle list of a strip or quads sub-mesh lies in the uploaded index buffer.
    uint32_t triangleListFirstByte = 0;
    uint32_t triangleListIndexCount = 0;
    AABB localAABB = AABB::zero;

    static const char* GetTypeString() { return "SubMesh"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        int storedTopology = (int)topology;
        transfer.Transfer(firstByte, "firstByte");
        transfer.Transfer(indexCount, "indexCount");
        transfer.Transfer(storedTopology, "topology");
        transfer.Transfer(firstVertex, "firstVertex");
        transfer.Transfer(vertexCount, "vertexCount");
        transfer.Transfer(localAABB, "localAABB");
        if (transfer.IsOldVersion(1))
        {
            unsigned int isTriStrip = 0;
            transfer.Transfer(isTriStrip, "isTriStrip");
            storedTopology = isTriStrip != 0 ? kPrimitiveTriangleStrip : kPrimitiveTriangles;
        }
        // An unknown stored value becomes 6 (still inside the type's range), which the mesh's load check refuses.
        topology = storedTopology >= kPrimitiveTriangles && storedTopology <= kPrimitivePoints
                       ? (GfxPrimitiveType)storedTopology
                       : (GfxPrimitiveType)(kPrimitivePoints + 1);
        baseVertex = 0;
        triangleListFirstByte = 0;
        triangleListIndexCount = 0;
    }
};

// The device buffers of a mesh; a stream is {null, 0} while not uploaded.
struct UploadedData
{
    struct Stream
    {
        VertexBuffer* buffer = nullptr;
        uint32_t stride = 0;
    };

    ~UploadedData() { Unload(); }

    void UnloadVertexStream(int stream);
    void UnloadIndexBuffer();
    // The index buffer, then the four streams.
    void Unload();

    IndexBuffer* indexBuffer = nullptr;
    Stream streams[kMaxVertexStreams];
};

// Bits of the last argument of Mesh::SetIndicesComplex.
enum MeshIndexFlags
{
    kIndicesAre16Bit = 0x01,          // otherwise 32-bit, truncated to 16 bits when stored
    kIndicesChangeCollision = 0x04,   // tell the collision data that the geometry changed
    kIndicesOnlySizeRange = 0x08,     // no checks and no copy; the caller writes through GetSubMeshBuffer16
    kIndicesWholeMeshRange = 0x10,    // sub-mesh 0 takes the whole vertex range and the mesh's bounds
    kIndicesDontUpdateBounds = 0x20   // no sub-mesh bounds and no bounds notification
};

// Results of the static Mesh::AppendTriangles.
enum AppendTrianglesStatus
{
    kAppendTrianglesSubMeshOutOfRange = 1,
    kAppendTrianglesNoTriangles = 4, // lines, line strip, points
    kAppendTrianglesDone = 8
};

class Mesh : public NamedObject
{
    REGISTER_DERIVED_CLASS(Mesh, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::vector<SubMesh, stl_allocator<SubMesh, 10 /* Geometry */> > SubMeshContainer;
    typedef SharedMeshData::IndexContainer IndexContainer;
    typedef dynamic_array<uint32_t> TemporaryIndexContainer;

    enum
    {
        kMaxVertexCount = 65535
    };

    Mesh(MemLabelId label, ObjectCreationMode mode);
    ~Mesh() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode awakeMode) override;
    void AwakeFromLoadThreaded() override;
    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }
    int GetRuntimeMemorySize() const override;

    // Sharing.
    void UnshareMeshData();
    // One more reference for the caller, who releases it with Release(kMemVertexData).
    SharedMeshData* AcquireSharedMeshData() const;
    const SharedMeshData& GetSharedMeshData() const { return *m_SharedData; }

    // Vertex layout.
    const VertexData& GetVertexData() const { return m_SharedData->m_VertexData; }
    uint32_t GetVertexCount() const { return m_SharedData->m_VertexData.GetVertexCount(); }
    uint32_t GetAvailableChannels() const { return m_SharedData->m_VertexData.GetChannelMask(); }
    bool IsAvailable(ShaderChannel channel) const { return m_SharedData->m_VertexData.HasChannel(channel); }
    // Exactly the channel mask for count vertices; false when nothing had to change.
    bool ResizeVertices(uint32_t count, uint32_t channelMask);
    bool ResizeVertices(uint32_t count, uint32_t channelMask, uint32_t channelsToReformat,
                        const VertexChannelsLayout& channels);
    bool ResizeVertices(uint32_t count, uint32_t channelMask, uint32_t channelsToReformat,
                        const VertexChannelsLayout& channels, const VertexStreamsLayout& streams);
    VertexStreamsLayout CalculateStreamsLayout() const;
    void CreateCustomFormatChannel(ShaderChannel channel, VertexChannelFormat format, int dimension);

    // Iterators over a channel stored in exactly that format with at least that dimension; {null, 0} otherwise.
    template<class T>
    StrideIterator<T> GetChannelBegin(ShaderChannel channel, VertexChannelFormat format, int dimension) const;
    template<class T>
    StrideIterator<T> GetChannelEnd(ShaderChannel channel, VertexChannelFormat format, int dimension) const;

    // Vertex setters.
    void SetVertices(const Vector3f* positions, size_t count);
    void SetNormals(const Vector3f* normals, size_t count);
    void SetTangents(const Vector4f* tangents, size_t count);
    void SetUv(int uvIndex, const float* uvs, int dimension, size_t count);
    void SetUv(int uvIndex, const Vector2f* uvs, size_t count);
    void SetColors(const ColorRGBA32* colors, size_t count);
    void SetColors(const ColorRGBAf* colors, size_t count);

    // Extractors: the channel into a tightly packed array of count = vertex count; nothing when it is absent.
    void ExtractVertexArray(Vector3f* destination) const;
    void ExtractColorArray(ColorRGBA32* destination) const;
    void ExtractColorArray(ColorRGBAf* destination) const;
    void ExtractUvArray(int uvIndex, float* destination, int dimension) const;

    // Bounds and notification.
    const AABB& GetLocalAABB() const { return m_LocalAABB; }
    void SetBounds(const AABB& aabb);
    void RecalculateBounds();
    void RecalculateNormals();
    void SetChannelsDirty(uint32_t channels, bool indicesChanged);
    void AddObjectUser(UserListNode& node) { m_ObjectUsers.AddUser(node); }
    UserList& GetObjectUsers() { return m_ObjectUsers; }
    IntermediateUsers& GetIntermediateUsers() { return m_IntermediateUsers; }
    void NotifyObjectUsers(const MessageIdentifier& message);

    void Clear(bool keepVertexLayout);
    // This mesh becomes the source with positions, normals and tangents transformed by the matrix.
    void CopyTransformed(const Mesh& source, const Matrix4x4f& matrix);
    // The mesh the owner may change on its own: mesh itself when it was made for owner, else a copy or a reset mesh.
    static Mesh* GetInstantiatedMesh(Mesh* mesh, Object& owner);

    // Device adjustment.
    void UpdateVertexFormat();
    void SwizzleVertexColorsIfNeeded(bool copy);
    void UnswizzleVertexColors(bool copy);
    bool GetVertexColorsSwizzled() const { return m_VertexColorsSwizzled; }

    // Skin and blend shapes.
    const dynamic_array<BoneInfluence>& GetSkin() const { return m_SharedData->m_Skinning.m_Skin; }
    dynamic_array<BoneInfluence>& GetSkinForWriting();
    bool HasSkinWeights() const { return !m_SharedData->m_Skinning.m_Skin.empty(); }
    const BlendShapeData& GetBlendShapeData() const { return m_Shapes; }
    BlendShapeData& GetBlendShapeData() { return m_Shapes; }
    void ClearSkinCache();
    void InvalidateGpuSkinSourceBuffers();
    dynamic_array<MinMaxAABB>& GetCachedBonesBounds() { return m_CachedBonesAABB; }

    // Index data and topologies.
    bool SetIndices(const uint32_t* indices, uint32_t count, uint32_t subMesh, GfxPrimitiveType topology);
    bool SetIndices(const uint16_t* indices, uint32_t count, uint32_t subMesh, GfxPrimitiveType topology);
    bool SetIndicesComplex(const void* indices, uint32_t count, uint32_t subMesh, GfxPrimitiveType topology,
                           int flags);
    void SetIndexData(uint32_t subMesh, uint32_t count, const void* indices, GfxPrimitiveType topology, int flags);
    void SetSubMeshCount(uint32_t count, bool recalculateBounds = true);
    uint32_t GetSubMeshCount() const { return (uint32_t)m_SubMeshes.size(); }
    const SubMesh& GetSubMesh(uint32_t index) const { return m_SubMeshes[index]; }
    SubMesh& GetSubMeshForWriting(uint32_t index)
    {
        ++m_ChangeStamp;
        return m_SubMeshes[index];
    }
    const SubMeshContainer& GetSubMeshes() const { return m_SubMeshes; }
    const IndexContainer& GetIndexBuffer() const { return m_SharedData->m_IndexBuffer; }
    // The writable form counts as an edit (see GetChangeStamp); readers use the const one.
    uint16_t* GetSubMeshBuffer16(uint32_t subMesh);
    const uint16_t* GetSubMeshBuffer16(uint32_t subMesh) const;
    void UpdateSubMeshVertexRange(uint32_t subMesh);
    void RecalculateSubmeshBoundsInternal(uint32_t subMesh);
    void GetTriangles(TemporaryIndexContainer& out) const;
    // Logs and appends nothing for an index out of range or a sub-mesh without triangles.
    bool AppendTriangles(TemporaryIndexContainer& out, uint32_t subMesh) const;
    static int AppendTriangles(TemporaryIndexContainer& out, uint32_t subMesh, const SubMeshContainer& subMeshes,
                               const SharedMeshData& data);
    DrawBuffersRange GetSubMeshDrawBuffersRange(uint32_t subMesh, bool stripsAsTriangles) const;
    int GetPrimitiveCount() const;
    void ByteSwapIndices();

    bool CanAccessFromScript() const { return m_IsReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    bool GetKeepVertices() const { return m_KeepVertices; }
    bool GetKeepIndices() const { return m_KeepIndices; }
    void SetKeepVertices(bool keep) { m_KeepVertices = keep; }
    void SetKeepIndices(bool keep) { m_KeepIndices = keep; }
    int GetMeshUsageFlags() const { return m_MeshUsageFlags; }
    void SetMeshUsageFlags(int flags) { m_MeshUsageFlags = flags; }
    int GetOwnerInstanceID() const { return m_Owner; }
    uint32_t GetMeshID() const { return m_MeshID; }
    // Moves on with every edit that can change the vertex layout or count, the sub-meshes or the indices (and with
    // every writable access to them, loads and dirty marks); equal stamps of one mesh mean none of those changed.
    uint32_t GetChangeStamp() const { return m_ChangeStamp; }
    bool GetVerticesDirty() const { return m_VerticesDirty; }
    bool GetIndicesDirty() const { return m_IndicesDirty; }
    CollisionMeshData& GetCollisionMeshData() { return m_CollisionMesh; }
    UploadedData& GetUploadedData() { return m_UploadedData; }

    static UniqueIDGenerator& GetMeshIDGenerator();

    int GetMeshCompression() const { return m_MeshCompression; }
    void SetMeshCompression(int level) { m_MeshCompression = (uint8_t)level; }
    const dynamic_array<Matrix4x4f>& GetBindPose() const { return m_SharedData->m_Skinning.m_BindPose; }
    dynamic_array<Matrix4x4f>& GetBindPoseForWriting();
    const dynamic_array<uint32_t>& GetBoneNameHashes() const { return m_BoneNameHashes; }
    dynamic_array<uint32_t>& GetBoneNameHashesForWriting() { return m_BoneNameHashes; }
    uint32_t GetRootBoneNameHash() const { return m_RootBoneNameHash; }
    void SetRootBoneNameHash(uint32_t hash) { m_RootBoneNameHash = hash; }
    // After reading: false (logged, mesh left empty) when stored counts and ranges do not fit together.
    bool CheckLoadedData();

    // Upload. CreateMesh uploads what is dirty; UploadMeshData also frees the CPU copy of a mesh that is not
    // readable and has no skin weights (vertex bytes unless kept, index bytes unless kept).
    void CreateMesh();
    void UploadMeshData(bool markNoLongerReadable);
    void MarkDynamic() { m_BufferMode = 1; }
    int GetBufferMode() const { return m_BufferMode; }
    // The label handed to the device with every buffer upload (GfxBufferLabel).
    void SetBufferLabel(int label) { m_BufferLabel = (uint8_t)label; }
    int GetBufferLabel() const { return m_BufferLabel; }
    // The buffer set of a draw: index buffer, the mesh's streams then the second mesh's, default streams for
    // missing required channels and the declaration. False when the set has neither index buffer nor stream.
    bool GetMeshBuffers(MeshBuffers& buffers, uint32_t requiredChannels, Mesh* secondMesh = nullptr,
                        bool streamsOnly = false);
    void GetVertexBufferData(VertexBufferData& out) const;
    MeshVertexFormat* GetMeshVertexFormat() const { return m_VertexFormat; }

    // Skin influences of 4 (BoneInfluence), 2 (BoneInfluence2) or 1 (int) bones per vertex; null without skin
    // weights or for another width.
    const void* GetSkinInfluence(int bonesPerVertex);
    // The influence array of that width in a vertex buffer; null when there is none or the mesh cannot draw.
    VertexBuffer* QueryGpuSkinSourceBuffer(int bonesPerVertex);
    // Whether every bone index lies in [0, boneCount).
    bool VerifyBoneIndices(int boneCount);

private:
    friend class CompressedMesh;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    VertexData& GetVertexDataForWriting()
    {
        ++m_ChangeStamp;
        return m_SharedData->m_VertexData;
    }
    template<class TransferFunction>
    void TransferOldVertexArrays(TransferFunction& transfer);
    void MakeEmptyAfterBadData(const char* reason);
    void ReportOutOfBounds(const char* channelWord) const;
    // Sets a channel from one value a vertex: null or empty removes it, a count other than the vertex count is
    // reported and changes nothing, else `addChannel` makes room for it and the values are copied in.
    template<class T, class AddChannel>
    void SetVertexChannel(ShaderChannel channel, const T* values, size_t count, const char* channelWord,
                          AddChannel addChannel);
    // The channel in its default format, the others kept.
    void AddDefaultFormatChannel(ShaderChannel channel);
    void NotifyBoundsChanged();
    // The sub-mesh's indices that lie inside the index buffer (its first byte rounded down to even).
    const uint16_t* GetSubMeshIndices(const SubMesh& subMesh, uint32_t& count) const;
    static const uint16_t* GetSubMeshIndices(const SubMesh& subMesh, const IndexContainer& buffer, uint32_t& count);
    // True when the whole range of the sub-mesh lies inside the index buffer.
    static bool IsSubMeshRangeInside(const SubMesh& subMesh, const IndexContainer& buffer);

    SharedMeshData* m_SharedData;
    uint8_t m_MeshCompression;
    bool m_IsReadable;
    bool m_KeepVertices;
    bool m_KeepIndices;
    uint32_t m_MeshID;
    int m_MeshUsageFlags;
    SubMeshContainer m_SubMeshes;
    BlendShapeData m_Shapes;
    dynamic_array<uint32_t> m_BoneNameHashes;
    uint32_t m_RootBoneNameHash;
    dynamic_array<MinMaxAABB> m_CachedBonesAABB;
    VertexBuffer* m_GpuSkinSourceBuffers[3]; // 4, 2 and 1 bones per vertex
    int m_MaxBoneIndex;                      // -1 not computed, -2 a negative index was found
    AABB m_LocalAABB;
    CollisionMeshData m_CollisionMesh;
    UserList m_ObjectUsers;
    IntermediateUsers m_IntermediateUsers;
    int m_Owner;
    UploadedData m_UploadedData;
    MeshVertexFormat* m_VertexFormat;
    bool m_VerticesDirty;
    bool m_IndicesDirty;
    uint8_t m_BufferMode;
    uint8_t m_BufferLabel;
    bool m_VertexColorsSwizzled;
    uint32_t m_ChangeStamp;
};

template<class T>
StrideIterator<T> Mesh::GetChannelBegin(ShaderChannel channel, VertexChannelFormat format, int dimension) const
{
    const VertexData& data = GetVertexData();
    const ChannelInfo& info = data.GetChannel(channel);
    if (!info.IsValid() || info.format != format || info.dimension < dimension || data.GetDataPtr() == nullptr)
        return StrideIterator<T>(nullptr, 0);
    return data.MakeStrideIterator<T>(channel);
}

template<class T>
StrideIterator<T> Mesh::GetChannelEnd(ShaderChannel channel, VertexChannelFormat format, int dimension) const
{
    StrideIterator<T> begin = GetChannelBegin<T>(channel, format, dimension);
    if (begin.GetPointer() == nullptr)
        return begin;
    return begin + GetVertexCount();
}

// Strip and quad sub-meshes get their triangle lists appended to the (16-bit) copy of the index buffer.
void ConvertSubMeshesToTriangles(Mesh::SubMeshContainer& subMeshes, dynamic_array<uint16_t>& indices);
// The triangles (a, b, c), (a, c, d) of each whole quad, appended; a trailing partial quad is ignored.
void QuadsToTriangles(const uint16_t* indices, uint32_t count, Mesh::TemporaryIndexContainer& out);

void RegisterClass_Mesh();
