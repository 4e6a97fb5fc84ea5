#pragma once

// Screen-space GUI elements: the common base, the image element and the camera's GUI layer. Elements are neither
// laid out nor drawn yet; each keeps what scripts set on it, and the layer answers hit tests from rectangles
// registered with it.
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"

class Texture;

class GUIElement : public Behaviour
{
    REGISTER_DERIVED_CLASS(GUIElement, Behaviour)
public:
    GUIElement(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}

    void AddToManager() override {}
    void RemoveFromManager() override {}
};

class GUITexture : public GUIElement
{
    REGISTER_DERIVED_CLASS(GUITexture, GUIElement)
public:
    GUITexture(MemLabelId label, ObjectCreationMode mode);

    const ColorRGBAf& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBAf& color) { m_Color = color; }
    // Null when none is set or the texture is gone.
    Texture* GetTexture() const;
    void SetTexture(Texture* texture);

private:
    ColorRGBAf m_Color;
    PPtr<Texture> m_Texture;
};

class GUILayer : public Behaviour
{
    REGISTER_DERIVED_CLASS(GUILayer, Behaviour)
public:
    GUILayer(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}

    // A camera finds its layer through its game object.
    void AddToManager() override {}
    void RemoveFromManager() override {}

    // The front-most element whose pixel rectangle holds the point (left and bottom edges inside, right and top
    // outside), or null. Later registrations are in front; elements that no longer exist are skipped.
    GUIElement* HitTest(const Vector2f& screenPoint) const;

    // Registers the element's rectangle in pixels for hit tests.
    void AddHitRect(GUIElement& element, const Rectf& pixelRect);
    void ClearHitRects() { m_HitRects.clear(); }

private:
    std::vector<std::pair<PPtr<GUIElement>, Rectf> > m_HitRects;
};

void RegisterClass_GUIElement();
void RegisterClass_GUITexture();
void RegisterClass_GUILayer();
