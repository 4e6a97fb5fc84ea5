/*
 * Moves a mesh between its fields and a stream, for every transfer kind through one template.
 * Mesh::Transfer handles the fields in a fixed order and picks raw or compressed geometry by
 * m_MeshCompression, which is therefore transferred before the geometry. Reading also takes the
 * older layout through TransferOldVertexArrays, corrects the byte order and ends with
 * CheckLoadedData. Writing undoes the vertex colour swizzle for its duration and restores it
 * afterwards.
 */
#pragma once

// The Transfer templates of Mesh, for the transfer kinds built in the engine and for test writers.
#include <type_traits>

#include "Runtime/Graphics/Mesh/CompressedMesh.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace MeshTransferDetail
{
// Decided at compile time for the byte-swapping reader; other kinds are asked at run time.
template<class TransferFunction>
bool ReadsOtherByteOrder(TransferFunction& transfer)
{
    if constexpr (std::is_same_v<TransferFunction, StreamedBinaryRead<true> >)
        return true;
    else
        return transfer.ConvertEndianess();
}

// Copies as many elements as both sides have: 80 UVs for 100 vertices fill the first 80, and the
// rest are not written here. An absent channel has a null pointer and is skipped.
template<class T, class Source>
void CopyIntoChannel(StrideIterator<T> destination, const Source& source, uint32_t vertexCount)
{
    if (destination.GetPointer() == nullptr)
        return;
    const size_t count = source.size() < vertexCount ? source.size() : vertexCount;
    for (size_t i = 0; i < count; ++i)
        destination[i] = source[i];
}
}

// Reads the separate per-attribute arrays of older data into temporaries, then lays them out as
// channels of the vertex data.
template<class TransferFunction>
void Mesh::TransferOldVertexArrays(TransferFunction& transfer)
{
    dynamic_array<Vector3f> vertices(kMemTempAlloc);
    dynamic_array<Vector2f> uv(kMemTempAlloc);
    dynamic_array<Vector2f> uv1(kMemTempAlloc);
    dynamic_array<Vector4f> tangents(kMemTempAlloc);
    dynamic_array<Vector3f> normals(kMemTempAlloc);
    dynamic_array<ColorRGBA32> colors(kMemTempAlloc);
    transfer.Transfer(vertices, "m_Vertices");
    transfer.Transfer(uv, "m_UV");
    transfer.Transfer(uv1, "m_UV1");
    transfer.Transfer(tangents, "m_Tangents");
    transfer.Transfer(normals, "m_Normals");
    transfer.Transfer(colors, "m_Colors");

    // The positions set the vertex count; longer arrays are cut to it by CopyIntoChannel.
    const uint32_t count = (uint32_t)vertices.size();
    // Each array that holds data contributes its channel bit, so empty ones take no room in a
    // vertex.
    uint32_t mask = 0;
    mask |= vertices.empty() ? 0 : 1u << kShaderChannelVertex;
    mask |= uv.empty() ? 0 : 1u << kShaderChannelTexCoord0;
    mask |= uv1.empty() ? 0 : 1u << kShaderChannelTexCoord1;
    mask |= tangents.empty() ? 0 : 1u << kShaderChannelTangent;
    mask |= normals.empty() ? 0 : 1u << kShaderChannelNormal;
    mask |= colors.empty() ? 0 : 1u << kShaderChannelColor;
    // The storage is laid out anew only if the count or the channel set differs. This must precede
    // the copies, which write into those channels.
    if (count != GetVertexCount() || mask != GetAvailableChannels())
        ResizeVertices(count, mask);
    MeshTransferDetail::CopyIntoChannel(GetChannelBegin<Vector3f>(kShaderChannelVertex, kChannelFormatFloat, 3), vertices, count);
    MeshTransferDetail::CopyIntoChannel(GetChannelBegin<Vector2f>(kShaderChannelTexCoord0, kChannelFormatFloat, 2), uv, count);
    MeshTransferDetail::CopyIntoChannel(GetChannelBegin<Vector2f>(kShaderChannelTexCoord1, kChannelFormatFloat, 2), uv1, count);
    MeshTransferDetail::CopyIntoChannel(GetChannelBegin<Vector4f>(kShaderChannelTangent, kChannelFormatFloat, 4), tangents, count);
    MeshTransferDetail::CopyIntoChannel(GetChannelBegin<Vector3f>(kShaderChannelNormal, kChannelFormatFloat, 3), normals, count);
    MeshTransferDetail::CopyIntoChannel(GetChannelBegin<ColorRGBA32>(kShaderChannelColor, kChannelFormatColor, 4), colors, count);
}

