// Mesh upload to the device, the buffer set of a draw and the skin influence caches.
#include <cstring>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Utilities/UniqueIDGenerator.h"

namespace
{
// Indexed by SkinSlot. A weight and an index take four bytes each, so four bones need 4 * 8 = 32;
// the one-bone record is the index alone.
const int kSkinBytesPerVertex[3] = {32, 16, 4}; // 4, 2 and 1 bones

// Shared index for the size table above and m_GpuSkinSourceBuffers, so the three orders must stay
// in step. Callers have to reject -1 before indexing.
int SkinSlot(int bonesPerVertex)
{
    switch (bonesPerVertex)
    {
        case 4: return 0;
        case 2: return 1;
        case 1: return 2;
        default: return -1;
    }
}
}

// The collision mesh goes first, because the upload after it may free the CPU vertices and
// indices. A mesh that is not readable passes true and so gives up its CPU copy where
// UploadMeshData allows it.
void Mesh::AwakeFromLoad(AwakeFromLoadMode awakeMode)
{
    Super::AwakeFromLoad(awakeMode);
    ++m_ChangeStamp;
    m_CollisionMesh.AwakeFromLoad(awakeMode);
    UploadMeshData(!m_IsReadable);
    // Zero means no ID yet, so a mesh that is loaded again keeps the one it has.
    if (m_MeshID == 0)
        m_MeshID = GetMeshIDGenerator().CreatePureIndex();
}

void Mesh::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    m_CollisionMesh.AwakeFromLoadThreaded(*this);
}

// Copies the layout but not the vertices: out.buffer is the mesh's own data pointer, so use it
// before that data is changed or freed.
void Mesh::GetVertexBufferData(VertexBufferData& out) const
{
    const VertexData& data = GetVertexData();
    std::memcpy(out.channels, data.GetChannels().channels, sizeof(out.channels));
    for (int i = 0; i < kMaxVertexStreams; ++i)
        out.streams[i] = data.GetStream(i);
    out.buffer = data.GetDataPtr();
    out.bufferSize = data.GetDataSize();
    out.vertexCount = data.GetVertexCount();
}

