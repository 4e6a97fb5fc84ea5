// Stand-in: see Renderer.h.
#include "Runtime/Graphics/Renderer.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS(Renderer)
IMPLEMENT_OBJECT_SERIALIZE(Renderer)

Renderer::~Renderer()
{
    ClearPropertyBlock();
}

int Renderer::GetLayer() const
{
    const Korva::GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->GetLayer() : 0;
}

void Renderer::UpdateTransformInfo()
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    if (transform != nullptr)
        m_TransformInfo.transformType = transform->CalculateTransformMatrix(m_TransformInfo.worldMatrix);
    else
    {
        m_TransformInfo.worldMatrix.SetIdentity();
        m_TransformInfo.transformType = kNoScaleTransform;
    }
    if (m_BoundsDirty)
        UpdateLocalAABB();
    TransformAABB(m_TransformInfo.localAABB, m_TransformInfo.worldMatrix, m_TransformInfo.worldAABB);
}

void Renderer::SetSubsetIndex(int materialIndex, int subsetIndex)
{
    if (m_SubsetIndices.empty())
        for (int i = 0; i < GetMaterialCount(); ++i)
            m_SubsetIndices.push_back((uint32_t)i);
    if (materialIndex >= 0 && (size_t)materialIndex < m_SubsetIndices.size())
        m_SubsetIndices[(size_t)materialIndex] = (uint32_t)subsetIndex;
    BoundsChanged();
}

void Renderer::ClearSubsetIndices()
{
    m_SubsetIndices.clear();
    BoundsChanged();
}

MaterialPropertyBlock& Renderer::GetPropertyBlockRememberToUpdateHash()
{
    if (m_CustomProperties == nullptr)
        m_CustomProperties = KORVA_NEW(MaterialPropertyBlock, kMemRenderer)();
    return *m_CustomProperties;
}

void Renderer::ClearPropertyBlock()
{
    if (m_CustomProperties != nullptr)
        KORVA_DELETE(m_CustomProperties, kMemRenderer);
    m_CustomProperties = nullptr;
}