template<class TransferFunction>
void Mesh::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(8);
    if constexpr (TransferFunction::IsRemapPPtrTransfer())
        return; // a mesh refers to no other object
    else
    {
        constexpr bool kReading = TransferFunction::IsReading();
        constexpr bool kWriting = TransferFunction::IsWriting();
        // Marks a copy made in memory, which stays raw whatever the compression setting.
        const bool inMemoryCopy = (transfer.GetFlags() & kSerializeCopy) != 0;

        bool wasSwizzled = false;
        // Both directions change the shared data: reading fills it, and writing unswizzles the
        // colours in place.
        if constexpr (kReading || kWriting)
            UnshareMeshData();
        if constexpr (kWriting)
        {
            // Remembered so that writing leaves the mesh as it was found.
            wasSwizzled = m_VertexColorsSwizzled;
            UnswizzleVertexColors(false);
        }

        transfer.Transfer(m_SubMeshes, "m_SubMeshes");
        transfer.Transfer(m_Shapes, "m_Shapes");
        transfer.Transfer(m_SharedData->m_Skinning.m_BindPose, "m_BindPose");
        transfer.Transfer(m_BoneNameHashes, "m_BoneNameHashes");
        transfer.Transfer(m_RootBoneNameHash, "m_RootBoneNameHash");
        transfer.Transfer(m_MeshCompression, "m_MeshCompression");
        transfer.Transfer(m_IsReadable, "m_IsReadable");
        transfer.Transfer(m_KeepVertices, "m_KeepVertices");
        transfer.Transfer(m_KeepIndices, "m_KeepIndices");
        transfer.Align();

        // When reading, m_MeshCompression has just come from the stream, so this follows the
        // stored mesh and not the old state of the object.
        const bool raw = m_MeshCompression == 0 || inMemoryCopy;
        if (raw && (kReading || kWriting))
        {
            transfer.Transfer(m_SharedData->m_IndexBuffer, "m_IndexBuffer");
            transfer.Align();
            transfer.Transfer(m_SharedData->m_Skinning.m_Skin, "m_Skin");
            if constexpr (kReading)
            {
                // Index and vertex data need their own swap step after reading, since the transfer
                // does not do it for them.
                const bool swap = MeshTransferDetail::ReadsOtherByteOrder(transfer);
                // Version 5 and below hold typed arrays, so only the index bytes are swapped on
                // this path.
                if (transfer.IsVersionSmallerOrEqual(5))
                    TransferOldVertexArrays(transfer);
                else
                {
                    transfer.Transfer(m_SharedData->m_VertexData, "m_VertexData");
                    if (swap)
                        m_SharedData->m_VertexData.SwapEndianess();
                }
                if (swap)
                    ByteSwapIndices();
            }
            else
                transfer.Transfer(m_SharedData->m_VertexData, "m_VertexData");
        }
        else
        {
            // Temporaries keep the same fields in the stream in the same order. They are written
            // empty for a compressed mesh, and whatever is read into them is dropped.
            IndexContainer indices(kMemTempAlloc);
            dynamic_array<BoneInfluence> skin(kMemTempAlloc);
            VertexData vertices;
            transfer.Transfer(indices, "m_IndexBuffer");
            transfer.Align();
            transfer.Transfer(skin, "m_Skin");
            transfer.Transfer(vertices, "m_VertexData");
        }

        transfer.Align();
        // Transferred for raw meshes too, but then left empty on writing and ignored on reading.
        CompressedMesh compressed;
        if constexpr (kWriting)
            if (!raw)
                compressed.Compress(*this, m_MeshCompression);
        transfer.Transfer(compressed, "m_CompressedMesh");
        if constexpr (kReading)
            if (!raw && transfer.DidReadLastProperty())
                compressed.Decompress(*this);

        if constexpr (kWriting)
        {
            // Only after Compress, which also has to see the unswizzled colours.
            if (wasSwizzled)
                SwizzleVertexColorsIfNeeded(false);
        }
        // Stored colours are unswizzled, so a flag left from the object's earlier contents must
        // not survive.
        if constexpr (kReading)
            m_VertexColorsSwizzled = false;

        transfer.Transfer(m_LocalAABB, "m_LocalAABB");
        transfer.Transfer(m_MeshUsageFlags, "m_MeshUsageFlags");
        // The baked collision meshes are written empty; read ones become the shared physics meshes (the mesh cooks
        // from its own data instead when the physics module is absent or refuses the bytes).
        dynamic_array<uint8_t> bakedConvex(kMemTempAlloc);
        dynamic_array<uint8_t> bakedTriangles(kMemTempAlloc);
        transfer.Transfer(bakedConvex, "m_BakedConvexCollisionMesh");
        transfer.Align();
        transfer.Transfer(bakedTriangles, "m_BakedTriangleCollisionMesh");
        transfer.Align();
        if constexpr (kReading)
        {
            if (IPhysics* physics = GetIPhysics())
            {
                // A shared physics mesh that is already set is kept, and the bytes just read are
                // not used.
                if (!bakedConvex.empty() && m_CollisionMesh.m_SharedPxConvexMesh == nullptr)
                    m_CollisionMesh.m_SharedPxConvexMesh =
                        physics->CreateNxMeshFromNxStream(true, bakedConvex.data(), bakedConvex.size());
                if (!bakedTriangles.empty() && m_CollisionMesh.m_SharedPxMesh == nullptr)
                    m_CollisionMesh.m_SharedPxMesh =
                        physics->CreateNxMeshFromNxStream(false, bakedTriangles.data(), bakedTriangles.size());
            }
        }

        if constexpr (kReading)
        {
            // The buffers and cached skinning results made from the earlier contents no longer
            // match.
            m_VerticesDirty = true;
            m_IndicesDirty = true;
            ClearSkinCache();
            // Comes last because it needs swapped and decompressed data, and because the empty
            // bounds it sets for bad data would otherwise be overwritten by the stored
            // m_LocalAABB.
            CheckLoadedData();
        }
    }
}

