#include "Runtime/Graphics/ProceduralTexture.h"

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Graphics/ProceduralMaterial.h"

IMPLEMENT_CLASS_FULL(ProceduralTexture, ProceduralTexture, false, nullptr, nullptr, nullptr)

ProceduralTexture* ProceduralTexture::Clone(ProceduralMaterial* owner)
{
    ProceduralTexture* clone = CreateObjectFromCode<ProceduralTexture>(kInstantiateOrCreateFromCodeAwakeFromLoad);
    clone->m_SubstanceMaterial = owner;
    clone->SetOwner(owner);
    clone->m_SubstanceTextureUID = m_SubstanceTextureUID;
    clone->m_Type = m_Type;
    clone->m_AlphaSource = m_AlphaSource;
    clone->m_AlphaSourceUID = m_AlphaSourceUID;
    clone->m_CloneSource = this;
    clone->SetName(GetName());
    return clone;
}
