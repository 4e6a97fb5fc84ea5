#include "Runtime/Camera/GUIElement.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Graphics/Texture.h"

IMPLEMENT_CLASS(GUIElement)
IMPLEMENT_CLASS(GUITexture)
IMPLEMENT_CLASS(GUILayer)

GUITexture::GUITexture(MemLabelId label, ObjectCreationMode mode)
    : GUIElement(label, mode), m_Color(0.5f, 0.5f, 0.5f, 0.5f)
{
}

Texture* GUITexture::GetTexture() const
{
    return m_Texture;
}

void GUITexture::SetTexture(Texture* texture)
{
    m_Texture = texture;
}

GUIElement* GUILayer::HitTest(const Vector2f& screenPoint) const
{
    for (auto it = m_HitRects.rbegin(); it != m_HitRects.rend(); ++it)
    {
        const Rectf& r = it->second;
        if (screenPoint.x >= r.x && screenPoint.x < r.x + r.width && screenPoint.y >= r.y &&
            screenPoint.y < r.y + r.height)
            if (GUIElement* element = it->first)
                return element;
    }
    return nullptr;
}

void GUILayer::AddHitRect(GUIElement& element, const Rectf& pixelRect)
{
    m_HitRects.emplace_back(PPtr<GUIElement>(&element), pixelRect);
}
