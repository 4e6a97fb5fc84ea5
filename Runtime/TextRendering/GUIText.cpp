#include "Runtime/TextRendering/GUIText.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/TextRenderingModule.h"

IMPLEMENT_CLASS_FULL(GUIText, TextRenderingPrivate::GUIText, ClassListIsAbstract(ClassID(GUIText)), nullptr, nullptr,
                     nullptr)

namespace TextRenderingPrivate
{
Korva::Material* GUIText::GetMaterial() const
{
    return m_Material;
}

void GUIText::SetMaterial(Korva::Material* material)
{
    m_Material = material;
}
}