// Brings the device buffers up to date for whichever of the vertices and indices are dirty,
// reusing buffers that exist. With both flags clear it returns at once, so GetMeshBuffers can call
// it for each draw.
void Mesh::CreateMesh()
{
    // Without a device nothing uploads; the mesh stays dirty for the next attempt.
    if ((!m_VerticesDirty && !m_IndicesDirty) || GetUncheckedGfxDevice() == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    // Held for the whole upload and handed back through the device at the end; each path past this
    // point must reach that release.
    SharedMeshData* shared = AcquireSharedMeshData();
    const char* name = GetName();

    if (m_VerticesDirty)
    {
        VertexBufferData snapshot;
        GetVertexBufferData(snapshot);
        InvalidateGpuSkinSourceBuffers();
        for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        {
            const StreamInfo& info = snapshot.streams[stream];
            // A stream with nothing to send loses its device buffer. This also applies when the
            // CPU copy is gone, which is why GetMeshBuffers does not call in here for a mesh that
            // dropped its vertices.
            if (info.channelMask == 0 || snapshot.vertexCount == 0 || snapshot.buffer == nullptr)
            {
                m_UploadedData.UnloadVertexStream(stream);
                continue;
            }
            UploadedData::Stream& uploaded = m_UploadedData.streams[stream];
            if (uploaded.buffer == nullptr)
                uploaded.buffer = device.CreateVertexBuffer();
            if (uploaded.buffer == nullptr)
            {
                uploaded.stride = 0;
                continue;
            }
            // Sends only this stream's part of the vertex data: 100 vertices with a stride of 24
            // make 2400 bytes, starting at the stream's offset.
            device.UpdateVertexBuffer(uploaded.buffer, (GfxBufferMode)m_BufferMode, (GfxBufferLabel)m_BufferLabel,
                                      (size_t)snapshot.vertexCount * info.stride, snapshot.buffer + info.offset, 1);
            device.SetVertexBufferName(uploaded.buffer, name);
            uploaded.stride = info.stride;
        }
        VertexChannelsInfo channels;
        std::memcpy(channels.channels, snapshot.channels, sizeof(channels.channels));
        m_VertexFormat = GetMeshVertexFormatManager().GetMeshVertexFormat(channels);
    }

    if (m_IndicesDirty)
    {
        const IndexContainer& indices = shared->m_IndexBuffer;
        // The container counts bytes, so fewer than two cannot hold one 16-bit index.
        if (indices.size() < 2)
            m_UploadedData.UnloadIndexBuffer();
        else
        {
            if (m_UploadedData.indexBuffer == nullptr)
                m_UploadedData.indexBuffer = device.CreateIndexBuffer();
            IndexBuffer* buffer = m_UploadedData.indexBuffer;
            // One submesh of quads or strips is enough to send the whole index buffer through the
            // conversion.
            bool convert = false;
            for (const SubMesh& subMesh : m_SubMeshes)
                convert = convert || subMesh.topology == kPrimitiveQuads;
            for (const SubMesh& subMesh : m_SubMeshes)
                convert = convert || subMesh.topology == kPrimitiveTriangleStrip;
            if (buffer != nullptr && convert)
            {
                dynamic_array<uint16_t> copy(kMemTempAlloc);
                // Works on a copy so that the mesh's own index buffer keeps its contents. The
                // upload size is read from the copy after the conversion, since the count can
                // change: a quad's 4 indices become 6 for two triangles.
                copy.resize_uninitialized(indices.size() / 2);
                std::memcpy(copy.data(), indices.data(), copy.size() * 2);
                ConvertSubMeshesToTriangles(m_SubMeshes, copy);
                device.UpdateIndexBuffer(buffer, (GfxBufferMode)m_BufferMode, (GfxBufferLabel)m_BufferLabel,
                                         copy.size() * 2, copy.data(), 0);
            }
            else if (buffer != nullptr)
                device.UpdateIndexBuffer(buffer, (GfxBufferMode)m_BufferMode, (GfxBufferLabel)m_BufferLabel,
                                         indices.size(), indices.data(), 1);
            if (buffer != nullptr)
                device.SetIndexBufferName(buffer, name);
        }
    }

    device.ReleaseSharedMeshData(shared);
    m_VerticesDirty = false;
    m_IndicesDirty = false;
    // Also reached by an index-only update, which skips the call in the vertex branch.
    InvalidateGpuSkinSourceBuffers();
}

// Readability only goes one way here: passing true clears it, passing false leaves it as it was.
void Mesh::UploadMeshData(bool markNoLongerReadable)
{
    if (markNoLongerReadable)
        m_IsReadable = false;
    // The one-bone and two-bone tables are derived from the full skin, so they are dropped before
    // new data goes out.
    ClearSkinCache();
    UpdateVertexFormat();
    CreateMesh();
    // The CPU copy goes only once it is on the device.
    if (m_IsReadable || HasSkinWeights() || m_VerticesDirty || m_IndicesDirty)
        return;
    // A skinning record can hold the same shared data through its sharedMeshData, so the mesh is
    // given its own before anything is freed.
    UnshareMeshData();
    if (!m_KeepVertices)
        GetVertexDataForWriting().Deallocate();
    if (!m_KeepIndices)
        {
        // Clearing alone would keep the capacity; the shrink is what asks for the memory back.
        m_SharedData->m_IndexBuffer.clear();
        m_SharedData->m_IndexBuffer.shrink_to_fit();
    }
}

// Fills buffers for a draw. With streamsOnly the streams are appended to those already in buffers,
// and its index buffer and declaration are left alone. On failure buffers is reset, including what
// an earlier call put there.
bool Mesh::GetMeshBuffers(MeshBuffers& buffers, uint32_t requiredChannels, Mesh* secondMesh, bool streamsOnly)
{
    if (m_IsReadable || m_KeepVertices)
        CreateMesh();
    if (m_VertexFormat == nullptr || GetVertexCount() == 0 || GetUncheckedGfxDevice() == nullptr)
    {
        buffers = MeshBuffers();
        return false;
    }
    if (!streamsOnly)
    {
        buffers.indexBuffer = m_UploadedData.indexBuffer;
        buffers.streamCount = 0;
    }
    uint32_t availableChannels = GetAvailableChannels();
    // Stops at the first stream without a device buffer, so usable streams must be packed from 0.
    for (int i = 0; i < kMaxVertexStreams && m_UploadedData.streams[i].buffer != nullptr; ++i)
    {
        if (buffers.streamCount >= kMaxVertexStreams)
            break;
        buffers.vertexStreams[buffers.streamCount].buffer = m_UploadedData.streams[i].buffer;
        buffers.vertexStreams[buffers.streamCount].stride = m_UploadedData.streams[i].stride;
        ++buffers.streamCount;
    }
    const MeshVertexFormat* secondFormat = nullptr;
    if (secondMesh != nullptr)
    {
        // The second mesh is not uploaded from here; only buffers it already has are used. Its
        // channels and format count only if at least one of its streams found room.
        bool added = false;
        for (int i = 0; i < kMaxVertexStreams && secondMesh->m_UploadedData.streams[i].buffer != nullptr; ++i)
        {
            if (buffers.streamCount >= kMaxVertexStreams)
                break;
            buffers.vertexStreams[buffers.streamCount].buffer = secondMesh->m_UploadedData.streams[i].buffer;
            buffers.vertexStreams[buffers.streamCount].stride = secondMesh->m_UploadedData.streams[i].stride;
            ++buffers.streamCount;
            added = true;
        }
        if (added)
        {
            availableChannels |= secondMesh->GetAvailableChannels();
            secondFormat = secondMesh->m_VertexFormat;
        }
    }
    if (!streamsOnly)
    {
        // Comes after both meshes are merged, so defaults are chosen knowing the channels of
        // either one.
        AddDefaultStreamsToMeshBuffers(buffers, GetVertexCount(), requiredChannels, availableChannels);
        buffers.vertexDecl = m_VertexFormat->GetVertexDeclaration(requiredChannels, secondFormat);
    }
    return buffers.indexBuffer != nullptr || buffers.streamCount > 0;
}

// Skin.

const void* Mesh::GetSkinInfluence(int bonesPerVertex)
{
    // Returns a pointer into the mesh's shared skin data, which the caller does not own. Four
    // bones use the skin as stored; the smaller forms are built on first request and kept.
    if (!HasSkinWeights() || SkinSlot(bonesPerVertex) < 0)
        return nullptr;
    MeshSkinningData& skinning = m_SharedData->m_Skinning;
    const dynamic_array<BoneInfluence>& skin = skinning.m_Skin;
    if (bonesPerVertex == 4)
        return skin.data();
    if (bonesPerVertex == 2)
    {
        // Size is the only sign that the table is current. Changed weights with the same vertex
        // count go unnoticed until the cache is emptied.
        if (skinning.m_Skin2.size() != skin.size())
        {
            skinning.m_Skin2.resize_uninitialized(skin.size());
            for (size_t i = 0; i < skin.size(); ++i)
            {
                const BoneInfluence& in = skin[i];
                BoneInfluence2& out = skinning.m_Skin2[i];
                // Rescales the first two weights to add up to 1: 0.5, 0.3, 0.15, 0.05 sums to 0.8
                // and gives 0.625 and 0.375.
                const float sum = in.weight[0] + in.weight[1];
                // Two zero weights (fresh vertices or bad data) stay zero instead of dividing by zero.
                out.weight[0] = sum != 0.0f ? in.weight[0] / sum : 0.0f;
                out.weight[1] = sum != 0.0f ? in.weight[1] / sum : 0.0f;
                out.boneIndex[0] = in.boneIndex[0];
                out.boneIndex[1] = in.boneIndex[1];
            }
        }
        return skinning.m_Skin2.data();
    }
    // One bone keeps just the first index, with a weight of 1 implied.
    if (skinning.m_Skin1.size() != skin.size())
    {
        skinning.m_Skin1.resize_uninitialized(skin.size());
        for (size_t i = 0; i < skin.size(); ++i)
            skinning.m_Skin1[i] = skin[i].boneIndex[0];
    }
    return skinning.m_Skin1.data();
}

VertexBuffer* Mesh::QueryGpuSkinSourceBuffer(int bonesPerVertex)
{
    const void* influences = GetSkinInfluence(bonesPerVertex);
    if (influences == nullptr)
        return nullptr;
    MeshBuffers buffers;
    // Must come before the slot is looked at: it can run CreateMesh, which invalidates the cached
    // skin buffers. Success also proves that a device exists.
    if (!GetMeshBuffers(buffers, 0, nullptr, false) || buffers.indexBuffer == nullptr)
        return nullptr;
    const int slot = SkinSlot(bonesPerVertex);
    if (m_GpuSkinSourceBuffers[slot] == nullptr)
    {
        GfxDevice& device = GetGfxDevice();
        VertexBuffer* buffer = device.CreateVertexBuffer();
        if (buffer == nullptr)
            return nullptr;
        // Sized from the slot: 100 vertices take 3200 bytes for four bones and 400 for one.
        device.UpdateVertexBuffer(buffer, kGfxBufferModeImmutable, (GfxBufferLabel)0,
                                  (size_t)kSkinBytesPerVertex[slot] * GetSkin().size(), influences, 0);
        m_GpuSkinSourceBuffers[slot] = buffer;
    }
    return m_GpuSkinSourceBuffers[slot];
}

// Tells whether each index in the skin fits a palette of boneCount matrices. Indices with zero
// weight count too, because BlendMatrices loads their matrices all the same.
bool Mesh::VerifyBoneIndices(int boneCount)
{
    // -1 means not scanned yet and -2 means a negative index was found, so the skin is walked once
    // and later calls only compare.
    if (m_MaxBoneIndex == -1)
    {
        int maximum = 0;
        bool negative = false;
        for (const BoneInfluence& influence : GetSkin())
            for (int index : influence.boneIndex)
            {
                negative = negative || index < 0;
                maximum = index > maximum ? index : maximum;
            }
        m_MaxBoneIndex = negative ? -2 : maximum;
    }
    // The highest index must be below the count: 19 passes with 20 bones and fails with 19. An
    // empty skin scans as 0, so it needs at least one bone.
    return m_MaxBoneIndex != -2 && m_MaxBoneIndex < boneCount;
}
