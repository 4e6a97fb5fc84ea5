/*
 * Sets the memory label of the index and skin arrays, and gives copies a default-constructed base
 * instead of the source's reference count.
 */
#include "Runtime/Graphics/Mesh/SharedMeshData.h"

MeshSkinningData::MeshSkinningData()
    : m_BindPose(kMemVertexData), m_Skin(kMemVertexData), m_Skin2(kMemVertexData), m_Skin1(kMemVertexData)
{
}

SharedMeshData::SharedMeshData() : m_IndexBuffer(kMemVertexData) {}

SharedMeshData::SharedMeshData(const SharedMeshData& other)
    : ThreadSharedObject(), m_VertexData(other.m_VertexData, kShaderChannelsAll), m_IndexBuffer(other.m_IndexBuffer),
      m_Skinning(other.m_Skinning)
{
}
