#pragma once

// The bytes of a mesh that jobs may read while the main thread edits the mesh: vertices, 16-bit indices and skin.
// Shared by reference count; every edit of the mesh works on a private copy when the data is shared.
#include <cstdint>

#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Utilities/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

struct BoneInfluence
{
    float weight[4];
    int boneIndex[4];

    static const char* GetTypeString() { return "BoneInfluence"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kWeights[4] = {"weight[0]", "weight[1]", "weight[2]", "weight[3]"};
        static const char* const kIndices[4] = {"boneIndex[0]", "boneIndex[1]", "boneIndex[2]", "boneIndex[3]"};
        for (int i = 0; i < 4; ++i)
            transfer.Transfer(weight[i], kWeights[i]);
        for (int i = 0; i < 4; ++i)
            transfer.Transfer(boneIndex[i], kIndices[i]);
    }
};

struct BoneInfluence2
{
    float weight[2];
    int boneIndex[2];
};

struct MeshSkinningData
{
    MeshSkinningData();

    dynamic_array<Matrix4x4f> m_BindPose;
    dynamic_array<BoneInfluence> m_Skin;
    dynamic_array<BoneInfluence2> m_Skin2; // two-bone cache
    dynamic_array<int> m_Skin1;            // one-bone cache
};

class SharedMeshData : public ThreadSharedObject
{
public:
    typedef dynamic_array<uint8_t> IndexContainer;

    SharedMeshData();
    // Copies every channel, the indices and the skin; the copy starts with its own count of 1.
    SharedMeshData(const SharedMeshData& other);

    VertexData m_VertexData;
    IndexContainer m_IndexBuffer; // 16-bit indices, native byte order
    MeshSkinningData m_Skinning;
};
