/*
 * Keeps one process-wide registry of screen-space elements and lets a camera's layer draw from it
 * or pick in it. Elements only queue their entry and exit, and RenderGUILayer applies the queue,
 * so a hit test made between two draws still sees the earlier set. Both walks resolve each
 * reference, drop those that give null, and filter by the camera's culling mask. Drawing sorts by
 * ascending depth while picking keeps the greatest, so the element on top is also the one hit.
 */
#include "Runtime/Camera/GUIElement.h"

#include <algorithm>
#include <limits>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Utilities/dynamic_array.h"

IMPLEMENT_CLASS(GUIElement)
IMPLEMENT_CLASS_WITH_CALLBACKS(GUILayer, &GUILayer::InitializeClass, nullptr, &GUILayer::CleanupClass)

GUILayer::GUIElements* GUILayer::ms_GUIElements = nullptr;

void GUIElement::AddToManager()
{
    if (GUILayer::GUIElements* elements = GUILayer::GetGUIElements())
        elements->add_delayed(PPtr<GUIElement>(this));
}

void GUIElement::RemoveFromManager()
{
    if (GUILayer::GUIElements* elements = GUILayer::GetGUIElements())
        elements->remove_delayed(PPtr<GUIElement>(this));
}

bool GUIElement::HitTest(const Vector2f& point, const Rectf& cameraRect)
{
    const Rectf r = GetScreenRect(cameraRect);
    // Half-open on both axes: with x = 10 and width = 5, points from 10 up to but not including 15
    // hit, so two elements sharing an edge never both claim a point. A zero or negative size is
    // never hit.
    return point.x >= r.x && point.x < r.x + r.width && point.y >= r.y && point.y < r.y + r.height;
}

float GUIElement::GetDepth() const
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    return transform != nullptr ? transform->GetLocalPosition().z : 0.0f;
}

bool SortGUIByDepth(GUIElement* a, GUIElement* b)
{
    // Strictly less, as std::sort requires; elements of equal depth come out in no fixed order.
    return a->GetDepth() < b->GetDepth();
}

namespace
{
unsigned GUIElementLayerOf(const GUIElement& element)
{
    Korva::GameObject* gameObject = element.GetGameObjectPtr();
    // An element without a game object counts as layer 0, so bit 0 of the mask decides for it.
    return gameObject != nullptr ? gameObject->GetLayer() : 0;
}

Camera* GUILayerCameraOf(const GUILayer& layer)
{
    Korva::GameObject* gameObject = layer.GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    return static_cast<Camera*>(gameObject->QueryComponentExactTypeImplementation(ClassID(Camera)));
}
}

void GUILayer::InitializeClass()
{
    if (ms_GUIElements == nullptr)
        ms_GUIElements = KORVA_NEW(GUIElements, kMemDefault)();
}

void GUILayer::CleanupClass()
{
    KORVA_DELETE(ms_GUIElements, kMemDefault);
    // Null tells later AddToManager and RemoveFromManager calls to skip the registry.
    ms_GUIElements = nullptr;
}

void GUILayer::RenderGUILayer()
{
    if (ms_GUIElements == nullptr)
        return;
    // Must precede the empty test: a registry holding only queued entries would otherwise return
    // early and not fill here.
    ms_GUIElements->apply_delayed();
    if (ms_GUIElements->empty())
        return;

    dynamic_array<GUIElement*> elements(kMemTempAlloc);
    elements.reserve(ms_GUIElements->size());
    for (const PPtr<GUIElement>& reference : *ms_GUIElements)
        if (GUIElement* element = reference)
            elements.push_back(element);
    std::sort(elements.begin(), elements.end(), SortGUIByDepth);

    Camera* camera = GUILayerCameraOf(*this);
    if (camera == nullptr)
        return;
    const unsigned cullingMask = camera->GetCullingMask();
    const Rectf cameraRect = camera->GetCameraRect(true);
    for (GUIElement* element : elements)
        if (cullingMask & (1u << GUIElementLayerOf(*element)))
            element->RenderGUIElement(cameraRect);
}

GUIElement* GUILayer::HitTest(const Vector2f& screenPoint)
{
    Camera* camera = GUILayerCameraOf(*this);
    if (camera == nullptr || ms_GUIElements == nullptr)
        return nullptr;
    const Vector3f viewport = camera->ScreenToViewportPoint(Vector3f(screenPoint.x, screenPoint.y, camera->GetNear()));
    // Written as a negated range test so that NaN coordinates are rejected too.
    if (!(viewport.x >= 0.0f && viewport.x < 1.0f && viewport.y >= 0.0f && viewport.y < 1.0f))
        return nullptr;

    const Rectf cameraRect = camera->GetCameraRect(true);
    // Scaled by the window, not the camera: the two agree for a camera covering the window.
    const Rectf& window = GetRenderManager().GetWindowRect();
    // A viewport point of (0.5, 0.25) in an 800 by 600 window gives (400, 150).
    const Vector2f point(viewport.x * window.width, viewport.y * window.height);
    // Layer 2 is drawn but never hit.
    const unsigned mask = camera->GetCullingMask() & ~(1u << 2);

    GUIElement* best = nullptr;
    // Starts below any finite depth, so elements at negative depth can be hit.
    float bestDepth = -std::numeric_limits<float>::infinity();
    for (const PPtr<GUIElement>& reference : *ms_GUIElements)
    {
        GUIElement* element = reference;
        if (element == nullptr || !(mask & (1u << GUIElementLayerOf(*element))))
            continue;
        if (!element->HitTest(point, cameraRect))
            continue;
        const float depth = element->GetDepth();
        // Strict comparison: among equal depths the first one met in the registry stays.
        if (depth > bestDepth)
        {
            best = element;
            bestDepth = depth;
        }
    }
    return best;
}
