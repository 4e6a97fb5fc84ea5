// Stand-in: see Renderer.h.
#include "Runtime/Graphics/Renderer.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS(Renderer)
IMPLEMENT_OBJECT_SERIALIZE(Renderer)

Renderer::~Renderer()
{
}

int Renderer::GetLightmapIndexInt(LightmapType type) const
{
    const uint16_t index = m_LightmapIndex[type];
    return index == kNoLightmap ? -1 : (int)index;
}

void Renderer::SetLightmapIndexInt(int index, LightmapType type)
{
    if (index == -1)
    {
        m_LightmapIndex[type] = kNoLightmap;
        return;
    }
    if (index < 0 || index > 65535)
    {
        ErrorString(Format("Lightmap index must be less than %d", 65535).c_str());
        m_LightmapIndex[type] = kNoLightmap;
        return;
    }
    m_LightmapIndex[type] = (uint16_t)index;
}

void Renderer::UpdateTransformInfo()
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    if (transform != nullptr)
        transform->CalculateTransformMatrix(m_TransformInfo.worldMatrix);
    else
        m_TransformInfo.worldMatrix.SetIdentity();
    TransformAABB(m_TransformInfo.localAABB, m_TransformInfo.worldMatrix, m_TransformInfo.worldAABB);
}
