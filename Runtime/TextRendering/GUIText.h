#pragma once

// Screen text: a GUI element that shows a string. It is not laid out or drawn yet; it keeps its text and its
// material.
#include <string>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/GUIElement.h"

namespace Korva
{
class Material;
}

namespace TextRenderingPrivate
{
class GUIText : public GUIElement
{
    REGISTER_DERIVED_CLASS(GUIText, GUIElement)
public:
    GUIText(MemLabelId label, ObjectCreationMode mode) : GUIElement(label, mode) {}

    const std::string& GetText() const { return m_Text; }
    void SetText(const std::string& text) { m_Text = text; }
    // Null when none is set or it is gone.
    Korva::Material* GetMaterial() const;
    void SetMaterial(Korva::Material* material);

private:
    std::string m_Text;
    PPtr<Korva::Material> m_Material;
};
}
